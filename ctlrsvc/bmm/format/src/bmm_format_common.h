// Pieces every format uses: stream reads that never leave bytes undefined, the thumbnail
// refusal, and header bytes shown as text.
#ifndef BMM_SRC_BMM_FORMAT_COMMON_H_
#define BMM_SRC_BMM_FORMAT_COMMON_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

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

// The fatal report of every format without thumbnails; the origin names the refusing method.
inline void ReportNoThumbnails(const Origin& origin) {
  BMM_FATAL_DIRECT_AT(origin, "Format does not support thumbnails");
}

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_SRC_BMM_FORMAT_COMMON_H_
