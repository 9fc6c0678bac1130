#include "tone/wave_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/random_source.h"
#include "schedule/schedule.h"
#include "test_sinks.h"
#include "tone/tone_renderer.h"
#include "tone_expectations.h"

namespace rnd {
namespace {

// The little-endian numbers of a file's bytes.
std::uint64_t numberAt(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i > 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
  }
  return value;
}
std::uint64_t u16(std::string_view bytes, std::size_t at) { return numberAt(bytes, at, 2); }
std::uint64_t u32(std::string_view bytes, std::size_t at) { return numberAt(bytes, at, 4); }
std::uint64_t u64(std::string_view bytes, std::size_t at) { return numberAt(bytes, at, 8); }

// The fmt chunk of 16-bit stereo PCM at rate, at its place in a header.
void expectFormat(std::string_view header, std::size_t at, std::uint64_t rate,
                  const std::string& label) {
  EXPECT_EQ(header.substr(at, 4), "fmt ") << label;
  EXPECT_EQ(u32(header, at + 4), 16u) << label;
  EXPECT_EQ(u16(header, at + 8), 1u) << label;   // PCM
  EXPECT_EQ(u16(header, at + 10), 2u) << label;  // channels
  EXPECT_EQ(u32(header, at + 12), rate) << label;
  EXPECT_EQ(u32(header, at + 16), rate * 4) << label;  // bytes a second
  EXPECT_EQ(u16(header, at + 20), 4u) << label;        // block align: two 2-byte samples
  EXPECT_EQ(u16(header, at + 22), 16u) << label;       // bits a sample
}

// The header's fields for a table of rates and lengths, up to the largest
// plain RIFF file and past it: 44 + 4 * 1073741812 = 2^32 - 4 bytes is the
// last that fits in 32 bits, one frame more is RF64.
TEST(WaveWriter, HeaderFieldsForATableOfRatesAndLengths) {
  struct Row {
    std::int32_t rate;
    std::uint64_t frames;
    bool rf64;
  };
  const Row rows[] = {
      {8000, 0, false},          {44100, 1, false},          {44100, 2646000, false},
      {192000, 12345, false},    {48000, 1073741812, false}, {48000, 1073741813, true},
      {96000, 5000000000, true},
  };
  for (const Row& row : rows) {
    const std::string label = std::to_string(row.rate) + " Hz, " + std::to_string(row.frames);
    const WaveLayout layout = waveLayout(row.rate, row.frames);
    const std::string header = waveHeader(layout);
    const std::uint64_t data = row.frames * 4;
    EXPECT_EQ(layout.rf64, row.rf64) << label;
    EXPECT_EQ(header.size(), row.rf64 ? 80u : 44u) << label;
    EXPECT_EQ(layout.headerSize, header.size()) << label;
    EXPECT_EQ(layout.fileSize, header.size() + data) << label;
    EXPECT_EQ(header.substr(8, 4), "WAVE") << label;
    if (!row.rf64) {
      EXPECT_EQ(header.substr(0, 4), "RIFF") << label;
      EXPECT_EQ(u32(header, 4), 36 + data) << label;
      expectFormat(header, 12, static_cast<std::uint64_t>(row.rate), label);
      EXPECT_EQ(header.substr(36, 4), "data") << label;
      EXPECT_EQ(u32(header, 40), data) << label;
      continue;
    }
    EXPECT_EQ(header.substr(0, 4), "RF64") << label;
    EXPECT_EQ(u32(header, 4), 0xFFFFFFFFu) << label;
    EXPECT_EQ(header.substr(12, 4), "ds64") << label;
    EXPECT_EQ(u32(header, 16), 28u) << label;
    EXPECT_EQ(u64(header, 20), 72 + data) << label;  // the RIFF size: all but 8 bytes
    EXPECT_EQ(u64(header, 28), data) << label;
    EXPECT_EQ(u64(header, 36), row.frames) << label;
    EXPECT_EQ(u32(header, 44), 0u) << label;
    expectFormat(header, 48, static_cast<std::uint64_t>(row.rate), label);
    EXPECT_EQ(header.substr(72, 4), "data") << label;
    EXPECT_EQ(u32(header, 76), 0xFFFFFFFFu) << label;
  }
}

// Counts what is written and keeps the start of it, and the size of each write.
class WriteCounter final : public ByteSink {
 public:
  int write(std::string_view bytes) override {
    if (start.size() < 80) start.append(bytes.substr(0, 80 - start.size()));
    total += bytes.size();
    if (bytes.size() != std::size_t{1} << 17) ++otherSizes;
    return 0;
  }
  std::string start;
  std::uint64_t total = 0;
  int otherSizes = 0;  // writes not of 128 KiB
};

// A session of over 4 GiB of samples, at 8000 Hz and so high a carrier that
// it is silent (which renders fast), written by the same writer as any
// other into a sink that only counts: an RF64 file whose sizes say what was
// written, every write but the last 128 KiB.
TEST(WaveWriter, OverFourGibibytesIsAnRf64FileOfTheSizeItSays) {
  Settings settings;
  settings.sessionlength = 2300;  // 2300 * 60 * 8000 * 4 bytes = 4.416e9 > 2^32
  settings.carriermin = 5000;     // every ear at 4979.5 Hz or more, at or above half of 8000
  settings.carriermult = 0;
  const std::uint64_t frames = waveFrames(settings, 7, 8000);
  const WaveLayout layout = waveLayout(8000, frames);
  ASSERT_TRUE(layout.rf64);
  WriteCounter sink;
  ASSERT_EQ(writeWave(sink, settings, 7, layout), 0);
  EXPECT_EQ(sink.total, layout.fileSize);
  EXPECT_GT(sink.total, std::uint64_t{1} << 32);
  EXPECT_LE(sink.otherSizes, 1);
  EXPECT_EQ(sink.start.substr(0, 4), "RF64");
  EXPECT_EQ(u64(sink.start, 20), sink.total - 8);
  EXPECT_EQ(u64(sink.start, 28), sink.total - 80);
  EXPECT_EQ(u64(sink.start, 36), (sink.total - 80) / 4);
  EXPECT_EQ(u32(sink.start, 76), 0xFFFFFFFFu);
  // The session's length, 2300 minutes at least and its last segment at most
  // 5 seconds more, and 1/40 second after it.
  EXPECT_GE(frames, std::uint64_t{2300} * 60 * 8000 + 200);
  EXPECT_LE(frames, std::uint64_t{2300} * 60 * 8000 + 5 * 8000 + 200);
}

struct Session {
  std::string label;
  Settings settings;
  std::uint32_t seed;
  std::int32_t rate;
};

Settings settingsOf(std::int32_t minutes, std::int32_t beatfreqmin, std::int32_t beatfreqmax,
                    std::int32_t secondsmin, std::int32_t secondsmax, std::int32_t carriermin,
                    std::int32_t carriermult) {
  return {minutes, beatfreqmin, beatfreqmax, secondsmin, secondsmax, carriermin, carriermult};
}

// Sessions with tones in both ears, in one ear only (a left ear below 20 Hz)
// and in neither, at the lowest, the default and a high rate.
std::vector<Session> sessions() {
  return {
      {"default, 8000 Hz", settingsOf(2, 9, 41, 1, 5, 40, 2), 1, 8000},
      {"default, 44100 Hz", settingsOf(1, 9, 41, 1, 5, 40, 2), 1766361600u, 44100},
      {"long segments, constant carrier", settingsOf(2, 4, 12, 10, 20, 200, 0), 3, 8000},
      {"wide beats, some ears silent", settingsOf(2, -20, 300, 1, 3, -7, 13), 5, 22050},
      {"a left ear below 20 Hz", settingsOf(1, 30, 50, 2, 4, 30, 0), 9, 8000},
  };
}

// The file of a session, written into memory.
std::string waveOf(const Session& row) {
  std::string bytes;
  testing::StringSink sink;
  const WaveLayout layout = waveLayout(row.rate, waveFrames(row.settings, row.seed, row.rate));
  EXPECT_EQ(writeWave(sink, row.settings, row.seed, layout), 0) << row.label;
  EXPECT_EQ(sink.text().size(), layout.fileSize) << row.label;
  return sink.text();
}

// The samples of one ear of a plain RIFF file.
std::vector<int> earOf(const std::string& file, int ear) {
  std::vector<int> samples;
  for (std::size_t at = 44 + 2 * static_cast<std::size_t>(ear); at + 1 < file.size(); at += 4) {
    samples.push_back(static_cast<std::int16_t>(u16(file, at)));
  }
  return samples;
}

// A block at a time, each write one block of 128 KiB at most, makes the
// file that one write() makes, and done() holds from the last block on.
TEST(WaveWriter, BlockAtATimeIsTheWholeFile) {
  for (const Session& row : sessions()) {
    const WaveLayout layout = waveLayout(row.rate, waveFrames(row.settings, row.seed, row.rate));
    WaveWriter writer(row.settings, row.seed, layout);
    testing::StringSink sink;
    std::size_t blocks = 0;
    while (!writer.done()) {
      const std::size_t before = sink.text().size();
      ASSERT_EQ(writer.writeBlock(sink), 0) << row.label;
      ASSERT_LE(sink.text().size() - before, std::size_t{1} << 17) << row.label;
      ASSERT_LT(++blocks, std::size_t{10000}) << row.label;  // a writer that never ends
    }
    EXPECT_EQ(writer.writeBlock(sink), 0) << row.label;  // after the end, nothing more
    EXPECT_EQ(blocks, (layout.fileSize + (1u << 17) - 1) >> 17) << row.label;
    EXPECT_TRUE(sink.text() == waveOf(row)) << row.label;
  }
}

// Each sample is the renderer's at -20 dB of the highest 16-bit value
// (32767 / 10), within one 16-bit step; the loudest is that level.
TEST(WaveWriter, SamplesAreTheRenderersAtTheLevelOfThePlayer) {
  for (const Session& row : sessions()) {
    const std::string file = waveOf(row);
    const std::vector<int> left = earOf(file, 0);
    const std::vector<int> right = earOf(file, 1);
    ToneRenderer renderer(row.settings, row.seed, row.rate);
    std::vector<float> expectedLeft(left.size()), expectedRight(right.size());
    renderer.render(expectedLeft, expectedRight);
    int loudest = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
      const double l = static_cast<double>(expectedLeft[i]) * 3276.7;
      const double r = static_cast<double>(expectedRight[i]) * 3276.7;
      ASSERT_LE(std::abs(left[i] - l), 1.0) << row.label << " left, frame " << i;
      ASSERT_LE(std::abs(right[i] - r), 1.0) << row.label << " right, frame " << i;
      loudest = std::max({loudest, std::abs(left[i]), std::abs(right[i])});
    }
    EXPECT_GE(loudest, 3270) << row.label;
    EXPECT_LE(loudest, 3277) << row.label;
  }
}

