// The run-length coder's processor paths, for the codec's dispatch, the tests and the
// benchmarks. Every path produces the same bytes; they differ in the widest moves they use.
#ifndef BMM_CODEC_BMM_RL_CODEC_INTERNAL_H_
#define BMM_CODEC_BMM_RL_CODEC_INTERNAL_H_

#include <cstdint>
#include <vector>

#include "bmm_codec_paths.h"
#include "bmm_rl_codec.h"

namespace kiv::ctlrsvc::bmm::rl_internal {

// The bounds of one compression call, shared by the paths' chunk coder and the window a writer
// holds for it. Internal linkage: every path object keeps its own copy.
namespace {

// Rows of this many words and more are coded with copies; narrower ones word by word.
constexpr std::int32_t kWideRow = 32;

// How far past its position a call of `capacity` words codes (its input limit): what the chunk
// is certain to hold whatever the words are. A literal word costs its word and a quarter of a
// control word; a narrow row, a token per word.
constexpr std::int32_t InputReach(std::int32_t wordsPerRow, std::int32_t capacity) {
  const std::int32_t margin = wordsPerRow >= kWideRow ? 7 + capacity / 100 : 6 + (capacity + 2) / 3;
  return capacity - margin;
}
static_assert(InputReach(kWideRow, 65536) == 64874 && InputReach(1, 65536) == 43684);

// The words the fill of the last control word may code past the input limit.
constexpr std::int32_t kFillWords = 3;

// How far back a call looks: an up copy one row, a back copy at most 32 words.
constexpr std::int32_t LookBack(std::int32_t wordsPerRow) {
  return wordsPerRow > 32 ? wordsPerRow : 32;
}

}  // namespace

// One path: a windowed RlCompress call and one RlDecoder::decode step.
struct RlKernels {
  int (*compress)(const RlWindow& window, std::int32_t wordsPerRow, std::int32_t rows,
                  std::int32_t& position, void* output, std::int32_t capacity,
                  std::int32_t& chunkWords, std::int32_t& totalWords);
  std::int32_t (*decode)(RlDecoder::State& state, const void* input, std::int32_t inputWords,
                         bool last, void* output, std::int64_t outputWords, const void* history);
  // RlFoldChecksum.
  std::uint32_t (*fold)(std::uint32_t checksum, const void* words, std::int32_t count);
};

// One table per path of the build's list (bmm_codec_kernels), in the path's namespace.
namespace portable {
extern const RlKernels kKernels;
}
namespace sse2 {
extern const RlKernels kKernels;
}
namespace avx2 {
extern const RlKernels kKernels;
}

struct Path {
  const char* name;
  const RlKernels* kernels;
};

// The paths this processor can run (CodecPaths()), the plain one first; the last is the one the
// codec uses.
std::vector<Path> AvailablePaths();

// A decoder's state before its first step, for a page of (pixelWidth / 32) x rows words.
RlDecoder::State StartState(std::int32_t pixelWidth, std::int32_t rows);

// The path the codec uses: CodecChosenPath()'s.
const RlKernels& ActiveKernels();

}  // namespace kiv::ctlrsvc::bmm::rl_internal

#endif  // BMM_CODEC_BMM_RL_CODEC_INTERNAL_H_
