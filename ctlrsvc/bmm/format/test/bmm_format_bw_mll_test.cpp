/*
 * Checks the MLL bitmap format from outside, through the calls a user of IBitmapFormat makes. On
 * the way out, prepareInfo sets the pixel size in a BitmapInfo, getBufferSize gives the buffer
 * length, and writeData puts down 16 header bytes, the code stream and a 4-byte trailer. On the
 * way back, readInfo fills a record from the header, then readData decodes or readCompressedData
 * copies the codes; verify judges the stream's structure. The BitmapInfo carries the sizes between
 * these calls, and dus::Capture collects what they report. Tests that compare zero trailers need
 * CRC checking off, while the fixture at the end needs it on.
 */
#include "bmm_format_bw_mll.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bmm/bmm_bytes.h"
#include "bmm/bmm_crc.h"
#include "mll_test_bitmaps.h"
#include "test_support.h"

namespace bmm_test {
namespace {

using kiv::ctlrsvc::bmm::BitmapFormatBwMll;
using kiv::ctlrsvc::bmm::GetCrc;
using kiv::ctlrsvc::bmm::IsCrcEnabled;
using kiv::ctlrsvc::bmm::StoreLe32;
using kiv::ctlrsvc::bmm::StoreLeI32;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::IsEmpty;

// Repeated calls return the same object, as ConstantsAndThumbnailRefusal checks, so a test can
// fetch the format afresh for each step. What carries over from step to step is the BitmapInfo and
// the stream.
std::shared_ptr<IBitmapFormat> Mll() { return IBitmapFormat::GetFormat(BitmapType::BwMll); }

BitmapInfo MllInfo(std::int32_t width, std::int32_t height) {
  return MakeInfo(width, height, BitmapType::BwMll);
}

// clang-format off
const Bytes kZeros32x32 = {
    0x4D, 0x4C, 0x4C, 0x04,  // marker "MLL" 4
    0x14, 0x00, 0x00, 0x00,  // data end 20
    0x20, 0x00, 0x00, 0x00,  // width 32
    0x20, 0x00, 0x00, 0x00,  // height 32
    0x00, 0x00, 0x17, 0x3F,  // one control word: codes 63, 23
    0x00, 0x00, 0x00, 0x00,  // trailer: no CRC
};
// Differs from kZeros32x32 in the trailer alone. The CRC is stored low byte first, so 3F E8 E7 0C
// reads as 0x0CE7E83F, which is the 216524863 in the messages expected further down.
const Bytes kZeros32x32Crc = {
    0x4D, 0x4C, 0x4C, 0x04,  // marker
    0x14, 0x00, 0x00, 0x00,  // data end 20
    0x20, 0x00, 0x00, 0x00,  // width 32
    0x20, 0x00, 0x00, 0x00,  // height 32
    0x00, 0x00, 0x17, 0x3F,  // codes 63, 23
    0x3F, 0xE8, 0xE7, 0x0C,  // trailer: CRC 0x0CE7E83F of the four data bytes
};
// clang-format on

// The pixel bytes of a bitmap and the buffer writeData takes: one scanline more.
Bytes Pixels(const WordBitmap& b) { return b.bytes(0); }

// Goes through the full writing order: prepareInfo must come first because the buffer is sized
// from the prepared record. The trailer in the result depends on whether CRC checking is on.
Bytes WriteZeros32x32() {
  BitmapInfo info = MllInfo(32, 32);
  Mll()->prepareInfo(info);
  Bytes pixels(static_cast<std::size_t>(Mll()->getBufferSize(info)), 0);
  auto stream = MakeStream();
  Mll()->writeData(stream, info, pixels.data());
  return stream->bytes();
}

TEST(BitmapFormatBwMll, WritesThe32x32ZeroGoldenStream) {
  // With CRC checking on, the trailer would hold a checksum instead of zeros and the byte
  // comparison below would not hold.
  if (IsCrcEnabled()) GTEST_SKIP() << "CRC checking is on";
  dus::Capture capture;
  BitmapInfo info = MllInfo(32, 32);
  Mll()->prepareInfo(info);
  // A line of 32 pixels takes 4 bytes, so the size is 4 * 32 = 128. The buffer is one scanline
  // longer, 132 bytes.
  EXPECT_EQ(info.getSize(), 128);
  Bytes pixels(static_cast<std::size_t>(Mll()->getBufferSize(info)), 0);
  auto stream = MakeStream();
  Mll()->writeData(stream, info, pixels.data());
  EXPECT_THAT(stream->bytes(), ElementsAreArray(kZeros32x32));
  EXPECT_EQ(info.getSizeCompressed(), 4);
  EXPECT_THAT(capture.records(), IsEmpty());
  // writeData has stored 4, the code alone. The finished stream is 24 bytes long, and less the 16
  // of the header that leaves the 8 expected here. A reader can therefore meet either value in a
  // record; MllMismatch covers both.
  Mll()->completeInfo(stream, info);
  EXPECT_EQ(info.getSizeCompressed(), 8);  // the trailer counts as data here
  EXPECT_EQ(info.getSize(), 128);
}

TEST(BitmapFormatBwMll, ConstantsAndThumbnailRefusal) {
  dus::Capture capture;
  EXPECT_EQ(Mll()->getHeaderSize(), 16);
  EXPECT_FALSE(Mll()->supportsThumbnails());
  EXPECT_NE(dynamic_cast<BitmapFormatBwMll*>(Mll().get()), nullptr);
  // Equal pointers mean that the factory hands out one shared instance, not a new object for each
  // call.
  EXPECT_EQ(Mll(), Mll());
  BitmapInfo info = MllInfo(32, 32);
  IBitmapFormat::ThumbnailFileList list;
  EXPECT_EQ(Mll()->getNextThumbnailFileOffset(info, list), -1);
  Mll()->addThumbnail(MakeStream(), {}, info, list);
  // The two refused calls must each leave one record, in call order, and the list stays empty. The
  // -1 above is the answer that stands for no offset.
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "Format does not support thumbnails");
  EXPECT_EQ(records[0].function,
            "kiv::ctlrsvc::bmm::BitmapFormatBwMll::getNextThumbnailFileOffset");
  EXPECT_EQ(records[1].function, "kiv::ctlrsvc::bmm::BitmapFormatBwMll::addThumbnail");
  EXPECT_THAT(records[1].file, EndsWith("bmm_format_bw_mll.cpp"));
  EXPECT_EQ(records[1].code, 11504);
  EXPECT_THAT(list, IsEmpty());
}

struct PrepareCase {
  std::string name;
  std::int32_t width;
  std::int32_t height;
  // Expected pixel bytes, width / 8 * height; 0 when that product does not fit 32 bits.
  std::int32_t size;
  // The size plus one more scanline of width / 8 bytes, or 0 when the size is refused.
  std::int32_t bufferSize;
  Texts fatals;
};

class MllPrepare : public ::testing::TestWithParam<PrepareCase> {};

// Misalignment is reported but does not stop the size from being stored: 48 x 32 still gives 6 *
// 32 = 192, and 198 with the extra scanline.
TEST_P(MllPrepare, StoresTheSizeAndReportsMisalignment) {
  const PrepareCase& c = GetParam();
  dus::Capture capture;
  BitmapInfo info = MllInfo(c.width, c.height);
  // An arbitrary value to show that prepareInfo leaves the compressed size alone.
  info.setSizeCompressed(77);
  Mll()->prepareInfo(info);
  EXPECT_EQ(info.getSize(), c.size);
  EXPECT_EQ(info.getSizeCompressed(), 77);
  EXPECT_EQ(Mll()->getBufferSize(info), c.bufferSize);
  EXPECT_EQ(capture.fatals(), c.fatals);
  // getBufferSize has run by now as well, so this also shows that it reports nothing of its own,
  // even for the size that is too large.
  for (const auto& r : capture.records())
    EXPECT_EQ(r.function, "kiv::ctlrsvc::bmm::BitmapFormatBwMll::prepareInfo");
}

// Both dimensions are checked separately, so one record can give two reports, width first. Zero
// and negative multiples of 32 pass the alignment check: -32 x 64 gives -4 * 64 = -256, and -260
// with the scanline. For TooLarge, 134217728 bytes a line times 64 lines is far beyond 32 bits, so
// the size becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Dimensions, MllPrepare,
    ::testing::ValuesIn(std::vector<PrepareCase>{
        {"Aligned", 64, 32, 256, 264, {}},
        {"MisalignedWidth",
         48,
         32,
         192,
         198,
         {"misaligned width for mll format [width=48, align=32]"}},
        {"MisalignedHeight",
         64,
         40,
         320,
         328,
         {"misaligned height for mll format [height=40, align=32]"}},
        {"Both",
         40,
         10,
         50,
         55,
         {"misaligned width for mll format [width=40, align=32]",
          "misaligned height for mll format [height=10, align=32]"}},
        {"Empty", 0, 0, 0, 0, {}},
        {"NegativeMultiples", -32, 64, -256, -260, {}},
        {"TooLarge", 0x40000000, 64, 0, 0, {"Bitmap too large [width=1073741824, height=64]"}},
    }),
    [](const auto& info) { return info.param.name; });

