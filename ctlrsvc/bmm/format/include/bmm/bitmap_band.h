// Band-by-band writing and reading of a page of any type, beside IBitmapFormat's whole-page
// writeData and readData. A rasteriser hands the page over a band of scanlines at a time and a
// print engine takes it back the same way; neither needs the whole page in memory. The streams
// written are byte for byte those of writeData, and the scanlines read are those of readData,
// damage included.
#ifndef BMM_BITMAP_BAND_H_
#define BMM_BITMAP_BAND_H_

#include <cstdint>
#include <memory>

#include "bmm/bmm_export.h"
#include "bmm/ibitmap_stream.h"
#include "bmmi/bitmap_info.h"

namespace kiv::ctlrsvc::bmm {

// Writes one page into a stream, scanlines in order, any number per call. Misuse (more
// scanlines than the page has, a call after finish, finishing with scanlines missing) is a
// fatal report through the diagnostics library; a page finished with scanlines missing never
// verifies.
class BMM_FORMAT_API IBandWriter {
 public:
  using BitmapInfo = kiv::iface::bmmi::BitmapInfo;

  // A writer of the page that `info` describes (its type, dimensions and the sizes prepareInfo
  // filled) into `stream`, or an empty pointer after a fatal report for a type the library does
  // not serve. The writer keeps its own copy of the record and a reference to the stream.
  static std::unique_ptr<IBandWriter> Create(std::shared_ptr<IBitmapStream> stream,
                                             const BitmapInfo& info);

  virtual ~IBandWriter();

  // Bytes of one scanline as writeLines takes it.
  virtual std::int32_t getLineBytes() = 0;
  // Takes the next `count` scanlines, `count` x getLineBytes() bytes at `lines`.
  virtual void writeLines(const void* lines, std::int32_t count) = 0;
  // Writes what is still pending and the header, and stores in `info` what writeData stores in
  // its record (the compressed size). Call once, after the last scanline.
  virtual void finish(BitmapInfo& info) = 0;
};

// Reads one page from a stream, scanlines in order, any number per call, until the page ends.
// Damaged or truncated data is reported as readData reports it; the scanlines after the damage
// are delivered as readData leaves them (white).
class BMM_FORMAT_API IBandReader {
 public:
  using BitmapInfo = kiv::iface::bmmi::BitmapInfo;

  // A reader of the page that `info` describes (as readInfo filled it) from `stream`, or an
  // empty pointer after a fatal report for a type the library does not serve.
  static std::unique_ptr<IBandReader> Create(std::shared_ptr<IBitmapStream> stream,
                                             const BitmapInfo& info);

  virtual ~IBandReader();

  // Bytes of one scanline as readLines delivers it.
  virtual std::int32_t getLineBytes() = 0;
  // Delivers up to `count` next scanlines into `lines` (room for `count` x getLineBytes()
  // bytes) and returns how many it delivered: fewer than `count` only at the end of the page,
  // 0 once the page has been delivered.
  virtual std::int32_t readLines(void* lines, std::int32_t count) = 0;
};

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_BITMAP_BAND_H_
