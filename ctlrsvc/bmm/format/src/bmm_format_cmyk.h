// CMYK bitmaps, 32 bits per pixel, with a directory of up to 256 thumbnails in the stream.
#ifndef BMM_SRC_BMM_FORMAT_CMYK_H_
#define BMM_SRC_BMM_FORMAT_CMYK_H_

#include "bmm/ibitmap_format.h"

namespace kiv::ctlrsvc::bmm {

// Stream: a little-endian header block of 4136 bytes (header fields and the thumbnail
// directory), room for the first thumbnail up to offset 31784, the pixel data, then the second
// and later thumbnails one after another. The format hands out where each thumbnail's bytes go
// and keeps the directory; writing and reading those bytes is the caller's work.
class BitmapFormatCmyk : public IBitmapFormat {
 public:
  std::int32_t getHeaderSize() override;
  bool supportsThumbnails() override;
  // 4136 for the first thumbnail, right behind the pixel data for the second, right behind the
  // one before for the others. An offset that does not fit 0 to 0x7FFFFFFF is reported and
  // answered with -1.
  std::int32_t getNextThumbnailFileOffset(const BitmapInfo& info,
                                          const ThumbnailFileList& thumbnails) override;
  // Enters one thumbnail into the directory, the record and the list; the entry's index is the
  // list's length. Refused with no change when 256 are there or no offset can be given.
  void addThumbnail(Stream stream, ThumbnailInfo thumbnail, BitmapInfo& info,
                    ThumbnailFileList& thumbnails) override;
  void prepareInfo(BitmapInfo& info) override;
  std::int32_t getBufferSize(const BitmapInfo& info) override;
  void completeInfo(Stream stream, BitmapInfo& info) override;
  // Rewrites the header fields and keeps the directory the stream holds.
  void writeHeader(Stream stream, BitmapInfo& info) override;
  void writeData(Stream stream, BitmapInfo& info, void* data) override;
  // Fills the record and replaces the list from the directory; a stored thumbnail count above
  // 256 is taken as 256, a negative one as 0.
  void readInfo(Stream stream, BitmapInfo& info, ThumbnailFileList& thumbnails) override;
  void readData(Stream stream, BitmapInfo& info, void* buffer) override;
  void readCompressedData(Stream stream, BitmapInfo& info, void* buffer) override;
  bool verify(Stream stream, const BitmapInfo& info) override;
};

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_SRC_BMM_FORMAT_CMYK_H_