TEST(BitmapFormatBwMll, ReadInfoReportsDifferencesAndStoresAll) {
  dus::Capture capture;
  // Each property is set to something other than what the stream holds, so that every comparison
  // in readInfo has to report.
  BitmapInfo info = MakeInfo(64, 96, BitmapType::Bw);
  IBitmapFormat::ThumbnailFileList list;
  Bytes bytes = kZeros32x32;
  bytes[3] = 0x07;  // readInfo does not look at the marker
  Mll()->readInfo(MakeStream(bytes), info, list);
  EXPECT_THAT(capture.fatals(), ElementsAre("Bitmap type differs [existing=0, new=1]",
                                            "Bitmap width differs [existing=64, new=32]",
                                            "Bitmap height differs [existing=96, new=32]"));
  // The type is the exception: its difference is reported but the record keeps Bw. Width, height
  // and both sizes are taken from the stream, the compressed size as data end 20 - 16 = 4.
  EXPECT_EQ(info.getType(), BitmapType::Bw);
  EXPECT_EQ(info.getPixelWidth(), 32);
  EXPECT_EQ(info.getPixelHeight(), 32);
  EXPECT_EQ(info.getSize(), 128);
  EXPECT_EQ(info.getSizeCompressed(), 4);
}

TEST(BitmapFormatBwMll, ReadInfoOfAHostileHeaderStoresNoWrappedSize) {
  dus::Capture capture;
  Bytes bytes = kZeros32x32;
  // The compressed size is the data end less 16. -2147483647 - 16 is -2147483663, which wraps to
  // 2147483633 in 32 bits, the value expected below.
  StoreLeI32(bytes.data() + 4, -2147483647);  // data end: -16 wraps
  StoreLeI32(bytes.data() + 8, 0x40000000);
  // A record with zero dimensions has nothing to compare with, so readInfo reports no differences
  // and the size report stands alone.
  BitmapInfo info = MllInfo(0, 0);
  IBitmapFormat::ThumbnailFileList list;
  Mll()->readInfo(MakeStream(bytes), info, list);
  EXPECT_THAT(capture.fatals(), ElementsAre("Bitmap too large [width=1073741824, height=32]"));
  EXPECT_EQ(info.getSize(), 0);
  EXPECT_EQ(info.getSizeCompressed(), 2147483633);  // as a 32-bit platform computes it
}

