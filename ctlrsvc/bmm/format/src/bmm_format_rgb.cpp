#include "bmm_format_rgb.h"

#include "bmm_format_8bit_impl.h"

namespace kiv::ctlrsvc::bmm {

namespace {

// W × H is exact in 64 bits, but three times it may not be. Beyond kBeyond the product is
// replaced by a value of the same sign and the same low 32 bits that stays far from the 64-bit
// limits: the size then still fits 32 bits exactly when the true size does, and Wrap32 still
// shows what 32-bit arithmetic gives.
constexpr std::int64_t kBeyond = std::int64_t{1} << 40;
constexpr std::int64_t kWrap = std::int64_t{1} << 32;

constexpr std::int64_t KeepInRange(std::int64_t v) {
  const std::int64_t low = static_cast<std::uint32_t>(Wrap32(v));
  if (v > kBeyond) return kBeyond + low;
  if (v < -kBeyond) return -kBeyond - kWrap + low;
  return v;
}

constexpr std::int64_t TripleSize(std::int32_t width, std::int32_t height) {
  return 3 * KeepInRange(Wide(width) * height);
}

constexpr std::int32_t kMax = 0x7FFFFFF8;
static_assert(TripleSize(8, 8) == 192);
static_assert(TripleSize(-8, 8) == -192);
static_assert(!FitsInt32(TripleSize(kMax, kMax)) && !FitsInt32(TripleSize(-kMax - 8, kMax)));
static_assert(Wrap32(TripleSize(kMax, kMax)) == Wrap32(3u * 0x7FFFFFF8u * 0x7FFFFFF8u));
static_assert(Wrap32(TripleSize(-kMax - 8, kMax)) == Wrap32(3u * 0x80000000u * 0x7FFFFFF8u));

}  // namespace

std::int64_t RgbTraits::DataSize(std::int32_t width, std::int32_t height) {
  return TripleSize(width, height);
}

// Every report of the class names this file and this line, next to which the class is made.
const SourceLine RgbTraits::kSource = BMM_SOURCE_LINE;
template class BitmapFormat8Bit<RgbTraits>;

}  // namespace kiv::ctlrsvc::bmm
