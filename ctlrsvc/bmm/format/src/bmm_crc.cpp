#include "bmm/bmm_crc.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "bmm/bitmap_check.h"
#include "bmm/bmm_bytes.h"
#include "bmm/bmm_report.h"
#include "bmm_crc_internal.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace kiv::ctlrsvc::bmm {

namespace crc_internal {

namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7;
constexpr int kSlices = 16;

// table[0][i] is the register after shifting i << 24 eight times through the polynomial: the
// classic byte table. table[k][i] is the same byte followed by k zero bytes, which lets the
// loop fold sixteen bytes with sixteen independent look-ups ("slicing by sixteen"; the 16 KiB
// of tables stay in the first-level cache).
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

}  // namespace

std::uint32_t UpdatePortable(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  const CrcTables& t = Tables();
  while (n >= 16) {
    const std::uint32_t a = LoadBe32(p) ^ crc;
    const std::uint32_t b = LoadBe32(p + 4);
    const std::uint32_t c = LoadBe32(p + 8);
    const std::uint32_t d = LoadBe32(p + 12);
    crc = t[15][a >> 24] ^ t[14][(a >> 16) & 0xFF] ^ t[13][(a >> 8) & 0xFF] ^ t[12][a & 0xFF] ^
          t[11][b >> 24] ^ t[10][(b >> 16) & 0xFF] ^ t[9][(b >> 8) & 0xFF] ^ t[8][b & 0xFF] ^
          t[7][c >> 24] ^ t[6][(c >> 16) & 0xFF] ^ t[5][(c >> 8) & 0xFF] ^ t[4][c & 0xFF] ^
          t[3][d >> 24] ^ t[2][(d >> 16) & 0xFF] ^ t[1][(d >> 8) & 0xFF] ^ t[0][d & 0xFF];
    p += 16;
    n -= 16;
  }
  for (; n > 0; --n) crc = t[0][(crc >> 24) ^ *p++] ^ (crc << 8);
  return crc;
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)

namespace {

// The register is the message, as a polynomial over GF(2) with the first byte's top bit as the
// highest term, times x^32 modulo the generator P (the starting value xor-ed into the first
// four bytes). The carry-less path keeps the message folded into 128-bit remainders: a block
// A = Ah x^64 + Al that stands k bits before the end of what has been read so far is replaced
// by Ah (x^(k+64) mod P) + Al (x^k mod P), which is congruent modulo P and again fits 128 bits
// (64-bit times 32-bit products). Four blocks run side by side, 64 bytes apart, so the
// multiplies overlap; at the end the four fold into one and that one, stored as 16 bytes, goes
// through the byte tables with the bytes that did not fill a block: the tables then do the
// final multiplication by x^32 and the reduction.
constexpr std::uint64_t XPowerModP(int k) {
  std::uint32_t r = 1;
  for (int i = 0; i < k; ++i) r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : r << 1;
  return r;
}
static_assert(XPowerModP(31) == 0x80000000u && XPowerModP(32) == kPolynomial);

// The constants that carry a block k bits forward, computed by the compiler.
template <int K>
[[gnu::target("pclmul,ssse3")]] inline __m128i FoldConstants() {
  constexpr std::uint64_t high = XPowerModP(K + 64);
  constexpr std::uint64_t low = XPowerModP(K);
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// The 16 bytes at p as a 128-bit polynomial: byte 0 in the top lane's top byte.
[[gnu::target("pclmul,ssse3")]] inline __m128i LoadBlock(const std::uint8_t* p) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// a carried k bits forward (k given by the constants), plus the block b.
[[gnu::target("pclmul,ssse3")]] inline __m128i Fold(__m128i a, __m128i k, __m128i b) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), b);
}

constexpr std::size_t kStride = 64;

}  // namespace

bool HasCarrylessPath() {
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}

[[gnu::target("pclmul,ssse3")]] std::uint32_t UpdateCarryless(std::uint32_t crc,
                                                              const std::uint8_t* p,
                                                              std::size_t n) {
  if (n < kStride) return UpdatePortable(crc, p, n);
  // The register so far enters xor-ed into the first four bytes.
  __m128i a0 = _mm_xor_si128(LoadBlock(p), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
  __m128i a1 = LoadBlock(p + 16);
  __m128i a2 = LoadBlock(p + 32);
  __m128i a3 = LoadBlock(p + 48);
  p += kStride;
  n -= kStride;
  const __m128i k512 = FoldConstants<512>();
  while (n >= kStride) {
    a0 = Fold(a0, k512, LoadBlock(p));
    a1 = Fold(a1, k512, LoadBlock(p + 16));
    a2 = Fold(a2, k512, LoadBlock(p + 32));
    a3 = Fold(a3, k512, LoadBlock(p + 48));
    p += kStride;
    n -= kStride;
  }
  __m128i a = Fold(a0, FoldConstants<384>(),
                   Fold(a1, FoldConstants<256>(), Fold(a2, FoldConstants<128>(), a3)));
  const __m128i k128 = FoldConstants<128>();
  for (; n >= 16; p += 16, n -= 16) a = Fold(a, k128, LoadBlock(p));
  alignas(16) std::uint8_t rest[16];
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(a, reverse));
  return UpdatePortable(UpdatePortable(0, rest, sizeof rest), p, n);
}

#else

bool HasCarrylessPath() { return false; }

std::uint32_t UpdateCarryless(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  return UpdatePortable(crc, p, n);
}

#endif

}  // namespace crc_internal

namespace {

using UpdateFunction = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::size_t);

// Chosen on the first call of GetCrc, once, also when first calls race.
UpdateFunction Update() {
  static const UpdateFunction update = crc_internal::HasCarrylessPath()
                                           ? &crc_internal::UpdateCarryless
                                           : &crc_internal::UpdatePortable;
  return update;
}

}  // namespace

std::uint32_t UpdateCrc(std::uint32_t crc, const void* data, std::size_t size) {
  return size > 0 ? Update()(crc, static_cast<const std::uint8_t*>(data), size) : crc;
}

std::uint32_t GetCrc(const void* data, std::int32_t size) {
  const std::uint32_t crc = size > 0 ? UpdateCrc(kCrcStart, data, static_cast<std::size_t>(size))
                                     : (static_cast<void>(crc_internal::Tables()), kCrcStart);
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

namespace {
thread_local int tCrcSwitch = -1;  // -1: the process's switch; else ScopedCrcSwitch's answer
}  // namespace

bool IsProtectionSwitchOn() {
  // Read once per process, also when first calls race (a function-local static).
  static const bool enabled = [] {
    const char* value = std::getenv("BMM_CRC_ENABLED");
    return value != nullptr && std::strcmp(value, "0") != 0;
  }();
  return enabled;
}

bool IsCrcEnabled() {
  if (tCrcSwitch >= 0) return tCrcSwitch != 0;
  return IsProtectionSwitchOn();
}

ScopedCrcSwitch::ScopedCrcSwitch(bool on) : previous_(tCrcSwitch) { tCrcSwitch = on ? 1 : 0; }
ScopedCrcSwitch::~ScopedCrcSwitch() { tCrcSwitch = previous_; }

}  // namespace kiv::ctlrsvc::bmm
