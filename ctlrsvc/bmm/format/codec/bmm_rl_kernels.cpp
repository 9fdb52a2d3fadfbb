// The run-length coder's hot code on one processor path: plain C++, SSE2 compares (the x86-64
// baseline) or AVX2 with BMI1 bit counts. The build compiles this file once per path
// (bmm_codec_kernels); everything here has internal linkage but the path's table of kernels,
// and bmm_rl_codec.cpp picks one path's table at run time.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bmm/bmm_bytes.h"
#include "bmm_rl_codec.h"
#include "bmm_rl_codec_internal.h"

#if BMM_PATH_SSE2
#include <emmintrin.h>
#define BMM_RL_SSE2 1
#endif
#if BMM_PATH_AVX2
#include <immintrin.h>
#define BMM_RL_AVX2 1
#endif

#include "bmm_path_begin.inc"  // NOLINT(bugprone-suspicious-include)

namespace kiv::ctlrsvc::bmm::rl_internal::BMM_PATH {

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
constexpr std::size_t kLongCopy = 256;  // bytes from which a decoded copy calls memcpy

static_assert(kUpFirst + kUpMax - 1 == 0x8D && kUpLong == 0x8E);
static_assert(kLiteralFirst + kLiteralMax - 1 == 0xFE && kLiteralLong == 0xFF);
static_assert(kBackLast + 1 == kDistances);

// The path's own small helpers in place of std::min, std::countr_zero and the like: at -O0 the
// standard ones are weak out-of-line functions, and the linker could keep this path's copy of
// them for every path. These have internal linkage, so each path has its own.
template <typename T>
constexpr T Min(T a, T b) {
  return b < a ? b : a;
}
template <typename T>
constexpr T Max(T a, T b) {
  return a < b ? b : a;
}
template <typename T>
constexpr T Clamp(T v, T lo, T hi) {
  return Min(Max(v, lo), hi);
}
static_assert(Min(3, -1) == -1 && Max(3, -1) == 3 && Clamp(7, 0, 5) == 5 && Clamp(-7, 0, 5) == 0);

// The low zero bits of `x`, which is not 0 (BMI1's tzcnt on the AVX2 path).
constexpr int CountTrailingZeros(unsigned x) {
#if defined(__GNUC__)
  return __builtin_ctz(x);
#else
  int n = 0;
  for (; (x & 1u) == 0; x >>= 1) ++n;
  return n;
#endif
}
// The low one bits of `x`, which is not all ones.
constexpr int CountTrailingOnes(unsigned x) { return CountTrailingZeros(~x); }
static_assert(CountTrailingZeros(1u) == 0 && CountTrailingZeros(0x80000000u) == 31);
static_assert(CountTrailingOnes(0xFFFEu) == 0 && CountTrailingOnes(0x7FFFu) == 15);

// Words are only compared for equality, so they are loaded in host order without a swap.
inline std::uint32_t Raw32(const Byte* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

#if !defined(BMM_RL_SSE2)
inline std::uint64_t Raw64(const Byte* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Two bits, in memory order, telling which of the two words whose XOR is `x` are equal.
inline unsigned EqualWords(std::uint64_t x) {
  const unsigned low = static_cast<std::uint32_t>(x) == 0;
  const unsigned high = (x >> 32) == 0;
  if constexpr (std::endian::native == std::endian::little) {
    return low | high << 1;
  } else {
    return high | low << 1;
  }
}

#endif

// Four bits, in memory order, telling which of the four words at `a` equal those at `b`.
inline unsigned Equal4(const Byte* a, const Byte* b) {
#if defined(BMM_RL_SSE2)
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, y))));
#else
  return EqualWords(Raw64(a) ^ Raw64(b)) | EqualWords(Raw64(a + 8) ^ Raw64(b + 8)) << 2;
#endif
}

// Sixteen bits, in memory order, telling which of the sixteen words at `a` equal those at `b`.
inline unsigned Equal16(const Byte* a, const Byte* b) {
#if defined(BMM_RL_AVX2)
  const __m256i e0 = _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
  const __m256i e1 =
      _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 32)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32)));
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(e0))) |
         static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(e1))) << 8;
#elif defined(BMM_RL_SSE2)
  // The four compare results (0 or all ones per word) are packed to one byte per word, so a
  // single mask move gives all sixteen bits.
  __m128i e[4];
  for (int k = 0; k < 4; ++k) {
    e[k] = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * k)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k)));
  }
  const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(e[0], e[1]), _mm_packs_epi32(e[2], e[3]));
  return static_cast<unsigned>(_mm_movemask_epi8(bytes));
#else
  return Equal4(a, b) | Equal4(a + 16, b + 16) << 4 | Equal4(a + 32, b + 32) << 8 |
         Equal4(a + 48, b + 48) << 12;
#endif
}

// Number of leading words i < max for which word i at `a` equals word i at `b`. Compares 64
// bytes per step (then 32, 16), also past `max` as long as `avail` words (max <= avail) may be
// read, and clamps the count to `max`: one test per step, and no branch to find the word that
// differs.
inline std::int32_t MatchWords(const Byte* a, const Byte* b, std::int32_t max, std::int32_t avail) {
  std::int32_t i = 0;
  for (; i < max && i + 16 <= avail; i += 16) {
    const unsigned equal = Equal16(a + 4 * i, b + 4 * i);
    if (equal != 0xFFFF) return Min(i + CountTrailingOnes(equal), max);
  }
  for (; i < max && i + 8 <= avail; i += 8) {
    const unsigned equal = Equal4(a + 4 * i, b + 4 * i) | Equal4(a + 4 * i + 16, b + 4 * i + 16)
                                                              << 4;
    if (equal != 0xFF) return Min(i + CountTrailingOnes(equal), max);
  }
  for (; i < max && i + 4 <= avail; i += 4) {
    const unsigned equal = Equal4(a + 4 * i, b + 4 * i);
    if (equal != 0xF) return Min(i + CountTrailingOnes(equal), max);
  }
  while (i < max && Raw32(a + 4 * i) == Raw32(b + 4 * i)) ++i;
  return Min(i, max);
}

