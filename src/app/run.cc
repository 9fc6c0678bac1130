#include "app/run.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "app/console.h"
#include "app/folder_files.h"
#include "app/options.h"
#include "app/settings.h"
#include "plot/session_plot.h"
#include "schedule/random_source.h"
#include "schedule/schedule.h"
#include "session/session_writer.h"
#include "text/files.h"
#include "text/output_buffer.h"
#include "tone/wave_writer.h"

namespace rnd {
namespace {

// Reads the options after the program's name into settings, and checks that
// the schedule can end. Returns what was read, or nothing once the usage text
// or a refusal has been printed.
std::optional<OptionsResult> readOptions(std::span<const std::string_view> arguments,
                                         Settings& settings, Console& console,
                                         RunOutcome& outcome) {
  const std::string_view programName = arguments.empty() ? "rnd" : arguments.front();
  const OptionsResult options =
      applyOptions(arguments.empty() ? arguments : arguments.subspan(1), settings);
  if (options.outcome == OptionsOutcome::kHelp || options.outcome == OptionsOutcome::kUsage) {
    printUsage(console.out(), programName);
    // A script that throws standard output away still learns why nothing was made.
    if (options.outcome == OptionsOutcome::kUsage) reportNotAnOption(console, options.argument);
    outcome.usage = true;
    return std::nullopt;
  }
  if (options.outcome != OptionsOutcome::kApplied) {
    reportRefusedOption(console, options);
    outcome.refused = true;
    return std::nullopt;
  }
  if (const ScheduleFault fault = checkSchedule(settings); fault != ScheduleFault::kNone) {
    reportScheduleFault(console, fault, settings);
    outcome.refused = true;
    return std::nullopt;
  }
  return options;
}

// Everything of rnd.nps after the header copy, with a progress line per
// segment, and each segment handed to the picture when there is one.
void writeSession(SessionWriter& writer, const OutputBuffer& sessionFile, const Settings& settings,
                  std::uint64_t seed, OutputBuffer& console, SessionPlot* picture) {
  // A seed is taken as the time of a run would be: modulo 2^32, so that
  // --seed:T makes the session of a run started at second T.
  RandomSource random;
  random.seed(static_cast<std::uint32_t>(seed));
  writer.writeOptionsTail(settings.sessionlength);
  Schedule schedule(settings, random);
  ProgressLines progress;
  // Each segment is drawn one ahead, so that its texts are on their way into
  // the cache while the one before is written.
  Segment segment;
  Segment next;
  for (bool more = schedule.next(segment); more; segment = next) {
    more = schedule.next(next);
    if (more) {
      writer.prepare(next);
      progress.prepare(next);
    }
    writer.writePoints(segment);
    if (picture != nullptr) picture->add(segment);
    progress.print(console, segment);
    // Stop at the first failed write: on a full disk the session could never
    // be finished, and a long one would otherwise run on for nothing.
    if (sessionFile.error() != 0) return;
  }
  writer.writeTrackOptions(settings.sessionlength);
  writer.finish();  // a failure stays in the buffer and is reported on closing
}

// Writes out and closes rnd.nps. Returns 0, or the error it failed with.
int closeSession(OutputBuffer& sessionFile, ByteSink& sink, Console& console, RunOutcome& outcome) {
  int error = sessionFile.flush();
  if (const int closeError = sink.close(); error == 0) error = closeError;
  if (error == 0) return 0;
  console.reportFileError("cannot write", kSessionFileName, error);
  outcome.sessionFailed = true;
  return error;
}

// Puts rnd.nps in place once it is closed: a finished session over an
// earlier one, the header copy of a run that ended at its options only where
// there was none, and a session that failed nowhere. Returns 0, or the error
// that kept a session from its place.
int putSessionInPlace(RunFiles& files, Console& console, RunOutcome& outcome) {
  if (outcome.sessionFailed) {
    files.dropSession();
    return 0;
  }
  const bool finished = !outcome.usage && !outcome.refused;
  const int error = files.keepSession(finished);
  if (error != 0) {
    console.reportFileError("cannot write", kSessionFileName, error);
    outcome.sessionFailed = true;
  }
  return error;
}

// The picture of a session, with all it needs to be written taken when it is
// made: running out of memory then ends a run before rnd.nps is finished,
// never after.
class Picture {
 public:
  Picture(RunFiles& files, std::string title, std::int32_t sessionlength)
      : plot_(std::move(title), sessionlength),
        file_(files.createPicture()),
        failed_(file_.error != 0 ? file_.error : EIO),
        buffer_(file_.stream != nullptr ? *file_.stream : failed_, OutputBuffer::kDefaultCapacity,
                Flushing::kWhenFull, OutputBuffer::kPage) {}

