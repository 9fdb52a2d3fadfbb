/*
 * Tests the uncompressed black and white format, which stores a 32-byte header of eight big-endian
 * fields followed by the raw pixels. A 64 x 16 bitmap of 160 bytes serves as the golden stream: it
 * is written, verified and read back, and the verify cases change its length or one header field.
 * Reports are collected by a dus::Capture that has to exist before the call. Further cases use
 * dimensions near the 32-bit limit, where a wrapped product or sum could make a wrong header look
 * right.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bmm/bmm_bytes.h"
#include "test_support.h"

namespace bmm_test {
namespace {

using kiv::ctlrsvc::bmm::StoreBe32;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::SizeIs;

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

Bytes Pixels(std::size_t n) {
  // The values run 3, 10, 17 and so on. As 7 is odd, all 256 byte values occur before one repeats,
  // so misplaced bytes in the 128 used here show up.
  Bytes pixels(n);
  for (std::size_t i = 0; i < n; ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return pixels;
}

// The 160-byte stream of a 64 x 16 bitmap, as writeData makes it.
Bytes Stream64x16() {
  Bytes bytes = kHeader64x16;
  const Bytes pixels = Pixels(128);
  bytes.insert(bytes.end(), pixels.begin(), pixels.end());
  return bytes;
}

TEST(BitmapFormatBw, ConstantsAndThumbnailRefusal) {
  EXPECT_EQ(Bw()->getHeaderSize(), 32);
  EXPECT_FALSE(Bw()->supportsThumbnails());
  dus::Capture capture;
  BitmapInfo info = MakeInfo(64, 16);
  // One entry is there beforehand, so the size check below shows that the refused call neither
  // adds to the list nor clears it.
  IBitmapFormat::ThumbnailFileList list(1);
  EXPECT_EQ(Bw()->getNextThumbnailFileOffset(info, list), -1);
  auto stream = MakeStream();
  Bw()->addThumbnail(stream, kiv::iface::bmmi::ThumbnailInfo(8, 8, 64), info, list);
  EXPECT_THAT(stream->bytes(), IsEmpty());
  EXPECT_THAT(list, SizeIs(1));
  const auto records = capture.records();
  ASSERT_THAT(records, SizeIs(2));
  EXPECT_EQ(records[0].text, "Format does not support thumbnails");
  EXPECT_EQ(records[0].function, "kiv::ctlrsvc::bmm::BitmapFormatBw::getNextThumbnailFileOffset");
  EXPECT_EQ(records[1].function, "kiv::ctlrsvc::bmm::BitmapFormatBw::addThumbnail");
  EXPECT_THAT(records[1].file, EndsWith("bmm_format_bw.cpp"));
}

// The unnamed namespace keeps this struct, and VerifyCase below, apart from those of the same name
// in the run-length test.
struct PrepareCase {
  const char* name;
  std::int32_t width, height;
  std::int32_t size;
  Texts fatals;
};

// gtest shows a case by its name (printing its bytes would read the struct's padding).
void PrintTo(const PrepareCase& c, std::ostream* os) { *os << c.name; }

class BwPrepareInfo : public ::testing::TestWithParam<PrepareCase> {};

// Both sizes get the same value because the pixels are stored as they are. The size is width / 8 *
// height in whole numbers, also after a report: 12 x 8 gives 1 * 8 = 8, and 9 x 9 gives 1 * 9 = 9.
TEST_P(BwPrepareInfo, StoresSizesAfterAnyReport) {
  const PrepareCase& c = GetParam();
  dus::Capture capture;
  BitmapInfo info = MakeInfo(c.width, c.height);
  Bw()->prepareInfo(info);
  EXPECT_EQ(info.getSize(), c.size);
  EXPECT_EQ(info.getSizeCompressed(), c.size);
  EXPECT_EQ(capture.fatals(), c.fatals);
  for (const auto& r : capture.records())
    EXPECT_EQ(r.function, "kiv::ctlrsvc::bmm::BitmapFormatBw::prepareInfo");
}

// With width 8 a row is one byte, so the size equals the height. 0x7FFFFFE0 + 32 is 0x80000000,
// one more than a signed 32-bit number holds, and 0 is stored; 0x7FFFFFD8 + 32 still fits and is
// the largest height in steps of 8 that does.
INSTANTIATE_TEST_SUITE_P(
    Cases, BwPrepareInfo,
    ::testing::Values(
        PrepareCase{"Ok", 64, 16, 128, {}}, PrepareCase{"Empty", 0, 0, 0, {}},
        PrepareCase{"BadHeight", 96, 12, 144, {"Incorrect height [height=12]"}},
        PrepareCase{"BadWidth", 12, 8, 8, {"Incorrect width [width=12]"}},
        PrepareCase{"NegativeWidth", -8, 8, -8, {"Incorrect width [width=-8]"}},
        PrepareCase{
            "BothBad", 9, 9, 9, {"Incorrect width [width=9]", "Incorrect height [height=9]"}},
        // (W / 8) x H does not fit 32 bits: refused, and no wrapped size is stored.
        PrepareCase{
            "TooLarge", 0x7FFFFFF8, 16, 0, {"Bitmap too large [width=2147483640, height=16]"}},
        // The size fits, but the stream's end (size + 32) would not.
        PrepareCase{"StreamEndTooLarge",
                    8,
                    0x7FFFFFE0,
                    0,
                    {"Bitmap too large [width=8, height=2147483616]"}},
        PrepareCase{"LargestStream", 8, 0x7FFFFFD8, 0x7FFFFFD8, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BitmapFormatBw, WritesThe64x16GoldenStreamThatVerifiesAndReadsBack) {
  dus::Capture capture;
  BitmapInfo info = MakeInfo(64, 16);
  Bw()->prepareInfo(info);
  Bytes pixels = Pixels(128);
  auto stream = MakeStream();
  Bw()->writeData(stream, info, pixels.data());
  EXPECT_THAT(stream->bytes(), ElementsAreArray(Stream64x16()));

  // completeInfo sets the compressed size, 160 - 32 = 128, and leaves the size at 0.
  BitmapInfo completed = MakeInfo(64, 16);
  Bw()->completeInfo(stream, completed);
  EXPECT_EQ(completed.getSizeCompressed(), 128);
  EXPECT_EQ(completed.getSize(), 0);

  // A record of 0 x 0 is not compared with the stream, so both calls must pass.
  EXPECT_TRUE(Bw()->verify(stream, MakeInfo(0, 0)));
  EXPECT_TRUE(Bw()->verify(stream, MakeInfo(64, 16)));

  // From here the same stream goes through readInfo, readData and readCompressedData with no
  // rewind in between, so each call has to find its own place in it.
  BitmapInfo read;
  IBitmapFormat::ThumbnailFileList list;
  Bw()->readInfo(stream, read, list);
  EXPECT_EQ(read.getPixelWidth(), 64);
  EXPECT_EQ(read.getPixelHeight(), 16);
  EXPECT_EQ(read.getSize(), 128);
  EXPECT_EQ(read.getSizeCompressed(), 128);
  ASSERT_EQ(Bw()->getBufferSize(read), 128);
  Bytes back(128), stored(128);
  Bw()->readData(stream, read, back.data());
  Bw()->readCompressedData(stream, read, stored.data());
  EXPECT_EQ(back, pixels);
  EXPECT_EQ(stored, pixels);
  EXPECT_THAT(capture.records(), IsEmpty());
}

TEST(BitmapFormatBw, ReadInfoReportsDifferencesAndStillFillsTheRecord) {
  dus::Capture capture;
  auto stream = MakeStream(Stream64x16());
  stream->bytes()[0] = 0;  // the magic is not examined by readInfo
  BitmapInfo info = MakeInfo(72, 8, BitmapType::Gray);
  IBitmapFormat::ThumbnailFileList list(2);
  Bw()->readInfo(stream, info, list);
  // The type in the record is reported but kept, while width, height and sizes are overwritten
  // with those of the stream.
  EXPECT_THAT(capture.fatals(), ElementsAre("Bitmap type differs [existing=3, new=0]",
                                            "Bitmap width differs [existing=72, new=64]",
                                            "Bitmap height differs [existing=8, new=16]"));
  EXPECT_EQ(info.getType(), BitmapType::Gray);
  EXPECT_EQ(info.getPixelWidth(), 64);
  EXPECT_EQ(info.getPixelHeight(), 16);
  EXPECT_EQ(info.getSize(), 128);
  EXPECT_EQ(info.getSizeCompressed(), 128);
  EXPECT_THAT(list, SizeIs(2));
}

// Describes one change to the golden stream and the trace that verify must leave. The length is
// applied first and the field after it, so a case that replaces a field must keep the stream long
// enough to hold it.
struct VerifyCase {
  const char* name;
  std::size_t length;  // bytes of the 160-byte stream kept (longer: zero bytes appended)
  int field;           // header field (0 to 7) replaced, or -1
  std::uint32_t value;
  std::int32_t recordWidth, recordHeight;
  const char* trace;  // nullptr: verify answers true
};

void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class BwVerify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(BwVerify, ChecksInOrder) {
  const VerifyCase& c = GetParam();
  Bytes bytes = Stream64x16();
  bytes.resize(c.length);
  // Fields are four bytes each, high byte first, so field 4, the size, starts at byte 16.
  if (c.field >= 0) StoreBe32(bytes.data() + 4 * c.field, c.value);
  dus::Capture capture;
  const bool ok = Bw()->verify(MakeStream(bytes), MakeInfo(c.recordWidth, c.recordHeight));
  EXPECT_THAT(capture.fatals(), IsEmpty());
  if (c.trace == nullptr) {
    EXPECT_TRUE(ok);
    EXPECT_THAT(capture.traces(), IsEmpty());
  } else {
    EXPECT_FALSE(ok);
    EXPECT_THAT(capture.traces(), ElementsAre(c.trace));
    for (const auto& r : capture.records()) {
      EXPECT_EQ(r.level, 2);
      EXPECT_EQ(r.function, "kiv::ctlrsvc::bmm::BitmapFormatBw::verify");
    }
  }
}

// Only the first failing check is traced. Width 60 also makes the size wrong, 60 / 8 * 16 = 112
// instead of 128, yet the width alone is reported. BadMagic holds the right four bytes in reverse
// order, and in OtherWidth the record's height 0 is not compared.
INSTANTIATE_TEST_SUITE_P(
    Cases, BwVerify,
    ::testing::Values(
        VerifyCase{"Valid", 160, -1, 0, 0, 0, nullptr},
        VerifyCase{"ValidForItsDimensions", 160, -1, 0, 64, 16, nullptr},
        VerifyCase{"TooSmall", 31, -1, 0, 0, 0, "Stream too small [size=31]"},
        VerifyCase{"BadMagic", 160, 0, 0x956AA659, 0, 0, "Incorrect magic tag [tag=0x956aa659]"},
        VerifyCase{"WidthNotMultipleOf8", 160, 1, 60, 0, 0, "Incorrect width [width=60]"},
        VerifyCase{"NegativeWidth", 160, 1, 0xFFFFFFF8, 0, 0, "Incorrect width [width=-8]"},
        VerifyCase{"HeightNotMultipleOf8", 160, 2, 9, 0, 0, "Incorrect height [height=9]"},
        VerifyCase{"NegativeHeight", 160, 2, 0x80000000, 0, 0,
                   "Incorrect height [height=-2147483648]"},
        VerifyCase{"OtherWidth", 160, -1, 0, 72, 0, "Inconsistent width [expected=72, actual=64]"},
        VerifyCase{"OtherHeight", 160, -1, 0, 64, 8, "Inconsistent height [expected=8, actual=16]"},
        VerifyCase{"SizeDiffers", 160, 4, 127, 0, 0,
                   "Incorrect size in header [size=127, expected=128, width=64, height=16]"},
        VerifyCase{"OneByteLonger", 161, -1, 0, 0, 0,
                   "Incorrect stream size [size=161, expected=160]"},
        VerifyCase{"Truncated", 159, -1, 0, 0, 0, "Incorrect stream size [size=159, expected=160]"},
        VerifyCase{"Depth8", 160, 3, 8, 0, 0,
                   "Incorrect header [depth=8, ftype=0, ctype=0, csize=0]"},
        VerifyCase{"StandardRasterType", 160, 5, 1, 0, 0,
                   "Incorrect header [depth=1, ftype=1, ctype=0, csize=0]"},
        VerifyCase{"ColourMap", 160, 7, 768, 0, 0,
                   "Incorrect header [depth=1, ftype=0, ctype=0, csize=768]"}),
    [](const auto& info) { return std::string(info.param.name); });

// Header arithmetic in 32 bits would wrap for these and could let a bad stream pass.
TEST(BitmapFormatBw, HostileHeaderArithmeticFailsItsCheck) {
  dus::Capture capture;
  {
    // (W / 8) x H = 2^31 wraps to a negative 32-bit value.
    Bytes bytes = kHeader64x16;
    // 65536 / 8 * 262144 is 2^31, and the size field holds the same 32-bit pattern. Compared in 32
    // bits the two would be equal; only the wider product tells them apart.
    StoreBe32(bytes.data() + 4, 0x10000);
    StoreBe32(bytes.data() + 8, 0x40000);
    StoreBe32(bytes.data() + 16, 0x80000000u);
    EXPECT_FALSE(Bw()->verify(MakeStream(bytes), MakeInfo(0, 0)));
  }
  {
    // size + 32 wraps; the size itself matches the dimensions.
    Bytes bytes = kHeader64x16;
    // 16 / 8 * 0x3FFFFFF8 = 0x7FFFFFF0 matches the size field, so the size check passes and the
    // stream length has to catch it.
    StoreBe32(bytes.data() + 4, 16);
    StoreBe32(bytes.data() + 8, 0x3FFFFFF8);
    StoreBe32(bytes.data() + 16, 0x7FFFFFF0);
    EXPECT_FALSE(Bw()->verify(MakeStream(bytes), MakeInfo(0, 0)));
  }
  // The numbers are printed in 32 bits, which is why size and expected look the same in the first
  // text, and why 0x7FFFFFF0 + 32 shows as -2147483632 in the second.
  EXPECT_THAT(
      capture.traces(),
      ElementsAre("Incorrect size in header [size=-2147483648, expected=-2147483648, width=65536, "
                  "height=262144]",
                  "Incorrect stream size [size=32, expected=-2147483632]"));
}

TEST(BitmapFormatBw, HeaderOfAnEmptyBitmapVerifies) {
  BitmapInfo info = MakeInfo(0, 0);
  Bw()->prepareInfo(info);
  auto stream = MakeStream();
  // The size is 0, so there are no pixels to fetch and the null pointer is acceptable here. The
  // stream then consists of the header alone.
  Bw()->writeData(stream, info, nullptr);
  EXPECT_THAT(stream->bytes(), SizeIs(32));
  EXPECT_TRUE(Bw()->verify(stream, info));
}

TEST(BitmapFormatBw, FailingVerifyBuildsNothingWhenTracingIsOff) {
  // At level 0 the level 2 traces of verify are off; the 31 bytes are still refused, but no record
  // is made.
  dus::Capture capture(0);
  EXPECT_FALSE(Bw()->verify(MakeStream(Bytes(31)), MakeInfo(0, 0)));
  EXPECT_THAT(capture.records(), IsEmpty());
}

}  // namespace
}  // namespace bmm_test
