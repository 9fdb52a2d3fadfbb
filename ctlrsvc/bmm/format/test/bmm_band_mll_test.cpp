#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "band_test_support.h"
#include "bmm/bmm_crc.h"
#include "bmm_band_internal.h"
#include "mll_test_bitmaps.h"
#include "test_support.h"

namespace bmm_test {
namespace {

using kiv::ctlrsvc::bmm::IBandReader;
using kiv::ctlrsvc::bmm::IBandWriter;
using kiv::ctlrsvc::bmm::IsCrcEnabled;
using kiv::ctlrsvc::bmm::MakeMllBandReader;
using kiv::ctlrsvc::bmm::MakeMllBandWriter;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::shared_ptr<IBitmapFormat> Mll() { return IBitmapFormat::GetFormat(BitmapType::BwMll); }

// A page-like bitmap: text throughout, line art across the second band's boundary and a
// halftone block.
WordBitmap PageLike(int w, int h) {
  WordBitmap page = MakeBitmap(Content::kText, w, h, 3);
  const WordBitmap art = MakeBitmap(Content::kLineArt, w, h, 4);
  const WordBitmap tone = MakeBitmap(Content::kHalftone, w, h, 5);
  for (int y = 0; y < h; ++y)
    for (int c = 0; c < w; ++c) {
      if (y > 200 && y < 320) page.at(y, c) = art.at(y, c);
      if (y > 400 && y < 600 && c > 3 && c < w - 3) page.at(y, c) = tone.at(y, c);
    }
  return page;
}

struct PageCase {
  std::string name;
  WordBitmap bitmap;
};

// White but for a few words, in the middle of bands and on a band's last line, across the
// coder's groups of 16 columns: column group 0 holds a word in band 1 and again at line 50 of
// band 3, whose earlier lines the writer's held band last had from band 1.
WordBitmap Sparse() {
  WordBitmap b(40, 600);
  b.at(10, 3) = 0x00010000u;
  b.at(300, 20) = 0x80000000u;
  b.at(511, 35) = 1u;
  b.at(562, 5) = 0xF0F0F0F0u;
  b.at(599, 39) = 0x00800000u;
  return b;
}

// Black lines at several depths of the first band and of the third, white lines between and
// after (the second band and the last are white): the writer's held band keeps lines of an earlier
// band where later white lines come, above, below and across the ends of the pieces the patterns
// hand over.
WordBitmap Leftovers() {
  WordBitmap b(3, 1000);
  for (int y : {0, 9, 10, 63, 64, 65, 120, 200, 255, 600, 700, 767})
    for (int c = 0; c < 3; ++c) b.at(y, c) = 0x01010101u << c;
  // The second band is white, so P is 0 behind it; were it still band 1's last word
  // (0x04040404), this word would be its left shift (code 0) instead of a literal.
  b.at(512, 0) = 0x08080808u;
  return b;
}

std::vector<PageCase> Pages() {
  std::vector<PageCase> pages = {
      {"Sparse", Sparse()},
      {"Leftovers", Leftovers()},
      {"WhiteWide", MakeBitmap(Content::kZeros, 33, 300)},
      {"PageLike", PageLike(20, 704)},
      {"Random", MakeBitmap(Content::kNoise, 3, 288, 8)},
      {"White", MakeBitmap(Content::kZeros, 5, 512)},
      {"Black", MakeBitmap(Content::kOnes, 2, 544)},
      {"Literals", MakeBitmap(Content::kLiterals, 4, 768, 9)},
  };
  for (int h : {1, 32, 224, 255, 256, 257, 511, 513})
    pages.push_back({"Mixed" + std::to_string(h), MakeBitmap(Content::kMixed, 2, h, 10 + h)});
  return pages;
}

// Band sizes, taken in turn and repeated; 0 stands for the whole page at once.
const BandPattern kPatterns[] = {
    {"Lines1", {1}},
    {"Lines7", {7}},
    {"Lines64", {64}},
    {"Lines256", {256}},
    {"Lines257", {257}},
    {"WholePage", {0}},
    {"Mixed", {100, 1, 300, 256, 7, 512, 31}},
};

struct Case {
  PageCase page;
  BandPattern pattern;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const PageCase& page : Pages())
    for (const BandPattern& pattern : kPatterns) cases.push_back({page, pattern});
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.page.name + "_" + info.param.pattern.name;
}

BitmapInfo Prepared(const WordBitmap& b) {
  dus::Capture quiet;  // heights that are not multiples of 32 are reported, and still written
  BitmapInfo info = MakeInfo(b.width(), b.height, BitmapType::BwMll);
  info.setBitmapId(5);
  Mll()->prepareInfo(info);
  return info;
}

// The stream and record of writeData.
Bytes WholePageStream(const WordBitmap& b, BitmapInfo& info) {
  Bytes pixels = b.bytes(0);
  auto stream = MakeStream();
  Mll()->writeData(stream, info, pixels.data());
  return stream->bytes();
}

Bytes BandStream(const WordBitmap& b, const BandPattern& pattern, BitmapInfo& info) {
  const Bytes pixels = b.bytes(0);
  auto stream = MakeStream();
  auto writer = MakeMllBandWriter(stream, info);
  EXPECT_EQ(writer->getLineBytes(), 4 * b.wordsPerLine);
  WriteInBands(*writer, pixels, b.height, pattern, info);
  return stream->bytes();
}

// What readData delivers for the stream, and the fatal reports it makes.
struct Delivered {
  Bytes lines;
  Texts fatals;
};

Delivered WholePageRead(const Bytes& bytes, const BitmapInfo& info) {
  dus::Capture capture;
  Bytes buffer(static_cast<std::size_t>(Mll()->getBufferSize(info)), 0xEE);
  Mll()->readData(MakeStream(bytes), const_cast<BitmapInfo&>(info), buffer.data());
  buffer.resize(static_cast<std::size_t>(info.getPixelWidth() / 8) *
                static_cast<std::size_t>(info.getPixelHeight()));
  return {buffer, capture.fatals()};
}

Delivered BandRead(const Bytes& bytes, const BitmapInfo& info, const BandPattern& pattern) {
  dus::Capture capture;
  auto reader = MakeMllBandReader(MakeStream(bytes), info);
  const auto lineBytes = static_cast<std::size_t>(reader->getLineBytes());
  Bytes lines = ReadInBands(*reader, info.getPixelHeight(), pattern);
  EXPECT_EQ(lines.size(), lineBytes * static_cast<std::size_t>(info.getPixelHeight()))
      << "every scanline of the page, and none past its end";
  return {lines, capture.fatals()};
}

BitmapInfo ReadInfo(const Bytes& bytes) {
  BitmapInfo info = MakeInfo(0, 0, BitmapType::BwMll);
  info.setBitmapId(5);
  IBitmapFormat::ThumbnailFileList none;
  Mll()->readInfo(MakeStream(bytes), info, none);
  return info;
}

void ExpectBandsMatchWholePage(const Case& c) {
  const WordBitmap& b = c.page.bitmap;
  BitmapInfo whole = Prepared(b);
  BitmapInfo banded = whole;
  dus::Capture capture;
  const Bytes expected = WholePageStream(b, whole);
  const Bytes written = BandStream(b, c.pattern, banded);
  EXPECT_THAT(capture.fatals(), IsEmpty());
  ASSERT_EQ(written, expected);
  EXPECT_EQ(banded.getSizeCompressed(), whole.getSizeCompressed());

  const BitmapInfo info = ReadInfo(expected);
  const Delivered read = BandRead(expected, info, c.pattern);
  EXPECT_THAT(read.fatals, IsEmpty());
  EXPECT_EQ(read.lines, WholePageRead(expected, info).lines);
  const Bytes pixels = b.bytes(0);
  EXPECT_EQ(read.lines, Bytes(pixels.begin(), pixels.end() - 4 * b.wordsPerLine));
}

class MllBand : public ::testing::TestWithParam<Case> {};

TEST_P(MllBand, MatchesTheWholePageCalls) {
  if (IsCrcEnabled()) GTEST_SKIP() << "CRC checking is on";
  ExpectBandsMatchWholePage(GetParam());
}

TEST_P(MllBand, CrcOnMatchesTheWholePageCalls) {
  if (!IsCrcEnabled()) GTEST_SKIP() << "needs BMM_CRC_ENABLED";
  ExpectBandsMatchWholePage(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Pages, MllBand, ::testing::ValuesIn(Cases()), CaseName);

// Damaged and truncated streams: the reader reports what readData reports and delivers what it
// leaves, whatever the damage and the band sizes. With CRC checking on, the CRC mismatch comes
// first, as in readData.
struct Damage {
  std::string name;
  std::size_t at;      // offset into the code stream; for a truncation, the bytes kept
  bool fromEnd;        // `at` counts back from the code stream's end
  std::uint8_t value;  // the byte written there
  bool truncate;       // the stream ends at `at` instead
  Texts fatals;        // readData's reports with CRC checking off, where they are fixed
};

const Damage kDamages[] = {
    {"ByteInBandTwo", 12, true, 0xFF, false, {}},
    {"FirstControlWord",
     3,
     false,
     0x3F,
     false,
     {"Damaged mll data [bitmap=5, damage=run past column segment]"}},
    {"LiteralChanged", 40, false, 0x5A, false, {}},
    {"TruncatedInBandTwo", 64, true, 0, true, {"Damaged mll data [bitmap=5, damage=truncated]"}},
    {"TruncatedToNothing", 0, false, 0, true, {"Damaged mll data [bitmap=5, damage=truncated]"}},
};

Bytes Damaged(const Damage& d, Bytes bytes) {
  const std::size_t data = bytes.size() - 20;  // code stream bytes
  const std::size_t at = d.fromEnd ? data - d.at : d.at;
  if (d.truncate) {
    bytes.resize(16 + at);
  } else {
    bytes[16 + at] = d.value;
  }
  return bytes;
}

class MllBandDamage : public ::testing::TestWithParam<Damage> {};

void ExpectDamageMatchesWholePage(const Damage& d) {
  const WordBitmap b = MakeBitmap(Content::kMixed, 3, 600, 21);
  BitmapInfo info = Prepared(b);
  const Bytes stream = Damaged(d, WholePageStream(b, info));
  const BitmapInfo read = ReadInfo(stream);
  const Delivered whole = WholePageRead(stream, read);
  if (!d.fatals.empty() && !IsCrcEnabled()) {
    EXPECT_EQ(whole.fatals, d.fatals);
  }
  for (const BandPattern& pattern : kPatterns) {
    SCOPED_TRACE(pattern.name);
    const Delivered banded = BandRead(stream, read, pattern);
    ExpectReadDataReports(banded.fatals, whole.fatals);
    EXPECT_EQ(banded.lines, whole.lines);
  }
}

TEST_P(MllBandDamage, ReaderReportsAndDeliversWhatReadDataDoes) {
  if (IsCrcEnabled()) GTEST_SKIP() << "CRC checking is on";
  ExpectDamageMatchesWholePage(GetParam());
}

TEST_P(MllBandDamage, CrcOnReaderReportsAndDeliversWhatReadDataDoes) {
  if (!IsCrcEnabled()) GTEST_SKIP() << "needs BMM_CRC_ENABLED";
  ExpectDamageMatchesWholePage(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Streams, MllBandDamage, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return info.param.name; });

TEST(MllBandDamageKinds, CopyAboveTheBandIsDamageInBothReaders) {
  // Band 1 ends in eight words 0x12345678, band 2 is eight zeros; the last control word's code
  // 55 (eight zeros) becomes 71, a copy of the eight words above band 2's first line.
  WordBitmap b(1, 264);
  for (int l = 248; l < 256; ++l) b.at(l, 0) = 0x12345678u;
  BitmapInfo info = Prepared(b);
  Bytes stream = WholePageStream(b, info);
  ASSERT_EQ(stream[stream.size() - 6], 0x37);
  stream[stream.size() - 6] = 0x47;
  const BitmapInfo read = ReadInfo(stream);
  const Delivered whole = WholePageRead(stream, read);
  const Delivered banded = BandRead(stream, read, kPatterns[0]);
  if (!IsCrcEnabled()) {
    EXPECT_THAT(whole.fatals, ElementsAre("Damaged mll data [bitmap=5, damage=copy above band]"));
  }
  EXPECT_EQ(banded.fatals, whole.fatals);
  EXPECT_EQ(banded.lines, whole.lines);
  const Bytes pixels = b.bytes(0);
  EXPECT_EQ(whole.lines, Bytes(pixels.begin(), pixels.end() - 4)) << "band 2 white";
}

// The CRC is folded over the code as the bands read it, so the mismatch is known, and
// reported, once the page's last scanline is out: not before, and never from a second read.
TEST(MllBandDamageKinds, CrcOnMismatchIsReportedWithThePagesLastScanline) {
  if (!IsCrcEnabled()) GTEST_SKIP() << "needs BMM_CRC_ENABLED";
  const WordBitmap b = MakeBitmap(Content::kText, 2, 300, 4);
  BitmapInfo info = Prepared(b);
  Bytes stream = WholePageStream(b, info);
  stream[stream.size() - 1] ^= 0x40;  // the trailer
  const BitmapInfo read = ReadInfo(stream);
  dus::Capture capture;
  auto reader = MakeMllBandReader(MakeStream(stream), read);
  Bytes lines(static_cast<std::size_t>(reader->getLineBytes()) * 300);
  ASSERT_EQ(reader->readLines(lines.data(), 299), 299);
  EXPECT_THAT(capture.fatals(), IsEmpty());
  EXPECT_TRUE(reader->verdict().passed());
  ASSERT_EQ(reader->readLines(lines.data() + 299 * reader->getLineBytes(), 1), 1);
  ASSERT_EQ(capture.fatals().size(), 1u);
  EXPECT_THAT(capture.fatals()[0], ::testing::StartsWith("Bitmap crc differs [bitmap=5, "));
  EXPECT_EQ(reader->verdict().finding, kiv::ctlrsvc::bmm::Finding::kCheckValue);
  EXPECT_EQ(reader->verdict().firstLine, 0);
  EXPECT_EQ(BandRead(stream, read, kPatterns[2]).lines, WholePageRead(stream, read).lines);
}

// A header whose width is huge and whose code is a few bytes: the reader holds what the stream
// and the page's lines need, not a 256-line band and a window for that width (the window
// alone would be some 21 GB here). The one line reads as damaged, white.
TEST(MllBandDamageKinds, HugeWidthWithLittleCodeHoldsNoMoreThanTheStream) {
  constexpr std::int32_t kWidth = 1 << 28;  // 32 MiB a line
  BitmapInfo info = MakeInfo(kWidth, 1, BitmapType::BwMll);
  info.setSize(kWidth / 8);
  info.setSizeCompressed(8);
  // The header, 8 bytes of code and the trailer, zeros after the header. Made at its full size
  // at once: g++ 12 at -O3 warns of a bound it does not see on a resize after the braces.
  Bytes stream(16 + 8 + 4, 0);
  const std::uint8_t header[] = {0x4D, 0x4C, 0x4C, 0x04, 0x18, 0, 0, 0, 0, 0, 0, 0x10, 1, 0, 0, 0};
  std::copy(std::begin(header), std::end(header), stream.begin());
  dus::Capture capture;
  auto reader = MakeMllBandReader(MakeStream(stream), info);
  ASSERT_NE(reader, nullptr);
  Bytes line(kWidth / 8, 0xAA);
  EXPECT_EQ(reader->readLines(line.data(), 1), 1);
  EXPECT_THAT(capture.fatals(), ElementsAre(::testing::StartsWith("Damaged mll data")));
  EXPECT_EQ(std::count(line.begin(), line.end(), 0), kWidth / 8);
}

// (Captures do not nest: a record is prepared before the capture that checks a call begins.)

// Misuse of the writer: each a fatal report; the page written on goes on as far as it can,
// and a page finished with scanlines missing never verifies.
TEST(MllBandWriter, MisuseIsReported) {
  const WordBitmap b = MakeBitmap(Content::kText, 2, 64, 6);
  const Bytes pixels = b.bytes(0);
  BitmapInfo whole = Prepared(b);
  const Bytes expected = WholePageStream(b, whole);
  BitmapInfo info = Prepared(b);

  dus::Capture capture;
  auto stream = MakeStream();
  auto writer = MakeMllBandWriter(stream, info);
  writer->writeLines(pixels.data(), 60);
  writer->writeLines(pixels.data() + 60 * 8, 5);  // one line too many: the extra one dropped
  writer->finish(info);
  writer->writeLines(pixels.data(), 1);
  writer->finish(info);
  EXPECT_THAT(capture.fatals(), ElementsAre("Too many scanlines [count=5, remaining=4, height=64]",
                                            "Page already finished", "Page already finished"));
  EXPECT_EQ(stream->bytes(), expected);
}

TEST(MllBandWriter, PageFinishedWithScanlinesMissingNeverVerifies) {
  const WordBitmap b = MakeBitmap(Content::kLiterals, 3, 600, 7);
  const Bytes pixels = b.bytes(0);
  for (int lines : {0, 100, 256, 599}) {
    SCOPED_TRACE(lines);
    BitmapInfo info = Prepared(b);
    dus::Capture capture;
    auto stream = MakeStream(Bytes(4000, 0x4D));  // an old stream's bytes underneath
    auto writer = MakeMllBandWriter(stream, info);
    writer->writeLines(pixels.data(), lines);
    writer->finish(info);
    EXPECT_THAT(
        capture.fatals(),
        ElementsAre("Scanlines missing [written=" + std::to_string(lines) + ", height=600]"));
    EXPECT_FALSE(Mll()->verify(stream, MakeInfo(0, 0, BitmapType::BwMll)));
    EXPECT_EQ(Bytes(stream->bytes().begin(), stream->bytes().begin() + 4), Bytes(4, 0));
  }
}

// The pages writeData refuses or writes without code: the writer refuses them (a report and no
// writer) or writes the same.
TEST(MllBandWriter, RefusedAndCodelessPagesAsWriteData) {
  struct Odd {
    std::int32_t width, height;
  };
  for (const Odd& o : {Odd{40, 32}, Odd{0, 32}, Odd{64, 0}, Odd{1 << 20, 1 << 14}}) {
    SCOPED_TRACE(std::to_string(o.width) + "x" + std::to_string(o.height));
    BitmapInfo whole = MakeInfo(o.width, o.height, BitmapType::BwMll);
    {
      dus::Capture quiet;
      Mll()->prepareInfo(whole);
    }
    BitmapInfo banded = whole;
    const bool huge = o.height > 4096;
    Bytes pixels(huge ? 0 : static_cast<std::size_t>(Mll()->getBufferSize(whole)), 0);
    dus::Capture capture;
    auto expected = MakeStream();
    ::testing::internal::CaptureStderr();
    if (!huge) Mll()->writeData(expected, whole, pixels.data());
    const std::string wholeStderr = ::testing::internal::GetCapturedStderr();
    const Texts wholeFatals = capture.fatals();
    capture.clear();
    auto written = MakeStream();
    ::testing::internal::CaptureStderr();
    auto writer = MakeMllBandWriter(written, banded);
    if (!huge) writer->writeLines(pixels.data(), o.height);
    if (!huge) writer->finish(banded);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), wholeStderr);
    if (huge) {
      EXPECT_EQ(writer, nullptr);
      EXPECT_THAT(capture.fatals(), ElementsAre("Bitmap too large [width=1048576, height=16384]"));
      EXPECT_THAT(written->bytes(), IsEmpty());
      capture.clear();
      EXPECT_EQ(MakeMllBandReader(MakeStream(), whole), nullptr);
      EXPECT_THAT(capture.fatals(), ElementsAre("Bitmap too large [width=1048576, height=16384]"));
      continue;
    }
    EXPECT_EQ(capture.fatals(), wholeFatals);
    EXPECT_EQ(written->bytes(), expected->bytes());
    EXPECT_EQ(banded.getSizeCompressed(), whole.getSizeCompressed());
  }
}

}  // namespace
}  // namespace bmm_test
