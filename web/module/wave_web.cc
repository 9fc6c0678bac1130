// rnd.wav for the page: the tone track of the session that a run with these
// arguments and this clock makes, the bytes that rnd --wav writes (with the
// noise of --noise when the arguments hold it), handed to rnd-api.js one
// block at a time through rnd_wave_emit(), so that the module's memory stays
// the same whatever the length; its size, before it is made; and the samples
// of any stretch of it, for the page's player.
#include <emscripten.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/options.h"
#include "app/plan.h"
#include "schedule/settings.h"
#include "text/byte_sink.h"
#include "tone/wave_samples.h"
#include "tone/wave_writer.h"
#include "web/module/module_arguments.h"

namespace {

using rnd::web::argumentList;
using rnd::web::clockOf;
using rnd::web::kNoSession;
using rnd::web::placeOf;
using rnd::web::sessionKey;
using rnd::web::sessionStatus;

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

// The session of a run: its settings and its seed, read by the program's
// own option reader and checked as the run checks them.
struct Session {
  rnd::Settings settings;
  std::uint32_t seed = 0;
  std::optional<std::int32_t> noise;  // the level of --noise, if the arguments hold it
  rnd::WaveLayout layout;             // rnd.wav's, where laidOut() made it
};

// The session of a run with these arguments, seeded by clock unless they
// give a seed, for rnd.wav at sampleRate. Returns 0; kNoSession when the run
// would make none, or the rate is not one of rnd.wav's; or kWaveAsked when
// the arguments hold --wav, since the rate is sampleRate alone.
int sessionOf(const std::vector<std::string_view>& list, double clock, int sampleRate,
              Session& session) {
  const rnd::RunPlan plan = rnd::planRun(list, clockOf(clock));
  if (const int status = sessionStatus(plan); status != 0) return status;
  if (sampleRate < rnd::kLowestWaveRate || sampleRate > rnd::kHighestWaveRate) return kNoSession;
  session.settings = plan.settings;
  // Seeded as the run seeds its schedule: the seed, or the clock, modulo 2^32.
  session.seed = static_cast<std::uint32_t>(plan.seed);
  session.noise = plan.options.noise;
  return 0;
}

// The same, with the layout of its rnd.wav, which walks the schedule once.
int laidOut(const std::vector<std::string_view>& list, double clock, int sampleRate,
            Session& session) {
  const int status = sessionOf(list, clock, sampleRate, session);
  if (status == 0) {
    session.layout =
        rnd::waveLayout(sampleRate, rnd::waveFrames(session.settings, session.seed, sampleRate));
  }
  return status;
}

// A rnd.wav being made a block at a time, for a reader that takes it at its
// own pace: the writer refers to the session, so both live here.
struct WaveJob {
  Session session;
  std::unique_ptr<rnd::WaveWriter> writer;
};

// The samples of the rnd.wav of a run with these arguments and this clock,
// at a rate. Kept from call to call, so that the next stretch of a session
// being played goes on from where the last ended without walking the
// schedule again.
class Samples {
 public:
  // Returns the samples of that rnd.wav, or null with status saying why
  // (sessionOf()).
  rnd::WaveSamples* of(const char* arguments, int count, double clock, int sampleRate,
                       int& status) {
    const std::vector<std::string_view> list = argumentList(arguments, count);
    std::string key = sessionKey(list, clock, sampleRate);
    status = 0;
    if (samples_ && key == key_) return samples_.get();
    samples_.reset();
    key_.clear();
    Session session;
    status = sessionOf(list, clock, sampleRate, session);
    if (status != 0) return nullptr;
    samples_ = std::make_unique<rnd::WaveSamples>(session.settings, session.seed, sampleRate,
                                                  session.noise);
    key_ = std::move(key);
    return samples_.get();
  }

 private:
  std::string key_;
  std::unique_ptr<rnd::WaveSamples> samples_;
};

Samples samples;

}  // namespace

// The size in bytes of rnd.wav at sampleRate for the session of these
// arguments and this clock, exactly, into size. Returns 0, or kNoSession or
// kWaveAsked as sessionOf() does.
// NOLINTBEGIN(readability-identifier-naming,bugprone-easily-swappable-parameters)
extern "C" EMSCRIPTEN_KEEPALIVE int rnd_wave_size(const char* arguments, int count, double clock,
                                                  int sampleRate, std::uint64_t* size) {
  // NOLINTEND(readability-identifier-naming,bugprone-easily-swappable-parameters)
  Session session;
  const int status = laidOut(argumentList(arguments, count), clock, sampleRate, session);
  if (status == 0) *size = session.layout.fileSize;
  return status;
}

