// The web front end's entry: the program's run over files and a console that
// live in JavaScript. rnd-api.js calls rnd_generate() and takes every byte
// the run writes, as it is written, through rnd_emit(): rnd.nps leaves the
// module one full buffer at a time, so the module's memory stays the same
// whatever the session length.
#include <emscripten.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "app/run.h"
#include "text/byte_sink.h"

namespace {

// What the bytes handed to JavaScript are; rnd-api.js knows the same numbers.
enum Stream : int { kSession = 0, kPicture = 1, kConsole = 2, kMessages = 3 };

// clang-format off
EM_JS(void, rnd_emit, (int stream, const char* bytes, std::size_t size), {
  Module["rndOutput"](stream, HEAPU8.slice(bytes, bytes + size));
});
// clang-format on

class PageSink final : public rnd::ByteSink {
 public:
  explicit PageSink(Stream stream) : stream_(stream) {}
  int write(std::string_view bytes) override {
    rnd_emit(stream_, bytes.data(), bytes.size());
    return 0;
  }

 private:
  Stream stream_;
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
    return {std::make_unique<PageSink>(kSession), 0};
  }
  rnd::Opened<rnd::ByteSink> createPicture() override {
    return {std::make_unique<PageSink>(kPicture), 0};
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
extern "C" EMSCRIPTEN_KEEPALIVE int rnd_generate(const char* arguments, int count, double clock,
                                                 const char* header, int size) {
  std::vector<std::string_view> list;
  for (int i = 0; i < count; ++i) {
    list.emplace_back(arguments);
    arguments += list.back().size() + 1;
  }
  PageFiles files(header, header == nullptr ? 0 : static_cast<std::size_t>(size));
  PageSink console(kConsole);
  PageSink messages(kMessages);
  return rnd::runSession(list, clockOf(clock), files, console, messages).status;
}
