#include "text/decimal.h"

#include <charconv>
#include <cstring>

#include "text/std_compat.h"

namespace rnd {
namespace {

constexpr std::uint64_t powerOfTen(int exponent) {
  std::uint64_t power = 1;
  for (int i = 0; i < exponent; ++i) power *= 10;
  return power;
}

// "00" to "99", so that two digits are one look-up.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324"
    "25262728293031323334353637383940414243444546474849"
    "50515253545556575859606162636465666768697071727374"
    "75767778798081828384858687888990919293949596979899";

char* writePair(char* out, std::size_t pair) {
  std::memcpy(out, kDigitPairs + 2 * pair, 2);
  return out + 2;
}

// Writes the last count digits of value, zero-padded, and returns the end.
// Six digits are three pairs worked out side by side, not one digit after
// another: the time of every segment has them.
template <int kCount>
char* writeDigits(char* out, std::uint64_t value) {
  if constexpr (kCount == 6) {
    const auto units = static_cast<std::uint32_t>(value);
    out = writePair(out, units / 10000);
    out = writePair(out, units / 100 % 100);
    return writePair(out, units % 100);
  } else {
    for (int i = kCount - 1; i >= 0; --i) {
      out[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    return out + kCount;
  }
}

// A float is m * 2^e with a 24-bit m, so below 2^31 its value times 10^6 fits
// in 64 bits exactly and printf's rounding (to nearest, ties to even) can be
// done on integers. That is several times faster than the general
// conversion, which is kept for large magnitudes, infinities and NaN:
// std::to_chars with a precision gives exactly printf's digits too.
// The precision is a template argument so that the divisions are by constants.
template <int kPrecision>
char* writeFixedAt(char* out, float value) {
  const auto bits = bitCast<std::uint32_t>(value);
  const auto biased = static_cast<int>((bits >> 23) & 0xFFu);
  const std::uint32_t fraction = bits & 0x7FFFFFu;
  const std::uint64_t mantissa = biased == 0 ? fraction : (fraction | 0x800000u);
  const int exponent = (biased == 0 ? 1 : biased) - 150;  // value = mantissa * 2^exponent
  if (biased == 0xFF || exponent > 7) {
    return writeFixedDouble(out, out + kMaxDecimalChars, static_cast<double>(value), kPrecision);
  }
  constexpr std::uint64_t kScale = powerOfTen(kPrecision);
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
  *out++ = '.';
  return writeDigits<kPrecision>(out, units % kScale);
}

}  // namespace

char* writeSixDecimals(char* out, float value) { return writeFixedAt<6>(out, value); }

char* writeOneDecimal(char* out, float value, int width) {
  char* end = writeFixedAt<1>(out, value);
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
