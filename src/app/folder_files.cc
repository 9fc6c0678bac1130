#include "app/folder_files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/platform.h"
#include "text/files.h"

namespace rnd {
namespace {

// The reason a stdio call failed with; stdio does not always set errno.
int openError() { return errno != 0 ? errno : EIO; }

std::FILE* createFile(const char* name, int& error) {
  errno = 0;
  std::FILE* file = openFile(name, "wb");
  error = file == nullptr ? openError() : 0;
  return file;
}

// The writes of a run's file, with room on the disk taken a little ahead of
// them: as much as is written already, from 1 MiB up to 4 MiB, so that a
// short file takes little. More ahead is no faster on ext4, and slower on
// tmpfs, which clears the pages it takes.
class WritesAhead {
 public:
  int write(std::FILE* file, std::string_view bytes) {
    if (reserving_ && written_ + bytes.size() > reserved_) {
      const std::uint64_t ahead = std::clamp(written_, kLeast, kMost) + bytes.size();
      reserving_ = reserveSpace(file, reserved_, ahead);
      if (reserving_) reserved_ += ahead;
    }
    const int error = writeFile(file, bytes);
    if (error == 0) written_ += bytes.size();
    return error;
  }

  // Gives back the room taken past the last byte; once the file is written,
  // or given up, and before it is closed.
  void end(std::FILE* file) {
    if (reserved_ != 0) releaseSpace(file);
    reserved_ = 0;
    reserving_ = false;
  }

 private:
  static constexpr std::uint64_t kLeast = std::uint64_t{1} << 20;
  static constexpr std::uint64_t kMost = std::uint64_t{4} << 20;

  std::uint64_t written_ = 0;
  std::uint64_t reserved_ = 0;  // from the start of the file
  bool reserving_ = true;       // until the system says it cannot
};

// A file of the run, whose failed writes say why in the words the system has
// for them where the C runtime's are poorer (a full disk on Windows).
class RunFile final : public ByteSink {
 public:
  explicit RunFile(std::FILE* file) : file_(file, true), stream_(file) {}
  ~RunFile() override {
    if (stream_ != nullptr) ahead_.end(stream_);
  }
  RunFile(const RunFile&) = delete;
  RunFile& operator=(const RunFile&) = delete;

  int write(std::string_view bytes) override { return ahead_.write(stream_, bytes); }
  int flush() override { return file_.flush(); }
  int close() override {
    const int error = file_.flush();
    ahead_.end(stream_);
    stream_ = nullptr;
    const int closed = file_.close();
    return error != 0 ? error : closed;
  }

 private:
  FileSink file_;  // owns the stream, unbuffered
  std::FILE* stream_;
  WritesAhead ahead_;
};

// The run's file that has no name yet: closing it only writes it out, and
// FolderFiles names it, or lets it go, once the run has decided. Its stream
// is FolderFiles'.
class UnnamedRunFile final : public ByteSink {
 public:
  explicit UnnamedRunFile(std::FILE* file) : file_(file, false), stream_(file) {}

  int write(std::string_view bytes) override { return ahead_.write(stream_, bytes); }
  int flush() override { return file_.flush(); }
  int close() override {
    const int error = file_.flush();
    ahead_.end(stream_);
    return error;
  }

 private:
  FileSink file_;
  std::FILE* stream_;
  WritesAhead ahead_;
};

// The folder a path is in, as a name to open.
std::string folderOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// A file by its name, created or truncated and written in place.
Opened<ByteSink> createdInPlace(const char* name) {
  int error = 0;
  std::FILE* file = createFile(name, error);
  if (file == nullptr) return {nullptr, error};
  return {std::make_unique<RunFile>(file), 0};
}

// The text of a path as UTF-8, which the platform's calls take.
std::string utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// A sink whose file is had only when the first bytes come, from open.
class OpenedOnFirstWrite final : public ByteSink {
 public:
  explicit OpenedOnFirstWrite(std::function<Opened<ByteSink>()> open) : open_(std::move(open)) {}

