// The caller's random-access byte stream that the formats read and write, what the library
// expects of it, and the library's one exception policy.
//
// What the library expects of a stream. The counts that read and write return are the library's
// to check: a write that stores fewer bytes than asked, or a read that delivers fewer bytes than
// the stream holds of the range asked for (as getSize tells), is the stream's failure (a full
// disk, a descriptor opened read-only, a pipe that was cut). The operation that met it raises a
// fatal report naming itself and the counts ("Stream write short [offset=32, asked=64,
// written=58]", "Stream read short [offset=16, asked=512, read=5]"), writes or decodes nothing
// more of that page, and a call that gives a verdict gives Finding::kStream. A read past the
// end of the stream is no such failure: the stream holds nothing there, and the formats treat a
// stream that ends early as a cut stream of their own. A stream that behaves sees nothing of
// this: no extra call beyond getSize before a read, no report, no byte changed.
//
// Exceptions. One policy for the whole library:
//  - An exception thrown by the caller's stream (any of its four operations) passes out of the
//    library call that made the stream call, unchanged (the same object, std::bad_alloc
//    included), to the caller. The library's state stays usable: memory it held for the call is
//    released, writeData's page is as it was (no format changes a byte of it, MLL's extra
//    scanline included), the thread's report collection and protection switch are as before
//    the call; a band writer is then abandoned (it finishes no page), a
//    band reader delivers nothing more, an index can read its next band.
//  - The library's own failures, allocation included, are never exceptions: they are fatal
//    reports through the diagnostics library, failed steps (CheckStream) or verdicts
//    (ReadVerdict), and the call returns.
#ifndef BMM_IBITMAP_STREAM_H_
#define BMM_IBITMAP_STREAM_H_

#include <cstdint>

#include "bmm/bmm_export.h"

namespace kiv::ctlrsvc::bmm {

/// A stream is owned by the caller and handed to each format operation as a shared pointer; the
/// library calls it from the thread of the operation only, and keeps no reference past the call
/// (a band writer, reader or index keeps its stream until it is destroyed). The library relies
/// on nothing but what is said here; see the top of this header for what it makes of short
/// counts and exceptions.
class BMM_FORMAT_API IBitmapStream {
 public:
  virtual ~IBitmapStream() = default;

  /// Number of bytes the stream holds.
  virtual std::int32_t getSize() = 0;
  /// The next read or write starts at this absolute offset. False for an offset the stream
  /// cannot take (negative).
  virtual bool seek(std::int32_t offset) = 0;
  /// Copies up to `count` bytes from the position into `buffer` and advances the position by
  /// the number copied, which is returned; past the end fewer (or no) bytes are copied and the
  /// rest of `buffer` is left as it was. Fewer than the stream holds of the range is a failure
  /// the library reports.
  virtual std::int32_t read(void* buffer, std::int32_t count) = 0;
  /// Stores `count` bytes at the position, growing the stream where needed, and advances the
  /// position; returns the number of bytes stored. Fewer than `count` is a failure the library
  /// reports.
  virtual std::int32_t write(const void* buffer, std::int32_t count) = 0;
};

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_IBITMAP_STREAM_H_
