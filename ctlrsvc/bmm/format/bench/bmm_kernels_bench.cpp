// Micro-benchmarks of the hot kernels on one generated 600 dpi text page: memcpy as the
// reference, GetCrc and the byte-table CRC, and the codecs each way. Bytes processed are the
// page's uncompressed bytes, so the reported rates compare directly.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstring>
#include <string>

#include "bench_codecs.h"
#include "bench_pages.h"
#include "bmm/bmm_bytes.h"
#include "bmm/bmm_crc.h"
#include "bmm_crc_internal.h"
#include "bmm_rl_codec.h"
#include "bmm_rl_codec_internal.h"

namespace {

using namespace bmm_bench;

// The page is made on the first call and kept until the program ends, so the benchmarks all work
// on the same bytes. Each of them calls this before its timing loop, which keeps the making of the
// page out of the measured time. `GeneratedPages(false)` must return at least one page, since
// `front()` of an empty vector is undefined.
const Page& TextPage() {
  static const Page page = GeneratedPages(false).front();
  return page;
}

// Must be called after the timing loop, when `iterations()` holds the full count. A page of
// 4,000,000 bytes and 1,000 iterations gives 4,000,000,000, which is why both factors are widened
// to 64 bits first.
void Done(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(TextPage().data.size()));
}

void BM_Memcpy(benchmark::State& state) {
  const Page& page = TextPage();
  Bytes to(page.data.size());
  for (auto _ : state) {
    std::memcpy(to.data(), page.data.data(), page.data.size());
    // A compiler barrier: without it the optimiser could treat a copy that the next iteration
    // overwrites as redundant.
    benchmark::ClobberMemory();
  }
  Done(state);
}
BENCHMARK(BM_Memcpy);

// The size is narrowed to 32 bits for the call, so the page must stay below 2 GiB.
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
  // Declared outside the loop so that its storage can be reused from one iteration to the next.
  // The null last argument asks for no compressed copy; `BM_RlDecompress` passes a buffer there
  // because it needs the stream.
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
  // The buffer is one line of one-bit pixels longer than the page: 620 bytes more for a width of
  // 4960. The vector zero-fills it, so the extra line stays zero after the page is copied in.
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
  // The returned size, not `out.size()`, tells the decompressor how much of `out` is code.
  const std::int64_t size = MllCompressPage(work, page.width, page.height, out);
  for (auto _ : state) {
    MllDecompressPage(back.data(), page.width, page.height, out, size);
    benchmark::ClobberMemory();
  }
  Done(state);
}
BENCHMARK(BM_MllDecompress);

// Each code path of the MLL codec on its own, beside the chosen one above.
void BM_MllCompressPath(benchmark::State& state, kiv::ctlrsvc::bmm::CodecPath path) {
  const Page& page = TextPage();
  // Sized once for the codec's bound, so the loop measures the codec path without allocating
  // output.
  Bytes out(static_cast<std::size_t>(kiv::ctlrsvc::bmm::MllCompressBound(page.width, page.height)));
  for (auto _ : state)
    benchmark::DoNotOptimize(kiv::ctlrsvc::bmm::MllCompressWith(path, page.data.data(), page.width,
                                                                page.height, out.data()));
  Done(state);
}

void BM_MllDecompressPath(benchmark::State& state, kiv::ctlrsvc::bmm::CodecPath path) {
  const Page& page = TextPage();
  Bytes out(static_cast<std::size_t>(kiv::ctlrsvc::bmm::MllCompressBound(page.width, page.height)));
  Bytes back(page.data.size());
  // The code comes from the default compressor whichever path is being timed, so the paths'
  // decompression rates are for the same input.
  const std::int32_t size =
      kiv::ctlrsvc::bmm::MllCompress(page.data.data(), page.width, page.height, out.data());
  for (auto _ : state) {
    kiv::ctlrsvc::bmm::MllDecompressWith(path, back.data(), page.width, page.height, out.data(),
                                         size);
    benchmark::ClobberMemory();
  }
  Done(state);
}

// The paths are known only at run time, so they are registered by call and not by macro. The slash
// in the names lets a filter of `BM_MllCompress/` pick the single paths and leave out the plain
// `BM_MllCompress`.
void RegisterMllPaths() {
  for (kiv::ctlrsvc::bmm::CodecPath path : kiv::ctlrsvc::bmm::CodecPaths()) {
    const std::string name = kiv::ctlrsvc::bmm::CodecPathName(path);
    benchmark::RegisterBenchmark(("BM_MllCompress/" + name).c_str(), BM_MllCompressPath, path);
    benchmark::RegisterBenchmark(("BM_MllDecompress/" + name).c_str(), BM_MllDecompressPath, path);
  }
}

