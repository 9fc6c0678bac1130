#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/run.h"
#include "text/byte_sink.h"

namespace rnd {

// One of the run's files by its name in the current folder, made beside
// where it goes and put in place when whole: written into a file with no
// name where the system has them, else under a temporary name beside it,
// then named or renamed into place by keep(), or gone by drop(), so that an
// earlier file of that name stays as it was until then. One that is a FIFO
// or a device is written in place, as a stream. Where a link leads, the
// file goes: the link stays.
class PlacedFile final : public RunFile {
 public:
  struct Rules {
    // 0, or why the file may not be written at all (it is another of the
    // run's files under a second name, say): asked at create().
    std::function<int()> refusal;
    // Whether a regular file that is there is written in place where it
    // cannot be replaced by one made beside it (rnd.nps); else the file
    // fails, and the one there stays as it was.
    bool inPlaceWhenIrreplaceable = false;
    // Whether the file is made at its first write rather than by create():
    // one written after another has been put in place, so that only one of
    // them has a temporary name at a time, and a FIFO is opened only when
    // its turn comes.
    bool madeAtFirstWrite = false;
  };

  PlacedFile(const char* name, Rules rules);
  PlacedFile(const PlacedFile&) = delete;
  PlacedFile& operator=(const PlacedFile&) = delete;
  // Drops what was not kept.
  ~PlacedFile() override;

  // The sink refers to this file, and is not written once it is kept or
  // dropped.
  Opened<ByteSink> create() override;
  int keep(bool replace) override;
  void drop() override;
  Irreplaceable irreplaceable() const override { return irreplaceable_; }

 private:
  class Writes;

  // The file itself, where create() or the first write makes it. Returns 0
  // or why not.
  int make();
  int makeBeside();
  int makeInPlace();
  // The one loop over temporary names: temporary_ set to each new name in
  // turn, made by makeUnder(name) until one is free. Returns 0 or why not;
  // temporary_ holds the name that was made.
  int underTemporaryName(const std::function<int(const char* name)>& makeUnder);
  // The file under temporary_ that replaces an earlier one keeps who may read it.
  void giveEarlierPermissions() const;
  // Puts the file under temporary_ in place, or removes it where that fails.
  int moveIntoPlace(bool replace);
  // The writes of Writes, with room on the disk taken ahead of them.
  int write(std::string_view bytes);
  int endWrites();
  // Closes the stream, once. Returns 0 or the error of closing it.
  int close();

  const char* name_;
  Rules rules_;
  std::string place_;      // where it goes: its name, or what a link to it leads to
  std::string temporary_;  // where it is written until it is kept; empty when it has none
  std::filesystem::perms earlier_ = std::filesystem::perms::unknown;  // of a file it replaces
  bool inPlace_ = false;  // written into the file of its name itself
  bool unnamed_ = false;  // the stream is a file with no name
  std::FILE* stream_ = nullptr;
  int madeError_ = 0;  // why make() failed, so that it is not tried again
  Irreplaceable irreplaceable_;
  std::uint64_t written_ = 0;
  std::uint64_t reserved_ = 0;  // room taken from the start of the file
  bool reserving_ = true;       // until the system says it cannot
};

// Where a file written through name ends up: the file that a symbolic link
// leads to, or name itself.
std::string placeOf(const char* name);

// Whether two names lead to one place, the file there or not.
bool samePlace(const std::string& one, const std::string& other);

}  // namespace rnd
