/*
 * Tests the two run-length black and white bitmap formats, one aligned to 32 and one to 64,
 * through the objects that IBitmapFormat::GetFormat hands out. Many tests start from one golden
 * stream, a 24-byte header and 32 bytes of data for a white 1024 x 32 page, or from a copy with a
 * few bytes changed. They compare the BitmapInfo record, the output buffer and the reports caught
 * by a dus::Capture, which has to be created before the call under test. Buffers are filled with
 * 0xEE first, so missing or stray writes show. Where the checksum matters, tests branch on
 * IsCrcEnabled() or skip.
 */
#include "bmm_format_bw_rl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bmm/bmm_crc.h"
#include "test_support.h"

namespace bmm_test {
namespace {

using kiv::ctlrsvc::bmm::BitmapFormatBwRl32;
using kiv::ctlrsvc::bmm::BitmapFormatBwRl64;
using kiv::ctlrsvc::bmm::IsCrcEnabled;
using kiv::ctlrsvc::bmm::UpdateChecksum;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ThumbnailFileList = IBitmapFormat::ThumbnailFileList;

// Asks the registry anew at each call. This yields the same shared object, as
// RegistryServesBothAlignments checks, so tests can chain calls on Rl32() as if they held one
// format.
std::shared_ptr<IBitmapFormat> Rl32() { return IBitmapFormat::GetFormat(BitmapType::BwRl32); }
std::shared_ptr<IBitmapFormat> Rl64() { return IBitmapFormat::GetFormat(BitmapType::BwRl64); }

// clang-format off
const Bytes kWhiteHeader = {
    0x4D, 0x4B, 0x52, 0x4F,  // magic "MKRO"
    0x00, 0x00, 0x00, 0x38,  // stream size 56
    0x00, 0x00, 0x04, 0x00,  // width 1024
    0x00, 0x00, 0x00, 0x20,  // height 32
    0x00, 0x00, 0x00, 0x20,  // align 32
    0x00, 0x00, 0x00, 0x00,  // checksum: none
};
// The page has 1024 / 32 * 32 = 1024 words. The literal gives the first and the back copy repeats
// it 1023 times, so the first three words describe the whole page. The bytes behind them come into
// play when a record asks for a larger page, as in the TallerRecord case below.
const Bytes kWhiteData = {
    0xFF, 0xFF, 0x00, 0x8F,  // control: literal of 1, back copy d=1, extension FF FF
    0x00, 0x00, 0x00, 0x00,  // literal word
    0x20, 0x02, 0xFF, 0xFF,  // control: extension FF FF 02, padding
    0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20,
    0x00, 0x20, 0x20, 0x20,
};
// The sum over the eight words of kWhiteData, 0x9C7C5815, high byte first. Texts below show the
// same 32 bits as 2625394709 (unsigned) or -1669572587 (signed), so a change to kWhiteData needs
// new values in all these places.
const Bytes kWhiteChecksum = {0x9C, 0x7C, 0x58, 0x15};
// clang-format on

Bytes WhiteStream(const Bytes& checksum = {0, 0, 0, 0}) {
  Bytes s = kWhiteHeader;
  // The checksum is the last header field, bytes 20 to 23. The argument must hold exactly four
  // bytes: s is still 24 bytes long here, so a longer one would be copied past its end.
  std::copy(checksum.begin(), checksum.end(), s.begin() + 20);
  s.insert(s.end(), kWhiteData.begin(), kWhiteData.end());
  return s;
}

// A stream that remembers the size of every read and write.
class RecordingStream : public MemoryBitmapStream {
 public:
  using MemoryBitmapStream::MemoryBitmapStream;
  // Stores the count asked for before the base class serves it, so a test sees what the format
  // requested and not what the stream could deliver.
  std::int32_t read(void* buffer, std::int32_t count) override {
    reads.push_back(count);
    return MemoryBitmapStream::read(buffer, count);
  }
  std::int32_t write(const void* buffer, std::int32_t count) override {
    writes.push_back(count);
    return MemoryBitmapStream::write(buffer, count);
  }
  // Filled in call order, so on a fresh stream the first entry belongs to the first read of the
  // call under test.
  std::vector<std::int32_t> reads;
  std::vector<std::int32_t> writes;
};

// Keeps the order of the records, so a matcher can tie each function name to the call that
// reported it.
std::vector<std::string> Functions(const dus::Capture& capture) {
  std::vector<std::string> out;
  for (const auto& r : capture.records()) out.push_back(r.function);
  return out;
}

TEST(BitmapFormatBwRl, RegistryServesBothAlignments) {
  // The cast gives null for an object of another class, so this checks the class behind each enum
  // value and not just that an object exists.
  EXPECT_NE(dynamic_cast<BitmapFormatBwRl32*>(Rl32().get()), nullptr);
  EXPECT_NE(dynamic_cast<BitmapFormatBwRl64*>(Rl64().get()), nullptr);
  EXPECT_EQ(Rl32(), Rl32());
  EXPECT_NE(Rl32(), Rl64());
  EXPECT_EQ(Rl32()->getHeaderSize(), 24);
  EXPECT_FALSE(Rl64()->supportsThumbnails());
}

TEST(BitmapFormatBwRl, WritesTheWhite1024x32GoldenStream) {
  dus::Capture capture;
  BitmapInfo info = MakeInfo(1024, 32);
  // Has to run before writeData: it stores the type and the size, here 1024 / 8 * 32 = 4096 bytes.
  Rl32()->prepareInfo(info);
  EXPECT_EQ(info.getSize(), 4096);
  EXPECT_EQ(info.getType(), BitmapType::BwRl32);
  const Bytes pixels(4096, 0);
  auto stream = MakeStream();
  Rl32()->writeData(stream, info, const_cast<std::uint8_t*>(pixels.data()));
  // The checksum setting changes bytes 20 to 23 and nothing else in the stream.
  EXPECT_THAT(stream->bytes(),
              ElementsAreArray(WhiteStream(IsCrcEnabled() ? kWhiteChecksum : Bytes{0, 0, 0, 0})));
  // writeData fills in the compressed size, which leaves out the header: 56 - 24 = 32.
  EXPECT_EQ(info.getSizeCompressed(), 32);
  // With the checksum on, writeData leaves a trace, which the next test examines.
  if (!IsCrcEnabled()) {
    EXPECT_THAT(capture.records(), IsEmpty());
  }
}

TEST(BitmapFormatBwRl, CrcOnWritesTheChecksumAndTracesIt) {
  if (!IsCrcEnabled()) GTEST_SKIP() << "needs BMM_CRC_ENABLED";
  dus::Capture capture;
  BitmapInfo info = MakeInfo(1024, 32);
  Rl32()->prepareInfo(info);
  Bytes pixels(4096, 0);
  auto stream = MakeStream();
  Rl32()->writeData(stream, info, pixels.data());
  EXPECT_THAT(stream->bytes(), ElementsAreArray(WhiteStream(kWhiteChecksum)));
  ASSERT_EQ(capture.records().size(), 1u);
  const dus::Record r = capture.records()[0];
  // Printed unsigned here, while the traces of verify and readData print the same bits as a signed
  // number.
  EXPECT_EQ(r.text, "Bitmap checksum computed [checksum=2625394709]");
  EXPECT_EQ(r.level, 3);
  EXPECT_EQ(r.function, "kiv::ctlrsvc::bmm::BitmapFormatBwRl::writeData");
  EXPECT_THAT(r.file, EndsWith("bmm_format_bw_rl.cpp"));
}

TEST(BitmapFormatBwRl, ChecksumShiftRegister) {
  // Lays the words out low byte first, as UpdateChecksum is given bytes but counts in words. The
  // default count is cut to the number of words; zero and negative counts pass through unchanged.
  auto sum = [](std::vector<std::uint32_t> words, std::int32_t count = 0x7FFFFFFF) {
    Bytes bytes(words.size() * 4);
    for (std::size_t i = 0; i < words.size(); ++i)
      for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(words[i] >> 8 * b);
    std::uint32_t s = 0;
    UpdateChecksum(s, bytes.data(), std::min(count, static_cast<std::int32_t>(words.size())));
    return s;
  };
  // What the first word leaves moves up one bit with the next word, and the feedback sets bit 0: 1
  // becomes 2 | 1 = 3.
  EXPECT_EQ(sum({1, 0}), 3u);
  // Bit 31 drops out with the second word but feeds a 1 into bit 0; the third word then makes 2 |
  // 1 = 3 of it.
  EXPECT_EQ(sum({0x80000000u, 0, 0}), 3u);
  // Bit 21 is fed back too: it moves on to bit 22 and also sets bit 0.
  EXPECT_EQ(sum({1u << 21, 0}), (1u << 22) | 1u);
  // A count of zero or below takes in no word and leaves the sum as it was.
  EXPECT_EQ(sum({5, 6}, 0), 0u);
  EXPECT_EQ(sum({5, 6}, -3), 0u);
  std::uint32_t s = 0;
  // The 8 counts words, which makes the 32 bytes of kWhiteData.
  UpdateChecksum(s, kWhiteData.data(), 8);
  EXPECT_EQ(s, 0x9C7C5815u);
}

// One prepareInfo call with the size it must store and the fatal reports it must make, in order.
struct PrepareCase {
  std::string name;
  BitmapType format;
  std::int32_t width;
  std::int32_t height;
  std::int32_t size;
  std::vector<std::string> fatals;
};

// A failed alignment test does not stop the call, and the size is still width / 8 * height: 1000 /
// 8 * 64 = 8000, and -64 / 8 * -64 = 512. In the last case 1048576 / 8 * 65536 is 2^33, which does
// not fit 32 bits, so 0 is stored.
const PrepareCase kPrepareCases[] = {
    {"Rl32Aligned", BitmapType::BwRl32, 1024, 32, 4096, {}},
    {"Rl64HeightNotAligned",
     BitmapType::BwRl64,
     1024,
     32,
     4096,
     {"Incorrect height [height=32]: not 64 bits aligned"}},
    {"Rl32WidthNotAligned",
     BitmapType::BwRl32,
     1000,
     64,
     125 * 64,
     {"Incorrect width [width=1000]: not 32 bits aligned"}},
    {"Negative",
     BitmapType::BwRl64,
     -64,
     -64,
     512,
     {"Incorrect width [width=-64]: not 64 bits aligned",
      "Incorrect height [height=-64]: not 64 bits aligned"}},
    {"TooLarge",
     BitmapType::BwRl32,
     1 << 20,
     1 << 16,
     0,
     {"Bitmap too large [width=1048576, height=65536]"}},
};

class RlPrepare : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(RlPrepare, TestsDimensionsAndSetsSizeAndType) {
  const PrepareCase& c = GetParam();
  dus::Capture capture;
  BitmapInfo info = MakeInfo(c.width, c.height);
  // A marker value: the compressed size is not known before the data is written, so prepareInfo
  // has to leave it alone.
  info.setSizeCompressed(77);
  IBitmapFormat::GetFormat(c.format)->prepareInfo(info);
  EXPECT_EQ(info.getSize(), c.size);
  EXPECT_EQ(info.getSizeCompressed(), 77);
  EXPECT_EQ(info.getType(), c.format);
  EXPECT_THAT(capture.fatals(), ElementsAreArray(c.fatals));
  // The reports carry the name of prepareSpecificInfo although the test calls prepareInfo. An
  // aligned case has no records, and the loop then checks nothing.
  for (const auto& f : Functions(capture))
    EXPECT_EQ(f, "kiv::ctlrsvc::bmm::BitmapFormatBwRl::prepareSpecificInfo");
}

// gtest makes the case name part of the test name, so names must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RlPrepare, ::testing::ValuesIn(kPrepareCases),
                         [](const auto& info) { return info.param.name; });

TEST(BitmapFormatBwRl, Rl64WritesAlign64) {
  dus::Capture capture;
  BitmapInfo info = MakeInfo(1024, 32);
  // Height 32 is not a multiple of 64, so this call leaves a fatal report in capture; the record
  // is filled all the same, and writeData can follow.
  Rl64()->prepareInfo(info);
  Bytes pixels(4096, 0);
  auto stream = MakeStream();
  Rl64()->writeData(stream, info, pixels.data());
  // Has to end the test on failure, because the range taken below would reach past the end of a
  // shorter stream. Bytes 16 to 19 are the align field.
  ASSERT_GE(stream->bytes().size(), 24u);
  EXPECT_THAT(Bytes(stream->bytes().begin() + 16, stream->bytes().begin() + 20),
              ElementsAre(0, 0, 0, 64));
}

TEST(BitmapFormatBwRl, ReadInfoStoresTheHeaderAndKeepsTheType) {
  dus::Capture capture;
  // A width and height of 0 count as not known yet: readInfo fills them in without reporting a
  // difference, so the type is the one mismatch left.
  BitmapInfo info = MakeInfo(0, 0, BitmapType::BwRl64);
  ThumbnailFileList list;
  Rl32()->readInfo(MakeStream(WhiteStream()), info, list);
  EXPECT_THAT(capture.fatals(), ElementsAre("Bitmap type differs [existing=6, new=2]"));
  EXPECT_EQ(capture.records()[0].function, "kiv::ctlrsvc::bmm::BitmapFormatBwRl::readInfo");
  EXPECT_EQ(info.getPixelWidth(), 1024);
  EXPECT_EQ(info.getPixelHeight(), 32);
  EXPECT_EQ(info.getSize(), 4096);
  EXPECT_EQ(info.getSizeCompressed(), 32);
  EXPECT_EQ(info.getType(), BitmapType::BwRl64);
}

TEST(BitmapFormatBwRl, ReadInfoReportsEachMismatchAndStoresAll) {
  Bytes s = WhiteStream();
  s[19] = 48;  // align 48
  dus::Capture capture;
  BitmapInfo info = MakeInfo(2048, 16, BitmapType::BwRl32);
  ThumbnailFileList list;
  Rl64()->readInfo(MakeStream(s), info, list);
  // The reports come in the order of the checks, and none of them ends readInfo: the record's 2048
  // is replaced by the 1024 of the stream afterwards.
  EXPECT_THAT(capture.fatals(),
              ElementsAre("Invalid alignment [align=48]", "Bitmap type differs [existing=2, new=6]",
                          "Bitmap width differs [existing=2048, new=1024]",
                          "Bitmap height differs [existing=16, new=32]"));
  EXPECT_EQ(info.getPixelWidth(), 1024);
  EXPECT_EQ(info.getSizeCompressed(), 32);
}

TEST(BitmapFormatBwRl, ReadInfoOfAHostileHeaderStoresNoWrappedSize) {
  Bytes s = WhiteStream();
  // width 0x7FFFFFE0, height 0x7FFFFFE0, stream size -2147483648
  s[4] = 0x80, s[5] = 0, s[6] = 0, s[7] = 0;
  s[8] = 0x7F, s[9] = 0xFF, s[10] = 0xFF, s[11] = 0xE0;
  s[12] = 0x7F, s[13] = 0xFF, s[14] = 0xFF, s[15] = 0xE0;
  dus::Capture capture;
  BitmapInfo info = MakeInfo(0, 0, BitmapType::BwRl32);
  ThumbnailFileList list;
  Rl32()->readInfo(MakeStream(s), info, list);
  EXPECT_THAT(capture.fatals(),
              ElementsAre("Bitmap too large [width=2147483616, height=2147483616]"));
  // 2147483616 / 8 * 2147483616 is far outside 32 bits, and taking the 24 header bytes off
  // -2147483648 would wrap to 2147483624. Both sizes must end as 0, since callers size buffers and
  // reads by them.
  EXPECT_EQ(info.getSize(), 0);
  EXPECT_EQ(info.getSizeCompressed(), 0);
}

TEST(BitmapFormatBwRl, CompleteInfoTakesTheStreamLength) {
  BitmapInfo info = MakeInfo(1024, 32, BitmapType::BwRl32);
  // A marker: completeInfo sets the compressed size, 56 - 24 = 32, and must not touch the size.
  // The result is the same although the 64 format is given a stream with align 32.
  info.setSize(555);
  Rl64()->completeInfo(MakeStream(WhiteStream()), info);
  EXPECT_EQ(info.getSizeCompressed(), 32);
  EXPECT_EQ(info.getSize(), 555);
}

TEST(BitmapFormatBwRl, WriteHeaderWritesChecksumZero) {
  dus::Capture capture;
  BitmapInfo info = MakeInfo(1024, 32, BitmapType::BwRl32);
  auto stream = MakeStream();
  // No data is at hand in this call, so the stream size field covers just the 24 header bytes and
  // there is nothing to form a checksum from.
  Rl32()->writeHeader(stream, info);
  // clang-format off
  EXPECT_THAT(stream->bytes(), ElementsAreArray(Bytes{
      0x4D, 0x4B, 0x52, 0x4F,  // "MKRO"
      0x00, 0x00, 0x00, 0x18,  // stream size 24
      0x00, 0x00, 0x04, 0x00,  // width
      0x00, 0x00, 0x00, 0x20,  // height
      0x00, 0x00, 0x00, 0x20,  // align 32
      0x00, 0x00, 0x00, 0x00,  // checksum
  }));
  // clang-format on
  if (IsCrcEnabled()) {
    EXPECT_THAT(capture.fatals(), ElementsAre("CRC is not supported for streaming bitmaps"));
  } else {
    EXPECT_THAT(capture.records(), IsEmpty());
  }
}

TEST(BitmapFormatBwRl, CrcOnWriteHeaderRefusesTheChecksum) {
  if (!IsCrcEnabled()) GTEST_SKIP() << "needs BMM_CRC_ENABLED";
  dus::Capture capture;
  BitmapInfo info = MakeInfo(64, 64, BitmapType::BwRl64);
  auto stream = MakeStream();
  Rl64()->writeHeader(stream, info);
  EXPECT_THAT(capture.fatals(), ElementsAre("CRC is not supported for streaming bitmaps"));
  EXPECT_EQ(capture.records()[0].function, "kiv::ctlrsvc::bmm::BitmapFormatBwRl::writeHeader");
  // The report does not keep the header from being written in full.
  EXPECT_EQ(stream->bytes().size(), 24u);
}

TEST(BitmapFormatBwRl, ThumbnailsAreRefused) {
  dus::Capture capture;
  BitmapInfo info;
  ThumbnailFileList list;
  EXPECT_EQ(Rl64()->getNextThumbnailFileOffset(info, list), -1);
  Rl32()->addThumbnail(MakeStream(), {}, info, list);
  EXPECT_THAT(capture.fatals(), ElementsAre("Format does not support thumbnails",
                                            "Format does not support thumbnails"));
  EXPECT_THAT(Functions(capture),
              ElementsAre("kiv::ctlrsvc::bmm::BitmapFormatBwRl::getNextThumbnailFileOffset",
                          "kiv::ctlrsvc::bmm::BitmapFormatBwRl::addThumbnail"));
}

TEST(BitmapFormatBwRl, ReadCompressedDataDeliversTheStoredBytes) {
  BitmapInfo info = MakeInfo(1024, 32, BitmapType::BwRl32);
  info.setSizeCompressed(32);
  // The 8 extra bytes stand guard behind the 32 that the call may write.
  Bytes buffer(32 + 8, 0xEE);
  Rl32()->readCompressedData(MakeStream(WhiteStream()), info, buffer.data());
  EXPECT_THAT(Bytes(buffer.begin(), buffer.begin() + 32), ElementsAreArray(kWhiteData));
  EXPECT_THAT(Bytes(buffer.begin() + 32, buffer.end()), ElementsAreArray(Bytes(8, 0xEE)));
}

// ---------------------------------------------------------------------------------------------
// verify

struct VerifyCase {
  std::string name;
  Bytes stream;
  BitmapType format;
  // A 0 in width or height turns off the comparison with the stream for that dimension, as the
  // RecordWidth and RecordHeight cases show.
  std::int32_t width;  // the record's
  std::int32_t height;
  std::string trace;  // empty: verify passes
};

// Works on its own copy, so the stream passed in stays as it is. The replaced bytes must lie
// inside s, because nothing here makes it longer.
Bytes With(Bytes s, std::size_t at, std::vector<std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), s.begin() + at);
  return s;
}

