#include "bmm_mll_block_steps.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bmm_bench::mll_block {

namespace {

#define BMM_BLOCK_TARGET \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2")))

constexpr std::uint32_t kSlots = 175;  // dictionary slots 1 to 175, filled in turn
constexpr std::uint32_t kRing = 512;   // literals kept by number, more than 175 + 128 back
constexpr std::uint32_t kRingMask = kRing - 1;

struct Tables {
  std::uint8_t literals[256];  // literal words a code calls for
  std::uint8_t words[128];     // words a code writes, codes 0 to 127 (the rest write one)
  Tables() {
    for (int code = 0; code < 256; ++code)
      literals[code] = static_cast<std::uint8_t>(code == 6 ? 1 : code == 7 ? 2 : 0);
    for (int code = 0; code < 128; ++code)
      words[code] = static_cast<std::uint8_t>(code >= 80  ? 1
                                              : code > 63 ? code - 63
                                              : code > 47 ? code - 47
                                              : code > 7  ? code - 7
                                              : code == 7 ? 2
                                                          : 1);
  }
};
const Tables kTables;

// Exclusive prefix sum of 16 dword lanes, plus `base`; `total` gets base + the lanes' sum.
BMM_BLOCK_TARGET inline __m512i PrefixExclusive(__m512i v, __m512i& base) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i s = _mm512_add_epi32(v, _mm512_alignr_epi32(v, zero, 15));
  s = _mm512_add_epi32(s, _mm512_alignr_epi32(s, zero, 14));
  s = _mm512_add_epi32(s, _mm512_alignr_epi32(s, zero, 12));
  s = _mm512_add_epi32(s, _mm512_alignr_epi32(s, zero, 8));
  const __m512i inclusive = _mm512_add_epi32(s, base);
  base = _mm512_permutexvar_epi32(_mm512_set1_epi32(15), inclusive);
  return _mm512_sub_epi32(inclusive, v);
}

// x >> 1 of the code (bit 31 kept and copied into bit 30), and x << 1 keeping bit 0.
inline std::uint32_t Sar1(std::uint32_t x) { return (x >> 1) | (x & 0x80000000u); }
inline std::uint32_t Shl1Keep(std::uint32_t x) { return (x << 1) | (x & 1u); }

// The 16 bytes of piece q (0 to 3) of v.
BMM_BLOCK_TARGET inline __m128i Piece(__m512i v, int q) {
  const __m512i lanes = _mm512_add_epi32(
      _mm512_set_epi32(3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0), _mm512_set1_epi32(4 * q));
  return _mm512_castsi512_si128(_mm512_permutexvar_epi32(lanes, v));
}

// The stream position list entry of a dictionary code's word: slot s = code - 80 holds literal
// number L - ((last - s) mod 175), L the literals before the code and last = ((L - 1) mod 175)
// + 1 its slot; 0 where that number is 0 or less (a slot never filled). (L - 1) mod 175 by a
// float multiply, exact with the corrections for L < 2^24.
BMM_BLOCK_TARGET inline __m512i DictionaryNumber(__m512i code, __m512i before) {
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i slots = _mm512_set1_epi32(static_cast<int>(kSlots));
  const __m512i zero = _mm512_setzero_si512();
  const __m512i lm1 = _mm512_sub_epi32(before, one);
  const __m512i quot =
      _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(lm1), _mm512_set1_ps(1.0f / 175.0f)));
  __m512i rem = _mm512_sub_epi32(lm1, _mm512_mullo_epi32(quot, slots));
  rem = _mm512_mask_add_epi32(rem, _mm512_cmplt_epi32_mask(rem, zero), rem, slots);
  rem = _mm512_mask_sub_epi32(rem, _mm512_cmpge_epi32_mask(rem, slots), rem, slots);
  __m512i back =
      _mm512_sub_epi32(_mm512_add_epi32(rem, one), _mm512_sub_epi32(code, _mm512_set1_epi32(80)));
  back = _mm512_mask_add_epi32(back, _mm512_cmplt_epi32_mask(back, zero), back, slots);
  return _mm512_max_epi32(_mm512_sub_epi32(before, back), zero);
}

