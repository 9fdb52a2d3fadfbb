/*
 * Implements the bitmap and thumbnail records as plain storage: setters keep what they are given
 * without checking it, and getters return it. No field is derived from another, so whoever changes
 * one must bring the related ones into step.
 */
#include "bmmi/bitmap_info.h"

#include <utility>

namespace kiv::iface::bmmi {

// All three arguments have the same type, so the compiler does not notice a swapped order.
ThumbnailInfo::ThumbnailInfo(std::int32_t width, std::int32_t height, std::int32_t size)
    : width_(width), height_(height), size_(size) {}
std::int32_t ThumbnailInfo::getWidth() const { return width_; }
std::int32_t ThumbnailInfo::getHeight() const { return height_; }
std::int32_t ThumbnailInfo::getSize() const { return size_; }
void ThumbnailInfo::setWidth(std::int32_t width) { width_ = width; }
void ThumbnailInfo::setHeight(std::int32_t height) { height_ = height; }
void ThumbnailInfo::setSize(std::int32_t size) { size_ = size; }

// The offset comes last, after the size.
ThumbnailFileInfo::ThumbnailFileInfo(std::int32_t width, std::int32_t height, std::int32_t size,
                                     std::int32_t offset)
    : width_(width), height_(height), size_(size), offset_(offset) {}
std::int32_t ThumbnailFileInfo::getWidth() const { return width_; }
std::int32_t ThumbnailFileInfo::getHeight() const { return height_; }
std::int32_t ThumbnailFileInfo::getSize() const { return size_; }
std::int32_t ThumbnailFileInfo::getOffset() const { return offset_; }
void ThumbnailFileInfo::setWidth(std::int32_t width) { width_ = width; }
void ThumbnailFileInfo::setHeight(std::int32_t height) { height_ = height; }
void ThumbnailFileInfo::setSize(std::int32_t size) { size_ = size; }
void ThumbnailFileInfo::setOffset(std::int32_t offset) { offset_ = offset; }

BitmapType BitmapInfo::getType() const { return type_; }
void BitmapInfo::setType(BitmapType type) { type_ = type; }
std::int32_t BitmapInfo::getBitmapId() const { return bitmapId_; }
void BitmapInfo::setBitmapId(std::int32_t id) { bitmapId_ = id; }
std::int32_t BitmapInfo::getPixelWidth() const { return pixelWidth_; }
// Leaves size_ and sizeCompressed_ as they were; a new width or height needs new sizes set
// separately.
void BitmapInfo::setPixelWidth(std::int32_t width) { pixelWidth_ = width; }
std::int32_t BitmapInfo::getPixelHeight() const { return pixelHeight_; }
void BitmapInfo::setPixelHeight(std::int32_t height) { pixelHeight_ = height; }
std::int32_t BitmapInfo::getSize() const { return size_; }
void BitmapInfo::setSize(std::int32_t size) { size_ = size; }
std::int32_t BitmapInfo::getSizeCompressed() const { return sizeCompressed_; }
void BitmapInfo::setSizeCompressed(std::int32_t size) { sizeCompressed_ = size; }
// Returns a copy, so changing the result does not change the record; pass the edited list to
// setThumbnails.
std::vector<ThumbnailInfo> BitmapInfo::getThumbnails() const { return thumbnails_; }
// Replaces the whole list. The parameter is the function's own, so its storage is moved in, and a
// caller that passes a temporary pays for no copy of the elements.
void BitmapInfo::setThumbnails(std::vector<ThumbnailInfo> thumbnails) {
  thumbnails_ = std::move(thumbnails);
}

}  // namespace kiv::iface::bmmi
