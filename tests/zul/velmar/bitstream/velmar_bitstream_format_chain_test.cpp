// The hash-and-route chain: hash-block layout and placement, digests checked
// against an independent SHA computation, the SDM's route store replayed
// block by block, thread-count independence, the main-descriptor words and
// the section hash.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;
using Blocks = std::vector<VELMAR_BITSTREAM_BLOCK>;
using Routes = std::vector<FBGEN_BK_BLOCK_ROUTING>;

constexpr ZUL_COMMON_XML_ENUM SHA256 = ZUL_COMMON_XML_ENUM_SHA_256;
constexpr ZUL_COMMON_XML_ENUM SHA384 = ZUL_COMMON_XML_ENUM_SHA_384;

// Computes the reference digest with OpenSSL, separately from the code under test, so the chain's
// digests are checked against an outside SHA. The output is sized 48 bytes for SHA-384 and 32 for
// SHA-256. The length written to n is not used.
std::vector<uint8_t> sha(const uint8_t* data, size_t size, bool sha384) {
  std::vector<uint8_t> out(sha384 ? 48 : 32);
  unsigned n = 0;
  EXPECT_EQ(EVP_Digest(data, size, out.data(), &n, sha384 ? EVP_sha384() : EVP_sha256(), nullptr), 1);
  return out;
}

// A hash block as the SDM reads it.
struct HashBlock {
  // Absolute position in the block list after chaining, with the two descriptors counted, so the
  // head hash block of a fresh section is at 2.
  size_t index;
  // Digest count, read from the dword at byte 8 of the hash block.
  uint32_t digests;
  // Count of 2-bit routes the block hands to the route store, read from the dword at byte 12.
  uint32_t routes;
  // Bytes in use, from the dword at byte 4; every byte past it must be zero.
  uint32_t size;
};

