// The band index of every type against the band reader (whose lines are readData's, as the band
// tests show): every band read in any order, from several threads at once, and turned, gives
// the reader's lines and the reports the reader raises through the band, on intact, truncated
// and damaged streams, with the protection switch off and on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bmm/bitmap_band.h"
#include "bmm/bitmap_index.h"
#include "bmm/bmm_crc.h"
#include "dus/capture.h"
#include "hostile_support.h"
#include "test_support.h"

namespace bmm_test {
namespace {

using kiv::ctlrsvc::bmm::BandIndex;
using kiv::ctlrsvc::bmm::IBandReader;
using kiv::ctlrsvc::bmm::IsCrcEnabled;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int32_t kBand = BandIndex::kBandLines;

enum class Damage { kNone, kTruncated, kFlipped };

struct IndexCase {
  BitmapType type;
  std::int32_t width;
  std::int32_t height;
  Damage damage;
};

std::string Name(const IndexCase& c) {
  static const char* const kDamage[] = {"Intact", "Truncated", "Flipped"};
  return TypeLabel(c.type) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) + "_" +
         kDamage[static_cast<int>(c.damage)];
}
std::string CaseName(const ::testing::TestParamInfo<IndexCase>& info) { return Name(info.param); }
void PrintTo(const IndexCase& c, std::ostream* os) { *os << Name(c); }

std::vector<IndexCase> AllCases() {
  struct Size {
    std::int32_t width, height;
  };
  // Heights on the 256-line bands (1, 256, 257, 600); at 2048 bilevel pixels the run-length
  // code's chunks of 65536 words are crossed (1100 lines); a bilevel width of 40 is not a
  // multiple of the MLL word.
  const std::vector<Size> bilevel = {{64, 1}, {128, 256}, {96, 257}, {40, 300}, {2048, 1100}};
  const std::vector<Size> eightBit = {{8, 1}, {24, 300}, {64, 600}};
  const std::vector<Size> ycc = {{24, 16}, {40, 600}};
  const std::vector<Size> cmyk = {{7, 5}, {16, 520}};
  std::vector<IndexCase> cases;
  for (BitmapType type : kAllTypes) {
    const std::vector<Size>& sizes = IsBilevelType(type)        ? bilevel
                                     : type == BitmapType::Ycc  ? ycc
                                     : type == BitmapType::Cmyk ? cmyk
                                                                : eightBit;
    for (const Size& s : sizes)
      for (Damage d : {Damage::kNone, Damage::kTruncated, Damage::kFlipped})
        cases.push_back({type, s.width, s.height, d});
  }
  return cases;
}

// The stored page of the case: written by writeData, then cut inside its data or with bytes of
// its data changed.
Bytes StoredPage(const IndexCase& c) {
  Bytes bytes = WriteBitmap(c.type, c.width, c.height, static_cast<std::uint32_t>(c.height)).stream;
  const auto dataOffset =
      static_cast<std::size_t>(IBitmapFormat::GetFormat(c.type)->getHeaderSize());
  const std::size_t data = bytes.size() - dataOffset;
  if (c.damage == Damage::kTruncated) bytes.resize(dataOffset + data / 2);
  if (c.damage == Damage::kFlipped)
    for (std::size_t i = dataOffset + data / 3; i < bytes.size(); i += 211) bytes[i] ^= 0x5A;
  return bytes;
}

// The record a caller has after readInfo on the stored page.
BitmapInfo StoredInfo(BitmapType type, const Bytes& bytes) {
  BitmapInfo info = MakeInfo(0, 0, type);
  IBitmapFormat::ThumbnailFileList thumbnails;
  const dus::Capture quiet;
  IBitmapFormat::GetFormat(type)->readInfo(MakeStream(bytes), info, thumbnails);
  return info;
}

// What a band reader made afresh delivers for lines 0 to `lines` - 1, and the reports it
// raises from its creation on.
struct Read {
  Bytes lines;
  Texts fatals;
};
// The reports of reading the first `lines` scanlines as readData checks them: with the
// protection switch on, the check value's report first (a band reader gives it once the page is
// out), then the reader's.
Read ReadThrough(const Bytes& bytes, const BitmapInfo& info, std::int32_t lines) {
  using kiv::ctlrsvc::bmm::ReadCheck;
  Texts checkValue;
  if (IsCrcEnabled()) {
    const dus::Capture capture;
    auto whole = IBandReader::Create(MakeStream(bytes), info, ReadCheck::kVerify);
    if (whole) {
      Bytes page(static_cast<std::size_t>(whole->getLineBytes()) *
                 static_cast<std::size_t>(std::max(info.getPixelHeight(), 0)));
      whole->readLines(page.data(), info.getPixelHeight());
    }
    for (const std::string& text : capture.fatals())
      if (text.rfind("Bitmap crc differs", 0) == 0 || text.rfind("Checksum differs", 0) == 0)
        checkValue.push_back(text);
  }
  const dus::Capture capture;
  Read r;
  auto reader = IBandReader::Create(MakeStream(bytes), info, ReadCheck::kIgnore);
  if (!reader) {
    ADD_FAILURE() << "no reader";
    return r;
  }
  r.lines.resize(static_cast<std::size_t>(lines) *
                 static_cast<std::size_t>(reader->getLineBytes()));
  EXPECT_EQ(reader->readLines(r.lines.data(), lines), lines);
  const Texts read = capture.fatals();
  r.fatals = checkValue;
  r.fatals.insert(r.fatals.end(), read.begin(), read.end());
  return r;
}

// Bands last to first, then the even ones, then the odd ones: every band before and after
// every other.
std::vector<std::int32_t> Scrambled(std::int32_t bands) {
  std::vector<std::int32_t> order;
  for (std::int32_t k = bands - 1; k >= 0; --k) order.push_back(k);
  for (std::int32_t k = 0; k < bands; k += 2) order.push_back(k);
  for (std::int32_t k = 1; k < bands; k += 2) order.push_back(k);
  return order;
}

// The page turned by 180 degrees, pixel by pixel: line i is line height - 1 - i, pixel x is
// pixel line pixels - 1 - x (bilevel: bit 7 of the first byte is pixel 0).
Bytes Turned(BitmapType type, const Bytes& page, std::size_t lineBytes) {
  Bytes out(page.size());
  const std::size_t height = lineBytes == 0 ? 0 : page.size() / lineBytes;
  const std::size_t pixelBytes = type == BitmapType::Rgb ? 3 : type == BitmapType::Cmyk ? 4 : 1;
  for (std::size_t i = 0; i < height; ++i) {
    const std::uint8_t* from = page.data() + i * lineBytes;
    std::uint8_t* to = out.data() + (height - 1 - i) * lineBytes;
    if (IsBilevelType(type)) {
      const std::size_t pixels = 8 * lineBytes;
      for (std::size_t x = 0; x < pixels; ++x) {
        const std::size_t y = pixels - 1 - x;
        if (from[x / 8] >> (7 - x % 8) & 1) to[y / 8] |= static_cast<std::uint8_t>(0x80 >> (y % 8));
      }
    } else {
      const std::size_t pixels = lineBytes / pixelBytes;
      for (std::size_t x = 0; x < pixels; ++x)
        std::copy_n(from + x * pixelBytes, pixelBytes, to + (pixels - 1 - x) * pixelBytes);
    }
  }
  return out;
}

void CheckIndex(const IndexCase& c) {
  const Bytes bytes = StoredPage(c);
  const BitmapInfo info = StoredInfo(c.type, bytes);
  const Read whole = ReadThrough(bytes, info, c.height);
  // A stream cut short in a page of more than one line is reported (the unencoded types' by the
  // reader's creation), so the damage paths are taken.
  if (c.damage == Damage::kTruncated && c.height > 1) {
    EXPECT_THAT(whole.fatals, ::testing::Not(IsEmpty()));
  }

  std::unique_ptr<BandIndex> index;
  {
    // Building raises what creating a band reader raises (the reader made as the switch says).
    const dus::Capture capture;
    index = BandIndex::Build(MakeStream(bytes), info, kiv::ctlrsvc::bmm::ReadCheck::kBySwitch);
    ASSERT_TRUE(index);
    EXPECT_EQ(capture.fatals(), ReadThrough(bytes, info, 0).fatals);
  }
  const auto lineBytes = static_cast<std::size_t>(index->getLineBytes());
  ASSERT_EQ(whole.lines.size(), lineBytes * static_cast<std::size_t>(c.height));
  const std::int32_t bands = index->getBandCount();
  ASSERT_EQ(bands, (c.height + kBand - 1) / kBand);

  for (std::int32_t k : Scrambled(bands)) {
    SCOPED_TRACE("band " + std::to_string(k));
    const std::int32_t first = k * kBand;
    const std::int32_t n = index->getBandLines(k);
    ASSERT_EQ(n, std::min(kBand, c.height - first));
    // An exactly sized buffer, so ASan sees a line written past the band.
    Bytes band(static_cast<std::size_t>(n) * lineBytes);
    const dus::Capture capture;
    EXPECT_EQ(index->readBand(k, band.data()), n);
    EXPECT_TRUE(std::equal(band.begin(), band.end(), whole.lines.begin() + first * lineBytes));
    EXPECT_EQ(capture.fatals(), ReadThrough(bytes, info, first + n).fatals);
  }

  // Several threads at once, each through every band in an order of its own.
  constexpr int kThreads = 4;
  std::vector<Bytes> pages(kThreads, Bytes(whole.lines.size()));
  {
    const dus::Capture quiet;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (std::int32_t i = 0; i < bands; ++i) {
          const std::int32_t k = (i * (t % 2 == 0 ? 1 : bands - 1) + t) % bands;
          index->readBand(k, pages[t].data() + static_cast<std::size_t>(k) * kBand * lineBytes);
        }
      });
    for (std::thread& thread : threads) thread.join();
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(pages[t] == whole.lines) << "thread " << t;

