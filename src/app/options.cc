#include "app/options.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <string>

namespace rnd {
namespace {

enum class FieldRead { kRead, kNoMatch, kOutOfRange };

// White space as formatted input skips it in the C locale.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads one "%d" field at the start of text as formatted input does: white
// space skipped, an optional sign, then decimal digits up to the first other
// character. Consumes what was read.
FieldRead readInteger(std::string_view& text, std::int32_t& value) {
  std::size_t at = 0;
  while (at < text.size() && isSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  const std::size_t digitsStart = at;
  // Beyond this the number is out of range however it goes on; the digits are
  // still consumed, so a long run of them is handled in one pass.
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    if (magnitude <= kLimit) magnitude = magnitude * 10 + (text[at] - '0');
    ++at;
  }
  if (at == digitsStart) return FieldRead::kNoMatch;
  text.remove_prefix(at);
  const std::int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue < std::numeric_limits<std::int32_t>::min() ||
      signedValue > std::numeric_limits<std::int32_t>::max()) {
    return FieldRead::kOutOfRange;
  }
  value = static_cast<std::int32_t>(signedValue);
  return FieldRead::kRead;
}

// Whether text is white space, an optional '+' and decimal digits that stay
// within 64 bits, and nothing else; if so, value holds the number.
bool readSeed(std::string_view text, std::uint64_t& value) {
  std::size_t at = 0;
  while (at < text.size() && isSpace(text[at])) ++at;
  if (at < text.size() && text[at] == '+') ++at;
  if (at == text.size()) return false;
  std::uint64_t number = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    const auto digit = static_cast<std::uint64_t>(text[at] - '0');
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    number = number * 10 + digit;
  }
  value = number;
  return true;
}

// Reads the value text of a one-number option into field.
OptionsOutcome readNumber(std::string_view value, std::int32_t& field) {
  return readInteger(value, field) == FieldRead::kOutOfRange ? OptionsOutcome::kOutOfRange
                                                             : OptionsOutcome::kApplied;
}

// Reads the value text of a two-number option, "first:second", into the two
// fields. A number out of range refuses the whole command line; the fields
// read before it are stored all the same, but the caller then drops them.
OptionsOutcome readPair(std::string_view value, std::int32_t& first, std::int32_t& second,
                        OptionsResult& result) {
  const FieldRead read = readInteger(value, first);
  if (read != FieldRead::kRead)
    return read == FieldRead::kOutOfRange ? OptionsOutcome::kOutOfRange : OptionsOutcome::kApplied;
  if (value.empty() || value.front() != ':') return OptionsOutcome::kApplied;
  value.remove_prefix(1);
  result.secondValue = true;  // whatever goes wrong from here on is the second's
  const OptionsOutcome outcome = readNumber(value, second);
  if (outcome == OptionsOutcome::kApplied) result.secondValue = false;
  return outcome;
}

// One option: its spelling, compared byte for byte with the start of an
// argument (the whole argument for one without a value), and the reader of
// what follows it.
struct Option {
  std::string_view spelling;
  bool takesValue;
  OptionsOutcome (*read)(std::string_view value, Settings& settings, OptionsResult& result);
};

// Whether text is a whole number from lowest to highest, written as a seed
// must be (a rate of rnd.wav, a level of its noise); if so, number holds it.
// REQUIRES: 0 <= lowest <= highest.
bool readWholeIn(std::string_view text, std::int32_t lowest, std::int32_t highest,
                 std::int32_t& number) {
  std::uint64_t value = 0;
  if (!readSeed(text, value) || value < static_cast<std::uint64_t>(lowest) ||
      value > static_cast<std::uint64_t>(highest)) {
    return false;
  }
  number = static_cast<std::int32_t>(value);
  return true;
}