  SessionPlot& plot() { return plot_; }

  // Writes out rnd.svg and closes it. Returns whether all of it was written.
  bool write(Console& console, RunOutcome& outcome) {
    plot_.write(buffer_);
    int error = buffer_.flush();
    if (file_.stream != nullptr) {
      if (const int closeError = file_.stream->close(); error == 0) error = closeError;
    }
    if (error == 0) return true;
    console.reportFileError("cannot write", kPictureFileName, error);
    outcome.pictureFailed = true;
    return false;
  }

 private:
  SessionPlot plot_;
  Opened<ByteSink> file_;
  FailedSink failed_;  // where the picture goes when its file could not be had
  OutputBuffer buffer_;
};

// rnd.wav, with --wav: the session's tone track, its size said after the
// summary, written once rnd.nps is finished, from the session's settings
// and seed, with all it needs taken when it is made, as the picture's is.
class ToneTrack {
 public:
  ToneTrack(RunFiles& files, const Settings& settings, std::uint64_t seed, std::int32_t sampleRate,
            Console& console, RunOutcome& outcome)
      : seed_(static_cast<std::uint32_t>(seed)),
        layout_(waveLayout(sampleRate, waveFrames(settings, seed_, sampleRate))),
        writer_(settings, seed_, layout_),
        file_(files.createWave()) {
    console.out().append(std::string(kWaveFileName) + ": " + std::to_string(layout_.fileSize) +
                         " bytes\n");
    if (file_.stream != nullptr) return;
    console.reportFileError("cannot create", kWaveFileName, file_.error);
    outcome.waveFailed = true;
  }

  // Writes rnd.wav, closes it and puts it in place. Returns whether all of
  // it was written and is in place.
  bool write(RunFiles& files, Console& console, RunOutcome& outcome) {
    if (file_.stream == nullptr) return false;
    int error = writer_.write(*file_.stream);
    if (const int closeError = file_.stream->close(); error == 0) error = closeError;
    if (error == 0) {
      error = files.keepWave();
    } else {
      files.dropWave();
    }
    if (error == 0) return true;
    console.reportFileError("cannot write", kWaveFileName, error);
    outcome.waveFailed = true;
    return false;
  }