  int write(std::string_view bytes) override {
    if (const int error = open(); error != 0) return error;
    return file_->write(bytes);
  }
  int flush() override { return file_ ? file_->flush() : 0; }
  int close() override {
    if (const int error = open(); error != 0) return error;
    return file_->close();
  }

 private:
  int open() {
    if (file_) return 0;
    Opened<ByteSink> opened = open_();
    if (!opened.stream) return opened.error;
    file_ = std::move(opened.stream);
    return 0;
  }

  std::function<Opened<ByteSink>()> open_;
  std::unique_ptr<ByteSink> file_;
};

// Where a file written through name ends up: the file that a symbolic link
// leads to, or name itself.
std::string placeOf(const char* fileName) {
  std::error_code error;
  const std::filesystem::path name = fileName;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(name, error)))
    return name.string();
  if (const auto target = std::filesystem::canonical(name, error); !error) return utf8Of(target);
  // A link to nothing yet: the file it names is made, as opening it would.
  if (const auto target = std::filesystem::read_symlink(name, error); !error) return utf8Of(target);
  return name.string();
}

std::string sessionPlace() { return placeOf(kSessionFileName); }

// Whether two names lead to one place, the file there or not.
bool samePlace(const std::string& one, const std::string& other) {
  std::error_code error;
  const std::filesystem::path first = std::filesystem::weakly_canonical(one, error);
  if (error) return false;
  const std::filesystem::path second = std::filesystem::weakly_canonical(other, error);
  return !error && first == second;
}

// How many temporary names a file tries before it gives up: each is new, so
// only a folder that refuses names for a reason of its own gets that far.
constexpr int kTemporaryNameTries = 100;

// A temporary name beside path that no other run has: the number of this
// process, which no other process running has, and a part drawn anew for
// each name, which a file left by an earlier process of that number (killed
// where files have no name until they are whole) will not have.
std::string temporaryNameBeside(const std::string& path) {
  static std::uint64_t drawn =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // SplitMix64: each step of the sequence, mixed into bits that look drawn.
  drawn += 0x9E3779B97F4A7C15u;
  std::uint64_t mixed = drawn;
  mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
  mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
  mixed ^= mixed >> 31;
  std::string part(8, '0');
  for (char& digit : part) {
    digit = "0123456789abcdef"[mixed & 0xFu];
    mixed >>= 4;
  }
  return path + "." + std::to_string(processId()) + "-" + part + ".tmp";
}

// Names an unnamed file at path over what is there: under a temporary name
// beside it first, with the permissions of an earlier file, then renamed
// over it. temporary holds that name meanwhile, for a signal to remove.
// Returns 0 or why not.
int nameOver(std::FILE* file, const std::string& path, std::filesystem::perms earlier,
             std::string& temporary) {
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    temporary = temporaryNameBeside(path);
    removeWhenStopped(temporary);
    if (const int error = nameFile(file, temporary.c_str()); error != 0) {
      keepWhenStopped();
      temporary.clear();
      if (error == EEXIST) continue;
      return error;
    }
    std::error_code ignored;
    if (earlier != std::filesystem::perms::unknown) {
      std::filesystem::permissions(temporary, earlier, ignored);
    }
    const int error = moveFile(temporary.c_str(), path.c_str(), true);
    if (error != 0) removeFile(temporary.c_str());
    keepWhenStopped();
    temporary.clear();
    return error;
  }
  return EEXIST;
}

}  // namespace

FolderFiles::~FolderFiles() {
  dropSession();
  dropPicture();
  dropWave();
}

// A header that is not there is no fault; one that is there but cannot be
// opened is.
Opened<ByteSource> FolderFiles::openHeader() {
  errno = 0;
  std::FILE* file = openFile(kHeaderFileName, "rb");
  if (file != nullptr) {
    FileIdentity identity;
    if (identityOf(file, identity)) header_ = identity;
    return {std::make_unique<FileSource>(file), 0};
  }
  if (errno == ENOENT) return {};
  return {nullptr, openError()};
}

