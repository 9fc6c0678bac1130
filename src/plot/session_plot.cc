#include "plot/session_plot.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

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

// Adds to path a straight line from x, y: across to x + length when
// direction is 'h', down to y + length when it is 'v'.
void addRule(std::string& path, double x, double y, char direction, double length) {
  path.append("M").append(fixedText(x, 1)).append(",").append(fixedText(y, 1));
  path.push_back(direction);
  path.append(fixedText(length, 1));
}

void writeGrid(SvgWriter& svg, const std::string& rules) {
  svg.start("path").attribute("d", rules).attribute("stroke", "#e4e4e4").attribute("fill", "none");
  svg.end();
}

void writeDocumentStart(SvgWriter& svg) {
  const std::string viewBox = "0 0 " + fixedText(kWidth, 0) + " " + fixedText(kHeight, 0);
  svg.document()
      .attribute("width", kWidth, 0)
      .attribute("height", kHeight, 0)
      .attribute("viewBox", viewBox)
      .attribute("font-family", "sans-serif")
      .attribute("font-size", "13")
      .children();
  svg.start("rect").attribute("width", "100%").attribute("height", "100%").attribute("fill",
                                                                                    "#fafafa");
  svg.end();
}

// The command that makes the session, and what the session spans.
void writeTitle(SvgWriter& svg, const std::string& title, std::size_t segments,
                const Extremes& extremes) {
  startText(svg, kLeft, 32, "start")
      .attribute("font-size", "17")
      .attribute("font-weight", "bold")
      .text(title);
  const auto range = [](const PlotRange& r) {
    return fixedText(r.lowest, 1) + " to " + fixedText(r.highest, 1) + " Hz";
  };
  const std::string summary =
      extremes.any ? std::to_string(segments) + (segments == 1 ? " segment" : " segments") +
                         "; beat frequency " + range(extremes.beat) + "; carrier " +
                         range(extremes.carrier)
                   : std::string("no segments");
  startText(svg, kLeft, 56, "start").attribute("fill", "#555555").text(summary);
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
  const Ticks ticks = ticksFor(scale.high - scale.low, 6);
  std::string rules;
  // Each tick is a whole multiple of the step, so no error adds up.
  for (double k = std::ceil(scale.low / ticks.step); k * ticks.step <= scale.high; ++k) {
    const double value = k * ticks.step + 0.0;  // + 0.0: never a label "-0"
    const double y = scale.y(value);
    startText(svg, kLeft - 8, y + 4, "end").text(fixedText(value, ticks.decimals));
    addRule(rules, kLeft, y, 'h', SessionPlot::kColumns);
  }
  writeGrid(svg, rules);
  const double middle = scale.top + scale.height / 2;
  const std::string turn =
      "rotate(-90 " + fixedText(kLeft - 62, 1) + " " + fixedText(middle, 1) + ")";
  startText(svg, kLeft - 62, middle, "middle").attribute("transform", turn).text(name);
}

// The session's minutes along both panels, labelled below.
void writeTimeAxis(SvgWriter& svg, double pixelsPerMinute, const Scale& beat,
                   const Scale& carrier) {
  const double minutes = SessionPlot::kColumns / pixelsPerMinute;
  const Ticks ticks = ticksFor(minutes, 10);
  std::string rules;
  for (double k = 0; k * ticks.step <= minutes * (1 + 1e-12); ++k) {
    const double value = k * ticks.step;
    const double x = kLeft + value * pixelsPerMinute;
    startText(svg, x, kBottom + 20, "middle").text(fixedText(value, ticks.decimals));
    for (const Scale* scale : {&beat, &carrier}) addRule(rules, x, scale->top, 'v', scale->height);
  }
  writeGrid(svg, rules);
  startText(svg, (kLeft + kRight) / 2, kBottom + 50, "middle").text("time (minutes)");
}

// Segment boundaries, where they stand far enough from their neighbours; a
// column that holds several is too crowded for any of them.
void writeBoundaries(SvgWriter& svg, const SessionPlot::Columns& columns, const Scale& beat,
                     const Scale& carrier) {
  struct Start {
    double x;
    bool crowded;
  };
  std::vector<Start> starts;
  for (const PlotColumn& c : columns) {
    if (c.boundaries > 0) starts.push_back({static_cast<double>(c.boundary), c.boundaries > 1});
  }
  std::string rules;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const double x = starts[i].x;
    if (starts[i].crowded || (i > 0 && x - starts[i - 1].x < kBoundaryGap) ||
        (i + 1 < starts.size() && starts[i + 1].x - x < kBoundaryGap)) {
      continue;
    }
    for (const Scale* scale : {&beat, &carrier}) {
      addRule(rules, kLeft + x, scale->top, 'v', scale->height);
    }
  }
  if (rules.empty()) return;
  svg.start("path")
      .attribute("d", rules)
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
  svg.endAttribute();
  svg.attribute("stroke", colour)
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
