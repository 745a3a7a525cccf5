/*
 * Counts heap allocations: the replaced global operator new adds one to a relaxed atomic on each
 * call and takes its block from malloc, which the two replaced deletes free.
 */
#include "bench/support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int64_t> gAllocations{0};
} // namespace

void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

namespace zarvo::bench {

int64_t AllocationCount() noexcept {
  return gAllocations.load(std::memory_order_relaxed);
}

} // namespace zarvo::bench
