// The page benchmark: for every page of the corpus and the generated hard cases (or generated
// pages alone), the throughput of the codecs, the CRC and every format's writeData/readData,
// each beside memcpy of the same bytes in the same run and beside LZ4, and whether the codecs
// meet their goals against LZ4; then how throughput scales with threads sharing the format
// objects, and the extra memory each format's writeData/readData holds.
//
//   bmm_page_bench [--corpus DIR] [--generated] [--quick] [--reps N] [--threads N] [--csv FILE]
//                  [--no-tables] [--no-memory] [--no-scaling]
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench_codecs.h"
#include "bench_heap.h"
#include "bench_options.h"
#include "bench_pages.h"
#include "bench_timing.h"
#include "bmm/bmm_crc.h"
#include "bmm/ibitmap_format.h"
#include "bmm/memory_bitmap_stream.h"
#include "bmm_crc_internal.h"
#include "dus/capture.h"

// Memory is counted by bench_heap.cpp, which takes over operator new and delete.
//
// Counting mutex locks: std::mutex and std::recursive_mutex lock through pthread_mutex_lock,
// which this definition takes over for the whole process (the real one found behind it), so
// the memory table can show that writeData and readData take no lock.
namespace {
std::atomic<std::int64_t> g_locks{0};
}

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Lock = int (*)(pthread_mutex_t*);
  static const Lock real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  g_locks.fetch_add(1, std::memory_order_relaxed);
  return real(mutex);
}

namespace {

using namespace bmm_bench;
using kiv::ctlrsvc::bmm::GetCrc;
using kiv::ctlrsvc::bmm::IBitmapFormat;
using kiv::ctlrsvc::bmm::MemoryBitmapStream;
using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string corpus;
  bool generated = false;
  bool quick = false;
  int reps = 9;
  int maxThreads = 8;
  std::string csv;  // every page's rows, for the chart
  bool tables = true;
  bool memory = true;
  bool scaling = true;
};

volatile std::uint32_t g_sink;

// The fastest and the median of several timed runs, in seconds.
struct Timing {
  double min = 0;
  double median = 0;
  bool valid() const { return min > 0 && median > 0; }
  Timing& operator+=(const Timing& t) {
    min += t.min;
    median += t.median;
    return *this;
  }
};

// The least time of one timed run: a run is as many calls as fill it (--quick: 1 ms).
double g_minRunSeconds = 0.020;

// `reps` timed runs, each a block of calls lasting at least g_minRunSeconds, after untimed
// calls that warm up and find the calls per block; the time of a run is per call.
Timing Time(int reps, const std::function<void()>& work) {
  const long calls = CallsPerBlock(work, g_minRunSeconds);
  std::vector<double> runs;
  for (int i = 0; i < reps; ++i) runs.push_back(BlockSeconds(work, calls));
  std::sort(runs.begin(), runs.end());
  const std::size_t mid = runs.size() / 2;
  return {runs.front(), runs.size() % 2 == 1 ? runs[mid] : (runs[mid - 1] + runs[mid]) / 2};
}

// How many times faster `t` is than `ref`, fastest against fastest and median against median.
Timing Speedup(const Timing& ref, const Timing& t) {
  if (!ref.valid() || !t.valid()) return {};
  return {ref.min / t.min, ref.median / t.median};
}

struct TypeUse {
  BitmapType type;
  const char* name;
};

// The types that store each kind of page (the formats never look into the pixel data).
std::vector<TypeUse> TypesFor(PageKind kind) {
  switch (kind) {
    case PageKind::kBilevel:
      return {{BitmapType::Bw, "Bw"},
              {BitmapType::BwMll, "BwMll"},
              {BitmapType::BwRl32, "BwRl32"},
              {BitmapType::BwRl64, "BwRl64"}};
    case PageKind::kGray:
      return {{BitmapType::Gray, "Gray"}, {BitmapType::Ycc, "Ycc"}};
    case PageKind::kRgb:
      return {{BitmapType::Rgb, "Rgb"}, {BitmapType::Cmyk, "Cmyk"}};
  }
  return {};
}

bool IsUncompressed(BitmapType t) {
  return t == BitmapType::Bw || t == BitmapType::Gray || t == BitmapType::Rgb ||
         t == BitmapType::Cmyk || t == BitmapType::Ycc;
}

