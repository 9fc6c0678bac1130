/*
 * Checks the text the console gives: the banner, the summary of the settings, the line of a
 * segment, the closing note and the kept messages. The print functions write into an OutputBuffer,
 * so printed() gathers their text over a StringSink and the tests compare it whole, spaces and
 * line ends included. Rows pair an input with its exact text, so a change of wording, padding or
 * rounding has to be made here as well.
 */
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
  // Flush before the sink is read: text still held in the buffer would be missing from the result.
  out.flush();
  return sink.text();
}

// The date and time differ from build to build, so only their shape is checked. A day below 10 has
// a space in front, as __DATE__ writes it, so its first place takes a space or 1 to 3 and no 0.
TEST(Console, BannerCarriesTheBuildDateAndTime) {
  const std::string banner = printed([](OutputBuffer& out) { printBanner(out); });
  EXPECT_TRUE(std::regex_match(
      banner, std::regex("Tarquelvix KV7 RND V1\\.1 "
                         "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-9]{4} "
                         "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\n")))
      << banner;
}

// The numbers are printed as they are set, with no check or reordering: -5 minutes and segments of
// 0->-2 seconds stay so. Only a carrier multiplier of 0 changes the form, by leaving out the
// beatfreq term; -1 keeps it.
TEST(Console, Summary) {
  struct Row {
    Settings settings;
    const char* expected;
  };
  Settings noMultiplier;
  noMultiplier.carriermin = 60;
  noMultiplier.carriermult = 0;
  // Filled by position: minutes, lowest and highest beat frequency, shortest and longest segment,
  // carrier base, carrier multiplier. Fields put in another order in Settings would shift these
  // values.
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

// A line has the carrier in at least 6 places and the beat frequency in at least 4, both with one
// decimal, then the length in seconds. The first number of a segment is not printed: the 1.0 of
// the second row leaves no trace.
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
  // The round is printed on a failure: 0 means the line was made wrong, 1 that it came back wrong.
  // The rows with beat 9.3 but carriers 58.6 and 100.0 would show a kept line found by its beat
  // alone.
  for (int round = 0; round < 2; ++round) {
    for (const Row& row : rows) {
      EXPECT_EQ(printed([&](OutputBuffer& out) { lines.print(out, row.segment); }), row.expected)
          << round;
    }
  }
}

// Sets the fields most rows differ in; the others keep the defaults of RunReport, so the row with
// a tone track sets waveWritten itself.
RunReport reportOf(int status, bool sessionFinished, bool pictureWritten, bool headerMissing,
                   int sessionError, std::string warnings) {
  RunReport report;
  report.status = status;
  report.sessionFinished = sessionFinished;
  report.pictureWritten = pictureWritten;
  report.headerMissing = headerMissing;
  report.sessionError = sessionError;
  report.warnings = std::move(warnings);
  return report;
}

