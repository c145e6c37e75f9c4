// wux_thr: threads with a completion flag and a carried exception.
#include "wux_thr.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

namespace {
thread_local bool t_is_worker = false;
std::mutex g_end_mutex;
std::condition_variable g_end_cv;
uint64_t g_end_count = 0;

void signal_end() {
  {
    std::lock_guard<std::mutex> lock(g_end_mutex);
    ++g_end_count;
  }
  g_end_cv.notify_all();
}
}  // namespace

struct THR_THREAD_STRUCT {
  std::thread thread;
  std::atomic<bool> running{true};
  uint32_t result = 0;
  std::exception_ptr failure;
};

THR_THREAD_STRUCT* thr_thread_create(THR_THREAD_CALLBACK callback, void* argument, uint32_t /*flags*/) {
  if (callback == nullptr) return nullptr;
  auto* handle = new (std::nothrow) THR_THREAD_STRUCT();
  if (handle == nullptr) return nullptr;
  try {
    handle->thread = std::thread([handle, callback, argument] {
      t_is_worker = true;
      try {
        handle->result = callback(argument);
      } catch (...) {
        handle->failure = std::current_exception();
      }
      handle->running.store(false, std::memory_order_release);
      signal_end();
    });
  } catch (const std::system_error&) {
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
  if (thread->thread.joinable()) thread->thread.join();
  uint32_t result = thread->result;
  std::exception_ptr failure = thread->failure;
  delete thread;
  if (failure) std::rethrow_exception(failure);
  return result;
}

bool thr_is_worker_thread() { return t_is_worker; }

uint64_t thr_get_end_count() {
  std::lock_guard<std::mutex> lock(g_end_mutex);
  return g_end_count;
}

void thr_wait_for_end(uint64_t seen, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(g_end_mutex);
  g_end_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [seen] { return g_end_count != seen; });
}
