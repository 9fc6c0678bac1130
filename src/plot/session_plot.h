#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/segment.h"
#include "text/output_buffer.h"

namespace rnd {

// What one pixel column of the picture holds of one value (the beat frequency
// or the carrier): each value that stands anywhere in its span of time.
struct PlotRange {
  float first = 0.0f;  // the value at its left edge, or the first to appear
  float last = 0.0f;   // the value at its right edge, or the last to appear
  float lowest = 0.0f;
  float highest = 0.0f;
};

// One pixel column of the picture.
struct PlotColumn {
  bool used = false;  // some segment covers part of it
  PlotRange beat;
  PlotRange carrier;
  int boundaries = 0;     // segment starts within the column
  float boundary = 0.0f;  // the pixel position of the first of them
};

// Where a picture's panels stand, in the picture's own units: for whoever
// shows it and maps a point of it to a time of the session.
struct PlotGeometry {
  double width = 0.0;  // of the whole picture
  double height = 0.0;
  double left = 0.0;  // the time axis: minute 0 at left, minutes at right
  double right = 0.0;
  double minutes = 0.0;
  double top = 0.0;  // from the top of the first panel to the bottom of the last
  double bottom = 0.0;
  bool panels = false;  // a session without segments has none
  double smallestText = 0.0;  // the size of its smallest text
};

// A picture of a session as SVG: the beat frequency as a step line over the
// session's minutes, and below it the carrier on an axis of its own, under a
// title that says how to make the session again. It takes the segments as
// they are written and keeps only a fixed table of pixel columns, so its
// memory and its size do not grow with the session length.
class SessionPlot {
 public:
  // The width of the plotting area in pixels: one column each.
  static constexpr int kColumns = 1000;
  using Columns = std::array<PlotColumn, kColumns>;

  // title: the command that makes the session; sessionlength: its minutes,
  // which span the time axis (one minute when it is 0 or less).
  SessionPlot(std::string title, std::int32_t sessionlength);
  // The title's lines point into the plot itself.
  SessionPlot(const SessionPlot&) = delete;
  SessionPlot& operator=(const SessionPlot&) = delete;

  // Takes the next segment of the schedule, in order.
  void add(const Segment& segment);

  // Writes the picture of all segments added so far, taking no memory, and
  // returns where its panels stand. Call it once, last.
  PlotGeometry write(OutputBuffer& out);

 private:
  void fill(const Segment& segment, double start, double end);

  std::string title_;
  std::vector<std::string_view> titleLines_;  // the title cut to fit the picture's width
  std::int32_t sessionlength_;
  double pixelsPerMinute_;
  std::size_t segments_ = 0;
  bool pending_ = false;  // a segment whose end is not known until the next one starts
  Segment last_;
  Columns columns_;
};

}  // namespace rnd
