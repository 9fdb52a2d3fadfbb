// A bitmap stream held in memory.
#ifndef BMM_MEMORY_BITMAP_STREAM_H_
#define BMM_MEMORY_BITMAP_STREAM_H_

#include <cstdint>
#include <vector>

#include "bmm/bmm_stream_export.h"
#include "bmm/ibitmap_stream.h"

namespace kiv::ctlrsvc::bmm {

// Holds its bytes in a vector. Reads past the end deliver what there is and leave the rest of
// the caller's buffer alone; a write past the end grows the stream, filling any gap with zeros.
// The size is capped at 0x7FFFFFFF bytes, the most a 32-bit stream offset reaches.
class BMM_STREAM_API MemoryBitmapStream : public IBitmapStream {
 public:
  MemoryBitmapStream() = default;
  explicit MemoryBitmapStream(std::vector<std::uint8_t> bytes);

  std::int32_t getSize() override;
  bool seek(std::int32_t offset) override;
  std::int32_t read(void* buffer, std::int32_t count) override;
  std::int32_t write(const void* buffer, std::int32_t count) override;

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  std::int32_t position() const { return position_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::int32_t position_ = 0;
};

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_MEMORY_BITMAP_STREAM_H_