// Number of leading words i < max at `p` that differ both from the word `back` bytes before
// them and from the word `up` bytes before them (pass up == back for one comparison): the words
// to store literally. Tests four words per step, reading up to `avail` words as MatchWords.
inline std::int32_t LiteralWords(const Byte* p, std::int32_t max, std::int32_t avail,
                                 std::ptrdiff_t back, std::ptrdiff_t up) {
  std::int32_t i = 0;
  for (; i < max && i + 4 <= avail; i += 4) {
    const Byte* q = p + 4 * i;
    const unsigned equal = Equal4(q, q - back) | Equal4(q, q - up);
    if (equal != 0) return Min(i + CountTrailingZeros(equal), max);
  }
  for (; i < max; ++i) {
    const std::uint32_t w = Raw32(p + 4 * i);
    if (w == Raw32(p + 4 * i - back) || w == Raw32(p + 4 * i - up)) break;
  }
  return Min(i, max);
}

// Copies `bytes` (a multiple of 4) in 16-byte steps, up to 12 bytes past the end.
inline void CopyWide(Byte* dst, const Byte* src, std::size_t bytes) {
  for (std::size_t k = 0; k < bytes; k += 16) std::memcpy(dst + k, src + k, 16);
}

// Copies `bytes` in 16-byte moves, the first 32 bytes without a test (a short run takes no
// branch), up to 28 bytes past the end. A source before the destination works whenever it is
// at least 16 bytes before it: each step reads only bytes written before it.
inline void CopyWide32(Byte* dst, const Byte* src, std::size_t bytes) {
  std::memcpy(dst, src, 16);
  std::memcpy(dst + 16, src + 16, 16);
  for (std::size_t k = 32; k < bytes; k += 32) {
    std::memcpy(dst + k, src + k, 16);
    std::memcpy(dst + k + 16, src + k + 16, 16);
  }
}

// The chunk being written: token bytes go into the current control word, literal words
// behind the last placed word. The input limit keeps every chunk within its buffer, so no
// write is tested against the capacity, except where a copy would run wide past its end.
class ChunkWriter {
 public:
  ChunkWriter(Byte* out, std::int32_t capacity, const Byte* sourceEnd)
      : out_(out), end_(out + 4 * static_cast<std::ptrdiff_t>(capacity)), sourceEnd_(sourceEnd) {}

  std::int32_t words() const { return write_; }
  // The tokens the current control word still takes.
  std::int32_t freeTokens() const { return free_; }

  // The control word is stored after every token, so it is always in place; a full one is
  // left behind and a new one placed at the write position, without a branch. (Storing it only
  // once its fourth token is in costs a branch per token: 11 % slower over the corpus pages.)
  void put(unsigned token) {
    const std::int32_t full = free_ == 0 ? -1 : 0;  // all ones when full
    control_ = (write_ & full) | (control_ & ~full);
    write_ -= full;
    word_ &= ~static_cast<std::uint32_t>(full);
    free_ += 4 & full;
    word_ = (word_ << 8) | token;
    --free_;
    StoreLe32(out_ + 4 * static_cast<std::ptrdiff_t>(control_), word_ << (8 * free_));
  }

  // Extension bytes for n >= 0: one 0xFF per 255, then the rest (0 to 254).
  void putCount(std::int32_t n) {
    for (; n >= kExtensionStep; n -= kExtensionStep) put(kExtensionMore);
    put(static_cast<unsigned>(n));
  }

  void append(const Byte* words, std::int32_t count) {
    Byte* dst = out_ + 4 * static_cast<std::ptrdiff_t>(write_);
    const std::size_t bytes = 4 * static_cast<std::size_t>(count);
    if (bytes + 12 <= static_cast<std::size_t>(end_ - dst) &&
        bytes + 12 <= static_cast<std::size_t>(sourceEnd_ - words)) {
      CopyWide(dst, words, bytes);
    } else {
      std::memcpy(dst, words, bytes);
    }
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

  // Codes the words [from, to) of the bitmap, at `words`, each as its own literal (narrow rows
  // and the fill of a control word); returns `to`, or `from` when it is not below.
  std::int32_t literalWords(const Byte* words, std::int32_t from, std::int32_t to) {
    for (; from < to; ++from, words += 4) {
      put(kLiteralFirst);
      append(words, 1);
    }
    return from;
  }

  // The end of the code: 16 tokens 0x20, 20 where 16 would leave the stream's word count (the
  // `totalWords` of the chunks before this one and this chunk's words) odd.
  void endPadding(std::int32_t totalWords) {
    for (int i = 0; i < kPaddingTokens; ++i) put(kUpFirst);
    if (((totalWords + words()) & 1) != 0)
      for (int i = 0; i < kParityTokens; ++i) put(kUpFirst);
  }

  // Stores the current control word, its tokens at the high end and zeros below them.
  void finish() {
    const std::uint32_t word = free_ == 4 ? 0 : word_ << (8 * free_);
    StoreLe32(out_ + 4 * static_cast<std::ptrdiff_t>(control_), word);
  }

 private:
  Byte* out_;
  Byte* end_;
  const Byte* sourceEnd_;
  std::int32_t write_ = 1;    // next free word; word 0 is the first control word
  std::int32_t control_ = 0;  // where the current control word lies
  std::uint32_t word_ = 0;    // its tokens so far, the first in the highest byte used
  int free_ = 4;
};

// Where the counts of one wide-row call stand: the word at cur (at `p`), the input limit the
// counts stop at, and the end of the words the window holds, which the compares may read up to.
struct Scan {
  const Byte* p;
  std::int32_t cur;
  std::int32_t limit;
  std::int32_t end;
  std::int32_t w;  // words per row
  std::ptrdiff_t rowBytes;

