// velmar_bitstream_encryption: the section encryption engine. It takes a
// finished bitstream (all blocks of all sections as one byte image), reads it
// back through the analyser, splits it into sections and encrypts each plain
// main section with AES-256-CTR under keys derived from one base key, or turns
// an encrypted one back into plain form; then every section is hashed, routed
// and sealed again. The family assembler makes one engine per request; the
// constructor does the whole work.
//
// The layout of an encrypted section (its key blocks, the AES-governed
// actions and the data-info block) is in
// bitstream/velmar_encrypted_section_layout.h, the main descriptor's key
// fields in core/velmar_main_descriptor_layout.h.
//
// Key material is never printed (key bytes show as "**") and every buffer
// that held some is zeroed before it is freed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar/crypto/velmar_common_encryption.h"
#include "velmar/core/velmar_owner.h"

// The real byte size of one data stream of a section (before padding to 4 KB
// blocks), or with VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK and size 0 the start
// of a main section. Any other pair is an internal error.
struct VELMAR_ENCRYPTION_DATA_INFO {
  VELMAR_ENCRYPTION_DATA_INFO(uint32_t type, uint32_t data_size);
  uint32_t block_type;  // VELMAR_BISTREAM_BLOCK_TYPE
  uint32_t size;
};

// Stream code -> block type: the inverse of M_VELMAR_ENCRYPTION_ENUM_TO_BYTE_MAP.
extern const std::map<uint8_t, uint32_t> M_VELMAR_ENCRYPTION_BYTE_TO_ENUM_MAP;

class VELMAR_BITSTREAM_ENCRYPTION {
 public:
  // Runs the whole job: `data` (size bytes, a bitstream of 4 KB blocks and at
  // most one leading CMF block) comes back in `new_bitstream` (which must be
  // empty; its block data are registered arrays the caller frees). Mode 1
  // encrypts, 2 decrypts, any other encrypts a plain and decrypts an
  // encrypted input. The key source is "RANDOM", a ".zek" file (with its
  // password), a key string, or empty (nothing encrypted, only re-sealed).
  // data_info (may be null) gives the real data sizes for the key-update mode.
  VELMAR_BITSTREAM_ENCRYPTION(const uint8_t* data, uint32_t size, std::vector<VELMAR_BITSTREAM_BLOCK>& new_bitstream,
                              const std::string& family, const std::string& key_source, uint32_t key_select,
                              uint32_t update_ratio, uint32_t thread_count, uint32_t cnoc_scrambling, uint8_t mode,
                              std::vector<VELMAR_ENCRYPTION_DATA_INFO>* data_info,
                              const velmar::secret_text& password = velmar::secret_text());
  // Zeroes the base key.
  ~VELMAR_BITSTREAM_ENCRYPTION();
  VELMAR_BITSTREAM_ENCRYPTION(const VELMAR_BITSTREAM_ENCRYPTION&) = delete;
  VELMAR_BITSTREAM_ENCRYPTION& operator=(const VELMAR_BITSTREAM_ENCRYPTION&) = delete;

  // ----- the plan of an encryption ----------------------------------------
  // How key blocks and route bitmaps grow, defined once: the engine lays its
  // key blocks and grows its sector groups by these, the assembler packs a
  // section by them, and the checks before an encryption
  // (VELMAR_MGR::encrypt_bitstream, the assembler's encrypted run) replay
  // them, so that a run is refused before anything is written rather than
  // by the engine part way (velmar_bitstream_encryption_plan.cpp).

  // Key blocks. Plaintext bytes one 4096-byte key data block holds at an
  // update ratio (4096 without key update).
  static uint32_t key_block_size(uint32_t update_ratio);
  // Its 32-byte key slots.
  static uint32_t key_slots_per_block(uint32_t update_ratio);
  // The slots of a key data block left for region keys: slot 0 holds the
  // next block's key; in a section's first block slot 1 holds the key
  // challenge key.
  static uint32_t key_block_region_slots(uint32_t update_ratio);
  static uint32_t first_key_block_region_slots(uint32_t update_ratio);
  // Once a section's remaining region keys no longer fit the open key data
  // block, an action block must need fewer region keys than this. (The keys
  // an action block needs are VELMAR_BITSTREAM_FORMAT::count_missing_aes_fields
  // of its records, for the packer, the checks and the engine alike.)
  static constexpr int32_t ACTION_BLOCK_KEY_BOUND = 32;
  // The refusal of a decryption of a bitstream whose first main section is
  // plain (the engine takes the bitstream's state from its first section);
  // the checks before a decryption give it before any other refusal.
  static constexpr const char* NOT_ENCRYPTED = "Bitstream had not been encrypted, decryption is not supported";
  // What the key blocks do for an action block that needs `needed` region
  // keys, with `remaining` slots left in the open key data block and
  // `section_key_count` region keys still to store in the section.
  enum class key_block_step { fits, new_block, refused };
  static key_block_step next_key_block_step(uint32_t remaining, int32_t section_key_count, int32_t needed);
  // The key blocks of a plain section laid over its action blocks (their
  // region key counts in section order) as the encryption will lay them:
  // the index of the first action block it would refuse, or -1.
  static int64_t find_unkeyable_action_block(const std::vector<uint32_t>& action_block_keys, uint32_t update_ratio);

