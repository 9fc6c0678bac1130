#pragma once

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
