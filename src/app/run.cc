#include "app/run.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "app/console.h"
#include "app/folder_files.h"
#include "app/options.h"
#include "plot/session_plot.h"
#include "schedule/random_source.h"
#include "schedule/schedule.h"
#include "schedule/settings.h"
#include "session/session_writer.h"
#include "text/files.h"
#include "text/output_buffer.h"
#include "tone/wave_writer.h"

namespace rnd {
namespace {

// Writes out and closes rnd.nps. Returns 0, or the error it failed with.
int closeSession(OutputBuffer& sessionFile, ByteSink& sink, Console& console, RunFailures& failures) {
  int error = sessionFile.flush();
  if (const int closeError = sink.close(); error == 0) error = closeError;
  if (error == 0) return 0;
  console.reportFileError("cannot write", kSessionFileName, error);
  failures.sessionFailed = true;
  return error;
}

// Puts rnd.nps in place once it is closed: a finished session over an
// earlier one, the header copy of a run that ended at its options only where
// there was none, and a session that failed nowhere. Returns 0, or the error
// that kept a session from its place.
int putSessionInPlace(RunFile& session, Console& console, RunFailures& failures) {
  if (failures.sessionFailed) {
    session.drop();
    return 0;
  }
  const bool finished = !failures.usage && !failures.refused;
  const int error = session.keep(finished);
  if (error != 0) {
    console.reportFileError("cannot write", kSessionFileName, error);
    failures.sessionFailed = true;
  }
  return error;
}

// Closes the sink of a file written beside rnd.nps, after writing it ended
// with error (or 0), and puts the file in place over an earlier one, or
// lets it go where it is not whole. Returns 0 or the error to report.
int closeInPlace(ByteSink& sink, int error, RunFile& file) {
  if (const int closeError = sink.close(); error == 0) error = closeError;
  if (error != 0) {
    file.drop();
    return error;
  }
  return file.keep(true);
}

// Says that rnd.svg or rnd.wav (name) failed: where the one there cannot be
// replaced, that; else what failed, and why.
void reportFailed(Console& console, const RunFile& file, const char* name, std::string_view failed,
                  int error) {
  if (const Irreplaceable why = file.irreplaceable(); why.error != 0) {
    reportIrreplaceable(console, name, why, false);
  } else {
    console.reportFileError(failed, name, error);
  }
}

// The picture of a session, with all it needs to be written taken when it is
// made: running out of memory then ends a run before rnd.nps is finished,
// never after.
class Picture {
 public:
  Picture(RunFile& file, std::string title, std::int32_t sessionlength)
      : plot_(std::move(title), sessionlength),
        file_(file),
        sink_(file.create()),
        failed_(sink_.error != 0 ? sink_.error : EIO),
        buffer_(sink_.stream != nullptr ? *sink_.stream : failed_, OutputBuffer::kDefaultCapacity,
                Flushing::kWhenFull, OutputBuffer::kPage) {}

  SessionPlot& plot() { return plot_; }
  const PlotGeometry& geometry() const { return geometry_; }

  // Writes out rnd.svg, closes it and puts it in place; an earlier one
  // stays where it could not be. Returns whether all of it was written.
  bool write(Console& console, RunFailures& failures) {
    geometry_ = plot_.write(buffer_);
    if (sink_.stream == nullptr) {
      reportFailed(console, file_, kPictureFileName, "cannot create", sink_.error);
      failures.pictureFailed = true;
      return false;
    }
    const int error = closeInPlace(*sink_.stream, buffer_.flush(), file_);
    if (error == 0) return true;
    reportFailed(console, file_, kPictureFileName, "cannot write", error);
    failures.pictureFailed = true;
    return false;
  }

