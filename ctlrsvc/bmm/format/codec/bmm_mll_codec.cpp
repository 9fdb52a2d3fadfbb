#include "bmm_mll_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bmm/bmm_bytes.h"

// The tile of the decompressor is written out with 16-byte transposes where SSE2 is there (and
// the words are little-endian, as the bitmap's are); word by word elsewhere.
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <emmintrin.h>
#define BMM_MLL_SSE2 1
#else
#define BMM_MLL_SSE2 0
#endif

namespace kiv::ctlrsvc::bmm {

namespace {

constexpr std::int32_t kBandLines = 256;
constexpr std::int32_t kCopyDistance = 8;  // a copy code takes the word this many lines above

// Codes, by the first code of each group.
constexpr std::uint32_t kCodeLiteral = 6;
constexpr std::uint32_t kCodeLiteralPair = 7;
constexpr std::uint32_t kCodeRepeat = 7;  // 7 + n repeats P n times, n = 1 to 40
constexpr std::uint32_t kCodeZero = 47;   // 47 + n writes n zeros, n = 1 to 16
constexpr std::uint32_t kCodeCopy = 63;   // 63 + n copies n words from eight lines above
constexpr std::uint32_t kCodeSlot = 80;   // 80 + s is the word in dictionary slot s
constexpr std::int32_t kMaxRepeat = 40;
constexpr std::int32_t kMaxZero = 16;
constexpr std::int32_t kMaxCopy = 16;

// Dictionary of the most recent literal words: slots 1 to 175 are filled in turn and then
// reused, oldest first; slot 0 is never filled.
constexpr std::int32_t kSlots = 176;
constexpr std::int32_t kLastSlot = kSlots - 1;
// Hash index of the compressor: one entry per hash value, naming a slot.
constexpr std::int32_t kHashEntries = 2048;

constexpr std::int32_t NextSlot(std::int32_t slot) { return slot == kLastSlot ? 1 : slot + 1; }

constexpr std::uint32_t Hash(std::uint32_t x) {
  const std::uint32_t h = x ^ (x >> 19);
  return (h ^ (h >> 5)) & 0x7FF;
}

// x >> 1 of the code: bit 31 keeps its value and is copied into bit 30.
constexpr std::uint32_t Sar1(std::uint32_t x) { return (x >> 1) | (x & 0x80000000u); }
// x << 1 with bit 0 taken from the old bit 0.
constexpr std::uint32_t Shl1Keep(std::uint32_t x) { return (x << 1) | (x & 1u); }

static_assert(Sar1(0x80000000u) == 0xC0000000u);
static_assert(Shl1Keep(0x80000001u) == 3u);

// The first shift code that gives x from p, trying only the side that x lies on (at most p:
// codes 3, 5, 2; above p: codes 0, 1, 4), or -1. Both sides are worked out and one is picked,
// so that the choice of side, which the words of a page do not make predictable, is no branch.
constexpr int ShiftCodeFor(std::uint32_t x, std::uint32_t p) {
  const std::uint32_t sar = Sar1(p);
  const std::uint32_t shl = Shl1Keep(p);
  int below = x == (p & shl) ? 2 : -1;
  below = x == (p & sar) ? 5 : below;
  below = x == sar ? 3 : below;
  int above = x == (p | sar) ? 4 : -1;
  above = x == (p | (p << 1)) ? 1 : above;
  above = x == shl ? 0 : above;
  return x <= p ? below : above;
}

static_assert(ShiftCodeFor(3u, 0x80000001u) == -1);  // 3 is below p: code 0 is not tried
static_assert(ShiftCodeFor(0x80000003u, 0x40000001u) == 0);

// Collects codes into control words. The pending control word's place is the word after all
// that was written when it took its first code; literal words go behind everything written.
class CodeWriter {
 public:
  CodeWriter(std::uint8_t* out, const MllPendingCodes& pending)
      : out_(out),
        control_(pending.control),
        end_(pending.end),
        codes_(pending.codes),
        count_(pending.count),
        last_(pending.last) {}

