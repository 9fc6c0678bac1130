#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace rnd {

// How many rows the pink noise has at sampleRate: the fewest whose slowest
// row is held long enough that the noise stays pink down to 10 Hz, an
// octave below the lowest tone played (20 Hz). Row k is held 2^k frames and
// adds to the noise below about sampleRate / 2^(k + 1); the sum falls by
// 3 dB an octave from half the sample rate down to about sampleRate / 2^rows,
// and is flat below. 10 rows at 8000 Hz, 13 at 44100 and 48000, 15 at 192000.
// REQUIRES: sampleRate > 0.
int pinkRows(std::int32_t sampleRate);

// Pink noise as whole numbers, the same on every platform: the sum of rows
// of white noise, row k holding each of its values for 2^k frames (Voss and
// McCartney's way). The first row, a new value every frame, is the plain
// white one; a second such row would lift the top octave about 1.5 dB above
// the 3 dB an octave, where without it it stays within 1 dB. Each value is a
// hash of the seed, its row and its place in the row, so that the noise at
// any frame is had without making the frames before it: from the middle of a
// session as well as from its start. Integer arithmetic alone.
class PinkNoise {
 public:
  // The largest value of a row, either way: its values are the odd numbers
  // from -kRowPeak to kRowPeak, each as likely, so that a row's mean is 0 and
  // its mean square kRowMeanSquare, ((2^16)^2 - 1) / 3. A sum is within
  // rows() * kRowPeak of 0.
  static constexpr std::int32_t kRowPeak = 65535;
  static constexpr double kRowMeanSquare = (65536.0 * 65536.0 - 1.0) / 3.0;

  // REQUIRES: sampleRate > 0.
  PinkNoise(std::uint32_t seed, std::int32_t sampleRate);

  int rows() const { return rows_; }

  // Fills out with the noise at the frames from first on.
  void render(std::uint64_t first, std::span<std::int32_t> out) const;

 private:
  static constexpr int kMostRows = 32;  // more than any 32-bit sample rate needs

  // The place in row's values of the value at frame.
  static std::uint64_t placeOf(int row, std::uint64_t frame);

  int rows_;
  std::array<std::uint64_t, kMostRows> keys_{};  // where each row's hash starts
};

}  // namespace rnd