// The codes come back as they lie in the stream, without header or trailer and without being
// decoded.
TEST(BitmapFormatBwMll, ReadCompressedDataDeliversTheCodeStream) {
  dus::Capture capture(2);
  BitmapInfo info = MllInfo(32, 32);
  info.setSizeCompressed(4);
  Bytes buffer(4, 0xEE);
  Mll()->readCompressedData(MakeStream(kZeros32x32), info, buffer.data());
  EXPECT_THAT(buffer, ElementsAre(0x00, 0x00, 0x17, 0x3F));
  EXPECT_THAT(capture.fatals(), IsEmpty());
}

TEST(BitmapFormatBwMll, WriteHeaderPutsAnEmptyTrailerAtTheStreamsEnd) {
  if (IsCrcEnabled()) GTEST_SKIP() << "CRC checking is on";
  dus::Capture capture;
  // A streaming writer has put 8 bytes of data behind the header's place.
  auto stream = MakeStream(Bytes(24, 0x5A));
  // The header is built from the record, not measured from the stream: 16 + 8 gives the data end
  // 24. The header overwrites the first 16 bytes, the 8 data bytes stay, and the trailer makes the
  // stream 28 bytes long.
  BitmapInfo info = MllInfo(64, 32);
  info.setSizeCompressed(8);
  Mll()->writeHeader(stream, info);
  // clang-format off
  EXPECT_THAT(stream->bytes(), ElementsAreArray<std::uint8_t>({
      0x4D, 0x4C, 0x4C, 0x04,  // marker
      0x18, 0x00, 0x00, 0x00,  // data end 24
      0x40, 0x00, 0x00, 0x00,  // width 64
      0x20, 0x00, 0x00, 0x00,  // height 32
      0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,  // the writer's data
      0x00, 0x00, 0x00, 0x00,  // empty trailer
  }));
  // clang-format on
  EXPECT_THAT(capture.records(), IsEmpty());
  // The data bytes are only filler here, so a true result also shows that verify looks at the
  // structure and does not decode the codes.
  EXPECT_TRUE(Mll()->verify(stream, info));
  // On a stream shorter than the header, the trailer follows the header.
  auto empty = MakeStream();
  // The record still says 8 bytes of data, but none are made up to fill the gap: the result is 16
  // + 4 = 20 bytes.
  Mll()->writeHeader(empty, info);
  EXPECT_EQ(empty->bytes().size(), 20u);
}

struct VerifyCase {
  std::string name;
  Bytes stream;
  std::int32_t width;   // of the record
  std::int32_t height;  // of the record
  bool result;
  Texts traces;
};

// Works on a copy, so the shared constant stays intact. In the header, offset 4 is the data end, 8
// the width and 12 the height.
Bytes Changed(Bytes bytes, std::size_t at, std::int32_t value) {
  StoreLeI32(bytes.data() + at, value);
  return bytes;
}