  static constexpr MllPendingCodes kEmpty{0, 4, 0, 0, 0xFFFFFFFF};

  MllPendingCodes pending() const { return {control_, end_, codes_, count_, last_}; }

  void emit(std::uint32_t code) {
    if (count_ == 4) {
      StoreLe32(out_ + control_, codes_);
      control_ = end_;
      end_ += 4;
      codes_ = 0;
      count_ = 0;
    }
    codes_ |= code << (24 - 8 * count_);
    ++count_;
    last_ = code;
  }

  // A literal word: merged into the code 6 just emitted when `mayMerge` (that code stands for
  // the word directly above, in the same column segment), else announced by a code 6.
  void literal(std::uint32_t x, bool mayMerge) {
    if (mayMerge && last_ == kCodeLiteral) {
      codes_ |= 1u << (32 - 8 * count_);  // 6 -> 7 in the last code position used
      last_ = kCodeLiteralPair;
    } else {
      emit(kCodeLiteral);
    }
    StoreLe32(out_ + end_, x);
    end_ += 4;
  }

  // n repeats of the previous word.
  void repeat(std::int32_t n) {
    for (; n > kMaxRepeat; n -= kMaxRepeat) emit(kCodeRepeat + kMaxRepeat);
    emit(kCodeRepeat + static_cast<std::uint32_t>(n));
  }

  // n zeros: 16 by a zero code, the rest as repeats of the zero just written.
  void zeros(std::int32_t n) {
    if (n <= kMaxZero) {
      emit(kCodeZero + static_cast<std::uint32_t>(n));
      return;
    }
    emit(kCodeZero + kMaxZero);
    repeat(n - kMaxZero);
  }

  void copies(std::int32_t n) {
    for (; n > kMaxCopy; n -= kMaxCopy) emit(kCodeCopy + kMaxCopy);
    emit(kCodeCopy + static_cast<std::uint32_t>(n));
  }

 private:
  std::uint8_t* out_;
  std::size_t control_;  // offset of the pending control word
  std::size_t end_;      // offset behind everything written
  std::uint32_t codes_;  // the pending control word's codes so far
  std::int32_t count_;   // codes in it
  std::uint32_t last_;
};

// The compressor's dictionary and hash index, kept in step with the decompressor's dictionary.
//
// The index entry of hash h names the slot of the latest literal of hash h for as long as that
// slot still holds it, and no slot otherwise. Tracking that takes no bookkeeping: index[h] is
// set to the slot each literal of hash h goes into, and is left alone when the slot is reused.
// A slot reused by a literal of another hash no longer holds a word of hash h, so a lookup
// that compares the slot's word with x finds nothing there, exactly as if the entry had been
// cleared; a slot reused by a literal of hash h is the one index[h] names anyway. Slot 0 and
// the slots not filled yet hold 0, which is never looked up (zeros are coded as zero runs).
// This saves the slot-to-entry records and their dependent stores on every literal.
class LiteralDictionary {
 public:
  explicit LiteralDictionary(const MllDictionaryTables& tables) : t_(tables) {}

  static MllDictionaryTables Empty() {
    MllDictionaryTables t;
    std::memset(&t, 0, sizeof t);
    return t;
  }

  const MllDictionaryTables& tables() const { return t_; }

  // The slot (1 to 175) holding x, x not 0, according to the index; or 0.
  std::int32_t find(std::uint32_t x, std::uint32_t h) const {
    const std::int32_t s = t_.index[h];
    return t_.word[s] == x ? s : 0;
  }

  // Stores literal x of hash h in the next slot; the index entry h names it from now on.
  void store(std::uint32_t x, std::uint32_t h) {
    t_.last = NextSlot(t_.last);
    t_.word[t_.last] = x;
    t_.index[h] = static_cast<std::uint8_t>(t_.last);
  }

