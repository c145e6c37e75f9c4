// velmar_heap: the program's heap set-up. A run holds the design image and
// the bitstream's blocks, tens of megabytes each, on the heap; on virtual
// machines taking that memory one 4 KB page fault at a time cost more than
// all the work done on it. So the heap is grown once by a large reserve
// (address space only: pages are committed when first touched), that reserve
// is marked for transparent huge pages, and freed memory stays in the heap
// for the next allocation instead of going back to the system and faulting
// in again. A process run under a limit on its address space or data keeps
// the allocator's defaults. The library itself sets nothing: its hosts own
// their heaps.
#include "velmar_heap.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "wux_fio.h"

namespace velmar_tool {

namespace {

constexpr size_t kReserve = size_t{256} << 20;
// The largest value the allocator takes: blocks up to it come from the heap.
constexpr int kLargestHeapBlock = 32 << 20;

// The reserve counts against such a limit whole, used or not, and would leave
// a run that fits its limit too little for thread stacks and large blocks.
bool has_memory_limit() {
  struct rlimit address_space {};
  struct rlimit data {};
  return (getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY) ||
         (getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY);
}

}  // namespace

void prepare_heap() {
  if (has_memory_limit()) return;
  // Never trimmed: memory a step frees is what the next step takes.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  mallopt(M_TOP_PAD, static_cast<int>(kReserve));
  char* const before = static_cast<char*>(sbrk(0));
  // More than the heap has free, so that it grows by the reserve (volatile:
  // an allocation freed unused may otherwise be left out).
  void* volatile grow = std::malloc(size_t{16} << 20);
  std::free(grow);
  char* const after = static_cast<char*>(sbrk(0));
  mallopt(M_TOP_PAD, 0);  // later growth as usual
  if (before == reinterpret_cast<char*>(-1) || after == reinterpret_cast<char*>(-1) ||
      static_cast<size_t>(after - before) < kReserve) {
    return;  // the allocator did not take the break (another allocator, or the break is full)
  }
  // Only what the break just gained.
  fio_advise_huge_pages(before, static_cast<size_t>(after - before));
}

}  // namespace velmar_tool