// Sixteen codes of the plan from code `at` on, and what kind each is (codes placed at or past
// the page's end, `totalV`, are of no kind).
struct Lanes {
  __m512i code, place, litPos, before;
  __mmask16 is7, isLit, isDict, isZero;  // zero runs and code 80 (slot 0, always 0)
};

BMM_BLOCK_TARGET inline Lanes LanesAt(const Plan& plan, std::size_t at, __m512i totalV) {
  Lanes k;
  k.code = _mm512_cvtepu8_epi32(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.code.data() + at)));
  k.place = _mm512_loadu_si512(plan.place.data() + at);
  const __mmask16 valid = _mm512_cmplt_epu32_mask(k.place, totalV);
  k.is7 = _mm512_mask_cmpeq_epi32_mask(valid, k.code, _mm512_set1_epi32(7));
  k.isLit = _mm512_mask_cmpeq_epi32_mask(valid, k.code, _mm512_set1_epi32(6)) | k.is7;
  k.isDict = _mm512_mask_cmpgt_epu32_mask(valid, k.code, _mm512_set1_epi32(80));
  const __m512i zc = _mm512_sub_epi32(k.code, _mm512_set1_epi32(48));
  k.isZero = _mm512_mask_cmplt_epu32_mask(valid, zc, _mm512_set1_epi32(16)) |
             _mm512_mask_cmpeq_epi32_mask(valid, k.code, _mm512_set1_epi32(80));
  k.litPos = _mm512_loadu_si512(plan.lit.data() + at);
  k.before = _mm512_loadu_si512(plan.lits.data() + at);
  return k;
}

// The literal words control word w calls for, in its register: bytes 6 or 7 are those with
// (b & 0xFE) == 6, and bytes 7 count once more. A byte is 0 exactly when its top bit stays clear
// in ((y & 0x7F..) + 0x7F..) | y.
BMM_BLOCK_TARGET inline std::uint32_t LiteralsOf(std::uint32_t w) {
  const std::uint32_t y6 = (w & 0xFEFEFEFEu) ^ 0x06060606u;
  const std::uint32_t y7 = w ^ 0x07070707u;
  const std::uint32_t z6 = ~(((y6 & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | y6) & 0x80808080u;
  const std::uint32_t z7 = ~(((y7 & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | y7) & 0x80808080u;
  return static_cast<std::uint32_t>(__builtin_popcount(z6) + __builtin_popcount(z7));
}

BMM_BLOCK_TARGET inline void FillExact(std::uint32_t* q, std::uint32_t n, std::uint32_t v) {
  const __m512i value = _mm512_set1_epi32(static_cast<int>(v));
  const std::uint32_t n1 = n < 16 ? n : 16;
  const std::uint32_t n2 = n < 32 ? (n > 16 ? n - 16 : 0) : 16;
  const std::uint32_t n3 = n > 32 ? n - 32 : 0;
  _mm512_mask_storeu_epi32(q, static_cast<__mmask16>(_bzhi_u32(0xFFFF, n1)), value);
  _mm512_mask_storeu_epi32(q + 16, static_cast<__mmask16>(_bzhi_u32(0xFFFF, n2)), value);
  _mm512_mask_storeu_epi32(q + 32, static_cast<__mmask16>(_bzhi_u32(0xFFFF, n3)), value);
}

}  // namespace

void Plan::Size(std::size_t streamWords) {
  // At most one control word per stream word; 16 of them to a block.
  const std::size_t blocks = streamWords / 16 + 2;
  ctl.assign(blocks * 16, 0);
  code.assign(blocks * kBlockCodes, 0);
  place.assign(blocks * kBlockCodes, 0);
  lit.assign(blocks * kBlockCodes, 0);
  lits.assign(blocks * kBlockCodes, 0);
  litIdx.assign(2 * streamWords + 64, 0);
  zeroWord = static_cast<std::uint32_t>(streamWords);
  depCode.assign(blocks * kBlockCodes + 64, 0);
  depPlace.assign(blocks * kBlockCodes + 64, 0);
}

bool StepsAvailable() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2");
}

std::size_t FindControlsByTable(const std::uint32_t* in, std::size_t words, Plan& plan) {
  const std::uint8_t* lit = kTables.literals;
  std::uint32_t* ctl = plan.ctl.data();
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < words;) {
    ctl[n++] = static_cast<std::uint32_t>(pos);
    const std::uint32_t w = in[pos];
    pos += 1u + lit[w >> 24] + lit[(w >> 16) & 0xFF] + lit[(w >> 8) & 0xFF] + lit[w & 0xFF];
  }
  plan.controls = n;
  for (std::size_t i = n; i % 16 != 0; ++i) ctl[i] = 0;
  return n;
}

BMM_BLOCK_TARGET std::size_t FindControlsBySwar(const std::uint32_t* in, std::size_t words,
                                                Plan& plan) {
  std::uint32_t* ctl = plan.ctl.data();
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < words;) {
    ctl[n++] = static_cast<std::uint32_t>(pos);
    const std::uint32_t w = in[pos];
    pos += 1u + LiteralsOf(w);
  }
  plan.controls = n;
  for (std::size_t i = n; i % 16 != 0; ++i) ctl[i] = 0;
  return n;
}

