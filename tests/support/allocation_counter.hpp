#pragma once
// Counts heap allocations made through operator new in this program, so that a test or a
// benchmark can check that a code path allocates only what it returns.
//
// This header replaces the global operator new and delete: include it in exactly one source
// file of a program, and only in programs that want the count.
// Threads: the counter is atomic; any thread may allocate while another reads it.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace velkor::test {

inline std::atomic<std::size_t> allocation_count{0};

// Allocations since the program started.
inline std::size_t allocations() { return allocation_count.load(std::memory_order_relaxed); }

}  // namespace velkor::test

// GCC pairs the malloc inside operator new with the free inside operator delete and warns
// about a mismatch that is the very point of the replacement.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  velkor::test::allocation_count.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
