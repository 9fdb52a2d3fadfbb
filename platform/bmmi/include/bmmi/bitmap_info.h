/// @file
/// The controller's bitmap description records: what a bitmap and its thumbnails are.
///
/// The records are plain values: every getter returns what the matching setter stored (or the
/// default), and no setter checks its value. Checking is the work of the bitmap format that
/// takes the record (`IBitmapFormat::prepareInfo` before writing, `readInfo` after reading).
/// A record may be copied freely; one record is not to be changed by one thread while another
/// reads it, and distinct records may be used by any number of threads at once.
#ifndef BMMI_BITMAP_INFO_H_
#define BMMI_BITMAP_INFO_H_

#include <cstdint>
#include <vector>

#if defined(_WIN32)
#define BMMI_API
#else
/// Exports a class of the record library (libbmm_bmmi) from its shared library.
#define BMMI_API __attribute__((visibility("default")))
#endif

/// The controller's interface records of the bitmap manager.
namespace kiv::iface::bmmi {

/// Bitmap types; the values are stored by callers and must not change.
enum class BitmapType : std::int32_t {
  Bw = 0,      ///< Uncompressed bilevel pixels behind a Sun raster header.
  BwMll = 1,   ///< Bilevel, MLL code, with a CRC trailer.
  BwRl32 = 2,  ///< Bilevel, run-length code of 32-bit words, optional checksum.
  Gray = 3,    ///< 8 bits per pixel.
  Rgb = 4,     ///< 3 samples of 8 bits per pixel (R, G, B).
  Cmyk = 5,    ///< 4 samples of 8 bits per pixel, with a directory of thumbnails.
  BwRl64 = 6,  ///< Bilevel, run-length code of 64-bit words, optional checksum.
  Ycc = 7,     ///< Luma and two chroma planes of 8 bits.
};

/// Width, height and byte size of one thumbnail, as the caller enters it into a CMYK stream.
class BMMI_API ThumbnailInfo {
 public:
  /// A thumbnail of 0 x 0 pixels and 0 bytes.
  ThumbnailInfo() = default;
  /// A thumbnail of `width` x `height` pixels whose bytes number `size`; stored as given.
  ThumbnailInfo(std::int32_t width, std::int32_t height, std::int32_t size);

  /// Width in pixels.
  std::int32_t getWidth() const;
  /// Height in pixels.
  std::int32_t getHeight() const;
  /// Bytes of the thumbnail's pixels.
  std::int32_t getSize() const;
  /// Stores the width in pixels, unchecked.
  void setWidth(std::int32_t width);
  /// Stores the height in pixels, unchecked.
  void setHeight(std::int32_t height);
  /// Stores the byte size, unchecked.
  void setSize(std::int32_t size);

 private:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t size_ = 0;
};

/// A thumbnail and the offset of its bytes from the start of the stream, as a CMYK stream's
/// directory lists it (`IBitmapFormat::readInfo` and `addThumbnail` fill these).
class BMMI_API ThumbnailFileInfo {
 public:
  /// A thumbnail of 0 x 0 pixels and 0 bytes at offset 0.
  ThumbnailFileInfo() = default;
  /// A thumbnail of `width` x `height` pixels and `size` bytes that start `offset` bytes into
  /// the stream; stored as given.
  ThumbnailFileInfo(std::int32_t width, std::int32_t height, std::int32_t size,
                    std::int32_t offset);

  /// Width in pixels.
  std::int32_t getWidth() const;
  /// Height in pixels.
  std::int32_t getHeight() const;
  /// Bytes of the thumbnail's pixels.
  std::int32_t getSize() const;
  /// Offset of the thumbnail's first byte from the start of the stream.
  std::int32_t getOffset() const;
  /// Stores the width in pixels, unchecked.
  void setWidth(std::int32_t width);
  /// Stores the height in pixels, unchecked.
  void setHeight(std::int32_t height);
  /// Stores the byte size, unchecked.
  void setSize(std::int32_t size);
  /// Stores the offset, unchecked.
  void setOffset(std::int32_t offset);

 private:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t size_ = 0;
  std::int32_t offset_ = 0;
};

/// The caller's description of one bitmap. A new record is of type Bw, id 0, and all sizes 0.
///
/// Before writing, the caller sets the type, width and height and lets the format's
/// `prepareInfo` test them and fill the sizes (for `Cmyk` the caller sets the size itself).
/// After reading, `readInfo` fills the dimensions and sizes from the stream's header but never
/// the type: the caller names it (or opens the stream with `OpenBitmap`, which identifies it).
class BMMI_API BitmapInfo {
 public:
  /// Type Bw, id 0, 0 x 0 pixels, sizes 0, no thumbnails.
  BitmapInfo() = default;

  /// The bitmap type.
  BitmapType getType() const;
  /// Stores the bitmap type; a value outside the enumeration is stored as well, and refused by
  /// the calls that choose a format from it.
  void setType(BitmapType type);
  /// The caller's identifier of the bitmap; the formats do not store it and name it in some
  /// of their reports.
  std::int32_t getBitmapId() const;
  /// Stores the caller's identifier.
  void setBitmapId(std::int32_t id);
  /// Width in pixels.
  std::int32_t getPixelWidth() const;
  /// Stores the width in pixels, unchecked (`prepareInfo` tests it for the type).
  void setPixelWidth(std::int32_t width);
  /// Height in pixels (scanlines).
  std::int32_t getPixelHeight() const;
  /// Stores the height in pixels, unchecked (`prepareInfo` tests it for the type).
  void setPixelHeight(std::int32_t height);
  /// Bytes of pixel data in plain, unencoded form.
  std::int32_t getSize() const;
  /// Stores the plain size, unchecked.
  void setSize(std::int32_t size);
  /// Bytes of the data part as the stream stores it (the code's size for the compressed types).
  std::int32_t getSizeCompressed() const;
  /// Stores the stored size, unchecked.
  void setSizeCompressed(std::int32_t size);
  /// A copy of the thumbnails of the bitmap: those `addThumbnail` entered, or those a CMYK
  /// stream's directory lists after `readInfo`.
  std::vector<ThumbnailInfo> getThumbnails() const;
  /// Replaces the thumbnails with `thumbnails`, which the record takes over; the formats read
  /// none of them (the stream's directory is what counts).
  void setThumbnails(std::vector<ThumbnailInfo> thumbnails);

 private:
  BitmapType type_ = BitmapType::Bw;
  std::int32_t bitmapId_ = 0;
  std::int32_t pixelWidth_ = 0;
  std::int32_t pixelHeight_ = 0;
  std::int32_t size_ = 0;
  std::int32_t sizeCompressed_ = 0;
  std::vector<ThumbnailInfo> thumbnails_;
};

}  // namespace kiv::iface::bmmi

#endif  // BMMI_BITMAP_INFO_H_
