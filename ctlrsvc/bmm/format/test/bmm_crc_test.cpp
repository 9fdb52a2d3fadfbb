/*
 * Checks GetCrc against a bit-by-bit computation and, where Boost's CRC is built in, against a
 * second implementation, then fixes the records that GetCrc and CheckCrc leave in a dus::Capture.
 * The capture's level decides which traces exist, so each tracing test makes its capture before
 * the call it examines. IsCrcEnabled is tested through Probe, which starts a helper program under
 * a chosen environment and returns what it printed.
 */
#include "bmm/bmm_crc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dus/capture.h"

#if BMM_HAVE_BOOST_CRC
#include <boost/crc.hpp>
#endif

namespace kiv::ctlrsvc::bmm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The rule itself, one byte at a time, straight from the polynomial.
std::uint32_t BitwiseCrc(const std::uint8_t* p, std::size_t n) {
  // The register starts as all ones and is returned without a final inversion, so zero bytes give
  // 0xFFFFFFFF, the same answer the empty-input test demands of GetCrc.
  std::uint32_t r = 0xFFFFFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    r ^= std::uint32_t{p[i]} << 24;
    // The highest bit goes first: when it is set it is shifted out and the polynomial folded in,
    // so 0x80000000 becomes 0x04C11DB7 after one step.
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
  }
  return r;
}

TEST(GetCrc, CheckValueAndEmptyInput) {
  const char digits[] = "123456789";
  EXPECT_EQ(GetCrc(digits, 9), 0x0376E6E7u);
  EXPECT_EQ(GetCrc(digits, 0), 0xFFFFFFFFu);
  // A null pointer is valid input as long as the length is 0.
  EXPECT_EQ(GetCrc(nullptr, 0), 0xFFFFFFFFu);
}

// Every length from 0 to 64 at every start offset 0 to 7, over data that ends at a page
// boundary followed by an inaccessible page: a read past the end would fault.
TEST(GetCrc, EqualsTheBytewiseRuleForEveryLengthAndAlignmentAndReadsNothingBeyond) {
  const long page = sysconf(_SC_PAGESIZE);
  void* mapping =
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto* base = static_cast<std::uint8_t*>(mapping);
  // Only the second page is closed; the data fills the first, so its last byte is the last one
  // that can be read.
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  std::mt19937 random(42);
  for (long i = 0; i < page; ++i) base[i] = static_cast<std::uint8_t>(random());
  for (int length = 0; length <= 64; ++length) {
    for (int shift = 0; shift < 8; ++shift) {
      // Moving the end back varies the alignment for a given length: length 5 with shift 3 starts
      // 8 bytes before the boundary. With shift 0 a single byte too many faults; with shift 7 it
      // takes eight.
      const std::uint8_t* end = base + page - shift;
      const std::uint8_t* data = end - length;
      EXPECT_EQ(GetCrc(data, length), BitwiseCrc(data, length)) << length << " " << shift;
    }
  }
  munmap(mapping, 2 * page);
}

#if BMM_HAVE_BOOST_CRC
TEST(GetCrc, AgreesWithAnIndependentImplementationOnRandomData) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> data(1 << 16);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  for (int round = 0; round < 200; ++round) {
    const std::size_t offset = random() % 64;
    // The length stays below what is left after the offset, so the range never leaves the buffer;
    // it may be 0.
    const std::size_t length = random() % (data.size() - offset);
    // The parameters after the polynomial are the all-ones start, no final xor, and no bit
    // reflection of input or result, matching BitwiseCrc.
    boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0, false, false> oracle;
    oracle.process_bytes(data.data() + offset, length);
    ASSERT_EQ(GetCrc(data.data() + offset, static_cast<std::int32_t>(length)), oracle.checksum())
        << offset << " " << length;
  }
}
#endif

