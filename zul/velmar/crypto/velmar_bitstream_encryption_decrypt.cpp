// velmar_bitstream_encryption_decrypt: the engine's decryption road. The
// section key comes from the main descriptor (plain, or at the end of a key
// chain that starts with the root key of the key source); the walk then reads
// each key data block, checks the key challenge, undoes every encrypted region
// and drops the key blocks, leaving the plain section for the re-seal.
#include <cstring>

#include "velmar/bitstream/velmar_encrypted_section_layout.h"
#include "velmar/core/velmar_main_descriptor_layout.h"
#include "velmar/crypto/velmar_bitstream_encryption.h"
#include "velmar/crypto/velmar_bitstream_encryption_internal.h"
#include "velmar/core/velmar_common.h"
#include "zul_common.h"

#include "velmar/core/velmar_unit.h"

using namespace velmar::encryption_detail;
namespace md = velmar::main_descriptor;
namespace ka = velmar::keys_action;
namespace kca = velmar::key_challenge_action;

namespace {

// A registered copy of the 16-byte IV of an action, replacing the one held.
void take_iv(velmar::tracked_ptr<uint8_t[]>& iv, const uint8_t* from) {
  // Drops the held IV before allocating, so at most one IV array is live; the 16 bytes are copied,
  // so the action block may be released right after.
  iv.reset();
  iv = velmar::make_tracked_array<uint8_t>(16);
  std::memcpy(iv.get(), from, 16);
}

}  // namespace

// Leaves the section key as the only entry of keys and clears the key chain from the descriptor.
// When the descriptor needs the root key and no key source is given, it returns with keys empty
// and the descriptor untouched. decrypt_section then fails at its first descriptor check.
void VELMAR_BITSTREAM_ENCRYPTION::get_section_key(block_list& section, key_list& keys, const std::string& key_source,
                                                  const velmar::secret_text& password) {
  VELMAR_CHECK(section.size() > 2 && section.front().type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK,
               "section.size() > 2 && section.front().type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK");
  VELMAR_CHECK(keys.size() == 0, "keys.size() == 0");
  uint8_t* d = section.front().data;
  const uint32_t select = get_dword(d + md::root_key_select_at);
  // Only two select ranges are accepted: 1 to 0xFFFF, and the same range with the top bit set. Any
  // other value, zero included, is refused here.
  VELMAR_CHECK_F((select >= 1 && select <= 0xFFFF) || (select >= 0x80000000u && select <= 0x8000FFFFu),
                 "Invalid AES root key select: 0x%08X", select);
  const uint32_t count = get_word(d + md::intermediate_key_count_at);
  VELMAR_CHECK(count <= 20, "ik_count <= 20");
  // The chain records lie directly before the IV field, so record `count` starts exactly at
  // initialization_vector_at. The offset stored in the descriptor must agree with this placement;
  // for example, count 0 puts the chain at the IV field itself.
  const uint32_t address = md::initialization_vector_at - md::key_chain_record_size * count;
  VELMAR_CHECK(address == uint32_t(get_word(d + md::intermediate_key_offset_at)),
               "address == DWORD(get_word(data + BK_MAIN_DESCRIPTOR_AES_INTERMEDIATE_KEY_OFFSET))");

  velmar::secret_bytes key;
  // Decrypts record i (IV, then 32 encrypted bytes) under the current key, which it replaces.
  auto decrypt_record = [&](uint32_t i) {
    // Each record opens with its 16-byte IV, which the decrypt below uses as the CTR IV for the
    // record's 32-byte key field.
    const uint8_t* record = d + address + md::key_chain_record_size * i;
    uint32_t size = 0;
    uint8_t* decrypted =
        VELMAR_COMMON_ENCRYPTION::decrypt(VELMAR_COMMON_AES_CTR_MODE, record + md::key_chain_record_key_at, 32,
                                          key.data(), 256, record, 16, size, 2 * m_update_ratio, true,
                                          m_swizzle_format, m_swizzle_format);
    // The result is taken into wiping storage before the size check, so the decrypted array is
    // wiped and freed even when the check fails.
    velmar::secret_bytes next = take_secret_array(decrypted, size);
    VELMAR_CHECK(size == 32, "decryption_data_size == 32");
    key = std::move(next);
  };

  // With the plain-key bit clear, the chain starts from the key source's root key. With it set,
  // record 0 already holds the first key in clear.
  if ((select & md::root_key_select_plain_key) == 0) {
    if (key_source.empty()) return;
    record_message(nullptr, 0, 3, "Decrypt section key with root key");
    uint8_t* root =
        VELMAR_COMMON_ENCRYPTION::get_key_for_decryption(key_source, std::string(password.view()), m_section_index);
    key = take_secret_array(root, 32);
    VELMAR_CHECK(!key.empty(), "root_key != NULL");
    // A select whose low byte is 5 skips record 0. Otherwise records 0 to count are all applied in
    // turn. For example, count 2 with a low byte of 1 takes three decryptions, each under the key
    // produced by the one before.
    for (uint32_t i = (select & 0xFF) == 5 ? 1 : 0; i <= count; ++i) decrypt_record(i);
    VELMAR_CHECK(!key.empty(), "root_key != NULL");
  } else {
    record_message(nullptr, 0, 3, "Use section key directly");
    // Record 0's key field is copied as it stands, and only records 1 to count are decrypted. With
    // count 0 this plain key is the section key.
    key.assign(d + address + md::key_chain_record_key_at, d + address + md::key_chain_record_size);
    for (uint32_t i = 1; i <= count; ++i) decrypt_record(i);
    VELMAR_CHECK(!key.empty(), "section_key != NULL");
  }
  keys.push_back(std::move(key));
  record_message(nullptr, 0, 4, "Section key: %s", masked_key_text(32).c_str());
  // The update ratio, the scrambling word and every byte from the chain through the 16-bit count
  // field are zeroed, so no key material stays in the descriptor.
  put_dword(d + md::update_ratio_at, 0);
  put_dword(d + md::cnoc_scrambling_at, 0);
  std::memset(d + address, 0, md::intermediate_key_count_at + 2 - address);
}

