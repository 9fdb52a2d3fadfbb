// The run-length codec's entry points: each hands the call to the processor path chosen once
// at run time (bmm_rl_kernels.cpp, compiled once per path).
#include "bmm_rl_codec.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "bmm_rl_codec_internal.h"

namespace kiv::ctlrsvc::bmm {

namespace rl_internal {

std::vector<Path> AvailablePaths() {
  std::vector<Path> paths{{"portable", &PortableKernels()}};
#if defined(__x86_64__)
  paths.push_back({"sse2", &Sse2Kernels()});
#endif
  return paths;
}

const Kernels& ActiveKernels() {
#if defined(__x86_64__)
  return Sse2Kernels();
#else
  return PortableKernels();
#endif
}

RlDecoder::State StartState(std::int32_t pixelWidth, std::int32_t rows) {
  RlDecoder::State state;
  const std::int64_t w = pixelWidth / 32;
  if (w > 0 && rows > 0) {
    state.total = w * rows;
    state.rowBytes = 4 * w;
  }
  state.historyWords = RlHistoryWords(pixelWidth);
  return state;
}

}  // namespace rl_internal

int RlCompress(const void* source, std::int32_t wordsPerRow, std::int32_t rows,
               std::int32_t& position, void* output, std::int32_t capacity,
               std::int32_t& chunkWords, std::int32_t& totalWords) {
  return rl_internal::ActiveKernels().compress(RlWindow{source, 0, INT32_MAX}, wordsPerRow, rows,
                                               position, output, capacity, chunkWords, totalWords);
}

int RlCompress(const RlWindow& window, std::int32_t wordsPerRow, std::int32_t rows,
               std::int32_t& position, void* output, std::int32_t capacity,
               std::int32_t& chunkWords, std::int32_t& totalWords) {
  return rl_internal::ActiveKernels().compress(window, wordsPerRow, rows, position, output,
                                               capacity, chunkWords, totalWords);
}

std::int32_t RlWindowFirst(std::int32_t wordsPerRow, std::int32_t position) {
  // An up copy reads one row back, a back copy at most 32 words.
  return std::max(0, position - std::max(wordsPerRow, 32));
}

std::int32_t RlWindowEnd(std::int32_t wordsPerRow, std::int32_t rows, std::int32_t position,
                         std::int32_t capacity) {
  const std::int64_t n = wordsPerRow < 0 || rows < 0 ? 0 : std::int64_t{wordsPerRow} * rows;
  const std::int32_t margin = wordsPerRow >= 32 ? 7 + capacity / 100 : 6 + (capacity + 2) / 3;
  // The input limit, and the three words the fill of the last control word may code past it.
  return static_cast<std::int32_t>(
      std::min<std::int64_t>({std::int64_t{position} + capacity - margin + 3, n, INT32_MAX}));
}

const char* RlStatusText(RlStatus status) {
  switch (status) {
    case RlStatus::kOk:
      return "ok";
    case RlStatus::kTruncated:
      return "truncated";
    case RlStatus::kOverrun:
      return "run past end of bitmap";
    case RlStatus::kBeforeStart:
      return "copy before start of bitmap";
  }
  return "unknown";
}

RlDecoder::RlDecoder(std::int32_t pixelWidth, std::int32_t rows)
    : state_(rl_internal::StartState(pixelWidth, rows)) {}

std::int32_t RlDecoder::decode(const void* input, std::int32_t inputWords, bool last, void* output,
                               std::int64_t outputWords, const void* history) {
  return rl_internal::ActiveKernels().decode(state_, input, inputWords, last, output, outputWords,
                                             history);
}

RlStatus RlDecompress(void* output, std::int32_t pixelWidth, std::int32_t rows,
                      const void* compressed, std::int32_t compressedWords) {
  RlDecoder decoder(pixelWidth, rows);
  decoder.decode(compressed, compressedWords, true, output, decoder.words(), nullptr);
  return decoder.status();
}

}  // namespace kiv::ctlrsvc::bmm
