#pragma once

#include <cstdint>

namespace rnd {

// sin(2 pi x) for a phase x in 2^-32 of a cycle, made of integer operations
// and IEEE single-precision additions and multiplications alone, in a fixed
// order: no call to the C library's sin, whose last bits differ from one
// library to the next, so that the tone track has the same bits on every
// platform. Within 3e-7 of the true sine, and exactly 0 at every half cycle.
inline float sineOfPhase(std::uint32_t phase) {
  // Beyond a quarter cycle either way the sine falls as it rose: sin(2 pi x)
  // = sin(2 pi (1/2 - x)), 1/2 being 2^31, as the phase wraps. The phases
  // that fold are those that a quarter cycle more takes past a half; they
  // are folded exactly, without a choice between two values, so that a
  // compiler can do it for several samples at once.
  constexpr std::uint32_t kQuarter = 0x40000000u;
  constexpr std::uint32_t kHalf = 0x80000000u;
  const std::uint32_t folds = 0u - ((phase + kQuarter) >> 31);  // all ones, or none
  const std::uint32_t folded = (folds & (kHalf - phase)) | (~folds & phase);
  // From -1/4 to 1/4 of a cycle.
  constexpr float kCycle = 1.0f / 4294967296.0f;
  const float x = static_cast<float>(static_cast<std::int32_t>(folded)) * kCycle;
  // sin(2 pi x) for |x| <= 1/4 as an odd polynomial of degree 9, fitted by
  // least squares at Chebyshev points; within 4e-9 in exact arithmetic.
  constexpr float k1 = 6.283185005187988f;
  constexpr float k3 = -41.34165954589844f;
  constexpr float k5 = 81.60126495361328f;
  constexpr float k7 = -76.55502319335938f;
  constexpr float k9 = 39.572208404541016f;
  const float x2 = x * x;
  return x * (k1 + x2 * (k3 + x2 * (k5 + x2 * (k7 + x2 * k9))));
}

}  // namespace rnd
