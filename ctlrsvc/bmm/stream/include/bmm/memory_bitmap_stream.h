/// @file
/// A bitmap stream held in memory.
#ifndef BMM_MEMORY_BITMAP_STREAM_H_
#define BMM_MEMORY_BITMAP_STREAM_H_

#include <cstdint>
#include <vector>

#include "bmm/bmm_stream_export.h"
#include "bmm/ibitmap_stream.h"

namespace kiv::ctlrsvc::bmm {

/// A stream that holds its bytes in a vector (library bmm::stream).
///
/// Reads past the end deliver what there is and leave the rest of the caller's buffer alone; a
/// write past the end grows the stream, filling any gap with zeros. The size is capped at
/// 0x7FFFFFFF bytes, the most a 32-bit stream offset reaches: a write that would end beyond it
/// stores nothing and returns 0. One object is used by one thread at a time (the position is
/// shared by every call); distinct objects may be used at once. Growing the vector can throw
/// std::bad_alloc, which leaves the stream as it was and reaches the caller of the library call.
class BMM_STREAM_API MemoryBitmapStream : public IBitmapStream {
 public:
  /// An empty stream, positioned at 0.
  MemoryBitmapStream() = default;
  /// A stream that takes over `bytes`, positioned at 0.
  explicit MemoryBitmapStream(std::vector<std::uint8_t> bytes);

  /// Number of bytes held (at most 0x7FFFFFFF).
  std::int32_t getSize() override;
  /// Moves the position to `offset`, which may lie beyond the end; false for a negative offset,
  /// which leaves the position as it was.
  bool seek(std::int32_t offset) override;
  /// Copies up to `count` bytes from the position into `buffer`, advances the position by as
  /// many and returns their number: 0 at or past the end and for a `count` of 0 or less.
  std::int32_t read(void* buffer, std::int32_t count) override;
  /// Stores `count` bytes from `buffer` at the position, growing the stream (zeros fill a gap
  /// between the end and the position), advances the position and returns `count`; 0, with
  /// nothing stored, for a `count` of 0 or less or a stream that would pass 0x7FFFFFFF bytes.
  std::int32_t write(const void* buffer, std::int32_t count) override;

  /// The bytes held; valid until the next write or the stream's end.
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  /// The bytes held, for the caller to change (a test damaging a stream); the position stays.
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  /// Offset of the next read or write.
  std::int32_t position() const { return position_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::int32_t position_ = 0;
};

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_MEMORY_BITMAP_STREAM_H_
