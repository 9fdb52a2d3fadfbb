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

// What the walk does with a code: a word count for every code, and a kind for the few that need
// more than that count.
enum Kind : std::uint8_t { kPlain = 0, kLiteral = 1, kLiteralPair = 2, kCopy = 3 };

struct CodeTable {
  std::uint8_t words[256];
  std::uint8_t kind[256];
  constexpr CodeTable() : words{}, kind{} {
    for (std::uint32_t c = 0; c < 256; ++c) {
      std::uint32_t n = 1;
      std::uint8_t k = kPlain;
      if (c >= 80) {
        n = 1;
      } else if (c >= 64) {
        n = c - 63;
        k = kCopy;
      } else if (c >= 48) {
        n = c - 47;
      } else if (c >= 8) {
        n = c - 7;
      } else if (c == 7) {
        n = 2;
        k = kLiteralPair;
      } else if (c == 6) {
        k = kLiteral;
      }
      words[c] = static_cast<std::uint8_t>(n);
      kind[c] = k;
    }
  }
};
constexpr CodeTable kTable;
static_assert(kTable.words[47] == 40 && kTable.words[63] == 16 && kTable.words[79] == 16);
static_assert(kTable.kind[6] == kLiteral && kTable.kind[7] == kLiteralPair);
static_assert(kTable.kind[64] == kCopy && kTable.kind[80] == kPlain);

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
// walk keeps of the values.
inline MllStatus WalkSegment(Walker& w, std::uint32_t* dict, std::int32_t lines) {
  std::int32_t l = 0;
  while (l < lines) {
    std::uint32_t code;
    if (!NextCode(w, code)) return MllStatus::kTruncated;
    const std::int32_t n = kTable.words[code];
    if (n > lines - l) return MllStatus::kRunPastSegment;
    const std::uint8_t kind = kTable.kind[code];
    if (kind != kPlain) {
      if (kind == kCopy) {
        if (l < kCopyDistance) return MllStatus::kCopyAboveBand;
      } else {
        const std::size_t count = kind;  // kLiteral 1, kLiteralPair 2
        if (w.inWords - w.read < count) return MllStatus::kTruncated;
        for (std::size_t i = 0; i < count; ++i) {
          w.slot = w.slot == kLastSlot ? 1 : w.slot + 1;
          dict[w.slot] = LoadLe32(w.in + 4 * (w.read + i));
        }
        w.read += count;
      }
    }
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
    const std::uint8_t kind = kTable.kind[code];
    if (kind == kCopy) {
      if (l < kCopyDistance) return MllStatus::kCopyAboveBand;
      // A copy repeats the eight words above with a period of eight: none of them changes.
      const std::int32_t at = (l + n - 1) & (kCopyDistance - 1);
      p = last8[at];
      known = known8[at];
    } else if (kind != kPlain) {
      const std::size_t count = kind;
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
  std::uint32_t dict[176];
  std::memcpy(dict, carry.dictionary, sizeof dict);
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
  std::memcpy(carry.dictionary, dict, sizeof dict);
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