// Each failing case is built so that the checks before the one it aims at still pass, which pins
// down their order too. In the Alignment case the height 32 is no multiple of 64 either, but the
// align field is examined first.
std::vector<VerifyCase> VerifyCases() {
  const Bytes white = WhiteStream();
  // The size field must say 58 as well, or the stream size check would answer first. That leaves
  // 58 - 24 = 34 bytes of data, which is not a whole number of words.
  Bytes odd = With(white, 4, {0, 0, 0, 58});
  odd.resize(58);
  // 1040 is 32 * 32 + 16 and fails the alignment, while -32 is a multiple of 32 and is refused for
  // its sign.
  return {
      {"Passes", white, BitmapType::BwRl32, 0, 0, ""},
      {"PassesWithRecord", white, BitmapType::BwRl32, 1024, 32, ""},
      {"TooSmall", Bytes(white.begin(), white.begin() + 23), BitmapType::BwRl32, 0, 0,
       "Stream size too small [size=23]"},
      {"Magic", With(white, 0, {'M', 'K', 'R', 'X'}), BitmapType::BwRl32, 0, 0,
       "Magic tag incorrect [magic=MKRX]"},
      {"StreamSize", With(white, 4, {0, 0, 0, 0x40}), BitmapType::BwRl32, 0, 0,
       "Incorrect stream size [actual=56, expected=64]"},
      {"CompressedAlignment", odd, BitmapType::BwRl32, 0, 0,
       "Incorrect compressed alignment [size=34]"},
      {"Alignment", white, BitmapType::BwRl64, 0, 0,
       "Incorrect alignment [actual=32, expected=64]"},
      {"Width", With(white, 8, {0, 0, 4, 0x10}), BitmapType::BwRl32, 0, 0,
       "Incorrect width [width=1040]"},
      {"NegativeHeight", With(white, 12, {0xFF, 0xFF, 0xFF, 0xE0}), BitmapType::BwRl32, 0, 0,
       "Incorrect height [height=-32]"},
      {"RecordWidth", white, BitmapType::BwRl32, 2048, 0,
       "Inconsistent width [expected=2048, actual=1024]"},
      {"RecordHeight", white, BitmapType::BwRl32, 0, 64,
       "Inconsistent height [expected=64, actual=32]"},
  };
}

