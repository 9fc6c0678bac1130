#include "tone/wave_samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "test_sinks.h"
#include "tone/pink_noise.h"
#include "tone/wave_writer.h"
#include "tone_expectations.h"

namespace rnd {
namespace {

Settings settingsOf(std::int32_t minutes, std::int32_t beatfreqmin, std::int32_t beatfreqmax,
                    std::int32_t secondsmin, std::int32_t secondsmax, std::int32_t carriermin,
                    std::int32_t carriermult) {
  return {minutes, beatfreqmin, beatfreqmax, secondsmin, secondsmax, carriermin, carriermult};
}

struct Session {
  std::string label;
  Settings settings;
  std::uint32_t seed;
  std::int32_t rate;
  std::optional<std::int32_t> noise;
};

// The samples of rnd.wav, as the writer writes it: left and right, frame by
// frame, after the 44 bytes of a plain RIFF header.
std::vector<std::int16_t> fileSamples(const Session& row) {
  testing::StringSink sink;
  const WaveLayout layout = waveLayout(row.rate, waveFrames(row.settings, row.seed, row.rate));
  EXPECT_EQ(writeWave(sink, row.settings, row.seed, layout, row.noise), 0) << row.label;
  const std::string& file = sink.text();
  std::vector<std::int16_t> samples;
  for (std::size_t at = 44; at + 1 < file.size(); at += 2) {
    const auto low = static_cast<unsigned char>(file[at]);
    const auto high = static_cast<unsigned char>(file[at + 1]);
    samples.push_back(static_cast<std::int16_t>(low | (high << 8)));
  }
  EXPECT_EQ(samples.size(), 2 * layout.frames) << row.label;
  return samples;
}

// After the session's end the file runs on for the time a tone takes to
// reach its zero: half a cycle of the lowest tone played, 20 Hz, rounded up
// to whole frames. Worked out by hand: 44100 / 40 = 1102.5, so 1103 frames;
// 8000 / 40 = 200 exactly; 22050 / 40 = 551.25, so 552.
TEST(WaveSamples, FileRunsOnForHalfACycleOfTheLowestTone) {
  EXPECT_EQ(waveFrames(44100, 44100), 44100u + 1103u) << "one 1-second segment at 44100 Hz";
  EXPECT_EQ(waveFrames(8000, 8000), 8000u + 200u);
  EXPECT_EQ(waveFrames(22050, 22050), 22050u + 552u);
  EXPECT_EQ(waveFrames(0, 44100), 0u) << "no tone track, no file of samples";
  // One minute of one 60-second segment: its 60 seconds, then the run-on.
  EXPECT_EQ(waveFrames(settingsOf(1, 9, 41, 60, 60, 40, 2), 1, 44100), 60u * 44100u + 1103u);
}

// Any stretch, from any frame and of any length, in either order, holds the
// samples of those frames of the whole file, and 0 past its end; what is
// returned is how many of its frames lie within the file. One WaveSamples
// serves every stretch, so that it goes forward and back: from the start,
// across segment boundaries, over several of its buffers at once, across
// the end and wholly past it.
TEST(WaveSamples, AnyStretchIsTheSameFramesOfTheFile) {
  const Session sessions[] = {
      {"default, 8000 Hz, noise", settingsOf(2, 9, 41, 1, 5, 40, 2), 1, 8000, kDefaultNoiseLevel},
      {"default, 44100 Hz", settingsOf(1, 9, 41, 1, 5, 40, 2), 1766361600u, 44100, std::nullopt},
      {"wide beats, some ears silent, noise 0", settingsOf(1, -20, 300, 1, 3, -7, 13), 5, 22050, 0},
      {"a running time that goes back, noise 40", settingsOf(1, 4, 12, -3, 8, 100, 1), 3, 48000,
       40},
  };
  for (const Session& row : sessions) {
    const std::vector<std::int16_t> file = fileSamples(row);
    const auto frames = static_cast<std::uint64_t>(file.size() / 2);
    const std::vector<testing::ExpectedTone> tones =
        testing::expectedTones(row.settings, row.seed, row.rate);
    ASSERT_GT(tones.size(), 12u) << row.label;
    struct Stretch {
      std::uint64_t first;
      std::size_t count;
    };
    const auto boundary = [&](std::size_t i) { return static_cast<std::uint64_t>(tones[i].begin); };
    const Stretch stretches[] = {
        {0, 300},
        {boundary(3) - 2, 40},
        {boundary(10) - 5000, 12000},
        {boundary(2), 1},
        {frames - 10, 100},
        {frames + 5, 50},
        {1, 4096},
        {boundary(11) - 1, 2},
        {frames - 1, 1},
        {0, static_cast<std::size_t>(frames) + 7},
    };
    for (const SampleOrder order : {SampleOrder::kInterleaved, SampleOrder::kPlanar}) {
      const bool planar = order == SampleOrder::kPlanar;
      WaveSamples samples(row.settings, row.seed, row.rate, row.noise);
      EXPECT_EQ(samples.frames(), frames) << row.label;
      for (const Stretch& stretch : stretches) {
        const std::string where = row.label + (planar ? ", planar" : ", interleaved") + ", from " +
                                  std::to_string(stretch.first);
        std::vector<std::int16_t> out(2 * stretch.count, 0x5555);
        const std::size_t within = samples.render(stretch.first, out, order);
        const std::uint64_t rest = stretch.first >= frames ? 0 : frames - stretch.first;
        EXPECT_EQ(within, std::min<std::uint64_t>(stretch.count, rest)) << where;
        for (std::size_t at = 0; at < stretch.count; ++at) {
          const std::uint64_t frame = stretch.first + at;
          const auto inFile = static_cast<std::size_t>(2 * frame);
          const std::int16_t left = frame < frames ? file[inFile] : 0;
          const std::int16_t right = frame < frames ? file[inFile + 1] : 0;
          ASSERT_EQ(out[planar ? at : 2 * at], left) << where << ", left, frame " << frame;
          ASSERT_EQ(out[planar ? stretch.count + at : 2 * at + 1], right)
              << where << ", right, frame " << frame;
        }
      }
    }
  }
}

// A tone's RMS at rnd.wav's level: its peak, 3276.7, over sqrt 2.
const double kToneRms = 3276.7 / std::numbers::sqrt2;

// One ear of rnd.wav with noise less the same without: the noise, but for
// the rounding of each sample.
std::vector<double> noiseOf(const std::vector<std::int16_t>& with,
                            const std::vector<std::int16_t>& without, int ear) {
  std::vector<double> noise;
  for (std::size_t at = static_cast<std::size_t>(ear); at < with.size(); at += 2) {
    noise.push_back(static_cast<double>(with[at]) - without[at]);
  }
  return noise;
}

// The noise's RMS, measured from rnd.wav less the same rnd.wav without it,
// is the tones' RMS less the level, within half a dB; both ears have the
// same noise (their differences are the same but for the rounding of a
// sample); and no sample reaches full scale.
TEST(WaveSamples, NoiseIsItsLevelBelowTheTonesAndTheSameInBothEars) {
  const Settings settings = settingsOf(1, 9, 41, 1, 5, 40, 2);
  const Session plain{"plain", settings, 1766361600u, 44100, std::nullopt};
  const std::vector<std::int16_t> without = fileSamples(plain);
  const std::size_t fade = 44100 / 40 + 1;
  for (const std::int32_t level : {0, 6, 40}) {
    Session noisy = plain;
    noisy.noise = level;
    noisy.label = "noise " + std::to_string(level);
    const std::vector<std::int16_t> with = fileSamples(noisy);
    ASSERT_EQ(with.size(), without.size());
    const std::vector<double> left = noiseOf(with, without, 0);
    const std::vector<double> right = noiseOf(with, without, 1);
    double square = 0;
    // The frames between the fades.
    for (std::size_t at = fade; at + fade < left.size(); ++at) square += left[at] * left[at];
    const double rms = std::sqrt(square / static_cast<double>(left.size() - 2 * fade));
    const double expected = kToneRms * std::pow(10.0, -level / 20.0);
    EXPECT_NEAR(20 * std::log10(rms / expected), 0.0, 0.5)
        << noisy.label << ": RMS " << rms << ", not " << expected;
    for (std::size_t at = 0; at < left.size(); ++at) {
      ASSERT_LE(std::fabs(left[at] - right[at]), 1.0) << noisy.label << ", frame " << at;
    }
    const auto loudest =
        std::max_element(with.begin(), with.end(),
                         [](std::int16_t a, std::int16_t b) { return std::abs(a) < std::abs(b); });
    EXPECT_LT(std::abs(*loudest), 32767) << noisy.label;
  }
}

// The power spectrum of samples, averaged over stretches of 4096 under a
// Hann window, at 4096 / 2 frequencies: bin i is i * rate / 4096.
std::vector<double> spectrumOf(const std::vector<double>& samples) {
  constexpr std::size_t kSize = 4096;
  std::vector<double> power(kSize / 2, 0.0);
  std::vector<std::complex<double>> x(kSize);
  std::size_t stretches = 0;
  for (std::size_t start = 0; start + kSize <= samples.size(); start += kSize, ++stretches) {
    for (std::size_t n = 0; n < kSize; ++n) {
      const double window =
          0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / kSize);
      x[n] = samples[start + n] * window;
    }
    // Radix-2 in place: the samples in bit-reversed order, then the butterflies.
    for (std::size_t i = 1, j = 0; i < kSize; ++i) {
      std::size_t bit = kSize >> 1;
      for (; (j & bit) != 0; bit >>= 1) j ^= bit;
      j |= bit;
      if (i < j) std::swap(x[i], x[j]);
    }
    for (std::size_t length = 2; length <= kSize; length <<= 1) {
      const std::complex<double> turn =
          std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(length));
      for (std::size_t at = 0; at < kSize; at += length) {
        std::complex<double> w = 1.0;
        for (std::size_t k = 0; k < length / 2; ++k, w *= turn) {
          const std::complex<double> even = x[at + k];
          const std::complex<double> odd = x[at + k + length / 2] * w;
          x[at + k] = even + odd;
          x[at + k + length / 2] = even - odd;
        }
      }
    }
    for (std::size_t i = 0; i < power.size(); ++i) power[i] += std::norm(x[i]);
  }
  for (double& p : power) p /= static_cast<double>(stretches);
  return power;
}

