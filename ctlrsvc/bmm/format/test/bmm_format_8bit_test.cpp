// The gray, RGB and YCC formats: one design, tested over the three classes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "test_support.h"

namespace bmm_test {
namespace {

using kiv::iface::bmmi::ThumbnailFileInfo;
using kiv::iface::bmmi::ThumbnailInfo;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::SizeIs;

std::shared_ptr<IBitmapFormat> Format(BitmapType type) { return IBitmapFormat::GetFormat(type); }

void PutBe32(Bytes& bytes, std::int32_t v) {
  // Shifting is done on the unsigned form, so negative values are written as their two's
  // complement: -8 becomes FF FF FF F8.
  const auto u = static_cast<std::uint32_t>(v);
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<std::uint8_t>(u >> shift));
}

// A 16-byte header followed by `extra` bytes of 0x5A.
Bytes Stream8(const char* tag, std::int32_t size, std::int32_t width, std::int32_t height,
              std::size_t extra = 0) {
  // Exactly four bytes are taken, whatever they are, so a tag may contain a zero byte, and a
  // shorter literal must not be passed. The numbers are written unchecked, which lets tests build
  // headers that contradict themselves or their length.
  Bytes bytes(tag, tag + 4);
  PutBe32(bytes, size);
  PutBe32(bytes, width);
  PutBe32(bytes, height);
  bytes.resize(bytes.size() + extra, 0x5A);
  return bytes;
}

Bytes Pattern(std::size_t n) {
  Bytes bytes(n);
  // Because 13 is odd, the values run through all 256 bytes before repeating, so pixels that are
  // shifted or swapped do not compare equal by chance.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return bytes;
}

// clang-format off
const Bytes kGray16x8Header = {
    'G',  'R',  'Y',  '8',   // tag
    0x00, 0x00, 0x00, 0x90,  // stream size 144 = 128 + 16
    0x00, 0x00, 0x00, 0x10,  // width 16
    0x00, 0x00, 0x00, 0x08,  // height 8
};
// clang-format on

TEST(BitmapFormatGray, WritesThe16x8GoldenStream) {
  dus::Capture capture;
  BitmapInfo info = MakeInfo(16, 8, BitmapType::Gray);
  // prepareInfo must come before writeData: it stores the sizes in the record, and the header's
  // size field is made from the record's size.
  Format(BitmapType::Gray)->prepareInfo(info);
  const Bytes pixels = Pattern(128);
  auto stream = MakeStream();
  Format(BitmapType::Gray)->writeData(stream, info, const_cast<std::uint8_t*>(pixels.data()));
  Bytes expected = kGray16x8Header;
  expected.insert(expected.end(), pixels.begin(), pixels.end());
  ASSERT_THAT(stream->bytes(), SizeIs(144));
  EXPECT_THAT(stream->bytes(), ElementsAreArray(expected));
  BitmapInfo completed = MakeInfo(16, 8, BitmapType::Gray);
  // 77 is a size that no 16x8 gray bitmap has, so finding it afterwards shows that completeInfo
  // sets the compressed size only.
  completed.setSize(77);
  Format(BitmapType::Gray)->completeInfo(stream, completed);
  EXPECT_EQ(completed.getSizeCompressed(), 128);
  EXPECT_EQ(completed.getSize(), 77);  // left alone
  EXPECT_THAT(capture.records(), IsEmpty());
}

// Every operation of a well-formed bitmap, per class and size.
struct RoundTripCase {
  const char* name;
  BitmapType type;
  const char* tag;
  std::int32_t width;
  std::int32_t height;
  // Pixel bytes alone, without the 16-byte header: the stream is size + 16 bytes long and its size
  // field says the same.
  std::int32_t size;
};

class EightBitRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(EightBitRoundTrip, WritesVerifiesAndReadsBack) {
  const RoundTripCase& c = GetParam();
  dus::Capture capture;
  const auto format = Format(c.type);
  EXPECT_EQ(format->getHeaderSize(), 16);
  EXPECT_FALSE(format->supportsThumbnails());
  BitmapInfo info = MakeInfo(c.width, c.height, c.type);
  format->prepareInfo(info);
  // The pixels are stored as they are, so the plain size, the compressed size and the buffer size
  // are one number.
  EXPECT_EQ(info.getSize(), c.size);
  EXPECT_EQ(info.getSizeCompressed(), c.size);
  EXPECT_EQ(format->getBufferSize(info), c.size);