// Turns on memory tracking for each test, so a refused call, or the fixture itself, can free every
// data and hash buffer a test allocated.
class ChainTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    // Buffers are tracked, so the fixture's clean-up frees data and hash blocks alike.
    VELMAR_SETTING_MGR::set_memory_track(true);
  }

  // Allocates a zeroed, tracked buffer and fills it with a pattern that depends on the seed.
  // Blocks with different seeds then differ, and so do their digests. For example, with seed 1,
  // byte 0 is 131 and byte 256 is (131 + 1792 + 1) & 0xFF = 132.
  uint8_t* buffer(uint32_t size, uint32_t seed) {
    auto* p = new (VELMAR_ZERO_TAG{}) uint8_t[size];
    VELMAR_TRACK_ARRAY(p);
    for (uint32_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>((seed * 131 + i * 7 + (i >> 8)) & 0xFF);
    return p;
  }

  // Main and signature descriptors, then one block per letter: 'h' hashable
  // configuration data (alternating DC0 and DC1), 'u' unhashable fixed data
  // (alternating DC0 and CPU routing).
  Blocks section(const std::string& shape) {
    Blocks blocks;
    blocks.emplace_back(VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, 4096, buffer(4096, 1), false, "");
    blocks.emplace_back(VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK, 4096, buffer(4096, 2), false, "");
    // Starts at 3 because seeds 1 and 2 went to the descriptors. The seed's parity also picks the
    // block type, so the first letter (seed 3, odd) gives DC0.
    uint32_t seed = 3;
    for (char c : shape) {
      VELMAR_BISTREAM_BLOCK_TYPE type;
      if (c == 'h') {
        type = (seed % 2) ? VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK : VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK;
      } else {
        type = (seed % 2) ? VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK : VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK;
      }
      blocks.emplace_back(type, 4096, buffer(4096, seed), false, "data");
      ++seed;
    }
    return blocks;
  }

  static std::string repeat(char c, size_t n) { return std::string(n, c); }

  // Replays a chained section from its first hash block at `first`: every
  // hash block's layout, its digests (the next K hashable blocks, ending at
  // the next hash block), and the SDM's route store fed by the descriptor's
  // routes and each hash block's batch, one route consumed per block.
  std::vector<HashBlock> verify_chain(const Blocks& blocks, size_t first, const Routes& descriptor_routes,
                                      uint32_t max_store, bool sha384, uint32_t max_digests) {
    std::vector<HashBlock> found;
    // Width of one digest slot, which sets where the route area starts.
    const uint32_t hash_byte = sha384 ? 48 : 32;
    // The head of a chain is the one unhashable hash-action block. It is not itself covered by any
    // digest.
    EXPECT_EQ(blocks.at(first).type, VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK);
    // Models the SDM's route store as a FIFO. It is seeded with the routes the descriptor carries,
    // which the returned routes stand for.
    std::deque<uint8_t> store(descriptor_routes.begin(), descriptor_routes.end());
    EXPECT_LE(store.size(), max_store);
    for (size_t i = first; i < blocks.size(); ++i) {
      const VELMAR_BITSTREAM_BLOCK& b = blocks[i];
      // Chaining must leave no block with a pending hash buffer.
      EXPECT_EQ(b.hash_data, nullptr) << "block " << i;
      // The head consumes no route. Every later block, data or hash block alike, takes the oldest
      // route in the store, which must match its own routing.
      if (i > first) {
        // Stops at the first starved block so that one break does not flood the log with follow-on
        // failures.
        if (store.empty()) {
          ADD_FAILURE() << "route store ran dry at block " << i;
          return found;
        }
        EXPECT_EQ(store.front(), b.routing) << "route of block " << i;
        store.pop_front();
      }
      const bool is_hash = b.type == VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK ||
                           b.type == VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK;
      // Only the head may have the unhashable hash-action type. Every later hash block is
      // hashable, so the one before it can digest it.
      EXPECT_EQ(b.type == VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK, i == first) << "block " << i;
      if (!is_hash) continue;
      // Hash-block header: dword 0 is the action code, 4 the size in use, 8 the digest count and
      // 12 the route count. Digests start at byte 16 and routes follow the digests.
      HashBlock h{i, get_dword(b.data + 8), get_dword(b.data + 12), get_dword(b.data + 4)};
      found.push_back(h);
      EXPECT_EQ(get_dword(b.data), 1u) << "HASHES_ACTION code at block " << i;
      EXPECT_LE(h.digests, max_digests);
      // Size is the 16-byte header, plus the digests, plus the routes packed 16 to a dword. For
      // example, 126 SHA-256 digests with 111 routes give 16 + 4032 + ((111+15)/16)*4 = 4076.
      EXPECT_EQ(h.size, 16 + h.digests * hash_byte + ((h.routes + 15) / 16) * 4) << "block " << i;
      for (uint32_t k = h.size; k < b.size; ++k) {
        if (b.data[k] != 0) {
          ADD_FAILURE() << "non-zero byte " << k << " behind the hash action of block " << i;
          break;
        }
      }
      // Digests: the next K hashable blocks, in order.
      size_t j = i + 1;
      for (uint32_t k = 0; k < h.digests; ++k) {
        while (j < blocks.size() && !blocks[j].hashable) ++j;
        // More digest slots than hashable blocks left means the count is wrong. The loop stops
        // here to avoid reading past the list.
        if (j >= blocks.size()) {
          ADD_FAILURE() << "hash block " << i << " lists more digests than blocks follow";
          break;
        }
        // Each digest covers the whole block, recomputed here from its current bytes.
        std::vector<uint8_t> expected = sha(blocks[j].data, blocks[j].size, sha384);
        EXPECT_EQ(0, std::memcmp(b.data + 16 + k * hash_byte, expected.data(), hash_byte))
            << "digest " << k << " of hash block " << i << " (block " << j << ")";
        ++j;
      }
      // The chain continues at the next hash block, which must be the last one covered.
      size_t next_hash = i + 1;
      // Looks for the next hashable hash block, which is where the chain continues.
      while (next_hash < blocks.size() && blocks[next_hash].type != VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK) {
        ++next_hash;
      }
      if (next_hash < blocks.size()) {
        // The last digest must be the next hash block itself, so each hash block vouches for the
        // one after it. The last hash block in the list has no successor and is not checked.
        EXPECT_EQ(j, next_hash + 1) << "hash block " << i;
      }
      // Routes: 2 bits each.
      for (uint32_t r = 0; r < h.routes; ++r) {
        // Routes are packed four to a byte, low bits first. Route r sits in byte r/4 at bit
        // 2*(r%4); for r = 5 that is bits 2-3 of the second route byte.
        store.push_back((b.data[16 + h.digests * hash_byte + r / 4] >> (2 * (r % 4))) & 3);
      }
      // The store is checked only after a whole batch is added, since the hardware takes a block's
      // batch at once.
      EXPECT_LE(store.size(), max_store) << "route store overflows at block " << i;
    }
    // Every route must be consumed by exactly one block; leftovers mean the counts do not match
    // the blocks.
    EXPECT_TRUE(store.empty()) << store.size() << " routes left over";
    return found;
  }

  // Copies each block's bytes so that results from separate runs can be compared after the lists
  // change.
  static std::vector<std::vector<uint8_t>> bytes_of(const Blocks& blocks) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& b : blocks) out.emplace_back(b.data, b.data + b.size);
    return out;
  }
};

