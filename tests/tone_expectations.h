#pragma once

#include <cmath>
#include <cstdint>
#include <cstddef>
#include <vector>

#include "schedule/random_source.h"
#include "schedule/schedule.h"
#include "schedule/settings.h"

// What the tone track of a session must hold, worked out from its points
// alone, and what a stretch of samples holds: for the tests of the tone
// renderer and of rnd.wav alike.
namespace rnd::testing {

// One segment as the session's points say it: from its start time to the
// next one's, in samples, with the ears at the carrier less and plus half
// the beat frequency.
struct ExpectedTone {
  std::int64_t begin, end;
  double left, right;
};

inline std::vector<ExpectedTone> expectedTones(const Settings& settings, std::uint32_t seed,
                                               std::int32_t rate) {
  RandomSource random;
  random.seed(seed);
  Schedule schedule(settings, random);
  std::vector<ExpectedTone> out;
  Segment segment;
  while (schedule.next(segment)) {
    const double start = static_cast<double>(segment.time) * 60.0 * rate;
    const double end = (static_cast<double>(segment.time) * 60.0 + segment.seglen) * rate;
    const double beat = static_cast<double>(segment.beatfreq);
    const double carrier = static_cast<double>(segment.carrier);
    out.push_back({std::llround(start), std::llround(end), carrier - beat / 2, carrier + beat / 2});
  }
  // The start times are float sums: each segment ends where the next starts.
  for (std::size_t i = 0; i + 1 < out.size(); ++i) out[i].end = out[i + 1].begin;
  return out;
}

// The frequency of a sine from its rising zero crossings between begin and
// end, each placed between its two samples; 0 when there are too few to tell.
template <typename Sample>
double crossingHz(const std::vector<Sample>& samples, std::int64_t begin, std::int64_t end,
                  std::int32_t rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (std::int64_t n = begin + 1; n < end; ++n) {
    const auto a = static_cast<double>(samples[static_cast<std::size_t>(n - 1)]);
    const auto b = static_cast<double>(samples[static_cast<std::size_t>(n)]);
    if (a < 0 && b >= 0) {
      const double at = static_cast<double>(n - 1) + a / (a - b);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 3) return 0;
  return (crossings - 1) / (last - first) * rate;
}

}  // namespace rnd::testing
