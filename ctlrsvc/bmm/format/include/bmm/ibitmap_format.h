/// @file
/// The bitmap format interface and the library's one exported entry, GetFormat. What the formats
/// make of a stream that moves fewer bytes than asked, and the library's exception policy, are
/// in bmm/ibitmap_stream.h.
#ifndef BMM_IBITMAP_FORMAT_H_
#define BMM_IBITMAP_FORMAT_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "bmm/bmm_export.h"
#include "bmm/ibitmap_stream.h"
#include "bmm/ireference.h"
#include "bmmi/bitmap_info.h"

namespace kiv::ctlrsvc::bmm {

/// How one type of bitmap is laid out in a stream. One shared, stateless object serves every
/// bitmap of its type in every thread; the stream, the record, the thumbnail file list and the
/// pixel buffers are the caller's. Broken preconditions are raised as fatal reports through the
/// diagnostics library, after which the operation carries on; verify answers false for a stream
/// that breaks a rule of its format and traces the reason at level 2.
class BMM_FORMAT_API IBitmapFormat : public kiv::iface::IReference {
 public:
  using BitmapInfo = kiv::iface::bmmi::BitmapInfo;                ///< The caller's record.
  using BitmapType = kiv::iface::bmmi::BitmapType;                ///< The eight types.
  using ThumbnailInfo = kiv::iface::bmmi::ThumbnailInfo;          ///< A thumbnail to enter.
  using ThumbnailFileInfo = kiv::iface::bmmi::ThumbnailFileInfo;  ///< A directory entry.
  using ThumbnailFileList = std::vector<ThumbnailFileInfo>;       ///< A CMYK stream's directory.
  using Stream = std::shared_ptr<IBitmapStream>;  ///< The caller's stream, shared for the call.

  /// The shared format object of `type`, or an empty pointer (after a fatal report) for a type
  /// the library does not serve.
  static std::shared_ptr<IBitmapFormat> GetFormat(BitmapType type);

  ~IBitmapFormat() override = default;

  /// Bytes of the stream that precede the data part.
  virtual std::int32_t getHeaderSize() = 0;
  /// True only for the CMYK format.
  virtual bool supportsThumbnails() = 0;
  /// Offset at which the next thumbnail's bytes go; reads the list and leaves it unchanged.
  virtual std::int32_t getNextThumbnailFileOffset(const BitmapInfo& info,
                                                  const ThumbnailFileList& thumbnails) = 0;
  /// Enters one thumbnail into the stream's directory, the record and the list.
  virtual void addThumbnail(Stream stream, ThumbnailInfo thumbnail, BitmapInfo& info,
                            ThumbnailFileList& thumbnails) = 0;
  /// Before writing: tests the record's dimensions and fills the size fields the writers use.
  virtual void prepareInfo(BitmapInfo& info) = 0;
  /// Bytes the caller's buffer must hold for readData (and, for MLL, for writeData).
  virtual std::int32_t getBufferSize(const BitmapInfo& info) = 0;
  /// Once the stream is complete: stores the sizes the stream now shows.
  virtual void completeInfo(Stream stream, BitmapInfo& info) = 0;
  /// Writes the format's header from the record at offset 0.
  virtual void writeHeader(Stream stream, BitmapInfo& info) = 0;
  /// Writes header and pixel data, encoded where the format encodes. `data` holds the record's
  /// size in bytes; the MLL format needs getBufferSize bytes there (one scanline more). No byte
  /// of it is changed, also where the stream fails or throws.
  virtual void writeData(Stream stream, BitmapInfo& info, void* data) = 0;
  /// Reads the header into the record (never its type); only CMYK touches the list.
  virtual void readInfo(Stream stream, BitmapInfo& info, ThumbnailFileList& thumbnails) = 0;
  /// Reads the pixel data into `buffer` (getBufferSize bytes), decoded where needed.
  virtual void readData(Stream stream, BitmapInfo& info, void* buffer) = 0;
  /// Reads the data part exactly as stored into `buffer` (the record's compressed size).
  virtual void readCompressedData(Stream stream, BitmapInfo& info, void* buffer) = 0;
  /// True when the stream holds a consistent bitmap of this format that agrees with the
  /// record's non-zero width and height.
  virtual bool verify(Stream stream, const BitmapInfo& info) = 0;
};

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_IBITMAP_FORMAT_H_
