// The MLL codec's AVX2 path: the band steps of bmm_mll_kernels.inc compiled for processors
// with AVX2, chosen at run time (MllChosenPath). Every header is included before the target is
// switched, so that the inline functions they define stay compiled for the build's own target
// and no AVX2 code reaches a function that other files share.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bmm/bmm_bytes.h"
#include "bmm_mll_codec.h"
#include "bmm_mll_paths.h"

#if BMM_MLL_HAVE_AVX2
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#define BMM_MLL_SSE2 1
#define BMM_MLL_AVX2 1
#define BMM_MLL_PATH avx2
#include "bmm_mll_kernels.inc"  // NOLINT(bugprone-suspicious-include)

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // BMM_MLL_HAVE_AVX2