class RlVerify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(RlVerify, ChecksInOrder) {
  const VerifyCase& c = GetParam();
  dus::Capture capture;
  const BitmapInfo info = MakeInfo(c.width, c.height, BitmapType::Cmyk);  // type not looked at
  EXPECT_EQ(IBitmapFormat::GetFormat(c.format)->verify(MakeStream(c.stream), info),
            c.trace.empty());
  if (c.trace.empty()) {
    EXPECT_THAT(capture.records(), IsEmpty());
    return;
  }
  // verify stops at its first finding and leaves a trace, not a fatal report, so a damaged stream
  // gives exactly one record.
  ASSERT_EQ(capture.records().size(), 1u);
  const dus::Record r = capture.records()[0];
  EXPECT_EQ(r.text, c.trace);
  EXPECT_EQ(r.kind, dus::Kind::kTrace);
  EXPECT_EQ(r.level, 2);
  EXPECT_EQ(r.function, "kiv::ctlrsvc::bmm::BitmapFormatBwRl::verifySpecific");
  EXPECT_THAT(r.file, EndsWith("bmm_format_bw_rl.cpp"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RlVerify, ::testing::ValuesIn(VerifyCases()),
                         [](const auto& info) { return info.param.name; });

TEST(BitmapFormatBwRl, VerifyWithTracesOffBuildsNothing) {
  // The capture is set to 1, below the level 2 of the verify traces. The stream has align 32, so
  // the 64 format still answers false, but without a record.
  dus::Capture capture(1);
  EXPECT_FALSE(Rl64()->verify(MakeStream(WhiteStream()), BitmapInfo{}));
  EXPECT_THAT(capture.records(), IsEmpty());
}

TEST(BitmapFormatBwRl, VerifyTooSmallReadsNothing) {
  auto stream = std::make_shared<RecordingStream>(Bytes(23, 0));
  EXPECT_FALSE(Rl32()->verify(stream, BitmapInfo{}));
  // The length comes from the stream itself, so a stream shorter than the header is refused before
  // a byte is fetched.
  EXPECT_THAT(stream->reads, IsEmpty());
}

TEST(BitmapFormatBwRl, CrcOnVerifyTestsAStoredChecksum) {
  if (!IsCrcEnabled()) GTEST_SKIP() << "needs BMM_CRC_ENABLED";
  {
    // Checksum 0: accepted without reading the data.
    auto stream = std::make_shared<RecordingStream>(WhiteStream());
    EXPECT_TRUE(Rl32()->verify(stream, BitmapInfo{}));
    // One read of the 24 header bytes and none of the data: a stored 0 means that there is no
    // checksum to compare.
    EXPECT_THAT(stream->reads, ElementsAre(24));
  }
  EXPECT_TRUE(Rl32()->verify(MakeStream(WhiteStream(kWhiteChecksum)), BitmapInfo{}));
  dus::Capture capture;
  EXPECT_FALSE(Rl32()->verify(MakeStream(WhiteStream({0x9C, 0x7C, 0x58, 0x16})), BitmapInfo{}));
  // The actual value is the sum over the data, the expected one comes from the header. Its last
  // byte is 0x16 instead of 0x15, so it is higher by one.
  EXPECT_THAT(capture.traces(),
              ElementsAre("Incorrect crc [actual=-1669572587, expected=-1669572586]"));
}

// ---------------------------------------------------------------------------------------------
// readData

TEST(BitmapFormatBwRl, ReadDataDecodesTheWhitePage) {
  dus::Capture capture;
  BitmapInfo info = MakeInfo(0, 0, BitmapType::BwRl32);
  ThumbnailFileList list;
  auto stream = MakeStream(WhiteStream());
  Rl32()->readInfo(stream, info, list);
  // Ends the test on failure, since the buffer below has room for this size and 16 guard bytes
  // only.
  ASSERT_EQ(Rl32()->getBufferSize(info), 4096);
  Bytes buffer(4096 + 16, 0xEE);
  Rl32()->readData(stream, info, buffer.data());
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4096), Bytes(4096, 0));
  EXPECT_EQ(Bytes(buffer.begin() + 4096, buffer.end()), Bytes(16, 0xEE));
  if (!IsCrcEnabled()) {
    EXPECT_THAT(capture.records(), IsEmpty());
  }
}