// A finished session has its files named even where status is 5, with the messages under Warnings;
// without one the messages come under No session was made, and advice follows them. For status 3
// the advice goes by sessionError: kDiskFull asks for room on the disk, kFileReadOnly for clearing
// Read-only.
TEST(Console, ClosingNoteOfAWindowThatWaits) {
  const std::string utf16 = "rnd: cannot read header.xml: it is UTF-16 text; save it as UTF-8\n";
  const std::string txt = "rnd: no header.xml, but there is header.xml.txt: rename it\n";
  const std::string readOnly = "rnd: cannot create rnd.nps: the file is read-only\n";
  const std::string refusal = "rnd: --seglen:0:0: no segment length above 0 can be drawn\n";
  const std::string picture = "rnd: cannot write rnd.svg: the disk is full\n";
  struct Row {
    const char* name;
    RunReport report;
    std::string note;  // between the empty line and "Press Enter"
  };
  // Status 1 stands for two cases, told apart by the messages: with none the usage text was asked
  // for, with one an argument was not an option.
  const Row rows[] = {
      {"a session and its picture", reportOf(0, true, true, false, 0, ""),
       "The session is in C:\\Me\\rnd.nps\nIts picture is in C:\\Me\\rnd.svg\n"},
      {"a session without a picture", reportOf(0, true, false, false, 0, ""),
       "The session is in C:\\Me\\rnd.nps\n"},
      {"a session, its picture and its tone track",
       [] {
         RunReport report = reportOf(0, true, true, false, 0, "");
         report.waveWritten = true;
         return report;
       }(),
       "The session is in C:\\Me\\rnd.nps\nIts picture is in C:\\Me\\rnd.svg\n"
       "Its tone track is in C:\\Me\\rnd.wav\n"},
      {"no header.xml", reportOf(0, true, false, true, 0, ""),
       "The session is in C:\\Me\\rnd.nps\n"
       "It has no header: there is no header.xml in that folder.\n"},
      {"only a header.xml.txt", reportOf(0, true, false, true, 0, txt),
       "The session is in C:\\Me\\rnd.nps\n"
       "It has no header: there is no header.xml in that folder.\n"
       "Warnings:\n  " +
           txt},
      {"a UTF-16 header", reportOf(5, true, false, false, 0, utf16),
       "The session is in C:\\Me\\rnd.nps\nWarnings:\n  " + utf16},
      // Both the header and the picture failed: the session is there, the
      // picture is not.
      {"the header and the picture", reportOf(5, true, false, false, 0, utf16 + picture),
       "The session is in C:\\Me\\rnd.nps\nWarnings:\n  " + utf16 + "  " + picture},
      {"the usage text asked for", reportOf(1, false, false, false, 0, ""),
       "No session was made: the options are listed above.\n"},
      {"something dropped on rnd.exe",
       reportOf(1, false, false, false, 0, "rnd: C:\\Me\\a.txt: not an option\n"),
       "No session was made:\n  rnd: C:\\Me\\a.txt: not an option\n"
       "What to do: start rnd.exe with nothing dropped on it, or give it options from a console "
       "as README-Windows.txt shows.\n"},
      {"a refusal", reportOf(2, false, false, false, 0, refusal),
       "No session was made:\n  " + refusal +
           "What to do: change the setting named above where rnd is started, and run it again.\n"},
      {"rnd.nps read-only", reportOf(3, false, false, false, kFileReadOnly, readOnly),
       "No session was made:\n  " + readOnly +
           "What to do: clear Read-only in the Properties of rnd.nps, then run rnd again.\n"},
      {"rnd.nps held open, and a header that is not read",
       reportOf(3, false, false, false, kFileOpenElsewhere,
                utf16 + "rnd: cannot create rnd.nps: it is open\n"),
       "No session was made:\n  " + utf16 + "  rnd: cannot create rnd.nps: it is open\n" +
           "What to do: close rnd.nps in the player, then run rnd again.\n"},
      {"a full disk",
       reportOf(3, false, false, false, kDiskFull, "rnd: cannot write rnd.nps: the disk is full\n"),
       "No session was made:\n  rnd: cannot write rnd.nps: the disk is full\n"
       "What to do: make room on the disk, then run rnd again.\n"},
      {"rnd.nps is header.xml under a second name",
       reportOf(3, false, false, false, kSessionIsHeader,
                "rnd: cannot create rnd.nps: it is the same file as header.xml\n"),
       "No session was made:\n  rnd: cannot create rnd.nps: it is the same file as header.xml\n"
       "What to do: delete rnd.nps, which is header.xml under another name, then run rnd "
       "again.\n"},
      {"a folder without room for files",
       reportOf(3, false, false, false, kFolderNotWritable, "rnd: cannot create rnd.nps: no\n"),
       "No session was made:\n  rnd: cannot create rnd.nps: no\n"
       "What to do: unpack rnd into a folder of your own, such as Documents, and run it there.\n"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(printed([&](OutputBuffer& out) {
                // Each row gets all three paths, so a file that was not written must be left out
                // because of its flag, not for want of a path.
                printClosingNote(out, row.report,
                                 {"C:\\Me\\rnd.nps", "C:\\Me\\rnd.svg", "C:\\Me\\rnd.wav"});
              }),
              "\n" + row.note + "Press Enter to close this window.\n")
        << row.name;
  }
}

// The console keeps each message it gave, for the closing note.
TEST(Console, KeepsItsMessages) {
  // Both messages must reach err at once and also come back from takeMessages() in the order
  // given, prefix and line ends included.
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