// Pink: the noise's power in each octave from 100 Hz to 6.4 kHz, per hertz,
// falls by 3 dB an octave (within 1 dB an octave, by a least-squares line),
// and no octave is more than 1 dB off that line. Measured from rnd.wav less
// the same without noise, at two rates with different numbers of rows.
TEST(WaveSamples, NoiseFallsByThreeDecibelsAnOctave) {
  for (const std::int32_t rate : {22050, 44100}) {
    const Settings settings = settingsOf(1, 9, 41, 1, 5, 40, 2);
    const Session plain{"plain", settings, 99, rate, std::nullopt};
    Session noisy = plain;
    noisy.noise = 0;
    const std::vector<double> noise = noiseOf(fileSamples(noisy), fileSamples(plain), 0);
    const std::vector<double> power = spectrumOf(noise);
    std::vector<double> octaves;
    for (int octave = 0; octave < 6; ++octave) {
      const double low = 100.0 * (1 << octave);
      double sum = 0;
      int bins = 0;
      for (std::size_t i = 0; i < power.size(); ++i) {
        const double hz = static_cast<double>(i) * rate / 4096.0;
        if (hz >= low && hz < 2 * low) {
          sum += power[i];
          ++bins;
        }
      }
      octaves.push_back(10 * std::log10(sum / bins));
    }
    // The least-squares line through the octaves, 0 to 5.
    double meanX = 2.5, meanY = 0;
    for (const double y : octaves) meanY += y / 6;
    double slope = 0, spread = 0;
    for (int octave = 0; octave < 6; ++octave) {
      slope += (octave - meanX) * (octaves[static_cast<std::size_t>(octave)] - meanY);
      spread += (octave - meanX) * (octave - meanX);
    }
    slope /= spread;
    const std::string label = std::to_string(rate) + " Hz";
    EXPECT_NEAR(slope, -3.0, 1.0) << label;
    for (int octave = 0; octave < 6; ++octave) {
      const double line = meanY + slope * (octave - meanX);
      EXPECT_NEAR(octaves[static_cast<std::size_t>(octave)], line, 1.0)
          << label << ", the octave from " << 100 * (1 << octave) << " Hz";
    }
  }
}

