// IBandWriter::Create and IBandReader::Create, and the band writer and reader of the types that
// store their pixel data unencoded: Sun raster bilevel, gray, RGB, YCC and CMYK.
//
// These write and read the caller's band straight to and from the stream, at the offsets
// writeData and readData use, and hold nothing of the page themselves. The header comes from
// the format object's own writeHeader, so its bytes are writeData's; it is written only by a
// finish that completes the page. Until then the stream starts with a zero magic (the whole
// zeroed header, for CMYK only the magic, so that a thumbnail directory already in the stream is
// kept, as writeData keeps it), which no format verifies.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "bmm/bitmap_band.h"
#include "bmm/bmm_bytes.h"
#include "bmm/bmm_crc.h"
#include "bmm/bmm_report.h"
#include "bmm/ibitmap_format.h"
#include "bmm_band_internal.h"
#include "bmm_format_common.h"
#include "bmm_format_ycc.h"

namespace kiv::ctlrsvc::bmm {

namespace {

using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;

constexpr std::int32_t kMaxHeaderSize = 32;  // Sun raster; the 8-bit formats have 16

// Where the bytes of a page lie in the data part of its stream, by page offset (the offset in
// the buffer that writeData takes and readData fills): one run of scanlines, or for YCC the
// luminance plane and the two chroma planes.
struct RawLayout {
  std::int32_t dataOffset = 0;  // the format's getHeaderSize()
  std::int32_t lines = 0;       // the page's height
  std::int32_t lineBytes = 0;
  std::int64_t pageBytes = 0;
  // YCC: the planes' widths, the chroma planes' height and the lines that form pairs.
  bool planar = false;
  std::int32_t width = 0;
  std::int32_t chromaWidth = 0;
  std::int32_t chromaHeight = 0;

  std::int64_t cbOffset() const { return Wide(width) * lines; }
  std::int64_t crOffset() const { return cbOffset() + Wide(chromaWidth) * chromaHeight; }

  // The chroma row that YCC scanline `line` carries, or -1 (see bitmap_band.h): row j on line
  // 2j; the rows from (lines + 1) / 2 on, which no pair covers, on the second lines of the last
  // pairs.
  std::int32_t chromaRow(std::int32_t line) const {
    if (line % 2 == 0) return line / 2 < chromaHeight ? line / 2 : -1;
    const std::int32_t row = line / 2 + chromaHeight - lines / 2;
    return row >= (lines + 1) / 2 && row < chromaHeight ? row : -1;
  }
};

// The layout of the page `info` describes, or nothing after a fatal report from `origin` for
// dimensions that no scanline can carry.
std::optional<RawLayout> LayoutOf(const Origin& origin, const BitmapInfo& info,
                                  std::int32_t dataOffset) {
  const std::int32_t width = info.getPixelWidth();
  const std::int32_t height = info.getPixelHeight();
  if (width < 0) {
    BMM_FATAL_AT(origin, "Incorrect width [width=%d]", width);
    return std::nullopt;
  }
  if (height < 0) {
    BMM_FATAL_AT(origin, "Incorrect height [height=%d]", height);
    return std::nullopt;
  }
  RawLayout layout;
  layout.dataOffset = dataOffset;
  layout.lines = height;
  std::int64_t lineBytes = 0;
  switch (info.getType()) {
    case BitmapType::Gray:
      lineBytes = width;
      break;
    case BitmapType::Rgb:
      lineBytes = 3 * Wide(width);
      break;
    case BitmapType::Cmyk:
      lineBytes = 4 * Wide(width);
      break;
    case BitmapType::Ycc:
      layout.planar = true;
      layout.width = width;
      layout.chromaWidth = static_cast<std::int32_t>(YccTraits::ChromaSide(width));
      layout.chromaHeight = static_cast<std::int32_t>(YccTraits::ChromaSide(height));
      lineBytes = width + 2 * Wide(layout.chromaWidth);
      break;
    default:
      lineBytes = width / 8;
      break;
  }
  if (!FitsInt32(lineBytes)) {
    BMM_FATAL_AT(origin, "Incorrect width [width=%d]", width);
    return std::nullopt;
  }
  if (layout.planar && layout.chromaHeight > height) {
    // Too few pairs of lines to carry the chroma planes' rounding (heights 2 to 7).
    BMM_FATAL_AT(origin, "Incorrect height [height=%d]", height);
    return std::nullopt;
  }
  layout.lineBytes = static_cast<std::int32_t>(lineBytes);
  layout.pageBytes = layout.planar ? YccTraits::DataSize(width, height) : lineBytes * height;
  return layout;
}

// ---------------------------------------------------------------------------------------------

class RawBandWriter final : public IBandWriter {
 public:
  RawBandWriter(std::shared_ptr<IBitmapStream> stream, const BitmapInfo& info,
                std::shared_ptr<IBitmapFormat> format, const RawLayout& layout)
      : stream_(std::move(stream)),
        info_(info),
        format_(std::move(format)),
        layout_(layout),
        lines_(layout.lines) {
    static constexpr std::uint8_t kZeros[kMaxHeaderSize] = {};
    const bool keepDirectory = info.getType() == BitmapType::Cmyk;
    stream_->seek(0);
    stream_->write(kZeros, keepDirectory ? 4 : std::min(layout.dataOffset, kMaxHeaderSize));
  }

