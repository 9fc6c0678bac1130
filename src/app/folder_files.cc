#include "app/folder_files.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "app/platform.h"
#include "plot/session_plot.h"
#include "session/session_writer.h"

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

// A file of the run, whose failed writes say why in the words the system has
// for them where the C runtime's are poorer (a full disk on Windows).
class RunFile final : public ByteSink {
 public:
  explicit RunFile(std::FILE* file) : file_(file, true), stream_(file) {}

  int write(std::string_view bytes) override { return writeFile(stream_, bytes); }
  int flush() override { return file_.flush(); }
  int close() override { return file_.close(); }

 private:
  FileSink file_;  // owns the stream, unbuffered
  std::FILE* stream_;
};

// A file that is created only when the first bytes come, so that the sink
// can be had early and the file still appears only if it is written.
class FileOnFirstWrite final : public ByteSink {
 public:
  explicit FileOnFirstWrite(const char* name) : name_(name) {}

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
    int error = 0;
    std::FILE* file = createFile(name_, error);
    if (file == nullptr) return error;
    file_.emplace(file);
    return 0;
  }

  const char* name_;
  std::optional<RunFile> file_;
};

}  // namespace

// A header that is not there is no fault; one that is there but cannot be
// opened is.
Opened<ByteSource> FolderFiles::openHeader() {
  errno = 0;
  std::FILE* file = openFile(kHeaderFileName, "rb");
  if (file != nullptr) return {std::make_unique<FileSource>(file), 0};
  if (errno == ENOENT) return {};
  return {nullptr, openError()};
}

bool FolderFiles::headerHasTxtExtension() { return fileExists("header.xml.txt"); }

Opened<ByteSink> FolderFiles::createSession() {
  int error = 0;
  std::FILE* file = createFile(kSessionFileName, error);
  if (file == nullptr) return {nullptr, error};
  return {std::make_unique<RunFile>(file), 0};
}

Opened<ByteSink> FolderFiles::createPicture() {
  return {std::make_unique<FileOnFirstWrite>(kPlotFileName), 0};
}

}  // namespace rnd
