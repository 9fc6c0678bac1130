#include "tone/wave_samples.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "tone/vector_versions.h"

namespace rnd {
namespace {

// The frames made at a time: the tones, the noise and the samples of a
// stretch go through buffers of this many.
constexpr std::size_t kChunk = 4096;

// A sample scaled to 16-bit steps, rounded to the nearest whole number in
// single precision: adding 1.5 * 2^23 (0x4B400000 in bits) rounds it (a
// half to the even one), since the sum's last bit is a whole 1. For a value
// within 2^22 of 0 the sum's bits are then those of 1.5 * 2^23 plus the
// whole number, which their low 16 bits hold, those of 1.5 * 2^23 being 0:
// read from there, with no conversion back from floating point, which
// WebAssembly's SIMD makes several instructions of. A sample is within 2^15
// of 0.
inline std::int16_t rounded(float scaled) {
  constexpr float kRounding = 12582912.0f;
  const float sum = scaled + kRounding;
  std::uint32_t bits = 0;
  std::memcpy(&bits, &sum, sizeof bits);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bits & 0xFFFFu));
}

constexpr auto kScale = static_cast<float>(kWaveScale);

// The frames a file runs on past the tones, to the tone's next zero: less
// than half a cycle of kLowestAudibleHz. The noise fades in and out over as many.
std::uint64_t runOnFrames(std::int32_t sampleRate) {
  return (static_cast<std::uint64_t>(sampleRate) + 39) / 40;
}

// A tone's sample (from -1 to 1) at kWaveLevel.
inline std::int16_t toneSample(float value) { return rounded(value * kScale); }

// The same with the noise under it (in 16-bit steps), added before the one
// rounding.
inline std::int16_t mixedSample(float value, float noise) {
  return rounded(value * kScale + noise);
}

// Two samples side by side, the left first, as one 32-bit store: a compiler
// makes wider stores of the pair than of the samples one at a time.
inline void putPair(std::int16_t* out, std::int16_t left, std::int16_t right) {
  const auto first = static_cast<std::uint32_t>(static_cast<std::uint16_t>(left));
  const auto second = static_cast<std::uint32_t>(static_cast<std::uint16_t>(right));
  const std::uint32_t pair =
      std::endian::native == std::endian::little ? first | (second << 16) : (first << 16) | second;
  std::memcpy(out, &pair, sizeof pair);
}

// The samples of count frames, without noise and with it, in either order.
RND_VECTOR_VERSIONS void putInterleaved(const float* left, const float* right, std::int16_t* out,
                                        std::size_t count) {
  for (std::size_t at = 0; at < count; ++at) {
    putPair(out + 2 * at, toneSample(left[at]), toneSample(right[at]));
  }
}

RND_VECTOR_VERSIONS void putInterleaved(const float* left, const float* right, const float* noise,
                                        std::int16_t* out, std::size_t count) {
  for (std::size_t at = 0; at < count; ++at) {
    putPair(out + 2 * at, mixedSample(left[at], noise[at]), mixedSample(right[at], noise[at]));
  }
}

RND_VECTOR_VERSIONS void putPlanar(const float* left, const float* right, std::int16_t* toLeft,
                                   std::int16_t* toRight, std::size_t count) {
  for (std::size_t at = 0; at < count; ++at) {
    toLeft[at] = toneSample(left[at]);
    toRight[at] = toneSample(right[at]);
  }
}

RND_VECTOR_VERSIONS void putPlanar(const float* left, const float* right, const float* noise,
                                   std::int16_t* toLeft, std::int16_t* toRight, std::size_t count) {
  for (std::size_t at = 0; at < count; ++at) {
    toLeft[at] = mixedSample(left[at], noise[at]);
    toRight[at] = mixedSample(right[at], noise[at]);
  }
}

// The noise's sums in 16-bit steps.
RND_VECTOR_VERSIONS void scaleNoise(const std::int32_t* sums, float gain, float* out,
                                    std::size_t count) {
  for (std::size_t at = 0; at < count; ++at) out[at] = static_cast<float>(sums[at]) * gain;
}

}  // namespace

std::uint64_t waveFrames(const Settings& settings, std::uint32_t seed, std::int32_t sampleRate) {
  return waveFrames(measureTones(settings, seed, sampleRate).length, sampleRate);
}

std::uint64_t waveFrames(std::int64_t toneLength, std::int32_t sampleRate) {
  const auto length = static_cast<std::uint64_t>(toneLength);
  if (length == 0) return 0;
  return length + runOnFrames(sampleRate);
}

