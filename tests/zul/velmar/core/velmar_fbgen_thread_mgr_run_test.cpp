// The generator block-thread manager: limits, per-name exclusion and order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmar/core/velmar_fbgen_thread_mgr.h"
#include "velmar_test_support.h"
#include "wux_thr.h"
#include "zul_fbgen.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::VelmarTest;

// Shared journal of block starts and ends, with the peak concurrency.
struct Journal {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> events;
  int running = 0;
  int peak = 0;
  void record(const std::string& e, int delta) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
    running += delta;
    peak = std::max(peak, running);
    cv.notify_all();
  }
  size_t index_of(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<size_t>(std::find(events.begin(), events.end(), e) - events.begin());
  }
  // Waits until the event was recorded (bounded, so a fault fails instead of hanging).
  bool wait_for(const std::string& e) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10),
                       [&] { return std::find(events.begin(), events.end(), e) != events.end(); });
  }
};

class FakeBlock : public FBGEN_IBLOCK {
 public:
  FakeBlock(Journal& journal, std::string id, bool result = true, std::string wait_for = "")
      : m_journal(journal), m_id(std::move(id)), m_result(result), m_wait_for(std::move(wait_for)) {}
  bool process(bool on_worker) override {
    EXPECT_TRUE(on_worker);
    m_journal.record("start " + m_id, 1);
    if (!m_wait_for.empty()) {
      EXPECT_TRUE(m_journal.wait_for(m_wait_for));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m_journal.record("end " + m_id, -1);
    return m_result;
  }

 private:
  Journal& m_journal;
  std::string m_id;
  bool m_result;
  std::string m_wait_for;
};

class ThreadMgrTest : public VelmarTest {};

// A thread creator that starts the first s_starts_left threads and then
// fails, as thr_thread_create does when the system refuses a thread.
int s_starts_left = 0;
THR_THREAD_STRUCT* failing_creator(THR_THREAD_CALLBACK callback, void* argument, uint32_t flags) {
  if (s_starts_left-- <= 0) return nullptr;
  return thr_thread_create(callback, argument, flags);
}

TEST_F(ThreadMgrTest, EmptyQueueAndZeroThreads) {
  VELMAR_FBGEN_THREAD_MGR mgr;
  mgr.run_blocks(4);
  mgr.check_block_list_empty();
  EXPECT_EQ(internal_error_of([&] { mgr.run_blocks(0); }), "thread_count > 0");
  Journal journal;
  FakeBlock block(journal, "x");
  EXPECT_EQ(internal_error_of([&] { mgr.add_block("", &block); }), "!name.empty() && block != NULL");
  EXPECT_EQ(internal_error_of([&] { mgr.add_block("A", nullptr); }), "!name.empty() && block != NULL");
}

TEST_F(ThreadMgrTest, BlocksOfOneNameNeverOverlap) {
  Journal journal;
  std::vector<FakeBlock> blocks = {{journal, "A1"}, {journal, "A2"}, {journal, "A3"}};
  VELMAR_FBGEN_THREAD_MGR mgr;
  for (auto& b : blocks) mgr.add_block("A", &b);
  mgr.run_blocks(4);
  mgr.check_block_list_empty();
  EXPECT_EQ(journal.events, (std::vector<std::string>{"start A1", "end A1", "start A2", "end A2", "start A3", "end A3"}));
}

TEST_F(ThreadMgrTest, OtherNamesOvertakeARunningName) {
  Journal journal;
  // A1 holds until B1 has started, proving both run at once.
  FakeBlock a1(journal, "A1", true, "start B1");
  FakeBlock a2(journal, "A2");
  FakeBlock b1(journal, "B1");
  VELMAR_FBGEN_THREAD_MGR mgr;
  mgr.add_block("A", &a1);
  mgr.add_block("A", &a2);
  mgr.add_block("B", &b1);
  mgr.run_blocks(2);
  EXPECT_LT(journal.index_of("start B1"), journal.index_of("end A1"));
  EXPECT_GT(journal.index_of("start A2"), journal.index_of("end A1"));
}

TEST_F(ThreadMgrTest, ThreadCountLimitsConcurrency) {
  Journal journal;
  std::vector<FakeBlock> blocks;
  blocks.reserve(8);
  for (int i = 0; i < 8; ++i) blocks.emplace_back(journal, "N" + std::to_string(i));
  VELMAR_FBGEN_THREAD_MGR mgr;
  for (int i = 0; i < 8; ++i) mgr.add_block("N" + std::to_string(i), &blocks[i]);
  mgr.run_blocks(3);
  EXPECT_LE(journal.peak, 3);
  EXPECT_EQ(journal.events.size(), 16u);
}

TEST_F(ThreadMgrTest, ThreadCountOneRunsInQueueOrder) {
  Journal journal;
  std::vector<FakeBlock> blocks = {{journal, "X"}, {journal, "Y"}, {journal, "Z"}};
  VELMAR_FBGEN_THREAD_MGR mgr;
  mgr.add_block("X", &blocks[0]);
  mgr.add_block("Y", &blocks[1]);
  mgr.add_block("Z", &blocks[2]);
  mgr.run_blocks(1);
  EXPECT_EQ(journal.events, (std::vector<std::string>{"start X", "end X", "start Y", "end Y", "start Z", "end Z"}));
  EXPECT_EQ(journal.peak, 1);
}

TEST_F(ThreadMgrTest, FailedBlockIsAnInternalErrorOnTheRequestingThread) {
  VELMAR_SETTING_MGR::set_memory_track(true);
  Journal journal;
  FakeBlock good(journal, "good");
  FakeBlock bad(journal, "bad", false);
  FakeBlock later(journal, "later");
  VELMAR_FBGEN_THREAD_MGR mgr;
  mgr.add_block("G", &good);
  mgr.add_block("B", &bad);
  mgr.add_block("B", &later);
  EXPECT_EQ(internal_error_of([&] { mgr.run_blocks(2); }), "block->process(true)");
  // Every started block was joined before the failure was raised (the
  // block of the other name may not have started at all), and the
  // requesting thread freed the tracked entries.
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
  EXPECT_EQ(journal.running, 0);
  if (journal.index_of("start good") < journal.events.size()) {
    EXPECT_LT(journal.index_of("end good"), journal.events.size());
  }
  EXPECT_EQ(journal.index_of("start later"), journal.events.size());
  mgr.check_block_list_empty();
}

TEST_F(ThreadMgrTest, DestroyingWithQueuedBlocksIsAnInternalError) {
  VELMAR_SETTING_MGR::set_memory_track(true);  // the failure then frees the queued entries
  Journal journal;
  FakeBlock block(journal, "q");
  auto* mgr = new VELMAR_FBGEN_THREAD_MGR();
  mgr->add_block("Q", &block);
  EXPECT_EQ(internal_error_of([&] { delete mgr; }), "m_block_list.size() == 0");
}

// A helper that cannot be started, or any other failure while blocks are
// queued, reaches the host as the internal error instead of ending the
// process when the manager is destroyed during the unwinding.
TEST_F(ThreadMgrTest, FailureWithBlocksQueuedReachesTheHost) {
  for (bool track : {false, true}) {
    SCOPED_TRACE(track ? "tracking" : "no tracking");
    VELMAR_SETTING_MGR::set_memory_track(track);
    for (int starts : {0, 1}) {
      SCOPED_TRACE("helpers started before the failure: " + std::to_string(starts));
      Journal journal;
      std::vector<FakeBlock> blocks = {{journal, "A1"}, {journal, "B1"}, {journal, "A2"}, {journal, "C1"}};
      s_starts_left = starts;
      VELMAR_FBGEN_THREAD_MGR kept(&failing_creator);
      EXPECT_EQ(internal_error_of([&] {
                  VELMAR_FBGEN_THREAD_MGR mgr(&failing_creator);
                  mgr.add_block("A", &blocks[0]);
                  mgr.add_block("B", &blocks[1]);
                  mgr.add_block("A", &blocks[2]);
                  mgr.add_block("C", &blocks[3]);
                  mgr.run_blocks(3);
                }),
                "block->id != 0");
      // A started helper was taken back or joined before the error was
      // raised: every block that started has ended, and none starts later.
      const size_t events = journal.events.size();
      EXPECT_EQ(journal.running, 0);
      EXPECT_EQ(events % 2, 0u);
      if (starts == 0) {
        EXPECT_EQ(events, 0u);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(journal.events.size(), events);
      // A manager that outlives the failure is left empty.
      kept.add_block("A", &blocks[0]);
      kept.add_block("B", &blocks[1]);
      kept.add_block("C", &blocks[3]);
      s_starts_left = starts;
      EXPECT_EQ(internal_error_of([&] { kept.run_blocks(3); }), "block->id != 0");
      kept.check_block_list_empty();
    }
    // A failure of the host's own between add_block and run_blocks.
    Journal journal;
    FakeBlock block(journal, "q");
    EXPECT_EQ(internal_error_of([&] {
                VELMAR_FBGEN_THREAD_MGR mgr;
                mgr.add_block("Q", &block);
                VELMAR_FAIL("host step");
              }),
              "host step");
    EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
  }
}

// A step starts at most thread_count - 1 helpers however many blocks are
// queued (the calling thread is the last of the thread_count), and none for
// blocks of a single name, which never run at once anyway.
int s_created = 0;
THR_THREAD_STRUCT* counting_creator(THR_THREAD_CALLBACK callback, void* argument, uint32_t flags) {
  ++s_created;
  return thr_thread_create(callback, argument, flags);
}

TEST_F(ThreadMgrTest, AStepStartsFewerHelpersThanThreads) {
  struct Case {
    int names;
    int blocks_per_name;
    uint32_t threads;
    int helpers;
  };
  for (const Case& c : {Case{1, 6, 8, 0}, Case{12, 3, 3, 2}, Case{5, 2, 8, 4}, Case{6, 2, 1, 0}}) {
    SCOPED_TRACE(std::to_string(c.names) + " names, " + std::to_string(c.threads) + " threads");
    Journal journal;
    std::vector<FakeBlock> blocks;
    blocks.reserve(c.names * c.blocks_per_name);
    VELMAR_FBGEN_THREAD_MGR mgr(&counting_creator);
    for (int k = 0; k < c.blocks_per_name; ++k) {
      for (int n = 0; n < c.names; ++n) {
        blocks.emplace_back(journal, "N" + std::to_string(n) + "_" + std::to_string(k));
        mgr.add_block("N" + std::to_string(n), &blocks.back());
      }
    }
    s_created = 0;
    mgr.run_blocks(c.threads);
    mgr.check_block_list_empty();
    EXPECT_EQ(s_created, c.helpers);
    EXPECT_EQ(journal.events.size(), blocks.size() * 2);
    EXPECT_LE(journal.peak, static_cast<int>(c.threads));
  }
}

}  // namespace