  // Route bitmaps. The bytes of route bitmap (one bit per data block, in
  // whole words) at the end of a sector group of `blocks` data blocks.
  static uint32_t route_bitmap_bytes(uint32_t blocks);
  // One data stream of a region (its DC0 or DC1 blocks): the plaintext bytes
  // the engine encrypts for `blocks` 4 KB blocks whose data-info record says
  // `data_size` real bytes, so that their ciphertext with the keys key
  // update inserts ends in whole blocks (blocks x 4096 without key update).
  static uint32_t key_update_stream_size(uint32_t data_size, uint32_t blocks, uint32_t update_ratio);
  // The 4 KB blocks that stream fills encrypted, and the blocks an encrypted
  // stream of `blocks` blocks fills decrypted again.
  static uint32_t encrypted_stream_blocks(uint32_t data_size, uint32_t blocks, uint32_t update_ratio);
  static uint32_t decrypted_stream_blocks(uint32_t blocks, uint32_t update_ratio);
  // A plain sector group as its encryption sees it: its block count and the
  // blocks and data-info size of each direction (0 blocks: none).
  struct sector_group_streams {
    uint32_t block_count = 0;
    uint32_t dc0_blocks = 0;
    uint32_t dc0_size = 0;
    uint32_t dc1_blocks = 0;
    uint32_t dc1_size = 0;
  };
  // Whether each direction's encryption at the ratio, and its decryption
  // back, changes the group's route bitmap by at most the one word per
  // direction that its action can take.
  static bool sector_group_fits(const sector_group_streams& group, uint32_t update_ratio);
  // The smallest key update ratio (1, 3, 7 ... 255) at which the group fits,
  // or 0 when none does (without key update every group fits).
  static uint32_t smallest_fitting_update_ratio(const sector_group_streams& group);
  // Walks the plain sections of a whole bitstream (the lists in order, hash
  // blocks included, blocks numbered from 0 as "velmar dump" numbers them)
  // as the encryption at the ratio will, with the caller's data-info records
  // (as the engine takes them) or, when data_info is null, each section's
  // own data-info blocks; returns the refusal, in one line, of a sector
  // group whose route bitmap would grow by more than its action can take,
  // or empty. A section whose streams cannot be matched to records is
  // passed over: the engine names what is wrong with it.
  static std::string check_sector_group_growth(const std::vector<std::vector<VELMAR_BITSTREAM_BLOCK>*>& lists,
                                               uint32_t update_ratio,
                                               const std::vector<VELMAR_ENCRYPTION_DATA_INFO>* data_info);
  // The stream records of a section's data-info blocks (empty when a block is damaged).
  static void read_encryption_data_info(const std::vector<VELMAR_BITSTREAM_BLOCK>& section,
                                        std::vector<VELMAR_ENCRYPTION_DATA_INFO>& info);

 private:
  friend struct velmar_encryption_access;  // the tests' way to the private steps

  using block_list = std::vector<VELMAR_BITSTREAM_BLOCK>;
  // Keys of the decryption walk (32 bytes each), wiped when they go.
  using key_list = std::vector<velmar::secret_bytes>;
  // A key record of the encryption walk, registered with the tracker.
  using key_owner = velmar::tracked_ptr<VELMAR_KEY>;
  using key_chain = std::vector<key_owner>;

