// The kernels the benchmarks time, behind one small interface each: the library's two codecs
// (when this build has them), LZ4 (when installed) and the CRC. Each compressor leaves its
// whole output in `out` and returns its size in bytes; each decompressor fills the page.
#ifndef BMM_BENCH_BENCH_CODECS_H_
#define BMM_BENCH_BENCH_CODECS_H_

#include <cstdint>
#include <vector>

// CMake defines BMM_BENCH_HAVE_RL and BMM_BENCH_HAVE_MLL when the codecs are in the tree.
#if defined(BMM_BENCH_HAVE_RL)
#include "bmm_rl_codec.h"
#endif
#if defined(BMM_BENCH_HAVE_MLL)
#include "bmm_mll_codec.h"
#endif
#if defined(BMM_BENCH_HAVE_LZ4)
#include <lz4.h>
#endif

namespace bmm_bench {

using Bytes = std::vector<std::uint8_t>;

constexpr bool kHaveRl =
#if defined(BMM_BENCH_HAVE_RL)
    true;
#else
    false;
#endif
constexpr bool kHaveMll =
#if defined(BMM_BENCH_HAVE_MLL)
    true;
#else
    false;
#endif
constexpr bool kHaveLz4 =
#if defined(BMM_BENCH_HAVE_LZ4)
    true;
#else
    false;
#endif

// The run-length compressor driven as the format drives it: chunk by chunk through one buffer
// of 65536 words. With `keep`, the chunks are gathered in `out`; without, only counted (the
// format writes each chunk away the moment it is made).
inline std::int64_t RlCompressPage(const std::uint8_t* page, std::int32_t width,
                                   std::int32_t height, std::vector<std::uint32_t>& chunk,
                                   Bytes* keep) {
#if defined(BMM_BENCH_HAVE_RL)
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
#else
  (void)page, (void)width, (void)height, (void)chunk, (void)keep;
  return -1;
#endif
}

// `compressed` holds whole words (RlCompressPage's output).
inline void RlDecompressPage(std::uint8_t* page, std::int32_t width, std::int32_t height,
                             const Bytes& compressed) {
#if defined(BMM_BENCH_HAVE_RL)
  kiv::ctlrsvc::bmm::RlDecompress(page, width, height, compressed.data(),
                                  static_cast<std::int32_t>(compressed.size() / 4));
#else
  (void)page, (void)width, (void)height, (void)compressed;
#endif
}

// `work` holds the page and one scanline more (the compressor's stop row); `out` is sized here
// for the worst case.
inline std::int64_t MllCompressPage(Bytes& work, std::int32_t width, std::int32_t height,
                                    Bytes& out) {
#if defined(BMM_BENCH_HAVE_MLL)
  const std::size_t size = static_cast<std::size_t>(width / 8) * height;
  out.resize(size + size / 4 + 64);
  return kiv::ctlrsvc::bmm::MllCompress(work.data(), width, height, out.data());
#else
  (void)work, (void)width, (void)height, (void)out;
  return -1;
#endif
}

inline void MllDecompressPage(std::uint8_t* page, std::int32_t width, std::int32_t height,
                              const Bytes& compressed, std::int64_t compressedBytes) {
#if defined(BMM_BENCH_HAVE_MLL)
  kiv::ctlrsvc::bmm::MllDecompress(page, width, height, compressed.data(),
                                   static_cast<std::int32_t>(compressedBytes));
#else
  (void)page, (void)width, (void)height, (void)compressed, (void)compressedBytes;
#endif
}

inline std::int64_t Lz4Compress(const std::uint8_t* data, std::size_t size, Bytes& out) {
#if defined(BMM_BENCH_HAVE_LZ4)
  out.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(size))));
  return LZ4_compress_default(reinterpret_cast<const char*>(data),
                              reinterpret_cast<char*>(out.data()), static_cast<int>(size),
                              static_cast<int>(out.size()));
#else
  (void)data, (void)size, (void)out;
  return -1;
#endif
}

inline void Lz4Decompress(std::uint8_t* data, std::size_t size, const Bytes& compressed,
                          std::int64_t compressedBytes) {
#if defined(BMM_BENCH_HAVE_LZ4)
  LZ4_decompress_safe(reinterpret_cast<const char*>(compressed.data()),
                      reinterpret_cast<char*>(data), static_cast<int>(compressedBytes),
                      static_cast<int>(size));
#else
  (void)data, (void)size, (void)compressed, (void)compressedBytes;
#endif
}

}  // namespace bmm_bench

#endif  // BMM_BENCH_BENCH_CODECS_H_
