// Byte order and hostile-value arithmetic shared by the formats and the codecs.
//
// Every multi-byte field of a stream or a bitmap goes through these helpers: the caller's
// buffers carry no alignment promise, and the host's byte order is not the stream's. At -O2 each
// compiles to a single load or store (plus a byte swap where the orders differ).
#ifndef BMM_BMM_BYTES_H_
#define BMM_BMM_BYTES_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

// Inlined at every call even without optimisation: no out-of-line copy is left in any object,
// so a codec's per-processor object (its AVX2 path) shares no function of these with the
// others that the linker could pick from the wrong one.
#if defined(__GNUC__)
#define BMM_ALWAYS_INLINE [[gnu::always_inline]]
#else
#define BMM_ALWAYS_INLINE
#endif

namespace kiv::ctlrsvc::bmm {

BMM_ALWAYS_INLINE inline std::uint32_t LoadLe32(const void* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

BMM_ALWAYS_INLINE inline std::uint32_t LoadBe32(const void* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}

BMM_ALWAYS_INLINE inline void StoreLe32(void* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, sizeof v);
}

BMM_ALWAYS_INLINE inline void StoreBe32(void* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(p, &v, sizeof v);
}

// Signed header fields: the 32-bit pattern read as two's complement.
BMM_ALWAYS_INLINE inline std::int32_t LoadLeI32(const void* p) {
  return static_cast<std::int32_t>(LoadLe32(p));
}
BMM_ALWAYS_INLINE inline std::int32_t LoadBeI32(const void* p) {
  return static_cast<std::int32_t>(LoadBe32(p));
}
BMM_ALWAYS_INLINE inline void StoreLeI32(void* p, std::int32_t v) {
  StoreLe32(p, static_cast<std::uint32_t>(v));
}
BMM_ALWAYS_INLINE inline void StoreBeI32(void* p, std::int32_t v) {
  StoreBe32(p, static_cast<std::uint32_t>(v));
}

// Header fields are hostile: products and sums of them are computed in 64 bits, where no
// product or sum of two 32-bit values can overflow, and compared there. A value that does not
// fit 32 bits then never equals a 32-bit field, so the check it feeds fails instead of passing
// on a wrapped value.
BMM_ALWAYS_INLINE constexpr std::int64_t Wide(std::int32_t v) { return v; }

constexpr bool FitsInt32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() &&
         v <= std::numeric_limits<std::int32_t>::max();
}

// The 32-bit two's-complement form of a 64-bit value, for showing a value in a message as a
// 32-bit platform computes it.
constexpr std::int32_t Wrap32(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

static_assert(Wrap32(0x80000000LL) == std::numeric_limits<std::int32_t>::min());
static_assert(Wrap32(-1) == -1);
static_assert(!FitsInt32(Wide(0x7FFFFFFF) + 1));

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_BMM_BYTES_H_