  // ----- engine -----------------------------------------------------------
  void process_bitstream(const uint8_t* data, uint32_t size, block_list& new_bitstream, const std::string& key_source,
                         const velmar::secret_text& password, uint32_t thread_count, uint8_t mode);
  // Splits the analysed blocks into sections (a leading CMF block passes
  // untouched), processes each and moves them to new_bitstream.
  void split_sections(block_list& bitstream, block_list& new_bitstream, ZUL_COMMON_XML_ENUM hash,
                      const std::string& key_source, const velmar::secret_text& password, uint32_t thread_count,
                      uint8_t mode);
  // Reads and checks the encryption state of one section; section_key_count
  // receives the number of region keys its plain regions need.
  void check_encryption_status(block_list& section, int32_t& section_key_count, uint8_t mode);
  // Its steps: the section's name and root key select (the per-section
  // counters reset); the regions of its action blocks, with the region keys
  // they need and whether key blocks are present; the run's status agreed
  // with this section's and with the mode; the descriptor's encryption
  // fields against the status (an encrypted section's ratio and scrambling
  // taken over).
  uint32_t read_root_key_select(const VELMAR_BITSTREAM_BLOCK& descriptor);
  int32_t read_section_regions(block_list& section, std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info,
                               bool& key_block_found);
  void settle_encryption_status(bool encrypted, uint8_t mode, const std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info);
  void check_descriptor_encryption(const VELMAR_BITSTREAM_BLOCK& descriptor, uint32_t root_key_select,
                                   bool key_block_found);
  // Encrypts or decrypts one section, seals it again and moves it to `out`.
  void process_section(block_list& out, block_list& section, ZUL_COMMON_XML_ENUM hash, const std::string& key_source,
                       const velmar::secret_text& password, uint32_t thread_count, bool& section_main_descriptor,
                       bool& section_signature_descriptor, uint8_t mode);
  // Ratio 0 or 2^k - 1 up to 255.
  static void check_update_ratio(const std::string& name, uint32_t ratio);
  // Re-hashes and re-seals a section: hash blocks, routes, section hash,
  // size field, keyed hash (when it verified before), CRC, signature digest.
  void seal_section(block_list& section, ZUL_COMMON_XML_ENUM hash, uint32_t thread_count, bool keyed_hash_ok);

  // ----- encrypted section layout ------------------------------------------
  // The section key serves as the first block key; each key block closed
  // frees its key, so that none is left when the section ends.
  void encrypt_section(block_list& section, ZUL_COMMON_XML_ENUM hash, key_owner& section_key,
                       int32_t& section_key_count, const key_chain& chain);
  void update_main_descriptor_encryption(VELMAR_BITSTREAM_BLOCK& block, const VELMAR_KEY* section_key,
                                         const key_chain& chain);
  uint8_t* create_keys_action(block_list& new_section, uint32_t& remaining, const VELMAR_KEY* key);
  void create_key_challenge(block_list& new_section, uint8_t*& key_block, uint32_t& remaining);
  uint8_t* prepare_key_block(block_list& new_section, int32_t needed, uint8_t* key_block, key_owner& block_key,
                             uint32_t& remaining, int32_t section_key_count);
  // Stores the key in the key block and frees it.
  void add_key_to_key_block(uint8_t*& key_block, uint32_t& remaining, int32_t& section_key_count, key_owner& key);
  // Encrypts the key block under the block key, which it then frees.
  void close_key_block(block_list& new_section, uint8_t* key_block, uint32_t remaining, key_owner& block_key,
                       const VELMAR_KEY* next_key);
  // Encrypts through VELMAR_COMMON_ENCRYPTION::encrypt with the engine's
  // update interval and base key, copies ciphertext, key and IV to the
  // destinations given (null: not wanted) and returns the ciphertext.
  velmar::secret_bytes encrypt_data(const uint8_t* plaintext, uint32_t plaintext_size, const VELMAR_KEY* key,
                                    uint8_t* ciphertext_address, uint8_t* key_address, uint8_t* iv_address,
                                    uint8_t first_swizzle, uint8_t inserted_swizzle);
  // Its cipher step: the registered ciphertext array, its size checked
  // against the plaintext's; the caller wipes and frees it.
  uint8_t* encrypt_array(const uint8_t* plaintext, uint32_t plaintext_size, const VELMAR_KEY* key,
                         uint8_t first_swizzle, uint8_t inserted_swizzle, uint32_t& ciphertext_size);
  // The ciphertext size of the largest plaintext whose ciphertext fits into size bytes.
  uint32_t get_update_mode_fit_size(uint32_t size) const;
  // The engine's derived key record (type "ACTION" unless given).
  key_owner derive_key(const std::string& type, uint32_t word, const std::string& type_context,
                       const std::string& extra_context);

