// MemoryBitmapStream::write: overwrite inside the stream, grow at its end, zero-fill a gap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bmm/memory_bitmap_stream.h"

namespace {

using kiv::ctlrsvc::bmm::MemoryBitmapStream;
using testing::ElementsAreArray;
using Bytes = std::vector<std::uint8_t>;

struct Case {
  const char* name;
  std::int32_t position;
  Bytes expected;  // the stream after writing AA BB CC at `position` into 01 02 03 04
};

// Each case runs as its own test on a fresh four-byte stream.
class MemoryStreamWriteTest : public testing::TestWithParam<Case> {};

TEST_P(MemoryStreamWriteTest, WritesThreeBytes) {
  const Case& c = GetParam();
  MemoryBitmapStream stream(Bytes{0x01, 0x02, 0x03, 0x04});
  const std::uint8_t data[] = {0xAA, 0xBB, 0xCC};
  stream.seek(c.position);
  EXPECT_EQ(stream.write(data, 3), 3);
  // The position moves by the full count, whether bytes were overwritten or appended.
  EXPECT_EQ(stream.position(), c.position + 3);
  EXPECT_THAT(stream.bytes(), ElementsAreArray(c.expected));
}

// The positions cover each split of the three bytes: all inside, two inside and one appended, all
// appended, and all appended after two zeros.
const Case kCases[] = {
    {"Inside", 0, {0xAA, 0xBB, 0xCC, 0x04}},
    {"OverTheEnd", 2, {0x01, 0x02, 0xAA, 0xBB, 0xCC}},
    {"AtTheEnd", 4, {0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB, 0xCC}},
    {"BehindAGap", 6, {0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0xAA, 0xBB, 0xCC}},
};

// Uses the case name as the test's suffix, so names must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Positions, MemoryStreamWriteTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryStreamWriteTest, WritesNothingForACountOfZeroOrLess) {
  MemoryBitmapStream stream(Bytes{0x01});
  const std::uint8_t data[] = {0xAA};
  // Position 3 lies past the single byte, so a gap filled in spite of the count would show in the
  // bytes.
  stream.seek(3);
  EXPECT_EQ(stream.write(data, 0), 0);
  EXPECT_EQ(stream.write(data, -1), 0);
  EXPECT_THAT(stream.bytes(), ElementsAreArray(Bytes{0x01}));
}

}  // namespace
