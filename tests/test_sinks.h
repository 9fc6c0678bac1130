#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

#include "text/byte_sink.h"

namespace rnd::testing {

// A sink that keeps everything.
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

// What a test lets a run write into one file or stream: far more than any
// session of the tests, far less than a disk. A run that would write more
// (a schedule that never ends) gets "File too large" and stops.
inline constexpr std::size_t kMostBytesWritten = std::size_t{64} << 20;

// A sink in front of another that takes at most room bytes, then fails
// every write with EFBIG, as a file-size limit does.
class CappedSink final : public ByteSink {
 public:
  CappedSink(ByteSink& inner, std::size_t room) : inner_(inner), room_(room) {}
  int write(std::string_view bytes) override {
    if (bytes.size() > room_) return EFBIG;
    room_ -= bytes.size();
    return inner_.write(bytes);
  }
  int flush() override { return inner_.flush(); }
  int close() override { return inner_.close(); }
  bool isTerminal() const override { return inner_.isTerminal(); }

 private:
  ByteSink& inner_;
  std::size_t room_;
};

// A sink whose every write fails with error, as a full disk's or a broken
// pipe's does; or, with a room, one that takes that many bytes first.
class FailingSink final : public ByteSink {
 public:
  explicit FailingSink(int error, std::size_t room = 0) : error_(error), room_(room) {}
  int write(std::string_view bytes) override {
    if (bytes.size() > room_) return error_;
    room_ -= bytes.size();
    taken_.append(bytes);
    return 0;
  }
  const std::string& taken() const { return taken_; }

 private:
  int error_;
  std::size_t room_;
  std::string taken_;
};

}  // namespace rnd::testing
