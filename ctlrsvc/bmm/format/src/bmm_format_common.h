// Pieces every format uses: stream reads that never leave bytes undefined, reads and writes that
// notice a stream which moves fewer bytes than asked, the thumbnail refusal, and header bytes
// shown as text.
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

// The caller's stream says how many bytes each read and write moved. A read may deliver fewer
// than asked only where the stream ends (getSize); a write must store every byte. Anything less
// is the stream's failure (a full disk, a descriptor opened read-only, a pipe cut): a fatal
// report naming the operation (the origin, the format method that asked) and the counts, and
// false to the caller, which ends its operation or turns it into its verdict. A stream that
// behaves sees no report and no change.

// What one read of the stream moved: `asked`, the bytes the stream holds of the range it was
// asked for (as its getSize tells), and `read`, the count its read returned.
struct StreamRead {
  std::int32_t offset = 0;
  std::int32_t asked = 0;
  std::int32_t read = 0;
  // Where the stream holds nothing of the range, nothing can be missing (whatever an error
  // count says).
  bool complete() const { return asked <= 0 || read >= asked; }
};

// Seeks to `offset` and reads `count` bytes into `buffer`; bytes the stream does not deliver
// stay as they were. Raises no report: for a reader that reads ahead of what the data needs and
// decides later whether a shortfall mattered (ReportShortRead).
inline StreamRead ReadQuietly(IBitmapStream& stream, std::int32_t offset, void* buffer,
                              std::int32_t count) {
  // An offset the stream cannot take holds nothing to deliver.
  const std::int64_t held =
      offset < 0 ? 0 : std::clamp<std::int64_t>(Wide(stream.getSize()) - offset, 0, count);
  stream.seek(offset);
  const std::int32_t read = stream.read(buffer, count);
  return {offset, static_cast<std::int32_t>(held), read};
}

// The fatal report of a read that delivered fewer bytes than the stream holds of its range.
inline void ReportShortRead(const Origin& origin, const StreamRead& r) {
  BMM_FATAL_AT(origin, "Stream read short [offset=%d, asked=%d, read=%d]", r.offset, r.asked,
               r.read);
}

// Whether a collected report text begins with a stream failure of the two above: for calls that
// turn their collected reports into a verdict (Finding::kStream).
inline bool IsStreamFailure(const std::string& text) {
  return text.rfind("Stream read short [", 0) == 0 || text.rfind("Stream write short [", 0) == 0;
}

// ReadQuietly, and a shortfall reported from `origin`: true when the stream delivered every
// byte it holds of the range, otherwise the fatal report "Stream read short [offset=, asked=,
// read=]" and false.
inline bool ReadInto(const Origin& origin, IBitmapStream& stream, std::int32_t offset, void* buffer,
                     std::int32_t count) {
  const StreamRead r = ReadQuietly(stream, offset, buffer, count);
  if (!r.complete()) ReportShortRead(origin, r);
  return r.complete();
}

// ReadInto with the buffer zeroed first, so the bytes a short stream does not deliver count as
// zero instead of staying undefined.
inline bool ReadAt(const Origin& origin, IBitmapStream& stream, std::int32_t offset, void* buffer,
                   std::int32_t count) {
  // An empty read may come with no buffer at all (the data of an empty vector).
  if (count > 0) std::memset(buffer, 0, static_cast<std::size_t>(count));
  return ReadInto(origin, stream, offset, buffer, count);
}

// ReadAt reporting from here, for callers that have no origin of their own to give.
inline bool ReadAt(IBitmapStream& stream, std::int32_t offset, void* buffer, std::int32_t count) {
  return ReadAt(BMM_ORIGIN, stream, offset, buffer, count);
}

// Seeks to `offset` and writes `count` bytes from `data`. True when the stream stored them
// all; otherwise the fatal report "Stream write short [offset=, asked=, written=]" from
// `origin` and false.
inline bool WriteAt(const Origin& origin, IBitmapStream& stream, std::int32_t offset,
                    const void* data, std::int32_t count) {
  stream.seek(offset);
  const std::int32_t written = stream.write(data, count);
  if (count <= 0 || written >= count) return true;
  BMM_FATAL_AT(origin, "Stream write short [offset=%d, asked=%d, written=%d]", offset, count,
               written);
  return false;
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