// The fourth marker byte may be the number 4 or the character '4' (0x34); the cases below accept
// both and refuse 0x05.
Bytes Marker(std::uint8_t fourth) {
  Bytes b = kZeros32x32;
  b[3] = fourth;
  return b;
}

// Each stream breaks one rule, so that the expected trace names the check that stopped it. A
// record dimension of 0 means that it is not compared. The required stream size is the data end
// plus 4: 20 + 4 = 24 for the golden stream, while 0x7FFFFFFF + 4 wraps to -2147483645 and cannot
// match.
std::vector<VerifyCase> VerifyCases() {
  Bytes longer = kZeros32x32;
  longer.push_back(0);
  // A 16-byte stream whose data end, 12, lies inside the header.
  Bytes inside = Changed(Bytes(kZeros32x32.begin(), kZeros32x32.begin() + 16), 4, 12);
  return {
      {"Consistent", kZeros32x32, 0, 0, true, {}},
      {"RecordMatches", kZeros32x32, 32, 32, true, {}},
      {"TextMarker", Marker(0x34), 0, 0, true, {}},
      {"TooSmall",
       Bytes(kZeros32x32.begin(), kZeros32x32.begin() + 15),
       0,
       0,
       false,
       {"Stream too small [size=15]"}},
      {"WrongMarker", Marker(0x05), 0, 0, false, {"Wrong mll marker [marker=MLL\x05]"}},
      {"MisalignedWidth", Changed(kZeros32x32, 8, 48), 0, 0, false, {"Incorrect width [width=48]"}},
      {"NegativeWidth", Changed(kZeros32x32, 8, -32), 0, 0, false, {"Incorrect width [width=-32]"}},
      {"MisalignedHeight",
       Changed(kZeros32x32, 12, 40),
       0,
       0,
       false,
       {"Incorrect height [height=40]"}},
      {"OtherWidth", kZeros32x32, 64, 0, false, {"Inconsistent width [expected=64, actual=32]"}},
      {"OtherHeight", kZeros32x32, 0, 64, false, {"Inconsistent height [expected=64, actual=32]"}},
      {"OneByteLonger", longer, 0, 0, false, {"Wrong stream size [size=25, required=24]"}},
      {"HostileDataEnd",
       Changed(kZeros32x32, 4, 0x7FFFFFFF),
       0,
       0,
       false,
       {"Wrong stream size [size=24, required=-2147483645]"}},
      {"DataEndInsideHeader", inside, 0, 0, false, {"Incorrect data end [end=12, minimum=16]"}},
  };
}

class MllVerify : public ::testing::TestWithParam<VerifyCase> {};

