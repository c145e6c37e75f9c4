// velmar_bitstream_format: a bitstream in memory and its block-level format.
//
// A configuration bitstream is an ordered vector of VELMAR_BITSTREAM_BLOCK
// records, one per block the device's secure device manager (SDM) receives.
// The units of this header (velmar_bitstream_*.cpp, one per job) hold the
// block record and its type word, the RBF writer, the backward
// hash-and-route chain of a section, the packing of action pieces into 4 KB
// action blocks, the finishing of firmware images, the walk over the
// AES-governed actions of an action block, the debug text dump and the data
// swizzle. The family assembler, the encryption engine and the analyser work
// on these vectors.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "zul_common_xml_export.h"
#include "velmar/core/velmar_common.h"

// ---------------------------------------------------------------------------
// Where the SDM sends a block: two bits in every route field of the chain.
enum FBGEN_BK_BLOCK_ROUTING : uint32_t {
  FBGEN_BLOCK_ROUTING_FIFO0 = 0,
  FBGEN_BLOCK_ROUTING_FIFO1 = 1,
  FBGEN_BLOCK_ROUTING_TYPE1 = 2,
  FBGEN_BLOCK_ROUTING_TYPE2 = 3,
  FBGEN_BLOCK_ROUTING_UNKNOWN = 4
};

// How block captions print a routing, index = routing.
inline constexpr const char* fbgen_block_routing_names[] = {"DC0", "DC1", "CPU", "KEY"};

namespace velmar {

// ---------------------------------------------------------------------------
// Magic words: the first little-endian word of a CMF firmware image and of a
// section descriptor (main descriptor block, CERT image, the descriptor a
// compact certificate embeds). Writers, CMF updates, signing and the
// analyser all use these two names. The layouts they open are in
// velmar_cmf_layout.h, velmar_cert_layout.h and
// core/velmar_main_descriptor_layout.h (not included here: this header is
// installed for hosts, the layouts are the library's own).
inline constexpr uint32_t cmf_magic_word = 0x62294895;
inline constexpr uint32_t section_descriptor_magic_word = 0x97566593;
// The block type under which the analyser hands back a whole CERT image as
// one block; no block of a generated bitstream carries it.
inline constexpr uint32_t cert_image_block_type = 0x20010;

// ---------------------------------------------------------------------------
// Hash block of a hash-and-route chain: one HASHES_ACTION at the start of a
// block of the chain's block size (little-endian):
//   0  action code of HASHES_ACTION (ACTION category)
//   4  action size in bytes: 16 + K x digest bytes + route-area bytes of R
//   8  K, the number of digests
//  12  R, the number of routes (0 when the block carries none)
//  16  the K digests of the hashable blocks that follow, in block order, up
//      to and including the next hash block
//  16 + K x digest bytes: the route area, R routes of 2 bits, route j in byte
//      j / 4 at bits 2 x (j mod 4); the area counts whole 32-bit words of 16
//      routes (test mode: one byte per route)
//  the rest of the block is zero.
// A chain's first hash block has type 0x0002000B (unhashable), every later
// one 0x0002010B. The main descriptor carries the first hash block's digest
// and the routes of the first blocks after it.
namespace hash_block {
inline constexpr uint32_t action_code_at = 0;
inline constexpr uint32_t action_size_at = 4;
inline constexpr uint32_t digest_count_at = 8;
inline constexpr uint32_t route_count_at = 12;
inline constexpr uint32_t digests_at = 16;
inline constexpr uint32_t route_bits = 2;
inline constexpr uint32_t routes_per_word = 16;
inline constexpr uint32_t test_digest_bytes = 2;  // digest bytes in test mode

// Bytes of the route area that holds `routes` routes.
constexpr uint64_t route_area_bytes(uint64_t routes, bool test) {
  return test ? routes : (routes + routes_per_word - 1) / routes_per_word * 4;
}
}  // namespace hash_block

// The parameters of one hash-and-route chain (the arguments of
// VELMAR_BITSTREAM_FORMAT::hash_and_route_data, named as the system spells
// them) and the sizes derived from them; checked once and passed whole.
struct hash_chain {
  ZUL_COMMON_XML_ENUM hash = ZUL_COMMON_XML_ENUM_SHA_256;  // SHA-256 or SHA-384
  uint32_t thread_count = 0;                 // digest workers; below 2 means none
  uint32_t first_hash_insertion_index = 0;   // FIRST_HASH_INSERTION_INDEX: blocks before it stay outside the chain
  uint32_t routes_count_to_skip = 0;         // ROUTES_COUNT_TO_SKIP: routes the main descriptor carries
  uint32_t block_size = 0;                   // BLOCK_SIZE of every block and hash block
  uint32_t max_route_per_block = 0;          // MAX_ROUTE_PER_BLOCK: most routes one hash block carries
  uint32_t max_sdm_route_store_count = 0;    // MAX_SDM_ROUTE_STORE_COUNT: size of the SDM's route store
  uint32_t route_alignment = 1;              // ROUTE_ALIGNEMENT: granule of a batch cut to fit the store
  bool test = false;                         // test mode: marker bytes stand in for digests and routes
  uint32_t hash_byte = 0;                    // HASH_BYTE: bytes of one digest
  uint32_t hash_count_per_block = 0;         // HASH_COUNT_PER_BLOCK: digests one hash block holds
};

// Where a chain's hash blocks go and what they carry (made by the placement walk).
struct hash_chain_placement;
// The digests of a chain and their slots (made by the digest pass).
struct hash_chain_digests;

}  // namespace velmar