// The shared format object, or null (quietly) for a type this build does not serve yet.
std::shared_ptr<IBitmapFormat> FormatOf(BitmapType type) {
  dus::Capture quiet(0);
  return IBitmapFormat::GetFormat(type);
}

// One page prepared for one type: the record, the caller's buffers and a stream reused run
// after run, so a timed writeData copies into memory the stream already owns.
struct Prepared {
  std::shared_ptr<IBitmapFormat> format;
  BitmapInfo info;
  Bytes input;   // getBufferSize bytes: the page's bytes, then zeros (MLL's extra scanline)
  Bytes output;  // getBufferSize bytes for readData
  std::shared_ptr<MemoryBitmapStream> stream = std::make_shared<MemoryBitmapStream>();
  std::int32_t size = 0;  // the record's data size
};

bool Prepare(const Page& page, BitmapType type, Prepared& p) {
  p.format = FormatOf(type);
  if (!p.format) return false;
  p.info = BitmapInfo();
  p.info.setType(type);
  p.info.setPixelWidth(page.width);
  p.info.setPixelHeight(page.height);
  if (type == BitmapType::Cmyk) p.info.setSize(page.width * page.height * 4);
  p.format->prepareInfo(p.info);
  p.size = p.info.getSize();
  const std::int32_t bufferSize = p.format->getBufferSize(p.info);
  if (p.size <= 0 || bufferSize < p.size) return false;
  p.input.assign(static_cast<std::size_t>(bufferSize), 0);
  for (std::size_t i = 0; i < static_cast<std::size_t>(p.size); ++i)
    p.input[i] = page.data[i % page.data.size()];
  p.output.assign(static_cast<std::size_t>(bufferSize), 0);
  p.stream->bytes().reserve(static_cast<std::size_t>(p.size) * 2 + 65536);
  return true;
}

void WriteOnce(Prepared& p) {
  p.stream->bytes().clear();
  p.stream->seek(0);
  p.format->writeData(p.stream, p.info, p.input.data());
}

// readData with the record writeData left (it holds the compressed size the readers need).
void ReadOnce(Prepared& p) { p.format->readData(p.stream, p.info, p.output.data()); }

bool RoundTripExact(const Prepared& p) {
  return std::equal(p.input.begin(), p.input.begin() + p.size, p.output.begin());
}

// ---------------------------------------------------------------------------------------------
// Per-page table.

struct Row {
  std::string operation;
  Timing time;
  double bytes = 0;  // uncompressed bytes processed
  Timing copy;       // memcpy of the same bytes, same run
  std::int64_t compressed = -1;
  Timing ref;  // the reference's time on the same bytes (LZ4, byte-table CRC); none if invalid
  std::int64_t refCompressed = -1;
  std::string note;
};

void PrintRows(const std::vector<Row>& rows) {
  std::printf("  %-22s %8s %15s %11s %7s %7s %15s  %s\n", "operation", "MB/s", "x memcpy",
              "compressed", "ratio", "vs LZ4", "speed/ref", "note");
  std::printf("  %-22s %8s %7s %7s %11s %7s %7s %7s %7s\n", "", "median", "min", "median", "", "",
              "size", "min", "median");
  for (const Row& r : rows) {
    const Timing slowdown = Speedup(r.time, r.copy);
    std::printf("  %-22s %8.0f %7.2f %7.2f", r.operation.c_str(), r.bytes / r.time.median / 1e6,
                slowdown.min, slowdown.median);
    if (r.compressed >= 0)
      std::printf(" %11lld %7.2f", static_cast<long long>(r.compressed),
                  r.bytes / static_cast<double>(r.compressed));
    else
      std::printf(" %11s %7s", "", "");
    if (r.compressed >= 0 && r.refCompressed > 0)
      std::printf(" %7.2f",
                  static_cast<double>(r.compressed) / static_cast<double>(r.refCompressed));
    else
      std::printf(" %7s", "");
    const Timing speed = Speedup(r.ref, r.time);
    if (speed.valid())
      std::printf(" %7.2f %7.2f", speed.min, speed.median);
    else
      std::printf(" %7s %7s", "", "");
    std::printf("  %s\n", r.note.c_str());
  }
}

// memcpy of `n` bytes from `source` (the same bytes the measured operation reads) into a
// buffer kept for the whole run, so the reference writes warm memory just as the formats
// write into their stream's reserved buffer.
struct Scratch {
  Bytes to;
  Timing memcpyTime(const std::uint8_t* source, std::size_t n, int reps) {
    if (to.size() < n) to.assign(n, 0);
    return Time(reps, [&] { std::memcpy(to.data(), source, n); });
  }
};

