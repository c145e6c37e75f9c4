// velmar_bitstream_encryption: the engine's run over a whole bitstream (base
// key, analysis, section split, encryption status, data-info blocks, the
// re-seal of every section) and the encrypted section layout (main-descriptor
// fields, key blocks, key challenge). Encrypted regions inside actions live in
// velmar_bitstream_encryption_region.cpp, decryption in
// velmar_bitstream_encryption_decrypt.cpp.
#include "velmar/crypto/velmar_bitstream_encryption.h"

#include <cstring>

#include "velmar/bitstream/velmar_encrypted_section_layout.h"
#include "velmar/core/velmar_main_descriptor_layout.h"
#include "velmar/crypto/velmar_bitstream_encryption_internal.h"
#include "velmar/crypto/velmar_bitstream_readback.h"
#include "velmar/core/velmar_common.h"
#include "velmar/device/velmar_common_dev.h"
#include "velmar/crypto/velmar_encryption_key.h"
#include "wux_fio.h"
#include "zul_common.h"

#include "velmar/core/velmar_unit.h"

using namespace velmar::encryption_detail;
namespace md = velmar::main_descriptor;
namespace sdesc = velmar::section_descriptor;
namespace ka = velmar::keys_action;
namespace kca = velmar::key_challenge_action;
namespace dib = velmar::data_info_block;

// Built from this unit's own view of the forward map, pair by pair reversed.
const std::map<uint8_t, uint32_t> M_VELMAR_ENCRYPTION_BYTE_TO_ENUM_MAP = [] {
  // The forward map is copied and each pair is reversed into the new map. emplace ignores a byte
  // that is already present, so if two enum values in the forward map share a byte, the reverse
  // map keeps the lower enum value and ends up smaller. The engine constructor compares the two
  // sizes to catch that case.
  const std::map<uint32_t, uint8_t> forward = M_VELMAR_ENCRYPTION_ENUM_TO_BYTE_MAP;
  std::map<uint8_t, uint32_t> reverse;
  for (auto it = forward.begin(); it != forward.end(); ++it) reverse.emplace(it->second, it->first);
  return reverse;
}();

// Only two shapes are accepted. A new-section marker must have size 0, and one of the five HPS,
// config or setup data types must have a positive size. Any other type, or a zero-sized data type,
// fails the check. This also applies to records decoded in read_encryption_data_info.
VELMAR_ENCRYPTION_DATA_INFO::VELMAR_ENCRYPTION_DATA_INFO(uint32_t type, uint32_t data_size)
    : block_type(type), size(data_size) {
  VELMAR_CHECK((type == VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK && size == 0) ||
                   ((type == VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK || type == VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK ||
                     type == VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK || type == VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK ||
                     type == VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK) &&
                    size > 0),
               "(type == VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK && size == 0) || ((type == "
               "VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK || type == VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK || type == "
               "VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK || type == VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK || type == "
               "VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK) && size > 0)");
}

// ---------------------------------------------------------------------------
// Shared helpers of the engine's units.

namespace velmar::encryption_detail {

// Looks up the numeric code of an ACTION category entry by its name. Callers keep the result in a
// function-local static, so each name is looked up once per process.
uint32_t action(const char* name) { return get_category_enum_value("ACTION", name); }

// Null data returns at once, so releasing a block twice does nothing. The bytes are wiped and
// freed only when the tracker's delete call returns true. data is set to null in either case, so
// later owners skip the block.
void release_block(VELMAR_BITSTREAM_BLOCK& block) {
  if (block.data == nullptr) return;
  // After an internal error the tracker may have freed the block already.
  if (VELMAR_SETTING_MGR::delete_mem_ptr(block.data, true, __FILE__, __LINE__)) {
    velmar::wipe_bytes(block.data, block.size);
    delete[] block.data;
  }
  block.data = nullptr;
}

// Releases whatever the list still owns. When a failed check unwinds the stack, every block that
// was not moved out is still wiped and freed.
owned_blocks::~owned_blocks() { clear(); }

// Each block is released before the vector entries are dropped. This leaves the list empty with no
// buffer left allocated.
void owned_blocks::clear() {
  for (auto& block : list) release_block(block);
  list.clear();
}

// Keeps, in their original order, only the entries whose data is still set. Entries whose pointer
// was nulled when the block moved elsewhere are dropped without being freed.
void owned_blocks::compact() {
  block_vector kept;
  kept.reserve(list.size());
  for (auto& block : list) {
    if (block.data != nullptr) kept.push_back(block);
  }
  list.swap(kept);
}

// The tracked pointer keeps ownership until emplace_back has succeeded, so a throwing push still
// frees the buffer. After release the section's block entry holds the only pointer, and the caller
// fills the returned _4K_SIZE_ bytes.
uint8_t* append_block(block_vector& section, VELMAR_BISTREAM_BLOCK_TYPE type) {
  velmar::tracked_ptr<uint8_t[]> data = velmar::make_tracked_array<uint8_t>(_4K_SIZE_);
  section.emplace_back(type, _4K_SIZE_, data.get(), false, "");
  return data.release();
}

// Builds one " **" per byte without reading any key bytes, so the output depends only on the
// count. For bytes = 3 the raw text is " ** ** **". It is then passed to the ZUL_COMMON helper
// with "//" as the comment marker.
std::string masked_key_text(uint32_t bytes) {
  std::string text;
  for (uint32_t i = 0; i < bytes; ++i) text += " **";
  return ZUL_COMMON::get_rid_header_and_trailer_white_space_and_comment(text, "//");
}

// Writes two upper-case hex digits per byte, with a space before every byte except the first. For
// example, {0x0A, 0xFF} gives "0A FF", and a count of 0 gives an empty string. The piece buffer
// holds " XX" plus the terminator.
std::string hex_line(const uint8_t* p, uint32_t count) {
  std::string text;
  char piece[4];
  for (uint32_t i = 0; i < count; ++i) {
    std::snprintf(piece, sizeof(piece), i == 0 ? "%02X" : " %02X", p[i]);
    text += piece;
  }
  return text;
}

}  // namespace velmar::encryption_detail

// ---------------------------------------------------------------------------
// Engine

VELMAR_BITSTREAM_ENCRYPTION::VELMAR_BITSTREAM_ENCRYPTION(const uint8_t* data, uint32_t size,
                                                         std::vector<VELMAR_BITSTREAM_BLOCK>& new_bitstream,
                                                         const std::string& family, const std::string& key_source,
                                                         uint32_t key_select, uint32_t update_ratio,
                                                         uint32_t thread_count, uint32_t cnoc_scrambling, uint8_t mode,
                                                         std::vector<VELMAR_ENCRYPTION_DATA_INFO>* data_info,
                                                         const velmar::secret_text& password)
    : m_family(family),
      m_key_select(key_select),
      m_update_ratio(update_ratio),
      m_cnoc_scrambling(cnoc_scrambling),
      m_encryption_data_info(data_info) {
  // Both swizzle formats come from the INI file, with 2 and 3 as defaults. They are narrowed to
  // uint8_t, so a configured value above 255 wraps.
  m_swizzle_format =
      static_cast<uint8_t>(ZUL_COMMON_INI::get_integer(velmar::INI_INTEGER_FIRST_KEY_SWIZZLE, 2));
  m_inserted_key_swizzle_format =
      static_cast<uint8_t>(ZUL_COMMON_INI::get_integer(velmar::INI_INTEGER_INSERTED_KEY_SWIZZLE, 3));
  // The sizes match only if every byte in the forward map is distinct. read_encryption_data_info
  // depends on this to map a record's byte back to a single enum value.
  VELMAR_CHECK(M_VELMAR_ENCRYPTION_BYTE_TO_ENUM_MAP.size() == M_VELMAR_ENCRYPTION_ENUM_TO_BYTE_MAP.size(),
               "M_VELMAR_ENCRYPTION_BYTE_TO_ENUM_MAP.size() == M_VELMAR_ENCRYPTION_ENUM_TO_BYTE_MAP.size()");
  // The whole run happens inside the constructor. When construction returns, new_bitstream holds
  // the result; a failed check throws out of the constructor instead.
  process_bitstream(data, size, new_bitstream, key_source, password, thread_count, mode);
}

