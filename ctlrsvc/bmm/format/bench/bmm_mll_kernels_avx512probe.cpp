// The MLL codec's band kernels compiled once more, for AVX-512 (F, BW, VL, VBMI, VBMI2 with BMI1
// and BMI2), in the namespace avx512probe, for bmm_mll_block_bench to measure beside the AVX2
// path. The headers come first, built for the build's own processor, so that the copies of their
// inline functions the linker may keep from this object run everywhere; the target switches only
// for the kernels' own code, whose AVX2 switch (bmm_path_begin.inc) adds to it.
#include <emmintrin.h>
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bmm/bmm_bytes.h"
#include "bmm_mll_codec.h"
#include "bmm_mll_paths.h"

#if defined(__clang__)
#pragma clang attribute push(                                                                  \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,avx2"))), \
    apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2")
#endif

#include "bmm_mll_kernels.cpp"  // NOLINT(bugprone-suspicious-include)

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