std::vector<Row> MeasurePage(const Page& page, const Options& o, Scratch& scratch) {
  std::vector<Row> rows;
  const std::size_t n = page.data.size();
  const double bytes = static_cast<double>(n);
  const Timing memcpyT = scratch.memcpyTime(page.data.data(), n, o.reps);
  rows.push_back({"memcpy", memcpyT, bytes, memcpyT, -1, {}, -1, ""});

  Bytes lz4, lz4Out(n);
  std::int64_t lz4Size = -1;
  const Timing lz4C = Time(o.reps, [&] { lz4Size = Lz4Compress(page.data.data(), n, lz4); });
  const Timing lz4D = Time(o.reps, [&] { Lz4Decompress(lz4Out.data(), n, lz4, lz4Size); });
  rows.push_back({"LZ4 compress", lz4C, bytes, memcpyT, lz4Size, {}, -1, "default level"});
  rows.push_back(
      {"LZ4 decompress", lz4D, bytes, memcpyT, -1, {}, -1, lz4Out == page.data ? "" : "MISMATCH"});

  if (page.kind == PageKind::kBilevel && page.width % 32 == 0) {
    {
      std::vector<std::uint32_t> chunk;
      Bytes rl, back(n);
      RlCompressPage(page.data.data(), page.width, page.height, chunk, &rl);
      std::int64_t size = 0;
      const Timing c = Time(o.reps, [&] {
        size = RlCompressPage(page.data.data(), page.width, page.height, chunk, nullptr);
      });
      const Timing d =
          Time(o.reps, [&] { RlDecompressPage(back.data(), page.width, page.height, rl); });
      rows.push_back(
          {"RlCompress", c, bytes, memcpyT, size, lz4C, lz4Size, "chunks of 65536 words"});
      rows.push_back(
          {"RlDecompress", d, bytes, memcpyT, -1, lz4D, -1, back == page.data ? "" : "MISMATCH"});
    }
    {
      const std::size_t row = static_cast<std::size_t>(page.width / 8);
      Bytes work(n + row, 0), mll, back(n + row);
      std::copy(page.data.begin(), page.data.end(), work.begin());
      std::int64_t size = 0;
      const Timing c =
          Time(o.reps, [&] { size = MllCompressPage(work, page.width, page.height, mll); });
      const Timing d =
          Time(o.reps, [&] { MllDecompressPage(back.data(), page.width, page.height, mll, size); });
      const bool exact = std::equal(page.data.begin(), page.data.end(), back.begin());
      rows.push_back({"MllCompress", c, bytes, memcpyT, size, lz4C, lz4Size, ""});
      rows.push_back({"MllDecompress", d, bytes, memcpyT, -1, lz4D, -1, exact ? "" : "MISMATCH"});
    }
  }

  std::uint32_t crc = 0, plain = 1, portable = 2;
  const Timing table = Time(o.reps, [&] { plain = ByteTableCrc(page.data.data(), n); });
  const Timing tables = Time(o.reps, [&] {
    portable = kiv::ctlrsvc::bmm::crc_internal::UpdatePortable(0xFFFFFFFFu, page.data.data(), n);
  });
  const Timing fast =
      Time(o.reps, [&] { crc = GetCrc(page.data.data(), static_cast<std::int32_t>(n)); });
  g_sink = crc ^ plain ^ portable;
  rows.push_back({"byte-table CRC", table, bytes, memcpyT, -1, {}, -1, "reference for GetCrc"});
  rows.push_back({"CRC portable path", tables, bytes, memcpyT, -1, table, -1,
                  portable == plain ? "slicing by 16, without the processor check" : "MISMATCH"});
  rows.push_back({"GetCrc", fast, bytes, memcpyT, -1, table, -1,
                  crc == plain ? "speed/ref: vs byte-table CRC" : "MISMATCH"});

  for (const TypeUse& t : TypesFor(page.kind)) {
    Prepared p;
    if (!Prepare(page, t.type, p)) continue;
    const Timing m = scratch.memcpyTime(p.input.data(), static_cast<std::size_t>(p.size), o.reps);
    const Timing w = Time(o.reps, [&] { WriteOnce(p); });
    const Timing r = Time(o.reps, [&] { ReadOnce(p); });
    const std::int64_t stored = p.info.getSizeCompressed();
    const bool exact = RoundTripExact(p);
    const bool compressed = !IsUncompressed(t.type);
    rows.push_back({std::string(t.name) + " writeData", w, double(p.size), m,
                    compressed ? stored : -1, compressed ? lz4C : Timing{},
                    compressed ? lz4Size : -1, ""});
    rows.push_back({std::string(t.name) + " readData", r, double(p.size), m, -1,
                    compressed ? lz4D : Timing{}, -1, exact ? "" : "MISMATCH"});
  }
  return rows;
}

