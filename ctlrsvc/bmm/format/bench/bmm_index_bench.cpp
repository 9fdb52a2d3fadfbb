// The band index benchmark, MLL and run-length pages of the corpus (or generated ones): for
// each page, in alternating blocks of at least --min-ms of calls, readData of the whole page
// (the reference), building the index (checked, the default), reading one band (the first, the
// middle and the last), the whole page read band by band through the index by the calling
// thread and by a pool of 4 threads into one buffer, the page read once (a fresh index built,
// then read by the pool), and LZ4 decompressing the same page on one thread. Quoted are medians
// of per-round ratios:
//   build/decode   index build time over readData's
//   band k         one band's read over readData's time per band (readData / bands)
//   4 threads      speed of 4 threads over 1 thread, both through the index
//   once/4         speed of the page read once (build + 4 threads) over readData on one thread
//   walked once/4  speed of the page read once with the walk overlapped (an index made by
//                  Prepare, one of the 4 threads walking it, then reading bands too, while the
//                  others read bands as their starts are published) over readData on one thread
//   vs LZ4         speed of 4 threads through the index over LZ4 on one thread
//   writer index   MLL: what recording the index costs a band writer of the page (the CRC of
//                  its code), over the writer's time
//   saved once/4   MLL: the page read once from the writer's index (loaded, then 4 threads)
//                  over readData on one thread
//
//   bmm_index_bench [--corpus DIR] [--generated] [--quick] [--rounds N] [--min-ms N]
#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_codecs.h"
#include "bench_options.h"
#include "bench_pages.h"
#include "bench_timing.h"
#include "bmm/bitmap_band.h"
#include "bmm/bitmap_index.h"
#include "bmm/bmm_crc.h"
#include "bmm/ibitmap_format.h"
#include "bmm/memory_bitmap_stream.h"
#include "dus/capture.h"

namespace {

using bmm_bench::Page;
using bmm_bench::PageKind;
using kiv::ctlrsvc::bmm::BandIndex;
using kiv::ctlrsvc::bmm::IBitmapFormat;
using kiv::ctlrsvc::bmm::MemoryBitmapStream;
using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;
using Bytes = std::vector<std::uint8_t>;

struct Options {
  std::string corpus;
  bool generated = false;
  bool quick = false;
  int rounds = 7;
  double minSeconds = 0.02;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Bands of the index read into `page` by a caller's pool of threads, started once and woken
// for each page (what a controller with idle cores keeps).
class BandPool {
 public:
  BandPool(const BandIndex& index, Bytes& page, int threads)
      : index_(&index), page_(page), threads_(threads), start_(threads + 1), done_(threads + 1) {
    for (int t = 0; t < threads; ++t)
      pool_.emplace_back([this, t] {
        for (;;) {
          start_.arrive_and_wait();
          if (stop_) return;
          if (t == 0 && walking_ != nullptr) walking_->walk();
          readBands();
          done_.arrive_and_wait();
        }
      });
  }
  ~BandPool() {
    stop_ = true;
    start_.arrive_and_wait();
    for (std::thread& thread : pool_) thread.join();
  }

  // The whole page of `index` from now on.
  void use(const BandIndex& index) {
    index_ = &index;
    walking_ = nullptr;
  }
  // The whole page of an index made by Prepare from now on: the pool's first thread walks it
  // before it reads bands.
  void useWalked(BandIndex& index) {
    index_ = &index;
    walking_ = &index;
  }

  // The whole page, by the pool's threads; on the calling thread alone for a pool of none.
  void read() {
    next_ = 0;
    if (threads_ == 0) return readBands();
    start_.arrive_and_wait();
    done_.arrive_and_wait();
  }

 private:
  // Bands taken in turn from one counter, so a thread that meets white bands takes more.
  void readBands() {
    const auto bandBytes = static_cast<std::size_t>(BandIndex::kBandLines) *
                           static_cast<std::size_t>(index_->getLineBytes());
    for (std::int32_t k = next_++; k < index_->getBandCount(); k = next_++)
      index_->readBand(k, page_.data() + static_cast<std::size_t>(k) * bandBytes);
  }

