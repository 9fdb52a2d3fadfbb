// The CRC register update behind GetCrc, in its two forms, for the tests and benchmarks.
#ifndef BMM_BMM_CRC_INTERNAL_H_
#define BMM_BMM_CRC_INTERNAL_H_

#include <cstddef>
#include <cstdint>

namespace kiv::ctlrsvc::bmm::crc_internal {

// Register after feeding the `n` bytes at `p` into `crc`, by the portable tables (eight bytes
// per step). Any alignment; reads exactly the n bytes.
std::uint32_t UpdatePortable(std::uint32_t crc, const std::uint8_t* p, std::size_t n);

// True when this processor has the carry-less multiply path (x86 PCLMULQDQ with SSSE3).
bool HasCarrylessPath();

// The same register update by carry-less multiplication, 64 bytes per step; short inputs and
// the last bytes go through the portable tables. Call only when HasCarrylessPath() is true.
std::uint32_t UpdateCarryless(std::uint32_t crc, const std::uint8_t* p, std::size_t n);

}  // namespace kiv::ctlrsvc::bmm::crc_internal

#endif  // BMM_BMM_CRC_INTERNAL_H_
