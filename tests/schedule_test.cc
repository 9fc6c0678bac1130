#include "schedule/schedule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace rnd {
namespace {

// Six decimals are more than a float near 60 can hold, so single-precision error shows in the
// text: 58.6 comes out as 58.599998. The longest finite float needs 39 digits, which with sign,
// point, decimals and terminator makes 48 characters, so 64 are enough.
std::string fixed6(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%0.6f", static_cast<double>(value));
  return text;
}

// Runs a whole session and keeps its segments in order. The loop ends only when next returns
// false, so the settings must be ones whose running time reaches the session length; bounds of 0
// to 0 seconds with a positive length would keep adding segments without moving on.
std::vector<Segment> allSegments(const Settings& settings, std::uint32_t seed = 1) {
  RandomSource random;
  random.seed(seed);
  Schedule schedule(settings, random);
  std::vector<Segment> segments;
  Segment segment;
  while (schedule.next(segment)) segments.push_back(segment);
  return segments;
}

// Leaves beat and carrier at their defaults. Equal bounds make each segment the same length, which
// lets a test work out the count and the start times by hand.
Settings withSeglen(std::int32_t minutes, std::int32_t secondsmin, std::int32_t secondsmax) {
  Settings settings;
  settings.sessionlength = minutes;
  settings.secondsmin = secondsmin;
  settings.secondsmax = secondsmax;
  return settings;
}

// The start of a segment is the float sum of the lengths before it, not a product, so rounding
// errors pile up. The 360th five-second segment would start at 359 * 5 / 60 = 29.916667 minutes,
// but the sum has drifted to 29.916748. Replacing the sum by a multiplication, or by double, would
// change these rows.
TEST(Schedule, SegmentCountsFollowTheFloatRunningTime) {
  struct Row {
    std::int32_t minutes, seconds;
    std::size_t count;
    const char* lastStart;
  };
  const Row rows[] = {
      // After 60 one-second steps the float sum is 0.99999970, still short of 1.
      {1, 1, 61, "1.000000"},
      // After 30 two-second steps it is 1.0000004.
      {1, 2, 30, "0.966667"},
      {30, 5, 360, "29.916748"},
  };
  for (const Row& row : rows) {
    const std::vector<Segment> segments =
        allSegments(withSeglen(row.minutes, row.seconds, row.seconds));
    ASSERT_EQ(segments.size(), row.count) << row.minutes << " min of " << row.seconds << " s";
    EXPECT_EQ(segments.front().time, 0.0f);
    EXPECT_EQ(fixed6(segments.back().time), row.lastStart) << row.minutes << ":" << row.seconds;
  }
  // Six decimals round this start to 1.000000, which looks like the end of the session; the exact
  // float shows that it is still below 1, and so why a 61st segment exists.
  EXPECT_EQ(allSegments(withSeglen(1, 1, 1)).back().time, 0.99999970f);
}

// Each step adds the segment's length in double precision to the running
// time widened to double, and only the sum is rounded to single precision.
// Worked out by that rule for the default settings at seed 132 (a segment's
// number from 0): were the step rounded to single precision before a single
// precision sum, these would read 1.483334, 2.183334, 2.850000, 2.900000 and
// 3.133333.
TEST(Schedule, RunningTimeAddsEachStepInDoublePrecision) {
  const std::vector<Segment> segments = allSegments(Settings{}, 132);
  ASSERT_EQ(segments.size(), 601u);
  const std::pair<std::size_t, const char*> starts[] = {
      {28, "1.483333"}, {41, "2.183333"}, {54, "2.849999"}, {56, "2.899999"}, {60, "3.133332"}};
  for (const auto& [at, text] : starts)
    EXPECT_EQ(fixed6(segments[at].time), text) << "segment " << at;
}

// The digits tell float from double arithmetic: for 93 tenths the carrier 40 + 9.3 * 2 prints as
// 58.599998, where double would give 58.600000.
TEST(Schedule, TenthsGiveSinglePrecisionBeatAndCarrier) {
  struct Row {
    std::int32_t tenths;
    const char* beat;
    const char* carrier;  // with the default 40 + beatfreq * 2
  };
  const Row rows[] = {{93, "9.300000", "58.599998"},
                      {97, "9.700000", "59.400002"},
                      {91, "9.100000", "58.200001"},
                      {90, "9.000000", "58.000000"},
                      {-93, "-9.300000", "21.400000"},
                      // Beyond 2^24 a float no longer holds every whole number
                      // of tenths: 1677721.7 is rounded once, to the nearest
                      // eighth, where a float product would give .625.
                      {16777217, "1677721.750000", "3355483.500000"}};
  for (const Row& row : rows) {
    const float beat = beatOfTenths(row.tenths);
    EXPECT_EQ(fixed6(beat), row.beat) << row.tenths;
    EXPECT_EQ(fixed6(carrierOf(beat, 40, 2)), row.carrier) << row.tenths;
  }
}

// Equal beat bounds must still use up a draw. If they did not, the first length would come from 41
// and be 1 + 41 rem 5 = 2 seconds instead of the 3 that 18467 gives, and later segments would
// shift as well.
TEST(Schedule, DrawsAlternateBeatThenLength) {
  // Seed 1 draws 41, 18467, 6334, 26500, 19169, 15724, 11478, 29358. The beat
  // takes the even ones even when its bounds are equal; the lengths take
  // 1 + draw rem 5 of the odd ones: 3, 1, 5, 4.
  Settings settings = withSeglen(1, 1, 5);
  settings.beatfreqmin = 10;
  settings.beatfreqmax = 10;
  const std::vector<Segment> segments = allSegments(settings);
  // Stops the test here if there are too few segments, since the lines below index the first four.
  ASSERT_GE(segments.size(), 4u);
  const std::int32_t lengths[] = {3, 1, 5, 4};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(segments[i].seglen, lengths[i]) << i;
    EXPECT_EQ(segments[i].beatfreq, 10.0f) << i;
  }
  EXPECT_EQ(segments[1].time, advanceTime(0.0f, 3));
  EXPECT_EQ(fixed6(segments[2].time), "0.066667");  // 4 seconds
}

