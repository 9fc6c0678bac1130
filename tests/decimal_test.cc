/*
 * Holds the program's own number writers to the digits of printf. The small helpers turn each
 * writer's output into a string, and expectPrintfDigits() compares one float in the three formats
 * used. The tests feed it chosen edge values, beats and carriers, long runs of start times and
 * random bit patterns; integers are compared directly with %d.
 */
#include "text/decimal.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "schedule/schedule.h"
#include "text/std_compat.h"

namespace rnd {
namespace {

// snprintf cuts what does not fit, so the buffer must hold the longest text: -FLT_MAX with six
// decimals takes 47 characters and the terminator.
std::string viaPrintf(const char* format, double value) {
  char text[kMaxDecimalChars];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The writer returns the number of characters it wrote, and the string is made from that count, so
// no terminator is needed.
std::string sixDecimals(float value) {
  char text[kMaxDecimalChars];
  return std::string(text, writeSixDecimals(text, value));
}

std::string oneDecimal(float value, int width) {
  char text[kMaxDecimalChars];
  return std::string(text, writeOneDecimal(text, value, width));
}

// Compares every format the program prints a float with against printf's.
void expectPrintfDigits(float value) {
  const auto wide = static_cast<double>(value);
  const auto bits = bitCast<std::uint32_t>(value);
  // A failed ASSERT leaves only this function; the caller's loop goes on with its next value. The
  // bits in the message name the exact float, which a rounded decimal would not.
  ASSERT_EQ(sixDecimals(value), viaPrintf("%0.6f", wide)) << bits;
  ASSERT_EQ(oneDecimal(value, 6), viaPrintf("%6.1f", wide)) << bits;
  ASSERT_EQ(oneDecimal(value, 4), viaPrintf("%4.1f", wide)) << bits;
}

TEST(Decimal, EdgeValuesMatchPrintf) {
  // Ties go to the even digit: 0.25 gives 0.2 and 0.75 gives 0.8 with one decimal. 16777217 has no
  // float of its own and becomes 16777216.
  const float values[] = {0.0f,
                          -0.0f,
                          1.0f,
                          -1.0f,
                          0.5f,
                          0.25f,
                          0.75f,
                          0.05f,
                          0.15f,
                          0.0078125f,  // an exact tie at the seventh decimal
                          0.0000005f,
                          0.00000049999f,
                          0.0000015f,
                          2.5e-7f,
                          9.9999995e-7f,
                          9.95f,
                          9.25f,
                          99999.95f,
                          16777216.0f,
                          16777217.0f,
                          4.6e18f,
                          FLT_MAX,
                          -FLT_MAX,
                          FLT_MIN,
                          std::numeric_limits<float>::denorm_min(),
                          58.599998f,
                          29.916748f,
                          -1e-30f,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
  for (float value : values) expectPrintfDigits(value);
}

TEST(Decimal, BeatsAndCarriersOfManyTenthsMatchPrintf) {
  const std::int32_t multipliers[] = {2, 0, 1, 3, -7, 1000};
  const std::int32_t bases[] = {40, 0, -100, 123456};
  for (std::int32_t tenths = -200000; tenths <= 200000; ++tenths) {
    const float beat = beatOfTenths(tenths);
    expectPrintfDigits(beat);
    // Up to 5000 tenths either way each beat gets its 24 carriers; beyond that only multiples of 7
    // do, so 5001 is skipped and 5005 is not.
    if (tenths % 7 != 0 && std::abs(tenths) > 5000) continue;  // carriers of a fair share
    for (std::int32_t multiplier : multipliers) {
      for (std::int32_t base : bases) expectPrintfDigits(carrierOf(beat, base, multiplier));
    }
  }
}

TEST(Decimal, StartTimesOfLongSchedulesMatchPrintf) {
  for (std::int32_t seglen : {1, 3, 5, 17}) {
    float time = 0.0f;
    for (int step = 0; step < 600000; ++step) {
      expectPrintfDigits(time);
      // Each time comes from the one before, so the values carry whatever rounding a long schedule
      // gathers.
      time = advanceTime(time, seglen);
    }
  }
}

TEST(Decimal, RandomFloatsMatchPrintf) {
  std::mt19937 bits(20261221);
  for (int i = 0; i < 3000000; ++i) {
    // The generator's result type may be wider than 32 bits, while bitCast needs the size of a
    // float. The fixed seed gives the same values on every run.
    const auto value = bitCast<float>(static_cast<std::uint32_t>(bits()));
    if (std::isnan(value)) continue;  // the sign and payload of a NaN are not ours to fix
    expectPrintfDigits(value);
  }
}

TEST(Decimal, IntegersMatchPrintf) {
  // The lowest value is the hard one: its positive counterpart does not fit in 32 bits.
  for (std::int32_t value :
       {0, 1, -1, 9, 10, -10, 23186322, -3217409, std::numeric_limits<std::int32_t>::max(),
        std::numeric_limits<std::int32_t>::min()}) {
    char text[kMaxDecimalChars];
    char expected[32];
    std::snprintf(expected, sizeof expected, "%d", value);
    EXPECT_EQ(std::string(text, writeInteger(text, value)), expected);
  }
}

}  // namespace
}  // namespace rnd
