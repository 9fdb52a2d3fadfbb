// 8-bit YCC bitmaps behind the 16-byte "YCC8" header: a luminance plane at full resolution and
// two chroma planes at half resolution in each direction.
#ifndef BMM_SRC_BMM_FORMAT_YCC_H_
#define BMM_SRC_BMM_FORMAT_YCC_H_

#include <cstdint>

#include "bmm_format_8bit.h"

namespace kiv::ctlrsvc::bmm {

struct YccTraits {
  static constexpr kiv::iface::bmmi::BitmapType kType = kiv::iface::bmmi::BitmapType::Ycc;
  static constexpr char kTag[] = "YCC8";
  static constexpr const char* kClassName = "BitmapFormatYcc";
  static const SourceLine kSource;  // where bmm_format_ycc.cpp makes the class
  // Side of a chroma plane for a side of the page: half of it, rounded toward zero, then up to
  // a multiple of 8.
  static constexpr std::int64_t ChromaSide(std::int32_t side) {
    return (std::int64_t{side / 2} + 7) & ~std::int64_t{7};
  }
  // W × H + 2 × A × B bytes, A and B being W / 2 and H / 2 rounded up to a multiple of 8; exact
  // in 64 bits.
  static std::int64_t DataSize(std::int32_t width, std::int32_t height);
};

extern template class BitmapFormat8Bit<YccTraits>;
using BitmapFormatYcc = BitmapFormat8Bit<YccTraits>;

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_SRC_BMM_FORMAT_YCC_H_