  std::int32_t toLimit() const { return limit - cur; }
  std::int32_t toEnd() const { return end - cur; }
  bool belowFirstRow() const { return cur > w; }
  void advance(std::int32_t words) {
    cur += words;
    p += 4 * static_cast<std::ptrdiff_t>(words);
  }
};

// The compares of the words from cur on that one count made and the next may reuse: bit i of
// `up` and `back` tells whether word cur + i equals the word a row above and the word at the
// current distance, for the first `known` words (none when `known` is 0, whatever they hold).
// `stop`, where a back count found no match: the words that end a literal, and a bit at `known`
// (nothing is known from there on).
struct Compares {
  int known = 0;
  unsigned up = 0;
  unsigned back = 0;
  unsigned stop = 0;
};

// The back-copy distance and its score: a distance stays while its copies pay, and moves on to
// the next (32 is followed by 1), taking that one's count of hits as its score, once the score
// falls below 0. The hit counts are kept apart, in an array of the caller's: distance and score
// then stay in registers.
struct DistanceChoice {
  std::int32_t distance = 1;
  std::int32_t score = 1;

  [[gnu::always_inline]] void hit(std::int32_t (&hits)[kDistances + 1]) {
    ++hits[distance];
    ++score;
  }
  // A count without a match: true when the distance moved on.
  [[gnu::always_inline]] bool miss(const std::int32_t (&hits)[kDistances + 1]) {
    if (--score >= 0) return false;
    distance = distance % kDistances + 1;
    score = hits[distance];
    return true;
  }
};

// The up count (cur below the first row): the words from cur that equal those a row above.
// Where sixteen words lie ahead it also compares them with the words at `distance`, keeping both
// masks past the run for the back and literal counts that follow a short up copy.
[[gnu::always_inline]] inline std::int32_t CountUp(const Scan& s, std::int32_t distance,
                                                   Compares& m) {
  if (s.toEnd() >= 16) {
    m.up = Equal16(s.p, s.p - s.rowBytes);
    m.back = Equal16(s.p, s.p - 4 * distance);
    if (m.up != 0xFFFF) {
      const std::int32_t c = CountTrailingOnes(m.up);
      m.known = 16 - c;
      m.up >>= c;
      m.back >>= c;
      return Min(c, s.toLimit());
    }
    return s.toLimit() <= 16
               ? s.toLimit()
               : 16 + MatchWords(s.p + 64, s.p + 64 - s.rowBytes, s.toLimit() - 16, s.toEnd() - 16);
  }
  return MatchWords(s.p, s.p - s.rowBytes, s.toLimit(), s.toEnd());
}

// The back count (cur below the limit; cur >= distance, a distance being reached only after
// enough words were coded): the words from cur that equal those at `distance`. Where it finds no
// match it leaves in m.stop the compares the literal count starts from: those the up count
// made, or four fresh ones.
[[gnu::always_inline]] inline std::int32_t CountBack(const Scan& s, std::int32_t distance,
                                                     Compares& m) {
  const Byte* back = s.p - 4 * distance;
  if (m.known != 0) {
    if ((m.back & 1) != 0) return MatchWords(s.p, back, s.toLimit(), s.toEnd());
    m.stop = m.up | m.back | 1u << m.known;
    return 0;
  }
  if (s.toEnd() >= 4) {
    const unsigned back4 = Equal4(s.p, back);
    if ((back4 & 1) != 0) return MatchWords(s.p, back, s.toLimit(), s.toEnd());
    m.stop = back4 | (s.belowFirstRow() ? Equal4(s.p, s.p - s.rowBytes) : 0) | 0x10;
    m.known = 4;
    return 0;
  }
  return MatchWords(s.p, back, s.toLimit(), s.toEnd());
}

// The literal count: the words from cur that equal neither the word at `distance` nor (below
// the first row, as cur stands at its start) the word a row above, from the compares in m.stop
// where they still hold.
[[gnu::always_inline]] inline std::int32_t CountLiteral(const Scan& s, std::int32_t distance,
                                                        const Compares& m) {
  const std::ptrdiff_t back = 4 * static_cast<std::ptrdiff_t>(distance);
  const std::ptrdiff_t up = s.belowFirstRow() ? s.rowBytes : back;
  if (m.stop == 0) return s.cur < s.limit ? LiteralWords(s.p, s.toLimit(), s.toEnd(), back, up) : 0;
  std::int32_t l = CountTrailingZeros(m.stop);
  if (l == m.known && s.toLimit() > m.known)
    l += LiteralWords(s.p + 4 * m.known, s.toLimit() - m.known, s.toEnd() - m.known, back, up);
  return Min(l, s.toLimit());
}

// Codes the words of a wide-row call from s.cur up to its limit, cycle by cycle: an up copy,
// a back copy at the current distance, a literal.
[[gnu::always_inline]] inline void CodeWide(Scan& s, ChunkWriter& out) {
  DistanceChoice choice;
  std::int32_t hits[kDistances + 1];
  for (std::int32_t& h : hits) h = 1;
  while (s.cur < s.limit) {
    Compares m;
    if (s.belowFirstRow()) {
      const std::int32_t c = CountUp(s, choice.distance, m);
      if (c > 0) {
        out.upCopy(c);
        s.advance(c);
      }
    }
    const std::int32_t c = s.cur < s.limit ? CountBack(s, choice.distance, m) : 0;
    if (c > 0) {
      choice.hit(hits);
      out.backCopy(choice.distance, c);
      s.advance(c);
    } else if (choice.miss(hits)) {
      m.stop = 0;  // the compares were made at the old distance
    }
    const std::int32_t l = CountLiteral(s, choice.distance, m);
    if (l > 0) {
      out.literal(s.p, l);
      s.advance(l);
    }
  }
}

// One RlCompress call. kAtStart: the window starts at the bitmap's first word (always so for a
// whole bitmap), so no word index needs the window's origin taken off.
template <bool kAtStart>
[[gnu::noinline]] int CompressChunk(const RlWindow& window, std::int32_t wordsPerRow,
                                    std::int32_t rows, std::int32_t& position, void* output,
                                    std::int32_t capacity, std::int32_t& chunkWords,
                                    std::int32_t& totalWords) {
  if (capacity < kRlMinCapacity) {
    chunkWords = 0;
    return 0;
  }
  const std::int32_t w = wordsPerRow;
  const std::int64_t wide = (wordsPerRow < 0 || rows < 0) ? 0 : std::int64_t{wordsPerRow} * rows;
  const std::int32_t n = static_cast<std::int32_t>(Min<std::int64_t>(wide, INT32_MAX));
  // The words this call may read: [window.first, end) of the bitmap, at `at(index)`.
  const std::int32_t end = Min(window.end, n);
  const Byte* const words = static_cast<const Byte*>(window.words);
  const std::int32_t origin = kAtStart ? 0 : window.first;
  auto at = [&](std::int32_t index) {
    return words + 4 * static_cast<std::ptrdiff_t>(index - origin);
  };
  const bool first = position == 0;
  std::int32_t cur = (position < 0 || position > n) ? n : position;

  // The input limit: as many words as are certain to fit, whatever they hold.
  const std::int32_t limit =
      static_cast<std::int32_t>(Min<std::int64_t>(std::int64_t{cur} + InputReach(w, capacity), n));

  ChunkWriter out(static_cast<Byte*>(output), capacity, at(end));
  if (first) {
    totalWords = 0;
    // The first word of a bitmap is always a literal of one word.
    if (n > 0) cur = out.literalWords(at(0), 0, 1);
  }
  if (w < kWideRow) {
    cur = out.literalWords(at(cur), cur, limit);
  } else if (cur < limit) {
    Scan scan{at(cur), cur, limit, end, w, 4 * static_cast<std::ptrdiff_t>(w)};
    CodeWide(scan, out);
    cur = scan.cur;
  }
  // Fill the control word with one-word literals, so that a chunk with more to come ends in a
  // full control word.
  cur = out.literalWords(at(cur), cur, cur + Min(n - cur, out.freeTokens()));
  if (cur >= n) out.endPadding(totalWords);
  out.finish();
  chunkWords = out.words();
  totalWords += chunkWords;
  position = cur;
  return cur < n ? 1 : 0;
}

int Compress(const RlWindow& window, std::int32_t wordsPerRow, std::int32_t rows,
             std::int32_t& position, void* output, std::int32_t capacity, std::int32_t& chunkWords,
             std::int32_t& totalWords) {
  return window.first == 0 ? CompressChunk<true>(window, wordsPerRow, rows, position, output,
                                                 capacity, chunkWords, totalWords)
                           : CompressChunk<false>(window, wordsPerRow, rows, position, output,
                                                  capacity, chunkWords, totalWords);
}

// dst[i] = dst[i - distance] for i < count, word by word in increasing order: a source that
// overlaps the destination repeats the last `distance` words. Copies in blocks that double, each
// a memcpy of non-overlapping bytes from the pattern's start.
inline void CopyBack(Byte* dst, std::size_t distance, std::size_t bytes) {
  if (distance >= bytes) {
    std::memcpy(dst, dst - distance, bytes);
    return;
  }
  const Byte* from = dst - distance;
  std::size_t block = distance;
  while (bytes > 0) {
    const std::size_t k = Min(block, bytes);
    std::memcpy(dst, from, k);
    dst += k;
    bytes -= k;
    block *= 2;
  }
}

#if defined(BMM_RL_AVX2)
// The 32 bytes that continue a pattern of `period` bytes (4 to 28) ending at `dst`, and the
// step (a whole number of periods, at most 32) by which they repeat.
inline __m256i Pattern32(const Byte* dst, std::size_t period, std::size_t& step) {
  const Byte* from = dst - period;
  switch (period) {
    case 4:
      step = 32;
      return _mm256_set1_epi32(static_cast<int>(Raw32(from)));
    case 8: {
      std::uint64_t v;
      std::memcpy(&v, from, 8);
      step = 32;
      return _mm256_set1_epi64x(static_cast<long long>(v));
    }
    case 16:
      step = 32;
      return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    default: {
      Byte pattern[32];
      for (std::size_t k = 0; k < 32; k += 4) std::memcpy(pattern + k, from + k % period, 4);
      step = 32 / period * period;
      return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pattern));
    }
  }
}