TEST(Schedule, NoSegmentAndNoDrawForLengthZeroOrLess) {
  for (std::int32_t minutes : {0, -5, std::numeric_limits<std::int32_t>::min()}) {
    Settings settings = withSeglen(minutes, 0, 0);
    RandomSource random;
    random.seed(1);
    Schedule schedule(settings, random);
    Segment segment;
    EXPECT_FALSE(schedule.next(segment)) << minutes;
    // 41 is the first draw after seed 1, so getting it here shows that the call to next above left
    // the source where it was.
    EXPECT_EQ(random.next(), 41) << "nothing was drawn for " << minutes;
  }
}

TEST(Schedule, MultiplierZeroGivesTheBaseAsCarrier) {
  Settings settings;
  settings.carriermin = 100;
  settings.carriermult = 0;
  for (const Segment& segment : allSegments(settings)) {
    ASSERT_EQ(fixed6(segment.carrier), "100.000000");
  }
}

// With the default base 40 and multiplier 2, a beat of -5 Hz gives the carrier 40 - 10 = 30: the
// sign is kept, neither clamped nor dropped.
TEST(Schedule, NegativeBeatBoundsPassThrough) {
  Settings settings;
  settings.beatfreqmin = -5;
  settings.beatfreqmax = -5;
  const Segment first = allSegments(settings).front();
  EXPECT_EQ(first.beatfreq, -5.0f);
  EXPECT_EQ(first.carrier, 30.0f);
}

TEST(Schedule, StallingTimeOfTheFloatRunningTime) {
  // One second is 1/60 minute; it is lost once half a unit in the last place
  // of the running time exceeds it: from 2^19 minutes on. Five seconds last
  // until 2^21.
  EXPECT_EQ(stallingTime(1), 524288.0);
  EXPECT_EQ(stallingTime(5), 2097152.0);
  // 0.0 stands for a length that does not stall within the range of session lengths, not for one
  // that stalls at once.
  EXPECT_EQ(stallingTime(std::numeric_limits<std::int32_t>::max()), 0.0);
  // The last powers of two a float holds below 2^32: 3840 s are 64 minutes,
  // half a unit of 2^30, so the tie is lost there; a second more lasts to
  // 2^31, as does 7680 s (128 minutes, half a unit of 2^31); beyond that the
  // running time grows past 2^31 minutes.
  EXPECT_EQ(stallingTime(3840), 1073741824.0);
  EXPECT_EQ(stallingTime(3841), 2147483648.0);
  EXPECT_EQ(stallingTime(7680), 2147483648.0);
  EXPECT_EQ(stallingTime(7681), 0.0);
  // The last float below 2^19, where neighbours are 1/32 apart. One second, 0.01667 minutes, is
  // just over half that gap, so the sum rounds up to 524288. From there the gap is 1/16, half of
  // it is 0.03125, and the same second is rounded away.
  float time = 524288.0f - 0.03125f;
  time = advanceTime(time, 1);
  EXPECT_EQ(time, 524288.0f);
  EXPECT_EQ(advanceTime(time, 1), time);
}

