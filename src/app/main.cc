#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/closing_note.h"
#include "app/options.h"
#include "app/outcome.h"
#include "app/platform.h"
#include "app/run.h"
#include "text/byte_sink.h"

namespace {

// Called when an allocation fails. Ending here needs no memory, unlike
// throwing std::bad_alloc, which cannot even be thrown when memory is short
// enough. An earlier rnd.nps stays as it was.
[[noreturn]] void outOfMemory() {
  rnd::removeFileOfStop();
  (void)std::fputs(rnd::kOutOfMemoryMessage, stderr);
  std::_Exit(rnd::kExitOutOfMemory);
}

}  // namespace

int main(int argc, char** argv) {
  const bool outputClosed = rnd::reopenClosedStandardStreams();
  rnd::keepWriteFailuresAsErrors();
  rnd::catchStops();
  std::set_new_handler(outOfMemory);
  const std::vector<std::string> given = rnd::argumentsOf(argc, argv);
  const std::vector<std::string_view> arguments(given.begin(), given.end());
  const std::unique_ptr<rnd::ByteSink> standardOutput = rnd::standardStreamSink(stdout);
  rnd::FailedSink closedOutput(EBADF);  // console text has nowhere to go: say so at the end
  const std::unique_ptr<rnd::ByteSink> standardError = rnd::standardStreamSink(stderr);
  rnd::ByteSink* output = standardOutput.get();
  if (outputClosed) output = &closedOutput;
  const auto clock = static_cast<std::int64_t>(std::time(nullptr));
  const rnd::RunReport report = rnd::run(arguments, clock, *output, *standardError);
  rnd::holdTheWindow(report, *output);
  return report.status;
}
