// Two measurements for an AVX-512 path of the MLL codec, each paired with the AVX2 path in the
// same run (a block of the reference's calls, then a block of the measured one's, each at least
// 20 ms; medians of the per-round ratios, reference time / measured time, above 1 is faster):
//
// 1. The codec's band kernels as they are, compiled a second time for AVX-512 (F, BW, VL, VBMI,
//    VBMI2 with BMI1 and BMI2), against the AVX2 path's kernels: decompress and compress.
// 2. The steps of a decoder that expands blocks of 16 control words (bmm_mll_block_steps.h),
//    each alone in ns per code, beside today's decoder (AVX2 path) on the same page, and the
//    steps one after the other, as a decoder built of them would run them (every form's output
//    checked against the page's words first).
//
//   bmm_mll_block_bench [--corpus DIR] [--page SUBSTRING] [--tiny]
//
// Pages: the corpus's bilevel pages and the generated extra pages (bench_pages.h); --tiny runs
// the tiny generated pages once, to see that every form still gives the page's words. The exit
// status is 1 where one does not.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_codecs.h"
#include "bench_options.h"
#include "bench_pages.h"
#include "bench_timing.h"
#include "bmm_mll_block_steps.h"
#include "bmm_mll_codec.h"
#include "bmm_mll_paths.h"

namespace kiv::ctlrsvc::bmm::avx512probe {
extern const MllKernels kKernels;
}