BMM_BLOCK_TARGET std::size_t FindControlsAndLiterals(const std::uint32_t* in, std::size_t words,
                                                     Plan& plan) {
  std::uint32_t* ctl = plan.ctl.data();
  std::uint32_t* lit = plan.litIdx.data();
  lit[0] = plan.zeroWord;
  std::size_t literals = 1;  // numbers start at 1
  const __m256i iota = _mm256_set_epi32(8, 7, 6, 5, 4, 3, 2, 1);
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < words;) {
    ctl[n++] = static_cast<std::uint32_t>(pos);
    const std::uint32_t w = in[pos];
    const std::uint32_t count = LiteralsOf(w);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lit + literals),
                        _mm256_add_epi32(iota, _mm256_set1_epi32(static_cast<int>(pos))));
    literals += count;
    pos += 1u + count;
  }
  plan.controls = n;
  for (std::size_t i = n; i % 16 != 0; ++i) ctl[i] = 0;
  return n;
}

BMM_BLOCK_TARGET void ExpandBlocks(const std::uint32_t* in, std::size_t total, Plan& plan) {
  const __m512i reverse = _mm512_set_epi8(
      60, 61, 62, 63, 56, 57, 58, 59, 52, 53, 54, 55, 48, 49, 50, 51, 44, 45, 46, 47, 40, 41, 42,
      43, 36, 37, 38, 39, 32, 33, 34, 35, 28, 29, 30, 31, 24, 25, 26, 27, 20, 21, 22, 23, 16, 17,
      18, 19, 12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  const __m512i words0 = _mm512_loadu_si512(kTables.words);
  const __m512i words1 = _mm512_loadu_si512(kTables.words + 64);
  const __m512i one8 = _mm512_set1_epi8(1);
  const __m512i c6 = _mm512_set1_epi8(6), c7 = _mm512_set1_epi8(7);
  const __m512i totalV = _mm512_set1_epi32(static_cast<int>(total));
  __m512i placeBase = _mm512_setzero_si512();
  __m512i litBase = _mm512_setzero_si512();
  std::size_t dep = 0;
  const std::size_t blocks = (plan.controls + 15) / 16;
  for (std::size_t b = 0; b < blocks; ++b) {
    const __m512i idx = _mm512_loadu_si512(plan.ctl.data() + 16 * b);
    const __m512i w = _mm512_i32gather_epi32(idx, in, 4);
    // Codes in stream order: the first code of a control word is its top byte.
    const __m512i codes = _mm512_shuffle_epi8(w, reverse);
    __m512i n = _mm512_permutex2var_epi8(words0, codes, words1);
    n = _mm512_mask_blend_epi8(_mm512_movepi8_mask(codes), n, one8);
    const __mmask64 is7 = _mm512_cmpeq_epi8_mask(codes, c7);
    const __mmask64 isLit = _mm512_cmpeq_epi8_mask(codes, c6) | is7;
    const __m512i l =
        _mm512_add_epi8(_mm512_maskz_mov_epi8(isLit, one8), _mm512_maskz_mov_epi8(is7, one8));
    // Literals before each code within its control word, in the code's byte.
    const __m512i inWord =
        _mm512_add_epi32(_mm512_add_epi32(_mm512_slli_epi32(l, 8), _mm512_slli_epi32(l, 16)),
                         _mm512_slli_epi32(l, 24));
    // Dependent codes: shift (0 to 5), repeat (8 to 47), copy (64 to 79).
    const __mmask64 shift = _mm512_cmplt_epu8_mask(codes, c6);
    const __mmask64 repeat =
        _mm512_cmplt_epu8_mask(_mm512_sub_epi8(codes, _mm512_set1_epi8(8)), _mm512_set1_epi8(40));
    const __mmask64 copy =
        _mm512_cmplt_epu8_mask(_mm512_sub_epi8(codes, _mm512_set1_epi8(64)), _mm512_set1_epi8(16));
    const __mmask64 dependent = shift | repeat | copy;
    _mm512_storeu_si512(plan.code.data() + kBlockCodes * b, codes);
    for (int q = 0; q < 4; ++q) {
      const __m512i n32 = _mm512_cvtepu8_epi32(Piece(n, q));
      const __m512i l32 = _mm512_cvtepu8_epi32(Piece(l, q));
      const __m512i e32 = _mm512_cvtepu8_epi32(Piece(inWord, q));
      const __m512i place = PrefixExclusive(n32, placeBase);
      const __m512i before = PrefixExclusive(l32, litBase);
      // The control word of each code (lanes 4k to 4k + 3 of piece q are control word
      // 4q + k), its literals right behind it.
      const __m512i ctlOf = _mm512_permutexvar_epi32(
          _mm512_add_epi32(
              _mm512_srli_epi32(
                  _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), 2),
              _mm512_set1_epi32(4 * q)),
          idx);
      const __m512i litPos = _mm512_add_epi32(_mm512_add_epi32(ctlOf, e32), _mm512_set1_epi32(1));
      const std::size_t at = kBlockCodes * b + 16 * static_cast<std::size_t>(q);
      _mm512_storeu_si512(plan.place.data() + at, place);
      _mm512_storeu_si512(plan.lit.data() + at, litPos);
      _mm512_storeu_si512(plan.lits.data() + at, before);
      const __mmask16 valid = _mm512_cmplt_epu32_mask(place, totalV);
      const auto depQ = static_cast<__mmask16>((dependent >> (16 * q)) & valid);
      _mm512_storeu_si512(plan.depPlace.data() + dep, _mm512_maskz_compress_epi32(depQ, place));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(plan.depCode.data() + dep),
                       _mm_maskz_compress_epi8(depQ, Piece(codes, q)));
      dep += static_cast<std::size_t>(__builtin_popcount(depQ));
    }
  }
  plan.dependent = dep;
}

