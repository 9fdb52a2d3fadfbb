// Pieces every format uses: stream reads that never leave bytes undefined, the thumbnail
// refusal, and header bytes shown as text.
#ifndef BMM_SRC_BMM_FORMAT_COMMON_H_
#define BMM_SRC_BMM_FORMAT_COMMON_H_

#include <cstdint>
#include <cstring>
#include <string>

#include "bmm/bmm_report.h"
#include "bmm/ibitmap_stream.h"

namespace kiv::ctlrsvc::bmm {

// Seeks to `offset` and reads `count` bytes into `buffer`. The buffer is zeroed first, so the
// bytes a short stream does not deliver count as zero instead of staying undefined.
inline void ReadAt(IBitmapStream& stream, std::int32_t offset, void* buffer, std::int32_t count) {
  std::memset(buffer, 0, static_cast<std::size_t>(count));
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

// The fatal report of every format without thumbnails; the origin names the refusing method.
inline void ReportNoThumbnails(const Origin& origin) {
  BMM_FATAL_DIRECT_AT(origin, "Format does not support thumbnails");
}

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_SRC_BMM_FORMAT_COMMON_H_
