#include "app/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include <fcntl.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

namespace rnd {

bool fileExists(const char* name) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(name, ignored);
}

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

// A descriptor of a file opened for writing as a stream, moved off the
// standard descriptors as openFile() does.
std::FILE* writingStreamOf(int descriptor) {
  if (descriptor < 0) return nullptr;
  int kept = descriptor;
  if (descriptor <= 2) {
    kept = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    (void)close(descriptor);
    errno = error;
    if (kept < 0) return nullptr;
  }
  std::FILE* file = fdopen(kept, "wb");
  if (file == nullptr) {
    const int error = errno;
    (void)close(kept);
    errno = error;
  }
  return file;
}

std::FILE* createNewFile(const char* name) {
  return writingStreamOf(open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
}

// The name under which a descriptor's file can be linked to a new name by a
// process without special rights.
std::string descriptorPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

std::FILE* createUnnamedFile(const char* folder) {
#ifdef O_TMPFILE
  // The file can be named only through /proc: where it is not mounted, a
  // file made now could never be kept.
  if (access("/proc/self/fd", X_OK) != 0) {
    errno = EOPNOTSUPP;
    return nullptr;
  }
  return writingStreamOf(open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
#else
  (void)folder;
  errno = EOPNOTSUPP;
  return nullptr;
#endif
}

int nameFile(std::FILE* file, const char* name) {
  if (std::fflush(file) != 0) return errno != 0 ? errno : EIO;
  const std::string path = descriptorPath(fileno(file));
  return linkat(AT_FDCWD, path.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

bool identityOf(std::FILE* file, FileIdentity& identity) {
  struct stat status {};
  if (fstat(fileno(file), &status) != 0) return false;
  identity = {static_cast<unsigned long long>(status.st_dev),
              static_cast<unsigned long long>(status.st_ino)};
  return true;
}

bool identityOf(const char* name, FileIdentity& identity) {
  struct stat status {};
  if (stat(name, &status) != 0) return false;
  identity = {static_cast<unsigned long long>(status.st_dev),
              static_cast<unsigned long long>(status.st_ino)};
  return true;
}

int checkWritable(const char* name) {
  const int descriptor = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return errno;
  (void)close(descriptor);
  return 0;
}

int checkReplaceable(const char* name) {
  const std::filesystem::path parent = std::filesystem::path(name).parent_path();
  const std::string folderName = parent.empty() ? "." : parent.string();
  struct stat file {};
  struct stat folder {};
  if (stat(name, &file) != 0 || stat(folderName.c_str(), &folder) != 0) return 0;
  if ((folder.st_mode & S_ISVTX) == 0) return 0;
  // There only the file's owner, the folder's and root may remove the file,
  // or put another in its place.
  const uid_t user = geteuid();
  if (user == 0 || file.st_uid == user || folder.st_uid == user) return 0;
  return EPERM;
}

std::FILE* openToRewrite(const char* name) {
  return writingStreamOf(open(name, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC));
}

int moveFile(const char* from, const char* to, bool replace) {
  if (replace) return std::rename(from, to) == 0 ? 0 : errno;
  // A second name that only comes where there is none, then the first one gone.
  if (link(from, to) == 0 || errno == EEXIST) {
    removeFile(from);
    return 0;
  }
  // A file system without hard links.
  struct stat status {};
  if (lstat(to, &status) == 0) {
    removeFile(from);
    return 0;
  }
  return std::rename(from, to) == 0 ? 0 : errno;
}

void removeFile(const char* name) { (void)unlink(name); }

unsigned long processId() { return static_cast<unsigned long>(getpid()); }

namespace {

// The file a stop removes, and whether there is one.
char stopFile[4096];  // PATH_MAX on Linux
volatile std::sig_atomic_t stopFileSet = 0;

// Removes the file and ends the process by the same signal, as it would
// have ended without the handler.
extern "C" void removeAndStop(int signalNumber) {
  if (stopFileSet != 0) (void)unlink(stopFile);
  (void)std::signal(signalNumber, SIG_DFL);
  (void)std::raise(signalNumber);
}

}  // namespace

void catchStops() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  // Every signal that ends a process without a core of its own choosing,
  // but for SIGKILL, which cannot be caught; SIGQUIT still leaves its core.
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
    struct sigaction previous {};
    // A signal ignored from the start (nohup's hang-up) stays ignored.
    if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = removeAndStop;
    (void)sigemptyset(&action.sa_mask);
    (void)sigaction(signalNumber, &action, nullptr);
  }
}

void removeWhenStopped(const std::string& name) {
  catchStops();
  stopFileSet = 0;
  if (name.size() >= sizeof stopFile) return;
  std::memcpy(stopFile, name.c_str(), name.size() + 1);
  stopFileSet = 1;
}

void keepWhenStopped() { stopFileSet = 0; }

void removeFileOfStop() {
  if (stopFileSet != 0) (void)unlink(stopFile);
  stopFileSet = 0;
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

std::vector<std::string> argumentsOf(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// A terminal window stays when a program in it ends.
bool windowClosesAtTheEnd() { return false; }

std::string fullPath(const char* name) {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::absolute(name, error);
  return error ? std::string(name) : path.string();
}

std::unique_ptr<ByteSink> standardStreamSink(std::FILE* stream) {
  return std::make_unique<FileSink>(stream, false, isTerminal(stream));
}

int writeFile(std::FILE* file, std::string_view bytes) {
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size()) return 0;
  return errno != 0 ? errno : EIO;
}

bool reserveSpace(std::FILE* file, std::uint64_t offset, std::uint64_t size) {
#ifdef __linux__
  constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (offset > kMost || size > kMost - offset) return false;
  // A file system in memory clears each page it is asked for ahead, and the
  // write then fills it again: there it only costs.
  struct statfs system {};
  if (fstatfs(fileno(file), &system) != 0 || system.f_type == TMPFS_MAGIC) return false;
  return fallocate(fileno(file), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                   static_cast<off_t>(size)) == 0;
#else
  (void)file;
  (void)offset;
  (void)size;
  return false;
#endif
}

void releaseSpace(std::FILE* file) {
  const int descriptor = fileno(file);
  const off_t end = lseek(descriptor, 0, SEEK_CUR);
  // The file's bytes are whole either way: only room would stay taken.
  [[maybe_unused]] const int truncated = end >= 0 ? ftruncate(descriptor, end) : 0;
}

// Only Windows refuses a folder in words of its own; elsewhere the system's
// words for a refusal.
std::string_view folderNotWritableReason() { return std::strerror(EACCES); }

}  // namespace rnd
