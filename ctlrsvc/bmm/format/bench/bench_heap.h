// Heap accounting for the benchmarks: linking bench_heap.cpp into a program routes every
// operator new and delete of it through a counter of live bytes and their peak, so the memory
// an object holds is the peak during its life minus the live bytes before it.
#ifndef BMM_BENCH_BENCH_HEAP_H_
#define BMM_BENCH_BENCH_HEAP_H_

#include <cstdint>

namespace bmm_bench {

// Bytes allocated through operator new and not yet deleted.
std::int64_t LiveHeapBytes();
// The highest LiveHeapBytes since the last ResetHeapPeak.
std::int64_t PeakHeapBytes();
// Starts a new peak from the live bytes now.
void ResetHeapPeak();
// Calls of operator new so far.
std::int64_t HeapAllocations();

}  // namespace bmm_bench

#endif  // BMM_BENCH_BENCH_HEAP_H_
