// The web front end's entry: the program's run over files and a console that
// live in JavaScript. rnd-api.js calls rnd_generate() and takes every byte
// the run writes, as it is written, through rnd_emit(): rnd.nps leaves the
// module one full buffer at a time, so the module's memory stays the same
// whatever the session length.
#include <emscripten.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "app/run.h"
#include "text/byte_sink.h"

namespace {

// clang-format off
// Hands bytes of one stream to rnd-api.js, which keeps them under that name
// ("session", "picture", "console" or "messages", the names of the result's
// fields): a view of the module's memory, valid during the call. Its answer
// is not 0 when the caller wants the run stopped.
EM_JS(int, rnd_emit, (const char* stream, const char* bytes, std::size_t size), {
  return Module["rndOutput"](UTF8ToString(stream), HEAPU8.subarray(bytes, bytes + size));
});
// clang-format on

class PageSink final : public rnd::ByteSink {
 public:
  explicit PageSink(const char* stream) : stream_(stream) {}
  // A run stopped by its caller ends as one whose output failed: every step
  // unwinds as usual, and the module's memory is left as it was.
  int write(std::string_view bytes) override {
    return rnd_emit(stream_, bytes.data(), bytes.size()) == 0 ? 0 : ECANCELED;
  }

 private:
  const char* stream_;
};

// The header the page was given, and the two files it makes.
class PageFiles final : public rnd::RunFiles {
 public:
  // header: null for none.
  PageFiles(const char* header, std::size_t size) : header_(header), size_(size) {}

  rnd::Opened<rnd::ByteSource> openHeader() override {
    if (header_ == nullptr) return {};
    return {std::make_unique<rnd::MemorySource>(std::string_view(header_, size_)), 0};
  }
  rnd::Opened<rnd::ByteSink> createSession() override {
    return {std::make_unique<PageSink>("session"), 0};
  }
  rnd::Opened<rnd::ByteSink> createPicture() override {
    return {std::make_unique<PageSink>("picture"), 0};
  }

 private:
  const char* header_;
  std::size_t size_;
};

// A JavaScript number as the clock: its whole seconds, where they fit.
std::int64_t clockOf(double seconds) {
  constexpr double kLimit = 9.2e18;  // within the range of std::int64_t
  if (!std::isfinite(seconds) || std::fabs(seconds) > kLimit) return 0;
  return static_cast<std::int64_t>(std::trunc(seconds));
}

}  // namespace

// One run of the program. arguments: count strings one after the other, each
// ending in a NUL byte, the program's name first. header: size bytes, or null
// for no header.xml. Returns the exit status.
// NOLINTNEXTLINE(readability-identifier-naming): the name rnd-api.js calls
extern "C" EMSCRIPTEN_KEEPALIVE int rnd_generate(const char* arguments, int count, double clock,
                                                 const char* header, int size) {
  std::vector<std::string_view> list;
  for (int i = 0; i < count; ++i) {
    list.emplace_back(arguments);
    arguments += list.back().size() + 1;
  }
  PageFiles files(header, header == nullptr ? 0 : static_cast<std::size_t>(size));
  PageSink console("console");
  PageSink messages("messages");
  return rnd::runSession(list, clockOf(clock), files, console, messages).status;
}

// Whether a run that ended with this status finished rnd.nps.
// NOLINTNEXTLINE(readability-identifier-naming): the name rnd-api.js calls
extern "C" EMSCRIPTEN_KEEPALIVE int rnd_session_finished(int status) {
  return rnd::sessionFinished(status) ? 1 : 0;
}
