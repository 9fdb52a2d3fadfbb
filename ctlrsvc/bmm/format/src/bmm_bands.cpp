// IBandWriter::Create and IBandReader::Create, and the band writer and reader of the types that
// store their pixel data unencoded: Sun raster bilevel, gray, RGB, YCC and CMYK.
//
// These write and read the caller's band straight to and from the stream, at the offsets
// writeData and readData use, and hold nothing of the page themselves. The header comes from
// the format object's own writeHeader, so its bytes are writeData's; it is written only by a
// finish that completes the page. Until then the stream starts with a zero magic (the whole
// zeroed header, for CMYK only the magic, so that a thumbnail directory already in the stream is
// kept, as writeData keeps it), which no format verifies.
//
// Create hands every writer and reader out behind a guard that passes an exception of the
// caller's stream on and turns one of the library's own work into a fatal report, each with the
// documented carry-on (bitmap_band.h).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "bmm/bitmap_band.h"
#include "bmm/bmm_bytes.h"
#include "bmm/bmm_crc.h"
#include "bmm/bmm_report.h"
#include "bmm/ibitmap_format.h"
#include "bmm_band_internal.h"
#include "bmm_format_common.h"
#include "bmm_format_ycc.h"
#include "bmm_stream_guard.h"
#include "bmm_type_table.h"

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
  // pairs. In 64 bits: for a height near 2^31 the pairs' count (lines + 1) / 2 passes the
  // 32-bit range.
  std::int32_t chromaRow(std::int32_t line) const {
    if (line % 2 == 0) return line / 2 < chromaHeight ? line / 2 : -1;
    const std::int64_t row = Wide(line / 2) + chromaHeight - lines / 2;
    return row >= (Wide(lines) + 1) / 2 && row < chromaHeight ? static_cast<std::int32_t>(row) : -1;
  }
};

// The layout of the page `info` describes (its type's `pixels`), or nothing after a fatal report
// from `origin` for dimensions that no scanline can carry.
std::optional<RawLayout> LayoutOf(const Origin& origin, const BitmapInfo& info,
                                  const RawPixels& pixels, std::int32_t dataOffset) {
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
  if (pixels.planar) {
    layout.planar = true;
    layout.width = width;
    layout.chromaWidth = static_cast<std::int32_t>(YccTraits::ChromaSide(width));
    layout.chromaHeight = static_cast<std::int32_t>(YccTraits::ChromaSide(height));
    lineBytes = width + 2 * Wide(layout.chromaWidth);
  } else {
    lineBytes = pixels.pixelBytes == 0 ? width / 8 : Wide(pixels.pixelBytes) * width;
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
                std::shared_ptr<IBitmapFormat> format, const RawLayout& layout, bool keepDirectory)
      : stream_(std::move(stream)),
        info_(info),
        format_(std::move(format)),
        layout_(layout),
        lines_(layout.lines) {
    static constexpr std::uint8_t kZeros[kMaxHeaderSize] = {};
    failed_ = !WriteAt(BMM_ORIGIN, *stream_, 0, kZeros,
                       keepDirectory ? 4 : std::min(layout.dataOffset, kMaxHeaderSize));
  }

  std::int32_t getLineBytes() override { return layout_.lineBytes; }

  void writeLines(const void* lines, std::int32_t count) override {
    const std::int32_t first = lines_.written();
    const std::int32_t n = lines_.take(BMM_ORIGIN, count);
    // Scanlines of no bytes (a page of width 0) carry nothing, however many there are.
    if (n == 0 || layout_.lineBytes == 0) return;
    const auto* p = static_cast<const std::uint8_t*>(lines);
    if (!layout_.planar) {
      put(Wide(first) * layout_.lineBytes, p, n * layout_.lineBytes);
      return;
    }
    // Plane by plane, so that each plane's rows follow one another in the stream and need no
    // seek between them: the stream calls per pair of lines go from 8 to 4.
    const std::int32_t width = layout_.width;
    const std::int32_t chromaWidth = layout_.chromaWidth;
    const auto lineBytes = static_cast<std::size_t>(layout_.lineBytes);
    for (std::int32_t i = 0; i < n; ++i) put(Wide(first + i) * width, p + i * lineBytes, width);
    for (const std::int64_t plane : {layout_.cbOffset(), layout_.crOffset()}) {
      const std::uint8_t* chroma = p + width + (plane == layout_.cbOffset() ? 0 : chromaWidth);
      for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t row = layout_.chromaRow(first + i);
        if (row >= 0) put(plane + Wide(row) * chromaWidth, chroma + i * lineBytes, chromaWidth);
      }
    }
  }

  void finish(BitmapInfo&) override {
    // The unencoded formats' writeData changes nothing in the caller's record. A stream that
    // stored less than it was given keeps its zero header.
    if (lines_.finish(BMM_ORIGIN) && !failed_) format_->writeHeader(stream_, info_);
  }

 private:
  // Writes `count` bytes of the page at page offset `at`; Create made sure every offset of the
  // page fits 32 bits. A write that follows the last one where it ended needs no seek. One that
  // stored fewer bytes than asked is reported once and gives the page up.
  void put(std::int64_t at, const std::uint8_t* bytes, std::int32_t count) {
    if (count <= 0 || failed_) return;
    if (at != next_) stream_->seek(static_cast<std::int32_t>(layout_.dataOffset + at));
    const std::int32_t written = stream_->write(bytes, count);
    if (written == count) {
      next_ = at + count;
      return;
    }
    failed_ = true;
    BMM_FATAL("Stream write short [offset=%d, asked=%d, written=%d]",
              static_cast<std::int32_t>(layout_.dataOffset + at), count, written);
  }

  std::shared_ptr<IBitmapStream> stream_;
  BitmapInfo info_;
  std::shared_ptr<IBitmapFormat> format_;
  RawLayout layout_;
  BandWriterLines lines_;
  std::int64_t next_ = -1;  // page offset at the stream's position, -1 where not known
  bool failed_ = false;     // the stream stored less than it was given
};

