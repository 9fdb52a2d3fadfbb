// A plain MLL compressor for the tests: the coding steps one by one, every run counted with a
// test of the segment's end, nothing written to the bitmap. The library's compressor must give
// the same bytes for every bitmap.
#ifndef BMM_TEST_MLL_REFERENCE_CODEC_H_
#define BMM_TEST_MLL_REFERENCE_CODEC_H_

#include <cstdint>
#include <vector>

namespace bmm_test {

// Codes the bitmap in segments of up to 256 lines, each column top to bottom, packing one-byte
// codes four to a control word with literal words in between. run tries a zero run, a copy from
// eight lines up, a shift of the previous word, the dictionary and last a literal; emit places the
// codes. The previous word and the dictionary carry over between columns and segments, so coding
// order shapes the output.
class MllReferenceCompressor {
 public:
  // The code stream of `height` lines of `wordsPerLine` words (words in memory order).
  static std::vector<std::uint8_t> Compress(const std::vector<std::uint32_t>& words,
                                            int wordsPerLine, int height) {
    MllReferenceCompressor c;
    c.run(words, wordsPerLine, height);
    return c.bytes();
  }

 private:
  MllReferenceCompressor() {
    // Hash yields 0 to 2047, so 2048 marks a slot that owns no bucket, and clearing index_[2048]
    // is harmless.
    for (int& e : slotEntry_) e = 2048;
  }

  static std::uint32_t Sar1(std::uint32_t x) { return (x >> 1) | (x & 0x80000000u); }
  static std::uint32_t Hash(std::uint32_t x) {
    std::uint32_t h = x ^ (x >> 19);
    return (h ^ (h >> 5)) & 0x7FF;
  }

  void emit(std::uint32_t code) {
    // A new control word opens only when a fifth code arrives, so the fourth code's literals still
    // come before it.
    if (count_ == 4) {
      control_ = out_.size();
      out_.push_back(0);
      count_ = 0;
    }
    out_[control_] |= code << (24 - 8 * count_);
    ++count_;
    last_ = code;
  }

  // Needs k >= 1, since 0 would emit 7, the literal-pair code. For k = 90 it emits 47, 47, 17.
  void emitRepeats(int k) {
    while (k > 40) {
      emit(47);
      k -= 40;
    }
    emit(7 + static_cast<std::uint32_t>(k));
  }

  void run(const std::vector<std::uint32_t>& words, int w, int height) {
    out_.push_back(0);
    std::uint32_t p = 0;
    for (int first = 0; first < height; first += 256) {
      const int last = first + 256 < height ? first + 255 : height - 1;
      for (int c = 0; c < w; ++c) {
        auto at = [&](int line) { return words[static_cast<std::size_t>(line) * w + c]; };
        int l = first;
        while (l <= last) {
          const std::uint32_t x = at(l);
          if (x == 0) {
            int n = 0;
            while (l + n <= last && at(l + n) == 0) ++n;
            if (n <= 16) {
              emit(47 + static_cast<std::uint32_t>(n));
            } else {
              emit(63);
              emitRepeats(n - 16);
            }
            p = 0;
            l += n;
            continue;
          }
          // The copy source must lie in the same segment; the run may overlap its own source and
          // include zeros.
          if (l - 8 >= first && x == at(l - 8)) {
            int n = 0;
            while (l + n <= last && at(l + n) == at(l + n - 8)) ++n;
            p = at(l + n - 1);
            l += n;
            while (n > 16) {
              emit(79);
              n -= 16;
            }
            emit(63 + static_cast<std::uint32_t>(n));
            continue;
          }
          int code = -1;
          // A shift that lands on the other side of p goes untested: p = 0xA0000000, x =
          // 0xD0000000 equals Sar1(p) yet becomes a dictionary hit or literal.
          if (x <= p) {
            if (x == Sar1(p))
              code = 3;
            else if (x == (p & Sar1(p)))
              code = 5;
            else if (x == (p & ((p << 1) | (p & 1))))
              code = 2;
          } else {
            if (x == ((p << 1) | (p & 1)))
              code = 0;
            else if (x == (p | (p << 1)))
              code = 1;
            else if (x == (p | Sar1(p)))
              code = 4;
          }
          if (code >= 0) {
            emit(static_cast<std::uint32_t>(code));
          } else {
            const std::uint32_t h = Hash(x);
            const int s = index_[h];
            if (s != 0 && slotWord_[s] == x) {
              emit(80 + static_cast<std::uint32_t>(s));
            } else {
              if (last_ == 6 && l != first) {
                // Turns the preceding 6 into 7, so one code covers two adjacent literals; a third
                // starts a new 6.
                out_[control_] += 1u << (24 - 8 * (count_ - 1));
                last_ = 7;
              } else {
                emit(6);
              }
              out_.push_back(x);
              // The colliding older slot gives up its bucket, or its later eviction would erase
              // the newer word's entry.
              if (s != 0) slotEntry_[s] = 2048;
              insert_ = insert_ == 175 ? 1 : insert_ + 1;
              index_[slotEntry_[insert_]] = 0;
              slotWord_[insert_] = x;
              index_[h] = static_cast<std::uint8_t>(insert_);
              slotEntry_[insert_] = static_cast<int>(h);
            }
          }
          p = x;
          ++l;
          // Counts only the further copies, as x itself is already coded.
          int r = 0;
          while (l + r <= last && at(l + r) == x) ++r;
          if (r != 0) {
            emitRepeats(r);
            l += r;
          }
        }
      }
    }
  }

  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> b;
    for (std::uint32_t v : out_)
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
  }

  std::vector<std::uint32_t> out_;
  std::size_t control_ = 0;
  int count_ = 0;
  std::uint32_t last_ = 0xFFFFFFFF;
  std::uint8_t index_[2049] = {};
  int slotEntry_[176];
  std::uint32_t slotWord_[176] = {};
  int insert_ = 0;
};

}  // namespace bmm_test

#endif  // BMM_TEST_MLL_REFERENCE_CODEC_H_
