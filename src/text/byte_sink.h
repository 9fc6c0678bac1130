#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

namespace rnd {

// Where written bytes end up: a file, standard output, a string, or a page.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of bytes. Returns 0, or the system's error number on failure.
  virtual int write(std::string_view bytes) = 0;
  // Pushes out whatever the sink itself holds. Returns 0 or an error number.
  virtual int flush() { return 0; }
  // Flushes and lets go of what the sink writes to; nothing is written after
  // it. Returns 0 or an error number.
  virtual int close() { return flush(); }
  // Whether a person reads the bytes as they come (a terminal).
  virtual bool isTerminal() const { return false; }
};

// Where read bytes come from: a file, or bytes in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to size bytes into buffer and sets count to how many it read,
  // 0 at the end. Returns 0, or the error number of a failed read.
  virtual int read(char* buffer, std::size_t size, std::size_t& count) = 0;
};

// A stream that could be opened, or why not: null with error 0 where there is
// nothing to open and that is no fault (a header that is not there).
template <typename Stream>
struct Opened {
  std::unique_ptr<Stream> stream;
  int error = 0;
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
  // Flushes and, for an owned stream, closes it.
  int close() override;
  bool isTerminal() const override { return terminal_; }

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

// A sink that keeps nothing but the count of what it was given: the size of
// a text, worked out by writing it.
class CountingSink final : public ByteSink {
 public:
  int write(std::string_view bytes) override {
    count_ += bytes.size();
    return 0;
  }
  std::uint64_t count() const { return count_; }

 private:
  std::uint64_t count_ = 0;
};

// A source over a stdio stream that it owns and closes.
class FileSource final : public ByteSource {
 public:
  // REQUIRES: file is not null.
  explicit FileSource(std::FILE* file) : file_(file) {}
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  int read(char* buffer, std::size_t size, std::size_t& count) override;

 private:
  std::FILE* file_;
};

// A source over bytes that the caller keeps alive.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  int read(char* buffer, std::size_t size, std::size_t& count) override;

 private:
  std::string_view bytes_;
};

}  // namespace rnd
