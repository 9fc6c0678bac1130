#include "app/placed_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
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

// Room on the disk is taken a little ahead of the writes: as much as is
// written already, from 1 MiB up to 4 MiB, so that a short file takes
// little. More ahead is no faster on ext4, and slower on tmpfs, which clears
// the pages it takes.
constexpr std::uint64_t kLeastAhead = std::uint64_t{1} << 20;
constexpr std::uint64_t kMostAhead = std::uint64_t{4} << 20;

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

// The folder a path is in, as a name to open.
std::string folderOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// The text of a path as UTF-8, which the platform's calls take.
std::string utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

}  // namespace

std::string placeOf(const char* name) {
  std::error_code error;
  const std::filesystem::path path = name;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
    return path.string();
  }
  if (const auto target = std::filesystem::canonical(path, error); !error) return utf8Of(target);
  // A link to nothing yet: the file it names is made, as opening it would.
  if (const auto target = std::filesystem::read_symlink(path, error); !error) return utf8Of(target);
  return path.string();
}

bool samePlace(const std::string& one, const std::string& other) {
  std::error_code error;
  const std::filesystem::path first = std::filesystem::weakly_canonical(one, error);
  if (error) return false;
  const std::filesystem::path second = std::filesystem::weakly_canonical(other, error);
  return !error && first == second;
}

// What the run writes the file through. Closing it writes out what it holds
// and gives back the room taken ahead; the file itself stays open for
// keep() or drop().
class PlacedFile::Writes final : public ByteSink {
 public:
  explicit Writes(PlacedFile& file) : file_(file) {}

  int write(std::string_view bytes) override { return file_.write(bytes); }
  int flush() override {
    if (file_.stream_ == nullptr) return 0;
    errno = 0;
    return std::fflush(file_.stream_) == 0 ? 0 : openError();
  }
  int close() override { return file_.endWrites(); }

 private:
  PlacedFile& file_;
};

PlacedFile::PlacedFile(const char* name, Rules rules) : name_(name), rules_(std::move(rules)) {}

PlacedFile::~PlacedFile() { drop(); }

Opened<ByteSink> PlacedFile::create() {
  drop();
  place_ = name_;
  earlier_ = std::filesystem::perms::unknown;
  inPlace_ = false;
  madeError_ = 0;
  irreplaceable_ = {};
  written_ = 0;
  reserved_ = 0;
  reserving_ = true;
  if (rules_.refusal) {
    if (const int refusal = rules_.refusal(); refusal != 0) return {nullptr, refusal};
  }
  std::error_code ignored;
  const std::filesystem::file_status status = std::filesystem::status(name_, ignored);
  const bool there = std::filesystem::exists(status);
  if (there && !std::filesystem::is_regular_file(status)) {
    // A FIFO or a device takes the file as a stream; a folder is refused by
    // the opening, with its reason.
    inPlace_ = true;
  } else {
    // One that may not be written stays refused, as writing it would be.
    if (there) {
      if (const int error = checkWritable(name_); error != 0) return {nullptr, error};
      earlier_ = status.permissions();
    }
    place_ = placeOf(name_);
    // One that the folder keeps from being replaced is known before a whole
    // file is written for nothing.
    if (const int error = there ? checkReplaceable(place_.c_str()) : 0; error != 0) {
      irreplaceable_ = {error, true};
      if (!rules_.inPlaceWhenIrreplaceable) return {nullptr, error};
      inPlace_ = true;
    }
  }
  if (!rules_.madeAtFirstWrite) {
    if (const int error = make(); error != 0) return {nullptr, error};
  }
  return {std::make_unique<Writes>(*this), 0};
}

int PlacedFile::make() {
  if (stream_ != nullptr || madeError_ != 0) return madeError_;
  madeError_ = inPlace_ ? makeInPlace() : makeBeside();
  if (stream_ != nullptr)
    (void)std::setvbuf(stream_, nullptr, _IONBF, 0);  // the run's buffer is enough
  return madeError_;
}