std::int16_t waveSample(float value) { return toneSample(value); }

float noiseGain(std::int32_t level, std::int32_t sampleRate) {
  // A tone's RMS is its peak over sqrt 2; each dB below it a factor of
  // 10^(-1/20), taken level times.
  constexpr double kDecibel = 0.89125093813374556;
  double rms = kWaveScale / std::sqrt(2.0);
  for (std::int32_t at = 0; at < level; ++at) rms *= kDecibel;
  // The rows are apart from each other: the mean squares add up.
  const double sumRms = std::sqrt(PinkNoise::kRowMeanSquare * pinkRows(sampleRate));
  // So the noise's peak is at most rows * kRowPeak * gain, which is
  // sqrt(3 * rows) * rms (kRowPeak is sqrt 3 times a row's RMS): at level 0
  // and 15 rows (192000 Hz), the most there are, 3.87 * 1.73 * 2317 = 15543.
  // With a tone's peak of 3277 a sample stays within 18820, well inside the
  // 32767 of full scale, so nothing clips at any level or rate.
  return static_cast<float>(rms / sumRms);
}

WaveSamples::WaveSamples(const Settings& settings, std::uint32_t seed, std::int32_t sampleRate,
                         std::optional<std::int32_t> noise)
    : tones_(settings, seed, sampleRate),
      frames_(waveFrames(settings, seed, sampleRate)),
      fade_(runOnFrames(sampleRate)),
      left_(kChunk),
      right_(kChunk) {
  if (noise) {
    pink_.emplace(seed, sampleRate);
    gain_ = noiseGain(*noise, sampleRate);
    sums_.resize(kChunk);
    noise_.resize(kChunk);
  }
}

void WaveSamples::renderNoise(std::uint64_t first, std::size_t count) {
  pink_->render(first, std::span(sums_).first(count));
  scaleNoise(sums_.data(), gain_, noise_.data(), count);
  // The fades, from 0 at the first frame and at the last up by a step a
  // frame, over the frames of the stretch that are near an end, each once.
  const std::uint64_t end = first + count;
  const auto fade = [&](std::uint64_t frame) {
    const std::uint64_t edge = std::min(frame, frames_ - 1 - frame);
    float& value = noise_[static_cast<std::size_t>(frame - first)];
    value = value * (static_cast<float>(edge) / static_cast<float>(fade_));
  };
  const std::uint64_t fadedIn = std::min(end, fade_);
  for (std::uint64_t frame = first; frame < fadedIn; ++frame) fade(frame);
  for (std::uint64_t frame = std::max({first, fadedIn, frames_ - fade_}); frame < end; ++frame) {
    fade(frame);
  }
}

std::size_t WaveSamples::render(std::uint64_t first, std::span<std::int16_t> out,
                                SampleOrder order) {
  const std::size_t count = out.size() / 2;
  const std::size_t within =
      first >= frames_ ? 0
                       : static_cast<std::size_t>(std::min<std::uint64_t>(count, frames_ - first));
  const bool interleaved = order == SampleOrder::kInterleaved;
  if (within > 0 && static_cast<std::uint64_t>(tones_.position()) != first) {
    tones_.seek(static_cast<std::int64_t>(first));
  }
  for (std::size_t done = 0; done < within;) {
    const std::size_t size = std::min(kChunk, within - done);
    tones_.render(std::span(left_).first(size), std::span(right_).first(size));
    const float* left = left_.data();
    const float* right = right_.data();
    std::int16_t* toLeft = out.data() + (interleaved ? 2 * done : done);
    std::int16_t* toRight = out.data() + count + done;
    if (pink_) {
      renderNoise(first + done, size);
      if (interleaved) {
        putInterleaved(left, right, noise_.data(), toLeft, size);
      } else {
        putPlanar(left, right, noise_.data(), toLeft, toRight, size);
      }
    } else if (interleaved) {
      putInterleaved(left, right, toLeft, size);
    } else {
      putPlanar(left, right, toLeft, toRight, size);
    }
    done += size;
  }
  // Past the end of the file there is nothing, in either order.
  if (interleaved) {
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(2 * within), out.end(), 0);
  } else {
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(within),
              out.begin() + static_cast<std::ptrdiff_t>(count), 0);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(count + within), out.end(), 0);
  }
  return within;
}

}  // namespace rnd