 private:
  // A copy held by the band's coding: a local object, which the output stores cannot alias.
  MllDictionaryTables t_;
};

static_assert(sizeof(MllDictionaryTables::index) == kHashEntries);
static_assert(sizeof(MllDictionaryTables::word) == kSlots * sizeof(std::uint32_t));

// One column segment seen through its words: line i of the segment is at base + i * stride.
struct Column {
  std::uint8_t* base;
  std::size_t stride;
  std::uint32_t at(std::int32_t line) const {
    return LoadLe32(base + static_cast<std::size_t>(line) * stride);
  }
  void set(std::int32_t line, std::uint32_t x) const {
    StoreLe32(base + static_cast<std::size_t>(line) * stride, x);
  }
};

// Codes one column segment of `lines` words. The word at line `lines` (below the segment) is
// the stop word: the run counts below need no test of the segment's end, because the stop word
// always ends the run being counted. It holds 0 while words and repeat runs are coded (a repeat
// run is never a run of zeros), 1 while a zero run is counted and the complement of the word
// eight lines above it while a copy run is counted.
[[gnu::always_inline]] inline void CodeSegment(const Column& col, std::int32_t lines,
                                               CodeWriter& out, LiteralDictionary& dict,
                                               std::uint32_t& previous) {
  std::uint32_t p = previous;
  std::int32_t l = 0;
  col.set(lines, 0);
  while (l < lines) {
    const std::uint32_t x = col.at(l);
    if (x == 0) {
      col.set(lines, 1);
      std::int32_t end = l + 1;
      while (col.at(end) == 0) ++end;
      col.set(lines, 0);
      out.zeros(end - l);
      p = 0;
      l = end;
      continue;
    }
    if (l >= kCopyDistance && x == col.at(l - kCopyDistance)) {
      col.set(lines, ~col.at(lines - kCopyDistance));
      std::int32_t end = l + 1;
      while (col.at(end) == col.at(end - kCopyDistance)) ++end;
      col.set(lines, 0);
      out.copies(end - l);
      p = col.at(end - 1);
      l = end;
      continue;
    }
    const int shift = ShiftCodeFor(x, p);
    if (shift >= 0) {
      out.emit(static_cast<std::uint32_t>(shift));
    } else {
      const std::uint32_t h = Hash(x);
      const std::int32_t slot = dict.find(x, h);
      if (slot != 0) {
        out.emit(kCodeSlot + static_cast<std::uint32_t>(slot));
      } else {
        out.literal(x, l != 0);
        dict.store(x, h);
      }
    }
    p = x;
    std::int32_t end = ++l;
    while (col.at(end) == x) ++end;
    if (end != l) out.repeat(end - l);
    l = end;
  }
  previous = p;
}

// The number of words each code writes, for the decompressor's one test per code.
constexpr std::int32_t WordsOf(std::uint32_t code) {
  if (code >= kCodeSlot) return 1;
  if (code > kCodeCopy) return static_cast<std::int32_t>(code - kCodeCopy);
  if (code > kCodeZero) return static_cast<std::int32_t>(code - kCodeZero);
  if (code > kCodeRepeat) return static_cast<std::int32_t>(code - kCodeRepeat);
  return code == kCodeLiteralPair ? 2 : 1;
}

struct WordCounts {
  std::int32_t of[256];
  constexpr WordCounts() : of{} {
    for (std::uint32_t code = 0; code < 256; ++code) of[code] = WordsOf(code);
  }
};
constexpr WordCounts kWords;

static_assert(kWords.of[7] == 2 && kWords.of[8] == 1 && kWords.of[47] == 40);
static_assert(kWords.of[48] == 1 && kWords.of[63] == 16 && kWords.of[79] == 16);
static_assert(kWords.of[80] == 1 && kWords.of[255] == 1);

// The decompressor's tile: the column segments of this many adjacent columns (one 64-byte
// line of the bitmap), each contiguous, and room behind the last for the fixed-length fills.
constexpr std::size_t kTileColumns = 16;
constexpr std::size_t kTileSlack = kMaxRepeat;

// n copies of x from q on, as a fixed-length store.
template <std::size_t n>
inline void Fill(std::uint32_t* q, std::uint32_t x) {
#if BMM_MLL_SSE2
  static_assert(n % 4 == 0);
  const __m128i v = _mm_set1_epi32(static_cast<int>(x));
  for (std::size_t i = 0; i < n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i), v);
#else
  for (std::size_t i = 0; i < n; ++i) q[i] = x;
#endif
}

// Writes lines 0 to lines - 1 of the tile's first `columns` columns to the bitmap, line l of
// tile column c going to out + l * stride + 4 * c. Word by word: the portable path, also taken
// for the lines and columns that do not fill a block of four by four.
inline void WriteTileWords(const std::uint32_t* tile, std::size_t firstColumn, std::size_t columns,
                           std::int32_t firstLine, std::int32_t lines, std::uint8_t* out,
                           std::size_t stride) {
  for (std::int32_t l = firstLine; l < lines; ++l)
    for (std::size_t c = firstColumn; c < columns; ++c)
      StoreLe32(out + static_cast<std::size_t>(l) * stride + 4 * c,
                tile[c * kBandLines + static_cast<std::size_t>(l)]);
}

inline void WriteTile(const std::uint32_t* tile, std::size_t columns, std::int32_t lines,
                      std::uint8_t* out, std::size_t stride) {
#if BMM_MLL_SSE2
  // Blocks of four lines by four columns, transposed in registers: four 16-byte loads of the
  // tile columns, four 16-byte stores to the bitmap lines.
  const std::size_t blockColumns = columns / 4 * 4;
  const std::int32_t blockLines = lines / 4 * 4;
  for (std::int32_t l = 0; l < blockLines; l += 4) {
    std::uint8_t* row = out + static_cast<std::size_t>(l) * stride;
    for (std::size_t c = 0; c < blockColumns; c += 4) {
      const std::uint32_t* from = tile + c * kBandLines + static_cast<std::size_t>(l);
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + kBandLines));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * kBandLines));
      const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * kBandLines));
      const __m128i ab0 = _mm_unpacklo_epi32(a, b);  // a0 b0 a1 b1
      const __m128i ab1 = _mm_unpackhi_epi32(a, b);  // a2 b2 a3 b3
      const __m128i de0 = _mm_unpacklo_epi32(d, e);
      const __m128i de1 = _mm_unpackhi_epi32(d, e);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * c), _mm_unpacklo_epi64(ab0, de0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + stride + 4 * c),
                       _mm_unpackhi_epi64(ab0, de0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * stride + 4 * c),
                       _mm_unpacklo_epi64(ab1, de1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 3 * stride + 4 * c),
                       _mm_unpackhi_epi64(ab1, de1));
    }
  }
  WriteTileWords(tile, blockColumns, columns, 0, blockLines, out, stride);
  WriteTileWords(tile, 0, columns, blockLines, lines, out, stride);