// Turns the key data block into the per-region keys and consumes the section key in the process.
// On return the IV is gone and number_of_key is 0, which is the state decrypt_section's next check
// expects.
void VELMAR_BITSTREAM_ENCRYPTION::retrieve_keys(const uint8_t* data, velmar::tracked_ptr<uint8_t[]>& iv,
                                                uint32_t padding, uint32_t& number_of_key, key_list& keys) {
  // At least two keys are required here, and keys must hold the section key alone.
  VELMAR_CHECK(iv != nullptr && number_of_key > 1 && number_of_key <= m_max_key_per_block && keys.size() == 1,
               "iv != NULL && number_of_key > 1 && number_of_key <= m_max_key_per_block && keys.size() == 1");
  record_message(nullptr, 0, 3, "Retrieve keys ...");
  uint32_t extra = 0;
  const uint32_t size =
      VELMAR_COMMON_ENCRYPTION::get_update_mode_encryption_size(number_of_key * 32, 2 * m_update_ratio, 256, extra);
  // The block must be zero padding followed by exactly the ciphertext of number_of_key × 32 bytes,
  // filling 4 KB together.
  VELMAR_CHECK_F(uint64_t(padding) + size == _4K_SIZE_, "Padding size (%d) + Encryption size (%d) == 4K",
                 static_cast<int>(padding), static_cast<int>(size));
  for (uint32_t i = 0; i < padding; ++i) VELMAR_CHECK(data[i] == 0, "data[i] == 0");
  uint32_t plain_size = 0;
  uint8_t* decrypted = VELMAR_COMMON_ENCRYPTION::decrypt(VELMAR_COMMON_AES_CTR_MODE, data + padding, size,
                                                         keys.front().data(), 256, iv.get(), 16, plain_size,
                                                         2 * m_update_ratio, true, m_swizzle_format, m_swizzle_format);
  const velmar::secret_bytes plain = take_secret_array(decrypted, plain_size);
  VELMAR_CHECK(plain_size > 0 && plain_size <= _4K_SIZE_ && (plain_size % 32) == 0,
               "decryption_data_size > 0 && decryption_data_size <= _4K_SIZE_ && (decryption_data_size % 32) == 0");
  VELMAR_CHECK((number_of_key * 32) == plain_size, "(number_of_key * 32) == decryption_data_size");
  // The section key is erased once the block is decrypted; only the keys read from the block
  // remain after this.
  keys.erase(keys.begin());
  // Slots are taken 1, 2, …, n−1 and then slot 0 last; for n = 3 the list becomes slot 1, slot 2,
  // slot 0. This puts slot 1's key at the front, where check_key_challenge uses it and then erases
  // it.
  for (uint32_t slot = 1; slot <= number_of_key; ++slot) {
    const uint8_t* key = plain.data() + ka::key_slot_size * (slot % number_of_key);
    keys.emplace_back(key, key + 32);
  }
  iv.reset();
  number_of_key = 0;
}

