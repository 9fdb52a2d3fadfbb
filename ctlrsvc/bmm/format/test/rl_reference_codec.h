// A plain run-length compressor for the tests: the compression steps written out one word at
// a time, with no speed tricks, so the fast compressor can be compared with it byte for byte.
#ifndef BMM_TEST_RL_REFERENCE_CODEC_H_
#define BMM_TEST_RL_REFERENCE_CODEC_H_

#include <algorithm>
#include <cstdint>
#include <vector>

namespace rl_reference {

// Each word counted in chunkWords is four entries in bytes, so the counts give the chunk
// boundaries.
struct Result {
  std::vector<std::uint8_t> bytes;       // the chunks one after another
  std::vector<std::int32_t> chunkWords;  // words of each chunk
};

// Compresses `bitmap` (w words per row, h rows, word values) through a chunk buffer of
// `capacity` words.
inline Result Compress(const std::vector<std::uint32_t>& bitmap, std::int32_t w, std::int32_t h,
                       std::int32_t capacity = 65536) {
  const std::int64_t n = std::int64_t{w} * h;
  Result result;
  std::int64_t position = 0;
  std::int64_t total = 0;
  for (;;) {
    std::vector<std::uint32_t> out;
    // Index in out of the control word being filled. An index stays valid when push_back
    // reallocates.
    std::size_t control = 0;
    int free = 0;
    // Packs control bytes from the top of the word down. When four are used, the next control word
    // is reserved at the current end of out, so a code must be put before the data words it
    // covers.
    auto put = [&](std::uint32_t byte) {
      if (free == 0) {
        control = out.size();
        out.push_back(0);
        free = 4;
      }
      --free;
      out[control] |= byte << (8 * free);
    };
    // Bytes of 255 mean "add and go on", and a smaller byte ends the number: 600 gives FF FF 5A,
    // and 255 gives FF 00.
    auto extension = [&](std::int64_t value) {
      while (value >= 255) {
        put(0xFF);
        value -= 255;
      }
      put(static_cast<std::uint32_t>(value));
    };
    auto word = [&](std::int64_t i) { out.push_back(bitmap[static_cast<std::size_t>(i)]); };
    // Counts 1 to 112 take one code, 8F to FE. FF starts a longer literal: 400 words give FF and
    // 112 words, FF and 255 words, then 32 and the last 33 words.
    auto literal = [&](std::int64_t from, std::int64_t count) {
      if (count <= 112) {
        put(static_cast<std::uint32_t>(0x8F + count - 1));
        for (std::int64_t i = 0; i < count; ++i) word(from + i);
        return;
      }
      put(0xFF);
      std::int64_t next = from;
      for (int i = 0; i < 112; ++i) word(next++);
      const std::int64_t m = count - 113;
      for (std::int64_t block = 0; block < m / 255; ++block) {
        put(0xFF);
        for (int i = 0; i < 255; ++i) word(next++);
      }
      put(static_cast<std::uint32_t>(m % 255));
      for (std::int64_t i = 0; i < m % 255 + 1; ++i) word(next++);
    };
    auto same = [&](std::int64_t i, std::int64_t back) {
      return bitmap[static_cast<std::size_t>(i)] == bitmap[static_cast<std::size_t>(i - back)];
    };

    // Room held back for control words; a capacity of 65536 gives 662 for wide rows and 21852 for
    // narrow ones. The limit counts input words, not words of out.
    const std::int64_t margin = w >= 32 ? 7 + capacity / 100 : 6 + (capacity + 2) / 3;
    const std::int64_t limit = std::min(position + capacity - margin, n);
    out.push_back(0);  // the first control word
    free = 4;
    std::int64_t cur = position;
    // The very first word has nothing before it to match, so it is a literal.
    if (position == 0) {
      total = 0;
      if (n > 0) {
        put(0x8F);
        word(0);
        cur = 1;
      }
    }
    if (w < 32) {
      while (cur < limit) {
        put(0x8F);
        word(cur);
        ++cur;
      }
    } else {
      // The match distance d adapts within 1 to 32. A miss lowers score, and below 0 the next
      // distance starts with its own hit count, so distances that matched before survive more
      // misses. All of this restarts with each chunk.
      std::int64_t d = 1;
      std::int64_t score = 1;
      std::int64_t hits[33];
      for (auto& hit : hits) hit = 1;
      while (cur < limit) {
        // A run equal to the row above is tried first. Codes 20 to 8D hold lengths 1 to 110; 8E
        // adds an extension, so 111 gives 8E 00.
        if (cur > w) {
          std::int64_t c = 0;
          while (cur + c < limit && same(cur + c, w)) ++c;
          if (c >= 1) {
            if (c <= 110) {
              put(static_cast<std::uint32_t>(0x20 + c - 1));
            } else {
              put(0x8E);
              extension(c - 111);
            }
            cur += c;
          }
        }
        std::int64_t c = 0;
        while (cur + c < limit && same(cur + c, d)) ++c;
        const std::int64_t counted = d;
        if (c >= 1) {
          hits[d] += 1;
          score += 1;
        } else {
          score -= 1;
        }
        if (score < 0) {
          d = d % 32 + 1;
          score = hits[d];
        }
        if (c >= 1) {
          // A run of 5 at distance 3 gives 02 04. The distance changes only after a miss, so
          // counted still equals d here.
          put(static_cast<std::uint32_t>(counted - 1));
          extension(c - 1);
          cur += c;
        }
        const bool withUp = cur > w;
        std::int64_t l = 0;
        while (cur + l < limit && !same(cur + l, d) && !(withUp && same(cur + l, w))) ++l;
        if (l >= 1) {
          literal(cur, l);
          cur += l;
        }
      }
    }
    // Fills the last control word with single literals, so that a following chunk can start with a
    // fresh one.
    while (cur < n) {
      if (free == 0) break;
      put(0x8F);
      word(cur);
      ++cur;
    }
    // The last chunk ends with sixteen 20 codes. Four more add exactly one word when the total
    // over all chunks is odd.
    if (cur >= n) {
      for (int i = 0; i < 16; ++i) put(0x20);
      if ((total + static_cast<std::int64_t>(out.size())) % 2 != 0)
        for (int i = 0; i < 4; ++i) put(0x20);
    }
    total += static_cast<std::int64_t>(out.size());
    result.chunkWords.push_back(static_cast<std::int32_t>(out.size()));
    for (std::uint32_t v : out)
      for (int b = 0; b < 4; ++b) result.bytes.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    position = cur;
    if (cur >= n) return result;
  }
}

// The stream checksum a word at a time: the shift register (feedback from bits 31, 21, 1 and
// 0 into bit 0) with each word XORed in after its step.
inline std::uint32_t FoldChecksum(std::uint32_t s, const std::vector<std::uint32_t>& words) {
  for (std::uint32_t w : words) {
    const std::uint32_t feedback = ((s >> 31) ^ (s >> 21) ^ (s >> 1) ^ s) & 1u;
    s = ((s << 1) | feedback) ^ w;
  }
  return s;
}

}  // namespace rl_reference

#endif  // BMM_TEST_RL_REFERENCE_CODEC_H_
