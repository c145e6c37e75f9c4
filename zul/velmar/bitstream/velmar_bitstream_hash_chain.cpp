// velmar_bitstream_hash_chain: the hash-and-route chain of a section. The
// placement walk decides where hash blocks go while counting the SDM's route
// store, the route pass fills each hash block's routes, the digest pass fills
// every digest slot (data blocks on worker threads, hash blocks last to
// first), and the main descriptor gets the first hash block's digest and its
// own routes; also the short digest of a section's blocks.
#include "velmar/bitstream/velmar_bitstream_format.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>

#include "velmar/bitstream/velmar_bitstream_format_detail.h"
#include "velmar/core/velmar_common.h"
#include "velmar/core/velmar_main_descriptor_layout.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/core/velmar_sha_lanes.h"
#include "wux_thr.h"
#include "zul_common.h"
#include "velmar/core/velmar_unit.h"

using namespace velmar::format_detail;

namespace {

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

  // The digests of blocks[low..high) (at most a share) into their slots,
  // as many at a time as the processor hashes side by side.
  void digest_range(size_t low, size_t high, const char* failure) {
    const uint8_t* messages[share] = {};
    uint8_t* out[share] = {};
    for (size_t i = low; i < high;) {
      const uint32_t size = blocks[i]->size;
      size_t n = 0;
      for (; i + n < high && n < share && blocks[i + n]->size == size; ++n) {
        messages[n] = blocks[i + n]->data;
        out[n] = slots[i + n];
      }
      VELMAR_CHECK(velmar::sha_lanes::digests(sha384, messages, out, n, size), failure);
      i += n;
    }
  }
};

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
      const size_t high = count - taken;
      const size_t low = count - std::min(taken + share, count);
      for (size_t i = high; i-- > low;) {
        VELMAR_BITSTREAM_BLOCK* block = work->blocks[i];
        VELMAR_CHECK(block != nullptr, "block != NULL");
        VELMAR_CHECK(block->data != nullptr, "block->data != NULL");
        VELMAR_CHECK(block->size > 0, "block->size > 0");
        VELMAR_CHECK(block->hash_data == nullptr, "block->hash_data == NULL");
      }
      work->digest_range(low, high, "block->hash_data != NULL");
      for (size_t i = high; i-- > low;) work->written(i);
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
    for (const VELMAR_BITSTREAM_BLOCK* block : work.blocks) {
      VELMAR_CHECK(block->data != nullptr && block->size > 0 && block->hash_data == nullptr,
                   "block.data != NULL && block.size > 0 && block.hash_data == NULL");
    }
    for (size_t k = 0; k < work.blocks.size(); k += velmar::hash_chain_digests::share) {
      work.digest_range(k, std::min(work.blocks.size(), k + velmar::hash_chain_digests::share), "block.hash_data != NULL");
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
