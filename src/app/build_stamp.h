#pragma once

#include <string_view>

namespace rnd {

// The day the program was built, as "Feb  6 2007", and the time, as "23:57:53".
// They live in a translation unit of their own so that only it depends on them.
std::string_view buildDate();
std::string_view buildTime();

}  // namespace rnd
