#pragma once

#include <string>

namespace rnd {

// The exit statuses of a run; the manual's table says the same of each
// (tests/exit_status_check.sh compares them).
enum ExitStatus : int {
  kExitSuccess = 0,         // the session file was finished
  kExitUsage = 1,           // an argument is not an option, or the usage text was asked for
  kExitRefused = 2,         // a number or the settings were refused; nothing was generated
  kExitSessionFile = 3,     // rnd.nps could not be created or written
  kExitStandardOutput = 4,  // standard output could not be written
  kExitHeader = 5,          // header.xml is there but could not be read
  kExitPicture = 6,         // rnd.svg could not be created or written
  kExitOutOfMemory = 7,     // the run ran out of memory
  kExitWave = 8,            // rnd.wav could not be created or written
};

// What a run that ran out of memory says on standard error, as it ends with
// kExitOutOfMemory.
inline constexpr char kOutOfMemoryMessage[] = "rnd: out of memory\n";

// What went wrong in a run, as each step finds it: the input of exitStatus(),
// which alone decides what that makes of the run.
struct RunFailures {
  bool sessionFailed = false;         // rnd.nps could not be created or written
  bool usage = false;                 // an argument is not an option
  bool refused = false;               // a value or the settings were refused
  bool headerFailed = false;          // header.xml is there but could not be read
  bool pictureFailed = false;         // rnd.svg could not be created or written
  bool waveFailed = false;            // rnd.wav could not be created or written
  bool standardOutputFailed = false;  // the console text could not be written
};

// The exit status of a run with these failures: 3 when rnd.nps failed, for
// nothing else counts then; else 1 or 2 for the usage text or a refusal; else
// the status of the first other failure in the order they are reported
// (header, picture, tone track, standard output); else 0.
int exitStatus(const RunFailures& failures);

// Whether a run that ended with status finished rnd.nps: success, and the
// failures that leave the session whole (4, 5, 6 and 8).
bool sessionFinished(int status);

// What a run did, for whoever started it: the exit status that its failures
// make, and what a window that closes when the run ends tells a person again.
struct RunReport {
  int status = kExitSuccess;
  bool sessionFinished = false;  // rnd.nps holds a whole session
  bool pictureWritten = false;   // rnd.svg was written, whole
  bool waveWritten = false;      // rnd.wav was written, whole
  bool headerMissing = false;    // there was no header.xml, so the session has none
  // Why rnd.nps failed (made, written, or put in place over an earlier one),
  // as the message said; 0 if it did not.
  int sessionError = 0;
  std::string warnings;  // every message of the run as given, "rnd: what: why\n" each
};

}  // namespace rnd