using Expected = testing::ExpectedTone;
std::vector<Expected> expectedOf(const Session& row) {
  return testing::expectedTones(row.settings, row.seed, row.rate);
}

bool heard(double hz, std::int32_t rate) { return hz >= 20 && hz < rate / 2.0; }

using testing::crossingHz;

// In every segment each ear sounds at the frequency of the session's points
// within 0.5 Hz, or is silent where the player is: but for the last half
// cycle of a tone before it, at most rate / 40 samples. No step between
// two samples is larger than the sine of the higher frequency can make, so
// nothing clicks at a boundary, and the file ends on silence.
TEST(WaveWriter, EachSegmentHasItsFrequenciesAndNoClicks) {
  for (const Session& row : sessions()) {
    const std::string file = waveOf(row);
    const std::vector<int> ears[] = {earOf(file, 0), earOf(file, 1)};
    const std::vector<Expected> expected = expectedOf(row);
    const auto tail = static_cast<std::int64_t>(row.rate / 40 + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const Expected& e = expected[i];
      if (e.end <= e.begin) continue;
      for (int ear = 0; ear < 2; ++ear) {
        const double hz = ear == 0 ? e.left : e.right;
        const std::string where =
            row.label + (ear == 0 ? ", left" : ", right") + " ear, segment " + std::to_string(i);
        if (heard(hz, row.rate)) {
          if (e.end - e.begin < row.rate / 4) continue;  // too short to measure well
          EXPECT_NEAR(crossingHz(ears[ear], e.begin + 1, e.end - 1, row.rate), hz, 0.5) << where;
        } else {
          for (std::int64_t n = std::min(e.begin + tail, e.end); n < e.end; ++n) {
            ASSERT_EQ(ears[ear][static_cast<std::size_t>(n)], 0) << where << ", sample " << n;
          }
        }
      }
    }
    for (int ear = 0; ear < 2; ++ear) {
      const std::vector<int>& samples = ears[ear];
      // The higher frequency of each segment and the one before, which runs
      // on into it; after the last, the last's.
      double before = 0;
      for (std::size_t i = 0; i <= expected.size(); ++i) {
        const bool after = i == expected.size();
        const std::int64_t begin = after ? expected.back().end : expected[i].begin;
        const std::int64_t end =
            after ? static_cast<std::int64_t>(samples.size()) : expected[i].end;
        const double hz = after ? 0 : (ear == 0 ? expected[i].left : expected[i].right);
        const double highest = std::max(before, heard(hz, row.rate) ? hz : 0.0);
        const double limit = 2 * 3276.7 * std::sin(std::numbers::pi * highest / row.rate) + 1.0;
        for (std::int64_t n = std::max<std::int64_t>(begin, 1); n < end; ++n) {
          const auto at = static_cast<std::size_t>(n);
          ASSERT_LE(std::abs(samples[at] - samples[at - 1]), limit)
              << row.label << ", ear " << ear << ", sample " << n;
        }
        if (end > begin) before = heard(hz, row.rate) ? hz : 0.0;
      }
      EXPECT_EQ(samples.back(), 0) << row.label << ", ear " << ear;
    }
  }
}

