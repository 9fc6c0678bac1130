/*
 * Reads the tables of a TrueType font needed to measure text. The constructor keeps the whole file
 * in bytes_, finds the tables and fills the metrics; width() then decodes UTF-8, asks glyphOf()
 * for the glyph of each character and adds up the advances. Measure only after loaded() has
 * returned true.
 */
#include "font_widths.h"

#include <fstream>
#include <iterator>

namespace rnd::testing {
namespace {

// Font files store numbers with the high byte first: bytes 01 02 give 258. at() throws
// std::out_of_range on a read past the end, as in a file cut short.
std::uint32_t big(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = 0; i < size; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  }
  return value;
}

}  // namespace

FontWidths::FontWidths(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::size_t head = 0, hhea = 0, hmtx = 0, cmap = 0;
  const std::uint32_t tables = big(bytes_, 4, 2);
  for (std::uint32_t i = 0; i < tables; ++i) {
    const std::size_t entry = 12 + 16 * i;
    const std::string tag = bytes_.substr(entry, 4);
    const std::size_t offset = big(bytes_, entry + 8, 4);
    if (tag == "head") head = offset;
    if (tag == "hhea") hhea = offset;
    if (tag == "hmtx") hmtx = offset;
    if (tag == "cmap") cmap = offset;
  }
  // 0 can stand for a table not found, since the file's own header lies there.
  if (head == 0 || hhea == 0 || hmtx == 0 || cmap == 0) return;
  const std::uint32_t subtables = big(bytes_, cmap + 2, 2);
  for (std::uint32_t i = 0; i < subtables; ++i) {
    const std::size_t record = cmap + 4 + 8 * i;
    // Platform 3 with encoding 1 is the Windows Unicode BMP map.
    if (big(bytes_, record, 2) == 3 && big(bytes_, record + 2, 2) == 1) {
      cmap_ = cmap + big(bytes_, record + 4, 4);
    }
  }
  if (cmap_ == 0 || big(bytes_, cmap_, 2) != 4) return;
  ascent_ = static_cast<std::int16_t>(big(bytes_, hhea + 4, 2));
  // The file holds the descent as a negative number: -512 becomes a distance of 512.
  descent_ = -static_cast<std::int16_t>(big(bytes_, hhea + 6, 2));
  const std::uint32_t metrics = big(bytes_, hhea + 34, 2);
  for (std::uint32_t i = 0; i < metrics; ++i) {
    advances_.push_back(static_cast<std::uint16_t>(big(bytes_, hmtx + 4 * i, 2)));
  }
  // Set last, since loaded() goes by it: each early return above leaves it 0.
  unitsPerEm_ = big(bytes_, head + 18, 2);
}

std::uint16_t FontWidths::glyphOf(std::uint32_t code) const {
  const std::size_t segments = big(bytes_, cmap_ + 6, 2) / 2;
  const std::size_t ends = cmap_ + 14;
  const std::size_t starts = ends + 2 * segments + 2;
  const std::size_t deltas = starts + 2 * segments;
  const std::size_t offsets = deltas + 2 * segments;
  for (std::size_t i = 0; i < segments; ++i) {
    // Segments are sorted by their last code, so the first that reaches code is the only one that
    // can hold it. Codes above 0xFFFF pass them all and get glyph 0, the missing glyph.
    if (code > big(bytes_, ends + 2 * i, 2)) continue;
    const std::uint32_t start = big(bytes_, starts + 2 * i, 2);
    if (code < start) return 0;
    const std::uint32_t delta = big(bytes_, deltas + 2 * i, 2);
    const std::uint32_t offset = big(bytes_, offsets + 2 * i, 2);
    // The sum wraps at 65536, which makes large deltas negative: 65 + 65507 gives glyph 36.
    if (offset == 0) return static_cast<std::uint16_t>(code + delta);
    // The offset counts from the place where it is stored itself, hence offsets + 2 * i in the
    // sum.
    const std::uint32_t glyph = big(bytes_, offsets + 2 * i + offset + 2 * (code - start), 2);
    return glyph == 0 ? 0 : static_cast<std::uint16_t>(glyph + delta);
  }
  return 0;
}

double FontWidths::width(std::string_view text, double size) const {
  double units = 0;
  for (std::size_t at = 0; at < text.size();) {
    // One UTF-8 sequence; the texts of the picture are well formed.
    const auto lead = static_cast<unsigned char>(text[at]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. C3 A9 gives
    // 3, then 0xE9.
    std::uint32_t code = length == 1 ? lead : lead & (0x3Fu >> (length - 1));
    for (int i = 1; i < length; ++i) {
      code = (code << 6) | (static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]) & 0x3Fu);
    }
    at += static_cast<std::size_t>(length);
    const std::uint16_t glyph = glyphOf(code);
    // Glyphs beyond the last stored metric share its advance.
    units += advances_.at(std::min<std::size_t>(glyph, advances_.size() - 1));
  }
  return units * size / unitsPerEm_;
}

}  // namespace rnd::testing
