// The run-length coder's processor paths, for the codec's dispatch, the tests and the
// benchmarks. Every path produces the same bytes; they differ in the widest moves they use.
#ifndef BMM_CODEC_BMM_RL_CODEC_INTERNAL_H_
#define BMM_CODEC_BMM_RL_CODEC_INTERNAL_H_

#include <cstdint>
#include <vector>

#include "bmm_rl_codec.h"

namespace kiv::ctlrsvc::bmm::rl_internal {

// One path: a windowed RlCompress call and one RlDecoder::decode step.
struct Kernels {
  int (*compress)(const RlWindow& window, std::int32_t wordsPerRow, std::int32_t rows,
                  std::int32_t& position, void* output, std::int32_t capacity,
                  std::int32_t& chunkWords, std::int32_t& totalWords);
  std::int32_t (*decode)(RlDecoder::State& state, const void* input, std::int32_t inputWords,
                         bool last, void* output, std::int64_t outputWords, const void* history);
};

// Plain C++, on every processor.
const Kernels& PortableKernels();
#if defined(__x86_64__)
// SSE2 compares and moves (every x86-64 processor has them).
const Kernels& Sse2Kernels();
// AVX2 compares and moves, with BMI1 bit counts. Call only when HasAvx2Path() is true.
const Kernels& Avx2Kernels();
bool HasAvx2Path();
#endif

struct Path {
  const char* name;
  const Kernels* kernels;
};

// The paths this processor can run, the plain one first; the last is the one the codec uses.
std::vector<Path> AvailablePaths();

// A decoder's state before its first step, for a page of (pixelWidth / 32) x rows words.
RlDecoder::State StartState(std::int32_t pixelWidth, std::int32_t rows);

// The path the codec uses, chosen once by a processor check.
const Kernels& ActiveKernels();

}  // namespace kiv::ctlrsvc::bmm::rl_internal

#endif  // BMM_CODEC_BMM_RL_CODEC_INTERNAL_H_