  // Turned: the bands from the page's last on, each reversed and mirrored.
  if (c.type == BitmapType::Ycc) {
    const dus::Capture capture;
    Bytes band(static_cast<std::size_t>(index->getBandLines(bands - 1)) * lineBytes);
    EXPECT_EQ(index->readBandTurned(0, band.data()), 0);
    EXPECT_THAT(capture.fatals(), ElementsAre("Bitmap cannot be turned [type=7]"));
    return;
  }
  const dus::Capture quiet;
  Bytes turned;
  for (std::int32_t k = 0; k < bands; ++k) {
    Bytes band(static_cast<std::size_t>(index->getBandLines(bands - 1 - k)) * lineBytes);
    EXPECT_EQ(index->readBandTurned(k, band.data()), index->getBandLines(bands - 1 - k));
    turned.insert(turned.end(), band.begin(), band.end());
  }
  EXPECT_TRUE(turned == Turned(c.type, whole.lines, lineBytes));
}

class BandIndexTable : public ::testing::TestWithParam<IndexCase> {};

TEST_P(BandIndexTable, EveryBandInAnyOrderIsTheBandReadersLines) { CheckIndex(GetParam()); }

INSTANTIATE_TEST_SUITE_P(AllTypes, BandIndexTable, ::testing::ValuesIn(AllCases()), CaseName);

