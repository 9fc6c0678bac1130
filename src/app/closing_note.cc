#include "app/closing_note.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "app/outcome.h"
#include "app/platform.h"
#include "text/files.h"
#include "text/output_buffer.h"

namespace rnd {

namespace {

// Each line of text with two spaces before it.
void printIndented(OutputBuffer& out, std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    out.append("  ");
    out.append(text.substr(0, next));
    text.remove_prefix(next);
  }
}

// What a person can do about a run that made no session, for a closing note.
std::string whatToDo(const RunReport& report) {
  const std::string session = kSessionFileName;
  switch (report.status) {
    case kExitUsage:
      return "start rnd.exe with nothing dropped on it, or give it options from a console as "
             "README-Windows.txt shows.";
    case kExitRefused:
      return "change the setting named above where rnd is started, and run it again.";
    default:
      break;
  }
  switch (report.sessionError) {
    case kFileOpenElsewhere:
      return "close " + session + " in the player, then run rnd again.";
    case kFileReadOnly:
      return "clear Read-only in the Properties of " + session + ", then run rnd again.";
    case kDiskFull:
      return "make room on the disk, then run rnd again.";
    case kSessionIsHeader:
      return "delete " + session + ", which is " + kHeaderFileName +
             " under another name, then run rnd again.";
    default:
      return "unpack rnd into a folder of your own, such as Documents, and run it there.";
  }
}

// Waits until a line (or the end) comes on standard input.
void waitForEnter() {
  for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
  }
}

}  // namespace

void printClosingNote(OutputBuffer& out, const RunReport& report, const ClosingPaths& paths) {
  out.append("\n");
  if (report.sessionFinished) {
    out.append("The session is in ");
    out.append(paths.session);
    out.append("\n");
    if (report.pictureWritten) {
      out.append("Its picture is in ");
      out.append(paths.picture);
      out.append("\n");
    }
    if (report.waveWritten) {
      out.append("Its tone track is in ");
      out.append(paths.wave);
      out.append("\n");
    }
    if (report.headerMissing) {
      out.append("It has no header: there is no ");
      out.append(kHeaderFileName);
      out.append(" in that folder.\n");
    }
    if (!report.warnings.empty()) out.append("Warnings:\n");
  } else if (report.warnings.empty()) {
    out.append("No session was made: the options are listed above.\n");
  } else {
    out.append("No session was made:\n");
  }
  printIndented(out, report.warnings);
  if (!report.sessionFinished && !report.warnings.empty()) {
    out.append("What to do: ");
    out.append(whatToDo(report));
    out.append("\n");
  }
  out.append("Press Enter to close this window.\n");
}

void holdTheWindow(const RunReport& report, ByteSink& standardOutput) {
  if (!windowClosesAtTheEnd()) return;
  OutputBuffer out(standardOutput);
  const std::string session = fullPath(kSessionFileName);
  const std::string picture = fullPath(kPictureFileName);
  const std::string wave = fullPath(kWaveFileName);
  printClosingNote(out, report, {session, picture, wave});
  (void)out.flush();
  waitForEnter();
}

}  // namespace rnd