TEST(BitmapFormatBwRl, CrcOnReadDataChecksTheChecksum) {
  if (!IsCrcEnabled()) GTEST_SKIP() << "needs BMM_CRC_ENABLED";
  struct Case {
    Bytes checksum;
    std::string text;
    dus::Kind kind;
  };
  // A stored 0 is traced as a missing checksum, a match is traced too, and only a difference is
  // fatal. The expected number in the text is the one from the header.
  const Case cases[] = {
      {{0, 0, 0, 0},
       "No checksum in bitmap data [bitmap=7, checksum=-1669572587]",
       dus::Kind::kTrace},
      {kWhiteChecksum, "Checksum is correct [bitmap=7, checksum=-1669572587]", dus::Kind::kTrace},
      {{0, 0, 0, 1},
       "Checksum differs [bitmap=7, checksum=-1669572587, expected=1]",
       dus::Kind::kFatal},
  };
  for (const Case& c : cases) {
    for (bool compressedOnly : {false, true}) {
      // Created anew in each round, so the count of one record below holds for a single call.
      dus::Capture capture;
      BitmapInfo info = MakeInfo(1024, 32, BitmapType::BwRl32);
      info.setSize(4096);
      info.setSizeCompressed(32);
      info.setBitmapId(7);
      Bytes buffer(4096, 0xEE);
      if (compressedOnly) {
        Rl32()->readCompressedData(MakeStream(WhiteStream(c.checksum)), info, buffer.data());
        EXPECT_THAT(Bytes(buffer.begin(), buffer.begin() + 32), ElementsAreArray(kWhiteData));
      } else {
        Rl32()->readData(MakeStream(WhiteStream(c.checksum)), info, buffer.data());
        EXPECT_EQ(buffer, Bytes(4096, 0));  // decoded also after a mismatch
      }
      ASSERT_EQ(capture.records().size(), 1u) << c.text;
      const dus::Record r = capture.records()[0];
      EXPECT_EQ(r.text, c.text);
      EXPECT_EQ(r.kind, c.kind);
      // MSVC's spelling for a function in an unnamed namespace. Both readData and
      // readCompressedData report through it.
      EXPECT_EQ(r.function, "kiv::ctlrsvc::bmm::`anonymous-namespace'::CheckChecksum");
      if (c.kind == dus::Kind::kTrace) {
        EXPECT_EQ(r.level, 3);
      }
    }
  }
}

