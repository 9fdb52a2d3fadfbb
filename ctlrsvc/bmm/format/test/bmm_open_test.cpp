// OpenBitmap: the type from the leading bytes and the record as readInfo fills it, for every
// type; streams that name no type, are cut short or break their layout's rules give a failed
// verdict and leave the record alone; nothing is reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bmm/bitmap_check.h"
#include "bmm/bitmap_read.h"
#include "test_support.h"

namespace bmm_test {
namespace {

using kiv::ctlrsvc::bmm::CheckValue;
using kiv::ctlrsvc::bmm::Finding;
using kiv::ctlrsvc::bmm::OpenBitmap;
using kiv::ctlrsvc::bmm::RawBytes;
using kiv::ctlrsvc::bmm::ReadVerdict;
using kiv::iface::bmmi::ThumbnailFileInfo;
using kiv::iface::bmmi::ThumbnailInfo;

Bytes Page(BitmapType type, std::int32_t width, std::int32_t height) {
  Bytes page(static_cast<std::size_t>(RawBytes(type, width, height)));
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 7 % 13);
  return page;
}

// The stream of a `width` x `height` page of `type`, a check value stored where the type has one.
Bytes Written(BitmapType type, std::int32_t width, std::int32_t height) {
  BitmapInfo info = MakeInfo(width, height, type);
  info.setSize(static_cast<std::int32_t>(RawBytes(type, width, height)));
  IBitmapFormat::GetFormat(type)->prepareInfo(info);
  Bytes page = Page(type, width, height);
  auto stream = MakeStream();
  kiv::ctlrsvc::bmm::WriteBitmap(stream, info, page.data(), CheckValue::kStore);
  return stream->bytes();
}

struct TypeCase {
  const char* name;
  BitmapType type;
  std::int32_t width, height;
};

const TypeCase kTypes[] = {
    {"Bw", BitmapType::Bw, 64, 24},        {"Mll", BitmapType::BwMll, 96, 64},
    {"Rl32", BitmapType::BwRl32, 96, 64},  {"Gray", BitmapType::Gray, 24, 8},
    {"Rgb", BitmapType::Rgb, 24, 8},       {"Cmyk", BitmapType::Cmyk, 24, 8},
    {"Rl64", BitmapType::BwRl64, 128, 64}, {"Ycc", BitmapType::Ycc, 48, 16},
};

class OpenEveryType : public testing::TestWithParam<TypeCase> {};

TEST_P(OpenEveryType, FillsTheRecordAsReadInfoWithTheTypeAndReportsNothing) {
  const TypeCase& c = GetParam();
  const Bytes bytes = Written(c.type, c.width, c.height);
  // What readInfo gives a record whose type was right.
  BitmapInfo expected = MakeInfo(0, 0, c.type);
  IBitmapFormat::ThumbnailFileList none;
  IBitmapFormat::GetFormat(c.type)->readInfo(MakeStream(bytes), expected, none);

  // A record left from another page: its type and dimensions are not the stream's.
  BitmapInfo info = MakeInfo(8, 8, c.type == BitmapType::Bw ? BitmapType::Gray : BitmapType::Bw);
  info.setBitmapId(17);
  dus::Capture capture;
  const ReadVerdict verdict = OpenBitmap(MakeStream(bytes), info);
  EXPECT_TRUE(verdict.passed()) << verdict.text;
  EXPECT_TRUE(verdict.text.empty());
  EXPECT_EQ(verdict.firstLine, -1);
  EXPECT_THAT(capture.records(), testing::IsEmpty());
  EXPECT_EQ(info.getType(), c.type);
  EXPECT_EQ(info.getPixelWidth(), c.width);
  EXPECT_EQ(info.getPixelHeight(), c.height);
  EXPECT_EQ(info.getSize(), expected.getSize());
  EXPECT_EQ(info.getSizeCompressed(), expected.getSizeCompressed());
  EXPECT_EQ(info.getBitmapId(), 17) << "what the header does not carry stays the caller's";
}

INSTANTIATE_TEST_SUITE_P(AllTypes, OpenEveryType, testing::ValuesIn(kTypes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenBitmap, CmykThumbnailsAsTheDirectoryHoldsThem) {
  auto format = IBitmapFormat::GetFormat(BitmapType::Cmyk);
  BitmapInfo info = MakeInfo(8, 4, BitmapType::Cmyk);
  info.setSize(128);
  format->prepareInfo(info);
  Bytes page = Page(BitmapType::Cmyk, 8, 4);
  auto stream = MakeStream();
  format->writeData(stream, info, page.data());
  IBitmapFormat::ThumbnailFileList list;
  format->addThumbnail(stream, ThumbnailInfo(2, 2, 12), info, list);
  ASSERT_EQ(list.size(), 1u);
  const Bytes thumbnail(12, 0x5A);
  stream->seek(list[0].getOffset());
  stream->write(thumbnail.data(), 12);

  BitmapInfo opened;
  std::vector<ThumbnailFileInfo> thumbnails = {ThumbnailFileInfo(9, 9, 9, 9)};
  ASSERT_TRUE(OpenBitmap(MakeStream(stream->bytes()), opened, &thumbnails).passed());
  ASSERT_EQ(thumbnails.size(), 1u);
  EXPECT_EQ(thumbnails[0].getOffset(), 4136);
  EXPECT_EQ(thumbnails[0].getWidth(), 2);
  EXPECT_EQ(thumbnails[0].getHeight(), 2);
  EXPECT_EQ(thumbnails[0].getSize(), 12);
  ASSERT_EQ(opened.getThumbnails().size(), 1u);
  EXPECT_EQ(opened.getThumbnails()[0].getSize(), 12);

  // Another type's stream empties a list it is given.
  ASSERT_TRUE(
      OpenBitmap(MakeStream(Written(BitmapType::Gray, 8, 8)), opened, &thumbnails).passed());
  EXPECT_THAT(thumbnails, testing::IsEmpty());
}

// Opening reads the header: a stored check value is compared by the read that follows, not
// here, whatever the protection switch says.
TEST(OpenBitmapCrcOn, ComparesNoCheckValue) {
  if (!kiv::ctlrsvc::bmm::IsProtectionSwitchOn()) GTEST_SKIP() << "runs with BMM_CRC_ENABLED=1";
  for (const BitmapType type : {BitmapType::BwMll, BitmapType::BwRl32}) {
    Bytes bytes = Written(type, 96, 64);
    bytes[bytes.size() / 2] ^= 0x01;
    BitmapInfo info;
    dus::Capture capture;
    EXPECT_TRUE(OpenBitmap(MakeStream(bytes), info).passed());
    EXPECT_THAT(capture.records(), testing::IsEmpty());
  }
}

TEST(OpenBitmap, StreamsItCannotOpenGiveTheFindingAndLeaveTheRecord) {
  Bytes gray = Written(BitmapType::Gray, 24, 8);
  Bytes cut = gray;
  cut.pop_back();
  Bytes badWidth = Written(BitmapType::Bw, 64, 24);
  badWidth[7] = 63;  // width 63: not a multiple of 8
  struct Case {
    const char* what;
    Bytes bytes;
    Finding finding;
    const char* text;
  };
  // clang-format off
  const Case cases[] = {
      {"empty", {}, Finding::kType, "not a bitmap stream: too short to carry a type (0 bytes)"},
      {"unknown", {'J', 'U', 'N', 'K', 0, 0, 0, 0}, Finding::kType,
       "not a bitmap stream: unknown identification 0x4a554e4b \"JUNK\""},
      {"rl align", {'M', 'K', 'R', 'O', 0, 0, 0, 24,  0, 0, 0, 0,  0, 0, 0, 0,
                    0, 0, 0, 48,  0, 0, 0, 0}, Finding::kType,
       "not a bitmap stream: run-length header with align 48 (32 or 64 expected)"},
      {"cut", cut, Finding::kTruncated, "truncated: header says 208 bytes, file holds 207"},
      {"header", badWidth, Finding::kHeader, "Incorrect width [width=63]"},
  };
  // clang-format on
  for (const Case& c : cases) {
    BitmapInfo info = MakeInfo(16, 16, BitmapType::Rgb);
    std::vector<ThumbnailFileInfo> thumbnails = {ThumbnailFileInfo(1, 1, 3, 4136)};
    dus::Capture capture;
    const ReadVerdict verdict = OpenBitmap(MakeStream(c.bytes), info, &thumbnails);
    EXPECT_EQ(verdict.finding, c.finding) << c.what;
    EXPECT_EQ(verdict.text, c.text) << c.what;
    EXPECT_EQ(verdict.firstLine, 0) << c.what;
    EXPECT_THAT(capture.records(), testing::IsEmpty()) << c.what;
    EXPECT_EQ(info.getType(), BitmapType::Rgb) << c.what;
    EXPECT_EQ(info.getPixelWidth(), 16) << c.what;
    EXPECT_EQ(thumbnails.size(), 1u) << c.what;
  }
}

}  // namespace
}  // namespace bmm_test
