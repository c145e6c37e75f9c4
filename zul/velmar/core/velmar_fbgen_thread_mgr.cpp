// velmar_fbgen_thread_mgr: the generator block-thread manager.
#include "velmar_fbgen_thread_mgr.h"

#include <algorithm>
#include <exception>

#include "velmar_unit.h"
#include "wux_thr.h"
#include "zul_fbgen.h"

VELMAR_FBGEN_THREAD_BLOCK::VELMAR_FBGEN_THREAD_BLOCK(const std::string& block_name, FBGEN_IBLOCK* generator_block)
    : id(nullptr), name(block_name), block(generator_block) {
  VELMAR_CHECK(!name.empty() && block != nullptr, "!name.empty() && block != NULL");
}

VELMAR_FBGEN_THREAD_MGR::~VELMAR_FBGEN_THREAD_MGR() noexcept(false) { check_block_list_empty(); }

void VELMAR_FBGEN_THREAD_MGR::check_block_list_empty() const {
  VELMAR_CHECK(m_block_list.size() == 0, "m_block_list.size() == 0");
}

void VELMAR_FBGEN_THREAD_MGR::add_block(const std::string& name, FBGEN_IBLOCK* block) {
  VELMAR_CHECK(!name.empty() && block != nullptr, "!name.empty() && block != NULL");
  auto* b = new (VELMAR_ZERO_TAG{}) VELMAR_FBGEN_THREAD_BLOCK(name, block);
  VELMAR_TRACK(b);
  VELMAR_CHECK(b != nullptr, "b != NULL");
  m_block_list.push_back(b);
}

uint32_t VELMAR_FBGEN_THREAD_MGR::process_thread_block(void* block) {
  auto* generator_block = static_cast<FBGEN_IBLOCK*>(block);
  VELMAR_CHECK(generator_block != nullptr, "block != NULL");
  VELMAR_CHECK(generator_block->process(true), "block->process(true)");
  return 0;
}

void VELMAR_FBGEN_THREAD_MGR::run_blocks(uint32_t thread_count) {
  VELMAR_CHECK(thread_count > 0, "thread_count > 0");
  std::vector<VELMAR_FBGEN_THREAD_BLOCK*> running_blocks;
  std::vector<std::string> running_block_types;
  std::exception_ptr failure;

  // Joins and frees an entry; a failure it carried is kept for later so that
  // every other started block is joined before it is raised.
  auto join_entry = [&](VELMAR_FBGEN_THREAD_BLOCK* entry) {
    try {
      thr_thread_wait(entry->id);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    entry->id = nullptr;
  };

  while (true) {
    if (m_block_list.empty() && running_blocks.empty()) break;

    // Start phase: queue order, passing over names that are running.
    if (!failure && running_blocks.size() < thread_count) {
      std::vector<DWORD> indexes;
      for (size_t i = 0; i < m_block_list.size() && running_blocks.size() < thread_count; ++i) {
        VELMAR_FBGEN_THREAD_BLOCK* block = m_block_list[i];
        VELMAR_CHECK(block != nullptr, "block != NULL");
        if (std::find(running_block_types.begin(), running_block_types.end(), block->name) !=
            running_block_types.end()) {
          continue;
        }
        running_block_types.push_back(block->name);
        running_blocks.push_back(block);
        VELMAR_CHECK(block->id == 0, "block->id == 0");
        block->id = thr_thread_create(&VELMAR_FBGEN_THREAD_MGR::process_thread_block, block->block, 0);
        if (block->id == nullptr) {
          // Join what runs before reporting, so no worker outlives the request.
          running_blocks.pop_back();
          running_block_types.pop_back();
          for (auto* entry : running_blocks) join_entry(entry);
          VELMAR_FAIL("block->id != 0");
        }
        indexes.push_back(static_cast<DWORD>(i));
      }
      while (!indexes.empty()) {
        VELMAR_CHECK(indexes.back() < DWORD(m_block_list.size()), "indexes.back() < DWORD(m_block_list.size())");
        m_block_list.erase(m_block_list.begin() + indexes.back());
        indexes.pop_back();
      }
    }
    VELMAR_CHECK(running_blocks.size() == running_block_types.size(),
                 "running_blocks.size() == running_block_types.size()");

    // Poll phase: join the finished threads. When none has finished, sleep
    // until one ends instead of spinning.
    uint64_t ends = thr_get_end_count();
    std::vector<DWORD> indexes;
    for (size_t i = 0; i < running_blocks.size(); ++i) {
      VELMAR_FBGEN_THREAD_BLOCK* block = running_blocks[i];
      if (thr_thread_is_running(block->id)) continue;
      join_entry(block);
      auto type = std::find(running_block_types.begin(), running_block_types.end(), block->name);
      VELMAR_CHECK(type != running_block_types.end(), "i != running_block_types.end()");
      running_block_types.erase(type);
      indexes.push_back(static_cast<DWORD>(i));
    }
    if (indexes.empty() && !running_blocks.empty()) thr_wait_for_end(ends, 10);
    while (!indexes.empty()) {
      VELMAR_CHECK(indexes.back() < DWORD(running_blocks.size()), "indexes.back() < DWORD(running_blocks.size())");
      VELMAR_FBGEN_THREAD_BLOCK* block = running_blocks[indexes.back()];
      VELMAR_RELEASE(block);
      running_blocks.erase(running_blocks.begin() + indexes.back());
      indexes.pop_back();
    }
    VELMAR_CHECK(running_blocks.size() == running_block_types.size(),
                 "running_blocks.size() == running_block_types.size()");

    if (failure && running_blocks.empty()) {
      // Blocks that never started stay queued under the generator's ownership; drop our entries.
      for (auto* entry : m_block_list) VELMAR_RELEASE(entry);
      m_block_list.clear();
      velmar::reraise_worker_failure(failure);
    }
  }
}