  const BandIndex* index_;
  BandIndex* walking_ = nullptr;
  Bytes& page_;
  const int threads_;
  std::barrier<> start_;
  std::barrier<> done_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int32_t> next_{0};
  std::vector<std::thread> pool_;
};

void BenchPage(const Page& page, BitmapType type, const Options& o) {
  const auto format = IBitmapFormat::GetFormat(type);
  BitmapInfo info;
  info.setType(type);
  info.setPixelWidth(page.width);
  info.setPixelHeight(page.height);
  format->prepareInfo(info);
  Bytes pixels = page.data;
  pixels.resize(static_cast<std::size_t>(format->getBufferSize(info)), 0);
  auto stream = std::make_shared<MemoryBitmapStream>();
  format->writeData(stream, info, pixels.data());
  BitmapInfo read = info;
  Bytes out(pixels.size());
  Bytes compressed;
  const std::int64_t lz4Bytes =
      bmm_bench::Lz4Compress(page.data.data(), page.data.size(), compressed);
  std::unique_ptr<BandIndex> index = BandIndex::Build(stream, read);
  if (!index) return;
  const std::int32_t bands = index->getBandCount();
  Bytes band(static_cast<std::size_t>(BandIndex::kBandLines) *
             static_cast<std::size_t>(index->getLineBytes()));

  // The page written by a band writer in bands of 256 lines, and the index it hands back.
  const auto written = std::make_shared<MemoryBitmapStream>();
  const auto writeBands = [&] {
    written->bytes().clear();
    const auto writer =
        kiv::ctlrsvc::bmm::IBandWriter::Create(written, info, kiv::ctlrsvc::bmm::CheckValue::kOmit);
    for (std::int32_t k = 0; k < bands; ++k)
      writer->writeLines(pixels.data() + static_cast<std::size_t>(k) * band.size(),
                         index->getBandLines(k));
    BitmapInfo done = info;
    writer->finish(done);
    return writer->takeIndex();
  };
  const Bytes saved = writeBands();
  const Bytes& code = stream->bytes();

  BandPool one(*index, out, 0);
  BandPool four(*index, out, 4);
  BandPool once(*index, out, 4);
  const std::vector<std::function<void()>> work = {
      [&] { format->readData(stream, read, out.data()); },
      [&] { BandIndex::Build(stream, read); },
      [&] { index->readBand(0, band.data()); },
      [&] { index->readBand(bands / 2, band.data()); },
      [&] { index->readBand(bands - 1, band.data()); },
      [&] { one.read(); },
      [&] { four.read(); },
      [&] {
        const std::unique_ptr<BandIndex> fresh = BandIndex::Build(stream, read);
        once.use(*fresh);
        once.read();
        once.use(*index);
      },
      // Right after once/4: the two follow the same kind of item in each round.
      [&] {
        const std::unique_ptr<BandIndex> fresh = BandIndex::Prepare(stream, read);
        once.useWalked(*fresh);
        once.read();
        once.use(*index);
      },
      [&] { bmm_bench::Lz4Decompress(out.data(), page.data.size(), compressed, lz4Bytes); },
      [&] { writeBands(); },
      // What the writer's index adds to it: the CRC of the code (and 736 bytes a band).
      [&] { kiv::ctlrsvc::bmm::UpdateCrc(kiv::ctlrsvc::bmm::kCrcStart, code.data(), code.size()); },
      [&] {
        if (saved.empty()) return;
        const std::unique_ptr<BandIndex> loaded =
            BandIndex::Load(stream, read, saved.data(), saved.size());
        once.use(*loaded);
        once.read();
        once.use(*index);
      },
  };
  std::vector<long> calls;
  for (const auto& w : work) calls.push_back(bmm_bench::CallsPerBlock(w, o.minSeconds));
  std::vector<double> build, first, middle, last, speedup, readOnce, lz4, writerCost, loadedOnce,
      walkedOnce;
  for (int r = 0; r < o.rounds; ++r) {
    std::vector<double> s;
    for (std::size_t i = 0; i < work.size(); ++i)
      s.push_back(bmm_bench::BlockSeconds(work[i], calls[i]));
    const double perBand = s[0] / bands;
    build.push_back(s[1] / s[0]);
    first.push_back(s[2] / perBand);
    middle.push_back(s[3] / perBand);
    last.push_back(s[4] / perBand);
    speedup.push_back(s[5] / s[6]);
    readOnce.push_back(s[0] / s[7]);
    walkedOnce.push_back(s[0] / s[8]);
    lz4.push_back(s[9] / s[6]);
    writerCost.push_back(s[11] / s[10]);
    loadedOnce.push_back(s[0] / s[12]);
  }
  std::printf(
      "%-5s %-28s %5dx%-5d %3d bands  build/decode %.2f  band 0/mid/last %.2f %.2f %.2f"
      "  4 threads %.2fx  once/4 %.2fx  walked once/4 %.2fx  vs LZ4 %.2fx",
      type == BitmapType::BwMll    ? "mll"
      : type == BitmapType::BwRl32 ? "rl32"
                                   : "rl64",
      page.name.c_str(), page.width, page.height, bands, Median(build), Median(first),
      Median(middle), Median(last), Median(speedup), Median(readOnce), Median(walkedOnce),
      Median(lz4));
  if (!saved.empty())
    std::printf("  writer index +%.1f%%  saved once/4 %.2fx", 100 * Median(writerCost),
                Median(loadedOnce));
  std::printf("\n");
}

bool ParseOptions(int argc, char** argv, Options& o) {
  int minMs = static_cast<int>(o.minSeconds * 1000 + 0.5);
  bmm_bench::OptionParser parser("bmm_index_bench",
                                 "The band index on MLL and run-length pages: its build, one "
                                 "band's read, 4 threads against 1 and against LZ4.");
  bmm_bench::AddPageOptions(parser, o.corpus, o.generated, o.quick);
  parser.integer("--rounds", "N", o.rounds, "rounds of paired blocks")
      .integer("--min-ms", "N", minMs, "the shortest block of calls, in milliseconds");
  if (!parser.parse(argc, argv)) return false;
  o.minSeconds = minMs / 1000.0;
  o.corpus = bmm_bench::CorpusFolder(o.corpus);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) return 2;
  if (o.quick) {  // a smoke run for CTest: tiny pages, short blocks, one round
    o.rounds = 1;
    o.minSeconds = 0.001;
  }
  std::size_t fromCorpus = 0;
  const std::vector<Page> pages =
      bmm_bench::BenchmarkPages(o.corpus, o.generated, o.quick, fromCorpus);
  const dus::Capture quiet;  // damage is not expected; nothing goes to standard error
  std::vector<const Page*> bilevel;
  for (const Page& page : pages)
    if (page.kind == PageKind::kBilevel) bilevel.push_back(&page);
  // The first bilevel page at 1200 dpi too: four times the words, 56 bands at A4.
  Page doubled;
  if (!o.quick && !bilevel.empty()) {
    doubled = bmm_bench::DoubleResolution(*bilevel.front());
    bilevel.push_back(&doubled);
  }
  for (const Page* page : bilevel) {
    BenchPage(*page, BitmapType::BwMll, o);
    BenchPage(*page, BitmapType::BwRl32, o);
  }
  return 0;
}
