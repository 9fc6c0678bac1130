#include "plot/svg_writer.h"

#include <charconv>

#include "text/std_compat.h"

namespace rnd {

std::string fixedText(double value, int decimals) {
  char text[64];
  return std::string(text, writeFixedDouble(text, text + sizeof text, value, decimals));
}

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
  endAttribute();
  return *this;
}

SvgWriter& SvgWriter::attribute(std::string_view name, double value, int decimals) {
  return attribute(name, fixedText(value, decimals));
}

SvgWriter& SvgWriter::attribute(std::string_view name, long long value) {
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

void SvgWriter::endAttribute() { out_.append("\""); }

void SvgWriter::end() { out_.append("/>\n"); }

void SvgWriter::children() { out_.append(">\n"); }

void SvgWriter::text(std::string_view content) {
  out_.append(">");
  for (const char c : content) {
    switch (c) {
      case '&':
        out_.append("&amp;");
        break;
      case '<':
        out_.append("&lt;");
        break;
      case '>':
        out_.append("&gt;");
        break;
      default:
        out_.append(std::string_view(&c, 1));
    }
  }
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
