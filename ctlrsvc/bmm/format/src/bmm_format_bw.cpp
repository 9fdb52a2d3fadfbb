/*
 * Stores one-bit bitmaps as a 32-byte Sun raster header with the raw rows directly behind it, and
 * reads, checks and describes such streams. The methods share no state except the caller's
 * BitmapInfo record. For writing, prepareInfo works out the record's size, which then goes into
 * the header and sets how many row bytes writeData stores. For reading, readInfo fills the record
 * from the header, and readData takes its byte count from there. verify holds the header fields
 * against one another and the stream length, which the reading methods do not.
 */
#include "bmm_format_bw.h"

#include <cstdint>

#include "bmm/bmm_bytes.h"
#include "bmm/bmm_report.h"
#include "bmm_describe.h"
#include "bmm_format_common.h"

namespace kiv::ctlrsvc::bmm {

namespace {

using kiv::iface::bmmi::BitmapType;

// Header: eight big-endian 32-bit signed integers, the Sun raster header of an old-style
// (type 0) raster without colour map, then the rows with no padding.
constexpr std::int32_t kHeaderSize = 32;
constexpr std::uint32_t kSunMagic = 0x59A66A95;
constexpr std::int32_t kOffTag = 0;
constexpr std::int32_t kOffWidth = 4;
constexpr std::int32_t kOffHeight = 8;
constexpr std::int32_t kOffDepth = 12;
constexpr std::int32_t kOffSize = 16;
constexpr std::int32_t kOffFtype = 20;
constexpr std::int32_t kOffCtype = 24;
constexpr std::int32_t kOffCsize = 28;
constexpr std::int32_t kDepth = 1;

struct SunHeader {
  std::uint32_t tag;
  std::int32_t width;
  std::int32_t height;
  std::int32_t depth;
  std::int32_t size;
  std::int32_t ftype;
  std::int32_t ctype;
  std::int32_t csize;
};

// `*delivered`, when given, is false after a short read's report from `origin`.
SunHeader ReadHeader(const Origin& origin, IBitmapStream& stream, bool* delivered = nullptr) {
  std::uint8_t bytes[kHeaderSize];
  const bool read = ReadAt(origin, stream, 0, bytes, kHeaderSize);
  // The fields are decoded even after a short read, so a caller that acts on them has to look at
  // this flag first.
  if (delivered != nullptr) *delivered = read;
  return SunHeader{LoadBe32(bytes + kOffTag),     LoadBeI32(bytes + kOffWidth),
                   LoadBeI32(bytes + kOffHeight), LoadBeI32(bytes + kOffDepth),
                   LoadBeI32(bytes + kOffSize),   LoadBeI32(bytes + kOffFtype),
                   LoadBeI32(bytes + kOffCtype),  LoadBeI32(bytes + kOffCsize)};
}

// At one bit per pixel a multiple of 8 makes each row whole bytes: width 16 is 2 bytes. The sign
// needs its own test because -8 % 8 is also 0. Zero passes, so an empty bitmap is valid.
constexpr bool IsDimension(std::int32_t v) { return v >= 0 && v % 8 == 0; }

// The header of the record's page at offset 0; false after a short write's report from
// `origin`.
bool WriteSunHeader(const Origin& origin, IBitmapStream& stream,
                    const kiv::iface::bmmi::BitmapInfo& info) {
  std::uint8_t bytes[kHeaderSize] = {};
  StoreBe32(bytes + kOffTag, kSunMagic);
  StoreBeI32(bytes + kOffWidth, info.getPixelWidth());
  StoreBeI32(bytes + kOffHeight, info.getPixelHeight());
  StoreBeI32(bytes + kOffDepth, kDepth);
  // Taken from the record, not worked out from the dimensions, so prepareInfo must have run on it
  // before.
  StoreBeI32(bytes + kOffSize, info.getSize());
  // ftype, ctype and csize stay 0: old-style raster, no colour map.
  return WriteAt(origin, stream, 0, bytes, kHeaderSize);
}

// The rows as stored, into the caller's buffer (the record's size in bytes), reports from
// `origin`.
void ReadRows(const Origin& origin, IBitmapStream& stream, const kiv::iface::bmmi::BitmapInfo& info,
              void* buffer) {
  const std::int32_t size = info.getSize();
  // An empty record reads nothing and leaves the buffer untouched.
  if (size > 0) ReadInto(origin, stream, kHeaderSize, buffer, size);
}

}  // namespace

std::int32_t BitmapFormatBw::getHeaderSize() { return kHeaderSize; }

bool BitmapFormatBw::supportsThumbnails() { return false; }

std::int32_t BitmapFormatBw::getNextThumbnailFileOffset(const BitmapInfo&,
                                                        const ThumbnailFileList&) {
  ReportNoThumbnails(BMM_ORIGIN);
  return -1;
}

void BitmapFormatBw::addThumbnail(Stream, ThumbnailInfo, BitmapInfo&, ThumbnailFileList&) {
  ReportNoThumbnails(BMM_ORIGIN);
}

void BitmapFormatBw::prepareInfo(BitmapInfo& info) {
  const std::int32_t width = info.getPixelWidth();
  const std::int32_t height = info.getPixelHeight();
  // No return follows these two reports: where BMM_FATAL comes back, the sizes are still computed
  // and stored.
  if (!IsDimension(width)) BMM_FATAL("Incorrect width [width=%d]", width);
  if (!IsDimension(height)) BMM_FATAL("Incorrect height [height=%d]", height);
  const std::int32_t stored =
      StoredSize(BMM_ORIGIN, BilevelDataSize(width, height), width, height, kHeaderSize);
  // Rows are stored uncompressed, so both sizes are the same: 64 by 16 pixels give 128 bytes.
  info.setSize(stored);
  info.setSizeCompressed(stored);
}

std::int32_t BitmapFormatBw::getBufferSize(const BitmapInfo& info) { return info.getSize(); }

void BitmapFormatBw::completeInfo(Stream stream, BitmapInfo& info) {
  // Everything behind the header counts as data: a 160-byte stream gives 128. The record's plain
  // size stays as it was.
  info.setSizeCompressed(Wrap32(Wide(stream->getSize()) - getHeaderSize()));
}

void BitmapFormatBw::writeHeader(Stream stream, BitmapInfo& info) {
  WriteSunHeader(BMM_ORIGIN, *stream, info);
}

void BitmapFormatBw::writeData(Stream stream, BitmapInfo& info, void* data) {
  // Without a stored header no rows are written, so the caller gets the one report of the failed
  // write.
  if (!WriteSunHeader(BMM_ORIGIN, *stream, info)) return;
  const std::int32_t size = info.getSize();
  if (size > 0) WriteAt(BMM_ORIGIN, *stream, kHeaderSize, data, size);
}

void BitmapFormatBw::readInfo(Stream stream, BitmapInfo& info, ThumbnailFileList&) {
  bool delivered = true;
  const SunHeader h = ReadHeader(BMM_ORIGIN, *stream, &delivered);
  if (!delivered) return;  // a header the stream did not deliver leaves the record alone
  // Has to come before the setters below, which overwrite the values it compares with the header.
  ReportRecordDifferences(BMM_ORIGIN, info, BitmapType::Bw, h.width, h.height);
  info.setPixelWidth(h.width);
  info.setPixelHeight(h.height);
  info.setSize(h.size);
  info.setSizeCompressed(h.size);
}

void BitmapFormatBw::readData(Stream stream, BitmapInfo& info, void* buffer) {
  ReadRows(BMM_ORIGIN, *stream, info, buffer);
}

void BitmapFormatBw::readCompressedData(Stream stream, BitmapInfo& info, void* buffer) {
  // ReadRows counts by getSize() alone, so a limit from the compressed size must already be in the
  // record it is given.
  ReadRows(BMM_ORIGIN, *stream, WithinBothSizes(info), buffer);
}

bool BitmapFormatBw::verify(Stream stream, const BitmapInfo& info) {
  const std::int32_t length = stream->getSize();
  // Tested before the header is read, so a stream that is too small is reported as such and not as
  // a short read.
  BMM_VERIFY(length >= kHeaderSize, "Stream too small [size=%d]", length);
  bool delivered = true;
  const SunHeader h = ReadHeader(BMM_ORIGIN, *stream, &delivered);
  if (!delivered) return false;
  BMM_VERIFY(h.tag == kSunMagic, "Incorrect magic tag [tag=0x%08x]", h.tag);
  BMM_VERIFY(IsDimension(h.width), "Incorrect width [width=%d]", h.width);
  BMM_VERIFY(IsDimension(h.height), "Incorrect height [height=%d]", h.height);
  if (!DimensionsAgree(BMM_ORIGIN, info, h.width, h.height)) return false;
  // Compared in 64 bits: 262144 by 131072 pixels need 2^32 bytes, which wrapped to 32 bits would
  // be 0 and match a size field of 0. Wrap32 serves the message alone.
  const std::int64_t expected = BilevelDataSize(h.width, h.height);
  BMM_VERIFY(h.size == expected,
             "Incorrect size in header [size=%d, expected=%d, width=%d, height=%d]", h.size,
             Wrap32(expected), h.width, h.height);
  // The length must match exactly, so trailing bytes fail too: a size field of 128 requires a
  // stream of 160.
  const std::int64_t streamSize = Wide(h.size) + kHeaderSize;
  BMM_VERIFY(streamSize == length, "Incorrect stream size [size=%d, expected=%d]", length,
             Wrap32(streamSize));
  // Colour map bytes would lie between the header and the rows, while ReadRows always starts at
  // offset 32.
  BMM_VERIFY(h.depth == kDepth && h.ftype == 0 && h.ctype == 0 && h.csize == 0,
             "Incorrect header [depth=%d, ftype=%d, ctype=%d, csize=%d]", h.depth, h.ftype, h.ctype,
             h.csize);
  return true;
}

namespace describe {

// The magic alone decides, and depth and the other fields are left to verify. `*type` is untouched
// when the answer is false.
bool IdentifySun(const std::uint8_t* lead, BitmapType* type) {
  if (LoadBe32(lead + kOffTag) != kSunMagic) return false;
  *type = BitmapType::Bw;
  return true;
}

void DescribeSun(IBitmapStream& stream, StreamDescription& d) {
  d.headerBytes = kHeaderSize;
  // `streamBytes` is the caller's to set beforehand; a stream too short for the header gets no
  // fields.
  if (d.streamBytes < kHeaderSize) return;
  const SunHeader h = ReadHeader(BMM_ORIGIN, stream);
  std::uint8_t tag[4];
  // Turns the decoded tag back into its four bytes in stream order, which Magic shows as text.
  StoreBe32(tag, h.tag);
  d.width = h.width;
  d.height = h.height;
  // Both sizes are what the header claims, unchecked, so a damaged stream can still be described.
  d.dataBytes = h.size;
  d.declaredBytes = Wide(h.size) + kHeaderSize;
  d.fields = {Magic("magic", h.tag, tag, "Sun raster magic, big-endian"),
              Number("width", h.width, "pixels"),
              Number("height", h.height, "pixels"),
              Number("depth", h.depth, "bits per pixel"),
              Number("size", h.size, "bytes of pixel data"),
              Number("ftype", h.ftype, "raster type"),
              Number("ctype", h.ctype, "colour map type"),
              Number("csize", h.csize, "colour map bytes")};
}

}  // namespace describe

}  // namespace kiv::ctlrsvc::bmm
