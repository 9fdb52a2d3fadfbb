// Run-length compressed bilevel bitmaps behind a 24-byte "MKRO" header, aligned to 32 or 64
// pixels.
#ifndef BMM_SRC_BMM_FORMAT_BW_RL_H_
#define BMM_SRC_BMM_FORMAT_BW_RL_H_

#include <cstdint>

#include "bmm/bmm_report.h"
#include "bmm/ibitmap_format.h"

namespace kiv::ctlrsvc::bmm {

// Folds `count` 32-bit words (each the value of four bytes, the first least significant) into
// `checksum`: a 32-bit multiple-input shift register with feedback taps 32, 22, 2 and 1. A
// count of 0 or less changes nothing.
void UpdateChecksum(std::uint32_t& checksum, const void* words, std::int32_t count);

// Everything the two alignments share. Every report of these operations names the
// BitmapFormatBwRl method, whichever subclass it serves.
class BitmapFormatBwRl : public IBitmapFormat {
 public:
  std::int32_t getHeaderSize() override;
  bool supportsThumbnails() override;
  std::int32_t getNextThumbnailFileOffset(const BitmapInfo& info,
                                          const ThumbnailFileList& thumbnails) override;
  void addThumbnail(Stream stream, ThumbnailInfo thumbnail, BitmapInfo& info,
                    ThumbnailFileList& thumbnails) override;
  void prepareInfo(BitmapInfo& info) override = 0;
  std::int32_t getBufferSize(const BitmapInfo& info) override;
  void completeInfo(Stream stream, BitmapInfo& info) override;
  // Writes the header alone, checksum 0; a streaming writer cannot have a checksum.
  void writeHeader(Stream stream, BitmapInfo& info) override;
  // Compresses through one fixed chunk buffer, writing each chunk as it is made, then writes
  // the header over offset 0 to 23. Reads no more of `data` than the record's size.
  void writeData(Stream stream, BitmapInfo& info, void* data) override;
  void readInfo(Stream stream, BitmapInfo& info, ThumbnailFileList& thumbnails) override;
  // Reads the compressed data (no more than the stream holds behind its header) and decodes it
  // into `buffer`, never past the record's size. Damaged data (the decoder stops before the
  // page is complete) is the fatal report "Damaged rl data" and leaves the words decoded before
  // the damage and zeros after them.
  void readData(Stream stream, BitmapInfo& info, void* buffer) override;
  void readCompressedData(Stream stream, BitmapInfo& info, void* buffer) override;
  bool verify(Stream stream, const BitmapInfo& info) override = 0;

 protected:
  // Tests the record's width and height against `alignment` and sets its size.
  void prepareSpecificInfo(BitmapInfo& info, std::int32_t alignment);
  // The checks of verify for bitmaps aligned to `alignment`, in order.
  bool verifySpecific(Stream stream, const BitmapInfo& info, std::int32_t alignment);
  // Builds the 24-byte header from the record and `checksum` and writes it at offset 0.
  void writeSpecificHeader(Stream stream, BitmapInfo& info, std::uint32_t checksum);
};

class BitmapFormatBwRl32 : public BitmapFormatBwRl {
 public:
  void prepareInfo(BitmapInfo& info) override;
  bool verify(Stream stream, const BitmapInfo& info) override;
};

class BitmapFormatBwRl64 : public BitmapFormatBwRl {
 public:
  void prepareInfo(BitmapInfo& info) override;
  bool verify(Stream stream, const BitmapInfo& info) override;
};

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_SRC_BMM_FORMAT_BW_RL_H_
