#include "app/console.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/build_stamp.h"
#include "app/platform.h"
#include "text/decimal.h"
#include "text/files.h"
#include "text/step_copy.h"

namespace rnd {
namespace {

void printInteger(OutputBuffer& out, std::int32_t value) {
  char* start = out.reserve(kMaxDecimalChars);
  out.commit(writeInteger(start, value));
}

// The length of the UTF-8 character that text starts with: its lead byte and
// the continuation bytes that follow; 1 for a byte that starts none.
std::size_t characterLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (length > text.size()) return 1;
  for (std::size_t at = 1; at < length; ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0u) != 0x80u) return 1;
  }
  return length;
}

// A character of an argument as a message shows it: a control character
// escaped, so that the message stays one line and shows what was typed.
void appendShown(std::string& shown, std::string_view character) {
  const auto byte = static_cast<unsigned char>(character[0]);
  if (character.size() > 1 || (byte >= 0x20 && byte != 0x7F)) {
    shown.append(character);
  } else if (byte == '\n') {
    shown.append("\\n");
  } else if (byte == '\t') {
    shown.append("\\t");
  } else if (byte == '\r') {
    shown.append("\\r");
  } else {
    constexpr const char* kDigits = "0123456789abcdef";
    shown.append("\\x");
    shown.push_back(kDigits[byte >> 4]);
    shown.push_back(kDigits[byte & 0xFu]);
  }
}

// An argument as a message shows it: the whole characters within its first
// 64 bytes, control characters escaped, and "..." when something was left
// out. A byte that is no part of a UTF-8 character counts as one.
std::string shownArgument(std::string_view argument) {
  constexpr std::size_t kShown = 64;
  std::string shown;
  std::size_t at = 0;
  while (at < argument.size()) {
    const std::size_t length = characterLength(argument.substr(at));
    if (argument.size() > kShown && at + length > kShown) break;
    appendShown(shown, argument.substr(at, length));
    at += length;
  }
  if (at < argument.size()) shown.append("...");
  return shown;
}

// Messages are short: the arguments they quote are cut. One that is longer
// than the buffer still goes out, in pieces.
constexpr std::size_t kMessageRoom = 4096;

// The words for why something failed: the system's for its error numbers,
// ours for what only this program tells apart.
std::string_view reasonOf(int error) {
  switch (error) {
    case kHeaderInUtf16:
      return "it is UTF-16 text; save it as UTF-8";
    case kHeaderInUtf32:
      return "it is UTF-32 text; save it as UTF-8";
    case kFileOpenElsewhere:
      return "it is open in another program; close it there and run rnd again";
    case kFileReadOnly:
      return "the file is read-only";
    case kSessionIsHeader: {
      static const std::string sameFile = std::string("it is the same file as ") + kHeaderFileName;
      return sameFile;
    }
    case kFolderNotWritable:
      return folderNotWritableReason();
    case kDiskFull:
      return "the disk is full";
    case kFileIsSession: {
      static const std::string sameFile = std::string("it is the same file as ") + kSessionFileName;
      return sameFile;
    }
    case kFileIsPicture: {
      static const std::string sameFile = std::string("it is the same file as ") + kPictureFileName;
      return sameFile;
    }
    case kFileIsWave: {
      static const std::string sameFile = std::string("it is the same file as ") + kWaveFileName;
      return sameFile;
    }
    default:
      return std::strerror(error);
  }
}

}  // namespace

void printBanner(OutputBuffer& out) {
  out.append("Tarquelvix KV7 RND V1.1 ");
  out.append(buildDate());
  out.append(" ");
  out.append(buildTime());
  out.append("\n");
}

void printSummary(OutputBuffer& out, const Settings& settings) {
  out.append("session length: ");
  printInteger(out, settings.sessionlength);
  out.append(" minutes\n");

  out.append("Beat Frequency: ");
  printInteger(out, settings.beatfreqmin);
  out.append("->");
  printInteger(out, settings.beatfreqmax);
  out.append(" Hz\n");

  out.append("Segment length ");
  printInteger(out, settings.secondsmin);
  out.append("->");
  printInteger(out, settings.secondsmax);
  out.append(" seconds\n");

  out.append("Carrier: ");
  printInteger(out, settings.carriermin);
  if (settings.carriermult != 0) {
    out.append(" + beatfreq * ");
    printInteger(out, settings.carriermult);
  }
  out.append(" Hz\n");
}