#else
  WriteTileWords(tile, 0, columns, 0, lines, out, stride);
#endif
}

// Where the decompressor takes the word of a code that writes one value: an index into a table
// holding the six shift results of P (0 to 5), P (repeat codes), 0 (zero codes) and the
// dictionary's slots; kSourceNone for the literal and copy codes.
constexpr std::uint32_t kSourcePrevious = 6;
constexpr std::uint32_t kSourceZero = 7;
constexpr std::uint32_t kSourceSlots = 8;  // slot s is at kSourceSlots + s
constexpr std::uint32_t kSourceNone = 255;

constexpr std::uint32_t SourceOf(std::uint32_t code) {
  if (code >= kCodeSlot) return kSourceSlots + code - kCodeSlot;
  if (code > kCodeCopy) return kSourceNone;
  if (code > kCodeZero) return kSourceZero;
  if (code > kCodeRepeat) return kSourcePrevious;
  return code < kCodeLiteral ? code : kSourceNone;
}

struct Sources {
  std::uint8_t of[256];
  constexpr Sources() : of{} {
    for (std::uint32_t code = 0; code < 256; ++code)
      of[code] = static_cast<std::uint8_t>(SourceOf(code));
  }
};
constexpr Sources kSources;

static_assert(kSources.of[5] == 5 && kSources.of[6] == kSourceNone && kSources.of[8] == 6);
static_assert(kSources.of[63] == 7 && kSources.of[64] == kSourceNone && kSources.of[80] == 8);

}  // namespace