// Stores the pattern of the last `distance` bytes (4 to 28) before `dst` over `bytes` bytes, 32
// at a time, up to 31 bytes past the end. Out of line: it serves the longer runs only, and
// CopyRun stays small enough to be inlined where the short ones are copied.
[[gnu::noinline]] void CopyPattern32(Byte* dst, std::size_t distance, std::size_t bytes) {
  std::size_t step;
  const __m256i pattern = Pattern32(dst, distance, step);
  for (std::size_t k = 0; k < bytes; k += step)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k), pattern);
}
#endif

// Copies `bytes` (a multiple of 4) from `distance` bytes back, word by word in effect: a source
// that overlaps the destination repeats the last `distance` bytes. The source lies wholly in the
// output already written. Where `room` (the bytes writable from dst on) leaves slack, short runs
// are moved 16 bytes at a time (AVX2: a pattern shorter than 32 bytes 32 at a time), up to 28
// bytes past their end: bytes that later runs overwrite.
inline void CopyRun(Byte* dst, std::size_t distance, std::size_t bytes, std::size_t room) {
#if defined(BMM_RL_AVX2)
  // Runs of more than 8 words from less than 8 words back (the runs of uniform tints) store
  // their pattern 32 bytes at a time, also long ones of 1, 2 or 4 words (white, black); short
  // runs keep the 16-byte moves below, which cost less for them.
  if (distance < 32 && bytes > 32 && bytes + 32 <= room &&
      (bytes <= kLongCopy || 32 % distance == 0)) {
    CopyPattern32(dst, distance, bytes);
    return;
  }
#endif
  if (bytes > kLongCopy) {
    // Long runs (white or repeated rows) go through the library's memcpy, in doubling blocks
    // where the source overlaps.
    CopyBack(dst, distance, bytes);
  } else if (distance >= 16 && bytes + 28 <= room) {
    CopyWide32(dst, dst - distance, bytes);
  } else if (distance < 16 && bytes + 16 <= room) {
    // A pattern of 4, 8 or 12 bytes: store it 16 bytes at a time, stepping by a whole number
    // of periods.
    Byte pattern[16];
    const Byte* from = dst - distance;
    if (distance == 4) {
      for (int k = 0; k < 16; k += 4) std::memcpy(pattern + k, from, 4);
    } else if (distance == 8) {
      std::memcpy(pattern, from, 8);
      std::memcpy(pattern + 8, from, 8);
    } else {
      std::memcpy(pattern, from, 12);
      std::memcpy(pattern + 12, from, 4);
    }
    const std::size_t step = distance == 12 ? 12 : 16;
    for (std::size_t k = 0; k < bytes; k += step) std::memcpy(dst + k, pattern, 16);
  } else {
    CopyBack(dst, distance, bytes);
  }
}