BMM_BLOCK_TARGET void FillIndependent(const std::uint32_t* in, std::size_t total, const Plan& plan,
                                      std::uint32_t* tile) {
  alignas(64) std::uint32_t ring[kRing] = {};
  const __m512i totalV = _mm512_set1_epi32(static_cast<int>(total));
  const __m512i ringMask = _mm512_set1_epi32(static_cast<int>(kRingMask));
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i zero = _mm512_setzero_si512();
  const std::size_t codes = (plan.controls + 15) / 16 * kBlockCodes;
  for (std::size_t at = 0; at < codes; at += 16) {
    const __m512i code = _mm512_cvtepu8_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.code.data() + at)));
    const __m512i place = _mm512_loadu_si512(plan.place.data() + at);
    const __mmask16 valid = _mm512_cmplt_epu32_mask(place, totalV);
    const __mmask16 is7 = _mm512_mask_cmpeq_epi32_mask(valid, code, _mm512_set1_epi32(7));
    const __mmask16 isLit = _mm512_mask_cmpeq_epi32_mask(valid, code, _mm512_set1_epi32(6)) | is7;
    const __m512i litPos = _mm512_loadu_si512(plan.lit.data() + at);
    const __m512i before = _mm512_loadu_si512(plan.lits.data() + at);
    // Literals: into the tile and into the ring by their number (1, 2, ... over the page).
    const __m512i first = _mm512_mask_i32gather_epi32(zero, isLit, litPos, in, 4);
    const __m512i second =
        _mm512_mask_i32gather_epi32(zero, is7, _mm512_add_epi32(litPos, one), in, 4);
    const __m512i number = _mm512_add_epi32(before, one);
    _mm512_mask_i32scatter_epi32(ring, isLit, _mm512_and_si512(number, ringMask), first, 4);
    _mm512_mask_i32scatter_epi32(
        ring, is7, _mm512_and_si512(_mm512_add_epi32(number, one), ringMask), second, 4);
    _mm512_mask_i32scatter_epi32(tile, isLit, place, first, 4);
    _mm512_mask_i32scatter_epi32(tile, is7, _mm512_add_epi32(place, one), second, 4);
    // Dictionary codes 81 to 255: the ring holds the literals by number; a number of 0 (a
    // slot never filled) reads ring entry 0, which holds 0 until 512 literals have passed, when
    // every slot has long been filled.
    const __mmask16 isDict = _mm512_mask_cmpgt_epu32_mask(valid, code, _mm512_set1_epi32(80));
    const __m512i from = _mm512_and_si512(DictionaryNumber(code, before), ringMask);
    const __m512i word = _mm512_mask_i32gather_epi32(zero, isDict, from, ring, 4);
    _mm512_mask_i32scatter_epi32(tile, isDict, place, word, 4);
    // Zero runs (48 to 63), and code 80 (slot 0, always 0): exact masked stores.
    const __m512i zc = _mm512_sub_epi32(code, _mm512_set1_epi32(48));
    std::uint32_t zeros = _mm512_mask_cmplt_epu32_mask(valid, zc, _mm512_set1_epi32(16)) |
                          _mm512_mask_cmpeq_epi32_mask(valid, code, _mm512_set1_epi32(80));
    while (zeros != 0) {
      const unsigned i = _tzcnt_u32(zeros);
      zeros = _blsr_u32(zeros);
      const std::uint32_t c = plan.code[at + i];
      const std::uint32_t nz = c == 80 ? 1 : c - 47;
      _mm512_mask_storeu_epi32(tile + plan.place[at + i],
                               static_cast<__mmask16>(_bzhi_u32(0xFFFF, nz)), zero);
    }
  }
}

