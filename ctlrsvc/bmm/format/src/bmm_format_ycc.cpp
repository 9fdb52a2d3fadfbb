/*
 * Supplies the data size that the shared 8-bit format template needs for Ycc bitmaps, and
 * instantiates the template for them. The describe functions serve the gray, RGB and Ycc layouts
 * alike: one maps a header tag to a bitmap type, the other turns the header into a field listing
 * that depends on the type already set.
 */
#include "bmm_format_ycc.h"

#include <cstring>

#include "bmm_describe.h"
#include "bmm_format_8bit_impl.h"
#include "bmm_format_gray.h"
#include "bmm_format_rgb.h"

namespace kiv::ctlrsvc::bmm {

namespace {

// One full-size plane plus two chroma planes: 24 x 16 gives 384 + 2 * 16 * 8 = 640 bytes.
constexpr std::int64_t YccSize(std::int32_t width, std::int32_t height) {
  return Wide(width) * height + 2 * YccTraits::ChromaSide(width) * YccTraits::ChromaSide(height);
}

static_assert(YccTraits::ChromaSide(24) == 16 && YccTraits::ChromaSide(16) == 8 &&
              YccTraits::ChromaSide(8) == 8);
static_assert(YccSize(24, 16) == 640 && YccSize(8, 8) == 192 && YccSize(0, 0) == 0);

}  // namespace

std::int64_t YccTraits::DataSize(std::int32_t width, std::int32_t height) {
  return YccSize(width, height);
}

// Every report of the class names this file and this line, next to which the class is made.
const SourceLine YccTraits::kSource = BMM_SOURCE_LINE;
template class BitmapFormat8Bit<YccTraits>;

namespace describe {

namespace {

using kiv::iface::bmmi::BitmapType;
using namespace format8bit;

struct Tagged {
  const char* tag;
  BitmapType type;
};
constexpr Tagged kTags[] = {{GrayTraits::kTag, BitmapType::Gray},
                            {RgbTraits::kTag, BitmapType::Rgb},
                            {YccTraits::kTag, BitmapType::Ycc}};

}  // namespace

// Without a match `*type` stays untouched, so it is meaningful only after true.
bool Identify8Bit(const std::uint8_t* lead, BitmapType* type) {
  for (const Tagged& t : kTags) {
    if (std::memcmp(lead + kOffTag, t.tag, kTagLength) != 0) continue;
    *type = t.type;
    return true;
  }
  return false;
}

// Needs `d.streamBytes` and `d.type` set beforehand; a stream shorter than the header gets only
// `headerBytes`.
void Describe8Bit(IBitmapStream& stream, StreamDescription& d) {
  d.headerBytes = kHeaderSize;
  if (d.streamBytes < kHeaderSize) return;
  const Header h = ReadHeader(BMM_ORIGIN, stream);
  d.width = h.width;
  d.height = h.height;
  d.declaredBytes = h.size;
  // Follows the declared size, not the stream's length, so it turns negative when the header
  // declares less than its own size.
  d.dataBytes = Wide(h.size) - kHeaderSize;
  d.fields = {Magic("tag", LoadBe32(h.bytes + kOffTag), h.bytes + kOffTag, "layout tag"),
              Number("size", h.size, "bytes of the whole stream"),
              Number("width", h.width, "pixels"), Number("height", h.height, "pixels")};
  if (d.type == BitmapType::Ycc) {
    d.fields.push_back(Number("chroma_width", YccTraits::ChromaSide(h.width),
                              "width of each chroma plane (derived)"));
    d.fields.push_back(Number("chroma_height", YccTraits::ChromaSide(h.height),
                              "height of each chroma plane (derived)"));
  }
}

}  // namespace describe

}  // namespace kiv::ctlrsvc::bmm
