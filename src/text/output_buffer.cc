#include "text/output_buffer.h"

#include <algorithm>

namespace rnd {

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