  const Bytes pixels = Pattern(static_cast<std::size_t>(c.size));
  auto stream = MakeStream();
  format->writeData(stream, info, const_cast<std::uint8_t*>(pixels.data()));
  Bytes expected = Stream8(c.tag, c.size + 16, c.width, c.height);
  expected.insert(expected.end(), pixels.begin(), pixels.end());
  EXPECT_THAT(stream->bytes(), ElementsAreArray(expected));

  EXPECT_TRUE(format->verify(stream, info));
  // A width and height of 0 in the record mean "not known yet" and match any stream; other values
  // must equal the header's.
  EXPECT_TRUE(format->verify(stream, MakeInfo(0, 0, c.type)));

  BitmapInfo read = MakeInfo(0, 0, c.type);
  // One unrelated entry is put in beforehand, so a readInfo that cleared the list or added to it
  // would be noticed.
  std::vector<ThumbnailFileInfo> list(1, ThumbnailFileInfo(1, 2, 3, 4));
  format->readInfo(stream, read, list);
  EXPECT_EQ(read.getPixelWidth(), c.width);
  EXPECT_EQ(read.getPixelHeight(), c.height);
  EXPECT_EQ(read.getSize(), c.size);
  EXPECT_EQ(read.getSizeCompressed(), c.size);
  EXPECT_THAT(list, SizeIs(1));  // the list is not this format's

  // The buffer has one byte more than the pixels need, filled with 0xEE; it must still be there
  // after reading, or readData wrote too far.
  Bytes back(pixels.size() + 1, 0xEE);
  format->readData(stream, read, back.data());
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), back.begin()));
  EXPECT_EQ(back.back(), 0xEE);
  Bytes stored(pixels.size() + 1, 0xEE);
  format->readCompressedData(stream, read, stored.data());
  // Comparing with the whole of the first buffer checks the pixels and the guard byte together.
  EXPECT_EQ(stored, back);

  format->completeInfo(stream, read);
  EXPECT_EQ(read.getSizeCompressed(), c.size);
  EXPECT_THAT(capture.records(), IsEmpty());
}

// Gray takes width × height bytes and RGB three times that. YCC adds two planes of half the width
// and height, each half rounded up to a multiple of 8: for 24x16 they are 16x8, since 12 becomes
// 16, and for 8x8 they are 8x8, giving 64 + 2 × 64 = 192. A bitmap without pixels is valid and is
// a stream of just the header.
const RoundTripCase kRoundTrips[] = {
    {"Gray0x0", BitmapType::Gray, "GRY8", 0, 0, 0},
    {"Rgb0x0", BitmapType::Rgb, "RGB8", 0, 0, 0},
    {"Ycc0x0", BitmapType::Ycc, "YCC8", 0, 0, 0},
    {"Gray8x8", BitmapType::Gray, "GRY8", 8, 8, 64},
    {"Rgb8x8", BitmapType::Rgb, "RGB8", 8, 8, 192},
    {"Ycc8x8", BitmapType::Ycc, "YCC8", 8, 8, 192},
    {"Gray16x8", BitmapType::Gray, "GRY8", 16, 8, 128},
    {"Rgb24x16", BitmapType::Rgb, "RGB8", 24, 16, 1152},
    {"Ycc24x16", BitmapType::Ycc, "YCC8", 24, 16, 640},   // 384 + 2 × 16 × 8
    {"Ycc16x40", BitmapType::Ycc, "YCC8", 16, 40, 1024},  // 640 + 2 × 8 × 24
    {"Gray0x8", BitmapType::Gray, "GRY8", 0, 8, 0},
};

