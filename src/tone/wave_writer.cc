#include "tone/wave_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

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

// The samples as the file has them, where the machine puts the high byte first.
void toLittleEndian(std::span<std::int16_t> samples) {
  if constexpr (std::endian::native == std::endian::big) {
    for (std::int16_t& sample : samples) {
      const auto bits = static_cast<std::uint16_t>(sample);
      sample = static_cast<std::int16_t>(static_cast<std::uint16_t>((bits >> 8) | (bits << 8)));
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

WaveWriter::WaveWriter(const Settings& settings, std::uint32_t seed, const WaveLayout& layout,
                       std::optional<std::int32_t> noise)
    : samples_(settings, seed, layout.sampleRate, noise),
      frames_(layout.frames),
      block_(kBlock / kBytesPerSample) {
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
  const auto count = static_cast<std::size_t>(
      std::min<std::uint64_t>(block_.size() / kChannels - used, remaining_));
  const std::span<std::int16_t> samples =
      std::span(block_).subspan(used * kChannels, count * kChannels);
  samples_.render(frames_ - remaining_, samples, SampleOrder::kInterleaved);
  toLittleEndian(samples);
  used += count;
  remaining_ -= count;
  finished_ = remaining_ == 0;
  const std::string_view bytes(reinterpret_cast<const char*>(block_.data()), used * kBytesPerFrame);
  return sink.write(bytes);
}

int writeWave(ByteSink& sink, const Settings& settings, std::uint32_t seed,
              const WaveLayout& layout, std::optional<std::int32_t> noise) {
  WaveWriter writer(settings, seed, layout, noise);
  return writer.write(sink);
}

}  // namespace rnd
