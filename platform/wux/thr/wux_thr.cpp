// wux_thr: threads with a completion flag and a carried exception.
//
// Each thr_thread_create runs its callback on a thread of its own for the
// caller's purposes, but the operating-system threads are pooled: a thread
// whose callback has ended waits for the next one instead of exiting, because
// creating a thread costs far more than the short jobs the library hands out.
//
// The pool is kept cheap for the requesting thread, which starts a step's
// helpers, does a share of the work itself and then joins them: the job
// queue's lock is held only to push, pop or take back a pointer, a sleeping
// thread is woken after the lock is released and only when no awake thread
// will take the job, each handle has its own completion word that only its
// joiner waits on, and the end counter wakes its waiters only when there are
// any. Helpers that have not started when the requester's share is done are
// taken back (thr_thread_withdraw) rather than waited for: on a loaded
// machine a woken thread may wait long for a processor.
#include "wux_thr.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>
#include <new>
#include <system_error>
#include <thread>

struct THR_THREAD_STRUCT {
  THR_THREAD_CALLBACK callback = nullptr;
  void* argument = nullptr;
  uint32_t result = 0;
  std::exception_ptr failure;
  // 1 while the callback has not returned; the joiner waits on it.
  std::atomic<uint32_t> running{1};
  // The caller's reference and the pooled thread's: whoever drops the last
  // frees the handle, so the ending thread may still wake the joiner after
  // the joiner has seen the end.
  std::atomic<uint32_t> references{2};
};

namespace {

thread_local bool t_is_worker = false;
std::atomic<THR_REST_HOOK> g_rest_hook{nullptr};

void release(THR_THREAD_STRUCT* handle) {
  if (handle->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete handle;
}

// Counts the callbacks that have ended, for callers waiting on any thread.
// The count is read without the lock; the lock and the condition are used
// only while someone waits.
struct EndSignal {
  std::atomic<uint64_t> count{0};
  std::atomic<uint32_t> waiters{0};
  std::mutex mutex;
  std::condition_variable cv;
};

EndSignal& ends() {
  static auto* e = new EndSignal();  // never destroyed: pooled threads signal it during static destruction too
  return *e;
}

void signal_end() {
  EndSignal& e = ends();
  // Sequentially consistent on both sides: either the waiter sees the new
  // count before it sleeps, or this side sees the waiter and wakes it.
  e.count.fetch_add(1, std::memory_order_seq_cst);
  if (e.waiters.load(std::memory_order_seq_cst) == 0) return;
  {
    // A waiter between its check and its sleep holds the lock: taking it
    // here means the notification cannot fall into that gap.
    std::lock_guard<std::mutex> lock(e.mutex);
  }
  e.cv.notify_all();
}

// Idle pooled threads wait here for their next job.
class Pool {
 public:
  // Hands the job to an idle thread, or starts a new one; false when no thread could be started.
  bool submit(THR_THREAD_STRUCT* job) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_jobs.push_back(job);
      // Each queued job needs a thread of its own that is not yet busy.
      wake = m_idle >= m_jobs.size();
    }
    if (wake) {
      m_cv.notify_one();
      return true;
    }
    try {
      std::thread(&Pool::worker, this).detach();
    } catch (...) {
      // The system refused the thread (std::system_error) or its state could
      // not be allocated (std::bad_alloc): either way the job must not stay
      // queued, or an idle thread would run it later for a caller told that
      // it never started.
      std::lock_guard<std::mutex> lock(m_mutex);
      for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
        if (*it == job) {
          m_jobs.erase(it);
          return false;
        }
      }
      return true;  // an idle thread took it meanwhile
    }
    return true;
  }

  // Takes the jobs of `threads` that no pooled thread has taken yet out of the queue.
  uint32_t withdraw(THR_THREAD_STRUCT** threads, uint32_t count) {
    uint32_t taken = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (uint32_t i = 0; i < count; ++i) {
      if (threads[i] == nullptr) continue;
      for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
        if (*it != threads[i]) continue;
        m_jobs.erase(it);
        delete threads[i];  // never handed to a thread: no other reference
        threads[i] = nullptr;
        ++taken;
        break;
      }
    }
    return taken;
  }

 private:
  static constexpr auto kIdleLimit = std::chrono::seconds(30);

  void worker() {
    t_is_worker = true;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
      if (m_jobs.empty()) {
        if (THR_REST_HOOK hook = g_rest_hook.load(std::memory_order_acquire)) {
          lock.unlock();
          hook();
          lock.lock();
          if (!m_jobs.empty()) continue;
        }
        ++m_idle;
        bool got = m_cv.wait_for(lock, kIdleLimit, [this] { return !m_jobs.empty(); });
        --m_idle;
        if (!got) return;  // idle too long: let the thread go
      }
      THR_THREAD_STRUCT* job = m_jobs.front();
      m_jobs.pop_front();
      lock.unlock();
      run(job);
      lock.lock();
    }
  }

  static void run(THR_THREAD_STRUCT* job) {
    try {
      job->result = job->callback(job->argument);
    } catch (...) {
      job->failure = std::current_exception();
    }
    job->running.store(0, std::memory_order_release);
    job->running.notify_all();
    release(job);
    signal_end();
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<THR_THREAD_STRUCT*> m_jobs;
  size_t m_idle = 0;
};

