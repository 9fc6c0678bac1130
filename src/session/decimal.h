#pragma once

#include <cstddef>
#include <cstdint>

namespace rnd {

// Room enough for any float in fixed notation with up to 6 decimals, and for
// any 32-bit integer.
inline constexpr std::size_t kMaxDecimalChars = 64;

// Writes value as printf("%.*f", precision, (double)value) does in the C
// locale and returns the end of the text. REQUIRES: room for
// kMaxDecimalChars, 0 <= precision <= 6.
char* writeFixed(char* out, float value, int precision);

// As writeFixed, right-aligned with spaces in width characters, as "%6.1f".
char* writeFixedAligned(char* out, float value, int precision, int width);

// Writes value as "%d" does and returns the end of the text.
char* writeInteger(char* out, std::int32_t value);

}  // namespace rnd
