#include "app/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

namespace rnd {

namespace {

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  result.pop_back();  // the terminating NUL
  return result;
}

// A console's text: UTF-8 bytes written as UTF-16 with WriteConsoleW, so
// that every letter shows whatever the console's code page (which the
// program leaves as the user has it). A character whose bytes are split
// between two writes waits for the rest.
class ConsoleSink final : public ByteSink {
 public:
  explicit ConsoleSink(HANDLE console) : console_(console) {}

  int write(std::string_view bytes) override {
    // pending_ holds less than a whole sequence, so never more than 3 bytes.
    while (pendingSize_ > 0 && pendingSize_ < sizeof pending_ && !bytes.empty()) {
      if (!continues(bytes.front())) {
        if (const int error = writeComplete(takePending()); error != 0) return error;
        break;
      }
      pending_[pendingSize_++] = bytes.front();
      bytes.remove_prefix(1);
      if (pendingSize_ == sequenceLength(pending_[0])) {
        if (const int error = writeComplete(takePending()); error != 0) return error;
      }
    }
    if (bytes.empty()) return 0;
    const std::size_t whole = wholeCharacters(bytes);
    for (const char c : bytes.substr(whole)) {
      if (pendingSize_ < sizeof pending_) pending_[pendingSize_++] = c;
    }
    return writeComplete(bytes.substr(0, whole));
  }

  // What is left of a cut character is shown as the console shows bad text.
  int close() override { return writeComplete(takePending()); }

  bool isTerminal() const override { return true; }

 private:
  // The bytes a UTF-8 sequence starting with lead has; 1 for a byte that
  // starts none, which the conversion marks as it marks bad text.
  static std::size_t sequenceLength(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    if (byte >= 0xF0 && byte < 0xF8) return 4;
    if (byte >= 0xE0 && byte < 0xF0) return 3;
    if (byte >= 0xC0 && byte < 0xE0) return 2;
    return 1;
  }
  static bool continues(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

  // How much of bytes ends on a whole character: all but a sequence cut at
  // the end.
  static std::size_t wholeCharacters(std::string_view bytes) {
    std::size_t lead = bytes.size();
    for (int back = 0; back < 4 && lead > 0; ++back) {
      --lead;
      if (!continues(bytes[lead])) {
        return lead + sequenceLength(bytes[lead]) > bytes.size() ? lead : bytes.size();
      }
    }
    return bytes.size();
  }

  std::string_view takePending() {
    const std::string_view taken(pending_, pendingSize_);
    pendingSize_ = 0;
    return taken;
  }

  // Converts and writes bytes that end on a whole character, a block at a
  // time: a block of UTF-8 never needs more UTF-16 units than it has bytes.
  int writeComplete(std::string_view bytes) {
    while (!bytes.empty()) {
      std::size_t size = std::min(bytes.size(), kBlock);
      while (size < bytes.size() && size > kBlock - 3 && continues(bytes[size])) --size;
      const int units = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(size), wide_,
                                            static_cast<int>(kBlock));
      bytes.remove_prefix(size);
      for (int done = 0; done < units;) {
        DWORD written = 0;
        if (WriteConsoleW(console_, wide_ + done, static_cast<DWORD>(units - done), &written,
                          nullptr) == 0 ||
            written == 0) {
          return EIO;
        }
        done += static_cast<int>(written);
      }
    }
    return 0;
  }

  static constexpr std::size_t kBlock = 4096;
  HANDLE console_;
  char pending_[4] = {};
  std::size_t pendingSize_ = 0;
  wchar_t wide_[kBlock] = {};
};

// The handle under a stream of the C runtime, which hands it out as a number.
HANDLE handleOf(std::FILE* file) {
  return reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr): it is a handle
      _get_osfhandle(_fileno(file)));
}

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

// The C runtime keeps descriptors 0 to 2 reserved even when the process has
// no standard handles, so a file opened later never takes their place; a
// write to a missing handle fails and is reported like any other.
bool reopenClosedStandardStreams() { return false; }

int openingError(unsigned long systemError, bool creating, unsigned long attributes) {
  const bool there = attributes != kNothingThere;
  const bool folder = there && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  switch (systemError) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return kFileOpenElsewhere;
    case ERROR_ACCESS_DENIED:
      if (folder) return EACCES;
      if (there && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return kFileReadOnly;
      // What cannot be made or replaced where nothing read-only stands in
      // its way: the folder's permissions refuse it (Program Files, a
      // folder of another user).
      return creating ? kFolderNotWritable : EACCES;
    case ERROR_WRITE_PROTECT:
      return creating ? kFolderNotWritable : EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return kDiskFull;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EACCES;
  }
}

