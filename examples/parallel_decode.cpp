// Decodes one MLL page on several threads at once through the band index: the caller's threads
// each take the next band from a counter and decode it into its place in one page buffer, each
// band with its verdict. The library starts no thread of its own; these are the caller's. The
// page is written by a band writer, which hands back its index as it writes (kept beside the
// stream, as a spool would keep it, and loaded again); without it the index is built from the
// stream. Says whether the page equals what readData gives and every band passed.
//
//   bmm_parallel_decode [THREADS]     (default: the processor count)
#include <bmm/bitmap_band.h>
#include <bmm/bitmap_index.h>
#include <bmm/ibitmap_format.h>
#include <bmm/memory_bitmap_stream.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using kiv::ctlrsvc::bmm::BandIndex;
using kiv::ctlrsvc::bmm::IBandWriter;
using kiv::ctlrsvc::bmm::IBitmapFormat;
using kiv::ctlrsvc::bmm::MemoryBitmapStream;
using kiv::ctlrsvc::bmm::ReadVerdict;
using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;

// Bars of "text" on white and a band of a checker pattern: 1 = black.
std::vector<std::uint8_t> MakePage(int stride, int height, std::size_t size) {
  std::vector<std::uint8_t> page(size, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < stride; ++x) {
      std::uint8_t& b = page[static_cast<std::size_t>(y) * stride + x];
      if ((y / 16) % 3 == 0 && (x * 5 + y / 16) % 7 < 4) b = 0xFF;
      if (y > height / 2 && y < height / 2 + 300) b = (y % 2) ? 0xAA : 0x55;
    }
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::max(1, std::atoi(argv[1]))
                               : std::max(1u, std::thread::hardware_concurrency());
  auto format = IBitmapFormat::GetFormat(BitmapType::BwMll);
  BitmapInfo info;
  info.setType(BitmapType::BwMll);
  info.setPixelWidth(2496);
  info.setPixelHeight(3520);
  format->prepareInfo(info);
  // writeData takes a buffer of getBufferSize bytes (a scanline more than the page).
  std::vector<std::uint8_t> page = MakePage(info.getPixelWidth() / 8, info.getPixelHeight(),
                                            static_cast<std::size_t>(format->getBufferSize(info)));
  // Written a band at a time; the writer hands back the page's index once it is finished.
  auto stream = std::make_shared<MemoryBitmapStream>();
  const std::unique_ptr<IBandWriter> writer = IBandWriter::Create(stream, info);
  if (!writer) return 2;
  writer->writeLines(page.data(), info.getPixelHeight());
  writer->finish(info);
  const std::vector<std::uint8_t> saved = writer->takeIndex();

  BitmapInfo read;
  read.setType(BitmapType::BwMll);
  IBitmapFormat::ThumbnailFileList thumbnails;
  format->readInfo(stream, read, thumbnails);
  std::vector<std::uint8_t> whole(static_cast<std::size_t>(format->getBufferSize(read)), 0);
  format->readData(stream, read, whole.data());

  // The saved index loaded beside its stream (its code's CRC read once, nothing decoded), or
  // built from the stream where there is none.
  std::unique_ptr<BandIndex> index =
      saved.empty() ? nullptr : BandIndex::Load(stream, read, saved.data(), saved.size());
  const bool loaded = index != nullptr;
  if (!index) index = BandIndex::Build(stream, read);
  if (!index) return 2;
  const auto bandBytes = static_cast<std::size_t>(BandIndex::kBandLines) *
                         static_cast<std::size_t>(index->getLineBytes());
  std::vector<std::uint8_t> decoded(static_cast<std::size_t>(index->getHeight()) *
                                    static_cast<std::size_t>(index->getLineBytes()));
  std::atomic<std::int32_t> next{0};
  std::atomic<std::int32_t> failed{0};
  const auto work = [&] {
    for (std::int32_t k = next++; k < index->getBandCount(); k = next++) {
      ReadVerdict verdict;
      index->readBand(k, decoded.data() + static_cast<std::size_t>(k) * bandBytes, &verdict);
      if (!verdict.passed()) ++failed;
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();

  const bool same = std::equal(decoded.begin(), decoded.end(), whole.begin());
  std::printf("%d bands on %d threads, index %s: %s, %d bands failed their verdict\n",
              index->getBandCount(), threads, loaded ? "from the writer" : "built",
              same ? "the page readData gives" : "DIFFERENT from readData", failed.load());
  return same && failed == 0 ? 0 : 1;
}