// The base key is a wiping buffer: it is zeroed when the engine goes.
VELMAR_BITSTREAM_ENCRYPTION::~VELMAR_BITSTREAM_ENCRYPTION() = default;

// Accepts 0 to 255, and only values of the form 2^k - 1 (0, 1, 3, 7, … 255). For example, 7 & 8 ==
// 0 passes, but 6 & 7 == 6 fails.
void VELMAR_BITSTREAM_ENCRYPTION::check_update_ratio(const std::string& name, uint32_t ratio) {
  VELMAR_CHECK_F(ratio <= 255, "Encryption key %s ratio must be in range 0 - 255 (inclusive), but found %d",
                 name.c_str(), static_cast<int>(ratio));
  VELMAR_CHECK_F(ratio == 0 || (ratio & (ratio + 1)) == 0,
                 "Encryption key %s ratio must be ((power of 2) - 1), but found %d", name.c_str(),
                 static_cast<int>(ratio));
}

void VELMAR_BITSTREAM_ENCRYPTION::process_bitstream(const uint8_t* data, uint32_t size, block_list& new_bitstream,
                                                    const std::string& key_source,
                                                    const velmar::secret_text& password, uint32_t thread_count,
                                                    uint8_t mode) {
  // These checks make a run happen once per engine. Input must be non-empty, the output must start
  // empty, and the base key must not yet be set.
  VELMAR_CHECK(data != nullptr && size > 0, "data_input != NULL && data_input_size > 0");
  VELMAR_CHECK(new_bitstream.size() == 0, "new_bitstream.size() == 0");
  VELMAR_CHECK(m_base_key.empty(), "m_base_key == NULL && m_base_key_size == 0");

  // Base key: the SHA-512 of the installation's base-key file, else random.
  const std::string base_key_file = ZUL_COMMON_INI::get_string(velmar::INI_STRING_BASE_KEY_FILE);
  // A base-key file named in the INI file is used only if it exists. Once it is chosen, an
  // unreadable, empty or shorter-than-64-byte file aborts the run rather than falling back to a
  // random key. Without a usable path, a fresh random 64-byte key is used.
  if (!base_key_file.empty() && FIO_FILE_SYSTEM::exists(base_key_file)) {
    velmar::secret_bytes content;
    const bool read = velmar::read_secret_file(base_key_file, content);
    VELMAR_CHECK_F(read && !content.empty(), "Fail to read INI defined base key file %s", base_key_file.c_str());
    VELMAR_CHECK_F(content.size() >= 64,
                   "INI defined base key file %s must have binary content of at least 64 Bytes size, but found %d",
                   base_key_file.c_str(), static_cast<int>(content.size()));
    // The digest buffer is scoped, so its copy is wiped when the block ends. Only the 64 bytes
    // assigned to m_base_key outlive it.
    velmar::scoped_secret digest(ZUL_COMMON::get_block_sha512(content.data(), content.size()), 64);
    VELMAR_CHECK(digest.get() != nullptr, "sha512 != NULL");
    m_base_key.assign(digest.get(), digest.get() + 64);
  } else {
    velmar::scoped_secret random(VELMAR_COMMON_ENCRYPTION::get_random_key(true, 64), 64);
    m_base_key.assign(random.get(), random.get() + 64);
  }

  // The family check, the UPDATE ratio check and the 16-bit key-select check happen before any
  // block is read.
  VELMAR_CHECK(VELMAR_COMMON_DEV::supported_family_base_flow(m_family, "braskel"),
               "VELMAR_COMMON_DEV::supported_family_base_flow(m_family, \"braskel\")");
  check_update_ratio("UPDATE", m_update_ratio);
  VELMAR_CHECK(m_key_select <= 0xFFFF, "m_key_select <= 0xFFFF");
  // These are the key-block geometry for the constructor's ratio. check_descriptor_encryption
  // recomputes them from the descriptor of each encrypted section.
  m_block_size = key_block_size(m_update_ratio);
  m_max_key_per_block = key_slots_per_block(m_update_ratio);

  // The read-back blocks are owned here. split_sections nulls each block it moves, so this
  // destructor frees only blocks left behind by a failure.
  owned_blocks bitstream;
  // read_back_bitstream sets the hash type. Only SHA-256 and SHA-384 are accepted, and the same
  // value is passed on to every section's encryption and sealing.
  ZUL_COMMON_XML_ENUM hash = static_cast<ZUL_COMMON_XML_ENUM>(0);
  velmar::read_back_bitstream(data, size, m_family, thread_count, bitstream.list, hash, false, true);
  VELMAR_CHECK(bitstream.list.size(), "bitstream.size()");
  VELMAR_CHECK(hash == ZUL_COMMON_XML_ENUM_SHA_256 || hash == ZUL_COMMON_XML_ENUM_SHA_384,
               "hash == ZUL_COMMON_XML_ENUM_SHA_256 || hash == ZUL_COMMON_XML_ENUM_SHA_384");

  split_sections(bitstream.list, new_bitstream, hash, key_source, password, thread_count, mode);
}

void VELMAR_BITSTREAM_ENCRYPTION::split_sections(block_list& bitstream, block_list& new_bitstream,
                                                 ZUL_COMMON_XML_ENUM hash, const std::string& key_source,
                                                 const velmar::secret_text& password, uint32_t thread_count,
                                                 uint8_t mode) {
  // The output owns what it receives; blocks move one by one, each owned by
  // exactly one list.
  owned_blocks out;
  owned_blocks section;
  // The two flags track section order. A main descriptor opens a section, a single signature
  // descriptor must come next, and only then may other blocks follow. process_section clears both
  // flags.
  bool md_seen = false;
  bool sd_seen = false;
  // A CMF block is allowed only when it is the first block of the stream, and it is never part of
  // a section.
  const bool is_cmf = bitstream.front().type == VELMAR_CPU_BISTREAM_CMF_BLOCK;
  for (size_t i = 0; i < bitstream.size(); ++i) {
    VELMAR_BITSTREAM_BLOCK& block = bitstream[i];
    // Every block must be _4K_SIZE_, except a CMF block, which must be a whole number of _4K_SIZE_
    // units larger than 2 * _4K_SIZE_. For example, 3 units pass, while 2 units fail.
    VELMAR_CHECK(block.size == _4K_SIZE_ || (block.type == VELMAR_CPU_BISTREAM_CMF_BLOCK && block.size > (2 * _4K_SIZE_) &&
                                             (block.size % _4K_SIZE_) == 0),
                 "bitstream.front().size == _4K_SIZE_ || (bitstream.front().type == VELMAR_CPU_BISTREAM_CMF_BLOCK && "
                 "bitstream.front().size > (2 * _4K_SIZE_) && (bitstream.front().size % _4K_SIZE_) == 0)");
    // The input must not already contain hash action blocks of either kind.
    VELMAR_CHECK(block.type != VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK &&
                     block.type != VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK,
                 "bitstream.front().type != VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK && "
                 "bitstream.front().type != VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK");
    if (block.type == VELMAR_CPU_BISTREAM_CMF_BLOCK) {
      VELMAR_CHECK(is_cmf && i == 0, "is_cmf");
      out.list.push_back(block);
    } else if (block.type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK) {
      // A new main descriptor closes the previous section. process_section runs it, empties the
      // list and clears both flags, and the two checks that follow confirm this before the new
      // section starts.
      if (!section.list.empty()) {
        process_section(out.list, section.list, hash, key_source, password, thread_count, md_seen, sd_seen, mode);
      }
      VELMAR_CHECK(!md_seen && !sd_seen, "!is_section_main_descriptor && !is_section_signature_descriptor");
      VELMAR_CHECK(section.list.size() == 0, "section.size() == 0");
      section.list.push_back(block);
      md_seen = true;
    } else if (block.type == VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK) {
      VELMAR_CHECK(md_seen && !sd_seen, "is_section_main_descriptor && !is_section_signature_descriptor");
      section.list.push_back(block);
      sd_seen = true;
    } else {
      VELMAR_CHECK(md_seen && sd_seen, "is_section_main_descriptor && is_section_signature_descriptor");
      section.list.push_back(block);
    }
    // Nulling the input entry passes ownership to whichever list received the copy, so the input
    // list's destructor skips it.
    block.data = nullptr;
  }
  // The last section has no following descriptor to close it, so it is processed here. The
  // trailing checks fail if the stream ended part way through a section, before its signature
  // descriptor.
  if (!section.list.empty()) {
    process_section(out.list, section.list, hash, key_source, password, thread_count, md_seen, sd_seen, mode);
  }
  VELMAR_CHECK(!md_seen && !sd_seen, "!is_section_main_descriptor && !is_section_signature_descriptor");
  VELMAR_CHECK(section.list.size() == 0, "section.size() == 0");
  // The caller receives the output by swap. out is left with the caller's empty vector (checked on
  // entry), so its destructor frees nothing.
  new_bitstream.swap(out.list);
}

