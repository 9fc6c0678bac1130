/*
 * Gathers text in one block of memory and hands it to the sink when room runs out or on a flush.
 * drain() keeps an unfinished unit back, while flush() writes everything held. The first error
 * sticks: later bytes are still accepted, then discarded.
 */
#include "text/output_buffer.h"

#include <algorithm>

namespace rnd {

OutputBuffer::OutputBuffer(ByteSink& sink, std::size_t capacity, Flushing flushing,
                           std::size_t unit)
    : sink_(sink),
      // Room for what is left over of a unit, too, and for the steps of a
      // copy that ends at the end.
      storage_(new char[capacity + unit - 1 + kCopyStep]),
      capacity_(capacity),
      unit_(unit),
      eachLine_(flushing == Flushing::kEachLine) {
  begin_ = storage_.get();
  next_ = begin_;
  // At most unit - 1 bytes stay after a drain, so capacity bytes are free again; the kCopyStep
  // spare lies beyond end_.
  end_ = begin_ + capacity + unit - 1;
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
  // Only the last byte counts; a newline inside the text does not flush.
  if (next_ != begin_ && next_[-1] == '\n') (void)flush();
}

void OutputBuffer::drain() {
  const auto held = static_cast<std::size_t>(next_ - begin_);
  // With units of 4096, 5000 bytes held write 4096 and keep 904.
  const std::size_t whole = held - held % unit_;
  if (error_ == 0 && whole != 0) error_ = sink_.write(std::string_view(begin_, whole));
  if (error_ == 0) written_ += whole;
  if (error_ != 0) {
    // Emptying the buffer here lets appendSlow() finish its loop after a failure.
    next_ = begin_;
    return;
  }
  std::memmove(begin_, begin_ + whole, held - whole);
  next_ = begin_ + (held - whole);
}

int OutputBuffer::flush() {
  if (error_ == 0 && next_ != begin_) {
    const auto held = static_cast<std::size_t>(next_ - begin_);
    error_ = sink_.write(std::string_view(begin_, held));
    if (error_ == 0) written_ += held;
  }
  next_ = begin_;
  if (error_ == 0) error_ = sink_.flush();
  return error_;
}

}  // namespace rnd
