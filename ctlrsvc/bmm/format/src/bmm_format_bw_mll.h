// Bilevel bitmaps compressed with the MLL code, behind a 16-byte little-endian header and
// followed by a 4-byte CRC trailer.
#ifndef BMM_SRC_BMM_FORMAT_BW_MLL_H_
#define BMM_SRC_BMM_FORMAT_BW_MLL_H_

#include <cstdint>

#include "bmm/bmm_report.h"
#include "bmm/ibitmap_format.h"

namespace kiv::ctlrsvc::bmm {

// The stream's pieces that the format and its band writer and reader share.
namespace mll_stream {

inline constexpr std::int32_t kHeaderSize = 16;
inline constexpr std::int32_t kTrailerSize = 4;

// Seeks to 0 and writes the header: marker, 16 + compressedSize, width, height. False after a
// short write, which is a fatal report from `origin`.
bool WriteHeader(const Origin& origin, IBitmapStream& stream, std::int32_t compressedSize,
                 std::int32_t width, std::int32_t height);
// Writes the trailer at `offset`; false after a short write's fatal report from `origin`.
bool WriteTrailer(const Origin& origin, IBitmapStream& stream, std::int32_t offset,
                  std::uint32_t crc);
// The trailer at `offset`: 0 where the stream ends before it, and after a short read's fatal
// report from `origin`.
std::uint32_t ReadTrailer(const Origin& origin, IBitmapStream& stream, std::int32_t offset);

// The same, reporting a short write from here: for callers without an origin of their own.
void WriteHeader(IBitmapStream& stream, std::int32_t compressedSize, std::int32_t width,
                 std::int32_t height);
// Writes the trailer at the stream's position; a short write is a fatal report from here.
void WriteTrailer(IBitmapStream& stream, std::uint32_t crc);
// The trailer at the stream's position; 0 where the stream ends before it.
std::uint32_t ReadTrailer(IBitmapStream& stream);

// Bytes of the caller's buffer (one scanline more than the bitmap), in 64 bits.
constexpr std::int64_t BufferSize(std::int32_t width, std::int32_t height) {
  return static_cast<std::int64_t>(width / 8) * (static_cast<std::int64_t>(height) + 1);
}

// The compression buffer writeData obtains for the record: the larger of 1.13 x the record's
// size (`reported`, the value its allocation report shows) and the code's worst case.
struct CompressionBuffer {
  std::int64_t reported;
  std::int64_t bytes;
};
CompressionBuffer CompressionBufferFor(const kiv::iface::bmmi::BitmapInfo& info);

// Whether a work buffer of `bytes`, made up to whole words, may be had: no more than a stream's
// 32-bit data end can describe.
bool MayAllocate(std::int64_t bytes);

}  // namespace mll_stream

// Stream: marker 4D 4C 4C 04, data end (16 + n), width, height, each little-endian; then the n
// bytes of the MLL code stream; then the CRC trailer (GetCrc of the n bytes while CRC checking
// is on, else 0). Width and height are multiples of 32.
//
// Beyond the stream's own rules:
// - writeData's compression buffer is the larger of 1.13 x the record's size and the code's
//   worst case for the record's dimensions, so the compressor never writes past it (empty
//   bitmaps, heights that are not multiples of 32, a size that does not match the dimensions).
//   A code stream too large for the header's 32-bit data end is not attempted: the allocation
//   report, and nothing is written. A width that is not a multiple of 32 gives no code stream:
//   the stream holds the header (data end 16) and the trailer, and the compressed size is 0.
// - readData reads no more of the record's compressed size than the stream holds, allocates
//   only that, and writes only the width / 32 x height words of the caller's buffer; a code
//   stream that turns out damaged raises "Damaged mll data [bitmap=%d, damage=%s]", and the
//   words it did not reach are 0. readCompressedData writes exactly the record's compressed
//   size into the caller's buffer, zeros where the stream ends first.
// - readData and writeData refuse a record whose buffer size (getBufferSize) does not fit
//   32 bits, for which getBufferSize answers 0: "Bitmap too large [width=%d, height=%d]".
//   prepareInfo and readInfo raise the same report for dimensions whose size does not fit and
//   store the size 0; readInfo stores the compressed size as a 32-bit platform computes it.
// - verify fails a data end below 16 ("Incorrect data end [end=%d, minimum=%d]"), whatever the
//   CRC switch, instead of reading a code stream of negative length.
// - After an allocation report an operation ends: writeData writes nothing, readData leaves the
//   caller's buffer as it was, verify answers false.
class BitmapFormatBwMll : public IBitmapFormat {
 public:
  std::int32_t getHeaderSize() override;
  bool supportsThumbnails() override;
  std::int32_t getNextThumbnailFileOffset(const BitmapInfo& info,
                                          const ThumbnailFileList& thumbnails) override;
  void addThumbnail(Stream stream, ThumbnailInfo thumbnail, BitmapInfo& info,
                    ThumbnailFileList& thumbnails) override;
  void prepareInfo(BitmapInfo& info) override;
  std::int32_t getBufferSize(const BitmapInfo& info) override;
  void completeInfo(Stream stream, BitmapInfo& info) override;
  void writeHeader(Stream stream, BitmapInfo& info) override;
  void writeData(Stream stream, BitmapInfo& info, void* data) override;
  void readInfo(Stream stream, BitmapInfo& info, ThumbnailFileList& thumbnails) override;
  void readData(Stream stream, BitmapInfo& info, void* buffer) override;
  void readCompressedData(Stream stream, BitmapInfo& info, void* buffer) override;
  bool verify(Stream stream, const BitmapInfo& info) override;
};

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_SRC_BMM_FORMAT_BW_MLL_H_
