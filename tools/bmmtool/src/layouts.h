// The eight bitmap types as the tool knows them: names, pixel kinds, dimension rules, how a
// stream's leading bytes tell its type, and the header fields that `info` shows.
#ifndef BMMTOOL_LAYOUTS_H_
#define BMMTOOL_LAYOUTS_H_

#include <bmm/ibitmap_stream.h>
#include <bmmi/bitmap_info.h>

#include <cstdint>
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

// The bytes of the uncompressed bitmap of `type` with these dimensions (each below 2^31; a
// negative one counts as 0), exact in 64 unsigned bits.
std::uint64_t RawBytes(BitmapType type, std::int64_t width, std::int64_t height);
// The chroma plane width (or height) of the YCC layout: half the luminance value, rounded up to
// a multiple of 8.
std::int64_t ChromaExtent(std::int64_t extent);

// The type whose identification the stream's leading bytes carry, or false with the reason.
bool DetectType(kiv::ctlrsvc::bmm::IBitmapStream& stream, BitmapType* type, std::string* why);

// Bytes at `offset` (zero where the stream ends earlier).
std::vector<std::uint8_t> ReadAt(kiv::ctlrsvc::bmm::IBitmapStream& stream, std::int64_t offset,
                                 std::int32_t count);

struct Field {
  std::string name;
  std::string text;     // as shown
  std::int64_t number;  // the value, for JSON, unless quoted
  bool quoted;          // a text value (magic tags, markers)
  std::string meaning;
};

struct Thumbnail {
  std::int32_t offset, width, height, size;
};

struct HeaderReport {
  const TypeInfo* type = nullptr;
  std::vector<Field> fields;
  std::int64_t width = 0, height = 0;
  std::int64_t streamBytes = 0, dataBytes = 0;
  std::uint64_t rawBytes = 0;
  std::string check;  // what protects the data: "crc 0x...", "checksum 0x...", "none ..."
  std::vector<Thumbnail> thumbnails;
};

HeaderReport ReadHeaderReport(kiv::ctlrsvc::bmm::IBitmapStream& stream, BitmapType type);

}  // namespace bmmtool

#endif  // BMMTOOL_LAYOUTS_H_
