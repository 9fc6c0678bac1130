#include "session/session_plot.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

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

std::string fixedText(double value, int decimals) {
  char text[64];
  const auto end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return std::string(text, end.ptr);
}

void appendFixed(OutputBuffer& out, double value, int decimals) {
  out.append(fixedText(value, decimals));
}

void appendInteger(OutputBuffer& out, long long value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value);
  out.append(std::string_view(text, static_cast<std::size_t>(end.ptr - text)));
}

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

// A step line written as an SVG path in tenths of a pixel, merging the points
// of a horizontal run into its two ends.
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
    appendInteger(out_, value / 10);
    const char digit[] = {'.', static_cast<char>('0' + value % 10)};
    out_.append(std::string_view(digit, 2));
  }

  OutputBuffer& out_;
  bool started_ = false;
  bool held_ = false;
  long long x_ = 0;
  long long y_ = 0;
};

// Where a text stands against its point.
enum class Anchor { kStart, kMiddle, kEnd };

void text(OutputBuffer& out, double x, double y, Anchor anchor, std::string_view extra,
          std::string_view content) {
  out.append("<text x=\"");
  appendFixed(out, x, 1);
  out.append("\" y=\"");
  appendFixed(out, y, 1);
  out.append(anchor == Anchor::kStart    ? "\" text-anchor=\"start\""
             : anchor == Anchor::kMiddle ? "\" text-anchor=\"middle\""
                                         : "\" text-anchor=\"end\"");
  out.append(extra);
  out.append(">");
  out.append(content);
  out.append("</text>\n");
}

// Adds to path a straight line from x, y: across to x + length when
// direction is 'h', down to y + length when it is 'v'.
void addRule(std::string& path, double x, double y, char direction, double length) {
  path.append("M").append(fixedText(x, 1)).append(",").append(fixedText(y, 1));
  path.push_back(direction);
  path.append(fixedText(length, 1));
}

// The frame of a panel, its grid at round values, their labels and the name
// of its axis.
void panel(OutputBuffer& out, const Scale& scale, std::string_view name) {
  out.append("<rect x=\"");
  appendFixed(out, kLeft, 1);
  out.append("\" y=\"");
  appendFixed(out, scale.top, 1);
  out.append("\" width=\"");
  appendInteger(out, SessionPlot::kColumns);
  out.append("\" height=\"");
  appendFixed(out, scale.height, 1);
  out.append("\" fill=\"#ffffff\" stroke=\"#444444\"/>\n");
  const Ticks ticks = ticksFor(scale.high - scale.low, 6);
  std::string grid;
  // Each tick is a whole multiple of the step, so no error adds up.
  for (double k = std::ceil(scale.low / ticks.step); k * ticks.step <= scale.high; ++k) {
    const double value = k * ticks.step + 0.0;  // + 0.0: never a label "-0"
    const double y = scale.y(value);
    text(out, kLeft - 8, y + 4, Anchor::kEnd, "", fixedText(value, ticks.decimals));
    addRule(grid, kLeft, y, 'h', SessionPlot::kColumns);
  }
  out.append("<path d=\"");
  out.append(grid);
  out.append("\" stroke=\"#e4e4e4\" fill=\"none\"/>\n");
  const double middle = scale.top + scale.height / 2;
  const std::string turn =
      " transform=\"rotate(-90 " + fixedText(kLeft - 62, 1) + " " + fixedText(middle, 1) + ")\"";
  text(out, kLeft - 62, middle, Anchor::kMiddle, turn, name);
}

}  // namespace

