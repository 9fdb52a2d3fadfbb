// The controller's bitmap description records: what a bitmap and its thumbnails are.
#ifndef BMMI_BITMAP_INFO_H_
#define BMMI_BITMAP_INFO_H_

#include <cstdint>
#include <vector>

#if defined(_WIN32)
#define BMMI_API
#else
#define BMMI_API __attribute__((visibility("default")))
#endif

namespace kiv::iface::bmmi {

// Bitmap types; the values are stored by callers and must not change.
enum class BitmapType : std::int32_t {
  Bw = 0,
  BwMll = 1,
  BwRl32 = 2,
  Gray = 3,
  Rgb = 4,
  Cmyk = 5,
  BwRl64 = 6,
  Ycc = 7,
};

// Width, height and byte size of one thumbnail.
class BMMI_API ThumbnailInfo {
 public:
  ThumbnailInfo() = default;
  ThumbnailInfo(std::int32_t width, std::int32_t height, std::int32_t size);

  std::int32_t getWidth() const;
  std::int32_t getHeight() const;
  std::int32_t getSize() const;
  void setWidth(std::int32_t width);
  void setHeight(std::int32_t height);
  void setSize(std::int32_t size);

 private:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t size_ = 0;
};

// A thumbnail and the offset of its bytes from the start of the stream.
class BMMI_API ThumbnailFileInfo {
 public:
  ThumbnailFileInfo() = default;
  ThumbnailFileInfo(std::int32_t width, std::int32_t height, std::int32_t size,
                    std::int32_t offset);

  std::int32_t getWidth() const;
  std::int32_t getHeight() const;
  std::int32_t getSize() const;
  std::int32_t getOffset() const;
  void setWidth(std::int32_t width);
  void setHeight(std::int32_t height);
  void setSize(std::int32_t size);
  void setOffset(std::int32_t offset);

 private:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t size_ = 0;
  std::int32_t offset_ = 0;
};

// The caller's description of one bitmap. A new record is of type Bw, id 0, and all sizes 0.
class BMMI_API BitmapInfo {
 public:
  BitmapInfo() = default;

  BitmapType getType() const;
  void setType(BitmapType type);
  std::int32_t getBitmapId() const;
  void setBitmapId(std::int32_t id);
  std::int32_t getPixelWidth() const;
  void setPixelWidth(std::int32_t width);
  std::int32_t getPixelHeight() const;
  void setPixelHeight(std::int32_t height);
  // Bytes of pixel data in plain, unencoded form.
  std::int32_t getSize() const;
  void setSize(std::int32_t size);
  // Bytes of the data part as the stream stores it.
  std::int32_t getSizeCompressed() const;
  void setSizeCompressed(std::int32_t size);
  std::vector<ThumbnailInfo> getThumbnails() const;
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
