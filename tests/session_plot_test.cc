#include "plot/session_plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/options.h"
#include "font_widths.h"
#include "schedule/settings.h"
#include "test_support.h"

namespace rnd {
namespace {

// The picture's panels: the beat frequency from y 80 to 410, the carrier
// from 450 to 650, both from x 100 to 1100.
constexpr double kLeft = 100;
constexpr double kRight = 1100;

struct Point {
  double x;
  double y;
  friend bool operator==(const Point&, const Point&) = default;
};
using Line = std::vector<Point>;

std::string draw(std::int32_t minutes, const std::vector<Segment>& segments,
                 const std::string& title = "title") {
  SessionPlot plot(title, minutes);
  for (const Segment& segment : segments) plot.add(segment);
  testing::StringSink sink;
  OutputBuffer out(sink);
  plot.write(out);
  out.flush();
  return sink.text();
}

// The lines of the path drawn with stroke, read from its data: "M x,y"
// starts a line, "L x,y" goes on to a point, "h d" and "v d" move across and
// down by d. Empty when there is no such path.
std::vector<Line> pathOf(const std::string& picture, const std::string& stroke) {
  const std::size_t style = picture.find("\" stroke=\"" + stroke + "\"");
  if (style == std::string::npos) return {};
  const std::size_t start = picture.rfind("<path d=\"", style) + 9;
  const std::string data = picture.substr(start, style - start);
  std::vector<Line> lines;
  const char* at = data.c_str();
  while (*at != '\0') {
    const char command = *at++;
    char* end = nullptr;
    const double first = std::strtod(at, &end);
    at = end;
    Point next{first, 0};
    if (command == 'M' || command == 'L') {
      next.y = std::strtod(at + 1, &end);  // past the comma
      at = end;
    } else {
      const Point from = lines.back().back();
      next = command == 'h' ? Point{from.x + first, from.y} : Point{from.x, from.y + first};
    }
    if (command == 'M') lines.emplace_back();
    lines.back().push_back(next);
  }
  return lines;
}

constexpr const char* kBeatLine = "#1f5fbf";
constexpr const char* kCarrierLine = "#c0392b";
constexpr const char* kBoundaries = "#b8c4d8";

TEST(SessionPlot, EachLineStaysInItsPanelOnItsOwnScale) {
  // Beat frequencies 10 to 20 Hz, carriers 3000 to 5000 Hz: each panel shows
  // its range with 5 % to spare above and below.
  std::vector<Segment> segments;
  for (int i = 0; i < 30; ++i) {
    const auto beat = static_cast<float>(10 + i * 7 % 11);
    segments.push_back({static_cast<float>(i), beat, 1000.0f + beat * 200.0f, 60});
  }
  const std::string picture = draw(30, segments);
  struct Panel {
    const char* stroke;
    double top;     // where the highest value stands
    double bottom;  // where the lowest does
  };
  // y = top + height * (high - value) / (high - low), with the margins.
  for (const Panel& panel : {Panel{kBeatLine, 95.0, 395.0}, Panel{kCarrierLine, 459.1, 640.9}}) {
    const std::vector<Line> lines = pathOf(picture, panel.stroke);
    ASSERT_EQ(lines.size(), 1u) << panel.stroke;
    double highest = 1e9, lowest = -1e9;
    for (const Point& point : lines[0]) {
      EXPECT_GE(point.x, kLeft);
      EXPECT_LE(point.x, kRight);
      highest = std::min(highest, point.y);
      lowest = std::max(lowest, point.y);
    }
    EXPECT_DOUBLE_EQ(highest, panel.top) << panel.stroke;
    EXPECT_DOUBLE_EQ(lowest, panel.bottom) << panel.stroke;
  }
}

TEST(SessionPlot, StepStaysSquareAndRunsAreMerged) {
  // 100 s of 10 Hz, then 80 s of 20 Hz, in 3 minutes: the step falls inside
  // column 555 (at 555.6 pixels), which is drawn as a step at its middle.
  const std::string picture =
      draw(3, {{0.0f, 10.0f, 30.0f, 100}, {100.0f / 60.0f, 20.0f, 50.0f, 80}});
  // The scale runs from 9.5 to 20.5 Hz: y = 80 + 330 * (20.5 - value) / 11.
  const std::vector<Line> beat = pathOf(picture, kBeatLine);
  ASSERT_EQ(beat.size(), 1u);
  EXPECT_EQ(beat[0], (Line{{100.0, 395.0}, {655.5, 395.0}, {655.5, 95.0}, {1100.0, 95.0}}));
}

TEST(SessionPlot, BoundariesTooCloseTogetherAreLeftOut) {
  // At 100 pixels a minute: starts 3 pixels apart are left out, 6 apart are
  // drawn, and two in one column crowd it.
  std::vector<Segment> segments;
  for (const float minute : {0.0f, 1.0f, 1.03f, 3.0f, 3.06f, 6.0f, 8.0f, 8.004f, 9.0f}) {
    segments.push_back({minute, 10.0f, 60.0f, 1});
  }
  const std::string picture = draw(10, segments);
  std::vector<double> drawn;
  for (const Line& rule : pathOf(picture, kBoundaries)) {
    ASSERT_EQ(rule.size(), 2u);
    EXPECT_EQ(rule[0].x, rule[1].x) << "a boundary is vertical";
    drawn.push_back(rule[0].x);
  }
  // Each boundary runs down both panels.
  EXPECT_EQ(drawn, (std::vector<double>{400, 400, 406, 406, 700, 700, 1000, 1000}));

  EXPECT_TRUE(pathOf(draw(10, {segments[0], segments[1], segments[2]}), kBoundaries).empty())
      << "no boundary far enough from the others: no path at all";
}

TEST(SessionPlot, ValuesBeforeTheStartOrAfterTheEndAreDrawnAtTheEdge) {
  // 30 Hz from half a minute before the start, 10 Hz past the end, 40 Hz
  // after the end. The scale runs from 8.5 to 41.5 Hz: y = 80 + 10 * (41.5 - value).
  const std::string picture =
      draw(1, {{-0.5f, 30.0f, 100.0f, 60}, {0.5f, 10.0f, 60.0f, 90}, {2.0f, 40.0f, 120.0f, 30}});
  const std::vector<Line> beat = pathOf(picture, kBeatLine);
  ASSERT_EQ(beat.size(), 1u);
  EXPECT_EQ(beat[0], (Line{{100.0, 195.0},
                           {600.0, 195.0},
                           {600.0, 395.0},
                           {1099.5, 395.0},
                           {1099.5, 95.0},
                           {1100.0, 95.0}}));
  EXPECT_NE(picture.find(">3 segments; beat frequency 10.0 to 40.0 Hz; carrier 60.0 to 120.0 Hz<"),
            std::string::npos);
}

// A negative length runs backwards from the segment's start: drawn over the
// half minute before it.
TEST(SessionPlot, SegmentOfNegativeLengthIsDrawnBackwards) {
  const std::vector<Line> beat = pathOf(draw(1, {{0.5f, 20.0f, 80.0f, -30}}), kBeatLine);
  ASSERT_EQ(beat.size(), 1u);
  ASSERT_FALSE(beat[0].empty());
  EXPECT_EQ(beat[0].front().x, kLeft);
  EXPECT_EQ(beat[0].back().x, 600.0);
}

// Where the last segment runs past the session's length, a note says where
// it ends; not when the two are closer than the note's two decimals show.
TEST(SessionPlot, LastSegmentPastTheEndIsNamedWhenItShows) {
  struct Row {
    float start;
    std::int32_t seglen;
    std::string note;  // empty: none
  };
  const Row rows[] = {
      {0.5f, 30, ""},                                         // ends at the end exactly
      {0.9833333f, 1, ""},                                    // a float's drift past it
      {0.504f, 30, ""},                                       // 0.004 minutes past: "1.00"
      {0.506f, 30, "the last segment ends at 1.01 minutes"},  // 0.006 past
      {0.5f, 100, "the last segment ends at 2.17 minutes"},
  };
  for (const Row& row : rows) {
    const std::string picture =
        draw(1, {{0.0f, 10.0f, 60.0f, 30}, {row.start, 20.0f, 80.0f, row.seglen}});
    const std::string label = std::to_string(row.start) + " + " + std::to_string(row.seglen) + " s";
    if (row.note.empty()) {
      EXPECT_EQ(picture.find("the last segment ends at"), std::string::npos) << label;
    } else {
      EXPECT_NE(picture.find(">" + row.note + "</text>"), std::string::npos) << label;
    }
  }
}

TEST(SessionPlot, TitleIsWrittenAsTextAndSessionWithoutSegmentsSaysSo) {
  const std::string picture = draw(0, {}, "rnd --seed:1 <&>");
  EXPECT_NE(picture.find(">rnd --seed:1 &lt;&amp;&gt;</text>"), std::string::npos);
  EXPECT_NE(picture.find(">no segments</text>"), std::string::npos);
  EXPECT_TRUE(pathOf(picture, kBeatLine).empty());
}

// The picture's text alternative comes first: the command as its title, and
// a description of what it shows, with the session's minutes.
TEST(SessionPlot, TitleAndDescriptionSayWhatItShows) {
  const std::vector<Segment> segments = {{0.0f, 12.5f, 65.0f, 60}, {1.0f, 4.0f, 48.0f, 60}};
  const struct {
    std::int32_t minutes;
    std::vector<Segment> segments;
    const char* description;
  } rows[] = {
      {2, segments,
       "a session of 2 minutes: 2 segments; beat frequency 4.0 to 12.5 Hz; carrier 48.0 to "
       "65.0 Hz."},
      {1,
       {segments[0]},
       "a session of 1 minute: 1 segment; beat frequency 12.5 to 12.5 Hz; carrier 65.0 to 65.0 "
       "Hz."},
      {-5, {}, "a session of -5 minutes: no segments."},
  };
  for (const auto& row : rows) {
    const std::string picture = draw(row.minutes, row.segments, "rnd --seed:7 <&>");
    const std::size_t root = picture.find("<svg ");
    const std::size_t firstChild = picture.find('<', picture.find('>', root));
    const std::string start = "<title>rnd --seed:7 &lt;&amp;&gt;</title>\n<desc>";
    EXPECT_EQ(picture.substr(firstChild, start.size()), start) << row.minutes;
    EXPECT_NE(picture.find(std::string(row.description) + "</desc>"), std::string::npos)
        << row.minutes << "\n"
        << picture.substr(firstChild, 300);
  }
}

TEST(SessionPlot, LongSessionGivesASmallPicture) {
  Settings settings;
  settings.sessionlength = 3000;
  settings.secondsmax = 1;
  const std::string picture = testing::plotOfSchedule(settings, testing::kClock);
  EXPECT_LT(picture.size(), 200u * 1000u);
  EXPECT_NE(picture.find(" segments; beat frequency 9.0 to 41.0 Hz; "), std::string::npos);
  EXPECT_TRUE(picture.ends_with("</svg>\n"));
}

// The value of attribute name in the element that starts at the beginning
// of element, or "" without it.
std::string attributeOf(std::string_view element, const std::string& name) {
  const std::size_t at = element.find(" " + name + "=\"");
  if (at == std::string::npos || at > element.find('>')) return "";
  const std::size_t start = at + name.size() + 3;
  return std::string(element.substr(start, element.find('"', start) - start));
}

// A text of the picture as the box it covers, set in DejaVu Sans.
struct TextBox {
  std::string text;
  double left, right, top, bottom;
};

std::vector<TextBox> textBoxes(const std::string& picture, const testing::FontWidths& regular,
                               const testing::FontWidths& bold) {
  std::vector<TextBox> boxes;
  for (std::size_t at = picture.find("<text "); at != std::string::npos;
       at = picture.find("<text ", at + 1)) {
    const std::string_view element = std::string_view(picture).substr(at);
    const std::size_t open = element.find('>') + 1;
    std::string text(element.substr(open, element.find("</text>") - open));
    for (const auto& [entity, character] :
         {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"}, std::pair{"&amp;", "&"}}) {
      for (std::size_t e = text.find(entity); e != std::string::npos; e = text.find(entity)) {
        text.replace(e, std::string_view(entity).size(), character);
      }
    }
    const std::string sizeText = attributeOf(element, "font-size");
    const double size = sizeText.empty() ? 13 : std::stod(sizeText);
    const testing::FontWidths& font =
        attributeOf(element, "font-weight") == "bold" ? bold : regular;
    const double x = std::stod(attributeOf(element, "x"));
    const double y = std::stod(attributeOf(element, "y"));
    const double width = font.width(text, size);
    const std::string anchor = attributeOf(element, "text-anchor");
    const double start = anchor == "middle" ? -width / 2 : anchor == "end" ? -width : 0;
    if (attributeOf(element, "transform").starts_with("rotate(-90 ")) {
      // Turned a quarter left about its point: it runs upwards.
      boxes.push_back(
          {text, x - font.ascent(size), x + font.descent(size), y - start - width, y - start});
    } else {
      boxes.push_back(
          {text, x + start, x + start + width, y - font.ascent(size), y + font.descent(size)});
    }
  }
  return boxes;
}

TEST(SessionPlot, EveryTextFitsThePictureAndNoneOverlapsAnother) {
  const testing::FontWidths regular("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const testing::FontWidths bold("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
  if (!regular.loaded() || !bold.loaded()) {
    GTEST_SKIP() << "DejaVu Sans, the widest common face, is not here (Debian: fonts-dejavu-core)";
  }
  struct Row {
    std::vector<std::string> arguments;
    std::uint64_t seed;
  };
  const Row rows[] = {
      {{}, 1766361600},
      {{"--minutes:20", "--beatfreq:-1000:1000", "--seglen:10:200", "--carrier:-100000:-1000"},
       18446744073709551615u},
      {{"--carrier:-2147483648:2147483647"}, 2147483648u},
      {{"--carrier:1000000:2"}, 7},
      {{"--carrier:-2147483648:-2147483648", "--beatfreq:-214748364:214748364", "--minutes:1"}, 7},
      {{"--beatfreq:1:2", "--carrier:0:0"}, 7},
      {{"--minutes:0"}, 7},
      {{"--minutes:1", "--seglen:100:100"}, 7},
      {{"--minutes:1000000", "--seglen:3000:3000"}, 7},
      {{"--minutes:2", "--seglen:-1:3"}, 7},
      {{"--minutes:1000000000", "--seglen:2000000000:2000000000"}, 7},
  };
  std::vector<std::string> pictures;
  for (const Row& row : rows) {
    Settings settings;
    const std::vector<std::string_view> options(row.arguments.begin(), row.arguments.end());
    ASSERT_EQ(applyOptions(options, settings).outcome, OptionsOutcome::kApplied);
    pictures.push_back(testing::plotOfSchedule(settings, row.seed));
  }
  // The longest title there is, over a few made-up segments.
  const Settings widest{-2147483647 - 1, -2147483647 - 1, -2147483647 - 1, -2147483647 - 1,
                        -2147483647 - 1, -2147483647 - 1, -2147483647 - 1};
  pictures.push_back(draw(1, {{0.0f, -3e9f, -4.6e18f, 30}, {0.5f, 3e9f, 4.6e18f, 30}},
                          commandLine(widest, 18446744073709551615u)));

  for (const std::string& picture : pictures) {
    const std::string title = picture.substr(picture.find("font-weight=\"bold\">") + 20, 60);
    const double width = std::stod(attributeOf(picture.substr(picture.find("<svg ")), "width"));
    const double height = std::stod(attributeOf(picture.substr(picture.find("<svg ")), "height"));
    const std::vector<TextBox> boxes = textBoxes(picture, regular, bold);
    ASSERT_GE(boxes.size(), 2u) << title;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const TextBox& a = boxes[i];
      EXPECT_TRUE(a.left >= 0 && a.right <= width && a.top >= 0 && a.bottom <= height)
          << "'" << a.text << "' at " << a.left << ".." << a.right << " x " << a.top << ".."
          << a.bottom << " in " << width << " x " << height << ", in " << title;
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        const TextBox& b = boxes[j];
        const bool apart =
            a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
        EXPECT_TRUE(apart) << "'" << a.text << "' and '" << b.text << "' overlap in " << title;
      }
    }
  }
  // A session without segments draws no axes at all.
  EXPECT_EQ(pictures[6].find("<path"), std::string::npos);
  EXPECT_NE(pictures[6].find(">no segments</text>"), std::string::npos);
  // One whose last segment runs past its length says where it ends.
  EXPECT_NE(pictures[7].find(">the last segment ends at 1.67 minutes</text>"), std::string::npos);
}

}  // namespace
}  // namespace rnd
