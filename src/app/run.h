#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/console.h"
#include "app/outcome.h"
#include "app/plan.h"
#include "plot/session_plot.h"
#include "text/byte_sink.h"
#include "text/files.h"

namespace rnd {

// A file that a run writes (rnd.nps, rnd.svg, rnd.wav): made when the run
// gets to it, written through its sink, then put in place or let go.
class RunFile {
 public:
  virtual ~RunFile() = default;
  // Where the file is written, made empty; what an earlier file of its name
  // holds stays until keep(). Null only with an error: why it cannot be
  // made, or why it is refused (it is header.xml under another name, say).
  virtual Opened<ByteSink> create() = 0;
  // Puts what was written, its sink closed, in place: with replace over an
  // earlier file, else only where there is none (an earlier one then stays).
  // Returns 0 or an error number.
  virtual int keep(bool /*replace*/) { return 0; }
  // Lets what was written go, its sink closed: an earlier file stays as it
  // was, and none is left where there was none.
  virtual void drop() {}
  // Why a file that is there cannot be replaced by one made beside it, once
  // create() or the first write found it; error 0 when it can. rnd.nps is
  // then written in place, and rnd.svg and rnd.wav fail.
  virtual Irreplaceable irreplaceable() const { return {}; }
};

// The files a run reads and writes besides the console. Each is opened only
// when the run gets to it, so that the console and the messages come in the
// order of the run, and the picture is made only when it is wanted.
class RunFiles {
 public:
  virtual ~RunFiles() = default;
  // header.xml: a source of its bytes; or null, with error 0 when there is
  // none, else with the error that keeps it from being read.
  virtual Opened<ByteSource> openHeader() = 0;
  // Whether, with no header.xml, there is a header.xml.txt: what a header
  // saved from Notepad is called where Explorer hides the extension.
  virtual bool headerHasTxtExtension() { return false; }
  // Whether there is an rnd.nps (of any kind) before the run: a run that
  // makes no session then leaves it unopened.
  virtual bool sessionExists() { return false; }
  // rnd.nps: a session, or, where there is none, the header copy of a run
  // that makes no session, kept only where there is still none.
  virtual RunFile& session() = 0;
  // rnd.svg, created before the session so that all the picture needs is
  // taken first.
  virtual RunFile& picture() = 0;
  // rnd.wav, with --wav, created as rnd.svg is; where the files have none,
  // one that cannot be created.
  virtual RunFile& wave();
};

// One run, written a piece at a time: made, it has printed the banner,
// copied the header and printed the summary (or the usage text, or why it
// refuses); each step() writes on; finish() puts the files in place and
// reports. arguments: as the process got them, the first being the name it
// was invoked by. clock: the POSIX time to seed from unless a seed is given.
// The console text goes to standardOutput, line by line when it is a
// terminal; messages go to standardError.
class SessionRun {
 public:
  // REQUIRES: arguments, files and both sinks outlive the run.
  SessionRun(std::span<const std::string_view> arguments, std::int64_t clock, RunFiles& files,
             ByteSink& standardOutput, ByteSink& standardError);
  SessionRun(const SessionRun&) = delete;
  SessionRun& operator=(const SessionRun&) = delete;
  ~SessionRun();

  // What the run was to do, read from its arguments before it began.
  const RunPlan& plan() const { return plan_; }

  // Writes segments until at least bytes more of rnd.nps have gone to its
  // sink, or to the end of the session. Returns whether more is to come.
  bool step(std::uint64_t bytes);

  // How much of rnd.nps has gone to its sink so far.
  std::uint64_t sessionWritten() const;

  // Closes rnd.nps and puts it in place, writes the picture, writes out the
  // console, and returns what the run did. REQUIRES: step() returned false.
  RunReport finish();

  // Where the picture's panels stand, once finish() has written it; else null.
  const PlotGeometry* pictureGeometry() const;

 private:
  class State;
  std::unique_ptr<State> state_;
  RunPlan plan_;
};

// What a plan that makes no session prints instead: the usage text on
// standard output (with a message for an argument that is not an option), or
// the message of its refusal. Sets what that makes of the run in failures.
void reportPlan(const RunPlan& plan, std::string_view programName, Console& console,
                RunFailures& failures);

// One whole run: a SessionRun written to its end. Returns what it did.
RunReport runSession(std::span<const std::string_view> arguments, std::int64_t clock,
                     RunFiles& files, ByteSink& standardOutput, ByteSink& standardError);

// The program's run: runSession over header.xml, rnd.nps and rnd.svg in the
// current folder.
RunReport run(std::span<const std::string_view> arguments, std::int64_t clock,
              ByteSink& standardOutput, ByteSink& standardError);

}  // namespace rnd