struct PageRows {
  const Page* page;
  std::vector<Row> rows;
};

const Row* FindRow(const std::vector<Row>& rows, const std::string& op) {
  for (const Row& r : rows)
    if (r.operation == op) return &r;
  return nullptr;
}

// Rows of several pages summed operation by operation (bytes and times), in first-seen order.
std::vector<Row> Together(const std::vector<const PageRows*>& pages) {
  std::vector<Row> all;
  for (const PageRows* p : pages)
    for (const Row& r : p->rows) {
      Row* t = nullptr;
      for (Row& a : all)
        if (a.operation == r.operation) t = &a;
      if (t == nullptr) {
        all.push_back({r.operation, {}, 0, {}, -1, {}, -1, ""});
        t = &all.back();
      }
      t->time += r.time;
      t->bytes += r.bytes;
      t->copy += r.copy;
      t->ref += r.ref;
      if (r.compressed >= 0)
        t->compressed = std::max<std::int64_t>(t->compressed, 0) + r.compressed;
      if (r.refCompressed >= 0)
        t->refCompressed = std::max<std::int64_t>(t->refCompressed, 0) + r.refCompressed;
      if (r.note == "MISMATCH") t->note = "MISMATCH";
    }
  return all;
}

// One line per page: the codecs' speed against LZ4 (medians), GetCrc's rate and speed against
// the byte table, and the uncompressed types' writeData/readData against memcpy.
void PrintTargets(const std::vector<std::pair<std::string, const std::vector<Row>*>>& pages) {
  std::printf(
      "\nPer page, medians: codecs' speed / LZ4's; GetCrc in GB/s and x the byte table; the\n"
      "uncompressed types' writeData/readData as the largest x memcpy among them (aim <= 1.5)\n");
  std::printf("  %-32s %6s %6s %6s %6s %7s %7s %7s %7s\n", "page", "RlC", "RlD", "MllC", "MllD",
              "CRC GB", "CRC x", "write", "read");
  auto cell = [](double v, int width) {
    if (v > 0)
      std::printf(" %*.2f", width, v);
    else
      std::printf(" %*s", width, "-");
  };
  for (const auto& [name, rows] : pages) {
    std::printf("  %-32s", name.c_str());
    for (const char* op : {"RlCompress", "RlDecompress", "MllCompress", "MllDecompress"}) {
      const Row* r = FindRow(*rows, op);
      cell(r != nullptr ? Speedup(r->ref, r->time).median : 0, 6);
    }
    const Row* crc = FindRow(*rows, "GetCrc");
    cell(crc != nullptr ? crc->bytes / crc->time.median / 1e9 : 0, 7);
    cell(crc != nullptr ? Speedup(crc->ref, crc->time).median : 0, 7);
    double write = 0, read = 0;
    for (const char* type : {"Bw", "Gray", "Rgb", "Cmyk", "Ycc"}) {
      if (const Row* w = FindRow(*rows, std::string(type) + " writeData"))
        write = std::max(write, Speedup(w->time, w->copy).median);
      if (const Row* r = FindRow(*rows, std::string(type) + " readData"))
        read = std::max(read, Speedup(r->time, r->copy).median);
    }
    cell(write, 7);
    cell(read, 7);
    std::printf("\n");
  }
}