// Makes rnd.wav at sampleRate for the session of these arguments and this
// clock, block by block through rnd_wave_emit(). Returns 0; kNoSession or
// kWaveAsked as sessionOf() does; or ECANCELED when the caller stopped it.
// NOLINTBEGIN(readability-identifier-naming,bugprone-easily-swappable-parameters)
extern "C" EMSCRIPTEN_KEEPALIVE int rnd_wave(const char* arguments, int count, double clock,
                                             int sampleRate) {
  // NOLINTEND(readability-identifier-naming,bugprone-easily-swappable-parameters)
  Session session;
  if (const int status = laidOut(argumentList(arguments, count), clock, sampleRate, session);
      status != 0) {
    return status;
  }
  WaveSink sink;
  return rnd::writeWave(sink, session.settings, session.seed, session.layout, session.noise);
}

// Starts rnd.wav at sampleRate for the session of these arguments and this
// clock, to be written by rnd_wave_step(), with its exact size into size.
// Returns the job, which holds all the memory the file needs, or null when
// they make no session (rnd_wave_size() says why).
// NOLINTBEGIN(readability-identifier-naming,bugprone-easily-swappable-parameters)
extern "C" EMSCRIPTEN_KEEPALIVE WaveJob* rnd_wave_start(const char* arguments, int count,
                                                        double clock, int sampleRate,
                                                        std::uint64_t* size) {
  // NOLINTEND(readability-identifier-naming,bugprone-easily-swappable-parameters)
  auto job = std::make_unique<WaveJob>();
  if (laidOut(argumentList(arguments, count), clock, sampleRate, job->session) != 0) return nullptr;
  *size = job->session.layout.fileSize;
  job->writer = std::make_unique<rnd::WaveWriter>(job->session.settings, job->session.seed,
                                                  job->session.layout, job->session.noise);
  return job.release();
}

// Emits the next block of rnd.wav through rnd_wave_emit(). Returns 1 while
// more is to come, 0 after the last block, or ECANCELED when the caller
// stopped it.
// NOLINTNEXTLINE(readability-identifier-naming): the name rnd-api.js calls
extern "C" EMSCRIPTEN_KEEPALIVE int rnd_wave_step(WaveJob* job) {
  WaveSink sink;
  if (const int error = job->writer->writeBlock(sink); error != 0) return error;
  return job->writer->done() ? 0 : 1;
}

// Lets a rnd.wav go, finished or not.
// NOLINTNEXTLINE(readability-identifier-naming): the name rnd-api.js calls
extern "C" EMSCRIPTEN_KEEPALIVE void rnd_wave_drop(WaveJob* job) {
  delete job;  // NOLINT(cppcoreguidelines-owning-memory)
}

// The samples rnd.wav at sampleRate holds at frames frames from frame start
// on, for the session of these arguments and this clock: into out, as 16-bit
// samples, frame by frame with the left ear first (planar 0), or all of the
// left ear's and then all of the right ear's (planar 1); 0 past the file's
// end. Returns how many of the frames lie within the file, or kNoSession or
// kWaveAsked as sessionOf() does.
// NOLINTBEGIN(readability-identifier-naming,bugprone-easily-swappable-parameters)
extern "C" EMSCRIPTEN_KEEPALIVE double rnd_wave_samples(const char* arguments, int count,
                                                        double clock, int sampleRate, double start,
                                                        int frames, std::int16_t* out, int planar) {
  // NOLINTEND(readability-identifier-naming,bugprone-easily-swappable-parameters)
  int status = 0;
  rnd::WaveSamples* wave = samples.of(arguments, count, clock, sampleRate, status);
  if (wave == nullptr) return status;
  if (!(start >= 0) || frames < 0) return kNoSession;
  const auto first = static_cast<std::uint64_t>(placeOf(start));
  const auto size = 2 * static_cast<std::size_t>(frames);
  const auto order = planar != 0 ? rnd::SampleOrder::kPlanar : rnd::SampleOrder::kInterleaved;
  return static_cast<double>(wave->render(first, {out, size}, order));
}