// The noise's peak, its rows' largest sum times its gain, with a tone's
// peak (3277) over it stays below full scale at every rate, at the loudest
// level; each dB of level takes a factor of 10^(-1/20) from the gain.
TEST(WaveSamples, NoiseCanNeverClip) {
  for (const std::int32_t rate : {8000, 11025, 22050, 44100, 48000, 96000, 192000}) {
    const double peak =
        static_cast<double>(pinkRows(rate)) * PinkNoise::kRowPeak * noiseGain(0, rate);
    EXPECT_LT(peak + 3277, 32767) << rate << " Hz";
    for (const std::int32_t level : {1, 6, 20, 40}) {
      EXPECT_NEAR(noiseGain(level, rate) / noiseGain(0, rate), std::pow(10.0, -level / 20.0), 1e-6)
          << rate << " Hz, level " << level;
    }
  }
}

// The noise fades in from 0 at the first frame and out to 0 at the last:
// within the 1/40 second at either end a frame's noise is at most its share
// of the way up of the noise's peak.
TEST(WaveSamples, NoiseFadesInAndOut) {
  const Settings settings = settingsOf(1, 9, 41, 1, 5, 40, 2);
  const Session plain{"plain", settings, 4, 8000, std::nullopt};
  Session noisy = plain;
  noisy.noise = 0;
  const std::vector<double> noise = noiseOf(fileSamples(noisy), fileSamples(plain), 0);
  const std::size_t fade = 8000 / 40;
  const double peak = pinkRows(8000) * 65535.0 * noiseGain(0, 8000);
  EXPECT_EQ(noise.front(), 0.0);
  EXPECT_EQ(noise.back(), 0.0);
  double loudestInFades = 0;
  for (std::size_t at = 0; at < fade; ++at) {
    const double share = static_cast<double>(at) / fade;
    EXPECT_LE(std::fabs(noise[at]), share * peak + 1) << "frame " << at;
    EXPECT_LE(std::fabs(noise[noise.size() - 1 - at]), share * peak + 1)
        << "frame " << at << " from the end";
    loudestInFades =
        std::max({loudestInFades, std::fabs(noise[at]), std::fabs(noise[noise.size() - 1 - at])});
  }
  EXPECT_GT(loudestInFades, 100) << "the noise is heard in its fades";
}

}  // namespace
}  // namespace rnd