// The codecs' goals against LZ4: a speed ratio over all bilevel pages together (medians) and at
// least 1 on every bilevel page.
void PrintGoals(const std::vector<const PageRows*>& bilevel, const std::vector<Row>& together) {
  struct Goal {
    const char* codec;
    const char* way;
    const char* operation;
    double all;
  };
  static constexpr Goal kGoals[] = {{"run-length", "compress", "RlCompress", 3.0},
                                    {"run-length", "decompress", "RlDecompress", 1.5},
                                    {"MLL", "compress", "MllCompress", 2.0},
                                    {"MLL", "decompress", "MllDecompress", 1.2}};
  std::printf(
      "\nGoals: speed / LZ4's, medians; all = the %zu bilevel pages together (sums of times),\n"
      "lowest = the slowest page against LZ4, which must reach 1\n",
      bilevel.size());
  std::printf("  %-11s %-11s %6s %6s %-7s %7s %-7s %s\n", "codec", "way", "all", "goal", "met",
              "lowest", "met", "page");
  for (const Goal& g : kGoals) {
    const Row* all = FindRow(together, g.operation);
    if (all == nullptr) continue;
    const double overall = Speedup(all->ref, all->time).median;
    double lowest = std::numeric_limits<double>::infinity();
    std::string at;
    for (const PageRows* p : bilevel)
      if (const Row* r = FindRow(p->rows, g.operation)) {
        const double v = Speedup(r->ref, r->time).median;
        if (v < lowest) {
          lowest = v;
          at = p->page->name;
        }
      }
    std::printf("  %-11s %-11s %6.2f %6.2f %-7s %7.2f %-7s %s\n", g.codec, g.way, overall, g.all,
                overall >= g.all ? "yes" : "NO", lowest, lowest >= 1.0 ? "yes" : "NO", at.c_str());
  }
}

// Every page's rows, one line each, for the chart.
void WriteCsv(const std::string& path, const std::vector<PageRows>& pages) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return;
  }
  std::fprintf(file,
               "page,kind,operation,bytes,min_s,median_s,memcpy_min_s,memcpy_median_s,ref_min_s,"
               "ref_median_s,compressed,ref_compressed\n");
  for (const PageRows& p : pages)
    for (const Row& r : p.rows)
      std::fprintf(file, "%s,%s,%s,%.0f,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%lld,%lld\n",
                   p.page->name.c_str(), p.page->kind == PageKind::kBilevel ? "bilevel" : "8-bit",
                   r.operation.c_str(), r.bytes, r.time.min, r.time.median, r.copy.min,
                   r.copy.median, r.ref.min, r.ref.median, static_cast<long long>(r.compressed),
                   static_cast<long long>(r.refCompressed));
  std::fclose(file);
}

void Tables(const std::vector<Page>& pages, const Options& o) {
  Scratch scratch;
  std::vector<PageRows> measured;
  std::printf(
      "Throughput per page (%d timed runs after a warm-up; MB/s of the median run, MB = 10^6\n"
      "bytes of uncompressed data; x memcpy = time relative to memcpy of the same bytes in this\n"
      "run, fastest against fastest and median against median; ratio = uncompressed /\n"
      "compressed; vs LZ4 = compressed size relative to LZ4's; speed/ref = reference time / this\n"
      "time, the reference being LZ4's compressor or decompressor, or for GetCrc the byte-table\n"
      "CRC)\n",
      o.reps);
  for (const Page& page : pages) {
    std::printf("\n%s (%s, %d x %d, %zu bytes)\n", page.name.c_str(), page.description.c_str(),
                page.width, page.height, page.data.size());
    measured.push_back({&page, MeasurePage(page, o, scratch)});
    PrintRows(measured.back().rows);
    std::fflush(stdout);
  }
  // Bilevel and 8-bit pages are summed apart: their memcpy yardsticks differ (an 8-bit page is
  // several times the bytes of a bilevel one, and copies at another rate).
  std::vector<const PageRows*> bilevel, eightBit;
  for (const PageRows& p : measured)
    (p.page->kind == PageKind::kBilevel ? bilevel : eightBit).push_back(&p);
  std::vector<std::pair<std::string, const std::vector<Row>*>> summary;
  for (const PageRows& p : measured) summary.emplace_back(p.page->name, &p.rows);
  std::vector<Row> bilevelAll = Together(bilevel), eightBitAll = Together(eightBit);
  if (!bilevel.empty()) {
    std::printf("\nAll %zu bilevel pages together (sums of bytes and of times)\n", bilevel.size());
    PrintRows(bilevelAll);
    summary.emplace_back("bilevel pages together", &bilevelAll);
  }
  if (!eightBit.empty()) {
    std::printf("\nAll %zu 8-bit pages together (sums of bytes and of times)\n", eightBit.size());
    PrintRows(eightBitAll);
    summary.emplace_back("8-bit pages together", &eightBitAll);
  }
  PrintTargets(summary);
  if (!bilevel.empty()) PrintGoals(bilevel, bilevelAll);
  if (!o.csv.empty()) WriteCsv(o.csv, measured);
}

