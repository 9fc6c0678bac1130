#include "session/output_buffer.h"

#include <algorithm>
#include <cerrno>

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
  if (owned_) {
    errno = 0;
    if (std::fclose(file_) != 0 && error == 0) error = lastError();
    file_ = nullptr;
  }
  return error;
}

OutputBuffer::OutputBuffer(ByteSink& sink, std::size_t capacity, Flushing flushing)
    : sink_(sink), storage_(new char[capacity]), eachLine_(flushing == Flushing::kEachLine) {
  begin_ = storage_.get();
  next_ = begin_;
  end_ = begin_ + capacity;
}

void OutputBuffer::appendSlow(std::string_view text) {
  while (!text.empty()) {
    if (next_ == end_) drain();
    const auto room = static_cast<std::size_t>(end_ - next_);
    const std::size_t part = std::min(room, text.size());
    std::memcpy(next_, text.data(), part);
    next_ += part;
    text.remove_prefix(part);
  }
  if (eachLine_) flushAtLineEnd();
}

void OutputBuffer::flushAtLineEnd() {
  if (next_ != begin_ && next_[-1] == '\n') (void)flush();
}

void OutputBuffer::drain() {
  if (error_ == 0 && next_ != begin_) {
    error_ = sink_.write(std::string_view(begin_, static_cast<std::size_t>(next_ - begin_)));
  }
  next_ = begin_;
}

int OutputBuffer::flush() {
  drain();
  if (error_ == 0) error_ = sink_.flush();
  return error_;
}

}  // namespace rnd
