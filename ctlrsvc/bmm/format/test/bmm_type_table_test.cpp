// The type table: one entry for each of the eight types, the makers that fit its layout, and the
// cost the unencoded types' band index promises: a band reads that band's bytes and no others.
#include "bmm_type_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "band_test_support.h"
#include "bmm/bitmap_index.h"
#include "test_support.h"

namespace bmm_test {
namespace {

using kiv::ctlrsvc::bmm::BandIndex;
using kiv::ctlrsvc::bmm::TypeEntry;
using kiv::ctlrsvc::bmm::TypeEntryOf;

TEST(TypeTable, EveryTypeHasItsOwnEntryAndTheMakersOfItsLayout) {
  for (int value = 0; value < 8; ++value) {
    SCOPED_TRACE(value);
    const auto type = static_cast<BitmapType>(value);
    const TypeEntry* entry = TypeEntryOf(type);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->type, type);
    const bool compressed =
        type == BitmapType::BwMll || type == BitmapType::BwRl32 || type == BitmapType::BwRl64;
    EXPECT_EQ(entry->compressed, compressed);
    EXPECT_EQ(entry->raw.has_value(), !compressed);
    EXPECT_EQ(entry->makeSkippingReader != nullptr, !compressed);
    EXPECT_NE(entry->makeWriter, nullptr);
    EXPECT_NE(entry->makeReader, nullptr);
    EXPECT_NE(entry->makeIndex, nullptr);
  }
  EXPECT_EQ(TypeEntryOf(static_cast<BitmapType>(8)), nullptr);
  EXPECT_EQ(TypeEntryOf(static_cast<BitmapType>(-1)), nullptr);
}

struct RawCase {
  std::string name;
  BitmapType type;
  std::int32_t lineBytes;  // of a 64-pixel scanline
};

class RawBandCost : public ::testing::TestWithParam<RawCase> {};

// A page of 1000 lines (four bands, the last of 232) written by writeData: each band read
// through the index reads exactly its lines' bytes, wherever it lies and in whatever order.
TEST_P(RawBandCost, ABandReadsOnlyItsOwnBytes) {
  const RawCase& c = GetParam();
  constexpr std::int32_t kWidth = 64, kHeight = 1000;
  BitmapInfo info = MakeInfo(kWidth, kHeight, c.type);
  if (c.type == BitmapType::Cmyk) info.setSize(4 * kWidth * kHeight);
  const std::shared_ptr<IBitmapFormat> format = IBitmapFormat::GetFormat(c.type);
  format->prepareInfo(info);
  Bytes page(static_cast<std::size_t>(format->getBufferSize(info)));
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const auto written = MakeStream();
  format->writeData(written, info, page.data());

  const auto counting = std::make_shared<CountingStream>(written->bytes());
  const std::unique_ptr<BandIndex> index = BandIndex::Build(counting, info);
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(index->getLineBytes(), c.lineBytes);
  for (const std::int32_t band : {3, 0, 2, 1}) {
    SCOPED_TRACE(band);
    const std::int32_t lines = index->getBandLines(band);
    Bytes out(static_cast<std::size_t>(lines) * static_cast<std::size_t>(c.lineBytes));
    counting->reset();
    EXPECT_EQ(index->readBand(band, out.data()), lines);
    EXPECT_EQ(counting->bytesRead(), std::int64_t{lines} * c.lineBytes);
    const std::size_t first = static_cast<std::size_t>(band) * 256 * c.lineBytes;
    EXPECT_TRUE(
        SameBytes(out, Bytes(page.begin() + static_cast<std::ptrdiff_t>(first),
                             page.begin() + static_cast<std::ptrdiff_t>(first + out.size()))));
  }
}

INSTANTIATE_TEST_SUITE_P(UnencodedTypes, RawBandCost,
                         ::testing::Values(RawCase{"Bw", BitmapType::Bw, 8},
                                           RawCase{"Gray", BitmapType::Gray, 64},
                                           RawCase{"Rgb", BitmapType::Rgb, 192},
                                           RawCase{"Cmyk", BitmapType::Cmyk, 256}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace bmm_test
