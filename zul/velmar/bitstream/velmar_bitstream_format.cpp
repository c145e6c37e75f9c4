// velmar_bitstream_format: the block record, the RBF writer, the hash-and-route
// chain, action and firmware packing, the AES walk over action blocks and the
// data swizzle of sector bits.
#include "velmar/bitstream/velmar_bitstream_format.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>

#include "velmar/bitstream/velmar_cert_layout.h"
#include "velmar/bitstream/velmar_cmf_layout.h"
#include "velmar/bitstream/velmar_encrypted_section_layout.h"
#include "velmar/core/velmar_byte_cursor.h"
#include "velmar/core/velmar_main_descriptor_layout.h"
#include "velmar/core/velmar_signature_descriptor_layout.h"
#include "velmar/device/velmar_common_dev.h"
#include "velmar/core/velmar_common.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/device/velmar_sector_table.h"
#include "wux_fio.h"
#include "wux_thr.h"
#include "zul_common.h"
#include "zul_dev.h"
#include "zul_npcf.h"
#include "velmar/core/velmar_unit.h"

namespace {

// Action codes are never written as numbers: each is looked up by name in
// the ACTION category once, where it is first needed, and kept.
uint32_t action_code(const char* name) { return get_category_enum_value("ACTION", name); }

uint32_t hash_byte_of(ZUL_COMMON_XML_ENUM hash) { return hash == ZUL_COMMON_XML_ENUM_SHA_384 ? 48 : 32; }

// Digest of `size` bytes as a new[] array (32 or 48 bytes; null on failure).
uint8_t* block_digest(const uint8_t* data, uint32_t size, bool sha384) {
  return sha384 ? ZUL_COMMON::get_block_sha384(data, size) : ZUL_COMMON::get_block_sha256(data, size);
}

// First u32 of a block, 0 when it is shorter than 4 bytes.
uint32_t first_dword(const VELMAR_BITSTREAM_BLOCK& block) {
  return (block.data != nullptr && block.size >= 4) ? get_dword(block.data) : 0;
}

// A new zero-filled array of `size` bytes registered in the memory tracker.
uint8_t* new_tracked_buffer(uint32_t size) {
  auto* buffer = new (VELMAR_ZERO_TAG{}) uint8_t[size];
  VELMAR_TRACK_ARRAY(buffer);
  return buffer;
}

// Unregisters and frees a block's data buffer.
void release_block_data(VELMAR_BITSTREAM_BLOCK& block) {
  uint8_t* data = block.data;
  VELMAR_RELEASE_ARRAY(data);
  block.data = nullptr;
}

// Route of a block in the chain; in test mode its first data byte stands in,
// and 0x55 for a hashable hash block.
uint8_t chain_route(const VELMAR_BITSTREAM_BLOCK& block, bool test) {
  if (!test) return static_cast<uint8_t>(block.routing);
  if (block.type == VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK) return 0x55;
  return block.data != nullptr && block.size > 0 ? block.data[0] : 0;
}

bool is_hash_block(const VELMAR_BITSTREAM_BLOCK& block) {
  return block.type == VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK ||
         block.type == VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK;
}

// The SDM's route store, counted the same way by the placement walk and by
// the route planner: it holds `held` routes, a hash block's batch is at most
// `max_per_block` routes and, where it would pass `capacity`, is cut down to
// a multiple of `alignment`.
struct route_store {
  uint64_t held = 0;
  uint64_t capacity = 0;
  uint32_t max_per_block = 0;
  uint32_t alignment = 1;

  uint64_t batch(uint64_t wanted) const {
    uint64_t count = std::min<uint64_t>(max_per_block, wanted);
    if (count + held > capacity) count = ((capacity - held) / alignment) * alignment;
    return count;
  }
};

// How many routes each hash block asks the store for.
enum class route_rule {
  paced,   // the routes of the blocks beyond the descriptor's own ROUTES_COUNT_TO_SKIP
  greedy,  // every route not yet supplied
  walked,  // the batch the placement walk counted when it placed the hash block
};

// Route counts that the hash blocks of a chain carry, one per hash block: the
// main descriptor fills the store with `initial_store` routes, every block
// after the first hash block takes one, and each hash block adds the batch
// its rule asks for. Returns an empty text, or the text of the first failed
// condition.
struct route_plan {
  std::vector<uint32_t> accumulate_consumed;  // blocks after the first hash block up to each hash block
  std::vector<uint32_t> block_consumed;       // blocks since the previous hash block, itself included
  std::vector<uint32_t> walked;               // the walk's batch of each hash block
  uint32_t total_routes = 0;
  uint32_t initial_store = 0;
  uint32_t max_route_per_block = 0;
  uint32_t max_store = 0;
  uint32_t alignment = 1;

  std::string plan(route_rule rule, std::vector<uint32_t>& counts) const {
    counts.assign(accumulate_consumed.size(), 0);
    route_store store{initial_store, max_store, max_route_per_block, alignment};
    uint64_t written = 0;
    for (size_t j = 0; j < accumulate_consumed.size(); ++j) {
      if (written >= total_routes) continue;
      int64_t wanted = int64_t(total_routes) - int64_t(written);
      if (rule == route_rule::walked) {
        wanted = walked[j];
      } else if (rule == route_rule::paced) {
        wanted = int64_t(total_routes) - int64_t(accumulate_consumed[j]);
        if (wanted < 0) return "total_routes >= accumulate_consumed.front()";
        if (wanted == 0) {
          if (j + 1 != accumulate_consumed.size()) return "hash_block_datas.size() == 1";
          wanted = int64_t(total_routes) - int64_t(written);
          if (wanted > int64_t(max_route_per_block)) return "current_route_count <= MAX_ROUTE_PER_BLOCK";
        }
      }
      if (store.held < block_consumed[j]) return "current_sdm_route_count >= block_consumed.front()";
      store.held -= block_consumed[j];
      const uint64_t count = std::min<uint64_t>(store.batch(uint64_t(wanted)), total_routes - written);
      store.held += count;
      written += count;
      if (written > total_routes) return "block_accumulated_route <= total_routes";
      counts[j] = static_cast<uint32_t>(count);
    }
    if (written != total_routes) return "routings.size() == 0";
    return std::string();
  }
};

}  // namespace

// Where the hash blocks of a chain go and what each carries, as the placement
// walk counts them. The later passes work from it instead of searching the
// list for hash blocks again.
struct velmar::hash_chain_placement {
  std::vector<uint32_t> given_index;  // the given block each hash block goes in front of
  std::vector<uint32_t> list_index;   // each hash block's index once inserted
  std::vector<uint32_t> digests;      // K of each hash block
  std::vector<uint32_t> walked;       // routes the walk counted on from each hash block
  std::vector<FBGEN_BK_BLOCK_ROUTING> descriptor_routes;
};

// The digests of a chain and what the digest workers share: the hashable
// data blocks with the slot of each one's digest and the hash block holding
// that slot, the hash blocks with the slot of each later one's digest, the
// next share no worker has taken, and per hash block the data digests still
// to come.
struct velmar::hash_chain_digests {
  // Blocks are taken a few at a time: one atomic step per 64 KB of data
  // keeps the workers apart and evens out their shares.
  static constexpr size_t share = 16;
  static constexpr uint32_t stopped = 0x80000000u;  // set in every pending count when a worker fails

  explicit hash_chain_digests(size_t hash_block_count) : pending(new std::atomic<uint32_t>[hash_block_count]) {
    for (size_t h = 0; h < hash_block_count; ++h) pending[h] = 0;
  }

  std::vector<VELMAR_BITSTREAM_BLOCK*> blocks;
  std::vector<uint8_t*> slots;
  std::vector<uint32_t> owners;
  std::vector<VELMAR_BITSTREAM_BLOCK*> hash_blocks;
  std::vector<uint8_t*> hash_block_slots;  // slot of the digest of hash block h + 1
  std::unique_ptr<std::atomic<uint32_t>[]> pending;
  uint32_t hash_byte = 0;
  bool sha384 = false;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};

  // The digest of blocks[i] is in its slot.
  void written(size_t i) {
    std::atomic<uint32_t>& count = pending[owners[i]];
    if (((count.fetch_sub(1, std::memory_order_acq_rel) - 1) & ~stopped) == 0) count.notify_all();
  }
  void stop() {
    failed = true;
    for (size_t h = 0; h < hash_blocks.size(); ++h) {
      pending[h].fetch_or(stopped);
      pending[h].notify_all();
    }
  }
  // Waits until every data digest of hash block h is in; false when a worker failed.
  bool wait_for(size_t h) {
    for (uint32_t count = pending[h].load(std::memory_order_acquire);; count = pending[h].load(std::memory_order_acquire)) {
      if ((count & stopped) != 0) return false;
      if (count == 0) return true;
      pending[h].wait(count, std::memory_order_acquire);
    }
  }
  const char* chain_hash_blocks(bool concurrent);
};

// ---------------------------------------------------------------------------
// Block record.

VELMAR_BITSTREAM_BLOCK::VELMAR_BITSTREAM_BLOCK(VELMAR_BISTREAM_BLOCK_TYPE type_word, uint32_t block_size,
                                               uint8_t* block_data, bool block_pause_point,
                                               const std::string& block_name)
    : size(block_size), data(block_data), pause_point(block_pause_point), name(block_name) {
  set_type(type_word);
}

VELMAR_BITSTREAM_BLOCK::VELMAR_BITSTREAM_BLOCK(VELMAR_BISTREAM_BLOCK_TYPE type_word, const uint8_t* t2,
                                               uint32_t block_size) {
  VELMAR_CHECK(t2 != nullptr && block_size > 0, "t2 != nullptr && size > 0");
  set_type(type_word);
  size = block_size;
  data = new_tracked_buffer(block_size);
  std::memcpy(data, t2, block_size);
}

