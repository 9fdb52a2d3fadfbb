/*
 * Replaces the global operator new and delete with versions that count. Allocate writes the
 * requested size in front of each block and Release reads it back, so a delete subtracts exactly
 * what its new added, whether or not the compiler passes a size. Both work on shared atomics that
 * the query functions read, so allocations may come from several threads at once.
 */
#include "bench_heap.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};
std::atomic<std::int64_t> g_allocations{0};
// Each block starts with its size, kept in a slot as large as the strictest alignment.
constexpr std::size_t kSlot = alignof(std::max_align_t);

void* Allocate(std::size_t size) {
  void* block = std::malloc(size + kSlot);
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, &size, sizeof size);
  const auto bytes = static_cast<std::int64_t>(size);
  const std::int64_t live = g_live.fetch_add(bytes) + bytes;
  // A failed exchange reloads `peak`, so the loop ends either when this thread has stored its
  // value or when another has already stored one at least as high.
  for (std::int64_t peak = g_peak.load();
       live > peak && !g_peak.compare_exchange_weak(peak, live);) {
  }
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc's result is aligned for max_align_t and kSlot is that alignment, so the shifted pointer
  // keeps it.
  return static_cast<char*>(block) + kSlot;
}

void Release(void* p) noexcept {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kSlot;
  std::size_t size;
  std::memcpy(&size, block, sizeof size);
  g_live.fetch_sub(static_cast<std::int64_t>(size));
  std::free(block);
}

}  // namespace

namespace bmm_bench {

std::int64_t LiveHeapBytes() { return g_live.load(); }
std::int64_t PeakHeapBytes() { return g_peak.load(); }
void ResetHeapPeak() { g_peak.store(g_live.load()); }
std::int64_t HeapAllocations() { return g_allocations.load(); }

}  // namespace bmm_bench

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