namespace {

// The block types a main section may hold when its encryption state is read
// (the ordinary action blocks are read for their regions instead).
bool is_section_block_type(uint32_t t) {
  return t == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK || t == VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK ||
         t == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK || t == VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK ||
         t == VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK || t == VELMAR_CPU_BISTREAM_UPGRADE_DATA_BLOCK ||
         t == VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK || t == VELMAR_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK ||
         t == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK || t == VELMAR_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK ||
         t == VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK || t == VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK ||
         t == VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK || t == VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK ||
         t == VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK || t == VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK ||
         t == VELMAR_KEY_BISTREAM_KEY_DATA_BLOCK;
}

// These four types carry keys or a key challenge. Finding any of them in an unencrypted section is
// an error.
bool is_key_block_type(uint32_t t) {
  return t == VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK || t == VELMAR_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK ||
         t == VELMAR_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK || t == VELMAR_KEY_BISTREAM_KEY_DATA_BLOCK;
}

}  // namespace

// The section name is read as a null-terminated string of at most sdesc::type_size bytes, and
// later messages use it. The key-block index and DC key counters restart for each section. A root
// key select of 0 means the section is plain. Any other value must be the plain-key marker or have
// a low byte of 1, 2 or 5.
uint32_t VELMAR_BITSTREAM_ENCRYPTION::read_root_key_select(const VELMAR_BITSTREAM_BLOCK& descriptor) {
  velmar::byte_cursor in = block_cursor(descriptor, "main descriptor");
  const uint8_t* type = bytes_at(in, sdesc::type_at, sdesc::type_size, "section type");
  m_section_name = ZUL_COMMON::get_null_termination_string(type, sdesc::type_size);
  m_key_block_index = 0;
  m_dc0_key_index = 0;
  m_dc1_key_index = 0;
  const uint32_t root_key_select = word_at(in, md::root_key_select_at, "root key select");
  if (root_key_select == 0) {
    record_message(nullptr, 0, 1, "Section %s had not been encrypted", m_section_name.c_str());
  } else {
    const uint32_t low = root_key_select & 0xFF;
    VELMAR_CHECK_F(root_key_select == md::root_key_select_plain_key || low == 1 || low == 2 || low == 5,
                   "Invalid AES root key select: 0x%08X", root_key_select);
    record_message(nullptr, 0, 1, "Section %s had been encrypted (0x%08X)", m_section_name.c_str(), root_key_select);
  }
  return root_key_select;
}

// Hashable action blocks are analysed for encrypted regions. Their records are collected, and
// their missing AES fields are added to the count of keys the section will need. Every other block
// must be one of the listed section types. Key-related types set key_block_found.
int32_t VELMAR_BITSTREAM_ENCRYPTION::read_section_regions(block_list& section,
                                                          std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info,
                                                          bool& key_block_found) {
  int32_t section_key_count = 0;
  key_block_found = false;
  for (auto& block : section) {
    const uint32_t t = block.type;
    if (t == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) {
      std::vector<VELMAR_BITSTREAM_AES_INFO> records;
      const uint32_t iv_count = VELMAR_BITSTREAM_FORMAT::analyze_aes_info(block, false, &records);
      VELMAR_CHECK((iv_count % 16) == 0, "(iv_count % 16) == 0");
      section_key_count += static_cast<int32_t>(VELMAR_BITSTREAM_FORMAT::count_missing_aes_fields(records));
      aes_info.insert(aes_info.end(), records.begin(), records.end());
      continue;
    }
    VELMAR_CHECK(
        is_section_block_type(t),
        "block.type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK || block.type == "
        "VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK || block.type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK || "
        "block.type == VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK || block.type == VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK "
        "|| block.type == VELMAR_CPU_BISTREAM_UPGRADE_DATA_BLOCK || block.type == "
        "VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK || block.type == VELMAR_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK || "
        "block.type == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK || block.type == "
        "VELMAR_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK || block.type == VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK || "
        "block.type == VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK || block.type == VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK || "
        "block.type == VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK || block.type == VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK "
        "|| block.type == VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK || block.type == VELMAR_KEY_BISTREAM_KEY_DATA_BLOCK");
    if (is_key_block_type(t)) key_block_found = true;
  }
  return section_key_count;
}

// m_bitstream_encryption is 0 until the first section fixes it, then 1 for encrypted or 2 for
// plain, and every later section must match. Mode 1 requires a plain input and mode 2 an encrypted
// one; other modes accept either. For example, a plain first section followed by a section with
// AES regions fails with the conflict message.
void VELMAR_BITSTREAM_ENCRYPTION::settle_encryption_status(bool encrypted, uint8_t mode,
                                                           const std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info) {
  if (m_bitstream_encryption == 0) {
    m_bitstream_encryption = encrypted ? 1 : 2;
  } else {
    VELMAR_CHECK_F((m_bitstream_encryption == 1) == encrypted,
                   "Conflict encryption status between sections. Previous section(s) has %sbeen encrypted, current "
                   "section %s has %sbeen encrypted",
                   m_bitstream_encryption == 1 ? "" : "not ", m_section_name.c_str(), encrypted ? "" : "not ");
  }
  if (mode == 1) {
    VELMAR_CHECK(m_bitstream_encryption == 2, "Bitstream had been encrypted, double-encryption is not supported");
  } else if (mode == 2) {
    VELMAR_CHECK(m_bitstream_encryption == 1, NOT_ENCRYPTED);
  }
  // Every region in the section must have the same AES flag as the whole bitstream, so mixing
  // encrypted and plain regions in a section is rejected.
  for (const auto& info : aes_info) {
    VELMAR_CHECK_F(info.aes == (m_bitstream_encryption == 1),
                   "Within section %s, the sector group, setup decompression and/or hps download have mix encryption",
                   m_section_name.c_str());
  }
}

