// zul_common: thread-slot arrays over wux_thr.
#include <exception>

#include "wux_thr.h"
#include "zul_common.h"

namespace {
// Joins every started slot, keeping the first carried failure.
std::exception_ptr join_all(THR_THREAD_STRUCT** threads, uint32_t count) {
  std::exception_ptr first;
  for (uint32_t i = 0; i < count; ++i) {
    if (threads[i] == nullptr) continue;
    try {
      // Waits for every slot even after a failure, so no started thread is left unjoined. Each
      // slot is cleared after its wait.
      thr_thread_wait(threads[i]);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
    threads[i] = nullptr;
  }
  return first;
}
}  // namespace

// Returns a new[] array of count empty slots, where a null slot means free. A count of 0 gives
// null.
THR_THREAD_STRUCT** ZUL_COMMON_THREAD::create_threads(uint32_t count) {
  if (count == 0) return nullptr;
  auto** threads = new THR_THREAD_STRUCT*[count];
  for (uint32_t i = 0; i < count; ++i) threads[i] = nullptr;
  return threads;
}

// Returns the first free slot. That is the first null slot, or the first thread found stopped,
// once it has been joined. If that join throws, all other slots are joined and the failure is
// rethrown. The end count is read before the scan, so a thread that ends during the scan still
// cuts the wait short. A null array or a count of 0 gives count.
uint32_t ZUL_COMMON_THREAD::get_active_thread(THR_THREAD_STRUCT** threads, uint32_t count, uint32_t poll_ms) {
  if (threads == nullptr || count == 0) return count;
  while (true) {
    uint64_t ends = thr_get_end_count();
    for (uint32_t i = 0; i < count; ++i) {
      if (threads[i] == nullptr) return i;
      if (!thr_thread_is_running(threads[i])) {
        try {
          thr_thread_wait(threads[i]);
        } catch (...) {
          threads[i] = nullptr;
          std::exception_ptr failure = std::current_exception();
          join_all(threads, count);
          std::rethrow_exception(failure);
        }
        threads[i] = nullptr;
        return i;
      }
    }
    // Every slot is busy: sleep until some thread ends (at most the poll interval).
    thr_wait_for_end(ends, poll_ms == 0 ? 1 : poll_ms);
  }
}

// All slots are joined and the array is freed before the first failure is rethrown, so a throw
// neither leaks the array nor leaves threads running.
void ZUL_COMMON_THREAD::wait_and_terminate_threads(THR_THREAD_STRUCT** threads, uint32_t count, bool release) {
  if (threads == nullptr) return;
  std::exception_ptr failure = join_all(threads, count);
  if (release) delete[] threads;
  if (failure) std::rethrow_exception(failure);
}
