#include "app/folder_files.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "plot/session_plot.h"
#include "session/session_writer.h"

namespace rnd {
namespace {

// The reason a stdio call failed with; stdio does not always set errno.
int openError() { return errno != 0 ? errno : EIO; }

Opened<ByteSink> createFile(const char* name) {
  errno = 0;
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) return {nullptr, openError()};
  return {std::make_unique<FileSink>(file, true), 0};
}

}  // namespace

// A header that is not there is no fault; one that is there but cannot be
// opened is.
Opened<ByteSource> FolderFiles::openHeader() {
  errno = 0;
  std::FILE* file = std::fopen(kHeaderFileName, "rb");
  if (file != nullptr) return {std::make_unique<FileSource>(file), 0};
  if (errno == ENOENT) return {};
  return {nullptr, openError()};
}

Opened<ByteSink> FolderFiles::createSession() { return createFile(kSessionFileName); }

Opened<ByteSink> FolderFiles::createPicture() { return createFile(kPlotFileName); }

}  // namespace rnd
