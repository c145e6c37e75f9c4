// velmar_fbgen_thread_mgr: the generator block-thread manager.
#include "velmar/core/velmar_fbgen_thread_mgr.h"

#include <algorithm>
#include <exception>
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

void VELMAR_FBGEN_THREAD_MGR::run_blocks(uint32_t thread_count) {
  VELMAR_CHECK(thread_count > 0, "thread_count > 0");
  std::vector<entry_ptr> running_blocks;
  std::exception_ptr failure;

  // Joins an entry's thread; a failure it carried is kept for later so that
  // every other started block is joined before it is raised.
  auto join_entry = [&](VELMAR_FBGEN_THREAD_BLOCK& entry) {
    try {
      thr_thread_wait(entry.id);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    entry.id = nullptr;
  };
  auto is_running = [&](const std::string& name) {
    return std::any_of(running_blocks.begin(), running_blocks.end(),
                       [&](const entry_ptr& entry) { return entry->name == name; });
  };

  while (true) {
    if (m_block_list.empty() && running_blocks.empty()) break;

    // Start phase: queue order, passing over names that are running.
    if (!failure && running_blocks.size() < thread_count) {
      for (auto it = m_block_list.begin(); it != m_block_list.end() && running_blocks.size() < thread_count;) {
        VELMAR_FBGEN_THREAD_BLOCK* block = it->get();
        VELMAR_CHECK(block != nullptr, "block != NULL");
        if (is_running(block->name)) {
          ++it;
          continue;
        }
        VELMAR_CHECK(block->id == 0, "block->id == 0");
        block->id = m_create_thread(&VELMAR_FBGEN_THREAD_MGR::process_thread_block, block->block, 0);
        if (block->id == nullptr) {
          // Join what runs before reporting, so no worker outlives the
          // request, and drop every entry, as a failed block does.
          for (auto& entry : running_blocks) join_entry(*entry);
          running_blocks.clear();
          m_block_list.clear();
          VELMAR_FAIL("block->id != 0");
        }
        running_blocks.push_back(std::move(*it));
        it = m_block_list.erase(it);
      }
    }

    // Poll phase: join the finished threads. When none has finished, sleep
    // until one ends instead of spinning.
    uint64_t ends = thr_get_end_count();
    size_t before = running_blocks.size();
    std::erase_if(running_blocks, [&](entry_ptr& entry) {
      if (thr_thread_is_running(entry->id)) return false;
      join_entry(*entry);
      return true;
    });
    if (running_blocks.size() == before && !running_blocks.empty()) thr_wait_for_end(ends, 10);

    if (failure && running_blocks.empty()) {
      // Blocks that never started stay queued under the generator's ownership; drop our entries.
      m_block_list.clear();
      velmar::reraise_worker_failure(failure);
    }
  }
}
