#define BMM_FORMAT_8BIT_DEFINITIONS
#include "bmm_format_gray.h"

#include "bmm_format_8bit.h"

namespace kiv::ctlrsvc::bmm {

const char* const GrayTraits::kFile = __FILE__;

std::int64_t GrayTraits::DataSize(std::int32_t width, std::int32_t height) {
  return Wide(width) * height;
}

template class BitmapFormat8Bit<GrayTraits>;

}  // namespace kiv::ctlrsvc::bmm
