// Helpers shared by the library's tests.
#ifndef BMM_TEST_TEST_SUPPORT_H_
#define BMM_TEST_TEST_SUPPORT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bmm/ibitmap_format.h"
#include "bmm/memory_bitmap_stream.h"
#include "dus/capture.h"

namespace bmm_test {

using kiv::ctlrsvc::bmm::IBitmapFormat;
using kiv::ctlrsvc::bmm::MemoryBitmapStream;
using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;
using Bytes = std::vector<std::uint8_t>;

inline std::shared_ptr<MemoryBitmapStream> MakeStream(Bytes bytes = {}) {
  return std::make_shared<MemoryBitmapStream>(std::move(bytes));
}

inline BitmapInfo MakeInfo(std::int32_t width, std::int32_t height,
                           BitmapType type = BitmapType::Bw) {
  BitmapInfo info;
  info.setType(type);
  info.setPixelWidth(width);
  info.setPixelHeight(height);
  return info;
}

// The one fatal report or trace a call produced, as "text" strings.
using Texts = std::vector<std::string>;

}  // namespace bmm_test

#endif  // BMM_TEST_TEST_SUPPORT_H_