// Chains with the head at index 2 (after the two descriptors), 4096-byte blocks, at most 192
// routes per hash block, 16-route alignment and test mode off. The return value is the list of
// routes for the descriptor.
Routes chain(Blocks& blocks, ZUL_COMMON_XML_ENUM hash = SHA256, uint32_t threads = 4, uint32_t preroutes = 15,
             uint32_t store = 240) {
  return VELMAR_BITSTREAM_FORMAT::hash_and_route_data(blocks, hash, threads, 2, preroutes, 4096, 192, store, 16, false);
}

// ---------------------------------------------------------------------------

struct WorkedExample {
  const char* name;
  // Number of hashable data blocks in the section.
  size_t hashable;
  bool sha384;
  std::vector<HashBlock> hash_blocks;  // absolute index, digests, routes, size
  // Expected count of routes returned for the descriptor.
  size_t descriptor_routes;
};

// SHA-256 fits 126 digests: (4096 - 16 - 192/4)/32 = 126; SHA-384 fits 84. At 127 blocks, the
// first hash block holds 125 data digests plus the next hash block's digest, and the second covers
// the last 2. Routes: 128 blocks follow the head, minus 15 from the descriptor, gives 113.
TEST_F(ChainTest, WorkedExamplesComeOutByteForByte) {
  const std::vector<WorkedExample> cases = {
      {"one block", 1, false, {{2, 1, 0, 48}}, 1},
      {"126 blocks", 126, false, {{2, 126, 111, 4076}}, 15},
      {"127 blocks", 127, false, {{2, 126, 113, 4080}, {128, 2, 0, 80}}, 15},
      {"85 blocks SHA-384", 85, true, {{2, 84, 71, 4068}, {86, 2, 0, 112}}, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Blocks blocks = section(repeat('h', c.hashable));
    Routes routes = chain(blocks, c.sha384 ? SHA384 : SHA256);
    // Descriptors, plus data blocks, plus the hash blocks that were inserted.
    EXPECT_EQ(blocks.size(), 2 + c.hashable + c.hash_blocks.size());
    EXPECT_EQ(routes.size(), c.descriptor_routes);
    // The descriptor's routes feed the blocks right after the head at index 2, starting with index
    // 3.
    for (size_t j = 0; j < routes.size(); ++j) EXPECT_EQ(routes[j], blocks[3 + j].routing);
    std::vector<HashBlock> found = verify_chain(blocks, 2, routes, 240, c.sha384, c.sha384 ? 84 : 126);
    ASSERT_EQ(found.size(), c.hash_blocks.size());
    for (size_t j = 0; j < found.size(); ++j) {
      EXPECT_EQ(found[j].index, c.hash_blocks[j].index);
      EXPECT_EQ(found[j].digests, c.hash_blocks[j].digests);
      EXPECT_EQ(found[j].routes, c.hash_blocks[j].routes);
      EXPECT_EQ(found[j].size, c.hash_blocks[j].size);
    }
  }
}

TEST_F(ChainTest, ShortUnhashableSectionKeepsItsBlocksAndReturnsTheirRoutes) {
  // Up to the descriptor's 15 routes, exactly 15 included; one more needs a hash block.
  for (size_t count : {10u, 15u}) {
    SCOPED_TRACE(count);
    Blocks blocks = section(repeat('u', count));
    std::vector<uint8_t*> before;
    for (const auto& b : blocks) before.push_back(b.data);
    Routes routes = chain(blocks);
    ASSERT_EQ(blocks.size(), 2 + count);
    // The same data pointers in the same slots show that the list was neither reordered nor
    // reallocated.
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].data, before[i]);
    ASSERT_EQ(routes.size(), count);
    for (size_t j = 0; j < count; ++j) EXPECT_EQ(routes[j], blocks[2 + j].routing);
  }
  // Sixteen blocks need one more route than the descriptor's 15, so one hash block is inserted
  // carrying exactly 1 route.
  Blocks blocks = section(repeat('u', 16));
  Routes routes = chain(blocks);
  EXPECT_EQ(routes.size(), 15u);
  std::vector<HashBlock> found = verify_chain(blocks, 2, routes, 240, false, 126);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].routes, 1u);
}

