#include "plot/session_plot.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "plot/svg_writer.h"
#include "plot/text_width.h"

namespace rnd {
namespace {

// The layout, in pixels. The plotting area is one pixel a column wide, with
// the beat frequency above and the carrier below it, sharing the time axis.
// The title may take several lines, and the margins widen to hold the
// labels, so the picture grows with them.
constexpr double kMinimumLeft = 100;
constexpr double kMinimumRight = 40;
constexpr double kTitleSize = 17;
constexpr double kTextSize = 13;
constexpr double kTitleLine = 22;                     // from one title line to the next
constexpr double kTitleRoom = SessionPlot::kColumns;  // the widest a title line may be
constexpr double kFirstTitleLine = 32;                // its baseline
constexpr double kBeatHeight = 330;
constexpr double kCarrierHeight = 200;
constexpr double kPanelGap = 40;
constexpr double kLabelGap = 8;  // between a panel and its tick labels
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

// Calls label(value, text) for each round value on a panel's scale. Each is
// a whole multiple of the step, so no error adds up; + 0.0 keeps a label
// from reading "-0".
template <typename Label>
void forEachTick(const Scale& scale, Label label) {
  const Ticks ticks = ticksFor(scale.high - scale.low, 6);
  for (double k = std::ceil(scale.low / ticks.step); k * ticks.step <= scale.high; ++k) {
    const double value = k * ticks.step + 0.0;
    label(value, NumberText(value, ticks.decimals));
  }
}

// The same for the minutes of the time axis, from 0.
template <typename Label>
void forEachMinute(double minutes, Label label) {
  const Ticks ticks = ticksFor(minutes, 10);
  for (double k = 0; k * ticks.step <= minutes * (1 + 1e-12); ++k) {
    const double value = k * ticks.step;
    label(value, NumberText(value, ticks.decimals));
  }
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

// Where everything of the picture stands, worked out from what it shows.
struct Layout {
  double left = kMinimumLeft;  // the plotting area's left edge
  double right = kMinimumLeft + SessionPlot::kColumns;
  double width = kMinimumLeft + SessionPlot::kColumns + kMinimumRight;
  double height = 0;
  double summary = 0;   // the baseline of the line under the title
  double axisName = 0;  // the baseline of the turned names of the value axes
  Scale beat{};
  Scale carrier{};
  double bottom = 0;  // of the carrier panel
};

// The layout of a picture whose title takes titleLines lines; without
// extremes, of one that has no segments and so no panels.
Layout layoutFor(std::size_t titleLines, const Extremes* extremes, double minutes) {
  Layout layout;
  const double below = kTitleLine * static_cast<double>(titleLines - 1);
  layout.summary = kFirstTitleLine + 24 + below;
  if (extremes == nullptr) {
    layout.height = layout.summary + 24;
    return layout;
  }
  const double beatTop = layout.summary + 24;
  const double carrierTop = beatTop + kBeatHeight + kPanelGap;
  layout.beat = scaleFor(beatTop, kBeatHeight, extremes->beat.lowest, extremes->beat.highest);
  layout.carrier =
      scaleFor(carrierTop, kCarrierHeight, extremes->carrier.lowest, extremes->carrier.highest);
  layout.bottom = carrierTop + kCarrierHeight;
  layout.height = layout.bottom + 90;
  // The tick labels stand right of the axis names, which are turned on
  // their side: a line of text stands about 10 pixels left of its baseline
  // and 3 right of it.
  double labels = 0;
  for (const Scale* scale : {&layout.beat, &layout.carrier}) {
    forEachTick(*scale, [&](double, const NumberText& text) {
      labels = std::max(labels, textWidth(text.view(), kTextSize));
    });
  }
  layout.left = std::max(kMinimumLeft, labels + kLabelGap + 30);
  layout.axisName = std::min(layout.left - 62, layout.left - kLabelGap - labels - 12);
  layout.right = layout.left + SessionPlot::kColumns;
  // The last minute's label is centred on the right edge.
  double last = 0;
  forEachMinute(minutes,
                [&](double, const NumberText& text) { last = textWidth(text.view(), kTextSize); });
  layout.width = layout.right + std::max(kMinimumRight, last / 2 + 10);
  return layout;
}

// Starts a text element at x, y, standing against that point as anchor says
// ("start", "middle" or "end"); further attributes and the text follow.
SvgWriter& startText(SvgWriter& svg, double x, double y, std::string_view anchor) {
  return svg.start("text").attribute("x", x, 1).attribute("y", y, 1).attribute("text-anchor",
                                                                               anchor);
}

// A straight line of the grid: from x, y across (direction 'h') or down
// ('v') by length.
struct Rule {
  double x;
  double y;
  char direction;
  double length;
};

// Adds a rule to a path's data.
void appendRule(OutputBuffer& path, const Rule& rule) {
  path.append("M");
  path.append(NumberText(rule.x, 1).view());
  path.append(",");
  path.append(NumberText(rule.y, 1).view());
  path.append(std::string_view(&rule.direction, 1));
  path.append(NumberText(rule.length, 1).view());
}

void endGrid(SvgWriter& svg) {
  svg.endAttribute().attribute("stroke", "#e4e4e4").attribute("fill", "none").end();
}

void writeDocumentStart(SvgWriter& svg, const Layout& layout) {
  svg.document().attribute("width", layout.width, 0).attribute("height", layout.height, 0);
  OutputBuffer& viewBox = svg.beginAttribute("viewBox");
  viewBox.append("0 0 ");
  viewBox.append(NumberText(layout.width, 0).view());
  viewBox.append(" ");
  viewBox.append(NumberText(layout.height, 0).view());
  svg.endAttribute().attribute("font-family", "sans-serif").attribute("font-size", "13").children();
}

void writeBackground(SvgWriter& svg) {
  svg.start("rect")
      .attribute("width", "100%")
      .attribute("height", "100%")
      .attribute("fill", "#fafafa");
  svg.end();
}

// What the session spans, as the subtitle and the description say it: "612
// segments; beat frequency 9.0 to 41.0 Hz; carrier 58.0 to 122.0 Hz".
void appendSpan(SvgWriter& svg, std::size_t segments, const Extremes& extremes) {
  if (!extremes.any) {
    svg.appendText("no segments");
    return;
  }
  char digits[32];
  const char* end = std::to_chars(digits, digits + sizeof digits, segments).ptr;
  const auto range = [&](const PlotRange& r) {
    svg.appendText(NumberText(r.lowest, 1).view())
        .appendText(" to ")
        .appendText(NumberText(r.highest, 1).view())
        .appendText(" Hz");
  };
  svg.appendText(std::string_view(digits, static_cast<std::size_t>(end - digits)))
      .appendText(segments == 1 ? " segment" : " segments")
      .appendText("; beat frequency ");
  range(extremes.beat);
  svg.appendText("; carrier ");
  range(extremes.carrier);
}

// The picture's text alternative: its title is the command that makes the
// session, its description what it shows.
void writeDescription(SvgWriter& svg, std::string_view title, std::int32_t sessionlength,
                      std::size_t segments, const Extremes& extremes) {
  svg.start("title").text(title);
  svg.start("desc").beginText().appendText(
      "The beat frequency (above) and the carrier (below) of a session of ");
  char digits[16];
  const char* end = std::to_chars(digits, digits + sizeof digits, sessionlength).ptr;
  svg.appendText(std::string_view(digits, static_cast<std::size_t>(end - digits)))
      .appendText(sessionlength == 1 ? " minute: " : " minutes: ");
  appendSpan(svg, segments, extremes);
  svg.appendText(".").endText();
}

// The command that makes the session, a line each of the given pieces, and
// what the session spans.
void writeTitle(SvgWriter& svg, const Layout& layout, std::span<const std::string_view> title,
                std::size_t segments, const Extremes& extremes) {
  double baseline = kFirstTitleLine;
  for (const std::string_view line : title) {
    startText(svg, layout.left, baseline, "start")
        .attribute("font-size", "17")
        .attribute("font-weight", "bold")
        .text(line);
    baseline += kTitleLine;
  }
  startText(svg, layout.left, layout.summary, "start").attribute("fill", "#555555").beginText();
  appendSpan(svg, segments, extremes);
  svg.endText();
}

// The frame of a panel, its grid at round values, their labels and the name
// of its axis.
void writePanel(SvgWriter& svg, const Layout& layout, const Scale& scale, std::string_view name) {
  svg.start("rect")
      .attribute("x", layout.left, 1)
      .attribute("y", scale.top, 1)
      .attribute("width", static_cast<long long>(SessionPlot::kColumns))
      .attribute("height", scale.height, 1)
      .attribute("fill", "#ffffff")
      .attribute("stroke", "#444444")
      .end();
  forEachTick(scale, [&](double value, const NumberText& text) {
    startText(svg, layout.left - kLabelGap, scale.y(value) + 4, "end").text(text.view());
  });
  OutputBuffer& rules = svg.start("path").beginAttribute("d");
  forEachTick(scale, [&](double value, const NumberText&) {
    appendRule(rules, {layout.left, scale.y(value), 'h', SessionPlot::kColumns});
  });
  endGrid(svg);
  const double middle = scale.top + scale.height / 2;
  OutputBuffer& turn =
      startText(svg, layout.axisName, middle, "middle").beginAttribute("transform");
  turn.append("rotate(-90 ");
  turn.append(NumberText(layout.axisName, 1).view());
  turn.append(" ");
  turn.append(NumberText(middle, 1).view());
  turn.append(")");
  svg.endAttribute().text(name);
}

// The session's minutes along both panels, labelled below; and where the
// last segment ends, when that is past the end of the axis.
void writeTimeAxis(SvgWriter& svg, const Layout& layout, double pixelsPerMinute, double lastEnd) {
  const double minutes = SessionPlot::kColumns / pixelsPerMinute;
  forEachMinute(minutes, [&](double value, const NumberText& text) {
    startText(svg, layout.left + value * pixelsPerMinute, layout.bottom + 20, "middle")
        .text(text.view());
  });
  OutputBuffer& rules = svg.start("path").beginAttribute("d");
  forEachMinute(minutes, [&](double value, const NumberText&) {
    const double x = layout.left + value * pixelsPerMinute;
    for (const Scale* scale : {&layout.beat, &layout.carrier}) {
      appendRule(rules, {x, scale->top, 'v', scale->height});
    }
  });
  endGrid(svg);
  startText(svg, (layout.left + layout.right) / 2, layout.bottom + 50, "middle")
      .text("time (minutes)");
  // Only an end that its two decimals show to be past the axis: the float
  // running time of a session often ends a hair past its length.
  if (lastEnd - minutes >= 0.005) {
    startText(svg, layout.right, layout.bottom + 50, "end")
        .attribute("fill", "#555555")
        .beginText()
        .appendText("the last segment ends at ")
        .appendText(NumberText(lastEnd, 2).view())
        .appendText(" minutes")
        .endText();
  }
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

void writeBoundaries(SvgWriter& svg, const Layout& layout, const SessionPlot::Columns& columns) {
  bool any = false;
  forEachClearBoundary(columns, [&](double) { any = true; });
  if (!any) return;
  OutputBuffer& rules = svg.start("path").beginAttribute("d");
  forEachClearBoundary(columns, [&](double x) {
    for (const Scale* scale : {&layout.beat, &layout.carrier}) {
      appendRule(rules, {layout.left + x, scale->top, 'v', scale->height});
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
void writeLine(SvgWriter& svg, const Layout& layout, const SessionPlot::Columns& columns,
               PlotRange PlotColumn::*range, const Scale& scale, std::string_view colour) {
  StepPath path(svg.start("path").beginAttribute("d"));
  for (std::size_t at = 0; at < columns.size(); ++at) {
    const PlotColumn& c = columns[at];
    if (!c.used) {
      path.lift();
      continue;
    }
    const PlotRange& r = c.*range;
    const double x = layout.left + static_cast<double>(at);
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

// The title cut into lines at its spaces, each as wide as a line may be.
std::vector<std::string_view> titleLines(std::string_view title) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t fits = 0;  // the end of the longest start of the line that fits
  for (std::size_t at = 0; at <= title.size(); ++at) {
    if (at != title.size() && title[at] != ' ') continue;
    if (fits > start && textWidth(title.substr(start, at - start), kTitleSize, true) > kTitleRoom) {
      lines.push_back(title.substr(start, fits - start));
      start = fits + 1;
    }
    fits = at;
  }
  lines.push_back(title.substr(start));
  return lines;
}

}  // namespace

SessionPlot::SessionPlot(std::string title, std::int32_t sessionlength)
    : title_(std::move(title)),
      titleLines_(titleLines(title_)),
      sessionlength_(sessionlength),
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

PlotGeometry SessionPlot::write(OutputBuffer& out) {
  double lastEnd = 0;
  if (pending_) {  // the last segment ends after its own length
    const auto start = static_cast<double>(last_.time);
    lastEnd = start + static_cast<double>(last_.seglen) / 60.0;
    fill(last_, start, lastEnd);
    pending_ = false;
  }
  const Extremes extremes = extremesOf(columns_);
  const double minutes = kColumns / pixelsPerMinute_;
  const Layout layout = layoutFor(titleLines_.size(), extremes.any ? &extremes : nullptr, minutes);

  SvgWriter svg(out);
  writeDocumentStart(svg, layout);
  writeDescription(svg, title_, sessionlength_, segments_, extremes);
  writeBackground(svg);
  writeTitle(svg, layout, titleLines_, segments_, extremes);
  if (extremes.any) {
    writePanel(svg, layout, layout.beat, "beat frequency (Hz)");
    writePanel(svg, layout, layout.carrier, "carrier (Hz)");
    writeTimeAxis(svg, layout, pixelsPerMinute_, lastEnd);
    writeBoundaries(svg, layout, columns_);
    writeLine(svg, layout, columns_, &PlotColumn::beat, layout.beat, "#1f5fbf");
    writeLine(svg, layout, columns_, &PlotColumn::carrier, layout.carrier, "#c0392b");
  }
  svg.close("svg");
  PlotGeometry geometry;
  // The size as the document states it, in whole units.
  const auto stated = [](double value) {
    const NumberText text(value, 0);
    return std::strtod(std::string(text.view()).c_str(), nullptr);
  };
  geometry.width = stated(layout.width);
  geometry.height = stated(layout.height);
  geometry.left = layout.left;
  geometry.right = layout.right;
  geometry.minutes = minutes;
  geometry.panels = extremes.any;
  geometry.smallestText = kTextSize;
  if (extremes.any) {
    geometry.top = layout.beat.top;
    geometry.bottom = layout.bottom;
  }
  return geometry;
}

}  // namespace rnd
