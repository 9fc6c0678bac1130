#include "session/session_writer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <string_view>

#include "text/decimal.h"
#include "text/number_text.h"
#include "text/step_copy.h"

namespace rnd {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kNumber = "%0.6f";
constexpr std::string_view kInteger = "%d";
constexpr std::string_view kClosingTag = "</npsession>\r\n";

// The 8 lines that close the session options the header left open.
LineTemplate optionsTailTemplate() {
  return LineTemplate(
      {"<length>%d</length>", "  <id>23186322</id>", "  <type>0</type>", "  <importedBWT />",
       "  <headphones_required>true</headphones_required>",
       "  <playtoinfinity>false</playtoinfinity>", "  <misc />", "</SessionOptions>"},
      kInteger);
}

// The point records of one segment, track 0 then track 1. The numbers are, in
// order: beat frequency, start time, carrier, beat frequency, start time.
LineTemplate pointsTemplate() {
  return LineTemplate({"<track0_points>",
                       "  <graphpoint>%0.6f</graphpoint>",
                       "  <lowpass_wave>200</lowpass_wave>",
                       "  <time>%0.6f</time>",
                       "  <ramp>false</ramp>",
                       "  <invert>false</invert>",
                       "  <volume>300</volume>",
                       "  <tonevolume>300</tonevolume>",
                       "  <mod_intensity>0</mod_intensity>",
                       "  <pulse_intensity>1000</pulse_intensity>",
                       "  <panmod_intensity>0</panmod_intensity>",
                       "  <lowpass_intensity>100</lowpass_intensity>",
                       "  <freqmod_intensity>0</freqmod_intensity>",
                       "  <pitch>%0.6f</pitch>",
                       "  <edit_pitch>false</edit_pitch>",
                       "</track0_points>",
                       "<track1_points>",
                       "  <graphpoint>%0.6f</graphpoint>",
                       "  <lowpass_wave>0</lowpass_wave>",
                       "  <time>%0.6f</time>",
                       "  <ramp>false</ramp>",
                       "  <invert>false</invert>",
                       "  <volume>1000</volume>",
                       "  <tonevolume>1000</tonevolume>",
                       "  <mod_intensity>0</mod_intensity>",
                       "  <pulse_intensity>250</pulse_intensity>",
                       "  <panmod_intensity>0</panmod_intensity>",
                       "  <lowpass_intensity>100</lowpass_intensity>",
                       "  <freqmod_intensity>0</freqmod_intensity>",
                       "  <pitch>168.4211</pitch>",
                       "  <edit_pitch>false</edit_pitch>",
                       "</track1_points>"},
                      kNumber);
}

// Both tracks' option blocks; the one number of each is the session length.
// The closing line of track 1 is indented, as the player's files have it.
LineTemplate trackOptionsTemplate() {
  return LineTemplate({"<track0_options>",
                       "  <name>Tones1</name>",
                       "  <highgraphpoint>42</highgraphpoint>",
                       "  <lowgraphpoint>0</lowgraphpoint>",
                       "  <highgraphlimit>100</highgraphlimit>",
                       "  <lowgraphlimit>0</lowgraphlimit>",
                       "  <highpoint>16</highpoint>",
                       "  <lowpoint>8</lowpoint>",
                       "  <highfreq>20</highfreq>",
                       "  <lowfreq>1</lowfreq>",
                       "  <hightone>180</hightone>",
                       "  <lowtone>180</lowtone>",
                       "  <tracklength>100</tracklength>",
                       "  <showtime>%d</showtime>",
                       "  <balance>0</balance>",
                       "  <default_volume>300</default_volume>",
                       "  <default_tone_volume>300</default_tone_volume>",
                       "  <default_mod_intensity>0</default_mod_intensity>",
                       "  <default_pulse_intensity>1000</default_pulse_intensity>",
                       "  <default_panmod_intensity>0</default_panmod_intensity>",
                       "  <default_lowpass_intensity>100</default_lowpass_intensity>",
                       "  <default_freqmod_intensity>0</default_freqmod_intensity>",
                       "  <default_lowpass_wave>200</default_lowpass_wave>",
                       "  <default_ramp>true</default_ramp>",
                       "  <default_invert>true</default_invert>",
                       "  <wavetype>0</wavetype>",
                       "  <noisecolor>2</noisecolor>",
                       "  <noiseoption>0</noiseoption>",
                       "  <backgroundfile />",
                       "  <iso_wavetype>1</iso_wavetype>",
                       "  <required>false</required>",
                       "  <muted_by_default>false</muted_by_default>",
                       "  <muted>false</muted>",
                       "  <tracktype>2</tracktype>",
                       "  <tonetype>2</tonetype>",
                       "  <oncolor>0</oncolor>",
                       "  <offcolor>0</offcolor>",
                       "  <phase>90</phase>",
                       "  <smooth_background_time>0</smooth_background_time>",
                       "  <smooth_background>false</smooth_background>",
                       "</track0_options>",
                       "<track1_options>",
                       "  <name>AudioStrobe1</name>",
                       "  <highgraphpoint>42</highgraphpoint>",
                       "  <lowgraphpoint>0</lowgraphpoint>",
                       "  <highgraphlimit>100</highgraphlimit>",
                       "  <lowgraphlimit>0</lowgraphlimit>",
                       "  <highpoint>16</highpoint>",
                       "  <lowpoint>8</lowpoint>",
                       "  <highfreq>20</highfreq>",
                       "  <lowfreq>1</lowfreq>",
                       "  <hightone>200</hightone>",
                       "  <lowtone>100</lowtone>",
                       "  <tracklength>100</tracklength>",
                       "  <showtime>%d</showtime>",
                       "  <balance>0</balance>",
                       "  <default_volume>1000</default_volume>",
                       "  <default_tone_volume>500</default_tone_volume>",
                       "  <default_mod_intensity>0</default_mod_intensity>",
                       "  <default_pulse_intensity>250</default_pulse_intensity>",
                       "  <default_panmod_intensity>0</default_panmod_intensity>",
                       "  <default_lowpass_intensity>100</default_lowpass_intensity>",
                       "  <default_freqmod_intensity>0</default_freqmod_intensity>",
                       "  <default_lowpass_wave>0</default_lowpass_wave>",
                       "  <default_ramp>true</default_ramp>",
                       "  <default_invert>false</default_invert>",
                       "  <wavetype>0</wavetype>",
                       "  <noisecolor>2</noisecolor>",
                       "  <noiseoption>0</noiseoption>",
                       "  <backgroundfile />",
                       "  <iso_wavetype>0</iso_wavetype>",
                       "  <required>true</required>",
                       "  <muted_by_default>false</muted_by_default>",
                       "  <muted>false</muted>",
                       "  <tracktype>3</tracktype>",
                       "  <tonetype>2</tonetype>",
                       "  <oncolor>-3217409</oncolor>",
                       "  <offcolor>-16777216</offcolor>",
                       "  <phase>90</phase>",
                       "  <smooth_background_time>0.6</smooth_background_time>",
                       "  <smooth_background>true</smooth_background>",
                       "  </track1_options>"},
                      kInteger);
}

// Reads the header's first bytes: at least four where there are four,
// enough to tell UTF-16 and UTF-32 from the start of any other text. A pipe
// or a FIFO may give them one read at a time.
int readStart(ByteSource& header, std::array<char, 128>& chunk, std::size_t& size) {
  size = 0;
  for (std::size_t got = 1; size < 4 && got > 0; size += got) {
    got = 0;
    if (const int error = header.read(chunk.data() + size, chunk.size() - size, got); error != 0) {
      return error;
    }
  }
  return 0;
}

// Whether text begins as UTF-16 does: with a byte-order mark either way
// round, or, without one, with a '<' and a NUL byte either way round.
bool startsAsUtf16(const std::array<char, 128>& chunk, std::size_t size) {
  if (size < 2) return false;
  const auto first = static_cast<unsigned char>(chunk[0]);
  const auto second = static_cast<unsigned char>(chunk[1]);
  return (first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF) ||
         (first == '<' && second == 0) || (first == 0 && second == '<');
}

// Whether text begins as UTF-32 does: with a byte-order mark either way
// round, or, without one, with a '<' and three NUL bytes either way round.
// Each of them begins as UTF-16 does too, so this is asked first.
bool startsAsUtf32(const std::array<char, 128>& chunk, std::size_t size) {
  using std::string_view_literals::operator""sv;
  const std::string_view start(chunk.data(), size);
  return start.starts_with("\xFF\xFE\0\0"sv) || start.starts_with("\0\0\xFE\xFF"sv) ||
         start.starts_with("<\0\0\0"sv) || start.starts_with("\0\0\0<"sv);
}

// The header as a text-mode read sees it and a text-mode write writes it,
// the same on every platform: CR LF and a lone LF become CR LF, a lone CR
// stays, and a 0x1A byte ends the text.
class HeaderCopy {
 public:
  explicit HeaderCopy(OutputBuffer& out) : out_(out) {}