// The spread of the draws the plain way: every draw, one at a time.
DrawSpread spreadDrawByDraw(std::int32_t low, std::int32_t high) {
  DrawSpread spread;
  // Starts at the lowest value so that the first draw replaces it even when all values are
  // negative.
  spread.longest = std::numeric_limits<std::int32_t>::min();
  for (std::int32_t draw = 0; draw < RandomSource::kDraws; ++draw) {
    const std::int32_t value = RandomSource::valueOfDraw(draw, low, high);
    spread.total += value;
    spread.longest = std::max(spread.longest, value);
  }
  return spread;
}

TEST(Schedule, SpreadOfDrawsEqualsDrawByDraw) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // The hand-picked bounds sit where a shortcut by whole rounds could go wrong: as many values as
  // draws (0 to 32767), one fewer, one more, reversed bounds, and ranges at the 32-bit ends where
  // the span or the values wrap around.
  std::vector<std::pair<std::int32_t, std::int32_t>> bounds = {{1, 5},
                                                               {5, 5},
                                                               {1, 0},
                                                               {0, 0},
                                                               {-3, -1},
                                                               {-9, 8},
                                                               {5, 1},
                                                               {0, 32767},
                                                               {0, 32766},
                                                               {0, 32768},
                                                               {0, 65535},
                                                               {-32768, 0},
                                                               {kMin, kMax},
                                                               {kMin, kMin},
                                                               {kMax, kMax},
                                                               {kMax - 10, kMax},
                                                               {kMax - 10, kMin + 20},
                                                               {kMax - 40000, kMax},
                                                               {kMax, kMin},
                                                               {kMax - 5, kMax - 100},
                                                               {kMin, kMin + 40000},
                                                               {kMin + 5, kMin},
                                                               {kMax, 0},
                                                               {0, kMin},
                                                               {kMax - 32767, kMax},
                                                               {kMax - 32766, kMax},
                                                               {kMax - 32768, kMax},
                                                               {-1, kMax}};
  // The standard fixes the output of mt19937 for a given seed, so the same 3000 pairs are tried
  // everywhere and a failure can be repeated.
  std::mt19937 random(12345);
  for (int i = 0; i < 3000; ++i) {
    const auto any = static_cast<std::int32_t>(random());
    const auto near = static_cast<std::int32_t>(random() % 70000) - 35000;
    switch (i % 4) {
      case 0:
        bounds.emplace_back(any, static_cast<std::int32_t>(random()));
        break;
      case 1:
        // Keeps the bounds at most 35000 apart, so that spans fall on both sides of the 32768
        // draws.
        bounds.emplace_back(near, near + static_cast<std::int32_t>(random() % 70000) - 35000);
        break;
      case 2:
        // A low bound near the top with a high bound near 0 puts the wrapped span close to 2^31,
        // where its sign flips.
        bounds.emplace_back(kMax - static_cast<std::int32_t>(random() % 70000), near);
        break;
      default:
        bounds.emplace_back(any, any + near);
        break;
    }
  }
  for (const auto& [low, high] : bounds) {
    const DrawSpread expected = spreadDrawByDraw(low, high);
    const DrawSpread spread = spreadOfDraws(low, high);
    ASSERT_EQ(spread.total, expected.total) << low << " to " << high;
    ASSERT_EQ(spread.longest, expected.longest) << low << " to " << high;
  }
}