BMM_BLOCK_TARGET void FillIndependentByIndex(const std::uint32_t* in, std::size_t total,
                                             const Plan& plan, std::uint32_t* tile) {
  const __m512i totalV = _mm512_set1_epi32(static_cast<int>(total));
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i zero = _mm512_setzero_si512();
  const std::uint32_t* litIdx = plan.litIdx.data();
  const std::size_t codes = (plan.controls + 15) / 16 * kBlockCodes;
  for (std::size_t at = 0; at < codes; at += 16) {
    const Lanes k = LanesAt(plan, at, totalV);
    const __m512i code = k.code, place = k.place, litPos = k.litPos, before = k.before;
    const __mmask16 is7 = k.is7, isLit = k.isLit, isDict = k.isDict, isZero = k.isZero;
    const __m512i number = DictionaryNumber(code, before);
    const __m512i dictPos = _mm512_mask_i32gather_epi32(zero, isDict, number, litIdx, 4);
    // One stream position per code: its first literal or its dictionary word.
    const __m512i from = _mm512_mask_mov_epi32(litPos, isDict, dictPos);
    const __m512i first = _mm512_mask_i32gather_epi32(zero, isLit | isDict, from, in, 4);
    const __m512i second =
        _mm512_mask_i32gather_epi32(zero, is7, _mm512_add_epi32(litPos, one), in, 4);
    _mm512_mask_i32scatter_epi32(tile, isLit | isDict | isZero, place, first, 4);
    _mm512_mask_i32scatter_epi32(tile, is7, _mm512_add_epi32(place, one), second, 4);
    // Zero runs of more than one word: the rest by exact masked stores.
    std::uint32_t longer = _mm512_mask_cmpgt_epu32_mask(isZero, code, _mm512_set1_epi32(48)) &
                           ~_mm512_cmpeq_epi32_mask(code, _mm512_set1_epi32(80));
    while (longer != 0) {
      const unsigned i = _tzcnt_u32(longer);
      longer = _blsr_u32(longer);
      _mm512_mask_storeu_epi32(tile + plan.place[at + i] + 1,
                               static_cast<__mmask16>(_bzhi_u32(0xFFFF, plan.code[at + i] - 48)),
                               zero);
    }
  }
}

