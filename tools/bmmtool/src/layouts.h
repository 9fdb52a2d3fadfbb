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

// The type whose identification the stream's leading bytes carry, or false with the reason
// ("truncated: ..." for a run-length header cut short before its alignment field).
bool DetectType(kiv::ctlrsvc::bmm::IBitmapStream& stream, BitmapType* type, std::string* why);

// Bytes at `offset` (zero where the stream ends earlier).
std::vector<std::uint8_t> ReadAt(kiv::ctlrsvc::bmm::IBitmapStream& stream, std::int64_t offset,
                                 std::int32_t count);

// One header field. Magic values, markers, tags, CRCs and checksums are bit patterns and show in
// hex (in JSON as "0x%08x" strings); every other field is a number.
struct Field {
  std::string name;     // snake_case, the JSON key
  std::string text;     // as shown
  std::int64_t number;  // the value
  bool hex;             // a bit pattern: JSON takes the hex text, not the number
  std::string meaning;
};

struct Thumbnail {
  std::int32_t offset, width, height, size;
};

// What protects a layout's data: a CRC (MLL), a checksum (run-length) or nothing.
enum class Protection { kNone, kCrc, kChecksum };
const char* ProtectionName(Protection protection);  // "none", "crc", "checksum"

struct HeaderReport {
  const TypeInfo* type = nullptr;
  std::int32_t headerBytes = 0;  // the layout's fixed header (the CMYK header block)
  std::vector<Field> fields;     // empty when the stream is shorter than the header
  std::int64_t width = 0, height = 0;
  std::int64_t streamBytes = 0;    // what the stream holds
  std::int64_t declaredBytes = 0;  // the stream length the header's fields call for
  std::int64_t dataBytes = 0;
  std::uint64_t rawBytes = 0;  // exact: 4 x (2^31 - 1)^2 does not fit 63 bits
  Protection protection = Protection::kNone;
  std::uint32_t stored = 0;  // the stored CRC or checksum; 0 = none stored
  std::vector<Thumbnail> thumbnails;
  // "" or why the header cannot be taken at its word: "truncated: ..."
  std::string problem;
};

// The header fields of a stream of `type`. A stream shorter than the header gives no fields and
// a problem; one shorter than its header declares keeps its fields and gets a problem.
HeaderReport ReadHeaderReport(kiv::ctlrsvc::bmm::IBitmapStream& stream, BitmapType type);

// "0x%08x".
std::string Hex(std::uint32_t value);

}  // namespace bmmtool

#endif  // BMMTOOL_LAYOUTS_H_
