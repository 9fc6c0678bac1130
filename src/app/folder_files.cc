#include "app/folder_files.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "app/placed_file.h"
#include "app/platform.h"
#include "text/files.h"

namespace rnd {

FolderFiles::FolderFiles()
    : session_(kSessionFileName,
               {.refusal = [this] { return sessionRefusal(); }, .inPlaceWhenIrreplaceable = true}),
      picture_(kPictureFileName, {.refusal = [this] { return refusalBeside(kPictureFileName); },
                                  .madeAtFirstWrite = true}),
      wave_(kWaveFileName, {.refusal = [this] { return refusalBeside(kWaveFileName); },
                            .madeAtFirstWrite = true}) {}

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
  return {nullptr, errno != 0 ? errno : EIO};
}

bool FolderFiles::headerHasTxtExtension() {
  return fileExists((std::string(kHeaderFileName) + ".txt").c_str());
}

bool FolderFiles::sessionExists() {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(kSessionFileName, ignored));
}

int FolderFiles::sessionRefusal() const {
  FileIdentity session;
  if (header_ && identityOf(kSessionFileName, session) && session == *header_) {
    return kSessionIsHeader;
  }
  return 0;
}

int FolderFiles::refusalBeside(const char* name) const {
  FileIdentity identity;
  if (identityOf(name, identity)) {
    if (header_ && identity == *header_) return kSessionIsHeader;
    FileIdentity session;
    if (identityOf(kSessionFileName, session) && session == identity) return kFileIsSession;
  }
  const std::string place = placeOf(name);
  // A link to an rnd.nps that is not there yet.
  if (samePlace(place, placeOf(kSessionFileName))) return kFileIsSession;
  // A link that leads where the other of the two goes (to it, or to what a
  // link of that name leads to), but for a stream, which takes both.
  const bool picture = std::string_view(name) == kPictureFileName;
  const char* other = picture ? kWaveFileName : kPictureFileName;
  std::error_code ignored;
  const std::filesystem::file_status there = std::filesystem::status(name, ignored);
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(name, ignored)) &&
      (!std::filesystem::exists(there) || std::filesystem::is_regular_file(there)) &&
      samePlace(place, placeOf(other))) {
    return picture ? kFileIsWave : kFileIsPicture;
  }
  return 0;
}

}  // namespace rnd