TEST_F(ChainTest, OutputDoesNotDependOnTheThreadCount) {
  // Mixes a run that just overflows one hash block, an unhashable run and a long hashable run, so
  // the work is split unevenly across workers.
  const std::string shape = repeat('h', 127) + repeat('u', 40) + repeat('h', 300);
  std::vector<std::vector<std::vector<uint8_t>>> results;
  for (uint32_t threads : {1u, 2u, 8u}) {
    Blocks blocks = section(shape);
    Routes routes = chain(blocks, SHA384, threads);
    verify_chain(blocks, 2, routes, 240, true, 84);
    results.push_back(bytes_of(blocks));
  }
  // The bytes must match across 1, 2 and 8 threads.
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

// Sections whose route store runs low before the digest slots fill: long
// runs of unhashable blocks, alone and mixed with hashable ones. Every one
// must chain so that the SDM is fed a route for each block.
TEST_F(ChainTest, SectionsWithLongUnhashableRunsChain) {
  struct Shape {
    const char* name;
    std::string shape;
    ZUL_COMMON_XML_ENUM hash;
    // Routes returned for the descriptor; it is also the count the replay starts with.
    uint32_t preroutes;
    // Capacity of the route store; the replay checks every batch against it.
    uint32_t store;
  };
  const std::vector<Shape> shapes = {
      {"207 unhashable", repeat('u', 207), SHA256, 15, 240},
      {"208 unhashable", repeat('u', 208), SHA256, 15, 240},
      {"300 unhashable", repeat('u', 300), SHA256, 15, 240},
      {"1000 unhashable", repeat('u', 1000), SHA384, 15, 240},
      {"full hash block, then routes only", repeat('h', 126) + repeat('u', 300), SHA256, 0, 240},
      {"full hash block, then routes only (preroutes)", repeat('h', 126) + repeat('u', 300), SHA256, 15, 240},
      {"unhashable run before data", repeat('u', 300) + repeat('h', 130), SHA256, 15, 240},
      {"SHA-384 data then a run", repeat('h', 84) + repeat('u', 250), SHA384, 15, 240},
      {"alternating runs", [] {
         std::string s;
         for (int i = 0; i < 5; ++i) s += repeat('h', 100) + repeat('u', 100);
         return s;
       }(), SHA256, 15, 240},
      {"short data bursts", [] {
         std::string s;
         for (int i = 0; i < 20; ++i) s += repeat('u', 50) + repeat('h', 10);
         return s;
       }(), SHA384, 15, 240},
      {"small route store", [] {
         std::string s;
         for (int i = 0; i < 6; ++i) s += repeat('h', 70) + repeat('u', 90);
         return s;
       }(), SHA384, 0, 208},
      {"large route store", repeat('u', 700) + repeat('h', 200), SHA256, 15, 512},
      // The walk leaves a run's last batch uncut where the full count would be
      // cut to the alignment, and places the next hash block for that.
      {"small store, 301u 377h 80u 97h", repeat('u', 301) + repeat('h', 377) + repeat('u', 80) + repeat('h', 97),
       SHA256, 15, 208},
      {"small store, 156u 184h 81u 103h", repeat('u', 156) + repeat('h', 184) + repeat('u', 81) + repeat('h', 103),
       SHA256, 0, 208},
      {"small store, 105u 271h 70u 93h", repeat('u', 105) + repeat('h', 271) + repeat('u', 70) + repeat('h', 93),
       SHA256, 15, 208},
      {"SHA-384, 234u 104h 143u 76h", repeat('u', 234) + repeat('h', 104) + repeat('u', 143) + repeat('h', 76),
       SHA384, 0, 240},
      {"SHA-384, 249u 280h 169u 56h", repeat('u', 249) + repeat('h', 280) + repeat('u', 169) + repeat('h', 56),
       SHA384, 0, 256},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.name);
    Blocks blocks = section(s.shape);
    Routes routes;
    // Captures an internal error as text instead of letting it end the test.
    const std::string error = internal_error_of([&] { routes = chain(blocks, s.hash, 4, s.preroutes, s.store); });
    if (!error.empty()) {
      ADD_FAILURE() << error;
      continue;  // the failure freed every tracked buffer
    }
    // Even for long sections, the descriptor receives exactly the pre-route count.
    EXPECT_EQ(routes.size(), s.preroutes);
    verify_chain(blocks, 2, routes, s.store, s.hash == SHA384, s.hash == SHA384 ? 84 : 126);
  }
}

