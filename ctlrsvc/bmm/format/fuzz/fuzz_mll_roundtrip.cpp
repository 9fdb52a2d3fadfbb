// MllCompress and MllDecompress round trip on an arbitrary bitmap, on every code path this
// processor runs.
//
// Input: a byte choosing the width (32 x (byte % 16) pixels), a little-endian 16-bit height
// (taken modulo 1100, so bitmaps cross band boundaries), then words that fill the bitmap and
// its extra scanline, repeated cyclically (no words: all zero).
//
// Contract checked: the code fits MllCompressBound bytes (an exactly sized block), the caller's
// bitmap, the extra scanline the format hands over included, is left as it was, every path
// gives the portable path's bytes, and decompressing gives the bitmap back exactly.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bmm_mll_codec.h"
#include "fuzz_support.h"

namespace bmm = kiv::ctlrsvc::bmm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bmm_fuzz::Input input(data, size);
  const std::int32_t width = 32 * (input.u8() % 16);
  const std::int32_t height = input.u16() % 1100;
  const std::size_t perRow = static_cast<std::size_t>(width / 32);
  const std::size_t words = perRow * static_cast<std::size_t>(height + 1);

  bmm_fuzz::ExactBuffer bitmap(words * 4);
  bmm_fuzz::FillCyclic(bitmap, input.rest(), input.restSize());
  bmm_fuzz::ExactBuffer original(bitmap.data(), bitmap.size());

  const std::int64_t bound = bmm::MllCompressBound(width, height);
  const std::size_t bitmapBytes = perRow * static_cast<std::size_t>(height) * 4;
  bmm_fuzz::ExactBuffer first(static_cast<std::size_t>(bound));
  std::int32_t firstSize = -1;
  for (bmm::CodecPath path : bmm::CodecPaths()) {
    bmm_fuzz::ExactBuffer code(static_cast<std::size_t>(bound));
    const std::int32_t n = bmm::MllCompressWith(path, bitmap.data(), width, height, code.data());
    if (n < 4 || n > bound || n % 4 != 0) bmm_fuzz::Fail("MllCompress length");
    if (bitmap.size() != 0 && std::memcmp(bitmap.data(), original.data(), bitmap.size()) != 0)
      bmm_fuzz::Fail("MllCompress changed the caller's bitmap");
    if (firstSize < 0) {
      firstSize = n;
      std::memcpy(first.data(), code.data(), static_cast<std::size_t>(n));
    } else if (n != firstSize ||
               std::memcmp(code.data(), first.data(), static_cast<std::size_t>(n)) != 0) {
      bmm_fuzz::Fail("the code paths' streams differ");
    }
    bmm_fuzz::ExactBuffer decoded(bitmapBytes);
    bmm_fuzz::ExactBuffer stream(code.data(), static_cast<std::size_t>(n));
    if (bmm::MllDecompressWith(path, decoded.data(), width, height, stream.data(), n) !=
        bmm::MllStatus::kOk)
      bmm_fuzz::Fail("MllDecompress refused MllCompress's output");
    if (bitmapBytes != 0 && std::memcmp(decoded.data(), original.data(), bitmapBytes) != 0)
      bmm_fuzz::Fail("round trip changed the bitmap");
  }
  return 0;
}
