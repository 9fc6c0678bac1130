#pragma once

// Two C++20 library pieces that the libc++ of Debian's emscripten (13) lacks:
// std::bit_cast, and std::to_chars for a double with a precision. Elsewhere
// these are the standard ones; there, the same results by other means. The
// guard names the version, so the bridge goes once that libc++ has both.

#include <charconv>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000
#include <cstdio>
#define RND_OLD_LIBCXX 1
#else
#include <bit>
#endif

namespace rnd {

template <typename To, typename From>
To bitCast(const From& from) {
  static_assert(sizeof(To) == sizeof(From) && std::is_trivially_copyable_v<From>);
#ifdef RND_OLD_LIBCXX
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
#else
  return std::bit_cast<To>(from);
#endif
}

// Writes value with decimals digits after the point, as printf's "%.*f" in
// the C locale does, into [out, end), and returns the end of the text.
// REQUIRES: room enough for the text.
inline char* writeFixedDouble(char* out, char* end, double value, int decimals) {
#ifdef RND_OLD_LIBCXX
  // That C library's printf gives exact digits, which is what to_chars
  // promises too.
  const int written = std::snprintf(out, static_cast<std::size_t>(end - out), "%.*f", decimals,
                                    value);
  return written < 0 ? out : out + written;
#else
  return std::to_chars(out, end, value, std::chars_format::fixed, decimals).ptr;
#endif
}

}  // namespace rnd

#undef RND_OLD_LIBCXX