constexpr std::array<Option, 10> kOptions = {{
    {kBeatfreqOption, true,
     [](std::string_view value, Settings& settings, OptionsResult& result) {
       return readPair(value, settings.beatfreqmin, settings.beatfreqmax, result);
     }},
    {kSeglenOption, true,
     [](std::string_view value, Settings& settings, OptionsResult& result) {
       return readPair(value, settings.secondsmin, settings.secondsmax, result);
     }},
    {kCarrierOption, true,
     [](std::string_view value, Settings& settings, OptionsResult& result) {
       return readPair(value, settings.carriermin, settings.carriermult, result);
     }},
    {kMinutesOption, true,
     [](std::string_view value, Settings& settings, OptionsResult&) {
       return readNumber(value, settings.sessionlength);
     }},
    // Unlike the settings, a seed must read entirely.
    {kSeedOption, true,
     [](std::string_view value, Settings&, OptionsResult& result) {
       std::uint64_t seed = 0;
       if (!readSeed(value, seed)) return OptionsOutcome::kBadSeed;
       result.seed = seed;
       return OptionsOutcome::kApplied;
     }},
    {kPlotOption, false,
     [](std::string_view, Settings&, OptionsResult& result) {
       result.picture = true;
       return OptionsOutcome::kApplied;
     }},
    {kWaveOption, false,
     [](std::string_view, Settings&, OptionsResult& result) {
       result.waveRate = kDefaultWaveRate;
       return OptionsOutcome::kApplied;
     }},
    // A rate must read entirely, as a seed must.
    {kWaveRateOption, true,
     [](std::string_view value, Settings&, OptionsResult& result) {
       return readWholeIn(value, kLowestWaveRate, kHighestWaveRate, result.waveRate)
                  ? OptionsOutcome::kApplied
                  : OptionsOutcome::kBadRate;
     }},
    {kNoiseOption, false,
     [](std::string_view, Settings&, OptionsResult& result) {
       result.noise = kDefaultNoiseLevel;
       return OptionsOutcome::kApplied;
     }},
    // A level must read entirely, as a rate must.
    {kNoiseLevelOption, true,
     [](std::string_view value, Settings&, OptionsResult& result) {
       std::int32_t level = 0;
       if (!readWholeIn(value, kLowestNoiseLevel, kHighestNoiseLevel, level))
         return OptionsOutcome::kBadNoise;
       result.noise = level;
       return OptionsOutcome::kApplied;
     }},
}};

const Option* optionOf(std::string_view argument) {
  for (const Option& option : kOptions) {
    if (option.takesValue ? argument.starts_with(option.spelling) : argument == option.spelling) {
      return &option;
    }
  }
  return nullptr;
}

bool asksForHelp(std::string_view argument) {
  return std::find(std::begin(kHelpRequests), std::end(kHelpRequests), argument) !=
         std::end(kHelpRequests);
}

}  // namespace

OptionsResult applyOptions(std::span<const std::string_view> arguments, Settings& settings) {
  Settings changed = settings;
  OptionsResult result;
  for (const std::string_view argument : arguments) {
    const Option* option = optionOf(argument);
    if (option == nullptr) {
      return {asksForHelp(argument) ? OptionsOutcome::kHelp : OptionsOutcome::kUsage,
              argument,
              {},
              false,
              {},
              false,
              0,
              {}};
    }
    const OptionsOutcome outcome =
        option->read(argument.substr(option->spelling.size()), changed, result);
    if (outcome != OptionsOutcome::kApplied) {
      return {outcome, argument, option->spelling, result.secondValue, {}, false, 0, {}};
    }
  }
  settings = changed;
  return result;
}

void printUsage(OutputBuffer& out, std::string_view programName) {
  out.append("Usage: ");
  out.append(programName);
  out.append(
      " [options]\n"
      "  --beatfreq:beatfreqmin:beatfreqmax (default: --beatfreq:9:41)\n"
      "  --carrier:carriermin:carriermult -> carrier = carriermin + beatfreq * carriermult\n"
      "         (default: --carrier:40:2\n"
      "  --minutes:sessionlength (default: --minutes:30\n"
      "  --noise[:level] (adds soft pink noise under the tones in rnd.wav)\n"
      "  --plot (also writes rnd.svg, a picture of the session)\n"
      "  --seed:seed (default: the time of the run, in seconds since 1970)\n"
      "  --seglen:secondsmin:secondsmax (default: --seglen:1:5)\n"
      "  --wav[:rate] (also writes rnd.wav, the tone track as sound)\n"
      "outputs to rnd.nps\n");
}

std::string optionText(std::string_view option, std::int32_t first, std::int32_t second) {
  return optionText(option, first) + ":" + std::to_string(second);
}

std::string optionText(std::string_view option, std::int32_t value) {
  return std::string(option) + std::to_string(value);
}

std::string commandLine(const Settings& settings, std::uint64_t seed) {
  return "rnd " + std::string(kSeedOption) + std::to_string(seed) + " " +
         optionText(kMinutesOption, settings.sessionlength) + " " +
         optionText(kBeatfreqOption, settings.beatfreqmin, settings.beatfreqmax) + " " +
         optionText(kSeglenOption, settings.secondsmin, settings.secondsmax) + " " +
         optionText(kCarrierOption, settings.carriermin, settings.carriermult);
}

}  // namespace rnd
