#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rnd::testing {

// The horizontal metrics of a TrueType font, read from its file: how far
// each character advances and how far the face reaches above and below the
// baseline. Enough to lay out a line of text as a renderer would, without
// kerning.
class FontWidths {
 public:
  // Reads the font at path; loaded() tells whether that worked.
  explicit FontWidths(const std::string& path);

  bool loaded() const { return unitsPerEm_ != 0; }
  // The width of text (UTF-8) set at size pixels.
  double width(std::string_view text, double size) const;
  // How far the face reaches above and below the baseline at size pixels.
  double ascent(double size) const { return ascent_ * size / unitsPerEm_; }
  double descent(double size) const { return descent_ * size / unitsPerEm_; }

 private:
  std::uint16_t glyphOf(std::uint32_t code) const;

  std::string bytes_;
  double unitsPerEm_ = 0;
  double ascent_ = 0;
  double descent_ = 0;
  std::vector<std::uint16_t> advances_;
  std::size_t cmap_ = 0;  // where the Unicode BMP subtable (format 4) starts
};

}  // namespace rnd::testing
