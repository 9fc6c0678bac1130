#include "tone/wave_writer.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "tone/tone_renderer.h"

namespace rnd {
namespace {

constexpr std::uint32_t kChannels = 2;
constexpr std::uint32_t kBytesPerSample = 2;
constexpr std::uint32_t kBytesPerFrame = kChannels * kBytesPerSample;
constexpr std::uint64_t kRiffHeaderSize = 44;
// RF64 and WAVE, a ds64 chunk of 28 bytes, fmt and the start of data.
constexpr std::uint64_t kRf64HeaderSize = 12 + 8 + 28 + 8 + 16 + 8;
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

// A sample's two bytes, the low one first.
void putSample(char* at, std::int16_t sample) {
  const auto bits = static_cast<std::uint16_t>(sample);
  at[0] = static_cast<char>(bits & 0xFFu);
  at[1] = static_cast<char>(bits >> 8);
}

// count frames of left and right into out, interleaved.
void pack(char* out, const float* left, const float* right, std::size_t count) {
  for (std::size_t at = 0; at < count; ++at) {
    putSample(out + at * kBytesPerFrame, waveSample(left[at]));
    putSample(out + at * kBytesPerFrame + kBytesPerSample, waveSample(right[at]));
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
  const auto length = static_cast<std::uint64_t>(measureTones(settings, seed, sampleRate).length);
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

int writeWave(ByteSink& sink, const Settings& settings, std::uint32_t seed,
              const WaveLayout& layout) {
  ToneRenderer renderer(settings, seed, layout.sampleRate);
  std::vector<char> block(kBlock);
  std::vector<float> left(kBlock / kBytesPerFrame);
  std::vector<float> right(kBlock / kBytesPerFrame);
  const std::string header = waveHeader(layout);
  std::copy(header.begin(), header.end(), block.begin());
  std::size_t used = header.size();
  for (std::uint64_t remaining = layout.frames;;) {
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>((kBlock - used) / kBytesPerFrame, remaining));
    renderer.render(std::span(left).first(count), std::span(right).first(count));
    pack(block.data() + used, left.data(), right.data(), count);
    used += count * kBytesPerFrame;
    remaining -= count;
    if (const int error = sink.write(std::string_view(block.data(), used)); error != 0)
      return error;
    if (remaining == 0) return 0;
    used = 0;
  }
}

}  // namespace rnd