  // Copies bytes; returns false where a 0x1A ends the header.
  bool take(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char byte = bytes[i];
      if (pendingReturn_) {
        pendingReturn_ = false;
        if (byte == '\n') {  // CR LF is one line end
          out_.append(kLineEnd);
          continue;
        }
        out_.append("\r");  // a lone CR stays
      }
      if (byte == '\x1A') return false;
      if (byte == '\r') {
        pendingReturn_ = true;
      } else if (byte == '\n') {
        out_.append(kLineEnd);
      } else {
        out_.append(bytes.substr(i, 1));
      }
    }
    return true;
  }

  // Writes a CR that was held back to see whether a LF follows.
  void end() {
    if (pendingReturn_) out_.append("\r");
    pendingReturn_ = false;
  }

 private:
  OutputBuffer& out_;
  bool pendingReturn_ = false;
};

// The texts of a segment's beat frequency and carrier, made once for each
// pair met.
TextCache::Texts numberTexts(TextCache& cache, const Segment& segment) {
  return cache.find(segment.beatfreq, segment.carrier, [&](char* text, std::size_t& split) {
    char* end = writeSixDecimals(text, segment.beatfreq);
    split = static_cast<std::size_t>(end - text);
    return writeSixDecimals(end, segment.carrier);
  });
}

}  // namespace

