// The band benchmark: for every type and page, band writing and reading (bands of 64 and 256
// lines) beside writeData and readData of the same page in the same run, as a ratio of times;
// then the heap bytes a band writer and a band reader hold at 600 and 1200 dpi for two page
// heights, which must not grow with the height.
//
//   bmm_band_bench [--corpus DIR] [--generated] [--quick] [--reps N] [--type NAME] [--no-speed]
//                  [--no-memory]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_heap.h"
#include "bench_options.h"
#include "bench_pages.h"
#include "bmm/bitmap_band.h"
#include "bmm/ibitmap_format.h"
#include "bmm/memory_bitmap_stream.h"
#include "dus/capture.h"

namespace {

using bmm_bench::Page;
using bmm_bench::PageKind;
using kiv::ctlrsvc::bmm::IBandReader;
using kiv::ctlrsvc::bmm::IBandWriter;
using kiv::ctlrsvc::bmm::IBitmapFormat;
using kiv::ctlrsvc::bmm::IBitmapStream;
using kiv::ctlrsvc::bmm::MemoryBitmapStream;
using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

const char* TypeName(BitmapType type) {
  static const char* const kNames[] = {"bw", "mll", "rl32", "gray", "rgb", "cmyk", "rl64", "ycc"};
  return kNames[static_cast<int>(type)];
}

BitmapInfo Prepared(BitmapType type, std::int32_t width, std::int32_t height) {
  BitmapInfo info;
  info.setType(type);
  info.setPixelWidth(width);
  info.setPixelHeight(height);
  if (type == BitmapType::Cmyk) info.setSize(4 * width * height);
  IBitmapFormat::GetFormat(type)->prepareInfo(info);
  return info;
}

// A stream as long as the page's stream, its memory touched: what a controller reusing its page
// buffers writes into, and what keeps the first touch of fresh memory out of the timings. (A
// growing MemoryBitmapStream zero-fills any gap a write leaves, which YCC's chroma planes leave
// once: that is the stream's cost, shown apart.)
std::shared_ptr<MemoryBitmapStream> SizedStream(std::size_t bytes) {
  return std::make_shared<MemoryBitmapStream>(Bytes(bytes, 0));
}

// The best of `reps` runs of `body`, in seconds; `setup` runs before each, untimed.
double Best(int reps, const std::function<void()>& setup, const std::function<void()>& body) {
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    setup();
    const auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// A page of `type` and its band-by-band scanlines (for YCC the same bytes serve as both: the
// contents do not matter to an uncompressed type's speed).
struct Subject {
  BitmapType type;
  std::string page;
  BitmapInfo info;
  Bytes data;   // getBufferSize bytes, writeData's buffer
  Bytes lines;  // height scanlines (YCC's are longer than its page's rows)
};

std::vector<Subject> Subjects(const std::vector<Page>& pages, bool quick, const std::string& only) {
  std::vector<Subject> subjects;
  for (const Page& page : pages) {
    std::vector<BitmapType> types;
    if (page.kind == PageKind::kBilevel) {
      types = {BitmapType::Bw, BitmapType::BwMll, BitmapType::BwRl32, BitmapType::BwRl64};
    } else if (page.kind == PageKind::kGray) {
      types = {BitmapType::Gray};
    } else {
      types = {BitmapType::Rgb, BitmapType::Ycc, BitmapType::Cmyk};
    }
    for (BitmapType type : types) {
      if (!only.empty() && only != TypeName(type)) continue;
      Subject s{type, page.name, Prepared(type, page.width, page.height), {}, {}};
      const auto size =
          static_cast<std::size_t>(IBitmapFormat::GetFormat(type)->getBufferSize(s.info));
      s.data.resize(size);
      for (std::size_t i = 0; i < size; ++i) s.data[i] = page.data[i % page.data.size()];
      const auto writer = IBandWriter::Create(std::make_shared<MemoryBitmapStream>(), s.info);
      const auto lineBytes = static_cast<std::size_t>(writer ? writer->getLineBytes() : 0);
      s.lines.resize(lineBytes * static_cast<std::size_t>(page.height));
      for (std::size_t i = 0; i < s.lines.size(); ++i) s.lines[i] = s.data[i % size];
      subjects.push_back(std::move(s));
    }
    if (quick && subjects.size() >= 8) break;
  }
  return subjects;
}

void WriteBands(const std::shared_ptr<IBitmapStream>& stream, const Subject& s, const Bytes& lines,
                std::int32_t band) {
  auto writer = IBandWriter::Create(stream, s.info);
  const std::size_t lineBytes = static_cast<std::size_t>(writer->getLineBytes());
  const std::int32_t height = s.info.getPixelHeight();
  for (std::int32_t done = 0; done < height; done += band)
    writer->writeLines(lines.data() + done * lineBytes, std::min(band, height - done));
  BitmapInfo finished = s.info;
  writer->finish(finished);
}

void ReadBands(const std::shared_ptr<IBitmapStream>& stream, const BitmapInfo& info, Bytes& band,
               std::int32_t lines) {
  auto reader = IBandReader::Create(stream, info);
  while (reader->readLines(band.data(), lines) == lines) {
  }
}

// What any band writer of the YCC scanline layout must do at the least: each scanline's bytes
// copied into the page's planes, memcpy alone and no stream. A scanline is width + 2 x A bytes
// against the page's 1.5 x width per row, so the scanlines span a third more memory than the
// page they carry (bitmap_band.h).
void CopyYccLines(const Subject& s, Bytes& planes) {
  const auto side = [](std::int32_t v) { return static_cast<std::size_t>((v / 2 + 7) & ~7); };
  const std::int32_t height = s.info.getPixelHeight();
  const auto width = static_cast<std::size_t>(s.info.getPixelWidth());
  const std::size_t a = side(s.info.getPixelWidth());
  const std::size_t b = side(height);
  const std::size_t lineBytes = width + 2 * a;
  const std::size_t pairs = (static_cast<std::size_t>(height) + 1) / 2;
  std::uint8_t* const cb = planes.data() + width * static_cast<std::size_t>(height);
  std::uint8_t* const cr = cb + a * b;
  for (std::size_t line = 0; line < static_cast<std::size_t>(height); ++line) {
    const std::uint8_t* p = s.lines.data() + line * lineBytes;
    std::memcpy(planes.data() + line * width, p, width);
    // Row j on line 2j; the rows no pair covers on the second lines of the last pairs.
    const std::size_t row =
        line % 2 == 0 ? line / 2 : line / 2 + b - static_cast<std::size_t>(height) / 2;
    if ((line % 2 == 0 && row < b) || (line % 2 == 1 && row >= pairs && row < b)) {
      std::memcpy(cb + row * a, p + width, a);
      std::memcpy(cr + row * a, p + width + a, a);
    }
  }
}

void SpeedTable(const std::vector<Subject>& subjects, int reps) {
  const std::int32_t kBands[] = {64, 256};
  std::printf(
      "Band writing and reading against writeData/readData of the same page (best of %d;\n"
      "ratio = band time / whole-page time, 1.00 = as fast)\n\n",
      reps);
  std::printf("%-5s %-26s %9s %9s | %8s %8s | %8s %8s\n", "type", "page", "write MB/s", "read MB/s",
              "w 64", "w 256", "r 64", "r 256");
  for (const Subject& s : subjects) {
    const auto format = IBitmapFormat::GetFormat(s.type);
    if (!IBandWriter::Create(std::make_shared<MemoryBitmapStream>(), s.info)) {
      std::printf("%-5s %-26s (no band writer)\n", TypeName(s.type), s.page.c_str());
      continue;
    }
    Bytes scratch = s.data;
    auto probe = std::make_shared<MemoryBitmapStream>();
    BitmapInfo written = s.info;
    format->writeData(probe, written, scratch.data());
    const std::size_t streamBytes = probe->bytes().size();
    std::shared_ptr<MemoryBitmapStream> target;
    const auto fresh = [&] { target = SizedStream(streamBytes); };
    const double whole = Best(reps, fresh, [&] {
      BitmapInfo info = s.info;
      format->writeData(target, info, scratch.data());
    });
    auto stored = std::make_shared<MemoryBitmapStream>(probe->bytes());
    Bytes page(s.data.size());
    const double wholeRead = Best(
        reps, [] {},
        [&] {
          BitmapInfo info = written;
          format->readData(stored, info, page.data());
        });
    const double mb = static_cast<double>(s.info.getSize()) / 1e6;
    std::printf("%-5s %-26s %9.0f %9.0f |", TypeName(s.type), s.page.c_str(), mb / whole,
                mb / wholeRead);
    for (std::int32_t band : kBands) {
      const double t = Best(reps, fresh, [&] { WriteBands(target, s, s.lines, band); });
      std::printf(" %8.2f", t / whole);
    }
    std::printf(" |");
    const auto lineBytes =
        static_cast<std::size_t>(IBandReader::Create(stored, written)->getLineBytes());
    for (std::int32_t band : kBands) {
      Bytes buffer(static_cast<std::size_t>(band) * lineBytes);
      const double t = Best(
          reps, [] {}, [&] { ReadBands(stored, written, buffer, band); });
      std::printf(" %8.2f", t / wholeRead);
    }
    std::printf("\n");
    if (s.type == BitmapType::Ycc) {
      Bytes planes(s.data.size());
      const double floor = Best(
          reps, [] {}, [&] { CopyYccLines(s, planes); });
      std::printf("%-5s %-26s %9s %9s | %8.2f %8s |   (the scanlines' row copies alone)\n",
                  TypeName(s.type), s.page.c_str(), "", "", floor / whole, "");
      // The same into a stream that grows as it is written.
      const auto empty = [&] { target = std::make_shared<MemoryBitmapStream>(); };
      const double grown = Best(reps, empty, [&] {
        BitmapInfo info = s.info;
        format->writeData(target, info, scratch.data());
      });
      const double t = Best(reps, empty, [&] { WriteBands(target, s, s.lines, 64); });
      std::printf("%-5s %-26s %9.0f %9s | %8.2f %8s |   (into a growing stream)\n",
                  TypeName(s.type), s.page.c_str(), mb / grown, "", t / grown, "");
    }
  }
  std::printf("\n");
}

// A stream that keeps nothing: writes only move its end, reads deliver zeros. A band writer's
// held bytes are then its own.
class SinkStream : public IBitmapStream {
 public:
  explicit SinkStream(std::int32_t size = 0) : size_(size) {}
  std::int32_t getSize() override { return size_; }
  bool seek(std::int32_t offset) override {
    position_ = offset;
    return offset >= 0;
  }
  std::int32_t read(void* buffer, std::int32_t count) override {
    std::memset(buffer, 0, static_cast<std::size_t>(std::max(count, 0)));
    position_ += count;
    return count;
  }
  std::int32_t write(const void*, std::int32_t count) override {
    position_ += count;
    size_ = std::max(size_, position_);
    return count;
  }

 private:
  std::int32_t size_;
  std::int32_t position_ = 0;
};

// The most heap bytes live during `body` beyond those live before it.
std::int64_t Held(const std::function<void()>& body) {
  const std::int64_t before = bmm_bench::LiveHeapBytes();
  bmm_bench::ResetHeapPeak();
  body();
  return bmm_bench::PeakHeapBytes() - before;
}

// Rows [first, first + count) of a page as tall as needed: `page`'s rows over and over.
void CopyRows(const Page& page, std::int32_t first, std::int32_t count, std::uint8_t* to) {
  const auto rowBytes = static_cast<std::size_t>(page.width / 8);
  for (std::int32_t y = first; y < first + count; ++y, to += rowBytes)
    std::memcpy(to, page.data.data() + static_cast<std::size_t>(y % page.height) * rowBytes,
                rowBytes);
}

void MemoryTable(const std::vector<Page>& bilevel600, bool quick) {
  constexpr std::int32_t kBand = 64;
  std::printf(
      "Heap bytes held by a band writer and a band reader (bands of %d lines; the\n"
      "caller's band and the stream not counted), for pages of half, once and twice the\n"
      "A4 height, the text page repeated down them\n\n",
      kBand);
  std::printf("%-5s %-24s %5s %6s %7s | %12s %12s | %12s\n", "type", "page", "dpi", "width",
              "height", "writer", "reader", "page bytes");
  std::vector<Page> pages;
  for (const Page& page : bilevel600) {
    pages.push_back(page);
    if (!quick) pages.push_back(bmm_bench::DoubleResolution(page));
  }
  const BitmapType kTypes[] = {BitmapType::Bw,     BitmapType::BwMll, BitmapType::BwRl32,
                               BitmapType::BwRl64, BitmapType::Gray,  BitmapType::Rgb,
                               BitmapType::Ycc,    BitmapType::Cmyk};
  for (BitmapType type : kTypes) {
    for (const Page& p : pages) {
      const Page* page = &p;
      const int dpi = page->width == bilevel600.front().width ? 600 : 1200;
      // Contents matter to the compressed types only: the others take the first page alone.
      const bool bilevel = type == BitmapType::Bw || type == BitmapType::BwMll ||
                           type == BitmapType::BwRl32 || type == BitmapType::BwRl64;
      if (page->description != pages.front().description && (!bilevel || type == BitmapType::Bw))
        continue;
      for (std::int32_t height : {page->height / 2, page->height, 2 * page->height}) {
        const BitmapInfo info = Prepared(type, page->width, height);
        const auto format = IBitmapFormat::GetFormat(type);
        if (!IBandWriter::Create(std::make_shared<SinkStream>(), info)) continue;
        const std::size_t lineBytes = static_cast<std::size_t>(
            IBandWriter::Create(std::make_shared<SinkStream>(), info)->getLineBytes());
        // The caller's band: the page's own rows where it has them (the compressed types' work
        // depends on them), zeros for the others.
        Bytes band(lineBytes * kBand, 0);
        const std::int64_t writer = Held([&] {
          auto w = IBandWriter::Create(std::make_shared<SinkStream>(), info);
          for (std::int32_t done = 0; done < height; done += kBand) {
            if (bilevel) CopyRows(*page, done, std::min(kBand, height - done), band.data());
            w->writeLines(band.data(), std::min(kBand, height - done));
          }
          BitmapInfo finished = info;
          w->finish(finished);
        });
        // The reader reads a stored stream: the compressed types' own, the others' a stream of
        // zeros of the right length.
        std::shared_ptr<IBitmapStream> stored;
        BitmapInfo readInfo = info;
        if (bilevel && type != BitmapType::Bw) {
          Bytes data(static_cast<std::size_t>(format->getBufferSize(info)), 0);
          CopyRows(*page, 0, height, data.data());
          auto memory = std::make_shared<MemoryBitmapStream>();
          format->writeData(memory, readInfo, data.data());
          stored = memory;
        } else {
          stored = std::make_shared<SinkStream>(format->getHeaderSize() + info.getSize());
        }
        const std::int64_t reader = Held([&] {
          auto r = IBandReader::Create(stored, readInfo);
          while (r->readLines(band.data(), kBand) == kBand) {
          }
        });
        std::printf("%-5s %-24s %5d %6d %7d | %12lld %12lld | %12d\n", TypeName(type),
                    page->name.c_str(), dpi, page->width, height, static_cast<long long>(writer),
                    static_cast<long long>(reader), info.getSize());
      }
    }
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpus;
  bool generated = false, quick = false, speed = true, memory = true;
  std::string only;
  int reps = 5;
  bmm_bench::OptionParser parser("bmm_band_bench",
                                 "Band writing and reading of every type against writeData and "
                                 "readData, and the heap a band writer and reader hold.");
  bmm_bench::AddPageOptions(parser, corpus, generated, quick);
  parser.integer("--reps", "N", reps, "runs of each figure (the median)")
      .text("--type", "NAME", only, "only the type of this name (Bw, BwMll, ...)")
      .flag("--no-speed", speed, "leave out the speed table", false)
      .flag("--no-memory", memory, "leave out the memory table", false);
  if (!parser.parse(argc, argv)) return 2;
  corpus = bmm_bench::CorpusFolder(corpus);
  // Reports (none are expected) would only slow the timed loops down.
  dus::SetHook([](const dus::Record&, void*) {}, nullptr);
  std::vector<Page> pages =
      generated || quick ? std::vector<Page>{} : bmm_bench::LoadCorpus(corpus);
  if (pages.empty()) pages = bmm_bench::GeneratedPages(quick);
  if (quick) reps = 1;
  if (speed) SpeedTable(Subjects(pages, quick, only), reps);
  if (memory) {
    // The text page and, for a code that fills its windows, the dithered photo.
    std::vector<Page> bilevel;
    for (const Page& page : bmm_bench::GeneratedPages(quick))
      if (page.kind == PageKind::kBilevel && (bilevel.empty() || page.name == "gen-photo-dither"))
        bilevel.push_back(page);
    MemoryTable(bilevel, quick);
  }
  return 0;
}
