// Micro-benchmarks of the hot kernels on one generated 600 dpi text page: memcpy as the
// reference, GetCrc and the byte-table CRC, and the codecs each way. Bytes processed are the
// page's uncompressed bytes, so the reported rates compare directly.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_codecs.h"
#include "bench_pages.h"
#include "bmm/bmm_crc.h"
#include "bmm_crc_internal.h"

namespace {

using namespace bmm_bench;

const Page& TextPage() {
  static const Page page = GeneratedPages(false).front();
  return page;
}

void Done(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(TextPage().data.size()));
}

void BM_Memcpy(benchmark::State& state) {
  const Page& page = TextPage();
  Bytes to(page.data.size());
  for (auto _ : state) {
    std::memcpy(to.data(), page.data.data(), page.data.size());
    benchmark::ClobberMemory();
  }
  Done(state);
}
BENCHMARK(BM_Memcpy);

void BM_GetCrc(benchmark::State& state) {
  const Page& page = TextPage();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        kiv::ctlrsvc::bmm::GetCrc(page.data.data(), static_cast<std::int32_t>(page.data.size())));
  Done(state);
}
BENCHMARK(BM_GetCrc);

// GetCrc's fallback for processors without the carry-less multiply, timed directly.
void BM_GetCrcPortablePath(benchmark::State& state) {
  const Page& page = TextPage();
  for (auto _ : state)
    benchmark::DoNotOptimize(kiv::ctlrsvc::bmm::crc_internal::UpdatePortable(
        0xFFFFFFFFu, page.data.data(), page.data.size()));
  Done(state);
}
BENCHMARK(BM_GetCrcPortablePath);

void BM_ByteTableCrc(benchmark::State& state) {
  const Page& page = TextPage();
  for (auto _ : state) benchmark::DoNotOptimize(ByteTableCrc(page.data.data(), page.data.size()));
  Done(state);
}
BENCHMARK(BM_ByteTableCrc);

void BM_RlCompress(benchmark::State& state) {
  const Page& page = TextPage();
  std::vector<std::uint32_t> chunk;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        RlCompressPage(page.data.data(), page.width, page.height, chunk, nullptr));
  Done(state);
}
BENCHMARK(BM_RlCompress);

void BM_RlDecompress(benchmark::State& state) {
  const Page& page = TextPage();
  std::vector<std::uint32_t> chunk;
  Bytes compressed, back(page.data.size());
  RlCompressPage(page.data.data(), page.width, page.height, chunk, &compressed);
  for (auto _ : state) {
    RlDecompressPage(back.data(), page.width, page.height, compressed);
    benchmark::ClobberMemory();
  }
  Done(state);
}
BENCHMARK(BM_RlDecompress);

void BM_MllCompress(benchmark::State& state) {
  const Page& page = TextPage();
  Bytes work(page.data.size() + static_cast<std::size_t>(page.width / 8)), out;
  std::memcpy(work.data(), page.data.data(), page.data.size());
  for (auto _ : state)
    benchmark::DoNotOptimize(MllCompressPage(work, page.width, page.height, out));
  Done(state);
}
BENCHMARK(BM_MllCompress);

void BM_MllDecompress(benchmark::State& state) {
  const Page& page = TextPage();
  Bytes work(page.data.size() + static_cast<std::size_t>(page.width / 8)), out, back(work.size());
  std::memcpy(work.data(), page.data.data(), page.data.size());
  const std::int64_t size = MllCompressPage(work, page.width, page.height, out);
  for (auto _ : state) {
    MllDecompressPage(back.data(), page.width, page.height, out, size);
    benchmark::ClobberMemory();
  }
  Done(state);
}
BENCHMARK(BM_MllDecompress);

void BM_Lz4Compress(benchmark::State& state) {
  const Page& page = TextPage();
  Bytes out;
  for (auto _ : state)
    benchmark::DoNotOptimize(Lz4Compress(page.data.data(), page.data.size(), out));
  Done(state);
}
BENCHMARK(BM_Lz4Compress);

void BM_Lz4Decompress(benchmark::State& state) {
  const Page& page = TextPage();
  Bytes out, back(page.data.size());
  const std::int64_t size = Lz4Compress(page.data.data(), page.data.size(), out);
  for (auto _ : state) {
    Lz4Decompress(back.data(), back.size(), out, size);
    benchmark::ClobberMemory();
  }
  Done(state);
}
BENCHMARK(BM_Lz4Decompress);

}  // namespace

BENCHMARK_MAIN();
