// The band steps of the MLL codec's processor paths, one table per path (bmm_mll_kernels.cpp,
// compiled once for each). For the codec's own sources only.
#ifndef BMM_CODEC_BMM_MLL_PATHS_H_
#define BMM_CODEC_BMM_MLL_PATHS_H_

#include <cstddef>
#include <cstdint>

#include "bmm_mll_codec.h"

namespace kiv::ctlrsvc::bmm {

// Scanlines per band, and the words a held band needs past W x 256 for the fills of its runs
// (the steps check both against their own).
inline constexpr std::int32_t kMllBandLines = 256;
inline constexpr std::size_t kMllTileSlack = 40;

struct MllKernels {
  // Codes one band of `lines` scanlines of `words` words at `band`, appending to `out`.
  void (*compressBand)(MllCompressCarry& carry, std::uint8_t* out, std::size_t words,
                       const std::uint8_t* band, std::int32_t lines);
  // Codes one band of `lines` scanlines of `words` words, every word 0, reading nothing.
  void (*compressWhiteBand)(MllCompressCarry& carry, std::uint8_t* out, std::size_t words,
                            std::int32_t lines);
  // Decodes one band into the scanlines at `out` (stride 4 x words).
  MllStatus (*decodeBand)(MllDecompressCarry& carry, std::size_t words, std::uint8_t* out,
                          std::int32_t lines, const std::uint8_t* in, std::size_t bytes,
                          std::size_t& used);
  // Decodes one band into `held`, in column order.
  MllStatus (*decodeBandHeld)(MllDecompressCarry& carry, std::size_t words, std::uint32_t* held,
                              std::int32_t lines, const std::uint8_t* in, std::size_t bytes,
                              std::size_t& used);
  // Walks one band's codes as decodeBand does, writing no word: the carry and `used` as
  // decodeBand leaves them, the same status.
  MllStatus (*scanBand)(MllDecompressCarry& carry, std::size_t words, std::int32_t lines,
                        const std::uint8_t* in, std::size_t bytes, std::size_t& used);
  // Writes lines of a held band out.
  void (*takeHeldLines)(const std::uint32_t* held, std::size_t words, std::int32_t firstLine,
                        std::int32_t lines, std::uint8_t* out, std::size_t stride);
};

// One table per path of the build's list (bmm_codec_kernels), in the path's namespace.
namespace portable {
extern const MllKernels kKernels;
}
namespace sse2 {
extern const MllKernels kKernels;
}
namespace avx2 {
extern const MllKernels kKernels;
}

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_CODEC_BMM_MLL_PATHS_H_
