// A main section's digests when a helper thread cannot be started: the
// helpers that did start stop taking work, and the calling thread computes
// whatever is left, so the walk finds the section as sound as on one thread.
// A helper start fails when its handle cannot be allocated; the test makes
// that happen by replacing the global operator new of this test program
// (malloc and free underneath, as the default ones) with one that, while
// armed, lets the calling thread allocate the first helper's handle and
// fails the next handle once the first helper is at work. Under the address
// sanitizer, whose own operators must stay, the test is skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "bitstream_builder.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "replaced_allocation_test_support.h"
#include "velmar_test_support.h"
#include "wux_thr.h"

namespace {

std::atomic<bool> g_armed{false};
thread_local bool t_requester = false;  // the thread that runs the analyser while armed
thread_local size_t t_last_nothrow_size = 0;
size_t g_handle_size = 0;                   // the size of a thread handle, measured first
thread_local uint32_t t_handles = 0;        // handles the requester asked for while armed
std::atomic<bool> g_helper_at_work{false};  // another thread allocated while armed

}  // namespace

void* velmar_test::replaced_new(std::size_t size, bool nothrow) noexcept {
  if (nothrow) {
    t_last_nothrow_size = size;
    if (g_armed.load() && t_requester && size == g_handle_size && ++t_handles > 1) {
      // Bounded, so that a helper that never starts fails the test instead of hanging it.
      for (int i = 0; i < 5000 && !g_helper_at_work.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return nullptr;
    }
  } else if (g_armed.load() && !t_requester) {
    g_helper_at_work = true;
  }
  return std::malloc(size == 0 ? 1 : size);
}
void velmar_test::replaced_delete(void* p, std::size_t /*size*/) noexcept { std::free(p); }

namespace {

using velmar_test::internal_error_of;

class SectionDigests : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    if (!VELMAR_TEST_REPLACES_ALLOCATION) GTEST_SKIP() << "the address sanitizer keeps its own operator new";
    VELMAR_SETTING_MGR::set_memory_track(true);
    // A handle is the one no-throw allocation of a thread start.
    THR_THREAD_STRUCT* probe = thr_thread_create([](void*) -> uint32_t { return 0; }, nullptr, 0);
    g_handle_size = t_last_nothrow_size;
    ASSERT_NE(probe, nullptr);
    thr_thread_wait(probe);
  }
  void TearDown() override {
    g_armed = false;
    t_requester = false;
    VelmarTest::TearDown();
  }
};

// Four threads asked for: the first helper starts and takes the section
// hash (one pass over the whole section), the second cannot be started.
// Every share of blocks must still get its digests and copies, whoever
// computes them: the clean bitstream is found sound and hands out the same
// blocks as a walk on one thread.
TEST_F(SectionDigests, AHelperThatCannotStartLeavesNoShareUndone) {
  const auto built = bitstream_builder::build("section CORE\naction 130\nconfig dc0 600\nconfig dc1 600");
  const std::vector<uint8_t>& bytes = built.bytes;
  auto analyze = [&](uint32_t threads, std::vector<VELMAR_BITSTREAM_BLOCK>& blocks) {
    VELMAR_BITSTREAM_INFO info;
    ZUL_COMMON_XML_ENUM hash{};
    return internal_error_of([&] {
      VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(bytes.data(), static_cast<uint32_t>(bytes.size()), "braskel",
                                                   threads, blocks, info, hash, true, true);
    });
  };
  std::vector<VELMAR_BITSTREAM_BLOCK> expected;
  ASSERT_EQ(analyze(1, expected), "");

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
    t_handles = 0;
    g_helper_at_work = false;
    t_requester = true;
    g_armed = true;
    const std::string error = analyze(4, blocks);
    g_armed = false;
    t_requester = false;
    EXPECT_GT(t_handles, 1u) << "no helper start was refused";
    EXPECT_TRUE(g_helper_at_work.load()) << "the first helper never started";
    EXPECT_EQ(error, "");
    ASSERT_EQ(blocks.size(), expected.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].type, expected[i].type) << i;
      EXPECT_EQ(std::memcmp(blocks[i].data, expected[i].data, blocks[i].size), 0) << i;
    }
  }
}

}  // namespace