BMM_BLOCK_TARGET void FillIndependentByStores(const std::uint32_t* in, std::size_t total,
                                              const Plan& plan, std::uint32_t* tile, bool pairs) {
  const __m512i totalV = _mm512_set1_epi32(static_cast<int>(total));
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i nowhere = _mm512_set1_epi32(static_cast<int>(total + 8));
  const __m512i zeroWord = _mm512_set1_epi32(static_cast<int>(plan.zeroWord));
  const std::uint32_t* litIdx = plan.litIdx.data();
  alignas(64) std::uint32_t from[16], number[16], to[16], to2[16];
  const std::size_t codes = (plan.controls + 15) / 16 * kBlockCodes;
  for (std::size_t at = 0; at < codes; at += 16) {
    const Lanes k = LanesAt(plan, at, totalV);
    const __m512i code = k.code, place = k.place, litPos = k.litPos, before = k.before;
    const __mmask16 is7 = k.is7, isLit = k.isLit, isDict = k.isDict, isZero = k.isZero;
    // Literal codes read their literal, the others the word 0 unless they are dictionary codes,
    // whose list entry (0 names the word 0) is read through litIdx.
    _mm512_store_si512(from, _mm512_mask_mov_epi32(zeroWord, isLit, litPos));
    _mm512_store_si512(number, _mm512_maskz_mov_epi32(isDict, DictionaryNumber(code, before)));
    _mm512_store_si512(to, _mm512_mask_mov_epi32(nowhere, isLit | isDict | isZero, place));
    _mm512_store_si512(to2, _mm512_mask_mov_epi32(nowhere, is7, _mm512_add_epi32(place, one)));
    const std::uint32_t dict = isDict;
    if (pairs) {
      // One 8-byte store per code: its word and the stream word behind it, which is a code 7's
      // second literal and otherwise lands on the next code's first word, written after it
      // (in this loop, or by the walk of the dependent codes).
      for (int i = 0; i < 16; ++i) {
        const std::uint32_t listed = litIdx[number[i]];
        const std::uint32_t f = (dict >> i) & 1u ? listed : from[i];
        std::uint64_t pair;
        std::memcpy(&pair, in + f, 8);
        std::memcpy(tile + to[i], &pair, 8);
      }
    } else {
      for (int i = 0; i < 16; ++i) {
        const std::uint32_t listed = litIdx[number[i]];
        const std::uint32_t f = (dict >> i) & 1u ? listed : from[i];
        tile[to[i]] = in[f];
        tile[to2[i]] = in[from[i] + 1];
      }
    }
    std::uint32_t longer = _mm512_mask_cmpgt_epu32_mask(isZero, code, _mm512_set1_epi32(48)) &
                           ~_mm512_cmpeq_epi32_mask(code, _mm512_set1_epi32(80));
    while (longer != 0) {
      const unsigned i = _tzcnt_u32(longer);
      longer = _blsr_u32(longer);
      _mm512_mask_storeu_epi32(tile + plan.place[at + i] + 1,
                               static_cast<__mmask16>(_bzhi_u32(0xFFFF, plan.code[at + i] - 48)),
                               _mm512_setzero_si512());
    }
  }
}

