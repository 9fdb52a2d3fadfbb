// The run-length codec of the run-length bilevel formats.
//
// A bitmap is seen as N = W x H 32-bit words (W words per row, each word the value of four
// consecutive bytes, the first byte least significant). Every word is coded as part of a run
// copied from the row above (up copy), copied from 1 to 32 words back (back copy), or stored
// unchanged (literal). Runs are coded in token bytes packed four to a control word, the first
// token in the high byte; control words and literal words share one word stream, stored least
// significant byte first. The stream ends in 16 (or 20, to make the word count even) padding
// tokens 0x20 that a reader never executes.
//
// What is here: RlCompress and RlDecompress, which code a whole bitmap (or, over a window of it,
// one chunk); RlCompressor and RlDecoder, the same codes in steps for writers and readers that
// hold the page or the code in pieces; RlFoldChecksum, the stream checksum the formats store;
// and CheckRlCodeEnd, whether a code ends as the compressor ends it. All of them work on caller
// memory only: they allocate nothing, report nothing and keep no state but the objects' own,
// so any number of calls may run at once on different buffers and objects. No pointer needs
// any alignment.
#ifndef BMM_CODEC_BMM_RL_CODEC_H_
#define BMM_CODEC_BMM_RL_CODEC_H_

#include <cstdint>

namespace kiv::ctlrsvc::bmm {

// The smallest chunk buffer RlCompress accepts, in words.
inline constexpr std::int32_t kRlMinCapacity = 200;

// Compresses the bitmap at `source` (wordsPerRow x rows words, read in place and never
// changed) chunk by chunk into `output`, a buffer of `capacity` words (capacity >= 200; the
// formats use 65536).
//
// Call first with `position` 0; each call codes as much of the bitmap from `position` on as is
// certain to fit, writes `chunkWords` words to `output` (little-endian bytes, ready to be
// written out as they are), advances `position` to the first word not yet coded and adds
// `chunkWords` to `totalWords` (a call with `position` 0 first sets it to 0). It returns 1
// while words remain (write the chunk out and call again with the same arguments) and 0 once
// the bitmap is coded and the end padding written. Each chunk but the last ends in a full
// control word, so the chunks written one after another form one stream of `totalWords` words,
// an even number.
//
// Negative dimensions count as an empty bitmap (the stream is the padding alone); a `position`
// outside 0..N is taken as N. A capacity below 200 writes nothing (`chunkWords` 0) and returns
// 0: no chunk of such a buffer can be guaranteed to fit.
int RlCompress(const void* source, std::int32_t wordsPerRow, std::int32_t rows,
               std::int32_t& position, void* output, std::int32_t capacity,
               std::int32_t& chunkWords, std::int32_t& totalWords);

// The part of a bitmap one RlCompress call may read: the words [first, end) of the bitmap,
// held at `words` (the word with index `first` first).
struct RlWindow {
  const void* words;
  std::int32_t first;
  std::int32_t end;
};

// RlCompress over a window of the bitmap instead of the whole of it, for a writer that holds
// only part of the page: the same chunk, byte for byte, as long as the window holds the words
// from RlWindowFirst(wordsPerRow, position) to RlWindowEnd(wordsPerRow, rows, position,
// capacity), the words the call reads (the input limit, up to three words of fill past it, and
// one row or 32 words back).
int RlCompress(const RlWindow& window, std::int32_t wordsPerRow, std::int32_t rows,
               std::int32_t& position, void* output, std::int32_t capacity,
               std::int32_t& chunkWords, std::int32_t& totalWords);
std::int32_t RlWindowFirst(std::int32_t wordsPerRow, std::int32_t position);
// The most words such a window spans: RlWindowEnd - RlWindowFirst for any position.
std::int32_t RlWindowWords(std::int32_t wordsPerRow, std::int32_t capacity);
std::int32_t RlWindowEnd(std::int32_t wordsPerRow, std::int32_t rows, std::int32_t position,
                         std::int32_t capacity);

// The chunk buffer a stored stream is compressed through, in words: every chunk of it begins
// where a chunk of this many words would, so every writer of the formats uses this capacity.
inline constexpr std::int32_t kRlChunkWords = 65536;

// Code words a reader takes from a stream at a time (and kRlDecodeLookahead more it keeps).
inline constexpr std::int32_t kRlReadPieceWords = 16384;

// Folds `count` 32-bit words at `words` (each the value of four bytes, the first least
// significant) into the stream checksum `checksum` and returns it: a 32-bit multiple-input
// shift register with feedback taps 32, 22, 2 and 1. A count of 0 or less changes nothing.
// The value is the register's, word after word; it is computed a block of 1024 words at a
// time (about 20 GB/s on the AVX2 path), so folding `words` in pieces of any size gives the
// same value as folding them at once.
std::uint32_t RlFoldChecksum(std::uint32_t checksum, const void* words, std::int32_t count);

// RlCompress of a whole page in steps, through one chunk buffer of kRlChunkWords words: the page
// arrives in pieces (or at once), each chunk is coded as soon as the words it reads are in, and
// the checksum of the chunks is folded as they are made. The chunks are byte for byte those of
// RlCompress called over the whole page with capacity kRlChunkWords.
class RlCompressor {
 public:
  // The page is wordsPerRow x rows words; negative dimensions make an empty page. `fold`: keep
  // the checksum of the chunks.
  RlCompressor(std::int32_t wordsPerRow, std::int32_t rows, bool fold);