class RawBandReader final : public SkippingBandReader {
 public:
  // Page bytes below `available` come from the stream, the others are delivered as zeros;
  // `verdict` holds what the reader's making found.
  RawBandReader(std::shared_ptr<IBitmapStream> stream, const RawLayout& layout,
                std::int64_t available, const VerdictKeeper& verdict)
      : stream_(std::move(stream)),
        layout_(layout),
        available_(available),
        lines_(layout.lines),
        verdict_(verdict) {}

  ReadVerdict verdict() const override { return verdict_.verdict(); }

  std::int32_t getLineBytes() override { return layout_.lineBytes; }

  std::int32_t readLines(void* lines, std::int32_t count) override {
    const std::int32_t first = lines_.read();
    const std::int32_t n = lines_.take(BMM_ORIGIN, count);
    // Scanlines of no bytes (a page of width 0) carry nothing, however many there are.
    if (n == 0 || layout_.lineBytes == 0) return n;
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
    if (held > 0)
      ReadChecked(BMM_ORIGIN, *stream_, static_cast<std::int32_t>(layout_.dataOffset + at), bytes,
                  static_cast<std::int32_t>(held), verdict_,
                  layout_.planar || layout_.lineBytes == 0 ? 0 : at / layout_.lineBytes);
    if (held < count) std::memset(bytes + held, 0, static_cast<std::size_t>(count - held));
  }

  std::shared_ptr<IBitmapStream> stream_;
  RawLayout layout_;
  std::int64_t available_;
  BandReaderLines lines_;
  VerdictKeeper verdict_;
};

// The fatal report, from `origin`, for the exception being handled: an allocation that failed,
// or whatever else the work under a band writer or reader threw (a caller's stream may throw).
void ReportCaught(const Origin& origin, const BitmapInfo& info, bool* memory = nullptr) {
  const int type = static_cast<int>(info.getType());
  try {
    throw;
  } catch (const std::bad_alloc&) {
    if (memory != nullptr) *memory = true;
    BMM_FATAL_AT(origin, "Allocation failed [type=%d, width=%d, height=%d]", type,
                 info.getPixelWidth(), info.getPixelHeight());
  } catch (const std::exception& e) {
    BMM_FATAL_AT(origin, "Band operation failed [type=%d, exception=%s]", type, e.what());
  } catch (...) {
    BMM_FATAL_AT(origin, "Band operation failed [type=%d]", type);
  }
}

// Every band writer and reader is handed out behind one of these guards. An exception of the
// caller's stream passes on to the caller as it was thrown; one of the library's own work (an
// allocation) is a fatal report. Either way the work it broke off is given up and its memory
// released: the writer takes no more scanlines and never finishes its page (the page's header
// stays zero, so the stream never verifies); the reader delivers nothing more after the
// stream's exception, and the rest of the page as zeros after its own failure, as after
// damage.
class GuardedBandWriter final : public IBandWriter {
 public:
  GuardedBandWriter(const BitmapInfo& info, std::shared_ptr<StreamGuard> stream)
      : info_(info), stream_(std::move(stream)) {}

