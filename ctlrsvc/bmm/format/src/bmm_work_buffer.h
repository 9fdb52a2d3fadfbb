// Work buffers of the compressed formats (compressed data, compression output), obtained and
// released within one operation.
#ifndef BMM_SRC_BMM_WORK_BUFFER_H_
#define BMM_SRC_BMM_WORK_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

namespace kiv::ctlrsvc::bmm {

using WorkBuffer = std::unique_ptr<std::uint8_t[]>;

// A buffer of `bytes` made up to whole 32-bit words (the codecs and the checksum work in words),
// or nothing when that is more than `maxBytes` or the memory cannot be had. The allocation does
// not throw: the caller reports the failure and ends its operation.
inline WorkBuffer AllocateWorkBuffer(
    std::int64_t bytes, std::int64_t maxBytes = std::numeric_limits<std::int32_t>::max()) {
  const std::int64_t words = bytes > 0 ? (bytes + 3) / 4 : 0;
  if (4 * words > maxBytes) return nullptr;
  return WorkBuffer(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(4 * words)]);
}

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_SRC_BMM_WORK_BUFFER_H_