// The block-type word: routing << 16 | hashable << 8 | data type.
enum VELMAR_BISTREAM_BLOCK_TYPE : uint32_t {
  VELMAR_CPU_BISTREAM_CMF_BLOCK = 0x00020000,
  VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK = 0x00020001,
  VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK = 0x00020002,
  VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK = 0x00020103,
  VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK = 0x00020004,
  VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK = 0x00000004,
  VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK = 0x00010004,
  VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK = 0x00020105,
  VELMAR_CPU_BISTREAM_UPGRADE_DATA_BLOCK = 0x00020106,
  VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK = 0x00020107,
  VELMAR_KEY_BISTREAM_KEY_DATA_BLOCK = 0x00030108,
  VELMAR_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK = 0x00020109,
  VELMAR_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK = 0x0000010A,
  VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK = 0x0002000B,
  VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK = 0x0002010B,
  VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK = 0x0002010C,
  VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK = 0x0000010D,
  VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK = 0x0001010D,
  VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK = 0x0000010E,
  VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK = 0x0001010E,
  VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK = 0x0000010F,
  // A section marker of encryption data-info lists; never the type of a real block.
  VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK = 0x00020011,
  VELMAR_INVALID_BITSTREAM_BLOCK = 0xFFFFFFFF
};

// The data types (bits 0-7 of a block type) that carry names.
enum VELMAR_BITSTREAM_DATA_TYPE : uint32_t {
  VELMAR_BITSTREAM_CONFIG_DATA = 13,
  VELMAR_BITSTREAM_SETUP_DATA = 14,
  VELMAR_BITSTREAM_HPS_DATA = 15,
  VELMAR_BITSTREAM_INVALID_DATA = 17
};

// ---------------------------------------------------------------------------
// One block of a bitstream. The record never allocates or frees `data` or
// `hash_data`: copies share both, and the owner of the block list frees the
// data buffers once. `data_type`, `routing` and `hashable` always follow `type`.
struct VELMAR_EXPORT VELMAR_BITSTREAM_BLOCK {
  // Takes over (does not copy) `data`.
  VELMAR_BITSTREAM_BLOCK(VELMAR_BISTREAM_BLOCK_TYPE type, uint32_t size, uint8_t* data, bool pause_point,
                         const std::string& name);
  // Copies `size` bytes of t2 into a new zero-filled array registered in the
  // memory tracker, which the block list then owns.
  VELMAR_BITSTREAM_BLOCK(VELMAR_BISTREAM_BLOCK_TYPE type, const uint8_t* t2, uint32_t size);

