// A walk over the MLL code that decodes nothing: each code's word count and kind from a table,
// the literal words into the dictionary, and the previous word P followed only where a band's
// first code may need it. What a band index needs of every band, at a fraction of a decode.
#ifndef BMM_CODEC_BMM_MLL_SCAN_H_
#define BMM_CODEC_BMM_MLL_SCAN_H_

#include <cstddef>
#include <cstdint>

#include "bmm_mll_codec.h"

namespace kiv::ctlrsvc::bmm {

// Bytes the walk's buffer holds past its input: the walk reads up to this many bytes past
// `bytes` without using them (its stores of literal words take no branch).
inline constexpr std::size_t kMllWalkSlack = 8;

// Walks the next band's codes (`lines` scanlines of W = width / 32 words, 1 to 256 lines) from
// `carry` on, using no byte of `in` at or past `bytes` (`in` holds kMllWalkSlack more); `used`
// receives the bytes taken, as MllBandDecompressor::decompressBand takes them. The carry's control
// word, codes left, dictionary and slot move as the decoder moves them; its P (`previous`) is
// followed through the band's last column segment only, from an unknown value: `previousKnown` is
// set when the band's last word does not depend on the P the band started with (then carry.previous
// is exact), cleared when it does (carry.previous is then not the decoder's). The status is the
// decoder's: damage is the same damage at the same code. A width below 32 walks nothing.
MllStatus MllWalkBand(MllDecompressCarry& carry, std::int32_t width, std::int32_t lines,
                      const void* in, std::size_t bytes, std::size_t& used, bool& previousKnown);

// Whether the first code decoded from `carry` on (the held control word's next code, or the
// first code of the control word at `in`, `bytes` of it readable) takes P: a shift or repeat
// code. False where no code can be had.
bool MllFirstCodeTakesPrevious(const MllDecompressCarry& carry, const void* in, std::size_t bytes);

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_CODEC_BMM_MLL_SCAN_H_