// A failed check ends verify, so there is at most one trace per stream. Problems are traces at
// level 2 and never fatals, since an unfit stream is an ordinary answer here.
TEST_P(MllVerify, ChecksInOrder) {
  const VerifyCase& c = GetParam();
  dus::Capture capture(2);
  EXPECT_EQ(Mll()->verify(MakeStream(c.stream), MllInfo(c.width, c.height)), c.result);
  EXPECT_EQ(capture.traces(), c.traces);
  EXPECT_THAT(capture.fatals(), IsEmpty());
  for (const auto& r : capture.records()) {
    EXPECT_EQ(r.level, 2);
    EXPECT_EQ(r.function, "kiv::ctlrsvc::bmm::BitmapFormatBwMll::verify");
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, MllVerify, ::testing::ValuesIn(VerifyCases()),
                         [](const auto& info) { return info.param.name; });

TEST(BitmapFormatBwMll, FailedVerifyBuildsNothingWithTracesOff) {
  // At level 0 the result must still be false, though nothing is recorded.
  dus::Capture capture(0);
  EXPECT_FALSE(Mll()->verify(MakeStream(Marker(0x05)), MllInfo(0, 0)));
  EXPECT_THAT(capture.records(), IsEmpty());
}

// Write, then read back through the format, for page-like bitmaps and the awkward shapes: the
// pixels come back, the caller's buffer is left as it was, and nothing is reported but what
// prepareInfo has to say.
struct RoundTripCase {
  std::string name;
  Content content;
  int wordsPerLine;
  int height;
  Texts fatals;  // of prepareInfo
};

class MllFormatRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(MllFormatRoundTrip, ReadsBackWhatItWrote) {
  const RoundTripCase& c = GetParam();
  dus::Capture capture(2);
  const WordBitmap b = MakeBitmap(c.content, c.wordsPerLine, c.height, 21);
  BitmapInfo info = MllInfo(b.width(), b.height);
  info.setBitmapId(5);
  Mll()->prepareInfo(info);
  Bytes pixels = Pixels(b);
  // The buffer from the test bitmap has to match what the format asks for, extra scanline
  // included, or the format would work past its end.
  ASSERT_EQ(pixels.size(), static_cast<std::size_t>(Mll()->getBufferSize(info)));
  const Bytes before = pixels;
  auto stream = MakeStream();
  Mll()->writeData(stream, info, pixels.data());
  EXPECT_EQ(pixels, before);
  // Header and trailer add 16 + 4 = 20 bytes to the code stream.
  EXPECT_EQ(static_cast<std::int32_t>(stream->bytes().size()), info.getSizeCompressed() + 20);
  // Writing tolerates a height that is no multiple of 32, but verify refuses the resulting stream.
  // The empty record leaves verify without dimensions to compare.
  EXPECT_EQ(Mll()->verify(stream, BitmapInfo{}), c.height % 32 == 0);

  // The reading side starts from a blank record, so the dimensions and sizes used for decoding
  // come from the stream alone.
  BitmapInfo read = MllInfo(0, 0);
  read.setBitmapId(5);
  IBitmapFormat::ThumbnailFileList list;
  Mll()->readInfo(stream, read, list);
  EXPECT_EQ(read.getSizeCompressed(), info.getSizeCompressed());
  // Filling with 0xEE makes bytes that readData leaves alone recognisable afterwards.
  Bytes out(static_cast<std::size_t>(Mll()->getBufferSize(read)), 0xEE);
  Mll()->readData(stream, read, out.data());
  // Counts the bitmap's own words at 4 bytes each, without the extra scanline.
  const std::size_t bytes = 4 * b.words.size();
  EXPECT_TRUE(
      std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(bytes), pixels.begin()));
  EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(bytes), out.end()),
            Bytes(out.size() - bytes, 0xEE));  // the extra scanline is not written
  EXPECT_EQ(capture.fatals(), c.fatals);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, MllFormatRoundTrip,
    ::testing::ValuesIn(std::vector<RoundTripCase>{
        {"TextPage", Content::kText, 54, 512, {}},
        {"HalftonePage", Content::kHalftone, 40, 320, {}},
        {"LineArt", Content::kLineArt, 20, 288, {}},
        {"NoiseOneWord", Content::kNoise, 1, 64, {}},
        // Heights that are not multiples of 32: 1.13 x the size is below the code's worst case.
        {"NoiseOneLine",
         Content::kNoise,
         1,
         1,
         {"misaligned height for mll format [height=1, align=32]"}},
        {"NoiseThreeLines",
         Content::kNoise,
         3,
         3,
         {"misaligned height for mll format [height=3, align=32]"}},
        {"Literals257",
         Content::kLiterals,
         2,
         257,
         {"misaligned height for mll format [height=257, align=32]"}},
    }),
    [](const auto& info) { return info.param.name; });

TEST(BitmapFormatBwMll, EmptyBitmapGetsRoomForItsControlWord) {
  if (IsCrcEnabled()) GTEST_SKIP() << "CRC checking is on";
  dus::Capture capture;
  BitmapInfo info = MllInfo(32, 0);
  Mll()->prepareInfo(info);
  // The size is 4 * 0 = 0, so the buffer is just the extra scanline of 4 bytes. The code still
  // needs one control word, hence a compressed size of 4 and a data end of 20, although there are
  // no pixels.
  Bytes pixels(static_cast<std::size_t>(Mll()->getBufferSize(info)), 0);  // one scanline
  auto stream = MakeStream();
  Mll()->writeData(stream, info, pixels.data());
  EXPECT_EQ(info.getSizeCompressed(), 4);
  // clang-format off
  EXPECT_THAT(stream->bytes(), ElementsAreArray<std::uint8_t>({
      0x4D, 0x4C, 0x4C, 0x04,  // marker
      0x14, 0x00, 0x00, 0x00,  // data end 20
      0x20, 0x00, 0x00, 0x00,  // width 32
      0x00, 0x00, 0x00, 0x00,  // height 0
      0x00, 0x00, 0x00, 0x00,  // the one empty control word
      0x00, 0x00, 0x00, 0x00,  // trailer
  }));
  // clang-format on
  EXPECT_THAT(capture.records(), IsEmpty());
}

TEST(BitmapFormatBwMll, RecordSizeBelowTheDimensionsStillFitsTheBuffer) {
  // The record claims no pixel bytes; the buffer follows the dimensions instead.
  dus::Capture capture;
  const WordBitmap b = MakeBitmap(Content::kNoise, 4, 64, 8);
  BitmapInfo info = MllInfo(b.width(), b.height);
  // prepareInfo is left out on purpose to keep this size. A write buffer allotted from it would
  // have no room for the codes.
  info.setSize(0);
  Bytes pixels = Pixels(b);
  auto stream = MakeStream();
  Mll()->writeData(stream, info, pixels.data());
  // The pixels take 4 words * 4 bytes * 64 lines = 1024 bytes. Noise does not compress, and the
  // control words come on top, so the code is larger than its input.
  EXPECT_GT(info.getSizeCompressed(), 4 * 4 * 64);  // noise: every word a literal
  // Starts at zero because the comparison below covers the whole buffer, including the extra
  // scanline that readData does not write.
  Bytes out(pixels.size(), 0);
  Mll()->readData(stream, info, out.data());
  EXPECT_EQ(out, pixels);
  EXPECT_THAT(capture.fatals(), IsEmpty());
}

