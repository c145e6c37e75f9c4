// velmar_fbgen_thread_mgr: the generator block-thread manager.
#include "velmar/core/velmar_fbgen_thread_mgr.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "velmar/core/velmar_unit.h"
#include "wux_thr.h"
#include "zul_fbgen.h"

VELMAR_FBGEN_THREAD_BLOCK::VELMAR_FBGEN_THREAD_BLOCK(const std::string& block_name, FBGEN_IBLOCK* generator_block)
    : id(nullptr), name(block_name), block(generator_block) {
  VELMAR_CHECK(!name.empty() && block != nullptr, "!name.empty() && block != NULL");
}

VELMAR_FBGEN_THREAD_MGR::VELMAR_FBGEN_THREAD_MGR() : VELMAR_FBGEN_THREAD_MGR(&thr_thread_create) {}

VELMAR_FBGEN_THREAD_MGR::VELMAR_FBGEN_THREAD_MGR(thread_creator create)
    : m_create_thread(create), m_uncaught_at_start(std::uncaught_exceptions()) {
  VELMAR_CHECK(m_create_thread != nullptr, "create != NULL");
}

VELMAR_FBGEN_THREAD_MGR::~VELMAR_FBGEN_THREAD_MGR() noexcept(false) {
  // A second error raised while one unwinds would end the process; the
  // entries are the manager's own, so dropping them loses nothing.
  if (std::uncaught_exceptions() > m_uncaught_at_start) return;
  check_block_list_empty();
}

void VELMAR_FBGEN_THREAD_MGR::check_block_list_empty() const {
  VELMAR_CHECK(m_block_list.size() == 0, "m_block_list.size() == 0");
}

void VELMAR_FBGEN_THREAD_MGR::add_block(const std::string& name, FBGEN_IBLOCK* block) {
  VELMAR_CHECK(!name.empty() && block != nullptr, "!name.empty() && block != NULL");
  m_block_list.push_back(velmar::make_tracked<VELMAR_FBGEN_THREAD_BLOCK>(name, block));
}

uint32_t VELMAR_FBGEN_THREAD_MGR::process_thread_block(void* block) {
  auto* generator_block = static_cast<FBGEN_IBLOCK*>(block);
  VELMAR_CHECK(generator_block != nullptr, "block != NULL");
  VELMAR_CHECK(generator_block->process(true), "block->process(true)");
  return 0;
}

namespace {

// The queued blocks of one step as runs of one name each, and the shared
// state of the threads that process them: the next run to claim and whether
// one of them failed.
struct block_chains {
  std::vector<std::vector<FBGEN_IBLOCK*>> chains;
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
};

}  // namespace

uint32_t VELMAR_FBGEN_THREAD_MGR::process_thread_chains(void* chains) {
  VELMAR_CHECK(chains != nullptr, "chains != NULL");
  block_chains& work = *static_cast<block_chains*>(chains);
  try {
    for (size_t c = work.next.fetch_add(1, std::memory_order_relaxed); c < work.chains.size();
         c = work.next.fetch_add(1, std::memory_order_relaxed)) {
      for (FBGEN_IBLOCK* block : work.chains[c]) {
        if (work.stopped.load(std::memory_order_relaxed)) return 0;
        process_thread_block(block);
      }
    }
  } catch (...) {
    work.stopped = true;  // the others start no further block
    throw;
  }
  return 0;
}

void VELMAR_FBGEN_THREAD_MGR::run_blocks(uint32_t thread_count) {
  VELMAR_CHECK(thread_count > 0, "thread_count > 0");
  if (m_block_list.empty()) return;

  // The queue cut into runs of one name each, in the order the names first
  // appear, each run in queue order; with one thread, the queue as it is.
  // A thread takes a whole run at a time, so two blocks of one name never
  // run at once, and a step costs at most thread_count - 1 helper starts
  // however many blocks are queued.
  block_chains work;
  {
    std::unordered_map<std::string_view, size_t> chain_of;
    for (const entry_ptr& entry : m_block_list) {
      VELMAR_CHECK(entry != nullptr && entry->block != nullptr, "block != NULL");
      VELMAR_CHECK(entry->id == nullptr, "block->id == 0");
      if (thread_count == 1) {
        if (work.chains.empty()) work.chains.emplace_back();
        work.chains[0].push_back(entry->block);
        continue;
      }
      auto [it, added] = chain_of.try_emplace(entry->name, work.chains.size());
      if (added) work.chains.emplace_back();
      work.chains[it->second].push_back(entry->block);
    }
  }
  // The calling thread is one of the thread_count and takes runs too. A
  // failure, here or on a helper, is raised only once every helper has ended
  // or been taken back: the runs and the entries they point into live until
  // then.
  const THR_SHARED_RUN run = thr_run_shared(
      &VELMAR_FBGEN_THREAD_MGR::process_thread_chains, &work,
      static_cast<uint32_t>(std::min<size_t>(thread_count, work.chains.size()) - 1),
      [](void* shared) { static_cast<block_chains*>(shared)->stopped = true; }, m_create_thread);
  // Blocks that never ran stay under the generator's ownership; the entries are ours.
  m_block_list.clear();
  if (!run.all_started) VELMAR_FAIL("block->id != 0");
  if (run.failure) velmar::reraise_worker_failure(run.failure);
}