// A compressed size that is not whole words: whole words only are read, and the white page
// still decodes from them (it needs three).
TEST(BitmapFormatBwRl, ReadDataWithPartWordSizeReadsWholeWords) {
  dus::Capture capture;
  BitmapInfo info = MakeInfo(1024, 32, BitmapType::BwRl32);
  info.setSize(4096);
  // 30 bytes are 7 whole words, or 28 bytes, and 2 bytes left over.
  info.setSizeCompressed(30);
  auto stream = std::make_shared<RecordingStream>(WhiteStream());
  Bytes buffer(4096, 0xEE);
  Rl32()->readData(stream, info, buffer.data());
  // Only the first report is compared. The at() calls throw on an empty list instead of reading
  // outside it.
  EXPECT_EQ(capture.fatals().at(0), "Incorrect size of compressed data [size=30]");
  EXPECT_EQ(capture.records()[0].function, "kiv::ctlrsvc::bmm::BitmapFormatBwRl::readData");
  EXPECT_EQ(stream->reads.at(0), 28);
  EXPECT_EQ(buffer, Bytes(4096, 0));
}

TEST(BitmapFormatBwRl, ReadCompressedDataWithPartWordSize) {
  dus::Capture capture;
  BitmapInfo info = MakeInfo(1024, 32, BitmapType::BwRl32);
  info.setSizeCompressed(30);
  Bytes buffer(30 + 8, 0xEE);
  Rl32()->readCompressedData(MakeStream(WhiteStream()), info, buffer.data());
  EXPECT_EQ(capture.fatals().at(0), "Incorrect size of compressed data [size=30]");
  // Unlike readData, which drops the part word, this call hands over all 30 bytes after its
  // report.
  EXPECT_THAT(Bytes(buffer.begin(), buffer.begin() + 30),
              ElementsAreArray(kWhiteData.begin(), kWhiteData.begin() + 30));
  EXPECT_EQ(Bytes(buffer.begin() + 30, buffer.end()), Bytes(8, 0xEE));
}

