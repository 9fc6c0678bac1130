#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schedule/settings.h"
#include "text/byte_sink.h"
#include "tone/wave_samples.h"

namespace rnd {

// The sample rates rnd.wav can have, and the one it has unless another is asked for.
inline constexpr std::int32_t kLowestWaveRate = 8000;
inline constexpr std::int32_t kHighestWaveRate = 192000;
inline constexpr std::int32_t kDefaultWaveRate = 44100;

// The largest file that is a plain RIFF/WAVE file, whose sizes are 32-bit;
// a larger one is an RF64 file, whose ds64 chunk holds them in 64 bits.
inline constexpr std::uint64_t kLargestRiffFile = 0xFFFFFFFFu;

// What a WAV file of the tone track holds: frames of two 16-bit samples,
// left then right, at sampleRate, after a header.
struct WaveLayout {
  std::int32_t sampleRate = kDefaultWaveRate;
  std::uint64_t frames = 0;
  bool rf64 = false;             // more than kLargestRiffFile bytes in all
  std::uint64_t headerSize = 0;  // 44 bytes, or 80 for RF64
  std::uint64_t fileSize = 0;    // the header and the samples
};
WaveLayout waveLayout(std::int32_t sampleRate, std::uint64_t frames);

// The header of that file: RIFF, fmt and the start of data; for RF64 with
// its ds64 chunk between.
std::string waveHeader(const WaveLayout& layout);

// The writer of a session's tone track as a WAV file: the header, then the
// samples of WaveSamples, in blocks of 128 KiB (the first with the
// header in it), so that every write but the last fills whole pages of a
// file. All the memory it needs is taken when it is made, so that a run
// that has it can write the whole file.
class WaveWriter {
 public:
  // REQUIRES: as WaveSamples; layout from waveLayout() for this session at
  // a rate from kLowestWaveRate to kHighestWaveRate. noise: as WaveSamples.
  WaveWriter(const Settings& settings, std::uint32_t seed, const WaveLayout& layout,
             std::optional<std::int32_t> noise = std::nullopt);
  WaveWriter(const WaveWriter&) = delete;
  WaveWriter& operator=(const WaveWriter&) = delete;

  // Writes the file into sink, once. Stops at the first failed write.
  // Returns 0 or its error.
  int write(ByteSink& sink);

  // Writes the next block of the file into sink, for a caller that takes
  // the file a block at a time. Returns 0 or the write's error; done()
  // says when the last block was written.
  int writeBlock(ByteSink& sink);
  bool done() const { return finished_; }

 private:
  WaveSamples samples_;
  std::uint64_t frames_;
  std::vector<std::int16_t> block_;  // the samples as the file has them
  std::size_t headerFrames_ = 0;
  std::uint64_t remaining_ = 0;  // the frames not yet written
  bool started_ = false;         // the first block, the header in it, is written
  bool finished_ = false;
};

// The same in one call.
int writeWave(ByteSink& sink, const Settings& settings, std::uint32_t seed,
              const WaveLayout& layout, std::optional<std::int32_t> noise = std::nullopt);

}  // namespace rnd
