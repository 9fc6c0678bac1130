// The web front end's entry: the program's run over files and a console that
// live in JavaScript. rnd-api.js calls rnd_generate() and takes every byte
// the run writes, as it is written, through rnd_emit(): rnd.nps leaves the
// module one full buffer at a time, so the module's memory stays the same
// whatever the session length. rnd_tones() and rnd_tone_span() give the
// session's tone track, from the core's own renderer.
#include <emscripten.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "app/run.h"
#include "schedule/schedule.h"
#include "text/byte_sink.h"
#include "tone/tone_renderer.h"

namespace {

// What the report of the last run said of rnd.nps, for rnd_session_finished().
bool lastSessionFinished = false;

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

// The arguments as the module takes them: count strings one after the other,
// each ending in a NUL byte, the program's name first.
std::vector<std::string_view> argumentList(const char* arguments, int count) {
  std::vector<std::string_view> list;
  for (int i = 0; i < count; ++i) {
    list.emplace_back(arguments);
    arguments += list.back().size() + 1;
  }
  return list;
}

// The tone track of the session that a run with these arguments and this
// clock makes, read by the program's own option reader and checked as the
// run checks it. Kept from call to call, so that the next stretch of a
// session being played goes on from where the last ended without walking
// the schedule again.
class Tones {
 public:
  // Returns the renderer of that session at that sample rate, or null when
  // the run would make no session (the usage text, a refusal).
  rnd::ToneRenderer* renderer(const char* arguments, int count, double clock, int sampleRate) {
    const std::vector<std::string_view> list = argumentList(arguments, count);
    std::string key = std::to_string(clockOf(clock)) + ' ' + std::to_string(sampleRate);
    for (const std::string_view argument : list) key.append(argument).push_back('\0');
    if (renderer_ && key == key_) return &*renderer_;
    renderer_.reset();
    key_.clear();
    rnd::Settings settings;
    const rnd::OptionsResult options =
        rnd::applyOptions(std::span(list).subspan(list.empty() ? 0 : 1), settings);
    if (options.outcome != rnd::OptionsOutcome::kApplied ||
        rnd::checkSchedule(settings) != rnd::ScheduleFault::kNone) {
      return nullptr;
    }
    // Seeded as the run seeds its schedule: the seed, or the clock, modulo 2^32.
    const std::uint64_t seed = options.seed.value_or(static_cast<std::uint64_t>(clockOf(clock)));
    settings_ = settings;
    seed_ = static_cast<std::uint32_t>(seed);
    renderer_.emplace(settings_, seed_, sampleRate);
    key_ = std::move(key);
    return &*renderer_;
  }

  // The settings and the seed of the last session found.
  const rnd::Settings& settings() const { return settings_; }
  std::uint32_t seed() const { return seed_; }

 private:
  std::string key_;
  rnd::Settings settings_;
  std::uint32_t seed_ = 0;
  std::optional<rnd::ToneRenderer> renderer_;
};

Tones tones;

}  // namespace

// The tone track of a session: frames samples a side from sample start on,
// into left and right. Returns how many of them lie within the session, or
// -1 when these arguments make no session.
// The name and the order of the parameters are those rnd-api.js calls.
// NOLINTBEGIN(readability-identifier-naming,bugprone-easily-swappable-parameters)
extern "C" EMSCRIPTEN_KEEPALIVE double rnd_tones(const char* arguments, int count, double clock,
                                                 int sampleRate, double start, int frames,
                                                 float* left, float* right) {
  // NOLINTEND(readability-identifier-naming,bugprone-easily-swappable-parameters)
  rnd::ToneRenderer* renderer = tones.renderer(arguments, count, clock, sampleRate);
  if (renderer == nullptr) return -1;
  const auto at = static_cast<std::int64_t>(start);
  if (renderer->position() != at) renderer->seek(at);
  const auto size = static_cast<std::size_t>(frames);
  return static_cast<double>(renderer->render({left, size}, {right, size}));
}

// How long the tone track of a session is, and how much of it is silent, in
// samples: span[0] the length, span[1] where neither ear has a tone, span[2]
// where only one has. Returns 0, or -1 when these arguments make no session.
// NOLINTNEXTLINE(readability-identifier-naming): the name rnd-api.js calls
extern "C" EMSCRIPTEN_KEEPALIVE int rnd_tone_span(const char* arguments, int count, double clock,
                                                  int sampleRate, double* span) {
  if (tones.renderer(arguments, count, clock, sampleRate) == nullptr) return -1;
  const rnd::ToneSpan measured = rnd::measureTones(tones.settings(), tones.seed(), sampleRate);
  span[0] = static_cast<double>(measured.length);
  span[1] = static_cast<double>(measured.silent);
  span[2] = static_cast<double>(measured.oneEar);
  return 0;
}

// One run of the program. arguments: count strings one after the other, each
// ending in a NUL byte, the program's name first. header: size bytes, or null
// for no header.xml. Returns the exit status.
// NOLINTNEXTLINE(readability-identifier-naming): the name rnd-api.js calls
extern "C" EMSCRIPTEN_KEEPALIVE int rnd_generate(const char* arguments, int count, double clock,
                                                 const char* header, int size) {
  const std::vector<std::string_view> list = argumentList(arguments, count);
  PageFiles files(header, header == nullptr ? 0 : static_cast<std::size_t>(size));
  PageSink console("console");
  PageSink messages("messages");
  const rnd::RunReport report = rnd::runSession(list, clockOf(clock), files, console, messages);
  lastSessionFinished = report.sessionFinished;
  return report.status;
}

// Whether the last run finished rnd.nps, as its report says.
// NOLINTNEXTLINE(readability-identifier-naming): the name rnd-api.js calls
extern "C" EMSCRIPTEN_KEEPALIVE int rnd_session_finished() { return lastSessionFinished ? 1 : 0; }
