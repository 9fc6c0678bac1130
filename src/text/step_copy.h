#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace rnd {

// The step of copyInSteps(), and the room it needs past the ends.
inline constexpr std::size_t kCopyStep = 16;

// Copies text as a few fixed moves of kCopyStep bytes rather than a call that
// first looks at the length: for the many short texts of a session, the
// call costs more than the copy. Reads and writes up to kCopyStep - 1 bytes
// past the end of both; what it writes there is left for the next text to
// overwrite. Returns the end of the copy.
// REQUIRES: kCopyStep - 1 bytes of room past the end of text and of the copy.
inline char* copyInSteps(char* to, std::string_view text) {
  for (std::size_t at = 0; at < text.size(); at += kCopyStep) {
    std::memcpy(to + at, text.data() + at, kCopyStep);
  }
  return to + text.size();
}

}  // namespace rnd
