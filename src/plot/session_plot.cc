#include "plot/session_plot.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "plot/svg_writer.h"

namespace rnd {
namespace {

// The layout, in pixels. The plotting area is one pixel a column wide, with
// the beat frequency above and the carrier below it, sharing the time axis.
constexpr double kWidth = 1140;
constexpr double kHeight = 740;
constexpr double kLeft = 100;
constexpr double kRight = kLeft + SessionPlot::kColumns;
constexpr double kBeatTop = 80;
constexpr double kBeatHeight = 330;
constexpr double kCarrierTop = 450;
constexpr double kCarrierHeight = 200;
constexpr double kBottom = kCarrierTop + kCarrierHeight;
// Segment boundaries closer than this to the next one are left out: they
// would only blur into a grey band.
constexpr double kBoundaryGap = 5;

// Round numbers for an axis: a step of 1, 2 or 5 times a power of ten that
// gives about count ticks over span, and the decimals its labels need.
struct Ticks {
  double step;
  int decimals;
};

Ticks ticksFor(double span, int count) {
  const double raw = span / count;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double normal = raw / magnitude;
  const double factor = normal <= 1 ? 1 : normal <= 2 ? 2 : normal <= 5 ? 5 : 10;
  const double step = factor * magnitude;
  const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  return {step, decimals};
}

// A vertical scale: value range to a panel of the picture.
struct Scale {
  double top;
  double height;
  double low;
  double high;

  double y(double value) const { return top + height * (high - value) / (high - low); }
};

// The range a panel shows around the values lowest to highest, with room
// above and below so that the line never runs along the frame.
Scale scaleFor(double top, double height, double lowest, double highest) {
  double margin = (highest - lowest) * 0.05;
  if (margin == 0) margin = std::max(1.0, std::fabs(lowest) * 0.05);
  return {top, height, lowest - margin, highest + margin};
}

// The extremes over all columns, which are those of the session.
struct Extremes {
  bool any = false;  // some column is used
  PlotRange beat;
  PlotRange carrier;
};

Extremes extremesOf(const SessionPlot::Columns& columns) {
  Extremes extremes;
  const auto widen = [&](PlotRange& range, const PlotRange& column) {
    range.lowest = extremes.any ? std::min(range.lowest, column.lowest) : column.lowest;
    range.highest = extremes.any ? std::max(range.highest, column.highest) : column.highest;
  };
  for (const PlotColumn& c : columns) {
    if (!c.used) continue;
    widen(extremes.beat, c.beat);
    widen(extremes.carrier, c.carrier);
    extremes.any = true;
  }
  return extremes;
}

// A step line written as SVG path data in tenths of a pixel, merging the
// points of a horizontal run into its two ends.
class StepPath {
 public:
  explicit StepPath(OutputBuffer& out) : out_(out) {}

  void to(double x, double y) {
    const long long px = std::llround(x * 10);
    const long long py = std::llround(y * 10);
    if (started_ && py == y_) {  // the run goes on: only its end counts
      x_ = px;
      held_ = true;
      return;
    }
    if (held_) point(x_, y_);
    point(px, py);
    x_ = px;
    y_ = py;
    held_ = false;
  }

  // Ends the line here; the next point starts a new one.
  void lift() {
    if (held_) point(x_, y_);
    held_ = false;
    started_ = false;
  }

 private:
  void point(long long x, long long y) {
    out_.append(started_ ? "L" : "M");
    started_ = true;
    appendTenths(x);
    out_.append(",");
    appendTenths(y);
  }

  void appendTenths(long long value) {
    char text[32];
    char* end = std::to_chars(text, text + sizeof text, value / 10).ptr;
    *end++ = '.';
    *end++ = static_cast<char>('0' + value % 10);
    out_.append(std::string_view(text, static_cast<std::size_t>(end - text)));
  }