Pool& pool() {
  static auto* p = new Pool();  // never destroyed: pooled threads may outlive static destruction
  return *p;
}

}  // namespace

THR_THREAD_STRUCT* thr_thread_create(THR_THREAD_CALLBACK callback, void* argument, uint32_t /*flags*/) {
  if (callback == nullptr) return nullptr;
  auto* handle = new (std::nothrow) THR_THREAD_STRUCT();
  if (handle == nullptr) return nullptr;
  handle->callback = callback;
  handle->argument = argument;
  if (!pool().submit(handle)) {
    delete handle;
    return nullptr;
  }
  return handle;
}

bool thr_thread_is_running(THR_THREAD_STRUCT* thread) {
  return thread != nullptr && thread->running.load(std::memory_order_acquire) != 0;
}

uint32_t thr_thread_wait(THR_THREAD_STRUCT* thread) {
  if (thread == nullptr) return 0;
  for (uint32_t running = thread->running.load(std::memory_order_acquire); running != 0;
       running = thread->running.load(std::memory_order_acquire)) {
    thread->running.wait(running, std::memory_order_acquire);
  }
  uint32_t result = thread->result;
  std::exception_ptr failure = std::move(thread->failure);
  release(thread);
  if (failure) std::rethrow_exception(failure);
  return result;
}

uint32_t thr_thread_withdraw(THR_THREAD_STRUCT** threads, uint32_t count) {
  if (threads == nullptr || count == 0) return 0;
  return pool().withdraw(threads, count);
}

uint32_t thr_run_as_worker(THR_THREAD_CALLBACK callback, void* argument) {
  const bool was_worker = t_is_worker;
  t_is_worker = true;
  uint32_t result = 0;
  try {
    result = callback(argument);
  } catch (...) {
    t_is_worker = was_worker;
    throw;
  }
  t_is_worker = was_worker;
  return result;
}

THR_SHARED_RUN thr_run_shared(THR_THREAD_CALLBACK callback, void* argument, uint32_t helpers,
                              void (*stop)(void* argument), THR_THREAD_CREATOR create) {
  THR_SHARED_RUN run;
  std::vector<THR_THREAD_STRUCT*> threads(helpers, nullptr);
  for (THR_THREAD_STRUCT*& thread : threads) {
    // A start that throws (thr_thread_create lets std::bad_alloc out when
    // its queue cannot grow) is refused like one that makes no thread, and
    // carried as the run's failure: the helpers already started are joined
    // below before it is raised, since they work on what `argument` points to.
    try {
      thread = create(callback, argument, 0);
    } catch (...) {
      thread = nullptr;
      run.failure = std::current_exception();
    }
    if (thread == nullptr) {
      run.all_started = false;
      stop(argument);
      break;
    }
  }
  if (run.all_started) {
    try {
      thr_run_as_worker(callback, argument);
    } catch (...) {
      run.failure = std::current_exception();
    }
  }
  thr_thread_withdraw(threads.data(), static_cast<uint32_t>(threads.size()));
  for (THR_THREAD_STRUCT* thread : threads) {
    if (thread == nullptr) continue;
    try {
      thr_thread_wait(thread);
    } catch (...) {
      if (!run.failure) run.failure = std::current_exception();
    }
  }
  return run;
}

THR_REST_HOOK thr_set_worker_rest_hook(THR_REST_HOOK hook) {
  return g_rest_hook.exchange(hook, std::memory_order_acq_rel);
}

bool thr_is_worker_thread() { return t_is_worker; }

uint64_t thr_get_end_count() { return ends().count.load(std::memory_order_seq_cst); }

void thr_wait_for_end(uint64_t seen, uint32_t timeout_ms) {
  EndSignal& e = ends();
  std::unique_lock<std::mutex> lock(e.mutex);
  e.waiters.fetch_add(1, std::memory_order_seq_cst);
  e.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                [&e, seen] { return e.count.load(std::memory_order_seq_cst) != seen; });
  e.waiters.fetch_sub(1, std::memory_order_seq_cst);
}
