#include "app/plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run.h"
#include "memory_files.h"
#include "test_support.h"
#include "text/byte_sink.h"
#include "tone/tone_renderer.h"

namespace rnd {
namespace {

using testing::count;
using testing::kClock;

// A run of these arguments over a header in memory, its console and its
// messages kept.
struct Ran {
  testing::MemoryFiles files;
  std::string out;
  std::string err;
  RunReport report;
};

Ran runWith(const std::vector<std::string_view>& arguments, std::optional<std::string> header) {
  Ran ran;
  ran.files.header = std::move(header);
  testing::AppendingSink out(ran.out, 0, 0);
  testing::AppendingSink err(ran.err, 0, 0);
  ran.report = runSession(arguments, kClock, ran.files, out, err);
  return ran;
}

SessionPlan planOf(const std::vector<std::string_view>& arguments,
                   const std::optional<std::string>& header) {
  const RunPlan plan = planRun(arguments, kClock);
  const std::string_view bytes = header ? std::string_view(*header) : std::string_view();
  return planSession(plan, header ? &bytes : nullptr);
}

// The plan's size of rnd.nps, segments and length against the run's own
// file, for settings that make numbers of every length and sign, and for
// headers of every kind the copy treats apart.
TEST(Plan, SizeAndSegmentsAreThoseOfTheRun) {
  const std::vector<std::vector<std::string_view>> settings = {
      {"rnd"},
      {"rnd", "--seed:7", "--minutes:45", "--beatfreq:1:3"},
      {"rnd", "--seed:4242", "--beatfreq:-50:50", "--carrier:-100:3"},
      {"rnd", "--seed:99", "--minutes:20", "--seglen:1:1", "--beatfreq:100000:100005"},
      {"rnd", "--seed:5", "--minutes:10", "--seglen:-2:3"},  // the running time goes back at times
      {"rnd", "--seed:1", "--minutes:0"},
      {"rnd", "--minutes:-5", "--plot"},
  };
  struct Header {
    const char* name;
    std::optional<std::string> bytes;
    HeaderKind kind;
  };
  const std::vector<Header> headers = {
      {"none", std::nullopt, HeaderKind::kNone},
      {"CR LF", std::string("<a>\r\n<b>\r\n"), HeaderKind::kText},
      {"LF", std::string("<a>\n<b>\n\n"), HeaderKind::kText},            // each LF grows by a CR
      {"lone CR", std::string("<a>\r<b>\r"), HeaderKind::kText},         // a CR stays as it is
      {"mark", std::string("\xEF\xBB\xBF<a>\n"), HeaderKind::kText},
      {"Ctrl-Z", std::string("<a>\n\x1A<b>\n"), HeaderKind::kText},      // ends the copy
      {"UTF-16", std::string("\xFF\xFE<\0a\0", 6), HeaderKind::kUtf16},  // copied not at all
      {"empty", std::string(), HeaderKind::kEmpty},
  };
  for (const auto& arguments : settings) {
    for (const Header& header : headers) {
      const std::string row = std::string(arguments.back()) + ", header " + header.name;
      const Ran ran = runWith(arguments, header.bytes);
      const SessionPlan plan = planOf(arguments, header.bytes);
      EXPECT_EQ(plan.header, header.kind) << row;
      EXPECT_EQ(plan.status, ran.report.status) << row;
      EXPECT_EQ(plan.bytes, ran.files.sessionBytes.size()) << row;
      EXPECT_EQ(plan.session.segments, count(ran.files.sessionBytes, "<track0_points>")) << row;
      // The length of the tone track, as its renderer measures it, in samples.
      const RunPlan run = planRun(arguments, kClock);
      const ToneSpan tones = measureTones(run.settings, static_cast<std::uint32_t>(run.seed), 1000);
      EXPECT_NEAR(plan.session.minutes * 60.0, static_cast<double>(tones.length) / 1000.0, 0.001)
          << row;
    }
  }
}

// What each refusal concerns, against the run's own status and message.
TEST(Plan, RefusalsNameTheirOptionAndValues) {
  struct Row {
    std::vector<std::string_view> arguments;
    int status;
    std::string_view option;
    bool first;
    bool second;
    std::int64_t mostMinutes;
  };
  const std::vector<Row> rows = {
      {{"rnd", "-h"}, 1, "", false, false, 0},
      {{"rnd", "--bogus"}, 1, "", false, false, 0},
      {{"rnd", "--beatfreq:99999999999:5"}, 2, kBeatfreqOption, true, false, 0},
      {{"rnd", "--beatfreq:9:999999999"}, 2, kBeatfreqOption, false, true, 0},
      {{"rnd", "--beatfreq:-999999999:999999999"}, 2, kBeatfreqOption, true, true, 0},
      {{"rnd", "--seglen:1:99999999999"}, 2, kSeglenOption, false, true, 0},
      {{"rnd", "--seglen:0:0"}, 2, kSeglenOption, true, true, 0},
      {{"rnd", "--seglen:-3:0"}, 2, kSeglenOption, true, true, 0},
      {{"rnd", "--seglen:-10:3"}, 2, kSeglenOption, true, false, 0},  // drifts back on average
      {{"rnd", "--seglen:-2147483648:2147483647"}, 2, kSeglenOption, true, false, 0},
      {{"rnd", "--carrier:1:99999999999"}, 2, kCarrierOption, false, true, 0},
      {{"rnd", "--minutes:99999999999"}, 2, kMinutesOption, true, false, 0},
      {{"rnd", "--seed:abc"}, 2, kSeedOption, true, false, 0},
      {{"rnd", "--wav:7999"}, 2, kWaveRateOption, true, false, 0},
      {{"rnd", "--wav", "--noise:41"}, 2, kNoiseLevelOption, true, false, 0},
      // 1/60 of a minute is absorbed from 2^19 minutes on, 5/60 from 2^21.
      {{"rnd", "--minutes:600000", "--seglen:1:1"}, 2, kMinutesOption, true, false, 524288},
      {{"rnd", "--minutes:3000000"}, 2, kMinutesOption, true, false, 2097152},
  };
  for (const Row& row : rows) {
    const std::string name(row.arguments.back());
    const RunPlan plan = planRun(row.arguments, kClock);
    const Ran ran = runWith(row.arguments, std::nullopt);
    EXPECT_EQ(ran.report.status, row.status) << name;
    EXPECT_EQ(planSession(plan, nullptr).status, row.status) << name;
    EXPECT_EQ(plan.usage, row.status == 1) << name;
    ASSERT_EQ(plan.refusal.has_value(), row.status == 2) << name;
    if (!plan.refusal) continue;
    EXPECT_EQ(plan.refusal->option, row.option) << name;
    EXPECT_EQ(plan.refusal->first, row.first) << name;
    EXPECT_EQ(plan.refusal->second, row.second) << name;
    EXPECT_EQ(plan.refusal->mostMinutes, row.mostMinutes) << name;
    // The program's own message names the same option.
    EXPECT_EQ(ran.err.rfind("rnd: " + std::string(row.option), 0), 0u) << ran.err;
  }
}

TEST(Plan, TheMostMinutesAreTaken) {
  EXPECT_FALSE(planRun(std::vector<std::string_view>{"rnd", "--minutes:2097152"}, kClock).refusal);
  EXPECT_TRUE(planRun(std::vector<std::string_view>{"rnd", "--minutes:2097153"}, kClock).refusal);
}

TEST(Plan, SeedIsTheOptionsOrTheClock) {
  EXPECT_EQ(planRun(std::vector<std::string_view>{"rnd"}, kClock).seed,
            static_cast<std::uint64_t>(kClock));
  EXPECT_EQ(planRun(std::vector<std::string_view>{"rnd", "--seed:18446744073709551615"}, kClock)
                .seed,
            UINT64_MAX);
}

// What the plan says of each kind of header, and the status the run ends
// with: 5, with nothing of it copied, for UTF-16 and UTF-32 alike.
TEST(Plan, HeaderKinds) {
  const struct {
    std::string bytes;
    HeaderKind kind;
    bool markup;
    int status;
  } rows[] = {
      {"<npsession>", HeaderKind::kText, true, kExitSuccess},
      {"\xEF\xBB\xBF<npsession>", HeaderKind::kText, true, kExitSuccess},
      {"None\n", HeaderKind::kText, false, kExitSuccess},
      {std::string("\x89PNG\r\n\x1A\n\0\0", 10), HeaderKind::kNotText, false, kExitSuccess},
      {std::string("\xFE\xFF\0<", 4), HeaderKind::kUtf16, false, kExitHeader},
      {std::string("\0<\0n", 4), HeaderKind::kUtf16, false, kExitHeader},
      {std::string("\xFF\xFE\0\0<\0\0\0", 8), HeaderKind::kUtf32, false, kExitHeader},
      {std::string("\0\0\xFE\xFF\0\0\0<", 8), HeaderKind::kUtf32, false, kExitHeader},
      {std::string("<\0\0\0", 4), HeaderKind::kUtf32, true, kExitHeader},
      {std::string("\0\0\0<", 4), HeaderKind::kUtf32, false, kExitHeader},
  };
  for (const auto& row : rows) {
    const std::string_view bytes(row.bytes);
    const SessionPlan plan = planSession(planRun(std::vector<std::string_view>{"rnd"}, kClock), &bytes);
    EXPECT_EQ(plan.header, row.kind) << row.bytes.size();
    EXPECT_EQ(plan.headerIsMarkup, row.markup) << row.bytes.size();
    EXPECT_EQ(plan.status, row.status) << row.bytes.size();
    EXPECT_EQ(plan.headerRefused, row.status == kExitHeader) << row.bytes.size();
    EXPECT_TRUE(!plan.headerRefused || plan.headerBytes == 0) << row.bytes.size();
  }
}

// A run written in steps of any size writes what one written at once does.
TEST(SessionRun, StepsOfAnySizeGiveTheSameFile) {
  const std::vector<std::string_view> arguments = {"rnd", "--seed:3", "--minutes:60", "--plot"};
  const Ran whole = runWith(arguments, testing::kHeader);
  for (const std::uint64_t piece : {std::uint64_t{1}, std::uint64_t{4096}, std::uint64_t{1} << 20}) {
    testing::MemoryFiles files;
    files.header = testing::kHeader;
    std::string out;
    std::string err;
    testing::AppendingSink outSink(out, 0, 0);
    testing::AppendingSink errSink(err, 0, 0);
    SessionRun run(arguments, kClock, files, outSink, errSink);
    std::uint64_t steps = 0;
    std::uint64_t before = run.sessionWritten();
    while (run.step(piece)) {
      ++steps;
      // Each step ends once the piece has gone out, at the next write of the buffer.
      EXPECT_GE(run.sessionWritten() - before, piece) << piece;
      before = run.sessionWritten();
    }
    const RunReport report = run.finish();
    EXPECT_EQ(report.status, 0);
    EXPECT_EQ(files.sessionBytes, whole.files.sessionBytes) << piece;
    EXPECT_EQ(files.pictureBytes, whole.files.pictureBytes) << piece;
    EXPECT_EQ(out, whole.out) << piece;
    EXPECT_GT(steps, piece < 4096 ? 5u : 0u) << piece;
    ASSERT_NE(run.pictureGeometry(), nullptr);
    EXPECT_TRUE(run.pictureGeometry()->panels);
  }
}

}  // namespace
}  // namespace rnd