// The same with the protection switch on: the check values are compared, and a mismatch
// reported, for every band as by every reader.
class BandIndexTableCrcOn : public ::testing::TestWithParam<IndexCase> {
 protected:
  void SetUp() override {
    if (!IsCrcEnabled()) GTEST_SKIP() << "needs BMM_CRC_ENABLED";
  }
};

TEST_P(BandIndexTableCrcOn, EveryBandInAnyOrderIsTheBandReadersLines) { CheckIndex(GetParam()); }

INSTANTIATE_TEST_SUITE_P(AllTypes, BandIndexTableCrcOn, ::testing::ValuesIn(AllCases()), CaseName);

// A page of noise codes nearly every word as a literal: its code is several bands' most, so
// the scan's window is refilled on the way, and each band still starts where decoding has it.
TEST(BandIndex, AnMllPageOfNoiseIsScannedThroughItsWindow) {
  const auto format = IBitmapFormat::GetFormat(BitmapType::BwMll);
  BitmapInfo info = MakeInfo(256, 5 * kBand + 32, BitmapType::BwMll);
  format->prepareInfo(info);
  Bytes pixels(static_cast<std::size_t>(format->getBufferSize(info)));
  std::uint32_t state = 12345;
  for (auto& byte : pixels)
    byte = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 16);
  auto stream = MakeStream();
  format->writeData(stream, info, pixels.data());
  const Bytes bytes = stream->bytes();
  ASSERT_GT(bytes.size(), 3u * 256 / 8 * kBand);  // three bands' words: two bands' most and more
  const BitmapInfo read = StoredInfo(BitmapType::BwMll, bytes);
  const Read whole = ReadThrough(bytes, read, read.getPixelHeight());
  const auto index = BandIndex::Build(MakeStream(bytes), read);
  ASSERT_TRUE(index);
  const dus::Capture capture;
  for (std::int32_t k : Scrambled(index->getBandCount())) {
    Bytes band(static_cast<std::size_t>(index->getBandLines(k)) * 32);
    index->readBand(k, band.data());
    EXPECT_TRUE(std::equal(band.begin(), band.end(), whole.lines.begin() + k * kBand * 32)) << k;
  }
  EXPECT_THAT(capture.fatals(), IsEmpty());
}

