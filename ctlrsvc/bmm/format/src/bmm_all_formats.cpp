/*
 * Turns a bitmap type into the format object that handles it. The static GetFormat forwards to the
 * file's registry, where a switch picks the field and concrete class, and Cached fills that field
 * if it is still empty. Callers share ownership with the registry, so a format they hold survives
 * the registry's destruction.
 */
#include "bmm_all_formats.h"

#include <cstdint>

#include "bmm/bmm_report.h"
#include "bmm_format_bw.h"
#include "bmm_format_bw_mll.h"
#include "bmm_format_bw_rl.h"
#include "bmm_format_cmyk.h"
#include "bmm_format_gray.h"
#include "bmm_format_rgb.h"
#include "bmm_format_ycc.h"

namespace kiv::ctlrsvc::bmm {

namespace {

using kiv::iface::bmmi::BitmapType;

// The library's one registry: constructed when the library is loaded, destroyed at unload.
AllFormats g_allFormats;

// Call with lock_ held: the test and the assignment are separate steps, and two threads could
// otherwise each create an object. If construction throws, the field stays empty and the next
// request tries again.
template <class Format>
std::shared_ptr<IBitmapFormat>& Cached(std::shared_ptr<IBitmapFormat>& field) {
  if (!field) field = std::make_shared<Format>();
  return field;
}

}  // namespace

std::shared_ptr<IBitmapFormat> AllFormats::getBitmapFormat(BitmapType type) {
  std::shared_ptr<IBitmapFormat> result;
  // Recursive, so a format constructor or report that asks for a format on this thread does not
  // deadlock.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  switch (static_cast<std::uint32_t>(type)) {
    case static_cast<std::uint32_t>(BitmapType::Bw):
      result = Cached<BitmapFormatBw>(bw_);
      break;
    case static_cast<std::uint32_t>(BitmapType::BwMll):
      result = Cached<BitmapFormatBwMll>(bwMll_);
      break;
    case static_cast<std::uint32_t>(BitmapType::BwRl32):
      result = Cached<BitmapFormatBwRl32>(bwRl32_);
      break;
    case static_cast<std::uint32_t>(BitmapType::Gray):
      result = Cached<BitmapFormatGray>(gray_);
      break;
    case static_cast<std::uint32_t>(BitmapType::Rgb):
      result = Cached<BitmapFormatRgb>(rgb_);
      break;
    case static_cast<std::uint32_t>(BitmapType::Cmyk):
      result = Cached<BitmapFormatCmyk>(cmyk_);
      break;
    case static_cast<std::uint32_t>(BitmapType::BwRl64):
      result = Cached<BitmapFormatBwRl64>(bwRl64_);
      break;
    case static_cast<std::uint32_t>(BitmapType::Ycc):
      result = Cached<BitmapFormatYcc>(ycc_);
      break;
    default:
      // Shown as signed: 0xFFFFFFFF matches no case and is reported as type=-1.
      BMM_FATAL("Unsupported bitmap type [type=%d]", static_cast<std::int32_t>(type));
      break;
  }
  return result;
}

std::shared_ptr<IBitmapFormat> IBitmapFormat::GetFormat(BitmapType type) {
  return g_allFormats.getBitmapFormat(type);
}

}  // namespace kiv::ctlrsvc::bmm