TEST(BitmapFormatBwMll, MisalignedWidthWritesNoData) {
  if (IsCrcEnabled()) GTEST_SKIP() << "CRC checking is on";
  dus::Capture capture;
  BitmapInfo info = MllInfo(48, 32);
  Mll()->prepareInfo(info);
  // 48 pixels are 6 bytes a line, which is no whole number of 4-byte words. The buffer is 6 * 32 +
  // 6 = 198 bytes.
  Bytes pixels(static_cast<std::size_t>(Mll()->getBufferSize(info)), 0x0F);
  auto stream = MakeStream();
  ::testing::internal::CaptureStderr();
  // The complaint about the scanline goes to stderr and not through the captured reports, so
  // stderr is caught just around this call. The header and trailer are written all the same, with
  // nothing between them.
  Mll()->writeData(stream, info, pixels.data());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "scanline length must be multiple of word size\n");
  EXPECT_EQ(info.getSizeCompressed(), 0);
  // clang-format off
  EXPECT_THAT(stream->bytes(), ElementsAreArray<std::uint8_t>({
      0x4D, 0x4C, 0x4C, 0x04,  // marker
      0x10, 0x00, 0x00, 0x00,  // data end 16: no code stream
      0x30, 0x00, 0x00, 0x00,  // width 48
      0x20, 0x00, 0x00, 0x00,  // height 32
      0x00, 0x00, 0x00, 0x00,  // trailer
  }));
  // clang-format on
  EXPECT_THAT(capture.fatals(),
              ElementsAre("misaligned width for mll format [width=48, align=32]"));
}

TEST(BitmapFormatBwMll, CodeStreamTooLargeForTheHeaderIsNotAttempted) {
  // 32 x 536870880: the buffer size fits 32 bits, the code's worst case does not.
  dus::Capture capture;
  BitmapInfo info = MllInfo(32, 536870880);
  Mll()->prepareInfo(info);
  // 4 * 536870880 = 2147483520, and one scanline more still fits 32 bits. The expected message
  // shows 1.13 times this size, 2426656377, which wraps to -1868310919.
  EXPECT_EQ(info.getSize(), 2147483520);
  // Four bytes are enough because writeData must give up before it reads any pixels. The stream
  // staying empty shows that not even a header goes out.
  std::uint8_t unused[4] = {};
  auto stream = MakeStream();
  Mll()->writeData(stream, info, unused);
  EXPECT_THAT(capture.fatals(),
              ElementsAre("allocation of mll compression buffer failed [size=-1868310919]"));
  EXPECT_THAT(stream->bytes(), IsEmpty());
  EXPECT_EQ(capture.records()[0].function, "kiv::ctlrsvc::bmm::BitmapFormatBwMll::writeData");
}

TEST(BitmapFormatBwMll, RecordsWhoseBufferSizeDoesNotFitAreRefused) {
  dus::Capture capture;
  BitmapInfo info = MllInfo(0x40000000, 64);
  std::uint8_t unused[4] = {};
  auto stream = MakeStream(kZeros32x32);
  // Reading and writing both refuse a record of this size before they touch the stream or the
  // small buffer. getBufferSize answers 0 without a report, so there are just two messages.
  Mll()->writeData(stream, info, unused);
  Mll()->readData(stream, info, unused);
  EXPECT_EQ(Mll()->getBufferSize(info), 0);
  EXPECT_THAT(capture.fatals(), ElementsAre("Bitmap too large [width=1073741824, height=64]",
                                            "Bitmap too large [width=1073741824, height=64]"));
  EXPECT_EQ(stream->bytes(), kZeros32x32);
}

// readData with a record that does not match the stream: at most the stream's bytes are read,
// only the record's words are written, and damage is reported.
struct MismatchCase {
  std::string name;
  std::int32_t width;
  std::int32_t height;
  std::int32_t compressedSize;
  Texts fatals;
};

