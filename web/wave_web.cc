// rnd.wav for the page: the tone track of the session that a run with these
// arguments and this clock makes, the bytes that rnd --wav writes, handed to
// rnd-api.js one block at a time through rnd_wave_emit(), so that the
// module's memory stays the same whatever the length; and its size, before
// it is made.
#include <emscripten.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "schedule/settings.h"
#include "schedule/schedule.h"
#include "text/byte_sink.h"
#include "tone/wave_writer.h"

namespace {

// clang-format off
// Hands a block of rnd.wav to rnd-api.js: a view of the module's memory,
// valid during the call. Its answer is not 0 when the caller wants it stopped.
EM_JS(int, rnd_wave_emit, (const char* bytes, std::size_t size), {
  return Module["rndWave"](HEAPU8.subarray(bytes, bytes + size));
});
// clang-format on

class WaveSink final : public rnd::ByteSink {
 public:
  int write(std::string_view bytes) override {
    return rnd_wave_emit(bytes.data(), bytes.size()) == 0 ? 0 : ECANCELED;
  }
};

// A JavaScript number as the clock, as the run takes it: its whole seconds,
// where they fit.
std::int64_t clockOf(double seconds) {
  constexpr double kLimit = 9.2e18;  // within the range of std::int64_t
  if (!std::isfinite(seconds) || std::fabs(seconds) > kLimit) return 0;
  return static_cast<std::int64_t>(std::trunc(seconds));
}

// The session of a run: its settings and its seed, read by the program's
// own option reader and checked as the run checks them.
struct Session {
  rnd::Settings settings;
  std::uint32_t seed = 0;
  rnd::WaveLayout layout;  // its sampleRate is the one asked for
};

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

// The session of a run with these arguments, seeded by clock unless they
// give a seed, with rnd.wav at sampleRate. False when the run would make
// none, or the rate is not one of rnd.wav's.
bool sessionOf(const std::vector<std::string_view>& list, double clock, Session& session) {
  const std::int32_t sampleRate = session.layout.sampleRate;
  if (sampleRate < rnd::kLowestWaveRate || sampleRate > rnd::kHighestWaveRate) return false;
  const rnd::OptionsResult options =
      rnd::applyOptions(std::span(list).subspan(list.empty() ? 0 : 1), session.settings);
  if (options.outcome != rnd::OptionsOutcome::kApplied ||
      rnd::checkSchedule(session.settings) != rnd::ScheduleFault::kNone) {
    return false;
  }
  // Seeded as the run seeds its schedule: the seed, or the clock, modulo 2^32.
  session.seed =
      static_cast<std::uint32_t>(options.seed.value_or(static_cast<std::uint64_t>(clockOf(clock))));
  session.layout =
      rnd::waveLayout(sampleRate, rnd::waveFrames(session.settings, session.seed, sampleRate));
  return true;
}

}  // namespace

// The size in bytes of rnd.wav at sampleRate for the session of these
// arguments and this clock, or -1 when they make no session.
// NOLINTBEGIN(readability-identifier-naming,bugprone-easily-swappable-parameters)
extern "C" EMSCRIPTEN_KEEPALIVE double rnd_wave_size(const char* arguments, int count, double clock,
                                                     int sampleRate) {
  // NOLINTEND(readability-identifier-naming,bugprone-easily-swappable-parameters)
  Session session;
  session.layout.sampleRate = sampleRate;
  if (!sessionOf(argumentList(arguments, count), clock, session)) return -1;
  return static_cast<double>(session.layout.fileSize);
}

// Makes rnd.wav at sampleRate for the session of these arguments and this
// clock, block by block through rnd_wave_emit(). Returns 0; -1 when they make
// no session; or ECANCELED when the caller stopped it.
// NOLINTBEGIN(readability-identifier-naming,bugprone-easily-swappable-parameters)
extern "C" EMSCRIPTEN_KEEPALIVE int rnd_wave(const char* arguments, int count, double clock,
                                             int sampleRate) {
  // NOLINTEND(readability-identifier-naming,bugprone-easily-swappable-parameters)
  Session session;
  session.layout.sampleRate = sampleRate;
  if (!sessionOf(argumentList(arguments, count), clock, session)) return -1;
  WaveSink sink;
  return rnd::writeWave(sink, session.settings, session.seed, session.layout);
}
