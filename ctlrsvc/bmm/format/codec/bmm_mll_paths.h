// The band steps of the MLL codec's code paths, one table per path (bmm_mll_kernels.inc,
// compiled once for each). For the codec's own sources only.
#ifndef BMM_CODEC_BMM_MLL_PATHS_H_
#define BMM_CODEC_BMM_MLL_PATHS_H_

#include <cstddef>
#include <cstdint>

#include "bmm_mll_codec.h"

// The AVX2 path is built where the compiler can make code for a processor the build does not
// target (x86 with the GNU attributes); it runs where the processor has AVX2.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define BMM_MLL_HAVE_AVX2 1
#else
#define BMM_MLL_HAVE_AVX2 0
#endif

namespace kiv::ctlrsvc::bmm {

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
  // Writes lines of a held band out.
  void (*takeHeldLines)(const std::uint32_t* held, std::size_t words, std::int32_t firstLine,
                        std::int32_t lines, std::uint8_t* out, std::size_t stride);
};

namespace portable {
extern const MllKernels kKernels;
}
namespace sse2 {
extern const MllKernels kKernels;  // defined where the build has SSE2
}
namespace avx2 {
extern const MllKernels kKernels;  // defined where the build can make AVX2 code
}

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_CODEC_BMM_MLL_PATHS_H_
