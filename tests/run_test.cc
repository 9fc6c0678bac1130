#include "app/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/options.h"
#include "golden.h"
#include "memory_files.h"
#include "plain_session.h"
#include "schedule/random_source.h"
#include "schedule/schedule.h"
#include "test_support.h"

namespace rnd {
namespace {

using testing::afterBanner;
using testing::count;
using testing::readFile;
using testing::runInProcess;
using testing::RunResult;
using testing::WorkFolder;
using testing::writeFile;

using testing::kClock;
using testing::kHeader;
using testing::kHeaderCopy;
// The console summary for the default settings. The beat range is shown in Hz but drawn in tenths,
// so 9->41 stands for draws mapped to 90 to 410.
const std::string kSummary =
    "session length: 30 minutes\n"
    "Beat Frequency: 9->41 Hz\n"
    "Segment length 1->5 seconds\n"
    "Carrier: 40 + beatfreq * 2 Hz\n";

// Each segment takes two draws, the beat first and the length second. One draw more or less, or
// the two swapped, would change the values that follow, so three segments in a row pin the order.
TEST(Run, WholeRunFollowsTheSeed) {
  // Seed 1000000000 draws 18686, 28840, 29787, 31391, 28529, 1806, ...
  //   beat:   90 + 18686 rem 321 = 158 tenths -> 15.8; carrier 40 + 2 * 15.8 = 71.6
  //   length: 1 + 28840 rem 5 = 1 s, so the next segment starts at 1/60 min
  //   beat:   90 + 29787 rem 321 = 345 -> 34.5; carrier 109.0
  //   length: 1 + 31391 rem 5 = 2 s; next start 3/60 = 0.05 min
  //   beat:   90 + 28529 rem 321 = 371 -> 37.1 (37.099998 as a float); carrier 114.199997
  //   length: 1 + 1806 rem 5 = 2 s
  WorkFolder folder;
  writeFile("header.xml", kHeader);
  const RunResult result = runInProcess({"rnd"}, kClock);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const std::string console = afterBanner(result.out);
  // rfind with position 0 can match only at the very start, which makes it a prefix test. The many
  // later progress lines are left unchecked here.
  EXPECT_EQ(console.rfind(kSummary + "  71.6 15.8 1\n 109.0 34.5 2\n 114.2 37.1 2\n", 0), 0u)
      << console;

  const std::string file = readFile("rnd.nps");
  // The length element follows the header copy directly, so the copy has to bring its own last
  // line end.
  const std::string start = kHeaderCopy +
                            "<length>30</length>\r\n"
                            "  <id>23186322</id>\r\n";
  EXPECT_EQ(file.rfind(start, 0), 0u);
  const char* records[][3] = {{"15.800000", "0.000000", "71.599998"},
                              {"34.500000", "0.016667", "109.000000"},
                              {"37.099998", "0.050000", "114.199997"}};
  // The search position moves forward only, so the records must appear in the order of the
  // segments, not just somewhere in the file.
  std::size_t at = 0;
  for (const auto& record : records) {
    const std::string track0 = "<track0_points>\r\n  <graphpoint>" + std::string(record[0]) +
                               "</graphpoint>\r\n  <lowpass_wave>200</lowpass_wave>\r\n  <time>" +
                               record[1] + "</time>\r\n";
    at = file.find(track0, at);
    ASSERT_NE(at, std::string::npos) << record[0];
    const std::size_t pitch = file.find("  <pitch>", at);
    // 9 is the length of the opening text with its two spaces and 8 that of the closing tag.
    // Cutting out exactly that many bytes also catches extra digits after the expected pitch.
    EXPECT_EQ(file.substr(pitch, 9 + std::string(record[2]).size() + 8),
              "  <pitch>" + std::string(record[2]) + "</pitch>");
    // Steps past the start of this match, so that the next search cannot find the same record
    // again.
    ++at;
  }
  // One progress line and two point records a segment.
  const std::size_t lines = count(console, "\n") - 4;
  EXPECT_EQ(count(file, "<track0_points>\r\n"), lines);
  EXPECT_EQ(count(file, "<track1_points>\r\n"), lines);
}

TEST(Run, SameSecondSameSession) {
  WorkFolder folder;
  const RunResult first = runInProcess({"rnd", "--minutes:3"}, kClock);
  // Read now, because the next run writes rnd.nps anew.
  const std::string firstFile = readFile("rnd.nps");
  const RunResult second = runInProcess({"rnd", "--minutes:3"}, kClock);
  EXPECT_EQ(first.out, second.out);
  EXPECT_EQ(firstFile, readFile("rnd.nps"));
  // One second later is another seed. Without this check a program that ignored the clock would
  // pass.
  runInProcess({"rnd", "--minutes:3"}, kClock + 1);
  EXPECT_NE(firstFile, readFile("rnd.nps"));
}

// Compares the program with writePlainSession byte by byte over unusual settings, so the expected
// text need not be written out for each. Both sides must get the same settings and the same seed
// for the comparison to mean anything.
TEST(Run, FileEqualsThePlainFormattedOutput) {
  struct Row {
    std::vector<std::string> arguments;
    std::string header;  // empty: no header.xml
  };
  // The rows cover a missing header, mixed line ends with no final one, reversed ranges, an empty
  // session and a long one. A reversed range counts up from its first number: seglen 30:1 has span
  // -28 and gives 30 to 57 seconds. A beat of 200000000 Hz is 2000000000 tenths, which still fits
  // 32 bits although the distance between the two bounds does not.
  const Row rows[] = {
      {{"rnd"}, kHeader},
      {{"rnd"}, ""},
      {{"rnd", "--minutes:7", "--seglen:0:3"}, "a\r\nb\rc\nd"},
      {{"rnd", "--beatfreq:-20:300", "--carrier:-7:13"}, kHeader},
      {{"rnd", "--seglen:30:1", "--carrier:60:0"}, kHeader},
      {{"rnd", "--beatfreq:200000000:-200000000", "--carrier:2147483647:2147483647"}, kHeader},
      {{"rnd", "--minutes:-5"}, kHeader},
      {{"rnd", "--minutes:600", "--seglen:1:1"}, std::string(5000, 'h') + "\n"},
  };
  for (const Row& row : rows) {
    // Made anew for each row, so that the row without a header does not find the header.xml of the
    // row before.
    WorkFolder folder;
    if (!row.header.empty()) writeFile("header.xml", row.header);
    const RunResult result = runInProcess(row.arguments, kClock);
    ASSERT_EQ(result.status, 0) << row.arguments.back();

    Settings settings;
    // The program name is left out, as applyOptions takes options only. The views point into
    // row.arguments, which outlives them.
    const std::vector<std::string_view> options(row.arguments.begin() + 1, row.arguments.end());
    ASSERT_EQ(applyOptions(options, settings).outcome, OptionsOutcome::kApplied);
    // Opened in binary mode, as a text mode could change the CR and LF bytes on some platforms. A
    // null pointer tells the plain writer that there is no header.
    std::FILE* header = row.header.empty() ? nullptr : std::fopen("header.xml", "rb");
    std::FILE* file = std::fopen("plain.nps", "wb");
    std::FILE* console = std::fopen("plain.txt", "wb");
    // The seed is the clock reduced modulo 2^32, which is what the cast does.
    writePlainSession(header, file, console, settings, static_cast<std::uint32_t>(kClock));
    if (header != nullptr) std::fclose(header);
    // Closing flushes what stdio still holds in its buffers; readFile below would otherwise miss
    // the end of the file.
    std::fclose(file);
    std::fclose(console);

    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both long files on a mismatch. The
    // last argument names the row instead.
    EXPECT_TRUE(readFile("rnd.nps") == readFile("plain.nps")) << row.arguments.back();
    EXPECT_EQ(afterBanner(result.out), readFile("plain.txt")) << row.arguments.back();
  }
}

// Holds both writers to stored bytes. A change in the shared draws or settings that shifted both
// alike would pass the comparison above but fails here.
TEST(Run, GoldenSession) {
  using testing::kGolden_console_txt;
  using testing::kGolden_header_xml;
  using testing::kGolden_rnd_nps;
  const std::vector<std::string> arguments = {"rnd", "--minutes:1", "--seglen:7:19",
                                              "--beatfreq:3:50", "--carrier:35:3"};
  // Unlike the other sessions, this one has a clock of its own: the stored bytes belong to this
  // second and these options, so changing either needs new stored files.
  constexpr std::int64_t kSecond = 1234567890;
  WorkFolder folder;
  writeFile("header.xml", std::string(kGolden_header_xml));
  const RunResult result = runInProcess(arguments, kSecond);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(afterBanner(result.out), kGolden_console_txt);
  EXPECT_TRUE(readFile("rnd.nps") == kGolden_rnd_nps);

  // The plain writer gives the same bytes, so they hold whatever the
  // writer's fast paths do.
  Settings settings;
  const std::vector<std::string_view> options(arguments.begin() + 1, arguments.end());
  ASSERT_EQ(applyOptions(options, settings).outcome, OptionsOutcome::kApplied);
  std::FILE* header = std::fopen("header.xml", "rb");
  std::FILE* file = std::fopen("plain.nps", "wb");
  std::FILE* console = std::fopen("plain.txt", "wb");
  writePlainSession(header, file, console, settings, static_cast<std::uint32_t>(kSecond));
  std::fclose(header);
  std::fclose(file);
  std::fclose(console);
  EXPECT_TRUE(readFile("plain.nps") == kGolden_rnd_nps);
  EXPECT_EQ(readFile("plain.txt"), kGolden_console_txt);
}

TEST(Run, FileStructure) {
  // One minute of 2-second segments is 30 segments.
  WorkFolder folder;
  writeFile("header.xml", kHeader);
  ASSERT_EQ(runInProcess({"rnd", "--minutes:1", "--seglen:2:2"}, kClock).status, 0);
  const std::string file = readFile("rnd.nps");
  // The sum is 1054 line ends, of which the 30 segments bring 960 at 32 each. A line added to a
  // point record changes the 32, not the fixed terms.
  EXPECT_EQ(count(file, "\r\n"), 3u + 8u + 30u * 32u + 82u + 1u);
  // Each CR LF pair holds one LF, so equal counts mean that no LF stands alone.
  EXPECT_EQ(count(file, "\n"), count(file, "\r\n")) << "a bare LF";
  EXPECT_EQ(file.rfind(kHeaderCopy + "<length>1</length>\r\n", 0), 0u);
  EXPECT_TRUE(file.ends_with("\r\n  </track1_options>\r\n</npsession>\r\n"));
  // These two seams fix the order of the blocks: session options, then the points, then the track
  // options, with no blank line between.
  EXPECT_NE(file.find("\r\n</SessionOptions>\r\n<track0_points>\r\n"), std::string::npos);
  EXPECT_NE(file.find("\r\n</track1_points>\r\n<track0_options>\r\n"), std::string::npos);
}

TEST(Run, HeaderThatIsMissingIsNoFault) {
  struct Row {
    const char* name;
    void (*prepare)();
    std::string fileStart;
  };
  // In the second row the LF becomes CR LF but no line end is added after the last line, so the
  // length element lands on the same line as the opening tag.
  const Row rows[] = {
      {"missing", [] {}, "<length>30</length>\r\n"},
      {"no final line end", [] { writeFile("header.xml", "<npsession>\n<SessionOptions>"); },
       "<npsession>\r\n<SessionOptions><length>30</length>\r\n"},
  };
  for (const Row& row : rows) {
    WorkFolder folder;
    // Has to come after the folder is made and before the run, or the header would be in the wrong
    // place or too late.
    row.prepare();
    const RunResult result = runInProcess({"rnd"}, kClock);
    EXPECT_EQ(result.status, 0) << row.name;
    EXPECT_EQ(result.err, "") << row.name;
    const std::string file = readFile("rnd.nps");
    EXPECT_EQ(file.rfind(row.fileStart, 0), 0u) << row.name;
    EXPECT_TRUE(file.ends_with("</npsession>\r\n")) << row.name;
  }
}

TEST(Run, HeaderInTheWrongEncodingOrUnderTheWrongName) {
  using namespace std::string_literals;
  const std::string utf16 = "\xFF\xFE<\0n\0p\0s\0\n\0"s;
  const std::string bigEndian = "\xFE\xFF\0<\0n\0p\0s\0\n"s;
  const std::string utf8 = "\xEF\xBB\xBF" + kHeader;
  struct Row {
    const char* name;
    const char* file;    // where the header is
    std::string header;  // its bytes
    int status;
    std::string err;
    std::string copy;  // what rnd.nps begins with
  };
  const std::string refused = "rnd: cannot read header.xml: it is UTF-16 text; save it as UTF-8\n";
  const std::string utf32 = "rnd: cannot read header.xml: it is UTF-32 text; save it as UTF-8\n";
  const Row rows[] = {
      {"UTF-32, little-endian", "header.xml", "\xFF\xFE\0\0<\0\0\0n\0\0\0\n\0\0\0"s, kExitHeader,
       utf32, ""},
      {"UTF-32, big-endian", "header.xml", "\0\0\xFE\xFF\0\0\0<\0\0\0n\0\0\0\n"s, kExitHeader,
       utf32, ""},
      {"UTF-32 without a mark, little-endian", "header.xml", "<\0\0\0n\0\0\0"s, kExitHeader, utf32,
       ""},
      {"UTF-32 without a mark, big-endian", "header.xml", "\0\0\0<\0\0\0n"s, kExitHeader, utf32,
       ""},
      {"UTF-16, little-endian", "header.xml", utf16, kExitHeader, refused, ""},
      {"UTF-16, big-endian", "header.xml", bigEndian, kExitHeader, refused, ""},
      {"a byte-order mark alone", "header.xml", "\xFF\xFE", kExitHeader, refused, ""},
      {"UTF-16 without a mark, little-endian", "header.xml", "<\0n\0p\0s\0\n\0"s, kExitHeader,
       refused, ""},
      {"UTF-16 without a mark, big-endian", "header.xml", "\0<\0n\0p\0s\0\n"s, kExitHeader, refused,
       ""},
      {"UTF-8 with its mark", "header.xml", utf8, kExitSuccess, "", "\xEF\xBB\xBF" + kHeaderCopy},
      {"one byte 0xFF", "header.xml", "\xFF", kExitSuccess, "", "\xFF"},
      {"named header.xml.txt", "header.xml.txt", kHeader, kExitSuccess,
       "rnd: no header.xml, but there is header.xml.txt: rename it\n", ""},
  };
  for (const Row& row : rows) {
    WorkFolder folder;
    writeFile(row.file, row.header);
    const RunResult result = runInProcess({"rnd", "--minutes:2"}, kClock);
    EXPECT_EQ(result.status, row.status) << row.name;
    EXPECT_EQ(result.err, row.err) << row.name;
    const std::string file = readFile("rnd.nps");
    // The rest is the session as a run without a header writes it.
    std::filesystem::remove(row.file);
    ASSERT_EQ(runInProcess({"rnd", "--minutes:2"}, kClock).status, kExitSuccess);
    EXPECT_TRUE(file == row.copy + readFile("rnd.nps")) << row.name;
  }
}

// Zero and negative lengths give a session with no segments. The segment range 0:0 is refused when
// there is time to fill, as the next test shows, but here it must be let through.
TEST(Run, EmptySessionsStillFinish) {
  for (const char* minutes : {"--minutes:0", "--minutes:-5"}) {
    WorkFolder folder;
    // Settings the schedule could not finish do not matter when nothing is drawn.
    const RunResult result = runInProcess({"rnd", minutes, "--seglen:0:0"}, kClock);
    EXPECT_EQ(result.status, 0) << minutes;
    EXPECT_EQ(count(afterBanner(result.out), "\n"), 4u) << "summary only, for " << minutes;
    // With no segments there are no point records, so the track options follow the session options
    // at once.
    EXPECT_NE(readFile("rnd.nps").find("</SessionOptions>\r\n<track0_options>\r\n"),
              std::string::npos);
  }
}

TEST(Run, UsageAndRefusalsLeaveOnlyTheHeaderCopy) {
  const std::string usage = testing::usageText("./rnd");
  struct Row {
    std::vector<std::string> arguments;
    // 1 goes with the usage text and 2 with a refused value, the same outcomes that other tests
    // name kExitUsage and kExitRefused.
    int status;
    std::string out;  // after the banner
    std::string err;
  };
  // The first bad argument decides: --MINUTES:5 is reported, as names are case-sensitive, and the
  // overflowing number after it is not. Lengths -9 to 8 average about -0.5 seconds, so the time
  // would not grow. The beat limit is 2147483647 / 10, since tenths must fit 32 bits. The minute
  // limits are where a float stops growing: at 524288 neighbouring floats are 0.0625 apart, and
  // adding 1/60, less than half of that, rounds back to the same value.
  const Row rows[] = {
      {{"./rnd", "-h"}, 1, usage, ""},
      {{"./rnd", "--help"}, 1, usage, ""},
      {{"./rnd", "-?"}, 1, usage, ""},
      {{"./rnd", "/?"}, 1, usage, ""},
      {{"./rnd", "--minutes:5", "--MINUTES:5", "--minutes:99999999999"},
       1,
       usage,
       "rnd: --MINUTES:5: not an option\n"},
      {{"./rnd", "--minute:45"}, 1, usage, "rnd: --minute:45: not an option\n"},
      {{"./rnd", ""}, 1, usage, "rnd: : not an option\n"},
      {{"./rnd", "--minutes:99999999999"},
       2,
       "",
       "rnd: --minutes:99999999999: number out of range\n"},
      {{"./rnd", "--seglen:0:0"},
       2,
       "",
       "rnd: --seglen:0:0: no segment length above 0 can be drawn\n"},
      {{"./rnd", "--seglen:-3:-1"},
       2,
       "",
       "rnd: --seglen:-3:-1: no segment length above 0 can be drawn\n"},
      {{"./rnd", "--seglen:1:0"},
       2,
       "",
       "rnd: --seglen:1:0: the segment length range holds no value\n"},
      {{"./rnd", "--seglen:-9:8"},
       2,
       "",
       "rnd: --seglen:-9:8: the segment lengths drawn do not add up to a positive time\n"},
      {{"./rnd", "--beatfreq:9:300000000"},
       2,
       "",
       "rnd: --beatfreq:9:300000000: beat frequencies must lie within -214748364 to 214748364 "
       "Hz\n"},
      {{"./rnd", "--minutes:100000000"},
       2,
       "",
       "rnd: --minutes:100000000: the running time cannot reach this length: with segments of at "
       "most 5 seconds it stops at 2097152 minutes\n"},
      {{"./rnd", "--minutes:524289", "--seglen:1:1"},
       2,
       "",
       "rnd: --minutes:524289: the running time cannot reach this length: with segments of at "
       "most 1 second it stops at 524288 minutes\n"},
  };
  // An earlier rnd.nps stays as it was; where there was none, the header
  // copy is left, and nothing else.
  const std::string earlier = "an earlier session\r\n";
  // Each row runs four times, with and without a header and an earlier session, since what is left
  // in rnd.nps depends on both.
  for (const bool withHeader : {true, false}) {
    for (const bool withEarlier : {false, true}) {
      for (const Row& row : rows) {
        WorkFolder folder;
        if (withHeader) writeFile("header.xml", kHeader);
        if (withEarlier) writeFile("rnd.nps", earlier);
        const RunResult result = runInProcess(row.arguments, kClock);
        const std::string label = row.arguments.back() + (withEarlier ? " over a session" : "");
        EXPECT_EQ(result.status, row.status) << label;
        EXPECT_EQ(afterBanner(result.out), row.out) << label;
        EXPECT_EQ(result.err, row.err) << label;
        // The earlier session wins over the header copy. With neither there is still an rnd.nps,
        // but an empty one.
        const std::string left = withEarlier ? earlier : withHeader ? kHeaderCopy : "";
        EXPECT_EQ(readFile("rnd.nps"), left) << label;
        const std::vector<std::string> names =
            withHeader ? std::vector<std::string>{"header.xml", "rnd.nps"}
                       : std::vector<std::string>{"rnd.nps"};
        // The contents alone would not show a leftover file under some other name; the list of
        // names does.
        EXPECT_EQ(testing::namesHere(), names) << label;
      }
    }
  }
}

TEST(Run, FinishedSessionReplacesAnEarlierOneAndLeavesNothingElse) {
  WorkFolder folder;
  writeFile("header.xml", kHeader);
  ASSERT_EQ(runInProcess({"rnd", "--minutes:2"}, kClock).status, kExitSuccess);
  const std::string first = readFile("rnd.nps");
  // Replaces the finished session by other text, so the comparison below proves that the second
  // run wrote the whole file again.
  writeFile("rnd.nps", "an earlier session\r\n");
  ASSERT_EQ(runInProcess({"rnd", "--minutes:2"}, kClock).status, kExitSuccess);
  EXPECT_TRUE(readFile("rnd.nps") == first);
  EXPECT_EQ(testing::namesHere(), (std::vector<std::string>{"header.xml", "rnd.nps"}));
}

// Temporary files left by runs that were killed, however many, stop no run:
// a run's temporary names are its own, and the leftovers stay as they were.
TEST(Run, TemporaryFilesLeftByOtherRunsStopNothing) {
  WorkFolder folder;
  writeFile("header.xml", kHeader);
  std::vector<std::string> names = {"header.xml", "rnd.nps", "rnd.svg", "rnd.wav"};
  for (const char* file : {"rnd.nps", "rnd.svg", "rnd.wav"}) {
    writeFile(file, "an earlier file");
    for (int number = 0; number < 100; ++number) {
      names.push_back(std::string(file) + "." + std::to_string(number) + ".tmp");
      writeFile(names.back(), "left by a killed run");
    }
  }
  const RunResult result = runInProcess({"rnd", "--minutes:1", "--plot", "--wav:8000"}, kClock);
  EXPECT_EQ(result.status, kExitSuccess);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(testing::isFinishedSession(readFile("rnd.nps")));
  EXPECT_TRUE(readFile("rnd.svg").ends_with("</svg>\n"));
  EXPECT_EQ(readFile("rnd.wav").rfind("RIFF", 0), 0u);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(testing::namesHere(), names);
  EXPECT_EQ(readFile("rnd.nps.99.tmp"), "left by a killed run");
}

// rnd.nps under a second name of header.xml would overwrite the header with
// a session: it is refused, the header as it was.
// A session is refused where rnd.nps is header.xml under another name; the
// usage text does not even open it.
TEST(Run, SessionFileThatIsTheHeaderIsRefused) {
  for (const char* arguments : {"--minutes:2", "-h"}) {
    // Only the usage run is expected to succeed in leaving the linked file alone without a
    // message, because it has no session to write.
    const bool usage = std::string_view(arguments) == "-h";
    WorkFolder folder;
    writeFile("header.xml", kHeader);
    std::error_code error;
    // The overload with an error code reports a file system without hard links as a value instead
    // of throwing, so the test can be skipped there.
    std::filesystem::create_hard_link("header.xml", "rnd.nps", error);
    if (error) GTEST_SKIP() << "no hard links here (WebAssembly's files in memory)";
    const RunResult result = runInProcess({"rnd", arguments}, kClock);
    EXPECT_EQ(result.status, usage ? kExitUsage : kExitSessionFile) << arguments;
    // Keeps the first line of the messages. With no line end in the text find returns npos, npos +
    // 1 wraps to 0 and the result is empty, which is what the usage run expects.
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
              usage ? "" : "rnd: cannot create rnd.nps: it is the same file as header.xml\n")
        << arguments;
    // Both names lead to the same bytes, so anything written to rnd.nps would show up here.
    EXPECT_EQ(readFile("header.xml"), kHeader) << arguments;
    EXPECT_EQ(testing::namesHere(), (std::vector<std::string>{"header.xml", "rnd.nps"}));
  }
}

TEST(Run, MessagesShowAtMostTheStartOfAnArgument) {
  const std::string nines(131072, '9');
  // "--minutes:" and 53 nines make 63 bytes; the 64th is inside the "é".
  const std::string split = "--minutes:" + std::string(53, '9') + "\xC3\xA9";
  struct Row {
    std::string argument;
    std::string shown;
  };
  // The limit is 64 bytes, and "--minutes:" takes 10 of them. With 54 nines the argument fits
  // exactly and gets no dots; a longer one is cut at 64. Where the cut would split a two-byte
  // character, it moves back to 63. The numbers are too large in each row, so the range message
  // comes whatever follows the digits.
  const Row rows[] = {
      {"--minutes:" + nines, "--minutes:" + std::string(54, '9') + "..."},
      {"--minutes:" + std::string(54, '9'), "--minutes:" + std::string(54, '9')},
      {split + "x", split.substr(0, 63) + "..."},
      // A byte that is no part of a character is one of its own: the "a"
      // before it, the 64th byte, stays.
      {"--minutes:" + std::string(53, '9') + "a\x80x",
       "--minutes:" + std::string(53, '9') + "a..."},
      {"--minutes:" + std::string(50, '9') + "\xE9\xE9\xE9\xE9\xE9",
       "--minutes:" + std::string(50, '9') + "\xE9\xE9\xE9\xE9..."},
      // Control characters are shown escaped, so that the message is one line.
      {"--minutes:99999999999\n\t\r\x1b\x7f", "--minutes:99999999999\\n\\t\\r\\x1b\\x7f"},
  };
  for (const Row& row : rows) {
    WorkFolder folder;
    const RunResult result = runInProcess({"rnd", row.argument}, kClock);
    EXPECT_EQ(result.status, kExitRefused) << row.shown;
    EXPECT_EQ(result.err, "rnd: " + row.shown + ": number out of range\n");
  }
}

TEST(Run, SeedMakesTheSessionOfThatSecond) {
  // Takes in both sides of 2^31 and a value above 32 bits: 4294967301 is 2^32 + 5, which seeds
  // like 5.
  const std::int64_t seconds[] = {0, 1, 2147483647, 2147483648, 4294967301, 1766361600};
  const std::vector<std::vector<std::string>> optionSets = {
      {}, {"--minutes:3", "--seglen:2:9"}, {"--beatfreq:1:400", "--carrier:7:-3", "--minutes:2"}};
  for (const std::int64_t second : seconds) {
    for (const auto& options : optionSets) {
      const std::string label = std::to_string(second) + " with " + std::to_string(options.size());
      WorkFolder folder;
      writeFile("header.xml", kHeader);
      std::vector<std::string> clocked = {"rnd"};
      clocked.insert(clocked.end(), options.begin(), options.end());
      const RunResult byClock = runInProcess(clocked, second);
      const std::string fileByClock = readFile("rnd.nps");
      std::vector<std::string> seeded = clocked;
      // Placed straight after the program name, ahead of the other options.
      seeded.insert(seeded.begin() + 1, "--seed:" + std::to_string(second));
      // The clock here differs from each second tested, so a run that ignored --seed would give
      // another session.
      const RunResult bySeed = runInProcess(seeded, kClock);
      EXPECT_EQ(bySeed.status, 0) << label;
      EXPECT_EQ(bySeed.out, byClock.out) << label;
      EXPECT_TRUE(readFile("rnd.nps") == fileByClock) << label;
    }
  }
  // Seeds beyond 32 bits are taken modulo 2^32, as the time of a run is.
  WorkFolder folder;
  const RunResult small = runInProcess({"rnd", "--seed:5", "--minutes:2"}, kClock);
  // 18446744069414584325 is 2^64 - 2^32 + 5, so modulo 2^32 it is 5. The clocks of the two runs
  // differ as well, to show that neither has a say.
  const RunResult large = runInProcess({"rnd", "--seed:18446744069414584325", "--minutes:2"}, 0);
  EXPECT_EQ(small.out, large.out);
}

TEST(Run, SeedsTwoToThe31ApartGiveTheSameSession) {
  // The generator's 15 bits of output are bits 16 to 30 of its state, and a
  // multiply and add modulo 2^32 carries nothing down into them from bit 31.
  WorkFolder folder;
  writeFile("header.xml", kHeader);
  ASSERT_EQ(runInProcess({"rnd", "--seed:0", "--minutes:5"}, kClock).status, 0);
  const std::string first = readFile("rnd.nps");
  // The first seed is 2^31 itself; the second is 2^32 + 2^31 and reduces to it. Both differ from
  // seed 0 in bit 31 alone.
  for (const char* seed : {"--seed:2147483648", "--seed:6442450944"}) {
    ASSERT_EQ(runInProcess({"rnd", seed, "--minutes:5"}, kClock).status, 0);
    EXPECT_TRUE(readFile("rnd.nps") == first) << seed;
  }
  ASSERT_EQ(runInProcess({"rnd", "--seed:1", "--minutes:5"}, kClock).status, 0);
  EXPECT_FALSE(readFile("rnd.nps") == first) << "a seed 1 apart gives another session";
}

TEST(Run, SeedThatDoesNotReadIsRefused) {
  for (const bool withHeader : {true, false}) {
    // The last seed is 2^64, one above the largest accepted; it must be refused and not wrap to 0.
    for (const std::string argument : {"--seed:abc", "--seed:-1", "--seed:18446744073709551616"}) {
      WorkFolder folder;
      if (withHeader) writeFile("header.xml", kHeader);
      const RunResult result = runInProcess({"rnd", "--plot", argument, "--minutes:2"}, kClock);
      EXPECT_EQ(result.status, kExitRefused) << argument;
      EXPECT_EQ(afterBanner(result.out), "") << argument;
      EXPECT_EQ(result.err, "rnd: " + argument + ": not a seed (0 to 18446744073709551615)\n");
      EXPECT_EQ(readFile("rnd.nps"), withHeader ? kHeaderCopy : "") << argument;
      // --plot stands before the bad seed, so this shows that no picture is begun before the
      // options have been read to the end.
      EXPECT_FALSE(std::filesystem::exists("rnd.svg")) << argument;
    }
  }
}

TEST(Run, PlotLeavesTheSessionAsItIs) {
  WorkFolder folder;
  writeFile("header.xml", kHeader);
  const RunResult plain = runInProcess({"rnd", "--minutes:4"}, kClock);
  const std::string file = readFile("rnd.nps");
  // Checked before the second run, which does make the picture.
  EXPECT_FALSE(std::filesystem::exists("rnd.svg"));
  const RunResult plotted = runInProcess({"rnd", "--plot", "--minutes:4"}, kClock);
  EXPECT_EQ(plotted.status, 0);
  EXPECT_EQ(plotted.out, plain.out);
  EXPECT_EQ(plotted.err, "");
  EXPECT_TRUE(readFile("rnd.nps") == file);
  const std::string picture = readFile("rnd.svg");
  EXPECT_EQ(picture.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u);
  EXPECT_TRUE(picture.ends_with("</svg>\n"));
}

// The text of the element of picture that begins with start.
std::string elementText(const std::string& picture, const std::string& start) {
  const std::size_t at = picture.find(start);
  // A missing element gives an empty text, so the caller's comparison fails with a message and
  // substr is not called with a bad position.
  if (at == std::string::npos) return "";
  // start need only be the beginning of the tag: the rest of its attributes is skipped up to the
  // '>', and the text runs to the next '<'.
  const std::size_t open = picture.find('>', at) + 1;
  return picture.substr(open, picture.find('<', open) - open);
}

std::string oneDecimal(float value) {
  char text[32];
  // Rounds to one digit, so a beat of 37.099998 becomes 37.1, the form in which the picture gives
  // its extremes.
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value));
  return text;
}

