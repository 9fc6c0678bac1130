#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "app/settings.h"
#include "schedule/segment.h"
#include "session/output_buffer.h"

namespace rnd {

// A picture of a session as SVG: the beat frequency as a step line over the
// session's minutes, and below it the carrier on an axis of its own, under a
// title that gives the settings and the seed, so that the picture says how to
// make its session again. It takes the segments as they are written and keeps
// only a fixed table of pixel columns (the lowest and highest value in each),
// so its memory and its size do not grow with the session length.
class SessionPlot {
 public:
  // The width of the plotting area in pixels: one column each.
  static constexpr int kColumns = 1000;

  SessionPlot(const Settings& settings, std::uint64_t seed);

  // Takes the next segment of the schedule, in order.
  void add(const Segment& segment);

  // Writes the picture of all segments added so far. Call it once, last.
  void write(OutputBuffer& out);

 private:
  // What one pixel column of the picture holds: each value that stands
  // anywhere in its span of time, summed up.
  struct Range {
    float first = 0.0f;  // the value at its left edge, or the first to appear
    float last = 0.0f;   // the value at its right edge, or the last to appear
    float lowest = 0.0f;
    float highest = 0.0f;
  };
  struct Column {
    bool used = false;
    Range beat;
    Range carrier;
    int boundaries = 0;     // segment starts within the column
    float boundary = 0.0f;  // the pixel position of the first of them
  };

  void fill(const Segment& segment, double start, double end);

  Settings settings_;
  std::uint64_t seed_;
  double pixelsPerMinute_;
  std::size_t segments_ = 0;
  bool pending_ = false;  // a segment whose end is not known until the next one starts
  Segment last_;
  std::array<Column, kColumns> columns_;
};

}  // namespace rnd