  // The writer guarded; made apart, so that nothing is left to fail once it has written to the
  // stream.
  void guard(std::unique_ptr<IBandWriter> writer) {
    writer_ = std::move(writer);
    lineBytes_ = writer_->getLineBytes();
  }

  std::int32_t getLineBytes() override { return lineBytes_; }

  void writeLines(const void* lines, std::int32_t count) override {
    if (!writer_) {
      BMM_FATAL("Page not written after a failure [type=%d]", static_cast<int>(info_.getType()));
      return;
    }
    try {
      writer_->writeLines(lines, count);
    } catch (...) {
      giveUp(BMM_ORIGIN);
    }
  }

  void finish(BitmapInfo& info) override {
    if (!writer_) {
      BMM_FATAL("Page not written after a failure [type=%d]", static_cast<int>(info_.getType()));
      return;
    }
    try {
      writer_->finish(info);
    } catch (...) {
      giveUp(BMM_ORIGIN);
    }
  }

  std::vector<std::uint8_t> takeIndex() override {
    return writer_ ? writer_->takeIndex() : std::vector<std::uint8_t>{};
  }

 private:
  void giveUp(const Origin& origin) {
    writer_.reset();
    if (stream_->threw()) throw;
    ReportCaught(origin, info_);
  }

  std::unique_ptr<IBandWriter> writer_;  // none once given up
  BitmapInfo info_;
  std::shared_ptr<StreamGuard> stream_;
  std::int32_t lineBytes_ = 0;
};

// The reader it guards, and its verdict; once the work has failed, the rest of the page as
// zeros and a verdict that says so from the scanline where it failed.
class GuardedBandReader final : public IBandReader {
 public:
  // `leading`: what reading the leading bytes found.
  GuardedBandReader(std::unique_ptr<IBandReader> reader, const BitmapInfo& info,
                    std::shared_ptr<StreamGuard> stream, const VerdictKeeper& leading)
      : leading_(leading),
        reader_(std::move(reader)),
        info_(info),
        stream_(std::move(stream)),
        lineBytes_(reader_->getLineBytes()),
        lines_(std::max(info.getPixelHeight(), 0)) {}

  std::int32_t getLineBytes() override { return lineBytes_; }

  ReadVerdict verdict() const override {
    if (leading_.failed()) return leading_.verdict();
    if (reader_) return reader_->verdict();
    return given_.verdict();
  }

  std::int32_t readLines(void* lines, std::int32_t count) override {
    if (reader_) {
      try {
        const std::int32_t n = reader_->readLines(lines, count);
        delivered_ += n;
        return n;
      } catch (...) {
        giveUp(BMM_ORIGIN);
      }
    }
    const std::int32_t n = lines_.take(BMM_ORIGIN, count);
    if (n > 0 && lineBytes_ > 0)
      std::memset(lines, 0, static_cast<std::size_t>(n) * static_cast<std::size_t>(lineBytes_));
    return n;
  }

 private:
  void giveUp(const Origin& origin) {
    const ReadVerdict before = reader_->verdict();
    given_.find(before.finding, before.text, before.offset, before.firstLine);
    reader_.reset();
    if (stream_->threw()) {
      // Nothing more is delivered.
      given_.find(Finding::kStream, "The stream failed", -1, delivered_);
      lines_ = BandReaderLines(0);
      throw;
    }
    bool memory = false;
    ReportCaught(origin, info_, &memory);
    given_.find(memory ? Finding::kMemory : Finding::kUsage,
                memory ? "Allocation failed" : "Band operation failed", -1, delivered_);
    // The lines the failed call was asked for are delivered as zeros, with the rest.
    lines_ = BandReaderLines(lines_.height() - delivered_);
  }

  VerdictKeeper leading_;
  std::unique_ptr<IBandReader> reader_;  // none once given up
  BitmapInfo info_;
  std::shared_ptr<StreamGuard> stream_;
  std::int32_t lineBytes_;
  std::int32_t delivered_ = 0;
  BandReaderLines lines_;  // the page's lines; once given up, those not yet delivered
  VerdictKeeper given_;    // the verdict once given up
};

}  // namespace

IBandWriter::~IBandWriter() = default;
IBandReader::~IBandReader() = default;

