// The MLL codec's band steps (bmm_mll_kernels.inc) on one processor path: the build compiles
// this file once per path (bmm_codec_kernels), and bmm_mll_codec.cpp picks a path's table.
// The steps have internal linkage; the path's table of them is the one name it exports.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bmm/bmm_bytes.h"
#include "bmm_mll_codec.h"
#include "bmm_mll_paths.h"

#if BMM_PATH_SSE2
#include <emmintrin.h>
#endif
#if BMM_PATH_AVX2
#include <immintrin.h>
#endif

#include "bmm_path_begin.inc"  // NOLINT(bugprone-suspicious-include)

#define BMM_MLL_SSE2 BMM_PATH_SSE2
#define BMM_MLL_AVX2 BMM_PATH_AVX2

namespace kiv::ctlrsvc::bmm::BMM_PATH {

namespace {
#include "bmm_mll_kernels.inc"  // NOLINT(bugprone-suspicious-include)
}  // namespace

// The codec's dispatch sizes its buffers by these.
static_assert(kBandLines == kMllBandLines);
static_assert(kTileSlack == kMllTileSlack);

extern const MllKernels kKernels = {&CompressBand,   &CompressWhiteBand, &DecodeBandOut,
                                    &DecodeBandHeld, &ScanBand,          &TakeHeldLines};

}  // namespace kiv::ctlrsvc::bmm::BMM_PATH

#include "bmm_path_end.inc"  // NOLINT(bugprone-suspicious-include)
