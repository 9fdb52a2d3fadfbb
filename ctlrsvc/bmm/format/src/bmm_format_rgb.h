// 8-bit RGB bitmaps: three samples per pixel behind the 16-byte "RGB8" header.
#ifndef BMM_SRC_BMM_FORMAT_RGB_H_
#define BMM_SRC_BMM_FORMAT_RGB_H_

#include <cstdint>

#include "bmm_format_8bit.h"

namespace kiv::ctlrsvc::bmm {

struct RgbTraits {
  static constexpr kiv::iface::bmmi::BitmapType kType = kiv::iface::bmmi::BitmapType::Rgb;
  static constexpr char kTag[] = "RGB8";
  static constexpr const char* kClassName = "BitmapFormatRgb";
  static const SourceLine kSource;  // where bmm_format_rgb.cpp makes the class
  // 3 × W × H bytes: fits 32 bits exactly when the true size does, with its low 32 bits.
  static std::int64_t DataSize(std::int32_t width, std::int32_t height);
};

extern template class BitmapFormat8Bit<RgbTraits>;
using BitmapFormatRgb = BitmapFormat8Bit<RgbTraits>;

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_SRC_BMM_FORMAT_RGB_H_