// ---------------------------------------------------------------------------------------------
// Memory: the extra bytes an operation holds at its peak, beyond what was live before it.

struct MemoryUse {
  std::int64_t peak = 0;
  std::int64_t allocations = 0;
  std::int64_t touched = 0;  // bytes of fresh pages the operation wrote or read (minor faults)
  std::int64_t locks = 0;    // pthread_mutex_lock calls
};

std::int64_t MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

MemoryUse Measure(const std::function<void()>& work) {
  malloc_trim(0);  // free memory goes back to the system: what the call uses it faults in anew
  const std::int64_t before = LiveHeapBytes();
  const std::int64_t count = HeapAllocations();
  const std::int64_t faults = MinorFaults();
  const std::int64_t locks = g_locks.load();
  ResetHeapPeak();
  work();
  return {PeakHeapBytes() - before, HeapAllocations() - count,
          (MinorFaults() - faults) * static_cast<std::int64_t>(sysconf(_SC_PAGESIZE)),
          g_locks.load() - locks};
}

void PrintMemory(const std::string& label, std::int64_t data, std::int64_t compressed,
                 const MemoryUse& m) {
  std::printf("  %-44s %10lld %10lld %10lld %6lld %10lld %5lld\n", label.c_str(),
              static_cast<long long>(data), static_cast<long long>(compressed),
              static_cast<long long>(m.peak), static_cast<long long>(m.allocations),
              static_cast<long long>(m.touched), static_cast<long long>(m.locks));
}

void Memory(const std::vector<Page>& pages, const Options& o) {
  const auto first = std::find_if(pages.begin(), pages.end(), [](const Page& p) {
    return p.kind == PageKind::kBilevel && p.width % 64 == 0 && p.height % 64 == 0;
  });
  if (first == pages.end()) return;
  // Blocks of 128 KiB and more come fresh from the system and go back when freed (no longer the
  // allocator's moving threshold), so "touched" counts the pages of a block the call really used.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  std::printf(
      "\nExtra memory held at the peak of each operation: peak = live bytes of operator new above\n"
      "those before the call (a counting operator new), allocs = operator new calls, touched =\n"
      "fresh memory pages the call faulted in. The stream's buffer is reserved beforehand and the\n"
      "caller's buffers exist already, so neither counts; locks = mutex locks taken.\n");
  std::printf("  %-44s %10s %10s %10s %6s %10s %5s\n", "page / operation", "data", "compressed",
              "peak", "allocs", "touched", "locks");
  // The control for the lock count: GetFormat takes the registry's lock once (after the first
  // call, which creates the object).
  IBitmapFormat::GetFormat(BitmapType::Bw);
  PrintMemory("GetFormat(Bw) (takes the registry lock)", 0, 0,
              Measure([] { IBitmapFormat::GetFormat(BitmapType::Bw); }));
  std::vector<Page> two;
  two.push_back(*first);
  if (!o.quick) two.push_back(DoubleResolution(*first));
  for (const Page& page : two) {
    for (const TypeUse& t : TypesFor(page.kind)) {
      Prepared p;
      if (!Prepare(page, t.type, p)) continue;
      WriteOnce(p);  // the stream's vector has its size now
      const MemoryUse w = Measure([&] { WriteOnce(p); });
      const MemoryUse r = Measure([&] { ReadOnce(p); });
      const std::string label = page.name + " " + t.name;
      PrintMemory(label + " writeData", p.size, p.info.getSizeCompressed(), w);
      PrintMemory(label + " readData", p.size, p.info.getSizeCompressed(), r);
    }
    const std::int64_t n = static_cast<std::int64_t>(page.data.size());
    std::vector<std::uint32_t> chunk(65536);
    Bytes rl, back(page.data.size()),
        work(page.data.size() + static_cast<std::size_t>(page.width / 8));
    Bytes mll(work.size() + work.size() / 4 + 64);
    std::copy(page.data.begin(), page.data.end(), work.begin());
    {
      RlCompressPage(page.data.data(), page.width, page.height, chunk, &rl);
      const MemoryUse c = Measure(
          [&] { RlCompressPage(page.data.data(), page.width, page.height, chunk, nullptr); });
      const MemoryUse d =
          Measure([&] { RlDecompressPage(back.data(), page.width, page.height, rl); });
      const auto size = static_cast<std::int64_t>(rl.size());
      PrintMemory(page.name + " RlCompress", n, size, c);
      PrintMemory(page.name + " RlDecompress", n, size, d);
    }
    {
      std::int64_t size = MllCompressPage(work, page.width, page.height, mll);
      const MemoryUse c =
          Measure([&] { size = MllCompressPage(work, page.width, page.height, mll); });
      const MemoryUse d =
          Measure([&] { MllDecompressPage(back.data(), page.width, page.height, mll, size); });
      PrintMemory(page.name + " MllCompress", n, size, c);
      PrintMemory(page.name + " MllDecompress", n, size, d);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Scaling: N threads, each writing and reading its own page through its own stream, all through
// the one shared format object, for a fixed time; throughput against the sum of what each
// thread's page gives with one thread alone.

// One unit of a thread's work; returns the uncompressed bytes it handled.
using Work = std::function<double()>;

double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct RunResult {
  double rate = 0;      // bytes per second of wall time, all threads together
  double cpuRate = 0;   // bytes per second of processor time the threads got
  double cpuShare = 0;  // the process's processor time / (threads x wall time)
};

RunResult Run(const std::vector<Work*>& work, double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<int> ready{0};
  const int n = static_cast<int>(work.size());
  std::vector<double> bytes(work.size(), 0.0), cpu(work.size(), 0.0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < work.size(); ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < n) std::this_thread::yield();
      const double cpuStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      double done = 0;
      while (!stop.load(std::memory_order_relaxed)) done += (*work[i])();
      cpu[i] = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
      bytes[i] = done;
    });
  }
  while (ready.load() < n) std::this_thread::yield();
  const auto start = Clock::now();
  const double processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop.store(true);
  for (auto& t : threads) t.join();
  const double process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  double total = 0, cpuTotal = 0;
  for (std::size_t i = 0; i < work.size(); ++i) {
    total += bytes[i];
    cpuTotal += cpu[i];
  }
  return {total / elapsed, total / cpuTotal, process / (elapsed * n)};
}

