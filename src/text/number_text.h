#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/decimal.h"
#include "text/std_compat.h"
#include "text/step_copy.h"

namespace rnd {

// The text of one number, kept on the stack while it is written, so that
// neither the session file nor the picture takes memory for its numbers.
class NumberText {
 public:
  // As "%0.6f": every number of the session file that is not whole.
  explicit NumberText(float value) : end_(writeSixDecimals(room_.data(), value)) {}
  // As "%d".
  explicit NumberText(std::int32_t value) : end_(writeInteger(room_.data(), value)) {}
  // As "%.*f", the picture's numbers. REQUIRES: the text fits kMaxDecimalChars.
  NumberText(double value, int decimals)
      : end_(writeFixedDouble(room_.data(), room_.data() + kMaxDecimalChars, value, decimals)) {}
  NumberText(const NumberText&) = delete;
  NumberText& operator=(const NumberText&) = delete;

  std::string_view view() const {
    return {room_.data(), static_cast<std::size_t>(end_ - room_.data())};
  }

 private:
  // Left uninitialised: it is made once per number and the text overwrites
  // it. The steps of copyInSteps() may read past the text.
  std::array<char, kMaxDecimalChars + kCopyStep> room_;
  const char* end_;
};

}  // namespace rnd
