/*
 * Appends SVG markup to the output buffer as the calls are chained, without building a tree or a
 * stack of open elements. Only the name given to the last start() is kept, and endText() closes
 * that one. An element with children must therefore be named again in close(), since its children
 * have replaced the name.
 */
#include "plot/svg_writer.h"

#include <charconv>

#include "text/std_compat.h"

namespace rnd {

SvgWriter& SvgWriter::document() {
  out_.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  return start("svg").attribute("xmlns", "http://www.w3.org/2000/svg");
}

SvgWriter& SvgWriter::start(std::string_view name) {
  element_ = name;
  out_.append("<");
  out_.append(name);
  return *this;
}

SvgWriter& SvgWriter::attribute(std::string_view name, std::string_view value) {
  beginAttribute(name).append(value);
  return endAttribute();
}

SvgWriter& SvgWriter::attribute(std::string_view name, double value, int decimals) {
  // The temporary NumberText lives until the full expression ends, so its view stays valid
  // throughout the call.
  return attribute(name, NumberText(value, decimals).view());
}

SvgWriter& SvgWriter::attribute(std::string_view name, long long value) {
  // The longest 64-bit value takes 20 characters with its sign, so to_chars() cannot run out of
  // room.
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return attribute(name, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

OutputBuffer& SvgWriter::beginAttribute(std::string_view name) {
  out_.append(" ");
  out_.append(name);
  out_.append("=\"");
  return out_;
}

SvgWriter& SvgWriter::endAttribute() {
  out_.append("\"");
  return *this;
}

void SvgWriter::end() { out_.append("/>\n"); }

void SvgWriter::children() { out_.append(">\n"); }

void SvgWriter::text(std::string_view content) { beginText().appendText(content).endText(); }

SvgWriter& SvgWriter::beginText() {
  out_.append(">");
  return *this;
}

SvgWriter& SvgWriter::appendText(std::string_view piece) {
  for (std::size_t start = 0; start < piece.size();) {
    const std::size_t special = piece.find_first_of("&<>", start);
    // Without a special character left, the count is huge and substr() clamps it to the rest. "a &
    // b" goes out as "a ", "&amp;", " b".
    out_.append(piece.substr(start, special - start));
    if (special == std::string_view::npos) break;
    out_.append(piece[special] == '&' ? "&amp;" : piece[special] == '<' ? "&lt;" : "&gt;");
    start = special + 1;
  }
  return *this;
}

void SvgWriter::endText() {
  out_.append("</");
  out_.append(element_);
  out_.append(">\n");
}

void SvgWriter::close(std::string_view name) {
  out_.append("</");
  out_.append(name);
  out_.append(">\n");
}

}  // namespace rnd
