// rnd --wav in whole runs, in process, over files in memory: what rnd.wav
// holds, the line that gives its size, and what becomes of it and of an
// earlier one when something fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/outcome.h"
#include "app/run.h"
#include "memory_files.h"
#include "test_support.h"
#include "tone/wave_writer.h"

namespace rnd {
namespace {

using testing::kClock;
using testing::MemoryFiles;

struct Result {
  RunReport report;
  std::string out;
  std::string err;
};

Result runWith(MemoryFiles& files, const std::vector<std::string_view>& arguments) {
  testing::StringSink out;
  testing::StringSink err;
  Result result{runSession(arguments, kClock, files, out, err), "", ""};
  result.out = out.text();
  result.err = err.text();
  return result;
}

// The tone track of settings at rate, with noise at a level or none, as the
// writer writes it.
std::string waveOf(const Settings& settings, std::uint32_t seed, std::int32_t rate,
                   std::optional<std::int32_t> noise = std::nullopt) {
  testing::StringSink sink;
  EXPECT_EQ(
      writeWave(sink, settings, seed, waveLayout(rate, waveFrames(settings, seed, rate)), noise),
      0);
  return sink.text();
}

std::string message(const std::string& what, int error) {
  return "rnd: " + what + ": " + std::strerror(error) + "\n";
}

// rnd.wav holds the tone track of the run's session (its settings, its seed
// or the clock, at its rate, with the noise of --noise); the console has one
// line more, after the summary, with rnd.wav's size; rnd.nps and the rest of
// the console are as without --wav.
TEST(WaveRun, WritesTheSessionsToneTrackAndSaysItsSizeAfterTheSummary) {
  struct Row {
    std::vector<std::string_view> arguments;
    Settings settings;
    std::uint32_t seed;
    std::int32_t rate;
    std::optional<std::int32_t> noise = std::nullopt;
  };
  const Settings twoMinutes{2, 9, 41, 1, 5, 40, 2};
  const Settings oneMinute{1, 9, 41, 1, 5, 40, 2};
  const Settings other{1, 4, 12, 10, 20, 200, 0};
  const Row rows[] = {
      {{"rnd", "--minutes:2", "--wav"}, twoMinutes, static_cast<std::uint32_t>(kClock), 44100},
      {{"rnd", "--wav:8000", "--minutes:2", "--seed:77"}, twoMinutes, 77, 8000},
      {{"rnd", "--seed:4294967301", "--wav:192000", "--minutes:1", "--beatfreq:4:12",
        "--seglen:10:20", "--carrier:200:0"},
       other,
       5,
       192000},
      {{"rnd", "--minutes:0", "--wav"},
       Settings{0, 9, 41, 1, 5, 40, 2},
       static_cast<std::uint32_t>(kClock),
       44100},
      {{"rnd", "--noise", "--minutes:1", "--wav:8000", "--seed:5"}, oneMinute, 5, 8000, 6},
      {{"rnd", "--noise:0", "--seed:9", "--wav:22050", "--minutes:1"}, oneMinute, 9, 22050, 0},
      {{"rnd", "--noise:40", "--wav", "--minutes:1"},
       oneMinute,
       static_cast<std::uint32_t>(kClock),
       44100,
       40},
  };
  for (const Row& row : rows) {
    const std::string label(row.arguments[1]);
    MemoryFiles files;
    files.header = testing::kHeader;
    const Result with = runWith(files, row.arguments);
    EXPECT_EQ(with.report.status, kExitSuccess) << label;
    EXPECT_TRUE(with.report.waveWritten) << label;
    ASSERT_TRUE(files.keptWave.has_value()) << label;
    EXPECT_TRUE(*files.keptWave == waveOf(row.settings, row.seed, row.rate, row.noise)) << label;
    EXPECT_EQ(with.err, "") << label;

    std::vector<std::string_view> without;
    for (const std::string_view argument : row.arguments) {
      if (!argument.starts_with("--wav")) without.push_back(argument);
    }
    MemoryFiles plain;
    plain.header = testing::kHeader;
    const Result before = runWith(plain, without);
    EXPECT_TRUE(files.kept == plain.kept) << label;
    EXPECT_FALSE(plain.waveCreated) << label;
    // The banner and the four lines of the summary, then the size.
    std::size_t summaryEnd = 0;
    for (int line = 0; line < 5; ++line) summaryEnd = before.out.find('\n', summaryEnd) + 1;
    const std::string sizeLine = "rnd.wav: " + std::to_string(files.keptWave->size()) + " bytes\n";
    EXPECT_EQ(with.out, before.out.substr(0, summaryEnd) + sizeLine + before.out.substr(summaryEnd))
        << label;
  }
}

enum class Failure { kNone, kCreate, kWrite, kKeep };

// What becomes of rnd.wav when it, or something else, fails: status 8 and
// its message for its own failures, rnd.nps finished all the same; an
// earlier rnd.wav kept unless a whole new one is in place; no rnd.wav at all
// from a run that makes no session or fails to finish rnd.nps.
TEST(WaveRun, FailuresKeepTheEarlierOne) {
  const std::string earlier = "an earlier rnd.wav";
  struct Row {
    const char* name;
    std::vector<std::string_view> arguments;
    Failure wave;
    int sessionWriteError;
    int status;
    std::string err;
    bool created;   // rnd.wav was asked for
    bool replaced;  // a new rnd.wav is in place
  };
  const std::vector<std::string_view> wave = {"rnd", "--wav:8000", "--minutes:1"};
  const Row rows[] = {
      {"nothing fails", wave, Failure::kNone, 0, kExitSuccess, "", true, true},
      {"cannot be created", wave, Failure::kCreate, 0, kExitWave,
       message("cannot create rnd.wav", EACCES), true, false},
      {"a full disk", wave, Failure::kWrite, 0, kExitWave, message("cannot write rnd.wav", ENOSPC),
       true, false},
      {"cannot be put in place", wave, Failure::kKeep, 0, kExitWave,
       message("cannot write rnd.wav", EBUSY), true, false},
      {"rnd.nps fails", wave, Failure::kNone, ENOSPC, kExitSessionFile,
       message("cannot write rnd.nps", ENOSPC), true, false},
      {"the usage text", {"rnd", "--wav", "-h"}, Failure::kNone, 0, kExitUsage, "", false, false},
      {"a refusal",
       {"rnd", "--wav", "--seglen:0:0"},
       Failure::kNone,
       0,
       kExitRefused,
       "rnd: --seglen:0:0: no segment length above 0 can be drawn\n",
       false,
       false},
      {"a rate out of range",
       {"rnd", "--wav:7999"},
       Failure::kNone,
       0,
       kExitRefused,
       "rnd: --wav:7999: not a sample rate (8000 to 192000)\n",
       false,
       false},
      {"a noise level out of range",
       {"rnd", "--wav", "--noise:41"},
       Failure::kNone,
       0,
       kExitRefused,
       "rnd: --noise:41: not a noise level (0 to 40 dB)\n",
       false,
       false},
  };
  for (const Row& row : rows) {
    MemoryFiles files;
    files.header = testing::kHeader;
    files.keptWave = earlier;
    files.sessionWriteError = row.sessionWriteError;
    files.sessionRoom = 100;
    if (row.wave == Failure::kCreate) files.waveCreateError = EACCES;
    if (row.wave == Failure::kWrite) {
      files.waveWriteError = ENOSPC;
      files.waveRoom = 100000;
    }
    if (row.wave == Failure::kKeep) files.waveKeepError = EBUSY;
    const Result result = runWith(files, row.arguments);
    EXPECT_EQ(result.report.status, row.status) << row.name;
    EXPECT_EQ(result.err, row.err) << row.name;
    EXPECT_EQ(files.waveCreated, row.created) << row.name;
    EXPECT_EQ(result.report.waveWritten, row.replaced) << row.name;
    EXPECT_EQ(*files.keptWave != earlier, row.replaced) << row.name;
    EXPECT_EQ(files.waveDropped, row.wave == Failure::kWrite) << row.name;
    const bool finished = row.status == kExitSuccess || row.status == kExitWave;
    EXPECT_EQ(result.report.sessionFinished, finished) << row.name;
  }
}

// --noise without --wav is taken and changes nothing: it is about rnd.wav
// alone, and there is none. A level that does not read is refused all the
// same, as a rate would be.
TEST(WaveRun, NoiseWithoutWaveChangesNothing) {
  const std::vector<std::string_view> plain = {"rnd", "--minutes:1", "--seed:5"};
  MemoryFiles before;
  before.header = testing::kHeader;
  const Result expected = runWith(before, plain);
  for (const std::string_view noise : {"--noise", "--noise:0", "--noise:40"}) {
    std::vector<std::string_view> arguments = plain;
    arguments.push_back(noise);
    MemoryFiles files;
    files.header = testing::kHeader;
    const Result result = runWith(files, arguments);
    EXPECT_EQ(result.report.status, kExitSuccess) << noise;
    EXPECT_FALSE(files.waveCreated) << noise;
    EXPECT_FALSE(result.report.waveWritten) << noise;
    EXPECT_TRUE(files.kept == before.kept) << noise;
    EXPECT_EQ(result.out, expected.out) << noise;
    EXPECT_EQ(result.err, "") << noise;
  }
  MemoryFiles files;
  files.header = testing::kHeader;
  const Result refused = runWith(files, {"rnd", "--minutes:1", "--noise:x"});
  EXPECT_EQ(refused.report.status, kExitRefused);
  EXPECT_EQ(refused.err, "rnd: --noise:x: not a noise level (0 to 40 dB)\n");
  EXPECT_FALSE(files.waveCreated);
}

}  // namespace
}  // namespace rnd
