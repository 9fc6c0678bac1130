#pragma once

#include <string_view>

#include "app/outcome.h"
#include "text/byte_sink.h"
#include "text/output_buffer.h"

namespace rnd {

// What a console window that closes when the run ends shows before it
// waits, for a person who may not have seen the lines scroll by: where the
// session (and the picture and the tone track, when they were written) went,
// the warnings of the run again; or that there is no session, why, and what
// to do. Only Windows opens such windows, so the words are Windows' own:
// rnd.exe, README-Windows.txt and Properties.
struct ClosingPaths {
  std::string_view session;  // the full paths of rnd.nps,
  std::string_view picture;  // rnd.svg
  std::string_view wave;     // and rnd.wav
};
void printClosingNote(OutputBuffer& out, const RunReport& report, const ClosingPaths& paths);

// Where the console window closes when the program ends, says again what
// came of the run (the closing note, to standardOutput) and waits for Enter.
// A terminal window stays, and then nothing is done.
void holdTheWindow(const RunReport& report, ByteSink& standardOutput);

}  // namespace rnd