  // Stores the type and derives data type, routing and hashable from it;
  // an invalid type, data type 17 or routing 4 is an internal error.
  inline void set_type(VELMAR_BISTREAM_BLOCK_TYPE new_type) {
    type = new_type;
    VELMAR_CHECK(type != VELMAR_INVALID_BITSTREAM_BLOCK, "type != VELMAR_INVALID_BITSTREAM_BLOCK");
    data_type = type & 0xFF;
    VELMAR_CHECK(data_type != VELMAR_BITSTREAM_INVALID_DATA, "data_type != VELMAR_BITSTREAM_INVALID_DATA");
    routing = static_cast<FBGEN_BK_BLOCK_ROUTING>((type >> 16) & 0xF);
    VELMAR_CHECK(routing != FBGEN_BLOCK_ROUTING_UNKNOWN, "routing != FBGEN_BLOCK_ROUTING_UNKNOWN");
    hashable = ((type >> 8) & 1) != 0;
  }

  VELMAR_BISTREAM_BLOCK_TYPE type = VELMAR_INVALID_BITSTREAM_BLOCK;
  uint32_t size = 0;
  uint8_t* data = nullptr;
  bool pause_point = false;
  uint32_t data_type = 0;
  FBGEN_BK_BLOCK_ROUTING routing = FBGEN_BLOCK_ROUTING_UNKNOWN;
  std::string name;
  bool hashable = false;
  // The block's digest while the hash chain is built; null otherwise.
  uint8_t* hash_data = nullptr;
  // Digest kind for the hashing threads: SHA-384 when set, else SHA-256.
  bool sha384 = false;
};

// One SECTOR_GROUP_ACTION, SETUP_DECOMP_ACTION or HPS_DOWNLOAD_ACTION of an
// action block, as the section encryption places and fills its AES fields.
struct VELMAR_EXPORT VELMAR_BITSTREAM_AES_INFO {
  uint32_t data_type = 0;    // 13, 14 or 15: the data the action governs
  bool aes = false;          // the action already carries its AES fields
  uint32_t block_count = 0;  // data blocks the action governs
  uint8_t* pointer = nullptr;  // start of the action inside its block (not owned)
  // Byte offsets from the action's start of its AES fields, present or to be
  // inserted; 0 for a stream without one.
  std::vector<uint32_t> offset;
  uint32_t action_code = 0;
};

// ---------------------------------------------------------------------------
// Static operations on block lists; no state, no instances.
class VELMAR_EXPORT VELMAR_BITSTREAM_FORMAT {
 public:
  VELMAR_BITSTREAM_FORMAT() = delete;

  // Writes the data of every block back to back (no header, no padding),
  // truncating the file or appending to it. Folders are created as needed.
  // A new file replaces the old one in one step, and an append lands whole
  // or not at all: a failure keeps the file as it was and names the reason.
  static void write_rbf(std::string path, std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, bool append);

  // Inserts the hash blocks of a packed section (the first at
  // FIRST_HASH_INSERTION_INDEX), fills their digests and routes, and returns
  // the routes that belong in the main descriptor (at most
  // ROUTES_COUNT_TO_SKIP). Digests run on up to thread_count worker threads;
  // the result never depends on the thread count.
  static std::vector<FBGEN_BK_BLOCK_ROUTING> hash_and_route_data(
      std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, ZUL_COMMON_XML_ENUM hash, uint32_t thread_count,
      uint32_t FIRST_HASH_INSERTION_INDEX, uint32_t ROUTES_COUNT_TO_SKIP, uint32_t BLOCK_SIZE,
      uint32_t MAX_ROUTE_PER_BLOCK, uint32_t MAX_SDM_ROUTE_STORE_COUNT, uint32_t ROUTE_ALIGNEMENT, bool test);
  // Writes the digest of the first hash block at hash_byte_offset of the main
  // descriptor and, when routes are given, the route word at byte 188
  // (2 | routes << 2). Nothing changes when the descriptor is not before the
  // hash block.
  static void insert_main_descriptor_hash_and_route(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                    ZUL_COMMON_XML_ENUM hash, std::vector<FBGEN_BK_BLOCK_ROUTING> routes,
                                                    uint32_t main_descriptor_index, uint32_t hash_block_index,
                                                    uint32_t hash_byte_offset, uint32_t route_byte_offset);
  // First four bytes (little-endian) of the SHA-256 over the data of blocks
  // `from` to the last; 0 when `from` is not below the block count.
  static uint32_t get_section_hash(const std::vector<VELMAR_BITSTREAM_BLOCK>* bitstream, uint32_t from);

