#include "layouts.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "tool_error.h"

namespace bmmtool {

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

namespace {

std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// Four bytes as text, with anything unprintable shown as \xNN.
std::string Tag(const std::uint8_t* p) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (std::isprint(p[i]) && p[i] != '"' && p[i] != '\\') {
      text.push_back(static_cast<char>(p[i]));
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", p[i]);
      text += esc;
    }
  }
  return text;
}

Field Number(const char* name, std::int64_t value, std::string meaning) {
  return {name, std::to_string(value), value, false, std::move(meaning)};
}
Field HexField(const char* name, std::uint32_t value, std::string meaning) {
  return {name, Hex(value), value, true, std::move(meaning)};
}
// A magic value: `value` as the layout reads it, shown with its four bytes as text.
Field Magic(const char* name, std::uint32_t value, const std::uint8_t* bytes, std::string meaning) {
  std::string shown = "\"";
  shown.append(Tag(bytes)).append("\" ").append(meaning);
  return {name, Hex(value), value, true, std::move(shown)};
}

constexpr std::uint32_t kSunMagic = 0x59A66A95;
constexpr std::int32_t kCmykHeaderBlock = 4136;
// The header block and the room of the first thumbnail: where the CMYK pixel data starts.
constexpr std::int32_t kCmykHeaderSize = 31784;

}  // namespace

const std::vector<TypeInfo>& AllTypes() {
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

std::int64_t ChromaExtent(std::int64_t extent) { return (extent / 2 + 7) & ~std::int64_t{7}; }

std::uint64_t RawBytes(BitmapType type, std::int64_t width, std::int64_t height) {
  // Dimensions below 2^31 each: four bytes per pixel is the largest product, 2^64 - 2^35 at
  // most, which fits.
  const std::uint64_t w = width < 0 ? 0 : static_cast<std::uint64_t>(width);
  const std::uint64_t h = height < 0 ? 0 : static_cast<std::uint64_t>(height);
  switch (type) {
    case BitmapType::Bw:
    case BitmapType::BwMll:
    case BitmapType::BwRl32:
    case BitmapType::BwRl64:
      return w / 8 * h;
    case BitmapType::Gray:
      return w * h;
    case BitmapType::Rgb:
      return 3 * w * h;
    case BitmapType::Cmyk:
      return 4 * w * h;
    case BitmapType::Ycc:
      return w * h + 2 * static_cast<std::uint64_t>(ChromaExtent(static_cast<std::int64_t>(w))) *
                         static_cast<std::uint64_t>(ChromaExtent(static_cast<std::int64_t>(h)));
  }
  return 0;
}

std::vector<std::uint8_t> ReadAt(kiv::ctlrsvc::bmm::IBitmapStream& stream, std::int64_t offset,
                                 std::int32_t count) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count), 0);
  if (offset < 0 || offset > 0x7FFFFFFF) return bytes;
  stream.seek(static_cast<std::int32_t>(offset));
  stream.read(bytes.data(), count);
  return bytes;
}

bool DetectType(kiv::ctlrsvc::bmm::IBitmapStream& stream, BitmapType* type, std::string* why) {
  const std::int32_t size = stream.getSize();
  const std::vector<std::uint8_t> h = ReadAt(stream, 0, 24);
  if (size < 4) {
    *why = "too short to carry a type (" + std::to_string(size) + " bytes)";
    return false;
  }
  const std::uint8_t* p = h.data();
  if (Be32(p) == kSunMagic) return *type = BitmapType::Bw, true;
  if (Le32(p) == kSunMagic) return *type = BitmapType::Cmyk, true;
  if (std::memcmp(p, "MLL\x04", 4) == 0 || std::memcmp(p, "MLL4", 4) == 0)
    return *type = BitmapType::BwMll, true;
  if (std::memcmp(p, "GRY8", 4) == 0) return *type = BitmapType::Gray, true;
  if (std::memcmp(p, "RGB8", 4) == 0) return *type = BitmapType::Rgb, true;
  if (std::memcmp(p, "YCC8", 4) == 0) return *type = BitmapType::Ycc, true;
  if (std::memcmp(p, "MKRO", 4) == 0) {
    const std::int32_t align = static_cast<std::int32_t>(Be32(p + 16));
    if (size < 24) {
      *why = "truncated: the run-length header is 24 bytes, file holds " + std::to_string(size);
      return false;
    }
    if (align == 32) return *type = BitmapType::BwRl32, true;
    if (align == 64) return *type = BitmapType::BwRl64, true;
    *why = "run-length header with align " + std::to_string(align) + " (32 or 64 expected)";
    return false;
  }
  *why = "unknown identification " + Hex(Be32(p)) + " \"" + Tag(p) + "\"";
  return false;
}

const char* ProtectionName(Protection protection) {
  switch (protection) {
    case Protection::kCrc:
      return "crc";
    case Protection::kChecksum:
      return "checksum";
    case Protection::kNone:
      break;
  }
  return "none";
}