void VELMAR_BITSTREAM_ENCRYPTION::check_key_challenge(const uint8_t* data, velmar::tracked_ptr<uint8_t[]>& iv,
                                                      uint32_t& number_of_challenge_data, key_list& keys) {
  VELMAR_CHECK(iv != nullptr && number_of_challenge_data >= _2K_SIZE_ && number_of_challenge_data <= _4K_SIZE_ &&
                   keys.size() > 0,
               "iv != NULL && number_of_challenge_data >= _2K_SIZE_ && number_of_challenge_data <= _4K_SIZE_ && "
               "keys.size() > 0");
  record_message(nullptr, 0, 3, "Key Challenge ...");
  uint32_t plain_size = 0;
  // The whole 4 KB fit size is decrypted with the front key. The output swizzle is the
  // inserted-key format rather than m_swizzle_format.
  uint8_t* decrypted = VELMAR_COMMON_ENCRYPTION::decrypt(
      VELMAR_COMMON_AES_CTR_MODE, data, get_update_mode_fit_size(_4K_SIZE_), keys.front().data(), 256, iv.get(), 16,
      plain_size, 2 * m_update_ratio, true, m_swizzle_format, m_inserted_key_swizzle_format);
  const velmar::secret_bytes plain_bytes = take_secret_array(decrypted, plain_size);
  const uint8_t* plain = plain_bytes.data();
  VELMAR_CHECK_F(plain_size >= number_of_challenge_data,
                 "Expected challenge data size to be at least %d Bytes, but found %d",
                 static_cast<int>(number_of_challenge_data), static_cast<int>(plain_size));
  // The stored CRC is the last dword of the challenge area. For a challenge size of 2048, the CRC
  // covers bytes 0 to 2043 and is read from bytes 2044 to 2047.
  const uint32_t filler = number_of_challenge_data - 4;
  const uint32_t stored = get_dword(plain + filler);
  // Only the standalone tool logs this dump. It shows the key masked, plus the IV and the first 64
  // decrypted bytes as four lines of 16.
  if (VELMAR_SETTING_MGR::is_standalone_exe()) {
    record_message(nullptr, 0, 4, "KEY:");
    record_message(nullptr, 0, 5, "%s ...", masked_key_text(8).c_str());
    record_message(nullptr, 0, 4, "IV:");
    record_message(nullptr, 0, 5, "%s", hex_line(iv.get(), 16).c_str());
    record_message(nullptr, 0, 4, "Decrypted raw data:");
    for (uint32_t line = 0; line < 4; ++line) {
      record_message(nullptr, 0, 5, "%s%s", hex_line(plain + 16 * line, 16).c_str(), line == 3 ? " ..." : "");
    }
    record_message(nullptr, 0, 4, "CRC: 0x%08X", stored);
  }
  // The stored value must equal the complement of the CRC-32 over the filler bytes, computed with
  // initial value 0xFFFFFFFF and polynomial 0x04C11DB7.
  const uint32_t expected =
      ~ZUL_COMMON::msb_calculate_crc32(plain, 0, uint64_t(filler) * 8, 0xFFFFFFFF, 0x04C11DB7, true);
  VELMAR_CHECK_F(stored == expected,
                 "Fail to challenge the data because CRC mismatch: 0x%08X (file CRC) vs 0x%08X (expected CRC)", stored,
                 expected);
  // A passed challenge consumes the front key and closes the challenge state, clearing the IV and
  // zeroing the count.
  keys.erase(keys.begin());
  iv.reset();
  number_of_challenge_data = 0;
}

