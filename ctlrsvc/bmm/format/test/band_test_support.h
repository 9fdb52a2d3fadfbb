// The band tests' harness: band-size patterns, a page written and read band by band (each band
// in an exactly sized buffer, so ASan sees any access past it), and the comparison of the
// result with the whole-page operations.
#ifndef BMM_TEST_BAND_TEST_SUPPORT_H_
#define BMM_TEST_BAND_TEST_SUPPORT_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bmm/bitmap_band.h"
#include "bmm/bmm_crc.h"
#include "test_support.h"

namespace bmm_test {

// Band sizes, repeated until the page is done; 0 stands for the rest of the page.
struct BandPattern {
  std::string name;
  std::vector<std::int32_t> sizes;
};

// The patterns most band tests run: single lines, odd sizes, the MLL band and one past it, the
// whole page, and a mix of them; and bands that hold a run-length chunk's input (for 2048
// pixels, 1100 lines hold 70400 words), which its writer codes in place, after a line it does
// not ("1+rest") or leaving a tail for the next band ("1100").
inline const std::vector<BandPattern>& BandPatterns() {
  static const std::vector<BandPattern> patterns = {
      {"1", {1}},         {"7", {7}},       {"256", {256}},
      {"257", {257}},     {"whole", {0}},   {"mixed", {3, 1, 257, 7, 256, 64, 2}},
      {"1+rest", {1, 0}}, {"1100", {1100}},
  };
  return patterns;
}

// The band sizes of the pattern for a page of `height` lines.
inline std::vector<std::int32_t> Bands(const BandPattern& pattern, std::int32_t height) {
  std::vector<std::int32_t> bands;
  for (std::int32_t done = 0, i = 0; done < height; ++i) {
    const std::int32_t size = pattern.sizes[static_cast<std::size_t>(i) % pattern.sizes.size()];
    const std::int32_t n = size == 0 ? height - done : std::min(size, height - done);
    bands.push_back(n);
    done += n;
  }
  return bands;
}

// Hands `lines` (the page's scanlines, one after another) to `writer` band by band, then
// finishes the page into `finished`.
inline void WriteInBands(kiv::ctlrsvc::bmm::IBandWriter& writer, const Bytes& lines,
                         std::int32_t height, const BandPattern& pattern, BitmapInfo& finished) {
  const auto lineBytes = static_cast<std::size_t>(writer.getLineBytes());
  std::size_t line = 0;
  for (const std::int32_t n : Bands(pattern, height)) {
    const auto at = lines.begin() + static_cast<std::ptrdiff_t>(line * lineBytes);
    const Bytes band(at, at + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(n) * lineBytes));
    writer.writeLines(band.data(), n);
    line += static_cast<std::size_t>(n);
  }
  writer.finish(finished);
}

// Takes scanlines from `reader` band by band until it delivers fewer than asked (the whole
// pattern asks for the page, or one line of an empty one), and returns those it delivered.
inline Bytes ReadInBands(kiv::ctlrsvc::bmm::IBandReader& reader, std::int32_t height,
                         const BandPattern& pattern) {
  const auto lineBytes = static_cast<std::size_t>(reader.getLineBytes());
  Bytes lines;
  for (std::size_t i = 0;; ++i) {
    std::int32_t n = pattern.sizes[i % pattern.sizes.size()];
    if (n == 0) n = std::max(height, 1);
    Bytes band(static_cast<std::size_t>(n) * lineBytes, 0xEE);
    const std::int32_t got = reader.readLines(band.data(), n);
    EXPECT_GE(got, 0);
    EXPECT_LE(got, n);
    const auto end = band.begin() + static_cast<std::ptrdiff_t>(std::max(got, 0) * lineBytes);
    lines.insert(lines.end(), band.begin(), end);
    if (got < n) break;
  }
  return lines;
}

// A band reader's reports against readData's: the same texts, and in the same order where no
// check value is compared (readData compares it before the page, a band reader once the page
// is out).
inline void ExpectReadDataReports(const std::vector<std::string>& band,
                                  const std::vector<std::string>& whole) {
  if (kiv::ctlrsvc::bmm::IsCrcEnabled())
    EXPECT_THAT(band, ::testing::UnorderedElementsAreArray(whole));
  else
    EXPECT_EQ(band, whole);
}

// Equal bytes, or where the first difference is (a page's dump would drown the report).
inline ::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (a == actual.end() && e == expected.end()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at " << (a - actual.begin());
}

// A stream over bytes in memory that counts the bytes its reads deliver, for the tests of what a
// read costs. Reads may come from several threads; reset() starts the count anew.
class CountingStream final : public kiv::ctlrsvc::bmm::IBitmapStream {
 public:
  explicit CountingStream(Bytes bytes) : stream_(std::move(bytes)) {}

  std::int32_t getSize() override { return stream_.getSize(); }
  bool seek(std::int32_t offset) override { return stream_.seek(offset); }
  std::int32_t read(void* buffer, std::int32_t count) override {
    const std::int32_t n = stream_.read(buffer, count);
    read_ += n > 0 ? n : 0;
    return n;
  }
  std::int32_t write(const void* buffer, std::int32_t count) override {
    return stream_.write(buffer, count);
  }

  std::int64_t bytesRead() const { return read_; }
  void reset() { read_ = 0; }

 private:
  MemoryBitmapStream stream_;
  std::atomic<std::int64_t> read_{0};
};

// What ThrowingStream throws: no std::exception, so that a guard that catches and rethrows
// something of its own is seen.
struct StreamBroke {
  int call;
};

// A stream over bytes in memory whose read or write call number `failAt` (counted from 0, reads
// and writes together) throws StreamBroke instead.
class ThrowingStream final : public kiv::ctlrsvc::bmm::IBitmapStream {
 public:
  ThrowingStream(Bytes bytes, int failAt) : stream_(std::move(bytes)), failAt_(failAt) {}

  std::int32_t getSize() override { return stream_.getSize(); }
  bool seek(std::int32_t offset) override { return stream_.seek(offset); }
  std::int32_t read(void* buffer, std::int32_t count) override {
    count_();
    return stream_.read(buffer, count);
  }
  std::int32_t write(const void* buffer, std::int32_t count) override {
    count_();
    return stream_.write(buffer, count);
  }

  const Bytes& bytes() const { return stream_.bytes(); }
  int calls() const { return calls_; }

 private:
  void count_() {
    if (calls_++ == failAt_) throw StreamBroke{failAt_};
  }

  MemoryBitmapStream stream_;
  int failAt_;
  int calls_ = 0;
};

}  // namespace bmm_test

#endif  // BMM_TEST_BAND_TEST_SUPPORT_H_
