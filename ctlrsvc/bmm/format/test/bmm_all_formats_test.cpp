#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.h"

namespace bmm_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

TEST(AllFormats, SameObjectPerTypeAndKeptWhenCallersLetGo) {
  const IBitmapFormat* first = IBitmapFormat::GetFormat(BitmapType::Bw).get();
  ASSERT_NE(first, nullptr);
  // Every caller pointer is gone here; the registry still holds the instance.
  EXPECT_EQ(IBitmapFormat::GetFormat(BitmapType::Bw).get(), first);
  EXPECT_GE(IBitmapFormat::GetFormat(BitmapType::Bw).use_count(), 2);
}

TEST(AllFormats, UnsupportedTypesGiveAReportAndAnEmptyPointer) {
  dus::Capture capture;
  for (int type : {8, 255, -1, 0x7FFFFFFF})
    EXPECT_EQ(IBitmapFormat::GetFormat(static_cast<BitmapType>(type)), nullptr) << type;
  EXPECT_THAT(capture.fatals(),
              ElementsAre("Unsupported bitmap type [type=8]", "Unsupported bitmap type [type=255]",
                          "Unsupported bitmap type [type=-1]",
                          "Unsupported bitmap type [type=2147483647]"));
  const auto records = capture.records();
  ASSERT_THAT(records, SizeIs(4));
  EXPECT_EQ(records[0].function, "kiv::ctlrsvc::bmm::AllFormats::getBitmapFormat");
  EXPECT_THAT(records[0].file, ::testing::EndsWith("bmm_all_formats.cpp"));
  capture.clear();
  EXPECT_NE(IBitmapFormat::GetFormat(BitmapType::Bw), nullptr);
  EXPECT_THAT(capture.records(), IsEmpty());
}

}  // namespace
}  // namespace bmm_test
