#include "session/session_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/console.h"
#include "schedule/schedule.h"
#include "test_support.h"
#include "text/decimal.h"
#include "text/number_text.h"

namespace rnd {
namespace {

using testing::StringSink;

// The text is returned as a copy, since the sink dies with the function. The result of copyHeader
// is dropped here; the UTF-16 test looks at it.
std::string copiedHeader(const std::string& bytes) {
  MemorySource header(bytes);
  StringSink sink;
  OutputBuffer out(sink);
  SessionWriter writer(out);
  writer.copyHeader(&header);
  out.flush();
  return sink.text();
}

using testing::count;

TEST(SessionWriter, HeaderCopyAsTextModeReadsIt) {
  using namespace std::string_literals;
  const std::string longLine(300, 'x');
  // The CR is byte 128 and the LF byte 129. A copy that wrote the CR at once and then turned the
  // LF into CR LF would give two CRs, where the expected text has one.
  const std::string splitPair = std::string(127, 'y') + "\r\n";  // CR ends the first read
  struct Row {
    const char* name;
    std::string header;
    std::string expected;
  };
  // Just the CR right before an LF belongs to the line end, so CR CR LF comes out unchanged, not
  // with a third CR. The s suffix keeps the rows with a NUL whole, as a plain literal would end at
  // the NUL when made into a string. One literal is split after 0x1A because the b that follows is
  // a hex digit and would join the escape.
  const Row rows[] = {
      {"LF", "<a>\n<b>\n", "<a>\r\n<b>\r\n"},
      {"CR LF", "<a>\r\n<b>\r\n", "<a>\r\n<b>\r\n"},
      {"no final line end", "<a>\n<SessionOptions>", "<a>\r\n<SessionOptions>"},
      {"300-byte line", longLine + "\n", longLine + "\r\n"},
      {"CR LF across reads", splitPair + "z", std::string(127, 'y') + "\r\nz"},
      {"0x1A ends it", "<a>\n<b\x1A>\n<c>\n", "<a>\r\n<b"},
      {"lone CR stays", "a\rb\n", "a\rb\r\n"},
      {"CR CR LF", "a\r\r\nb", "a\r\r\nb"},
      {"CR at the end", "a\r", "a\r"},
      {"CR before 0x1A",
       "a\r\x1A"
       "b",
       "a\r"},
      {"LF CR", "a\n\rb", "a\r\n\rb"},
      {"NUL passes", "a\0b\n"s, "a\0b\r\n"s},
      {"empty", "", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(copiedHeader(row.header), row.expected) << row.name;
}

// A source that gives one byte a read, as a pipe or a FIFO may.
class OneByteAtATime final : public ByteSource {
 public:
  explicit OneByteAtATime(std::string_view bytes) : bytes_(bytes) {}
  // Once bytes_ is empty count becomes 0, the buffer stays untouched and the result is still 0, so
  // the end shows in count alone.
  int read(char* buffer, std::size_t size, std::size_t& count) override {
    count = std::min<std::size_t>({size, bytes_.size(), 1});
    if (count == 1) buffer[0] = bytes_[0];
    bytes_.remove_prefix(count);
    return 0;
  }

 private:
  // A view, not a copy: the string behind it must outlive the source, as row.header does here.
  std::string_view bytes_;
};

// UTF-16 is told from the first two bytes, however the reads hand them over:
// a byte-order mark, or '<' and a NUL byte either way round; UTF-32 from the
// first four, a mark or '<' and three NUL bytes, though they begin as UTF-16
// does. Nothing of either is copied.
TEST(SessionWriter, HeaderThatStartsAsUtf16OrUtf32IsNotCopied) {
  using namespace std::string_literals;
  struct Row {
    const char* name;
    std::string header;
    int refusal;  // 0 where it is copied
  };
  const Row rows[] = {
      {"mark, little-endian", "\xFF\xFE<\0a\0"s, kHeaderInUtf16},
      {"mark, big-endian", "\xFE\xFF\0<\0a"s, kHeaderInUtf16},
      {"no mark, little-endian", "<\0?\0x\0m\0l\0"s, kHeaderInUtf16},
      {"no mark, big-endian", "\0<\0?\0x\0m\0l"s, kHeaderInUtf16},
      {"a UTF-16 mark and a NUL character", "\xFF\xFE\0"s, kHeaderInUtf16},
      {"UTF-32, mark, little-endian", "\xFF\xFE\0\0<\0\0\0a\0\0\0"s, kHeaderInUtf32},
      {"UTF-32, mark, big-endian", "\0\0\xFE\xFF\0\0\0<\0\0\0a"s, kHeaderInUtf32},
      {"UTF-32, no mark, little-endian", "<\0\0\0?\0\0\0"s, kHeaderInUtf32},
      {"UTF-32, no mark, big-endian", "\0\0\0<\0\0\0?"s, kHeaderInUtf32},
      {"UTF-8", "<?xml?>\n", 0},
      {"one byte", "<", 0},
      {"NUL then text", "\0a<"s, 0},
      {"< then text", "<a\0"s, 0},
  };
  for (const Row& row : rows) {
    for (const bool bytewise : {false, true}) {
      MemorySource whole(row.header);
      OneByteAtATime pieces(row.header);
      StringSink sink;
      OutputBuffer out(sink);
      SessionWriter writer(out);
      const int result = writer.copyHeader(bytewise ? static_cast<ByteSource*>(&pieces) : &whole);
      out.flush();
      const std::string label = std::string(row.name) + (bytewise ? ", a byte a read" : "");
      EXPECT_EQ(result, row.refusal) << label;
      EXPECT_EQ(sink.text(), row.refusal != 0 ? ""
                                              : row.header.substr(0, row.header.find('\n')) +
                                                    (row.header.ends_with("\n") ? "\r\n" : ""))
          << label;
    }
  }
}

TEST(SessionWriter, NoHeaderCopiesNothing) {
  StringSink sink;
  OutputBuffer out(sink);
  SessionWriter writer(out);
  // A null source is a legal argument and must not leave even a line end behind.
  writer.copyHeader(nullptr);
  out.flush();
  EXPECT_EQ(sink.text(), "");
}

TEST(SessionWriter, EmptySessionCarriesItsLengthUnchanged) {
  StringSink sink;
  OutputBuffer out(sink);
  SessionWriter writer(out);
  // The calls follow the order of the file; the length line is expected at offset 0, so the
  // options tail comes first.
  writer.writeOptionsTail(-5);
  writer.writeTrackOptions(-5);
  writer.finish();
  EXPECT_EQ(out.flush(), 0);
  const std::string& file = sink.text();
  // With position 0, rfind can match at offset 0 alone, so this asks whether the file starts with
  // the text.
  EXPECT_EQ(file.rfind("<length>-5</length>\r\n  <id>23186322</id>\r\n", 0), 0u);
  EXPECT_NE(file.find("</SessionOptions>\r\n<track0_options>\r\n"), std::string::npos);
  EXPECT_EQ(count(file, "  <showtime>-5</showtime>\r\n"), 2u);
  // 91 line ends for the three calls together: a lost or added line fails here even when the
  // searches for text pass.
  EXPECT_EQ(count(file, "\r\n"), 8u + 82u + 1u);
  // The two blocks end differently: track 0 with false and a closing tag at the margin, track 1
  // with true and a closing tag indented by two spaces.
  const std::string ending =
      "  <smooth_background>false</smooth_background>\r\n"
      "</track0_options>\r\n"
      "<track1_options>\r\n";
  EXPECT_NE(file.find(ending), std::string::npos);
  EXPECT_TRUE(
      file.ends_with("  <smooth_background>true</smooth_background>\r\n"
                     "  </track1_options>\r\n"
                     "</npsession>\r\n"));
}

TEST(SessionWriter, NumbersOfPairsMetBeforeAreTheSame) {
  // Segments whose beat frequencies share a slot of the kept texts, or repeat
  // with another carrier, or are too long to keep, each written twice.
  struct Row {
    Segment segment;
    const char* beat;
    const char* carrier;
  };
  // 9.3 is 93 tenths and 93 + 1024 = 1117 tenths is 111.7, which is how those two meet in one
  // slot. The texts show the nearest float, hence 111.699997.
  const Row rows[] = {
      {{0.0f, 9.3f, 58.599998f, 3}, "9.300000", "58.599998"},
      {{0.0f, 9.3f, 100.0f, 3}, "9.300000", "100.000000"},
      {{0.0f, 111.7f, 58.599998f, 3}, "111.699997", "58.599998"},  // 1024 tenths on
      {{0.0f, -9.3f, 21.4f, 3}, "-9.300000", "21.400000"},
      {{0.0f, 1e20f, 3e38f, 3},
       "100000002004087734272.000000",
       "300000000549775575777803994281145270272.000000"},
  };
  StringSink sink;
  OutputBuffer out(sink);
  SessionWriter writer(out);
  // A round writes all rows before the next begins, so 9.3 comes back after 111.7 has used its
  // slot, and a text left over from the other would show.
  for (int round = 0; round < 2; ++round) {
    for (const Row& row : rows) writer.writePoints(row.segment);
  }
  out.flush();
  std::size_t at = 0;
  for (int round = 0; round < 2; ++round) {
    for (const Row& row : rows) {
      const std::string graph = "  <graphpoint>" + std::string(row.beat) + "</graphpoint>\r\n";
      const std::string pitch = "  <pitch>" + std::string(row.carrier) + "</pitch>\r\n";
      at = sink.text().find("<track0_points>", at);
      ASSERT_NE(at, std::string::npos);
      // Reaches from the opening tag of track 0 to the closing tag of track 1, so it holds both
      // tracks of one segment and the beat is counted twice.
      const std::string record =
          sink.text().substr(at, sink.text().find("</track1_points>", at) - at);
      EXPECT_EQ(count(record, graph), 2u) << row.beat << " in round " << round;
      EXPECT_NE(record.find(pitch), std::string::npos) << row.carrier << " in round " << round;
      // One byte on is enough for the next find to pass this opening tag and reach the next
      // segment's.
      ++at;
    }
  }
}

// A sink whose text the test empties as it goes.
class ClearableSink final : public ByteSink {
 public:
  int write(std::string_view bytes) override {
    text.append(bytes);
    return 0;
  }
  std::string text;
};

std::string printfText(const char* format, float value) {
  char text[kMaxDecimalChars];
  std::snprintf(text, sizeof text, format, static_cast<double>(value));
  return text;
}

TEST(SessionWriter, KeptNumbersMatchPrintfForEveryTenth) {
  // Every tenth of the beat range and its carrier for several multipliers
  // and bases, each segment twice in a row: made, then taken from what was
  // kept; in the file and on the console alike.
  struct Carrier {
    std::int32_t base;
    std::int32_t multiplier;
  };
  const Carrier carriers[] = {{40, 2}, {0, 1}, {-7, 13}, {1000, -3}, {60, 0}, {123456, 777}};
  ClearableSink fileSink;
  ClearableSink consoleSink;
  OutputBuffer file(fileSink);
  OutputBuffer console(consoleSink);
  SessionWriter writer(file);
  ProgressLines progress;
  for (const Carrier& carrier : carriers) {
    // Beats run from -2000.0 to 2000.0. The writer and the progress lines live outside the loops,
    // so texts kept under one carrier row are still there for the next.
    for (std::int32_t tenths = -20000; tenths <= 20000; ++tenths) {
      Segment segment;
      segment.beatfreq = beatOfTenths(tenths);
      segment.carrier = carrierOf(segment.beatfreq, carrier.base, carrier.multiplier);
      segment.seglen = 3;
      const std::string beat = printfText("%0.6f", segment.beatfreq);
      const std::string pitch = "<pitch>" + printfText("%0.6f", segment.carrier) + "</pitch>";
      // A carrier of 58.6 and a beat of 9.3 give "  58.6", a space, " 9.3" and " 3": the widths
      // pad on the left.
      const std::string line = printfText("%6.1f", segment.carrier) + " " +
                               printfText("%4.1f", segment.beatfreq) + " 3\n";
      for (int time = 0; time < 2; ++time) {
        writer.writePoints(segment);
        progress.print(console, segment);
        file.flush();
        console.flush();
        ASSERT_EQ(count(fileSink.text, "<graphpoint>" + beat + "</graphpoint>"), 2u) << tenths;
        // One match, not two, as the other track's pitch is written with four decimals and cannot
        // equal this text.
        ASSERT_EQ(count(fileSink.text, pitch), 1u) << tenths;
        ASSERT_EQ(consoleSink.text, line) << tenths;
        // Emptied after each write, so the counts above speak of one segment and the strings stay
        // short.
        fileSink.text.clear();
        consoleSink.text.clear();
      }
    }
  }
}

TEST(SessionWriter, BothTracksShareBeatAndTime) {
  StringSink sink;
  OutputBuffer out(sink);
  SessionWriter writer(out);
  writer.writePoints(Segment{1.0f / 3.0f, 9.3f, 58.599998f, 3});
  out.flush();
  const std::string& records = sink.text();
  const std::size_t track1 = records.find("<track1_points>");
  ASSERT_NE(track1, std::string::npos);
  // Cut in two so that a line found in one track cannot stand in for one missing from the other.
  const std::string first = records.substr(0, track1);
  const std::string second = records.substr(track1);
  for (const std::string& record : {first, second}) {
    EXPECT_NE(record.find("\r\n  <graphpoint>9.300000</graphpoint>\r\n"), std::string::npos);
    EXPECT_NE(record.find("\r\n  <time>0.333333</time>\r\n"), std::string::npos);
    EXPECT_EQ(count(record, "\r\n"), 16u);
  }
  EXPECT_NE(first.find("\r\n  <pitch>58.599998</pitch>\r\n"), std::string::npos);
  EXPECT_NE(second.find("\r\n  <pitch>168.4211</pitch>\r\n"), std::string::npos);
  EXPECT_EQ(first.rfind("<track0_points>\r\n", 0), 0u);
  EXPECT_TRUE(second.ends_with("  <edit_pitch>false</edit_pitch>\r\n</track1_points>\r\n"));
}

TEST(LineTemplate, ValueThatEndsAtTheBufferEndIsWrittenWhole) {
  // "a1234\r\n" is 7 bytes, and each capacity a multiple of it: some copy
  // of it ends at the buffer's very end, and its value's steps run past it.
  const LineTemplate line({"a%d"}, "%d");
  const NumberText value(1234);
  // At capacity 14 the second copy fills bytes 7 to 13 and ends with the buffer; at 7 each copy
  // does. Six copies are 42 bytes, a multiple of all three capacities.
  for (const std::size_t capacity : {7u, 14u, 21u}) {
    StringSink sink;
    OutputBuffer out(sink, capacity);
    for (int copy = 0; copy < 6; ++copy) line.write(out, {value.view()});
    ASSERT_EQ(out.flush(), 0) << capacity;
    EXPECT_EQ(sink.text(), "a1234\r\na1234\r\na1234\r\na1234\r\na1234\r\na1234\r\n") << capacity;
  }
}

}  // namespace
}  // namespace rnd