SessionPlot::SessionPlot(const Settings& settings, std::uint64_t seed)
    : settings_(settings),
      seed_(seed),
      pixelsPerMinute_(kColumns / static_cast<double>(std::max(settings.sessionlength, 1))) {}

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
    Column& c = columns_[static_cast<std::size_t>(at)];
    auto take = [&](Range& range, float value) {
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
  if (pending_) {
    const auto start = static_cast<double>(last_.time);
    fill(last_, start, start + static_cast<double>(last_.seglen) / 60.0);
    pending_ = false;
  }

  // The extremes over all columns are those of the session.
  float beatLow = 0.0f, beatHigh = 0.0f, carrierLow = 0.0f, carrierHigh = 0.0f;
  bool any = false;
  for (const Column& c : columns_) {
    if (!c.used) continue;
    beatLow = any ? std::min(beatLow, c.beat.lowest) : c.beat.lowest;
    beatHigh = any ? std::max(beatHigh, c.beat.highest) : c.beat.highest;
    carrierLow = any ? std::min(carrierLow, c.carrier.lowest) : c.carrier.lowest;
    carrierHigh = any ? std::max(carrierHigh, c.carrier.highest) : c.carrier.highest;
    any = true;
  }
  const Scale beat = scaleFor(kBeatTop, kBeatHeight, beatLow, beatHigh);
  const Scale carrier = scaleFor(kCarrierTop, kCarrierHeight, carrierLow, carrierHigh);

  out.append(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "width=\"");
  appendFixed(out, kWidth, 0);
  out.append("\" height=\"");
  appendFixed(out, kHeight, 0);
  out.append("\" viewBox=\"0 0 ");
  appendFixed(out, kWidth, 0);
  out.append(" ");
  appendFixed(out, kHeight, 0);
  out.append("\" font-family=\"sans-serif\" font-size=\"13\">\n");
  out.append("<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n");

  // The title is the command that makes this session again.
  const Settings& s = settings_;
  std::string title =
      "rnd --seed:" + std::to_string(seed_) + " --minutes:" + std::to_string(s.sessionlength) +
      " --beatfreq:" + std::to_string(s.beatfreqmin) + ":" + std::to_string(s.beatfreqmax) +
      " --seglen:" + std::to_string(s.secondsmin) + ":" + std::to_string(s.secondsmax) +
      " --carrier:" + std::to_string(s.carriermin) + ":" + std::to_string(s.carriermult);
  text(out, kLeft, 32, Anchor::kStart, " font-size=\"17\" font-weight=\"bold\"", title);
  const std::string summary =
      any ? std::to_string(segments_) + (segments_ == 1 ? " segment" : " segments") +
                "; beat frequency " + fixedText(beatLow, 1) + " to " + fixedText(beatHigh, 1) +
                " Hz; carrier " + fixedText(carrierLow, 1) + " to " + fixedText(carrierHigh, 1) +
                " Hz"
          : std::string("no segments");
  text(out, kLeft, 56, Anchor::kStart, " fill=\"#555555\"", summary);

  panel(out, beat, "beat frequency (Hz)");
  panel(out, carrier, "carrier (Hz)");

  // Time: the session's minutes along both panels, labelled below.
  const double minutes = kColumns / pixelsPerMinute_;
  const Ticks ticks = ticksFor(minutes, 10);
  std::string grid;
  for (double k = 0; k * ticks.step <= minutes * (1 + 1e-12); ++k) {
    const double value = k * ticks.step;
    const double x = kLeft + value * pixelsPerMinute_;
    text(out, x, kBottom + 20, Anchor::kMiddle, "", fixedText(value, ticks.decimals));
    for (const Scale* scale : {&beat, &carrier}) {
      addRule(grid, x, scale->top, 'v', scale->height);
    }
  }
  out.append("<path d=\"");
  out.append(grid);
  out.append("\" stroke=\"#e4e4e4\" fill=\"none\"/>\n");
  text(out, (kLeft + kRight) / 2, kBottom + 50, Anchor::kMiddle, "", "time (minutes)");

  // Segment boundaries, where they stand far enough from their neighbours;
  // a column that holds several is too crowded for any of them.
  struct Start {
    double x;
    bool crowded;
  };
  std::vector<Start> starts;
  for (const Column& c : columns_) {
    if (c.boundaries > 0) starts.push_back({static_cast<double>(c.boundary), c.boundaries > 1});
  }
  std::string boundaries;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const double x = starts[i].x;
    if (starts[i].crowded || (i > 0 && x - starts[i - 1].x < kBoundaryGap) ||
        (i + 1 < starts.size() && starts[i + 1].x - x < kBoundaryGap)) {
      continue;
    }
    for (const Scale* scale : {&beat, &carrier}) {
      addRule(boundaries, kLeft + x, scale->top, 'v', scale->height);
    }
  }
  if (!boundaries.empty()) {
    out.append("<path d=\"");
    out.append(boundaries);
    out.append("\" stroke=\"#b8c4d8\" stroke-dasharray=\"3,3\" fill=\"none\"/>\n");
  }

  // The two lines: per column, the value at its left edge, the extremes in
  // the order that keeps a single step square, and the value at its right.
  const auto line = [&](Range Column::*range, const Scale& scale, std::string_view colour) {
    out.append("<path d=\"");
    StepPath path(out);
    for (std::size_t at = 0; at < columns_.size(); ++at) {
      const Column& c = columns_[at];
      if (!c.used) {
        path.lift();
        continue;
      }
      const Range& r = c.*range;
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
    out.append("\" stroke=\"");
    out.append(colour);
    out.append("\" stroke-width=\"1.2\" fill=\"none\" stroke-linejoin=\"round\"/>\n");
  };
  line(&Column::beat, beat, "#1f5fbf");
  line(&Column::carrier, carrier, "#c0392b");
  out.append("</svg>\n");
}

}  // namespace rnd