int writingError(unsigned long systemError, int error) {
  if (systemError == ERROR_DISK_FULL || systemError == ERROR_HANDLE_DISK_FULL) return kDiskFull;
  if (error == ENOSPC) return kDiskFull;
  return error;
}

// Written with WriteFile itself: the C runtime takes a write that fills the
// disk for one that wrote less without an error, and says "Invalid
// argument". Going on with the rest makes Windows tell why.
int writeFile(std::FILE* file, std::string_view bytes) {
  const auto handle = handleOf(file);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  while (!bytes.empty()) {
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (WriteFile(handle, bytes.data(), size, &written, nullptr) == 0) {
      return writingError(GetLastError(), EIO);
    }
    if (written == 0) return EIO;
    bytes.remove_prefix(written);
  }
  return 0;
}

// A file here gets its room as it is written.
bool reserveSpace(std::FILE* /*file*/, std::uint64_t /*offset*/, std::uint64_t /*size*/) {
  return false;
}

void releaseSpace(std::FILE* /*file*/) {}

std::unique_ptr<ByteSink> standardStreamSink(std::FILE* stream) {
  const auto handle = handleOf(stream);
  if (isConsole(handle)) return std::make_unique<ConsoleSink>(handle);
  return std::make_unique<FileSink>(stream, false, false);
}

namespace {

// Opens with CreateFileW rather than fopen, which says only "Permission
// denied" both for a file that the player holds open and for one that is
// read-only. Others may read and write it meanwhile, as fopen lets them.
std::FILE* openWith(const char* name, bool writing, DWORD disposition, DWORD sharing) {
  const std::wstring path = wide(name);
  HANDLE handle = CreateFileW(path.c_str(), writing ? GENERIC_WRITE : GENERIC_READ, sharing,
                              nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    errno = openingError(error, writing, GetFileAttributesW(path.c_str()));
    return nullptr;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                         (writing ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(handle);
    errno = EMFILE;
    return nullptr;
  }
  std::FILE* file = _fdopen(descriptor, writing ? "wb" : "rb");
  if (file == nullptr) {
    const int error = errno;
    _close(descriptor);
    errno = error;
  }
  return file;
}

bool identityOf(HANDLE handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &information) == 0) {
    return false;
  }
  identity.volume = information.dwVolumeSerialNumber;
  identity.index = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                   information.nFileIndexLow;
  return true;
}

// The file a stop removes, and whether there is one.
wchar_t stopFile[32768];  // the longest path Windows has
volatile LONG stopFileSet = 0;

// What a run stopped by a console event says, and the status it ends with:
// the one a POSIX shell shows for a run that the like signal ended (128 and
// its number), since Windows itself would end it with none, or one no
// script expects.
struct Stop {
  std::string_view line;
  UINT status;
};

Stop stopOf(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return {"rnd: stopped by Ctrl-C\r\n", 128 + 2};  // SIGINT
    case CTRL_BREAK_EVENT:
      return {"rnd: stopped by Ctrl-Break\r\n", 128 + 2};
    case CTRL_CLOSE_EVENT:
      return {"rnd: stopped: its window was closed\r\n", 128 + 1};  // SIGHUP
    default:
      return {"rnd: stopped: Windows is signing out or shutting down\r\n", 128 + 15};  // SIGTERM
  }
}

// Runs on a thread of its own at Ctrl-C, Ctrl-Break or a closed window. The
// file was opened to be removed while open: it goes as the process ends,
// here and now, with the line written straight to standard error, which
// the run's own thread may be using.
BOOL WINAPI removeAndStop(DWORD event) {
  if (stopFileSet != 0) (void)DeleteFileW(stopFile);
  const Stop stop = stopOf(event);
  DWORD written = 0;
  (void)WriteFile(GetStdHandle(STD_ERROR_HANDLE), stop.line.data(),
                  static_cast<DWORD>(stop.line.size()), &written, nullptr);
  (void)TerminateProcess(GetCurrentProcess(), stop.status);
  return TRUE;
}

}  // namespace

std::FILE* openFile(const char* name, const char* mode) {
  const bool writing = mode[0] == 'w';
  return openWith(name, writing, writing ? CREATE_ALWAYS : OPEN_EXISTING,
                  FILE_SHARE_READ | FILE_SHARE_WRITE);
}

