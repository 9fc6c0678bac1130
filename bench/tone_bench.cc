// The tone renderer's speed: stereo samples (frames) rendered a second, in
// blocks as the page asks for them, against the 44,100 a second that
// playing needs; the walk to a place deep in a long session; and rnd.wav's
// 16-bit samples, without noise and with it, and the pink noise alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "schedule/settings.h"
#include "tone/pink_noise.h"
#include "tone/tone_renderer.h"
#include "tone/wave_samples.h"

namespace {

constexpr std::int32_t kRate = 44100;

rnd::Settings longSession() {
  rnd::Settings settings;
  settings.sessionlength = 3000;
  settings.secondsmin = 1;
  settings.secondsmax = 1;
  return settings;
}

// Two seconds at a time, as the page's player asks, from the start on.
void BM_RenderTones(benchmark::State& state) {
  rnd::ToneRenderer renderer(longSession(), 1766361600u, kRate);
  std::vector<float> left(2 * kRate), right(2 * kRate);
  std::int64_t frames = 0;
  for (auto _ : state) {
    renderer.render(left, right);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    frames += static_cast<std::int64_t>(left.size());
  }
  state.SetItemsProcessed(frames);
  state.counters["x real time"] =
      benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderTones)->Unit(benchmark::kMillisecond);

// A seek to 2999 minutes: the schedule walked from the start, no samples made.
void BM_SeekDeep(benchmark::State& state) {
  for (auto _ : state) {
    rnd::ToneRenderer renderer(longSession(), 1766361600u, kRate);
    renderer.seek(std::int64_t{2999} * 60 * kRate);
    benchmark::DoNotOptimize(renderer.position());
  }
}
BENCHMARK(BM_SeekDeep)->Unit(benchmark::kMillisecond);

// rnd.wav's samples two seconds at a time from the start on, interleaved as
// the file has them: the tones alone (noise 0), and with the noise under
// them at the default level (noise 1).
void BM_WaveSamples(benchmark::State& state) {
  const std::optional<std::int32_t> noise =
      state.range(0) != 0 ? std::optional<std::int32_t>(rnd::kDefaultNoiseLevel) : std::nullopt;
  rnd::WaveSamples samples(longSession(), 1766361600u, kRate, noise);
  std::vector<std::int16_t> out(2 * 2 * kRate);
  std::uint64_t first = 0;
  for (auto _ : state) {
    samples.render(first, out, rnd::SampleOrder::kInterleaved);
    benchmark::DoNotOptimize(out.data());
    first += out.size() / 2;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(first));
  state.counters["x real time"] =
      benchmark::Counter(static_cast<double>(first) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WaveSamples)->ArgName("noise")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The pink noise alone, two seconds at a time.
void BM_PinkNoise(benchmark::State& state) {
  const rnd::PinkNoise noise(1766361600u, kRate);
  std::vector<std::int32_t> out(2 * kRate);
  std::uint64_t first = 0;
  for (auto _ : state) {
    noise.render(first, out);
    benchmark::DoNotOptimize(out.data());
    first += out.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(first));
  state.counters["x real time"] =
      benchmark::Counter(static_cast<double>(first) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PinkNoise)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
