// replaced_allocation_test_support: the global operator new and delete of a
// test program that watches or refuses allocations. The one file of the
// program that includes this header defines the two functions below; every
// form of the operators is defined here in terms of them. Under the address
// sanitizer, whose own operators must stay, nothing is replaced and
// VELMAR_TEST_REPLACES_ALLOCATION is 0: the tests skip themselves.
#pragma once

#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VELMAR_TEST_REPLACES_ALLOCATION 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMAR_TEST_REPLACES_ALLOCATION 0
#endif
#endif
#ifndef VELMAR_TEST_REPLACES_ALLOCATION
#define VELMAR_TEST_REPLACES_ALLOCATION 1
#endif

namespace velmar_test {
// A block of `size` bytes (at least one), or null to refuse it; `nothrow`
// tells the no-throw forms, which thread starts use for their handles.
void* replaced_new(std::size_t size, bool nothrow) noexcept;
// Gives a block back; `size` is 0 when the caller did not say.
void replaced_delete(void* p, std::size_t size) noexcept;
}  // namespace velmar_test

#if VELMAR_TEST_REPLACES_ALLOCATION
void* operator new(std::size_t size) {
  void* p = velmar_test::replaced_new(size, false);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return velmar_test::replaced_new(size, true); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return velmar_test::replaced_new(size, true);
}
void operator delete(void* p) noexcept { velmar_test::replaced_delete(p, 0); }
void operator delete[](void* p) noexcept { velmar_test::replaced_delete(p, 0); }
void operator delete(void* p, std::size_t size) noexcept { velmar_test::replaced_delete(p, size); }
void operator delete[](void* p, std::size_t size) noexcept { velmar_test::replaced_delete(p, size); }
void operator delete(void* p, const std::nothrow_t&) noexcept { velmar_test::replaced_delete(p, 0); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { velmar_test::replaced_delete(p, 0); }
#endif