// The case's name becomes part of the test's name, so within a table names must be unique and made
// of characters that googletest accepts.
INSTANTIATE_TEST_SUITE_P(All, EightBitRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// Per class: every report names the class's own method and source file.
struct ClassCase {
  const char* name;
  BitmapType type;
  const char* className;
  const char* file;
  // The type whose kSource must appear in the text of the source line that the reports point to.
  const char* traits;
};

// Line `line` of the source file `path` (empty when there is none).
std::string SourceLineText(const std::string& path, int line) {
  // Lines count from 1, as in the records. A file that cannot be opened gives the same empty text
  // as a line past the end, so the test using it needs the sources readable at the recorded path.
  std::ifstream in(path);
  std::string text;
  for (int i = 1; std::getline(in, text); ++i)
    if (i == line) return text;
  return {};
}

class EightBitOrigin : public ::testing::TestWithParam<ClassCase> {};

TEST_P(EightBitOrigin, ReportsNameTheClassMethodAndSourceFile) {
  const ClassCase& c = GetParam();
  const auto format = Format(c.type);
  dus::Capture capture;
  std::vector<ThumbnailFileInfo> list;
  // This record is wrong on purpose: the width is no multiple of 8, the type is another format's,
  // and both dimensions differ from the 0x0 header below. That draws a report from every operation
  // called here.
  BitmapInfo info = MakeInfo(100, 8, BitmapType::Bw);
  auto stream = MakeStream(Stream8("ABCD", 0, 0, 0));
  const Bytes before = stream->bytes();

  EXPECT_EQ(format->getNextThumbnailFileOffset(info, list), -1);
  format->addThumbnail(stream, ThumbnailInfo(8, 8, 64), info, list);
  // prepareInfo reports the width but leaves it in the record, and does not look at the type. So
  // readInfo, called next, still finds 100 and 8 and reports the type and both dimensions.
  // Swapping the two calls would change the reports, because readInfo overwrites the dimensions
  // with zeros.
  format->prepareInfo(info);
  format->readInfo(stream, info, list);
  // One byte less than a header, so verify stops before it looks at any field.
  EXPECT_FALSE(format->verify(MakeStream(Bytes(15)), info));

  // The refused thumbnail calls must leave no mark on the stream, the list or the record.
  EXPECT_EQ(stream->bytes(), before);
  EXPECT_THAT(list, IsEmpty());
  EXPECT_THAT(info.getThumbnails(), IsEmpty());
  const std::string prefix = std::string("kiv::ctlrsvc::bmm::") + c.className + "::";
  const auto records = capture.records();
  ASSERT_THAT(records, SizeIs(7));
  // In the order of the calls above: one report from each, except readInfo with three.
  const std::pair<const char*, const char*> expected[] = {
      {"getNextThumbnailFileOffset", "Format does not support thumbnails"},
      {"addThumbnail", "Format does not support thumbnails"},
      {"prepareInfo", "Incorrect width [width=100]"},
      {"readInfo", nullptr},  // type differs: checked below
      {"readInfo", "Bitmap width differs [existing=100, new=0]"},
      {"readInfo", "Bitmap height differs [existing=8, new=0]"},
      {"verify", "Stream too small [size=15]"},
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].function, prefix + expected[i].first);
    EXPECT_THAT(records[i].file, EndsWith(c.file));
    EXPECT_EQ(records[i].tag, "BMM");
    if (expected[i].second != nullptr) {
      EXPECT_EQ(records[i].text, expected[i].second);
    }
    // The last record comes from verify, which answers false and merely traces the reason; the
    // misuse reported by the other operations is fatal.
    EXPECT_EQ(records[i].kind, i + 1 < records.size() ? dus::Kind::kFatal : dus::Kind::kTrace);
  }
  // File and line belong together: the line, of the class's own file, where the class is made.
  const std::string made = SourceLineText(records[0].file, records[0].line);
  EXPECT_THAT(made, ::testing::HasSubstr(std::string(c.traits) + "::kSource"));
  // All seven share one line, so a report's line tells which class it came from, and the method
  // name is what tells the operations apart.
  for (const auto& r : records) EXPECT_EQ(r.line, records[0].line);
  // The existing type is the record's Bw, whose number is 0; the new one is the number of the
  // class under test.
  EXPECT_EQ(records[3].text, "Bitmap type differs [existing=0, new=" +
                                 std::to_string(static_cast<int>(c.type)) + "]");
  EXPECT_EQ(records[0].code, 11504);
  EXPECT_EQ(records[0].first, 1);
  EXPECT_EQ(records[6].level, 2);

  // "Bitmap too large" comes from the operation that met the dimensions.
  capture.clear();
  // Both dimensions are multiples of 8, and the header read next repeats them with the record's
  // type already right. No other report can arise, so each operation gives exactly one.
  BitmapInfo huge = MakeInfo(0x7FFFFFF8, 0x7FFFFFF8, c.type);
  format->prepareInfo(huge);
  format->readInfo(MakeStream(Stream8("ABCD", 0, 0x7FFFFFF8, 0x7FFFFFF8)), huge, list);
  const auto tooLarge = capture.records();
  ASSERT_THAT(tooLarge, SizeIs(2));
  EXPECT_EQ(tooLarge[0].function, prefix + "prepareInfo");
  EXPECT_EQ(tooLarge[1].function, prefix + "readInfo");
  EXPECT_THAT(tooLarge[1].file, EndsWith(c.file));
}

