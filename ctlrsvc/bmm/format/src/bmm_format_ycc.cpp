#include "bmm_format_ycc.h"

#include "bmm_format_8bit_impl.h"

namespace kiv::ctlrsvc::bmm {

namespace {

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

}  // namespace kiv::ctlrsvc::bmm