// A declared compressed size far beyond the stream: only what the stream holds is read.
TEST(BitmapFormatBwRl, ReadDataClampsAHostileCompressedSizeToTheStream) {
  BitmapInfo info = MakeInfo(1024, 32, BitmapType::BwRl32);
  info.setSize(4096);
  // A multiple of 4, so the report on part words does not come into it. The request itself must be
  // cut to 56 - 24 = 32 bytes, because RecordingStream notes the count as asked for.
  info.setSizeCompressed(0x7FFFFFF0);
  auto stream = std::make_shared<RecordingStream>(WhiteStream());
  Bytes buffer(4096, 0xEE);
  Rl32()->readData(stream, info, buffer.data());
  EXPECT_EQ(stream->reads.at(0), 32);
  EXPECT_EQ(buffer, Bytes(4096, 0));
}

// A header that claims more than its data holds: the decoder stops at the end of the data, the
// rest of the bitmap is white, and nothing is written past the record's size.
TEST(BitmapFormatBwRl, ReadDataOfDataShorterThanItsHeader) {
  const Bytes s = With(WhiteStream(), 8, {0, 0, 0x08, 0x00});  // width 2048
  BitmapInfo info = MakeInfo(0, 0, BitmapType::BwRl32);
  ThumbnailFileList list;
  auto stream = MakeStream(s);
  Rl32()->readInfo(stream, info, list);
  ASSERT_EQ(info.getSize(), 8192);
  Bytes buffer(8192 + 64, 0xEE);
  // Lies behind the 4096 bytes that the first 1024 words fill, in the part of the 2048 / 8 * 32 =
  // 8192 byte page that the data does not reach. It must come out as 0 like its neighbours.
  buffer[5000] = 0x55;
  Rl32()->readData(stream, info, buffer.data());
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8192), Bytes(8192, 0));
  EXPECT_EQ(Bytes(buffer.begin() + 8192, buffer.end()), Bytes(64, 0xEE));
}