// For a plain descriptor (root select 0), the ratio and the scrambling must both be 0 and no key
// block may exist. For an encrypted one, both values are taken from the descriptor, replacing the
// constructor's values, and the key-block geometry is recomputed. The encrypting path therefore
// keeps the caller's ratio, because its input sections are plain.
void VELMAR_BITSTREAM_ENCRYPTION::check_descriptor_encryption(const VELMAR_BITSTREAM_BLOCK& descriptor,
                                                              uint32_t root_key_select, bool key_block_found) {
  velmar::byte_cursor in = block_cursor(descriptor, "main descriptor");
  const uint32_t update_ratio = word_at(in, md::update_ratio_at, "update ratio");
  const uint32_t cnoc_scrambling = word_at(in, md::cnoc_scrambling_at, "CNOC scrambling");
  if (root_key_select == 0) {
    VELMAR_CHECK_F(m_bitstream_encryption == 2,
                   "Within section %s, the sector group, setup decompression and/or hps download does not align with "
                   "sector main descriptor",
                   m_section_name.c_str());
    VELMAR_CHECK_F(update_ratio == 0, "Bitstream is not encrypted, but there is UPDATE ratio of %d",
                   static_cast<int>(update_ratio));
    VELMAR_CHECK_F(cnoc_scrambling == 0, "Bitstream is not encrypted, but there is CNOC scrambling ratio of %d",
                   static_cast<int>(cnoc_scrambling));
    VELMAR_CHECK_F(!key_block_found, "Within an unencrypted section %s, found either KEY or KEY challenge related block",
                   m_section_name.c_str());
    return;
  }
  VELMAR_CHECK_F(m_bitstream_encryption == 1,
                 "Within section %s, the sector group, setup decompression and/or hps download does not align with "
                 "sector main descriptor",
                 m_section_name.c_str());
  m_update_ratio = update_ratio;
  m_cnoc_scrambling = cnoc_scrambling;
  VELMAR_CHECK(is_allowed_cnoc_scrambling(m_cnoc_scrambling), kCnocScramblingText);
  check_update_ratio("UPDATE", m_update_ratio);
  m_block_size = key_block_size(m_update_ratio);
  m_max_key_per_block = key_slots_per_block(m_update_ratio);
  record_message(nullptr, 0, 2, "UPDATE mode: %d", static_cast<int>(m_update_ratio));
}

// Order matters here. The root key select is read first because it sets the section name and
// resets the counters. Then the regions are scanned. A section without regions takes its status
// from the root key select; otherwise the first region's AES flag decides.
void VELMAR_BITSTREAM_ENCRYPTION::check_encryption_status(block_list& section, int32_t& section_key_count,
                                                          uint8_t mode) {
  VELMAR_CHECK(section.size() >= 2 && section.at(0).type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK,
               "section.size() >= 2 && section.at(0).type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK");
  VELMAR_CHECK(m_bitstream_encryption == 0 || m_bitstream_encryption == 1 || m_bitstream_encryption == 2,
               "m_bitstream_encryption == 0 || m_bitstream_encryption == 1 || m_bitstream_encryption == 2");
  section_key_count = 0;
  const uint32_t root_key_select = read_root_key_select(section.at(0));
  std::vector<VELMAR_BITSTREAM_AES_INFO> aes_info;
  bool key_block_found = false;
  section_key_count = read_section_regions(section, aes_info, key_block_found);
  const bool encrypted = aes_info.empty() ? root_key_select != 0 : aes_info.front().aes;
  settle_encryption_status(encrypted, mode, aes_info);
  check_descriptor_encryption(section.at(0), root_key_select, key_block_found);
}

void VELMAR_BITSTREAM_ENCRYPTION::process_section(block_list& out, block_list& section, ZUL_COMMON_XML_ENUM hash,
                                                  const std::string& key_source, const velmar::secret_text& password,
                                                  uint32_t thread_count, bool& section_main_descriptor,
                                                  bool& section_signature_descriptor, uint8_t mode) {
  VELMAR_CHECK(section_main_descriptor && section_signature_descriptor,
               "section_main_descriptor && section_signature_descriptor");
  VELMAR_CHECK(section.size() >= 2, "section.size() >= 2");
  int32_t section_key_count = 0;
  check_encryption_status(section, section_key_count, mode);
  // The keyed hash is checked on the descriptor before encryption or decryption rewrites it. The
  // result is handed to seal_section for the CRC update.
  const bool keyed_hash_ok = VELMAR_COMMON::verify_keyed_hash(section.at(0).data);

  // An encrypted section has no missing AES fields, so its key count must be 0. get_section_key
  // yields at most one key, and decrypt_section must consume it. With no key, the section passes
  // through undecrypted but is still resealed.
  if (m_bitstream_encryption == 1) {
    VELMAR_CHECK(section_key_count == 0, "section_key_count == 0");
    record_message(nullptr, 0, 2, "Decrypt section %s", m_section_name.c_str());
    key_list keys;
    get_section_key(section, keys, key_source, password);
    if (keys.size() == 1) {
      decrypt_section(section, hash, keys);
    } else {
      VELMAR_CHECK(keys.size() == 0, "keys.size() == 0");
      record_message(nullptr, 0, 2, "Skip section %s as the key is not specified", m_section_name.c_str());
    }
    VELMAR_CHECK(keys.size() == 0, "keys.size() == 0");
  } else if (m_bitstream_encryption == 2) {
    // With no key source, a plain section passes through unencrypted but is still resealed and
    // counted.
    if (key_source.empty()) {
      record_message(nullptr, 0, 2, "Skip section %s as the key is not specified", m_section_name.c_str());
    } else {
      record_message(nullptr, 0, 2, "Encrypt section %s (%d)", m_section_name.c_str(), section_key_count);
      // A list read from the section serves this section only.
      std::vector<VELMAR_ENCRYPTION_DATA_INFO> local_info;
      std::vector<VELMAR_ENCRYPTION_DATA_INFO>* const callers_info = m_encryption_data_info;
      // The guard is declared after local_info, so it is destroyed first. The member is restored
      // to the caller's pointer before local_info goes away, even when a check throws.
      struct restore_info {
        std::vector<VELMAR_ENCRYPTION_DATA_INFO>*& member;
        std::vector<VELMAR_ENCRYPTION_DATA_INFO>* saved;
        ~restore_info() { member = saved; }
      } restore{m_encryption_data_info, callers_info};
      // UPDATE mode needs the data-info list. Without a caller list, it is read from this
      // section's data-info blocks and must not be empty. A caller list is shared by all sections,
      // and each section's part starts with a size-0 new-section marker, which is removed here.
      // The entries after the marker are left for this section.
      if (m_update_ratio > 0) {
        if (callers_info == nullptr) {
          read_encryption_data_info(section, local_info);
          VELMAR_CHECK(local_info.size(), "The bitstream is missing important information to support update mode");
          m_encryption_data_info = &local_info;
        } else {
          VELMAR_CHECK(m_encryption_data_info->size(), "m_encryption_data_info->size()");
          VELMAR_CHECK(m_encryption_data_info->front().block_type == VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK &&
                           m_encryption_data_info->front().size == 0,
                       "m_encryption_data_info->front().type == VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK && "
                       "m_encryption_data_info->front().size == 0");
          m_encryption_data_info->erase(m_encryption_data_info->begin());
        }
      }

      key_chain chain;
      key_owner root_key;
      // There are three key sources. A .zek file gives a root key derived from the base key plus a
      // chain of 3 to 21 keys read from the file. "RANDOM" gives a derived root key with no chain.
      // Any other value names a key that is fetched for this section's name and index.
      if (ZUL_COMMON::match_extension(key_source, {".zek"}) != 0) {
        root_key = derive_key("SECTION", 0xFFFFFFFF, "", "");
        for (VELMAR_KEY* key : get_zek_keys(key_source, password.view(), true, nullptr, 2000000)) {
          chain.push_back(velmar::adopt_tracked(key));
        }
        VELMAR_CHECK(chain.size() >= 3 && chain.size() <= 21, "zek_keys.size() >= 3 && zek_keys.size() <= 21");
      } else if (ZUL_COMMON::compare_string(key_source, "RANDOM")) {
        root_key = derive_key("SECTION", 0xFFFFFFFF, "", "");
      } else {
        root_key = velmar::adopt_tracked(
            VELMAR_COMMON_ENCRYPTION::get_velmar_key(key_source, m_section_name, m_section_index));
      }
      VELMAR_CHECK(root_key != nullptr && root_key->key != nullptr, "root_key != NULL && root_key->key != NULL");
      // Key bytes are never shown: each one prints as "**".
      record_message(nullptr, 0, 3, "Section key: %s", masked_key_text(32).c_str());
      // encrypt_section uses root_key as its first block key and resets it when the last key block
      // closes. It also uses up the key count one key at a time, so both must be exhausted
      // afterwards.
      encrypt_section(section, hash, root_key, section_key_count, chain);
      VELMAR_CHECK(root_key == nullptr && section_key_count == 0, "root_key == NULL && section_key_count == 0");
      // Entries read from this section must all have been used up by the section's regions.
      if (callers_info == nullptr && m_update_ratio > 0) {
        VELMAR_CHECK(local_info.size() == 0, "local_encryption_data_info.size() == 0");
      }
    }
  } else {
    // check_encryption_status always sets the status to 1 or 2 before this point.
    VELMAR_FAIL("Abnormal bitstream encryption status");
  }

  // The block pointers are moved to the output and nulled here, so the cleared section owns
  // nothing. The flags are reset for the caller's split loop, and the section index advances for
  // named-key lookups.
  seal_section(section, hash, thread_count, keyed_hash_ok);
  for (auto& block : section) {
    out.push_back(block);
    block.data = nullptr;
  }
  section.clear();
  section_main_descriptor = false;
  section_signature_descriptor = false;
  ++m_section_index;
}

