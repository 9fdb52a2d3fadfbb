// Bilevel test bitmaps for the MLL tests: word grids with the codec's extra scanline, and
// generated contents from blank to noise, page-like ones included.
#ifndef BMM_TEST_MLL_TEST_BITMAPS_H_
#define BMM_TEST_MLL_TEST_BITMAPS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "bmm/bmm_bytes.h"

namespace bmm_test {

// A fixed-seed generator, so every run sees the same bitmaps.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t word() { return static_cast<std::uint32_t>(next() >> 32); }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

 private:
  std::uint64_t state_;
};

// `height` lines of `wordsPerLine` words in memory order, as the codec sees them.
struct WordBitmap {
  int wordsPerLine = 0;
  int height = 0;
  std::vector<std::uint32_t> words;

  WordBitmap(int w, int h) : wordsPerLine(w), height(h), words(static_cast<std::size_t>(w) * h) {}
  std::uint32_t& at(int line, int column) {
    return words[static_cast<std::size_t>(line) * wordsPerLine + column];
  }
  std::uint32_t at(int line, int column) const {
    return words[static_cast<std::size_t>(line) * wordsPerLine + column];
  }
  int width() const { return 32 * wordsPerLine; }

  // The bytes the codec takes: the words little-endian, then one more scanline filled with
  // `extra` (the compressor must leave it as it was).
  std::vector<std::uint8_t> bytes(std::uint32_t extra = 0xA5C3E187u) const {
    std::vector<std::uint8_t> b(4 * (words.size() + static_cast<std::size_t>(wordsPerLine)));
    for (std::size_t i = 0; i < words.size(); ++i)
      kiv::ctlrsvc::bmm::StoreLe32(b.data() + 4 * i, words[i]);
    for (std::size_t i = words.size(); i < b.size() / 4; ++i)
      kiv::ctlrsvc::bmm::StoreLe32(b.data() + 4 * i, extra);
    return b;
  }
};

enum class Content {
  kZeros,
  kOnes,
  kStripes,
  kNoise,
  kText,
  kHalftone,
  kLineArt,
  kLiterals,
  kMixed,
};

inline std::string ContentName(Content c) {
  switch (c) {
    case Content::kZeros:
      return "Zeros";
    case Content::kOnes:
      return "Ones";
    case Content::kStripes:
      return "Stripes";
    case Content::kNoise:
      return "Noise";
    case Content::kText:
      return "Text";
    case Content::kHalftone:
      return "Halftone";
    case Content::kLineArt:
      return "LineArt";
    case Content::kLiterals:
      return "Literals";
    case Content::kMixed:
      return "Mixed";
  }
  return "Unknown";
}

// Sets pixel (x, y), bit 31 of a word being its leftmost pixel.
inline void SetPixel(WordBitmap& b, int x, int y) {
  if (x < 0 || y < 0 || x >= b.width() || y >= b.height) return;
  b.at(y, x / 32) |= 0x80000000u >> (x % 32);
}

inline WordBitmap MakeBitmap(Content content, int wordsPerLine, int height,
                             std::uint64_t seed = 1) {
  WordBitmap b(wordsPerLine, height);
  Random r(seed);
  switch (content) {
    case Content::kZeros:
      break;
    case Content::kOnes:
      for (auto& w : b.words) w = 0xFFFFFFFFu;
      break;
    case Content::kStripes:
      for (int y = 0; y < height; ++y)
        for (int c = 0; c < wordsPerLine; ++c) b.at(y, c) = (y / 3) % 2 ? 0xF0F0F0F0u : 0;
      break;
    case Content::kNoise:
      for (auto& w : b.words) w = r.word();
      break;
    case Content::kText:
      // Lines of glyph-like blobs: short strokes in a 10-line text row every 16 lines.
      for (int row = 4; row + 12 < height; row += 16)
        for (int x = 40; x < b.width() - 40; x += 7 + r.below(4)) {
          if (r.below(8) == 0) {
            x += 12;
            continue;
          }
          const int top = row + r.below(3);
          const int bottom = row + 8 + r.below(3);
          for (int y = top; y < bottom; ++y)
            for (int dx = 0; dx < 1 + r.below(3); ++dx) SetPixel(b, x + dx, y);
        }
      break;
    case Content::kHalftone:
      // An ordered-dither ramp: rows of 4 x 4 cells whose fill grows with the line.
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < b.width(); ++x) {
          static const int kBayer[4][4] = {
              {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
          const int level = (x + y) * 16 / (b.width() + height);
          if (kBayer[y % 4][x % 4] < level) SetPixel(b, x, y);
        }
      break;
    case Content::kLineArt:
      for (int i = 0; i < 24; ++i) {
        const int x0 = r.below(b.width() + 1), y0 = r.below(height + 1);
        const int x1 = r.below(b.width() + 1), y1 = r.below(height + 1);
        const int steps = 1 + (x1 > x0 ? x1 - x0 : x0 - x1) + (y1 > y0 ? y1 - y0 : y0 - y1);
        for (int s = 0; s <= steps; ++s)
          SetPixel(b, x0 + (x1 - x0) * s / steps, y0 + (y1 - y0) * s / steps);
      }
      for (int y = 0; y < height; y += 64)
        for (int x = 0; x < b.width(); ++x) SetPixel(b, x, y);
      break;
    case Content::kLiterals:
      // Words drawn from a pool of 400 values: literals, dictionary hits and slot reuse.
      {
        std::vector<std::uint32_t> pool(400);
        for (auto& v : pool) v = r.word() | 1u;
        for (auto& w : b.words) w = pool[static_cast<std::size_t>(r.below(400))];
      }
      break;
    case Content::kMixed:
      // Each word drawn so that every kind of code occurs: runs of zeros, words equal to the
      // one eight lines above, shifted forms of the word above, repeats, words from a small
      // pool (dictionary hits) and fresh literals.
      {
        std::vector<std::uint32_t> pool(24);
        for (auto& v : pool) v = r.word() | 0x10u;
        for (int c = 0; c < wordsPerLine; ++c)
          for (int y = 0; y < height; ++y) {
            const std::uint32_t above = y > 0 ? b.at(y - 1, c) : 0x00F00F00u;
            const std::uint32_t sar = (above >> 1) | (above & 0x80000000u);
            const std::uint32_t shl = (above << 1) | (above & 1u);
            std::uint32_t& w = b.at(y, c);
            switch (r.below(10)) {
              case 0:
                w = 0;
                break;
              case 1:
                w = y >= 8 ? b.at(y - 8, c) : 0;
                break;
              case 2:
                w = sar;
                break;
              case 3:
                w = above & sar;
                break;
              case 4:
                w = above & shl;
                break;
              case 5:
                w = shl;
                break;
              case 6:
                w = above | (above << 1);
                break;
              case 7:
                w = above | sar;
                break;
              case 8:
                w = r.below(2) ? above : pool[static_cast<std::size_t>(r.below(24))];
                break;
              default:
                w = r.word();
                break;
            }
            if (r.below(6) == 0) {  // now and then a longer run of one kind
              const int run = 1 + r.below(60);
              for (int k = 1; k < run && y + 1 < height; ++k, ++y)
                b.at(y + 1, c) = r.below(2) ? w : (y + 1 >= 8 ? b.at(y - 7, c) : 0);
            }
          }
      }
      break;
  }
  return b;
}

}  // namespace bmm_test

#endif  // BMM_TEST_MLL_TEST_BITMAPS_H_