std::unique_ptr<IBandWriter> MakeRawBandWriter(std::shared_ptr<IBitmapStream> stream,
                                               const BitmapInfo& info, bool, const Origin& origin) {
  const TypeEntry* entry = TypeEntryFor(info, origin);
  if (entry == nullptr || !entry->raw) return nullptr;
  std::shared_ptr<IBitmapFormat> format = IBitmapFormat::GetFormat(info.getType());
  const std::optional<RawLayout> layout =
      LayoutOf(origin, info, *entry->raw, format->getHeaderSize());
  if (!layout) return nullptr;
  if (info.getSize() != layout->pageBytes) {
    BMM_FATAL_AT(origin, "Incorrect size [size=%d, expected=%lld]", info.getSize(),
                 static_cast<long long>(layout->pageBytes));
    return nullptr;
  }
  if (!FitsInt32(layout->dataOffset + layout->pageBytes)) {
    BMM_FATAL_AT(origin, "Bitmap too large [width=%d, height=%d]", info.getPixelWidth(),
                 info.getPixelHeight());
    return nullptr;
  }
  return std::make_unique<RawBandWriter>(std::move(stream), info, std::move(format), *layout,
                                         entry->raw->directory);
}

std::unique_ptr<SkippingBandReader> MakeRawBandReader(std::shared_ptr<IBitmapStream> stream,
                                                      const BitmapInfo& info,
                                                      const Origin& origin) {
  const TypeEntry* entry = TypeEntryFor(info, origin);
  if (entry == nullptr || !entry->raw) return nullptr;
  const std::int32_t dataOffset = IBitmapFormat::GetFormat(info.getType())->getHeaderSize();
  const std::optional<RawLayout> layout = LayoutOf(origin, info, *entry->raw, dataOffset);
  if (!layout) return nullptr;
  // readData reads the record's size (CMYK: the smaller of its two sizes) from the data
  // offset; a record that does not hold the page's size is read as far as it goes.
  const BitmapInfo limited = entry->raw->directory ? WithinBothSizes(info) : info;
  const std::int64_t stored = std::max(limited.getSize(), 0);
  // The first scanline a shortfall of the page's bytes reaches: the planes of YCC carry every
  // scanline's chroma behind all of the luminance, so there any shortfall reaches the first.
  const auto lineOf = [&](std::int64_t bytes) -> std::int64_t {
    return layout->planar || layout->lineBytes == 0 ? 0 : bytes / layout->lineBytes;
  };
  VerdictKeeper verdict;
  if (stored != layout->pageBytes) {
    const std::string text =
        MakeMessage("Incorrect size [size=%d, expected=%lld]", limited.getSize(),
                    static_cast<long long>(layout->pageBytes));
    RaiseFatal(origin, text);
    // A size short of the page leaves the lines behind it unread; a size beyond it says the
    // record is not this page's, so no line of it can be vouched for.
    verdict.find(Finding::kRecord, text, -1, stored < layout->pageBytes ? lineOf(stored) : 0);
  }
  const std::int64_t wanted = std::min(stored, layout->pageBytes);
  const std::int64_t held = Wide(stream->getSize()) - dataOffset;
  if (held < wanted) {
    const std::string text =
        MakeMessage("Stream too short [size=%d, expected=%lld]", stream->getSize(),
                    static_cast<long long>(dataOffset + wanted));
    RaiseFatal(origin, text);
    verdict.find(Finding::kTruncated, text, stream->getSize(),
                 lineOf(std::max<std::int64_t>(held, 0)));
  }
  return std::make_unique<RawBandReader>(std::move(stream), *layout,
                                         std::clamp<std::int64_t>(held, 0, wanted), verdict);
}

std::unique_ptr<IBandWriter> IBandWriter::Create(std::shared_ptr<IBitmapStream> stream,
                                                 const BitmapInfo& info) {
  return Create(std::move(stream), info, CheckValue::kBySwitch);
}

std::unique_ptr<IBandWriter> IBandWriter::Create(std::shared_ptr<IBitmapStream> stream,
                                                 const BitmapInfo& info, CheckValue checkValue) {
  if (!stream) {
    BMM_FATAL("No stream [type=%d]", static_cast<int>(info.getType()));
    return nullptr;
  }
  const bool protect =
      checkValue == CheckValue::kBySwitch ? IsCrcEnabled() : checkValue == CheckValue::kStore;
  auto watched = std::make_shared<StreamGuard>(std::move(stream));
  try {
    auto guarded = std::make_unique<GuardedBandWriter>(info, watched);
    const TypeEntry* entry = TypeEntryFor(info, BMM_ORIGIN);
    if (entry == nullptr) return nullptr;
    std::unique_ptr<IBandWriter> writer = entry->makeWriter(watched, info, protect, BMM_ORIGIN);
    if (!writer) return nullptr;
    guarded->guard(std::move(writer));
    return guarded;
  } catch (...) {
    if (watched->threw()) throw;
    ReportCaught(BMM_ORIGIN, info);
    return nullptr;
  }
}

