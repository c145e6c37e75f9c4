// velmar_fbgen_thread_mgr: runs the generator's queued configuration blocks on
// the calling thread and worker threads, at most the thread count at once and
// never two blocks of one name at the same time. Each thread takes all the
// blocks of one name at a time, so a step starts at most the thread count
// less one of helpers however many blocks are queued.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/core/velmar_owner.h"

struct THR_THREAD_STRUCT;
class FBGEN_IBLOCK;

// One queued block: its name and the generator's block object (owned by the
// generator). `id` stays null: helpers are started per step, not per block,
// and their handles are the manager's while it runs them.
struct VELMAR_FBGEN_THREAD_BLOCK {
  THR_THREAD_STRUCT* id = nullptr;
  std::string name;
  FBGEN_IBLOCK* block = nullptr;
  VELMAR_FBGEN_THREAD_BLOCK(const std::string& block_name, FBGEN_IBLOCK* generator_block);
};

class VELMAR_FBGEN_THREAD_MGR {
 public:
  // Starts callback(argument) on a thread; null when none could be started
  // (the signature of thr_thread_create).
  using thread_creator = THR_THREAD_STRUCT* (*)(uint32_t (*callback)(void*), void* argument, uint32_t flags);

  VELMAR_FBGEN_THREAD_MGR();
  // Starts its threads through `create` instead of thr_thread_create (tests
  // use it to make a start fail).
  explicit VELMAR_FBGEN_THREAD_MGR(thread_creator create);
  // Checks that nothing is left queued, except while an error unwinds past
  // the manager: then the queued entries are dropped so the error reaches
  // the host.
  ~VELMAR_FBGEN_THREAD_MGR() noexcept(false);
  VELMAR_FBGEN_THREAD_MGR(const VELMAR_FBGEN_THREAD_MGR&) = delete;
  VELMAR_FBGEN_THREAD_MGR& operator=(const VELMAR_FBGEN_THREAD_MGR&) = delete;

  // Queues a block under a name (both must be given).
  void add_block(const std::string& name, FBGEN_IBLOCK* block);
  // Processes the whole queue on the calling thread and at most
  // thread_count - 1 helper threads, each taking the blocks of one name in
  // queue order, one name after another (with a thread count of 1, the whole
  // queue in its order on the calling thread); returns when nothing is
  // queued or running. Helpers that have not started when the calling
  // thread runs out of names are taken back. A failure of a block, or a
  // helper that cannot be started, is raised on the calling thread once
  // every started helper has been joined (the others stop before their next
  // block); the queue is empty then.
  void run_blocks(uint32_t thread_count);
  // The check "m_block_list.size() == 0".
  void check_block_list_empty() const;
  // Processes one generator block; always 0.
  static uint32_t process_thread_block(void* block);
  // Entry of the calling thread and the helpers: processes runs of blocks of
  // one name until none is left or a thread failed; always 0.
  static uint32_t process_thread_chains(void* chains);

  size_t get_queued_count() const { return m_block_list.size(); }

 private:
  using entry_ptr = velmar::tracked_ptr<VELMAR_FBGEN_THREAD_BLOCK>;

  std::vector<entry_ptr> m_block_list;
  thread_creator m_create_thread;
  // Exceptions in flight when the manager was made: more at its end means
  // an error is unwinding past it.
  int m_uncaught_at_start;
};
