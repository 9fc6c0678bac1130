#pragma once

#include <cstdint>

#include "schedule/random_source.h"
#include "schedule/segment.h"
#include "schedule/settings.h"

namespace rnd {

// Turns the settings into successive segments, one at a time: each starts where
// the previous one ended, until the running time reaches the session length.
class Schedule {
 public:
  // REQUIRES: random outlives the schedule. Draws nothing until next().
  // next() comes to an end only if checkSchedule(settings) found no fault or
  // the session length is 0 or less; otherwise it may go on for ever.
  Schedule(const Settings& settings, RandomSource& random);

  // Produces the next segment into segment and returns true, or returns false
  // once the running time has reached the session length.
  bool next(Segment& segment);

 private:
  Settings settings_;
  RandomSource& random_;
  std::int32_t lowTenths_;
  std::int32_t highTenths_;
  // Single precision on purpose: the start times written to the file carry the
  // drift of a float sum, and so does the number of segments.
  float runningTime_ = 0.0f;
};

// The running time after a segment of seglen seconds that starts at time.
float advanceTime(float time, std::int32_t seglen);

// The beat frequency and the carrier that a draw of tenths gives.
float beatOfTenths(std::int32_t tenths);
float carrierOf(float beatfreq, std::int32_t carriermin, std::int32_t carriermult);

// Why a schedule with these settings could not be run to its end.
enum class ScheduleFault {
  kNone,
  kBeatOutOfRange,     // ten times a beat bound does not fit in 32 bits
  kEmptySegmentRange,  // the segment-length span is zero in 32-bit arithmetic
  kNoPositiveSegment,  // no draw gives a segment longer than 0 seconds
  kNoProgress,         // the draws do not move the running time on, on average
  kSessionOutOfReach,  // the float running time stops growing short of the end
};

// Checks that the schedule over settings ends. A session length of 0 or less
// always does, since it draws nothing.
ScheduleFault checkSchedule(const Settings& settings);

// What between(low, high) can give over the 32768 possible draws, each of
// which comes equally often over the generator's period: the sum of the
// values, and the largest of them. Worked out without going through them.
struct DrawSpread {
  std::int64_t total = 0;
  std::int32_t longest = 0;
};
DrawSpread spreadOfDraws(std::int32_t low, std::int32_t high);

// The longest segment between(secondsmin, secondsmax) can draw.
std::int32_t longestSegment(std::int32_t secondsmin, std::int32_t secondsmax);

// The value at which the float running time stops growing when every segment
// lasts seglen seconds (a power of two), or 0 if it grows past 2^31 minutes.
// REQUIRES: seglen > 0.
double stallingTime(std::int32_t seglen);

// The largest beat bound whose tenths fit in 32 bits, either way.
inline constexpr std::int32_t kMaxBeatBound = 214748364;

}  // namespace rnd
