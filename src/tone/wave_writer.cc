#include "tone/wave_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "tone/tone_renderer.h"
#include "tone/vector_versions.h"

namespace rnd {
namespace {

constexpr std::uint32_t kChannels = 2;
constexpr std::uint32_t kBytesPerSample = 2;
constexpr std::uint32_t kBytesPerFrame = kChannels * kBytesPerSample;
constexpr std::uint64_t kRiffHeaderSize = 44;
// RF64 and WAVE, a ds64 chunk of 28 bytes, fmt and the start of data.
constexpr std::uint64_t kRf64HeaderSize = 12 + 8 + 28 + 8 + 16 + 8;
static_assert(kRiffHeaderSize % kBytesPerFrame == 0 && kRf64HeaderSize % kBytesPerFrame == 0,
              "a header takes whole frames of the first block");
// What an RF64 file has in its 32-bit size fields: look in ds64.
constexpr std::uint32_t kSizeInDs64 = 0xFFFFFFFFu;
// The size of each write: whole pages of a file.
constexpr std::size_t kBlock = std::size_t{1} << 17;

void put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFFu));
  out.push_back(static_cast<char>((value >> 8) & 0xFFu));
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFFu);
  put16(out, value >> 16);
}
void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}

// The fmt chunk of 16-bit stereo PCM.
void putFormat(std::string& out, std::int32_t sampleRate) {
  const auto rate = static_cast<std::uint32_t>(sampleRate);
  out.append("fmt ");
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, kChannels);
  put32(out, rate);
  put32(out, rate * kBytesPerFrame);  // bytes a second
  put16(out, kBytesPerFrame);         // a frame, the block align
  put16(out, kBytesPerSample * 8);    // bits a sample
}

// A frame of two samples as it lies in the file read as a little-endian
// 32-bit word: the left sample in the low half.
std::uint32_t frameOf(float left, float right) {
  const auto low = static_cast<std::uint16_t>(waveSample(left));
  const auto high = static_cast<std::uint16_t>(waveSample(right));
  return static_cast<std::uint32_t>(low) | (static_cast<std::uint32_t>(high) << 16);
}

// count frames of left and right into out.
RND_VECTOR_VERSIONS void pack(std::uint32_t* out, const float* left, const float* right,
                              std::size_t count) {
  for (std::size_t at = 0; at < count; ++at) out[at] = frameOf(left[at], right[at]);
  // The words as the file has them, where the machine puts the high byte first.
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t at = 0; at < count; ++at) {
      const std::uint32_t word = out[at];
      out[at] = (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
    }
  }
}

}  // namespace

WaveLayout waveLayout(std::int32_t sampleRate, std::uint64_t frames) {
  WaveLayout layout;
  layout.sampleRate = sampleRate;
  layout.frames = frames;
  const std::uint64_t samples = frames * kBytesPerFrame;
  layout.rf64 = samples > kLargestRiffFile - kRiffHeaderSize;
  layout.headerSize = layout.rf64 ? kRf64HeaderSize : kRiffHeaderSize;
  layout.fileSize = layout.headerSize + samples;
  return layout;
}

std::uint64_t waveFrames(const Settings& settings, std::uint32_t seed, std::int32_t sampleRate) {
  return waveFrames(measureTones(settings, seed, sampleRate).length, sampleRate);
}

std::uint64_t waveFrames(std::int64_t toneLength, std::int32_t sampleRate) {
  const auto length = static_cast<std::uint64_t>(toneLength);
  if (length == 0) return 0;
  // A tone runs on for less than half a cycle of kLowestAudibleHz.
  const auto rate = static_cast<std::uint64_t>(sampleRate);
  return length + (rate + 39) / 40;
}

std::string waveHeader(const WaveLayout& layout) {
  std::string out;
  out.reserve(kRf64HeaderSize);
  const std::uint64_t samples = layout.frames * kBytesPerFrame;
  if (layout.rf64) {
    out.append("RF64");
    put32(out, kSizeInDs64);
    out.append("WAVE");
    out.append("ds64");
    put32(out, 28);
    put64(out, layout.fileSize - 8);  // the RIFF size
    put64(out, samples);              // the data size
    put64(out, layout.frames);        // the sample count, a channel's
    put32(out, 0);                    // no table of other chunks' sizes
  } else {
    out.append("RIFF");
    put32(out, static_cast<std::uint32_t>(layout.fileSize - 8));
    out.append("WAVE");
  }
  putFormat(out, layout.sampleRate);
  out.append("data");
  put32(out, layout.rf64 ? kSizeInDs64 : static_cast<std::uint32_t>(samples));
  return out;
}

std::int16_t waveSample(float value) {
  // In single precision, as the sample is: adding and taking away 1.5 * 2^23
  // rounds to the nearest whole number.
  constexpr float kRounding = 12582912.0f;
  constexpr auto kScale = static_cast<float>(kWaveScale);
  const float scaled = value * kScale;
  return static_cast<std::int16_t>(static_cast<std::int32_t>((scaled + kRounding) - kRounding));
}

WaveWriter::WaveWriter(const Settings& settings, std::uint32_t seed, const WaveLayout& layout)
    : renderer_(settings, seed, layout.sampleRate),
      frames_(layout.frames),
      block_(kBlock / kBytesPerFrame),
      left_(block_.size()),
      right_(block_.size()) {
  // The header, a whole number of frames, at the start of the first block.
  const std::string header = waveHeader(layout);
  std::memcpy(block_.data(), header.data(), header.size());
  headerFrames_ = header.size() / kBytesPerFrame;
}

int WaveWriter::write(ByteSink& sink) {
  while (!finished_) {
    if (const int error = writeBlock(sink); error != 0) return error;
  }
  return 0;
}

int WaveWriter::writeBlock(ByteSink& sink) {
  if (finished_) return 0;
  std::size_t used = 0;
  if (!started_) {
    used = headerFrames_;
    remaining_ = frames_;
    started_ = true;
  }
  const auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(block_.size() - used, remaining_));
  renderer_.render(std::span(left_).first(count), std::span(right_).first(count));
  pack(block_.data() + used, left_.data(), right_.data(), count);
  used += count;
  remaining_ -= count;
  finished_ = remaining_ == 0;
  const std::string_view bytes(reinterpret_cast<const char*>(block_.data()),
                               used * kBytesPerFrame);
  return sink.write(bytes);
}

int writeWave(ByteSink& sink, const Settings& settings, std::uint32_t seed,
              const WaveLayout& layout) {
  WaveWriter writer(settings, seed, layout);
  return writer.write(sink);
}

}  // namespace rnd
