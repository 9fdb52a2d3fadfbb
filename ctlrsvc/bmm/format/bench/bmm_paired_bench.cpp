// The steady codec benchmark: both codecs' compress and decompress, of the whole page and band
// by band through the band API, each against LZ4 on the same page, in figures that hold still
// on a shared machine whose speed swings within a minute.
//
// Every figure is timed in blocks of calls that last at least --min-ms (20 ms): one call of a
// small page is over before the machine's speed has a say, a block averages it. Two modes:
//  - paired (the quoted figure): round after round, for every page and operation, a block of
//    LZ4 calls and then a block of the codec's; the round's ratio (LZ4's time per call / the
//    codec's) compares two blocks run a few milliseconds apart, and the median of the rounds'
//    ratios is the figure, with the quartiles beside it. The rows "together" take each round's
//    sums of times over a group of pages (the corpus, the generated pages), so they weigh the
//    pages as a page stream would.
//  - repetitions (--unpaired): all the blocks of LZ4 and then all the blocks of the codec, the
//    median time per call of each; shown to see how far apart the two modes come out.
//
//   bmm_paired_bench [--corpus DIR] [--generated] [--quick] [--rounds N] [--min-ms N]
//                    [--band LINES] [--unpaired] [--only WORD]
//
// --only WORD keeps the operations whose name holds WORD ("rl" for the run-length ones).
//
// The rows "checked" are held against the unchecked read of the same stream instead of LZ4
// (ratio = unchecked time / checked time, so 0.95 is a checked read 5 % slower): "checked page"
// is ReadBitmap with ReadCheck::kVerify against readData, "checked bands" a band reader with
// kVerify against one with kIgnore, both over a stream that stores its check value.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_codecs.h"
#include "bench_pages.h"
#include "bench_timing.h"
#include "bmm/bitmap_band.h"
#include "bmm/bitmap_read.h"
#include "bmm/ibitmap_format.h"
#include "bmm/memory_bitmap_stream.h"
#include "bmm_codec_paths.h"

namespace {

using namespace bmm_bench;
using kiv::ctlrsvc::bmm::CheckValue;
using kiv::ctlrsvc::bmm::IBandReader;
using kiv::ctlrsvc::bmm::IBandWriter;
using kiv::ctlrsvc::bmm::IBitmapFormat;
using kiv::ctlrsvc::bmm::MemoryBitmapStream;
using kiv::ctlrsvc::bmm::ReadBitmap;
using kiv::ctlrsvc::bmm::ReadCheck;
using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;

struct Options {
  std::string corpus;
  bool generated = false;
  bool quick = false;
  int rounds = 11;
  double minSeconds = 0.020;
  std::int32_t band = 256;
  bool unpaired = false;
  std::string only;  // operations whose name holds this; all when empty
};

// A timed thing: a call, and how many calls make one block of at least the minimum time.
struct Timed {
  std::function<void()> call;
  long calls = 1;

  double Block() const { return BlockSeconds(call, calls); }  // seconds per call
  void Calibrate(double minSeconds) { calls = CallsPerBlock(call, minSeconds); }
};

// One page's operation beside its reference: LZ4's compressor or decompressor of the same page.
struct Subject {
  Subject(std::size_t page, std::string operation, Timed op, Timed ref, bool exact)
      : page(page),
        operation(std::move(operation)),
        op(std::move(op)),
        ref(std::move(ref)),
        exact(exact) {}

