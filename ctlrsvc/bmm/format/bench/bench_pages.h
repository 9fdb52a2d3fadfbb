// Pages for the benchmarks: the corpus folder's gzip'd Netpbm files, or generated pages of the
// same kinds from a fixed seed, and the reference kernels the library is measured against.
#ifndef BMM_BENCH_BENCH_PAGES_H_
#define BMM_BENCH_BENCH_PAGES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bmm_bench {

enum class PageKind { kBilevel, kGray, kRgb };

struct Page {
  std::string name;
  std::string description;  // text, halftone, ... (from the file name or the generator)
  PageKind kind = PageKind::kBilevel;
  std::int32_t width = 0;   // pixels
  std::int32_t height = 0;  // rows
  // Bilevel: rows of width / 8 bytes, most significant bit leftmost, 1 = black.
  // Gray and RGB: 1 or 3 bytes per pixel, rows without padding.
  std::vector<std::uint8_t> data;
};

// Every *.pbm.gz, *.pgm.gz and *.ppm.gz of `folder` and its subfolders, sorted by their path
// within it, which is their name. Bilevel pages whose width
// is not a multiple of 64 are cut to the next lower multiple, their height likewise, so that
// every bilevel type can store them. Empty when the folder does not exist.
std::vector<Page> LoadCorpus(const std::string& folder);

// Generated pages at 600 dpi A4 (4992 x 7040, bilevel: text, halftone, blank, line art and
// ExtraPages) and 300 dpi (2496 x 3520 gray and RGB photo-like); with `tiny`, a 256 x 128 text
// page, a 256 x 128 tint page and a 64 x 64 gray page.
std::vector<Page> GeneratedPages(bool tiny);

// The generated bilevel pages that go beside the corpus because they are the codecs' hard and
// telling cases: large areas of uniform halftone tints through two screens (where LZ4 finds
// long matches), an error-diffused photo (no regular run) and a ruled table.
std::vector<Page> ExtraPages();

// The pages of a benchmark run: the corpus's pages with ExtraPages() behind them, or, where the
// corpus gives none (or with `generated` or `tiny`), GeneratedPages(tiny). The first
// `fromCorpus` pages are the corpus's.
std::vector<Page> BenchmarkPages(const std::string& corpus, bool generated, bool tiny,
                                 std::size_t& fromCorpus);

// The same bilevel page at twice the resolution in both directions (each pixel 2 x 2).
Page DoubleResolution(const Page& page);

// The plain byte-at-a-time table CRC of the same variant as GetCrc (register from 0xFFFFFFFF,
// most significant bit first): the reference for GetCrc's speed.
std::uint32_t ByteTableCrc(const void* data, std::size_t size);

}  // namespace bmm_bench

#endif  // BMM_BENCH_BENCH_PAGES_H_
