#include "bmm_format_gray.h"

#include "bmm_format_8bit_impl.h"

namespace kiv::ctlrsvc::bmm {

std::int64_t GrayTraits::DataSize(std::int32_t width, std::int32_t height) {
  return Wide(width) * height;
}

// Every report of the class names this file and this line, next to which the class is made.
const SourceLine GrayTraits::kSource = BMM_SOURCE_LINE;
template class BitmapFormat8Bit<GrayTraits>;

}  // namespace kiv::ctlrsvc::bmm
