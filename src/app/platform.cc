#include "app/platform.h"

#include <csignal>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace rnd {

#ifdef _WIN32

// The C runtime keeps descriptors 0 to 2 reserved even when the process has
// no standard handles, so a file opened later never takes their place; a
// write to a missing handle fails and is reported like any other.
bool reopenClosedStandardStreams() { return false; }

std::FILE* openFile(const char* name, const char* mode) { return std::fopen(name, mode); }

// Windows ends no process for a failed write.
void keepWriteFailuresAsErrors() {}

// The C runtime's _isatty is true for every character device, the null device
// included; only a console has a console mode.
bool isTerminal(std::FILE* stream) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

#else

bool reopenClosedStandardStreams() {
  bool outputClosed = false;
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    if (descriptor == 1) outputClosed = true;
    // The lowest free number is taken, and the ones below are open by now.
    const int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != descriptor) {
      (void)dup2(opened, descriptor);
      (void)close(opened);
    }
  }
  return outputClosed;
}

std::FILE* openFile(const char* name, const char* mode) {
  std::FILE* file = std::fopen(name, mode);
  if (file == nullptr || fileno(file) > 2) return file;
  // A standard descriptor was closed and had nothing put in its place: a
  // system without a null device.
  const int moved = fcntl(fileno(file), F_DUPFD_CLOEXEC, 3);
  std::FILE* kept = moved < 0 ? nullptr : fdopen(moved, mode);
  const int error = errno;
  if (kept == nullptr && moved >= 0) (void)close(moved);
  (void)std::fclose(file);
  errno = error;
  return kept;
}

void keepWriteFailuresAsErrors() {
  // EPIPE ("Broken pipe") and EFBIG ("File too large") then come back from
  // the write, which reports them.
  (void)std::signal(SIGPIPE, SIG_IGN);
#ifdef SIGXFSZ
  (void)std::signal(SIGXFSZ, SIG_IGN);
#endif
}

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

#endif

}  // namespace rnd
