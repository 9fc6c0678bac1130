#pragma once

#include <cstddef>
#include <cstdint>

namespace rnd {

// Room enough for any float in fixed notation with up to 6 decimals, and for
// any 32-bit integer.
inline constexpr std::size_t kMaxDecimalChars = 64;

// Writes value as printf("%0.6f", (double)value) does in the C locale, the
// form of every number of the session file, and returns the end of the text.
// REQUIRES: room for kMaxDecimalChars.
char* writeSixDecimals(char* out, float value);

// Writes value as printf("%*.1f", width, (double)value) does, right-aligned
// with spaces, as the progress lines' "%6.1f" and "%4.1f".
// REQUIRES: room for kMaxDecimalChars, width < kMaxDecimalChars.
char* writeOneDecimal(char* out, float value, int width);

// Writes value as "%d" does and returns the end of the text.
char* writeInteger(char* out, std::int32_t value);

}  // namespace rnd
