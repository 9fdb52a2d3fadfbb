// The two forms of the CRC register update: the carry-less multiply path must give the
// portable tables' result for every length and alignment, and GetCrc whichever it picked.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bmm/bmm_crc.h"
#include "bmm_crc_internal.h"

namespace {

namespace crc = kiv::ctlrsvc::bmm::crc_internal;
using kiv::ctlrsvc::bmm::GetCrc;

// One bit at a time, straight from the polynomial: shares nothing with the code under test.
std::uint32_t BitwiseCrc(std::uint32_t r, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    r ^= std::uint32_t{p[i]} << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
  }
  return r;
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// Every length 0..300 at offsets 0..15 of a buffer, and a few longer lengths: each input is
// copied into an allocation of exactly its size, so ASan sees a read of one byte too many.
TEST(CrcSpeedTest, CarrylessAndPortableAgreeOverLengthsAndAlignments) {
  if (!crc::HasCarrylessPath()) GTEST_SKIP() << "no carry-less multiply on this processor";
  const std::vector<std::uint8_t> source = RandomBytes(4096 + 64, 8);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {511u, 512u, 513u, 1023u, 4095u, 4096u}) lengths.push_back(n);
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t n : lengths) {
      std::vector<std::uint8_t> exact(source.begin() + offset, source.begin() + offset + n);
      const std::uint32_t start = 0xFFFFFFFFu ^ static_cast<std::uint32_t>(n * 0x9E3779B9u);
      const std::uint32_t expected = BitwiseCrc(start, exact.data(), n);
      ASSERT_EQ(crc::UpdatePortable(start, exact.data(), n), expected)
          << "length " << n << ", offset " << offset;
      ASSERT_EQ(crc::UpdateCarryless(start, exact.data(), n), expected)
          << "length " << n << ", offset " << offset;
    }
  }
}

// Inputs that stress the folding: all ones, all zeros, and a single set bit at each end.
TEST(CrcSpeedTest, CarrylessAgreesOnExtremePatterns) {
  if (!crc::HasCarrylessPath()) GTEST_SKIP() << "no carry-less multiply on this processor";
  for (std::size_t n : {64u, 65u, 127u, 128u, 200u, 1000u}) {
    std::vector<std::vector<std::uint8_t>> patterns = {
        std::vector<std::uint8_t>(n, 0x00), std::vector<std::uint8_t>(n, 0xFF),
        std::vector<std::uint8_t>(n, 0x00), std::vector<std::uint8_t>(n, 0x00)};
    patterns[2].front() = 0x80;
    patterns[3].back() = 0x01;
    for (const auto& bytes : patterns)
      for (std::uint32_t start : {0u, 0xFFFFFFFFu})
        EXPECT_EQ(crc::UpdateCarryless(start, bytes.data(), n), BitwiseCrc(start, bytes.data(), n))
            << "length " << n;
  }
}

// GetCrc, through whichever path it chose, over a long odd-sized input at an odd address.
TEST(CrcSpeedTest, GetCrcMatchesTheBitwiseRuleOnALongInput) {
  const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  ASSERT_EQ(BitwiseCrc(0xFFFFFFFFu, digits, sizeof digits), 0x0376E6E7u);  // published check
  const std::vector<std::uint8_t> bytes = RandomBytes(100003, 9);
  EXPECT_EQ(GetCrc(bytes.data() + 1, 100001), BitwiseCrc(0xFFFFFFFFu, bytes.data() + 1, 100001));
}

}  // namespace
