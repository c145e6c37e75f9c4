// held_work_test_support: work that holds its thread until released, for
// tests that keep threads busy or catch helpers at work. Bounded, so that
// work nobody releases fails a test instead of hanging it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace velmar_test {

struct held_work {
  std::atomic<uint32_t> started{0};
  std::atomic<uint32_t> ended{0};
  std::atomic<bool> released{false};
};

// A thread callback over a held_work; 1 when it was released, 0 when it gave up.
inline uint32_t hold_until_released(void* argument) {
  auto* work = static_cast<held_work*>(argument);
  work->started.fetch_add(1);
  for (int i = 0; i < 10000 && !work->released.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  work->ended.fetch_add(1);
  return work->released.load() ? 1 : 0;
}

}  // namespace velmar_test
