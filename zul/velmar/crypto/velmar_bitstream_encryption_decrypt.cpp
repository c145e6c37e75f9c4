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
  iv.reset();
  iv = velmar::make_tracked_array<uint8_t>(16);
  std::memcpy(iv.get(), from, 16);
}

}  // namespace

void VELMAR_BITSTREAM_ENCRYPTION::get_section_key(block_list& section, key_list& keys, const std::string& key_source,
                                                  const velmar::secret_text& password) {
  VELMAR_CHECK(section.size() > 2 && section.front().type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK,
               "section.size() > 2 && section.front().type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK");
  VELMAR_CHECK(keys.size() == 0, "keys.size() == 0");
  velmar::byte_cursor descriptor = block_cursor(section.front(), "main descriptor");
  const uint32_t select = word_at(descriptor, md::root_key_select_at, "root key select");
  VELMAR_CHECK_F((select >= 1 && select <= 0xFFFF) || (select >= 0x80000000u && select <= 0x8000FFFFu),
                 "Invalid AES root key select: 0x%08X", select);
  const uint32_t count = half_at(descriptor, md::intermediate_key_count_at, "key-chain record count");
  VELMAR_CHECK(count <= 20, "ik_count <= 20");
  const uint32_t address = md::initialization_vector_at - md::key_chain_record_size * count;
  VELMAR_CHECK(address == uint32_t(half_at(descriptor, md::intermediate_key_offset_at, "key-chain offset")),
               "address == DWORD(get_word(data + BK_MAIN_DESCRIPTOR_AES_INTERMEDIATE_KEY_OFFSET))");

  velmar::secret_bytes key;
  // Decrypts record i (IV, then 32 encrypted bytes) under the current key, which it replaces.
  auto decrypt_record = [&](uint32_t i) {
    const uint8_t* record =
        bytes_at(descriptor, address + md::key_chain_record_size * i, md::key_chain_record_size, "key-chain record");
    uint32_t size = 0;
    uint8_t* decrypted =
        VELMAR_COMMON_ENCRYPTION::decrypt(VELMAR_COMMON_AES_CTR_MODE, record + md::key_chain_record_key_at, 32,
                                          key.data(), 256, record, 16, size, 2 * m_update_ratio, true,
                                          m_swizzle_format, m_swizzle_format);
    velmar::secret_bytes next = take_secret_array(decrypted, size);
    VELMAR_CHECK(size == 32, "decryption_data_size == 32");
    key = std::move(next);
  };

  if ((select & md::root_key_select_plain_key) == 0) {
    if (key_source.empty()) return;
    record_message(nullptr, 0, 3, "Decrypt section key with root key");
    uint8_t* root =
        VELMAR_COMMON_ENCRYPTION::get_key_for_decryption(key_source, std::string(password.view()), m_section_index);
    key = take_secret_array(root, 32);
    VELMAR_CHECK(!key.empty(), "root_key != NULL");
    for (uint32_t i = (select & 0xFF) == 5 ? 1 : 0; i <= count; ++i) decrypt_record(i);
    VELMAR_CHECK(!key.empty(), "root_key != NULL");
  } else {
    record_message(nullptr, 0, 3, "Use section key directly");
    const uint8_t* plain = bytes_at(descriptor, address + md::key_chain_record_key_at, md::section_key_size,
                                    "section key");
    key.assign(plain, plain + md::section_key_size);
    for (uint32_t i = 1; i <= count; ++i) decrypt_record(i);
    VELMAR_CHECK(!key.empty(), "section_key != NULL");
  }
  keys.push_back(std::move(key));
  record_message(nullptr, 0, 4, "Section key: %s", masked_key_text(32).c_str());
  // Every field written below lies before the key-chain count that was read above.
  uint8_t* d = section.front().data;
  put_dword(d + md::update_ratio_at, 0);
  put_dword(d + md::cnoc_scrambling_at, 0);
  std::memset(d + address, 0, md::intermediate_key_count_at + 2 - address);
}