 private:
  SessionPlot plot_;
  RunFile& file_;
  Opened<ByteSink> sink_;
  FailedSink failed_;  // where the picture goes when its file could not be had
  OutputBuffer buffer_;
  PlotGeometry geometry_;
};

// rnd.wav, with --wav: the session's tone track, with --noise the noise
// under it, its size said after the summary, written once rnd.nps is
// finished, from the session's settings and seed, with all it needs taken
// when it is made, as the picture's is.
class ToneTrack {
 public:
  ToneTrack(RunFile& file, const Settings& settings, std::uint64_t seed, std::int32_t sampleRate,
            std::optional<std::int32_t> noise, Console& console, RunFailures& failures)
      : seed_(static_cast<std::uint32_t>(seed)),
        layout_(waveLayout(sampleRate, waveFrames(settings, seed_, sampleRate))),
        writer_(settings, seed_, layout_, noise),
        file_(file),
        sink_(file.create()) {
    console.out().append(std::string(kWaveFileName) + ": " + std::to_string(layout_.fileSize) +
                         " bytes\n");
    if (sink_.stream != nullptr) return;
    reportFailed(console, file_, kWaveFileName, "cannot create", sink_.error);
    failures.waveFailed = true;
  }

  // Writes rnd.wav, closes it and puts it in place. Returns whether all of
  // it was written and is in place.
  bool write(Console& console, RunFailures& failures) {
    if (sink_.stream == nullptr) return false;
    const int error = closeInPlace(*sink_.stream, writer_.write(*sink_.stream), file_);
    if (error == 0) return true;
    reportFailed(console, file_, kWaveFileName, "cannot write", error);
    failures.waveFailed = true;
    return false;
  }

 private:
  std::uint32_t seed_;
  WaveLayout layout_;
  WaveWriter writer_;
  RunFile& file_;
  Opened<ByteSink> sink_;
};

// header.xml, if it can be had; a header that is not there is no fault,
// but one that looks misnamed is worth a word.
Opened<ByteSource> openHeader(RunFiles& files, Console& console, RunFailures& failures) {
  Opened<ByteSource> header = files.openHeader();
  if (header.error != 0) {
    console.reportFileError("cannot read", kHeaderFileName, header.error);
    failures.headerFailed = true;
  } else if (header.stream == nullptr && files.headerHasTxtExtension()) {
    const std::string misnamed = std::string(kHeaderFileName) + ".txt";
    console.report("no " + std::string(kHeaderFileName) + ", but there is " + misnamed,
                   "rename it");
  }
  return header;
}

// Copies the header into the session and lets it go. A header that cannot
// be read is a fault, and the session goes on after what was read.
void copyHeader(SessionWriter& writer, Opened<ByteSource>& header, Console& console,
                RunFailures& failures) {
  if (const int error = writer.copyHeader(header.stream.get()); error != 0) {
    console.reportFileError("cannot read", kHeaderFileName, error);
    failures.headerFailed = true;
  }
  header.stream.reset();
}

// rnd.nps, where the session, or a header copy, is written until it is put
// in place.
Opened<ByteSink> createSession(RunFiles& files, Console& console, RunFailures& failures) {
  Opened<ByteSink> file = files.session().create();
  if (file.stream != nullptr) return file;
  console.reportFileError("cannot create", kSessionFileName, file.error);
  failures.sessionFailed = true;
  return file;
}

// Reads the header as far as a copy into a full buffer goes, for a run that
// has no rnd.nps to copy it into: a header that cannot be read is reported
// all the same.
void tryHeader(Opened<ByteSource>& header, Console& console, RunFailures& failures) {
  FailedSink nowhere(EIO);
  OutputBuffer buffer(nowhere);
  SessionWriter writer(buffer);
  copyHeader(writer, header, console, failures);
}

// Writes out the console and completes the report of the run with its
// status and its messages.
RunReport completeReport(Console& console, RunFailures& failures, RunReport& report) {
  failures.standardOutputFailed = !console.close();
  report.status = exitStatus(failures);
  report.sessionFinished = sessionFinished(report.status);
  report.warnings = console.takeMessages();
  return std::move(report);
}

}  // namespace

// Everything a run holds from its start to its report.
class SessionRun::State {
 public:
  State(RunFiles& runFiles, ByteSink& standardOutput, ByteSink& standardError)
      : files(runFiles), console(standardOutput, standardError) {}