  OutputBuffer& out_;
  bool started_ = false;
  bool held_ = false;
  long long x_ = 0;
  long long y_ = 0;
};

// Starts a text element at x, y, standing against that point as anchor says
// ("start", "middle" or "end"); further attributes and the text follow.
SvgWriter& startText(SvgWriter& svg, double x, double y, std::string_view anchor) {
  return svg.start("text").attribute("x", x, 1).attribute("y", y, 1).attribute("text-anchor",
                                                                                anchor);
}

// Adds to a path's data a straight line from x, y: across to x + length when
// direction is 'h', down to y + length when it is 'v'.
void appendRule(OutputBuffer& path, double x, double y, char direction, double length) {
  path.append("M");
  path.append(FixedText(x, 1).view());
  path.append(",");
  path.append(FixedText(y, 1).view());
  path.append(std::string_view(&direction, 1));
  path.append(FixedText(length, 1).view());
}

void endGrid(SvgWriter& svg) {
  svg.endAttribute().attribute("stroke", "#e4e4e4").attribute("fill", "none").end();
}

void writeDocumentStart(SvgWriter& svg) {
  svg.document().attribute("width", kWidth, 0).attribute("height", kHeight, 0);
  OutputBuffer& viewBox = svg.beginAttribute("viewBox");
  viewBox.append("0 0 ");
  viewBox.append(FixedText(kWidth, 0).view());
  viewBox.append(" ");
  viewBox.append(FixedText(kHeight, 0).view());
  svg.endAttribute().attribute("font-family", "sans-serif").attribute("font-size", "13").children();
  svg.start("rect").attribute("width", "100%").attribute("height", "100%").attribute("fill",
                                                                                    "#fafafa");
  svg.end();
}

// The command that makes the session, and what the session spans.
void writeTitle(SvgWriter& svg, std::string_view title, std::size_t segments,
                const Extremes& extremes) {
  startText(svg, kLeft, 32, "start")
      .attribute("font-size", "17")
      .attribute("font-weight", "bold")
      .text(title);
  startText(svg, kLeft, 56, "start").attribute("fill", "#555555").beginText();
  if (!extremes.any) {
    svg.appendText("no segments").endText();
    return;
  }
  char digits[32];
  const char* end = std::to_chars(digits, digits + sizeof digits, segments).ptr;
  const auto range = [&](const PlotRange& r) {
    svg.appendText(FixedText(r.lowest, 1).view())
        .appendText(" to ")
        .appendText(FixedText(r.highest, 1).view())
        .appendText(" Hz");
  };
  svg.appendText(std::string_view(digits, static_cast<std::size_t>(end - digits)))
      .appendText(segments == 1 ? " segment" : " segments")
      .appendText("; beat frequency ");
  range(extremes.beat);
  svg.appendText("; carrier ");
  range(extremes.carrier);
  svg.endText();
}

// The frame of a panel, its grid at round values, their labels and the name
// of its axis.
void writePanel(SvgWriter& svg, const Scale& scale, std::string_view name) {
  svg.start("rect")
      .attribute("x", kLeft, 1)
      .attribute("y", scale.top, 1)
      .attribute("width", static_cast<long long>(SessionPlot::kColumns))
      .attribute("height", scale.height, 1)
      .attribute("fill", "#ffffff")
      .attribute("stroke", "#444444")
      .end();
  // Each tick is a whole multiple of the step, so no error adds up; + 0.0
  // keeps a label from reading "-0".
  const Ticks ticks = ticksFor(scale.high - scale.low, 6);
  const double first = std::ceil(scale.low / ticks.step);
  for (double k = first; k * ticks.step <= scale.high; ++k) {
    const double value = k * ticks.step + 0.0;
    startText(svg, kLeft - 8, scale.y(value) + 4, "end")
        .text(FixedText(value, ticks.decimals).view());
  }
  OutputBuffer& rules = svg.start("path").beginAttribute("d");
  for (double k = first; k * ticks.step <= scale.high; ++k) {
    appendRule(rules, kLeft, scale.y(k * ticks.step + 0.0), 'h', SessionPlot::kColumns);
  }
  endGrid(svg);
  const double middle = scale.top + scale.height / 2;
  OutputBuffer& turn = startText(svg, kLeft - 62, middle, "middle").beginAttribute("transform");
  turn.append("rotate(-90 ");
  turn.append(FixedText(kLeft - 62, 1).view());
  turn.append(" ");
  turn.append(FixedText(middle, 1).view());
  turn.append(")");
  svg.endAttribute().text(name);
}

// The session's minutes along both panels, labelled below.
void writeTimeAxis(SvgWriter& svg, double pixelsPerMinute, const Scale& beat,
                   const Scale& carrier) {
  const double minutes = SessionPlot::kColumns / pixelsPerMinute;
  const Ticks ticks = ticksFor(minutes, 10);
  const double last = minutes * (1 + 1e-12);
  for (double k = 0; k * ticks.step <= last; ++k) {
    const double value = k * ticks.step;
    startText(svg, kLeft + value * pixelsPerMinute, kBottom + 20, "middle")
        .text(FixedText(value, ticks.decimals).view());
  }
  OutputBuffer& rules = svg.start("path").beginAttribute("d");
  for (double k = 0; k * ticks.step <= last; ++k) {
    const double x = kLeft + k * ticks.step * pixelsPerMinute;
    for (const Scale* scale : {&beat, &carrier}) appendRule(rules, x, scale->top, 'v', scale->height);
  }
  endGrid(svg);
  startText(svg, (kLeft + kRight) / 2, kBottom + 50, "middle").text("time (minutes)");
}

// Calls draw(x) for each segment boundary, at x pixels from the left edge,
// that stands far enough from its neighbours; a column that holds several is
// too crowded for any of them.
template <typename Draw>
void forEachClearBoundary(const SessionPlot::Columns& columns, Draw draw) {
  struct Start {
    double x;
    bool crowded;
  };
  std::optional<Start> previous;
  std::optional<Start> current;
  const auto consider = [&](const std::optional<Start>& next) {
    if (!current || current->crowded) return;
    const double x = current->x;
    if ((previous && x - previous->x < kBoundaryGap) || (next && next->x - x < kBoundaryGap)) {
      return;
    }
    draw(x);
  };
  for (const PlotColumn& c : columns) {
    if (c.boundaries == 0) continue;
    const std::optional<Start> next = Start{static_cast<double>(c.boundary), c.boundaries > 1};
    consider(next);
    previous = current;
    current = next;
  }
  consider(std::nullopt);
}

void writeBoundaries(SvgWriter& svg, const SessionPlot::Columns& columns, const Scale& beat,
                     const Scale& carrier) {
  bool any = false;
  forEachClearBoundary(columns, [&](double) { any = true; });
  if (!any) return;
  OutputBuffer& rules = svg.start("path").beginAttribute("d");
  forEachClearBoundary(columns, [&](double x) {
    for (const Scale* scale : {&beat, &carrier}) {
      appendRule(rules, kLeft + x, scale->top, 'v', scale->height);
    }
  });
  svg.endAttribute()
      .attribute("stroke", "#b8c4d8")
      .attribute("stroke-dasharray", "3,3")
      .attribute("fill", "none")
      .end();
}

// One value's line: per column, the value at its left edge, the extremes in
// the order that keeps a single step square, and the value at its right.
void writeLine(SvgWriter& svg, const SessionPlot::Columns& columns, PlotRange PlotColumn::*range,
               const Scale& scale, std::string_view colour) {
  StepPath path(svg.start("path").beginAttribute("d"));
  for (std::size_t at = 0; at < columns.size(); ++at) {
    const PlotColumn& c = columns[at];
    if (!c.used) {
      path.lift();
      continue;
    }
    const PlotRange& r = c.*range;
    const double x = kLeft + static_cast<double>(at);
    path.to(x, scale.y(r.first));
    if (r.lowest != r.highest) {
      const bool falling = r.first > r.last;
      path.to(x + 0.5, scale.y(falling ? r.highest : r.lowest));
      path.to(x + 0.5, scale.y(falling ? r.lowest : r.highest));
    }
    path.to(x + 1, scale.y(r.last));
  }
  path.lift();
  svg.endAttribute()
      .attribute("stroke", colour)
      .attribute("stroke-width", "1.2")
      .attribute("fill", "none")
      .attribute("stroke-linejoin", "round")
      .end();
}

}  // namespace

SessionPlot::SessionPlot(std::string title, std::int32_t sessionlength)
    : title_(std::move(title)),
      pixelsPerMinute_(kColumns / static_cast<double>(std::max(sessionlength, 1))) {}

void SessionPlot::fill(const Segment& segment, double start, double end) {
  double left = start * pixelsPerMinute_;
  double right = end * pixelsPerMinute_;
  if (right < left) std::swap(left, right);  // a negative length runs backwards
  // Every segment lands in some column, so the picture keeps every value:
  // what lies before the start or past the end is drawn at the edge.
  auto column = [](double x) {
    return static_cast<int>(std::clamp(x, 0.0, static_cast<double>(kColumns - 1)));
  };
  const int first = column(std::floor(left));
  const int last = right > left ? column(std::ceil(right) - 1) : first;
  for (int at = first; at <= last; ++at) {
    PlotColumn& c = columns_[static_cast<std::size_t>(at)];
    auto take = [&](PlotRange& range, float value) {
      if (!c.used) range = {value, value, value, value};
      range.last = value;
      range.lowest = std::min(range.lowest, value);
      range.highest = std::max(range.highest, value);
    };
    take(c.beat, segment.beatfreq);
    take(c.carrier, segment.carrier);
    c.used = true;
  }
}

void SessionPlot::add(const Segment& segment) {
  if (pending_) fill(last_, static_cast<double>(last_.time), static_cast<double>(segment.time));
  if (segments_ > 0) {
    const double x = static_cast<double>(segment.time) * pixelsPerMinute_;
    const auto at = static_cast<std::size_t>(std::clamp(x, 0.0, kColumns - 1.0));
    if (columns_[at].boundaries++ == 0) columns_[at].boundary = static_cast<float>(x);
  }
  last_ = segment;
  pending_ = true;
  ++segments_;
}

void SessionPlot::write(OutputBuffer& out) {
  if (pending_) {  // the last segment ends after its own length
    const auto start = static_cast<double>(last_.time);
    fill(last_, start, start + static_cast<double>(last_.seglen) / 60.0);
    pending_ = false;
  }
  const Extremes extremes = extremesOf(columns_);
  const Scale beat =
      scaleFor(kBeatTop, kBeatHeight, extremes.beat.lowest, extremes.beat.highest);
  const Scale carrier =
      scaleFor(kCarrierTop, kCarrierHeight, extremes.carrier.lowest, extremes.carrier.highest);

  SvgWriter svg(out);
  writeDocumentStart(svg);
  writeTitle(svg, title_, segments_, extremes);
  writePanel(svg, beat, "beat frequency (Hz)");
  writePanel(svg, carrier, "carrier (Hz)");
  writeTimeAxis(svg, pixelsPerMinute_, beat, carrier);
  writeBoundaries(svg, columns_, beat, carrier);
  writeLine(svg, columns_, &PlotColumn::beat, beat, "#1f5fbf");
  writeLine(svg, columns_, &PlotColumn::carrier, carrier, "#c0392b");
  svg.close("svg");
}

}  // namespace rnd