namespace {

// P of the walks: the word the walk wrote last when it wrote the word right before the code's
// place, else the tile's (filled by step (c)); so the load does not wait on a masked store the
// walk has just made.
struct WalkPrevious {
  std::uint32_t end = 0xFFFFFFFFu;  // the place behind the last code walked
  std::uint32_t p = 0;              // the last word it wrote
  std::uint32_t spare = 0;

  std::uint32_t At(const std::uint32_t* tile, std::uint32_t place) {
    const std::uint32_t* from = place == end ? &spare : tile + place - 1;
    const std::uint32_t loaded = *from;
    p = place == end ? p : loaded;
    return p;
  }
};

// The word of a shift code (0 to 5) or a repeat code, from P, by a table of the six shift
// results and P in memory.
inline std::uint32_t ByTable(std::uint32_t (&values)[8], std::uint32_t p, std::uint32_t code) {
  values[0] = Shl1Keep(p);
  values[1] = p | (p << 1);
  values[2] = p & Shl1Keep(p);
  values[3] = Sar1(p);
  values[4] = p | Sar1(p);
  values[5] = p & Sar1(p);
  values[6] = p;
  values[7] = p;
  return values[code < 6 ? code : 6];
}

// How the branch-free walks store a code's words.
enum class WalkStores {
  kFive,       // five masked 8-word stores, cut to the code's length
  kShort,      // one masked 8-word store, the other four behind a branch on the length
  kPlainWord,  // as kShort, with a one-word code written by a plain store
};

// The branch-free walks: a copy's eight source words or the value broadcast, stored by masked
// stores cut to the code's length. kSelects picks the shift result by selects on the code's
// group and its residue by 3 (P's chain through registers only), else by a table of the six
// results in memory.
template <bool kSelects, WalkStores kStores>
BMM_BLOCK_TARGET inline void WalkBranchFree(const Plan& plan, std::uint32_t* tile) {
  alignas(32) const std::uint32_t unused[8] = {};  // the source no store touches
  std::uint32_t values[8];
  WalkPrevious previous;
  std::uint32_t& end = previous.end;
  for (std::size_t i = 0; i < plan.dependent; ++i) {
    const std::uint32_t code = plan.depCode[i];
    const std::uint32_t place = plan.depPlace[i];
    std::uint32_t p = previous.At(tile, place);
    std::uint32_t* q = tile + place;
    const bool copy = code >= 64;
    // Loaded only for a copy, so that no other code's load waits on the stores just made.
    const std::uint32_t* source = copy ? q - 8 : unused;
    const __m256i above = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
    std::uint32_t v;
    if constexpr (kSelects) {
      const bool right = code >= 3 && code < 6;               // codes 3 to 5 shift toward bit 0
      const std::uint32_t residue = code < 6 ? code % 3 : 3;  // the shift, OR, AND, or P
      std::uint32_t shifted = Shl1Keep(p);
      const std::uint32_t sar = Sar1(p);
      asm("" : "+r"(shifted));  // keeps the selects from becoming branches
      shifted = right ? sar : shifted;
      v = residue == 1 ? (p | shifted) : (p & shifted);
      v = residue == 0 ? shifted : v;
      v = residue == 3 ? p : v;
    } else {
      v = ByTable(values, p, code);
    }
    const std::uint32_t n = copy ? code - 63 : code < 6 ? 1 : code - 7;
    const __m256i src = _mm256_mask_blend_epi32(static_cast<__mmask8>(-static_cast<int>(copy)),
                                                _mm256_set1_epi32(static_cast<int>(v)), above);
    const std::uint64_t mask = _bzhi_u64(~0ull, n);
    if constexpr (kStores == WalkStores::kPlainWord) {
      // A masked store's whole 32 bytes count as written for the loads that follow it.
      if (n == 1) {
        *q = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(src));
      } else {
        _mm256_mask_storeu_epi32(q, static_cast<__mmask8>(mask), src);
      }
    } else {
      _mm256_mask_storeu_epi32(q, static_cast<__mmask8>(mask), src);
    }
    if (kStores == WalkStores::kFive || n > 8) {
      _mm256_mask_storeu_epi32(q + 8, static_cast<__mmask8>(mask >> 8), src);
      _mm256_mask_storeu_epi32(q + 16, static_cast<__mmask8>(mask >> 16), src);
      _mm256_mask_storeu_epi32(q + 24, static_cast<__mmask8>(mask >> 24), src);
      _mm256_mask_storeu_epi32(q + 32, static_cast<__mmask8>(mask >> 32), src);
    }
    const auto lastCopied = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(
        _mm256_permutexvar_epi32(_mm256_set1_epi32(static_cast<int>((n - 1) & 7)), above)));
    previous.p = copy ? lastCopied : v;
    end = place + n;
  }
}

}  // namespace