 private:
  std::uint32_t seed_;
  WaveLayout layout_;
  WaveWriter writer_;
  Opened<ByteSink> file_;
};

// header.xml, if it can be had; a header that is not there is no fault,
// but one that looks misnamed is worth a word.
Opened<ByteSource> openHeader(RunFiles& files, Console& console, RunOutcome& outcome) {
  Opened<ByteSource> header = files.openHeader();
  if (header.error != 0) {
    console.reportFileError("cannot read", kHeaderFileName, header.error);
    outcome.headerFailed = true;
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
                RunOutcome& outcome) {
  if (const int error = writer.copyHeader(header.stream.get()); error != 0) {
    console.reportFileError("cannot read", kHeaderFileName, error);
    outcome.headerFailed = true;
  }
  header.stream.reset();
}

// rnd.nps, where the session is written until it is put in place.
Opened<ByteSink> createSession(RunFiles& files, Console& console, RunOutcome& outcome) {
  Opened<ByteSink> session = files.createSession();
  if (session.stream != nullptr) return session;
  console.reportFileError("cannot create", kSessionFileName, session.error);
  outcome.sessionFailed = true;
  return session;
}

// Reads the header as far as a copy into a full buffer goes, for a run that
// has no rnd.nps to copy it into: a header that cannot be read is reported
// all the same.
void tryHeader(Opened<ByteSource>& header, Console& console, RunOutcome& outcome) {
  FailedSink nowhere(EIO);
  OutputBuffer buffer(nowhere);
  SessionWriter writer(buffer);
  copyHeader(writer, header, console, outcome);
}

// For a run without rnd.nps: the header is still read, and the options, so
// that a header that cannot be read, the usage text or a refusal say what
// else is wrong.
void reportWhatElseFails(std::span<const std::string_view> arguments, Opened<ByteSource>& header,
                         Console& console, RunOutcome& outcome) {
  tryHeader(header, console, outcome);
  Settings settings;
  (void)readOptions(arguments, settings, console, outcome);
}

// The summary, then the session after the header copy, each segment drawn
// into the picture when one is asked for.
void generate(const OptionsResult& options, std::int64_t clock, const Settings& settings,
              RunFiles& files, SessionWriter& writer, const OutputBuffer& sessionFile,
              Console& console, std::optional<Picture>& picture,
              std::optional<ToneTrack>& toneTrack, RunOutcome& outcome) {
  const std::uint64_t seed = options.seed.value_or(static_cast<std::uint64_t>(clock));
  printSummary(console.out(), settings);
  if (options.waveRate != 0) {
    toneTrack.emplace(files, settings, seed, options.waveRate, console, outcome);
  }
  if (options.picture) picture.emplace(files, commandLine(settings, seed), settings.sessionlength);
  writeSession(writer, sessionFile, settings, seed, console.out(),
               picture ? &picture->plot() : nullptr);
}

// Writes out the console and completes the report of the run with its
// status and its messages.
RunReport finish(Console& console, RunOutcome& outcome, RunReport& report) {
  outcome.standardOutputFailed = !console.close();
  report.status = exitStatus(outcome);
  report.sessionFinished = sessionFinished(report.status);
  report.warnings = console.takeMessages();
  return std::move(report);
}

}  // namespace

// The steps of a run, in the order the console shows them. rnd.nps is made,
// with the header copy, before the options are read: a run that ends at the
// options leaves the header copy where there was no rnd.nps. Nothing is
// drawn before the options are read, so seeding after them is the same as
// at the start.
RunReport runSession(std::span<const std::string_view> arguments, std::int64_t clock,
                     RunFiles& files, ByteSink& standardOutput, ByteSink& standardError) {
  Console console(standardOutput, standardError);
  RunOutcome outcome;
  RunReport report;
  printBanner(console.out());
  Opened<ByteSource> header = openHeader(files, console, outcome);
  report.headerMissing = header.stream == nullptr && header.error == 0;
  const Opened<ByteSink> session = createSession(files, console, outcome);
  if (session.stream == nullptr) {
    report.sessionError = session.error;
    reportWhatElseFails(arguments, header, console, outcome);
    return finish(console, outcome, report);
  }
  OutputBuffer sessionFile(*session.stream, OutputBuffer::kDefaultCapacity, Flushing::kWhenFull,
                           OutputBuffer::kPage);
  SessionWriter writer(sessionFile);
  copyHeader(writer, header, console, outcome);
  Settings settings;
  std::optional<Picture> picture;
  std::optional<ToneTrack> toneTrack;
  if (const auto options = readOptions(arguments, settings, console, outcome)) {
    generate(*options, clock, settings, files, writer, sessionFile, console, picture, toneTrack,
             outcome);
  }
  const int closeError = closeSession(sessionFile, *session.stream, console, outcome);
  const int placeError = putSessionInPlace(files, console, outcome);
  report.sessionError = closeError != 0 ? closeError : placeError;
  if (picture && !outcome.sessionFailed) report.pictureWritten = picture->write(console, outcome);
  if (toneTrack && !outcome.sessionFailed) {
    report.waveWritten = toneTrack->write(files, console, outcome);
  }
  return finish(console, outcome, report);
}

RunReport run(std::span<const std::string_view> arguments, std::int64_t clock,
              ByteSink& standardOutput, ByteSink& standardError) {
  FolderFiles files;
  return runSession(arguments, clock, files, standardOutput, standardError);
}

}  // namespace rnd
