// The thread stand-in's pool as its requesters use it: failures carried to
// the joiner, many short steps in a row, a step that completes while another
// one's thread is still busy, helpers taken back before they start, and the
// calling thread's own share run as a worker, the hook a pooled thread
// calls when it runs out of work, and a shared run whose helper cannot be
// made.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "held_work_test_support.h"
#include "wux_thr.h"

namespace {

uint32_t echo(void* argument) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument)); }

uint32_t throw_text(void* argument) { throw std::runtime_error(static_cast<const char*>(argument)); }

uint32_t count_call(void* argument) {
  static_cast<std::atomic<uint32_t>*>(argument)->fetch_add(1);
  return 7;
}

uint32_t report_worker(void* /*argument*/) { return thr_is_worker_thread() ? 1 : 0; }

std::atomic<uint32_t> g_rests{0};
void count_rest() { g_rests.fetch_add(1); }

TEST(WuxThrPool, FailureIsRethrownByTheJoinerAndThePoolGoesOn) {
  static const char kText[] = "block failed";
  THR_THREAD_STRUCT* failing = thr_thread_create(throw_text, const_cast<char*>(kText), 0);
  ASSERT_NE(failing, nullptr);
  try {
    thr_thread_wait(failing);
    FAIL() << "the failure was not rethrown";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), kText);
  }
  // The thread that carried the failure takes the next job.
  THR_THREAD_STRUCT* next = thr_thread_create(echo, reinterpret_cast<void*>(uintptr_t{42}), 0);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(thr_thread_wait(next), 42u);
}

// Steps of a few helpers each, one after the other, as a run makes them:
// every helper's result reaches its joiner and none is lost or run twice.
TEST(WuxThrPool, ManySmallStepsInARow) {
  std::atomic<uint32_t> calls{0};
  for (uint32_t step = 0; step < 500; ++step) {
    THR_THREAD_STRUCT* helpers[7];
    const uint32_t count = 1 + step % 7;
    for (uint32_t i = 0; i < count; ++i) {
      helpers[i] = thr_thread_create(count_call, &calls, 0);
      ASSERT_NE(helpers[i], nullptr);
    }
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(thr_thread_wait(helpers[i]), 7u);
  }
  uint32_t expected = 0;
  for (uint32_t step = 0; step < 500; ++step) expected += 1 + step % 7;
  EXPECT_EQ(calls.load(), expected);
}

// A requester joins its own threads while another requester's thread is
// still busy: completion is per thread, not "every thread ended".
TEST(WuxThrPool, AStepCompletesWhileAnotherStepIsBusy) {
  velmar_test::held_work held;
  THR_THREAD_STRUCT* busy = thr_thread_create(velmar_test::hold_until_released, &held, 0);
  ASSERT_NE(busy, nullptr);
  std::atomic<uint32_t> calls{0};
  for (int step = 0; step < 20; ++step) {
    THR_THREAD_STRUCT* mine[3];
    for (auto*& thread : mine) thread = thr_thread_create(count_call, &calls, 0);
    for (auto* thread : mine) EXPECT_EQ(thr_thread_wait(thread), 7u);
  }
  EXPECT_EQ(calls.load(), 60u);
  EXPECT_TRUE(thr_thread_is_running(busy));
  held.released = true;
  EXPECT_EQ(thr_thread_wait(busy), 1u);
}

// Helpers taken back never run; the others run once and are joined as usual.
TEST(WuxThrPool, WithdrawnHelpersNeverRun) {
  for (int step = 0; step < 200; ++step) {
    std::atomic<uint32_t> calls{0};
    THR_THREAD_STRUCT* helpers[8] = {};
    for (int i = 1; i < 8; ++i) helpers[i] = thr_thread_create(count_call, &calls, 0);  // slot 0 stays empty
    const uint32_t withdrawn = thr_thread_withdraw(helpers, 8);
    uint32_t joined = 0;
    for (THR_THREAD_STRUCT* helper : helpers) {
      if (helper == nullptr) continue;
      EXPECT_EQ(thr_thread_wait(helper), 7u);
      ++joined;
    }
    EXPECT_EQ(withdrawn + joined, 7u);
    EXPECT_EQ(calls.load(), joined);
  }
  EXPECT_EQ(thr_thread_withdraw(nullptr, 3), 0u);
}