  RunFiles& files;
  Console console;
  RunFailures failures;
  RunReport report;
  Opened<ByteSink> session;
  std::optional<OutputBuffer> sessionFile;
  std::optional<SessionWriter> writer;
  std::optional<Picture> picture;
  std::optional<ToneTrack> toneTrack;
  RandomSource random;
  std::optional<Schedule> schedule;
  ProgressLines progress;
  // Each segment is drawn one ahead, so that its texts are on their way into
  // the cache while the one before is written.
  Segment segment;
  Segment next;
  bool more = false;     // segment is drawn and not yet written
  bool writing = false;  // the session's segments are under way
};

// The steps of a run, in the order the console shows them. rnd.nps is made,
// with the header copy, before the options are looked at: a run that ends at
// the options leaves the header copy where there was no rnd.nps. The plan is
// read first, but nothing of it shows until then; and nothing is drawn
// before, so seeding after the options is the same as at the start.
SessionRun::SessionRun(std::span<const std::string_view> arguments, std::int64_t clock,
                       RunFiles& files, ByteSink& standardOutput, ByteSink& standardError)
    : state_(std::make_unique<State>(files, standardOutput, standardError)),
      plan_(planRun(arguments, clock)) {
  State& run = *state_;
  const std::string_view programName = arguments.empty() ? "rnd" : arguments.front();
  printBanner(run.console.out());
  Opened<ByteSource> header = openHeader(files, run.console, run.failures);
  run.report.headerMissing = header.stream == nullptr && header.error == 0;
  // A run that makes no session does not even open an rnd.nps that is
  // there, since its header copy goes only where there is none; the header
  // is still read, so that one that cannot be read is said.
  if (!plan_.makesSession() && files.sessionExists()) {
    tryHeader(header, run.console, run.failures);
    reportPlan(plan_, programName, run.console, run.failures);
    return;
  }
  run.session = createSession(files, run.console, run.failures);
  if (const Irreplaceable why = files.session().irreplaceable();
      run.session.stream && why.error != 0) {
    reportIrreplaceable(run.console, kSessionFileName, why, true);
  }
  if (run.session.stream == nullptr) {
    // Without rnd.nps the header is still read, and the options, so that a
    // header that cannot be read, the usage text or a refusal say what else
    // is wrong.
    run.report.sessionError = run.session.error;
    tryHeader(header, run.console, run.failures);
    reportPlan(plan_, programName, run.console, run.failures);
    return;
  }
  run.sessionFile.emplace(*run.session.stream, OutputBuffer::kDefaultCapacity, Flushing::kWhenFull,
                          OutputBuffer::kPage);
  run.writer.emplace(*run.sessionFile);
  copyHeader(*run.writer, header, run.console, run.failures);
  if (!plan_.makesSession()) {
    reportPlan(plan_, programName, run.console, run.failures);
    return;
  }
  const Settings& settings = plan_.settings;
  printSummary(run.console.out(), settings);
  if (plan_.options.waveRate != 0) {
    run.toneTrack.emplace(files.wave(), settings, plan_.seed, plan_.options.waveRate,
                          plan_.options.noise, run.console, run.failures);
  }
  if (plan_.options.picture) {
    run.picture.emplace(files.picture(), commandLine(settings, plan_.seed), settings.sessionlength);
  }
  // A seed is taken as the time of a run would be: modulo 2^32, so that
  // --seed:T makes the session of a run started at second T.
  run.random.seed(static_cast<std::uint32_t>(plan_.seed));
  run.writer->writeOptionsTail(settings.sessionlength);
  run.schedule.emplace(settings, run.random);
  run.more = run.schedule->next(run.segment);
  run.writing = true;
}

SessionRun::~SessionRun() = default;

// Everything of rnd.nps after the options tail, with a progress line per
// segment, and each segment handed to the picture when there is one.
bool SessionRun::step(std::uint64_t bytes) {
  State& run = *state_;
  if (!run.writing) return false;
  OutputBuffer& file = *run.sessionFile;
  const std::uint64_t target =
      bytes > UINT64_MAX - file.written() ? UINT64_MAX : file.written() + bytes;
  SessionPlot* picture = run.picture ? &run.picture->plot() : nullptr;
  OutputBuffer& console = run.console.out();
  while (run.more) {
    const bool more = run.schedule->next(run.next);
    if (more) {
      run.writer->prepare(run.next);
      run.progress.prepare(run.next);
    }
    run.writer->writePoints(run.segment);
    if (picture != nullptr) picture->add(run.segment);
    run.progress.print(console, run.segment);
    // Stop at the first failed write: on a full disk the session could never
    // be finished, and a long one would otherwise run on for nothing.
    if (file.error() != 0) {
      run.writing = false;
      return false;
    }
    run.segment = run.next;
    run.more = more;
    if (more && file.written() >= target) return true;
  }
  run.writer->writeTrackOptions(plan_.settings.sessionlength);
  run.writer->finish();
  run.writing = false;
  return false;
}

std::uint64_t SessionRun::sessionWritten() const {
  return state_->sessionFile ? state_->sessionFile->written() : 0;
}

RunReport SessionRun::finish() {
  State& run = *state_;
  if (run.session.stream != nullptr) {
    const int closeError = closeSession(*run.sessionFile, *run.session.stream, run.console,
                                        run.failures);
    const int placeError = putSessionInPlace(run.files.session(), run.console, run.failures);
    run.report.sessionError = closeError != 0 ? closeError : placeError;
    if (run.picture && !run.failures.sessionFailed) {
      run.report.pictureWritten = run.picture->write(run.console, run.failures);
    }
    if (run.toneTrack && !run.failures.sessionFailed) {
      run.report.waveWritten = run.toneTrack->write(run.console, run.failures);
    }
  }
  return completeReport(run.console, run.failures, run.report);
}

const PlotGeometry* SessionRun::pictureGeometry() const {
  const State& run = *state_;
  return run.report.pictureWritten ? &run.picture->geometry() : nullptr;
}

void reportPlan(const RunPlan& plan, std::string_view programName, Console& console,
                RunFailures& failures) {
  if (plan.usage) {
    printUsage(console.out(), programName);
    // A script that throws standard output away still learns why nothing was made.
    if (plan.options.outcome == OptionsOutcome::kUsage) {
      reportNotAnOption(console, plan.options.argument);
    }
    failures.usage = true;
  } else if (plan.refusal) {
    if (plan.refusal->fault != ScheduleFault::kNone) {
      reportScheduleFault(console, plan.refusal->fault, plan.settings);
    } else {
      reportRefusedOption(console, plan.options);
    }
    failures.refused = true;
  }
}

namespace {

// The rnd.wav of files that have none.
class NoWave final : public RunFile {
 public:
  Opened<ByteSink> create() override { return {nullptr, ENOTSUP}; }
};

}  // namespace

RunFile& RunFiles::wave() {
  static NoWave none;
  return none;
}

RunReport runSession(std::span<const std::string_view> arguments, std::int64_t clock,
                     RunFiles& files, ByteSink& standardOutput, ByteSink& standardError) {
  SessionRun run(arguments, clock, files, standardOutput, standardError);
  while (run.step(UINT64_MAX)) {
  }
  return run.finish();
}

RunReport run(std::span<const std::string_view> arguments, std::int64_t clock,
              ByteSink& standardOutput, ByteSink& standardError) {
  FolderFiles files;
  return runSession(arguments, clock, files, standardOutput, standardError);
}

}  // namespace rnd
