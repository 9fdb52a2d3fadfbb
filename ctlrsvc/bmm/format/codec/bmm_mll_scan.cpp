// The MLL walk: the decoder's token reader without its words.
#include "bmm_mll_scan.h"

#include <cstring>

#include "bmm/bmm_bytes.h"

namespace kiv::ctlrsvc::bmm {

namespace {

constexpr std::int32_t kCopyDistance = 8;  // a copy code takes the word this many lines above
constexpr std::int32_t kLastSlot = 175;

constexpr std::uint32_t Sar1(std::uint32_t x) { return (x >> 1) | (x & 0x80000000u); }
constexpr std::uint32_t Shl1Keep(std::uint32_t x) { return (x << 1) | (x & 1u); }

// What the walk needs of a code: its word count, the literal words it takes (0 to 2), and
// whether it is a copy code (which may not stand in a band's first eight lines).
struct CodeTable {
  std::uint8_t words[256];
  std::uint8_t literals[256];
  std::uint8_t copy[256];
  constexpr CodeTable() : words{}, literals{}, copy{} {
    for (std::uint32_t c = 0; c < 256; ++c) {
      std::uint32_t n = 1;
      if (c >= 80) {
        n = 1;
      } else if (c >= 64) {
        n = c - 63;
        copy[c] = 1;
      } else if (c >= 48) {
        n = c - 47;
      } else if (c >= 8) {
        n = c - 7;
      } else if (c == 7) {
        n = 2;
        literals[c] = 2;
      } else if (c == 6) {
        literals[c] = 1;
      }
      words[c] = static_cast<std::uint8_t>(n);
    }
  }
};
constexpr CodeTable kTable;
static_assert(kTable.words[47] == 40 && kTable.words[63] == 16 && kTable.words[79] == 16);
static_assert(kTable.literals[6] == 1 && kTable.literals[7] == 2 && kTable.literals[8] == 0);
static_assert(kTable.copy[64] == 1 && kTable.copy[63] == 0 && kTable.copy[80] == 0);

// The dictionary as the walk keeps it: the 176 slots and one more that takes the stores of
// codes without literals, so that every code stores without a branch.
constexpr std::size_t kScratchSlot = 176;

struct Walker {
  const std::uint8_t* in;
  std::size_t inWords;
  std::size_t read;
  std::uint32_t held;
  std::int32_t left;
  std::int32_t slot;
};

// The next code, from the held control word or a new one; false where the stream has no word
// left.
inline bool NextCode(Walker& w, std::uint32_t& code) {
  if (w.left == 0) {
    if (w.read == w.inWords) return false;
    w.held = LoadLe32(w.in + 4 * w.read++);
    w.left = 4;
  }
  code = w.held >> 24;
  w.held <<= 8;
  --w.left;
  return true;
}

// One column segment without its words. Literal words go into the dictionary; that is all the
// walk keeps of the values. Without a branch on the code's kind: every code stores two words
// (the literals it takes, or into the scratch slot), and one test per code covers both runs
// past the segment and copies above the band. The stores read up to two words past the input's
// end, which the caller's buffer holds (kMllWalkSlack).
inline MllStatus WalkSegment(Walker& w, std::uint32_t* dict, std::int32_t lines) {
  std::int32_t l = 0;
  while (l < lines) {
    std::uint32_t code;
    if (!NextCode(w, code)) return MllStatus::kTruncated;
    const std::int32_t n = kTable.words[code];
    const std::int32_t copyLine = kTable.copy[code] ? kCopyDistance : 0;
    if ((n > lines - l) | (l < copyLine)) {
      return n > lines - l ? MllStatus::kRunPastSegment : MllStatus::kCopyAboveBand;
    }
    const std::size_t count = kTable.literals[code];
    if (w.inWords - w.read < count) return MllStatus::kTruncated;
    const std::int32_t s1 = w.slot == kLastSlot ? 1 : w.slot + 1;
    const std::int32_t s2 = s1 == kLastSlot ? 1 : s1 + 1;
    const std::uint8_t* at = w.in + 4 * w.read;
    dict[count >= 1 ? static_cast<std::size_t>(s1) : kScratchSlot] = LoadLe32(at);
    dict[count >= 2 ? static_cast<std::size_t>(s2) : kScratchSlot] = LoadLe32(at + 4);
    w.slot = count == 0 ? w.slot : count == 1 ? s1 : s2;
    w.read += count;
    l += n;
  }
  return MllStatus::kOk;
}

// The band's last column segment, following P from an unknown value: each of the last eight
// lines' words and P carry whether they are known.
inline MllStatus TrackSegment(Walker& w, std::uint32_t* dict, std::int32_t lines, std::uint32_t& p,
                              bool& known) {
  std::uint32_t last8[kCopyDistance] = {};
  bool known8[kCopyDistance] = {};
  known = false;
  p = 0;
  std::int32_t l = 0;
  while (l < lines) {
    std::uint32_t code;
    if (!NextCode(w, code)) return MllStatus::kTruncated;
    const std::int32_t n = kTable.words[code];
    if (n > lines - l) return MllStatus::kRunPastSegment;
    const std::size_t count = kTable.literals[code];
    if (kTable.copy[code]) {
      if (l < kCopyDistance) return MllStatus::kCopyAboveBand;
      // A copy repeats the eight words above with a period of eight: none of them changes.
      const std::int32_t at = (l + n - 1) & (kCopyDistance - 1);
      p = last8[at];
      known = known8[at];
    } else if (count != 0) {
      if (w.inWords - w.read < count) return MllStatus::kTruncated;
      for (std::size_t i = 0; i < count; ++i) {
        w.slot = w.slot == kLastSlot ? 1 : w.slot + 1;
        p = dict[w.slot] = LoadLe32(w.in + 4 * (w.read + i));
        last8[(l + static_cast<std::int32_t>(i)) & (kCopyDistance - 1)] = p;
        known8[(l + static_cast<std::int32_t>(i)) & (kCopyDistance - 1)] = true;
      }
      w.read += count;
      known = true;
    } else {
      switch (code) {
        case 0:
          p = Shl1Keep(p);
          break;
        case 1:
          p = p | (p << 1);
          break;
        case 2:
          p = p & Shl1Keep(p);
          break;
        case 3:
          p = Sar1(p);
          break;
        case 4:
          p = p | Sar1(p);
          break;
        case 5:
          p = p & Sar1(p);
          break;
        default:
          if (code >= 80) {
            p = dict[code - 80];
            known = true;
          } else if (code >= 48) {
            p = 0;
            known = true;
          }
          // repeat codes (8 to 47) keep P
      }
      const std::int32_t kept = n < kCopyDistance ? n : kCopyDistance;
      for (std::int32_t i = 0; i < kept; ++i) {
        last8[(l + i) & (kCopyDistance - 1)] = p;
        known8[(l + i) & (kCopyDistance - 1)] = known;
      }
    }
    l += n;
  }
  return MllStatus::kOk;
}

}  // namespace

MllStatus MllWalkBand(MllDecompressCarry& carry, std::int32_t width, std::int32_t lines,
                      const void* in, std::size_t bytes, std::size_t& used, bool& previousKnown) {
  used = 0;
  previousKnown = true;
  const std::size_t words = width > 0 ? static_cast<std::size_t>(width / 32) : 0;
  if (words == 0 || lines <= 0) return MllStatus::kOk;
  Walker w{static_cast<const std::uint8_t*>(in), bytes / 4, 0, carry.held, carry.left, carry.slot};
  std::uint32_t dict[kScratchSlot + 1];
  std::memcpy(dict, carry.dictionary, sizeof carry.dictionary);
  MllStatus status = MllStatus::kOk;
  for (std::size_t c = 0; c + 1 < words && status == MllStatus::kOk; ++c)
    status = WalkSegment(w, dict, lines);
  std::uint32_t p = 0;
  bool known = false;
  if (status == MllStatus::kOk) status = TrackSegment(w, dict, lines, p, known);
  used = 4 * w.read;
  if (status != MllStatus::kOk) return status;
  carry.held = w.held;
  carry.left = w.left;
  carry.slot = w.slot;
  carry.previous = known ? p : 0;
  previousKnown = known;
  std::memcpy(carry.dictionary, dict, sizeof carry.dictionary);
  return MllStatus::kOk;
}

bool MllFirstCodeTakesPrevious(const MllDecompressCarry& carry, const void* in, std::size_t bytes) {
  std::uint32_t code;
  if (carry.left > 0) {
    code = carry.held >> 24;
  } else {
    if (bytes < 4) return false;
    code = LoadLe32(in) >> 24;
  }
  return code <= 5 || (code >= 8 && code <= 47);
}

}  // namespace kiv::ctlrsvc::bmm
