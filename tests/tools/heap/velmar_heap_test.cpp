// The program's heap set-up (velmar_heap): each case runs it in a child
// process of its own, since it changes the allocator of the whole process.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

#include "velmar_heap.h"
#include "velmar_test_support.h"

namespace {

class VelmarHeapTest : public velmar_test::VelmarTest {};

using limit_kind = decltype(RLIMIT_AS);

// What the process holds now of what a limit counts, in bytes: its whole
// address space, or its data and stack (0 when unknown).
size_t in_use_under(limit_kind resource) {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long size = 0, resident = 0, shared = 0, text = 0, library = 0, data = 0;
  const bool read =
      std::fscanf(statm, "%lu %lu %lu %lu %lu %lu", &size, &resident, &shared, &text, &library, &data) == 6;
  std::fclose(statm);
  if (!read) return 0;
  return (resource == RLIMIT_AS ? size : data) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// A run under a limit on its address space or its data that leaves it a few
// hundred megabytes keeps them for its own blocks and thread stacks: the
// set-up's reserve must not take them first (it did, and thread starts then
// failed).
TEST_F(VelmarHeapTest, LeavesAMemoryLimitToTheRun) {
  constexpr size_t kMegabyte = size_t{1} << 20;
  constexpr size_t kHeadroom = 320 * kMegabyte;
  constexpr size_t kRunNeeds = 192 * kMegabyte;
  for (const limit_kind resource : {RLIMIT_AS, RLIMIT_DATA}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const size_t in_use = in_use_under(resource);
      if (in_use == 0) ::_exit(2);
      const struct rlimit limit = {in_use + kHeadroom, in_use + kHeadroom};
      if (::setrlimit(resource, &limit) != 0) ::_exit(3);
      velmar_tool::prepare_heap();
      void* block = ::mmap(nullptr, kRunNeeds, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      ::_exit(block == MAP_FAILED ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << (resource == RLIMIT_AS ? "address space" : "data")
                                      << " limit: 1 is no room left for 192 MB of the 320 MB above the start";
  }
}

}  // namespace
