#include "app/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/console.h"
#include "app/options.h"
#include "app/settings.h"
#include "schedule/random_source.h"
#include "schedule/schedule.h"
#include "session/output_buffer.h"
#include "session/session_plot.h"
#include "session/session_writer.h"

namespace rnd {
namespace {

// The header is only read, so how its closing went does not matter.
struct FileCloser {
  void operator()(std::FILE* file) const { (void)std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

// The console of a run: standard output buffered, messages written at once.
// Standard output is written out before each message so that the two stay in
// the order they were printed.
class Console {
 public:
  Console(ByteSink& output, ByteSink& errors)
      : output_(output, OutputBuffer::kDefaultCapacity,
                output.isTerminal() ? Flushing::kEachLine : Flushing::kWhenFull),
        errors_(errors) {}

  OutputBuffer& out() { return output_; }

  void report(std::string_view what, std::string_view why) {
    output_.flush();
    std::string message = "rnd: ";
    message.append(what).append(": ").append(why).append("\n");
    errors_.write(message);
  }

  // Writes out standard output at the end of the run. Returns the status
  // the run ends with: status, or the console's own on a failure.
  int close(int status) {
    if (const int error = output_.flush(); error != 0) {
      report("cannot write standard output", std::strerror(error));
      if (status == kExitSuccess) return kExitStandardOutput;
    }
    return status;
  }

 private:
  OutputBuffer output_;
  ByteSink& errors_;
};

// An argument as a message shows it: at most its first 64 bytes, cut where
// no UTF-8 sequence is split, and "..." when something was left out.
std::string shownArgument(std::string_view argument) {
  constexpr std::size_t kShown = 64;
  if (argument.size() <= kShown) return std::string(argument);
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(argument[cut]) & 0xC0u) == 0x80u) --cut;
  return std::string(argument.substr(0, cut)) + "...";
}

std::string optionText(std::string_view prefix, std::int32_t first, std::int32_t second) {
  return std::string(prefix) + std::to_string(first) + ":" + std::to_string(second);
}

// The message for settings the schedule cannot run to its end, naming them
// as the option that sets them would.
void reportFault(Console& console, ScheduleFault fault, const Settings& settings) {
  const std::string seglen = optionText("--seglen:", settings.secondsmin, settings.secondsmax);
  switch (fault) {
    case ScheduleFault::kNone:
      return;
    case ScheduleFault::kBeatOutOfRange:
      console.report(optionText("--beatfreq:", settings.beatfreqmin, settings.beatfreqmax),
                     "beat frequencies must lie within -" + std::to_string(kMaxBeatBound) + " to " +
                         std::to_string(kMaxBeatBound) + " Hz");
      return;
    case ScheduleFault::kEmptySegmentRange:
      console.report(seglen, "the segment length range holds no value");
      return;
    case ScheduleFault::kNoPositiveSegment:
      console.report(seglen, "no segment length above 0 can be drawn");
      return;
    case ScheduleFault::kNoProgress:
      console.report(seglen, "the segment lengths drawn do not add up to a positive time");
      return;
    case ScheduleFault::kSessionOutOfReach: {
      const std::int32_t longest = longestSegment(settings.secondsmin, settings.secondsmax);
      console.report("--minutes:" + std::to_string(settings.sessionlength),
                     "the running time cannot reach this length: with segments of at most " +
                         std::to_string(longest) + " seconds it stops at " +
                         std::to_string(static_cast<long long>(stallingTime(longest))) +
                         " minutes");
      return;
    }
  }
}

// Closes rnd.nps; a failure to write it out turns status into its own.
int closeSession(Console& console, OutputBuffer& file, FileSink& sink, int status) {
  int error = file.flush();
  if (const int closeError = sink.close(); error == 0) error = closeError;
  if (error == 0) return status;
  console.report("cannot write rnd.nps", std::strerror(error));
  return kExitSessionFile;
}

// Writes rnd.svg once rnd.nps is finished; a failure turns a successful
// status into its own.
int writePlot(Console& console, SessionPlot& plot, int status) {
  errno = 0;
  std::FILE* created = std::fopen(kPlotFileName, "wb");
  int error = created == nullptr ? (errno != 0 ? errno : EIO) : 0;
  if (created != nullptr) {
    FileSink sink(created, true);
    OutputBuffer picture(sink);
    plot.write(picture);
    error = picture.flush();
    if (const int closeError = sink.close(); error == 0) error = closeError;
  }
  if (error == 0) return status;
  console.report("cannot write rnd.svg", std::strerror(error));
  return status == kExitSuccess ? kExitPlot : status;
}

}  // namespace

int run(std::span<const std::string_view> arguments, std::time_t now, ByteSink& standardOutput,
        ByteSink& standardError) {
  Console console(standardOutput, standardError);
  printBanner(console.out());

  // rnd.nps is made, with the header copy, before the options are read: a
  // run that ends at the options leaves the header copy behind. A header that
  // is not there is no fault; one that is there but cannot be read is, and
  // the session is written as if there were none, or after what was read.
  int finished = kExitSuccess;  // the status of a run that gets to the end
  errno = 0;
  FilePointer header(std::fopen(kHeaderFileName, "rb"));
  if (header == nullptr && errno != ENOENT) {
    console.report("cannot read header.xml", std::strerror(errno != 0 ? errno : EIO));
    finished = kExitHeader;
  }
  errno = 0;
  std::FILE* created = std::fopen(kSessionFileName, "wb");
  if (created == nullptr) {
    console.report("cannot create rnd.nps", std::strerror(errno != 0 ? errno : EIO));
    return console.close(kExitSessionFile);
  }
  FileSink sessionSink(created, true);
  OutputBuffer sessionFile(sessionSink);
  SessionWriter writer(sessionFile);
  if (const int error = writer.copyHeader(header.get()); error != 0) {
    console.report("cannot read header.xml", std::strerror(error));
    finished = kExitHeader;
  }
  header.reset();

  Settings settings;
  const std::string_view programName = arguments.empty() ? "rnd" : arguments.front();
  const OptionsResult options =
      applyOptions(arguments.empty() ? arguments : arguments.subspan(1), settings);
  if (options.outcome == OptionsOutcome::kUsage) {
    printUsage(console.out(), programName);
    return console.close(closeSession(console, sessionFile, sessionSink, kExitUsage));
  }
  if (options.outcome == OptionsOutcome::kOutOfRange) {
    console.report(shownArgument(options.argument), "number out of range");
    return console.close(closeSession(console, sessionFile, sessionSink, kExitRefused));
  }
  if (options.outcome == OptionsOutcome::kBadSeed) {
    console.report(shownArgument(options.argument), "not a seed (0 to 18446744073709551615)");
    return console.close(closeSession(console, sessionFile, sessionSink, kExitRefused));
  }
  if (const ScheduleFault fault = checkSchedule(settings); fault != ScheduleFault::kNone) {
    reportFault(console, fault, settings);
    return console.close(closeSession(console, sessionFile, sessionSink, kExitRefused));
  }

  // Nothing is drawn before this point, so seeding here is the same as at
  // the start. A seed given is taken as the time of a run would be: modulo
  // 2^32, so that --seed:T makes the session of a run started at second T.
  const std::uint64_t seed = options.seed.value_or(static_cast<std::uint64_t>(now));
  RandomSource random;
  random.seed(static_cast<std::uint32_t>(seed));

  printSummary(console.out(), settings);
  writer.writeOptionsTail(settings.sessionlength);
  std::optional<SessionPlot> plot;
  if (options.plot) plot.emplace(settings, seed);
  Schedule schedule(settings, random);
  ProgressLines progress;
  Segment segment;
  while (schedule.next(segment)) {
    writer.writePoints(segment);
    if (plot) plot->add(segment);
    progress.print(console.out(), segment);
    // Stop at the first failed write: on a full disk the session could never
    // be finished, and a long one would otherwise run on for nothing.
    if (sessionFile.error() != 0) break;
  }
  if (sessionFile.error() == 0) {
    writer.writeTrackOptions(settings.sessionlength);
    writer.finish();  // a failure stays in the buffer and is reported on closing
  }
  const int status = closeSession(console, sessionFile, sessionSink, finished);
  if (plot && status != kExitSessionFile) return console.close(writePlot(console, *plot, status));
  return console.close(status);
}

}  // namespace rnd