TEST(Run, PlotTitleRemakesItsSessionAndSummaryGivesItsExtremes) {
  struct Row {
    std::vector<std::string> arguments;
  };
  const Row rows[] = {
      {{"rnd", "--plot", "--minutes:3"}},
      {{"rnd", "--plot", "--minutes:300", "--seglen:1:1", "--beatfreq:-20:60"}},
      {{"rnd", "--plot", "--minutes:2", "--carrier:100:0", "--seglen:5:30"}},
  };
  for (const Row& row : rows) {
    const std::string label = row.arguments.back();
    WorkFolder folder;
    ASSERT_EQ(runInProcess(row.arguments, kClock).status, 0) << label;
    const std::string file = readFile("rnd.nps");
    const std::string picture = readFile("rnd.svg");

    // The title is a command line that makes the same session.
    const std::string title = elementText(picture, "<text x=\"100.0\" y=\"32.0\"");
    ASSERT_EQ(title.rfind("rnd --seed:1000000000 --minutes:", 0), 0u) << title;
    std::vector<std::string> again;
    // Splits the title at single spaces. When no space is left, substr takes the rest and npos
    // ends the loop.
    for (std::size_t at = 0; at != std::string::npos;) {
      const std::size_t space = title.find(' ', at);
      again.push_back(title.substr(at, space == std::string::npos ? space : space - at));
      at = space == std::string::npos ? space : space + 1;
    }
    // Run with clock 0, so the seed can come only from the title.
    ASSERT_EQ(runInProcess(again, 0).status, 0) << title;
    EXPECT_TRUE(readFile("rnd.nps") == file) << title;

    // The extremes the picture shows are those of the session's segments.
    Settings settings;
    const std::vector<std::string_view> options(row.arguments.begin() + 1, row.arguments.end());
    ASSERT_EQ(applyOptions(options, settings).outcome, OptionsOutcome::kApplied);
    RandomSource random;
    random.seed(static_cast<std::uint32_t>(kClock));
    Schedule schedule(settings, random);
    Segment segment;
    std::size_t segments = 0;
    // The starting values lie far outside the ranges used here, so the first segment replaces all
    // four.
    float beatLow = 1e30f, beatHigh = -1e30f, carrierLow = 1e30f, carrierHigh = -1e30f;
    // Draws the schedule again from the same seed, without the program's writers, to get the
    // extremes independently of the picture.
    while (schedule.next(segment)) {
      ++segments;
      beatLow = std::min(beatLow, segment.beatfreq);
      beatHigh = std::max(beatHigh, segment.beatfreq);
      carrierLow = std::min(carrierLow, segment.carrier);
      carrierHigh = std::max(carrierHigh, segment.carrier);
    }
    EXPECT_EQ(elementText(picture, "<text x=\"100.0\" y=\"56.0\""),
              std::to_string(segments) + " segments; beat frequency " + oneDecimal(beatLow) +
                  " to " + oneDecimal(beatHigh) + " Hz; carrier " + oneDecimal(carrierLow) +
                  " to " + oneDecimal(carrierHigh) + " Hz")
        << label;
  }
}

