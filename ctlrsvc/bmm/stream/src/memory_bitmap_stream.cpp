/*
 * Serves reads and writes from one vector through position_, which seek sets and both transfers
 * advance. Seeking past the end is allowed and leaves the vector as it is; a later write fills the
 * gap. A write that would pass the size cap returns 0 and changes nothing.
 */
#include "bmm/memory_bitmap_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace kiv::ctlrsvc::bmm {

namespace {
constexpr std::size_t kMaxSize = std::numeric_limits<std::int32_t>::max();
}

MemoryBitmapStream::MemoryBitmapStream(std::vector<std::uint8_t> bytes)
    : bytes_(std::move(bytes)) {}

std::int32_t MemoryBitmapStream::getSize() {
  return static_cast<std::int32_t>(std::min(bytes_.size(), kMaxSize));
}

bool MemoryBitmapStream::seek(std::int32_t offset) {
  if (offset < 0) return false;
  position_ = offset;
  return true;
}

std::int32_t MemoryBitmapStream::read(void* buffer, std::int32_t count) {
  // Checking the position first keeps the subtraction below from wrapping. seek refuses negative
  // offsets, so the cast keeps the value.
  if (count <= 0 || static_cast<std::size_t>(position_) >= bytes_.size()) return 0;
  const std::size_t available = bytes_.size() - static_cast<std::size_t>(position_);
  const std::size_t n = std::min(static_cast<std::size_t>(count), available);
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += static_cast<std::int32_t>(n);
  return static_cast<std::int32_t>(n);
}

std::int32_t MemoryBitmapStream::write(const void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  // Both terms are widened before adding, so the sum cannot overflow 32 bits.
  const std::size_t end = static_cast<std::size_t>(position_) + static_cast<std::size_t>(count);
  if (end > kMaxSize) return 0;
  // One pass over the bytes: what lands inside the stream is copied over, what lies beyond its
  // end is appended (a resize first would zero-fill it and then copy over the zeros).
  const std::size_t position = static_cast<std::size_t>(position_);
  if (position > bytes_.size()) bytes_.resize(position);
  const auto* source = static_cast<const std::uint8_t*>(buffer);
  // With 4 bytes stored, 3 bytes written at 2 give inside = 2, and the third is appended. After a
  // gap was filled, inside is 0.
  const std::size_t inside = std::min(static_cast<std::size_t>(count), bytes_.size() - position);
  if (inside > 0) std::memcpy(bytes_.data() + position, source, inside);
  bytes_.insert(bytes_.end(), source + inside, source + count);
  position_ = static_cast<std::int32_t>(end);
  return count;
}

}  // namespace kiv::ctlrsvc::bmm
