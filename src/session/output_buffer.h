#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace rnd {

// Where buffered bytes end up: a file, standard output, or a string in tests.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of bytes. Returns 0, or the system's error number on failure.
  virtual int write(std::string_view bytes) = 0;
  // Pushes out whatever the sink itself holds. Returns 0 or an error number.
  virtual int flush() { return 0; }
  // Whether a person reads the bytes as they come (a terminal).
  virtual bool isTerminal() const { return false; }
};

// A sink over a stdio stream; owns and closes it if asked to.
class FileSink final : public ByteSink {
 public:
  // Writes go straight to the system: the stream's own buffering is turned off
  // when the sink owns it, since OutputBuffer already writes in large blocks.
  // terminal tells whether the stream is a terminal.
  FileSink(std::FILE* file, bool owned, bool terminal = false);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  int write(std::string_view bytes) override;
  int flush() override;
  bool isTerminal() const override { return terminal_; }
  // Flushes and, for an owned stream, closes it. Returns 0 or an error number.
  int close();

 private:
  std::FILE* file_;
  bool owned_;
  bool terminal_;
};

// A sink whose every write fails with one error: a standard output that was
// closed when the process started.
class FailedSink final : public ByteSink {
 public:
  explicit FailedSink(int error) : error_(error) {}
  int write(std::string_view) override { return error_; }

 private:
  int error_;
};

// A sink that keeps everything, for tests and benchmarks.
class StringSink final : public ByteSink {
 public:
  int write(std::string_view bytes) override {
    text_.append(bytes);
    return 0;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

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

  explicit OutputBuffer(ByteSink& sink, std::size_t capacity = kDefaultCapacity,
                        Flushing flushing = Flushing::kWhenFull);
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

  // Returns room for at least size bytes; hand the end of what was written to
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

  std::size_t capacity() const { return static_cast<std::size_t>(end_ - begin_); }

 private:
  void appendSlow(std::string_view text);
  void drain();
  void flushAtLineEnd();

  ByteSink& sink_;
  std::unique_ptr<char[]> storage_;
  char* begin_;
  char* next_;
  char* end_;
  bool eachLine_;
  int error_ = 0;
};

}  // namespace rnd
