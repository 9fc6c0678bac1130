#include "app/console.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app/platform.h"
#include "session/session_writer.h"
#include "test_sinks.h"
#include "text/files.h"

namespace rnd {
namespace {

using testing::StringSink;

template <typename Print>
std::string printed(Print print) {
  StringSink sink;
  OutputBuffer out(sink);
  print(out);
  out.flush();
  return sink.text();
}

TEST(Console, BannerCarriesTheBuildDateAndTime) {
  const std::string banner = printed([](OutputBuffer& out) { printBanner(out); });
  EXPECT_TRUE(std::regex_match(
      banner, std::regex("Tarquelvix KV7 RND V1\\.1 "
                         "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-9]{4} "
                         "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\n")))
      << banner;
}

TEST(Console, Summary) {
  struct Row {
    Settings settings;
    const char* expected;
  };
  Settings noMultiplier;
  noMultiplier.carriermin = 60;
  noMultiplier.carriermult = 0;
  Settings odd{-5, -3, 700, 0, -2, -40, -1};
  const Row rows[] = {
      {Settings{},
       "session length: 30 minutes\n"
       "Beat Frequency: 9->41 Hz\n"
       "Segment length 1->5 seconds\n"
       "Carrier: 40 + beatfreq * 2 Hz\n"},
      {noMultiplier,
       "session length: 30 minutes\n"
       "Beat Frequency: 9->41 Hz\n"
       "Segment length 1->5 seconds\n"
       "Carrier: 60 Hz\n"},
      {odd,
       "session length: -5 minutes\n"
       "Beat Frequency: -3->700 Hz\n"
       "Segment length 0->-2 seconds\n"
       "Carrier: -40 + beatfreq * -1 Hz\n"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(printed([&](OutputBuffer& out) { printSummary(out, row.settings); }), row.expected);
  }
}

TEST(Console, ProgressLine) {
  struct Row {
    Segment segment;
    const char* expected;
  };
  const Row rows[] = {
      {{0.0f, 9.3f, 58.599998f, 3}, "  58.6  9.3 3\n"},
      {{1.0f, 41.0f, 122.0f, 5}, " 122.0 41.0 5\n"},
      {{0.0f, -9.3f, 21.4f, -2}, "  21.4 -9.3 -2\n"},
      // 123.45 is 123.449997 as a float, so it rounds down; 123.55 is 123.550003.
      {{0.0f, 123.45f, 1234567.0f, 0}, "1234567.0 123.4 0\n"},
      {{0.0f, 123.55f, 0.0f, 0}, "   0.0 123.6 0\n"},
      {{0.0f, 0.25f, 0.05f, 1}, "   0.1  0.2 1\n"},  // 0.25 is an exact tie: to even
      // The beat frequency of the first row with another carrier.
      {{0.0f, 9.3f, 100.0f, 7}, " 100.0  9.3 7\n"},
      // Too long to keep: made each time.
      {{0.0f, 1e20f, 3e38f, 4},
       "300000000549775575777803994281145270272.0 100000002004087734272.0 4\n"},
  };
  // Each line twice over one set of lines: made, then taken from what was kept.
  ProgressLines lines;
  for (int round = 0; round < 2; ++round) {
    for (const Row& row : rows) {
      EXPECT_EQ(printed([&](OutputBuffer& out) { lines.print(out, row.segment); }), row.expected)
          << round;
    }
  }
}

// The console keeps each message it gave, for the closing note.
TEST(Console, KeepsItsMessages) {
  StringSink out;
  StringSink err;
  Console console(out, err);
  console.report("--seed:x", "not a seed");
  console.reportError("cannot read header.xml", kHeaderInUtf16);
  const std::string given =
      "rnd: --seed:x: not a seed\nrnd: cannot read header.xml: it is UTF-16 text; save it as "
      "UTF-8\n";
  EXPECT_EQ(err.text(), given);
  EXPECT_EQ(console.takeMessages(), given);
}

}  // namespace
}  // namespace rnd