const ClassCase kClasses[] = {
    {"Gray", BitmapType::Gray, "BitmapFormatGray", "bmm_format_gray.cpp", "GrayTraits"},
    {"Rgb", BitmapType::Rgb, "BitmapFormatRgb", "bmm_format_rgb.cpp", "RgbTraits"},
    {"Ycc", BitmapType::Ycc, "BitmapFormatYcc", "bmm_format_ycc.cpp", "YccTraits"},
};

INSTANTIATE_TEST_SUITE_P(All, EightBitOrigin, ::testing::ValuesIn(kClasses),
                         [](const auto& info) { return std::string(info.param.name); });

// prepareInfo: its reports, and the sizes it stores after them.
struct PrepareCase {
  const char* name;
  BitmapType type;
  std::int32_t width;
  std::int32_t height;
  // The reports in the order expected; empty when the dimensions are accepted.
  Texts fatals;
  // Expected in both size fields afterwards, also when something was reported.
  std::int32_t size;
};

class EightBitPrepare : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(EightBitPrepare, ReportsAndStoresTheSize) {
  const PrepareCase& c = GetParam();
  dus::Capture capture;
  BitmapInfo info = MakeInfo(c.width, c.height, c.type);
  // Neither field may keep its old value: starting from -5 shows that the 0 for an oversized
  // bitmap was really stored and not just left there.
  info.setSize(-5);
  info.setSizeCompressed(-5);
  Format(c.type)->prepareInfo(info);
  EXPECT_THAT(capture.fatals(), ElementsAreArray(c.fatals));
  EXPECT_EQ(info.getSize(), c.size);
  EXPECT_EQ(info.getSizeCompressed(), c.size);
}

constexpr std::int32_t kMaxDim = 0x7FFFFFF8;  // the largest multiple of 8
// Written as a subtraction because the literal 0x80000000 does not fit a 32-bit int and would be
// unsigned.
constexpr std::int32_t kMinDim = -0x7FFFFFFF - 1;

// A dimension that is no multiple of 8 is reported, yet the size is still computed from it: 100 ×
// 8 = 800, and -8 × 8 = -64. For YCC 8x12 the half height 6 rounds up to 8, giving 96 + 2 × 8 × 8
// = 224. A size of 0 is stored only when the data plus the header does not fit: 65536 × 32768 is
// 2147483648, one more than the largest 32-bit value. A large negative product is refused in the
// same way, after the report on the width.
const PrepareCase kPrepares[] = {
    {"GrayWidth100", BitmapType::Gray, 100, 8, {"Incorrect width [width=100]"}, 800},
    {"RgbWidth100", BitmapType::Rgb, 100, 8, {"Incorrect width [width=100]"}, 2400},
    {"GrayWidthMinus8", BitmapType::Gray, -8, 8, {"Incorrect width [width=-8]"}, -64},
    {"YccHeight12", BitmapType::Ycc, 8, 12, {"Incorrect height [height=12]"}, 224},
    {"RgbBoth",
     BitmapType::Rgb,
     4,
     4,
     {"Incorrect width [width=4]", "Incorrect height [height=4]"},
     48},
    // Data + 16 must fit 32 bits: 8 × 268435448 + 16 does; 8 × 268435454 fits alone, but
    // not with the header.
    {"GrayLargestThatFits", BitmapType::Gray, 8, 268435448, {}, 2147483584},
    {"GrayDataFitsButNotTheStream",
     BitmapType::Gray,
     8,
     268435454,
     {"Incorrect height [height=268435454]", "Bitmap too large [width=8, height=268435454]"},
     0},
    {"Gray65536x32768",
     BitmapType::Gray,
     65536,
     32768,
     {"Bitmap too large [width=65536, height=32768]"},
     0},
    {"RgbLargest",
     BitmapType::Rgb,
     kMaxDim,
     kMaxDim,
     {"Bitmap too large [width=2147483640, height=2147483640]"},
     0},
    {"RgbMostNegative",
     BitmapType::Rgb,
     kMinDim,
     kMaxDim,
     {"Incorrect width [width=-2147483648]",
      "Bitmap too large [width=-2147483648, height=2147483640]"},
     0},
    // 3 × 8 × 89478480 = 2147483520 fits; 3 × 8 × 89478488 does not.
    {"RgbLargestThatFits", BitmapType::Rgb, 8, 89478480, {}, 2147483520},
    {"RgbTooLarge",
     BitmapType::Rgb,
     8,
     89478488,
     {"Bitmap too large [width=8, height=89478488]"},
     0},
    {"YccLargest",
     BitmapType::Ycc,
     kMaxDim,
     kMaxDim,
     {"Bitmap too large [width=2147483640, height=2147483640]"},
     0},
    {"Ycc46336x30896",  // 1431597056 + 2 × 23168 × 15448 = 2147395584 + 16 fits
     BitmapType::Ycc,
     46336,
     30896,
     {},
     2147395584},
    {"Ycc46336x30912",
     BitmapType::Ycc,
     46336,
     30912,
     {"Bitmap too large [width=46336, height=30912]"},
     0},
};

