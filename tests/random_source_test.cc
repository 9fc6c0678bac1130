/*
 * Checks the generator's raw draws against worked sequences, then the mapping of a draw to a
 * range: min plus the remainder of the draw by the span, where the span is max - min + 1 in
 * wrapping 32-bit arithmetic. Some cases hand valueOfDraw a chosen draw to test the arithmetic,
 * others call between on a seeded object to test how it uses up draws. Seeding comes first, since
 * the state left by one call decides the next.
 */
#include "schedule/random_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

namespace rnd {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

TEST(RandomSource, FirstDrawsAfterSeed) {
  // state = state * 214013 + 2531011 (mod 2^32); draw = bits 16..30.
  // Seed 1: 2745024 >> 16 = 41. Seed 0: 2531011 >> 16 = 38.
  struct Row {
    std::uint32_t seed;
    std::int32_t draws[4];
  };
  const Row rows[] = {{1, {41, 18467, 6334, 26500}}, {0, {38, 7719, 21238, 2437}}};
  for (const Row& row : rows) {
    RandomSource random;
    random.seed(row.seed);
    for (std::int32_t expected : row.draws) EXPECT_EQ(random.next(), expected) << row.seed;
  }
}

TEST(RandomSource, EqualBoundsStillDraw) {
  RandomSource random;
  random.seed(1);
  EXPECT_EQ(random.between(5, 5), 5);
  EXPECT_EQ(random.next(), 18467);  // the second draw of seed 1: the first was used
}

// A draw has 15 bits, so a span above 32768 leaves the top of the range out of reach: 32767 rem
// 100101 is 32767, and -100 + 32767 = 32667.
TEST(RandomSource, WideSpansReachOnlyMinPlus32767) {
  RandomSource random;
  random.seed(12345);
  std::int32_t highest = kMin;
  for (int i = 0; i < 200000; ++i) {
    const std::int32_t value = random.between(0, kMax);
    ASSERT_GE(value, 0);
    ASSERT_LE(value, 32767);
    highest = std::max(highest, value);
  }
  EXPECT_EQ(highest, 32767);
  EXPECT_EQ(RandomSource::valueOfDraw(32767, -100, 100000), 32667);
  EXPECT_EQ(RandomSource::valueOfDraw(32767, 0, 32767), 32767);  // span 32768 covers all
}

TEST(RandomSource, ValueOfDraw) {
  struct Row {
    std::int32_t draw, min, max, expected;
    const char* why;
  };
  const Row rows[] = {
      {320, 90, 410, 410, "the top of the default beat range"},
      {321, 90, 410, 90, "the draw wraps round the span"},
      {18686, 90, 410, 158, "18686 rem 321 = 68"},
      {5, 10, 0, 15, "negative span -9 counts up from min: 10 + 5"},
      {9, 10, 0, 10, "negative span -9: 9 rem -9 = 0"},
      {32767, 7, kMin, 7 + 32767, "span of -2^31 is wider than any draw"},
      {32767, kMax, kMax, kMax, "span 1 at the top of the range"},
      {5, kMax - 2, kMin + 10, kMin + 2, "span 14 that wraps past the top: no overflow"},
      {100, 1, 0, 1, "zero span gives min"},
      {100, kMin, kMax, kMin, "2^32 values wrap to a zero span: min"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RandomSource::valueOfDraw(row.draw, row.min, row.max), row.expected) << row.why;
  }
}

TEST(RandomSource, NegativeSpanCoversMinUpward) {
  RandomSource random;
  random.seed(7);
  std::set<std::int32_t> seen;
  for (int i = 0; i < 2000; ++i) seen.insert(random.between(10, 0));
  // Span 0 - 10 + 1 = -9 gives remainders 0 to 8, so the values run from 10 up to 18.
  EXPECT_EQ(seen, (std::set<std::int32_t>{10, 11, 12, 13, 14, 15, 16, 17, 18}));
}

TEST(RandomSource, ZeroSpanDrawsOnce) {
  RandomSource random;
  random.seed(1);
  // Both calls use up a draw although a zero span takes no remainder; dividing by it would be
  // undefined.
  EXPECT_EQ(random.between(1, 0), 1);
  EXPECT_EQ(random.between(kMin, kMax), kMin);
  EXPECT_EQ(random.next(), 6334);  // the third draw of seed 1
}

}  // namespace
}  // namespace rnd
