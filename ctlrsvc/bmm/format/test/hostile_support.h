// Streams and bitmaps for the hostile-input, allocation and concurrency tests.
#ifndef BMM_TEST_HOSTILE_SUPPORT_H_
#define BMM_TEST_HOSTILE_SUPPORT_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bmm/ibitmap_stream.h"
#include "test_support.h"

namespace bmm_test {

inline constexpr BitmapType kAllTypes[] = {
    BitmapType::Bw,  BitmapType::BwMll, BitmapType::BwRl32, BitmapType::Gray,
    BitmapType::Rgb, BitmapType::Cmyk,  BitmapType::BwRl64, BitmapType::Ycc,
};

// The type's name in test names.
inline std::string TypeLabel(BitmapType type) {
  static const char* const kNames[] = {"Bw",  "BwMll", "BwRl32", "Gray",
                                       "Rgb", "Cmyk",  "BwRl64", "Ycc"};
  return kNames[static_cast<int>(type)];
}

inline bool IsBilevelType(BitmapType type) {
  return type == BitmapType::Bw || type == BitmapType::BwMll || type == BitmapType::BwRl32 ||
         type == BitmapType::BwRl64;
}

// A page with something for every code to do: white, stripes, a halftone band and noise,
// varied by `seed`.
inline Bytes HostilePage(std::size_t size, std::uint32_t seed = 1) {
  Bytes page(size, 0);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    switch ((i / 96 + seed) % 6) {
      case 1:
        page[i] = 0xFF;
        break;
      case 2:
        page[i] = (i / 8) % 2 ? 0xAA : 0x55;
        break;
      case 3:
        page[i] = static_cast<std::uint8_t>(0xF0 >> (i % 4));
        break;
      case 4:
        state = state * 1103515245u + 12345u;
        page[i] = static_cast<std::uint8_t>(state >> 16);
        break;
      default:
        break;
    }
  }
  return page;
}

// A complete stream written by the library, with the record that wrote it and the pixels.
struct WrittenBitmap {
  Bytes stream;
  BitmapInfo info;
  Bytes pixels;  // the record's size in bytes (getBufferSize for MLL, which needs one more line)
};

// Writes a width x height bitmap of `type` (CMYK: 4 bytes per pixel) with prepareInfo and
// writeData.
inline WrittenBitmap WriteBitmap(BitmapType type, std::int32_t width, std::int32_t height,
                                 std::uint32_t seed = 1) {
  const auto format = IBitmapFormat::GetFormat(type);
  WrittenBitmap w;
  w.info = MakeInfo(width, height, type);
  w.info.setBitmapId(42);
  if (type == BitmapType::Cmyk) w.info.setSize(4 * width * height);
  format->prepareInfo(w.info);
  w.pixels = HostilePage(static_cast<std::size_t>(format->getBufferSize(w.info)), seed);
  Bytes data = w.pixels;
  auto stream = MakeStream();
  format->writeData(stream, w.info, data.data());
  w.stream = stream->bytes();
  w.pixels.resize(static_cast<std::size_t>(w.info.getSize()));
  return w;
}

// A stream whose reads deliver at most `limit` bytes of each request, leaving the rest of the
// caller's buffer as it was: what a stream short of data, or a slow device, may do.
class HostileShortReadStream : public kiv::ctlrsvc::bmm::IBitmapStream {
 public:
  HostileShortReadStream(Bytes bytes, std::int32_t limit)
      : bytes_(std::move(bytes)), limit_(limit) {}
  std::int32_t getSize() override { return static_cast<std::int32_t>(bytes_.size()); }
  bool seek(std::int32_t offset) override {
    if (offset < 0) return false;
    position_ = offset;
    return true;
  }
  std::int32_t read(void* buffer, std::int32_t count) override {
    const std::int64_t left = std::max<std::int64_t>(0, std::int64_t(bytes_.size()) - position_);
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>({count, limit_, left}));
    if (n > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
    position_ += std::max(n, 0);
    return std::max(n, 0);
  }
  std::int32_t write(const void*, std::int32_t) override { return 0; }

 private:
  Bytes bytes_;
  std::int32_t limit_;
  std::int32_t position_ = 0;
};

}  // namespace bmm_test

#endif  // BMM_TEST_HOSTILE_SUPPORT_H_
