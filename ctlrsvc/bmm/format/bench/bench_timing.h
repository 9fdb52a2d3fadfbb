// Timing in blocks of calls: one call of a page is over before a shared machine's speed has a
// say, so every figure is the time per call over a block that lasts at least a minimum time.
#ifndef BMM_BENCH_BENCH_TIMING_H_
#define BMM_BENCH_BENCH_TIMING_H_

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

namespace bmm_bench {

// Keeps the compiler from dropping work whose result nothing reads.
inline void Clobber() { asm volatile("" : : : "memory"); }

// Seconds per call of `calls` calls of `work` in a row.
inline double BlockSeconds(const std::function<void()>& work, long calls) {
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; ++i) {
    work();
    Clobber();
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count() / static_cast<double>(calls);
}

// How many calls of `work` make a block of at least `minSeconds`, after a warm-up call (caches,
// pages, branch history): grown until one block lasts that long.
inline long CallsPerBlock(const std::function<void()>& work, double minSeconds) {
  work();
  long calls = 1;
  for (;;) {
    const double perCall = BlockSeconds(work, calls);
    if (perCall * static_cast<double>(calls) >= minSeconds) return calls;
    const double want = std::ceil(minSeconds / std::max(perCall, 1e-9) * 1.2);
    calls = std::max(2 * calls, static_cast<long>(want));
  }
}

}  // namespace bmm_bench

#endif  // BMM_BENCH_BENCH_TIMING_H_