LineTemplate::LineTemplate(std::initializer_list<std::string_view> lines,
                           std::string_view placeholder) {
  std::vector<std::string> pieces;
  std::string piece;
  for (std::string_view line : lines) {
    for (std::size_t at = line.find(placeholder); at != std::string_view::npos;
         at = line.find(placeholder)) {
      piece.append(line.substr(0, at));
      pieces.push_back(std::move(piece));
      piece.clear();
      line.remove_prefix(at + placeholder.size());
    }
    piece.append(line);
    piece.append(kLineEnd);
  }
  pieces.push_back(std::move(piece));
  std::size_t room = 0;
  for (const std::string& text : pieces) room += text.size() + kCopyStep;
  text_ = std::make_unique<char[]>(room);
  char* at = text_.get();
  for (const std::string& text : pieces) {
    text.copy(at, text.size());
    pieces_.emplace_back(at, text.size());
    at += text.size() + kCopyStep;
    fixedSize_ += text.size();
  }
}

void LineTemplate::write(OutputBuffer& out, std::initializer_list<std::string_view> values) const {
  assert(values.size() + 1 == pieces_.size());
  std::size_t size = fixedSize_;
  for (std::string_view value : values) size += value.size();
  assert(size <= out.capacity());
  // Room for the whole text at once: the buffer is written out where the
  // text would not fit. The pieces are long, and one call copies each in the
  // widest moves the processor has; the values are short, and a few moves
  // copy each, into the room the buffer keeps past its end.
  char* cursor = out.reserve(size);
  const auto copyPiece = [&cursor](std::string_view piece) {
    std::memcpy(cursor, piece.data(), piece.size());
    cursor += piece.size();
  };
  auto piece = pieces_.begin();
  for (std::string_view value : values) {
    copyPiece(*piece++);
    cursor = copyInSteps(cursor, value);
  }
  copyPiece(*piece);
  out.commit(cursor);
}