  // ----- encrypted regions ---------------------------------------------------
  void encrypt_aes_region(block_list& new_section, block_list& dc0, block_list& dc1,
                          std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info, uint32_t action_code, uint8_t* block_addr,
                          key_chain& keys);
  void decrypt_aes_region(block_list& new_section, block_list& dc0, block_list& dc1,
                          std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info, key_list& keys, uint8_t* block_addr);
  // One direction (DC0 or DC1) of a region, encrypted under `key` or
  // decrypted under the first of `keys` (which it then drops): one walk for
  // both ways, in velmar_bitstream_encryption_region.cpp.
  enum class region_direction { encrypt, decrypt };
  void process_region_data(block_list& blocks, region_direction direction, const VELMAR_KEY* key, key_list* keys,
                           uint32_t current_aes_offset, uint32_t& other_aes_offset, uint8_t* block_addr,
                           std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info, bool other_done, bool is_dc0);
  // The region's data blocks collected and replaced by blocks of their
  // ciphertext (or plaintext, under the IV at aes_offset of the action),
  // cut straight from the cipher's result.
  void transform_region_data(block_list& blocks, region_direction direction, const VELMAR_KEY* key,
                             const key_list* keys, const uint8_t* action_pointer, uint32_t aes_offset,
                             uint32_t action_size, bool is_dc0, uint32_t data_type, VELMAR_BISTREAM_BLOCK_TYPE& type);
  // Writes a sector group's block count (original_total_block before) after
  // the region changed from blocks_before to blocks_after data blocks;
  // returns the bytes of route bitmap the action gains (encrypting) or loses
  // (decrypting): 0 or 4 (sector_group_fits plans for this).
  static uint32_t update_sector_group_count(uint8_t* action_pointer, region_direction direction,
                                            uint32_t original_total_block, uint32_t blocks_before,
                                            uint32_t blocks_after);
  static void get_region_aes_offsets(const std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info, uint32_t& dc0_offset,
                                     uint32_t& dc1_offset, const block_list& dc0, const block_list& dc1);
  static uint8_t* locate_aes_action(const std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info, uint8_t* block_addr,
                                    uint32_t aes_offset, uint32_t& action_size, uint32_t& action_position,
                                    uint32_t& remaining_size, uint32_t& remaining_action_size);
  // The region's blocks in one registered buffer of whole blocks (their data
  // freed); `size` is the part to encrypt or decrypt.
  velmar::registered_secret collect_region_data(block_list& blocks, uint32_t data_type, uint32_t& size,
                                                VELMAR_BISTREAM_BLOCK_TYPE& type, bool encrypting, bool is_dc0);
  static void check_action_list(const uint8_t* data, uint32_t size);
  // Moves the region's blocks into the new section, DC0 and DC1 alternating,
  // and keeps a sector group's route bitmap and block count right.
  static void merge_region(block_list& new_section, block_list& dc0, block_list& dc1,
                           std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info, bool clear_tail);

  // ----- decryption -------------------------------------------------------
  void get_section_key(block_list& section, key_list& keys, const std::string& key_source,
                       const velmar::secret_text& password);
  void decrypt_section(block_list& section, ZUL_COMMON_XML_ENUM hash, key_list& keys);
  // The walk's state between blocks (velmar_bitstream_encryption_decrypt.cpp).
  struct decryption_walk;
  // The steps of the walk: a KEYS_ACTION or KEY_CHALLENGE_ACTION block opens
  // its data block (its IV kept in the walk); a data block of an open region
  // joins it, and the last one decrypts the region.
  void read_keys_action(decryption_walk& walk, VELMAR_BITSTREAM_BLOCK& block, const key_list& keys);
  void read_key_challenge_action(decryption_walk& walk, VELMAR_BITSTREAM_BLOCK& block, const key_list& keys);
  void take_region_data_block(decryption_walk& walk, VELMAR_BITSTREAM_BLOCK& block, key_list& keys,
                              uint32_t counter);
  // Both use and free the IV of their action.
  void retrieve_keys(const VELMAR_BITSTREAM_BLOCK& block, velmar::tracked_ptr<uint8_t[]>& iv, uint32_t padding,
                     uint32_t& number_of_key, key_list& keys);
  void check_key_challenge(const VELMAR_BITSTREAM_BLOCK& block, velmar::tracked_ptr<uint8_t[]>& iv,
                           uint32_t& number_of_challenge_data, key_list& keys);

  std::string m_family;
  std::string m_section_name;
  uint32_t m_section_index = 0;
  uint32_t m_key_block_index = 0;
  uint32_t m_dc0_key_index = 0;
  uint32_t m_dc1_key_index = 0;
  uint32_t m_key_select = 0;
  uint32_t m_update_ratio = 0;
  uint32_t m_cnoc_scrambling = 0;
  uint8_t m_bitstream_encryption = 0;
  uint32_t m_block_size = 4096;
  uint32_t m_max_key_per_block = 128;
  uint8_t m_swizzle_format = 2;
  uint8_t m_inserted_key_swizzle_format = 3;
  velmar::secret_bytes m_base_key;  // 64 bytes once the run starts
  std::vector<VELMAR_ENCRYPTION_DATA_INFO>* m_encryption_data_info = nullptr;
};