namespace {

using namespace bmm_bench;
namespace bmm = kiv::ctlrsvc::bmm;
namespace blk = bmm_bench::mll_block;

// Rounds and the least time of a block; --tiny (the smoke run of CTest) takes one short round.
int kRounds = 5;
double kBlockSeconds = 0.02;

struct Paired {
  double ratio;    // reference's time / the measured one's, median of the rounds
  double seconds;  // the measured one's time per call, median of the rounds
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Paired Pair(const std::function<void()>& reference, const std::function<void()>& measured) {
  const long refCalls = CallsPerBlock(reference, kBlockSeconds);
  const long ownCalls = CallsPerBlock(measured, kBlockSeconds);
  std::vector<double> ratios, times;
  for (int r = 0; r < kRounds; ++r) {
    const double ref = BlockSeconds(reference, refCalls);
    const double own = BlockSeconds(measured, ownCalls);
    ratios.push_back(ref / own);
    times.push_back(own);
  }
  return {Median(ratios), Median(times)};
}

// A page decoded band by band through one path's table, as the codec's page call does.
void DecodePage(const bmm::MllKernels& k, std::uint8_t* out, std::int32_t width,
                std::int32_t height, const std::uint8_t* in, std::size_t bytes) {
  const std::size_t words = static_cast<std::size_t>(width / 32);
  bmm::MllDecompressCarry carry{};
  std::size_t read = 0;
  for (std::int32_t first = 0; first < height; first += 256) {
    const std::int32_t lines = height - first < 256 ? height - first : 256;
    std::size_t used = 0;
    k.decodeBand(carry, words, out + static_cast<std::size_t>(first) * 4 * words, lines, in + read,
                 bytes - read, used);
    read += used;
  }
}

std::size_t CompressPage(const bmm::MllKernels& k, const std::uint8_t* page, std::int32_t width,
                         std::int32_t height, std::uint8_t* out) {
  const std::size_t words = static_cast<std::size_t>(width / 32);
  bmm::MllCompressCarry carry{0, {0, 4, 0, 0, 0xFFFFFFFF}, {}};
  for (std::int32_t first = 0; first < height; first += 256)
    k.compressBand(carry, out, words, page + static_cast<std::size_t>(first) * 4 * words,
                   height - first < 256 ? height - first : 256);
  const std::uint32_t codes = carry.pending.codes;
  std::memcpy(out + carry.pending.control, &codes, 4);
  return carry.pending.end;
}

// The page as the block decoder lays it out: each band's column segments one after the other.
std::vector<std::uint32_t> BandTiles(const Page& page) {
  const std::size_t words = static_cast<std::size_t>(page.width / 32);
  std::vector<std::uint32_t> tiles;
  tiles.reserve(words * static_cast<std::size_t>(page.height));
  for (std::int32_t first = 0; first < page.height; first += 256) {
    const std::int32_t lines = page.height - first < 256 ? page.height - first : 256;
    for (std::size_t c = 0; c < words; ++c)
      for (std::int32_t l = first; l < first + lines; ++l) {
        std::uint32_t x;
        std::memcpy(&x, page.data.data() + (static_cast<std::size_t>(l) * words + c) * 4, 4);
        tiles.push_back(x);
      }
  }
  return tiles;
}

// (e) of the block steps: the band tiles written out to scanlines by the AVX2 path's transposes,
// as today's decoder does it. The full bands only: their tiles are laid out as a held band.
void WriteOutBands(const bmm::MllKernels& k, const std::uint32_t* tiles, std::size_t words,
                   std::int32_t height, std::uint8_t* out) {
  for (std::int32_t first = 0; first + 256 <= height; first += 256)
    k.takeHeldLines(tiles + static_cast<std::size_t>(first) * words, words, 0, 256,
                    out + static_cast<std::size_t>(first) * 4 * words, 4 * words);
}

}  // namespace

int main(int argc, char** argv) {
  bool tiny = false;
  std::string corpus, only;
  OptionParser parser("bmm_mll_block_bench",
                      "The MLL kernels compiled for AVX-512 and the steps of a block-expanding "
                      "decoder, each paired with the AVX2 path.");
  parser
      .text("--corpus", "DIR", corpus,
            "the pages of DIR and its subfolders; default BMM_CORPUS, else generated pages alone")
      .text("--page", "SUBSTRING", only, "only the pages whose name holds SUBSTRING")
      .flag("--tiny", tiny, "the tiny generated pages once: every form still gives the page");
  if (!parser.parse(argc, argv)) return 2;
  corpus = CorpusFolder(corpus);
  if (!blk::StepsAvailable()) {
    std::printf("this processor lacks AVX-512 F/BW/VL/VBMI/VBMI2: nothing to measure\n");
    return 0;
  }
  std::vector<Page> pages;
  if (tiny) {
    pages = GeneratedPages(true);
    kRounds = 1;
    kBlockSeconds = 0.0005;
  } else {
    if (!corpus.empty()) pages = LoadCorpus(corpus);
    for (Page& p : ExtraPages()) pages.push_back(std::move(p));
  }
  std::printf(
      "MLL on AVX-512, %d rounds of >= %.1f ms blocks, medians. Ratios: the reference's time over\n"
      "the measured one's (above 1 is faster); the reference is the AVX2 path's kernels for the\n"
      "kernels line and today's decoder (AVX2 path) for every step.\n",
      kRounds, kBlockSeconds * 1e3);
  bool allSame = true;
  for (const Page& page : pages) {
    if (page.kind != PageKind::kBilevel) continue;
    if (!only.empty() && page.name.find(only) == std::string::npos) continue;
    const std::size_t n = page.data.size();
    Bytes work(page.data);
    work.resize(n + static_cast<std::size_t>(page.width / 8), 0);
    Bytes mll, back(n), out;
    const std::int64_t size = MllCompressPage(work, page.width, page.height, mll);
    out.resize(mll.size());
    const auto bytes = static_cast<std::size_t>(size);
    const bmm::MllKernels& avx2 = bmm::avx2::kKernels;
    const bmm::MllKernels& avx512 = bmm::avx512probe::kKernels;

    // 1. The kernels as they are, on AVX-512.
    auto decAvx2 = [&] {
      DecodePage(avx2, back.data(), page.width, page.height, mll.data(), bytes);
    };
    auto dec512 = [&] {
      DecodePage(avx512, back.data(), page.width, page.height, mll.data(), bytes);
    };
    const Paired dec = Pair(decAvx2, dec512);
    bool same = std::memcmp(back.data(), page.data.data(), n) == 0;
    auto cmpAvx2 = [&] { CompressPage(avx2, work.data(), page.width, page.height, out.data()); };
    auto cmp512 = [&] { CompressPage(avx512, work.data(), page.width, page.height, out.data()); };
    const Paired cmp = Pair(cmpAvx2, cmp512);
    same = same && std::memcmp(out.data(), mll.data(), bytes) == 0;

    // 2. The block steps, each on what the one before it left.
    std::vector<std::uint32_t> in(bytes / 4 + 16, 0);
    std::memcpy(in.data(), mll.data(), bytes);
    const std::size_t streamWords = bytes / 4;
    const std::size_t total = n / 4;
    const auto words = static_cast<std::size_t>(page.width / 32);
    blk::Plan plan;
    plan.Size(streamWords);
    std::vector<std::uint32_t> tileBuffer(total + 16 + 64, 0);
    std::uint32_t* tile = tileBuffer.data() + 16;  // P of the first code is the word before
    const std::vector<std::uint32_t> expected = BandTiles(page);
    const std::size_t fullBandBytes = static_cast<std::size_t>(page.height / 256) * 256 * 4 * words;

    using Step = std::function<void()>;
    const Step a1 = [&] { blk::FindControlsByTable(in.data(), streamWords, plan); };
    const Step a2 = [&] { blk::FindControlsBySwar(in.data(), streamWords, plan); };
    const Step a3 = [&] { blk::FindControlsAndLiterals(in.data(), streamWords, plan); };
    const Step b = [&] { blk::ExpandBlocks(in.data(), total, plan); };
    const Step c1 = [&] { blk::FillIndependent(in.data(), total, plan, tile); };
    const Step c2 = [&] { blk::FillIndependentByIndex(in.data(), total, plan, tile); };
    const Step c3 = [&] { blk::FillIndependentByStores(in.data(), total, plan, tile, false); };
    const Step c4 = [&] { blk::FillIndependentByStores(in.data(), total, plan, tile, true); };
    const Step d1 = [&] { blk::WalkDependent(plan, tile); };
    const Step d2 = [&] { blk::WalkDependentBranchFree(plan, tile); };
    const Step d3 = [&] { blk::WalkDependentBySelects(plan, tile); };
    const Step d4 = [&] { blk::WalkDependentShortStores(plan, tile); };
    const Step d5 = [&] { blk::WalkDependentWordStores(plan, tile); };
    const Step e = [&] { WriteOutBands(avx2, tile, words, page.height, back.data()); };
    // Every fill with the walk that goes with it gives the page's words.
    a3();
    b();
    const std::pair<const Step*, const Step*> forms[] = {
        {&c1, &d1}, {&c2, &d2}, {&c3, &d3}, {&c3, &d4}, {&c4, &d5}};
    for (const auto& [fill, walk] : forms) {
      std::fill(tileBuffer.begin(), tileBuffer.end(), 0);
      (*fill)();
      (*walk)();
      same = same && std::memcmp(tile, expected.data(), total * 4) == 0;
    }
    e();
    same = same && std::memcmp(back.data(), page.data.data(), fullBandBytes) == 0;
    std::size_t codes = 0;
    for (std::size_t i = 0; i < plan.controls * 4; ++i) codes += plan.place[i] < total ? 1 : 0;
    const double perCode = 1e9 / static_cast<double>(codes);

    auto today = [&] {
      bmm::MllDecompressWith(bmm::CodecPath::kAvx2, back.data(), page.width, page.height,
                             mll.data(), static_cast<std::int32_t>(size));
    };
    const double todaySeconds = BlockSeconds(today, CallsPerBlock(today, kBlockSeconds));
    std::printf(
        "\n%s: %zu codes, %.1f%% of them shift, repeat or copy codes; today's decoder %.2f ns per "
        "code\n  kernels on AVX-512 / AVX2: decompress %.3fx, compress %.3fx%s\n",
        page.name.c_str(), codes, 100.0 * static_cast<double>(plan.dependent) / codes,
        todaySeconds * perCode, dec.ratio, cmp.ratio, same ? "" : "  MISMATCH");
    allSame = allSame && same;
    const std::pair<const char*, Step> steps[] = {
        {"(a) control words, literal counts by table", a1},
        {"(a') control words, counts in the register", a2},
        {"(a'') as (a'), listing the literals", a3},
        {"(b) expansion of 16 control words", b},
        {"(c) independent codes, ring, scatters", c1},
        {"(c') independent codes, listed literals", c2},
        {"(c'') independent codes, plain stores", c3},
        {"(c3) as (c''), 8-byte stores", c4},
        {"(d) dependent walk, branch on kind", d1},
        {"(d') dependent walk, no branch", d2},
        {"(d'') dependent walk, selects", d3},
        {"(d3) as (d''), one store up to 8 words", d4},
        {"(d4) as (d3), a plain store for one word", d5},
        {"(e) writeout of the tiles", e},
        {"all: a'' b c'' d'' e one after the other",
         [&] {
           a3();
           b();
           c3();
           d3();
           e();
         }},
        {"all: a'' b c3 d4 e one after the other",
         [&] {
           a3();
           b();
           c4();
           d5();
           e();
         }},
    };
    for (const auto& [name, step] : steps) {
      const Paired p = Pair(today, step);
      std::printf("  %-44s %5.2fx %5.2f ns per code\n", name, p.ratio, p.seconds * perCode);
    }
    std::fflush(stdout);
  }
  return allSame ? 0 : 1;
}
