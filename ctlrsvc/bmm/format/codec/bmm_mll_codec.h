// The MLL code: bilevel bitmaps of 32-bit words, coded column by column in bands of 256 lines.
//
// A bitmap is `height` scanlines of W = width / 32 words, with nothing between the scanlines;
// a word is the little-endian value of four bytes of the buffer (no alignment is assumed). The
// code stream is a sequence of little-endian 32-bit words: control words of four 8-bit codes
// (first code in the most significant byte), each followed by the literal words its codes call
// for. Both functions keep every table on the stack and allocate nothing; both are reentrant.
#ifndef BMM_CODEC_BMM_MLL_CODEC_H_
#define BMM_CODEC_BMM_MLL_CODEC_H_

#include <cstddef>
#include <cstdint>

#include "bmm_codec_paths.h"

namespace kiv::ctlrsvc::bmm {

// Compresses the bitmap into `compressed` and returns the number of bytes written (a multiple
// of 4, at least 4), or -1 when `width` is not a multiple of 32, after writing "scanline length
// must be multiple of word size" and a newline to standard error; nothing is written then.
//
// Only the `height` scanlines of `bitmap` are read, and nothing of it is written: the run
// counts' stop words live in the compressor's own copy of the column segments it codes. (The
// format still hands over its buffer of `height` + 1 scanlines, which older compressors used.)
//
// `compressed` must have room for MllCompressBound(width, height) bytes; the compressor takes
// no capacity. A bitmap with a width or height of 0, or a negative one, is empty: it gives one
// control word of 0 (4 bytes).
std::int32_t MllCompress(const void* bitmap, std::int32_t width, std::int32_t height,
                         void* compressed);

// MllCompress's test of the width: false when `width` is not a multiple of 32, after writing
// "scanline length must be multiple of word size" and a newline to standard error.
bool MllWidthAccepted(std::int32_t width);

// The most bytes MllCompress writes for these dimensions: per column segment of L words,
// 4 x L bytes of literals and ceil(L / 2) codes, plus the unused code positions of the last
// control word; 4 for an empty bitmap. Computed in 64 bits, so it never wraps.
std::int64_t MllCompressBound(std::int32_t width, std::int32_t height);

// Outcome of MllDecompress. Every value but kOk means the code stream is damaged: no stream
// that MllCompress made for the same width and height gives it.
enum class MllStatus : std::int32_t {
  kOk = 0,              // the bitmap is complete
  kTruncated = 1,       // the stream ends before the bitmap is complete (a code or literal)
  kRunPastSegment = 2,  // a code covers more words than its column segment has left
  kCopyAboveBand = 3,   // a copy code in one of a band's first eight lines
};

// A short name of the status for reports: "ok", "truncated", "run past column segment",
// "copy above band".
const char* MllStatusText(MllStatus status);

// Decompresses the code stream, reading no byte of `compressed` at or past `compressedBytes`
// (a partial word at the end is never read), into the W x `height` words of `bitmap`, which it
// writes and reads nothing outside of. `width` need not be a multiple of 32: the remainder is
// dropped. A width or height of 0 or less is an empty bitmap: nothing is read or written, and
// the result is kOk. Codes left in the last control word are not looked at.
//
// A copy code takes the word eight lines above in the same band; the compressor never makes
// one in a band's first eight lines, so such a copy is damage, and every band decodes from its
// own words (which is what lets a page be decoded one band at a time).
//
// Damage is found before the damaged code writes anything, and decoding stops there. Then the
// words decoded before the damaged code hold their decoded values, and every other word of the
// bitmap is 0; the bitmap never keeps what it held before the call.
MllStatus MllDecompress(void* bitmap, std::int32_t width, std::int32_t height,
                        const void* compressed, std::int32_t compressedBytes);

// The functions above and the band classes below run on the path CodecChosenPath() names;
// MllCompress and MllDecompress on a given path, which must be available (tests, benchmarks).
std::int32_t MllCompressWith(CodecPath path, const void* bitmap, std::int32_t width,
                             std::int32_t height, void* compressed);
MllStatus MllDecompressWith(CodecPath path, void* bitmap, std::int32_t width, std::int32_t height,
                            const void* compressed, std::int32_t compressedBytes);

// Band by band. The code runs through the bands of 256 scanlines from the top; what one band's
// coding leaves for the next is the previous word P, the literal dictionary (its slots, its
// insertion position and the compressor's hash index) and the pending control word. These two
// classes hold that state between bands, so a page can be coded and decoded holding one band
// at a time; MllCompress and MllDecompress are the same steps over a page held whole.

// The compressor's literal dictionary and hash index between bands.
struct MllDictionaryTables {
  std::uint8_t index[2048];  // hash -> slot of the latest literal of that hash
  std::uint32_t word[176];   // slot -> literal; slot 0 and the slots not filled yet hold 0
  std::int32_t last;         // the slot filled last (0 before the first literal)
};

// The pending control word between bands: its offset in the output, the offset behind the
// literal words appended since, its codes so far, their number and the last code emitted.
struct MllPendingCodes {
  std::size_t control;
  std::size_t end;
  std::uint32_t codes;
  std::int32_t count;
  std::uint32_t last;
};

// Everything the compressor carries from one band to the next.
struct MllCompressCarry {
  std::uint32_t previous;  // P
  MllPendingCodes pending;
  MllDictionaryTables dictionary;
};

// Everything the decompressor carries from one band to the next.
struct MllDecompressCarry {
  std::uint32_t previous;  // P
  std::uint32_t held;      // the control word being read
  std::int32_t left;       // codes left in it
  std::int32_t slot;       // the dictionary slot filled last
  std::uint32_t dictionary[176];
};

// The band steps of one code path (bmm_mll_paths.h).
struct MllKernels;

class MllBandCompressor {
 public:
  // Codes scanlines of `width` pixels (a multiple of 32; 0 or less codes nothing) into `out`,
  // on the chosen path or the one given.
  MllBandCompressor(std::int32_t width, void* out);
  MllBandCompressor(CodecPath path, std::int32_t width, void* out);