TEST(BandIndex, ABandThePageDoesNotHaveIsReported) {
  const WrittenBitmap w = WriteBitmap(BitmapType::BwMll, 64, 300);
  const auto index = BandIndex::Build(MakeStream(w.stream), w.info);
  ASSERT_TRUE(index);
  const dus::Capture capture;
  Bytes band(256 * 8);
  for (std::int32_t k : {-1, 2}) {
    EXPECT_EQ(index->getBandLines(k), 0);
    EXPECT_EQ(index->readBand(k, band.data()), 0);
    EXPECT_EQ(index->readBandTurned(k, band.data()), 0);
  }
  EXPECT_THAT(capture.fatals(),
              ElementsAre("Incorrect band [band=-1, bands=2]", "Incorrect band [band=-1, bands=2]",
                          "Incorrect band [band=2, bands=2]", "Incorrect band [band=2, bands=2]"));
}

// Streams of nothing but their type's leading bytes.
Bytes Lead(const char* magic) { return Bytes(magic, magic + 4); }
const Bytes kMllLead = {0x4D, 0x4C, 0x4C, 0x04};

TEST(BandIndex, RecordsTheReaderRefusesGiveNoIndex) {
  const dus::Capture capture;
  EXPECT_FALSE(BandIndex::Build(nullptr, MakeInfo(64, 64, BitmapType::BwMll)));
  EXPECT_FALSE(BandIndex::Build(MakeStream(Lead("GRY8")), MakeInfo(64, -1, BitmapType::Gray)));
  EXPECT_FALSE(
      BandIndex::Build(MakeStream(kMllLead), MakeInfo(0x7FFFFFF8, 0x7FFFFFF0, BitmapType::BwMll)));
  EXPECT_THAT(capture.fatals(),
              ElementsAre("No stream [type=1]", "Incorrect height [height=-1]",
                          "Bitmap too large [width=2147483640, height=2147483632]"));
}

// A tall MLL page of width 0 holds no words: its bands are empty lines, none of them decoded.
TEST(BandIndex, AnMllPageWithoutWordsHasBandsOfEmptyLines) {
  BitmapInfo info = MakeInfo(0, 0x7FFFFFF0, BitmapType::BwMll);
  Bytes stream(20, 0);
  std::copy(kMllLead.begin(), kMllLead.end(), stream.begin());
  const auto index = BandIndex::Build(MakeStream(stream), info);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->getLineBytes(), 0);
  EXPECT_EQ(index->getBandCount(), 0x7FFFFF0 / 16 + 1);
  EXPECT_EQ(index->readBand(index->getBandCount() - 1, nullptr), 240);
}

}  // namespace
}  // namespace bmm_test