// Sections with data beyond the two descriptors get hashes and routes computed from block 2
// onward, inserted into the main descriptor, followed by the section hash. Every section then gets
// its size field (block count × _4K_SIZE_, for example 10 blocks give 10 × _4K_SIZE_) written
// under a CRC, and its signature block updated.
void VELMAR_BITSTREAM_ENCRYPTION::seal_section(block_list& section, ZUL_COMMON_XML_ENUM hash, uint32_t thread_count,
                                               bool keyed_hash_ok) {
  uint8_t* descriptor = section.at(0).data;
  if (section.size() > 2) {
    velmar::byte_cursor in = block_cursor(section.at(0), "main descriptor");
    // A non-zero route word in the descriptor makes the hashing skip 15; a zero word skips
    // nothing.
    const uint32_t skip = word_at(in, md::route_word_at, "route word") != 0 ? 15 : 0;
    auto routes = VELMAR_BITSTREAM_FORMAT::hash_and_route_data(section, hash, thread_count, 2, skip, _4K_SIZE_, 192,
                                                               240, 16, false);
    VELMAR_BITSTREAM_FORMAT::insert_main_descriptor_hash_and_route(section, hash, routes, 0, 2, md::first_hash_at,
                                                                   md::route_word_at);
    // The pointer is taken again after the insert, so the section hash goes into whatever buffer
    // block 0 holds at that point.
    descriptor = section.at(0).data;
    put_dword(descriptor + md::section_hash_at, VELMAR_BITSTREAM_FORMAT::get_section_hash(&section, 2));
  }
  uint8_t size_bytes[4];
  put_dword(size_bytes, static_cast<uint32_t>(section.size()) * _4K_SIZE_);
  VELMAR_COMMON::update_block_with_crc(descriptor, {sdesc::size_at}, {4}, {size_bytes}, keyed_hash_ok);
  VELMAR_COMMON::update_signature_block(section.at(0).data, section.at(1).data, 0, {});
}

// Only _4K_SIZE_ hashable comment actions that carry the tag and the next expected sequence number
// count; other blocks are skipped silently. The index field follows the tag, padded to 4 bytes, so
// a 13-byte tag puts it at tag_at + 16. A CRC mismatch or an unknown record byte empties the list,
// and the caller then reports missing information.
void VELMAR_BITSTREAM_ENCRYPTION::read_encryption_data_info(const block_list& section,
                                                            std::vector<VELMAR_ENCRYPTION_DATA_INFO>& info) {
  VELMAR_CHECK(info.size() == 0, "encryption_data_info.size() == 0");
  static const uint32_t COMMENT_ACTION = action("COMMENT_ACTION");
  const std::string tag = velmar::encryption_data_info_tag();
  const uint32_t index_at = dib::tag_at + ((static_cast<uint32_t>(tag.size()) + 3) & ~3u);
  uint32_t expected = 0;
  for (const auto& block : section) {
    if (block.type != VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK || block.size != _4K_SIZE_ ||
        index_at + 4 > dib::crc_at) {
      continue;
    }
    velmar::byte_cursor in = block_cursor(block, "data-info block");
    if (word_at(in, dib::code_at, "action code") != COMMENT_ACTION ||
        word_at(in, dib::size_at, "action size") != _4K_SIZE_ ||
        std::memcmp(bytes_at(in, dib::tag_at, static_cast<uint32_t>(tag.size()), "tag"), tag.data(), tag.size()) != 0 ||
        word_at(in, index_at, "sequence number") != expected) {
      continue;
    }
    const uint32_t crc = ZUL_COMMON::msb_calculate_crc32(block.data, 0, dib::crc_at * 8, 0xFFFFFFFF, 0x04C11DB7, true);
    if (crc != word_at(in, dib::crc_at, "CRC")) {
      info.clear();
      return;
    }
    in.seek(index_at + 4, "stream records");
    // Each non-zero word up to the CRC field is one record. The low byte is looked up in the
    // reverse map, and the upper 24 bits are the size. For example, 0x00012305 gives the type
    // mapped from byte 0x05 (if present) with size 0x123. The record constructor rejects sizes
    // that do not suit the type.
    while (in.position() < dib::crc_at) {
      const uint32_t word = in.read_u32("stream record");
      if (word == 0) continue;
      auto found = M_VELMAR_ENCRYPTION_BYTE_TO_ENUM_MAP.find(static_cast<uint8_t>(word & 0xFF));
      if (found == M_VELMAR_ENCRYPTION_BYTE_TO_ENUM_MAP.end()) {
        info.clear();
        return;
      }
      info.emplace_back(found->second, word >> 8);
    }
    ++expected;
  }
}

// ---------------------------------------------------------------------------
// Encrypted section layout

VELMAR_BITSTREAM_ENCRYPTION::key_owner VELMAR_BITSTREAM_ENCRYPTION::derive_key(const std::string& type,
                                                                              uint32_t word,
                                                                              const std::string& type_context,
                                                                              const std::string& extra_context) {
  // Every derived key combines the section name, the given type, word and context strings, and the
  // run's base key.
  return velmar::adopt_tracked(VELMAR_COMMON_ENCRYPTION::get_velmar_key(
      type, m_section_name, word, type_context, extra_context, 256, m_base_key.data(),
      static_cast<uint32_t>(m_base_key.size())));
}

// Converts a ciphertext size into the largest plaintext it can hold in UPDATE mode, then back into
// the ciphertext size that plaintext produces. Both steps use twice the UPDATE ratio.
uint32_t VELMAR_BITSTREAM_ENCRYPTION::get_update_mode_fit_size(uint32_t size) const {
  uint32_t count = 0;
  const uint32_t plain = VELMAR_COMMON_ENCRYPTION::get_update_mode_decryption_size(size, 2 * m_update_ratio, 256,
                                                                                   count, true);
  return VELMAR_COMMON_ENCRYPTION::get_update_mode_encryption_size(plain, 2 * m_update_ratio, 256, count);
}

