// RlCompress and RlDecompress round trip on an arbitrary bitmap, through small chunks.
//
// Input: words per row (a byte, 1 to 96), rows (a little-endian 16-bit value, 0 to 1023), the
// chunk capacity (a little-endian 16-bit value, 200 to 4295 words: small, so the chunk logic
// runs many times), then words that fill the bitmap, repeated cyclically (no words: all zero).
//
// Contract checked: every chunk fits the capacity (an exactly sized block), the running count
// is the sum of the chunks, the whole stream has an even number of words, and decompressing
// the concatenated chunks gives the bitmap back exactly. Every processor path compresses the
// bitmap to the same stream, also when each call sees only its window of the bitmap (an
// exactly sized copy).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bmm_rl_codec.h"
#include "bmm_rl_codec_internal.h"
#include "fuzz_support.h"

namespace bmm = kiv::ctlrsvc::bmm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bmm_fuzz::Input input(data, size);
  const std::int32_t perRow = 1 + input.u8() % 96;
  const std::int32_t rows = input.u16() % 1024;
  const std::int32_t capacity = 200 + input.u16() % 4096;
  const std::size_t words = static_cast<std::size_t>(perRow) * static_cast<std::size_t>(rows);

  bmm_fuzz::ExactBuffer bitmap(words * 4);
  bmm_fuzz::FillCyclic(bitmap, input.rest(), input.restSize());

  std::vector<std::uint8_t> stream;
  bmm_fuzz::ExactBuffer chunk(static_cast<std::size_t>(capacity) * 4);
  std::int32_t position = 0;
  std::int32_t chunkWords = 0;
  std::int32_t totalWords = 0;
  std::int64_t sum = 0;
  int more = 1;
  for (int calls = 0; more == 1; ++calls) {
    if (calls > (1 << 16)) bmm_fuzz::Fail("RlCompress makes no progress");
    more = bmm::RlCompress(bitmap.data(), perRow, rows, position, chunk.data(), capacity,
                           chunkWords, totalWords);
    if (chunkWords < 1 || chunkWords > capacity) bmm_fuzz::Fail("chunk outside the capacity");
    stream.insert(stream.end(), chunk.data(), chunk.data() + 4 * chunkWords);
    sum += chunkWords;
  }
  if (sum != totalWords) bmm_fuzz::Fail("totalWords is not the sum of the chunks");
  if (totalWords % 2 != 0) bmm_fuzz::Fail("odd number of compressed words");

  for (const auto& path : bmm::rl_internal::AvailablePaths()) {
    for (const bool windowed : {false, true}) {
      std::vector<std::uint8_t> again;
      std::int32_t at = 0, words32 = 0, total = 0;
      for (int go = 1; go == 1;) {
        const std::int32_t first = windowed ? bmm::RlWindowFirst(perRow, at) : 0;
        const std::int32_t end = windowed ? bmm::RlWindowEnd(perRow, rows, at, capacity)
                                          : static_cast<std::int32_t>(words);
        bmm_fuzz::ExactBuffer window(bitmap.data() + 4 * static_cast<std::size_t>(first),
                                     4 * static_cast<std::size_t>(end - first));
        go = path.kernels->compress(bmm::RlWindow{window.data(), first, end}, perRow, rows, at,
                                    chunk.data(), capacity, words32, total);
        again.insert(again.end(), chunk.data(), chunk.data() + 4 * words32);
      }
      if (again != stream) bmm_fuzz::Fail("the paths' compressors differ");
    }
  }

  bmm_fuzz::ExactBuffer exactStream(stream.data(), stream.size());
  bmm_fuzz::ExactBuffer decoded(words * 4);
  if (bmm::RlDecompress(decoded.data(), perRow * 32, rows, exactStream.data(), totalWords) !=
      bmm::RlStatus::kOk)
    bmm_fuzz::Fail("RlDecompress refused RlCompress's output");
  if (words != 0 && std::memcmp(decoded.data(), bitmap.data(), words * 4) != 0)
    bmm_fuzz::Fail("round trip changed the bitmap");
  return 0;
}
