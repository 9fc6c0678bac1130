#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string_view>
#include <vector>

#include "app/outcome.h"
#include "app/platform.h"
#include "app/run.h"
#include "text/byte_sink.h"

namespace {

// Called when an allocation fails. Ending here needs no memory, unlike
// throwing std::bad_alloc, which cannot even be thrown when memory is short
// enough. What rnd.nps holds by then stays.
[[noreturn]] void outOfMemory() {
  (void)std::fputs("rnd: out of memory\n", stderr);
  std::_Exit(rnd::kExitOutOfMemory);
}

}  // namespace

int main(int argc, char** argv) {
  const bool outputClosed = rnd::reopenClosedStandardStreams();
  rnd::keepWriteFailuresAsErrors();
  std::set_new_handler(outOfMemory);
  const std::vector<std::string_view> arguments(argv, argv + argc);
  rnd::FileSink standardOutput(stdout, false, rnd::isTerminal(stdout));
  rnd::FailedSink closedOutput(EBADF);  // console text has nowhere to go: say so at the end
  rnd::FileSink standardError(stderr, false);
  rnd::ByteSink* output = &standardOutput;
  if (outputClosed) output = &closedOutput;
  const auto clock = static_cast<std::int64_t>(std::time(nullptr));
  return rnd::run(arguments, clock, *output, standardError);
}