// The plaintext must be a non-zero multiple of 16 bytes. Encryption uses AES CTR with twice the
// UPDATE ratio and the base key. With a ratio of 0 the ciphertext size equals the plaintext size;
// otherwise it may grow but stays a multiple of 16. The caller owns the returned buffer.
uint8_t* VELMAR_BITSTREAM_ENCRYPTION::encrypt_array(const uint8_t* plaintext, uint32_t plaintext_size,
                                                    const VELMAR_KEY* key, uint8_t first_swizzle,
                                                    uint8_t inserted_swizzle, uint32_t& ciphertext_size) {
  VELMAR_CHECK(plaintext != nullptr && plaintext_size > 0 && (plaintext_size % 16) == 0,
               "plaintext != NULL && plaintext_size > 0 && (plaintext_size % 16) == 0");
  VELMAR_CHECK(key != nullptr, "key != NULL");
  ciphertext_size = 0;
  uint8_t* encrypted = VELMAR_COMMON_ENCRYPTION::encrypt(
      VELMAR_COMMON_AES_CTR_MODE, plaintext, plaintext_size, key, ciphertext_size, 2 * m_update_ratio, true,
      first_swizzle, inserted_swizzle, m_base_key.data(), static_cast<uint32_t>(m_base_key.size()));
  // Owned from here, so that a failed check below still wipes it.
  velmar::registered_secret ciphertext(encrypted, ciphertext_size);
  if (m_update_ratio > 0) {
    VELMAR_CHECK(ciphertext_size >= plaintext_size && (ciphertext_size % 16) == 0,
                 "ciphertext_size >= plaintext_size && (ciphertext_size % 16) == 0");
  } else {
    VELMAR_CHECK(ciphertext_size == plaintext_size, "ciphertext_size == plaintext_size");
  }
  return ciphertext.release();
}

// The ciphertext is returned in a wiping container. When the optional addresses are given, the
// whole ciphertext, the first 32 key bytes and the 16 IV bytes are copied to them. Each
// destination must have room for those sizes.
velmar::secret_bytes VELMAR_BITSTREAM_ENCRYPTION::encrypt_data(const uint8_t* plaintext, uint32_t plaintext_size,
                                                               const VELMAR_KEY* key, uint8_t* ciphertext_address,
                                                               uint8_t* key_address, uint8_t* iv_address,
                                                               uint8_t first_swizzle, uint8_t inserted_swizzle) {
  uint32_t ciphertext_size = 0;
  uint8_t* encrypted = encrypt_array(plaintext, plaintext_size, key, first_swizzle, inserted_swizzle, ciphertext_size);
  velmar::secret_bytes ciphertext = take_secret_array(encrypted, ciphertext_size);
  if (ciphertext_address != nullptr) std::memcpy(ciphertext_address, ciphertext.data(), ciphertext_size);
  if (key_address != nullptr) {
    VELMAR_CHECK(key->key != nullptr && key->key_size >= 32, "memcpy_s(key_address, 32, key->key, 32) == 0");
    std::memcpy(key_address, key->key, 32);
  }
  if (iv_address != nullptr) {
    VELMAR_CHECK(key->iv != nullptr && key->iv_size >= 16, "memcpy_s(iv_address, 16, key->iv, 16) == 0");
    std::memcpy(iv_address, key->iv, 16);
  }
  return ciphertext;
}

// The ratio and the scrambling are always written. With a chain of n keys, the n - 1 intermediate
// records (IV and KDF of the first n - 1 keys) start at root_key_select_at minus n record sizes,
// and the section key is stored encrypted. For example, with n = 3 two records are written and the
// third key encrypts. Without a chain, the select carries the plain-key flag and the section key
// is stored as is.
void VELMAR_BITSTREAM_ENCRYPTION::update_main_descriptor_encryption(VELMAR_BITSTREAM_BLOCK& block,
                                                                    const VELMAR_KEY* section_key,
                                                                    const key_chain& chain) {
  VELMAR_CHECK(block.type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK,
               "block.type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK");
  VELMAR_CHECK(m_update_ratio < (1u << 16), "m_update_ratio < (1 << 16)");
  VELMAR_CHECK(is_allowed_cnoc_scrambling(m_cnoc_scrambling), kCnocScramblingText);
  uint8_t* d = block.data;
  put_dword(d + md::update_ratio_at, m_update_ratio);
  put_dword(d + md::cnoc_scrambling_at, m_cnoc_scrambling);
  if (!chain.empty()) {
    const uint32_t n = static_cast<uint32_t>(chain.size());
    VELMAR_CHECK(n >= 3 && n <= 21, "zek_keys.size() >= 3 && zek_keys.size() <= 21");
    VELMAR_CHECK(m_key_select > 0, "m_key_select > 0");
    const uint32_t offset = md::root_key_select_at - md::key_chain_record_size * n;
    put_dword(d + md::root_key_select_at, m_key_select);
    put_word(d + md::intermediate_key_offset_at, static_cast<uint16_t>(offset));
    put_word(d + md::intermediate_key_count_at, static_cast<uint16_t>(n - 1));
    for (uint32_t i = 0; i + 1 < n; ++i) {
      std::memcpy(d + offset + md::key_chain_record_size * i, chain[i]->iv, 16);
      std::memcpy(d + offset + md::key_chain_record_size * i + md::key_chain_record_key_at, chain[i]->kdf, 32);
    }
    // The section key goes into the descriptor encrypted under the last key of the chain.
    encrypt_data(section_key->key, 32, chain.back().get(), d + md::section_key_at, nullptr,
                 d + md::initialization_vector_at, m_swizzle_format, m_swizzle_format);
  } else {
    put_dword(d + md::root_key_select_at, m_key_select | md::root_key_select_plain_key);
    put_word(d + md::intermediate_key_offset_at, static_cast<uint16_t>(md::initialization_vector_at));
    put_word(d + md::intermediate_key_count_at, 0);
    std::memcpy(d + md::section_key_at, section_key->key, 32);
  }
}

// Opens a key block: a KEYS_ACTION holding the encrypting key's IV, followed by an empty key data
// block. The first slot is reserved for the key that will open the next block, so the returned
// pointer and the remaining count both start after it.
uint8_t* VELMAR_BITSTREAM_ENCRYPTION::create_keys_action(block_list& new_section, uint32_t& remaining,
                                                         const VELMAR_KEY* key) {
  static const uint32_t KEYS_ACTION = action("KEYS_ACTION");
  VELMAR_CHECK(key != nullptr && key->iv != nullptr, "memcpy_s(action + 16, 16, key->iv, 16) == 0");
  uint8_t* keys_action = append_block(new_section, VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK);
  put_dword(keys_action + ka::code_at, KEYS_ACTION);
  put_dword(keys_action + ka::size_at, ka::action_size);
  std::memcpy(keys_action + ka::iv_at, key->iv, 16);
  uint8_t* key_data = append_block(new_section, VELMAR_KEY_BISTREAM_KEY_DATA_BLOCK);
  remaining = key_block_region_slots(m_update_ratio);
  VELMAR_CHECK(remaining == m_max_key_per_block - 1, "remaining == m_max_key_per_block - 1");
  return key_data + ka::key_slot_size;
}

