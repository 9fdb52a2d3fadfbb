// A saved band index loaded beside a stream: the saved bytes are outside input.
//
// Input: one selector byte (bits 0-2 the bitmap type; bit 3: the harness seals the saved bytes
// with their CRC again, so that changed bytes reach the checks behind it), a little-endian u32
// length L, then L saved bytes, then the stream bytes.
//
// Contract checked: loading and every band read never read or write outside the stream, the
// saved bytes or the caller's exactly sized band; a loaded index gives the page's lines and the
// bands of the page; when every band of a loaded index passes its verdict and the index built
// over the same stream passes too, the two deliver the same lines; the stream never changes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bmm/bitmap_index.h"
#include "bmm/bitmap_read.h"
#include "bmm/bmm_crc.h"
#include "bmm/ibitmap_format.h"
#include "bmm/memory_bitmap_stream.h"
#include "fuzz_quiet.h"
#include "fuzz_support.h"

namespace {

using kiv::ctlrsvc::bmm::BandIndex;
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

// Every band of the index into one page; true when every band passed its verdict.
bool ReadAll(const BandIndex& index, Bytes& page) {
  const auto lineBytes = static_cast<std::size_t>(index.getLineBytes());
  page.clear();
  bool passed = true;
  for (std::int32_t k = 0; k < index.getBandCount(); ++k) {
    const auto n = static_cast<std::size_t>(index.getBandLines(k));
    bmm_fuzz::ExactBuffer band(n * lineBytes);
    ReadVerdict v;
    if (index.readBand(k, band.data(), &v) != static_cast<std::int32_t>(n))
      bmm_fuzz::Fail("readBand delivered a count other than the band's lines");
    passed = passed && v.passed();
    page.insert(page.end(), band.data(), band.data() + band.size());
  }
  return passed;
}

}  // namespace

BMM_FUZZ_QUIET_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bmm_fuzz::Input input(data, size);
  const std::uint8_t selector = input.u8();
  const auto type = static_cast<BitmapType>(selector & 7);
  const std::size_t savedSize = std::min<std::size_t>(input.u32(), input.restSize());
  bmm_fuzz::ExactBuffer saved(input.rest(), savedSize);
  const Bytes bytes(input.rest() + savedSize, input.rest() + input.restSize());
  if ((selector & 8) != 0 && savedSize >= 4) {
    const std::uint32_t crc =
        kiv::ctlrsvc::bmm::GetCrc(saved.data(), static_cast<std::int32_t>(savedSize - 4));
    for (int i = 0; i < 4; ++i)
      saved.data()[savedSize - 4 + static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(crc >> (8 * i));
  }
  auto stream = std::make_shared<MemoryBitmapStream>(bytes);
  BitmapInfo info;
  info.setType(type);
  IBitmapFormat::ThumbnailFileList thumbnails;
  IBitmapFormat::GetFormat(type)->readInfo(stream, info, thumbnails);
  const std::int64_t lineBytes = std::max(info.getPixelWidth(), 0) / 8 * 4;  // at most 4 a pixel
  const std::int32_t height = info.getPixelHeight();
  if (height < 0 || height > kMaxLines || lineBytes * std::max(height, 256) > kMaxPage) return 0;

  const auto loaded = BandIndex::Load(stream, info, saved.data(), saved.size(), ReadCheck::kVerify);
  if (!loaded) return 0;
  if (loaded->getHeight() != height) bmm_fuzz::Fail("the loaded index has other lines");
  Bytes fromLoaded;
  const bool loadedPassed = ReadAll(*loaded, fromLoaded);
  const auto built = BandIndex::Build(stream, info, ReadCheck::kVerify);
  if (built) {
    Bytes fromBuilt;
    const bool builtPassed = ReadAll(*built, fromBuilt);
    if (loadedPassed && builtPassed && built->verdict().passed() && fromLoaded != fromBuilt)
      bmm_fuzz::Fail("a loaded index whose every band passes delivers another page");
  }
  if (stream->bytes() != bytes) bmm_fuzz::Fail("the index changed the stream");
  return 0;
}
