/*
 * Checks the lookup of bitmap formats by type: a type gives the same object on every request,
 * eight types give eight different objects, and an unsupported type gives null and a fatal report.
 * The tests that expect reports open a dus::Capture first and compare texts and function names, so
 * rewording a report or moving it to another class breaks them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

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
  // The temporary pointer is one owner itself, so a count of 2 shows that another owner exists.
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
  // Drops the four refusals, so the last check sees only what the lookup of a supported type
  // reports.
  capture.clear();
  EXPECT_NE(IBitmapFormat::GetFormat(BitmapType::Bw), nullptr);
  EXPECT_THAT(capture.records(), IsEmpty());
}

// Every type the library serves: one object per type, shared by every request, none shared
// between types; thumbnails for CMYK only, refused by all others under the class whose method
// refuses (the run-length base class for both run-length types).
TEST(AllFormats, AllEightTypesAreServed) {
  struct Case {
    BitmapType type;
    const char* reportingClass;
  };
  const Case cases[] = {
      {BitmapType::Bw, "BitmapFormatBw"},       {BitmapType::BwMll, "BitmapFormatBwMll"},
      {BitmapType::BwRl32, "BitmapFormatBwRl"}, {BitmapType::Gray, "BitmapFormatGray"},
      {BitmapType::Rgb, "BitmapFormatRgb"},     {BitmapType::Cmyk, "BitmapFormatCmyk"},
      {BitmapType::BwRl64, "BitmapFormatBwRl"}, {BitmapType::Ycc, "BitmapFormatYcc"},
  };
  // Lives across all cases, so an object served for two types fails the insert. Comparing bare
  // addresses works because the objects outlive each case's pointer.
  std::set<const IBitmapFormat*> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // A new capture for each type, so the record counts below belong to that type alone.
    dus::Capture capture;
    const auto format = IBitmapFormat::GetFormat(c.type);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(IBitmapFormat::GetFormat(c.type), format);
    EXPECT_TRUE(seen.insert(format.get()).second);
    const bool cmyk = c.type == BitmapType::Cmyk;
    EXPECT_EQ(format->supportsThumbnails(), cmyk);
    // A refusal returns -1 and leaves one report. Asking supportsThumbnails() before it must leave
    // none, or the count below would be 2.
    EXPECT_EQ(format->getNextThumbnailFileOffset(BitmapInfo(), {}), cmyk ? 4136 : -1);
    const auto records = capture.records();
    if (cmyk) {
      EXPECT_THAT(records, IsEmpty());
    } else {
      ASSERT_THAT(records, SizeIs(1));
      EXPECT_EQ(records[0].text, "Format does not support thumbnails");
      EXPECT_EQ(records[0].function, std::string("kiv::ctlrsvc::bmm::") + c.reportingClass +
                                         "::getNextThumbnailFileOffset");
    }
  }
}

}  // namespace
}  // namespace bmm_test
