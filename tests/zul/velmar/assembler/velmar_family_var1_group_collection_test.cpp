// The collection of a pass's data groups: every group collected once, on the
// calling thread in list order with one thread, shared with helpers with
// more; a failure of one group raised on the calling thread once no helper
// runs any more.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/core/velmar.h"
#include "velmar_test_support.h"
#include "wux_thr.h"
#include "zul_fbgen.h"

namespace {

using velmar_test::internal_error_of;

// Records who collected it and when; the group named "bad" fails the way a
// check inside the generator's collection does.
class FakeGroup : public FBGEN_IGROUP {
 public:
  FakeGroup(std::string name, std::mutex& mutex, std::vector<std::string>& order, std::atomic<int>& running)
      : m_name(std::move(name)), m_mutex(mutex), m_order(order), m_running(running) {}
  void add_block(FBGEN_IBLOCK*, uint32_t) override {}
  void add_direction_block(FBGEN_IBLOCK*, uint32_t) override {}
  void set_name(const std::string&, const std::string&) override {}
  void set_interleave(bool) override {}
  uint32_t get_descriptor_size() override { return 0; }
  void copy_descriptor(uint8_t*, uint32_t) override {}
  uint32_t get_channel_data_size(uint32_t) override { return 0; }
  void copy_channel_data(uint8_t*, uint32_t, uint32_t) override {}
  uint32_t get_2d_setup_size(uint32_t) override { return 0; }
  uint32_t get_2d_setup_data(uint8_t*, uint32_t) override { return 0; }
  uint8_t& get_mcast_flag() override { return m_mcast; }
  void collect(bool on_worker) override {
    ++m_running;
    ++collected;
    worker_flag = on_worker;
    caller = std::this_thread::get_id();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_order.push_back(m_name);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --m_running;
    VELMAR_CHECK(m_name != "bad", "group data collected");
  }

  std::atomic<int> collected{0};
  bool worker_flag = false;
  std::thread::id caller;

 private:
  std::string m_name;
  std::mutex& m_mutex;
  std::vector<std::string>& m_order;
  std::atomic<int>& m_running;
  uint8_t m_mcast = 0;
};

class GroupCollectionTest : public velmar_test::VelmarTest {
 protected:
  // Groups g0..g<count-1>, the one at `bad` (if any) failing.
  void make(int count, int bad = -1) {
    for (int i = 0; i < count; ++i) {
      owned.emplace_back(std::make_unique<FakeGroup>(i == bad ? "bad" : "g" + std::to_string(i), mutex, order,
                                                     running));
      groups.push_back(owned.back().get());
    }
  }
  std::mutex mutex;
  std::vector<std::string> order;
  std::atomic<int> running{0};
  std::vector<std::unique_ptr<FakeGroup>> owned;
  std::vector<FBGEN_IGROUP*> groups;
};

TEST_F(GroupCollectionTest, OneThreadCollectsInListOrderOnTheCallingThread) {
  make(5);
  VELMAR_FAMILY_VAR1::collect_data_groups(groups, 1);
  EXPECT_EQ(order, (std::vector<std::string>{"g0", "g1", "g2", "g3", "g4"}));
  for (const auto& group : owned) {
    EXPECT_EQ(group->collected, 1);
    EXPECT_FALSE(group->worker_flag);
    EXPECT_EQ(group->caller, std::this_thread::get_id());
  }
}

TEST_F(GroupCollectionTest, EveryGroupOnceWithHelpers) {
  for (uint32_t threads : {2u, 4u, 64u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    owned.clear();
    groups.clear();
    order.clear();
    make(40);
    VELMAR_FAMILY_VAR1::collect_data_groups(groups, threads);
    EXPECT_EQ(order.size(), 40u);
    for (const auto& group : owned) {
      EXPECT_EQ(group->collected, 1);
      EXPECT_TRUE(group->worker_flag);
    }
  }
}

// The failing group's check reaches the host as the internal error, raised
// after every helper has stopped: no group is being collected then, and
// none starts afterwards.
TEST_F(GroupCollectionTest, AFailingGroupIsRaisedOnceNoHelperRuns) {
  for (int bad : {0, 7, 39}) {
    SCOPED_TRACE("failing group " + std::to_string(bad));
    owned.clear();
    groups.clear();
    order.clear();
    make(40, bad);
    EXPECT_EQ(internal_error_of([&] { VELMAR_FAMILY_VAR1::collect_data_groups(groups, 4); }),
              "group data collected");
    EXPECT_EQ(running.load(), 0);
    size_t seen = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen = order.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(order.size(), seen);
    for (const auto& group : owned) EXPECT_LE(group->collected, 1);
  }
}

}  // namespace
