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
// Both functions work on caller memory only: they allocate nothing, report nothing and keep no
// state, so any number of calls may run at once on different buffers. No pointer needs any
// alignment.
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

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_CODEC_BMM_RL_CODEC_H_