bool FolderFiles::headerHasTxtExtension() {
  return fileExists((std::string(kHeaderFileName) + ".txt").c_str());
}

Opened<ByteSink> FolderFiles::createSession() {
  FileIdentity session;
  if (header_ && identityOf(kSessionFileName, session) && session == *header_) {
    return {nullptr, kSessionIsHeader};
  }
  std::error_code ignored;
  const std::filesystem::file_status status = std::filesystem::status(kSessionFileName, ignored);
  // A FIFO or a device takes the session as a stream; a folder is refused
  // by the opening, with its reason.
  const bool there = std::filesystem::exists(status);
  if (there && !std::filesystem::is_regular_file(status)) return createInPlace();
  // One that may not be written stays refused, as writing it would be.
  if (there) {
    if (const int error = checkWritable(kSessionFileName); error != 0) return {nullptr, error};
  }
  sessionPath_ = sessionPlace();
  if (there) earlierPermissions_ = status.permissions();
  // A file with no name, where the system has them: even SIGKILL then leaves
  // nothing behind. It is named only once it is whole.
  errno = 0;
  if (std::FILE* file = createUnnamedFile(folderOf(sessionPath_).c_str())) {
    (void)std::setvbuf(file, nullptr, _IONBF, 0);  // the run's buffer is enough
    unnamed_ = file;
    return {std::make_unique<UnnamedRunFile>(file), 0};
  }
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    temporaryPath_ = temporaryNameBeside(sessionPath_);
    removeWhenStopped(temporaryPath_);
    errno = 0;
    std::FILE* file = createNewFile(temporaryPath_.c_str());
    if (file != nullptr) {
      // The session that replaces an earlier one keeps who may read it.
      if (there) std::filesystem::permissions(temporaryPath_, status.permissions(), ignored);
      return {std::make_unique<RunFile>(file), 0};
    }
    const int error = openError();
    keepWhenStopped();
    temporaryPath_.clear();
    // In a folder that only the file itself may be written in, it is
    // written in place, as it was before there were temporary files.
    if (there && (error == EACCES || error == EPERM || error == kFolderNotWritable)) {
      inPlaceReason_ = error;
      return createInPlace();
    }
    if (error != EEXIST) return {nullptr, error};
  }
  return {nullptr, EEXIST};
}

bool FolderFiles::sessionExists() {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(kSessionFileName, ignored));
}

Opened<ByteSink> FolderFiles::createInPlace() { return createdInPlace(kSessionFileName); }

// An unnamed session: where there is none, named rnd.nps at once (an earlier
// one then stays); over one, named under a temporary name first, with the
// earlier one's permissions, and renamed over it.
int FolderFiles::nameSession(bool replace) {
  if (!replace) {
    const int error = nameFile(unnamed_, sessionPath_.c_str());
    return error == EEXIST ? 0 : error;
  }
  return nameOver(unnamed_, sessionPath_, earlierPermissions_, temporaryPath_);
}

int FolderFiles::keepSession(bool replace) {
  if (unnamed_ != nullptr) {
    const int error = nameSession(replace);
    (void)std::fclose(unnamed_);
    unnamed_ = nullptr;
    return error;
  }
  if (temporaryPath_.empty()) return 0;
  const int error = moveFile(temporaryPath_.c_str(), sessionPath_.c_str(), replace);
  if (error != 0) removeFile(temporaryPath_.c_str());
  keepWhenStopped();
  temporaryPath_.clear();
  return error;
}

void FolderFiles::dropSession() {
  if (unnamed_ != nullptr) {
    (void)std::fclose(unnamed_);  // a file without a name is gone with it
    unnamed_ = nullptr;
  }
  if (temporaryPath_.empty()) return;
  removeFile(temporaryPath_.c_str());
  keepWhenStopped();
  temporaryPath_.clear();
}

