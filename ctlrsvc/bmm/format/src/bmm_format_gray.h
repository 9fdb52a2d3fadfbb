// 8-bit gray bitmaps: one sample per pixel behind the 16-byte "GRY8" header.
#ifndef BMM_SRC_BMM_FORMAT_GRAY_H_
#define BMM_SRC_BMM_FORMAT_GRAY_H_

#include <cstdint>

#include "bmm_format_8bit.h"

namespace kiv::ctlrsvc::bmm {

struct GrayTraits {
  static constexpr kiv::iface::bmmi::BitmapType kType = kiv::iface::bmmi::BitmapType::Gray;
  static constexpr char kTag[] = "GRY8";
  static constexpr const char* kClassName = "BitmapFormatGray";
  static const SourceLine kSource;  // where bmm_format_gray.cpp makes the class
  // W × H bytes, exact in 64 bits.
  static std::int64_t DataSize(std::int32_t width, std::int32_t height);
};

extern template class BitmapFormat8Bit<GrayTraits>;
using BitmapFormatGray = BitmapFormat8Bit<GrayTraits>;

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_SRC_BMM_FORMAT_GRAY_H_
