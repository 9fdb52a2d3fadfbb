// The MLL codec's steps, each in ns per code, beside LZ4 on the same page: for each bilevel
// page of the corpus and the generated tint pages, the walk over the control words alone (the
// least any decoder of these streams spends), the whole decoder on every path, and the
// compressor on every path.
//
// Measured in pairs: a block of LZ4 calls, then a block of the step's calls, each block at
// least 20 ms, for a number of rounds; a figure is the median of the per-round ratios
// (LZ4's time / the step's, so above 1 is faster than LZ4) and the median ns per code.
//
//   bmm_mll_steps_bench [--corpus DIR] [--rounds N] [--page SUBSTRING] [--compress]
//
// --compress times the compressor alone (no walk, no decoder columns).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_codecs.h"
#include "bench_options.h"
#include "bench_pages.h"
#include "bmm_mll_codec.h"

namespace {

using namespace bmm_bench;
using kiv::ctlrsvc::bmm::CodecPath;
using Clock = std::chrono::steady_clock;

// Seconds per call of `work`, over a block of calls that lasts at least 20 ms.
double BlockTime(const std::function<void()>& work) {
  std::int64_t calls = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    work();
    ++calls;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < 0.02);
  return elapsed / static_cast<double>(calls);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Paired {
  double ratio;   // the reference's time / the step's time, median of the rounds
  double median;  // the step's seconds per call, median of the rounds
};

Paired Pair(int rounds, const std::function<void()>& reference, const std::function<void()>& step) {
  std::vector<double> ratios, times;
  reference();
  step();
  for (int r = 0; r < rounds; ++r) {
    const double ref = BlockTime(reference);
    const double own = BlockTime(step);
    ratios.push_back(ref / own);
    times.push_back(own);
  }
  return {Median(ratios), Median(times)};
}

// The shape of a code stream: its codes (up to the bitmap's words) and literal words.
struct StreamShape {
  std::int64_t codes = 0;
  std::int64_t literals = 0;
};

// The walk alone: every control word and code in stream order, each literal skipped, the word
// count of each code summed, with nothing written. `sink` keeps the work observable.
StreamShape WalkCodes(const std::uint8_t* in, std::size_t bytes, std::int64_t bitmapWords,
                      std::uint64_t& sink) {
  StreamShape s;
  std::size_t read = 0;
  std::int64_t done = 0;
  while (done < bitmapWords && read + 4 <= bytes) {
    std::uint32_t held;
    std::memcpy(&held, in + read, 4);
    read += 4;
    for (int i = 0; i < 4 && done < bitmapWords; ++i, held <<= 8) {
      const std::uint32_t code = held >> 24;
      std::int64_t n = 1;
      if (code >= 80) {
        n = 1;
      } else if (code > 63) {
        n = code - 63;
      } else if (code > 47) {
        n = code - 47;
      } else if (code > 7) {
        n = code - 7;
      } else if (code >= 6) {
        n = code - 5;
        read += 4 * static_cast<std::size_t>(n);
        s.literals += n;
      }
      sink += code;
      done += n;
      ++s.codes;
    }
  }
  return s;
}

// The same walk without a branch on the kind of a code: the words and literals of each code
// from tables, so that only the loads of the control words chain the steps.
struct CodeTables {
  std::uint8_t words[256];
  std::uint8_t literals[256];
  CodeTables() {
    for (int code = 0; code < 256; ++code) {
      words[code] = static_cast<std::uint8_t>(code >= 80  ? 1
                                              : code > 63 ? code - 63
                                              : code > 47 ? code - 47
                                              : code > 7  ? code - 7
                                              : code == 7 ? 2
                                                          : 1);
      literals[code] = static_cast<std::uint8_t>(code == 6 ? 1 : code == 7 ? 2 : 0);
    }
  }
};

std::int64_t WalkCodesByTable(const std::uint8_t* in, std::size_t bytes, std::int64_t bitmapWords,
                              std::uint64_t& sink) {
  static const CodeTables t;
  std::size_t read = 0;
  std::int64_t done = 0;
  std::int64_t codes = 0;
  while (done < bitmapWords && read + 4 <= bytes) {
    std::uint32_t held;
    std::memcpy(&held, in + read, 4);
    const std::uint32_t c0 = held >> 24, c1 = (held >> 16) & 0xFF, c2 = (held >> 8) & 0xFF,
                        c3 = held & 0xFF;
    read += 4 + 4 * static_cast<std::size_t>(t.literals[c0] + t.literals[c1] + t.literals[c2] +
                                             t.literals[c3]);
    done += t.words[c0] + t.words[c1] + t.words[c2] + t.words[c3];
    sink += held;
    codes += 4;
  }
  return codes;
}

struct Options {
  std::string corpus;
  int rounds = 9;
  std::string only;
  bool compressOnly = false;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  OptionParser parser("bmm_mll_steps_bench",
                      "The MLL codec's steps in ns per code, each paired with LZ4, for the "
                      "corpus's bilevel pages and the generated tint pages.");
  parser
      .text("--corpus", "DIR", o.corpus,
            "the pages of DIR and its subfolders; default BMM_CORPUS, else generated pages "
            "alone")
      .integer("--rounds", "N", o.rounds, "rounds of paired blocks")
      .text("--page", "SUBSTRING", o.only, "only the pages whose name holds SUBSTRING")
      .flag("--compress", o.compressOnly, "the compressor alone");
  if (!parser.parse(argc, argv)) return false;
  o.corpus = CorpusFolder(o.corpus);
  return true;
}

const CodecPath kPaths[] = {CodecPath::kPortable, CodecPath::kSse2, CodecPath::kAvx2};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) return 2;
  std::vector<Page> pages = o.corpus.empty() ? std::vector<Page>{} : LoadCorpus(o.corpus);
  for (Page& p : ExtraPages()) pages.push_back(std::move(p));
  std::printf(
      "MLL steps, paired with LZ4 (%d rounds of >= 20 ms blocks, medians): speed / LZ4's and "
      "ns per code\n",
      o.rounds);
  std::printf("  %-28s %8s %6s", "page", "codes", "lit%");
  if (!o.compressOnly) {
    std::printf("  %-14s %-14s %-14s", "walk", "walk by table", "LZ4 dec");
    for (CodecPath path : kPaths)
      if (kiv::ctlrsvc::bmm::CodecPathAvailable(path))
        std::printf(" dec %-10s", kiv::ctlrsvc::bmm::CodecPathName(path));
  }
  for (CodecPath path : kPaths)
    if (kiv::ctlrsvc::bmm::CodecPathAvailable(path))
      std::printf(" cmp %-10s", kiv::ctlrsvc::bmm::CodecPathName(path));
  std::printf("\n");
  std::uint64_t sink = 0;
  for (const Page& page : pages) {
    if (page.kind != PageKind::kBilevel) continue;
    if (!o.only.empty() && page.name.find(o.only) == std::string::npos) continue;
    const std::size_t n = page.data.size();
    Bytes work(page.data);
    work.resize(n + static_cast<std::size_t>(page.width / 8), 0);
    Bytes mll, lz4, back(n);
    const std::int64_t size = MllCompressPage(work, page.width, page.height, mll);
    const std::int64_t lz4Size = Lz4Compress(page.data.data(), n, lz4);
    const std::int64_t words = static_cast<std::int64_t>(n / 4);
    const StreamShape shape = WalkCodes(mll.data(), static_cast<std::size_t>(size), words, sink);
    const double perCode = 1e9 / static_cast<double>(shape.codes);
    auto lz4Dec = [&] { Lz4Decompress(back.data(), n, lz4, lz4Size); };
    auto lz4Cmp = [&] { Lz4Compress(page.data.data(), n, lz4); };
    std::printf("  %-28s %8lld %5.1f%%", page.name.substr(0, 28).c_str(),
                static_cast<long long>(shape.codes),
                100.0 * static_cast<double>(shape.literals) / static_cast<double>(shape.codes));
    if (!o.compressOnly) {
      const Paired walk = Pair(o.rounds, lz4Dec, [&] {
        WalkCodes(mll.data(), static_cast<std::size_t>(size), words, sink);
      });
      std::printf("  %5.2fx %5.2fns", walk.ratio, walk.median * perCode);
      const Paired table = Pair(o.rounds, lz4Dec, [&] {
        WalkCodesByTable(mll.data(), static_cast<std::size_t>(size), words, sink);
      });
      std::printf("  %5.2fx %5.2fns", table.ratio, table.median * perCode);
      const double lz4Time = BlockTime(lz4Dec);
      std::printf("  %5.0fus       ", lz4Time * 1e6);
      for (CodecPath path : kPaths) {
        if (!kiv::ctlrsvc::bmm::CodecPathAvailable(path)) continue;
        const Paired dec = Pair(o.rounds, lz4Dec, [&] {
          kiv::ctlrsvc::bmm::MllDecompressWith(path, back.data(), page.width, page.height,
                                               mll.data(), static_cast<std::int32_t>(size));
        });
        if (std::memcmp(back.data(), page.data.data(), n) != 0) std::printf(" MISMATCH");
        std::printf(" %5.2fx %5.2fns", dec.ratio, dec.median * perCode);
      }
    }
    Bytes out(mll.size());
    for (CodecPath path : kPaths) {
      if (!kiv::ctlrsvc::bmm::CodecPathAvailable(path)) continue;
      const Paired cmp = Pair(o.rounds, lz4Cmp, [&] {
        kiv::ctlrsvc::bmm::MllCompressWith(path, work.data(), page.width, page.height, out.data());
      });
      if (std::memcmp(out.data(), mll.data(), static_cast<std::size_t>(size)) != 0)
        std::printf(" MISMATCH");
      std::printf(" %5.2fx %5.2fns", cmp.ratio, cmp.median * perCode);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return sink == 0xFFFFFFFFFFFFFFFFull ? 1 : 0;
}