// Where one decoding call stands: the code words it reads, the page words it writes, the
// control word's unused tokens, what was left pending and what stopped it. The steps below work
// on it and are forced inline into the call, so it stays in registers; the decoder's State
// between calls is `s`, which the steps write only where they leave work for the next call.
struct Decoding {
  RlDecoder::State& s;
  const Byte* const inBegin;
  const Byte* in;
  const Byte* const inEnd;
  Byte* const outBegin;
  Byte* dst;
  Byte* const outEnd;
  // The output written before dst that copies read in place: all of the page in one buffer,
  // or this call's words only, with the words before them in `hist`.
  Byte* const base;
  const Byte* const hist;
  const std::ptrdiff_t histBytes;
  const std::int64_t pageLeft;  // bytes of the page still to come, from outBegin on
  const std::size_t rowBytes;
  std::uint32_t control;
  int tokens;
  RlDecoder::Pending pending = RlDecoder::Pending::kNone;
  RlStatus status = RlStatus::kOk;
};

[[gnu::always_inline]] inline Decoding StartDecoding(RlDecoder::State& s, const void* input,
                                                     std::int32_t inputWords, void* output,
                                                     std::int64_t outputWords,
                                                     const void* history) {
  const Byte* const in = static_cast<const Byte*>(input);
  Byte* const dst = static_cast<Byte*>(output);
  const std::int64_t pageLeft = 4 * (s.total - s.produced);
  return Decoding{
      s,
      in,
      in,
      in + 4 * static_cast<std::ptrdiff_t>(Max(inputWords, 0)),
      dst,
      dst,
      dst + Clamp<std::int64_t>(4 * outputWords, 0, pageLeft),
      history == nullptr ? dst - 4 * s.produced : dst,
      static_cast<const Byte*>(history),
      history == nullptr ? 0 : static_cast<std::ptrdiff_t>(4 * Min(s.produced, s.historyWords)),
      pageLeft,
      static_cast<std::size_t>(s.rowBytes),
      s.control,
      s.tokens,
  };
}

// Whether a token may start: the longest literal block and its control word lie ahead, unless
// the input handed in is all there is (kLast).
template <bool kLast>
[[gnu::always_inline]] inline bool HasLookahead(const Decoding& d) {
  return kLast || d.inEnd - d.in >= 4 * std::ptrdiff_t{kRlDecodeLookahead};
}

// Next token: the next token or extension byte, loading a control word when the current one
// is used up; -1 when the input ends first.
[[gnu::always_inline]] inline int NextToken(Decoding& d) {
  if (d.tokens == 0) {
    if (d.inEnd - d.in < 4) return -1;
    d.control = LoadLe32(d.in);
    d.in += 4;
    d.tokens = 4;
  }
  --d.tokens;
  const int byte = static_cast<int>(d.control >> 24);
  d.control <<= 8;
  return byte;
}

// Count: extension bytes, added to `value`; false when the input ends inside them.
[[gnu::always_inline]] inline bool AddCount(Decoding& d, std::int64_t& value) {
  for (;;) {
    const int byte = NextToken(d);
    if (byte < 0) return false;
    value += byte;
    if (byte != static_cast<int>(kExtensionMore)) return true;
  }
}

// A block or run of `bytes` that does not fit the rest of this call's output: true (damage)
// when it runs past the page; otherwise it is cut, to be finished in the next call.
[[gnu::always_inline]] inline bool RunsPastPage(Decoding& d, std::size_t bytes) {
  if (static_cast<std::int64_t>(bytes) > d.pageLeft - (d.dst - d.outBegin)) {
    d.status = RlStatus::kOverrun;
    return true;
  }
  return false;
}

