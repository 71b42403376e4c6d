// Counts the heap allocations of a benchmark binary through the global operator new, so a timed
// loop can show that it made none. Include it in exactly one file of a benchmark.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace qel::bench {

inline std::atomic<uint64_t> Allocations{0};

}  // namespace qel::bench

void* operator new(size_t size) {
  qel::bench::Allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