TEST(Run, PictureThatCannotBeWrittenIsReportedAfterTheSession) {
  WorkFolder folder;
  // A folder under the picture's name makes creating the file fail.
  std::filesystem::create_directory("rnd.svg");
  const RunResult result = runInProcess({"rnd", "--plot", "--minutes:2"}, kClock);
  EXPECT_EQ(result.status, kExitPicture);
  // The reason after the colon is left out of the check, as its wording may differ between
  // systems.
  EXPECT_EQ(result.err.rfind("rnd: cannot write rnd.svg: ", 0), 0u) << result.err;
  EXPECT_EQ(count(result.err, "\n"), 1u);
  EXPECT_TRUE(testing::isFinishedSession(readFile("rnd.nps")));
}

// Calls runSession directly, because the test needs an output that fails with a chosen error. The
// session file must be complete even so: a lost console is reported by status and message.
TEST(Run, StandardOutputThatCannotBeWritten) {
  WorkFolder folder;
  testing::CappedFolderFiles files;
  testing::FailingSink out(EIO);
  testing::StringSink err;
  const std::vector<std::string_view> arguments = {"rnd"};
  EXPECT_EQ(runSession(arguments, kClock, files, out, err).status, kExitStandardOutput);
  EXPECT_EQ(err.text(),
            "rnd: cannot write standard output: " + std::string(std::strerror(EIO)) + "\n");
  EXPECT_TRUE(readFile("rnd.nps").ends_with("</npsession>\r\n")) << "the session is finished";
}

TEST(Run, FilesAreWrittenInWholePages) {
  // Each page of rnd.nps and rnd.svg is written once, in one go: every write
  // but the last is a whole number of 4096-byte pages, of at most 128 KiB
  // and the page that waits.
  testing::MemoryFiles files;
  files.header = std::string(5000, 'h') + "\n";
  testing::StringSink out;
  testing::StringSink err;
  const std::vector<std::string_view> arguments = {"rnd", "--minutes:300", "--seglen:1:1",
                                                   "--plot"};
  ASSERT_EQ(runSession(arguments, kClock, files, out, err).status, 0) << err.text();
  for (const std::vector<std::size_t>* writes : {&files.sessionWrites, &files.pictureWrites}) {
    ASSERT_FALSE(writes->empty());
    for (std::size_t i = 0; i + 1 < writes->size(); ++i) {
      EXPECT_EQ((*writes)[i] % 4096, 0u) << "write " << i;
      EXPECT_LE((*writes)[i], std::size_t{131072} + 4096) << "write " << i;
    }
  }
  EXPECT_GT(files.sessionWrites.size(), 100u);
  EXPECT_TRUE(testing::isFinishedSession(files.sessionBytes));
}

}  // namespace
}  // namespace rnd