// Literal copy: a block of `words` literal words (at most 255), checked against both buffers
// before a byte moves. Every token is checked so; the copies themselves test nothing. False
// when decoding stops here: damage, or the block cut by the end of the output (then pending).
[[gnu::always_inline]] inline bool CopyLiteral(Decoding& d, std::size_t words, bool inLong) {
  const std::size_t bytes = 4 * words;
  const std::size_t room = static_cast<std::size_t>(d.outEnd - d.dst);
  const std::size_t left = static_cast<std::size_t>(d.inEnd - d.in);
  if (bytes > room || bytes > left) [[unlikely]] {
    if (bytes > room && RunsPastPage(d, bytes)) return false;
    if (bytes > left) {
      d.status = RlStatus::kTruncated;
      return false;
    }
    // Cut by the end of this call's output: the rest waits for the next.
    d.pending = RlDecoder::Pending::kLiteral;
    d.s.remaining = static_cast<std::int64_t>((bytes - room) / 4);
    d.s.longAfter = inLong;
    std::memcpy(d.dst, d.in, room);
    d.dst += room;
    d.in += room;
    return false;
  }
  if (bytes + 28 <= room && bytes + 28 <= left) {
    CopyWide32(d.dst, d.in, bytes);
  } else {
    std::memcpy(d.dst, d.in, bytes);
  }
  d.dst += bytes;
  d.in += bytes;
  return true;
}

// The edge of a chunk: a copy that reaches into the history before this call's output, or does
// not fit the rest of the output (then pending), or breaks a bound: the rare cases of a run
// copy. Out of line, and given a copy of the call's place rather than the place itself, which
// then stays in registers; it returns where the output stands and why decoding stops, if it
// does.
struct EdgeCopy {
  Byte* dst;
  RlStatus status;
  bool cut;  // cut by the end of the output: the rest is pending
};

[[gnu::noinline, gnu::cold]] EdgeCopy CopyRunAtEdge(Decoding d, std::size_t distance,
                                                    std::int64_t words) {
  const std::ptrdiff_t written = d.dst - d.base;
  if (static_cast<std::ptrdiff_t>(distance) > written + d.histBytes)
    return {d.dst, RlStatus::kBeforeStart, false};
  const std::size_t bytes = 4 * static_cast<std::size_t>(words);
  if (RunsPastPage(d, bytes)) return {d.dst, d.status, false};
  const std::size_t fit = Min(bytes, static_cast<std::size_t>(d.outEnd - d.dst));
  std::size_t done = 0;
  // Words whose source lies before this call's output, one at a time from the history.
  for (; done < fit &&
         written + static_cast<std::ptrdiff_t>(done) < static_cast<std::ptrdiff_t>(distance);
       done += 4) {
    const std::ptrdiff_t back =
        written + static_cast<std::ptrdiff_t>(done) - static_cast<std::ptrdiff_t>(distance);
    std::memcpy(d.dst + done, d.hist + d.histBytes + back, 4);
  }
  if (fit > done)
    CopyRun(d.dst + done, distance, fit - done, static_cast<std::size_t>(d.outEnd - d.dst) - done);
  if (fit < bytes) {
    d.s.distance = static_cast<std::int64_t>(distance);
    d.s.remaining = static_cast<std::int64_t>((bytes - fit) / 4);
    return {d.dst + fit, RlStatus::kOk, true};
  }
  return {d.dst + fit, RlStatus::kOk, false};
}

// Run copy: `words` words from `distance` bytes back (a multiple of 4).
[[gnu::always_inline]] inline bool CopyRunWords(Decoding& d, std::size_t distance,
                                                std::int64_t words) {
  const std::size_t room = static_cast<std::size_t>(d.outEnd - d.dst);
  if (distance > static_cast<std::size_t>(d.dst - d.base) ||
      words > static_cast<std::int64_t>(room / 4)) {
    const EdgeCopy edge = CopyRunAtEdge(d, distance, words);
    d.dst = edge.dst;
    d.status = edge.status;
    if (edge.cut) d.pending = RlDecoder::Pending::kCopy;
    return edge.status == RlStatus::kOk && !edge.cut;
  }
  const std::size_t bytes = 4 * static_cast<std::size_t>(words);
  CopyRun(d.dst, distance, bytes, room);
  d.dst += bytes;
  return true;
}

// The extension bytes of a copy token (back copy or long up copy), `extra` counted so far, then
// the copy; a count cut by the end of the input waits for more.
template <bool kLast>
[[gnu::always_inline]] inline bool CountedCopy(Decoding& d, unsigned token, std::int64_t extra) {
  if (!AddCount(d, extra)) {
    if (kLast) {
      d.status = RlStatus::kTruncated;
    } else {
      d.pending = RlDecoder::Pending::kCount;
      d.s.token = token;
      d.s.remaining = extra;
    }
    return false;
  }
  return token <= kBackLast ? CopyRunWords(d, 4 * std::size_t{token + 1}, extra + 1)
                            : CopyRunWords(d, d.rowBytes, extra + kUpMax + 1);
}

// The rest of a long literal: extension bytes, each followed by its block of words.
template <bool kLast>
[[gnu::always_inline]] inline bool CopyLongLiteralRest(Decoding& d) {
  for (;;) {
    if (!HasLookahead<kLast>(d)) {
      d.pending = RlDecoder::Pending::kLongLiteral;
      return false;
    }
    const int byte = NextToken(d);
    if (byte < 0) {
      d.status = RlStatus::kTruncated;
      return false;
    }
    if (byte != static_cast<int>(kExtensionMore))
      return CopyLiteral(d, static_cast<std::size_t>(byte) + 1, false);
    if (!CopyLiteral(d, kExtensionStep, true)) return false;
  }
}

