#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/platform.h"
#include "app/run.h"

namespace rnd {

// The files of a run by their fixed names in the current folder. Each is
// written into a file with no name where the system has them, else under a
// temporary name beside it, and named or renamed into place when it is
// kept; one that is a FIFO or a device is written in place.
class FolderFiles final : public RunFiles {
 public:
  FolderFiles() = default;
  FolderFiles(const FolderFiles&) = delete;
  FolderFiles& operator=(const FolderFiles&) = delete;
  // Drops a session that was never kept.
  ~FolderFiles() override;

  Opened<ByteSource> openHeader() override;
  bool headerHasTxtExtension() override;
  // Refuses with kSessionIsHeader where rnd.nps is the header.xml just opened.
  Opened<ByteSink> createSession() override;
  int keepSession(bool replace) override;
  void dropSession() override;
  bool sessionExists() override;
  int sessionInPlaceReason() override { return inPlaceReason_; }
  // rnd.svg and rnd.wav are made at their first write: with no name, or
  // under a temporary name, beside where they go (or what a link to them
  // leads to), put in place when kept, or in place for a FIFO or a device. Each is
  // refused with kSessionIsHeader or kFileIsSession where it is header.xml
  // or rnd.nps.
  Opened<ByteSink> createPicture() override;
  int keepPicture() override;
  void dropPicture() override;
  Opened<ByteSink> createWave() override;
  int keepWave() override;
  void dropWave() override;

 private:
  // A file written once rnd.nps is finished, and where it goes.
  struct FileBeside {
    const char* name;
    std::string path = {};  // where it goes: its name, or what a link to it leads to
    std::string temporary = {};  // where it is written until then; empty in place or not yet made
    std::filesystem::perms permissions = std::filesystem::perms::unknown;  // of an earlier one
    std::FILE* unnamed = nullptr;  // it while it has no name, where the system has such files
  };

  Opened<ByteSink> createInPlace();
  int nameSession(bool replace);
  Opened<ByteSink> createBeside(FileBeside& beside);
  Opened<ByteSink> openBeside(FileBeside& beside);
  int keepBeside(FileBeside& beside);
  void dropBeside(FileBeside& beside);

  std::optional<FileIdentity> header_;  // header.xml, once open
  std::string sessionPath_;    // where the session goes: rnd.nps, or what a link to it leads to
  std::string temporaryPath_;  // where it is written until then; empty when in place
  int inPlaceReason_ = 0;      // why a regular rnd.nps is written in place, or 0
  std::FILE* unnamed_ = nullptr;  // the session while it has no name, where the system has such files
  std::filesystem::perms earlierPermissions_ = std::filesystem::perms::unknown;  // of rnd.nps before
  FileBeside picture_{kPictureFileName};
  FileBeside wave_{kWaveFileName};
};

}  // namespace rnd