std::FILE* createNewFile(const char* name) {
  return openWith(name, true, CREATE_NEW, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

bool identityOf(std::FILE* file, FileIdentity& identity) {
  return identityOf(handleOf(file), identity);
}

bool identityOf(const char* name, FileIdentity& identity) {
  // Asking for no access at all opens even a file that another program holds.
  HANDLE handle =
      CreateFileW(wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = identityOf(handle, identity);
  CloseHandle(handle);
  return known;
}

int checkWritable(const char* name) {
  const std::wstring path = wide(name);
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return openingError(error, true, GetFileAttributesW(path.c_str()));
  }
  CloseHandle(handle);
  return 0;
}

// Windows keeps no file without a name: the run's files get temporary names.
std::FILE* createUnnamedFile(const char* /*folder*/) {
  errno = ENOSYS;
  return nullptr;
}

int nameFile(std::FILE* /*file*/, const char* /*name*/) { return ENOSYS; }

// What keeps a file from being replaced here (a program that holds it open,
// the read-only attribute) already keeps it from being written.
int checkReplaceable(const char* /*name*/) { return 0; }

std::FILE* openToRewrite(const char* name) { return openFile(name, "wb"); }

int moveFile(const char* from, const char* to, bool replace) {
  const std::wstring target = wide(to);
  if (MoveFileExW(wide(from).c_str(), target.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) !=
      0) {
    return 0;
  }
  const DWORD error = GetLastError();
  if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
    removeFile(from);
    return 0;
  }
  // A file that is neither read-only nor a folder refuses to be replaced
  // because a program holds it open.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  const int reason = openingError(error, false, attributes);
  const bool folder =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return reason == EACCES && !folder ? kFileOpenElsewhere : reason;
}

void removeFile(const char* name) { (void)DeleteFileW(wide(name).c_str()); }

unsigned long processId() { return GetCurrentProcessId(); }

void catchStops() {
  static const bool caught = SetConsoleCtrlHandler(removeAndStop, TRUE) != 0;
  (void)caught;
}

void removeWhenStopped(const std::string& name) {
  catchStops();
  stopFileSet = 0;
  const std::wstring path = wide(name);
  if (path.size() >= std::size(stopFile)) return;
  std::memcpy(stopFile, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
  stopFileSet = 1;
}

void keepWhenStopped() { stopFileSet = 0; }

void removeFileOfStop() {
  if (stopFileSet != 0) (void)DeleteFileW(stopFile);
  stopFileSet = 0;
}

// Windows ends no process for a failed write.
void keepWriteFailuresAsErrors() {}

// The C runtime's _isatty is true for every character device, the null device
// included; only a console has a console mode.
bool isTerminal(std::FILE* stream) { return isConsole(handleOf(stream)); }

// The C runtime hands main() the arguments in the ANSI code page, which
// turns what it cannot show into '?'; the command line itself is UTF-16.
std::vector<std::string> argumentsOf(int argc, char** argv) {
  int count = 0;
  wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (list == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(utf8(list[i]));
  LocalFree(list);
  return arguments;
}

bool windowClosesAtTheEnd() {
  DWORD processes[2];
  ConsoleState console;
  console.processes = GetConsoleProcessList(processes, 2);
  HWND window = GetConsoleWindow();
  console.windowVisible = window != nullptr && IsWindowVisible(window) != 0;
  console.inputIsConsole = isConsole(GetStdHandle(STD_INPUT_HANDLE));
  console.outputIsConsole = isConsole(GetStdHandle(STD_OUTPUT_HANDLE));
  return windowClosesAtTheEnd(console);
}

std::string fullPath(const char* name) {
  const std::wstring relative = wide(name);
  const DWORD size = GetFullPathNameW(relative.c_str(), 0, nullptr, nullptr);
  if (size == 0) return name;
  std::wstring path(size, L'\0');
  const DWORD written = GetFullPathNameW(relative.c_str(), size, path.data(), nullptr);
  if (written == 0 || written >= size) return name;
  return utf8(path.c_str());
}

bool windowClosesAtTheEnd(const ConsoleState& console) {
  return console.processes == 1 && console.windowVisible && console.inputIsConsole &&
         console.outputIsConsole;
}

bool fileExists(const char* name) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(name, ignored);
}

std::string_view folderNotWritableReason() {
  return "Windows does not let rnd make files in this folder; unpack rnd into a folder of "
         "your own, such as Documents";
}

}  // namespace rnd
