#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "schedule/settings.h"
#include "tone/pink_noise.h"
#include "tone/tone_renderer.h"

namespace rnd {

// The level of the tone track in rnd.wav: the volume the page's player
// starts at, -20 dB, a tenth of the highest 16-bit value.
inline constexpr double kWaveLevel = 0.1;
inline constexpr double kWaveScale = kWaveLevel * 32767.0;

// The levels of the noise under the tones, in dB below the tones' level,
// and the one it has when no level is given.
inline constexpr std::int32_t kLowestNoiseLevel = 0;
inline constexpr std::int32_t kHighestNoiseLevel = 40;
inline constexpr std::int32_t kDefaultNoiseLevel = 6;

// The frames of a session's tone track: its length, and after its end the
// time a tone takes to run on to its zero (half a cycle of the lowest tone
// played, 1/40 second), so that the file does not end on a click.
std::uint64_t waveFrames(const Settings& settings, std::uint32_t seed, std::int32_t sampleRate);
// The same from the length of the tone track, in samples at sampleRate, as
// measureTones() gives it.
std::uint64_t waveFrames(std::int64_t toneLength, std::int32_t sampleRate);

// A sample of the renderer (from -1 to 1) as a 16-bit value at kWaveLevel:
// the product in single precision, as the sample is, rounded to the nearest
// whole number (a half to the even one).
std::int16_t waveSample(float value);

// What the pink noise's sums are multiplied by to be level dB below the
// tones: its RMS, in 16-bit steps, is that of a tone at kWaveLevel
// (3276.7 / sqrt 2, about 2317) less level dB. Made of IEEE double
// operations in a fixed order, so the same on every platform.
// REQUIRES: level from kLowestNoiseLevel to kHighestNoiseLevel; sampleRate > 0.
float noiseGain(std::int32_t level, std::int32_t sampleRate);

// How the two ears' samples lie in what WaveSamples::render fills: frame by
// frame, left then right, as rnd.wav has them; or all the left ear's, then
// all the right ear's.
enum class SampleOrder { kInterleaved, kPlanar };

// The samples rnd.wav holds, for any stretch of its frames: the tones at
// their level, their silences and their run-on to the zero after the end,
// and, when asked for, pink noise under them. The one way those samples are
// made: the writer of rnd.wav takes them from here, and so can a player of
// any stretch of the session.
//
// The noise is the same in both ears. The beat is the difference between
// the ears; noise that is the same in both adds no difference of its own,
// and hearing picks out a difference between the ears best against noise
// that is the same in both (the binaural masking level difference), so the
// beat stays as clear as it can under noise. The noise fades in over the
// file's first 1/40 second and out over the 1/40 second the file runs on
// past the session, so that it neither starts nor stops with a click.
class WaveSamples {
 public:
  // noise: its level in dB below the tones, or none.
  // REQUIRES: as ToneRenderer; a noise level from kLowestNoiseLevel to
  // kHighestNoiseLevel.
  WaveSamples(const Settings& settings, std::uint32_t seed, std::int32_t sampleRate,
              std::optional<std::int32_t> noise);

  // The frames of rnd.wav: waveFrames() of the session.
  std::uint64_t frames() const { return frames_; }

  // Fills out with the samples of out.size() / 2 frames from frame first on,
  // in order; frames past the end of the file are 0. Returns how many of them
  // lie within the file. Any stretch holds the same samples as those frames
  // of the whole file. REQUIRES: out.size() is even.
  std::size_t render(std::uint64_t first, std::span<std::int16_t> out, SampleOrder order);

 private:
  // Fills noise_ with the noise at count frames from first on, faded.
  void renderNoise(std::uint64_t first, std::size_t count);

  ToneRenderer tones_;
  std::uint64_t frames_;
  std::uint64_t fade_;  // the frames the noise fades in and out over
  std::optional<PinkNoise> pink_;
  float gain_ = 0.0f;
  std::vector<float> left_;
  std::vector<float> right_;
  std::vector<std::int32_t> sums_;  // the pink noise's, with noise
  std::vector<float> noise_;        // the same in 16-bit steps, faded
};

}  // namespace rnd
