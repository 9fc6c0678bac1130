#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/schedule.h"
#include "schedule/segment.h"
#include "text/byte_sink.h"
#include "text/files.h"
#include "text/output_buffer.h"
#include "text/text_cache.h"

namespace rnd {

// Fixed text with numbers to fill in: lines that each end in CR LF, cut at
// every placeholder once, when the writer is made, not per segment.
class LineTemplate {
 public:
  LineTemplate(std::initializer_list<std::string_view> lines, std::string_view placeholder);

  // Writes the text with values[i] in place of the i-th placeholder.
  // REQUIRES: values holds one text per placeholder, each with kCopyStep
  // bytes of room after it (for copyInSteps()), and the whole text fits in
  // out at once (the file's templates with their numbers take a few KB).
  void write(OutputBuffer& out, std::initializer_list<std::string_view> values) const;

  // The size of the text without its values.
  std::size_t fixedSize() const { return fixedSize_; }

 private:
  std::unique_ptr<char[]> text_;  // the pieces, each followed by kCopyStep bytes of room
  std::vector<std::string_view> pieces_;
  std::size_t fixedSize_ = 0;  // all pieces together
};

// Writes the session file: the header copy, the session-options tail, the
// point records of both tracks for each segment, the track options and the
// closing tag, in the order the run calls them. Every line ends in CR LF.
// Write errors are kept by the buffer; the caller checks it.
class SessionWriter {
 public:
  // REQUIRES: out outlives the writer.
  explicit SessionWriter(OutputBuffer& out);

  // Copies the header as a text-mode read sees it: CR LF and lone LF become
  // CR LF, a lone CR stays, and a 0x1A byte ends it. No line end is added.
  // header may be null (no header). The copy stops at the first failed write
  // (the buffer keeps that error) or failed read; returns 0, or the error
  // number of the read, after what was read before it has been copied; or,
  // having copied nothing, kHeaderInUtf32 for a header that starts as UTF-32
  // does (with a byte-order mark, or with '<' and three NUL bytes), else
  // kHeaderInUtf16 for one that starts as UTF-16 does (with a byte-order
  // mark, or with '<' and a NUL byte).
  int copyHeader(ByteSource* header);

  void writeOptionsTail(std::int32_t sessionlength);

  // Both tracks' point records for one segment; they share the beat frequency
  // and the start time, so each number is formatted once, and the text of a
  // beat frequency and carrier met before is not made again.
  void writePoints(const Segment& segment);
  // Readies what writePoints() will need for segment, which comes next.
  void prepare(const Segment& segment) const { numbers_.prefetch(segment.beatfreq); }

  void writeTrackOptions(std::int32_t sessionlength);

  // The closing tag; the buffer's owner writes it out and reports a failure.
  void finish();

 private:
  OutputBuffer& out_;
  TextCache numbers_;  // the beat frequency's and the carrier's text
  LineTemplate optionsTail_;
  LineTemplate points_;
  LineTemplate trackOptions_;
};

// What a header is, told from all of its bytes: what the copy refuses
// (UTF-16 and UTF-32), what is no text at all (it holds a NUL byte), and
// text.
enum class HeaderKind { kNone, kEmpty, kText, kUtf16, kUtf32, kNotText };
HeaderKind headerKindOf(std::string_view bytes);

// What a session of these settings and this seed holds after its header
// copy: its segments, the bytes a SessionWriter writes for them (the options
// tail, the points, the track options and the closing tag), and the furthest
// running time its segments reach, in minutes. Worked out from the writer's
// own templates and number texts without writing anything.
// REQUIRES: checkSchedule(settings) found no fault, or the session length is
// 0 or less.
struct SessionSize {
  std::uint64_t segments = 0;
  std::uint64_t bytes = 0;
  double minutes = 0.0;
};
SessionSize measureSession(const Settings& settings, std::uint32_t seed);

}  // namespace rnd