std::int64_t MllCompressBound(std::int32_t width, std::int32_t height) {
  const std::int64_t words = width > 0 ? width / 32 : 0;
  if (words == 0 || height <= 0) return 4;
  const std::int64_t fullBands = height / kBandLines;
  const std::int64_t rest = height % kBandLines;
  const std::int64_t perColumn =
      fullBands * (4 * kBandLines + kBandLines / 2) + (rest != 0 ? 4 * rest + (rest + 1) / 2 : 0);
  return (words * perColumn + 3) / 4 * 4;
}

MllBandCompressor::MllBandCompressor(std::int32_t width, void* out)
    : out_(static_cast<std::uint8_t*>(out)),
      words_(width > 0 ? static_cast<std::size_t>(width / 32) : 0),
      pending_(CodeWriter::kEmpty),
      dictionary_(LiteralDictionary::Empty()) {}

std::int64_t MllBandCompressor::BufferBound(std::int32_t width) {
  // Before the band: the pending control word with up to four codes 7 and their eight
  // literals (36 bytes); then the band's worst case, and the control word its codes begin.
  return 36 + MllCompressBound(width, kBandLines) + 4;
}

void MllBandCompressor::compressBand(void* band, std::int32_t lines) {
  if (words_ == 0 || lines <= 0) return;
  auto* base = static_cast<std::uint8_t*>(band);
  const std::size_t stride = 4 * words_;
  // The state in local objects for the band's coding, so that the output's stores cannot
  // alias it and it stays in registers; saved back behind the band.
  CodeWriter out(out_, pending_);
  LiteralDictionary dict(dictionary_);
  std::uint32_t previous = previous_;
  for (std::size_t c = 0; c < words_; ++c) {
    const Column col{base + 4 * c, stride};
    const std::uint32_t saved = col.at(lines);
    CodeSegment(col, lines, out, dict, previous);
    col.set(lines, saved);
  }
  pending_ = out.pending();
  dictionary_ = dict.tables();
  previous_ = previous;
}

void MllBandCompressor::takeComplete() {
  const std::size_t pendingBytes = pending_.end - pending_.control;
  std::memmove(out_, out_ + pending_.control, pendingBytes);
  pending_.control = 0;
  pending_.end = pendingBytes;
}

std::size_t MllBandCompressor::finish() {
  StoreLe32(out_ + pending_.control, pending_.codes);
  return pending_.end;
}

bool MllWidthAccepted(std::int32_t width) {
  if (width % 32 == 0) return true;
  std::fputs("scanline length must be multiple of word size\n", stderr);
  return false;
}

std::int32_t MllCompress(void* bitmap, std::int32_t width, std::int32_t height, void* compressed) {
  if (!MllWidthAccepted(width)) return -1;
  auto* base = static_cast<std::uint8_t*>(bitmap);
  const std::size_t stride = width > 0 ? static_cast<std::size_t>(width / 8) : 0;
  MllBandCompressor coder(width, compressed);
  // Each band's stop scanline is the next band's first line, the last band's the extra one.
  for (std::int32_t first = 0; first < height; first += kBandLines)
    coder.compressBand(base + static_cast<std::size_t>(first) * stride,
                       height - first < kBandLines ? height - first : kBandLines);
  return static_cast<std::int32_t>(coder.finish());
}

