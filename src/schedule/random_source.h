#pragma once

#include <cstdint>

namespace rnd {

// The program's only source of randomness: a 32-bit linear congruential
// generator with 15-bit output. The exact sequence is part of the output: the
// same seed, settings and header always give the same session.
class RandomSource {
 public:
  // Sets the state; the run passes the POSIX time truncated to 32 bits.
  void seed(std::uint32_t value) { state_ = value; }

  // Advances the state and returns a number from 0 to 32767.
  std::int32_t next();

  // Returns min + (next() rem span), span = max - min + 1 in 32-bit arithmetic.
  // Consumes exactly one next(). A span of zero (max == min - 1, or a range of
  // 2^32 values that wraps to zero) draws and returns min.
  std::int32_t between(std::int32_t min, std::int32_t max);

  // The value between(min, max) returns when next() gives draw.
  // REQUIRES: 0 <= draw <= 32767.
  static std::int32_t valueOfDraw(std::int32_t draw, std::int32_t min, std::int32_t max);

  // The number of different values next() can return.
  static constexpr std::int32_t kDraws = 32768;

 private:
  std::uint32_t state_ = 0;
};

}  // namespace rnd
