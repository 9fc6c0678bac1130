#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "app/options.h"
#include "app/outcome.h"
#include "schedule/schedule.h"
#include "schedule/segment.h"
#include "schedule/settings.h"
#include "text/byte_sink.h"
#include "text/files.h"
#include "text/output_buffer.h"
#include "text/text_cache.h"

namespace rnd {

// "Tarquelvix KV7 RND V1.1 <build date> <build time>".
void printBanner(OutputBuffer& out);

// The four lines of settings; the carrier line names the multiplier only
// when it is not 0.
void printSummary(OutputBuffer& out, const Settings& settings);

// The progress lines of a run, one per segment: carrier, beat frequency and
// length, as "%6.1f %4.1f %d". The text of each pair of beat frequency and
// carrier is made once and kept.
class ProgressLines {
 public:
  void print(OutputBuffer& out, const Segment& segment);
  // Readies what print() will need for segment, which comes next.
  void prepare(const Segment& segment) const { texts_.prefetch(segment.beatfreq); }

 private:
  // A line's carrier and beat frequency, as "  72.0 12.5 ".
  TextCache texts_;
};

// The console of a run: standard output buffered (and written out at each
// line end on a terminal), messages on standard error written at once.
// Standard output is written out before each message, so that the two stay
// in the order they were printed. The messages are also kept, for a window
// that shows them again when the run ends.
class Console {
 public:
  // REQUIRES: both sinks outlive the console.
  Console(ByteSink& output, ByteSink& errors);

  OutputBuffer& out() { return output_; }

  // Writes "rnd: what: why" as one line on standard error. Needs no memory
  // beyond the console's own.
  void report(std::string_view what, std::string_view why);
  // The same with the system's reason for the error number.
  void reportError(std::string_view what, int error);
  // "rnd: <failed> <file>: why", for a file of the run: "cannot create" and
  // rnd.nps.
  void reportFileError(std::string_view failed, std::string_view file, int error);

  // Writes out standard output at the end of the run, and reports it when
  // that fails. Returns whether all of it was written.
  bool close();

  // The messages reported so far, each with its line end, and forgets them.
  std::string takeMessages() { return std::move(given_); }

 private:
  // Writes "rnd: " and the pieces as one line on standard error, and keeps
  // the line for takeMessages().
  void give(std::initializer_list<std::string_view> pieces);

  OutputBuffer output_;
  OutputBuffer errors_;  // written out after each message
  std::string given_;    // the messages, as far as the room taken at the start holds them
};

// The message for a file of the run that is there and cannot be replaced
// by one made beside it (why.error is not 0): rnd.nps is then written in
// place, inPlace, so that a stopped run leaves it cut; rnd.svg and rnd.wav
// are left as they were.
void reportIrreplaceable(Console& console, std::string_view file, const Irreplaceable& why,
                         bool inPlace);

// The message for an argument that is not an option.
void reportNotAnOption(Console& console, std::string_view argument);

// The message for options that were refused: a number out of range, or a
// seed, a sample rate or a noise level that does not read. REQUIRES: result
// is one of those.
void reportRefusedOption(Console& console, const OptionsResult& result);

// The message for settings the schedule cannot run to its end, naming them
// as the option that sets them would. REQUIRES: fault is not kNone.
void reportScheduleFault(Console& console, ScheduleFault fault, const Settings& settings);

}  // namespace rnd
