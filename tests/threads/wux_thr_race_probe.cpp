// Runs the thread stand-in's handles the way the library does, under
// ThreadSanitizer: a thread joined as soon as its callback has ended (the
// joiner frees the handle while the ended thread may still be finishing), a
// waiter on the end count while threads end around it, and helpers taken back
// while others run. Any race report ends the program with a non-zero code.
#include <cstdint>
#include <cstdio>

#include "wux_thr.h"

namespace {

uint32_t echo(void* argument) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument)); }

}  // namespace

int main() {
  for (uint32_t i = 0; i < 2000; ++i) {
    THR_THREAD_STRUCT* thread = thr_thread_create(echo, reinterpret_cast<void*>(uintptr_t{i}), 0);
    if (thread == nullptr) return 1;
    while (thr_thread_is_running(thread)) {
    }
    if (thr_thread_wait(thread) != i) return 2;
  }
  for (uint32_t round = 0; round < 200; ++round) {
    THR_THREAD_STRUCT* threads[4];
    uint64_t seen = thr_get_end_count();
    for (uint32_t t = 0; t < 4; ++t) threads[t] = thr_thread_create(echo, reinterpret_cast<void*>(uintptr_t{t}), 0);
    thr_wait_for_end(seen, 1);
    for (uint32_t t = 0; t < 4; ++t) {
      if (threads[t] == nullptr || thr_thread_wait(threads[t]) != t) return 3;
    }
  }
  // Helpers taken back while others start, run and end around them.
  for (uint32_t round = 0; round < 500; ++round) {
    THR_THREAD_STRUCT* threads[4];
    for (uint32_t t = 0; t < 4; ++t) threads[t] = thr_thread_create(echo, reinterpret_cast<void*>(uintptr_t{t}), 0);
    thr_run_as_worker(echo, nullptr);
    thr_thread_withdraw(threads, 4);
    for (uint32_t t = 0; t < 4; ++t) {
      if (threads[t] != nullptr && thr_thread_wait(threads[t]) != t) return 4;
    }
  }
  std::puts("no race");
  return 0;
}