uint32_t VELMAR_BITSTREAM_FORMAT::get_hashasble_count(const std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                      uint32_t start) {
  uint32_t count = 0;
  for (size_t i = start; i < bitstream.size(); ++i) {
    if (bitstream[i].hashable) ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------
// RBF writer.

void VELMAR_BITSTREAM_FORMAT::write_rbf(std::string path, std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                        bool append) {
  ZUL_COMMON::change_folder_slash(path);
  ZUL_COMMON::create_folder(path);
  // A new RBF replaces the old one in one step; an appended section lands
  // whole or not at all. Either way a failure (a full disk, a file-size
  // limit) leaves the file as it was and names the reason.
  FIO_ATOMIC_FILE created;
  FIO_APPEND_FILE appended;
  std::string error = append ? appended.open(path) : created.open(path);
  VELMAR_CHECK_F(error.empty(), "%s", error.c_str());
  for (size_t i = 0; i < bitstream.size() && error.empty(); ++i) {
    const VELMAR_BITSTREAM_BLOCK& block = bitstream[i];
    if (block.size == 0) continue;
    error = append ? appended.write(block.data, block.size) : created.write(block.data, block.size);
  }
  if (error.empty()) error = append ? appended.commit() : created.commit();
  VELMAR_CHECK_F(error.empty(), "%s", error.c_str());
}

// ---------------------------------------------------------------------------
// Hash and route chain.

std::vector<FBGEN_BK_BLOCK_ROUTING> VELMAR_BITSTREAM_FORMAT::hash_and_route_data(
    std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, ZUL_COMMON_XML_ENUM hash, uint32_t thread_count,
    uint32_t FIRST_HASH_INSERTION_INDEX, uint32_t ROUTES_COUNT_TO_SKIP, uint32_t BLOCK_SIZE,
    uint32_t MAX_ROUTE_PER_BLOCK, uint32_t MAX_SDM_ROUTE_STORE_COUNT, uint32_t ROUTE_ALIGNEMENT, bool test) {
  const velmar::hash_chain chain = check_hash_chain(bitstream, {.hash = hash,
                                                               .thread_count = thread_count,
                                                               .first_hash_insertion_index = FIRST_HASH_INSERTION_INDEX,
                                                               .routes_count_to_skip = ROUTES_COUNT_TO_SKIP,
                                                               .block_size = BLOCK_SIZE,
                                                               .max_route_per_block = MAX_ROUTE_PER_BLOCK,
                                                               .max_sdm_route_store_count = MAX_SDM_ROUTE_STORE_COUNT,
                                                               .route_alignment = ROUTE_ALIGNEMENT,
                                                               .test = test});

  // Short sections without hashable data need no chain: the descriptor
  // carries all their routes.
  const uint32_t N = DWORD(bitstream.size());
  const uint32_t F = chain.first_hash_insertion_index;
  const uint32_t hashable = get_hashasble_count(bitstream, F);
  if (hashable == 0 && N - F <= chain.routes_count_to_skip) {
    std::vector<FBGEN_BK_BLOCK_ROUTING> skipped_routes;
    for (uint32_t i = F; i < N; ++i) {
      skipped_routes.push_back(static_cast<FBGEN_BK_BLOCK_ROUTING>(chain_route(bitstream[i], test)));
    }
    VELMAR_CHECK(DWORD(skipped_routes.size()) <= chain.routes_count_to_skip,
                 "DWORD(skipped_routes.size()) <= ROUTES_COUNT_TO_SKIP");
    return skipped_routes;
  }

  velmar::hash_chain_placement placement = place_hash_blocks(bitstream, chain, hashable);
  insert_hash_blocks(bitstream, placement, chain);
  hash_data_update_route(bitstream, placement, chain);
  hash_data_update_hash(bitstream, placement, chain);
  return std::move(placement.descriptor_routes);
}

// Parameter checks, in the order the system makes them, then the sizes
// derived from the parameters and the checks of every block.
velmar::hash_chain VELMAR_BITSTREAM_FORMAT::check_hash_chain(const std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                             const velmar::hash_chain& given) {
  velmar::hash_chain chain = given;
  const uint64_t per_block = chain.max_route_per_block;
  const uint64_t store = chain.max_sdm_route_store_count;
  VELMAR_CHECK(bitstream.size(), "bitstream.size()");
  VELMAR_CHECK(chain.first_hash_insertion_index < DWORD(bitstream.size()),
               "FIRST_HASH_INSERTION_INDEX < DWORD(bitstream.size())");
  VELMAR_CHECK(chain.hash == ZUL_COMMON_XML_ENUM_SHA_256 || chain.hash == ZUL_COMMON_XML_ENUM_SHA_384,
               "hash == ZUL_COMMON_XML_ENUM_SHA_256 || hash == ZUL_COMMON_XML_ENUM_SHA_384");
  VELMAR_CHECK(((per_block * velmar::hash_block::route_bits) % 8) == 0, "((MAX_ROUTE_PER_BLOCK * 2) % 8) == 0");
  VELMAR_CHECK(per_block <= store, "MAX_ROUTE_PER_BLOCK <= MAX_SDM_ROUTE_STORE_COUNT");
  VELMAR_CHECK(per_block + chain.routes_count_to_skip <= store,
               "(MAX_ROUTE_PER_BLOCK + ROUTES_COUNT_TO_SKIP) <= MAX_SDM_ROUTE_STORE_COUNT");
  VELMAR_CHECK(chain.route_alignment != 0 && (per_block % chain.route_alignment) == 0,
               "(MAX_ROUTE_PER_BLOCK % ROUTE_ALIGNEMENT) == 0");
  VELMAR_CHECK((store % chain.route_alignment) == 0, "(MAX_SDM_ROUTE_STORE_COUNT % ROUTE_ALIGNEMENT) == 0");
  chain.hash_byte = chain.test ? velmar::hash_block::test_digest_bytes : hash_byte_of(chain.hash);
  // Every hash block keeps room for a full batch of routes; the rest after
  // the header must be a whole number of digests. The check is reported
  // under the name the system gives it.
  const uint64_t route_area = velmar::hash_block::route_area_bytes(per_block, chain.test);
  const uint64_t reserved = route_area + velmar::hash_block::digests_at;
  VELMAR_CHECK(uint64_t(chain.block_size) > reserved && ((chain.block_size - reserved) % chain.hash_byte) == 0,
               "(HASH_COUNT_PER_BLOCK % HASH_BYTE) == 0");
  chain.hash_count_per_block = static_cast<uint32_t>((chain.block_size - reserved) / chain.hash_byte);

  for (const auto& block : bitstream) {
    VELMAR_CHECK(block.type != VELMAR_CPU_BISTREAM_CMF_BLOCK && !is_hash_block(block) &&
                     block.type != VELMAR_INVALID_BITSTREAM_BLOCK,
                 "block.type != VELMAR_CPU_BISTREAM_CMF_BLOCK && block.type != "
                 "VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK && block.type != "
                 "VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK && block.type != VELMAR_INVALID_BITSTREAM_BLOCK");
    VELMAR_CHECK(block.size == chain.block_size, "block.size == BLOCK_SIZE");
  }
  return chain;
}

// Insertion walk: decide where hash blocks go while keeping count of the
// routes the SDM holds. A hash block is needed where the digest slots of
// the current one run out, and where the route store would run dry. The
// walk only counts; insert_hash_blocks then builds the list once.
velmar::hash_chain_placement VELMAR_BITSTREAM_FORMAT::place_hash_blocks(
    const std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, const velmar::hash_chain& chain, uint32_t hashable) {
  const uint32_t N = DWORD(bitstream.size());
  const uint32_t F = chain.first_hash_insertion_index;
  velmar::hash_chain_placement placement;
  uint32_t remaining_hashable = hashable;
  uint64_t total_routes = N - F;
  uint64_t accumulate_routes = std::min<uint64_t>(chain.routes_count_to_skip, N - F);
  route_store store{accumulate_routes, chain.max_sdm_route_store_count, chain.max_route_per_block,
                    chain.route_alignment};
  uint32_t digest_slots = 0;           // D: digest slots left in the current hash block
  uint32_t digests_in_hash_block = 0;  // hashable blocks already behind the current hash block
  for (uint32_t i = F; i < N; ++i) {
    const VELMAR_BITSTREAM_BLOCK& block = bitstream[i];
    VELMAR_CHECK(total_routes >= accumulate_routes, "total_routes >= accumulate_routes");
    const uint64_t unsupplied = total_routes - accumulate_routes;
    bool insert = i == F || (digest_slots == 1 && remaining_hashable > 1) || (store.held == 1 && unsupplied > 1);
    // The last unsupplied route also needs a hash block: the store cannot
    // reach the blocks after this one otherwise.
    if (store.held == 1 && unsupplied == 1) insert = true;
    // When more routes will be needed after the last hashable block, a hash
    // block must still come; if the last hashable block would fill the
    // current one's digest slots, that block takes the last slot instead.
    if (digest_slots == 1 && remaining_hashable == 1 && digests_in_hash_block + 1 == chain.hash_count_per_block &&
        unsupplied > 0) {
      insert = true;
    }
    if (insert) {
      if (i == F) {
        // The main descriptor carries the routes of the first blocks after the first hash block.
        for (uint64_t j = 0; j < accumulate_routes; ++j) {
          placement.descriptor_routes.push_back(
              static_cast<FBGEN_BK_BLOCK_ROUTING>(chain_route(bitstream[i + j], chain.test)));
        }
      } else {
        ++total_routes;                 // the new hash block needs a route of its own,
        ++placement.digests.back();     // is the last digest of the one before it,
        VELMAR_CHECK(store.held > 0, "current_sdm_route_count > 0");
        --store.held;                   // and consumes a route
      }
      placement.given_index.push_back(i);
      placement.digests.push_back(0);
      digest_slots = std::min(remaining_hashable, chain.hash_count_per_block);
      digests_in_hash_block = 0;
      const uint64_t batch = store.batch(total_routes - accumulate_routes);
      placement.walked.push_back(static_cast<uint32_t>(batch));
      store.held += batch;
      accumulate_routes += batch;
    }
    VELMAR_CHECK(store.held > 0, "current_sdm_route_count > 0");
    --store.held;  // the block consumes its route
    if (block.hashable) {
      if (digest_slots > 0) --digest_slots;
      --remaining_hashable;
      ++digests_in_hash_block;
      ++placement.digests.back();
    }
  }
  return placement;
}

// Builds the chained list in one pass: every given block moves over once,
// with a fresh zero-filled hash block (tracked, owned by the list) in front
// of the blocks the walk chose.
void VELMAR_BITSTREAM_FORMAT::insert_hash_blocks(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                 velmar::hash_chain_placement& placement,
                                                 const velmar::hash_chain& chain) {
  const std::vector<uint32_t>& given = placement.given_index;
  const size_t N = bitstream.size();
  const size_t H = given.size();
  std::vector<VELMAR_BITSTREAM_BLOCK> hash_blocks;
  hash_blocks.reserve(H);
  for (size_t h = 0; h < H; ++h) {
    const VELMAR_BISTREAM_BLOCK_TYPE type =
        h == 0 ? VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK : VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK;
    hash_blocks.emplace_back(type, chain.block_size, new_tracked_buffer(chain.block_size), false, "");
  }
  // The list grows by H places; every block from the end down moves to its
  // place once, and each hash block into the gap in front of its block.
  bitstream.insert(bitstream.end(), hash_blocks.begin(), hash_blocks.end());
  placement.list_index.resize(H);
  size_t h = H;
  for (size_t i = N; h > 0 && i-- > 0;) {
    bitstream[i + h] = std::move(bitstream[i]);
    if (i == given[h - 1]) {
      --h;
      bitstream[i + h] = std::move(hash_blocks[h]);
      placement.list_index[h] = static_cast<uint32_t>(i + h);
    }
  }
}

// Route pass: the batch of routes each hash block carries, then every hash
// block's header and route area. Blocks after the first hash block are
// numbered from 0; the main descriptor holds the routes of the first
// ROUTES_COUNT_TO_SKIP of them, the hash blocks the rest, in order.
void VELMAR_BITSTREAM_FORMAT::hash_data_update_route(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                     const velmar::hash_chain_placement& placement,
                                                     const velmar::hash_chain& chain) {
  static const uint32_t HASHES_ACTION = action_code("HASHES_ACTION");
  namespace layout = velmar::hash_block;
  const std::vector<uint32_t>& at = placement.list_index;
  const uint32_t first = at.front();
  const uint32_t numbered = DWORD(bitstream.size()) - first - 1;  // blocks after the first hash block
  const uint32_t skip = chain.routes_count_to_skip;

  route_plan plan;
  for (size_t j = 0; j < at.size(); ++j) {
    plan.accumulate_consumed.push_back(at[j] - first);
    plan.block_consumed.push_back(at[j] - (j == 0 ? first : at[j - 1]));
  }
  plan.walked = placement.walked;
  plan.total_routes = numbered > skip ? numbered - skip : 0;
  plan.initial_store = std::min(skip, plan.total_routes);
  plan.max_route_per_block = chain.max_route_per_block;
  plan.max_store = chain.max_sdm_route_store_count;
  plan.alignment = chain.route_alignment;
  // Each hash block asks for the routes beyond the descriptor's share; where
  // that pacing cannot feed every block of the section (the store runs dry,
  // or routes are left over at the end) every hash block takes all it can.
  // Where that too falls short (a batch the walk counted whole is cut to the
  // alignment once the later hash blocks' routes are counted), the batches
  // the walk placed the hash blocks for are written: they feed every block
  // by construction. The first two rules stay first so that the sections
  // they feed keep their bytes.
  std::vector<uint32_t> counts;
  const std::string failure = plan.plan(route_rule::paced, counts);
  if (!failure.empty() && !plan.plan(route_rule::greedy, counts).empty() &&
      !plan.plan(route_rule::walked, counts).empty()) {
    VELMAR_FAIL(failure.c_str());
  }

  uint64_t next_route = 0;  // route r is that of the block numbered skip + r
  for (size_t j = 0; j < at.size(); ++j) {
    VELMAR_BITSTREAM_BLOCK& block = bitstream[at[j]];
    const uint32_t K = placement.digests[j];
    const uint32_t R = counts[j];
    const uint64_t size =
        layout::digests_at + uint64_t(K) * chain.hash_byte + layout::route_area_bytes(R, chain.test);
    // The digests and routes must fit the block they are written into.
    VELMAR_CHECK_F(size <= block.size, "Hash block %d needs %llu bytes for %d digests and %d routes, but holds %d",
                   static_cast<int>(j), static_cast<unsigned long long>(size), static_cast<int>(K), static_cast<int>(R),
                   static_cast<int>(block.size));
    put_dword(block.data + layout::action_code_at, HASHES_ACTION);
    put_dword(block.data + layout::action_size_at, static_cast<uint32_t>(size));
    put_dword(block.data + layout::digest_count_at, K);
    put_dword(block.data + layout::route_count_at, R);
    uint8_t* area = block.data + layout::digests_at + uint64_t(K) * chain.hash_byte;
    for (uint32_t r = 0; r < R; ++r) {
      const uint8_t route = chain_route(bitstream[first + 1 + skip + next_route++], chain.test);
      if (chain.test) {
        area[r] = route;
      } else {
        const uint32_t per_byte = 8 / layout::route_bits;
        area[r / per_byte] |= static_cast<uint8_t>((route & 3) << (layout::route_bits * (r % per_byte)));
      }
    }
  }
  VELMAR_CHECK(next_route == plan.total_routes, "routings.size() == 0");
}

// Digest pass: every digest goes straight into its slot, slot k of a hash
// block holding the digest of the k-th hashable block after it. The data
// blocks are hashed on worker threads; the later hash blocks from the last
// to the first on this thread, since a hash block's content is complete only
// once the digests behind it are in. Workers take the data blocks from the
// end, so that this thread can begin with the last hash block while they
// still hash the first ones.
void VELMAR_BITSTREAM_FORMAT::hash_data_update_hash(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                    const velmar::hash_chain_placement& placement,
                                                    const velmar::hash_chain& chain) {
  namespace layout = velmar::hash_block;
  VELMAR_CHECK(chain.hash == ZUL_COMMON_XML_ENUM_SHA_256 || chain.hash == ZUL_COMMON_XML_ENUM_SHA_384,
               "hash == ZUL_COMMON_XML_ENUM_SHA_256 || hash == ZUL_COMMON_XML_ENUM_SHA_384");
  VELMAR_CHECK(bitstream.size() > 1, "bitstream.size() > 1");
  VELMAR_CHECK(!is_hash_block(bitstream.back()),
               "bitstream.back().type != VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK && bitstream.back().type != "
               "VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK");
  const std::vector<uint32_t>& at = placement.list_index;
  if (at.size() > 1) {
    VELMAR_CHECK(!is_hash_block(bitstream.at(bitstream.size() - 2)),
                 "bitstream.at(bitstream.size()-2).type != VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK && "
                 "bitstream.at(bitstream.size()-2).type != VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK");
  }

  // The slot of every digest, the data blocks' apart from the later hash blocks'.
  velmar::hash_chain_digests work(at.size());
  work.hash_byte = chain.hash_byte;
  work.sha384 = chain.hash == ZUL_COMMON_XML_ENUM_SHA_384;
  work.blocks.reserve(bitstream.size());
  work.slots.reserve(bitstream.size());
  work.owners.reserve(bitstream.size());
  uint32_t j = 0;
  uint8_t* slot = bitstream[at[0]].data + layout::digests_at;
  uint32_t filled = 0;
  auto close_hash_block = [&] {
    const uint32_t expected = get_dword(bitstream[at[j]].data + layout::digest_count_at);
    VELMAR_CHECK(filled <= chain.hash_count_per_block, "DWORD(hashes.size()) <= HASH_COUNT_PER_BLOCK");
    VELMAR_CHECK_F(expected == filled, "Previous calculation expect there is %d hash size, but found %d",
                   static_cast<int>(expected), static_cast<int>(filled));
  };
  work.hash_blocks.push_back(&bitstream[at[0]]);
  for (size_t i = at[0] + 1; i < bitstream.size(); ++i) {
    VELMAR_BITSTREAM_BLOCK& block = bitstream[i];
    if (j + 1 < at.size() && i == at[j + 1]) {
      work.hash_blocks.push_back(&block);
      work.hash_block_slots.push_back(slot);
      ++filled;
      close_hash_block();
      ++j;
      slot = block.data + layout::digests_at;
      filled = 0;
    } else if (block.hashable) {
      work.blocks.push_back(&block);
      work.slots.push_back(slot);
      work.owners.push_back(j);
      slot += chain.hash_byte;
      ++filled;
    }
  }
  close_hash_block();

  if (!chain.test) {
    multithread_hash_calculation(work, chain);
    return;
  }
  // Test mode: the first data byte twice stands in for a block's digest, 0xAA 0xAA for a hash block's.
  for (size_t k = 0; k < work.blocks.size(); ++k) {
    VELMAR_CHECK(work.blocks[k]->hash_data == nullptr,
                 "block.data != NULL && block.size > 0 && block.hash_data == NULL");
    std::memset(work.slots[k], first_dword(*work.blocks[k]) & 0xFF, layout::test_digest_bytes);
  }
  for (uint8_t* hash_block_slot : work.hash_block_slots) std::memset(hash_block_slot, 0xAA, layout::test_digest_bytes);
}

// The later hash blocks, last to first: each one's digest goes into the last
// slot of the hash block before it. With `concurrent`, each waits until the
// workers have written its data digests. Raises nothing (workers may still
// read the list): returns the text of a failure, or null.
const char* velmar::hash_chain_digests::chain_hash_blocks(bool concurrent) {
  for (size_t h = hash_blocks.size() - 1; h > 0; --h) {
    if (concurrent && !wait_for(h)) return nullptr;  // a worker failed: its failure is raised after the join
    const VELMAR_BITSTREAM_BLOCK& block = *hash_blocks[h];
    if (block.hash_data != nullptr) return "(*iter).hash_data == NULL";
    const std::unique_ptr<uint8_t[]> digest(block_digest(block.data, block.size, sha384));
    if (digest == nullptr) return "(*iter).hash_data != NULL";
    std::memcpy(hash_block_slots[h - 1], digest.get(), hash_byte);
  }
  return nullptr;
}

uint32_t VELMAR_BITSTREAM_FORMAT::hash_thread_callback(void* argument) {
  auto* work = static_cast<velmar::hash_chain_digests*>(argument);
  VELMAR_CHECK(work != nullptr, "block != NULL");
  constexpr size_t share = velmar::hash_chain_digests::share;
  const size_t count = work->blocks.size();
  try {
    for (size_t taken = work->next.fetch_add(share); taken < count && !work->failed;
         taken = work->next.fetch_add(share)) {
      // Shares are counted from the end of the list.
      for (size_t i = count - taken; i-- > count - std::min(taken + share, count);) {
        VELMAR_BITSTREAM_BLOCK* block = work->blocks[i];
        VELMAR_CHECK(block != nullptr, "block != NULL");
        VELMAR_CHECK(block->data != nullptr, "block->data != NULL");
        VELMAR_CHECK(block->size > 0, "block->size > 0");
        VELMAR_CHECK(block->hash_data == nullptr, "block->hash_data == NULL");
        const std::unique_ptr<uint8_t[]> digest(block_digest(block->data, block->size, block->sha384));
        VELMAR_CHECK(digest != nullptr, "block->hash_data != NULL");
        std::memcpy(work->slots[i], digest.get(), work->hash_byte);
        work->written(i);
      }
    }
  } catch (...) {
    work->stop();  // the other workers stop at their next share, the chain at its next wait
    throw;
  }
  return 0;
}

void VELMAR_BITSTREAM_FORMAT::multithread_hash_calculation(velmar::hash_chain_digests& work,
                                                           const velmar::hash_chain& chain) {
  if (chain.thread_count < 2) {
    for (size_t k = 0; k < work.blocks.size(); ++k) {
      const VELMAR_BITSTREAM_BLOCK& block = *work.blocks[k];
      VELMAR_CHECK(block.data != nullptr && block.size > 0 && block.hash_data == nullptr,
                   "block.data != NULL && block.size > 0 && block.hash_data == NULL");
      const std::unique_ptr<uint8_t[]> digest(block_digest(block.data, block.size, work.sha384));
      VELMAR_CHECK(digest != nullptr, "block.hash_data != NULL");
      std::memcpy(work.slots[k], digest.get(), work.hash_byte);
    }
    const char* failure = work.chain_hash_blocks(false);
    if (failure != nullptr) VELMAR_FAIL(failure);
    return;
  }

  // Each worker takes shares of the blocks until none is left: starting a
  // thread costs far more than the digest of one 4 KB block. Every digest
  // has its own slot, so the output does not depend on who hashed what.
  for (VELMAR_BITSTREAM_BLOCK* block : work.blocks) block->sha384 = work.sha384;
  for (uint32_t owner : work.owners) work.pending[owner].fetch_add(1, std::memory_order_relaxed);
  const size_t shares = (work.blocks.size() + velmar::hash_chain_digests::share - 1) / velmar::hash_chain_digests::share;
  const uint32_t workers = static_cast<uint32_t>(std::min<size_t>(chain.thread_count, shares));
  THR_THREAD_STRUCT** threads = ZUL_COMMON_THREAD::create_threads(chain.thread_count);
  VELMAR_CHECK(threads != nullptr, "threads != NULL");
  // A failure found here is raised only after every started worker has been
  // joined: raising frees tracked buffers that the workers still read.
  const char* failure = nullptr;
  const char* chain_failure = nullptr;
  std::exception_ptr worker_failure;
  try {
    for (uint32_t w = 0; w < workers; ++w) {
      const uint32_t active = ZUL_COMMON_THREAD::get_active_thread(threads, chain.thread_count, 1);
      if (active >= chain.thread_count) {
        failure = "active < DWORD(thread_count)";
        break;
      }
      if (threads[active] != nullptr) {
        failure = "threads[active] == 0";
        break;
      }
      threads[active] = thr_thread_create(&VELMAR_BITSTREAM_FORMAT::hash_thread_callback, &work, 0);
      if (threads[active] == nullptr) {
        failure = "threads[active] != 0";
        break;
      }
    }
    if (failure == nullptr) chain_failure = work.chain_hash_blocks(true);
  } catch (...) {
    worker_failure = std::current_exception();
  }
  if (failure != nullptr || chain_failure != nullptr || worker_failure) work.stop();
  try {
    ZUL_COMMON_THREAD::wait_and_terminate_threads(threads, chain.thread_count, true);
  } catch (...) {
    if (!worker_failure) worker_failure = std::current_exception();
  }
  if (failure != nullptr) VELMAR_FAIL(failure);
  if (worker_failure) velmar::reraise_worker_failure(worker_failure);
  if (chain_failure != nullptr) VELMAR_FAIL(chain_failure);
}

void VELMAR_BITSTREAM_FORMAT::insert_main_descriptor_hash_and_route(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                                    ZUL_COMMON_XML_ENUM hash,
                                                                    std::vector<FBGEN_BK_BLOCK_ROUTING> routes,
                                                                    uint32_t main_descriptor_index,
                                                                    uint32_t hash_block_index,
                                                                    uint32_t hash_byte_offset,
                                                                    uint32_t route_byte_offset) {
  (void)route_byte_offset;  // every caller passes velmar::main_descriptor::route_word_at
  if (main_descriptor_index >= hash_block_index) {
    record_message(nullptr, 1, 0,
                   "Skip inserting hash and route info to main descriptor (index %d) because the hash block index is %d",
                   static_cast<int>(main_descriptor_index), static_cast<int>(hash_block_index));
    return;
  }
  record_message(nullptr, 0, 2, "Inserting hash value to main descriptor at index %d, BYTE offset of %d",
                 static_cast<int>(main_descriptor_index), static_cast<int>(hash_byte_offset));
  VELMAR_CHECK(main_descriptor_index < DWORD(bitstream.size()), "main_descriptor_index < DWORD(bitstream.size())");
  VELMAR_CHECK(hash_block_index < DWORD(bitstream.size()), "hash_block_index < DWORD(bitstream.size())");
  VELMAR_BITSTREAM_BLOCK& descriptor = bitstream[main_descriptor_index];
  const VELMAR_BITSTREAM_BLOCK& hash_block = bitstream[hash_block_index];
  const bool sha384 = hash == ZUL_COMMON_XML_ENUM_SHA_384;
  const uint32_t digest_size = sha384 ? 48 : 32;
  VELMAR_CHECK_F(uint64_t(hash_byte_offset) + digest_size <= descriptor.size,
                 "Main descriptor of %d bytes has no room for a %d-byte digest at byte %d",
                 static_cast<int>(descriptor.size), static_cast<int>(digest_size), static_cast<int>(hash_byte_offset));
  const std::unique_ptr<uint8_t[]> digest(
      block_digest(hash_block.data, std::min<uint32_t>(hash_block.size, 4096), sha384));
  VELMAR_CHECK(digest != nullptr, "digest != NULL");
  std::memcpy(descriptor.data + hash_byte_offset, digest.get(), std::min<uint32_t>(digest_size, 48));

  if (routes.empty()) return;
  VELMAR_CHECK(routes.size() < 16, "routes.size() < 16");
  record_message(nullptr, 0, 2, "Inserting route value to main descriptor at index %d, BYTE offset of %d",
                 static_cast<int>(main_descriptor_index), static_cast<int>(velmar::main_descriptor::route_word_at));
  VELMAR_CHECK_F(descriptor.size >= velmar::main_descriptor::route_word_at + 4,
                 "Main descriptor of %d bytes has no route word at byte 188", static_cast<int>(descriptor.size));
  uint32_t word = FBGEN_BLOCK_ROUTING_TYPE1;
  for (size_t j = 0; j < routes.size(); ++j) {
    VELMAR_CHECK(DWORD(routes[j]) <= 3, "DWORD(routes.back()) <= 3");
    word |= uint32_t(routes[j]) << (2 * j + 2);
  }
  put_dword(descriptor.data + velmar::main_descriptor::route_word_at, word);
}

uint32_t VELMAR_BITSTREAM_FORMAT::get_section_hash(const std::vector<VELMAR_BITSTREAM_BLOCK>* bitstream,
                                                   uint32_t from) {
  VELMAR_CHECK(bitstream != nullptr, "bitstream != NULL");
  if (from >= bitstream->size()) return 0;
  const velmar::tracked_ptr<uint8_t[]> section_sha = velmar::make_tracked_array<uint8_t>(32);
  const velmar::ossl_ptr<EVP_MD_CTX> sha256(EVP_MD_CTX_new());
  bool ok = sha256 != nullptr && EVP_DigestInit_ex(sha256.get(), EVP_sha256(), nullptr) == 1;
  for (size_t i = from; ok && i < bitstream->size(); ++i) {
    const VELMAR_BITSTREAM_BLOCK& block = (*bitstream)[i];
    if (block.size > 0) ok = EVP_DigestUpdate(sha256.get(), block.data, block.size) == 1;
  }
  unsigned written = 0;
  ok = ok && EVP_DigestFinal_ex(sha256.get(), section_sha.get(), &written) == 1 && written == 32;
  if (!ok) VELMAR_FAIL("SHA256_Final(section_sha, &sha256) == 1");
  return get_dword(section_sha.get());
}

// ---------------------------------------------------------------------------
// Reading and filling blocks. Block bytes are read through the byte layer and
// written only at offsets checked against the block, so a malformed action
// block ends in an internal error, never in a read or write past its end.

namespace {

// The bytes of a block, for reading.
bytes::reader block_bytes(const VELMAR_BITSTREAM_BLOCK& block) { return bytes::reader(block.data, block.size); }

// A new zero-filled tracked buffer of `size` bytes that starts with the given
// parts, back to back.
uint8_t* tracked_buffer_of(uint32_t size, std::initializer_list<bytes::reader> parts) {
  uint8_t* buffer = new_tracked_buffer(size);
  bytes::writer out(buffer, size);
  for (const bytes::reader& part : parts) {
    VELMAR_CHECK_F(out.put(part.data(), part.size()), "%zu bytes at byte %zu pass the end of a buffer of %u bytes",
                   part.size(), out.position(), static_cast<unsigned>(size));
  }
  return buffer;
}

// Copies bytes into a block at `offset`; the range must lie inside the block.
void write_into(VELMAR_BITSTREAM_BLOCK& block, uint64_t offset, bytes::reader source) {
  VELMAR_CHECK_F(offset <= block.size && source.size() <= block.size - offset,
                 "%zu bytes at byte %llu pass the end of a block of %u bytes", source.size(),
                 static_cast<unsigned long long>(offset), static_cast<unsigned>(block.size));
  if (source.size() != 0) std::memcpy(block.data + offset, source.data(), source.size());
}

void write_u32_into(VELMAR_BITSTREAM_BLOCK& block, uint64_t offset, uint32_t value) {
  uint8_t word[4];
  bytes::store_u32(word, value);
  write_into(block, offset, bytes::reader(word, 4));
}

}  // namespace

// ---------------------------------------------------------------------------
// Packing of a design section.

void VELMAR_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                               bool keep_open, uint32_t BLOCK_SIZE, bool no_reserve) {
  static const uint32_t VERIFY_HASH_ACTION = action_code("VERIFY_HASH_ACTION");
  VELMAR_CHECK(bitstream.size(), "bitstream.size()");
  std::vector<VELMAR_BITSTREAM_BLOCK> temp(bitstream);
  bitstream.clear();
  const size_t none = SIZE_MAX;
  size_t open_block = none;  // index of the open action block
  uint32_t fill_index = 0;
  uint32_t block_reserve = 0;
  for (auto& piece : temp) {
    VELMAR_CHECK_F(piece.size > 0 && piece.size <= BLOCK_SIZE, "Type: 0x%0X, Size %d > 0 and %d <= %d, First data [0x%08X]",
                   static_cast<unsigned>(piece.type), static_cast<int>(piece.size), static_cast<int>(piece.size),
                   static_cast<int>(BLOCK_SIZE), first_dword(piece));
    switch (piece.type) {
      case VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK:
      case VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK:
      case VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK:
      case VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK:
      case VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK:
      case VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK:
      case VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK:
      case VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK:
      case VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK:
      case VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK:
      case VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK:
      case VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK:
      case VELMAR_CPU_BISTREAM_UPGRADE_DATA_BLOCK: {
        VELMAR_CHECK_F(piece.size == BLOCK_SIZE, "Type %03X should be 0x%08X size, but found 0x%08X size",
                       static_cast<unsigned>(piece.data_type), static_cast<unsigned>(BLOCK_SIZE),
                       static_cast<unsigned>(piece.size));
        bitstream.push_back(piece);
        const bool governed_data = piece.data_type == VELMAR_BITSTREAM_CONFIG_DATA ||
                                   piece.data_type == VELMAR_BITSTREAM_SETUP_DATA ||
                                   piece.data_type == VELMAR_BITSTREAM_HPS_DATA;
        if (!(keep_open && governed_data)) open_block = none;
        break;
      }
      case VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK: {
        VELMAR_CHECK(!piece.pause_point, "!temp.front().pause_point");
        const uint32_t code = first_dword(piece);
        size_t receiver;
        if (piece.size == BLOCK_SIZE) {
          open_block = none;
          bitstream.push_back(piece);
          receiver = bitstream.size() - 1;
        } else {
          const uint32_t piece_reserve = no_reserve ? 0 : analyze_aes_info(piece, true, nullptr);
          if (open_block != none &&
              uint64_t(fill_index) + block_reserve + piece.size + piece_reserve <= BLOCK_SIZE) {
            write_into(bitstream[open_block], fill_index, block_bytes(piece));
            fill_index += piece.size;
            block_reserve += piece_reserve;
          } else {
            uint8_t* buffer = tracked_buffer_of(BLOCK_SIZE, {block_bytes(piece)});
            fill_index = piece.size;
            block_reserve = piece_reserve;
            bitstream.emplace_back(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, BLOCK_SIZE, buffer, false, "");
            open_block = bitstream.size() - 1;
          }
          receiver = open_block;
          release_block_data(piece);
        }
        // The block that received a hash verification is where the SDM pauses.
        if (code == VERIFY_HASH_ACTION && !bitstream[receiver].pause_point) {
          bitstream[receiver].pause_point = true;
          record_message(nullptr, 0, 2, "Inserting pause point");
        }
        break;
      }
      default:
        VELMAR_FAIL_F("Unsupported bistream block type in bitstream_resize_and_repack_data(): %08X",
                      static_cast<unsigned>(piece.type));
    }
  }
}

// ---------------------------------------------------------------------------
// Firmware packing.

void VELMAR_BITSTREAM_FORMAT::check_fixed_action_in_firmware(std::vector<VELMAR_BITSTREAM_BLOCK>& firmware,
                                                             uint32_t BLOCK_SIZE, bool test) {
  static const uint32_t FIXED_ACTION = action_code("FIXED_ACTION");
  VELMAR_CHECK(firmware.size(), "firmware.size()");
  const VELMAR_BITSTREAM_BLOCK& block = firmware.front();
  VELMAR_CHECK(block.type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, "block.type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK");
  VELMAR_CHECK(test || block.size >= 24, "test || block.size >= 24");
  VELMAR_CHECK(block.routing == FBGEN_BLOCK_ROUTING_TYPE1 && block.hashable,
               "block.routing == FBGEN_BLOCK_ROUTING_TYPE1 && block.hashable");
  const bytes::reader action = block_bytes(block);
  VELMAR_CHECK(test || action.u32_at(0) == FIXED_ACTION, "test || get_dword(block.data) == FIXED_ACTION");
  VELMAR_CHECK(test || action.u32_at(4) == block.size, "test || get_dword(block.data + 4) == block.size");
  uint32_t fixed_action_count = 0;
  for (const auto& b : firmware) {
    VELMAR_CHECK(b.size <= BLOCK_SIZE, "block.size <= BLOCK_SIZE");
    VELMAR_CHECK_F(b.type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK || b.type == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK ||
                       b.type == VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK || b.type == VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK ||
                       b.type == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK,
                   "check_fixed_action_in_firmware() - Invaid block type 0x%08X", static_cast<unsigned>(b.type));
    if (b.type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK) ++fixed_action_count;
  }
  VELMAR_CHECK(fixed_action_count == 1, "fixed_action_count == 1");
}

void VELMAR_BITSTREAM_FORMAT::manager_if_blocks(std::vector<VELMAR_BITSTREAM_BLOCK>& firmware, uint32_t BLOCK_SIZE) {
  static const uint32_t IF_ACTION = action_code("IF_ACTION");
  std::vector<VELMAR_BITSTREAM_BLOCK> temp(firmware);
  firmware.clear();
  uint32_t if_action_count = 0;
  size_t if_start_index = 0;
  for (auto& block : temp) {
    VELMAR_CHECK(block.size > 0 && (block.size % 4) == 0, "temp.front().size > 0 && (temp.front().size % 4) == 0");
    const bool cpu = block.routing == FBGEN_BLOCK_ROUTING_TYPE1;
    const bytes::reader action = block_bytes(block);
    if (cpu && action.u32_at(0) == IF_ACTION) {
      VELMAR_CHECK(action.u32_at(4) == block.size, "temp.front().size == get_dword(temp.front().data + 4)");
      VELMAR_CHECK(block.size >= 12, "temp.front().size >= 12");
      VELMAR_CHECK(block.size <= BLOCK_SIZE, "temp.front().size <= BLOCK_SIZE");
      velmar::byte_cursor if_action(action, "IF_ACTION");
      if_action.seek(8, "governed action count");
      if_action_count = if_action.read_u16("governed action count");
      if_start_index = firmware.size();
      firmware.push_back(block);
    } else if (cpu && if_action_count > 0) {
      VELMAR_CHECK(action.u32_at(4) == block.size, "temp.front().size == get_dword(temp.front().data + 4)");
      VELMAR_BITSTREAM_BLOCK& if_block = firmware.at(if_start_index);
      VELMAR_CHECK(uint64_t(if_block.size) + block.size <= BLOCK_SIZE,
                   "(firmware.at(if_start_index).size + temp.front().size) <= BLOCK_SIZE");
      const uint32_t joined_size = if_block.size + block.size;
      uint8_t* joined = tracked_buffer_of(joined_size, {block_bytes(if_block), block_bytes(block)});
      release_block_data(if_block);
      release_block_data(block);
      if_block.data = joined;
      if_block.size = joined_size;
      --if_action_count;
    } else {
      firmware.push_back(block);
    }
  }
  VELMAR_CHECK(if_action_count == 0, "if_action_count == 0");
}

uint32_t VELMAR_BITSTREAM_FORMAT::calculate_firmware_4k_block(std::vector<VELMAR_BITSTREAM_BLOCK>& firmware,
                                                              uint32_t reserved, uint32_t BLOCK_SIZE) {
  VELMAR_CHECK(firmware.size() && firmware.front().routing == FBGEN_BLOCK_ROUTING_TYPE1, "block_index > 0");
  uint32_t block_count = 0;
  uint64_t data_size = 0;  // fill of the running CPU block
  bool first = true;
  for (const auto& block : firmware) {
    if (block.routing == FBGEN_BLOCK_ROUTING_TYPE1) {
      if (first) {
        data_size = uint64_t(block.size) + reserved;
        first = false;
      } else {
        VELMAR_CHECK(data_size <= BLOCK_SIZE, "data_size <= BLOCK_SIZE");
        if (data_size + block.size <= BLOCK_SIZE) {
          data_size += block.size;
          continue;
        }
        ++block_count;
        data_size = block.size;
      }
      VELMAR_CHECK_F(data_size <= BLOCK_SIZE, "Size %d exceed maximum block size of %d", static_cast<int>(data_size),
                     static_cast<int>(BLOCK_SIZE));
    } else {
      VELMAR_CHECK(block.size == BLOCK_SIZE, "block.size == BLOCK_SIZE");
      ++block_count;
    }
  }
  return block_count + (data_size > 0 ? 1 : 0);
}

void VELMAR_BITSTREAM_FORMAT::firmware_update_fixed_action_prep(std::vector<VELMAR_BITSTREAM_BLOCK>& firmware,
                                                                ZUL_COMMON_XML_ENUM hash, uint32_t indent,
                                                                uint32_t BLOCK_SIZE, uint32_t HASH_BYTE, bool test) {
  (void)hash;
  const uint32_t pre_block_count = calculate_firmware_4k_block(firmware, 0, BLOCK_SIZE);
  VELMAR_CHECK(pre_block_count > 0, "pre_block_count > 0");
  uint32_t post_block_count = calculate_firmware_4k_block(firmware, HASH_BYTE * (pre_block_count - 1), BLOCK_SIZE);
  if (post_block_count != pre_block_count) {
    post_block_count = calculate_firmware_4k_block(firmware, HASH_BYTE * (post_block_count - 1), BLOCK_SIZE);
  }
  VELMAR_CHECK(post_block_count > 0, "post_block_count > 0");
  if (post_block_count < 2) return;

  record_message(nullptr, 0, indent == 0xFFFFFFFFu ? 0 : indent, "Update FIXED action");
  check_fixed_action_in_firmware(firmware, BLOCK_SIZE, test);
  VELMAR_BITSTREAM_BLOCK& fixed = firmware.front();
  const uint32_t table = HASH_BYTE * (post_block_count - 1);
  const uint32_t new_size = fixed.size + table;
  uint8_t* grown = tracked_buffer_of(new_size, {block_bytes(fixed)});
  release_block_data(fixed);
  fixed.data = grown;
  fixed.size = new_size;
  if (new_size >= 16) {
    write_u32_into(fixed, 4, new_size);
    write_u32_into(fixed, 12, post_block_count - 1);
  }
}

void VELMAR_BITSTREAM_FORMAT::firmware_resize_and_repack_data(std::vector<VELMAR_BITSTREAM_BLOCK>& firmware,
                                                              uint32_t BLOCK_SIZE) {
  VELMAR_CHECK(firmware.size(), "firmware.size()");
  check_fixed_action_in_firmware(firmware, BLOCK_SIZE, BLOCK_SIZE != 4096);
  std::vector<VELMAR_BITSTREAM_BLOCK> temp(firmware);
  firmware.clear();
  const size_t none = SIZE_MAX;
  size_t open_block = none;  // index of the open CPU block
  uint32_t cpu_data_index = 0;
  for (auto& piece : temp) {
    VELMAR_CHECK(piece.size > 0 && piece.size <= BLOCK_SIZE, "temp.front().size > 0 && temp.front().size <= BLOCK_SIZE");
    if (piece.type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK || piece.type == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) {
      VELMAR_CHECK(!piece.pause_point, "!temp.front().pause_point");
      bool started = false;
      if (piece.size == BLOCK_SIZE) {
        open_block = none;
        firmware.push_back(piece);
        started = true;
      } else if (open_block != none && uint64_t(cpu_data_index) + piece.size <= BLOCK_SIZE) {
        VELMAR_CHECK(cpu_data_index <= BLOCK_SIZE, "cpu_data_index <= BLOCK_SIZE");
        write_into(firmware[open_block], cpu_data_index, block_bytes(piece));
        cpu_data_index += piece.size;
        release_block_data(piece);
      } else {
        uint8_t* buffer = tracked_buffer_of(BLOCK_SIZE, {block_bytes(piece)});
        cpu_data_index = piece.size;
        firmware.emplace_back(VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, BLOCK_SIZE, buffer, false, "");
        open_block = firmware.size() - 1;
        release_block_data(piece);
        started = true;
      }
      // Blocks that begin with an ordinary action carry plain firmware data.
      if (started && piece.type == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) {
        firmware.back().set_type(VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK);
      }
    } else if (piece.type == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK || piece.type == VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK ||
               piece.type == VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK) {
      VELMAR_CHECK_F(piece.size == BLOCK_SIZE, "Type %03X should be 0x%08X size, but found 0x%08X size",
                     static_cast<unsigned>(piece.data_type), static_cast<unsigned>(BLOCK_SIZE),
                     static_cast<unsigned>(piece.size));
      firmware.push_back(piece);
    } else {
      VELMAR_FAIL(
          "temp.front().type == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK || temp.front().type == "
          "VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK || temp.front().type == VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK");
    }
  }
  record_message(nullptr, 0, 2, "Packing %d block(s) to become %d 4K-Block(s)", static_cast<int>(temp.size()),
                 static_cast<int>(firmware.size()));
}

void VELMAR_BITSTREAM_FORMAT::firmware_update_fixed_action(const uint8_t* source, uint8_t* destination,
                                                           ZUL_COMMON_XML_ENUM hash, bool test, uint32_t index) {
  if (test) {
    bytes::writer entry(destination, 8);
    entry.u32(index);
    entry.u32(0x12345678);
    return;
  }
  const bool sha384 = hash == ZUL_COMMON_XML_ENUM_SHA_384;
  const std::unique_ptr<uint8_t[]> digest(block_digest(source, 4096, sha384));
  VELMAR_CHECK(digest != nullptr, "digest != NULL");
  std::memcpy(destination, digest.get(), std::min<uint32_t>(sha384 ? 48 : 32, 48));
}

void VELMAR_BITSTREAM_FORMAT::firmware_update_fixed_action_final(std::vector<VELMAR_BITSTREAM_BLOCK>& firmware,
                                                                 ZUL_COMMON_XML_ENUM hash, uint32_t indent,
                                                                 uint32_t BLOCK_SIZE, uint32_t HASH_BYTE, bool test) {
  (void)indent;
  const uint32_t block_count = calculate_firmware_4k_block(firmware, 0, BLOCK_SIZE);
  const uint32_t expected_block_count = DWORD(firmware.size());
  if (block_count > 1) {
    for (const auto& block : firmware) VELMAR_CHECK(block.size == BLOCK_SIZE, "(*i).size == BLOCK_SIZE");
    // Each entry is made aside and written into the table from byte 24.
    VELMAR_CHECK(HASH_BYTE <= 48, "HASH_BYTE <= 48");
    uint8_t entry[48] = {};
    for (uint32_t i = 1; i < firmware.size(); ++i) {
      firmware_update_fixed_action(firmware[i].data, entry, hash, test, i);
      write_into(firmware.front(), 24 + uint64_t(i - 1) * HASH_BYTE, bytes::reader(entry, HASH_BYTE));
    }
  }
  VELMAR_CHECK(block_count == expected_block_count, "block_count == expected_block_count");
}

void VELMAR_BITSTREAM_FORMAT::finalize_firmware(std::vector<VELMAR_BITSTREAM_BLOCK>& firmware, uint32_t indent,
                                                ZUL_COMMON_XML_ENUM hash, bool test) {
  VELMAR_CHECK(hash == ZUL_COMMON_XML_ENUM_SHA_256 || hash == ZUL_COMMON_XML_ENUM_SHA_384,
               "hash == ZUL_COMMON_XML_ENUM_SHA_256 || hash == ZUL_COMMON_XML_ENUM_SHA_384");
  const uint32_t BLOCK_SIZE = test ? 64 : 4096;
  const uint32_t HASH_BYTE = test ? 8 : hash_byte_of(hash);
  check_fixed_action_in_firmware(firmware, BLOCK_SIZE, test);
  manager_if_blocks(firmware, BLOCK_SIZE);
  const uint32_t firmware_count = DWORD(firmware.size());
  firmware_update_fixed_action_prep(firmware, hash, indent, BLOCK_SIZE, HASH_BYTE, test);
  VELMAR_CHECK(firmware_count == DWORD(firmware.size()), "firmware_count == DWORD(firmware.size())");
  firmware_resize_and_repack_data(firmware, BLOCK_SIZE);
  firmware_update_fixed_action_final(firmware, hash, indent, BLOCK_SIZE, HASH_BYTE, test);
}

// ---------------------------------------------------------------------------
// AES regions of action blocks.

namespace {

// The AES walk of one governed action, over a cursor of exactly the action's
// bytes; each returns the bytes encryption will add to the action and fills
// the action's record when one is given.

// SECTOR_GROUP_ACTION: two channel parts (DC0, DC1), each a 12-byte header,
// its decompression-thread and template records and, with templates and the
// AES flag set, its AES field; then the bit map of one bit per block, which
// encryption widens to two.
uint32_t walk_sector_group(velmar::byte_cursor& action, uint32_t block_count, uint32_t aes, bool map_growth,
                           VELMAR_BITSTREAM_AES_INFO* record) {
  const uint64_t action_size = action.size();
  uint32_t reserve = 0;
  if (record != nullptr) record->data_type = VELMAR_BITSTREAM_CONFIG_DATA;
  uint64_t current_index = velmar::aes_action::header_size;
  for (int part = 0; part < 2; ++part) {
    VELMAR_CHECK((current_index + 12) < action_size, "(current_index + 12) < action_size");
    action.seek(current_index, "channel part");
    const uint64_t decmp_threads = action.read_u32("decompression thread count");
    const uint32_t counts = action.read_u32("template counts");
    const uint64_t templates = counts & 0xFF;
    const uint64_t test_templates = (counts >> 8) & 0xFF;
    VELMAR_CHECK(decmp_threads == 0 || (templates + test_templates) > 0, "(templates + test_templates)");
    current_index += 12;
    VELMAR_CHECK((current_index + (decmp_threads * 17 * 4)) < action_size,
                 "(current_index + (decmp_threads * 17 * 4)) < action_size");
    current_index += decmp_threads * 17 * 4;
    VELMAR_CHECK((current_index + ((templates + test_templates) * 6 * 4)) < action_size,
                 "(current_index + ((templates + test_templates) * 6 * 4)) < action_size");
    current_index += (templates + test_templates) * 6 * 4;
    const bool has_template = (templates + test_templates) > 0;
    if (record != nullptr) record->offset.push_back(has_template ? static_cast<uint32_t>(current_index) : 0);
    if (has_template) {
      if (aes == 1) {
        VELMAR_CHECK((current_index + 16) < action_size, "(current_index + 16) < action_size");
        current_index += 16;
      } else {
        reserve += 16;
      }
    }
  }
  const uint64_t map_words = (uint64_t(block_count) + 31) / 32;
  current_index += map_words * 4;
  VELMAR_CHECK_F(current_index == action_size, "Sector Group action size: expect %d but found %d",
                 static_cast<int>(current_index), static_cast<int>(action_size));
  if (aes == 0 && map_growth) {
    reserve += static_cast<uint32_t>(((2 * uint64_t(block_count) + 31) / 32) * 4 - map_words * 4);
  }
  return reserve;
}

// SETUP_DECOMP_ACTION: 24 bytes, 40 with its AES field at byte 24.
uint32_t walk_setup_decomp(const velmar::byte_cursor& action, uint32_t aes, VELMAR_BITSTREAM_AES_INFO* record) {
  const uint64_t action_size = action.size();
  if (record != nullptr) {
    record->data_type = VELMAR_BITSTREAM_SETUP_DATA;
    record->offset.push_back(velmar::aes_action::aes_field_at);
  }
  if (aes == 1) {
    VELMAR_CHECK(action_size == 40, "action_size == 40");
    return 0;
  }
  VELMAR_CHECK(action_size == 24, "action_size == 24");
  return 16;
}

// HPS_DOWNLOAD_ACTION: the address count at byte 16, the AES field (when
// present) at byte 24, then 8 bytes per address.
uint32_t walk_hps_download(velmar::byte_cursor& action, uint32_t aes, VELMAR_BITSTREAM_AES_INFO* record) {
  const uint64_t action_size = action.size();
  if (record != nullptr) {
    record->data_type = VELMAR_BITSTREAM_HPS_DATA;
    record->offset.push_back(velmar::aes_action::aes_field_at);
  }
  action.seek(16, "address count");
  const uint64_t address_count = action.read_u32("address count");
  if (aes == 1) {
    VELMAR_CHECK((40 + (address_count * 8)) == action_size, "(40 + (address_count * 8)) == action_size");
    return 0;
  }
  VELMAR_CHECK((24 + (address_count * 8)) == action_size, "(24 + (address_count * 8)) == action_size");
  return 16;
}

// The bytes from the cursor to its end must all be zero.
void check_zero_tail(velmar::byte_cursor& tail, const char* text) {
  while (!tail.empty()) VELMAR_CHECK(tail.read_u8("zero tail") == 0, text);
}

}  // namespace

uint32_t VELMAR_BITSTREAM_FORMAT::analyze_aes_info(VELMAR_BITSTREAM_BLOCK& block, bool map_growth,
                                                   std::vector<VELMAR_BITSTREAM_AES_INFO>* aes_info) {
  VELMAR_CHECK(block.type == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, "block.type == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK");
  VELMAR_CHECK(block.data != nullptr, "block.data != NULL");
  VELMAR_CHECK(block.size > 0 && (block.size % 4) == 0, "block.size > 0 && (block.size % 4) == 0");
  static const uint32_t SECTOR_GROUP_ACTION = action_code("SECTOR_GROUP_ACTION");
  static const uint32_t SETUP_DECOMP_ACTION = action_code("SETUP_DECOMP_ACTION");
  static const uint32_t HPS_DOWNLOAD_ACTION = action_code("HPS_DOWNLOAD_ACTION");

  velmar::byte_cursor walk(block.data, block.size, "action block");
  uint32_t reserve = 0;
  while (!walk.empty()) {
    const size_t index = walk.position();
    const uint32_t code = walk.read_u32("action code");
    if (code == 0) {
      // The end of the action list: the rest of the block is zero.
      check_zero_tail(walk, "*temp == 0");
      break;
    }
    const uint32_t action_size = walk.read_u32("action size");
    VELMAR_CHECK(action_size >= 8 && (action_size % 4) == 0, "action_size >= 8 && (action_size % 4) == 0");
    VELMAR_CHECK(uint64_t(index) + action_size <= block.size, "(index + action_size) <= block.size");
    walk.seek(index, "action");
    velmar::byte_cursor action = walk.sub(action_size, "action");
    if (code != SECTOR_GROUP_ACTION && code != SETUP_DECOMP_ACTION && code != HPS_DOWNLOAD_ACTION) continue;

    // The header every governed action shares.
    VELMAR_CHECK(action_size >= velmar::aes_action::header_size, "action_size >= 24");
    action.seek(velmar::aes_action::block_count_at, "block count");
    const uint32_t block_count = action.read_u32("block count");
    VELMAR_CHECK(block_count > 0, "block_count > 0");
    action.seek(velmar::aes_action::aes_flag_at, "AES flag");
    const uint32_t aes = action.read_u32("AES flag");
    VELMAR_CHECK(aes == 0 || aes == 1, "aes == 0 || aes == 1");
    VELMAR_BITSTREAM_AES_INFO* record = nullptr;
    if (aes_info != nullptr) {
      aes_info->push_back(VELMAR_BITSTREAM_AES_INFO{});
      record = &aes_info->back();
      record->aes = aes == 1;
      record->block_count = block_count;
      record->pointer = block.data + index;  // index + action_size lies inside the block (checked above)
      record->action_code = code;
    }
    if (code == SECTOR_GROUP_ACTION) {
      reserve += walk_sector_group(action, block_count, aes, map_growth, record);
    } else if (code == SETUP_DECOMP_ACTION) {
      reserve += walk_setup_decomp(action, aes, record);
    } else {
      reserve += walk_hps_download(action, aes, record);
    }
  }
  VELMAR_CHECK(walk.empty(), "index == block.size");
  return reserve;
}

VELMAR_BISTREAM_BLOCK_TYPE VELMAR_BITSTREAM_FORMAT::retrieve_next_block_info(
    const uint8_t* data, uint32_t BLOCK_SIZE, std::vector<const uint8_t*>& hash_pointers, uint32_t HASH_BYTE,
    uint32_t& firmware_blocks, uint32_t& upgrade_blocks, uint32_t& key_blocks, uint32_t& key_challenge_blocks,
    std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info) {
  static const uint32_t FIXED_ACTION = action_code("FIXED_ACTION");
  static const uint32_t UPGRADE_ACTION = action_code("UPGRADE_ACTION");
  static const uint32_t KEYS_ACTION = action_code("KEYS_ACTION");
  static const uint32_t KEY_CHALLENGE_ACTION = action_code("KEY_CHALLENGE_ACTION");
  VELMAR_CHECK(data != nullptr && (BLOCK_SIZE % 4) == 0, "data != NULL && BLOCK_SIZE >= 0 && (BLOCK_SIZE % 4) == 0");
  VELMAR_CHECK(firmware_blocks == 0, "firmware_blocks == 0");
  VELMAR_CHECK(upgrade_blocks == 0, "upgrade_blocks == 0");
  VELMAR_CHECK(key_blocks == 0, "key_blocks == 0");
  VELMAR_CHECK(key_challenge_blocks == 0, "key_challenge_blocks == 0");
  VELMAR_CHECK(aes_info.size() == 0, "aes_info.size() == 0");
  velmar::byte_cursor cursor(data, BLOCK_SIZE, "bitstream block");
  const uint32_t code = cursor.read_u32("action code");
  const uint32_t size = cursor.read_u32("action size");
  VELMAR_CHECK(size <= BLOCK_SIZE, "size <= BLOCK_SIZE");

  VELMAR_BISTREAM_BLOCK_TYPE result;
  if (code == FIXED_ACTION) {
    cursor.seek(12, "firmware block count");
    firmware_blocks = cursor.read_u32("firmware block count");
    VELMAR_CHECK(HASH_BYTE == 32 || HASH_BYTE == 48, "HASH_BYTE == 32 || HASH_BYTE == 48");
    // The digest table is read later through these pointers: it must lie in the block.
    VELMAR_CHECK_F(24 + uint64_t(firmware_blocks) * HASH_BYTE <= BLOCK_SIZE,
                   "FIXED_ACTION lists %u firmware block digests of %u bytes from byte 24, past the block size of %u",
                   static_cast<unsigned>(firmware_blocks), static_cast<unsigned>(HASH_BYTE),
                   static_cast<unsigned>(BLOCK_SIZE));
    std::vector<const uint8_t*> pointers;
    cursor.seek(24, "firmware block digest");
    for (uint32_t i = 0; i < firmware_blocks; ++i) pointers.push_back(cursor.take(HASH_BYTE, "firmware block digest"));
    hash_pointers.insert(hash_pointers.begin(), pointers.begin(), pointers.end());
    return VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK;
  } else if (code == UPGRADE_ACTION) {
    upgrade_blocks = cursor.read_u32("upgrade block count");
    VELMAR_CHECK(upgrade_blocks > 0, "upgrade_blocks > 0");
    result = VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK;
  } else if (code == KEYS_ACTION) {
    VELMAR_CHECK(size == velmar::keys_action::action_size, "size == 32");
    key_blocks = 1;
    result = VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK;
  } else if (code == KEY_CHALLENGE_ACTION) {
    VELMAR_CHECK(size == velmar::key_challenge_action::action_size, "size == 32");
    key_challenge_blocks = 1;
    result = VELMAR_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK;
  } else {
    VELMAR_BITSTREAM_BLOCK temp(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, BLOCK_SIZE, const_cast<uint8_t*>(data), false,
                                "");
    analyze_aes_info(temp, false, &aes_info);
    return VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK;
  }
  cursor.seek(size, "zero tail");
  check_zero_tail(cursor, "data[size] == 0");
  return result;
}

// ---------------------------------------------------------------------------
// Debug text dump of blocks: captions by block type, fixed comments of CMF and
// CERT descriptors, main-descriptor fields from the family's parameter data,
// signature descriptors with their key chains checked, and the annotators of
// action and hash blocks. Dumps are also made of bitstreams read from outside.

namespace {

namespace cmf_image = velmar::cmf_image;
namespace cert_image = velmar::cert_image;
namespace sd = velmar::signature_descriptor;
namespace chain = velmar::signature_chain;

// Device identity k (from 0) of a CERT descriptor.
constexpr uint32_t cert_identity_at(uint32_t k) {
  return cert_image::device_identities_at + k * cert_image::device_identity_size;
}

// Fixed comments of the first 4 KB of CMF and CERT descriptors (byte offset, text).
const std::vector<std::pair<uint32_t, const char*>> kCmfDescriptorComments = {
    {cmf_image::magic_at, "MAGIC_NUMBER"},
    {cmf_image::format_at, "FORMAT_VERSION"},
    {cmf_image::flags_at, "FLAGS"},
    {cmf_image::creation_date_at, "CREATION_DATE"},
    {cmf_image::checksum_at, "CHECKSUM"},
    {cmf_image::tool_info_at, "TOOL_INFO"},
    {cmf_image::ssbl_size_at, "SSBL_CODE_SIZE"},
    {cmf_image::ssbl_address_at, "SSBL_CODE_ADDR"},
    {cmf_image::ssbl_offset_at, "SSBL_CODE_OFFSET"},
    {cmf_image::ssbl_key_id_at, "SSBL_CODE_KEY_ID"},
    {cmf_image::ssbl_crc_at, "SSBL_CODE_CRC32"},
    {cmf_image::ssbl_sha_type_at, "SHA_TYPE"},
    {cmf_image::ssbl_digest_at, "SSBL_CODE_SHA_384"},
    {cmf_image::jtag_id_at, "JTAGID_VALUE"},
    {cmf_image::jtag_mask_at, "JTAGID_MASK"},
    {cmf_image::crc_at, "CRC32"},
    {cmf_image::checksum2_at, "CHECKSUM"},
    {cmf_image::sha_type_at, "SHA_TYPE"},
    {cmf_image::digest_at, "SHA_384"}};
const std::vector<std::pair<uint32_t, const char*>> kCertDescriptorComments = {
    {cert_image::magic_at, "MAGIC_NUMBER"},
    {cert_image::public_flag_at, "PUBLIC_VERSION"},
    {cert_image::size_at, "SIZE"},
    {cert_image::type_at, "TYPE"},
    {cert_image::version_at, "VERSION"},
    {cert_image::flags_at, "FLAGS"},
    {cert_image::device_identity_count_at, "Number of DEVICE_IDENTITY"},
    {cert_image::uid_at, "UID"},
    {cert_image::root_key_hash_at, "ENGINEERING_ROOT_KEY_HASH"},
    {cert_identity_at(0), "DEVICE_IDENTITY #1"},
    {cert_identity_at(1), "DEVICE_IDENTITY #2"},
    {cert_identity_at(2), "DEVICE_IDENTITY #3"},
    {cert_identity_at(3), "DEVICE_IDENTITY #4"},
    {cert_identity_at(4), "DEVICE_IDENTITY #5"},
    {cert_identity_at(5), "DEVICE_IDENTITY #6"},
    {cert_identity_at(6), "DEVICE_IDENTITY #7"},
    {cert_identity_at(7), "DEVICE_IDENTITY #8"},
    {cert_image::crc_at, "CRC32"}};

// Main-descriptor field id without a comment of its own.
constexpr uint32_t kUnnamedFieldIds[] = {358, 359};
constexpr uint32_t kMainDescriptorBlockId = 47;
constexpr uint32_t kMainDescriptorDynamicId = 29;

struct curve_kind {
  uint32_t magic;
  const char* name;
  uint32_t size;
  bool single_root;
};
constexpr curve_kind kCurves[] = {{chain::curve_prime256v1, "secp256r1/prime256v1", 32, true},
                                  {chain::curve_secp384r1, "secp384r1", 48, true},
                                  {chain::curve_brainpool_p384r1, "brainpoolP384r1", 48, false},
                                  {chain::curve_sm2, "sm2", 32, false},
                                  {chain::curve_brainpool_p256r1, "brainpoolP256r1", 32, false}};

velmar::tracked_ptr<std::string[]> fixed_comments(const std::vector<std::pair<uint32_t, const char*>>& table) {
  auto comments = velmar::adopt_tracked_array(VELMAR_COMMON::create_comment_array(_4K_SIZE_));
  for (const auto& [offset, text] : table) comments[offset] = text;
  return comments;
}

// Reads a u32 of the block at a byte offset (bounded).
uint32_t block_u32(const uint8_t* data, size_t size, uint64_t offset, const char* field) {
  velmar::byte_cursor in(data, size, "debug block");
  VELMAR_CHECK_F(offset <= size, "debug block: %s at offset %llu is past the end (size %zu)", field,
                 static_cast<unsigned long long>(offset), size);
  in.seek(static_cast<size_t>(offset), field);
  return in.read_u32(field);
}

// Labels and checks of one signature descriptor's key chains.
class signature_walk {
 public:
  signature_walk(const uint8_t* data, std::string* comments, bool single_root)
      : m_data(data), m_comments(comments), m_single_root(single_root), m_tracking(_4K_SIZE_ / 8, false) {}

  uint32_t u32(uint64_t offset, const char* field) { return block_u32(m_data, _4K_SIZE_, offset, field); }
  void label(uint64_t offset, const std::string& text) {
    VELMAR_CHECK_F(offset < _4K_SIZE_, "signature descriptor: comment at %llu is outside the block",
                   static_cast<unsigned long long>(offset));
    m_comments[offset] = text;
  }

  void chain(uint32_t entries, uint32_t offset) {
    m_curve = 0;
    m_curve_size = 0;
    for (uint32_t entry = 0; !m_single_root || entry < entries; ++entry) {
      VELMAR_CHECK(offset >= sd::chain_area_start && offset < sd::chain_area_end,
                   "offset >= 0x60 && offset < (0x60+3744)");
      bool last = walk_entry(entry, entries, offset);
      if (last) break;
    }
  }

 private:
  // Labels one entry at `offset` and moves `offset` past it; true after a block-0 entry.
  bool walk_entry(uint32_t entry, uint32_t entries, uint32_t& offset) {
    using MEM_DETAIL::stl_raw_sprintf;
    std::string prefix = stl_raw_sprintf("Entry #%d - ", entry);
    uint32_t magic = u32(offset + chain::entry_magic_at, "entry magic");
    uint32_t length = u32(offset + chain::entry_length_at, "entry length");
    uint32_t data_length = u32(offset + chain::entry_data_length_at, "entry data length");
    uint32_t signature_length = u32(offset + chain::entry_signature_length_at, "entry signature length");
    uint32_t sha_length = u32(offset + chain::entry_sha_length_at, "entry hash length");
    uint32_t root_hash_select_or_reserved = u32(offset + chain::entry_root_hash_select_at, "entry root hash select");
    VELMAR_CHECK(length > 0 && (length % 8) == 0 && length <= chain::max_size,
                 "length > 0 && (length % 8) == 0 && length <= 3744");
    VELMAR_CHECK((uint64_t(offset) + length) <= _4K_SIZE_, "(offset + length) <= _4K_SIZE_");
    for (uint32_t k = offset; k < offset + length; k += 8) {
      VELMAR_CHECK(k >= sd::chain_area_start && k < sd::chain_area_end && !m_tracking[k / 8],
                   "tracking[k/8]");
      m_tracking[k / 8] = true;
    }
    VELMAR_CHECK((data_length % 4) == 0 && (signature_length % 4) == 0 && (sha_length % 4) == 0,
                 "(data_length % 4) == 0 && (signature_length % 4) == 0 && (sha_length % 4) == 0");
    VELMAR_CHECK((uint64_t(chain::entry_header_size) + data_length + signature_length + sha_length) == length,
                 "(0x18 + data_length + signature_length + sha_length) == length");
    if (entry == 0) {
      VELMAR_CHECK(root_hash_select_or_reserved <= 5,
                   "root_hash_select_or_reserved >= 0 && root_hash_select_or_reserved <= 5");
    } else {
      VELMAR_CHECK(root_hash_select_or_reserved == 0, "root_hash_select_or_reserved == 0");
    }
    uint32_t data_offset = offset + chain::entry_header_size;
    bool block0 = false;
    if (entry == 0) {
      uint32_t root_magic = m_single_root ? chain::single_root_entry_magic : chain::multi_root_entry_magic;
      VELMAR_CHECK_F(magic == root_magic, "Root entry magic number 0x%08X, expected 0x%08X", magic, root_magic);
      label(offset, prefix + "Root Magic Number");
      root_data(prefix, data_offset, data_length);
    } else if (magic == chain::public_key_entry_magic) {
      VELMAR_CHECK(!m_single_root || entry < (entries - 1), "!is_single_root_family || entry < (entries - 1)");
      label(offset, prefix + "Public Key Magic Number");
      VELMAR_CHECK(data_length >= chain::key_record_header_size, "offset == end_offset");
      uint32_t end = key_record(prefix, data_offset, false, false);
      VELMAR_CHECK(end == data_offset + data_length, "offset == end_offset");
    } else if (magic == chain::block0_entry_magic || magic == chain::cancelable_block0_entry_magic) {
      VELMAR_CHECK(!m_single_root || entry == (entries - 1), "!is_single_root_family || entry == (entries - 1)");
      label(offset,
            prefix + (magic == chain::block0_entry_magic ? "Block0 Magic Number" : "Cancelable Block0 Magic Number"));
      block0 = true;
    } else {
      VELMAR_FAIL_F("Entry #%d: unknown entry magic number 0x%08X", entry, magic);
    }
    // The root entry carries data only; every later entry is signed.
    if (entry != 0 || signature_length != 0) signature(prefix, data_offset + data_length, signature_length);
    if (sha_length != 0) label(data_offset + data_length + signature_length, prefix + "SHA value");
    offset += length;
    return block0;
  }

  // The root entry's data: two words, then its public-key records.
  void root_data(const std::string& prefix, uint32_t start, uint32_t data_length) {
    VELMAR_CHECK(data_length >= chain::root_records_at + chain::key_record_header_size, "offset == end_offset");
    label(start + chain::root_public_key_hash_at, prefix + "Data to be signed - Hash over public key");
    uint32_t selection = u32(start + chain::root_key_selection_at, "root selection");
    if (m_single_root) VELMAR_CHECK(selection == 0, "get_dword(&data[offset + 4]) == 0");
    uint32_t offset = start + chain::root_records_at;
    uint32_t end_offset = start + data_length;
    bool hit_root_selection = m_single_root;
    uint32_t chain_curve = 0;
    while (offset < end_offset) {
      if (!m_single_root && offset - (start + chain::root_records_at) == selection) hit_root_selection = true;
      bool selected = !m_single_root && offset - (start + chain::root_records_at) == selection;
      if (!m_single_root) m_curve = 0;  // the root records of a multi-root chain may differ
      offset = key_record(prefix, offset, true, true);
      if (selected || m_single_root) chain_curve = m_curve;
    }
    VELMAR_CHECK(offset == end_offset, "offset == end_offset");
    VELMAR_CHECK(hit_root_selection, "hit_root_selection");
    m_curve = chain_curve;
    m_curve_size = curve_of(chain_curve).size;
  }

  static const curve_kind& curve_of(uint32_t magic) {
    for (const auto& c : kCurves) {
      if (c.magic == magic) return c;
    }
    VELMAR_FAIL_F("Unknown curve magic number 0x%08X", magic);
  }

  // One public-key record at `offset`; returns the offset after it.
  uint32_t key_record(const std::string& prefix, uint32_t offset, bool root, bool root_entry) {
    uint32_t magic = u32(offset + chain::key_magic_at, "public key magic");
    uint32_t expected = m_single_root ? chain::single_root_key_magic : chain::multi_root_key_magic;
    VELMAR_CHECK_F(magic == expected, "Public key magic number 0x%08X, expected 0x%08X", magic, expected);
    label(offset, prefix + "Public key Magic number" + (m_single_root && root ? " (only XY is hashed)" : ""));
    if (m_single_root) {
      label(offset + chain::key_x_size_at, prefix + "Public Key X Size");
      label(offset + chain::key_y_size_at, prefix + "Public Key Y Size");
    } else {
      label(offset + chain::key_x_size_at, prefix + (root_entry ? "Fuse Enablement" : "Reserved"));
      label(offset + chain::key_y_size_at, prefix + (root_entry ? "Contribution" : "Reserved"));
    }
    uint32_t curve_magic = u32(offset + chain::key_curve_magic_at, "curve magic");
    const curve_kind& curve = curve_of(curve_magic);
    VELMAR_CHECK_F(!m_single_root || curve.single_root, "Unknown curve magic number 0x%08X", curve_magic);
    VELMAR_CHECK_F(m_curve == 0 || m_curve == curve_magic,
                   "Mix of curve type, previous detected curve is 0x%08X, current detected curve is 0x%08X", m_curve,
                   curve_magic);
    m_curve = curve_magic;
    label(offset + chain::key_curve_magic_at,
          prefix + MEM_DETAIL::stl_raw_sprintf("Curve Magic number - %s", curve.name));
    label(offset + chain::key_permission_at, prefix + "Public key permission");
    label(offset + chain::key_cancel_id_at, prefix + "Public key cancellation");
    label(offset + chain::key_point_at, prefix + "X");
    label(offset + chain::key_point_at + curve.size, prefix + "Y");
    return offset + chain::key_record_header_size + 2 * curve.size;
  }

  void signature(const std::string& prefix, uint32_t offset, uint32_t signature_length) {
    VELMAR_CHECK(m_curve_size == 32 || m_curve_size == 48, "curve_size == 32 || curve_size == 48");
    VELMAR_CHECK((chain::signature_header_size + (2 * m_curve_size)) == signature_length,
                 "(16 + (2 * curve_size)) == signature_length");
    VELMAR_CHECK(u32(offset + chain::signature_magic_at, "signature magic") == chain::signature_magic,
                 "get_dword(&data[offset]) == 0x74881520");
    label(offset + chain::signature_magic_at, prefix + "Magic number - Signature over data");
    uint32_t r_size = u32(offset + chain::signature_r_size_at, "R size");
    uint32_t s_size = u32(offset + chain::signature_s_size_at, "S size");
    if (m_single_root) {
      label(offset + chain::signature_r_size_at, prefix + "Signature R Size");
      label(offset + chain::signature_s_size_at, prefix + "Signature S Size");
    } else {
      VELMAR_CHECK(r_size == 0 && s_size == 0, "get_dword(&data[offset + 4]) == 0 && get_dword(&data[offset + 8]) == 0");
      label(offset + chain::signature_r_size_at, prefix + "Reserved");
      label(offset + chain::signature_s_size_at, prefix + "Reserved");
    }
    uint32_t hash_magic = u32(offset + chain::signature_hash_magic_at, "signature hash magic");
    const char* hash = hash_magic == chain::hash_sha256   ? "SHA256"
                       : hash_magic == chain::hash_sha384 ? "SHA384"
                       : hash_magic == chain::hash_sha512 ? "SHA512"
                                                          : nullptr;
    VELMAR_CHECK(hash != nullptr,
                 "signature_hash_magic == 0x00113305 || signature_hash_magic == 0x30548820 || signature_hash_magic == "
                 "0x46652138");
    label(offset + chain::signature_hash_magic_at, prefix + hash);
    label(offset + chain::signature_rs_at, prefix + "R");
    label(offset + chain::signature_rs_at + m_curve_size, prefix + "S");
  }

  const uint8_t* m_data;
  std::string* m_comments;
  bool m_single_root;
  std::vector<bool> m_tracking;
  uint32_t m_curve = 0;
  uint32_t m_curve_size = 0;
};

const char* ordinal(uint32_t k) {
  static const char* const names[] = {"1st", "2nd", "3rd", "4th", "5th", "6th", "7th", "8th"};
  return names[k];
}

}  // namespace

std::string* VELMAR_BITSTREAM_FORMAT::debug_signature_bitstream(const uint8_t* data, const std::string& what,
                                                                const std::string& family) {
  using MEM_DETAIL::stl_raw_sprintf;
  VELMAR_CHECK(data != nullptr, "data != NULL");
  bool single_root = ZUL_COMMON::compare_strings(family, {"braskel"});
  auto comments = velmar::adopt_tracked_array(VELMAR_COMMON::create_comment_array(_4K_SIZE_));
  comments[sd::digest_at] = "SHA384 Hash over " + what + " descriptor block";
  comments[sd::crc_at] = "CRC32";
  signature_walk walk(data, comments.get(), single_root);
  uint32_t chains = single_root ? sd::braskel_chain_slots : sd::chain_slots;
  for (uint32_t k = 0; k < chains; ++k) {
    uint32_t entries = 0;
    uint32_t offset = 0;
    if (single_root) {
      const uint32_t slot = sd::chain_table_at + sd::braskel_chain_slot_size * k;
      entries = walk.u32(slot, "chain entries");
      offset = walk.u32(slot + sd::braskel_chain_offset_in_slot, "chain offset");
      comments[slot] = stl_raw_sprintf("%s signature chain - number of entries", ordinal(k));
      comments[slot + sd::braskel_chain_offset_in_slot] =
          stl_raw_sprintf("%s signature chain - first entry offset", ordinal(k));
    } else {
      const uint32_t slot = sd::chain_table_at + sd::chain_slot_size * k;
      offset = walk.u32(slot, "chain offset");
      comments[slot] = stl_raw_sprintf("%s signature chain - first entry offset", ordinal(k));
    }
    if (offset == 0) {
      if (single_root) VELMAR_CHECK(entries == 0 && offset == 0, "entries == 0 && offset == 0");
      continue;
    }
    if (single_root) VELMAR_CHECK(int(entries) >= 2, "int(entries) >= 2");
    walk.chain(entries, offset);
  }
  return velmar::hand_over(comments);
}

std::string* VELMAR_BITSTREAM_FORMAT::get_pcf_main_descriptor(const std::string& family) {
  VELMAR_CHECK(VELMAR_COMMON_DEV::supported_family_base_flow(family, "braskel"),
               "VELMAR_COMMON_DEV::supported_family_base_flow(family, \"braskel\")");
  std::unique_ptr<NPCF_INFO> pcf_info(NPCF_DATA_SERVER::keldran_get_npcf_info(family + "_family", false, false, true));
  VELMAR_CHECK(pcf_info != nullptr, "pcf_info != NULL");
  const NPCF_FAMILY_INFO* family_info = pcf_info->get_family_info();
  VELMAR_CHECK(family_info != nullptr, "family_info != NULL");
  const NPCF_BLOCK_LIST* block_list = family_info->get_block_list();
  auto iter = std::find_if(block_list->begin(), block_list->end(),
                           [](const NPCF_BLOCK* b) { return b->get_id() == kMainDescriptorBlockId; });
  VELMAR_CHECK(iter != block_list->end(), "iter != block_list->end()");
  VELMAR_CHECK((*iter)->get_length() == (_4K_SIZE_ / 4), "block->get_length() == (_4K_SIZE_/4)");
  const NPCF_DYNAMIC_LIST* dyn_list = (*iter)->get_dynamic_list();
  VELMAR_CHECK(dyn_list != nullptr && dyn_list->size() > 0, "dyn_list != NULL && dyn_list->size() > 0");
  auto dyn_iter = std::find_if(dyn_list->begin(), dyn_list->end(),
                               [](const NPCF_DYNAMIC* d) { return d->get_id() == kMainDescriptorDynamicId; });
  VELMAR_CHECK(dyn_iter != dyn_list->end(), "dyn_iter != dyn_list->end()");
  VELMAR_CHECK((*dyn_iter)->get_length() == (_4K_SIZE_ * 8), "(*dyn_iter)->get_length() == (_4K_SIZE_ * 8)");
  const NPCF_OPTION_BIT_LIST* ob_list = (*dyn_iter)->get_option_bit_list();
  VELMAR_CHECK(ob_list != nullptr, "ob_list != NULL");
  auto comments = velmar::adopt_tracked_array(VELMAR_COMMON::create_comment_array(_4K_SIZE_ * 8));
  constexpr size_t field_count = std::size(VELMAR_MAIN_DESCRIPTOR_FIELD_NAMES);
  for (const NPCF_OPTION_BIT* bit : *ob_list) {
    VELMAR_CHECK(bit->get_bit_offset() == 0, "(*ob_iter)->get_bit_offset() == 0");
    VELMAR_CHECK_F(bit->get_bit_index() < _4K_SIZE_ * 8, "Option bit %u at bit %u is outside the main descriptor",
                   bit->get_id(), bit->get_bit_index());
    VELMAR_CHECK(comments[bit->get_bit_index()].empty(), "comments[(*ob_iter)->get_bit_index()].empty()");
    if (std::find(std::begin(kUnnamedFieldIds), std::end(kUnnamedFieldIds), bit->get_id()) !=
        std::end(kUnnamedFieldIds)) {
      continue;
    }
    VELMAR_CHECK_F(bit->get_id() < field_count, "Option bit id %u has no main-descriptor field name (%zu names)",
                   bit->get_id(), field_count);
    comments[bit->get_bit_index()] = VELMAR_MAIN_DESCRIPTOR_FIELD_NAMES[bit->get_id()];
  }
  VELMAR_CHECK(comments != nullptr, "comments != NULL");
  return velmar::hand_over(comments);
}

namespace {

// Decodes the values of the named main-descriptor fields into their comments
// and labels the slot tables.
void decode_main_descriptor(const uint8_t* data, std::string* comments) {
  using MEM_DETAIL::stl_raw_sprintf;
  uint32_t provided_table = 0;
  uint32_t used_table = 0;
  uint32_t pause_point_table = 0;
  auto value = [&](uint32_t bit, uint32_t extra = 0) { return block_u32(data, _4K_SIZE_, bit / 8 + extra, "field"); };
  auto value16 = [&](uint32_t bit) {
    velmar::byte_cursor in(data, _4K_SIZE_, "main descriptor");
    in.seek(bit / 8, "table offset");
    return in.read_u16("table offset");
  };
  auto taskels = [](uint32_t v, const char* row, bool mask) {
    auto info = [&](uint32_t part) {
      return mask ? VELMAR_COMMON_DEV::get_taskel_mask_info(part) : VELMAR_COMMON_DEV::get_taskel_name_info(part);
    };
    return stl_raw_sprintf("[Taskel %sy0 %s], [Taskel %sy1 %s], [Taskel %sy2 %s]", row, info(v & 0x3FF).c_str(), row,
                           info((v >> 10) & 0x3FF).c_str(), row, info((v >> 20) & 0x3FF).c_str());
  };
  for (uint32_t i = 0; i < _4K_SIZE_ * 8; ++i) {
    std::string& c = comments[i];
    if (c.empty()) continue;
    if (c == "SECTION_TYPE") {
      VELMAR_CHECK((i % 8) == 0, "(i % 8) == 0");
      velmar::byte_cursor in(data, _4K_SIZE_, "main descriptor");
      in.seek(i / 8, "SECTION_TYPE");
      const uint8_t* text = in.take(std::min<size_t>(4, in.remaining()), "SECTION_TYPE");
      c = stl_raw_sprintf("%s (%s)", c.c_str(),
                          ZUL_COMMON::get_null_termination_string(text, static_cast<uint32_t>(
                                                                            std::min<size_t>(4, _4K_SIZE_ - i / 8)))
                              .c_str());
    } else if (c == "TOOL_VERSION") {
      uint32_t version = value(i);
      VELMAR_CHECK((version & 0x00F00000) == 0 && (version & 0x0000F000) == 0,
                   "(version & 0x00F00000) == 0 && (version & 0x0000F000) == 0");
      uint32_t full = ((((version & 0xF00) << 4) | (version & 0xF0000)) << 4) | (version & 0xFF000000);
      c = stl_raw_sprintf("%s (%s)", c.c_str(), ZUL_COMMON::get_keldran_full_version_string(full).c_str());
    } else if (c == "TOOL_BUILD_NUMBER") {
      c = stl_raw_sprintf("%s (Build %d)", c.c_str(), value(i));
    } else if (c == "COMPATIBLE_ID0_VALUE" || c == "COMPATIBLE_ID0_MASK" || c == "COMPATIBLE_ID1_VALUE" ||
               c == "COMPATIBLE_ID1_MASK") {
      bool mask = c.find("MASK") != std::string::npos;
      const char* row = c.find("ID0") != std::string::npos ? "x0" : "x1";
      c = stl_raw_sprintf("%s (%s)", c.c_str(), taskels(value(i), row, mask).c_str());
    } else if (c == "PAUSE_POINT_TABLE_OFFSET") {
      pause_point_table = value16(i);
    } else if (c == "PROVIDED_SLOT_TABLE_OFFSET") {
      provided_table = value16(i);
    } else if (c == "USED_SLOT_TABLE_OFFSET") {
      used_table = value16(i);
    } else if (c == "OPN_ENUM") {
      uint32_t w = value(i);
      uint32_t form = w >> 30;
      if (form == 0) {
        std::string part = w == 0 ? std::string() : ZULDEV_MGR::get_opn(w - 1);
        if (part.empty()) part = "Unknown";
        c = stl_raw_sprintf("%s (Enum: %d, Part: %s)", c.c_str(), w, part.c_str());
      } else if (form == 1) {
        uint64_t hash = (uint64_t(value(i, 4) & 0xFFFFC000) << 16) | (w & 0x3FFFFFFF);
        std::string part = ZULDEV_MGR::get_opn_from_hash(hash);
        if (part.empty()) part = "Unknown";
        c = stl_raw_sprintf("OPN_HASH (Hash: 0x%04X%08X, Part: %s)", static_cast<uint32_t>(hash >> 32),
                            static_cast<uint32_t>(hash), part.c_str());
      } else {
        c = "Do not know how to interpret OPN ID";
      }
    } else if (c == "OPN_ENUM0" || c == "OPN_ENUM_REVISION") {
      c.clear();
    }
  }
  auto empty_at = [&](uint32_t byte) { return comments[byte << 3].empty(); };
  // The slot tables in their own fields, or at the offsets the descriptor names.
  constexpr uint32_t provided_field = velmar::main_descriptor::provided_slot_table_field_at;
  constexpr uint32_t used_field = velmar::main_descriptor::used_slot_table_field_at;
  constexpr uint32_t pause_point_field = velmar::main_descriptor::pause_point_table_field_at;
  if (provided_table == 0 || (provided_table == provided_field && (used_table == 0 || used_table == used_field))) {
    if (!(provided_table == 0 && used_table != 0 && used_table != used_field)) {
      VELMAR_CHECK(empty_at(provided_field), "comments[1024 << 3].empty()");
      VELMAR_CHECK(empty_at(used_field), "comments[2048 << 3].empty()");
      comments[provided_field << 3] = "PROVIDED_SLOT_TABLE";
      comments[used_field << 3] = "USED_SLOT_TABLE";
      return;
    }
  } else {
    VELMAR_CHECK_F(provided_table < _4K_SIZE_, "PROVIDED_SLOT_TABLE_OFFSET %u is outside the main descriptor",
                   provided_table);
    VELMAR_CHECK(empty_at(provided_table) ||
                     (pause_point_table == 0 && provided_table == pause_point_field &&
                      comments[provided_table << 3] == "PAUSE_POINT_TABLE"),
                 "comments[provided_table << 3].empty() || (pause_point_table == 0 && provided_table == 816 && "
                 "comments[provided_table << 3] == \"PAUSE_POINT_TABLE\")");
    comments[provided_table << 3] = "PROVIDED_SLOT_TABLE";
  }
  if (used_table != 0) {
    VELMAR_CHECK_F(used_table < _4K_SIZE_, "USED_SLOT_TABLE_OFFSET %u is outside the main descriptor", used_table);
    VELMAR_CHECK(empty_at(used_table) ||
                     (pause_point_table == 0 && used_table == pause_point_field &&
                      comments[used_table << 3] == "PAUSE_POINT_TABLE"),
                 "comments[used_table << 3].empty() || (pause_point_table == 0 && used_table == 816 && "
                 "comments[used_table << 3] == \"PAUSE_POINT_TABLE\")");
    comments[used_table << 3] = "USED_SLOT_TABLE";
  }
}

}  // namespace

void VELMAR_BITSTREAM_FORMAT::debug_bitstream(FILE* file, VELMAR_BITSTREAM_BLOCK& block, uint32_t& block_number,
                                              uint32_t hash_size, const std::string& family,
                                              VELMAR_COMMON::sector_name_fn fn, void* context) {
  using MEM_DETAIL::stl_raw_sprintf;
  VELMAR_CHECK(block.size > 0 && (block.size % _4K_SIZE_) == 0, "block.size > 0 && (block.size % _4K_SIZE_) == 0");
  VELMAR_CHECK(block.data != nullptr, "block.data != NULL");
  const bool base_flow = !family.empty() && VELMAR_COMMON_DEV::supported_family_base_flow(family, "braskel");
  auto print = [&](const uint8_t* data, velmar::tracked_ptr<std::string[]> comments, const char* caption,
                   bool bit_mode = false) {
    VELMAR_COMMON::print_debug_bitstream(file, comments.get(), bit_mode ? _4K_SIZE_ * 8 : _4K_SIZE_, data,
                                         stl_raw_sprintf(caption, block_number), bit_mode);
    ++block_number;
  };
  auto none = [] { return velmar::tracked_ptr<std::string[]>(); };
  const uint8_t* data = block.data;
  const uint32_t type = block.type;

  if (type == VELMAR_CPU_BISTREAM_CMF_BLOCK || type == velmar::cert_image_block_type) {
    VELMAR_CHECK(block.routing == FBGEN_BLOCK_ROUTING_TYPE1 && !block.hashable,
                 "block.routing == FBGEN_BLOCK_ROUTING_TYPE1 && !block.hashable");
    bool cmf = type == VELMAR_CPU_BISTREAM_CMF_BLOCK;
    if (cmf) {
      VELMAR_CHECK_F(block.size > 2 * _4K_SIZE_, "A CMF block must be larger than %u bytes, but it has %u bytes",
                     2 * _4K_SIZE_, block.size);
    } else {
      VELMAR_CHECK(block.size == cert_image::size, "block_size == (2 * _4K_SIZE_)");
    }
    print(data, base_flow ? fixed_comments(cmf ? kCmfDescriptorComments : kCertDescriptorComments) : none(),
          cmf ? "Block #%d (CMF Descriptor) - Routing: CPU" : "Block #%d (CERT Descriptor) - Routing: CPU");
    // The signature block is the second 4 KB block of both (cmf_image::signature_block_at,
    // cert_image::signature_block_at).
    print(data + _4K_SIZE_,
          velmar::adopt_tracked_array(debug_signature_bitstream(data + _4K_SIZE_, cmf ? "CMF" : "CERT", family)),
          cmf ? "Block #%d (CMF Signature Descriptor) - Routing: CPU"
              : "Block #%d (CERT Signature Descriptor) - Routing: CPU");
    for (uint32_t at = 2 * _4K_SIZE_; at < block.size; at += _4K_SIZE_) {
      print(data + at, none(), "Block #%d (CMF) - Routing: CPU");
    }
    return;
  }
  VELMAR_CHECK(block.size == _4K_SIZE_, "block.size == _4K_SIZE_");
  auto actions = [&] {
    return velmar::adopt_tracked_array(VELMAR_COMMON::get_action_debug_bitstream(data, hash_size / 4, fn, context, true));
  };
  switch (type) {
    case VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK: {
      VELMAR_CHECK(family.size() > 0, "family.size() > 0");
      VELMAR_CHECK_F(base_flow, "Unsupported family %s", family.c_str());
      auto comments = velmar::adopt_tracked_array(get_pcf_main_descriptor(family));
      decode_main_descriptor(data, comments.get());
      return print(data, std::move(comments), "Block #%d (Main Descriptor) - Routing: CPU", true);
    }
    case 0x00020002:
      return print(data, velmar::adopt_tracked_array(debug_signature_bitstream(data, "Main Descriptor", family)),
                   "Block #%d (Signature Descriptor) - Routing: CPU");
    case 0x00020103:
    case 0x00020004:
      return print(data, actions(), "Block #%d (Firmware action) - Routing: CPU");
    case 0x00020105:
      return print(data, actions(), "Block #%d (Signed Upgrader) - Routing: CPU");
    case 0x00020106:
      return print(data, none(), "Block #%d (Upgrade Signature Descriptor) - Routing: CPU");
    case 0x0002000B:
    case 0x0002010B: {
      std::string* comments = nullptr;
      VELMAR_COMMON::get_hash_block_debug_bitstream(&comments, _4K_SIZE_, data, hash_size);
      return print(data, velmar::adopt_tracked_array(comments), "Block #%d (Hash Block) - Routing: CPU");
    }
    case 0x00020107:
    case 0x00020109:
    case 0x0002010C:
      return print(data, actions(), "Block #%d (Bitstream Action) - Routing: CPU");
    case 0x00000004:
      return print(data, none(), "Block #%d (Firmware) - Routing: DC0");
    case 0x0000010A:
      return print(data, none(), "Block #%d (Key Challenge data) - Routing: DC0");
    case 0x0000010D:
    case 0x0001010D: {
      const char* dc = type == 0x0000010D ? "DC0" : "DC1";
      // The name may come from an analysed file: it is appended, never used as a format.
      std::string caption = stl_raw_sprintf("Block #%d (Data) - Routing: %s", block_number, dc);
      if (!block.name.empty()) caption += " (data => " + block.name + ")";
      VELMAR_COMMON::print_debug_bitstream(file, nullptr, _4K_SIZE_, data, caption, false);
      ++block_number;
      return;
    }
    case 0x0000010E:
      return print(data, none(), "Block #%d (Setup Data) - Routing: DC0");
    case 0x0000010F:
      return print(data, none(), "Block #%d (HPS Data) - Routing: DC0");
    case 0x00010004:
      return print(data, none(), "Block #%d (Firmware) - Routing: DC1");
    case 0x0001010E:
      return print(data, none(), "Block #%d (Setup Data) - Routing: DC1");
    case 0x00030108:
      return print(data, none(), "Block #%d (Key Data) - Routing: KEY");
    default:
      VELMAR_FAIL_F("Unknown bitstream block %08X", type);
  }
}

// ----- data swizzle -----------------------------------------------------------

void VELMAR_BITSTREAM_FORMAT::swizzle_data(uint8_t* data, uint32_t bit0, uint32_t bit1, uint32_t max_bit) {
  VELMAR_CHECK(bit0 < max_bit, "bit0 < max_bit");
  VELMAR_CHECK(bit1 < max_bit, "bit1 < max_bit");
  const bool v0 = ((data[bit0 / 8] >> (bit0 % 8)) & 1) != 0;
  const bool v1 = ((data[bit1 / 8] >> (bit1 % 8)) & 1) != 0;
  // Two differing bits are exchanged by inverting both.
  if (v0 != v1) {
    data[bit0 / 8] ^= static_cast<uint8_t>(1u << (bit0 % 8));
    data[bit1 / 8] ^= static_cast<uint8_t>(1u << (bit1 % 8));
  }
}

void VELMAR_BITSTREAM_FORMAT::copy_data(uint8_t* data, uint32_t src, uint32_t dest, uint32_t count, uint32_t max_bit) {
  for (uint32_t i = 0; i < count; ++i, ++src, ++dest) {
    VELMAR_CHECK(src < max_bit, "src < max_bit");
    VELMAR_CHECK(dest < max_bit, "dest < max_bit");
    const uint8_t mask = static_cast<uint8_t>(1u << (dest % 8));
    if (((data[src / 8] >> (src % 8)) & 1) != 0) {
      data[dest / 8] |= mask;
    } else {
      data[dest / 8] &= static_cast<uint8_t>(~mask);
    }
  }
}

void VELMAR_BITSTREAM_FORMAT::apply_swizzle_data(uint8_t** data, uint32_t size, bool forward, uint32_t selector,
                                                 const std::string& type_name, const std::string& family,
                                                 const std::string& /*unused*/) {
  VELMAR_CHECK(data != nullptr, "data != NULL");
  VELMAR_CHECK((*data) != nullptr, "(* data) != NULL");
  VELMAR_CHECK(size > 0, "size > 0");
  VELMAR_CHECK(!type_name.empty(), "!type_name.empty()");
  const velmar::sector_table table(family, type_name, "Unsupported family (%s) for data swizzling");
  const NPCF_DEVICE_INFO* device_info = &table.device();
  const uint32_t rows = table.single_value(5, selector);
  const uint32_t width = table.single_value(6, selector);
  VELMAR_CHECK_F(static_cast<uint64_t>(rows) * width == size, "%d x %d = %d", static_cast<int>(rows),
                 static_cast<int>(width), static_cast<int>(size));

  const NPCF_ARG_LIST* arg_list = device_info->get_argument_list();
  VELMAR_CHECK(arg_list != nullptr && arg_list->size() > 0, "arg_list != NULL && arg_list->size() > 0");
  const NPCF_ARG* swap_idx_arg = NPCF_MANAGER::search_argument_from_list(32, arg_list, selector);
  VELMAR_CHECK(swap_idx_arg != nullptr, "swap_idx_arg != NULL");
  std::vector<std::vector<uint32_t>> entries;
  const uint32_t arg_width = NPCF_MANAGER::get_uint_arg_list(swap_idx_arg, entries);
  VELMAR_CHECK(arg_width == 2, "arg_width == 2");

  uint8_t* bits = *data;
  auto swap = [&](uint32_t b, uint32_t x, uint32_t y) { swizzle_data(bits, b + x, b + y, size); };
  auto copy2 = [&](uint32_t b, uint32_t s, uint32_t d) { copy_data(bits, b + s, b + d, 2, size); };
  for (uint32_t r = 0; r < rows; ++r) {
    for (const std::vector<uint32_t>& entry : entries) {
      const uint32_t b = r * width + entry[0];
      switch (entry[1]) {
        case 0:
          if (forward) {
            swap(b, 5, 6), swap(b, 3, 6), swap(b, 2, 4), swap(b, 1, 2);
          } else {
            swap(b, 1, 2), swap(b, 2, 4), swap(b, 3, 6), swap(b, 5, 6);
          }
          break;
        case 1:
          forward ? copy2(b, 32, 3) : copy2(b, 3, 32);
          break;
        case 2:
          forward ? copy2(b, 60, 0) : copy2(b, 0, 60);
          break;
        case 3:
          break;
        case 4:
          swap(b, 0, 56), swap(b, 1, 57);
          break;
        case 5:
          if (forward) {
            swap(b, 5, 7), swap(b, 4, 5), swap(b, 3, 4), swap(b, 2, 4), swap(b, 1, 6), swap(b, 0, 4);
          } else {
            swap(b, 0, 4), swap(b, 1, 6), swap(b, 2, 4), swap(b, 3, 4), swap(b, 4, 5), swap(b, 5, 7);
          }
          break;
        default:
          VELMAR_FAIL_F("Unsupported swizzling of type %d", static_cast<int>(entry[1]));
      }
    }
  }
}