  // The most words of the page a caller that does not hold it whole keeps in view: from
  // keepFrom() on, up to the words the next chunk reads. Never more than the page.
  std::int64_t windowWords() const;
  // True when the next chunk is still to be coded and the page's words before `have` (all the
  // caller took in so far) are all it reads.
  bool ready(std::int64_t have) const { return state_.more && have >= readEnd(); }
  // The end of the words the next chunk reads: ready() once the caller holds the words before it.
  std::int64_t readEnd() const;
  // Codes the next chunk into `chunk` (kRlChunkWords words) from `window`, which holds the
  // page's words [window.first, window.end) from keepFrom() on as far as ready() asked, and
  // returns its words.
  std::int32_t codeChunk(const RlWindow& window, void* chunk);
  // The first word of the page a later chunk reads: the words before it may be dropped.
  std::int32_t keepFrom() const;
  bool finished() const { return !state_.more; }

  struct State {
    std::int32_t wordsPerRow = 0;
    std::int32_t rows = 0;
    std::int64_t words = 0;       // N, the words of the page
    std::int32_t position = 0;    // the first word not yet coded
    std::int32_t chunkWords = 0;  // words of the chunk coded last
    std::int32_t totalWords = 0;  // words of all chunks so far
    bool more = true;             // chunks remain (the first one also writes the padding)
    bool fold = false;
    std::uint32_t checksum = 0;  // of all chunks so far, when fold
  };
  const State& state() const { return state_; }

 private:
  State state_;
};

// What RlDecompress found. The formats do not look at it; tests and fuzzers do.
enum class RlStatus {
  kOk,           // all N words were produced
  kTruncated,    // the stream ended (compressedWords reached) before N words were produced
  kOverrun,      // a run would have produced more than N words
  kBeforeStart,  // a copy would have read before output word 0 (a back copy longer back than
                 // the words produced so far, or an up copy within the first row)
};

// A short name of the status for reports: "ok", "truncated", "run past end of bitmap", "copy
// before start of bitmap".
const char* RlStatusText(RlStatus status);

// Expands `compressedWords` words of run-length stream at `compressed` into N =
// (pixelWidth / 32) x rows words at `output` (4 x N bytes). Stops as soon as N words are
// produced; the padding behind them is not read. Negative or zero dimensions produce nothing.
//
// Whatever the stream holds, it never reads past `compressedWords` words of input, never reads
// an output word before the first one, and never writes more than N words. On a damaged stream
// it stops at the first token that breaks a bound, before that token writes anything: the
// words of the runs before it stay as decoded and every later word of the N is set to 0 (white),
// so the whole output is always defined. The result says why it stopped.
RlStatus RlDecompress(void* output, std::int32_t pixelWidth, std::int32_t rows,
                      const void* compressed, std::int32_t compressedWords);

// Code words a decoder needs ahead of its read position before it starts a token, unless the
// input it holds is the last: the longest literal block (255 words) and its control word, so a
// token that may be complete is never taken for a truncated one.
inline constexpr std::int32_t kRlDecodeLookahead = 260;

// Words of output history a decoder that delivers the page in separate buffers needs: a copy
// reaches one row (an up copy) or at most 32 words (a back copy) back.
constexpr std::int64_t RlHistoryWords(std::int32_t pixelWidth) {
  return pixelWidth / 32 > 32 ? pixelWidth / 32 : 32;
}

// RlDecompress in steps: code words arrive in pieces, and the page leaves in pieces, each step
// taking what the caller has and keeping its place (the control word, a run or a count cut by
// the end of a piece) for the next. Stepping through a page gives exactly RlDecompress's
// output and status, damage included, whatever the pieces.
class RlDecoder {
 public:
  // A decoder of the page of (pixelWidth / 32) x rows words; negative or zero dimensions make
  // an empty page.
  RlDecoder(std::int32_t pixelWidth, std::int32_t rows);