// Throughput with 1, 2, 4, ... threads, thread i running work[i]; best of `tries` runs each,
// against the sum of the one-thread throughputs of the same work items. Work items i and
// i + `distinct` handle the same page, so one alone-measurement serves both.
void ScaleRows(const char* name, std::vector<Work>& work, std::size_t distinct, double seconds,
               int tries) {
  std::vector<RunResult> alone(std::min(distinct, work.size()));
  for (std::size_t k = 0; k < alone.size(); ++k)
    for (int r = 0; r < tries; ++r) {
      const RunResult one = Run({&work[k]}, seconds);
      if (one.rate > alone[k].rate) alone[k] = one;
    }
  for (std::size_t n = 1; n <= work.size(); n *= 2) {
    std::vector<Work*> group;
    double expected = 0, expectedCpu = 0;
    for (std::size_t i = 0; i < n; ++i) {
      group.push_back(&work[i]);
      expected += alone[i % alone.size()].rate;
      expectedCpu += alone[i % alone.size()].cpuRate / static_cast<double>(n);
    }
    RunResult best;
    double lowestShare = std::numeric_limits<double>::infinity();
    for (int r = 0; r < tries; ++r) {
      const RunResult run = Run(group, seconds);
      if (run.rate > best.rate) best = run;
      lowestShare = std::min(lowestShare, run.cpuShare);
    }
    std::printf("  %-8s %8zu %10.0f %10.0f %11.2f %10.2f %10.2f %10.2f\n", name, n, best.rate / 1e6,
                expected / 1e6, best.rate / expected, best.cpuShare, lowestShare,
                best.cpuRate / expectedCpu);
    std::fflush(stdout);
  }
}