// A file with no name, where the system has them: even SIGKILL then leaves
// nothing behind. Else a temporary file beside where it goes; and where no
// file can be made there but the file that is there may be written, that
// file in place, as it was before there were temporary files, where the
// rules say so.
int PlacedFile::makeBeside() {
  errno = 0;
  if (std::FILE* file = createUnnamedFile(folderOf(place_).c_str())) {
    stream_ = file;
    unnamed_ = true;
    return 0;
  }
  const int error = underTemporaryName([this](const char* name) {
    errno = 0;
    stream_ = createNewFile(name);
    return stream_ != nullptr ? 0 : openError();
  });
  if (error == 0) {
    giveEarlierPermissions();
    return 0;
  }
  const bool there = earlier_ != std::filesystem::perms::unknown;
  if (there && (error == EACCES || error == EPERM || error == kFolderNotWritable)) {
    irreplaceable_.error = error;
    if (!rules_.inPlaceWhenIrreplaceable) return error;
    inPlace_ = true;
    return makeInPlace();
  }
  return error;
}

int PlacedFile::makeInPlace() {
  errno = 0;
  // A regular file is written as it is; a stream is opened as any other.
  stream_ = irreplaceable_.error != 0 ? openToRewrite(name_) : openFile(name_, "wb");
  return stream_ != nullptr ? 0 : openError();
}

int PlacedFile::underTemporaryName(const std::function<int(const char* name)>& makeUnder) {
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    temporary_ = temporaryNameBeside(place_);
    // A stop between making the file and hearing of it must not leave it.
    removeWhenStopped(temporary_);
    const int error = makeUnder(temporary_.c_str());
    if (error == 0) return 0;
    keepWhenStopped();
    temporary_.clear();
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

void PlacedFile::giveEarlierPermissions() const {
  if (earlier_ == std::filesystem::perms::unknown) return;
  std::error_code ignored;
  std::filesystem::permissions(temporary_, earlier_, ignored);
}

int PlacedFile::moveIntoPlace(bool replace) {
  const int error = moveFile(temporary_.c_str(), place_.c_str(), replace);
  if (error != 0) removeFile(temporary_.c_str());
  keepWhenStopped();
  temporary_.clear();
  return error;
}

int PlacedFile::write(std::string_view bytes) {
  if (const int error = make(); error != 0) return error;
  if (reserving_ && written_ + bytes.size() > reserved_) {
    const std::uint64_t ahead = std::clamp(written_, kLeastAhead, kMostAhead) + bytes.size();
    reserving_ = reserveSpace(stream_, reserved_, ahead);
    if (reserving_) reserved_ += ahead;
  }
  const int error = writeFile(stream_, bytes);
  if (error == 0) written_ += bytes.size();
  return error;
}

int PlacedFile::endWrites() {
  if (const int error = make(); error != 0) return error;
  errno = 0;
  const int error = std::fflush(stream_) == 0 ? 0 : openError();
  if (reserved_ != 0) releaseSpace(stream_);
  reserved_ = 0;
  reserving_ = false;
  return error;
}

int PlacedFile::close() {
  if (stream_ == nullptr) return 0;
  errno = 0;
  const int error = std::fclose(stream_) == 0 ? 0 : openError();
  stream_ = nullptr;
  unnamed_ = false;
  return error;
}

// A file with no name: where there is none, named at once (an earlier one
// then stays); over one, named under a temporary name first, with the
// earlier one's permissions, and renamed over it. A temporary file is
// closed first, then renamed.
int PlacedFile::keep(bool replace) {
  madeError_ = EBADF;  // nothing is written once it is kept
  if (unnamed_) {
    int error = 0;
    if (!replace) {
      error = nameFile(stream_, place_.c_str());
      if (error == EEXIST) error = 0;
    } else {
      error = underTemporaryName([this](const char* name) { return nameFile(stream_, name); });
      if (error == 0) {
        giveEarlierPermissions();
        error = moveIntoPlace(true);
      }
    }
    (void)close();  // its bytes are in place, or it goes with its stream
    return error;
  }
  const int closed = close();
  if (temporary_.empty()) return closed;
  if (closed != 0) {
    drop();
    return closed;
  }
  return moveIntoPlace(replace);
}

void PlacedFile::drop() {
  madeError_ = EBADF;  // nor once it is dropped
  (void)close();       // a file without a name is gone with it
  if (temporary_.empty()) return;
  removeFile(temporary_.c_str());
  keepWhenStopped();
  temporary_.clear();
}

}  // namespace rnd
