// wux_thr: threads with a completion flag and a carried exception.
//
// Each thr_thread_create runs its callback on a thread of its own for the
// caller's purposes, but the operating-system threads are pooled: a thread
// whose callback has ended waits for the next one instead of exiting, because
// creating a thread costs far more than the short jobs the library hands out
// (hashing a few blocks, collecting one data group).
#include "wux_thr.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

struct THR_THREAD_STRUCT {
  THR_THREAD_CALLBACK callback = nullptr;
  void* argument = nullptr;
  std::atomic<bool> running{true};
  uint32_t result = 0;
  std::exception_ptr failure;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
};

namespace {

thread_local bool t_is_worker = false;

// Counts the callbacks that have ended, for callers waiting on any thread.
struct EndSignal {
  std::mutex mutex;
  std::condition_variable cv;
  uint64_t count = 0;
};

EndSignal& ends() {
  static auto* e = new EndSignal();  // never destroyed: pooled threads signal it during static destruction too
  return *e;
}

void signal_end() {
  EndSignal& e = ends();
  {
    std::lock_guard<std::mutex> lock(e.mutex);
    ++e.count;
  }
  e.cv.notify_all();
}

// Idle pooled threads wait here for their next job.
class Pool {
 public:
  // Hands the job to an idle thread, or starts a new one; false when no thread could be started.
  bool submit(THR_THREAD_STRUCT* job) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_idle > m_jobs.size()) {
        m_jobs.push_back(job);
        m_cv.notify_one();
        return true;
      }
      m_jobs.push_back(job);
    }
    try {
      std::thread(&Pool::worker, this).detach();
    } catch (const std::system_error&) {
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

 private:
  static constexpr auto kIdleLimit = std::chrono::seconds(30);

  void worker() {
    t_is_worker = true;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
      if (m_jobs.empty()) {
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
    {
      std::lock_guard<std::mutex> done_lock(job->mutex);
      job->done = true;
      job->running.store(false, std::memory_order_release);
      // Notified under the lock: as soon as it is released the joiner may
      // free the handle, so it is not touched after that.
      job->done_cv.notify_all();
    }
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
  return thread != nullptr && thread->running.load(std::memory_order_acquire);
}

uint32_t thr_thread_wait(THR_THREAD_STRUCT* thread) {
  if (thread == nullptr) return 0;
  {
    std::unique_lock<std::mutex> lock(thread->mutex);
    thread->done_cv.wait(lock, [thread] { return thread->done; });
  }
  uint32_t result = thread->result;
  std::exception_ptr failure = thread->failure;
  delete thread;
  if (failure) std::rethrow_exception(failure);
  return result;
}

bool thr_is_worker_thread() { return t_is_worker; }

uint64_t thr_get_end_count() {
  EndSignal& e = ends();
  std::lock_guard<std::mutex> lock(e.mutex);
  return e.count;
}

void thr_wait_for_end(uint64_t seen, uint32_t timeout_ms) {
  EndSignal& e = ends();
  std::unique_lock<std::mutex> lock(e.mutex);
  e.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&e, seen] { return e.count != seen; });
}
