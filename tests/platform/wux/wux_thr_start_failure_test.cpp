// A thread start that fails because the new thread's own state cannot be
// allocated: the start reports no thread, and the job it was asked for never
// runs later behind the requester's back. The test replaces the global
// operator new of this test program (malloc and free underneath, as the
// default ones) with one that, while armed, fails the requesting thread's
// allocations that throw (the handle, a no-throw allocation, is made); every
// pooled thread is kept busy first, so that the start needs a new thread.
// Under the address sanitizer, whose own operators must stay, the test is
// skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "replaced_allocation_test_support.h"
#include "held_work_test_support.h"
#include "wux_thr.h"

namespace {

thread_local bool t_allocations_fail = false;

}  // namespace

// While armed, the requesting thread's throwing allocations fail; the
// handle, a no-throw allocation, is made.
void* velmar_test::replaced_new(std::size_t size, bool nothrow) noexcept {
  if (!nothrow && t_allocations_fail) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void velmar_test::replaced_delete(void* p, std::size_t /*size*/) noexcept { std::free(p); }

namespace {

uint32_t count_call(void* argument) {
  static_cast<std::atomic<uint32_t>*>(argument)->fetch_add(1);
  return 0;
}

TEST(WuxThrStart, AThreadWhoseStateCannotBeAllocatedIsNotStartedAndItsJobNeverRuns) {
  if (!VELMAR_TEST_REPLACES_ALLOCATION) GTEST_SKIP() << "the address sanitizer keeps its own operator new";
  // More held jobs than the pool has idle threads: none is left idle.
  constexpr uint32_t kHeld = 64;
  velmar_test::held_work jobs;
  std::vector<THR_THREAD_STRUCT*> held;
  for (uint32_t i = 0; i < kHeld; ++i) {
    held.push_back(thr_thread_create(velmar_test::hold_until_released, &jobs, 0));
    ASSERT_NE(held.back(), nullptr);
  }
  for (int i = 0; i < 10000 && jobs.started.load() < kHeld; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(jobs.started.load(), kHeld);

  // The handle is allocated; the new thread's state is not.
  std::atomic<uint32_t> calls{0};
  THR_THREAD_STRUCT* started = nullptr;
  bool threw = false;
  {
    t_allocations_fail = true;
    try {
      started = thr_thread_create(count_call, &calls, 0);
    } catch (...) {
      threw = true;
    }
    t_allocations_fail = false;
  }
  EXPECT_FALSE(threw) << "the failure escaped the start";
  EXPECT_EQ(started, nullptr);

  // Once the held threads are free, nothing picks the refused job up.
  jobs.released = true;
  for (THR_THREAD_STRUCT* thread : held) thr_thread_wait(thread);
  std::atomic<uint32_t> after{0};
  THR_THREAD_STRUCT* next = thr_thread_create(count_call, &after, 0);
  ASSERT_NE(next, nullptr);
  thr_thread_wait(next);
  EXPECT_EQ(calls.load(), 0u) << "the refused job ran";
  if (started != nullptr) thr_thread_wait(started);
}

}  // namespace