SessionWriter::SessionWriter(OutputBuffer& out)
    : out_(out),
      optionsTail_(optionsTailTemplate()),
      points_(pointsTemplate()),
      trackOptions_(trackOptionsTemplate()) {}

int SessionWriter::copyHeader(ByteSource* header) {
  if (header == nullptr) return 0;
  std::array<char, 128> chunk{};
  std::size_t size = 0;
  const int startError = readStart(*header, chunk, size);
  // A header saved as UTF-16 (PowerShell 5.1's redirections write it) or
  // UTF-32 would make a session that no XML reader can load: none of it is
  // copied.
  if (startError == 0 && startsAsUtf32(chunk, size)) return kHeaderInUtf32;
  if (startError == 0 && startsAsUtf16(chunk, size)) return kHeaderInUtf16;
  HeaderCopy copy(out_);
  int error = startError;
  // A header that never ends (a device, a FIFO fed forever) is copied until
  // the output fails; then there is no point in reading on.
  while (size > 0 && out_.error() == 0) {
    if (!copy.take(std::string_view(chunk.data(), size))) return 0;
    if (error != 0) break;
    error = header->read(chunk.data(), chunk.size(), size);
    if (error != 0) size = 0;
  }
  copy.end();
  return error;
}

void SessionWriter::writeOptionsTail(std::int32_t sessionlength) {
  optionsTail_.write(out_, {NumberText(sessionlength).view()});
}

void SessionWriter::writePoints(const Segment& segment) {
  const TextCache::Texts numbers = numberTexts(numbers_, segment);
  const NumberText time(segment.time);
  points_.write(out_, {numbers.first, time.view(), numbers.second, numbers.first, time.view()});
}

void SessionWriter::writeTrackOptions(std::int32_t sessionlength) {
  const NumberText length(sessionlength);
  trackOptions_.write(out_, {length.view(), length.view()});
}

void SessionWriter::finish() { out_.append(kClosingTag); }

HeaderKind headerKindOf(std::string_view bytes) {
  if (bytes.empty()) return HeaderKind::kEmpty;
  std::array<char, 128> chunk{};
  const std::size_t size = bytes.copy(chunk.data(), 4);
  // As the copy tells them: UTF-32 first.
  if (startsAsUtf32(chunk, size)) return HeaderKind::kUtf32;
  if (startsAsUtf16(chunk, size)) return HeaderKind::kUtf16;
  if (bytes.find('\0') != std::string_view::npos) return HeaderKind::kNotText;
  return HeaderKind::kText;
}

SessionSize measureSession(const Settings& settings, std::uint32_t seed) {
  const LineTemplate optionsTail = optionsTailTemplate();
  const LineTemplate points = pointsTemplate();
  const LineTemplate trackOptions = trackOptionsTemplate();
  const std::size_t length = NumberText(settings.sessionlength).view().size();
  SessionSize size;
  size.bytes = optionsTail.fixedSize() + length + trackOptions.fixedSize() + 2 * length +
               kClosingTag.size();
  RandomSource random;
  random.seed(seed);
  Schedule schedule(settings, random);
  TextCache cache;
  Segment segment;
  while (schedule.next(segment)) {
    const TextCache::Texts numbers = numberTexts(cache, segment);
    const NumberText time(segment.time);
    size.bytes += points.fixedSize() + 2 * numbers.first.size() + numbers.second.size() +
                  2 * time.view().size();
    ++size.segments;
    const float end = advanceTime(segment.time, segment.seglen);
    size.minutes = std::max(size.minutes, static_cast<double>(end));
  }
  return size;
}

}  // namespace rnd
