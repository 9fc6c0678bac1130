#include "tone/tone_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "tone_expectations.h"

namespace rnd {
namespace {

constexpr std::int32_t kRate = 8000;  // small, so that whole sessions render quickly

struct Case {
  std::string label;
  Settings settings;
  std::uint32_t seed = 1;
};

Settings settingsOf(std::int32_t minutes, std::int32_t secondsmin, std::int32_t secondsmax,
                    std::int32_t carriermin, std::int32_t carriermult) {
  Settings settings;
  settings.sessionlength = minutes;
  settings.secondsmin = secondsmin;
  settings.secondsmax = secondsmax;
  settings.carriermin = carriermin;
  settings.carriermult = carriermult;
  return settings;
}

// What the session's points say: each segment from its start time to the
// next one's, the ears at the carrier less and plus half the beat.
using Expected = testing::ExpectedTone;
using testing::crossingHz;
bool heard(double hz) { return hz >= 20 && hz < kRate / 2; }

// The samples of the last half cycle of a tone, the most it runs on into
// silence to reach its zero.
std::int64_t tailOf(double hz) {
  return static_cast<std::int64_t>(std::ceil(kRate / (2 * hz))) + 1;
}

std::vector<Expected> expectedOf(const Case& row, std::int32_t rate) {
  return testing::expectedTones(row.settings, row.seed, rate);
}

struct Track {
  std::vector<float> left, right;
};
Track renderAll(const Case& row, std::int32_t rate, std::int64_t length) {
  ToneRenderer renderer(row.settings, row.seed, rate);
  Track track{std::vector<float>(static_cast<std::size_t>(length)),
              std::vector<float>(static_cast<std::size_t>(length))};
  renderer.render(track.left, track.right);
  return track;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> rows = {
      {"default settings, 2 minutes", settingsOf(2, 1, 5, 40, 2)},
      {"1-second segments", settingsOf(1, 1, 1, 40, 2), 7},
      {"a constant 200 Hz carrier", settingsOf(1, 2, 6, 200, 0), 99},
      {"a high carrier", settingsOf(1, 2, 4, 3000, 20), 5},
      {"the left ear below 20 Hz now and then", settingsOf(2, 1, 5, 30, 0), 3},
  };
  return rows;
}

TEST(ToneRenderer, EachSegmentSoundsAtItsEarsFrequencies) {
  for (const Case& row : cases()) {
    const std::vector<Expected> expected = expectedOf(row, kRate);
    const Track track = renderAll(row, kRate, expected.back().end);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const Expected& e = expected[i];
      // A segment's first and last samples are left out: a crossing there
      // may belong to the neighbour.
      const double left = crossingHz(track.left, e.begin + 1, e.end - 1, kRate);
      const double right = crossingHz(track.right, e.begin + 1, e.end - 1, kRate);
      if (heard(e.left)) {
        EXPECT_NEAR(left, e.left, 0.5) << row.label << ", segment " << i;
      }
      if (heard(e.right)) {
        EXPECT_NEAR(right, e.right, 0.5) << row.label << ", segment " << i;
      }
    }
  }
}

// No step between two samples is larger than a sine of the higher of the
// frequencies heard in its segment and the one before can make:
// 2 sin(pi f / rate), and none at all in silence. A jump of phase at a
// boundary, a tone that starts or stops short of its zero next to silence,
// or a sample out of place, makes one.
TEST(ToneRenderer, NoStepAcrossSegmentsOrBlocks) {
  for (const Case& row : cases()) {
    const std::vector<Expected> expected = expectedOf(row, kRate);
    ToneRenderer renderer(row.settings, row.seed, kRate);
    std::vector<float> left, right;
    std::vector<float> blockLeft(997), blockRight(997);  // blocks that end anywhere
    while (static_cast<std::int64_t>(left.size()) < expected.back().end) {
      renderer.render(blockLeft, blockRight);
      left.insert(left.end(), blockLeft.begin(), blockLeft.end());
      right.insert(right.end(), blockRight.begin(), blockRight.end());
    }
    std::size_t segment = 0;
    for (std::int64_t n = 1; n < expected.back().end; ++n) {
      while (expected[segment].end <= n) ++segment;
      const Expected& before = expected[segment > 0 ? segment - 1 : 0];
      const Expected& now = expected[segment];
      const auto step = [&](double a, double b) {
        const double highest = std::max(heard(a) ? a : 0.0, heard(b) ? b : 0.0);
        return 2 * std::sin(std::numbers::pi * highest / kRate) + 1e-6;
      };
      const auto at = static_cast<std::size_t>(n);
      ASSERT_LE(std::fabs(left[at] - left[at - 1]), step(before.left, now.left))
          << row.label << ", sample " << n << ", segment " << segment;
      ASSERT_LE(std::fabs(right[at] - right[at - 1]), step(before.right, now.right))
          << row.label << ", sample " << n << ", segment " << segment;
    }
  }
}

TEST(ToneRenderer, StartingAnywhereGivesTheSamplesOfStartingAtTheStart) {
  const Case& row = cases()[0];
  const std::vector<Expected> expected = expectedOf(row, kRate);
  const std::int64_t length = expected.back().end;
  const Track whole = renderAll(row, kRate, length + 200);
  ToneRenderer renderer(row.settings, row.seed, kRate);
  // Forward and back: a boundary, the sample before one, the middle of a
  // segment, the start, the very end, and past the end.
  const std::int64_t starts[] = {
      expected[3].begin, expected[7].begin - 1, (expected[10].begin + expected[10].end) / 2, 0,
      length - 5,        expected[2].begin + 1};
  for (const std::int64_t start : starts) {
    renderer.seek(start);
    EXPECT_EQ(renderer.position(), start);
    std::vector<float> left(50), right(50);
    for (int block = 0; block < 3; ++block) {
      renderer.render(left, right);
      for (std::size_t i = 0; i < left.size(); ++i) {
        const auto at = static_cast<std::size_t>(start) + static_cast<std::size_t>(block) * 50 + i;
        ASSERT_EQ(left[i], whole.left[at]) << "from " << start << ", sample " << at;
        ASSERT_EQ(right[i], whole.right[at]) << "from " << start << ", sample " << at;
      }
    }
  }
}

TEST(ToneRenderer, PastTheEndIsSilenceAndSaysSo) {
  const Case& row = cases()[1];
  const std::int64_t length = expectedOf(row, kRate).back().end;
  ToneRenderer renderer(row.settings, row.seed, kRate);
  renderer.seek(length - 10);
  const Expected last = expectedOf(row, kRate).back();
  std::vector<float> left(1000, 1.0f), right(1000, 1.0f);
  EXPECT_EQ(renderer.render(left, right), 10u);
  for (std::size_t i = 10; i < left.size(); ++i) {
    const auto after = static_cast<std::int64_t>(i) - 10;
    if (after >= tailOf(last.left)) {
      EXPECT_EQ(left[i], 0.0f) << after << " after the end";
    }
    if (after >= tailOf(last.right)) {
      EXPECT_EQ(right[i], 0.0f) << after << " after the end";
    }
  }
  EXPECT_NE(left[10] + right[10], 0.0f) << "the tones run on to their zeros";
  Settings none = row.settings;
  none.sessionlength = 0;
  ToneRenderer empty(none, 1, kRate);
  EXPECT_EQ(empty.render(left, right), 0u);
  EXPECT_EQ(measureTones(none, 1, kRate).length, 0);
}

// However far past the end the position is, up to the last sample 64 bits
// count and across it, a block is silence at once, and the position moves on
// as far as it can.
TEST(ToneRenderer, FarPastTheEndIsSilenceAtOnce) {
  const Case& row = cases()[1];
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  for (const std::int64_t far : {std::int64_t{1} << 53, kLast - 3, kLast}) {
    ToneRenderer renderer(row.settings, row.seed, kRate);
    renderer.seek(far);
    for (int block = 0; block < 3; ++block) {
      std::vector<float> left(1000, 1.0f), right(1000, 1.0f);
      EXPECT_EQ(renderer.render(left, right), 0u) << far;
      EXPECT_EQ(std::count(left.begin(), left.end(), 0.0f), 1000) << far << ", block " << block;
      EXPECT_EQ(std::count(right.begin(), right.end(), 0.0f), 1000) << far << ", block " << block;
    }
    EXPECT_EQ(renderer.position(), far > kLast - 3000 ? kLast : far + 3000) << far;
  }
}

// Where an ear's frequency is at or below 0, below 20 Hz, or at or above
// half the sample rate, that ear is silent for the segment, and the span
// counts it.
TEST(ToneRenderer, FrequenciesOutOfHearingAreSilent) {
  struct Row {
    std::string label;
    Settings settings;
    bool leftHeard, rightHeard;
  };
  // Beat frequencies of 9 to 41 Hz, half of which is 4.5 to 20.5.
  const Row rows[] = {
      {"carrier 0: left below 0, right below 20 Hz", settingsOf(1, 1, 5, 0, 0), false, false},
      {"carrier 25: left 4.5 to 20.5 below it", settingsOf(1, 1, 5, 25, 0), false, true},
      {"carrier 50: both heard", settingsOf(1, 1, 5, 50, 0), true, true},
      {"carrier at half the rate", settingsOf(1, 1, 5, kRate / 2, 0), true, false},
      {"carrier above half the rate", settingsOf(1, 1, 5, kRate / 2 + 30, 0), false, false},
  };
  for (const Row& row : rows) {
    const Case c{row.label, row.settings, 3};
    const std::vector<Expected> expected = expectedOf(c, kRate);
    const Track track = renderAll(c, kRate, expected.back().end);
    std::int64_t silent = 0, oneEar = 0;
    double previousLeft = 0.0, previousRight = 0.0;
    for (const Expected& e : expected) {
      const bool left = e.left >= 20 && e.left < kRate / 2;
      const bool right = e.right >= 20 && e.right < kRate / 2;
      if (row.leftHeard) {
        EXPECT_TRUE(left) << row.label;
      }
      if (!row.leftHeard && !row.rightHeard) {
        EXPECT_FALSE(left || right) << row.label;
      }
      silent += (!left && !right) ? e.end - e.begin : 0;
      oneEar += (left != right) ? e.end - e.begin : 0;
      // A tone before the silence runs on to its zero: half a cycle at most.
      const std::int64_t leftTail = previousLeft > 0 ? tailOf(previousLeft) : 0;
      const std::int64_t rightTail = previousRight > 0 ? tailOf(previousRight) : 0;
      for (std::int64_t n = e.begin; n < e.end; ++n) {
        const auto at = static_cast<std::size_t>(n);
        if (!left && n - e.begin >= leftTail) {
          ASSERT_EQ(track.left[at], 0.0f) << row.label << ", sample " << n;
        }
        if (!right && n - e.begin >= rightTail) {
          ASSERT_EQ(track.right[at], 0.0f) << row.label << ", sample " << n;
        }
      }
      previousLeft = left ? e.left : 0.0;
      previousRight = right ? e.right : 0.0;
      if (left) {
        EXPECT_NEAR(crossingHz(track.left, e.begin + 1, e.end - 1, kRate), e.left, 0.5);
      }
      if (right) {
        EXPECT_NEAR(crossingHz(track.right, e.begin + 1, e.end - 1, kRate), e.right, 0.5);
      }
    }
    const ToneSpan span = measureTones(row.settings, 3, kRate);
    EXPECT_EQ(span.length, expected.back().end) << row.label;
    EXPECT_EQ(span.silent, silent) << row.label;
    EXPECT_EQ(span.oneEar, oneEar) << row.label;
  }
  EXPECT_FALSE(audible(19.999, kRate));
  EXPECT_TRUE(audible(20.0, kRate));
  EXPECT_FALSE(audible(-30.0, kRate));
  EXPECT_TRUE(audible(kRate / 2 - 0.001, kRate));
  EXPECT_FALSE(audible(kRate / 2, kRate));
}

// Where silence follows a tone, at a silent stretch or at the end, the tone
// runs on to its next zero and stops there: its last samples keep one sign
// and are no more than half a cycle, then every sample is 0.
TEST(ToneRenderer, ATailStopsAtTheTonesNextZero) {
  std::vector<Case> rows = cases();
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    rows.push_back({"carrier 25, left ear often below 20 Hz", settingsOf(1, 1, 3, 25, 0), seed});
  }
  int tails = 0;
  for (const Case& row : rows) {
    const std::vector<Expected> expected = expectedOf(row, kRate);
    const std::int64_t length = expected.back().end;
    const Track track = renderAll(row, kRate, length + kRate);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const Expected& before = expected[i];
      const bool last = i + 1 == expected.size();
      const std::int64_t from = before.end;
      const std::int64_t to = last ? length + kRate : expected[i + 1].end;
      const auto ears = {
          std::pair{&track.left, std::pair{before.left, last ? 0.0 : expected[i + 1].left}},
          std::pair{&track.right, std::pair{before.right, last ? 0.0 : expected[i + 1].right}}};
      for (const auto& [samples, hz] : ears) {
        if (!heard(hz.first) || heard(hz.second)) continue;
        ++tails;
        std::int64_t n = from;
        const float sign = (*samples)[static_cast<std::size_t>(n)];
        while (n < to && (*samples)[static_cast<std::size_t>(n)] != 0.0f) {
          ASSERT_GT((*samples)[static_cast<std::size_t>(n)] * sign, 0.0f)
              << row.label << ", seed " << row.seed << ": the tail of " << hz.first
              << " Hz goes through its zero at sample " << n;
          ++n;
        }
        EXPECT_LE(n - from, tailOf(hz.first)) << row.label << ", seed " << row.seed;
        for (; n < to; ++n) {
          ASSERT_EQ((*samples)[static_cast<std::size_t>(n)], 0.0f)
              << row.label << ", seed " << row.seed << ", sample " << n;
        }
      }
    }
  }
  EXPECT_GE(tails, 20) << "too few tones followed by silence to tell";
}

// A negative segment length takes the running time back: what was played is
// not played again, and sound goes on once the running time passes it.
TEST(ToneRenderer, ARunningTimeThatGoesBackIsNotPlayedTwice) {
  const Settings settings = settingsOf(1, -2, 6, 100, 1);
  RandomSource random;
  random.seed(11);
  Schedule schedule(settings, random);
  Segment segment;
  std::int64_t reached = 0, heard = 0;
  bool wentBack = false;
  while (schedule.next(segment)) {
    const std::int64_t end =
        std::llround((static_cast<double>(segment.time) * 60.0 + segment.seglen) * kRate);
    wentBack = wentBack || segment.seglen < 0;
    if (end > reached) {
      heard += end - reached;
      reached = end;
    }
  }
  ASSERT_TRUE(wentBack);
  EXPECT_EQ(measureTones(settings, 11, kRate).length, heard);
  ToneStretches stretches(settings, 11, kRate);
  ToneStretch stretch;
  std::int64_t end = 0;
  while (stretches.next(stretch)) {
    EXPECT_EQ(stretch.begin, end);
    EXPECT_GT(stretch.end, stretch.begin);
    end = stretch.end;
  }
  EXPECT_EQ(end, heard);
}

}  // namespace
}  // namespace rnd