INSTANTIATE_TEST_SUITE_P(All, EightBitPrepare, ::testing::ValuesIn(kPrepares),
                         [](const auto& info) { return std::string(info.param.name); });

// verify: each rule, in order, with the trace it gives.
struct VerifyCase {
  const char* name;
  BitmapType type;
  Bytes stream;
  // The dimensions the caller expects; 0 leaves that dimension open.
  std::int32_t recordWidth;
  std::int32_t recordHeight;
  const char* trace;
};

class EightBitVerify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(EightBitVerify, FailsWithTheTrace) {
  const VerifyCase& c = GetParam();
  dus::Capture capture;
  EXPECT_FALSE(
      Format(c.type)->verify(MakeStream(c.stream), MakeInfo(c.recordWidth, c.recordHeight)));
  EXPECT_THAT(capture.fatals(), IsEmpty());
  // Exactly one trace means that verify stops at the first rule broken, so a case must satisfy
  // every rule before the one it is named after.
  EXPECT_THAT(capture.traces(), ElementsAre(c.trace));
}

// Without a zero byte nothing ends the tag early, so the trace shows where the text is cut: 16 of
// the 40 bytes.
Bytes NonZero(std::size_t n) { return Bytes(n, 'z'); }

// The rules run in this order: minimum length, tag, multiples of 8, agreement with the record,
// size field, stream length. In SizeField the field and the real length are both 209, but 8x8 RGB
// needs 3 × 64 + 16 = 208, so the dimensions decide. In the wrapping cases 0x7FFFFFF8 squared
// leaves 64 in 32 bits, and 64 + 16 = 80 is what the header claims. The trace prints the expected
// size cut to 32 bits too, so it shows two equal numbers although the comparison failed.
const VerifyCase kVerifies[] = {
    {"TooSmall", BitmapType::Gray, Bytes(15, 0), 0, 0, "Stream too small [size=15]"},
    {"TagOfAnotherFormat", BitmapType::Gray, Stream8("RGB8", 16, 0, 0), 0, 0,
     "Incorrect magic tag [tag=RGB8]"},
    {"TagUpToTheFirstZero", BitmapType::Rgb, Stream8("RG\0B", 16, 0, 0), 0, 0,
     "Incorrect magic tag [tag=RG]"},
    {"TagOfZeros", BitmapType::Ycc, Bytes(16, 0), 0, 0, "Incorrect magic tag [tag=]"},
    {"TagNeverMoreThanTheHeader", BitmapType::Ycc, NonZero(40), 0, 0,
     "Incorrect magic tag [tag=zzzzzzzzzzzzzzzz]"},
    {"Width12", BitmapType::Gray, Stream8("GRY8", 16 + 96, 12, 8, 96), 0, 0,
     "Incorrect width [width=12]"},
    {"WidthMinus8", BitmapType::Rgb, Stream8("RGB8", 16, -8, 8), 0, 0,
     "Incorrect width [width=-8]"},
    {"Height4", BitmapType::Ycc, Stream8("YCC8", 16, 8, 4), 0, 0, "Incorrect height [height=4]"},
    {"InconsistentWidth", BitmapType::Gray, Stream8("GRY8", 80, 8, 8, 64), 16, 0,
     "Inconsistent width [expected=16, actual=8]"},
    {"InconsistentHeight", BitmapType::Gray, Stream8("GRY8", 80, 8, 8, 64), 8, 16,
     "Inconsistent height [expected=16, actual=8]"},
    {"SizeField", BitmapType::Rgb, Stream8("RGB8", 209, 8, 8, 193), 0, 0,
     "Incorrect size in header [size=209, expected=208, width=8, height=8]"},
    {"YccSizeField", BitmapType::Ycc, Stream8("YCC8", 400, 24, 16, 384), 0, 0,
     "Incorrect size in header [size=400, expected=656, width=24, height=16]"},
    // Hostile dimensions whose stream size wraps in 32 bits to the size field and the length:
    // computed in 64 bits it never equals them.
    {"GrayWrappingSize", BitmapType::Gray, Stream8("GRY8", 80, kMaxDim, kMaxDim, 64), 0, 0,
     "Incorrect size in header [size=80, expected=80, width=2147483640, height=2147483640]"},
    {"RgbWrappingSize", BitmapType::Rgb, Stream8("RGB8", 208, kMaxDim, kMaxDim, 192), 0, 0,
     "Incorrect size in header [size=208, expected=208, width=2147483640, height=2147483640]"},
    {"YccWrappingSize", BitmapType::Ycc, Stream8("YCC8", 80, kMaxDim, kMaxDim, 64), 0, 0,
     "Incorrect size in header [size=80, expected=80, width=2147483640, height=2147483640]"},
    {"BytesAfterThePixels", BitmapType::Gray, Stream8("GRY8", 80, 8, 8, 65), 0, 0,
     "Incorrect stream size [size=81, expected=80]"},
    {"PixelsCutShort", BitmapType::Ycc, Stream8("YCC8", 208, 8, 8, 191), 0, 0,
     "Incorrect stream size [size=207, expected=208]"},
};

