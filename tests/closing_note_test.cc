// The closing note of a console window that closes when the run ends (on
// Windows, one opened from Explorer): what it says of each kind of run.
#include "app/closing_note.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "app/outcome.h"
#include "test_sinks.h"
#include "text/files.h"
#include "text/output_buffer.h"

namespace rnd {
namespace {

// The closing note, which only a window of its own shows.
std::string printedNote(const RunReport& report) {
  testing::StringSink sink;
  OutputBuffer out(sink);
  printClosingNote(out, report, {"C:\\Me\\rnd.nps", "C:\\Me\\rnd.svg", "C:\\Me\\rnd.wav"});
  out.flush();
  return sink.text();
}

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
    EXPECT_EQ(printedNote(row.report), "\n" + row.note + "Press Enter to close this window.\n")
        << row.name;
  }
}

}  // namespace
}  // namespace rnd
