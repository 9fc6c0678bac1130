#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "schedule/settings.h"
#include "text/output_buffer.h"
#include "tone/wave_writer.h"

namespace rnd {

// The spelling of each option, the colon included where a value follows. The
// reader, the messages that name settings and the picture's title, which is a
// command line, all take them from here.
inline constexpr std::string_view kBeatfreqOption = "--beatfreq:";
inline constexpr std::string_view kSeglenOption = "--seglen:";
inline constexpr std::string_view kCarrierOption = "--carrier:";
inline constexpr std::string_view kMinutesOption = "--minutes:";
inline constexpr std::string_view kSeedOption = "--seed:";
inline constexpr std::string_view kPlotOption = "--plot";
// --wav writes rnd.wav at the default rate, --wav:RATE at that one.
inline constexpr std::string_view kWaveOption = "--wav";
inline constexpr std::string_view kWaveRateOption = "--wav:";
// --noise puts pink noise under the tones of rnd.wav at the default level,
// --noise:LEVEL at that many dB below them.
inline constexpr std::string_view kNoiseOption = "--noise";
inline constexpr std::string_view kNoiseLevelOption = "--noise:";
// The usual ways of asking for the usage text; like any other argument that
// is not an option they end the run with it, but without a message.
inline constexpr std::string_view kHelpRequests[] = {"-h", "--help", "-?", "/?"};

// How reading the command line ended.
enum class OptionsOutcome {
  kApplied,     // every argument was an option
  kHelp,        // the usage text was asked for (-h, --help, -? or /?)
  kUsage,       // an argument is not an option: the usage text is due, and why
  kOutOfRange,  // a value holds a number outside the signed 32-bit range
  kBadSeed,     // a --seed: value is not a whole number from 0 to 2^64 - 1
  kBadRate,     // a --wav: value is not a whole number of rnd.wav's sample rates
  kBadNoise,    // a --noise: value is not a whole number of the noise's levels
};

// How reading the command line ended, and what it chose beyond the settings.
struct OptionsResult {
  OptionsOutcome outcome = OptionsOutcome::kApplied;
  std::string_view argument;          // the argument that ended the walk, if any
  std::string_view option;            // the spelling of its option, for a refused value
  bool secondValue = false;           // the refused number is its second value, not its first
  std::optional<std::uint64_t> seed;  // --seed:N, the last one given
  bool picture = false;               // --plot: rnd.svg is wanted too
  std::int32_t waveRate = 0;          // --wav: rnd.wav's sample rate; 0 for no rnd.wav
  std::optional<std::int32_t> noise;  // --noise: its level in dB below the tones, if asked for
};

// Applies the options among arguments (those after the program name) to
// settings, in order; the last readable value of each field wins. A value that
// does not read, or reads only in part, leaves the rest of its fields as they
// were. settings changes only when the result is kApplied. Unlike those
// values, a seed must read entirely, or it is refused.
OptionsResult applyOptions(std::span<const std::string_view> arguments, Settings& settings);

// The lines of the usage text; programName is the name as invoked.
void printUsage(OutputBuffer& out, std::string_view programName);

// An option as the user would give it: "--seglen:1:5", "--minutes:30".
std::string optionText(std::string_view option, std::int32_t first, std::int32_t second);
std::string optionText(std::string_view option, std::int32_t value);

// The command line that makes the session of these settings and this seed.
std::string commandLine(const Settings& settings, std::uint64_t seed);

}  // namespace rnd
