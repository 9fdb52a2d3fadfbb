// The eight bitmap types as the tool knows them: names, pixel kinds, dimension rules, how a
// stream's leading bytes tell its type (the library reads every header).
#ifndef BMMTOOL_LAYOUTS_H_
#define BMMTOOL_LAYOUTS_H_

#include <bmm/bitmap_check.h>
#include <bmm/ibitmap_stream.h>
#include <bmmi/bitmap_info.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image_io.h"

namespace bmmtool {

using kiv::iface::bmmi::BitmapType;

struct TypeInfo {
  BitmapType type;
  const char* name;   // the --type name
  const char* title;  // one line of meaning
  PixelKind kind;     // what a pixel is
  int align;          // width and height must be multiples of this
  bool compressed;
};

const std::vector<TypeInfo>& AllTypes();
const TypeInfo& Describe(BitmapType type);
// A type by name (bw, mll, rl32, rl64, gray, rgb, ycc, cmyk) or number (0 to 7).
const TypeInfo* FindType(const std::string& text);
std::string TypeNames();

// The page sizes, as the library gives them.
using kiv::ctlrsvc::bmm::ChromaExtent;
using kiv::ctlrsvc::bmm::RawBytes;

// The type whose identification the stream's leading bytes carry (the library's
// DescribeStream), or none with the reason: "not a bitmap stream: ..." or "truncated: ...".
std::optional<BitmapType> DetectType(kiv::ctlrsvc::bmm::IBitmapStream& stream, std::string* why);

// "0x%08x".
std::string Hex(std::uint32_t value);

}  // namespace bmmtool

#endif  // BMMTOOL_LAYOUTS_H_
