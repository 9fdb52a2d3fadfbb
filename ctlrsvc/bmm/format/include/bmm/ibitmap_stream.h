// The caller's random-access byte stream that the formats read and write.
#ifndef BMM_IBITMAP_STREAM_H_
#define BMM_IBITMAP_STREAM_H_

#include <cstdint>

#include "bmm/bmm_export.h"

namespace kiv::ctlrsvc::bmm {

// A stream is owned by the caller and handed to each format operation as a shared pointer.
// The formats rely on nothing but what is said here, and never look at the results of seek,
// read and write; the results are for other callers.
class BMM_FORMAT_API IBitmapStream {
 public:
  virtual ~IBitmapStream() = default;

  // Number of bytes the stream holds.
  virtual std::int32_t getSize() = 0;
  // The next read or write starts at this absolute offset. False for an offset the stream
  // cannot take (negative).
  virtual bool seek(std::int32_t offset) = 0;
  // Copies up to `count` bytes from the position into `buffer` and advances the position by
  // the number copied, which is returned; past the end fewer (or no) bytes are copied and the
  // rest of `buffer` is left as it was.
  virtual std::int32_t read(void* buffer, std::int32_t count) = 0;
  // Stores `count` bytes at the position, growing the stream where needed, and advances the
  // position; returns the number of bytes stored.
  virtual std::int32_t write(const void* buffer, std::int32_t count) = 0;
};

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_IBITMAP_STREAM_H_
