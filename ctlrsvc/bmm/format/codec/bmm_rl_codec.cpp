// The run-length codec's entry points: each hands the call to the processor path chosen once
// at run time (bmm_rl_kernels.cpp, compiled once per path).
#include "bmm_rl_codec.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "bmm/bmm_bytes.h"
#include "bmm_rl_codec_internal.h"

namespace kiv::ctlrsvc::bmm {

namespace rl_internal {

namespace {

// The run-length kernels of each path, for KernelsOf.
struct RlTables {
  static const RlKernels& Portable() { return portable::kKernels; }
  static const RlKernels& Sse2() { return sse2::kKernels; }
  static const RlKernels& Avx2() { return avx2::kKernels; }
};

}  // namespace

std::vector<Path> AvailablePaths() {
  std::vector<Path> paths;
  // Each entry pairs a path's name with a pointer to its kernel table, which is not copied.
  for (CodecPath path : CodecPaths())
    paths.push_back({CodecPathName(path), &KernelsOf<RlTables>(path)});
  return paths;
}

// The table is looked up on the first call and kept in a local static, which C++ initialises once
// even when threads race. The path is therefore fixed for the rest of the process.
const RlKernels& ActiveKernels() {
  static const RlKernels& kernels = KernelsOf<RlTables>(CodecChosenPath());
  return kernels;
}

// The remainder of the width is dropped: 100 pixels give w = 3 and 12 bytes per row. With no whole
// word or no row, total and rowBytes keep their defaults. w is 64-bit so that w * rows cannot
// wrap.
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
  // A bitmap held whole is passed as a window starting at word 0, so both overloads run the same
  // kernel.
  return rl_internal::ActiveKernels().compress(RlWindow{source, 0, INT32_MAX}, wordsPerRow, rows,
                                               position, output, capacity, chunkWords, totalWords);
}

int RlCompress(const RlWindow& window, std::int32_t wordsPerRow, std::int32_t rows,
               std::int32_t& position, void* output, std::int32_t capacity,
               std::int32_t& chunkWords, std::int32_t& totalWords) {
  return rl_internal::ActiveKernels().compress(window, wordsPerRow, rows, position, output,
                                               capacity, chunkWords, totalWords);
}

using rl_internal::InputReach;
using rl_internal::kFillWords;
using rl_internal::LookBack;

std::int32_t RlWindowFirst(std::int32_t wordsPerRow, std::int32_t position) {
  return std::max(0, position - LookBack(wordsPerRow));
}

std::int32_t RlWindowEnd(std::int32_t wordsPerRow, std::int32_t rows, std::int32_t position,
                         std::int32_t capacity) {
  // Each sign is tested on its own because two negative sizes would multiply to a positive count:
  // -2 x -3 would give 6 words instead of 0.
  const std::int64_t n = wordsPerRow < 0 || rows < 0 ? 0 : std::int64_t{wordsPerRow} * rows;
  return static_cast<std::int32_t>(std::min<std::int64_t>(
      {std::int64_t{position} + InputReach(wordsPerRow, capacity) + kFillWords, n, INT32_MAX}));
}

// Covers the span from RlWindowFirst to RlWindowEnd at whatever position, since clamping to the
// bitmap only shortens it.
std::int32_t RlWindowWords(std::int32_t wordsPerRow, std::int32_t capacity) {
  return LookBack(wordsPerRow) + InputReach(wordsPerRow, capacity) + kFillWords;
}

std::uint32_t RlFoldChecksum(std::uint32_t checksum, const void* words, std::int32_t count) {
  return rl_internal::ActiveKernels().fold(checksum, words, count);
}

RlCompressor::RlCompressor(std::int32_t wordsPerRow, std::int32_t rows, bool fold) {
  state_.wordsPerRow = wordsPerRow;
  state_.rows = rows;
  const std::int64_t n = wordsPerRow > 0 && rows > 0 ? std::int64_t{wordsPerRow} * rows : 0;
  // Positions are 32-bit, so the word count is capped at what they can reach.
  state_.words = std::min<std::int64_t>(n, INT32_MAX);
  state_.fold = fold;
}

std::int64_t RlCompressor::windowWords() const {
  return std::min<std::int64_t>(state_.words, RlWindowWords(state_.wordsPerRow, kRlChunkWords));
}

// Depends on the current position, so ask again before each chunk.
std::int64_t RlCompressor::readEnd() const {
  return std::min<std::int64_t>(
      state_.words, RlWindowEnd(state_.wordsPerRow, state_.rows, state_.position, kRlChunkWords));
}

// The window must reach readEnd() as it stands before the call, and `chunk` needs room for
// kRlChunkWords words. The call moves the position, so keepFrom() afterwards tells which earlier
// words the next chunk can still look back to.
std::int32_t RlCompressor::codeChunk(const RlWindow& window, void* chunk) {
  State& s = state_;
  s.more = RlCompress(window, s.wordsPerRow, s.rows, s.position, chunk, kRlChunkWords, s.chunkWords,
                      s.totalWords) == 1;
  // The checksum runs over the coded words, not the bitmap's, and carries on from chunk to chunk.
  // It has to follow RlCompress, which sets chunkWords.
  if (s.fold) s.checksum = RlFoldChecksum(s.checksum, chunk, s.chunkWords);
  return s.chunkWords;
}

std::int32_t RlCompressor::keepFrom() const {
  return RlWindowFirst(state_.wordsPerRow, state_.position);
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
  const std::int32_t used = rl_internal::ActiveKernels().decode(state_, input, inputWords, last,
                                                                output, outputWords, history);
  // Sums the input words over all calls, while the return value covers this call alone.
  state_.used += used;
  return used;
}

// Accepts 16 or 20 padding tokens, then zeros filling the control word. With three tokens held as
// 0x20202000, three words of 0x20202020 bring the count to 15 and 0x20000000 makes it 16. On
// failure the second value is the offending word's index in `rest`, -1 for the control word
// already held, or restWords when only a total is wrong.
RlCodeEnd CheckRlCodeEnd(const RlDecoder::State& state, const void* rest, std::int32_t heldWords,
                         std::int64_t restWords, std::int64_t streamWords) {
  constexpr unsigned kPadding = 0x20;
  int padding = 0;  // padding tokens seen
  // The tokens left in the control word held: padding, or the 0 of unused positions behind it.
  bool ended = false;  // an unused position was seen: no token may follow
  for (int i = 0; i < state.tokens; ++i) {
    const unsigned token = (state.control >> (24 - 8 * i)) & 0xFF;
    if (token == kPadding && !ended) {
      // A 0 counts as an unused position only after some padding; before that it is an ordinary
      // token, and the end is refused.
      ++padding;
    } else if (token == 0 && padding > 0) {
      ended = true;
    } else {
      return {false, -1};
    }
  }
  const auto* bytes = static_cast<const std::uint8_t*>(rest);
  const std::int64_t held = std::min<std::int64_t>(heldWords, restWords);
  for (std::int64_t w = 0; w < restWords; ++w) {
    // Words past `held` are not read; the first of them is reported as the failure. `ended`
    // carries over from the held control word, so unused positions there allow no further word.
    if (ended || w >= held) return {false, w};
    const std::uint32_t word = LoadLe32(bytes + 4 * w);
    for (int i = 0; i < 4; ++i) {
      const unsigned token = (word >> (24 - 8 * i)) & 0xFF;
      if (token == kPadding && !ended) {
        ++padding;
      } else if (token == 0 && padding > 0) {
        ended = true;
      } else {
        return {false, w};
      }
    }
    if (padding > 20) return {false, w};
  }
  // Too few tokens show only here: after 12, no single word is at fault, so the index is the end
  // of the rest.
  if (padding != 16 && padding != 20) return {false, restWords};
  // 20 tokens only where 16 would have made the word count odd: the count is even either way.
  if (streamWords % 2 != 0) return {false, restWords};
  return {true, 0};
}

// The whole stream goes through one decode call, marked as the last, with room for the full bitmap
// and no separate history.
RlStatus RlDecompress(void* output, std::int32_t pixelWidth, std::int32_t rows,
                      const void* compressed, std::int32_t compressedWords) {
  RlDecoder decoder(pixelWidth, rows);
  decoder.decode(compressed, compressedWords, true, output, decoder.words(), nullptr);
  return decoder.status();
}

}  // namespace kiv::ctlrsvc::bmm