  std::size_t page;
  std::string operation;
  Timed op;
  Timed ref;
  bool exact;               // the operation's round trip gave the page back
  std::vector<double> opT;  // seconds per call, one per round (paired) or block (unpaired)
  std::vector<double> refT;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The value a quarter (q = 0.25) or three quarters (0.75) of the way through the sorted values.
double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  const double at = q * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(at);
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

BitmapInfo InfoOf(BitmapType type, const Page& page) {
  BitmapInfo info;
  info.setType(type);
  info.setPixelWidth(page.width);
  info.setPixelHeight(page.height);
  IBitmapFormat::GetFormat(type)->prepareInfo(info);
  return info;
}

// The buffers of one page, made before anything is timed and kept for the whole run.
struct Buffers {
  Bytes lz4, lz4Back, rl, rlBack, mllWork, mll, mllBack;
  std::vector<std::uint32_t> chunk;
  std::int64_t lz4Size = 0, mllSize = 0;
  struct Banded {
    BitmapInfo info;  // as the band writer finished it
    std::shared_ptr<MemoryBitmapStream> out = std::make_shared<MemoryBitmapStream>();
    std::shared_ptr<MemoryBitmapStream> stored;
    std::shared_ptr<MemoryBitmapStream> whole;  // writeData's stream
    std::shared_ptr<MemoryBitmapStream> wholeStored;
    Bytes back;  // the page as read band by band
    // The page written with its check value stored, and the record the writer finished.
    std::shared_ptr<MemoryBitmapStream> protectedStored;
    BitmapInfo protectedInfo;
  } bandRl, bandMll;
};

void WriteBands(const Page& page, std::int32_t band, Buffers::Banded& b, const BitmapInfo& start) {
  b.out->bytes().clear();
  auto writer = IBandWriter::Create(b.out, start);
  const auto lineBytes = static_cast<std::size_t>(writer->getLineBytes());
  for (std::int32_t done = 0; done < page.height; done += band)
    writer->writeLines(page.data.data() + static_cast<std::size_t>(done) * lineBytes,
                       std::min(band, page.height - done));
  b.info = start;
  writer->finish(b.info);
}

// The record readInfo fills from `stream`, as a caller reads a stored page.
BitmapInfo ReadRecord(IBitmapFormat& format, const std::shared_ptr<MemoryBitmapStream>& stream,
                      BitmapType type) {
  BitmapInfo info;
  info.setType(type);
  std::vector<kiv::iface::bmmi::ThumbnailFileInfo> thumbnails;
  format.readInfo(stream, info, thumbnails);
  return info;
}

// Reads the page of `stream` into `back` a band of `band` lines at a time, checked as `check`
// says; whether the reader's verdict passed.
bool ReadBandsOf(const std::shared_ptr<MemoryBitmapStream>& stream, const BitmapInfo& info,
                 std::int32_t band, Bytes& back, ReadCheck check) {
  auto reader = IBandReader::Create(stream, info, check);
  const auto lineBytes = static_cast<std::size_t>(reader->getLineBytes());
  std::size_t at = 0;
  // Each band into the page buffer in turn: the caller's band buffer, its lines kept for the
  // round-trip check.
  while (at < back.size()) {
    const std::int32_t got = reader->readLines(back.data() + at, band);
    if (got <= 0) break;
    at += static_cast<std::size_t>(got) * lineBytes;
  }
  return reader->verdict().passed();
}

// Read as readData reads (the protection switch's checks).
void ReadBands(std::int32_t band, Buffers::Banded& b) {
  ReadBandsOf(b.stored, b.info, band, b.back, ReadCheck::kBySwitch);
}

// The operations of one bilevel page, each with its reference, checked once for exactness.
void AddSubjects(std::size_t index, const Page& page, const Options& o, Buffers& b,
                 std::vector<Subject>& out) {
  const std::size_t n = page.data.size();
  const std::uint8_t* data = page.data.data();
  b.lz4Back.assign(n, 0);
  b.lz4Size = Lz4Compress(data, n, b.lz4);
  const Timed lz4C{[&b, data, n] { b.lz4Size = Lz4Compress(data, n, b.lz4); }};
  const Timed lz4D{[&b, n] { Lz4Decompress(b.lz4Back.data(), n, b.lz4, b.lz4Size); }};

  RlCompressPage(data, page.width, page.height, b.chunk, &b.rl);
  b.rlBack.assign(n, 0);
  RlDecompressPage(b.rlBack.data(), page.width, page.height, b.rl);
  out.push_back({index, "rl compress page", Timed{[&b, &page] {
                   RlCompressPage(page.data.data(), page.width, page.height, b.chunk, nullptr);
                 }},
                 lz4C, b.rlBack == page.data});
  out.push_back({index, "rl decompress page", Timed{[&b, &page] {
                   RlDecompressPage(b.rlBack.data(), page.width, page.height, b.rl);
                 }},
                 lz4D, b.rlBack == page.data});

  b.mllWork.assign(n + static_cast<std::size_t>(page.width / 8), 0);
  std::copy(page.data.begin(), page.data.end(), b.mllWork.begin());
  b.mllSize = MllCompressPage(b.mllWork, page.width, page.height, b.mll);
  b.mllBack.assign(n, 0);
  MllDecompressPage(b.mllBack.data(), page.width, page.height, b.mll, b.mllSize);
  out.push_back({index, "mll compress page", Timed{[&b, &page] {
                   b.mllSize = MllCompressPage(b.mllWork, page.width, page.height, b.mll);
                 }},
                 lz4C, b.mllBack == page.data});
  out.push_back({index, "mll decompress page", Timed{[&b, &page] {
                   MllDecompressPage(b.mllBack.data(), page.width, page.height, b.mll, b.mllSize);
                 }},
                 lz4D, b.mllBack == page.data});

  // Band by band through the band API, as a controller renders: bands of --band lines in, the
  // stream in memory, reserved beforehand so no timed call grows it.
  const std::int32_t band = o.band;
  const struct {
    BitmapType type;
    const char* name;
    Buffers::Banded* banded;
  } kBanded[] = {{BitmapType::BwRl32, "rl32", &b.bandRl}, {BitmapType::BwMll, "mll", &b.bandMll}};
  for (const auto& t : kBanded) {
    const BitmapInfo start = InfoOf(t.type, page);
    if (IBandWriter::Create(std::make_shared<MemoryBitmapStream>(), start)->getLineBytes() !=
        page.width / 8)
      continue;  // the band API takes the page's own rows
    Buffers::Banded& banded = *t.banded;
    banded.out->bytes().reserve(2 * n + 65536);
    WriteBands(page, band, banded, start);
    banded.stored = std::make_shared<MemoryBitmapStream>(banded.out->bytes());
    banded.back.assign(n, 0);
    ReadBands(band, banded);
    const bool exact = banded.back == page.data;
    // The whole page through writeData and readData of the same format and stream, the
    // figures the band operations are held against.
    const std::shared_ptr<IBitmapFormat> format = IBitmapFormat::GetFormat(t.type);
    banded.whole = std::make_shared<MemoryBitmapStream>();
    banded.whole->bytes().reserve(2 * n + 65536);
    const auto writePage = [&page, &banded, format, start] {
      banded.whole->bytes().clear();
      BitmapInfo info = start;
      format->writeData(banded.whole, info, const_cast<std::uint8_t*>(page.data.data()));
    };
    writePage();
    banded.wholeStored = std::make_shared<MemoryBitmapStream>(banded.whole->bytes());
    const BitmapType type = t.type;
    const auto readPage = [&banded, format, type] {
      BitmapInfo info = ReadRecord(*format, banded.wholeStored, type);
      format->readData(banded.wholeStored, info, banded.back.data());
    };
    readPage();
    const bool wholeExact = banded.back == page.data;
    out.push_back({index, std::string(t.name) + " write page", Timed{writePage}, lz4C, wholeExact});
    out.push_back({index, std::string(t.name) + " read page", Timed{readPage}, lz4D, wholeExact});
    out.push_back({index, std::string(t.name) + " write bands",
                   Timed{[&page, band, &banded, start] { WriteBands(page, band, banded, start); }},
                   lz4C, exact});
    out.push_back({index, std::string(t.name) + " read bands",
                   Timed{[band, &banded] { ReadBands(band, banded); }}, lz4D, exact});

    // Checked against unchecked, over the page stored with its check value.
    {
      auto stream = std::make_shared<MemoryBitmapStream>();
      stream->bytes().reserve(2 * n + 65536);
      auto writer = IBandWriter::Create(stream, start, CheckValue::kStore);
      writer->writeLines(page.data.data(), page.height);
      banded.protectedInfo = start;
      writer->finish(banded.protectedInfo);
      banded.protectedStored = std::make_shared<MemoryBitmapStream>(stream->bytes());
    }
    const auto readUnchecked = [&banded, format, type] {
      BitmapInfo info = ReadRecord(*format, banded.protectedStored, type);
      format->readData(banded.protectedStored, info, banded.back.data());
    };
    const auto readChecked = [&banded, format, type] {
      return ReadBitmap(banded.protectedStored, ReadRecord(*format, banded.protectedStored, type),
                        banded.back.data())
          .passed();
    };
    const bool pageChecked = readChecked() && banded.back == page.data;
    // A band reader over the protected stream, with the check or without.
    const auto readBandsChecked = [band, &banded](ReadCheck check) {
      return ReadBandsOf(banded.protectedStored, banded.protectedInfo, band, banded.back, check);
    };
    const bool bandsChecked = readBandsChecked(ReadCheck::kVerify) && banded.back == page.data;
    out.push_back({index, std::string(t.name) + " checked page",
                   Timed{[readChecked] { readChecked(); }}, Timed{readUnchecked}, pageChecked});
    out.push_back({index, std::string(t.name) + " checked bands",
                   Timed{[readBandsChecked] { readBandsChecked(ReadCheck::kVerify); }},
                   Timed{[readBandsChecked] { readBandsChecked(ReadCheck::kIgnore); }},
                   bandsChecked});
  }
}

void Measure(std::vector<Subject>& subjects, const Options& o) {
  for (Subject& s : subjects) {
    s.op.Calibrate(o.minSeconds);
    s.ref.Calibrate(o.minSeconds);
  }
  for (int r = 0; r < o.rounds; ++r)
    for (Subject& s : subjects) {
      s.refT.push_back(s.ref.Block());
      s.opT.push_back(s.op.Block());
    }
}

void MeasureUnpaired(std::vector<Subject>& subjects, const Options& o) {
  for (Subject& s : subjects) {
    s.refT.clear();
    s.opT.clear();
    for (int r = 0; r < o.rounds; ++r) s.refT.push_back(s.ref.Block());
    for (int r = 0; r < o.rounds; ++r) s.opT.push_back(s.op.Block());
  }
}

// The rows of a group of subjects of one operation: the per-round ratios of the sums of times.
std::vector<double> RoundRatios(const std::vector<const Subject*>& group) {
  std::vector<double> ratios;
  if (group.empty()) return ratios;
  for (std::size_t r = 0; r < group.front()->opT.size(); ++r) {
    double ref = 0, op = 0;
    for (const Subject* s : group) {
      ref += s->refT[r];
      op += s->opT[r];
    }
    ratios.push_back(ref / op);
  }
  return ratios;
}

void PrintRatios(const char* label, const std::string& operation, const std::vector<double>& v,
                 double mbPerCall, bool exact) {
  std::printf("  %-34s %-20s %7.2f %7.2f %7.2f %9.0f%s\n", label, operation.c_str(), Median(v),
              Quantile(v, 0.25), Quantile(v, 0.75), mbPerCall, exact ? "" : "  MISMATCH");
}

// Per page and per group ("together"), the median of the per-round ratios and its quartiles.
void Report(const std::vector<Subject>& subjects, const std::vector<Page>& pages,
            std::size_t fromCorpus, bool paired) {
  std::printf("\n%s: speed / LZ4's (LZ4 time per call / the codec's), median [quartiles] of %s\n",
              paired ? "Paired" : "Repetitions",
              paired ? "the rounds' ratios" : "the ratios of the blocks' times, in order");
  std::printf("  %-34s %-20s %7s %7s %7s %9s\n", "page", "operation", "median", "q1", "q3", "MB/s");
  std::vector<std::string> operations;
  for (const Subject& s : subjects)
    if (std::find(operations.begin(), operations.end(), s.operation) == operations.end())
      operations.push_back(s.operation);
  for (const Subject& s : subjects) {
    std::vector<double> ratios;
    for (std::size_t r = 0; r < s.opT.size(); ++r) ratios.push_back(s.refT[r] / s.opT[r]);
    const double mb = static_cast<double>(pages[s.page].data.size()) / Median(s.opT) / 1e6;
    PrintRatios(pages[s.page].name.c_str(), s.operation, ratios, mb, s.exact);
  }
  const struct {
    const char* label;
    bool corpus;
  } kGroups[] = {{"corpus pages together", true}, {"generated pages together", false}};
  for (const auto& g : kGroups)
    for (const std::string& op : operations) {
      std::vector<const Subject*> group;
      bool exact = true;
      double bytes = 0, seconds = 0;
      for (const Subject& s : subjects)
        if (s.operation == op && (s.page < fromCorpus) == g.corpus) {
          group.push_back(&s);
          exact = exact && s.exact;
          bytes += static_cast<double>(pages[s.page].data.size());
          seconds += Median(s.opT);
        }
      if (!group.empty())
        PrintRatios(g.label, op, RoundRatios(group), bytes / seconds / 1e6, exact);
    }
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--corpus" && v != nullptr) {
      o.corpus = v;
      ++i;
    } else if ((a == "--rounds" || a == "--min-ms" || a == "--band") && v != nullptr &&
               std::atoi(v) >= 1) {
      if (a == "--rounds") o.rounds = std::atoi(v);
      if (a == "--min-ms") o.minSeconds = std::atoi(v) / 1000.0;
      if (a == "--band") o.band = std::atoi(v);
      ++i;
    } else if (a == "--only" && v != nullptr) {
      o.only = v;
      ++i;
    } else if (a == "--generated") {
      o.generated = true;
    } else if (a == "--quick") {
      o.quick = true;
    } else if (a == "--unpaired") {
      o.unpaired = true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  o.corpus = CorpusFolder();
  if (!ParseOptions(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: %s [--corpus DIR] [--generated] [--quick] [--rounds N] [--min-ms N]\n"
                 "          [--band LINES] [--unpaired] [--only WORD]\n",
                 argv[0]);
    return 2;
  }
  if (o.quick) {  // a smoke run for CTest: tiny pages, short blocks, few rounds
    o.rounds = std::min(o.rounds, 3);
    o.minSeconds = 0.001;
  }
  std::size_t fromCorpus = 0;
  const std::vector<Page> pages = BenchmarkPages(o.corpus, o.generated, o.quick, fromCorpus);
  std::vector<std::unique_ptr<Buffers>> buffers;
  std::vector<Subject> subjects;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].kind != PageKind::kBilevel || pages[i].width % 64 != 0) continue;
    buffers.push_back(std::make_unique<Buffers>());
    AddSubjects(i, pages[i], o, *buffers.back(), subjects);
  }
  std::erase_if(subjects,
                [&o](const Subject& s) { return s.operation.find(o.only) == std::string::npos; });
  std::printf(
      "bmm_paired_bench: bilevel pages of %zu corpus pages, %zu generated; LZ4 %s; codec path "
      "%s; blocks of at least %.0f ms, %d rounds; bands of %d lines\n",
      fromCorpus, pages.size() - fromCorpus, LZ4_versionString(),
      kiv::ctlrsvc::bmm::CodecPathName(kiv::ctlrsvc::bmm::CodecChosenPath()), o.minSeconds * 1e3,
      o.rounds, o.band);
  if (fromCorpus > 0) std::printf("corpus: %s\n", o.corpus.c_str());
  Measure(subjects, o);
  Report(subjects, pages, fromCorpus, true);
  if (o.unpaired) {
    MeasureUnpaired(subjects, o);
    Report(subjects, pages, fromCorpus, false);
  }
  for (const Subject& s : subjects)
    if (!s.exact) return 1;
  return 0;
}
