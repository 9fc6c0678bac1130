#pragma once

#include <cstdint>

namespace rnd {

// The seven run settings, in the whole units the user gives them. Nothing here
// range-tests them: zero, negative and reversed bounds are carried unchanged.
struct Settings {
  std::int32_t sessionlength = 30;  // minutes
  std::int32_t beatfreqmin = 9;     // Hz
  std::int32_t beatfreqmax = 41;    // Hz
  std::int32_t secondsmin = 1;      // shortest segment
  std::int32_t secondsmax = 5;      // longest segment
  std::int32_t carriermin = 40;     // Hz
  std::int32_t carriermult = 2;     // carrier = carriermin + beatfreq * carriermult

  friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace rnd