  // Packs the action pieces of a section into BLOCK_SIZE action blocks,
  // keeping room for the bytes encryption adds (unless no_reserve). With
  // keep_open, configuration, setup and HPS data blocks leave the open action
  // block open so later pieces still go into it. A piece whose AES fields
  // would bring the open block above max_aes_fields starts a new block (a
  // piece that has more on its own still gets a block of its own).
  static constexpr uint32_t NO_AES_FIELD_LIMIT = UINT32_MAX;
  static void bitstream_resize_and_repack_data(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, bool keep_open,
                                               uint32_t BLOCK_SIZE, bool no_reserve,
                                               uint32_t max_aes_fields = NO_AES_FIELD_LIMIT);
  // Joins IF actions with the actions they govern, grows the FIXED_ACTION by
  // its digest table, packs the firmware into 4 KB blocks and fills the table.
  // indent 0xFFFFFFFF means indentation 0.
  static void finalize_firmware(std::vector<VELMAR_BITSTREAM_BLOCK>& firmware, uint32_t indent, ZUL_COMMON_XML_ENUM hash,
                                bool test);
  // Packs a firmware list (test mode when BLOCK_SIZE is not 4096).
  static void firmware_resize_and_repack_data(std::vector<VELMAR_BITSTREAM_BLOCK>& firmware, uint32_t BLOCK_SIZE);

  // Walks the actions of an ordinary action block; appends one record per
  // AES-governed action (when aes_info is given) and returns the bytes that
  // encryption will add to the block (with map_growth, also the growth of
  // each plain sector-group bit map to two bits per block).
  static uint32_t analyze_aes_info(VELMAR_BITSTREAM_BLOCK& block, bool map_growth,
                                   std::vector<VELMAR_BITSTREAM_AES_INFO>* aes_info);
  // The AES fields encryption will insert into the actions of these records
  // (one per stream of a plain action): the region keys they need.
  static uint32_t count_missing_aes_fields(const std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info);
  // Classifies the next BLOCK_SIZE bytes of a raw bitstream by its first
  // action: firmware (counts and digest-table pointers, which point into
  // `data`), upgrade, keys, key challenge, or an ordinary action block (whose
  // AES records are collected).
  static VELMAR_BISTREAM_BLOCK_TYPE retrieve_next_block_info(
      const uint8_t* data, uint32_t BLOCK_SIZE, std::vector<const uint8_t*>& hash_pointers, uint32_t HASH_BYTE,
      uint32_t& firmware_blocks, uint32_t& upgrade_blocks, uint32_t& key_blocks, uint32_t& key_challenge_blocks,
      std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info);

 private:
  static uint32_t get_hashasble_count(const std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, uint32_t start);

  // The steps of hash_and_route_data, in the order it calls them.
  static velmar::hash_chain check_hash_chain(const std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                             const velmar::hash_chain& chain);
  static velmar::hash_chain_placement place_hash_blocks(const std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                        const velmar::hash_chain& chain, uint32_t hashable);
  static void insert_hash_blocks(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, velmar::hash_chain_placement& placement,
                                 const velmar::hash_chain& chain);
  static void hash_data_update_route(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                     const velmar::hash_chain_placement& placement, const velmar::hash_chain& chain);
  static void hash_data_update_hash(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                    const velmar::hash_chain_placement& placement, const velmar::hash_chain& chain);
  // Digests of the hashable data blocks, each written into its slot, on up
  // to thread_count worker threads, and of the later hash blocks.
  static void multithread_hash_calculation(velmar::hash_chain_digests& work, const velmar::hash_chain& chain);
  // Digests of shares of the data blocks on a worker thread.
  static uint32_t hash_thread_callback(void* work);

