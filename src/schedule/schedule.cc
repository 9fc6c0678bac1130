#include "schedule/schedule.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rnd {
namespace {

// The double-precision constants nearest to one tenth and to 1/60.
constexpr double kTenth = 0.1;
constexpr double kMinutesPerSecond = 1.0 / 60.0;

bool tenthsFit(std::int32_t bound) { return bound >= -kMaxBeatBound && bound <= kMaxBeatBound; }

// Ten times bound, wrapped to 32 bits; only used unwrapped once checkSchedule
// has passed, but a session of length 0 or less skips the check and never draws.
std::int32_t tenthsOf(std::int32_t bound) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bound) * 10u);
}

}  // namespace

Schedule::Schedule(const Settings& settings, RandomSource& random)
    : settings_(settings),
      random_(random),
      lowTenths_(tenthsOf(settings.beatfreqmin)),
      highTenths_(tenthsOf(settings.beatfreqmax)) {}

bool Schedule::next(Segment& segment) {
  // The integer and the float are compared exactly, as doubles.
  if (!(static_cast<double>(settings_.sessionlength) > static_cast<double>(runningTime_))) {
    return false;
  }
  // The draws alternate strictly: beat frequency, then segment length.
  segment.beatfreq = beatOfTenths(random_.between(lowTenths_, highTenths_));
  segment.carrier = carrierOf(segment.beatfreq, settings_.carriermin, settings_.carriermult);
  segment.time = runningTime_;
  segment.seglen = random_.between(settings_.secondsmin, settings_.secondsmax);
  runningTime_ = advanceTime(runningTime_, segment.seglen);
  return true;
}

float advanceTime(float time, std::int32_t seglen) {
  const double minutes = static_cast<double>(seglen) * kMinutesPerSecond;
  return static_cast<float>(minutes + static_cast<double>(time));
}

float beatOfTenths(std::int32_t tenths) {
  return static_cast<float>(static_cast<double>(tenths) * kTenth);
}

float carrierOf(float beatfreq, std::int32_t carriermin, std::int32_t carriermult) {
  // Two separately rounded double operations; the build forbids fusing them.
  const double product = static_cast<double>(carriermult) * static_cast<double>(beatfreq);
  return static_cast<float>(product + static_cast<double>(carriermin));
}

DrawSpread spreadOfDraws(std::int32_t low, std::int32_t high) {
  constexpr std::int64_t kDraws = RandomSource::kDraws;
  const auto span = static_cast<std::int32_t>(static_cast<std::uint32_t>(high) -
                                              static_cast<std::uint32_t>(low) + 1u);
  if (span == 0) return {kDraws * low, low};
  // Draw d gives low + (d rem span), and d rem span is d rem |span| since d is
  // never negative: each offset below |span| comes once a whole round through
  // them, and the first of them once more for the draws that are left over.
  const std::int64_t size = span < 0 ? -static_cast<std::int64_t>(span) : span;
  const std::int64_t rounds = kDraws / size;
  const std::int64_t leftOver = kDraws % size;
  const std::int64_t highestOffset = rounds > 0 ? size - 1 : leftOver - 1;
  DrawSpread spread;
  spread.total = kDraws * low + rounds * (size * (size - 1) / 2) + leftOver * (leftOver - 1) / 2;
  // Values past the 32-bit maximum wrap around to negatives, as the draw's do.
  const std::int64_t firstWrapped =
      std::int64_t{std::numeric_limits<std::int32_t>::max()} - low + 1;
  if (highestOffset < firstWrapped) {
    spread.longest = static_cast<std::int32_t>(low + highestOffset);
    return spread;
  }
  const std::int64_t wrapped = rounds * std::max<std::int64_t>(0, size - firstWrapped) +
                               std::max<std::int64_t>(0, leftOver - firstWrapped);
  spread.total -= wrapped * (std::int64_t{1} << 32);
  spread.longest = std::numeric_limits<std::int32_t>::max();
  return spread;
}

std::int32_t longestSegment(std::int32_t secondsmin, std::int32_t secondsmax) {
  return spreadOfDraws(secondsmin, secondsmax).longest;
}

double stallingTime(std::int32_t seglen) {
  // Within one binade of the running time a step is either kept or rounded
  // away, so it is enough to try each power of two: the first that absorbs the
  // step is where the running time stops. A tie at half a unit in the last
  // place is absorbed at the power of two itself, whose mantissa is even.
  for (int exponent = 0; exponent <= 31; ++exponent) {
    const float start = std::ldexp(1.0f, exponent);
    if (advanceTime(start, seglen) == start) return static_cast<double>(start);
  }
  return 0.0;
}

ScheduleFault checkSchedule(const Settings& settings) {
  if (settings.sessionlength <= 0) return ScheduleFault::kNone;
  if (!tenthsFit(settings.beatfreqmin) || !tenthsFit(settings.beatfreqmax)) {
    return ScheduleFault::kBeatOutOfRange;
  }
  const std::int32_t low = settings.secondsmin;
  const std::int32_t high = settings.secondsmax;
  if (static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low) + 1u == 0u) {
    return ScheduleFault::kEmptySegmentRange;
  }
  // The sum of the possible lengths decides which way the running time drifts.
  const DrawSpread spread = spreadOfDraws(low, high);
  if (spread.longest <= 0) return ScheduleFault::kNoPositiveSegment;
  if (spread.total <= 0) return ScheduleFault::kNoProgress;
  const double stall = stallingTime(spread.longest);
  if (stall != 0.0 && static_cast<double>(settings.sessionlength) > stall) {
    return ScheduleFault::kSessionOutOfReach;
  }
  return ScheduleFault::kNone;
}

}  // namespace rnd