// The run-length codec on each processor path this machine runs.
void BM_RlCompressPath(benchmark::State& state,
                       const kiv::ctlrsvc::bmm::rl_internal::RlKernels* k) {
  const Page& page = TextPage();
  std::vector<std::uint32_t> chunk(65536);
  for (auto _ : state) {
    // Reset for each iteration so that each one compresses the page from its beginning.
    std::int32_t position = 0, chunkWords = 0, totalWords = 0;
    // A return of 1 means there is more to do, and the call is repeated with the same position and
    // totals. Each call gets the same chunk buffer, so earlier output is not kept. The limit of
    // 65536 words must match the size of `chunk`. The line length is given in 32-bit words, 155
    // for a width of 4960.
    while (k->compress(kiv::ctlrsvc::bmm::RlWindow{page.data.data(), 0, INT32_MAX}, page.width / 32,
                       page.height, position, chunk.data(), 65536, chunkWords, totalWords) == 1) {
    }
    benchmark::DoNotOptimize(totalWords);
  }
  Done(state);
}

void BM_RlDecompressPath(benchmark::State& state,
                         const kiv::ctlrsvc::bmm::rl_internal::RlKernels* k) {
  const Page& page = TextPage();
  std::vector<std::uint32_t> chunk;
  Bytes compressed, back(page.data.size());
  RlCompressPage(page.data.data(), page.width, page.height, chunk, &compressed);
  for (auto _ : state) {
    // Decoding works on this state, so each iteration needs a new one to start at the top of the
    // page; making it is part of the measured time. The stream's length is passed in words, a
    // quarter of its bytes.
    auto decoder = kiv::ctlrsvc::bmm::rl_internal::StartState(page.width, page.height);
    k->decode(decoder, compressed.data(), static_cast<std::int32_t>(compressed.size() / 4), true,
              back.data(), decoder.total, nullptr);
    benchmark::ClobberMemory();
  }
  Done(state);
}

// The run-length stream checksum over the page's bytes taken as words: the fold the codec uses,
// each path's, and the shift register a word at a time as it was folded before, for the ratio.
void BM_RlFoldChecksum(benchmark::State& state) {
  const Page& page = TextPage();
  // Whole words only: 1,003 bytes would give 250 words, with the last three bytes not folded.
  const auto words = static_cast<std::int32_t>(page.data.size() / 4);
  for (auto _ : state)
    benchmark::DoNotOptimize(kiv::ctlrsvc::bmm::RlFoldChecksum(0, page.data.data(), words));
  Done(state);
}
BENCHMARK(BM_RlFoldChecksum);

void BM_RlFoldChecksumWordAtATime(benchmark::State& state) {
  const Page& page = TextPage();
  const std::size_t words = page.data.size() / 4;
  for (auto _ : state) {
    std::uint32_t s = 0;
    for (std::size_t i = 0; i < words; ++i) {
      // The feedback bit is the XOR of bits 31, 21, 1 and 0; it enters at the bottom as the
      // register shifts left, and then the word is XORed in. For words 1, 0, 0 the register goes
      // 1, 3, 6: from 1 the feedback is 1, from 3 bits 1 and 0 cancel. Each step needs the
      // previous result, so the words are folded strictly one after another.
      const std::uint32_t feedback = ((s >> 31) ^ (s >> 21) ^ (s >> 1) ^ s) & 1u;
      s = ((s << 1) | feedback) ^ kiv::ctlrsvc::bmm::LoadLe32(page.data.data() + 4 * i);
    }
    benchmark::DoNotOptimize(s);
  }
  Done(state);
}
BENCHMARK(BM_RlFoldChecksumWordAtATime);

void BM_RlFoldChecksumPath(benchmark::State& state,
                           const kiv::ctlrsvc::bmm::rl_internal::RlKernels* k) {
  const Page& page = TextPage();
  const auto words = static_cast<std::int32_t>(page.data.size() / 4);
  for (auto _ : state) benchmark::DoNotOptimize(k->fold(0, page.data.data(), words));
  Done(state);
}

// The benchmarks run long after this loop has ended and keep only the kernel pointer, so the
// kernels must outlive the list returned by `AvailablePaths()`.
void RegisterRlPaths() {
  for (const auto& path : kiv::ctlrsvc::bmm::rl_internal::AvailablePaths()) {
    const std::string name = path.name;
    benchmark::RegisterBenchmark(("BM_RlCompress/" + name).c_str(), BM_RlCompressPath,
                                 path.kernels);
    benchmark::RegisterBenchmark(("BM_RlDecompress/" + name).c_str(), BM_RlDecompressPath,
                                 path.kernels);
    benchmark::RegisterBenchmark(("BM_RlFoldChecksum/" + name).c_str(), BM_RlFoldChecksumPath,
                                 path.kernels);
  }
}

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
  // Compressed once, ahead of the loop, so only decompression is timed.
  const std::int64_t size = Lz4Compress(page.data.data(), page.data.size(), out);
  for (auto _ : state) {
    Lz4Decompress(back.data(), back.size(), out, size);
    benchmark::ClobberMemory();
  }
  Done(state);
}
BENCHMARK(BM_Lz4Decompress);

// The initialiser runs the registration before `main`, and the comma operator turns the void call
// into a value. Without these two constants the per-path benchmarks would not be registered. The
// path lists are therefore read during static initialisation and must not depend on another source
// file's dynamically initialised globals, whose order is not fixed.
const bool kMllPathsRegistered = (RegisterMllPaths(), true);
const bool kRlPathsRegistered = (RegisterRlPaths(), true);

}  // namespace

// Supplies `main`, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