const char* MllStatusText(MllStatus status) {
  switch (status) {
    case MllStatus::kOk:
      return "ok";
    case MllStatus::kTruncated:
      return "truncated";
    case MllStatus::kRunPastSegment:
      return "run past column segment";
    case MllStatus::kCopyAboveBand:
      return "copy above band";
  }
  return "unknown";
}

namespace {

// The decoder's scalar state while it decodes a band: a local object (a copy of the band decoder's
// members, saved back behind the band), so that the tile's stores cannot alias it and it stays
// in registers.
struct DecoderState {
  const std::uint8_t* in;
  std::size_t inWords;  // whole words of the stream
  std::size_t read;     // words of the stream taken so far
  std::uint32_t held;   // the control word being read
  std::int32_t left;    // codes left in it
  std::uint32_t p;      // the word written last
  std::int32_t slot;    // the dictionary slot filled last
};

// What a code that writes one value may take it from (kSources): the six shift results of P,
// P itself, 0 and the dictionary's slots. An array of its own beside DecoderState, so that the
// state's scalars stay in registers.
using SourceValues = std::uint32_t[kSourceSlots + kSlots];

// The token reader: the next code, from the held control word or a new one; false where the
// stream has no word left.
inline bool NextCode(DecoderState& d, std::uint32_t& code) {
  if (d.left == 0) {
    if (d.read == d.inWords) return false;
    d.held = LoadLe32(d.in + 4 * d.read++);
    d.left = 4;
  }
  code = d.held >> 24;
  d.held <<= 8;
  --d.left;
  return true;
}

// Shift, repeat, zero and dictionary codes: one word value, picked from the table of what each
// could give, filled into the longest run any of them may have (the tile's slack takes what
// lies past the run).
inline void FillValue(DecoderState& d, SourceValues& values, std::uint32_t source,
                      std::uint32_t* q) {
  const std::uint32_t p = d.p;
  values[0] = Shl1Keep(p);
  values[1] = p | (p << 1);
  values[2] = p & Shl1Keep(p);
  values[3] = Sar1(p);
  values[4] = p | Sar1(p);
  values[5] = p & Sar1(p);
  values[kSourcePrevious] = p;
  d.p = values[source];
  Fill<kMaxRepeat>(q, d.p);
}

// Literal codes: `n` (1 or 2) literal words from the stream to q and into the dictionary; false
// where the stream holds fewer. Without a branch on which: with one, the "second" is the first
// again, stored once more in the same slot and the same word.
inline bool CopyLiterals(DecoderState& d, SourceValues& values, std::int32_t n, std::uint32_t* q) {
  if (d.inWords - d.read < static_cast<std::size_t>(n)) return false;
  std::uint32_t* const dict = values + kSourceSlots;
  const std::uint32_t literal = LoadLe32(d.in + 4 * d.read);
  d.slot = NextSlot(d.slot);
  dict[d.slot] = literal;
  q[0] = literal;
  const auto second = static_cast<std::size_t>(n - 1);
  d.p = LoadLe32(d.in + 4 * (d.read + second));
  d.slot = second != 0 ? NextSlot(d.slot) : d.slot;
  dict[d.slot] = d.p;
  q[second] = d.p;
  d.read += static_cast<std::size_t>(n);
  return true;
}

// Copy codes, q at line 8 or below of its tile column: n (1 to 16) words from eight lines
// above, word by word from the top, so a run longer than eight copies words it has just
// written; as two fixed blocks of eight, the second copied from the first.
inline void CopyRun(std::uint32_t* q, std::int32_t n, std::uint32_t& p) {
  std::memcpy(q, q - kCopyDistance, kCopyDistance * sizeof *q);
  std::memcpy(q + kCopyDistance, q, kCopyDistance * sizeof *q);
  p = q[n - 1];
}

// Decodes one column segment of `lines` words into the tile column t, from line l on. At
// damage, l is the line of the damaged code, which has written nothing.
inline MllStatus DecodeSegment(DecoderState& d, SourceValues& values, std::uint32_t* t,
                               std::int32_t lines, std::int32_t& l) {
  while (l < lines) {
    std::uint32_t code;
    if (!NextCode(d, code)) return MllStatus::kTruncated;
    // One test of the segment's end per code, before any word moves.
    const std::int32_t n = kWords.of[code];
    if (n > lines - l) return MllStatus::kRunPastSegment;
    std::uint32_t* q = t + l;
    const std::uint32_t source = kSources.of[code];
    if (source != kSourceNone) {
      FillValue(d, values, source, q);
    } else if (code <= kCodeLiteralPair) {
      if (!CopyLiterals(d, values, n, q)) return MllStatus::kTruncated;
    } else {
      if (l < kCopyDistance) return MllStatus::kCopyAboveBand;
      CopyRun(q, n, d.p);
    }
    l += n;
  }
  return MllStatus::kOk;
}

// After damage at line l of tile column c: what that column has not decoded and the group's
// later columns become 0 and the group is written out; the band's later columns are cleared.
void ClearAfterDamage(std::uint32_t* tile, std::size_t c, std::int32_t l, std::size_t c0,
                      std::size_t columns, std::size_t words, std::int32_t lines,
                      std::uint8_t* band, std::size_t stride) {
  std::memset(tile + c * kBandLines + l, 0,
              (static_cast<std::size_t>(kBandLines - l) +
               (kTileColumns - 1 - c) * static_cast<std::size_t>(kBandLines)) *
                  sizeof *tile);
  WriteTile(tile, columns, lines, band + 4 * c0, stride);
  if (c0 + columns < words)
    for (std::int32_t i = 0; i < lines; ++i)
      std::memset(band + static_cast<std::size_t>(i) * stride + 4 * (c0 + columns), 0,
                  4 * (words - c0 - columns));
}

}  // namespace

