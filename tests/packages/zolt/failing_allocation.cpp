/*
 * Replaces the allocation functions of the program it is linked into, so that a countdown kept per
 * thread can make one chosen allocation fail. The array and nothrow forms of new end in the plain
 * one, which alone spends the countdown; the forms of delete give the memory back with free.
 */
#include "failing_allocation.h"

#include <cstdlib>
#include <new>

namespace test_memory {

thread_local int allocations_before_failure = -1;

}  // namespace test_memory

using test_memory::allocations_before_failure;

// The replacement pairs malloc with free, which the compiler cannot see through its inlining.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t size) {
  // With 2 set, two allocations succeed while the count falls to 0, and the third throws. Going to
  // -1 before the throw lets allocations made while the failure is handled succeed.
  if (allocations_before_failure == 0) {
    allocations_before_failure = -1;
    throw std::bad_alloc();
  }
  if (allocations_before_failure > 0) --allocations_before_failure;
  // malloc(0) may return null, which would pass for exhausted memory, while operator new owes a
  // pointer even for size 0.
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  // An exception leaving a noexcept function would end the process, so the failure becomes null
  // here; it has still used up the countdown.
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& nothrow) noexcept {
  return operator new(size, nothrow);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