  // The room `out` needs from its start: one band's worst case behind the pending control word
  // and its literals, when the complete bytes are taken after every band (takeComplete). For
  // bands of at most `lines` scanlines (a page of fewer than 256 lines has no longer band).
  static std::int64_t BufferBound(std::int32_t width, std::int32_t lines = 256);

  // Codes the next band: `lines` scanlines (256, or what remains for the page's last band) at
  // `band`, which is only read.
  void compressBand(const void* band, std::int32_t lines);
  // The same for a band whose words are all 0, which is not read: the same codes as
  // compressBand gives for it.
  void compressWhiteBand(std::int32_t lines);

  // Bytes at the start of `out` that are final: everything before the pending control word.
  std::size_t completeBytes() const { return carry_.pending.control; }
  // What the compressor carries to the next band (for a writer that records band starts).
  const MllCompressCarry& carry() const { return carry_; }
  // Forgets the complete bytes: the pending control word and its literals move to the start.
  void takeComplete();
  // Completes the pending control word (its empty positions are 0); the bytes of `out` in use,
  // which are then all final.
  std::size_t finish();

 private:
  const MllKernels* kernels_;
  std::uint8_t* out_;
  std::size_t words_;  // words per scanline
  MllCompressCarry carry_;
};

class MllBandDecompressor {
 public:
  // Decodes scanlines of `width` pixels (the remainder of width / 32 dropped), on the chosen
  // path or the one given.
  explicit MllBandDecompressor(std::int32_t width);
  MllBandDecompressor(CodecPath path, std::int32_t width);
  // A decoder that goes on from `from`, what an earlier decoder of the same page carried to
  // the band it is to decode next (carry() before that band).
  MllBandDecompressor(std::int32_t width, const MllDecompressCarry& from);

  // The most bytes one band of 256 scanlines can take from a code stream, damaged or not: a
  // literal word and a code for every word, and a control word begun before the band.
  static std::int64_t InputBound(std::int32_t width);

  // Decodes the next band, `lines` scanlines (1 to 256), into the W x `lines` words at `band`,
  // reading no byte of `in` at or past `bytes`; `used` receives the bytes taken (whole words;
  // a control word whose codes reach into the next band is taken here and held). On damage,
  // as for MllDecompress, the band's words not decoded are 0; the state is lost then, and no
  // later band can be decoded.
  MllStatus decompressBand(void* band, std::int32_t lines, const void* in, std::size_t bytes,
                           std::size_t& used);

  // Takes the next band's codes as decompressBand does, writing no word: the state, `used`
  // and the status are decompressBand's. What a reader that starts at a later band needs of the
  // bands before it, at a fraction of their decoding.
  MllStatus scanBand(std::int32_t lines, const void* in, std::size_t bytes, std::size_t& used);

  // The same, for a caller that takes the band's lines out a few at a time: the band is kept
  // in `held` (HeldWords(width) words) in the decoder's column order, and takeHeldLines
  // writes any of its lines out, as decompressBand would have written them.
  static std::size_t HeldWords(std::int32_t width);
  MllStatus decompressBandHeld(std::uint32_t* held, std::int32_t lines, const void* in,
                               std::size_t bytes, std::size_t& used);
  // Writes lines firstLine to firstLine + lines - 1 of the held band to `out`, line i of them
  // at out + i x stride (W words each; the bytes between are not touched).
  void takeHeldLines(const std::uint32_t* held, std::int32_t firstLine, std::int32_t lines,
                     void* out, std::size_t stride) const;

  // What the decoder carries to the next band, for a reader that checks the end of the code.
  const MllDecompressCarry& carry() const { return carry_; }

 private:
  const MllKernels* kernels_;
  std::size_t words_;
  MllDecompressCarry carry_{};
};

// Whether the code of a page decoded to its last band ends as the compressor ends it: the codes
// left in the last control word are 0 and no byte follows the literals the codes call for, so
// `used` (the bytes the bands took) is all `bytes` of the code. The code of a page without
// words (no band, or bands of empty lines) is one control word of 0 (`code`, 4 bytes at least
// when `bytes` is 4).
bool MllCodeEndsClean(const MllDecompressCarry& carry, const void* code, std::size_t used,
                      std::size_t bytes);

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_CODEC_BMM_MLL_CODEC_H_