INSTANTIATE_TEST_SUITE_P(All, EightBitVerify, ::testing::ValuesIn(kVerifies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BitmapFormatGray, VerifyWithTracingOffBuildsNothingAndAnswersFalse) {
  // The reasons verify gives are level 2 traces, so at level 1 the result is all that remains. The
  // two calls fail at different rules, the length and the tag.
  dus::Capture capture(1);
  EXPECT_FALSE(Format(BitmapType::Gray)->verify(MakeStream(Bytes(15)), BitmapInfo()));
  EXPECT_FALSE(Format(BitmapType::Rgb)->verify(MakeStream(NonZero(16)), BitmapInfo()));
  EXPECT_THAT(capture.records(), IsEmpty());
}

// readInfo: reads offsets 8 and 12 only, reports a differing record and fills it all the same.
struct ReadInfoCase {
  const char* name;
  BitmapType type;
  Bytes stream;
  // The record as it is before the call; the fields after the reports give what it must hold
  // afterwards.
  BitmapInfo record;
  Texts fatals;
  std::int32_t width;
  std::int32_t height;
  std::int32_t size;
};

class EightBitReadInfo : public ::testing::TestWithParam<ReadInfoCase> {};

TEST_P(EightBitReadInfo, FillsTheRecord) {
  const ReadInfoCase& c = GetParam();
  dus::Capture capture;
  // readInfo changes the record, and the test parameter is constant and still needed for
  // comparison.
  BitmapInfo info = c.record;
  std::vector<ThumbnailFileInfo> list;
  Format(c.type)->readInfo(MakeStream(c.stream), info, list);
  EXPECT_THAT(capture.fatals(), ElementsAreArray(c.fatals));
  // A differing type is reported but not replaced, while the size follows the format that reads:
  // the RGB record gets 128 for 16x8, the gray size, and not 384.
  EXPECT_EQ(info.getType(), c.record.getType());
  EXPECT_EQ(info.getPixelWidth(), c.width);
  EXPECT_EQ(info.getPixelHeight(), c.height);
  EXPECT_EQ(info.getSize(), c.size);
  EXPECT_EQ(info.getSizeCompressed(), c.size);
}

// The stream's dimensions win over the record's, and a record with 0x0 takes them without a
// report. Dimensions whose size does not fit are stored all the same, with a size of 0. The tag
// and the size field play no part here, as they are for verify to check.
const ReadInfoCase kReadInfos[] = {
    {"Matching",
     BitmapType::Gray,
     Stream8("GRY8", 144, 16, 8),
     MakeInfo(16, 8, BitmapType::Gray),
     {},
     16,
     8,
     128},
    {"GrayIntoAnRgbRecord",
     BitmapType::Gray,
     Stream8("GRY8", 144, 16, 8),
     MakeInfo(0, 0, BitmapType::Rgb),
     {"Bitmap type differs [existing=4, new=3]"},
     16,
     8,
     128},
    {"DifferingDimensions",
     BitmapType::Ycc,
     Stream8("YCC8", 656, 24, 16),
     MakeInfo(8, 8, BitmapType::Ycc),
     {"Bitmap width differs [existing=8, new=24]", "Bitmap height differs [existing=8, new=16]"},
     24,
     16,
     640},
    {"AnyTagAndSizeField",
     BitmapType::Rgb,
     Stream8("\xFF\0AB", -1, 8, 8),
     MakeInfo(0, 0, BitmapType::Rgb),
     {},
     8,
     8,
     192},
    {"DimensionsTooLarge",
     BitmapType::Rgb,
     Stream8("RGB8", 208, kMaxDim, 8),
     MakeInfo(0, 0, BitmapType::Rgb),
     {"Bitmap too large [width=2147483640, height=8]"},
     kMaxDim,
     8,
     0},
};

INSTANTIATE_TEST_SUITE_P(All, EightBitReadInfo, ::testing::ValuesIn(kReadInfos),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BitmapFormatRgb, WriteHeaderTakesTheRecordsSizeAndNeverWritesAWrappedOne) {
  dus::Capture capture;
  const auto rgb = Format(BitmapType::Rgb);
  BitmapInfo info = MakeInfo(8, 8, BitmapType::Rgb);
  // 0x7FFFFFEF + 16 = 0x7FFFFFFF, so this size can still be written although it has nothing to do
  // with 8x8 pixels: writeHeader does not recompute it.
  info.setSize(0x7FFFFFEF);  // + 16 is the largest stream size
  auto stream = MakeStream();
  rgb->writeHeader(stream, info);
  EXPECT_THAT(stream->bytes(), ElementsAreArray(Stream8("RGB8", 0x7FFFFFFF, 8, 8)));
  EXPECT_THAT(capture.records(), IsEmpty());

  info.setSize(0x7FFFFFF0);
  // One more and the sum is 0x80000000, which is negative in a signed 32-bit field; 0 is written
  // instead. The stream still holds a single header, so the second call replaced the first one's
  // bytes.
  rgb->writeHeader(stream, info);
  EXPECT_THAT(stream->bytes(), ElementsAreArray(Stream8("RGB8", 0, 8, 8)));
  // The dimensions are fine: it is the record's size that does not fit.
  EXPECT_THAT(capture.fatals(), ElementsAre("Bitmap too large [size=2147483632]"));

  // A record prepareInfo never filled gives a header verify refuses.
  BitmapInfo unprepared = MakeInfo(8, 8, BitmapType::Rgb);
  rgb->writeHeader(stream, unprepared);
  EXPECT_FALSE(rgb->verify(stream, unprepared));
}

TEST(BitmapFormatYcc, ReadCompressedDataFillsNoMoreThanTheCompressedSize) {
  // 192 bytes are what 8x8 takes in YCC: 64 and two planes of 8x8, as half of 8 rounds up to 8.
  const Bytes pixels = Pattern(192);
  BitmapInfo info = MakeInfo(8, 8, BitmapType::Ycc);
  Format(BitmapType::Ycc)->prepareInfo(info);
  auto stream = MakeStream();
  Format(BitmapType::Ycc)->writeData(stream, info, const_cast<std::uint8_t*>(pixels.data()));
  // Lowered only after writing, so the stream is complete and the record alone limits the read.
  // The eleventh byte of the buffer then shows whether the limit was kept.
  info.setSizeCompressed(10);
  Bytes buffer(11, 0xEE);
  Format(BitmapType::Ycc)->readCompressedData(stream, info, buffer.data());
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 10, pixels.begin()));
  EXPECT_EQ(buffer[10], 0xEE);
  EXPECT_EQ(info.getSize(), 192);  // the record is left as it was
}

}  // namespace
}  // namespace bmm_test
