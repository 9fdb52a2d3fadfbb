// The run-length band writer and reader against writeData and readData, where the run-length
// code has edges of its own: heights across the 65536-word chunks, narrow rows (one-word
// literals), a width that is not whole words, damage and truncation at chunk boundaries and
// inside long literals. The table of every type in bmm_bands_test.cpp covers the common cases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "band_test_support.h"
#include "bmm/bitmap_band.h"
#include "bmm/bmm_crc.h"
#include "mll_test_bitmaps.h"
#include "test_support.h"

namespace bmm_test {
namespace {

using kiv::ctlrsvc::bmm::IBandReader;
using kiv::ctlrsvc::bmm::IBandWriter;
using kiv::ctlrsvc::bmm::IsCrcEnabled;
using kiv::ctlrsvc::bmm::ReadCheck;
using ::testing::IsEmpty;

enum class Fill { kWhite, kBlack, kText, kRandom };

struct PageCase {
  std::string name;
  BitmapType type;
  std::int32_t width;
  std::int32_t height;
  Fill fill;
};
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

// The page's bytes as writeData takes them: the record's size.
Bytes MakePage(const PageCase& c, std::int32_t size) {
  Bytes page(static_cast<std::size_t>(size), c.fill == Fill::kBlack ? 0xFF : 0x00);
  if (c.fill != Fill::kWhite && c.fill != Fill::kBlack) {
    const Content content = c.fill == Fill::kText ? Content::kText : Content::kNoise;
    const Bytes words = MakeBitmap(content, std::max(1, c.width / 32), c.height, 9).bytes();
    std::copy_n(words.begin(), std::min(words.size(), page.size()), page.begin());
  }
  return page;
}

struct Written {
  Bytes stream;
  std::int32_t compressed;
  Texts fatals;
};

Written WholePageWrite(const BitmapInfo& prepared, const Bytes& page) {
  dus::Capture capture;
  BitmapInfo info = prepared;
  Bytes scratch = page;
  auto stream = MakeStream();
  IBitmapFormat::GetFormat(prepared.getType())->writeData(stream, info, scratch.data());
  return {stream->bytes(), info.getSizeCompressed(), capture.fatals()};
}

Written BandWrite(const BitmapInfo& prepared, const Bytes& page, const BandPattern& pattern) {
  dus::Capture capture;
  auto stream = MakeStream();
  auto writer = IBandWriter::Create(stream, prepared);
  BitmapInfo finished = prepared;
  WriteInBands(*writer, page, prepared.getPixelHeight(), pattern, finished);
  return {stream->bytes(), finished.getSizeCompressed(), capture.fatals()};
}

struct Delivered {
  Bytes lines;
  Texts fatals;
};

Delivered WholePageRead(const Bytes& stream, const BitmapInfo& info) {
  dus::Capture capture;
  Bytes buffer(static_cast<std::size_t>(info.getSize()), 0);
  BitmapInfo record = info;
  IBitmapFormat::GetFormat(info.getType())->readData(MakeStream(stream), record, buffer.data());
  return {buffer, capture.fatals()};
}

Delivered BandRead(const Bytes& stream, const BitmapInfo& info, const BandPattern& pattern) {
  dus::Capture capture;
  // Checked as readData checks, so the reports are readData's.
  auto reader = IBandReader::Create(MakeStream(stream), info, ReadCheck::kBySwitch);
  Delivered out;
  out.lines = ReadInBands(*reader, info.getPixelHeight(), pattern);
  out.fatals = capture.fatals();
  return out;
}

BitmapInfo Prepared(const PageCase& c) {
  BitmapInfo info = MakeInfo(c.width, c.height);
  info.setBitmapId(5);
  dus::Capture quiet;  // a width that is not aligned is reported; the page is written all the same
  IBitmapFormat::GetFormat(c.type)->prepareInfo(info);
  return info;
}

BitmapInfo ReadInfo(const Bytes& stream, BitmapType type) {
  dus::Capture quiet;
  BitmapInfo info = MakeInfo(0, 0, type);
  info.setBitmapId(5);
  IBitmapFormat::ThumbnailFileList thumbnails;
  IBitmapFormat::GetFormat(type)->readInfo(MakeStream(stream), info, thumbnails);
  return info;
}

// Chunks end where a call's input limit falls: 64874 words past its position for rows of 32
// words and more (for 2048 pixels, 1013 rows and 42 words), 43684 for narrower rows.
const PageCase kPages[] = {
    {"White2048x1013", BitmapType::BwRl32, 2048, 1013, Fill::kWhite},
    {"Random2048x1014", BitmapType::BwRl32, 2048, 1014, Fill::kRandom},
    {"Text2048x2028", BitmapType::BwRl64, 2048, 2028, Fill::kText},
    {"Black2048x2048", BitmapType::BwRl64, 2048, 2048, Fill::kBlack},
    {"Random2048x2100", BitmapType::BwRl32, 2048, 2100, Fill::kRandom},
    {"NarrowRandom512x2752", BitmapType::BwRl32, 512, 2752, Fill::kRandom},
    {"NarrowText64x3", BitmapType::BwRl32, 64, 3, Fill::kText},
    // 125 bytes a scanline: the code's words straddle the scanlines, and the page's last bytes
    // take no part in the code.
    {"OddWidth1000x64", BitmapType::BwRl32, 1000, 64, Fill::kRandom},
    {"Empty2048x0", BitmapType::BwRl32, 2048, 0, Fill::kText},
};

class RlBandPages : public ::testing::TestWithParam<PageCase> {
 protected:
  void Check() {
    const PageCase& c = GetParam();
    const BitmapInfo prepared = Prepared(c);
    const Bytes page = MakePage(c, prepared.getSize());
    const Written whole = WholePageWrite(prepared, page);
    for (const BandPattern& pattern : BandPatterns()) {
      SCOPED_TRACE(std::string("bands of ") + pattern.name);
      const Written banded = BandWrite(prepared, page, pattern);
      EXPECT_TRUE(banded.stream == whole.stream);
      EXPECT_EQ(banded.compressed, whole.compressed);
      EXPECT_EQ(banded.fatals, whole.fatals);
    }
    const BitmapInfo info = ReadInfo(whole.stream, c.type);
    const Delivered read = WholePageRead(whole.stream, info);
    EXPECT_THAT(read.fatals, IsEmpty());
    for (const BandPattern& pattern : BandPatterns()) {
      SCOPED_TRACE(std::string("bands of ") + pattern.name);
      const Delivered banded = BandRead(whole.stream, info, pattern);
      EXPECT_TRUE(banded.lines == read.lines);
      EXPECT_THAT(banded.fatals, IsEmpty());
    }
  }
};

TEST_P(RlBandPages, MatchWriteDataAndReadData) {
  if (IsCrcEnabled()) GTEST_SKIP() << "CRC checking is on";
  Check();
}

TEST_P(RlBandPages, CrcOnMatchWriteDataAndReadData) {
  if (!IsCrcEnabled()) GTEST_SKIP() << "needs BMM_CRC_ENABLED";
  Check();
}

INSTANTIATE_TEST_SUITE_P(Pages, RlBandPages, ::testing::ValuesIn(kPages),
                         [](const auto& info) { return info.param.name; });

// Damage in a stream of three chunks whose random rows make literals of hundreds of words:
// the reader reports what readData reports and delivers what it leaves, whatever the bands.
struct Damage {
  std::string name;
  double at;        // where, as a fraction of the code stream
  bool truncate;    // the stream ends there; otherwise a byte there is changed
  bool fatalFixed;  // readData reports damage (a changed literal byte may be no damage)
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

const Damage kDamages[] = {
    {"TruncatedToNothing", 0.0, true, true},       {"TruncatedInChunkOne", 0.2, true, true},
    {"TruncatedInChunkTwo", 0.55, true, true},     {"TruncatedNearTheEnd", 0.99, true, true},
    {"FirstControlWordChanged", 0.0, false, true}, {"ByteInChunkTwoChanged", 0.5, false, false},
    {"ByteNearTheEndChanged", 0.98, false, false},
};

class RlBandDamage : public ::testing::TestWithParam<Damage> {
 protected:
  void Check() {
    const Damage& d = GetParam();
    const PageCase c{"", BitmapType::BwRl32, 2048, 3000, Fill::kRandom};
    const BitmapInfo prepared = Prepared(c);
    Bytes stream = WholePageWrite(prepared, MakePage(c, prepared.getSize())).stream;
    const BitmapInfo info = ReadInfo(stream, c.type);
    const auto at = 24 + static_cast<std::size_t>(d.at * static_cast<double>(stream.size() - 24));
    if (d.truncate) {
      stream.resize(at & ~std::size_t{3});
    } else {
      stream[at] ^= 0xA7;
    }
    const Delivered whole = WholePageRead(stream, info);
    if (d.fatalFixed && !IsCrcEnabled()) {
      EXPECT_THAT(whole.fatals, ::testing::Contains(::testing::StartsWith("Damaged rl data")));
    }
    for (const BandPattern& pattern : BandPatterns()) {
      SCOPED_TRACE(std::string("bands of ") + pattern.name);
      const Delivered banded = BandRead(stream, info, pattern);
      ExpectReadDataReports(banded.fatals, whole.fatals);
      EXPECT_TRUE(banded.lines == whole.lines);
    }
  }
};

TEST_P(RlBandDamage, ReaderReportsAndDeliversWhatReadDataDoes) {
  if (IsCrcEnabled()) GTEST_SKIP() << "CRC checking is on";
  Check();
}

TEST_P(RlBandDamage, CrcOnReaderReportsAndDeliversWhatReadDataDoes) {
  if (!IsCrcEnabled()) GTEST_SKIP() << "needs BMM_CRC_ENABLED";
  Check();
}

INSTANTIATE_TEST_SUITE_P(Streams, RlBandDamage, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return info.param.name; });

// A stream no writer makes: copies in a page of two-word rows, whose history holds fewer words
// than the decoder keeps for any page, read a scanline at a time.
TEST(RlBandReader, CopiesReachIntoAHistoryNotYetFull) {
  // clang-format off
  const std::vector<std::uint32_t> code = {
      0x8F8F2100,  // literal of 1, literal of 1, up copy of 2, back copy at distance 1
      0x11111111,  // literal word
      0x22222222,  // literal word
      0x03202020,  // extension 03 (4 words), padding
      0x20202020,
  };
  // clang-format on
  BitmapInfo info = MakeInfo(64, 4, BitmapType::BwRl32);
  info.setSizeCompressed(4 * static_cast<std::int32_t>(code.size()));
  auto stream = MakeStream();
  {
    dus::Capture quiet;
    IBitmapFormat::GetFormat(BitmapType::BwRl32)->writeHeader(stream, info);
  }
  Bytes bytes = stream->bytes();
  for (std::uint32_t word : code)
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(word >> 8 * b));
  const BitmapInfo read = ReadInfo(bytes, BitmapType::BwRl32);
  const Delivered whole = WholePageRead(bytes, read);
  EXPECT_THAT(whole.fatals, IsEmpty());
  for (const BandPattern& pattern : BandPatterns()) {
    SCOPED_TRACE(std::string("bands of ") + pattern.name);
    const Delivered banded = BandRead(bytes, read, pattern);
    EXPECT_EQ(banded.lines, whole.lines);
    EXPECT_THAT(banded.fatals, IsEmpty());
  }
}

}  // namespace
}  // namespace bmm_test
