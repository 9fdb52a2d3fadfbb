#include "bmm_format_bw_mll.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "bmm/bmm_bytes.h"
#include "bmm/bmm_crc.h"
#include "bmm/bmm_report.h"
#include "bmm_describe.h"
#include "bmm_format_common.h"
#include "bmm_mll_codec.h"
#include "bmm_work_buffer.h"

namespace kiv::ctlrsvc::bmm {

namespace {

using kiv::iface::bmmi::BitmapType;

using mll_stream::BufferSize;
using mll_stream::kHeaderSize;
using mll_stream::kTrailerSize;
using mll_stream::ReadTrailer;
using mll_stream::WriteHeader;
using mll_stream::WriteTrailer;

// Header: four little-endian 32-bit fields, then the MLL code stream from offset 16 up to the
// data end, then the CRC trailer (the CRC-32 of the code stream, or 0 for none).
constexpr std::int32_t kOffMarker = 0;
constexpr std::int32_t kOffDataEnd = 4;
constexpr std::int32_t kOffWidth = 8;
constexpr std::int32_t kOffHeight = 12;
constexpr std::uint8_t kMarker[4] = {0x4D, 0x4C, 0x4C, 0x04};      // "MLL" and 4
constexpr std::uint8_t kMarkerText[4] = {0x4D, 0x4C, 0x4C, 0x34};  // "MLL4", also accepted
constexpr std::int32_t kAlign = 32;
constexpr double kBufferFactor = 1.13;
// The largest code stream the stream's 32-bit data end and trailer offset can describe.
constexpr std::int64_t kMaxData =
    std::numeric_limits<std::int32_t>::max() - kHeaderSize - kTrailerSize;

struct MllHeader {
  std::uint8_t marker[4];
  std::int32_t dataEnd;
  std::int32_t width;
  std::int32_t height;
};

// `*delivered`, when given, is false after a short read's report from `origin`.
MllHeader ReadHeader(const Origin& origin, IBitmapStream& stream, bool* delivered = nullptr) {
  std::uint8_t bytes[kHeaderSize];
  const bool read = ReadAt(origin, stream, 0, bytes, kHeaderSize);
  if (delivered != nullptr) *delivered = read;
  MllHeader h{};
  std::memcpy(h.marker, bytes + kOffMarker, sizeof h.marker);
  h.dataEnd = LoadLeI32(bytes + kOffDataEnd);
  h.width = LoadLeI32(bytes + kOffWidth);
  h.height = LoadLeI32(bytes + kOffHeight);
  return h;
}

constexpr bool IsDimension(std::int32_t v) { return v >= 0 && v % kAlign == 0; }

// A work buffer of `bytes` made up to whole words, or nothing when that many bytes cannot be
// had (or could never be stored in a stream).
WorkBuffer Allocate(std::int64_t bytes) { return AllocateWorkBuffer(bytes, kMaxData); }

}  // namespace

namespace mll_stream {

bool WriteHeader(const Origin& origin, IBitmapStream& stream, std::int32_t compressedSize,
                 std::int32_t width, std::int32_t height) {
  std::uint8_t bytes[kHeaderSize];
  std::memcpy(bytes + kOffMarker, kMarker, sizeof kMarker);
  StoreLeI32(bytes + kOffDataEnd, Wrap32(Wide(compressedSize) + kHeaderSize));
  StoreLeI32(bytes + kOffWidth, width);
  StoreLeI32(bytes + kOffHeight, height);
  return WriteAt(origin, stream, 0, bytes, kHeaderSize);
}

bool WriteTrailer(const Origin& origin, IBitmapStream& stream, std::int32_t offset,
                  std::uint32_t crc) {
  std::uint8_t bytes[kTrailerSize];
  StoreLe32(bytes, crc);
  return WriteAt(origin, stream, offset, bytes, kTrailerSize);
}

std::uint32_t ReadTrailer(const Origin& origin, IBitmapStream& stream, std::int32_t offset) {
  std::uint8_t bytes[kTrailerSize];
  return ReadAt(origin, stream, offset, bytes, kTrailerSize) ? LoadLe32(bytes) : 0;
}

void WriteHeader(IBitmapStream& stream, std::int32_t compressedSize, std::int32_t width,
                 std::int32_t height) {
  WriteHeader(BMM_ORIGIN, stream, compressedSize, width, height);
}

void WriteTrailer(IBitmapStream& stream, std::uint32_t crc) {
  std::uint8_t bytes[kTrailerSize];
  StoreLe32(bytes, crc);
  const std::int32_t written = stream.write(bytes, kTrailerSize);
  if (written < kTrailerSize)
    BMM_FATAL("Stream write short [asked=%d, written=%d]", kTrailerSize, written);
}

std::uint32_t ReadTrailer(IBitmapStream& stream) {
  std::uint8_t bytes[kTrailerSize] = {};
  stream.read(bytes, kTrailerSize);
  return LoadLe32(bytes);
}

CompressionBuffer CompressionBufferFor(const kiv::iface::bmmi::BitmapInfo& info) {
  // 1.13 times the size covers the code's worst case only for a non-empty bitmap whose height is
  // a multiple of 32 and whose record size matches it; the bound from the dimensions covers
  // every bitmap, so the buffer is the larger of the two.
  const auto k = static_cast<std::int64_t>(static_cast<double>(info.getSize()) * kBufferFactor);
  const std::int64_t bound = MllCompressBound(info.getPixelWidth(), info.getPixelHeight());
  return {k, k > bound ? k : bound};
}

bool MayAllocate(std::int64_t bytes) {
  const std::int64_t words = bytes > 0 ? (bytes + 3) / 4 : 0;
  return 4 * words <= kMaxData;
}

}  // namespace mll_stream

std::int32_t BitmapFormatBwMll::getHeaderSize() { return kHeaderSize; }

bool BitmapFormatBwMll::supportsThumbnails() { return false; }

std::int32_t BitmapFormatBwMll::getNextThumbnailFileOffset(const BitmapInfo&,
                                                           const ThumbnailFileList&) {
  ReportNoThumbnails(BMM_ORIGIN);
  return -1;
}

void BitmapFormatBwMll::addThumbnail(Stream, ThumbnailInfo, BitmapInfo&, ThumbnailFileList&) {
  ReportNoThumbnails(BMM_ORIGIN);
}

void BitmapFormatBwMll::prepareInfo(BitmapInfo& info) {
  const std::int32_t width = info.getPixelWidth();
  const std::int32_t height = info.getPixelHeight();
  if (width % kAlign != 0) BMM_FATAL("misaligned width for mll format [width=%d, align=32]", width);
  if (height % kAlign != 0)
    BMM_FATAL("misaligned height for mll format [height=%d, align=32]", height);
  info.setSize(StoredSize(BMM_ORIGIN, BilevelDataSize(width, height), width, height));
}

std::int32_t BitmapFormatBwMll::getBufferSize(const BitmapInfo& info) {
  // A size that does not fit is answered with 0; readData and writeData refuse such a record.
  const std::int64_t size = BufferSize(info.getPixelWidth(), info.getPixelHeight());
  return FitsInt32(size) ? static_cast<std::int32_t>(size) : 0;
}

void BitmapFormatBwMll::completeInfo(Stream stream, BitmapInfo& info) {
  info.setSizeCompressed(Wrap32(Wide(stream->getSize()) - getHeaderSize()));
}

void BitmapFormatBwMll::writeHeader(Stream stream, BitmapInfo& info) {
  if (IsCrcEnabled()) BMM_FATAL("CRC is not supported for streaming bitmaps");
  if (!WriteHeader(BMM_ORIGIN, *stream, info.getSizeCompressed(), info.getPixelWidth(),
                   info.getPixelHeight()))
    return;
  WriteTrailer(BMM_ORIGIN, *stream, stream->getSize(), 0);
}

void BitmapFormatBwMll::writeData(Stream stream, BitmapInfo& info, void* data) {
  const std::int32_t width = info.getPixelWidth();
  const std::int32_t height = info.getPixelHeight();
  if (!FitsInt32(BufferSize(width, height))) {
    BMM_FATAL("Bitmap too large [width=%d, height=%d]", width, height);
    return;
  }
  const mll_stream::CompressionBuffer size = mll_stream::CompressionBufferFor(info);
  const auto buffer = Allocate(size.bytes);
  if (!buffer) {
    BMM_FATAL("allocation of mll compression buffer failed [size=%d]", Wrap32(size.reported));
    return;
  }
  std::int32_t n = MllCompress(data, width, height, buffer.get());
  // A width that is not a multiple of 32 gives no code stream (prepareInfo has reported it):
  // the stream then holds the header and the trailer around no data.
  if (n < 0) n = 0;
  info.setSizeCompressed(n);
  // A write the stream does not store ends the page: its report is the one the caller gets.
  if (!WriteHeader(BMM_ORIGIN, *stream, n, width, height)) return;
  if (n > 0 && !WriteAt(BMM_ORIGIN, *stream, kHeaderSize, buffer.get(), n)) return;
  WriteTrailer(BMM_ORIGIN, *stream, kHeaderSize + n, IsCrcEnabled() ? GetCrc(buffer.get(), n) : 0);
}

void BitmapFormatBwMll::readInfo(Stream stream, BitmapInfo& info, ThumbnailFileList&) {
  bool delivered = true;
  const MllHeader h = ReadHeader(BMM_ORIGIN, *stream, &delivered);
  if (!delivered) return;  // a header the stream did not deliver leaves the record alone
  ReportRecordDifferences(BMM_ORIGIN, info, BitmapType::BwMll, h.width, h.height);
  const std::int32_t size =
      StoredSize(BMM_ORIGIN, BilevelDataSize(h.width, h.height), h.width, h.height);
  info.setPixelWidth(h.width);
  info.setPixelHeight(h.height);
  info.setSize(size);
  info.setSizeCompressed(Wrap32(Wide(h.dataEnd) - kHeaderSize));
}

void BitmapFormatBwMll::readData(Stream stream, BitmapInfo& info, void* buffer) {
  const std::int32_t width = info.getPixelWidth();
  const std::int32_t height = info.getPixelHeight();
  if (!FitsInt32(BufferSize(width, height))) {
    BMM_FATAL("Bitmap too large [width=%d, height=%d]", width, height);
    return;
  }
  // The record's compressed size is taken no further than the stream reaches, so a record that
  // does not match the stream never makes this allocate or read more than the stream holds;
  // the decompressor then finds the code stream short and reports it.
  const std::int32_t n = info.getSizeCompressed();
  const std::int64_t available = Wide(stream->getSize()) - kHeaderSize;
  const std::int32_t count =
      n <= 0 || available <= 0 ? 0 : static_cast<std::int32_t>(n < available ? n : available);
  const auto data = Allocate(count);
  if (!data) {
    BMM_FATAL("allocation of compressed data buffer failed [size=%d]", n);
    return;
  }
  // Code the stream holds but does not deliver is not decoded: the short read is the report.
  if (!ReadAt(BMM_ORIGIN, *stream, kHeaderSize, data.get(), count)) return;
  if (IsCrcEnabled()) {
    const std::uint32_t crc = GetCrc(data.get(), count);
    CheckCrc(crc, ReadTrailer(BMM_ORIGIN, *stream, kHeaderSize + count), info.getBitmapId());
  }
  const MllStatus status = MllDecompress(buffer, width, height, data.get(), count);
  if (status != MllStatus::kOk)
    BMM_FATAL("Damaged mll data [bitmap=%d, damage=%s]", info.getBitmapId(), MllStatusText(status));
}

void BitmapFormatBwMll::readCompressedData(Stream stream, BitmapInfo& info, void* buffer) {
  // `buffer` holds the record's compressed size; bytes the stream does not deliver read as 0.
  const std::int32_t n = info.getSizeCompressed() > 0 ? info.getSizeCompressed() : 0;
  if (!ReadAt(BMM_ORIGIN, *stream, kHeaderSize, buffer, n)) return;
  if (IsCrcEnabled()) {
    const std::uint32_t crc = GetCrc(buffer, n);
    CheckCrc(crc, ReadTrailer(BMM_ORIGIN, *stream, Wrap32(Wide(kHeaderSize) + n)),
             info.getBitmapId());
  }
}

bool BitmapFormatBwMll::verify(Stream stream, const BitmapInfo& info) {
  const std::int32_t length = stream->getSize();
  BMM_VERIFY(length >= kHeaderSize, "Stream too small [size=%d]", length);
  bool delivered = true;
  const MllHeader h = ReadHeader(BMM_ORIGIN, *stream, &delivered);
  if (!delivered) return false;
  BMM_VERIFY(std::memcmp(h.marker, kMarker, 4) == 0 || std::memcmp(h.marker, kMarkerText, 4) == 0,
             "Wrong mll marker [marker=%s]", HeaderText(h.marker, sizeof h.marker).c_str());
  BMM_VERIFY(IsDimension(h.width), "Incorrect width [width=%d]", h.width);
  BMM_VERIFY(IsDimension(h.height), "Incorrect height [height=%d]", h.height);
  if (!DimensionsAgree(BMM_ORIGIN, info, h.width, h.height)) return false;
  const std::int64_t required = Wide(h.dataEnd) + kTrailerSize;
  BMM_VERIFY(length == required, "Wrong stream size [size=%d, required=%d]", length,
             Wrap32(required));
  // A data end inside the header would make the code stream's length negative.
  BMM_VERIFY(h.dataEnd >= kHeaderSize, "Incorrect data end [end=%d, minimum=%d]", h.dataEnd,
             kHeaderSize);
  if (!IsCrcEnabled()) return true;
  const std::uint32_t stored = ReadTrailer(BMM_ORIGIN, *stream, h.dataEnd);
  if (stored == 0) return true;
  const std::int32_t count = h.dataEnd - kHeaderSize;
  const auto data = Allocate(count);
  if (!data) {
    BMM_FATAL("allocation of compressed data buffer failed [size=%d]", count);
    return false;
  }
  if (!ReadAt(BMM_ORIGIN, *stream, kHeaderSize, data.get(), count)) return false;
  const std::uint32_t crc = GetCrc(data.get(), count);
  BMM_VERIFY(crc == stored, "Incorrect crc [actual=%d, expected=%d]", static_cast<int>(crc),
             static_cast<int>(stored));
  return true;
}

namespace describe {

bool IdentifyMll(const std::uint8_t* lead, BitmapType* type) {
  if (std::memcmp(lead + kOffMarker, kMarker, 4) != 0 &&
      std::memcmp(lead + kOffMarker, kMarkerText, 4) != 0)
    return false;
  *type = BitmapType::BwMll;
  return true;
}

void DescribeMll(IBitmapStream& stream, StreamDescription& d) {
  d.headerBytes = kHeaderSize;
  d.protection = Protection::kCrc;
  if (d.streamBytes < kHeaderSize) return;
  const MllHeader h = ReadHeader(BMM_ORIGIN, stream);
  // The trailer behind the data end; 0 where the stream does not reach it.
  std::uint8_t trailer[kTrailerSize] = {};
  if (h.dataEnd >= 0) ReadAt(BMM_ORIGIN, stream, h.dataEnd, trailer, kTrailerSize);
  d.stored = LoadLe32(trailer);
  d.width = h.width;
  d.height = h.height;
  d.dataBytes = Wide(h.dataEnd) - kHeaderSize;
  d.declaredBytes = Wide(h.dataEnd) + kTrailerSize;
  d.fields = {Magic("marker", LoadBe32(h.marker), h.marker, "MLL marker"),
              Number("data_end", h.dataEnd, "offset of the CRC trailer: 16 + compressed bytes"),
              Number("width", h.width, "pixels"), Number("height", h.height, "pixels"),
              HexField("crc", d.stored, "CRC-32 of the compressed data at data_end; 0 = none")};
}

// The stored CRC and the CRC of the code stream between the header and the data end; false
// when the data end lies outside the stream (verify refuses that first) or memory runs short.
bool MllCheckValues(IBitmapStream& stream, std::uint32_t* stored, std::uint32_t* computed) {
  const MllHeader h = ReadHeader(BMM_ORIGIN, stream);
  if (h.dataEnd < kHeaderSize || Wide(h.dataEnd) + kTrailerSize > stream.getSize()) return false;
  *stored = ReadTrailer(BMM_ORIGIN, stream, h.dataEnd);
  std::vector<std::uint8_t> piece(std::size_t{1} << 16);
  std::uint32_t crc = kCrcStart;
  for (std::int32_t at = kHeaderSize; at < h.dataEnd;) {
    const std::int32_t n = std::min<std::int32_t>(h.dataEnd - at, 1 << 16);
    if (!ReadAt(BMM_ORIGIN, stream, at, piece.data(), n)) return false;
    crc = UpdateCrc(crc, piece.data(), static_cast<std::size_t>(n));
    at += n;
  }
  *computed = crc;
  return true;
}

}  // namespace describe

}  // namespace kiv::ctlrsvc::bmm
