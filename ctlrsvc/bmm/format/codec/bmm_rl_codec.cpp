#include "bmm_rl_codec.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bmm/bmm_bytes.h"

namespace kiv::ctlrsvc::bmm {

namespace {

using Byte = std::uint8_t;

// Token bytes.
constexpr unsigned kBackLast = 0x1F;       // 0x00..0x1F: back copy at distance byte + 1
constexpr unsigned kUpFirst = 0x20;        // 0x20..0x8D: up copy of byte - 0x1F words
constexpr unsigned kUpLong = 0x8E;         // up copy of 111 + extension words
constexpr unsigned kLiteralFirst = 0x8F;   // 0x8F..0xFE: literal of byte - 0x8E words
constexpr unsigned kLiteralLong = 0xFF;    // literal of 113 + extension words
constexpr unsigned kExtensionMore = 0xFF;  // extension byte: add 255 and go on
constexpr std::int32_t kUpMax = 110;       // longest up copy of one token
constexpr std::int32_t kLiteralMax = 112;  // longest literal of one token
constexpr std::int32_t kExtensionStep = 255;
constexpr std::int32_t kDistances = 32;
constexpr int kPaddingTokens = 16;
constexpr int kParityTokens = 4;
constexpr std::int32_t kWideRow = 32;  // rows of this many words and more use copies

static_assert(kUpFirst + kUpMax - 1 == 0x8D && kUpLong == 0x8E);
static_assert(kLiteralFirst + kLiteralMax - 1 == 0xFE && kLiteralLong == 0xFF);
static_assert(kBackLast + 1 == kDistances);

// Words are only compared for equality, so they are loaded in host order without a swap.
inline std::uint32_t Raw32(const Byte* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline std::uint64_t Raw64(const Byte* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Index (0 or 1) of the first of the two words in memory order whose bytes differ in `x`, the
// XOR of two 8-byte loads; x != 0.
inline std::int32_t FirstDifferentWord(std::uint64_t x) {
  if constexpr (std::endian::native == std::endian::little) {
    return std::countr_zero(x) >> 5;
  } else {
    return std::countl_zero(x) >> 5;
  }
}

// Number of leading words i < count for which word i at `a` equals word i at `b`. Compares 16
// bytes per step; the tail is taken one word at a time, so nothing past `count` words is read.
inline std::int32_t MatchWords(const Byte* a, const Byte* b, std::int32_t count) {
  std::int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const std::uint64_t x0 = Raw64(a + 4 * i) ^ Raw64(b + 4 * i);
    const std::uint64_t x1 = Raw64(a + 4 * i + 8) ^ Raw64(b + 4 * i + 8);
    if (x0 != 0) return i + FirstDifferentWord(x0);
    if (x1 != 0) return i + 2 + FirstDifferentWord(x1);
  }
  while (i < count && Raw32(a + 4 * i) == Raw32(b + 4 * i)) ++i;
  return i;
}

// Number of leading words i < count at `p` that differ from the word `back` words before them
// and, when `up` is not 0, from the word `up` words before them: the words to store literally.
inline std::int32_t LiteralWords(const Byte* p, std::int32_t count, std::int32_t back,
                                 std::int32_t up) {
  std::int32_t i = 0;
  const std::ptrdiff_t b = 4 * static_cast<std::ptrdiff_t>(back);
  if (up != 0) {
    const std::ptrdiff_t u = 4 * static_cast<std::ptrdiff_t>(up);
    while (i < count) {
      const std::uint32_t w = Raw32(p + 4 * i);
      if (w == Raw32(p + 4 * i - b) || w == Raw32(p + 4 * i - u)) break;
      ++i;
    }
  } else {
    while (i < count && Raw32(p + 4 * i) != Raw32(p + 4 * i - b)) ++i;
  }
  return i;
}

// The chunk being written: token bytes go into the current control word, literal words
// behind the last placed word. The input limit keeps every chunk within its buffer, so no
// write is tested against the capacity.
class ChunkWriter {
 public:
  explicit ChunkWriter(Byte* out) : out_(out) {}

  std::int32_t words() const { return write_; }
  bool controlFull() const { return free_ == 0; }

  void put(unsigned token) {
    if (free_ == 0) {
      StoreLe32(out_ + 4 * static_cast<std::ptrdiff_t>(control_), control_word_);
      control_ = write_++;
      control_word_ = 0;
      free_ = 4;
    }
    control_word_ = (control_word_ << 8) | token;
    --free_;
  }

  // Extension bytes for n >= 0: one 0xFF per 255, then the rest (0 to 254).
  void putCount(std::int32_t n) {
    for (; n >= kExtensionStep; n -= kExtensionStep) put(kExtensionMore);
    put(static_cast<unsigned>(n));
  }

  void append(const Byte* words, std::int32_t count) {
    std::memcpy(out_ + 4 * static_cast<std::ptrdiff_t>(write_), words,
                4 * static_cast<std::size_t>(count));
    write_ += count;
  }

  void upCopy(std::int32_t count) {
    if (count <= kUpMax) {
      put(kUpFirst + static_cast<unsigned>(count - 1));
    } else {
      put(kUpLong);
      putCount(count - kUpMax - 1);
    }
  }

  void backCopy(std::int32_t distance, std::int32_t count) {
    put(static_cast<unsigned>(distance - 1));
    putCount(count - 1);
  }

  void literal(const Byte* words, std::int32_t count) {
    if (count <= kLiteralMax) {
      put(kLiteralFirst + static_cast<unsigned>(count - 1));
      append(words, count);
      return;
    }
    put(kLiteralLong);
    append(words, kLiteralMax);
    words += 4 * kLiteralMax;
    std::int32_t rest = count - kLiteralMax - 1;
    for (; rest >= kExtensionStep; rest -= kExtensionStep) {
      put(kExtensionMore);
      append(words, kExtensionStep);
      words += 4 * kExtensionStep;
    }
    put(static_cast<unsigned>(rest));
    append(words, rest + 1);
  }

  // Stores the current control word, its tokens at the high end and zeros below them.
  void finish() {
    const std::uint32_t word = free_ == 4 ? 0 : control_word_ << (8 * free_);
    StoreLe32(out_ + 4 * static_cast<std::ptrdiff_t>(control_), word);
  }

 private:
  Byte* out_;
  std::int32_t write_ = 1;    // next free word; word 0 is the first control word
  std::int32_t control_ = 0;  // where the current control word lies
  std::uint32_t control_word_ = 0;
  int free_ = 4;
};

}  // namespace

int RlCompress(const void* source, std::int32_t wordsPerRow, std::int32_t rows,
               std::int32_t& position, void* output, std::int32_t capacity,
               std::int32_t& chunkWords, std::int32_t& totalWords) {
  if (capacity < kRlMinCapacity) {
    chunkWords = 0;
    return 0;
  }
  const Byte* src = static_cast<const Byte*>(source);
  const std::int32_t w = wordsPerRow;
  const std::int64_t wide = (wordsPerRow < 0 || rows < 0) ? 0 : Wide(wordsPerRow) * rows;
  const std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(wide, INT32_MAX));
  const bool first = position == 0;
  std::int32_t cur = (position < 0 || position > n) ? n : position;

