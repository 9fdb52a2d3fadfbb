// Check values of stored bitmap data: the CRC-32 and the process-wide protection switch.
#ifndef BMM_BMM_CRC_H_
#define BMM_BMM_CRC_H_

#include <cstddef>
#include <cstdint>

namespace kiv::ctlrsvc::bmm {

// CRC-32/MPEG-2 (polynomial 0x04C11DB7, most significant bit first, register starting at
// 0xFFFFFFFF, no final xor) of the `size` bytes at `data`; reads no byte beyond them. Traces
// the result at level 3. 0xFFFFFFFF for size 0 (or less).
std::uint32_t GetCrc(const void* data, std::int32_t size);

// The same CRC of data that arrives in pieces: start from kCrcStart and fold each piece in, in
// order; GetCrc(data, size) is UpdateCrc(kCrcStart, data, size). Nothing is traced.
inline constexpr std::uint32_t kCrcStart = 0xFFFFFFFF;
std::uint32_t UpdateCrc(std::uint32_t crc, const void* data, std::size_t size);

// Compares a newly computed CRC with the one read from a stream. A stored 0 means no CRC; a
// mismatch is a fatal report, after which the caller goes on.
void CheckCrc(std::uint32_t newCrc, std::uint32_t storedCrc, std::int32_t bitmapId);

// The protection switch: on when BMM_CRC_ENABLED exists and is anything but exactly "0". Read
// once per process; later changes of the variable have no effect.
bool IsCrcEnabled();

// While one lives, IsCrcEnabled answers `on` on this thread: the stream check recomputes stored
// check values itself, and the verify and band reader it runs compare none of their own.
class ScopedCrcSwitch {
 public:
  explicit ScopedCrcSwitch(bool on);
  ~ScopedCrcSwitch();
  ScopedCrcSwitch(const ScopedCrcSwitch&) = delete;
  ScopedCrcSwitch& operator=(const ScopedCrcSwitch&) = delete;

 private:
  int previous_;
};

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_BMM_CRC_H_