// Resume: finishes what the last call left pending.
template <bool kLast>
[[gnu::always_inline]] inline bool Resume(Decoding& d) {
  using Pending = RlDecoder::Pending;
  const RlDecoder::State& s = d.s;
  switch (s.pending) {
    case Pending::kNone:
      return true;
    case Pending::kCopy:
      return CopyRunWords(d, static_cast<std::size_t>(s.distance), s.remaining);
    case Pending::kLiteral:
      return CopyLiteral(d, static_cast<std::size_t>(s.remaining), s.longAfter) &&
             (!s.longAfter || CopyLongLiteralRest<kLast>(d));
    case Pending::kLongLiteral:
      return CopyLongLiteralRest<kLast>(d);
    case Pending::kCount:
      return CountedCopy<kLast>(d, s.token, s.remaining);
  }
  return true;
}

// One token and the words it makes; false when decoding stops.
template <bool kLast>
[[gnu::always_inline]] inline bool DecodeToken(Decoding& d) {
  const int token = NextToken(d);
  if (token < 0) {
    d.status = RlStatus::kTruncated;
    return false;
  }
  const unsigned t = static_cast<unsigned>(token);
  if (t >= kUpFirst && t < kUpLong) return CopyRunWords(d, d.rowBytes, t - kUpFirst + 1);
  if (t >= kLiteralFirst && t < kLiteralLong) return CopyLiteral(d, t - kLiteralFirst + 1, false);
  if (t <= kBackLast || t == kUpLong) return CountedCopy<kLast>(d, t, 0);
  return CopyLiteral(d, kLiteralMax, true) && CopyLongLiteralRest<kLast>(d);
}

// The end of a call: after damage the rest of the output is white; the decoder's place is kept
// for the next call. Returns the code words used.
[[gnu::always_inline]] inline std::int32_t EndDecoding(Decoding& d) {
  RlDecoder::State& s = d.s;
  if (d.status != RlStatus::kOk) {
    std::memset(d.dst, 0, static_cast<std::size_t>(d.outEnd - d.dst));
    d.dst = d.outEnd;
    s.status = d.status;
    d.pending = RlDecoder::Pending::kNone;
  }
  s.produced += (d.dst - d.outBegin) / 4;
  s.control = d.control;
  s.tokens = d.tokens;
  s.pending = d.pending;
  return static_cast<std::int32_t>((d.in - d.inBegin) / 4);
}

// One decoding call. kLast: the input handed in is all there is (always so for a whole page),
// so no token waits for more and the lookahead test drops out of the loop.
template <bool kLast>
std::int32_t Step(RlDecoder::State& s, const void* input, std::int32_t inputWords, void* output,
                  std::int64_t outputWords, const void* history) {
  Decoding d = StartDecoding(s, input, inputWords, output, outputWords, history);
  if (s.status != RlStatus::kOk) {
    // A damaged stream delivers white from the damage on.
    std::memset(d.dst, 0, static_cast<std::size_t>(d.outEnd - d.dst));
    s.produced += (d.outEnd - d.dst) / 4;
    return 0;
  }
  bool going = Resume<kLast>(d);
  while (going && d.dst < d.outEnd && HasLookahead<kLast>(d)) going = DecodeToken<kLast>(d);
  return EndDecoding(d);
}

// The stream checksum: a 32-bit shift register that takes one word per step, s = (s << 1 |
// feedback) ^ word, the feedback the XOR of bits 31, 21, 1 and 0. Word at a time it is a chain
// of about five dependent operations per word. The register is linear over GF(2), so a block of
// kFoldLanes x kFoldSpan words is folded as kFoldLanes runs of kFoldSpan words side by side,
// each from 0 (independent chains, in vector lanes where the path has them), and the runs are
// joined in order by the register's step over kFoldSpan zero words, a fixed linear map applied
// a byte at a time from a table: fold(s, run0 run1 ...) = J(...J(J(s) ^ r0) ^ r1 ...).
constexpr int kFoldLanes = 16;
constexpr int kFoldSpan = 64;
constexpr std::int32_t kFoldBlock = kFoldLanes * kFoldSpan;

[[gnu::always_inline]] constexpr std::uint32_t FoldWord(std::uint32_t s, std::uint32_t word) {
  return ((s << 1) ^ word) ^ (((s >> 31) ^ (s >> 21) ^ (s >> 1) ^ s) & 1u);
}

// The register's step over kFoldSpan zero words, by byte of the state: J(s) is the XOR of
// bytes[b][byte b of s].
struct SpanStep {
  std::uint32_t bytes[4][256];
};

constexpr SpanStep MakeSpanStep() {
  SpanStep step{};
  std::uint32_t column[32] = {};
  for (int bit = 0; bit < 32; ++bit) {
    std::uint32_t s = 1u << bit;
    for (int k = 0; k < kFoldSpan; ++k) s = FoldWord(s, 0);
    column[bit] = s;
  }
  for (int b = 0; b < 4; ++b) {
    for (unsigned v = 0; v < 256; ++v) {
      std::uint32_t s = 0;
      for (int i = 0; i < 8; ++i)
        if ((v >> i) & 1u) s ^= column[8 * b + i];
      step.bytes[b][v] = s;
    }
  }
  return step;
}

constexpr SpanStep kSpanStep = MakeSpanStep();

[[gnu::always_inline]] inline std::uint32_t StepSpan(std::uint32_t s) {
  return kSpanStep.bytes[0][s & 0xFF] ^ kSpanStep.bytes[1][(s >> 8) & 0xFF] ^
         kSpanStep.bytes[2][(s >> 16) & 0xFF] ^ kSpanStep.bytes[3][s >> 24];
}
static_assert(FoldWord(FoldWord(0, 1), 0) == 3 &&
              FoldWord(FoldWord(FoldWord(0, 0x80000000u), 0), 0) == 3);