void WalkDependentBranchFree(const Plan& plan, std::uint32_t* tile) {
  WalkBranchFree<false, WalkStores::kFive>(plan, tile);
}

void WalkDependentBySelects(const Plan& plan, std::uint32_t* tile) {
  WalkBranchFree<true, WalkStores::kFive>(plan, tile);
}

void WalkDependentShortStores(const Plan& plan, std::uint32_t* tile) {
  WalkBranchFree<true, WalkStores::kShort>(plan, tile);
}

void WalkDependentWordStores(const Plan& plan, std::uint32_t* tile) {
  WalkBranchFree<true, WalkStores::kPlainWord>(plan, tile);
}

BMM_BLOCK_TARGET void WalkDependent(const Plan& plan, std::uint32_t* tile) {
  std::uint32_t values[8];
  WalkPrevious previous;
  std::uint32_t& end = previous.end;
  for (std::size_t i = 0; i < plan.dependent; ++i) {
    const std::uint32_t code = plan.depCode[i];
    const std::uint32_t place = plan.depPlace[i];
    std::uint32_t p = previous.At(tile, place);
    std::uint32_t* q = tile + place;
    if (code >= 64) {
      const std::uint32_t n = code - 63;
      const __m256i above = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - 8));
      _mm256_mask_storeu_epi32(q, static_cast<__mmask8>(_bzhi_u32(0xFF, n)), above);
      _mm256_mask_storeu_epi32(q + 8, static_cast<__mmask8>(_bzhi_u32(0xFF, n > 8 ? n - 8 : 0)),
                               above);
      previous.p = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(
          _mm256_permutexvar_epi32(_mm256_set1_epi32(static_cast<int>((n - 1) & 7)), above)));
      end = place + n;
      continue;
    }
    p = ByTable(values, p, code);
    previous.p = p;
    const std::uint32_t n = code < 6 ? 1 : code - 7;
    FillExact(q, n, p);
    end = place + n;
  }
}

}  // namespace bmm_bench::mll_block
