#pragma once

#include <ctime>
#include <span>
#include <string_view>

#include "session/output_buffer.h"

namespace rnd {

// The exit statuses of a run.
enum ExitStatus : int {
  kExitSuccess = 0,         // rnd.nps finished
  kExitUsage = 1,           // an argument is not an option; the usage text was printed
  kExitRefused = 2,         // a value or the settings were refused; nothing was generated
  kExitSessionFile = 3,     // rnd.nps could not be created or written
  kExitStandardOutput = 4,  // standard output could not be written
  kExitHeader = 5,          // header.xml exists but could not be read
  kExitPlot = 6,            // rnd.svg could not be created or written
  kExitOutOfMemory = 7,     // the run ran out of memory
};

// One whole run of the program: arguments as the process got them (the first
// is the name it was invoked by), now the POSIX time to seed from unless a
// seed is given. Reads
// header.xml and writes rnd.nps in the current directory; the console text
// goes to standardOutput, line by line when it is a terminal, messages to
// standardError. Returns the exit status.
int run(std::span<const std::string_view> arguments, std::time_t now, ByteSink& standardOutput,
        ByteSink& standardError);

}  // namespace rnd