// The challenge size is the largest plaintext whose ciphertext fits one _4K_SIZE_ block. It is
// filled with random dwords (or counting words 0, 1, 2… in unit tests, for repeatable output) and
// ends with the inverted CRC of the filler. A derived key encrypts it. That key goes into the next
// key-block slot and its IV into the action, while the ciphertext goes into a DC0 challenge block.
void VELMAR_BITSTREAM_ENCRYPTION::create_key_challenge(block_list& new_section, uint8_t*& key_block,
                                                       uint32_t& remaining) {
  static const uint32_t KEY_CHALLENGE_ACTION = action("KEY_CHALLENGE_ACTION");
  VELMAR_CHECK(remaining > 0 && remaining <= m_max_key_per_block,
               "key_block_remaining_keys > 0 && key_block_remaining_keys <= m_max_key_per_block");
  record_message(nullptr, 0, 3, "Key Challenge ...");
  uint32_t count = 0;
  const uint32_t challenge_size =
      VELMAR_COMMON_ENCRYPTION::get_update_mode_decryption_size(_4K_SIZE_, 2 * m_update_ratio, 256, count, true);
  VELMAR_CHECK(challenge_size <= _4K_SIZE_, "decryption_size <= _4K_SIZE_");
  uint8_t* challenge_action = append_block(new_section, VELMAR_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK);
  put_dword(challenge_action + kca::code_at, KEY_CHALLENGE_ACTION);
  put_dword(challenge_action + kca::size_at, kca::action_size);
  put_dword(challenge_action + kca::challenge_size_at, challenge_size);

  const key_owner key = derive_key("ACTION", KEY_CHALLENGE_ACTION, "", "KEY_CHALLENGE");
  velmar::secret_bytes plain_bytes(_4K_SIZE_);
  uint8_t* plain = plain_bytes.data();
  const uint32_t filler = challenge_size - 4;
  if (VELMAR_SETTING_MGR::is_unit_test()) {
    for (uint32_t i = 0; i + 1 < filler; i += 2) put_word(plain + i, static_cast<uint16_t>(i / 2));
  } else {
    for (uint32_t i = 0; i + 3 < filler; i += 4) put_dword(plain + i, ZUL_COMMON::get_random_dword());
  }
  const uint32_t crc = ~ZUL_COMMON::msb_calculate_crc32(plain, 0, uint64_t(filler) * 8, 0xFFFFFFFF, 0x04C11DB7, true);
  put_dword(plain + filler, crc);
  // The standalone tool prints the key masked, and prints the IV, the first 64 plaintext bytes and
  // the CRC in hex.
  if (VELMAR_SETTING_MGR::is_standalone_exe()) {
    record_message(nullptr, 0, 4, "KEY:");
    record_message(nullptr, 0, 5, "%s ...", masked_key_text(8).c_str());
    record_message(nullptr, 0, 4, "IV:");
    record_message(nullptr, 0, 5, "%s", hex_line(key->iv, 16).c_str());
    record_message(nullptr, 0, 4, "Raw Data:");
    for (uint32_t line = 0; line < 4; ++line) {
      record_message(nullptr, 0, 5, "%s%s", hex_line(plain + 16 * line, 16).c_str(), line == 3 ? " ..." : "");
    }
    record_message(nullptr, 0, 4, "CRC: 0x%08X", crc);
  }
  const velmar::secret_bytes encrypted =
      encrypt_data(plain, challenge_size, key.get(), nullptr, key_block, challenge_action + kca::iv_at,
                   m_swizzle_format, m_inserted_key_swizzle_format);
  const uint32_t outdata_size = static_cast<uint32_t>(encrypted.size());
  VELMAR_CHECK(outdata_size <= _4K_SIZE_, "outdata_size <= _4K_SIZE_");
  VELMAR_CHECK(!encrypted.empty(), "encrypted_data != NULL");
  uint8_t* challenge = append_block(new_section, VELMAR_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK);
  std::memcpy(challenge, encrypted.data(), outdata_size);
  --remaining;
  key_block += 32;
}

// The step is decided from the slots left, the keys the section still needs and this region's
// need. If the keys fit, the pointer is returned unchanged; a refused step fails. Otherwise a new
// block key is derived for the next block index. Its key is stored in the current block's reserved
// slot and closes that block, and the new key becomes the block key.
uint8_t* VELMAR_BITSTREAM_ENCRYPTION::prepare_key_block(block_list& new_section, int32_t needed, uint8_t* key_block,
                                                        key_owner& block_key, uint32_t& remaining,
                                                        int32_t section_key_count) {
  static const uint32_t KEYS_ACTION = action("KEYS_ACTION");
  VELMAR_CHECK(key_block != nullptr, "key_block");
  VELMAR_CHECK(needed > 0, "encryption_count > 0");
  VELMAR_CHECK(needed <= section_key_count, "encryption_count <= section_key_count");
  const key_block_step step = next_key_block_step(remaining, section_key_count, needed);
  VELMAR_CHECK(step != key_block_step::refused, "encryption_count < 32");
  if (step == key_block_step::fits) return key_block;
  record_message(nullptr, 0, 3, "Create Key Block ...");
  record_message(nullptr, 0, 4, "Section remaining %d", section_key_count);
  record_message(nullptr, 0, 4, "Key Block remaining %d", static_cast<int>(remaining));
  record_message(nullptr, 0, 4, "Current needed %d", needed);
  key_owner new_key = derive_key("ACTION", KEYS_ACTION, "KEY", "#" + std::to_string(m_key_block_index));
  VELMAR_CHECK(new_key != nullptr, "key");
  VELMAR_CHECK_F(remaining < m_max_key_per_block && block_key != nullptr,
                 "Section key: %d, Remaining Key: %d, Current Key: %d, Block Key: %p", section_key_count,
                 static_cast<int>(remaining), needed, static_cast<void*>(block_key.get()));
  close_key_block(new_section, key_block, remaining, block_key, new_key.get());
  key_block = create_keys_action(new_section, remaining, new_key.get());
  block_key = std::move(new_key);
  return key_block;
}

// Copies the 32 key bytes into the next slot and resets the key so its owner disposes of it. It
// then advances the slot pointer and uses up one slot and one section key.
void VELMAR_BITSTREAM_ENCRYPTION::add_key_to_key_block(uint8_t*& key_block, uint32_t& remaining,
                                                       int32_t& section_key_count, key_owner& key) {
  VELMAR_CHECK(key_block != nullptr, "key_block != NULL");
  VELMAR_CHECK(remaining > 0, "key_block_remaining_keys > 0");
  VELMAR_CHECK(section_key_count > 0, "section_key_count > 0");
  VELMAR_CHECK(key != nullptr && key->key != nullptr && key->key_size == 32, "key != NULL");
  std::memcpy(key_block, key->key, 32);
  key.reset();
  key_block += 32;
  --remaining;
  --section_key_count;
}

// Searching backwards, other block types may come after the open key data block, but that block
// must directly follow its KEYS_ACTION. The slot pointer must sit exactly used × 32 bytes into it.
// For example, with 8 slots and 3 left, used is 5 (including the reserved slot) and the pointer is
// at offset 160.
void VELMAR_BITSTREAM_ENCRYPTION::close_key_block(block_list& new_section, uint8_t* key_block, uint32_t remaining,
                                                  key_owner& block_key, const VELMAR_KEY* next_key) {
  static const uint32_t KEYS_ACTION = action("KEYS_ACTION");
  VELMAR_CHECK(remaining < m_max_key_per_block && block_key != nullptr,
               "key_block_remaining_keys < m_max_key_per_block && key_block_key != NULL");
  const uint32_t used = m_max_key_per_block - remaining;
  VELMAR_CHECK(used <= m_max_key_per_block, "used_key_count <= m_max_key_per_block");

  // The open key data block is the last one of the new section, directly after its KEYS_ACTION block.
  uint8_t* check_key_block = nullptr;
  uint8_t* keys_action = nullptr;
  for (auto s = new_section.rbegin(); s != new_section.rend(); ++s) {
    if (s->type == VELMAR_KEY_BISTREAM_KEY_DATA_BLOCK) {
      VELMAR_CHECK(check_key_block == nullptr, "check_key_block == NULL");
      check_key_block = s->data;
    } else if (s->type == VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK) {
      VELMAR_CHECK(check_key_block != nullptr, "check_key_block != NULL");
      keys_action = s->data;
      break;
    } else {
      VELMAR_CHECK(check_key_block == nullptr, "check_key_block == NULL");
    }
  }
  VELMAR_CHECK(keys_action != nullptr, "found_key_action");
  VELMAR_CHECK(check_key_block == key_block - used * 32, "check_key_block == (key_block - (used_key_count * 32))");

  // The reserved first slot takes the next block's key, or a derived dummy key for the last block.
  // The used slots are encrypted under the block key, whose IV is in the KEYS_ACTION, and then the
  // block key is dropped.
  if (next_key != nullptr) {
    VELMAR_CHECK(next_key->key != nullptr && next_key->key_size == 32, "next_key != NULL");
    std::memcpy(check_key_block, next_key->key, 32);
  } else {
    const key_owner random_key =
        derive_key("ACTION", KEYS_ACTION, "KEY", "RANDOM DUMMY #" + std::to_string(m_key_block_index));
    VELMAR_CHECK(random_key != nullptr && random_key->key_size == 32,
                 "random_key != NULL && random_key->key_size == 32");
    std::memcpy(check_key_block, random_key->key, 32);
  }

  const velmar::secret_bytes encrypted = encrypt_data(check_key_block, used * 32, block_key.get(), nullptr, nullptr,
                                                      nullptr, m_swizzle_format, m_swizzle_format);
  block_key.reset();
  const uint32_t outdata_size = static_cast<uint32_t>(encrypted.size());
  VELMAR_CHECK(!encrypted.empty() && outdata_size > 0 && outdata_size <= _4K_SIZE_ && (outdata_size % 32) == 0,
               "temp_key_block != NULL && outdata_size > 0 && outdata_size <= _4K_SIZE_ && (outdata_size % 32) == 0");
  // The plaintext slots are wiped and the ciphertext is placed at the end of the block. The action
  // records the padding in front of it and the number of keys. Both fields must still be zero, so
  // closing the same block twice fails. The index change gives the next derived keys a different
  // context.
  velmar::wipe_bytes(check_key_block, _4K_SIZE_);
  std::memcpy(check_key_block + _4K_SIZE_ - outdata_size, encrypted.data(), outdata_size);
  VELMAR_CHECK(get_dword(keys_action + ka::padding_at) == 0, "get_dword((*s).data + 8) == 0");
  put_dword(keys_action + ka::padding_at, _4K_SIZE_ - outdata_size);
  VELMAR_CHECK(get_dword(keys_action + ka::key_count_at) == 0, "get_dword((*s).data + 12) == 0");
  put_dword(keys_action + ka::key_count_at, used);
  ++m_key_block_index;
}