  std::int32_t getLineBytes() override { return layout_.lineBytes; }

  void writeLines(const void* lines, std::int32_t count) override {
    const std::int32_t first = lines_.written();
    const std::int32_t n = lines_.take(BMM_ORIGIN, count);
    if (n == 0) return;
    const auto* p = static_cast<const std::uint8_t*>(lines);
    if (!layout_.planar) {
      put(Wide(first) * layout_.lineBytes, p, n * layout_.lineBytes);
      return;
    }
    const std::int32_t width = layout_.width;
    const std::int32_t chromaWidth = layout_.chromaWidth;
    for (std::int32_t line = first; line < first + n; ++line, p += layout_.lineBytes) {
      put(Wide(line) * width, p, width);
      const std::int32_t row = layout_.chromaRow(line);
      if (row < 0) continue;
      put(layout_.cbOffset() + Wide(row) * chromaWidth, p + width, chromaWidth);
      put(layout_.crOffset() + Wide(row) * chromaWidth, p + width + chromaWidth, chromaWidth);
    }
  }

  void finish(BitmapInfo&) override {
    // The unencoded formats' writeData changes nothing in the caller's record.
    if (lines_.finish(BMM_ORIGIN)) format_->writeHeader(stream_, info_);
  }

 private:
  // Writes `count` bytes of the page at page offset `at`; Create made sure every offset of the
  // page fits 32 bits.
  void put(std::int64_t at, const std::uint8_t* bytes, std::int32_t count) {
    if (count <= 0) return;
    stream_->seek(static_cast<std::int32_t>(layout_.dataOffset + at));
    stream_->write(bytes, count);
  }

  std::shared_ptr<IBitmapStream> stream_;
  BitmapInfo info_;
  std::shared_ptr<IBitmapFormat> format_;
  RawLayout layout_;
  BandWriterLines lines_;
};

class RawBandReader final : public SkippingBandReader {
 public:
  // Page bytes below `available` come from the stream, the others are delivered as zeros.
  RawBandReader(std::shared_ptr<IBitmapStream> stream, const RawLayout& layout,
                std::int64_t available)
      : stream_(std::move(stream)), layout_(layout), available_(available), lines_(layout.lines) {}

  std::int32_t getLineBytes() override { return layout_.lineBytes; }

  std::int32_t readLines(void* lines, std::int32_t count) override {
    const std::int32_t first = lines_.read();
    const std::int32_t n = lines_.take(BMM_ORIGIN, count);
    auto* p = static_cast<std::uint8_t*>(lines);
    if (!layout_.planar) {
      get(Wide(first) * layout_.lineBytes, p, Wide(n) * layout_.lineBytes);
      return n;
    }
    const std::int32_t width = layout_.width;
    const std::int32_t chromaWidth = layout_.chromaWidth;
    for (std::int32_t line = first; line < first + n; ++line, p += layout_.lineBytes) {
      get(Wide(line) * width, p, width);
      const std::int32_t row = layout_.chromaRow(line);
      if (row < 0) {
        std::memset(p + width, 0, 2 * static_cast<std::size_t>(chromaWidth));
        continue;
      }
      get(layout_.cbOffset() + Wide(row) * chromaWidth, p + width, chromaWidth);
      get(layout_.crOffset() + Wide(row) * chromaWidth, p + width + chromaWidth, chromaWidth);
    }
    return n;
  }

  void skipLines(std::int32_t count) override { lines_.take(BMM_ORIGIN, count); }

 private:
  // Delivers `count` bytes of the page from page offset `at`: those the stream holds, zeros for
  // the rest. Offsets read from fit 32 bits, being below `available_`.
  void get(std::int64_t at, std::uint8_t* bytes, std::int64_t count) {
    if (count <= 0) return;
    const std::int64_t held = std::clamp<std::int64_t>(available_ - at, 0, count);
    if (held > 0) {
      stream_->seek(static_cast<std::int32_t>(layout_.dataOffset + at));
      stream_->read(bytes, static_cast<std::int32_t>(held));
    }
    if (held < count) std::memset(bytes + held, 0, static_cast<std::size_t>(count - held));
  }

