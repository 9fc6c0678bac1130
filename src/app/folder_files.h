#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/platform.h"
#include "app/run.h"

namespace rnd {

// The files of a run by their fixed names in the current folder. rnd.nps is
// written under a temporary name beside it and renamed into place when it
// is kept; one that is a FIFO or a device is written in place.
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
  Opened<ByteSink> createPicture() override;
  // Refuses with kSessionIsHeader or kWaveIsSession where rnd.wav is
  // header.xml or rnd.nps. The file is made at the first write: under a
  // temporary name beside rnd.wav (or what a link to it leads to), or in
  // place for a FIFO or a device.
  Opened<ByteSink> createWave() override;
  int keepWave() override;
  void dropWave() override;

 private:
  Opened<ByteSink> createInPlace();
  Opened<ByteSink> openWave();

  std::optional<FileIdentity> header_;  // header.xml, once open
  std::string sessionPath_;    // where the session goes: rnd.nps, or what a link to it leads to
  std::string temporaryPath_;  // where it is written until then; empty when in place
  std::string wavePath_;       // where rnd.wav goes, as sessionPath_
  std::string
      waveTemporary_;  // where it is written until then; empty when in place or not yet made
  std::filesystem::perms wavePermissions_ = std::filesystem::perms::unknown;  // of an earlier one
};

}  // namespace rnd
