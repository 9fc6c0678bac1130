#include "schedule/random_source.h"

namespace rnd {

std::int32_t RandomSource::next() {
  state_ = state_ * 214013u + 2531011u;  // unsigned, so it wraps modulo 2^32
  return static_cast<std::int32_t>((state_ >> 16) & 0x7FFFu);
}

std::int32_t RandomSource::between(std::int32_t min, std::int32_t max) {
  return valueOfDraw(next(), min, max);
}

std::int32_t RandomSource::valueOfDraw(std::int32_t draw, std::int32_t min, std::int32_t max) {
  const auto span = static_cast<std::int32_t>(static_cast<std::uint32_t>(max) -
                                              static_cast<std::uint32_t>(min) + 1u);
  if (span == 0) return min;
  // draw is never negative, so the remainder is never negative either, whatever
  // the sign of span. It is not reduced further: a span wider than 32768 only
  // reaches min + 32767.
  const std::int32_t offset = draw % span;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(min) +
                                   static_cast<std::uint32_t>(offset));
}

}  // namespace rnd