TEST(GetCrc, TracesItsResultAtLevel3) {
  dus::Capture capture(3);
  const std::uint8_t bytes[4] = {0, 0, 0, 0};
  const std::uint32_t crc = GetCrc(bytes, 4);
  const auto records = capture.records();
  ASSERT_THAT(records, SizeIs(1));
  EXPECT_EQ(records[0].level, 3);
  EXPECT_EQ(records[0].function, "kiv::ctlrsvc::bmm::GetCrc");
  char expected[128];
  // The trace prints the CRC as a signed 32-bit number. Without the inner cast, a value from
  // 0x80000000 up would print as positive where long has 64 bits.
  std::snprintf(expected, sizeof expected, "GetCrc(): [address=%p, size=4, crc=%ld]",
                static_cast<const void*>(bytes), static_cast<long>(static_cast<std::int32_t>(crc)));
  EXPECT_EQ(records[0].text, expected);
}

TEST(CheckCrc, TracesMatchesAndMissingValuesAndReportsAMismatch) {
  dus::Capture capture(3);
  // The arguments are the computed CRC, the one from the stream and the bitmap number. A stream
  // value of 0 counts as missing and is not compared; the computed 0xFFFFFFFF shows as -1.
  CheckCrc(0xFFFFFFFFu, 0, 9);
  CheckCrc(1234, 1234, 9);
  EXPECT_THAT(capture.fatals(), IsEmpty());
  EXPECT_THAT(capture.traces(), ElementsAre("No bitmap crc in stream [bitmap=9, crc=-1]",
                                            "Bitmap crc correct [bitmap=9, crc=1234]"));
  capture.clear();
  CheckCrc(5, 6, 7);
  const auto records = capture.records();
  ASSERT_THAT(records, SizeIs(1));
  EXPECT_EQ(records[0].kind, dus::Kind::kFatal);
  EXPECT_EQ(records[0].code, 11504);
  EXPECT_EQ(records[0].text, "Bitmap crc differs [bitmap=7, oldcrc=6, newcrc=5]");
  EXPECT_EQ(records[0].function, "kiv::ctlrsvc::bmm::CheckCrc");
}

TEST(CheckCrc, NothingIsBuiltWhileLevel3IsOff) {
  dus::Capture capture(2);
  CheckCrc(1, 0, 1);
  CheckCrc(1, 1, 1);
  EXPECT_THAT(capture.records(), IsEmpty());
}

// The switch is read once per process, so each value is tried in a child process of its own:
// the probe prints the switch, then changes the variable and prints it again.
std::string Probe(const char* value) {
  // Failures come back as text that equals no expected output, so the caller's comparison fails
  // and shows the cause.
  const char* dir = std::getenv("BMM_TEST_BINARY_DIR");
  if (dir == nullptr) return "no BMM_TEST_BINARY_DIR";
  // The child inherits this process's environment, so "unset" has to remove the variable
  // explicitly. The quotes let an empty value through as set but empty, which is a different case.
  std::string command = value == nullptr ? "env -u BMM_CRC_ENABLED "
                                         : std::string("env BMM_CRC_ENABLED='") + value + "' ";
  command += BMM_TEST_EMULATOR + std::string(dir) + "/ctlrsvc/bmm/format/test/bmm_crc_switch_probe";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buffer[64] = {};
  const std::size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
  pclose(pipe);
  return std::string(buffer, n);
}

TEST(IsCrcEnabled, OnUnlessMissingOrExactlyZeroAndFixedForTheProcess) {
  struct Case {
    const char* value;
    const char* expected;
  };
  // The first word is the switch at the start, the second after the variable was flipped. With "0"
  // the probe then sets "1"; a switch read again would print "off on".
  const Case cases[] = {{nullptr, "off off"}, {"0", "off off"}, {"1", "on on"},
                        {"", "on on"},        {"00", "on on"},  {"no", "on on"}};
  for (const Case& c : cases)
    EXPECT_EQ(Probe(c.value), c.expected) << (c.value ? c.value : "unset");
}

}  // namespace
}  // namespace kiv::ctlrsvc::bmm
