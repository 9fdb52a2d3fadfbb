// BandIndex::Build, the index of the unencoded types, and what every index shares: the stream
// read under one lock and the turned reading.
//
// The unencoded types' lines lie at offsets known from the record, so their index holds nothing
// but the record: a band is a band reader that passes over the lines before the band without
// reading them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "bmm/bitmap_band.h"
#include "bmm/bitmap_index.h"
#include "bmm/bmm_bytes.h"
#include "bmm/bmm_crc.h"
#include "bmm/bmm_report.h"
#include "bmm_band_internal.h"
#include "bmm_format_common.h"
#include "bmm_index_internal.h"
#include "bmm_type_table.h"

namespace kiv::ctlrsvc::bmm {

namespace {

using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;

// One reader's position over a SharedStream.
class StreamView final : public IBitmapStream {
 public:
  explicit StreamView(const SharedStream& shared) : shared_(shared) {}

  std::int32_t getSize() override { return shared_.size(); }
  bool seek(std::int32_t offset) override {
    if (offset < 0) return false;
    position_ = offset;
    return true;
  }
  std::int32_t read(void* buffer, std::int32_t count) override {
    const std::int32_t n = std::clamp(shared_.size() - position_, 0, std::max(count, 0));
    shared_.readAt(position_, buffer, n);
    position_ += n;
    return n;
  }
  std::int32_t write(const void*, std::int32_t) override { return 0; }

 private:
  const SharedStream& shared_;
  std::int32_t position_ = 0;
};

// Bits of a byte in reverse order.
constexpr std::uint8_t ReverseBits(std::uint8_t b) {
  b = static_cast<std::uint8_t>((b & 0xF0u) >> 4 | (b & 0x0Fu) << 4);
  b = static_cast<std::uint8_t>((b & 0xCCu) >> 2 | (b & 0x33u) << 2);
  return static_cast<std::uint8_t>((b & 0xAAu) >> 1 | (b & 0x55u) << 1);
}
static_assert(ReverseBits(0x80) == 0x01 && ReverseBits(0x1E) == 0x78);

// Bytes of one pixel of a scanline of `type`; 0 for the bilevel types (a bit a pixel, the first
// pixel the first byte's bit 7). -1 for YCC, whose scanlines cannot be mirrored one at a time.
int PixelBytes(BitmapType type) {
  switch (type) {
    case BitmapType::Gray:
      return 1;
    case BitmapType::Rgb:
      return 3;
    case BitmapType::Cmyk:
      return 4;
    case BitmapType::Ycc:
      return -1;
    default:
      return 0;
  }
}

// Mirrors the scanline of `bytes` bytes at p: its pixels in reverse order.
void MirrorLine(std::uint8_t* p, std::size_t bytes, int pixelBytes) {
  if (pixelBytes <= 1) {
    std::reverse(p, p + bytes);
    if (pixelBytes == 0)
      for (std::size_t i = 0; i < bytes; ++i) p[i] = ReverseBits(p[i]);
    return;
  }
  const auto step = static_cast<std::size_t>(pixelBytes);
  for (std::size_t i = 0, j = bytes - step; i < j; i += step, j -= step)
    std::swap_ranges(p + i, p + i + step, p + j);
}

// The index of an unencoded type: a raw band reader made per band, on a view of its own, that
// passes over the lines before the band without reading them.
class ReaderBandIndex final : public BandIndexBase {
 public:
  ReaderBandIndex(std::shared_ptr<const SharedStream> stream, const BitmapInfo& info,
                  std::int32_t lineBytes, bool protect)
      : BandIndexBase(info, lineBytes), stream_(std::move(stream)), protect_(protect) {}

  std::int32_t readBand(std::int32_t band, void* lines) const override {
    if (!hasBand(BMM_ORIGIN, band)) return 0;
    // The protection switch as Build saw it, on whatever thread reads the band.
    const ScopedCrcSwitch crcSwitch(protect_);
    const std::unique_ptr<SkippingBandReader> reader =
        TypeEntryOf(info_.getType())->makeSkippingReader(stream_->view(), info_, BMM_ORIGIN);
    if (!reader) return 0;  // not for a record Build took
    const std::int32_t n = getBandLines(band);
    reader->skipLines(band * kBandLines);
    return reader->readLines(lines, n);
  }

 private:
  std::shared_ptr<const SharedStream> stream_;
  const bool protect_;
};

}  // namespace

void SharedStream::readAt(std::int32_t offset, void* buffer, std::int32_t count) const {
  const std::lock_guard<std::mutex> hold(lock_);
  ReadAt(*stream_, offset, buffer, count);
}

std::shared_ptr<IBitmapStream> SharedStream::view() const {
  return std::make_shared<StreamView>(*this);
}

std::int32_t BandIndexBase::getBandLines(std::int32_t band) const {
  if (band < 0 || band >= getBandCount()) return 0;
  // A copy of the constant: std::min binds a reference, which at -O0 would emit the exported
  // class's member as a symbol of the shared library.
  const std::int32_t bandLines = kBandLines;
  return std::min(bandLines, height_ - band * kBandLines);
}

bool BandIndexBase::hasBand(const Origin& origin, std::int32_t band) const {
  if (band >= 0 && band < getBandCount()) return true;
  BMM_FATAL_AT(origin, "Incorrect band [band=%d, bands=%d]", band, getBandCount());
  return false;
}

std::int32_t BandIndexBase::readBandTurned(std::int32_t k, void* lines) const {
  const int pixelBytes = PixelBytes(info_.getType());
  if (pixelBytes < 0) {
    BMM_FATAL("Bitmap cannot be turned [type=%d]", static_cast<int>(info_.getType()));
    return 0;
  }
  if (!hasBand(BMM_ORIGIN, k)) return 0;
  const std::int32_t n = readBand(getBandCount() - 1 - k, lines);
  const auto lineBytes = static_cast<std::size_t>(lineBytes_);
  if (lineBytes == 0) return n;
  auto* p = static_cast<std::uint8_t*>(lines);
  for (std::int32_t i = 0, j = n - 1; i < j; ++i, --j)
    std::swap_ranges(p + i * lineBytes, p + (i + 1) * lineBytes, p + j * lineBytes);
  for (std::int32_t i = 0; i < n; ++i) MirrorLine(p + i * lineBytes, lineBytes, pixelBytes);
  return n;
}

BandIndex::~BandIndex() = default;

std::unique_ptr<BandIndex> BandIndex::Build(std::shared_ptr<IBitmapStream> stream,
                                            const BitmapInfo& info) {
  if (!stream) {
    BMM_FATAL("No stream [type=%d]", static_cast<int>(info.getType()));
    return nullptr;
  }
  const TypeEntry* entry = TypeEntryFor(info, BMM_ORIGIN);
  if (entry == nullptr) return nullptr;
  return entry->makeIndex(std::make_shared<const SharedStream>(std::move(stream)), info);
}

std::unique_ptr<BandIndex> MakeRawBandIndex(std::shared_ptr<const SharedStream> stream,
                                            const BitmapInfo& info) {
  // The reader made once here raises what each band's reader will raise, and refuses what
  // the index cannot read.
  const std::unique_ptr<SkippingBandReader> reader =
      MakeRawBandReader(stream->view(), info, BMM_ORIGIN);
  if (!reader) return nullptr;
  return std::make_unique<ReaderBandIndex>(std::move(stream), info, reader->getLineBytes(),
                                           IsCrcEnabled());
}

}  // namespace kiv::ctlrsvc::bmm