HeaderReport ReadHeaderReport(kiv::ctlrsvc::bmm::IBitmapStream& stream, BitmapType type) {
  HeaderReport r;
  r.type = &Describe(type);
  r.streamBytes = stream.getSize();
  switch (type) {
    case BitmapType::Bw:
      r.headerBytes = 32;
      break;
    case BitmapType::BwMll:
      r.headerBytes = 16;
      r.protection = Protection::kCrc;
      break;
    case BitmapType::BwRl32:
    case BitmapType::BwRl64:
      r.headerBytes = 24;
      r.protection = Protection::kChecksum;
      break;
    case BitmapType::Gray:
    case BitmapType::Rgb:
    case BitmapType::Ycc:
      r.headerBytes = 16;
      break;
    case BitmapType::Cmyk:
      r.headerBytes = kCmykHeaderBlock;
      break;
  }
  if (r.streamBytes < r.headerBytes) {
    r.problem = "truncated: the " + std::string(r.type->name) + " header is " +
                std::to_string(r.headerBytes) + " bytes, file holds " +
                std::to_string(r.streamBytes);
    return r;
  }
  const std::vector<std::uint8_t> block = ReadAt(stream, 0, r.headerBytes);
  const std::uint8_t* p = block.data();
  auto be = [&](int offset) { return static_cast<std::int32_t>(Be32(p + offset)); };
  auto le = [&](int offset) { return static_cast<std::int32_t>(Le32(p + offset)); };
  switch (type) {
    case BitmapType::Bw:
      r.width = be(4);
      r.height = be(8);
      r.dataBytes = be(16);
      r.declaredBytes = r.dataBytes + 32;
      r.fields = {Magic("magic", Be32(p), p, "Sun raster magic, big-endian"),
                  Number("width", be(4), "pixels"),
                  Number("height", be(8), "pixels"),
                  Number("depth", be(12), "bits per pixel"),
                  Number("size", be(16), "bytes of pixel data"),
                  Number("ftype", be(20), "raster type"),
                  Number("ctype", be(24), "colour map type"),
                  Number("csize", be(28), "colour map bytes")};
      break;
    case BitmapType::BwMll: {
      const std::int32_t end = le(4);
      r.stored = Le32(ReadAt(stream, end, 4).data());
      r.width = le(8);
      r.height = le(12);
      r.dataBytes = std::int64_t{end} - 16;
      r.declaredBytes = std::int64_t{end} + 4;
      r.fields = {Magic("marker", Be32(p), p, "MLL marker"),
                  Number("data_end", end, "offset of the CRC trailer: 16 + compressed bytes"),
                  Number("width", le(8), "pixels"), Number("height", le(12), "pixels"),
                  HexField("crc", r.stored, "CRC-32 of the compressed data at data_end; 0 = none")};
      break;
    }
    case BitmapType::BwRl32:
    case BitmapType::BwRl64:
      r.stored = Be32(p + 20);
      r.width = be(8);
      r.height = be(12);
      r.declaredBytes = be(4);
      r.dataBytes = r.declaredBytes - 24;
      r.fields = {Magic("magic", Be32(p), p, "run-length magic"),
                  Number("stream_size", be(4), "bytes of the whole stream"),
                  Number("width", be(8), "pixels"),
                  Number("height", be(12), "pixels"),
                  Number("align", be(16), "width and height are multiples of it"),
                  HexField("checksum", r.stored, "checksum of the compressed data; 0 = none")};
      break;
    case BitmapType::Gray:
    case BitmapType::Rgb:
    case BitmapType::Ycc:
      r.width = be(8);
      r.height = be(12);
      r.declaredBytes = be(4);
      r.dataBytes = r.declaredBytes - 16;
      r.fields = {Magic("tag", Be32(p), p, "layout tag"),
                  Number("size", be(4), "bytes of the whole stream"),
                  Number("width", be(8), "pixels"), Number("height", be(12), "pixels")};
      if (type == BitmapType::Ycc) {
        r.fields.push_back(
            Number("chroma_width", ChromaExtent(r.width), "width of each chroma plane (derived)"));
        r.fields.push_back(Number("chroma_height", ChromaExtent(r.height),
                                  "height of each chroma plane (derived)"));
      }
      break;
    case BitmapType::Cmyk: {
      const std::int32_t count = le(36);
      r.width = le(4);
      r.height = le(8);
      r.fields = {Magic("magic", Le32(p), p, "Sun raster magic, little-endian"),
                  Number("width", le(4), "pixels"),
                  Number("height", le(8), "pixels"),
                  Number("depth", le(12), "bits per pixel"),
                  Number("data_offset", le(16), "offset of the pixel data"),
                  Number("size", le(20), "bytes of pixel data"),
                  Number("ftype", le(24), "raster type"),
                  Number("ctype", le(28), "colour map type"),
                  Number("csize", le(32), "colour map bytes"),
                  Number("nr_of_thumbnails", count, "entries used in the thumbnail directory")};
      for (std::int32_t i = 0; i < count && i < 256; ++i) {
        const std::uint8_t* e = p + 40 + 16 * i;
        r.thumbnails.push_back(
            {static_cast<std::int32_t>(Le32(e)), static_cast<std::int32_t>(Le32(e + 4)),
             static_cast<std::int32_t>(Le32(e + 8)), static_cast<std::int32_t>(Le32(e + 12))});
      }
      // The pixel data sits behind the room of the first thumbnail; from the second thumbnail
      // on the last one ends the stream.
      r.dataBytes = le(20);
      r.declaredBytes = kCmykHeaderSize + r.dataBytes;
      if (r.thumbnails.size() >= 2)
        r.declaredBytes = std::int64_t{r.thumbnails.back().offset} + r.thumbnails.back().size;
      break;
    }
  }
  r.rawBytes = RawBytes(type, r.width, r.height);
  if (r.declaredBytes > r.streamBytes)
    r.problem = "truncated: header says " + std::to_string(r.declaredBytes) +
                " bytes, file holds " + std::to_string(r.streamBytes);
  return r;
}

}  // namespace bmmtool