void PutYccScanlines(const BitmapInfo& info, std::int32_t first, std::int32_t count,
                     const std::uint8_t* scanlines, std::uint8_t* page) {
  const std::optional<RawLayout> layout =
      LayoutOf(BMM_ORIGIN, info, *TypeEntryOf(BitmapType::Ycc)->raw, 0);
  if (!layout) return;
  const auto width = static_cast<std::size_t>(layout->width);
  const auto chromaWidth = static_cast<std::size_t>(layout->chromaWidth);
  const auto lineBytes = static_cast<std::size_t>(layout->lineBytes);
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t line = first + i;
    const std::uint8_t* from = scanlines + static_cast<std::size_t>(i) * lineBytes;
    std::memcpy(page + static_cast<std::size_t>(Wide(line) * layout->width), from, width);
    const std::int32_t row = layout->chromaRow(line);
    if (row < 0) continue;
    const std::int64_t at = Wide(row) * layout->chromaWidth;
    std::memcpy(page + layout->cbOffset() + at, from + width, chromaWidth);
    std::memcpy(page + layout->crOffset() + at, from + width + chromaWidth, chromaWidth);
  }
}

ReadChecks ChecksOf(ReadCheck check) {
  const bool verify =
      check == ReadCheck::kVerify || (check == ReadCheck::kBySwitch && IsCrcEnabled());
  ReadChecks checks;
  checks.checkValue = checks.codeEnd = verify;
  return checks;
}

std::unique_ptr<IBandReader> MakeCheckedBandReader(std::shared_ptr<IBitmapStream> stream,
                                                   const BitmapInfo& info, const ReadChecks& checks,
                                                   ReadVerdict* refusal, const Origin& origin) {
  VerdictKeeper refused;
  const auto refuse = [&](Finding finding, std::string text) {
    refused.find(finding, std::move(text), -1, 0);
    if (refusal != nullptr) *refusal = refused.verdict();
    return nullptr;
  };
  const int type = static_cast<int>(info.getType());
  if (!stream) {
    BMM_FATAL_AT(origin, "No stream [type=%d]", type);
    return refuse(Finding::kUsage, MakeMessage("No stream [type=%d]", type));
  }
  auto watched = std::make_shared<StreamGuard>(std::move(stream));
  try {
    const TypeEntry* entry = TypeEntryFor(info, origin);
    if (entry == nullptr)
      return refuse(Finding::kType, MakeMessage("Unsupported bitmap type [type=%d]", type));
    VerdictKeeper leading;
    const std::optional<BitmapType> lead = LeadingType(*watched, origin, leading);
    if (lead && *lead != info.getType()) {
      const std::string text =
          MakeMessage("Bitmap type differs [existing=%d, new=%d]", type, static_cast<int>(*lead));
      RaiseFatal(origin, text);
      return refuse(Finding::kType, text);
    }
    std::unique_ptr<IBandReader> reader = entry->makeReader(watched, info, checks, origin);
    if (!reader) return refuse(Finding::kRecord, "Record refused");
    return std::make_unique<GuardedBandReader>(std::move(reader), info, watched, leading);
  } catch (...) {
    if (watched->threw()) throw;
    bool memory = false;
    ReportCaught(origin, info, &memory);
    return refuse(memory ? Finding::kMemory : Finding::kStream,
                  memory ? "Allocation failed" : "Band operation failed");
  }
}

std::unique_ptr<IBandReader> IBandReader::Create(std::shared_ptr<IBitmapStream> stream,
                                                 const BitmapInfo& info) {
  return Create(std::move(stream), info, ReadCheck::kVerify);
}

std::unique_ptr<IBandReader> IBandReader::Create(std::shared_ptr<IBitmapStream> stream,
                                                 const BitmapInfo& info, ReadCheck check) {
  return MakeCheckedBandReader(std::move(stream), info, ChecksOf(check), nullptr, BMM_ORIGIN);
}

}  // namespace kiv::ctlrsvc::bmm
