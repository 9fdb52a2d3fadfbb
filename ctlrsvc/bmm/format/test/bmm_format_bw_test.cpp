#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.h"

namespace bmm_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

std::shared_ptr<IBitmapFormat> Bw() { return IBitmapFormat::GetFormat(BitmapType::Bw); }

// clang-format off
const Bytes kHeader64x16 = {
    0x59, 0xA6, 0x6A, 0x95,  // magic
    0x00, 0x00, 0x00, 0x40,  // width 64
    0x00, 0x00, 0x00, 0x10,  // height 16
    0x00, 0x00, 0x00, 0x01,  // depth 1
    0x00, 0x00, 0x00, 0x80,  // size 128
    0x00, 0x00, 0x00, 0x00,  // ftype 0
    0x00, 0x00, 0x00, 0x00,  // ctype 0
    0x00, 0x00, 0x00, 0x00,  // csize 0
};
// clang-format on

TEST(BitmapFormatBw, WritesThe64x16GoldenStream) {
  dus::Capture capture;
  BitmapInfo info = MakeInfo(64, 16);
  Bw()->prepareInfo(info);
  EXPECT_EQ(info.getSize(), 128);
  EXPECT_EQ(info.getSizeCompressed(), 128);
  Bytes pixels(128);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  auto stream = MakeStream();
  Bw()->writeData(stream, info, pixels.data());
  Bytes expected = kHeader64x16;
  expected.insert(expected.end(), pixels.begin(), pixels.end());
  EXPECT_THAT(stream->bytes(), ElementsAreArray(expected));
  EXPECT_THAT(capture.records(), IsEmpty());
}

}  // namespace
}  // namespace bmm_test