void VELMAR_BITSTREAM_ENCRYPTION::retrieve_keys(const VELMAR_BITSTREAM_BLOCK& block,
                                                velmar::tracked_ptr<uint8_t[]>& iv, uint32_t padding,
                                                uint32_t& number_of_key, key_list& keys) {
  VELMAR_CHECK(iv != nullptr && number_of_key > 1 && number_of_key <= m_max_key_per_block && keys.size() == 1,
               "iv != NULL && number_of_key > 1 && number_of_key <= m_max_key_per_block && keys.size() == 1");
  record_message(nullptr, 0, 3, "Retrieve keys ...");
  uint32_t extra = 0;
  const uint32_t size =
      VELMAR_COMMON_ENCRYPTION::get_update_mode_encryption_size(number_of_key * 32, 2 * m_update_ratio, 256, extra);
  VELMAR_CHECK_F(uint64_t(padding) + size == _4K_SIZE_, "Padding size (%d) + Encryption size (%d) == 4K",
                 static_cast<int>(padding), static_cast<int>(size));
  velmar::byte_cursor in = block_cursor(block, "key data block");
  const uint8_t* zeros = in.take(padding, "padding");
  for (uint32_t i = 0; i < padding; ++i) VELMAR_CHECK(zeros[i] == 0, "data[i] == 0");
  const uint8_t* ciphertext = in.take(size, "encrypted keys");
  uint32_t plain_size = 0;
  uint8_t* decrypted = VELMAR_COMMON_ENCRYPTION::decrypt(VELMAR_COMMON_AES_CTR_MODE, ciphertext, size,
                                                         keys.front().data(), 256, iv.get(), 16, plain_size,
                                                         2 * m_update_ratio, true, m_swizzle_format, m_swizzle_format);
  const velmar::secret_bytes plain = take_secret_array(decrypted, plain_size);
  VELMAR_CHECK(plain_size > 0 && plain_size <= _4K_SIZE_ && (plain_size % 32) == 0,
               "decryption_data_size > 0 && decryption_data_size <= _4K_SIZE_ && (decryption_data_size % 32) == 0");
  VELMAR_CHECK((number_of_key * 32) == plain_size, "(number_of_key * 32) == decryption_data_size");
  keys.erase(keys.begin());
  for (uint32_t slot = 1; slot <= number_of_key; ++slot) {
    const uint8_t* key = plain.data() + ka::key_slot_size * (slot % number_of_key);
    keys.emplace_back(key, key + 32);
  }
  iv.reset();
  number_of_key = 0;
}

void VELMAR_BITSTREAM_ENCRYPTION::check_key_challenge(const VELMAR_BITSTREAM_BLOCK& block,
                                                      velmar::tracked_ptr<uint8_t[]>& iv,
                                                      uint32_t& number_of_challenge_data, key_list& keys) {
  VELMAR_CHECK(iv != nullptr && number_of_challenge_data >= _2K_SIZE_ && number_of_challenge_data <= _4K_SIZE_ &&
                   keys.size() > 0,
               "iv != NULL && number_of_challenge_data >= _2K_SIZE_ && number_of_challenge_data <= _4K_SIZE_ && "
               "keys.size() > 0");
  record_message(nullptr, 0, 3, "Key Challenge ...");
  const uint32_t size = get_update_mode_fit_size(_4K_SIZE_);
  velmar::byte_cursor in = block_cursor(block, "key challenge data block");
  const uint8_t* ciphertext = in.take(size, "encrypted challenge");
  uint32_t plain_size = 0;
  uint8_t* decrypted = VELMAR_COMMON_ENCRYPTION::decrypt(
      VELMAR_COMMON_AES_CTR_MODE, ciphertext, size, keys.front().data(), 256, iv.get(), 16, plain_size,
      2 * m_update_ratio, true, m_swizzle_format, m_inserted_key_swizzle_format);
  const velmar::secret_bytes plain_bytes = take_secret_array(decrypted, plain_size);
  const uint8_t* plain = plain_bytes.data();
  VELMAR_CHECK_F(plain_size >= number_of_challenge_data,
                 "Expected challenge data size to be at least %d Bytes, but found %d",
                 static_cast<int>(number_of_challenge_data), static_cast<int>(plain_size));
  const uint32_t filler = number_of_challenge_data - 4;
  const uint32_t stored = get_dword(plain + filler);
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
  const uint32_t expected =
      ~ZUL_COMMON::msb_calculate_crc32(plain, 0, uint64_t(filler) * 8, 0xFFFFFFFF, 0x04C11DB7, true);
  VELMAR_CHECK_F(stored == expected,
                 "Fail to challenge the data because CRC mismatch: 0x%08X (file CRC) vs 0x%08X (expected CRC)", stored,
                 expected);
  keys.erase(keys.begin());
  iv.reset();
  number_of_challenge_data = 0;
}

