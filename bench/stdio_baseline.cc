// rnd's run written the plain way, one fprintf per line, for timing against it.
// It takes the same options; a usage or refused result just ends it.
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "plain_session.h"
#include "schedule/schedule.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  rnd::Settings settings;
  if (rnd::applyOptions(arguments, settings).outcome != rnd::OptionsOutcome::kApplied ||
      rnd::checkSchedule(settings) != rnd::ScheduleFault::kNone) {
    return 2;
  }
  std::FILE* header = std::fopen("header.xml", "r");
  std::FILE* file = std::fopen("rnd.nps", "w");
  if (file == nullptr) return 3;
  std::printf("Tarquelvix KV7 RND V1.1 %s %s\n", __DATE__, __TIME__);
  rnd::writePlainSession(header, file, stdout, settings,
                         static_cast<std::uint32_t>(std::time(nullptr)));
  if (header != nullptr) std::fclose(header);
  return std::fclose(file) == 0 ? 0 : 3;
}
