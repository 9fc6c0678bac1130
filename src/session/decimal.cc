#include "session/decimal.h"

#include <charconv>
#include <cstring>

namespace rnd {

// std::to_chars with a precision gives exactly the digits of printf's "%.*f":
// both round the exact binary value to nearest, ties to even. It never
// allocates and does not look at the locale.
char* writeFixed(char* out, double value, int precision) {
  return std::to_chars(out, out + kMaxDecimalChars, value, std::chars_format::fixed, precision)
      .ptr;
}

char* writeFixedAligned(char* out, double value, int precision, int width) {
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