  // The input limit: as many words as are certain to fit, whatever they hold.
  const std::int32_t margin = w >= kWideRow ? 7 + capacity / 100 : 6 + (capacity + 2) / 3;
  const std::int32_t limit =
      static_cast<std::int32_t>(std::min<std::int64_t>(Wide(cur) + capacity - margin, n));

  ChunkWriter out(static_cast<Byte*>(output));
  if (first) {
    totalWords = 0;
    if (n > 0) {
      out.put(kLiteralFirst);
      out.append(src, 1);
      cur = 1;
    }
  }

  if (w < kWideRow) {
    for (; cur < limit; ++cur) {
      out.put(kLiteralFirst);
      out.append(src + 4 * static_cast<std::ptrdiff_t>(cur), 1);
    }
  } else {
    const std::ptrdiff_t rowBytes = 4 * static_cast<std::ptrdiff_t>(w);
    std::int32_t distance = 1;
    std::int32_t score = 1;
    std::int32_t hits[kDistances + 1];
    std::fill(hits, hits + kDistances + 1, 1);
    while (cur < limit) {
      const Byte* p = src + 4 * static_cast<std::ptrdiff_t>(cur);
      if (cur > w) {
        const std::int32_t c = MatchWords(p, p - rowBytes, limit - cur);
        if (c > 0) {
          out.upCopy(c);
          cur += c;
          p += 4 * static_cast<std::ptrdiff_t>(c);
        }
      }
      // cur >= distance here: a distance is only reached after enough words were coded.
      const std::int32_t c = cur < limit ? MatchWords(p, p - 4 * distance, limit - cur) : 0;
      if (c > 0) {
        ++hits[distance];
        ++score;
        out.backCopy(distance, c);
        cur += c;
        p += 4 * static_cast<std::ptrdiff_t>(c);
      } else if (--score < 0) {
        distance = distance % kDistances + 1;
        score = hits[distance];
      }
      if (cur < limit) {
        const std::int32_t l = LiteralWords(p, limit - cur, distance, cur > w ? w : 0);
        if (l > 0) {
          out.literal(p, l);
          cur += l;
        }
      }
    }
  }

  // Fill the control word with one-word literals, so that a chunk with more to come ends in a
  // full control word.
  for (; cur < n && !out.controlFull(); ++cur) {
    out.put(kLiteralFirst);
    out.append(src + 4 * static_cast<std::ptrdiff_t>(cur), 1);
  }

