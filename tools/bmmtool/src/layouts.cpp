/*
 * Keeps the one table of bitmap types, from which names, titles, pixel kinds and alignments are
 * looked up by enum value, by option text or as a list for messages; recognising a type from a
 * stream's bytes is left to the library.
 */
#include "layouts.h"

#include <cstdio>

namespace bmmtool {

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

const std::vector<TypeInfo>& AllTypes() {
  // The rows must stay in the order of the enum's numeric values, because Describe uses the value
  // as an index. The table is built once and never changes, so pointers and references into it
  // stay valid.
  static const std::vector<TypeInfo> kTypes = {
      {BitmapType::Bw, "bw", "uncompressed bilevel, Sun raster header", PixelKind::kBilevel, 8,
       false},
      {BitmapType::BwMll, "mll", "bilevel, MLL code, CRC trailer", PixelKind::kBilevel, 32, true},
      {BitmapType::BwRl32, "rl32", "bilevel, run-length code, 32-bit alignment",
       PixelKind::kBilevel, 32, true},
      {BitmapType::Gray, "gray", "8-bit gray", PixelKind::kGray, 8, false},
      {BitmapType::Rgb, "rgb", "8-bit RGB, samples interleaved", PixelKind::kRgb, 8, false},
      {BitmapType::Cmyk, "cmyk", "32-bit CMYK with thumbnail directory", PixelKind::kCmyk, 1,
       false},
      {BitmapType::BwRl64, "rl64", "bilevel, run-length code, 64-bit alignment",
       PixelKind::kBilevel, 64, true},
      {BitmapType::Ycc, "ycc", "8-bit luminance plane and two half-resolution chroma planes",
       PixelKind::kRgb, 8, false},
  };
  return kTypes;
}

const TypeInfo& Describe(BitmapType type) { return AllTypes().at(static_cast<std::size_t>(type)); }

const TypeInfo* FindType(const std::string& text) {
  for (const TypeInfo& t : AllTypes())
    if (text == t.name || text == std::to_string(static_cast<int>(t.type))) return &t;
  return nullptr;
}

std::string TypeNames() {
  std::string names;
  for (const TypeInfo& t : AllTypes()) {
    if (!names.empty()) names += ", ";
    names += std::string(t.name) + " (" + std::to_string(static_cast<int>(t.type)) + ")";
  }
  return names;
}

std::optional<BitmapType> DetectType(kiv::ctlrsvc::bmm::IBitmapStream& stream, std::string* why) {
  const kiv::ctlrsvc::bmm::StreamDescription d = kiv::ctlrsvc::bmm::DescribeStream(stream);
  // `why` must not be null; it is left as it was when a type is found.
  if (!d.type) *why = d.problem;
  return d.type;
}

}  // namespace bmmtool
