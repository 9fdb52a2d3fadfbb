/// @file
/// Band-by-band writing and reading of a page of any type, beside IBitmapFormat's whole-page
/// writeData and readData. A rasteriser hands the page over a band of scanlines at a time and a
/// print engine takes it back the same way; neither needs the whole page in memory. The streams
/// written are byte for byte those of writeData, and the scanlines read are those of readData,
/// damage included.
///
/// Exceptions: an exception thrown by the caller's stream passes out of the call that met it
/// (Create included) unchanged, and nothing else leaves the library as an exception. After one,
/// a writer is abandoned (later scanlines are dropped with a fatal report, finish reports the
/// page as not written and the stream never verifies) and a reader delivers nothing more (its
/// verdict says kStream). Memory a writer or reader needs is no more than a band of the page
/// (what a page of few lines holds, however wide it is) plus a fixed amount; memory that cannot
/// be had is a fatal report: Create then gives an empty pointer and leaves the stream alone, a
/// writer gives its page up as above, a reader delivers the rest of the page as zeros (verdict
/// kMemory). A page whose scanlines hold no byte (width 0) is taken and delivered whole in one
/// call, however high it is.
///
/// A scanline is one row of the page as readData lays it out: width / 8 bytes for the bilevel
/// types, width bytes for gray, 3 x width for RGB, 4 x width for CMYK. A page has height
/// scanlines.
///
/// YCC stores a luminance plane of width x height bytes and two chroma planes (Cb, then Cr) of
/// A x B bytes, A and B being width / 2 and height / 2 rounded up to a multiple of 8. Its
/// scanline i is width + 2 x A bytes: luminance row i, then A bytes of Cb and A bytes of Cr. The
/// first scanline of each pair (2j) carries chroma row j, which covers both rows of the pair.
/// The chroma rows that no pair covers (those from (height + 1) / 2 up to B, the planes'
/// rounding) ride on the second scanlines of the last pairs, one each and in order; on every
/// other second scanline the chroma bytes are unused: the writer ignores them and the reader
/// delivers zeros there. So each byte of the page is carried by exactly one scanline, each plane
/// is written and read at its own offsets, and a scanline's chroma row is known once its pair has
/// been seen. A height from 2 to 7 leaves too few pairs for the rounding and is refused.
#ifndef BMM_BITMAP_BAND_H_
#define BMM_BITMAP_BAND_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "bmm/bitmap_read.h"
#include "bmm/bmm_export.h"
#include "bmm/ibitmap_stream.h"
#include "bmmi/bitmap_info.h"

namespace kiv::ctlrsvc::bmm {

/// Whether a written stream stores a check value (MLL: CRC trailer, run-length: checksum): as
/// the process's protection switch says (what writeData does), or chosen for this call. The
/// other layouts store none whatever is chosen.
enum class CheckValue { kBySwitch, kStore, kOmit };

/// Writes one page into a stream, scanlines in order, any number per call. Misuse (more
/// scanlines than the page has, a call after finish, finishing with scanlines missing) is a
/// fatal report through the diagnostics library, after which the writer goes on with what fits:
/// the scanlines beyond the height are dropped. A page finished with scanlines missing, or never
/// finished, never verifies: its header is written only by a finish that completes the page.
class BMM_FORMAT_API IBandWriter {
 public:
  using BitmapInfo = kiv::iface::bmmi::BitmapInfo;  ///< The caller's record of the page.

  /// A writer of the page that `info` describes (its type, dimensions and the sizes prepareInfo
  /// filled) into `stream`, or an empty pointer after a fatal report for a type the library does
  /// not serve or a record it cannot write (negative dimensions, a size that is not the page's,
  /// dimensions outside the type's rules). The writer keeps its own copy of the record and a
  /// reference to the stream, which nothing else may work on until the writer is finished.
  static std::unique_ptr<IBandWriter> Create(std::shared_ptr<IBitmapStream> stream,
                                             const BitmapInfo& info);
  /// The same, storing a check value or not as `checkValue` says.
  static std::unique_ptr<IBandWriter> Create(std::shared_ptr<IBitmapStream> stream,
                                             const BitmapInfo& info, CheckValue checkValue);

  virtual ~IBandWriter();

  /// Bytes of one scanline as writeLines takes it.
  virtual std::int32_t getLineBytes() = 0;
  /// Takes the next `count` scanlines, `count` x getLineBytes() bytes at `lines`.
  virtual void writeLines(const void* lines, std::int32_t count) = 0;
  /// Writes what is still pending and the header, and stores in `info` what writeData stores in
  /// its record (the compressed size). Call once, after the last scanline.
  virtual void finish(BitmapInfo& info) = 0;

  /// After a finish() that completed the page: the page's band index as BandIndex::save() gives
  /// it, recorded while the page was written (each band's start as the decoder will stand
  /// there), to be kept beside the stream and given to BandIndex::Load instead of building the
  /// index. The bytes are the caller's; each call gives them again. Empty before such a finish
  /// and for writers that keep none (every type but MLL, and an MLL page whose width is not a
  /// multiple of 32).
  virtual std::vector<std::uint8_t> takeIndex() { return {}; }
};

/// Reads one page from a stream, scanlines in order, any number per call, until the page ends.
/// Damaged or truncated data is reported as a fatal report; the scanlines delivered are those
/// readData delivers into a zeroed buffer (the compressed types leave white behind the damage,
/// the uncompressed types zeros where the stream ends). Beside the reports the reader keeps its
/// verdict (verdict()).
class BMM_FORMAT_API IBandReader {
 public:
  using BitmapInfo = kiv::iface::bmmi::BitmapInfo;  ///< The caller's record of the page.

  /// A reader of the page that `info` describes (as readInfo or OpenBitmap filled it) from
  /// `stream`, checked as `check` says: the stored CRC (MLL) or checksum (run-length) is folded
  /// over the code as it is read and compared once the page's last scanline is delivered, and
  /// the code must end there. The record's type is compared with the type the stream's leading
  /// bytes name. An empty pointer after a fatal report for a type the library does not serve, a
  /// stream whose leading bytes name another type than the record's, or a record it cannot read
  /// (negative dimensions, a scanline longer than 0x7FFFFFFF bytes). The reader holds the
  /// stream, which nothing else may move while it reads; one thread at a time.
  static std::unique_ptr<IBandReader> Create(std::shared_ptr<IBitmapStream> stream,
                                             const BitmapInfo& info, ReadCheck check);
  /// The same with ReadCheck::kVerify.
  static std::unique_ptr<IBandReader> Create(std::shared_ptr<IBitmapStream> stream,
                                             const BitmapInfo& info);

  virtual ~IBandReader();

  /// Bytes of one scanline as readLines delivers it.
  virtual std::int32_t getLineBytes() = 0;
  /// Delivers up to `count` next scanlines into `lines` (room for `count` x getLineBytes()
  /// bytes) and returns how many it delivered: fewer than `count` only at the end of the page,
  /// 0 once the page has been delivered.
  virtual std::int32_t readLines(void* lines, std::int32_t count) = 0;
  /// The reader's first finding so far, with the byte offset and the first scanline that may
  /// be wrong; passed while it has found nothing. Once the page's last scanline has been
  /// delivered, passed() means the page is intact as far as the reader's ReadCheck looks: the
  /// stored check value matches, and the code ends where the page ends. Each finding is also a
  /// fatal report, raised when it is found.
  virtual ReadVerdict verdict() const = 0;
};

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_BITMAP_BAND_H_