  // Decodes the `inputWords` code words at `input` (`last` when no more follow) into the next
  // words of the page, up to `outputWords` words at `output`, and returns how many code words
  // it used; the caller hands the rest in again, followed by more. It stops when the output is
  // full, the page complete, the input short of kRlDecodeLookahead words (unless `last`) or the
  // stream damaged; from the damage on, every word of the page it delivers is 0. It writes
  // nothing past the `outputWords` words, but words of them past those it delivered (see
  // produced()) may have changed.
  //
  // `history` holds the last min(produced(), RlHistoryWords(pixelWidth)) words of the page,
  // oldest first, where `output` is a buffer of its own; nullptr when `output` directly follows
  // in memory every word produced so far (one buffer for the whole page).
  std::int32_t decode(const void* input, std::int32_t inputWords, bool last, void* output,
                      std::int64_t outputWords, const void* history);

  std::int64_t words() const { return state_.total; }        // N, the words of the page
  std::int64_t produced() const { return state_.produced; }  // words delivered so far
  bool finished() const { return state_.produced == state_.total; }
  RlStatus status() const { return state_.status; }  // kOk until damage is found
  std::int64_t used() const { return state_.used; }  // code words taken so far

  // Where the decoder stands between calls; kept here, worked on by the codec's paths.
  enum class Pending : std::uint8_t {
    kNone,
    kCopy,         // a copy cut by the end of the output: `remaining` words from `distance`
    kLiteral,      // a literal block cut by the end of the output: `remaining` words
    kLongLiteral,  // a long literal waiting for its next extension byte
    kCount,        // the extension bytes of `token`, `remaining` counted so far
  };
  struct State {
    std::int64_t total = 0;
    std::int64_t produced = 0;
    std::int64_t rowBytes = 0;
    std::int64_t historyWords = 0;
    std::uint32_t control = 0;  // the control word's unused tokens, the next in the high byte
    int tokens = 0;
    Pending pending = Pending::kNone;
    bool longAfter = false;  // the cut literal block is part of a long literal
    unsigned token = 0;
    std::int64_t distance = 0;  // bytes
    std::int64_t remaining = 0;
    RlStatus status = RlStatus::kOk;
    std::int64_t used = 0;  // code words taken so far, by RlDecoder::decode
  };
  // Where it stands, read only: the control word's unused tokens and their count among it.
  const State& state() const { return state_; }
  // A decoder that goes on from where one of the same page stood between calls (its state()):
  // for a reader that starts at a later band and holds the history words before it.
  static RlDecoder From(const State& state) {
    RlDecoder decoder(0, 0);
    decoder.state_ = state;
    return decoder;
  }

 private:
  State state_;
};

// Whether a code whose page is complete ends as the compressor ends it: the tokens left in the
// decoder's control word (`state`) and the `restWords` code words behind it are exactly the end
// padding, 16 tokens 0x20 (20 where 16 would leave the stream's `streamWords` odd) in control
// words whose positions behind the last token are 0, and nothing follows. `rest` holds the
// first min(restWords, heldWords) of those words; 8 are enough to find any break.
struct RlCodeEnd {
  bool ok;
  // The word that breaks the end, counted from the first word behind the control word held
  // (-1: that control word itself; restWords: the padding stops short of its count).
  std::int64_t word;
};
RlCodeEnd CheckRlCodeEnd(const RlDecoder::State& state, const void* rest, std::int32_t heldWords,
                         std::int64_t restWords, std::int64_t streamWords);

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_CODEC_BMM_RL_CODEC_H_