// Random mixed sections over the route stores the system knows: every
// section the walk places must be fed, as the independent replay checks.
// VELMAR_CHAIN_SWEEP=<count> runs a longer sweep than the suite's.
TEST_F(ChainTest, RandomMixedSectionsChainWithEveryStore) {
  const char* requested = std::getenv("VELMAR_CHAIN_SWEEP");
  // A value that does not parse gives 0 from strtoull, so the sweep then runs no sections.
  const uint64_t count = requested != nullptr ? std::strtoull(requested, nullptr, 10) : 32;
  // Fixed seed, so every run draws the same sections and a failure can be reproduced from its
  // trace.
  uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&state](uint64_t bound) {  // xorshift64*, the same on every platform
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    // Takes the high bits of the scrambled state, reduced to [0, bound).
    return (state * 0x2545F4914F6CDD1Dull >> 11) % bound;
  };
  const uint32_t stores[] = {208, 240, 256, 512};
  uint64_t failed = 0;
  for (uint64_t n = 0; n < count; ++n) {
    const uint32_t store = stores[next(4)];
    // Half the sections have no pre-routes, so the first hash block must route every block.
    const uint32_t preroutes = next(2) ? 15 : 0;
    // One section in three uses SHA-384, whose smaller 84-digest capacity changes where hash
    // blocks go.
    const bool sha384 = next(3) == 0;
    // Mostly unhashable / hashable / unhashable / hashable runs, the shapes
    // that drain a small store; sometimes up to six runs of either kind first.
    const size_t runs = next(4) ? 4 : 1 + next(6);
    // next(2) is drawn only when runs is not 4, so the draw sequence depends on the run count.
    const bool hashable_first = runs != 4 && next(2);
    std::string shape;
    std::string text;
    for (size_t r = 0; r < runs; ++r) {
      // Runs alternate kinds. With hashable_first false, run 0 is 'u' and run 1 is 'h'.
      const char kind = ((r % 2) != 0) != hashable_first ? 'h' : 'u';
      // Run lengths range from 1 to 400.
      const size_t length = 1 + next(400);
      shape += repeat(kind, length);
      // Records the shape, for example "301u 377h ", so a failing section can be rebuilt by hand.
      text += std::to_string(length) + kind + ' ';
    }
    // Guarantees at least one hashable block, even when every run is unhashable.
    if (shape.find('h') == std::string::npos) shape += 'h';
    Blocks blocks = section(shape);
    Routes routes;
    const std::string error = internal_error_of([&] { routes = chain(blocks, sha384 ? SHA384 : SHA256, 4, preroutes, store); });
    const std::string trace = text + (sha384 ? "SHA-384" : "SHA-256") + ", " + std::to_string(preroutes) +
                              " pre-routes, store " + std::to_string(store);
    SCOPED_TRACE(trace);
    if (!error.empty()) {
      ADD_FAILURE() << error;
      // Gives up after more than 20 failing sections to keep the log readable.
      if (++failed > 20) return;
      continue;  // the failure freed every tracked buffer
    }
    verify_chain(blocks, 2, routes, store, sha384, sha384 ? 84 : 126);
    // Frees each section's buffers, including the hash blocks, so a long sweep does not build up
    // memory.
    for (auto& b : blocks) VELMAR_RELEASE_ARRAY(b.data);
  }
}

