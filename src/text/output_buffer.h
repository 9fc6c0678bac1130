#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "text/byte_sink.h"
#include "text/step_copy.h"

namespace rnd {

// When a buffer writes out what it holds.
enum class Flushing {
  kWhenFull,  // in large blocks: files and pipes
  kEachLine,  // at the end of every line as well: a terminal
};

// A fixed buffer of our own in front of a sink, written out in large blocks.
// After the first failure it keeps the error and drops further bytes, so a
// caller can check once, where it suits it.
class OutputBuffer {
 public:
  static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 17;
  // The size of a file system's page: a file written in whole pages has each
  // of them written once, in one go, which the system does fastest.
  static constexpr std::size_t kPage = 4096;

  // Every write out, but a flush's, is a whole number of units long; what
  // is left over waits for the next (a unit of kPage for a file). Room for
  // capacity bytes is always there after a write out.
  explicit OutputBuffer(ByteSink& sink, std::size_t capacity = kDefaultCapacity,
                        Flushing flushing = Flushing::kWhenFull, std::size_t unit = 1);
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  void append(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(end_ - next_)) {
      appendSlow(text);
      return;
    }
    std::memcpy(next_, text.data(), text.size());
    next_ += text.size();
    if (eachLine_) flushAtLineEnd();
  }

  // Returns room for at least size bytes, and kCopyStep bytes more that a
  // copy in steps may write over; hand the end of what was written to
  // commit(). REQUIRES: size <= capacity.
  char* reserve(std::size_t size) {
    if (size > static_cast<std::size_t>(end_ - next_)) drain();
    return next_;
  }
  void commit(char* end) {
    next_ = end;
    if (eachLine_) flushAtLineEnd();
  }

  // Writes out the buffer and flushes the sink. Returns 0 or the first error.
  int flush();

  // The first error number met, or 0.
  int error() const { return error_; }

  std::size_t capacity() const { return capacity_; }

  // How many bytes have been handed to the sink so far.
  std::uint64_t written() const { return written_; }

 private:
  void appendSlow(std::string_view text);
  // Writes out all the whole units held, and keeps the rest.
  void drain();
  void flushAtLineEnd();

  ByteSink& sink_;
  std::unique_ptr<char[]> storage_;
  char* begin_;
  char* next_;
  char* end_;
  std::size_t capacity_;
  std::size_t unit_;
  bool eachLine_;
  int error_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace rnd