MllBandDecompressor::MllBandDecompressor(std::int32_t width)
    : words_(width > 0 ? static_cast<std::size_t>(width / 32) : 0) {}

std::int64_t MllBandDecompressor::InputBound(std::int32_t width) {
  const std::int64_t words = (width > 0 ? width / 32 : 0) * std::int64_t{kBandLines};
  return 4 * words + 4 * ((words + 3) / 4) + 4;
}

std::size_t MllBandDecompressor::HeldWords(std::int32_t width) {
  return (width > 0 ? static_cast<std::size_t>(width / 32) : 0) * kBandLines + kTileSlack;
}

void MllBandDecompressor::TakeHeldLines(const std::uint32_t* held, std::int32_t width,
                                        std::int32_t firstLine, std::int32_t lines, void* out,
                                        std::size_t stride) {
  const std::size_t words = width > 0 ? static_cast<std::size_t>(width / 32) : 0;
  auto* to = static_cast<std::uint8_t*>(out);
  for (std::size_t c0 = 0; c0 < words; c0 += kTileColumns)
    WriteTile(held + c0 * kBandLines + firstLine,
              words - c0 < kTileColumns ? words - c0 : kTileColumns, lines, to + 4 * c0, stride);
}

template <bool kHeld>
MllStatus MllBandDecompressor::decode(std::uint32_t* tile, std::uint8_t* out, std::int32_t lines,
                                      const void* in, std::size_t bytes, std::size_t& used) {
  used = 0;
  if (words_ == 0 || lines <= 0) return MllStatus::kOk;
  const std::size_t stride = 4 * words_;
  DecoderState d;
  d.in = static_cast<const std::uint8_t*>(in);
  d.inWords = bytes / 4;
  d.read = 0;
  d.held = held_;
  d.left = left_;
  d.p = previous_;
  d.slot = slot_;
  SourceValues values;
  std::memcpy(values + kSourceSlots, dictionary_, sizeof dictionary_);
  values[kSourceZero] = 0;
  for (std::size_t c0 = 0; c0 < words_; c0 += kTileColumns) {
    const std::size_t columns = words_ - c0 < kTileColumns ? words_ - c0 : kTileColumns;
    // Written out: every group through the one tile. Held: the groups side by side.
    std::uint32_t* group = kHeld ? tile + c0 * kBandLines : tile;
    for (std::size_t c = 0; c < columns; ++c) {
      std::int32_t l = 0;
      const MllStatus status = DecodeSegment(d, values, group + c * kBandLines, lines, l);
      if (status != MllStatus::kOk) {
        if constexpr (!kHeld) {
          ClearAfterDamage(group, c, l, c0, columns, words_, lines, out, stride);
        } else {
          const std::size_t from = (c0 + c) * kBandLines + static_cast<std::size_t>(l);
          std::memset(tile + from, 0, (words_ * kBandLines - from) * sizeof *tile);
        }
        used = 4 * d.read;
        return status;
      }
    }
    if constexpr (!kHeld) WriteTile(group, columns, lines, out + 4 * c0, stride);
  }
  held_ = d.held;
  left_ = d.left;
  previous_ = d.p;
  slot_ = d.slot;
  std::memcpy(dictionary_, values + kSourceSlots, sizeof dictionary_);
  used = 4 * d.read;
  return MllStatus::kOk;
}

