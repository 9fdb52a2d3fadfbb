// Pieces every fuzz target shares: exactly sized buffers and the little-endian fields that a
// target takes from the front of its input. Nothing here depends on the library, so the codecs'
// targets use it too.
#ifndef BMM_FUZZ_FUZZ_SUPPORT_H_
#define BMM_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace bmm_fuzz {

// A heap block of exactly `size` bytes, so AddressSanitizer sees the first byte past it. A
// size of 0 is a real zero-byte block: any access to it is reported.
class ExactBuffer {
 public:
  explicit ExactBuffer(std::size_t size) : size_(size), bytes_(new std::uint8_t[size]) {}
  ExactBuffer(const std::uint8_t* data, std::size_t size) : ExactBuffer(size) {
    if (size != 0) std::memcpy(bytes_.get(), data, size);
  }
  std::uint8_t* data() { return bytes_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  std::unique_ptr<std::uint8_t[]> bytes_;
};

// Fills `bitmap` with the little-endian words of `words` (`count` bytes, a partial word at the
// end dropped), repeated cyclically; all zero when there is no whole word.
inline void FillCyclic(ExactBuffer& bitmap, const std::uint8_t* words, std::size_t count) {
  const std::size_t period = count / 4 * 4;
  for (std::size_t i = 0; i < bitmap.size(); ++i)
    bitmap.data()[i] = period == 0 ? 0 : words[i % period];
}

// Reads fields from the front of the input; once it is used up every field reads as 0.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t u8() { return size_ >= 1 ? Take(1)[0] : 0; }
  std::uint16_t u16() {
    if (size_ < 2) return Drain();
    const std::uint8_t* p = Take(2);
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
  }
  std::uint32_t u32() {
    if (size_ < 4) return Drain();
    const std::uint8_t* p = Take(4);
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  const std::uint8_t* rest() const { return data_; }
  std::size_t restSize() const { return size_; }

 private:
  const std::uint8_t* Take(std::size_t n) {
    const std::uint8_t* p = data_;
    data_ += n;
    size_ -= n;
    return p;
  }
  std::uint16_t Drain() {
    data_ += size_;
    size_ = 0;
    return 0;
  }
  const std::uint8_t* data_;
  std::size_t size_;
};

// A target breaks its contract: stop so the fuzzer (or the replay) reports the input.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz contract broken: %s\n", what);
  std::abort();
}

}  // namespace bmm_fuzz

#endif  // BMM_FUZZ_FUZZ_SUPPORT_H_
