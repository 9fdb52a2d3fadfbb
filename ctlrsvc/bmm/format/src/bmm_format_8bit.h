// Bitmaps of 8-bit samples behind a 16-byte header: the design shared by the gray, RGB and YCC
// formats.
//
// Stream layout, every integer a big-endian 32-bit signed value:
//   0  tag      four ASCII characters, no terminating zero ("GRY8", "RGB8", "YCC8")
//   4  size     length of the whole stream: data size + 16
//   8  width    pixel width, a non-negative multiple of 8
//   12 height   pixel height, a non-negative multiple of 8
//   16 data     the caller's samples, stored unchanged; nothing follows them
//
// BitmapFormat8Bit<Traits> implements every operation once; a traits struct gives what differs
// per format: the bitmap type, the tag, the class name and the source line that reports name,
// and the data size for a width and height. Each format's source file instantiates the template
// explicitly, so the code of BitmapFormatGray is compiled in bmm_format_gray.cpp and its reports
// name "kiv::ctlrsvc::bmm::BitmapFormatGray::<method>", that file, and the line of it that makes
// the class (GrayTraits::kSource).
//
// The member definitions are in bmm_format_8bit_impl.h, which only the three format sources
// include; everyone else sees the class and the explicit instantiation declared by the format's
// header.
#ifndef BMM_SRC_BMM_FORMAT_8BIT_H_
#define BMM_SRC_BMM_FORMAT_8BIT_H_

#include <cstdint>

#include "bmm/bmm_report.h"
#include "bmm/ibitmap_format.h"

namespace kiv::ctlrsvc::bmm {

template <class Traits>
class BitmapFormat8Bit : public IBitmapFormat {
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

#endif  // BMM_SRC_BMM_FORMAT_8BIT_H_