// The sine the samples are made of, against the C library's over many
// places: well within half a 16-bit step of full scale.
TEST(WaveWriter, SineIsWithinAFractionOfAStep) {
  ToneRenderer renderer(settingsOf(1, 10, 10, 60, 60, 995, 0), 1, 8000);  // 990 and 1000 Hz
  std::vector<float> left(8000), right(8000);
  renderer.render(left, right);
  double worst = 0;
  for (std::size_t n = 0; n < left.size(); ++n) {
    const double cycles = 1000.0 * static_cast<double>(n) / 8000.0;
    worst = std::max(
        worst, std::abs(static_cast<double>(right[n]) - std::sin(2 * std::numbers::pi * cycles)));
  }
  EXPECT_LT(worst, 1e-6);
}

// A sample is rounded to the nearest 16-bit value at the level.
TEST(WaveWriter, SampleIsRoundedToTheNearest) {
  struct Row {
    float value;
    int sample;
  };
  const Row rows[] = {{0.0f, 0},
                      {1.0f, 3277},
                      {-1.0f, -3277},
                      {0.5f, 1638},
                      {-0.5f, -1638},
                      {0.25f, 819},
                      {0.0001f, 0},
                      {0.0002f, 1},
                      {-0.0002f, -1},
                      {0.999f, 3273},
                      // Halves, each to the even whole number either way.
                      {0x1.40028p-13f, 0},
                      {0x1.e003cp-12f, 2},
                      {0x1.90032p-11f, 2},
                      {-0x1.40028p-13f, 0},
                      {-0x1.e003cp-12f, -2},
                      {-0x1.90032p-11f, -2}};
  // 0.5 * 3276.7 = 1638.35; 0.25 * 3276.7 = 819.175; 0.0002 * 3276.7 = 0.655;
  // 0.999 * 3276.7 = 3273.42. The level in single precision is
  // 3276.699951171875, and 0x1.40028p-13, 0x1.e003cp-12 and 0x1.90032p-11
  // times it are 0.5, 1.5 and 2.5 exactly once rounded to single precision.
  for (const Row& row : rows) EXPECT_EQ(waveSample(row.value), row.sample) << row.value;
}

}  // namespace
}  // namespace rnd