// ---------------------------------------------------------------------------
// The decryption walk over one section.

// What the walk holds between blocks: the blocks kept, the open region and
// its data blocks, the IV of the open key or challenge action, and what that
// action announced.
struct VELMAR_BITSTREAM_ENCRYPTION::decryption_walk {
  owned_blocks new_section;
  owned_blocks dc0;
  owned_blocks dc1;
  std::vector<VELMAR_BITSTREAM_AES_INFO> aes_info;
  uint8_t* block_pointer = nullptr;
  velmar::tracked_ptr<uint8_t[]> iv;
  uint32_t padding = 0;
  uint32_t key_to_read = 0;
  uint32_t challenge = 0;

  bool nothing_open() const {
    return aes_info.empty() && dc0.list.empty() && dc1.list.empty() && iv == nullptr && block_pointer == nullptr &&
           key_to_read == 0 && challenge == 0;
  }
  // A block that comes when the walk is not ready for it: the walk's state in the error.
  void expect(bool ok, uint32_t type, const key_list& keys, bool with_pointer) const {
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
  }
  // Moves a block into the new section unchanged.
  void keep(VELMAR_BITSTREAM_BLOCK& block) {
    new_section.list.push_back(block);
    block.data = nullptr;
  }
};

void VELMAR_BITSTREAM_ENCRYPTION::read_keys_action(decryption_walk& walk, VELMAR_BITSTREAM_BLOCK& block,
                                                   const key_list& keys) {
  static const uint32_t KEYS_ACTION = action("KEYS_ACTION");
  walk.expect(walk.nothing_open() && keys.size() == 1, block.type, keys, true);
  velmar::byte_cursor in = block_cursor(block, "KEYS_ACTION block");
  VELMAR_CHECK(word_at(in, ka::code_at, "action code") == KEYS_ACTION,
               "get_dword(section.front().data) == KEYS_ACTION");
  VELMAR_CHECK(word_at(in, ka::size_at, "action size") == ka::action_size,
               "get_dword(section.front().data + 4) == 32");
  walk.padding = word_at(in, ka::padding_at, "padding");
  walk.key_to_read = word_at(in, ka::key_count_at, "key count");
  VELMAR_CHECK(walk.key_to_read > 0 && walk.key_to_read <= m_max_key_per_block,
               "number_of_key > 0 && number_of_key <= m_max_key_per_block");
  take_iv(walk.iv, bytes_at(in, ka::iv_at, 16, "IV"));
  release_block(block);
}

void VELMAR_BITSTREAM_ENCRYPTION::read_key_challenge_action(decryption_walk& walk, VELMAR_BITSTREAM_BLOCK& block,
                                                            const key_list& keys) {
  static const uint32_t KEY_CHALLENGE_ACTION = action("KEY_CHALLENGE_ACTION");
  walk.expect(walk.iv == nullptr && walk.block_pointer == nullptr && keys.size() >= 1 && walk.key_to_read == 0 &&
                  walk.challenge == 0,
              block.type, keys, true);
  velmar::byte_cursor in = block_cursor(block, "KEY_CHALLENGE_ACTION block");
  VELMAR_CHECK(word_at(in, kca::code_at, "action code") == KEY_CHALLENGE_ACTION,
               "get_dword(section.front().data) == KEY_CHALLENGE_ACTION");
  VELMAR_CHECK(word_at(in, kca::size_at, "action size") == kca::action_size,
               "get_dword(section.front().data + 4) == 32");
  VELMAR_CHECK(word_at(in, kca::reserved_at, "reserved word") == 0, "get_dword(section.front().data + 8) == 0");
  walk.challenge = word_at(in, kca::challenge_size_at, "challenge size");
  VELMAR_CHECK(walk.challenge >= _2K_SIZE_ && walk.challenge <= _4K_SIZE_,
               "number_of_challenge_data >= _2K_SIZE_ && number_of_challenge_data <= _4K_SIZE_");
  take_iv(walk.iv, bytes_at(in, kca::iv_at, 16, "IV"));
  release_block(block);
}