class MllMismatch : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(MllMismatch, StaysInsideItsBuffers) {
  const MismatchCase& c = GetParam();
  dus::Capture capture(2);
  BitmapInfo info = MllInfo(c.width, c.height);
  info.setBitmapId(3);
  info.setSizeCompressed(c.compressedSize);
  const auto size = static_cast<std::size_t>(Mll()->getBufferSize(info));
  // The eight bytes past the format's own buffer size are guards that show up any overrun.
  Bytes out(size + 8, 0xEE);
  Mll()->readData(MakeStream(kZeros32x32), info, out.data());
  // A byte count despite its name: whole 32-bit words per line times 4 times the lines, so 128 for
  // 32 x 32.
  const std::size_t words = 4 * static_cast<std::size_t>(c.width / 32) *
                            static_cast<std::size_t>(c.height > 0 ? c.height : 0);
  // The record's pixels must be zero even when the codes run out early, so pixels the stream does
  // not supply are cleared and not left at 0xEE. Everything behind them stays untouched.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(words)), Bytes(words, 0));
  EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(words), out.end()),
            Bytes(out.size() - words, 0xEE));
  EXPECT_EQ(capture.fatals(), c.fatals);
}

// The stream holds codes for one word column of 32 lines. A compressed size of 8 takes in the zero
// trailer without harm, and a huge one is held to the bytes present. Zero or a negative size
// leaves no codes, and a taller or wider record asks for more than there are: all of these count
// as truncated. With 8 lines, the run of 32 goes past the end of its column.
INSTANTIATE_TEST_SUITE_P(
    Records, MllMismatch,
    ::testing::ValuesIn(std::vector<MismatchCase>{
        {"Matching", 32, 32, 4, {}},
        {"WithTrailer", 32, 32, 8, {}},  // what completeInfo stores
        {"HugeCompressedSize", 32, 32, 0x7FFFFFF0, {}},
        {"NoCompressedSize", 32, 32, 0, {"Damaged mll data [bitmap=3, damage=truncated]"}},
        {"NegativeCompressedSize", 32, 32, -5, {"Damaged mll data [bitmap=3, damage=truncated]"}},
        {"TallerRecord", 32, 64, 8, {"Damaged mll data [bitmap=3, damage=truncated]"}},
        {"WiderRecord", 64, 32, 8, {"Damaged mll data [bitmap=3, damage=truncated]"}},
        {"ShorterRecord",
         32,
         8,
         4,
         {"Damaged mll data [bitmap=3, damage=run past column segment]"}},
    }),
    [](const auto& info) { return info.param.name; });

TEST(BitmapFormatBwMll, ReadCompressedDataFillsExactlyTheRecordsSize) {
  dus::Capture capture(2);
  BitmapInfo info = MllInfo(32, 32);
  // Only 8 bytes follow the header, the codes and a zero trailer, so the record asks for more than
  // the stream can give. The rest of the 12 bytes must read as zero, and the last 4 of the 16 must
  // keep their filler.
  info.setSizeCompressed(12);  // eight bytes more than the stream's data and trailer
  Bytes buffer(16, 0xEE);
  Mll()->readCompressedData(MakeStream(kZeros32x32), info, buffer.data());
  EXPECT_THAT(buffer,
              ElementsAre(0x00, 0x00, 0x17, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE));
  // A negative size means that nothing is copied or cleared.
  info.setSizeCompressed(-4);
  Bytes untouched(4, 0xEE);
  Mll()->readCompressedData(MakeStream(kZeros32x32), info, untouched.data());
  EXPECT_EQ(untouched, Bytes(4, 0xEE));
}

// With CRC checking on (run by ctest in a process of its own with BMM_CRC_ENABLED=1).
class BitmapFormatBwMllCrcOn : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test bodies from running, so the same program can be run with CRC
  // checking off and these tests drop out.
  void SetUp() override {
    if (!IsCrcEnabled()) GTEST_SKIP() << "needs BMM_CRC_ENABLED";
  }
};

TEST_F(BitmapFormatBwMllCrcOn, WritesTheCrcTrailerAndFindsItEqual) {
  dus::Capture capture(3);
  const Bytes written = WriteZeros32x32();
  EXPECT_THAT(written, ElementsAreArray(kZeros32x32Crc));
  // The CRC covers the code stream alone, from offset 16 on for 4 bytes; header and trailer are
  // not part of it.
  EXPECT_EQ(GetCrc(written.data() + 16, 4), 0x0CE7E83Fu);
  auto stream = MakeStream(written);
  EXPECT_TRUE(Mll()->verify(stream, MllInfo(32, 32)));
  BitmapInfo info = MllInfo(32, 32);
  info.setBitmapId(9);
  info.setSizeCompressed(4);
  Bytes out(static_cast<std::size_t>(Mll()->getBufferSize(info)), 0xEE);
  Mll()->readData(stream, info, out.data());
  Bytes code(4);
  Mll()->readCompressedData(stream, info, code.data());
  EXPECT_THAT(capture.fatals(), IsEmpty());
  // Only messages for bitmap 9 count. The record given to verify has no such id, so the two
  // expected come from the two reading calls.
  int correct = 0;
  for (const auto& text : capture.traces())
    correct += text == "Bitmap crc correct [bitmap=9, crc=216524863]";
  EXPECT_EQ(correct, 2);  // readData and readCompressedData
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 128), Bytes(128, 0));
  EXPECT_THAT(code, ElementsAre(0x00, 0x00, 0x17, 0x3F));
}

