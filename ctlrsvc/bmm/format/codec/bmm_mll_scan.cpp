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

// The walk's state over a band's column segments but the last: where it stands, as the words
// of the band's column segments walked so far (column pos / lines, line pos mod lines), and the
// literals stored so far, counted from a slot of that number (slot 0: none yet).
struct Segments {
  std::uint64_t pos = 0;
  std::uint64_t lits = 0;
};

// One code of the walk: false, with `status` set, when it breaks a bound (before it changes
// anything). Literal words go into the dictionary; that is all the walk keeps of the values.
// Without a branch on the code's kind: every code stores two words (the literals it takes, or
// into the scratch slot), and one test covers runs past the segment, copies above the band and
// literals past the input. The stores read up to two words past the input's end, which the
// caller's buffer holds (kMllWalkSlack). kFull: a band of 256 lines, whose line is a mask of
// the position, so that the chain from one code to the next is one addition.
template <bool kFull>
BMM_ALWAYS_INLINE inline bool WalkCode(Walker& w, std::uint32_t* dict, std::int32_t lines,
                                       std::uint32_t code, Segments& at, MllStatus& status) {
  const std::int32_t n = kTable.words[code];
  const std::int32_t copyLine = kTable.copy[code] ? kCopyDistance : 0;
  const std::size_t count = kTable.literals[code];
  const auto l =
      static_cast<std::int32_t>(kFull ? at.pos & 255u : at.pos % static_cast<std::uint64_t>(lines));
  const std::int32_t room = (kFull ? 256 : lines) - l;
  if ((n > room) | (l < copyLine) | (w.inWords - w.read < count)) {
    status = n > room       ? MllStatus::kRunPastSegment
             : l < copyLine ? MllStatus::kCopyAboveBand
                            : MllStatus::kTruncated;
    return false;
  }
  // The slots from the count of literals, off the chain from one code to the next.
  const auto s1 = static_cast<std::size_t>(at.lits % kLastSlot) + 1;
  const auto s2 = static_cast<std::size_t>((at.lits + 1) % kLastSlot) + 1;
  const std::uint8_t* from = w.in + 4 * w.read;
  dict[count >= 1 ? s1 : kScratchSlot] = LoadLe32(from);
  dict[count >= 2 ? s2 : kScratchSlot] = LoadLe32(from + 4);
  at.lits += count;
  w.read += count;
  at.pos += static_cast<std::uint64_t>(n);
  return true;
}

// Column segments 0 to `segments` - 1 of the band without their words: the codes left in the
// held control word one at a time, then whole control words, four codes each with no test of
// the word's end between them.
template <bool kFull>
MllStatus WalkSegments(Walker& w, std::uint32_t* dict, std::int32_t lines, std::size_t segments) {
  Segments at;
  at.lits = static_cast<std::uint64_t>(w.slot);
  const std::uint64_t end =
      static_cast<std::uint64_t>(segments) * static_cast<std::uint64_t>(lines);
  MllStatus status = MllStatus::kOk;
  const auto done = [&](MllStatus result) {
    w.slot = at.lits == 0 ? 0 : static_cast<std::int32_t>((at.lits - 1) % kLastSlot) + 1;
    return result;
  };
  if (segments == 0) return done(status);
  while (w.left > 0) {
    const std::uint32_t code = w.held >> 24;
    w.held <<= 8;
    --w.left;
    if (!WalkCode<kFull>(w, dict, lines, code, at, status)) return done(status);
    if (at.pos == end) return done(status);
  }
  for (;;) {
    if (w.read == w.inWords) return done(MllStatus::kTruncated);
    std::uint32_t held = LoadLe32(w.in + 4 * w.read++);
    for (std::int32_t i = 0; i < 4; ++i) {
      const std::uint32_t code = held >> 24;
      held <<= 8;
      const bool ok = WalkCode<kFull>(w, dict, lines, code, at, status);
      if (!ok || at.pos == end) {
        w.held = held;
        w.left = 3 - i;
        return done(status);
      }
    }
  }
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
  MllStatus status = lines == 256 ? WalkSegments<true>(w, dict, lines, words - 1)
                                  : WalkSegments<false>(w, dict, lines, words - 1);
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