void VELMAR_BITSTREAM_ENCRYPTION::take_region_data_block(decryption_walk& walk, VELMAR_BITSTREAM_BLOCK& block,
                                                         key_list& keys, uint32_t counter) {
  VELMAR_CHECK_F(!walk.aes_info.empty(), "Block %d: Unknown encryption flow, type %08X", static_cast<int>(counter),
                 block.type);
  walk.expect(walk.iv == nullptr && walk.block_pointer != nullptr && keys.size() >= 1 && walk.key_to_read == 0 &&
                  walk.challenge == 0,
              block.type, keys, false);
  VELMAR_CHECK(walk.aes_info.front().block_count > 0, "aes_info.front().block_count > 0");
  sort_region_block(block, walk.aes_info.front(), walk.dc0.list, walk.dc1.list);
  block.data = nullptr;
  if (--walk.aes_info.front().block_count == 0) {
    decrypt_aes_region(walk.new_section.list, walk.dc0.list, walk.dc1.list, walk.aes_info, keys, walk.block_pointer);
    VELMAR_CHECK(walk.dc0.list.size() == 0 && walk.dc1.list.size() == 0,
                 "dc0_block.size() == 0 && dc1_block.size() == 0");
    if (walk.aes_info.empty()) walk.block_pointer = nullptr;
  }
}

void VELMAR_BITSTREAM_ENCRYPTION::decrypt_section(block_list& section, ZUL_COMMON_XML_ENUM hash, key_list& keys) {
  (void)hash;
  VELMAR_CHECK(section.size() > 6 && section[0].type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK &&
                   section[1].type == VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK &&
                   section[2].type == VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK &&
                   section[3].type == VELMAR_KEY_BISTREAM_KEY_DATA_BLOCK &&
                   section[4].type == VELMAR_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK &&
                   section[5].type == VELMAR_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK,
               "For an encrypted section bitstream, the first six block of data should be Main Descriptor, Signature "
               "Descriptor, Keys Action, Key data, Key Challenge Action, Key Challenge Data");
  decryption_walk walk;
  uint32_t counter = 0;
  for (size_t i = 0; i < section.size(); ++i, ++counter) {
    VELMAR_BITSTREAM_BLOCK& block = section[i];
    const uint32_t t = block.type;
    if (t == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK || t == VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK) {
      walk.expect(walk.nothing_open() && keys.size() == 1, t, keys, true);
      walk.keep(block);
    } else if (t == VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK) {
      read_keys_action(walk, block, keys);
    } else if (t == VELMAR_KEY_BISTREAM_KEY_DATA_BLOCK) {
      walk.expect(walk.iv != nullptr && walk.block_pointer == nullptr && keys.size() == 1 && walk.key_to_read > 0 &&
                      walk.challenge == 0,
                  t, keys, true);
      retrieve_keys(block, walk.iv, walk.padding, walk.key_to_read, keys);
      release_block(block);
    } else if (t == VELMAR_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK) {
      read_key_challenge_action(walk, block, keys);
    } else if (t == VELMAR_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK) {
      walk.expect(walk.iv != nullptr && keys.size() >= 1 && walk.challenge >= _2K_SIZE_ &&
                      walk.challenge <= _4K_SIZE_ && walk.key_to_read == 0 && walk.block_pointer == nullptr,
                  t, keys, true);
      check_key_challenge(block, walk.iv, walk.challenge, keys);
      release_block(block);
    } else if (t == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK || t == VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK ||
               t == VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK || t == VELMAR_CPU_BISTREAM_UPGRADE_DATA_BLOCK ||
               t == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK || t == VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK) {
      walk.expect(walk.nothing_open(), t, keys, true);
      walk.keep(block);
    } else if (t == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) {
      walk.expect(walk.nothing_open(), t, keys, true);
      VELMAR_CHECK(VELMAR_BITSTREAM_FORMAT::analyze_aes_info(block, false, &walk.aes_info) == 0,
                   "VELMAR_BITSTREAM_FORMAT::analyze_aes_info(section.front(), false, &aes_info) == 0");
      if (!walk.aes_info.empty()) {
        VELMAR_CHECK(keys.size(), "keys.size()");
        walk.block_pointer = block.data;
      }
      walk.keep(block);
    } else {
      take_region_data_block(walk, block, keys, counter);
    }
  }
  walk.expect(walk.nothing_open() && keys.size() == 1, 0, keys, true);
  keys.clear();
  section.clear();
  section.swap(walk.new_section.list);
}
