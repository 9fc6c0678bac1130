#pragma once

#include <cstdint>
#include <cstdio>

#include "schedule/settings.h"

namespace rnd {

// A whole session written the plain way: one fprintf per line, as the file's
// tables read, the header copied a character at a time. The tests compare the
// program's file with this one, and the benchmarks time it as the baseline.
// console gets the summary and progress lines; header may be null.
void writePlainSession(std::FILE* header, std::FILE* file, std::FILE* console,
                       const Settings& settings, std::uint32_t seed);

}  // namespace rnd
