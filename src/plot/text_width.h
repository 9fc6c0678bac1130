#pragma once

#include <string_view>

namespace rnd {

// How wide text is, in pixels, set in a sans-serif face of size pixels, at
// most: measured with the widest common face, so that the picture's layout
// leaves room for whichever face a renderer picks.
double textWidth(std::string_view text, double size, bool bold = false);

}  // namespace rnd