// Bounds pass only if the lengths of all 32768 draws add up to more than 0. For -4 to 4 there are
// 3640 full rounds of nine values adding 0, and the 8 draws left give -4 to 3, which add -4:
// refused. For the reach, the longest length counts: with 1 to 5 seconds the limit is
// stallingTime(5), 2097152 minutes, and a session of exactly that length still ends.
TEST(Schedule, CheckRefusesSettingsThatCannotFinish) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Row {
    Settings settings;
    ScheduleFault fault;
    const char* why;
  };
  auto make = [](std::int32_t minutes, std::int32_t lo, std::int32_t hi) {
    return withSeglen(minutes, lo, hi);
  };
  Settings beatTooHigh;
  // Beat bounds are whole Hz but are drawn in tenths: 214748365 * 10 is 2147483650, just above the
  // 32-bit maximum 2147483647, while 214748364 * 10 still fits.
  beatTooHigh.beatfreqmax = 214748365;
  Settings beatAtLimit;
  beatAtLimit.beatfreqmin = -214748364;
  beatAtLimit.beatfreqmax = 214748364;
  Settings beatTooLow;
  beatTooLow.beatfreqmin = -214748365;
  // Differs from beatTooHigh only in its length, which shows that a session of length 0 is
  // accepted before the beat range matters.
  Settings beatTooHighButEmpty = beatTooHigh;
  beatTooHighButEmpty.sessionlength = 0;
  const Row rows[] = {
      {Settings{}, ScheduleFault::kNone, "defaults"},
      {beatTooHigh, ScheduleFault::kBeatOutOfRange, "2147483650 tenths"},
      {beatTooLow, ScheduleFault::kBeatOutOfRange, "-2147483650 tenths"},
      {beatAtLimit, ScheduleFault::kNone, "tenths at the 32-bit limits"},
      {beatTooHighButEmpty, ScheduleFault::kNone, "nothing is drawn at length 0"},
      {make(30, 1, 0), ScheduleFault::kEmptySegmentRange, "span 0"},
      {make(30, kMin, kMax), ScheduleFault::kEmptySegmentRange, "span 2^32 wraps to 0"},
      {make(30, 0, 0), ScheduleFault::kNoPositiveSegment, "only 0"},
      {make(30, -3, -1), ScheduleFault::kNoPositiveSegment, "only negative"},
      {make(30, -5, 4), ScheduleFault::kNoProgress, "mean below 0"},
      {make(30, -4, 4), ScheduleFault::kNoProgress, "even range, draws add up to -4"},
      // 85 rounds of -191..192 add 85 * 192; the 128 draws left over give
      // -191..-64, which add -16320: exactly 0 in all.
      {make(30, -191, 192), ScheduleFault::kNoProgress, "draws add up to exactly 0"},
      {make(30, -4, 5), ScheduleFault::kNone, "mean 0.5 s"},
      {make(30, 0, 1), ScheduleFault::kNone, "zero-length segments are fine"},
      {make(30, 5, 1), ScheduleFault::kNone, "reversed bounds: span -3 draws 5..7"},
      {make(30, kMax, kMax), ScheduleFault::kNone, "one huge segment"},
      {make(30, kMax - 10, kMax + 0), ScheduleFault::kNone, "near the top"},
      {make(30, kMax - 10, kMin + 20), ScheduleFault::kNoProgress, "draws wrap to negatives"},
      {make(0, 0, 0), ScheduleFault::kNone, "length 0 never draws"},
      {make(-5, 1, 0), ScheduleFault::kNone, "negative length never draws"},
      {make(2097152, 1, 5), ScheduleFault::kNone, "just reachable with 5 s"},
      {make(2097153, 1, 5), ScheduleFault::kSessionOutOfReach, "one minute too far"},
      {make(100000000, 1, 5), ScheduleFault::kSessionOutOfReach, "far too long"},
      {make(524288, 1, 1), ScheduleFault::kNone, "just reachable with 1 s"},
      {make(524289, 1, 1), ScheduleFault::kSessionOutOfReach, "1 s steps are lost"},
      {make(kMax, 60000, 60000), ScheduleFault::kNone, "1000-minute segments reach anything"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(checkSchedule(row.settings), row.fault) << row.why;
  }
}

}  // namespace
}  // namespace rnd
