// Pieces every format uses: stream reads that never leave bytes undefined, the thumbnail
// refusal, and header bytes shown as text.
#ifndef BMM_SRC_BMM_FORMAT_COMMON_H_
#define BMM_SRC_BMM_FORMAT_COMMON_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "bmm/bmm_bytes.h"
#include "bmm/bmm_report.h"
#include "bmm/ibitmap_stream.h"
#include "bmmi/bitmap_info.h"

namespace kiv::ctlrsvc::bmm {

// Seeks to `offset` and reads `count` bytes into `buffer`. The buffer is zeroed first, so the
// bytes a short stream does not deliver count as zero instead of staying undefined.
inline void ReadAt(IBitmapStream& stream, std::int32_t offset, void* buffer, std::int32_t count) {
  // An empty read may come with no buffer at all (the data of an empty vector).
  if (count > 0) std::memset(buffer, 0, static_cast<std::size_t>(count));
  stream.seek(offset);
  stream.read(buffer, count);
}

// The header bytes as text: from the first byte up to the first zero byte, never more than
// `count` bytes.
inline std::string HeaderText(const std::uint8_t* bytes, std::size_t count) {
  std::size_t length = 0;
  while (length < count && bytes[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

// The unencoded formats store the pixel data as it is, so readData and readCompressedData read
// the same bytes and one calls the other. Their buffers differ: readData's holds getBufferSize
// (the record's size), readCompressedData's the record's compressed size. Reading through this
// copy of the record, whose two sizes are both the smaller one, neither buffer is overrun by a
// record whose sizes differ.
inline kiv::iface::bmmi::BitmapInfo WithinBothSizes(const kiv::iface::bmmi::BitmapInfo& info) {
  kiv::iface::bmmi::BitmapInfo limited = info;
  const std::int32_t size = std::min(info.getSize(), info.getSizeCompressed());
  limited.setSize(size);
  limited.setSizeCompressed(size);
  return limited;
}

// Bytes of a bilevel bitmap (rows of width / 8 bytes), in 64 bits so that no product of header
// fields wraps.
constexpr std::int64_t BilevelDataSize(std::int32_t width, std::int32_t height) {
  return Wide(width / 8) * height;
}

// `size` as a record stores it: the size itself where it fits 32 bits, and so does the stream
// end `size` + `headerSize` of a format that stores the data behind its header; otherwise the
// fatal report "Bitmap too large" from `origin` and 0, so no wrapped size ever reaches a record
// or a header.
inline std::int32_t StoredSize(const Origin& origin, std::int64_t size, std::int32_t width,
                               std::int32_t height, std::int32_t headerSize = 0) {
  if (FitsInt32(size + headerSize)) return static_cast<std::int32_t>(size);
  BMM_FATAL_AT(origin, "Bitmap too large [width=%d, height=%d]", width, height);
  return 0;
}

// readInfo's comparison of the caller's record with the header it read: the record's type (where
// the format has one to compare) and its non-zero width and height. Each difference is a fatal
// report under `origin`, the calling readInfo; the caller then stores the header's values all
// the same.
inline void ReportRecordDifferences(const Origin& origin, const kiv::iface::bmmi::BitmapInfo& info,
                                    std::optional<kiv::iface::bmmi::BitmapType> type,
                                    std::int32_t width, std::int32_t height) {
  if (type && info.getType() != *type)
    BMM_FATAL_AT(origin, "Bitmap type differs [existing=%d, new=%d]",
                 static_cast<int>(info.getType()), static_cast<int>(*type));
  const std::int32_t recordWidth = info.getPixelWidth();
  const std::int32_t recordHeight = info.getPixelHeight();
  if (recordWidth != 0 && recordWidth != width)
    BMM_FATAL_AT(origin, "Bitmap width differs [existing=%d, new=%d]", recordWidth, width);
  if (recordHeight != 0 && recordHeight != height)
    BMM_FATAL_AT(origin, "Bitmap height differs [existing=%d, new=%d]", recordHeight, height);
}

// verify's rule that the record's non-zero width and height are the stream's; a failure is
// traced under `origin`, the calling verify.
inline bool DimensionsAgree(const Origin& origin, const kiv::iface::bmmi::BitmapInfo& info,
                            std::int32_t width, std::int32_t height) {
  const std::int32_t expectedWidth = info.getPixelWidth();
  const std::int32_t expectedHeight = info.getPixelHeight();
  BMM_VERIFY_AT(origin, expectedWidth == 0 || expectedWidth == width,
                "Inconsistent width [expected=%d, actual=%d]", expectedWidth, width);
  BMM_VERIFY_AT(origin, expectedHeight == 0 || expectedHeight == height,
                "Inconsistent height [expected=%d, actual=%d]", expectedHeight, height);
  return true;
}

// The fatal report of every format without thumbnails; the origin names the refusing method.
inline void ReportNoThumbnails(const Origin& origin) {
  BMM_FATAL_DIRECT_AT(origin, "Format does not support thumbnails");
}

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_SRC_BMM_FORMAT_COMMON_H_
