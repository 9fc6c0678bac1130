#pragma once

#include <cstdint>

namespace rnd {

// One step of the schedule. The three floats are single precision on purpose:
// their rounding shows in the file and on the console.
struct Segment {
  float time = 0.0f;        // start, in minutes
  float beatfreq = 0.0f;    // Hz, a whole number of tenths before rounding
  float carrier = 0.0f;     // Hz, pitch of the tone track
  std::int32_t seglen = 0;  // whole seconds
};

}  // namespace rnd
