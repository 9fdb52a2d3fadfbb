// The members of BitmapFormat8Bit (bmm_format_8bit.h), for the three format sources that
// instantiate it.
#ifndef BMM_SRC_BMM_FORMAT_8BIT_IMPL_H_
#define BMM_SRC_BMM_FORMAT_8BIT_IMPL_H_

#include <cstdint>
#include <cstring>

#include "bmm/bmm_bytes.h"
#include "bmm/bmm_report.h"
#include "bmm_format_8bit.h"
#include "bmm_format_common.h"

// Reports of the shared code name the class of the format they serve, and the source file and
// line that make it.
#define BMM_8BIT_ORIGIN BMM_ORIGIN_AS(Traits::kSource, Traits::kClassName)

namespace kiv::ctlrsvc::bmm {

namespace format8bit {

constexpr std::int32_t kHeaderSize = 16;
constexpr std::int32_t kOffTag = 0;
constexpr std::int32_t kOffSize = 4;
constexpr std::int32_t kOffWidth = 8;
constexpr std::int32_t kOffHeight = 12;
constexpr std::size_t kTagLength = 4;

struct Header {
  std::uint8_t bytes[kHeaderSize];
  std::int32_t size;
  std::int32_t width;
  std::int32_t height;
};

// `*delivered`, when given, is false after a short read's report from `origin`.
inline Header ReadHeader(const Origin& origin, IBitmapStream& stream, bool* delivered = nullptr) {
  Header h;
  const bool read = ReadAt(origin, stream, 0, h.bytes, kHeaderSize);
  if (delivered != nullptr) *delivered = read;
  h.size = LoadBeI32(h.bytes + kOffSize);
  h.width = LoadBeI32(h.bytes + kOffWidth);
  h.height = LoadBeI32(h.bytes + kOffHeight);
  return h;
}

constexpr bool IsDimension(std::int32_t v) { return v >= 0 && v % 8 == 0; }

// The data size for a width and height as a record stores it (StoredSize: a size whose stream
// end does not fit 32 bits is reported and stored as 0).
template <class Traits>
std::int32_t SizeToStore(const Origin& origin, std::int32_t width, std::int32_t height) {
  return StoredSize(origin, Traits::DataSize(width, height), width, height, kHeaderSize);
}

// The header of the record's page at offset 0, reports from `origin` (a record whose stream
// length does not fit: the size field is then written as 0; a short write).
template <class Traits>
void WriteHeader(const Origin& origin, IBitmapStream& stream,
                 const kiv::iface::bmmi::BitmapInfo& info) {
  std::uint8_t bytes[kHeaderSize] = {};
  std::memcpy(bytes + kOffTag, Traits::kTag, kTagLength);
  const std::int64_t streamSize = Wide(info.getSize()) + kHeaderSize;
  if (!FitsInt32(streamSize)) {
    // Only a record that prepareInfo did not fill gets here, so it is the record's size that is
    // refused, whatever the dimensions. The size field is written as 0, which verify refuses,
    // rather than as a wrapped length.
    BMM_FATAL_AT(origin, "Bitmap too large [size=%d]", info.getSize());
  }
  StoreBeI32(bytes + kOffSize, FitsInt32(streamSize) ? static_cast<std::int32_t>(streamSize) : 0);
  StoreBeI32(bytes + kOffWidth, info.getPixelWidth());
  StoreBeI32(bytes + kOffHeight, info.getPixelHeight());
  WriteAt(origin, stream, 0, bytes, kHeaderSize);
}

// The pixel data as stored, into the caller's buffer (the record's size in bytes).
inline void ReadPixels(const Origin& origin, IBitmapStream& stream,
                       const kiv::iface::bmmi::BitmapInfo& info, void* buffer) {
  const std::int32_t size = info.getSize();
  if (size > 0) ReadInto(origin, stream, kHeaderSize, buffer, size);
}

}  // namespace format8bit

template <class Traits>
std::int32_t BitmapFormat8Bit<Traits>::getHeaderSize() {
  return format8bit::kHeaderSize;
}

template <class Traits>
bool BitmapFormat8Bit<Traits>::supportsThumbnails() {
  return false;
}

template <class Traits>
std::int32_t BitmapFormat8Bit<Traits>::getNextThumbnailFileOffset(const BitmapInfo&,
                                                                  const ThumbnailFileList&) {
  ReportNoThumbnails(BMM_8BIT_ORIGIN);
  return -1;
}

template <class Traits>
void BitmapFormat8Bit<Traits>::addThumbnail(Stream, ThumbnailInfo, BitmapInfo&,
                                            ThumbnailFileList&) {
  ReportNoThumbnails(BMM_8BIT_ORIGIN);
}

template <class Traits>
void BitmapFormat8Bit<Traits>::prepareInfo(BitmapInfo& info) {
  const std::int32_t width = info.getPixelWidth();
  const std::int32_t height = info.getPixelHeight();
  if (!format8bit::IsDimension(width))
    BMM_FATAL_AT(BMM_8BIT_ORIGIN, "Incorrect width [width=%d]", width);
  if (!format8bit::IsDimension(height))
    BMM_FATAL_AT(BMM_8BIT_ORIGIN, "Incorrect height [height=%d]", height);
  const std::int32_t stored = format8bit::SizeToStore<Traits>(BMM_8BIT_ORIGIN, width, height);
  info.setSize(stored);
  info.setSizeCompressed(stored);
}

template <class Traits>
std::int32_t BitmapFormat8Bit<Traits>::getBufferSize(const BitmapInfo& info) {
  return info.getSize();
}

template <class Traits>
void BitmapFormat8Bit<Traits>::completeInfo(Stream stream, BitmapInfo& info) {
  info.setSizeCompressed(Wrap32(Wide(stream->getSize()) - getHeaderSize()));
}

template <class Traits>
void BitmapFormat8Bit<Traits>::writeHeader(Stream stream, BitmapInfo& info) {
  format8bit::WriteHeader<Traits>(BMM_8BIT_ORIGIN, *stream, info);
}

template <class Traits>
void BitmapFormat8Bit<Traits>::writeData(Stream stream, BitmapInfo& info, void* data) {
  const std::int32_t size = info.getSize();
  // The header's reports are writeHeader's own; the data goes behind it.
  writeHeader(stream, info);
  if (size > 0) WriteAt(BMM_8BIT_ORIGIN, *stream, format8bit::kHeaderSize, data, size);
}

template <class Traits>
void BitmapFormat8Bit<Traits>::readInfo(Stream stream, BitmapInfo& info, ThumbnailFileList&) {
  bool delivered = true;
  const format8bit::Header h = format8bit::ReadHeader(BMM_8BIT_ORIGIN, *stream, &delivered);
  if (!delivered) return;  // a header the stream did not deliver leaves the record alone
  ReportRecordDifferences(BMM_8BIT_ORIGIN, info, Traits::kType, h.width, h.height);
  // Dimensions whose data does not fit a stream are refused as prepareInfo refuses them.
  const std::int32_t stored = format8bit::SizeToStore<Traits>(BMM_8BIT_ORIGIN, h.width, h.height);
  info.setPixelWidth(h.width);
  info.setPixelHeight(h.height);
  info.setSize(stored);
  info.setSizeCompressed(stored);
}

template <class Traits>
void BitmapFormat8Bit<Traits>::readData(Stream stream, BitmapInfo& info, void* buffer) {
  format8bit::ReadPixels(BMM_8BIT_ORIGIN, *stream, info, buffer);
}

template <class Traits>
void BitmapFormat8Bit<Traits>::readCompressedData(Stream stream, BitmapInfo& info, void* buffer) {
  format8bit::ReadPixels(BMM_8BIT_ORIGIN, *stream, WithinBothSizes(info), buffer);
}

template <class Traits>
bool BitmapFormat8Bit<Traits>::verify(Stream stream, const BitmapInfo& info) {
  using namespace format8bit;
  const std::int32_t length = stream->getSize();
  BMM_VERIFY_AT(BMM_8BIT_ORIGIN, length >= kHeaderSize, "Stream too small [size=%d]", length);
  bool delivered = true;
  const Header h = ReadHeader(BMM_8BIT_ORIGIN, *stream, &delivered);
  if (!delivered) return false;
  BMM_VERIFY_AT(BMM_8BIT_ORIGIN, std::memcmp(h.bytes + kOffTag, Traits::kTag, kTagLength) == 0,
                "Incorrect magic tag [tag=%s]", HeaderText(h.bytes, kHeaderSize).c_str());
  BMM_VERIFY_AT(BMM_8BIT_ORIGIN, IsDimension(h.width), "Incorrect width [width=%d]", h.width);
  BMM_VERIFY_AT(BMM_8BIT_ORIGIN, IsDimension(h.height), "Incorrect height [height=%d]", h.height);
  if (!DimensionsAgree(BMM_8BIT_ORIGIN, info, h.width, h.height)) return false;
  // In 64 bits a stream size that does not fit 32 bits never equals the 32-bit field.
  const std::int64_t expected = Traits::DataSize(h.width, h.height) + kHeaderSize;
  BMM_VERIFY_AT(BMM_8BIT_ORIGIN, h.size == expected,
                "Incorrect size in header [size=%d, expected=%d, width=%d, height=%d]", h.size,
                Wrap32(expected), h.width, h.height);
  BMM_VERIFY_AT(BMM_8BIT_ORIGIN, h.size == length, "Incorrect stream size [size=%d, expected=%d]",
                length, h.size);
  return true;
}

}  // namespace kiv::ctlrsvc::bmm

#undef BMM_8BIT_ORIGIN

#endif  // BMM_SRC_BMM_FORMAT_8BIT_IMPL_H_
