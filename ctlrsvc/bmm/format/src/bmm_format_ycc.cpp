#define BMM_FORMAT_8BIT_DEFINITIONS
#include "bmm_format_ycc.h"

#include "bmm_format_8bit.h"

namespace kiv::ctlrsvc::bmm {

namespace {

constexpr std::int64_t YccSize(std::int32_t width, std::int32_t height) {
  return Wide(width) * height + 2 * YccTraits::ChromaSide(width) * YccTraits::ChromaSide(height);
}

static_assert(YccTraits::ChromaSide(24) == 16 && YccTraits::ChromaSide(16) == 8 &&
              YccTraits::ChromaSide(8) == 8);
static_assert(YccSize(24, 16) == 640 && YccSize(8, 8) == 192 && YccSize(0, 0) == 0);

}  // namespace

const char* const YccTraits::kFile = __FILE__;

std::int64_t YccTraits::DataSize(std::int32_t width, std::int32_t height) {
  return YccSize(width, height);
}

template class BitmapFormat8Bit<YccTraits>;

}  // namespace kiv::ctlrsvc::bmm
