// velmar_bitstream_analyzer_digests: a main section's section hash and block
// digests, computed before the walk that compares them, on the run's threads
// (the calling thread takes whatever a helper could not, so the result never
// depends on the threads there were). When the analyser keeps the blocks,
// the same threads copy them.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "bytes.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/analysis/velmar_bitstream_analyzer_detail.h"
#include "velmar/core/velmar.h"
#include "velmar/core/velmar_main_descriptor_layout.h"
#include "velmar/core/velmar_sha_lanes.h"
#include "wux_thr.h"
#include "zul_common.h"

using namespace velmar::analyzer_detail;
namespace mdesc = velmar::main_descriptor;

namespace {

// The shared work of one section's digests: item 0 is the section hash (one
// pass that no thread can split), every later item a share of blocks. Each
// thread takes the next item until none is left; each result has its own
// place, so it does not matter which thread computed it.
struct section_digest_work {
  static constexpr uint32_t share = 16;  // blocks per item: one atomic step per 64 KB

  const uint8_t* data = nullptr;
  uint32_t block_count = 0;  // of the section, descriptors included
  bool section_hash_wanted = false;
  bool fused = false;  // item 0 computes everything (items is 1)
  uint32_t section_hash = 0;
  uint32_t digest_size = 0;
  uint8_t* digests = nullptr;
  uint8_t** copies = nullptr;  // null: the blocks are not kept
  uint32_t items = 0;
  std::atomic<uint32_t> next{0};
  std::atomic<bool> stopped{false};

  void run_item(uint32_t item) {
    if (item == 0) {
      if (!section_hash_wanted) return;
      if (fused) return run_fused();
      const std::unique_ptr<uint8_t[]> sha(
          ZUL_COMMON::get_block_sha(data + 2 * _4K_SIZE_, uint64_t(block_count - 2) * _4K_SIZE_, 32));
      VELMAR_CHECK(sha != nullptr, "sha != NULL");
      section_hash = bytes::load_u32(sha.get());
      return;
    }
    const uint32_t first = 2 + (item - 1) * share;
    const uint32_t last = std::min(block_count, first + share);
    // As many blocks at a time as the processor hashes side by side.
    const uint8_t* messages[share] = {};
    uint8_t* out[share] = {};
    for (uint32_t i = first; i < last; ++i) {
      messages[i - first] = block(i);
      out[i - first] = digest_of(i);
    }
    VELMAR_CHECK(velmar::sha_lanes::digests(digest_size == velmar::sha_lanes::sha384_size, messages, out, last - first,
                                            _4K_SIZE_),
                 "sha != NULL");
    for (uint32_t i = first; i < last; ++i) keep(i);
  }

  // One thread alone, SHA-256 digests: the section hash and every block's
  // digest on one pass, block by block.
  void run_fused() {
    velmar::sha_lanes::sha256_running section;
    for (uint32_t i = 2; i < block_count; ++i) {
      section.update_and_digest(block(i), _4K_SIZE_, digest_of(i));
      keep(i);
    }
    uint8_t sha[velmar::sha_lanes::sha256_size];
    section.final(sha);
    section_hash = bytes::load_u32(sha);
  }

  const uint8_t* block(uint32_t i) const { return data + uint64_t(i) * _4K_SIZE_; }
  uint8_t* digest_of(uint32_t i) const { return digests + size_t(i - 2) * digest_size; }

  void keep(uint32_t i) {
    if (copies == nullptr) return;
    // Every byte is copied, so the array is not zero-filled first.
    copies[i - 2] = new uint8_t[_4K_SIZE_];
    std::memcpy(copies[i - 2], block(i), _4K_SIZE_);
  }

  static uint32_t take_items(void* argument) {
    auto* work = static_cast<section_digest_work*>(argument);
    try {
      // The stop is looked at before an item is taken, never after: an item
      // taken is always run, so that the calling thread, which takes what is
      // left once a stopped run is joined, finds no item lost in between.
      while (!work->stopped) {
        const uint32_t item = work->next.fetch_add(1);
        if (item >= work->items) break;
        work->run_item(item);
      }
    } catch (...) {
      work->stopped = true;  // the others take no more; the failure is raised after the join
      throw;
    }
    return 0;
  }
};

}  // namespace

void VELMAR_BITSTREAM_ANALYZER::compute_section_digests(const uint8_t* data, uint32_t size, uint32_t thread_count,
                                                        section_digests& digests) const {
  const uint32_t block_count = size / _4K_SIZE_;
  if (m_digests_sound || block_count <= 2) return;
  const bytes::reader section(data, size);
  const bytes::reader descriptor = slice_of(section, 0, _4K_SIZE_, "main descriptor");
  // Read as verify_main_descriptor reads them; the walk uses a digest only
  // when its kind is the one the walk found.
  digests.sha384 = (word_at(descriptor, mdesc::hash_mode_at, "hash mode") & 3) == 1;
  digests.digest_size = digests.sha384 ? 48 : 32;
  digests.has_section_hash = word_at(descriptor, mdesc::section_hash_at, "section hash") != 0;
  digests.blocks.resize(size_t(block_count - 2) * digests.digest_size);
  if (m_keep_blocks) digests.copies.assign(block_count - 2, nullptr);

  section_digest_work work;
  work.data = data;
  work.block_count = block_count;
  work.section_hash_wanted = digests.has_section_hash;
  work.digest_size = digests.digest_size;
  work.digests = digests.blocks.data();
  work.copies = m_keep_blocks ? digests.copies.data() : nullptr;
  work.items = 1 + (block_count - 2 + section_digest_work::share - 1) / section_digest_work::share;
  ZUL_COMMON::get_thread_count(thread_count, true);
  // On one thread the two SHA-256 streams over the same bytes share a pass;
  // with more, the section hash runs beside the digests instead.
  if (thread_count == 1 && work.section_hash_wanted && work.digest_size == velmar::sha_lanes::sha256_size) {
    work.fused = true;
    work.items = 1;
  }
  const uint32_t helpers = std::min(thread_count, work.items) - 1;
  THR_SHARED_RUN run;
  if (helpers > 0) {
    run = thr_run_shared(&section_digest_work::take_items, &work, helpers,
                         [](void* shared) { static_cast<section_digest_work*>(shared)->stopped = true; });
  }
  if (run.failure) velmar::reraise_worker_failure(run.failure);
  // With no helper, or when one could not be started, this thread takes
  // what is left: the result never depends on the threads there were.
  work.stopped = false;
  section_digest_work::take_items(&work);
  digests.section_hash = work.section_hash;
}
