// What a page of each type takes: the type names the front ends use, whether a type's pixels are
// bits, the bytes of its uncompressed page, and the pixel limit that every call decoding a page
// for a caller applies before it allocates.
//
// The pixel limit: a stream's header can claim a page of any size that its fields hold (a
// 2 MB run-length stream can describe 17 Gpx), so every call that decodes a page for a caller
// who did not choose its size first compares width x height with a limit. The default admits
// every page a printer prints (A0 at 1200 dpi is 39732 x 56160, 2.23 Gpx) with room for bleed
// and roll lengths, and refuses the rest before anything is allocated.
//
// Everything here is constexpr and reads nothing but its arguments: safe from any thread.
#ifndef BMM_BITMAP_TYPES_H_
#define BMM_BITMAP_TYPES_H_

#include <cstdint>

#include "bmmi/bitmap_info.h"

namespace kiv::ctlrsvc::bmm {

/// The default pixel limit: 2^32 pixels (a bilevel page of that size is 512 MiB of scanlines).
inline constexpr std::int64_t kDefaultMaxPixels = std::int64_t{1} << 32;

/// Whether a page of `width` x `height` pixels is within `maxPixels`; a `maxPixels` of 0 or
/// less means no limit. Negative dimensions hold no pixels and are within any limit (the
/// formats refuse them on their own). Computed without overflow for any 64-bit arguments.
constexpr bool WithinPixelLimit(std::int64_t width, std::int64_t height, std::int64_t maxPixels) {
  if (maxPixels <= 0 || width <= 0 || height <= 0) return true;
  return width <= maxPixels / height;
}
static_assert(WithinPixelLimit(39732, 56160, kDefaultMaxPixels));
static_assert(!WithinPixelLimit(0x7FFFFFFF, 8, kDefaultMaxPixels));
static_assert(WithinPixelLimit(1 << 16, 1 << 16, kDefaultMaxPixels));
static_assert(!WithinPixelLimit((1 << 16) + 1, 1 << 16, kDefaultMaxPixels));

/// The chroma plane width (or height) of the YCC layout for a luminance `extent`: half of it,
/// rounded up to a multiple of 8.
constexpr std::int64_t ChromaExtent(std::int64_t extent) {
  return (extent / 2 + 7) & ~std::int64_t{7};
}

/// The short name of a type, as the front ends take it: "bw", "mll", "rl32", "gray", "rgb",
/// "cmyk", "rl64", "ycc" (in the order of the type values 0 to 7); "unknown" for any other
/// value. The text is static.
constexpr const char* BitmapTypeName(kiv::iface::bmmi::BitmapType type) {
  constexpr const char* kNames[] = {"bw", "mll", "rl32", "gray", "rgb", "cmyk", "rl64", "ycc"};
  const auto value = static_cast<int>(type);
  return value >= 0 && value < 8 ? kNames[value] : "unknown";
}

/// Whether pixels of `type` are bits (8 to a byte, 1 = black).
constexpr bool IsBilevel(kiv::iface::bmmi::BitmapType type) {
  using kiv::iface::bmmi::BitmapType;
  return type == BitmapType::Bw || type == BitmapType::BwMll || type == BitmapType::BwRl32 ||
         type == BitmapType::BwRl64;
}

/// Bytes of the uncompressed page of `type` in readData's layout (without MLL's extra
/// scanline), for dimensions below 2^31 each (a negative one counts as 0): exact in 64 unsigned
/// bits, four bytes per pixel being the largest product.
constexpr std::uint64_t RawBytes(kiv::iface::bmmi::BitmapType type, std::int64_t width,
                                 std::int64_t height) {
  using kiv::iface::bmmi::BitmapType;
  const std::uint64_t w = width < 0 ? 0 : static_cast<std::uint64_t>(width);
  const std::uint64_t h = height < 0 ? 0 : static_cast<std::uint64_t>(height);
  if (IsBilevel(type)) return w / 8 * h;
  switch (type) {
    case BitmapType::Rgb:
      return 3 * w * h;
    case BitmapType::Cmyk:
      return 4 * w * h;
    case BitmapType::Ycc:
      return w * h + 2 * static_cast<std::uint64_t>(ChromaExtent(static_cast<std::int64_t>(w))) *
                         static_cast<std::uint64_t>(ChromaExtent(static_cast<std::int64_t>(h)));
    default:
      return w * h;
  }
}
static_assert(RawBytes(kiv::iface::bmmi::BitmapType::Ycc, 16, 16) == 256 + 2 * 8 * 8);

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_BITMAP_TYPES_H_