TEST_F(BitmapFormatBwMllCrcOn, MismatchIsReportedAndTheDataStillDecoded) {
  // Data word changed to codes 63, 22, 48 (the same 32 zeros), CRC left as it was.
  Bytes bytes = kZeros32x32Crc;
  // Codes lie from the top byte of the little-endian word down: byte 19 keeps 63, byte 18 becomes
  // 22 and byte 17 becomes 48. The pixels stay the same, so only the CRC can tell the streams
  // apart.
  bytes[16] = 0x00;
  bytes[17] = 0x30;
  bytes[18] = 0x16;
  auto stream = MakeStream(bytes);
  dus::Capture capture(2);
  EXPECT_FALSE(Mll()->verify(stream, BitmapInfo{}));
  // The messages print CRCs as signed 32-bit numbers, so the computed value is cast in the same
  // way before it goes into the expected text.
  const std::uint32_t crc = GetCrc(bytes.data() + 16, 4);
  EXPECT_THAT(capture.traces(), ElementsAre("Incorrect crc [actual=" +
                                            std::to_string(static_cast<std::int32_t>(crc)) +
                                            ", expected=216524863]"));
  capture.clear();
  BitmapInfo info = MllInfo(32, 32);
  info.setBitmapId(7);
  info.setSizeCompressed(4);
  Bytes out(static_cast<std::size_t>(Mll()->getBufferSize(info)), 0xEE);
  // The same mismatch that makes verify return false is a fatal report here, yet decoding goes on
  // and delivers all 128 bytes.
  Mll()->readData(stream, info, out.data());
  EXPECT_THAT(capture.fatals(),
              ElementsAre("Bitmap crc differs [bitmap=7, oldcrc=216524863, newcrc=" +
                          std::to_string(static_cast<std::int32_t>(crc)) + "]"));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 128), Bytes(128, 0));
}

TEST_F(BitmapFormatBwMllCrcOn, StreamWithoutCrcIsAccepted) {
  dus::Capture capture(3);
  auto stream = MakeStream(kZeros32x32);
  // A zero trailer means that no CRC was stored, so it is not compared with the computed one. This
  // keeps streams readable that were written with CRC checking off.
  EXPECT_TRUE(Mll()->verify(stream, BitmapInfo{}));
  BitmapInfo info = MllInfo(32, 32);
  info.setBitmapId(4);
  info.setSizeCompressed(4);
  Bytes out(static_cast<std::size_t>(Mll()->getBufferSize(info)));
  Mll()->readData(stream, info, out.data());
  EXPECT_THAT(capture.fatals(), IsEmpty());
  EXPECT_THAT(capture.traces(),
              testing::Contains("No bitmap crc in stream [bitmap=4, crc=216524863]"));
}

TEST_F(BitmapFormatBwMllCrcOn, WriteHeaderReportsAndStillWrites) {
  dus::Capture capture;
  auto stream = MakeStream();
  BitmapInfo info = MllInfo(32, 32);
  info.setSizeCompressed(4);
  // The header goes out after the report, with data end 16 + 4 = 20, and the trailer is zero,
  // which readers take as no CRC.
  Mll()->writeHeader(stream, info);
  EXPECT_THAT(capture.fatals(), ElementsAre("CRC is not supported for streaming bitmaps"));
  EXPECT_EQ(capture.records()[0].function, "kiv::ctlrsvc::bmm::BitmapFormatBwMll::writeHeader");
  // With the same dimensions and code size, the header equals the first 16 golden bytes. The
  // stream was empty, so the trailer comes straight after it.
  Bytes expected(kZeros32x32.begin(), kZeros32x32.begin() + 16);
  expected.resize(20, 0);  // the empty trailer
  EXPECT_EQ(stream->bytes(), expected);
}

TEST_F(BitmapFormatBwMllCrcOn, DataEndInsideTheHeaderIsRefusedBeforeAnyBuffer) {
  // 16 bytes, data end 12: the checks up to the stream size pass, and the "trailer" at offset
  // 12 is the height, not 0.
  Bytes bytes(kZeros32x32.begin(), kZeros32x32.begin() + 16);
  StoreLeI32(bytes.data() + 4, 12);
  dus::Capture capture(2);
  // The code length would be 12 - 16 = -4, and the height 32 would pass for a stored CRC. The data
  // end must therefore be checked before a length is derived from it.
  EXPECT_FALSE(Mll()->verify(MakeStream(bytes), BitmapInfo{}));
  EXPECT_THAT(capture.traces(), ElementsAre("Incorrect data end [end=12, minimum=16]"));
  EXPECT_THAT(capture.fatals(), IsEmpty());
}

}  // namespace
}  // namespace bmm_test
