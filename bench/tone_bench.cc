// The tone renderer's speed: stereo samples (frames) rendered a second, in
// blocks as the page asks for them, against the 44,100 a second that
// playing needs; and the walk to a place deep in a long session.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "schedule/settings.h"
#include "tone/tone_renderer.h"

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

}  // namespace

BENCHMARK_MAIN();
