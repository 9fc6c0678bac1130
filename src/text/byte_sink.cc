#include "text/byte_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace rnd {
namespace {

// The error of a failed stdio call; stdio does not always set errno.
int lastError() { return errno != 0 ? errno : EIO; }

}  // namespace

FileSink::FileSink(std::FILE* file, bool owned, bool terminal)
    : file_(file), owned_(owned), terminal_(terminal) {
  // Should this fail, the stream buffers as well: slower, still correct.
  if (owned_) (void)std::setvbuf(file_, nullptr, _IONBF, 0);
}

// Only a run that ends early gets here with the stream open; the others
// close() it and check the result.
FileSink::~FileSink() {
  if (owned_ && file_ != nullptr) (void)std::fclose(file_);
}

int FileSink::write(std::string_view bytes) {
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return lastError();
  return 0;
}

int FileSink::flush() {
  errno = 0;
  if (std::fflush(file_) != 0) return lastError();
  return 0;
}

int FileSink::close() {
  int error = flush();
  if (owned_ && file_ != nullptr) {
    errno = 0;
    if (std::fclose(file_) != 0 && error == 0) error = lastError();
    file_ = nullptr;
  }
  return error;
}

// The source is only read, so how its closing went does not matter.
FileSource::~FileSource() { (void)std::fclose(file_); }

int FileSource::read(char* buffer, std::size_t size, std::size_t& count) {
  errno = 0;
  count = std::fread(buffer, 1, size, file_);
  if (count == 0 && std::ferror(file_) != 0) return lastError();
  return 0;
}

int MemorySource::read(char* buffer, std::size_t size, std::size_t& count) {
  count = std::min(size, bytes_.size());
  std::memcpy(buffer, bytes_.data(), count);
  bytes_.remove_prefix(count);
  return 0;
}

}  // namespace rnd
