#pragma once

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

 private:
  Opened<ByteSink> createInPlace();

  std::optional<FileIdentity> header_;  // header.xml, once open
  std::string sessionPath_;    // where the session goes: rnd.nps, or what a link to it leads to
  std::string temporaryPath_;  // where it is written until then; empty when in place
};

}  // namespace rnd