  std::shared_ptr<IBitmapStream> stream_;
  RawLayout layout_;
  std::int64_t available_;
  BandReaderLines lines_;
};

bool IsRawType(BitmapType type) {
  return type == BitmapType::Bw || type == BitmapType::Gray || type == BitmapType::Rgb ||
         type == BitmapType::Ycc || type == BitmapType::Cmyk;
}

}  // namespace

IBandWriter::~IBandWriter() = default;
IBandReader::~IBandReader() = default;

std::unique_ptr<IBandWriter> IBandWriter::Create(std::shared_ptr<IBitmapStream> stream,
                                                 const BitmapInfo& info) {
  return Create(std::move(stream), info, CheckValue::kBySwitch);
}

std::unique_ptr<IBandWriter> IBandWriter::Create(std::shared_ptr<IBitmapStream> stream,
                                                 const BitmapInfo& info, CheckValue checkValue) {
  const BitmapType type = info.getType();
  const bool protect =
      checkValue == CheckValue::kBySwitch ? IsCrcEnabled() : checkValue == CheckValue::kStore;
  if (!stream) {
    BMM_FATAL("No stream [type=%d]", static_cast<int>(type));
    return nullptr;
  }
  if (type == BitmapType::BwMll) return MakeMllBandWriter(std::move(stream), info, protect);
  if (type == BitmapType::BwRl32 || type == BitmapType::BwRl64)
    return MakeRlBandWriter(std::move(stream), info, protect);
  if (IsRawType(type)) {
    std::shared_ptr<IBitmapFormat> format = IBitmapFormat::GetFormat(type);
    const std::optional<RawLayout> layout = LayoutOf(BMM_ORIGIN, info, format->getHeaderSize());
    if (!layout) return nullptr;
    if (info.getSize() != layout->pageBytes) {
      BMM_FATAL("Incorrect size [size=%d, expected=%lld]", info.getSize(),
                static_cast<long long>(layout->pageBytes));
      return nullptr;
    }
    if (!FitsInt32(layout->dataOffset + layout->pageBytes)) {
      BMM_FATAL("Bitmap too large [width=%d, height=%d]", info.getPixelWidth(),
                info.getPixelHeight());
      return nullptr;
    }
    return std::make_unique<RawBandWriter>(std::move(stream), info, std::move(format), *layout);
  }
  BMM_FATAL("Unsupported bitmap type [type=%d]", static_cast<int>(type));
  return nullptr;
}

std::unique_ptr<IBandReader> IBandReader::Create(std::shared_ptr<IBitmapStream> stream,
                                                 const BitmapInfo& info) {
  const BitmapType type = info.getType();
  if (!stream) {
    BMM_FATAL("No stream [type=%d]", static_cast<int>(type));
    return nullptr;
  }
  if (type == BitmapType::BwMll) return MakeMllBandReader(std::move(stream), info);
  if (type == BitmapType::BwRl32 || type == BitmapType::BwRl64)
    return MakeRlBandReader(std::move(stream), info);
  if (IsRawType(type)) {
    const std::int32_t dataOffset = IBitmapFormat::GetFormat(type)->getHeaderSize();
    const std::optional<RawLayout> layout = LayoutOf(BMM_ORIGIN, info, dataOffset);
    if (!layout) return nullptr;
    // readData reads the record's size (CMYK: the smaller of its two sizes) from the data
    // offset; a record that does not hold the page's size is read as far as it goes.
    const BitmapInfo limited = type == BitmapType::Cmyk ? WithinBothSizes(info) : info;
    const std::int64_t stored = std::max(limited.getSize(), 0);
    if (stored != layout->pageBytes)
      BMM_FATAL("Incorrect size [size=%d, expected=%lld]", limited.getSize(),
                static_cast<long long>(layout->pageBytes));
    const std::int64_t wanted = std::min(stored, layout->pageBytes);
    const std::int64_t held = Wide(stream->getSize()) - dataOffset;
    if (held < wanted)
      BMM_FATAL("Stream too short [size=%d, expected=%lld]", stream->getSize(),
                static_cast<long long>(dataOffset + wanted));
    return std::make_unique<RawBandReader>(std::move(stream), *layout,
                                           std::clamp<std::int64_t>(held, 0, wanted));
  }
  BMM_FATAL("Unsupported bitmap type [type=%d]", static_cast<int>(type));
  return nullptr;
}

}  // namespace kiv::ctlrsvc::bmm
