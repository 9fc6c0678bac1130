#include "app/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace rnd {
namespace {

// The outcome together with the settings as applyOptions() left them, so that a row can check that
// a refusal changed nothing.
struct Applied {
  OptionsOutcome outcome;
  Settings settings;
};

// Starts from default settings each time, so a row's expected value is the defaults plus what its
// arguments change.
Applied apply(const std::vector<std::string_view>& arguments) {
  Settings settings;
  const OptionsResult result = applyOptions(arguments, settings);
  return {result.outcome, settings};
}

// Takes a plain function pointer, to which only a lambda without captures converts; the values of
// a row therefore stand in the lambda itself.
Settings defaultsWith(void (*change)(Settings&)) {
  Settings settings;
  change(settings);
  return settings;
}

// A number ends at the first character that does not belong to it, and one that cannot be read
// leaves its setting alone. Arguments are walked in order and the first that is refused or asks
// for help decides the outcome. Settings change only if the whole walk succeeds: in --minutes:5 x
// --minutes:99999999999 the x gives kUsage, the number after it is not reached, and the 5 is not
// applied.
TEST(Options, ArgumentsChangeSettings) {
  struct Row {
    std::vector<std::string_view> arguments;
    OptionsOutcome outcome;
    Settings expected;
  };
  using enum OptionsOutcome;
  const Row rows[] = {
      {{}, kApplied, Settings{}},
      {{"--beatfreq:12"}, kApplied, defaultsWith([](Settings& s) { s.beatfreqmin = 12; })},
      {{"--beatfreq::20"}, kApplied, Settings{}},
      {{"--beatfreq:12:"}, kApplied, defaultsWith([](Settings& s) { s.beatfreqmin = 12; })},
      {{"--beatfreq:10:20:30"}, kApplied, defaultsWith([](Settings& s) {
         // Two numbers are taken; the :30 after them is ignored and is no error.
         s.beatfreqmin = 10, s.beatfreqmax = 20;
       })},
      {{"--minutes:45xyz"}, kApplied, defaultsWith([](Settings& s) { s.sessionlength = 45; })},
      {{"--minutes:abc"}, kApplied, Settings{}},
      {{"--minutes:"}, kApplied, Settings{}},
      {{"--beatfreq:-5:5"}, kApplied, defaultsWith([](Settings& s) {
         s.beatfreqmin = -5, s.beatfreqmax = 5;
       })},
      {{"--minutes:10", "--minutes:20"}, kApplied, defaultsWith([](Settings& s) {
         s.sessionlength = 20;
       })},
      {{"--minutes:10", "--minutes:x"}, kApplied, defaultsWith([](Settings& s) {
         // The second argument holds no number, so the 10 of the first stays rather than going
         // back to the default.
         s.sessionlength = 10;
       })},
      {{"--carrier:60:0"}, kApplied, defaultsWith([](Settings& s) {
         s.carriermin = 60, s.carriermult = 0;
       })},
      {{"--seglen:2:7", "--seglen:3"}, kApplied, defaultsWith([](Settings& s) {
         // A lone first number leaves the second as it stands, here the 7 of the argument before
         // and not the default 5.
         s.secondsmin = 3, s.secondsmax = 7;
       })},
      // White space before a number is skipped, as formatted input does, but
      // the colon must follow the first number at once.
      {{"--minutes: \t\n\v\f\r7"}, kApplied, defaultsWith([](Settings& s) {
         s.sessionlength = 7;
       })},
      {{"--beatfreq:12: 20"}, kApplied, defaultsWith([](Settings& s) {
         // The space comes after the colon, before the second number, so it is skipped; in the
         // next row it comes before the colon and the 20 is lost.
         s.beatfreqmin = 12, s.beatfreqmax = 20;
       })},
      {{"--beatfreq:12 :20"}, kApplied, defaultsWith([](Settings& s) { s.beatfreqmin = 12; })},
      // Only a colon leads to the second number.
      {{"--beatfreq:12x20"}, kApplied, defaultsWith([](Settings& s) { s.beatfreqmin = 12; })},
      {{"--seglen:3-9"}, kApplied, defaultsWith([](Settings& s) { s.secondsmin = 3; })},
      {{"--minutes:+8"}, kApplied, defaultsWith([](Settings& s) { s.sessionlength = 8; })},
      {{"--minutes:-0"}, kApplied, defaultsWith([](Settings& s) { s.sessionlength = 0; })},
      {{"--minutes:- 8"}, kApplied, Settings{}},
      {{"--minutes:+-8"}, kApplied, Settings{}},
      {{"--minutes:0x10"}, kApplied, defaultsWith([](Settings& s) { s.sessionlength = 0; })},
      {{"--minutes:00000000000000000000042"}, kApplied, defaultsWith([](Settings& s) {
         // The range is judged by the value and not by the count of digits, so any run of leading
         // zeros is fine.
         s.sessionlength = 42;
       })},
      {{"--minutes:2147483647"}, kApplied, defaultsWith([](Settings& s) {
         s.sessionlength = 2147483647;
       })},
      {{"--minutes:-2147483648"}, kApplied, defaultsWith([](Settings& s) {
         // Written as a difference because 2147483648 does not fit in a 32-bit int, so the literal
         // with a minus before it would have a wider type.
         s.sessionlength = -2147483647 - 1;
       })},
      {{"--minutes:5:6"}, kApplied, defaultsWith([](Settings& s) { s.sessionlength = 5; })},
      // Out of the signed 32-bit range: refused, and nothing is applied.
      {{"--minutes:2147483648"}, kOutOfRange, Settings{}},
      {{"--minutes:-2147483649"}, kOutOfRange, Settings{}},
      {{"--minutes:99999999999"}, kOutOfRange, Settings{}},
      {{"--beatfreq:12:99999999999999999999999999"}, kOutOfRange, Settings{}},
      {{"--minutes:5", "--seglen:1:4294967297"}, kOutOfRange, Settings{}},
      // Not an option: usage, and nothing is applied.
      {{"--minutes"}, kUsage, Settings{}},
      {{"--MINUTES:5"}, kUsage, Settings{}},
      {{""}, kUsage, Settings{}},
      {{"-help"}, kUsage, Settings{}},
      {{"/h"}, kUsage, Settings{}},
      // The usual ways of asking for help: the usage text too, but asked for.
      {{"-h"}, kHelp, Settings{}},
      {{"--help"}, kHelp, Settings{}},
      {{"-?"}, kHelp, Settings{}},
      {{"/?"}, kHelp, Settings{}},
      {{"--minutes:5", "--help", "x"}, kHelp, Settings{}},
      {{" --minutes:5"}, kUsage, Settings{}},
      {{"--beatfreq"}, kUsage, Settings{}},
      // The seed option too is its word and a colon.
      {{"--seed"}, kUsage, Settings{}},
      {{"--seed5"}, kUsage, Settings{}},
      {{"--seed=5"}, kUsage, Settings{}},
      {{"--minutes:5", "x", "--minutes:99999999999"}, kUsage, Settings{}},
  };
  for (const Row& row : rows) {
    std::string label;
    // The label joins all arguments of the row, since several rows share their first one.
    for (std::string_view argument : row.arguments) label.append(argument).append(" ");
    const Applied applied = apply(row.arguments);
    EXPECT_EQ(applied.outcome, row.outcome) << label;
    EXPECT_EQ(applied.settings, row.expected) << label;
  }
}

// Unlike --minutes:45xyz, a seed with anything after its digits is refused, even a space, though
// white space and one plus sign may come before them. A minus is refused even in -0. The range is
// that of 64 bits without a sign: 18446744073709551615 is taken and one more is not.
TEST(Options, SeedMustReadEntirely) {
  struct Row {
    std::vector<std::string_view> arguments;
    std::optional<std::uint64_t> seed;  // empty: refused
  };
  const Row rows[] = {
      {{"--seed:7"}, 7},
      {{"--seed:+7"}, 7},
      {{"--seed: 7"}, 7},
      {{"--seed:\t\n7"}, 7},
      {{"--seed:007"}, 7},
      {{"--seed:0"}, 0},
      {{"--seed:4294967296"}, 4294967296u},
      {{"--seed:18446744073709551615"}, 18446744073709551615u},
      {{"--seed:1", "--seed:2"}, 2},
      {{"--seed:"}, std::nullopt},
      {{"--seed:abc"}, std::nullopt},
      {{"--seed:-1"}, std::nullopt},
      {{"--seed:-0"}, std::nullopt},
      {{"--seed:+"}, std::nullopt},
      {{"--seed:++7"}, std::nullopt},
      {{"--seed:7x"}, std::nullopt},
      {{"--seed:7 "}, std::nullopt},
      {{"--seed:7:8"}, std::nullopt},
      {{"--seed:0x10"}, std::nullopt},
      {{"--seed:18446744073709551616"}, std::nullopt},
      {{"--seed:99999999999999999999999"}, std::nullopt},
      {{"--seed:3", "--seed:x"}, std::nullopt},
  };
  for (const Row& row : rows) {
    // In the refused rows it is the last argument that fails, so it is also the one the result
    // must name.
    const std::string_view label = row.arguments.back();
    Settings settings;
    // 12 is not the default, so settings put back to their defaults would be noticed as well as
    // changed ones.
    settings.sessionlength = 12;
    const Settings before = settings;
    const OptionsResult result = applyOptions(row.arguments, settings);
    EXPECT_EQ(settings, before) << "a seed changes no setting: " << label;
    if (row.seed) {
      EXPECT_EQ(result.outcome, OptionsOutcome::kApplied) << label;
      // In the row with two seeds the last one counts: 1 and then 2 gives 2.
      EXPECT_EQ(result.seed, row.seed) << label;
    } else {
      EXPECT_EQ(result.outcome, OptionsOutcome::kBadSeed) << label;
      EXPECT_EQ(result.argument, label);
    }
  }
  Settings settings;
  const std::vector<std::string_view> none = {"--minutes:3"};
  // Without the option the seed is empty, which a caller can tell from --seed:0, whose seed is 0.
  EXPECT_FALSE(applyOptions(none, settings).seed.has_value());
}

// The option takes no value, so even a bare colon after it makes it unknown, and the picture is
// then not asked for.
TEST(Options, PlotIsOnlyTheExactWord) {
  struct Row {
    std::string_view argument;
    OptionsOutcome outcome;
    bool plot;
  };
  using enum OptionsOutcome;
  const Row rows[] = {
      {"--plot", kApplied, true},       {"--plot:", kUsage, false}, {"--plotx", kUsage, false},
      {"--PLOT", kUsage, false},        {"--plo", kUsage, false},   {"-plot", kUsage, false},
      {"--minutes:4", kApplied, false},
  };
  for (const Row& row : rows) {
    Settings settings;
    const std::vector<std::string_view> arguments = {row.argument};
    const OptionsResult result = applyOptions(arguments, settings);
    EXPECT_EQ(result.outcome, row.outcome) << row.argument;
    EXPECT_EQ(result.picture, row.plot) << row.argument;
  }
  Settings settings;
  // Giving it twice is no error, and the options between are still applied.
  const std::vector<std::string_view> twice = {"--plot", "--minutes:4", "--plot"};
  const OptionsResult result = applyOptions(twice, settings);
  EXPECT_TRUE(result.picture);
  EXPECT_EQ(settings.sessionlength, 4);
}

// --wav asks for rnd.wav at 44100 Hz, --wav:RATE at a rate from 8000 to
// 192000 Hz, which must read entirely, as a seed must; the last one counts.
TEST(Options, WaveTakesARateOfItsRange) {
  struct Row {
    std::vector<std::string_view> arguments;
    OptionsOutcome outcome;
    // 0 where no tone track is asked for and also after a refusal; it cannot be mistaken for a
    // rate, as the lowest is 8000.
    std::int32_t rate;
  };
  using enum OptionsOutcome;
  // A plain --wav after --wav:8000 brings the rate back to 44100. An earlier good rate does not
  // outlive a refusal: --wav:44100 with --wav:1 leaves 0.
  const Row rows[] = {
      {{"--plot"}, kApplied, 0},
      {{"--wav"}, kApplied, 44100},
      {{"--wav:8000"}, kApplied, 8000},
      {{"--wav:192000"}, kApplied, 192000},
      {{"--wav: 22050"}, kApplied, 22050},
      {{"--wav:+48000"}, kApplied, 48000},
      {{"--wav:8000", "--wav"}, kApplied, 44100},
      {{"--wav", "--wav:96000"}, kApplied, 96000},
      {{"--wav:7999"}, kBadRate, 0},
      {{"--wav:192001"}, kBadRate, 0},
      {{"--wav:"}, kBadRate, 0},
      {{"--wav:abc"}, kBadRate, 0},
      {{"--wav:44100x"}, kBadRate, 0},
      {{"--wav:-8000"}, kBadRate, 0},
      {{"--wav:4294967296"}, kBadRate, 0},
      {{"--wav:44100", "--wav:1"}, kBadRate, 0},
      {{"--wavs"}, kUsage, 0},
      {{"--WAV"}, kUsage, 0},
      {{"-wav"}, kUsage, 0},
  };
  for (const Row& row : rows) {
    const std::string_view label = row.arguments.back();
    Settings settings;
    const OptionsResult result = applyOptions(row.arguments, settings);
    EXPECT_EQ(result.outcome, row.outcome) << label;
    EXPECT_EQ(result.waveRate, row.rate) << label;
    EXPECT_EQ(settings, Settings{}) << label;
    // Both kinds of refusal, a bad rate and an unknown word such as --wavs, must name their
    // argument.
    if (row.outcome != kApplied) {
      EXPECT_EQ(result.argument, label);
    }
  }
}

// --noise asks for noise under rnd.wav's tones 6 dB below them, --noise:LEVEL
// at a level from 0 to 40 dB, which must read entirely, as a rate must; the
// last one counts. It is read whether or not --wav is given.
TEST(Options, NoiseTakesALevelOfItsRange) {
  struct Row {
    std::vector<std::string_view> arguments;
    OptionsOutcome outcome;
    std::optional<std::int32_t> noise;
  };
  using enum OptionsOutcome;
  const Row rows[] = {
      {{"--wav"}, kApplied, std::nullopt},
      {{"--noise"}, kApplied, 6},
      {{"--noise:0"}, kApplied, 0},
      {{"--noise:40"}, kApplied, 40},
      {{"--noise:12", "--wav:8000"}, kApplied, 12},
      {{"--noise: 7"}, kApplied, 7},
      {{"--noise:+3"}, kApplied, 3},
      {{"--noise:006"}, kApplied, 6},
      {{"--noise:20", "--noise"}, kApplied, 6},
      {{"--noise", "--noise:33"}, kApplied, 33},
      {{"--noise:41"}, kBadNoise, std::nullopt},
      {{"--noise:-1"}, kBadNoise, std::nullopt},
      {{"--noise:x"}, kBadNoise, std::nullopt},
      {{"--noise:6x"}, kBadNoise, std::nullopt},
      {{"--noise:"}, kBadNoise, std::nullopt},
      {{"--noise:6.5"}, kBadNoise, std::nullopt},
      {{"--noise:18446744073709551622"}, kBadNoise, std::nullopt},
      {{"--noise:6", "--noise:99"}, kBadNoise, std::nullopt},
      {{"--noises"}, kUsage, std::nullopt},
      {{"--NOISE"}, kUsage, std::nullopt},
      {{"-noise"}, kUsage, std::nullopt},
      {{"--nois"}, kUsage, std::nullopt},
  };
  for (const Row& row : rows) {
    const std::string_view label = row.arguments.back();
    Settings settings;
    const OptionsResult result = applyOptions(row.arguments, settings);
    EXPECT_EQ(result.outcome, row.outcome) << label;
    EXPECT_EQ(result.noise, row.noise) << label;
    EXPECT_EQ(settings, Settings{}) << label;
    if (row.outcome == kBadNoise) {
      EXPECT_EQ(result.argument, label);
      EXPECT_EQ(result.option, kNoiseLevelOption) << label;
    }
  }
}

TEST(Options, ResultNamesTheArgumentThatEndedTheWalk) {
  Settings settings;
  // The number out of range comes before -h, so it ends the walk and the outcome is not kHelp.
  const std::vector<std::string_view> arguments = {"--minutes:5", "--seglen:1:99999999999", "-h"};
  const OptionsResult result = applyOptions(arguments, settings);
  EXPECT_EQ(result.outcome, OptionsOutcome::kOutOfRange);
  EXPECT_EQ(result.argument, "--seglen:1:99999999999");
}

TEST(Options, UsageText) {
  testing::StringSink sink;
  OutputBuffer out(sink);
  // The program's name is passed in, so the expected text has to be made with the same one.
  printUsage(out, "./rnd");
  out.flush();
  EXPECT_EQ(sink.text(), testing::usageText("./rnd"));
}

// The second row has no setting at its default and uses both ends of the 32-bit range and the
// highest seed, so an option left out, cut short or swapped would show when the line is read back.
TEST(Options, CommandLineReadsBackAsTheSameSettingsAndSeed) {
  struct Row {
    Settings settings;
    std::uint64_t seed;
    const char* text;
  };
  const Row rows[] = {
      {Settings{}, 1000000000,
       "rnd --seed:1000000000 --minutes:30 --beatfreq:9:41 --seglen:1:5 --carrier:40:2"},
      {Settings{-5, -2147483647 - 1, 2147483647, 0, -3, -40, 0}, 18446744073709551615u,
       "rnd --seed:18446744073709551615 --minutes:-5 --beatfreq:-2147483648:2147483647 "
       "--seglen:0:-3 --carrier:-40:0"},
  };
  for (const Row& row : rows) {
    const std::string line = commandLine(row.settings, row.seed);
    EXPECT_EQ(line, row.text);
    std::vector<std::string> words;
    // Splits the line at its spaces, starting after the program's name. In "rnd --seed:5
    // --minutes:3" the first word starts at 4 and its space is at 12, so 8 characters are taken;
    // the next search finds no space, the rest becomes the last word and the loop ends. The 0 that
    // space starts with only lets the first round run.
    for (std::size_t at = line.find(' ') + 1, space = 0; space != std::string::npos;
         at = space + 1) {
      space = line.find(' ', at);
      words.push_back(line.substr(at, space == std::string::npos ? space : space - at));
    }
    // The views point into words, so they are made only once it is complete: a vector that grows
    // may move its strings.
    const std::vector<std::string_view> arguments(words.begin(), words.end());
    Settings read;
    const OptionsResult result = applyOptions(arguments, read);
    EXPECT_EQ(result.outcome, OptionsOutcome::kApplied) << line;
    EXPECT_EQ(read, row.settings) << line;
    EXPECT_EQ(result.seed, row.seed) << line;
  }
}

}  // namespace
}  // namespace rnd
