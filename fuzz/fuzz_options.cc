// Arbitrary argument lists through the option reader and the settings check.
// The input is split into arguments at NUL bytes. Nothing may crash or hit
// undefined behaviour, a usage or refused result must leave the settings as
// they were, and settings that pass the check must schedule without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/console.h"
#include "app/options.h"
#include "schedule/schedule.h"
#include "session/session_writer.h"
#include "test_sinks.h"
#include "text/output_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> arguments;
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    arguments.push_back(input.substr(start, end - start));
    start = end + 1;
  }

  rnd::Settings settings;
  const rnd::OptionsResult result = rnd::applyOptions(arguments, settings);
  rnd::testing::StringSink sink;
  rnd::OutputBuffer out(sink);
  if (result.outcome != rnd::OptionsOutcome::kApplied) {
    if (!(settings == rnd::Settings{})) std::abort();  // half-applied settings
    if (result.argument.data() == nullptr) std::abort();
    rnd::printUsage(out, "rnd");
    return 0;
  }
  // Reading the same arguments again over the result changes nothing more.
  rnd::Settings again = settings;
  if (rnd::applyOptions(arguments, again).outcome != rnd::OptionsOutcome::kApplied ||
      !(again == settings)) {
    std::abort();
  }
  rnd::printSummary(out, settings);
  if (rnd::checkSchedule(settings) != rnd::ScheduleFault::kNone) return 0;

  rnd::RandomSource random;
  random.seed(static_cast<std::uint32_t>(size));
  rnd::Schedule schedule(settings, random);
  rnd::SessionWriter writer(out);
  rnd::ProgressLines progress;
  rnd::Segment segment;
  for (int i = 0; i < 64 && schedule.next(segment); ++i) {
    writer.writePoints(segment);
    progress.print(out, segment);
  }
  return 0;
}
