// Checks of stored streams beside IBitmapFormat's verify, for the controller's service and the
// front ends (the tool, the Python package).
//
// The pixel limit: a stream's header can claim a page of any size that its fields hold (a
// 2 MB run-length stream can describe 17 Gpx), so every call that decodes a page for a caller
// who did not choose its size first compares width x height with a limit. The default admits
// every page a printer prints (A0 at 1200 dpi is 39732 x 56160, 2.23 Gpx) with room for bleed
// and roll lengths, and refuses the rest before anything is allocated.
#ifndef BMM_BITMAP_CHECK_H_
#define BMM_BITMAP_CHECK_H_

#include <cstdint>

namespace kiv::ctlrsvc::bmm {

// 2^32 pixels: a bilevel page of that size is 512 MiB of scanlines.
inline constexpr std::int64_t kDefaultMaxPixels = std::int64_t{1} << 32;

// Whether a page of `width` x `height` pixels is within `maxPixels`; a `maxPixels` of 0 or
// less means no limit. Negative dimensions hold no pixels and are within any limit (the
// formats refuse them on their own).
constexpr bool WithinPixelLimit(std::int64_t width, std::int64_t height, std::int64_t maxPixels) {
  if (maxPixels <= 0 || width <= 0 || height <= 0) return true;
  return width <= maxPixels / height;
}
static_assert(WithinPixelLimit(39732, 56160, kDefaultMaxPixels));
static_assert(!WithinPixelLimit(0x7FFFFFFF, 8, kDefaultMaxPixels));
static_assert(WithinPixelLimit(1 << 16, 1 << 16, kDefaultMaxPixels));
static_assert(!WithinPixelLimit((1 << 16) + 1, 1 << 16, kDefaultMaxPixels));

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_BITMAP_CHECK_H_
