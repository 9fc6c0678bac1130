#pragma once

#include <optional>

#include "app/placed_file.h"
#include "app/platform.h"
#include "app/run.h"

namespace rnd {

// The files of a run by their fixed names in the current folder: header.xml
// read, and rnd.nps, rnd.svg and rnd.wav each a PlacedFile. rnd.nps is made
// at once, and written in place where the one there cannot be replaced;
// rnd.svg and rnd.wav at their first write, once rnd.nps is in place, and
// never in place but as a stream. None of the three is written through a name that leads to another
// of the run's files: rnd.nps is refused with kSessionIsHeader where it is
// header.xml just opened, rnd.svg and rnd.wav with kSessionIsHeader or
// kFileIsSession where they are header.xml or rnd.nps, and with kFileIsWave
// or kFileIsPicture where one is a link that leads to the other.
class FolderFiles final : public RunFiles {
 public:
  FolderFiles();

  Opened<ByteSource> openHeader() override;
  bool headerHasTxtExtension() override;
  bool sessionExists() override;
  RunFile& session() override { return session_; }
  RunFile& picture() override { return picture_; }
  RunFile& wave() override { return wave_; }

 private:
  // Why rnd.nps, or rnd.svg or rnd.wav (name), may not be written, or 0.
  int sessionRefusal() const;
  int refusalBeside(const char* name) const;

  std::optional<FileIdentity> header_;  // header.xml, once open
  PlacedFile session_;
  PlacedFile picture_;
  PlacedFile wave_;
};

}  // namespace rnd