Opened<ByteSink> FolderFiles::createPicture() { return createBeside(picture_); }
int FolderFiles::keepPicture() { return keepBeside(picture_); }
void FolderFiles::dropPicture() { dropBeside(picture_); }
Opened<ByteSink> FolderFiles::createWave() { return createBeside(wave_); }
int FolderFiles::keepWave() { return keepBeside(wave_); }
void FolderFiles::dropWave() { dropBeside(wave_); }

Opened<ByteSink> FolderFiles::createBeside(FileBeside& beside) {
  const char* name = beside.name;
  FileIdentity identity;
  if (identityOf(name, identity)) {
    if (header_ && identity == *header_) return {nullptr, kSessionIsHeader};
    FileIdentity session;
    if (identityOf(kSessionFileName, session) && session == identity) {
      return {nullptr, kFileIsSession};
    }
  }
  beside.path = placeOf(name);
  // A link to an rnd.nps that is not there yet.
  if (samePlace(beside.path, sessionPlace())) return {nullptr, kFileIsSession};
  std::error_code ignored;
  const std::filesystem::file_status status = std::filesystem::status(name, ignored);
  const bool there = std::filesystem::exists(status);
  if (there && !std::filesystem::is_regular_file(status)) {
    return {std::make_unique<OpenedOnFirstWrite>([name] { return createdInPlace(name); }), 0};
  }
  if (there) {
    if (const int error = checkWritable(name); error != 0) return {nullptr, error};
    beside.permissions = status.permissions();
  }
  return {std::make_unique<OpenedOnFirstWrite>([this, &beside] { return openBeside(beside); }), 0};
}

// The file that a file beside rnd.nps is written into: one with no name,
// where the system has them, so that even SIGKILL leaves nothing; else a
// temporary file beside where it goes.
Opened<ByteSink> FolderFiles::openBeside(FileBeside& beside) {
  errno = 0;
  if (std::FILE* file = createUnnamedFile(folderOf(beside.path).c_str())) {
    (void)std::setvbuf(file, nullptr, _IONBF, 0);  // the run's buffer is enough
    beside.unnamed = file;
    return {std::make_unique<UnnamedRunFile>(file), 0};
  }
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    beside.temporary = temporaryNameBeside(beside.path);
    removeWhenStopped(beside.temporary);
    errno = 0;
    std::FILE* file = createNewFile(beside.temporary.c_str());
    if (file != nullptr) {
      std::error_code ignored;
      if (beside.permissions != std::filesystem::perms::unknown) {
        std::filesystem::permissions(beside.temporary, beside.permissions, ignored);
      }
      return {std::make_unique<RunFile>(file), 0};
    }
    const int error = openError();
    keepWhenStopped();
    beside.temporary.clear();
    // In a folder that only the file itself may be written in, it is
    // written in place, as rnd.nps is.
    if (beside.permissions != std::filesystem::perms::unknown &&
        (error == EACCES || error == EPERM || error == kFolderNotWritable)) {
      return createdInPlace(beside.name);
    }
    if (error != EEXIST) return {nullptr, error};
  }
  return {nullptr, EEXIST};
}

int FolderFiles::keepBeside(FileBeside& beside) {
  if (beside.unnamed != nullptr) {
    const int error = nameOver(beside.unnamed, beside.path, beside.permissions, beside.temporary);
    (void)std::fclose(beside.unnamed);
    beside.unnamed = nullptr;
    return error;
  }
  if (beside.temporary.empty()) return 0;
  const int error = moveFile(beside.temporary.c_str(), beside.path.c_str(), true);
  if (error != 0) removeFile(beside.temporary.c_str());
  keepWhenStopped();
  beside.temporary.clear();
  return error;
}

void FolderFiles::dropBeside(FileBeside& beside) {
  if (beside.unnamed != nullptr) {
    (void)std::fclose(beside.unnamed);  // a file without a name is gone with it
    beside.unnamed = nullptr;
  }
  if (beside.temporary.empty()) return;
  removeFile(beside.temporary.c_str());
  keepWhenStopped();
  beside.temporary.clear();
}

}  // namespace rnd