void ProgressLines::print(OutputBuffer& out, const Segment& segment) {
  const auto numbers =
      texts_.find(segment.beatfreq, segment.carrier, [&](char* text, std::size_t& split) {
        char* end = writeOneDecimal(text, segment.carrier, 6);
        *end++ = ' ';
        end = writeOneDecimal(end, segment.beatfreq, 4);
        *end++ = ' ';
        split = static_cast<std::size_t>(end - text);
        return end;
      });
  // The room asked for holds the steps of the copy too.
  char* cursor = out.reserve(numbers.first.size() + kMaxDecimalChars + 1);
  cursor = writeInteger(copyInSteps(cursor, numbers.first), segment.seglen);
  *cursor++ = '\n';
  out.commit(cursor);
}

Console::Console(ByteSink& output, ByteSink& errors)
    : output_(output, OutputBuffer::kDefaultCapacity,
              output.isTerminal() ? Flushing::kEachLine : Flushing::kWhenFull),
      errors_(errors, kMessageRoom) {
  given_.reserve(kMessageRoom);
}

void Console::report(std::string_view what, std::string_view why) { give({what, ": ", why}); }

void Console::reportError(std::string_view what, int error) { report(what, reasonOf(error)); }

void Console::reportFileError(std::string_view failed, std::string_view file, int error) {
  give({failed, " ", file, ": ", reasonOf(error)});
}

void Console::give(std::initializer_list<std::string_view> pieces) {
  (void)output_.flush();  // a failure stays in the buffer, for close()
  std::size_t size = 5 + 1;
  errors_.append("rnd: ");
  for (const std::string_view piece : pieces) {
    errors_.append(piece);
    size += piece.size();
  }
  errors_.append("\n");
  // Kept only in the room taken at the start: a message never needs memory.
  if (given_.size() + size <= given_.capacity()) {
    given_.append("rnd: ");
    for (const std::string_view piece : pieces) given_.append(piece);
    given_.append("\n");
  }
  // Where messages cannot go, there is no one to tell: the buffer keeps the
  // error and drops the rest.
  (void)errors_.flush();
}

bool Console::close() {
  const int error = output_.flush();
  if (error != 0) reportError("cannot write standard output", error);
  return error == 0;
}

void reportIrreplaceable(Console& console, std::string_view file, const Irreplaceable& why,
                         bool inPlace) {
  const std::string reason = " in this folder (" + std::string(reasonOf(why.error)) + ")";
  const std::string what = why.nameKept ? "cannot replace " + std::string(file) + reason
                                        : "cannot make a temporary file" + reason;
  if (inPlace) {
    console.report(what, "writing " + std::string(file) + " in place; a stopped run leaves it cut");
  } else {
    console.report(what, std::string(file) + " is left as it was");
  }
}

void reportNotAnOption(Console& console, std::string_view argument) {
  console.report(shownArgument(argument), "not an option");
}

void reportRefusedOption(Console& console, const OptionsResult& result) {
  const std::string argument = shownArgument(result.argument);
  if (result.outcome == OptionsOutcome::kBadSeed) {
    console.report(argument, "not a seed (0 to 18446744073709551615)");
  } else if (result.outcome == OptionsOutcome::kBadRate) {
    console.report(argument, "not a sample rate (" + std::to_string(kLowestWaveRate) + " to " +
                                 std::to_string(kHighestWaveRate) + ")");
  } else if (result.outcome == OptionsOutcome::kBadNoise) {
    console.report(argument, "not a noise level (" + std::to_string(kLowestNoiseLevel) + " to " +
                                 std::to_string(kHighestNoiseLevel) + " dB)");
  } else {
    console.report(argument, "number out of range");
  }
}

void reportScheduleFault(Console& console, ScheduleFault fault, const Settings& settings) {
  const std::string seglen = optionText(kSeglenOption, settings.secondsmin, settings.secondsmax);
  switch (fault) {
    case ScheduleFault::kNone:
      return;
    case ScheduleFault::kBeatOutOfRange:
      console.report(optionText(kBeatfreqOption, settings.beatfreqmin, settings.beatfreqmax),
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
      console.report(
          optionText(kMinutesOption, settings.sessionlength),
          "the running time cannot reach this length: with segments of at most " +
              std::to_string(longest) + (longest == 1 ? " second" : " seconds") + " it stops at " +
              std::to_string(static_cast<long long>(stallingTime(longest))) + " minutes");
      return;
    }
  }
}

}  // namespace rnd