// Damaged and truncated data: the fatal report names the bitmap and the damage, the words
// decoded before the damage stay, the rest of the page is white, and nothing past the record's
// size is written. The streams are the black 1024 x 32 page (a literal of one black word, then a
// back copy of 1023 words at distance 1) with one byte changed or the data cut short.
struct DamageCase {
  std::string name;
  std::size_t at;             // offset into the compressed data of the changed byte
  std::uint8_t value;         // its new value
  std::int32_t compressed;    // the record's compressed size
  std::int32_t height;        // the record's height (the stream's is 32)
  std::int32_t decodedWords;  // black words before the damage
  std::string fatal;          // empty: no report
};

// 0x8F is the byte already found at offset 3, so those cases vary just the length or the record.
// Cut to 8 bytes, the data holds the control word and the literal but not the rest of the run's
// count, so one word is decoded. A run that does not fit is refused whole: RunPastTheEnd also
// keeps one word and copies no part of the run.
const DamageCase kDamageCases[] = {
    {"Intact", 3, 0x8F, 32, 32, 1024, ""},
    {"CutInsideTheFirstRun", 3, 0x8F, 8, 32, 1, "Damaged rl data [bitmap=3, damage=truncated]"},
    {"NoData", 3, 0x8F, 0, 32, 0, "Damaged rl data [bitmap=3, damage=truncated]"},
    {"BackCopyBeforeTheStart", 2, 0x01, 32, 32, 1,
     "Damaged rl data [bitmap=3, damage=copy before start of bitmap]"},
    {"UpCopyInTheFirstRow", 2, 0x20, 32, 32, 1,
     "Damaged rl data [bitmap=3, damage=copy before start of bitmap]"},
    {"RunPastTheEnd", 9, 0x03, 32, 32, 1,
     "Damaged rl data [bitmap=3, damage=run past end of bitmap]"},
    // A taller record runs into the padding: its 20 up copies, then a back copy whose count the
    // data ends in.
    {"TallerRecord", 3, 0x8F, 32, 64, 1024 + 20, "Damaged rl data [bitmap=3, damage=truncated]"},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of DamageCase.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class RlReadDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(RlReadDamage, ReportsTheDamageAndKeepsTheDecodedWords) {
  const DamageCase& c = GetParam();
  Bytes s = WhiteStream();
  std::fill(s.begin() + 28, s.begin() + 32, 0xFF);  // the literal word: black
  // Must come before the resize: in the NoData case the changed byte, 24 + 3, lies behind the new
  // end.
  s[24 + c.at] = c.value;
  s.resize(24 + static_cast<std::size_t>(std::min(c.compressed, 32)));
  dus::Capture capture;
  BitmapInfo info = MakeInfo(1024, c.height, BitmapType::BwRl32);
  // A row is 1024 / 8 = 128 bytes. The record is filled by hand, without readInfo, so its height
  // can differ from the one in the stream header.
  info.setSize(128 * c.height);
  info.setSizeCompressed(c.compressed);
  info.setBitmapId(3);
  Bytes buffer(static_cast<std::size_t>(info.getSize()) + 64, 0xEE);
  Rl32()->readData(MakeStream(s), info, buffer.data());
  // Splits the buffer in three: black words decoded before the damage, white up to the record's
  // size, then the untouched guard bytes.
  const auto split = buffer.begin() + 4 * c.decodedWords;
  const auto end = buffer.begin() + info.getSize();
  EXPECT_EQ(Bytes(buffer.begin(), split),
            Bytes(4 * static_cast<std::size_t>(c.decodedWords), 0xFF));
  EXPECT_EQ(Bytes(split, end), Bytes(static_cast<std::size_t>(end - split), 0));
  EXPECT_EQ(Bytes(end, buffer.end()), Bytes(64, 0xEE));
  EXPECT_THAT(capture.fatals(), ElementsAreArray(c.fatal.empty() ? Texts{} : Texts{c.fatal}));
  // With the checksum on, the capture also holds a trace about the missing checksum, so the origin
  // is checked for fatal reports only.
  for (const auto& r : capture.records()) {
    if (r.kind == dus::Kind::kFatal) {
      EXPECT_EQ(r.function, "kiv::ctlrsvc::bmm::BitmapFormatBwRl::readData");
      EXPECT_THAT(r.file, EndsWith("bmm_format_bw_rl.cpp"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, RlReadDamage, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return info.param.name; });

// A record whose size is smaller than its dimensions: readData and writeData stay inside the
// record's size.
TEST(BitmapFormatBwRl, BufferSmallerThanTheDimensionsIsNotOverrun) {
  dus::Capture capture;
  BitmapInfo info = MakeInfo(1024, 32, BitmapType::BwRl32);
  info.setSize(1000);
  info.setSizeCompressed(32);
  Bytes buffer(1000 + 64, 0xEE);
  Rl32()->readData(MakeStream(WhiteStream()), info, buffer.data());
  // A row takes 128 bytes, and 7 * 128 = 896 is the most that fits in 1000. The 104 bytes after
  // that are left unexamined.
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 896), Bytes(896, 0));  // 7 whole rows
  EXPECT_EQ(Bytes(buffer.begin() + 1000, buffer.end()), Bytes(64, 0xEE));
  const Bytes exact(1000, 0);
  auto stream = MakeStream();
  Rl32()->writeData(stream, info, const_cast<std::uint8_t*>(exact.data()));
  // One report from readData and one from writeData, with the same text.
  EXPECT_THAT(capture.fatals(),
              ElementsAre("Bitmap buffer too small [size=1000, width=1024, height=32]",
                          "Bitmap buffer too small [size=1000, width=1024, height=32]"));
}

// ---------------------------------------------------------------------------------------------
// Round trips through the stream.

Bytes TextPage(std::int32_t width, std::int32_t height, std::uint32_t seed) {
  // std::mt19937 gives the same sequence for a seed with every standard library, so a failing page
  // can be made again.
  std::mt19937 rng(seed);
  Bytes page(static_cast<std::size_t>(width / 8) * height, 0);
  // Rows come in groups of 48: in the first 32 about one byte in five is random, and the last 16
  // stay white because (y / 16) % 3 is 2. The draw stands second in the condition, so white rows
  // do not advance the generator.
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width / 8; ++x)
      if ((y / 16) % 3 != 2 && rng() % 5 == 0)
        page[static_cast<std::size_t>(y) * (width / 8) + x] = static_cast<std::uint8_t>(rng());
  return page;
}

TEST(BitmapFormatBwRl, RoundTripsThroughTheStreamInChunks) {
  // The page of 8192 x 8192 takes 8 MiB and forces several writes. The 0 x 0 page sends an empty
  // bitmap down the same path, where the page and the output hold no bytes.
  for (auto [type, width, height] : {std::tuple{BitmapType::BwRl32, 8192, 8192},
                                     {BitmapType::BwRl64, 4096, 64},
                                     {BitmapType::BwRl32, 32, 32},
                                     {BitmapType::BwRl64, 0, 0}}) {
    dus::Capture capture;
    auto format = IBitmapFormat::GetFormat(type);
    BitmapInfo info = MakeInfo(width, height);
    format->prepareInfo(info);
    Bytes page = TextPage(width, height, 3);
    auto stream = std::make_shared<RecordingStream>();
    format->writeData(stream, info, page.data());
    for (std::size_t i = 0; i < stream->writes.size(); ++i) EXPECT_LE(stream->writes[i], 262144);
    // Ties the record to the stream: the compressed size set by writeData plus the 24 header bytes
    // must be the full length, however many writes it took.
    EXPECT_EQ(stream->getSize(), info.getSizeCompressed() + 24);
    EXPECT_TRUE(format->verify(stream, info));
    // Starts with the type only, so that the sizes can come from nowhere but the stream header.
    BitmapInfo read = MakeInfo(0, 0, type);
    ThumbnailFileList list;
    format->readInfo(stream, read, list);
    EXPECT_EQ(read.getSize(), info.getSize());
    EXPECT_EQ(read.getSizeCompressed(), info.getSizeCompressed());
    Bytes out(static_cast<std::size_t>(format->getBufferSize(read)), 0xEE);
    format->readData(stream, read, out.data());
    // Compared as a bool, so a failure prints the dimensions and not the bytes of the page.
    EXPECT_TRUE(out == page) << width << "x" << height;
    if (!IsCrcEnabled()) {
      EXPECT_THAT(capture.records(), IsEmpty());
    }
    if (width == 8192) {
      EXPECT_GT(stream->writes.size(), 3u);
    }  // chunks and the header
  }
}

TEST(BitmapFormatBwRl, CrcOnRoundTripChecksAChunkedChecksum) {
  if (!IsCrcEnabled()) GTEST_SKIP() << "needs BMM_CRC_ENABLED";
  dus::Capture capture;
  BitmapInfo info = MakeInfo(8192, 4096);
  Rl32()->prepareInfo(info);
  Bytes page = TextPage(8192, 4096, 11);
  auto stream = MakeStream();
  Rl32()->writeData(stream, info, page.data());
  EXPECT_TRUE(Rl32()->verify(stream, info));
  Bytes out(page.size());
  Rl32()->readData(stream, info, out.data());
  EXPECT_TRUE(out == page);
  const auto traces = capture.traces();
  // The first trace comes from writeData, which computed the sum, and the second from readData.
  // The successful verify in between leaves none. No id was set, hence bitmap=0.
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_THAT(traces[1], ::testing::StartsWith("Checksum is correct [bitmap=0, checksum="));
}

}  // namespace
}  // namespace bmm_test