  if (cur >= n) {
    for (int i = 0; i < kPaddingTokens; ++i) out.put(kUpFirst);
    if (((totalWords + out.words()) & 1) != 0)
      for (int i = 0; i < kParityTokens; ++i) out.put(kUpFirst);
  }
  out.finish();
  chunkWords = out.words();
  totalWords += chunkWords;
  position = cur;
  return cur < n ? 1 : 0;
}

namespace {

// dst[i] = dst[i - distance] for i < count, word by word in increasing order: a source that
// overlaps the destination repeats the last `distance` words. Copies in blocks that double, each
// a memcpy of non-overlapping bytes from the pattern's start.
inline void CopyBack(Byte* dst, std::int64_t distance, std::int64_t count) {
  std::size_t period = 4 * static_cast<std::size_t>(distance);
  std::size_t remaining = 4 * static_cast<std::size_t>(count);
  if (period >= remaining) {
    std::memcpy(dst, dst - period, remaining);
    return;
  }
  const Byte* from = dst - period;
  std::size_t block = period;
  while (remaining > 0) {
    const std::size_t k = std::min(block, remaining);
    std::memcpy(dst, from, k);
    dst += k;
    remaining -= k;
    block *= 2;
  }
}

}  // namespace

RlStatus RlDecompress(void* output, std::int32_t pixelWidth, std::int32_t rows,
                      const void* compressed, std::int32_t compressedWords) {
  const std::int64_t w = pixelWidth / 32;
  if (w <= 0 || rows <= 0) return RlStatus::kOk;
  const std::int64_t n = w * rows;
  Byte* const out = static_cast<Byte*>(output);
  const Byte* in = static_cast<const Byte*>(compressed);
  // Input words left to read; every read is tested against it.
  std::int64_t inWords = compressedWords > 0 ? compressedWords : 0;
  std::int64_t done = 0;
  std::uint32_t control = 0;
  int tokens = 0;
  RlStatus status = RlStatus::kOk;

  // Next token or extension byte, or -1 when the stream has ended.
  auto next = [&]() -> int {
    if (tokens == 0) {
      if (inWords == 0) return -1;
      control = LoadLe32(in);
      in += 4;
      --inWords;
      tokens = 4;
    }
    --tokens;
    const int byte = static_cast<int>(control >> 24);
    control <<= 8;
    return byte;
  };
  // Extension bytes: n, or -1 when the stream ends inside them.
  auto count = [&]() -> std::int64_t {
    std::int64_t value = 0;
    for (;;) {
      const int byte = next();
      if (byte < 0) return -1;
      value += byte;
      if (byte != static_cast<int>(kExtensionMore)) return value;
    }
  };
  // A block of literal words, tested against both buffers before it moves.
  auto literal = [&](std::int64_t words) -> bool {
    if (words > n - done) {
      status = RlStatus::kOverrun;
      return false;
    }
    if (words > inWords) {
      status = RlStatus::kTruncated;
      return false;
    }
    std::memcpy(out + 4 * done, in, 4 * static_cast<std::size_t>(words));
    in += 4 * words;
    inWords -= words;
    done += words;
    return true;
  };
  // A copy from `distance` words back, tested before it moves.
  auto copy = [&](std::int64_t distance, std::int64_t words) -> bool {
    if (distance > done) {
      status = RlStatus::kBeforeStart;
      return false;
    }
    if (words > n - done) {
      status = RlStatus::kOverrun;
      return false;
    }
    CopyBack(out + 4 * done, distance, words);
    done += words;
    return true;
  };

  while (done < n) {
    const int token = next();
    if (token < 0) {
      status = RlStatus::kTruncated;
      break;
    }
    const unsigned t = static_cast<unsigned>(token);
    if (t <= kBackLast) {
      const std::int64_t extra = count();
      if (extra < 0) {
        status = RlStatus::kTruncated;
        break;
      }
      if (!copy(t + 1, extra + 1)) break;
    } else if (t < kUpLong) {
      if (!copy(w, t - kUpFirst + 1)) break;
    } else if (t == kUpLong) {
      const std::int64_t extra = count();
      if (extra < 0) {
        status = RlStatus::kTruncated;
        break;
      }
      if (!copy(w, extra + kUpMax + 1)) break;
    } else if (t < kLiteralLong) {
      if (!literal(t - kLiteralFirst + 1)) break;
    } else {
      if (!literal(kLiteralMax)) break;
      bool ok = true;
      for (;;) {
        const int byte = next();
        if (byte < 0) {
          status = RlStatus::kTruncated;
          ok = false;
          break;
        }
        if (byte == static_cast<int>(kExtensionMore)) {
          if (!(ok = literal(kExtensionStep))) break;
        } else {
          ok = literal(byte + 1);
          break;
        }
      }
      if (!ok) break;
    }
  }
  if (status != RlStatus::kOk)
    std::memset(out + 4 * done, 0, 4 * static_cast<std::size_t>(n - done));
  return status;
}

}  // namespace kiv::ctlrsvc::bmm