TEST(WuxThrPool, CallingThreadRunsItsShareAsAWorker) {
  ASSERT_FALSE(thr_is_worker_thread());
  EXPECT_EQ(thr_run_as_worker(report_worker, nullptr), 1u);
  EXPECT_FALSE(thr_is_worker_thread());
  static const char kText[] = "share failed";
  EXPECT_THROW(thr_run_as_worker(throw_text, const_cast<char*>(kText)), std::runtime_error);
  EXPECT_FALSE(thr_is_worker_thread());
  // On a pooled thread the mark stays set after a share.
  THR_THREAD_STRUCT* nested = thr_thread_create(
      [](void*) -> uint32_t {
        thr_run_as_worker(report_worker, nullptr);
        return thr_is_worker_thread() ? 1 : 0;
      },
      nullptr, 0);
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(thr_thread_wait(nested), 1u);
}

// A library's per-thread state goes when a pooled thread runs out of work:
// the hook runs on the pooled thread once its job is done, before it waits.
TEST(WuxThrPool, APooledThreadOutOfWorkCallsTheRestHook) {
  const THR_REST_HOOK before = thr_set_worker_rest_hook(&count_rest);
  const uint32_t rests = g_rests.load();
  std::atomic<uint32_t> calls{0};
  THR_THREAD_STRUCT* job = thr_thread_create(count_call, &calls, 0);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(thr_thread_wait(job), 7u);
  // Bounded, so that a hook that is never called fails instead of hanging.
  for (int i = 0; i < 10000 && g_rests.load() == rests; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT(g_rests.load(), rests);
  EXPECT_EQ(thr_set_worker_rest_hook(before), &count_rest);
}

// Makes the first helper, waits until it holds, then refuses the second the
// way the mode says: no thread, or the exception thr_thread_create lets out
// when its queue cannot grow.
enum class refusal { no_thread, bad_alloc };
refusal g_refusal = refusal::no_thread;
velmar_test::held_work* g_share = nullptr;
uint32_t g_made = 0;
THR_THREAD_STRUCT* make_one_then_refuse(THR_THREAD_CALLBACK callback, void* argument, uint32_t flags) {
  if (g_made++ == 0) return thr_thread_create(callback, argument, flags);
  for (int i = 0; i < 10000 && g_share->started.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (g_refusal == refusal::bad_alloc) throw std::bad_alloc();
  return nullptr;
}

// However the second helper is refused, the run stops the first and joins
// it before it returns: the caller frees the work right after.
TEST(WuxThrPool, ASharedRunWhoseHelperIsRefusedLeavesNoHelperGoing) {
  for (refusal mode : {refusal::no_thread, refusal::bad_alloc}) {
    SCOPED_TRACE(mode == refusal::no_thread ? "no thread" : "bad_alloc");
    velmar_test::held_work share;
    g_share = &share;
    g_refusal = mode;
    g_made = 0;
    THR_SHARED_RUN run;
    bool escaped = false;
    try {
      run = thr_run_shared(
          velmar_test::hold_until_released, &share, 3,
          [](void* work) { static_cast<velmar_test::held_work*>(work)->released = true; }, make_one_then_refuse);
    } catch (...) {
      escaped = true;
    }
    EXPECT_FALSE(escaped) << "the refusal escaped the run";
    EXPECT_EQ(share.started.load(), 1u);
    EXPECT_EQ(share.ended.load(), share.started.load()) << "a helper still runs on the work";
    EXPECT_FALSE(run.all_started);
    EXPECT_EQ(run.failure != nullptr, mode == refusal::bad_alloc);
    // The work lives until its helper has ended, also when the run let it go on.
    share.released = true;
    for (int i = 0; i < 10000 && share.ended.load() < share.started.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

}  // namespace
