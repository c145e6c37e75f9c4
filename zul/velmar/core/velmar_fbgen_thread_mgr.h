// velmar_fbgen_thread_mgr: runs the generator's queued configuration blocks on
// worker threads, at most the thread count at once and never two blocks of
// one name at the same time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmar.h"

struct THR_THREAD_STRUCT;
class FBGEN_IBLOCK;

// One queued block: its worker thread (null until started), its name, and the
// generator's block object (owned by the generator).
struct VELMAR_FBGEN_THREAD_BLOCK {
  THR_THREAD_STRUCT* id = nullptr;
  std::string name;
  FBGEN_IBLOCK* block = nullptr;
  VELMAR_FBGEN_THREAD_BLOCK(const std::string& block_name, FBGEN_IBLOCK* generator_block);
};

class VELMAR_EXPORT VELMAR_FBGEN_THREAD_MGR {
 public:
  VELMAR_FBGEN_THREAD_MGR() = default;
  ~VELMAR_FBGEN_THREAD_MGR() noexcept(false);
  VELMAR_FBGEN_THREAD_MGR(const VELMAR_FBGEN_THREAD_MGR&) = delete;
  VELMAR_FBGEN_THREAD_MGR& operator=(const VELMAR_FBGEN_THREAD_MGR&) = delete;

  // Queues a block under a name (both must be given).
  void add_block(const std::string& name, FBGEN_IBLOCK* block);
  // Processes the whole queue with at most thread_count blocks at once;
  // returns when nothing is queued or running. A failure of a block is
  // raised on the calling thread once every started block has been joined.
  void run_blocks(uint32_t thread_count);
  // The check "m_block_list.size() == 0".
  void check_block_list_empty() const;
  // Worker entry: processes one generator block; always 0.
  static uint32_t process_thread_block(void* block);

  size_t get_queued_count() const { return m_block_list.size(); }

 private:
  std::vector<VELMAR_FBGEN_THREAD_BLOCK*> m_block_list;
};
