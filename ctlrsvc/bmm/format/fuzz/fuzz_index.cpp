// The band index on an arbitrary stream: every band read in an order taken from the input, and
// the page turned, against the band reader's scanlines.
//
// Input: one selector byte (bits 0-2 the bitmap type), one byte choosing the order of the bands,
// then the stream bytes. Built twice: with protection off, and with BMM_FUZZ_CRC_ON.
//
// Contract checked: no band read ever reads or writes outside the stream or the caller's exactly
// sized band; each band is the band reader's lines of the band, in whatever order the bands
// are read; a turned band is its band's lines reversed and mirrored; a band fails its verdict
// where the build's finding reaches it; the index saved and loaded again gives the same bands
// and verdicts; the stream never changes. A record whose type the stream's leading bytes do not
// name gives no index.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bmm/bitmap_band.h"
#include "bmm/bitmap_index.h"
#include "bmm/ibitmap_format.h"
#include "bmm/memory_bitmap_stream.h"
#include "fuzz_quiet.h"
#include "fuzz_support.h"

namespace {

using kiv::ctlrsvc::bmm::BandIndex;
using kiv::ctlrsvc::bmm::Finding;
using kiv::ctlrsvc::bmm::IBandReader;
using kiv::ctlrsvc::bmm::IBitmapFormat;
using kiv::ctlrsvc::bmm::MemoryBitmapStream;
using kiv::ctlrsvc::bmm::ReadCheck;
using kiv::ctlrsvc::bmm::ReadVerdict;
using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;
using Bytes = std::vector<std::uint8_t>;

// Pages the harness is willing to hold.
constexpr std::int64_t kMaxPage = std::int64_t{1} << 24;
constexpr std::int64_t kMaxLines = 1 << 16;

// Bits of a byte in reverse order, one at a time.
std::uint8_t Reversed(std::uint8_t b) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | ((b >> i) & 1) << (7 - i));
  return r;
}

// The band of `lines` lines turned: lines in reverse order, each mirrored pixel by pixel.
Bytes Turned(BitmapType type, const std::uint8_t* band, std::size_t lines, std::size_t lineBytes) {
  const std::size_t pixel = type == BitmapType::Rgb ? 3 : type == BitmapType::Cmyk ? 4 : 1;
  const bool bilevel = type == BitmapType::Bw || type == BitmapType::BwMll ||
                       type == BitmapType::BwRl32 || type == BitmapType::BwRl64;
  Bytes out(lines * lineBytes);
  for (std::size_t i = 0; i < lines; ++i) {
    const std::uint8_t* from = band + i * lineBytes;
    std::uint8_t* to = out.data() + (lines - 1 - i) * lineBytes;
    for (std::size_t x = 0; x + pixel <= lineBytes; x += pixel)
      for (std::size_t b = 0; b < pixel; ++b) {
        const std::uint8_t v = from[x + b];
        to[lineBytes - pixel - x + b] = bilevel ? Reversed(v) : v;
      }
  }
  return out;
}

}  // namespace

BMM_FUZZ_QUIET_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bmm_fuzz::Input input(data, size);
  const auto type = static_cast<BitmapType>(input.u8() & 7);
  const std::uint8_t order = input.u8();
  const Bytes bytes(input.rest(), input.rest() + input.restSize());
  auto stream = std::make_shared<MemoryBitmapStream>(bytes);
  const auto format = IBitmapFormat::GetFormat(type);
  BitmapInfo info;
  info.setType(type);
  IBitmapFormat::ThumbnailFileList thumbnails;
  format->readInfo(stream, info, thumbnails);
  if (type == BitmapType::BwMll && std::int64_t{info.getPixelWidth() / 8} * 256 > kMaxPage)
    return 0;
  const auto reader = IBandReader::Create(stream, info);
  if (!reader) return 0;
  const std::int64_t lineBytes = reader->getLineBytes();
  const std::int32_t height = info.getPixelHeight();
  if (height < 0 || height > kMaxLines || lineBytes * height > kMaxPage) return 0;
  Bytes page(static_cast<std::size_t>(lineBytes * height));
  if (reader->readLines(page.data(), height) != height)
    bmm_fuzz::Fail("the band reader did not deliver the page");

  ReadVerdict refused;
  const auto index = BandIndex::Build(stream, info, ReadCheck::kBySwitch, &refused);
  if (!index && refused.finding == Finding::kType) return 0;
  if (!index) bmm_fuzz::Fail("a record the band reader takes gives no index");
  const ReadVerdict built = index->verdict();
  if (!built.passed() && built.firstLine < 0) bmm_fuzz::Fail("a finding without a first line");
  const Bytes saved = index->save();
  const auto loaded =
      BandIndex::Load(stream, info, saved.data(), saved.size(), ReadCheck::kBySwitch);
  if (!loaded) bmm_fuzz::Fail("a saved index does not load beside its stream");
  if (loaded->verdict().finding != built.finding || loaded->verdict().firstLine != built.firstLine)
    bmm_fuzz::Fail("the loaded index's verdict is not the built one's");
  if (index->getLineBytes() != lineBytes || index->getHeight() != height)
    bmm_fuzz::Fail("index and band reader disagree on the page's lines");
  const std::int32_t bands = index->getBandCount();
  // Band by band in a stride through the bands that `order` chooses (odd, so every band comes).
  const std::int32_t step = 2 * order + 1;
  for (std::int32_t i = 0; i < bands; ++i) {
    const std::int32_t k = static_cast<std::int32_t>((std::int64_t{i} * step + order) % bands);
    const auto n = static_cast<std::size_t>(index->getBandLines(k));
    const std::size_t at = static_cast<std::size_t>(k) * BandIndex::kBandLines * lineBytes;
    bmm_fuzz::ExactBuffer band(n * static_cast<std::size_t>(lineBytes));
    ReadVerdict v;
    if (index->readBand(k, band.data(), &v) != static_cast<std::int32_t>(n))
      bmm_fuzz::Fail("readBand delivered a count other than the band's lines");
    if (!std::equal(band.data(), band.data() + band.size(), page.begin() + at))
      bmm_fuzz::Fail("readBand and the band reader deliver different scanlines");
    if (!built.passed() && built.firstLine < (std::int64_t{k} + 1) * BandIndex::kBandLines &&
        v.passed())
      bmm_fuzz::Fail("a band the build's finding reaches passes");
    ReadVerdict lv;
    bmm_fuzz::ExactBuffer again(n * static_cast<std::size_t>(lineBytes));
    loaded->readBand(k, again.data(), &lv);
    if (!std::equal(band.data(), band.data() + band.size(), again.data()) ||
        lv.finding != v.finding)
      bmm_fuzz::Fail("the loaded index reads a band otherwise than the built one");
    if (type == BitmapType::Ycc) continue;
    const std::int32_t turnedK = bands - 1 - k;
    bmm_fuzz::ExactBuffer turned(n * static_cast<std::size_t>(lineBytes));
    if (index->readBandTurned(turnedK, turned.data()) != static_cast<std::int32_t>(n))
      bmm_fuzz::Fail("readBandTurned delivered a count other than the band's lines");
    const Bytes expected = Turned(type, page.data() + at, n, static_cast<std::size_t>(lineBytes));
    if (!std::equal(expected.begin(), expected.end(), turned.data()))
      bmm_fuzz::Fail("a turned band is not its band reversed and mirrored");
  }
  if (stream->bytes() != bytes) bmm_fuzz::Fail("the index changed the stream");
  return 0;
}