  static void check_fixed_action_in_firmware(std::vector<VELMAR_BITSTREAM_BLOCK>& firmware, uint32_t BLOCK_SIZE,
                                             bool test);
  static void manager_if_blocks(std::vector<VELMAR_BITSTREAM_BLOCK>& firmware, uint32_t BLOCK_SIZE);
  static uint32_t calculate_firmware_4k_block(std::vector<VELMAR_BITSTREAM_BLOCK>& firmware, uint32_t reserved,
                                              uint32_t BLOCK_SIZE);
  static void firmware_update_fixed_action_prep(std::vector<VELMAR_BITSTREAM_BLOCK>& firmware, ZUL_COMMON_XML_ENUM hash,
                                                uint32_t indent, uint32_t BLOCK_SIZE, uint32_t HASH_BYTE, bool test);
  static void firmware_update_fixed_action_final(std::vector<VELMAR_BITSTREAM_BLOCK>& firmware,
                                                 ZUL_COMMON_XML_ENUM hash, uint32_t indent, uint32_t BLOCK_SIZE,
                                                 uint32_t HASH_BYTE, bool test);
  static void firmware_update_fixed_action(const uint8_t* source, uint8_t* destination, ZUL_COMMON_XML_ENUM hash,
                                           bool test, uint32_t index);

  // ----- data swizzle -----------------------------------------------------------
 public:
  // Rearranges the bits of a sector's buffer in place, row by row, by the
  // swizzle list of its sector type (argument 32 of the family's sector
  // table, rows and row width from parameters 5 and 6, all looked up with
  // `selector`). `size` is in bits (bit k is bit k mod 8 of byte k / 8) and
  // must be rows x width. `forward` chooses the direction; `unused` is not read.
  static void apply_swizzle_data(uint8_t** data, uint32_t size, bool forward, uint32_t selector,
                                 const std::string& type_name, const std::string& family, const std::string& unused);

 private:
  // Exchanges bits bit0 and bit1 (both below max_bit).
  static void swizzle_data(uint8_t* data, uint32_t bit0, uint32_t bit1, uint32_t max_bit);
  // Copies `count` bits from src on to dest on, in ascending order.
  static void copy_data(uint8_t* data, uint32_t src, uint32_t dest, uint32_t count, uint32_t max_bit);

  // ----- debug text dump ------------------------------------------------------
 public:
  // Writes one block as annotated text (see VELMAR_COMMON::print_debug_bitstream):
  // each 4 KB piece gets a caption "Block #<counter> (<kind>) - Routing: <route>"
  // and comments by block type; `block_number` grows by one per piece.
  // `hash_size` is the digest size in bytes (32 or 48) for hash blocks and
  // action blocks; `family` the family PCF; `fn` and `context` name sectors
  // for the action annotator.
  static void debug_bitstream(FILE* file, VELMAR_BITSTREAM_BLOCK& block, uint32_t& block_number, uint32_t hash_size,
                              const std::string& family, VELMAR_COMMON::sector_name_fn fn, void* context);
  // The kind the dump's caption gives the 4 KB piece `piece` (from 0) of a
  // block of `type` ("Main Descriptor"; a CMF image's pieces "CMF
  // Descriptor", "CMF Signature Descriptor", then "CMF"); empty for a type
  // the dump does not know.
  static std::string get_block_kind(uint32_t type, uint32_t piece);

 private:
  // Comments of a signature descriptor (4096 entries) after checking its key chains.
  static std::string* debug_signature_bitstream(const uint8_t* data, const std::string& what,
                                                const std::string& family);
  // Field names of a main descriptor, one entry per bit (32768 entries).
  static std::string* get_pcf_main_descriptor(const std::string& family);
};
