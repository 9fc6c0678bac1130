#include "text/output_buffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace rnd {
namespace {

// Records each write it gets; the writes numbered in failures fail with
// their error instead.
class RecordingSink final : public ByteSink {
 public:
  struct Failure {
    std::size_t write;  // 0 for the first
    int error;
  };
  explicit RecordingSink(std::vector<Failure> failures = {}, bool terminal = false)
      : failures_(std::move(failures)), terminal_(terminal) {}

  int write(std::string_view bytes) override {
    const std::size_t number = attempts_++;
    for (const Failure& failure : failures_) {
      if (failure.write == number) return failure.error;
    }
    writes_.emplace_back(bytes);
    return 0;
  }
  int flush() override {
    ++flushes_;
    return 0;
  }
  bool isTerminal() const override { return terminal_; }

  const std::vector<std::string>& writes() const { return writes_; }
  std::size_t attempts() const { return attempts_; }
  int flushes() const { return flushes_; }

 private:
  std::vector<Failure> failures_;
  bool terminal_;
  std::vector<std::string> writes_;
  std::size_t attempts_ = 0;
  int flushes_ = 0;
};

using Writes = std::vector<std::string>;

TEST(OutputBuffer, WritesInBlocksOfItsCapacity) {
  RecordingSink sink;
  OutputBuffer out(sink, 8);
  out.append("abc");
  out.append("defghijklmnopqrst");  // runs over the buffer twice
  EXPECT_EQ(sink.writes(), (Writes{"abcdefgh", "ijklmnop"}));
  out.append("uv\n");  // a line end alone writes nothing out
  EXPECT_EQ(sink.writes().size(), 2u);
  EXPECT_EQ(out.flush(), 0);
  EXPECT_EQ(sink.writes(), (Writes{"abcdefgh", "ijklmnop", "qrstuv\n"}));
  EXPECT_EQ(sink.flushes(), 1);
  EXPECT_EQ(out.flush(), 0);
  EXPECT_EQ(sink.writes().size(), 3u) << "nothing left to write";
}

TEST(OutputBuffer, OnATerminalEachLineGoesOutAtItsEnd) {
  RecordingSink sink;
  OutputBuffer out(sink, 64, Flushing::kEachLine);
  out.append("banner\n");
  EXPECT_EQ(sink.writes(), (Writes{"banner\n"}));
  out.append("half");
  EXPECT_EQ(sink.writes().size(), 1u) << "a line without its end waits";
  out.append(" a line\n");
  char* room = out.reserve(4);
  std::memcpy(room, "ok\n", 3);
  out.commit(room + 3);
  EXPECT_EQ(sink.writes(), (Writes{"banner\n", "half a line\n", "ok\n"}));
  EXPECT_EQ(sink.flushes(), 3);
  // A line longer than the buffer goes out in blocks, its end with the rest.
  out.append(std::string(100, 'x') + "\n");
  EXPECT_EQ(sink.writes().back(), std::string(36, 'x') + "\n");
}

TEST(OutputBuffer, KeepsTheFirstErrorAndDropsWhatFollows) {
  RecordingSink sink({{1, EIO}, {2, ENOSPC}});
  OutputBuffer out(sink, 4);
  out.append("abcd");
  out.append("efgh");  // the first write, "abcd", goes through
  EXPECT_EQ(out.error(), 0);
  out.append("ijkl");  // "efgh" fails
  EXPECT_EQ(out.error(), EIO);
  out.append("mnopqrst");
  EXPECT_EQ(out.flush(), EIO) << "the first error stays, not a later one";
  EXPECT_EQ(out.error(), EIO);
  EXPECT_EQ(sink.writes(), (Writes{"abcd"}));
  EXPECT_EQ(sink.attempts(), 2u) << "nothing more is tried once a write failed";
  EXPECT_EQ(sink.flushes(), 0);
}

TEST(OutputBuffer, ReserveMakesRoomUpToTheCapacity) {
  RecordingSink sink;
  OutputBuffer out(sink, 16);
  out.append("0123456789");
  char* room = out.reserve(6);  // exactly what is left: nothing goes out
  EXPECT_TRUE(sink.writes().empty());
  std::memcpy(room, "abcdef", 6);
  out.commit(room + 6);
  room = out.reserve(16);  // the whole buffer: what it holds goes out first
  EXPECT_EQ(sink.writes(), (Writes{"0123456789abcdef"}));
  std::memcpy(room, "ABCDEFGHIJKLMNOP", 16);
  out.commit(room + 16);
  EXPECT_EQ(out.flush(), 0);
  EXPECT_EQ(sink.writes(), (Writes{"0123456789abcdef", "ABCDEFGHIJKLMNOP"}));
  EXPECT_EQ(out.capacity(), 16u);
}

TEST(OutputBuffer, WritesWholeUnitsAndKeepsWhatIsLeftForTheNext) {
  RecordingSink sink;
  OutputBuffer out(sink, 8, Flushing::kWhenFull, 4);
  out.append("abcdefghij");  // room for the capacity and for what a unit leaves over
  EXPECT_TRUE(sink.writes().empty());
  const auto put = [&out](std::string_view text) {
    char* room = out.reserve(text.size());
    std::memcpy(room, text.data(), text.size());
    out.commit(room + text.size());
  };
  put("KLMNO");  // two whole units go out, "ij" waits
  EXPECT_EQ(sink.writes(), (Writes{"abcdefgh"}));
  put("pqrstuvw");  // the capacity at once: one unit goes out, and room is made
  EXPECT_EQ(sink.writes(), (Writes{"abcdefgh", "ijKL"}));
  EXPECT_EQ(out.flush(), 0);
  EXPECT_EQ(sink.writes(), (Writes{"abcdefgh", "ijKL", "MNOpqrstuvw"})) << "a flush writes all";

  // Long texts, whatever the sizes: every write but the flush's is whole
  // units long, and nothing is lost or reordered.
  for (const std::size_t unit : {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{7}}) {
    RecordingSink units;
    OutputBuffer buffer(units, 12, Flushing::kWhenFull, unit);
    std::string all;
    for (std::size_t i = 0; i < 40; ++i) {
      const std::string text(i % 13, static_cast<char>('a' + i % 26));
      buffer.append(text);
      all += text;
    }
    const std::size_t before = units.writes().size();
    EXPECT_EQ(buffer.flush(), 0);
    std::string joined;
    for (std::size_t i = 0; i < units.writes().size(); ++i) {
      if (i < before) {
        EXPECT_EQ(units.writes()[i].size() % unit, 0u) << unit;
      }
      joined += units.writes()[i];
    }
    EXPECT_EQ(joined, all) << unit;
    EXPECT_GT(before, 10u) << unit;
  }
}

}  // namespace
}  // namespace rnd