// The processors this process may run on (taskset narrows them), not all of the machine's.
int ProcessorsForThisProcess() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void Scaling(const std::vector<Page>& pages, const Options& o) {
  std::vector<const Page*> bilevel;
  for (const Page& p : pages)
    if (p.kind == PageKind::kBilevel && p.width % 64 == 0 && p.height % 64 == 0)
      bilevel.push_back(&p);
  if (bilevel.empty()) return;
  const int hardware = ProcessorsForThisProcess();
  const std::size_t most = static_cast<std::size_t>(std::min(o.maxThreads, hardware));
  // Short runs, many of them: the best of several short runs is the one least disturbed by
  // whatever else the machine is doing.
  const double seconds = o.quick ? 0.05 : 0.25;
  const int tries = o.quick ? 1 : 7;
  std::printf(
      "\nScaling: N threads, thread i writing and reading page i (pages taken in turn, each thread\n"
      "its own copy and stream) through the shared format object for %.2f s, best of %d; MB/s of\n"
      "uncompressed data written plus read; expected = the sum of the same threads' MB/s each\n"
      "alone; efficiency = MB/s / expected (target >= 0.80); cpu share = the process's processor\n"
      "time / (threads x wall time) in that run, lowest = the lowest share among the %d runs (below\n"
      "1, other work took processors from these threads); cpu eff. = MB per processor-second /\n"
      "the same alone.\n"
      "memcpy: the same bytes copied twice (page to a buffer and back), the machine's own bound.\n"
      "%d processors for this process\n",
      seconds, tries, tries, hardware);
  std::printf("  %-8s %8s %10s %10s %11s %10s %10s %10s\n", "type", "threads", "MB/s", "expected",
              "efficiency", "cpu share", "lowest", "cpu eff.");
  {
    std::vector<std::pair<Bytes, Bytes>> buffers;
    for (std::size_t i = 0; i < most; ++i) {
      const Page& page = *bilevel[i % bilevel.size()];
      buffers.emplace_back(page.data, Bytes(page.data.size()));
    }
    std::vector<Work> work;
    for (auto& b : buffers)
      work.push_back([&b] {
        std::memcpy(b.second.data(), b.first.data(), b.first.size());
        Clobber();
        std::memcpy(b.first.data(), b.second.data(), b.first.size());
        Clobber();
        return 2.0 * static_cast<double>(b.first.size());
      });
    ScaleRows("memcpy", work, bilevel.size(), seconds, tries);
  }
  for (const TypeUse& t : TypesFor(PageKind::kBilevel)) {
    if (!FormatOf(t.type)) continue;
    std::vector<std::unique_ptr<Prepared>> prepared;
    std::vector<Work> work;
    for (std::size_t i = 0; i < most; ++i) {
      prepared.push_back(std::make_unique<Prepared>());
      Prepared& p = *prepared.back();
      if (!Prepare(*bilevel[i % bilevel.size()], t.type, p)) return;
      WriteOnce(p);
      work.push_back([&p] {
        WriteOnce(p);
        ReadOnce(p);
        return 2.0 * p.size;
      });
    }
    ScaleRows(t.name, work, bilevel.size(), seconds, tries);
  }
}

bool ParseOptions(int argc, char** argv, Options& o) {
  OptionParser parser("bmm_page_bench",
                      "Codecs, CRC and every format's writeData/readData against memcpy and LZ4, "
                      "thread scaling and memory, for every page.");
  AddPageOptions(parser, o.corpus, o.generated, o.quick);
  parser.integer("--reps", "N", o.reps, "runs of each figure (the fastest and the median)")
      .integer("--threads", "N", o.maxThreads, "the most threads of the scaling table")
      .text("--csv", "FILE", o.csv, "every page's rows as CSV, for the chart")
      .flag("--no-tables", o.tables, "leave out the per-page tables and goals", false)
      .flag("--no-memory", o.memory, "leave out the memory table", false)
      .flag("--no-scaling", o.scaling, "leave out the scaling table", false);
  if (!parser.parse(argc, argv)) return false;
  o.corpus = CorpusFolder(o.corpus);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) return 2;
  if (o.quick) {
    o.reps = std::min(o.reps, 2);
    g_minRunSeconds = 0.001;
  }
  std::size_t fromCorpus = 0;
  const std::vector<Page> pages = BenchmarkPages(o.corpus, o.generated, o.quick, fromCorpus);
  std::printf("bmm_page_bench: %zu corpus pages, %zu generated; LZ4 %s; GetCrc path: %s\n",
              fromCorpus, pages.size() - fromCorpus, LZ4_versionString(),
              kiv::ctlrsvc::bmm::crc_internal::HasCarrylessPath() ? "carry-less multiply"
                                                                  : "portable tables");
  if (fromCorpus > 0) std::printf("corpus: %s\n", o.corpus.c_str());
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3)
    std::printf("load average at the start: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  if (o.tables) Tables(pages, o);
  if (o.scaling) Scaling(pages, o);
  if (o.memory) Memory(pages, o);  // last: it fixes the allocator's mmap threshold
  return 0;
}
