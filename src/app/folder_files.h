#pragma once

#include "app/run.h"

namespace rnd {

// The files of a run by their fixed names in the current folder.
class FolderFiles final : public RunFiles {
 public:
  Opened<ByteSource> openHeader() override;
  bool headerHasTxtExtension() override;
  Opened<ByteSink> createSession() override;
  Opened<ByteSink> createPicture() override;
};

}  // namespace rnd
