#include <csignal>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

#include "app/run.h"
#include "session/output_buffer.h"

int main(int argc, char** argv) {
#ifdef SIGPIPE
  // A closed pipe on standard output is reported at the end of the run
  // instead of killing the process before rnd.nps is finished.
  (void)std::signal(SIGPIPE, SIG_IGN);
#endif
  const std::vector<std::string_view> arguments(argv, argv + argc);
  rnd::FileSink standardOutput(stdout, false);
  rnd::FileSink standardError(stderr, false);
  return rnd::run(arguments, std::time(nullptr), standardOutput, standardError);
}
