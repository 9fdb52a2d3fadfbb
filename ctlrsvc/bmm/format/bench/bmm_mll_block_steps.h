// The steps of an MLL decoder that expands whole blocks of 16 control words (64 codes) at a
// time, each a function of its own so that it can be timed alone (bmm_mll_block_bench). The
// page's bands are decoded into one array of column-major band tiles, one after the other, so
// that a code's place is the running count of the words before it: the word before a code's
// place is P, and the word eight places up is the copy source.
//
// The steps rely on a stream that the compressor wrote for the same page (no damage tests):
// they are a measurement, not a decoder of outside input.
#ifndef BMM_BENCH_BMM_MLL_BLOCK_STEPS_H_
#define BMM_BENCH_BMM_MLL_BLOCK_STEPS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bmm_bench::mll_block {

inline constexpr std::size_t kBlockCodes = 64;  // 16 control words of 4 codes

// What the steps hand each other. Arrays sized once per page by Plan::Size, so the timed
// steps allocate nothing.
struct Plan {
  std::size_t controls = 0;          // control words found by step (a)
  std::vector<std::uint32_t> ctl;    // stream word index of each control word (padded to 16)
  std::vector<std::uint8_t> code;    // per code, 64 per block
  std::vector<std::uint32_t> place;  // the code's first word in the tile array
  std::vector<std::uint32_t> lit;    // stream word index of the code's first literal
  std::vector<std::uint32_t> lits;   // literals before the code, over the page
  // Stream word index of each literal by its number (1, 2, ... over the page); entry 0 names
  // a word of 0 behind the stream (`zeroWord`), for the slots never filled.
  std::vector<std::uint32_t> litIdx;
  std::uint32_t zeroWord = 0;
  std::size_t dependent = 0;  // codes that need the word before them
  std::vector<std::uint8_t> depCode;
  std::vector<std::uint32_t> depPlace;

  void Size(std::size_t streamWords);
};

// True when this processor has every feature the steps use (AVX-512 F, BW, VL, VBMI, VBMI2,
// BMI1, BMI2).
bool StepsAvailable();

// (a) The serial chain of control words: each one's position from the previous one's and its
// literal count, by a table of the count per code. Returns the control words found.
std::size_t FindControlsByTable(const std::uint32_t* in, std::size_t words, Plan& plan);
// (a') The same chain with the literal count of a control word worked out in its register
// (four byte compares and a population count) instead of four table loads.
std::size_t FindControlsBySwar(const std::uint32_t* in, std::size_t words, Plan& plan);

// (a'') The chain of (a') that also lists every literal's stream position by its number
// (Plan::litIdx), a fixed 8-lane store per control word beside the chain. `in` holds a word of 0
// at index `words`.
std::size_t FindControlsAndLiterals(const std::uint32_t* in, std::size_t words, Plan& plan);

// (b) Each block's 64 codes expanded in registers: word counts by byte permutes, places and
// literal counts by in-register prefix sums, literal positions from the control words'; the
// codes that depend on the word before them compacted into their own list. `total` is the
// page's words: codes placed at or past it (the last control word's empty positions) are
// marked out of the list.
void ExpandBlocks(const std::uint32_t* in, std::size_t total, Plan& plan);

// (c) The codes that do not depend on the word before them filled straight from the block:
// literals gathered from the stream, dictionary words from a ring of the page's literals by
// their number, zero runs by masked stores. `tile` has room for `total` words and 48 behind.
void FillIndependent(const std::uint32_t* in, std::size_t total, const Plan& plan,
                     std::uint32_t* tile);

// (c') The same fill with a dictionary word taken from the stream through Plan::litIdx (by
// (a'')), so that the literals need no ring: one scatter for the first word of every
// independent code and one for the second literal of code 7.
void FillIndependentByIndex(const std::uint32_t* in, std::size_t total, const Plan& plan,
                            std::uint32_t* tile);

// (c'') The same fill with plain stores: the lanes' source and destination positions worked
// out in registers, then one load and one store per code (a position behind the page's words
// for the codes that fill nothing), and the second literal of code 7 likewise; with `pairs`,
// the two as one 8-byte store per code.
void FillIndependentByStores(const std::uint32_t* in, std::size_t total, const Plan& plan,
                             std::uint32_t* tile, bool pairs);

// (d) The serial walk of the shift, repeat and copy codes over what (c) filled, in code order,
// with exact-length masked stores so that no word of (c) is overwritten.
void WalkDependent(const Plan& plan, std::uint32_t* tile);
// (d') The same walk without a branch on the kind of code: a copy's eight source words or the
// value broadcast, stored by five masked 8-word stores cut to the code's length.
void WalkDependentBranchFree(const Plan& plan, std::uint32_t* tile);
// (d'') The branch-free walk with the shift result picked by selects on the code's group and its
// residue by 3 instead of a table of the six results in memory, so that P's chain runs through
// registers only.
void WalkDependentBySelects(const Plan& plan, std::uint32_t* tile);
// (d3) The walk of (d'') with one 8-word store for the codes of up to 8 words and the other
// four stores behind a branch on the length.
void WalkDependentShortStores(const Plan& plan, std::uint32_t* tile);
// (d4) The walk of (d3) with a one-word code written by a plain store.
void WalkDependentWordStores(const Plan& plan, std::uint32_t* tile);

}  // namespace bmm_bench::mll_block

#endif  // BMM_BENCH_BMM_MLL_BLOCK_STEPS_H_
