#pragma once

#include <cmath>
#include <numbers>

namespace rnd {

// sin(2 pi cycles), made of IEEE additions, subtractions and multiplications
// alone, in a fixed order: no call to the C library's sin, whose last bits
// differ from one library to the next, so that the tone track has the same
// bits on every platform. The place within the cycle is found in double
// precision, the sine of it in single precision, which is what the samples
// are kept in: within 3e-7 of the true sine for |cycles| < 2^40, and
// exactly 0 at every half cycle.
inline float sineOfCycles(double cycles) {
  // Adding and taking away 1.5 * 2^52 rounds to a whole number: what is left
  // is the place within the cycle, from -1/2 to 1/2, exactly.
  constexpr double kRounding = 6755399441055744.0;
  const double whole = (cycles + kRounding) - kRounding;
  const auto place = static_cast<float>(cycles - whole);
  // Beyond a quarter cycle the sine falls as it rose: sin(2 pi x) =
  // sin(2 pi (1/2 - x)), and the same below -1/4. Folded without a choice
  // between two values, so that a compiler can do it for several samples
  // at once.
  const float x = std::copysign(0.25f - std::fabs(0.25f - std::fabs(place)), place);
  // The Taylor series of sin(2 pi x) up to x^11: for |x| <= 1/4 what it
  // leaves out is below 6e-8.
  constexpr double kTurn = 2.0 * std::numbers::pi;
  constexpr double kTurn2 = kTurn * kTurn;
  constexpr double k1 = kTurn;
  constexpr double k3 = -k1 * kTurn2 / (2.0 * 3.0);
  constexpr double k5 = -k3 * kTurn2 / (4.0 * 5.0);
  constexpr double k7 = -k5 * kTurn2 / (6.0 * 7.0);
  constexpr double k9 = -k7 * kTurn2 / (8.0 * 9.0);
  constexpr double k11 = -k9 * kTurn2 / (10.0 * 11.0);
  constexpr auto kF1 = static_cast<float>(k1);
  constexpr auto kF3 = static_cast<float>(k3);
  constexpr auto kF5 = static_cast<float>(k5);
  constexpr auto kF7 = static_cast<float>(k7);
  constexpr auto kF9 = static_cast<float>(k9);
  constexpr auto kF11 = static_cast<float>(k11);
  const float x2 = x * x;
  return x * (kF1 + x2 * (kF3 + x2 * (kF5 + x2 * (kF7 + x2 * (kF9 + x2 * kF11)))));
}

}  // namespace rnd