// Checks where hash blocks land and how many routes each carries. For example, 207 unhashable
// blocks take the descriptor's 15 plus one full batch of 192.
TEST_F(ChainTest, RouteBatchesOfWorkingSectionsAreKept) {
  struct Case {
    const char* name;
    std::string shape;
    std::vector<size_t> hash_indexes;
    std::vector<uint32_t> routes;
  };
  const std::vector<Case> cases = {
      {"207 unhashable", repeat('u', 207), {2}, {192}},
      {"1000 hashable", repeat('h', 1000), {2, 128, 254, 380, 506, 632, 758, 884}, {192, 144, 128, 128, 128, 128, 128, 16}},
      {"batches paced by the descriptor's share", repeat('h', 5) + repeat('u', 70) + repeat('h', 260),
       {2, 198, 324}, {192, 126, 4}},
      // 81 routes held + 159 fill the 240-route store exactly: the batch stays whole.
      {"batch filling the store exactly", repeat('h', 126) + repeat('u', 239), {2, 128}, {192, 159}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Blocks blocks = section(c.shape);
    Routes routes = chain(blocks);
    std::vector<HashBlock> found = verify_chain(blocks, 2, routes, 240, false, 126);
    ASSERT_EQ(found.size(), c.hash_indexes.size());
    for (size_t j = 0; j < found.size(); ++j) {
      EXPECT_EQ(found[j].index, c.hash_indexes[j]);
      EXPECT_EQ(found[j].routes, c.routes[j]);
    }
  }
}

// Test mode shrinks digests to 2 bytes and routes to 1 byte. The expected bytes show that each
// digest slot repeats the first byte of the block it covers, and each route slot holds the first
// byte of the block it routes.
TEST_F(ChainTest, TestModeWritesMarkerBytes) {
  Blocks blocks = section("hhu");
  blocks[2].data[0] = 0x11;
  blocks[3].data[0] = 0x22;
  blocks[4].data[0] = 0x33;
  // Arguments: one thread, head at 2, one pre-route, 16 routes per hash block, a 32-route store,
  // 16-route alignment, and test mode on.
  Routes routes = VELMAR_BITSTREAM_FORMAT::hash_and_route_data(blocks, SHA256, 1, 2, 1, 4096, 16, 32, 16, true);
  ASSERT_EQ(blocks.size(), 6u);
  ASSERT_EQ(routes.size(), 1u);
  // The descriptor's single route belongs to the first data block, marked 0x11.
  EXPECT_EQ(routes[0], 0x11);
  const uint8_t* h = blocks[2].data;
  EXPECT_EQ(get_dword(h + 4), 16u + 2 * 2 + 2);  // two 2-byte digests, two 1-byte routes
  EXPECT_EQ(get_dword(h + 8), 2u);
  EXPECT_EQ(get_dword(h + 12), 2u);
  const uint8_t expected[] = {0x11, 0x11, 0x22, 0x22, 0x22, 0x33};
  EXPECT_EQ(0, std::memcmp(h + 16, expected, sizeof(expected)));
}

// Each case breaks one rule. For example, 194 routes need 388 bits, which is not a whole number of
// bytes; 192 + 60 pre-routes exceed the 240-route store; 192 % 128 leaves 64; 248 % 16 leaves 8;
// and 176 routes leave 4096 - 16 - 44 = 4036 bytes, which is not a multiple of 32.
TEST_F(ChainTest, RefusesBadListsAndParameters) {
  struct Case {
    const char* name;
    uint32_t first, preroutes, block_size, per_block, store, alignment;
    ZUL_COMMON_XML_ENUM hash;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"first index", 5, 15, 4096, 192, 240, 16, SHA256, "FIRST_HASH_INSERTION_INDEX < DWORD(bitstream.size())"},
      {"hash kind", 2, 15, 4096, 192, 240, 16, ZUL_COMMON_XML_ENUM_SHA_NONE,
       "hash == ZUL_COMMON_XML_ENUM_SHA_256 || hash == ZUL_COMMON_XML_ENUM_SHA_384"},
      {"route bits", 2, 15, 4096, 194, 240, 2, SHA256, "((MAX_ROUTE_PER_BLOCK * 2) % 8) == 0"},
      {"store below batch", 2, 0, 4096, 192, 176, 16, SHA256, "MAX_ROUTE_PER_BLOCK <= MAX_SDM_ROUTE_STORE_COUNT"},
      {"store below batch and preroutes", 2, 60, 4096, 192, 240, 16, SHA256,
       "(MAX_ROUTE_PER_BLOCK + ROUTES_COUNT_TO_SKIP) <= MAX_SDM_ROUTE_STORE_COUNT"},
      {"batch alignment", 2, 15, 4096, 192, 256, 128, SHA256, "(MAX_ROUTE_PER_BLOCK % ROUTE_ALIGNEMENT) == 0"},
      {"zero alignment", 2, 15, 4096, 192, 240, 0, SHA256, "(MAX_ROUTE_PER_BLOCK % ROUTE_ALIGNEMENT) == 0"},
      {"store alignment", 2, 15, 4096, 192, 248, 16, SHA256, "(MAX_SDM_ROUTE_STORE_COUNT % ROUTE_ALIGNEMENT) == 0"},
      {"digest area", 2, 15, 4096, 176, 240, 16, SHA256, "(HASH_COUNT_PER_BLOCK % HASH_BYTE) == 0"},
      {"block size", 2, 15, 60, 192, 240, 16, SHA256, "(HASH_COUNT_PER_BLOCK % HASH_BYTE) == 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Blocks blocks = section("hh");
    EXPECT_EQ(internal_error_of([&] {
                VELMAR_BITSTREAM_FORMAT::hash_and_route_data(blocks, c.hash, 1, c.first, c.preroutes, c.block_size,
                                                             c.per_block, c.store, c.alignment, false);
              }),
              c.error);
  }

  // An empty list is refused before any parameter is used.
  Blocks empty;
  EXPECT_EQ(internal_error_of([&] { chain(empty); }), "bitstream.size()");

  const std::string bad_block =
      "block.type != VELMAR_CPU_BISTREAM_CMF_BLOCK && block.type != VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK "
      "&& block.type != VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK && block.type != VELMAR_INVALID_BITSTREAM_BLOCK";
  // A CMF block may not appear in a list to be chained.
  Blocks with_cmf = section("hh");
  with_cmf.emplace_back(VELMAR_CPU_BISTREAM_CMF_BLOCK, 4096, buffer(4096, 9), false, "");
  EXPECT_EQ(internal_error_of([&] { chain(with_cmf); }), bad_block);
  Blocks chained = section("hh");
  // The first call inserts hash-action blocks, so chaining the same list again is refused by the
  // same block-type check.
  chain(chained);
  EXPECT_EQ(internal_error_of([&] { chain(chained); }), bad_block);
  Blocks short_block = section("hh");
  // Every block must be exactly the configured block size.
  short_block.emplace_back(VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK, 2048, buffer(2048, 9), false, "");
  EXPECT_EQ(internal_error_of([&] { chain(short_block); }), "block.size == BLOCK_SIZE");
}

TEST_F(ChainTest, DigestFailureOnAWorkerIsRaisedOnTheRequestingThread) {
  // With 300 blocks the failing block lies behind the third hash block, whose
  // digests the requesting thread is waiting for when the worker fails.
  for (uint32_t threads : {1u, 4u}) {
    for (size_t count : {40u, 300u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " blocks");
      Blocks blocks = section(repeat('h', count));
      // A null buffer on one data block makes its digest fail. With 300 blocks, that block is
      // covered by the third hash block.
      blocks[count - 20].data = nullptr;  // its buffer stays tracked and is freed by the fixture
      const std::string error = internal_error_of([&] { chain(blocks, SHA256, threads); });
      // The single-thread path reports the per-block check, while workers report their own check.
      // Either way, the message reaches the caller.
      EXPECT_EQ(error, threads == 1 ? "block.data != NULL && block.size > 0 && block.hash_data == NULL"
                                    : "block->data != NULL");
      // After a failure, no block is left with a pending hash buffer.
      for (const auto& b : blocks) EXPECT_EQ(b.hash_data, nullptr);
    }
  }
}

TEST_F(ChainTest, MainDescriptorReceivesFirstHashBlockDigestAndRouteWord) {
  Blocks blocks = section(repeat('h', 20));
  chain(blocks);
  const Routes routes = {FBGEN_BLOCK_ROUTING_FIFO1, FBGEN_BLOCK_ROUTING_FIFO0, FBGEN_BLOCK_ROUTING_FIFO1};
  // Writes the route word at byte 188 of the descriptor at index 0, and the SHA-384 digest of the
  // hash block at index 2 at byte 192.
  VELMAR_BITSTREAM_FORMAT::insert_main_descriptor_hash_and_route(blocks, SHA384, routes, 0, 2, 192, 188);
  EXPECT_EQ(get_dword(blocks[0].data + 188), 0x46u);
  // The descriptor carries the digest of the whole first hash block, which heads the chain.
  std::vector<uint8_t> digest = sha(blocks[2].data, 4096, true);
  EXPECT_EQ(0, std::memcmp(blocks[0].data + 192, digest.data(), 48));

  // An empty route list leaves the word alone; a descriptor after the hash block is skipped.
  put_dword(blocks[0].data + 188, 0xDEADBEEF);
  // An empty route list leaves the route word untouched and writes only the digest.
  VELMAR_BITSTREAM_FORMAT::insert_main_descriptor_hash_and_route(blocks, SHA256, {}, 0, 2, 192, 188);
  EXPECT_EQ(get_dword(blocks[0].data + 188), 0xDEADBEEFu);
  std::vector<uint8_t> before(blocks[3].data, blocks[3].data + 4096);
  // Descriptor index 3 comes after hash index 2, so nothing is written.
  VELMAR_BITSTREAM_FORMAT::insert_main_descriptor_hash_and_route(blocks, SHA256, routes, 3, 2, 192, 188);
  EXPECT_EQ(before, std::vector<uint8_t>(blocks[3].data, blocks[3].data + 4096));

  // Each refusal frees the tracked buffers, so each gets a fresh list.
  auto refusal = [&](Routes r, uint32_t hash_index, uint32_t offset) {
    // Each refusal frees the tracked buffers, so each call gets a fresh list.
    Blocks fresh = section("hhh");
    return internal_error_of([&] {
      VELMAR_BITSTREAM_FORMAT::insert_main_descriptor_hash_and_route(fresh, SHA384, r, 0, hash_index, offset, 188);
    });
  };
  // A route list must hold fewer than 16 routes.
  EXPECT_EQ(refusal(Routes(16), 2, 192), "routes.size() < 16");
  // Each route must fit in 2 bits, so a value above 3 is refused.
  EXPECT_EQ(refusal({FBGEN_BLOCK_ROUTING_UNKNOWN}, 2, 192), "DWORD(routes.back()) <= 3");
  EXPECT_EQ(refusal(routes, 99, 192), "hash_block_index < DWORD(bitstream.size())");
  // 4060 + 48 = 4108 bytes, which runs past the 4096-byte descriptor.
  EXPECT_EQ(refusal(routes, 2, 4060), "Main descriptor of 4096 bytes has no room for a 48-byte digest at byte 4060");
}

TEST_F(ChainTest, SectionHashCoversBlocksFromTheIndex) {
  Blocks blocks = section("hhu");
  std::vector<uint8_t> all;
  for (size_t i = 2; i < blocks.size(); ++i) all.insert(all.end(), blocks[i].data, blocks[i].data + blocks[i].size);
  std::vector<uint8_t> digest = sha(all.data(), all.size(), false);
  // The section hash is the first dword of a SHA-256 over every block from the index to the end,
  // joined in order.
  EXPECT_EQ(VELMAR_BITSTREAM_FORMAT::get_section_hash(&blocks, 2), get_dword(digest.data()));
  // Starting at the list's size covers no blocks and gives 0.
  EXPECT_EQ(VELMAR_BITSTREAM_FORMAT::get_section_hash(&blocks, DWORD(blocks.size())), 0u);
  // Only the block buffers remain tracked, so the call freed its temporary digest buffer.
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), blocks.size());  // its digest buffer is gone
}

}  // namespace