#if defined(BMM_RL_SSE2) || defined(BMM_RL_AVX2)
// One step of the register in every 32-bit lane of a vector.
#if defined(BMM_RL_AVX2)
using FoldVector = __m256i;
[[gnu::always_inline]] inline FoldVector FoldLanes(FoldVector s, FoldVector word) {
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i taps =
      _mm256_xor_si256(_mm256_xor_si256(s, _mm256_srli_epi32(s, 1)),
                       _mm256_xor_si256(_mm256_srli_epi32(s, 21), _mm256_srli_epi32(s, 31)));
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_slli_epi32(s, 1), word),
                          _mm256_and_si256(taps, one));
}
#else
using FoldVector = __m128i;
[[gnu::always_inline]] inline FoldVector FoldLanes(FoldVector s, FoldVector word) {
  const __m128i one = _mm_set1_epi32(1);
  const __m128i taps = _mm_xor_si128(_mm_xor_si128(s, _mm_srli_epi32(s, 1)),
                                     _mm_xor_si128(_mm_srli_epi32(s, 21), _mm_srli_epi32(s, 31)));
  return _mm_xor_si128(_mm_xor_si128(_mm_slli_epi32(s, 1), word), _mm_and_si128(taps, one));
}
#endif
constexpr int kVectorLanes = static_cast<int>(sizeof(FoldVector) / 4);
constexpr int kFoldVectors = kFoldLanes / kVectorLanes;

// Folds kVectorLanes words of every run of the vector `s` (the runs at `run`, kFoldSpan words
// apart): the words are loaded a run to a vector and turned so that each vector holds one word
// of every run.
[[gnu::always_inline]] inline FoldVector FoldColumns(FoldVector s, const Byte* run) {
  constexpr std::ptrdiff_t kRunBytes = 4 * kFoldSpan;
#if defined(BMM_RL_AVX2)
  __m256i r[8];
  for (int i = 0; i < 8; ++i)
    r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run + i * kRunBytes));
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  s = FoldLanes(s, _mm256_permute2x128_si256(u0, u4, 0x20));
  s = FoldLanes(s, _mm256_permute2x128_si256(u1, u5, 0x20));
  s = FoldLanes(s, _mm256_permute2x128_si256(u2, u6, 0x20));
  s = FoldLanes(s, _mm256_permute2x128_si256(u3, u7, 0x20));
  s = FoldLanes(s, _mm256_permute2x128_si256(u0, u4, 0x31));
  s = FoldLanes(s, _mm256_permute2x128_si256(u1, u5, 0x31));
  s = FoldLanes(s, _mm256_permute2x128_si256(u2, u6, 0x31));
  s = FoldLanes(s, _mm256_permute2x128_si256(u3, u7, 0x31));
#else
  __m128i r[4];
  for (int i = 0; i < 4; ++i)
    r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run + i * kRunBytes));
  const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpackhi_epi32(r[0], r[1]);
  const __m128i t2 = _mm_unpacklo_epi32(r[2], r[3]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
  s = FoldLanes(s, _mm_unpacklo_epi64(t0, t2));
  s = FoldLanes(s, _mm_unpackhi_epi64(t0, t2));
  s = FoldLanes(s, _mm_unpacklo_epi64(t1, t3));
  s = FoldLanes(s, _mm_unpackhi_epi64(t1, t3));
#endif
  return s;
}
#endif

// The runs of one block, each folded from 0, into `runs`.
[[gnu::always_inline]] inline void FoldRuns(const Byte* block, std::uint32_t (&runs)[kFoldLanes]) {
#if defined(BMM_RL_SSE2) || defined(BMM_RL_AVX2)
  FoldVector s[kFoldVectors];
  for (FoldVector& v : s) v = FoldVector{};
  for (int k = 0; k < kFoldSpan; k += kVectorLanes)
    for (int v = 0; v < kFoldVectors; ++v)
      s[v] = FoldColumns(s[v], block + 4 * (v * kVectorLanes * kFoldSpan + k));
  std::memcpy(runs, s, sizeof runs);
#else
  for (std::uint32_t& r : runs) r = 0;
  for (int k = 0; k < kFoldSpan; ++k)
    for (int j = 0; j < kFoldLanes; ++j)
      runs[j] = FoldWord(runs[j], LoadLe32(block + 4 * (j * kFoldSpan + k)));
#endif
}

std::uint32_t FoldChecksum(std::uint32_t checksum, const void* words, std::int32_t count) {
  const Byte* p = static_cast<const Byte*>(words);
  std::uint32_t s = checksum;
  std::int32_t left = Max(count, 0);
  for (; left >= kFoldBlock; left -= kFoldBlock, p += 4 * kFoldBlock) {
    std::uint32_t runs[kFoldLanes];
    FoldRuns(p, runs);
    for (const std::uint32_t r : runs) s = StepSpan(s) ^ r;
  }
  for (; left > 0; --left, p += 4) s = FoldWord(s, LoadLe32(p));
  return s;
}

std::int32_t Decode(RlDecoder::State& state, const void* input, std::int32_t inputWords, bool last,
                    void* output, std::int64_t outputWords, const void* history) {
  return last ? Step<true>(state, input, inputWords, output, outputWords, history)
              : Step<false>(state, input, inputWords, output, outputWords, history);
}

}  // namespace

extern const RlKernels kKernels{&Compress, &Decode, &FoldChecksum};

}  // namespace kiv::ctlrsvc::bmm::rl_internal::BMM_PATH

#include "bmm_path_end.inc"  // NOLINT(bugprone-suspicious-include)
