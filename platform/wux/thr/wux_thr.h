// wux_thr: the suite's thread library over std::thread.
//
// A failure (any exception) inside a thread's callback is caught on that
// thread and rethrown by thr_thread_wait on the joining thread, so that it is
// reported where the request runs.
#pragma once

#include <cstdint>
#include <exception>

struct THR_THREAD_STRUCT;

using THR_THREAD_CALLBACK = uint32_t (*)(void* argument);

// Starts callback(argument) on a new thread; null when no thread could be started.
THR_THREAD_STRUCT* thr_thread_create(THR_THREAD_CALLBACK callback, void* argument, uint32_t flags);
// True while the callback has not returned.
bool thr_thread_is_running(THR_THREAD_STRUCT* thread);
// Joins the thread and frees the handle; returns the callback's result. An
// exception that ended the callback is rethrown here, after the join.
uint32_t thr_thread_wait(THR_THREAD_STRUCT* thread);
// Takes back every thread of threads[0..count) whose callback has not
// started yet: its callback never runs, its handle is freed and its slot set
// to null (null slots are passed over). Returns how many were taken back; the
// others are joined with thr_thread_wait as usual. A caller that does a share
// of the work itself uses it once its share is done, so that it waits only
// for helpers that are running, not for ones still waiting for a processor.
uint32_t thr_thread_withdraw(THR_THREAD_STRUCT** threads, uint32_t count);
// Runs callback(argument) on the calling thread as one of the workers:
// thr_is_worker_thread() is true meanwhile, so a failure inside is carried
// as a worker's is, and the exception that ended the callback, if any, is
// rethrown here after the mark is restored. Returns the callback's result.
uint32_t thr_run_as_worker(THR_THREAD_CALLBACK callback, void* argument);
// How a shared run ended: whether every helper started (when one did not,
// the calling thread's share did not run either), and the first failure of
// a helper's start (an exception out of `create`), of the calling thread's
// share or of a helper.
struct THR_SHARED_RUN {
  bool all_started = true;
  std::exception_ptr failure;
};
using THR_THREAD_CREATOR = THR_THREAD_STRUCT* (*)(THR_THREAD_CALLBACK callback, void* argument, uint32_t flags);
// Runs callback(argument) on the calling thread (as thr_run_as_worker) and on
// up to `helpers` more threads made by `create`, for work that every thread
// takes from the one place `argument` points to. When a helper cannot be
// started, stop(argument) tells the started ones to take no more. Once the
// calling thread's share is done, the helpers that have not started are taken
// back and the others joined: nothing of the run is left going on return, so
// the caller may raise the failure and free the work.
THR_SHARED_RUN thr_run_shared(THR_THREAD_CALLBACK callback, void* argument, uint32_t helpers,
                              void (*stop)(void* argument), THR_THREAD_CREATOR create = &thr_thread_create);
// True on a thread started by thr_thread_create, and inside thr_run_as_worker.
bool thr_is_worker_thread();
// Sets what a pooled thread calls each time it runs out of work, before it
// waits for more (null: nothing): a library that keeps state per thread
// frees it there, so that none is left in an idle thread when that library
// is cleaned up at exit while the thread still lives. Returns the hook set before.
using THR_REST_HOOK = void (*)();
THR_REST_HOOK thr_set_worker_rest_hook(THR_REST_HOOK hook);
// A counter that grows each time a thread's callback ends.
uint64_t thr_get_end_count();
// Waits until the end counter differs from `seen` or timeout_ms passed.
void thr_wait_for_end(uint64_t seen, uint32_t timeout_ms);
