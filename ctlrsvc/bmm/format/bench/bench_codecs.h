// The kernels the benchmarks time, behind one small interface each: the library's two codecs
// and LZ4, the yardstick. Each compressor leaves its whole output in `out` and returns its size
// in bytes; each decompressor fills the page.
#ifndef BMM_BENCH_BENCH_CODECS_H_
#define BMM_BENCH_BENCH_CODECS_H_

#include <lz4.h>

#include <cstdint>
#include <vector>

#include "bmm_mll_codec.h"
#include "bmm_rl_codec.h"

namespace bmm_bench {

using Bytes = std::vector<std::uint8_t>;

// The run-length compressor driven as the format drives it: chunk by chunk through one buffer
// of 65536 words. With `keep`, the chunks are gathered in `out`; without, only counted (the
// format writes each chunk away the moment it is made).
inline std::int64_t RlCompressPage(const std::uint8_t* page, std::int32_t width,
                                   std::int32_t height, std::vector<std::uint32_t>& chunk,
                                   Bytes* keep) {
  using namespace kiv::ctlrsvc::bmm;
  constexpr std::int32_t kCapacity = 65536;
  chunk.resize(kCapacity);
  std::int32_t position = 0, chunkWords = 0, totalWords = 0;
  if (keep != nullptr) keep->clear();
  for (;;) {
    const int more = RlCompress(page, width / 32, height, position, chunk.data(), kCapacity,
                                chunkWords, totalWords);
    if (keep != nullptr) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.data());
      keep->insert(keep->end(), bytes, bytes + 4 * static_cast<std::size_t>(chunkWords));
    }
    if (more != 1) break;
  }
  return std::int64_t{totalWords} * 4;
}

// `compressed` holds whole words (RlCompressPage's output).
inline void RlDecompressPage(std::uint8_t* page, std::int32_t width, std::int32_t height,
                             const Bytes& compressed) {
  kiv::ctlrsvc::bmm::RlDecompress(page, width, height, compressed.data(),
                                  static_cast<std::int32_t>(compressed.size() / 4));
}

// `work` holds the page and one scanline more (the compressor's stop row); `out` is sized here
// for the worst case.
inline std::int64_t MllCompressPage(Bytes& work, std::int32_t width, std::int32_t height,
                                    Bytes& out) {
  const std::size_t size = static_cast<std::size_t>(width / 8) * height;
  out.resize(size + size / 4 + 64);
  return kiv::ctlrsvc::bmm::MllCompress(work.data(), width, height, out.data());
}

inline void MllDecompressPage(std::uint8_t* page, std::int32_t width, std::int32_t height,
                              const Bytes& compressed, std::int64_t compressedBytes) {
  kiv::ctlrsvc::bmm::MllDecompress(page, width, height, compressed.data(),
                                   static_cast<std::int32_t>(compressedBytes));
}

inline std::int64_t Lz4Compress(const std::uint8_t* data, std::size_t size, Bytes& out) {
  out.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(size))));
  return LZ4_compress_default(reinterpret_cast<const char*>(data),
                              reinterpret_cast<char*>(out.data()), static_cast<int>(size),
                              static_cast<int>(out.size()));
}

inline void Lz4Decompress(std::uint8_t* data, std::size_t size, const Bytes& compressed,
                          std::int64_t compressedBytes) {
  LZ4_decompress_safe(reinterpret_cast<const char*>(compressed.data()),
                      reinterpret_cast<char*>(data), static_cast<int>(compressedBytes),
                      static_cast<int>(size));
}

}  // namespace bmm_bench

#endif  // BMM_BENCH_BENCH_CODECS_H_
