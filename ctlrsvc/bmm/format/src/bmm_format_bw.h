// Uncompressed bilevel bitmaps behind a 32-byte Sun raster header.
#ifndef BMM_SRC_BMM_FORMAT_BW_H_
#define BMM_SRC_BMM_FORMAT_BW_H_

#include "bmm/ibitmap_format.h"

namespace kiv::ctlrsvc::bmm {

// Holds no data members, so one object can serve different bitmaps in turn. Width and height are
// non-negative multiples of 8, and a valid stream is exactly 32 bytes longer than its data.
class BitmapFormatBw : public IBitmapFormat {
 public:
  std::int32_t getHeaderSize() override;
  bool supportsThumbnails() override;
  std::int32_t getNextThumbnailFileOffset(const BitmapInfo& info,
                                          const ThumbnailFileList& thumbnails) override;
  void addThumbnail(Stream stream, ThumbnailInfo thumbnail, BitmapInfo& info,
                    ThumbnailFileList& thumbnails) override;
  void prepareInfo(BitmapInfo& info) override;
  // Answers from the record's size, so prepareInfo or readInfo must have filled it.
  std::int32_t getBufferSize(const BitmapInfo& info) override;
  // Updates only the compressed size, from the stream's length.
  void completeInfo(Stream stream, BitmapInfo& info) override;
  void writeHeader(Stream stream, BitmapInfo& info) override;
  // Writes the header itself; no separate writeHeader call is needed.
  void writeData(Stream stream, BitmapInfo& info, void* data) override;
  void readInfo(Stream stream, BitmapInfo& info, ThumbnailFileList& thumbnails) override;
  void readData(Stream stream, BitmapInfo& info, void* buffer) override;
  void readCompressedData(Stream stream, BitmapInfo& info, void* buffer) override;
  bool verify(Stream stream, const BitmapInfo& info) override;
};

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_SRC_BMM_FORMAT_BW_H_
