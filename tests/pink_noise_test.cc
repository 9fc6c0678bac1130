#include "tone/pink_noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace rnd {
namespace {

std::vector<std::int32_t> noiseOf(const PinkNoise& noise, std::uint64_t first, std::size_t count) {
  std::vector<std::int32_t> out(count);
  noise.render(first, out);
  return out;
}

// The fewest rows k with sampleRate <= 10 * 2^k: the slowest row's band
// reaches down to 10 Hz.
TEST(PinkNoise, RowsKeepItPinkDownTo10Hz) {
  struct Row {
    std::int32_t rate;
    int rows;
  };
  const Row rows[] = {
      {1, 1},      {20, 1},     {21, 2},     {8000, 10},  {10240, 10},  {10241, 11},
      {22050, 12}, {44100, 13}, {48000, 13}, {96000, 14}, {163840, 14}, {192000, 15},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(pinkRows(row.rate), row.rows) << row.rate;
    EXPECT_EQ(PinkNoise(1, row.rate).rows(), row.rows) << row.rate;
  }
}

// The sums at a few frames, worked out from the rule in another language:
// key = mix(mix(seed ^ "noisebed") + (k + 1) * golden) for row k, the value
// 2 * (mix(key + place * golden) >> 48) - 65535 at place n for row 0 and
// (n + 2^(k-1)) >> k for row k > 0, mix being SplitMix64's finaliser. Every
// platform gives the same.
TEST(PinkNoise, SumsFollowTheirRule) {
  struct Row {
    std::uint32_t seed;
    std::int32_t rate;
    std::uint64_t frame;
    std::int32_t sum;
  };
  const Row rows[] = {
      {1766361600, 44100, 0, -121893},
      {1766361600, 44100, 1, -34629},
      {1766361600, 44100, 4095, -59379},
      {1766361600, 44100, 4096, -125437},
      {1766361600, 44100, (std::uint64_t{1} << 40) + 3, -46515},
      {0, 8000, 0, 86548},
      {0, 8000, 12345, -135690},
      {4294967295u, 192000, 1000000000000u, -124177},
  };
  for (const Row& row : rows) {
    const PinkNoise noise(row.seed, row.rate);
    EXPECT_EQ(noiseOf(noise, row.frame, 1)[0], row.sum)
        << "seed " << row.seed << " at " << row.rate << " Hz, frame " << row.frame;
    // And as one frame of a longer stretch that starts before it.
    const std::uint64_t before = std::min<std::uint64_t>(row.frame, 1000);
    EXPECT_EQ(noiseOf(noise, row.frame - before, 1500)[static_cast<std::size_t>(before)], row.sum)
        << "seed " << row.seed << " at " << row.rate << " Hz, frame " << row.frame;
  }
}

// A stretch from anywhere, of any length, holds the frames of one long
// stretch from the start: across the holds of every row, forward and back.
TEST(PinkNoise, AnyStretchIsTheSameFramesOfTheWhole) {
  const PinkNoise noise(1766361600, 8000);  // 10 rows: the slowest holds 512 frames
  const std::vector<std::int32_t> whole = noiseOf(noise, 0, 20000);
  struct Stretch {
    std::uint64_t first;
    std::size_t count;
  };
  const Stretch stretches[] = {{0, 1},       {1, 1},        {511, 3},   {8191, 2},
                               {8192, 5000}, {3, 4093},     {12000, 1}, {256, 512},
                               {19999, 1},   {7000, 13000}, {0, 20000}};
  for (const Stretch& stretch : stretches) {
    const std::vector<std::int32_t> part = noiseOf(noise, stretch.first, stretch.count);
    for (std::size_t at = 0; at < part.size(); ++at) {
      ASSERT_EQ(part[at], whole[static_cast<std::size_t>(stretch.first) + at])
          << "from " << stretch.first << ", frame " << stretch.first + at;
    }
  }
}

// Each sum is within rows * 65535 of 0, and their mean square is the rows'
// mean squares added up, ((2^16)^2 - 1) / 3 each, as rows apart from each
// other give. The mean is near 0, and another seed gives other noise.
TEST(PinkNoise, SumsStayWithinTheirPeakAndHaveTheRowsMeanSquare) {
  for (const std::int32_t rate : {8000, 44100}) {
    const PinkNoise noise(7, rate);
    const int rows = noise.rows();
    // 2^21 frames: 1024 holds of the slowest row at 44100 Hz, 4096 at 8000.
    const std::vector<std::int32_t> sums = noiseOf(noise, 5, std::size_t{1} << 21);
    double square = 0;
    double mean = 0;
    std::int32_t peak = 0;
    for (const std::int32_t sum : sums) {
      square += static_cast<double>(sum) * sum;
      mean += sum;
      peak = std::max(peak, std::abs(sum));
    }
    square /= static_cast<double>(sums.size());
    mean /= static_cast<double>(sums.size());
    const double expected = rows * (65536.0 * 65536.0 - 1) / 3;
    const std::string label = std::to_string(rate) + " Hz";
    EXPECT_LE(peak, rows * 65535) << label;
    EXPECT_NEAR(square / expected, 1.0, 0.05) << label;
    EXPECT_LT(std::fabs(mean), 0.05 * std::sqrt(expected)) << label;
    const std::vector<std::int32_t> other = noiseOf(PinkNoise(8, rate), 5, 1000);
    int same = 0;
    for (std::size_t at = 0; at < other.size(); ++at) same += other[at] == sums[at] ? 1 : 0;
    EXPECT_LT(same, 10) << label;
  }
}

}  // namespace
}  // namespace rnd