// Walks the section once as a state machine. Key and challenge blocks are consumed and released,
// while descriptors and pass-through blocks move into new_section. Region data blocks are gathered
// per region and replaced by their decrypted output.
void VELMAR_BITSTREAM_ENCRYPTION::decrypt_section(block_list& section, ZUL_COMMON_XML_ENUM hash, key_list& keys) {
  // The action codes are looked up once per process.
  static const uint32_t KEYS_ACTION = action("KEYS_ACTION");
  static const uint32_t KEY_CHALLENGE_ACTION = action("KEY_CHALLENGE_ACTION");
  (void)hash;
  // The section needs more than the six fixed leading blocks, in exactly this order.
  VELMAR_CHECK(section.size() > 6 && section[0].type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK &&
                   section[1].type == VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK &&
                   section[2].type == VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK &&
                   section[3].type == VELMAR_KEY_BISTREAM_KEY_DATA_BLOCK &&
                   section[4].type == VELMAR_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK &&
                   section[5].type == VELMAR_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK,
               "For an encrypted section bitstream, the first six block of data should be Main Descriptor, Signature "
               "Descriptor, Keys Action, Key data, Key Challenge Action, Key Challenge Data");
  // new_section, dc0 and dc1 free whatever they still hold if a check throws. Blocks moved into
  // them have their pointer cleared in `section`, so each data array has a single owner.
  owned_blocks new_section;
  owned_blocks dc0;
  owned_blocks dc1;
  std::vector<VELMAR_BITSTREAM_AES_INFO> aes_info;
  // Points at the current hashable action block's data, which new_section now owns. It stays set
  // while that block has regions left to decrypt.
  uint8_t* block_pointer = nullptr;
  velmar::tracked_ptr<uint8_t[]> iv;
  uint32_t padding = 0;
  uint32_t key_to_read = 0;
  uint32_t challenge = 0;
  uint32_t counter = 0;

  auto state_check = [&](bool ok, uint32_t type, bool with_pointer) {
    if (ok) return;
    if (with_pointer) {
      VELMAR_FAIL_F("type: %08X, aes info: %d, dc0 block: %d, dc1 block: %d, iv: %p, block pointer: %p, key #%d, key "
                    "to read: %d, data to challenge: %d",
                    type, static_cast<int>(aes_info.size()), static_cast<int>(dc0.list.size()),
                    static_cast<int>(dc1.list.size()), static_cast<void*>(iv.get()), static_cast<void*>(block_pointer),
                    static_cast<int>(keys.size()), static_cast<int>(key_to_read), static_cast<int>(challenge));
    }
    VELMAR_FAIL_F("type: %08X, aes info: %d, dc0 block: %d, dc1 block: %d, iv: %p, key #%d, key to read: %d, data to "
                  "challenge: %d",
                  type, static_cast<int>(aes_info.size()), static_cast<int>(dc0.list.size()),
                  static_cast<int>(dc1.list.size()), static_cast<void*>(iv.get()), static_cast<int>(keys.size()),
                  static_cast<int>(key_to_read), static_cast<int>(challenge));
  };
  // True only between stages: no IV, no keys or challenge still to read, and no open region or
  // gathered stream block.
  auto nothing_open = [&]() {
    return aes_info.empty() && dc0.list.empty() && dc1.list.empty() && iv == nullptr && block_pointer == nullptr &&
           key_to_read == 0 && challenge == 0;
  };

  for (size_t i = 0; i < section.size(); ++i, ++counter) {
    VELMAR_BITSTREAM_BLOCK& block = section[i];
    const uint32_t t = block.type;
    const uint8_t* data = block.data;
    // Descriptors must come while only the section key exists, which is before the key data block.
    if (t == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK || t == VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK) {
      state_check(nothing_open() && keys.size() == 1, t, true);
      new_section.list.push_back(block);
      block.data = nullptr;
    } else if (t == VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK) {
      state_check(nothing_open() && keys.size() == 1, t, true);
      VELMAR_CHECK(get_dword(data + ka::code_at) == KEYS_ACTION, "get_dword(section.front().data) == KEYS_ACTION");
      VELMAR_CHECK(get_dword(data + ka::size_at) == ka::action_size, "get_dword(section.front().data + 4) == 32");
      padding = get_dword(data + ka::padding_at);
      key_to_read = get_dword(data + ka::key_count_at);
      VELMAR_CHECK(key_to_read > 0 && key_to_read <= m_max_key_per_block,
                   "number_of_key > 0 && number_of_key <= m_max_key_per_block");
      take_iv(iv, data + ka::iv_at);
      // Action and key blocks are not carried into the plain section.
      release_block(block);
    } else if (t == VELMAR_KEY_BISTREAM_KEY_DATA_BLOCK) {
      state_check(iv != nullptr && block_pointer == nullptr && keys.size() == 1 && key_to_read > 0 && challenge == 0,
                  t, true);
      retrieve_keys(data, iv, padding, key_to_read, keys);
      release_block(block);
    } else if (t == VELMAR_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK) {
      // The key data must already be read (IV cleared, count 0) before a challenge action may
      // open.
      state_check(iv == nullptr && block_pointer == nullptr && keys.size() >= 1 && key_to_read == 0 && challenge == 0,
                  t, true);
      VELMAR_CHECK(get_dword(data + kca::code_at) == KEY_CHALLENGE_ACTION,
                   "get_dword(section.front().data) == KEY_CHALLENGE_ACTION");
      VELMAR_CHECK(get_dword(data + kca::size_at) == kca::action_size, "get_dword(section.front().data + 4) == 32");
      VELMAR_CHECK(get_dword(data + kca::reserved_at) == 0, "get_dword(section.front().data + 8) == 0");
      challenge = get_dword(data + kca::challenge_size_at);
      VELMAR_CHECK(challenge >= _2K_SIZE_ && challenge <= _4K_SIZE_,
                   "number_of_challenge_data >= _2K_SIZE_ && number_of_challenge_data <= _4K_SIZE_");
      take_iv(iv, data + kca::iv_at);
      release_block(block);
    } else if (t == VELMAR_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK) {
      state_check(iv != nullptr && keys.size() >= 1 && challenge >= _2K_SIZE_ && challenge <= _4K_SIZE_ &&
                      key_to_read == 0 && block_pointer == nullptr,
                  t, true);
      check_key_challenge(data, iv, challenge, keys);
      release_block(block);
    } else if (t == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK || t == VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK ||
               t == VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK || t == VELMAR_CPU_BISTREAM_UPGRADE_DATA_BLOCK ||
               t == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK || t == VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK) {
      state_check(nothing_open(), t, true);
      new_section.list.push_back(block);
      block.data = nullptr;
    } else if (t == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) {
      // A hashable action block opens its regions. The block itself is kept, and later data blocks
      // are matched against aes_info's front region.
      state_check(nothing_open(), t, true);
      VELMAR_CHECK(VELMAR_BITSTREAM_FORMAT::analyze_aes_info(block, false, &aes_info) == 0,
                   "VELMAR_BITSTREAM_FORMAT::analyze_aes_info(section.front(), false, &aes_info) == 0");
      if (!aes_info.empty()) {
        VELMAR_CHECK(keys.size(), "keys.size()");
        block_pointer = block.data;
      }
      new_section.list.push_back(block);
      block.data = nullptr;
    } else {
      // A block of any other type belongs to an open region; with no region open it is refused as
      // an unknown flow.
      VELMAR_CHECK_F(!aes_info.empty(), "Block %d: Unknown encryption flow, type %08X", static_cast<int>(counter), t);
      state_check(iv == nullptr && block_pointer != nullptr && keys.size() >= 1 && key_to_read == 0 && challenge == 0,
                  t, false);
      VELMAR_CHECK(aes_info.front().block_count > 0, "aes_info.front().block_count > 0");
      sort_region_block(block, aes_info.front(), dc0.list, dc1.list);
      block.data = nullptr;
      // After the front region's last block, for example the third of a three-block region, the
      // gathered DC0 and DC1 blocks are decrypted into new_section. block_pointer is released only
      // once every region of the action is done.
      if (--aes_info.front().block_count == 0) {
        decrypt_aes_region(new_section.list, dc0.list, dc1.list, aes_info, keys, block_pointer);
        VELMAR_CHECK(dc0.list.size() == 0 && dc1.list.size() == 0, "dc0_block.size() == 0 && dc1_block.size() == 0");
        if (aes_info.empty()) block_pointer = nullptr;
      }
    }
  }
  // The walk must end with every stage closed and exactly one key left.
  state_check(nothing_open() && keys.size() == 1, 0, true);
  keys.clear();
  // The section entries have null or released data by now, so clearing frees nothing. After the
  // swap, new_section keeps an empty list.
  section.clear();
  section.swap(new_section.list);
}
