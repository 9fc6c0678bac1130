#include "session/decimal.h"

#include <bit>
#include <charconv>
#include <cstring>

namespace rnd {
namespace {

constexpr std::uint64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// Writes the last count digits of value, zero-padded, and returns the end.
char* writeDigits(char* out, std::uint64_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + count;
}

// A float is m * 2^e with a 24-bit m, so below 2^31 its value times 10^6 fits
// in 64 bits exactly and printf's rounding (to nearest, ties to even) can be
// done on integers. That is several times faster than the general
// conversion, which is kept for large magnitudes, infinities and NaN:
// std::to_chars with a precision gives exactly printf's digits too.
// The precision is a template argument so that the divisions are by constants.
template <int kPrecision>
char* writeFixedAt(char* out, float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const auto biased = static_cast<int>((bits >> 23) & 0xFFu);
  const std::uint32_t fraction = bits & 0x7FFFFFu;
  const std::uint64_t mantissa = biased == 0 ? fraction : (fraction | 0x800000u);
  const int exponent = (biased == 0 ? 1 : biased) - 150;  // value = mantissa * 2^exponent
  if (biased == 0xFF || exponent > 7) {
    return std::to_chars(out, out + kMaxDecimalChars, static_cast<double>(value),
                         std::chars_format::fixed, kPrecision)
        .ptr;
  }
  constexpr std::uint64_t kScale = kPowersOfTen[kPrecision];
  const std::uint64_t scaled = mantissa * kScale;  // below 2^44
  std::uint64_t units = 0;                         // value * kScale, rounded
  if (exponent >= 0) {
    units = scaled << exponent;
  } else if (exponent > -64) {
    const int shift = -exponent;
    const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    units = scaled >> shift;
    if (rest > half || (rest == half && (units & 1u) != 0)) ++units;
  }
  if ((bits >> 31) != 0) *out++ = '-';  // printf keeps the sign of -0.0 and of what rounds to it
  out = std::to_chars(out, out + kMaxDecimalChars, units / kScale).ptr;
  if constexpr (kPrecision == 0) {
    return out;
  } else {
    *out++ = '.';
    return writeDigits(out, units % kScale, kPrecision);
  }
}

}  // namespace

char* writeFixed(char* out, float value, int precision) {
  switch (precision) {
    case 0:
      return writeFixedAt<0>(out, value);
    case 1:
      return writeFixedAt<1>(out, value);
    case 2:
      return writeFixedAt<2>(out, value);
    case 3:
      return writeFixedAt<3>(out, value);
    case 4:
      return writeFixedAt<4>(out, value);
    case 5:
      return writeFixedAt<5>(out, value);
    default:
      return writeFixedAt<6>(out, value);
  }
}

char* writeFixedAligned(char* out, float value, int precision, int width) {
  char* end = writeFixed(out, value, precision);
  const auto length = static_cast<int>(end - out);
  if (length >= width) return end;
  const auto pad = static_cast<std::size_t>(width - length);
  std::memmove(out + pad, out, static_cast<std::size_t>(length));
  std::memset(out, ' ', pad);
  return end + pad;
}

char* writeInteger(char* out, std::int32_t value) {
  return std::to_chars(out, out + kMaxDecimalChars, value).ptr;
}

}  // namespace rnd
