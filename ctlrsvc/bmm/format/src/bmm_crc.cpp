#include "bmm/bmm_crc.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "bmm/bmm_bytes.h"
#include "bmm/bmm_report.h"

namespace kiv::ctlrsvc::bmm {

namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7;
constexpr std::uint32_t kInitial = 0xFFFFFFFF;
constexpr int kSlices = 8;

// table[0][i] is the register after shifting i << 24 eight times through the polynomial: the
// classic byte table. table[k][i] is the same byte followed by k zero bytes, which lets the
// loop fold eight bytes with eight independent look-ups ("slicing by eight").
using CrcTables = std::array<std::array<std::uint32_t, 256>, kSlices>;

CrcTables BuildTables() {
  CrcTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : r << 1;
    t[0][i] = r;
  }
  for (int k = 1; k < kSlices; ++k)
    for (std::uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
  return t;
}

// Built on the first call of GetCrc, once, also when first calls race (a function-local static).
const CrcTables& Tables() {
  static const CrcTables tables = BuildTables();
  return tables;
}

std::uint32_t Update(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  const CrcTables& t = Tables();
  while (n >= 8) {
    const std::uint32_t a = LoadBe32(p) ^ crc;
    const std::uint32_t b = LoadBe32(p + 4);
    crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^
          t[3][b >> 24] ^ t[2][(b >> 16) & 0xFF] ^ t[1][(b >> 8) & 0xFF] ^ t[0][b & 0xFF];
    p += 8;
    n -= 8;
  }
  for (; n > 0; --n) crc = t[0][(crc >> 24) ^ *p++] ^ (crc << 8);
  return crc;
}

}  // namespace

std::uint32_t GetCrc(const void* data, std::int32_t size) {
  const std::uint32_t crc = size > 0 ? Update(kInitial, static_cast<const std::uint8_t*>(data),
                                              static_cast<std::size_t>(size))
                                     : (static_cast<void>(Tables()), kInitial);
  BMM_TRACE(kTraceCheck, "GetCrc(): [address=%p, size=%d, crc=%ld]", data, size, AsLong(crc));
  return crc;
}

void CheckCrc(std::uint32_t newCrc, std::uint32_t storedCrc, std::int32_t bitmapId) {
  if (storedCrc == 0) {
    BMM_TRACE(kTraceCheck, "No bitmap crc in stream [bitmap=%d, crc=%ld]", bitmapId,
              AsLong(newCrc));
  } else if (storedCrc == newCrc) {
    BMM_TRACE(kTraceCheck, "Bitmap crc correct [bitmap=%d, crc=%ld]", bitmapId, AsLong(newCrc));
  } else {
    BMM_FATAL_DIRECT("Bitmap crc differs [bitmap=%d, oldcrc=%ld, newcrc=%ld]", bitmapId,
                     AsLong(storedCrc), AsLong(newCrc));
  }
}

bool IsCrcEnabled() {
  // Read once per process, also when first calls race (a function-local static).
  static const bool enabled = [] {
    const char* value = std::getenv("BMM_CRC_ENABLED");
    return value != nullptr && std::strcmp(value, "0") != 0;
  }();
  return enabled;
}

}  // namespace kiv::ctlrsvc::bmm
