#pragma once

#include <cstddef>
#include <string_view>

#include "text/number_text.h"
#include "text/output_buffer.h"

namespace rnd {

// Writes SVG elements one line each: a start tag, its attributes, and then
// either the end of an empty element or a text and the end tag. It writes
// straight into the buffer and takes no memory of its own.
//
//   svg.start("rect").attribute("x", 10.0, 1).attribute("fill", "#fff").end();
//   svg.start("text").attribute("x", "5").text("a & b");
class SvgWriter {
 public:
  // REQUIRES: out outlives the writer.
  explicit SvgWriter(OutputBuffer& out) : out_(out) {}

  // The XML declaration and the start tag of the root element, whose
  // attributes follow; children() ends it.
  SvgWriter& document();

  // "<name": the start of an element. name must outlive the element.
  SvgWriter& start(std::string_view name);

  // One attribute of the element started last. The value is written as it
  // is: it must need no escaping.
  SvgWriter& attribute(std::string_view name, std::string_view value);
  SvgWriter& attribute(std::string_view name, double value, int decimals);
  SvgWriter& attribute(std::string_view name, long long value);

  // An attribute whose value the caller writes into the buffer piece by
  // piece between these two calls, such as the data of a long path.
  OutputBuffer& beginAttribute(std::string_view name);
  SvgWriter& endAttribute();

  // Ends an empty element: "/>".
  void end();
  // Ends the start tag for children to follow.
  void children();
  // Ends the start tag, writes content with &, < and > escaped, and closes
  // the element.
  void text(std::string_view content);
  // The same for a text written in pieces: beginText(), appendText() for
  // each piece, endText().
  SvgWriter& beginText();
  SvgWriter& appendText(std::string_view piece);
  void endText();
  // The end tag of an element that has children.
  void close(std::string_view name);

 private:
  OutputBuffer& out_;
  std::string_view element_;  // the element started last
};

}  // namespace rnd
