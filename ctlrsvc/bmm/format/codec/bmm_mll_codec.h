// The MLL code: bilevel bitmaps of 32-bit words, coded column by column in bands of 256 lines.
//
// A bitmap is `height` scanlines of W = width / 32 words, with nothing between the scanlines;
// a word is the little-endian value of four bytes of the buffer (no alignment is assumed). The
// code stream is a sequence of little-endian 32-bit words: control words of four 8-bit codes
// (first code in the most significant byte), each followed by the literal words its codes call
// for. Both functions keep every table on the stack and allocate nothing; both are reentrant.
#ifndef BMM_CODEC_BMM_MLL_CODEC_H_
#define BMM_CODEC_BMM_MLL_CODEC_H_

#include <cstdint>

namespace kiv::ctlrsvc::bmm {

// Compresses the bitmap into `compressed` and returns the number of bytes written (a multiple
// of 4, at least 4), or -1 when `width` is not a multiple of 32, after writing "scanline length
// must be multiple of word size" and a newline to standard error; nothing is written then.
//
// `bitmap` must hold `height` + 1 scanlines and be writable: while a column segment is coded,
// the word just below it (in the next band's first line, or in the extra scanline) holds a stop
// value that ends the run counting; every word, the extra scanline's included, holds its old
// value again when the function returns. No other thread may read the bitmap meanwhile.
//
// `compressed` must have room for MllCompressBound(width, height) bytes; the compressor takes
// no capacity. A bitmap with a width or height of 0, or a negative one, is empty: it gives one
// control word of 0 (4 bytes).
std::int32_t MllCompress(void* bitmap, std::int32_t width, std::int32_t height, void* compressed);

// The most bytes MllCompress writes for these dimensions: per column segment of L words,
// 4 x L bytes of literals and ceil(L / 2) codes, plus the unused code positions of the last
// control word; 4 for an empty bitmap. Computed in 64 bits, so it never wraps.
std::int64_t MllCompressBound(std::int32_t width, std::int32_t height);

// Outcome of MllDecompress. Every value but kOk means the code stream is damaged: no stream
// that MllCompress made for the same width and height gives it.
enum class MllStatus : std::int32_t {
  kOk = 0,               // the bitmap is complete
  kTruncated = 1,        // the stream ends before the bitmap is complete (a code or literal)
  kRunPastSegment = 2,   // a code covers more words than its column segment has left
  kCopyAboveBitmap = 3,  // a copy code in one of the bitmap's first eight lines
};

// A short name of the status for reports: "ok", "truncated", "run past column segment",
// "copy above bitmap".
const char* MllStatusText(MllStatus status);

// Decompresses the code stream, reading no byte of `compressed` at or past `compressedBytes`
// (a partial word at the end is never read), into the W x `height` words of `bitmap`, which it
// writes and reads nothing outside of. `width` need not be a multiple of 32: the remainder is
// dropped. A width or height of 0 or less is an empty bitmap: nothing is read or written, and
// the result is kOk. Codes left in the last control word are not looked at.
//
// A copy code in the first lines of a band takes the words eight lines above, which lie in the
// band before and are already decoded; only a copy from above the bitmap's first line is
// damage.
//
// Damage is found before the damaged code writes anything, and decoding stops there. Then the
// words decoded before the damaged code hold their decoded values, and every other word of the
// bitmap is 0; the bitmap never keeps what it held before the call.
MllStatus MllDecompress(void* bitmap, std::int32_t width, std::int32_t height,
                        const void* compressed, std::int32_t compressedBytes);

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_CODEC_BMM_MLL_CODEC_H_