MllStatus MllBandDecompressor::decompressBand(void* band, std::int32_t lines, const void* in,
                                              std::size_t bytes, std::size_t& used) {
  // The column segments of up to kTileColumns adjacent columns are decoded into the tile, one
  // contiguous tile column per segment, and then written out line by line: each line of the
  // group is one cache line of the bitmap, stored whole, where decoding in place would store
  // every word to another line. Runs are filled with fixed-length stores; what they write past
  // the run is overwritten by the codes that follow or never written out (kTileSlack).
  std::uint32_t tile[kTileColumns * kBandLines + kTileSlack];
  return decode<false>(tile, static_cast<std::uint8_t*>(band), lines, in, bytes, used);
}

MllStatus MllBandDecompressor::decompressBandHeld(std::uint32_t* held, std::int32_t lines,
                                                  const void* in, std::size_t bytes,
                                                  std::size_t& used) {
  return decode<true>(held, nullptr, lines, in, bytes, used);
}

MllStatus MllDecompress(void* bitmap, std::int32_t width, std::int32_t height,
                        const void* compressed, std::int32_t compressedBytes) {
  const std::size_t words = width > 0 ? static_cast<std::size_t>(width / 32) : 0;
  if (words == 0 || height <= 0) return MllStatus::kOk;
  auto* base = static_cast<std::uint8_t*>(bitmap);
  const auto* in = static_cast<const std::uint8_t*>(compressed);
  const std::size_t bytes = compressedBytes > 0 ? static_cast<std::size_t>(compressedBytes) : 0;
  const std::size_t stride = 4 * words;
  MllBandDecompressor decoder(width);
  std::size_t read = 0;
  for (std::int32_t first = 0; first < height; first += kBandLines) {
    const std::int32_t lines = height - first < kBandLines ? height - first : kBandLines;
    std::uint8_t* band = base + static_cast<std::size_t>(first) * stride;
    std::size_t used = 0;
    const MllStatus status = decoder.decompressBand(band, lines, in + read, bytes - read, used);
    read += used;
    if (status != MllStatus::kOk) {
      // The bands after the damaged one are cleared.
      const std::int32_t next = first + lines;
      if (next < height)
        std::memset(base + static_cast<std::size_t>(next) * stride, 0,
                    static_cast<std::size_t>(height - next) * stride);
      return status;
    }
  }
  return MllStatus::kOk;
}

}  // namespace kiv::ctlrsvc::bmm