// The section is rebuilt in order. The main descriptor is rewritten. The signature descriptor is
// followed by the first key block and the key challenge. Fixed and upgrade blocks pass through. A
// hashable action with AES regions reserves key slots and claims the data blocks after it until
// each region's block count runs out. The old section is then replaced by the new one.
void VELMAR_BITSTREAM_ENCRYPTION::encrypt_section(block_list& section, ZUL_COMMON_XML_ENUM hash,
                                                  key_owner& section_key, int32_t& section_key_count,
                                                  const key_chain& chain) {
  VELMAR_CHECK(section.size() >= 2 && section.at(0).type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK &&
                   section.at(1).type == VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK,
               "section.size() >= 2 && section.at(0).type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK && "
               "section.at(1).type == VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK");
  VELMAR_CHECK(hash == ZUL_COMMON_XML_ENUM_SHA_256 || hash == ZUL_COMMON_XML_ENUM_SHA_384,
               "hash == ZUL_COMMON_XML_ENUM_SHA_256 || hash == ZUL_COMMON_XML_ENUM_SHA_384");
  VELMAR_CHECK(section_key != nullptr && section_key_count >= 0, "key_block_key != NULL && section_key_count >= 0");

  owned_blocks new_section;
  owned_blocks dc0;
  owned_blocks dc1;
  std::vector<VELMAR_BITSTREAM_AES_INFO> aes_info;
  uint8_t* key_block = nullptr;
  uint32_t remaining = 0;
  // The block key starts as the section key; whichever key is open when a
  // check fails is wiped by its owner.
  key_owner& block_key = section_key;
  uint8_t* block_pointer = nullptr;
  uint32_t counter = 0;
  // Data blocks for a region must follow their action directly. Any descriptor, pass-through or
  // new action block that arrives while a region is open fails here.
  auto nothing_open = [&](uint32_t type) {
    VELMAR_CHECK_F(aes_info.empty() && dc0.list.empty() && dc1.list.empty() && block_pointer == nullptr,
                   "type: %08X, aes info: %d, dc0 block: %d, dc1 block: %d, block pointer: %p", type,
                   static_cast<int>(aes_info.size()), static_cast<int>(dc0.list.size()),
                   static_cast<int>(dc1.list.size()), static_cast<void*>(block_pointer));
  };

  for (size_t i = 0; i < section.size(); ++i, ++counter) {
    VELMAR_CHECK(section_key_count >= 0, "section_key_count >= 0");
    VELMAR_BITSTREAM_BLOCK& block = section[i];
    const uint32_t t = block.type;
    if (t == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK) {
      nothing_open(t);
      update_main_descriptor_encryption(block, section_key.get(), chain);
      new_section.list.push_back(block);
      block.data = nullptr;
    } else if (t == VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK) {
      nothing_open(t);
      new_section.list.push_back(block);
      block.data = nullptr;
      record_message(nullptr, 0, 3, "First Key Block ...");
      key_block = create_keys_action(new_section.list, remaining, block_key.get());
      create_key_challenge(new_section.list, key_block, remaining);
      // What the packing and the checks before an encryption count on.
      VELMAR_CHECK(remaining == first_key_block_region_slots(m_update_ratio),
                   "remaining == first_key_block_region_slots(m_update_ratio)");
    } else if (t == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK || t == VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK ||
               t == VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK || t == VELMAR_CPU_BISTREAM_UPGRADE_DATA_BLOCK ||
               t == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK || t == VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK) {
      nothing_open(t);
      new_section.list.push_back(block);
      block.data = nullptr;
    } else if (t == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) {
      nothing_open(t);
      const uint32_t iv_count = VELMAR_BITSTREAM_FORMAT::analyze_aes_info(block, false, &aes_info);
      if (!aes_info.empty()) {
        VELMAR_CHECK(iv_count > 0 && (iv_count % 16) == 0, "iv_count > 0 && (iv_count % 16) == 0");
        const uint32_t needed = VELMAR_BITSTREAM_FORMAT::count_missing_aes_fields(aes_info);
        key_block = prepare_key_block(new_section.list, static_cast<int32_t>(needed), key_block, block_key,
                                      remaining, section_key_count);
        block_pointer = block.data;
      } else {
        VELMAR_CHECK(iv_count == 0, "iv_count == 0");
      }
      new_section.list.push_back(block);
      block.data = nullptr;
    } else {
      // A block of any other type is valid only as data for the region that is open. It is sorted
      // into the DC0 or DC1 list, and the front region's block count goes down by one.
      VELMAR_CHECK_F(!aes_info.empty(), "Block %d: Unknown encryption flow, type %08X", static_cast<int>(counter), t);
      VELMAR_CHECK(aes_info.front().block_count > 0 && block_pointer != nullptr,
                   "aes_info.front().block_count > 0 && block_pointer != NULL");
      sort_region_block(block, aes_info.front(), dc0.list, dc1.list);
      block.data = nullptr;
      // When the front region's last data block arrives, the region is encrypted and its keys go
      // into the key block in the order returned. The action's pointer is kept while aes_info
      // still lists regions of the same action.
      if (--aes_info.front().block_count == 0) {
        key_chain keys;
        encrypt_aes_region(new_section.list, dc0.list, dc1.list, aes_info, aes_info.front().action_code, block_pointer,
                           keys);
        VELMAR_CHECK(dc0.list.size() == 0 && dc1.list.size() == 0, "dc0_block.size() == 0 && dc1_block.size() == 0");
        VELMAR_CHECK(keys.size() > 0, "keys.size() > 0");
        for (key_owner& key : keys) add_key_to_key_block(key_block, remaining, section_key_count, key);
        keys.clear();
        if (aes_info.empty()) block_pointer = nullptr;
      }
    }
  }
  // A region still open at the end of the section lacks data blocks.
  nothing_open(0);
  close_key_block(new_section.list, key_block, remaining, block_key, nullptr);
  section.clear();
  // Every old block has been nulled as it moved, so clearing frees nothing. After the swap,
  // new_section holds an empty vector and its destructor frees nothing either.
  section.swap(new_section.list);
}
