#include "tone/pink_noise.h"

#include <bit>

#include "tone/vector_versions.h"

namespace rnd {
namespace {

// SplitMix64's step and its finaliser: the hash of consecutive places of a
// row, key + place * kGolden, passes the usual tests of a random stream.
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15u;

constexpr std::uint64_t mix(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// The noise's own stream ("noisebed" in ASCII): the seed's other uses do not
// start from the same key.
constexpr std::uint64_t kNoiseStream = 0x6E6F697365626564u;

// A row's value at a place: the top 16 bits of its hash as an odd number
// from -65535 to 65535.
constexpr std::int32_t valueAt(std::uint64_t key, std::uint64_t place) {
  const auto top = static_cast<std::int32_t>(mix(key + place * kGolden) >> 48);
  return 2 * top - PinkNoise::kRowPeak;
}

// The first row: a value every frame.
RND_VECTOR_VERSIONS void fillWhite(std::uint64_t key, std::uint64_t first, std::int32_t* out,
                                   std::size_t count) {
  for (std::size_t at = 0; at < count; ++at) out[at] = valueAt(key, first + at);
}

}  // namespace

int pinkRows(std::int32_t sampleRate) {
  constexpr std::int64_t kLowestPinkHz = 10;
  int rows = 1;
  while ((kLowestPinkHz << rows) < sampleRate) ++rows;
  return rows;
}

PinkNoise::PinkNoise(std::uint32_t seed, std::int32_t sampleRate) : rows_(pinkRows(sampleRate)) {
  const std::uint64_t base = mix(static_cast<std::uint64_t>(seed) ^ kNoiseStream);
  for (int k = 0; k < rows_; ++k) {
    keys_[static_cast<std::size_t>(k)] = mix(base + static_cast<std::uint64_t>(k + 1) * kGolden);
  }
}

std::uint64_t PinkNoise::placeOf(int row, std::uint64_t frame) {
  // Row k > 0 changes at the frames n with n mod 2^k = 2^(k-1): each slow
  // row in frames of its own, one a frame, so that they never all change at
  // once (McCartney's way), and each still holds its values 2^k frames.
  if (row == 0) return frame;
  return (frame + (std::uint64_t{1} << (row - 1))) >> row;
}

void PinkNoise::render(std::uint64_t first, std::span<std::int32_t> out) const {
  fillWhite(keys_[0], first, out.data(), out.size());
  // The slow rows' sum at the first frame, then row by row as they change.
  std::array<std::int32_t, kMostRows> held{};
  std::int32_t slow = 0;
  for (int k = 1; k < rows_; ++k) {
    const auto row = static_cast<std::size_t>(k);
    held[row] = valueAt(keys_[row], placeOf(k, first));
    slow += held[row];
  }
  for (std::size_t at = 0; at < out.size(); ++at) {
    if (at > 0) {
      const std::uint64_t frame = first + at;
      const int k = std::countr_zero(frame) + 1;
      if (k < rows_) {
        const auto row = static_cast<std::size_t>(k);
        const std::int32_t value = valueAt(keys_[row], placeOf(k, frame));
        slow += value - held[row];
        held[row] = value;
      }
    }
    out[at] += slow;
  }
}

}  // namespace rnd
