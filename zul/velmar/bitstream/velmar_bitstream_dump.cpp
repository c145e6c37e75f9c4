// velmar_bitstream_dump: the debug text dump of blocks. Captions by block
// type, fixed comments of CMF and CERT descriptors, main-descriptor fields
// from the family's parameter data with their values decoded, signature
// descriptors with their key chains checked, and the annotators of action and
// hash blocks. Dumps are also made of bitstreams read from outside.
#include "velmar/bitstream/velmar_bitstream_format.h"

#include <algorithm>
#include <memory>

#include "velmar/bitstream/velmar_cert_layout.h"
#include "velmar/bitstream/velmar_cmf_layout.h"
#include "velmar/bitstream/velmar_encrypted_section_layout.h"
#include "velmar/core/velmar_byte_cursor.h"
#include "velmar/core/velmar_common.h"
#include "velmar/core/velmar_main_descriptor_layout.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/core/velmar_signature_descriptor_layout.h"
#include "velmar/device/velmar_common_dev.h"
#include "zul_common.h"
#include "zul_dev.h"
#include "zul_npcf.h"
#include "velmar/core/velmar_unit.h"

namespace {

namespace cmf_image = velmar::cmf_image;
namespace cert_image = velmar::cert_image;
namespace sd = velmar::signature_descriptor;
namespace chain = velmar::signature_chain;

// Device identity k (from 0) of a CERT descriptor.
constexpr uint32_t cert_identity_at(uint32_t k) {
  // The offset of identity k is the first identity's offset plus k whole identity records, so k =
  // 2 lands two records past the first; the CERT comment table uses it for identities 0 to 7.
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
// Byte offset and label of each fixed field of a 4 KB CERT descriptor; fixed_comments writes each
// label into a 4 KB comment array, and a label that shares an offset with an earlier one replaces
// it.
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
// Block id that get_pcf_main_descriptor looks up in the family's block list; that block must be
// _4K_SIZE_ / 4 words long.
constexpr uint32_t kMainDescriptorBlockId = 47;
// Dynamic id looked up inside that block; its length is counted in bits and must be _4K_SIZE_ * 8.
constexpr uint32_t kMainDescriptorDynamicId = 29;

// One curve a key record may name: its magic as read from the record, the name put in the label,
// the byte size of one coordinate (X, Y, R and S each take this many bytes), and whether
// single-root families accept it.
struct curve_kind {
  uint32_t magic;
  const char* name;
  uint32_t size;
  bool single_root;
};
// curve_of searches this table in order; only the first two entries have single_root set, so a
// single-root family accepts only those two curves.
constexpr curve_kind kCurves[] = {{chain::curve_prime256v1, "secp256r1/prime256v1", 32, true},
                                  {chain::curve_secp384r1, "secp384r1", 48, true},
                                  {chain::curve_brainpool_p384r1, "brainpoolP384r1", 48, false},
                                  {chain::curve_sm2, "sm2", 32, false},
                                  {chain::curve_brainpool_p256r1, "brainpoolP256r1", 32, false}};

// Builds a 4 KB comment array (one entry per byte) and stores each table text at its byte offset;
// the tracked array belongs to the caller.
velmar::tracked_ptr<std::string[]> fixed_comments(const std::vector<std::pair<uint32_t, const char*>>& table) {
  auto comments = velmar::adopt_tracked_array(VELMAR_COMMON::create_comment_array(_4K_SIZE_));
  for (const auto& [offset, text] : table) comments[offset] = text;
  return comments;
}

// Reads a u32 of the block at a byte offset (bounded).
uint32_t block_u32(const uint8_t* data, size_t size, uint64_t offset, const char* field) {
  // The explicit offset check gives an error naming the field when the offset lies past the block;
  // reading the four bytes is left to the cursor.
  velmar::byte_cursor in(data, size, "debug block");
  VELMAR_CHECK_F(offset <= size, "debug block: %s at offset %llu is past the end (size %zu)", field,
                 static_cast<unsigned long long>(offset), size);
  in.seek(static_cast<size_t>(offset), field);
  return in.read_u32(field);
}

// Labels and checks of one signature descriptor's key chains.
class signature_walk {
 public:
  // m_tracking holds one flag per 8-byte unit of the 4 KB block, so walk_entry can tell when two
  // chain entries claim the same bytes.
  signature_walk(const uint8_t* data, std::string* comments, bool single_root)
      : m_data(data), m_comments(comments), m_single_root(single_root), m_tracking(_4K_SIZE_ / 8, false) {}

  // Every read of the walk goes through the 4 KB bound of block_u32.
  uint32_t u32(uint64_t offset, const char* field) { return block_u32(m_data, _4K_SIZE_, offset, field); }
  // Writes one byte-indexed label after a bounds check; a second label at the same offset replaces
  // the first.
  void label(uint64_t offset, const std::string& text) {
    VELMAR_CHECK_F(offset < _4K_SIZE_, "signature descriptor: comment at %llu is outside the block",
                   static_cast<unsigned long long>(offset));
    m_comments[offset] = text;
  }

  // m_curve and m_curve_size are reset so each chain sets its own curve in root_data. A
  // single-root chain stops after `entries` entries; a multi-root chain ignores `entries` and runs
  // until a block-0 entry, and one without such an entry stops at the chain-area check once its
  // offsets run past the area.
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
    // Every label of this entry starts with this prefix, e.g. "Entry #1 - Public Key Magic
    // Number".
    std::string prefix = stl_raw_sprintf("Entry #%d - ", entry);
    uint32_t magic = u32(offset + chain::entry_magic_at, "entry magic");
    uint32_t length = u32(offset + chain::entry_length_at, "entry length");
    uint32_t data_length = u32(offset + chain::entry_data_length_at, "entry data length");
    uint32_t signature_length = u32(offset + chain::entry_signature_length_at, "entry signature length");
    uint32_t sha_length = u32(offset + chain::entry_sha_length_at, "entry hash length");
    uint32_t root_hash_select_or_reserved = u32(offset + chain::entry_root_hash_select_at, "entry root hash select");
    // The length must be a whole number of 8-byte units, the unit m_tracking marks below.
    VELMAR_CHECK(length > 0 && (length % 8) == 0 && length <= chain::max_size,
                 "length > 0 && (length % 8) == 0 && length <= 3744");
    VELMAR_CHECK((uint64_t(offset) + length) <= _4K_SIZE_, "(offset + length) <= _4K_SIZE_");
    // Marks each 8-byte unit the entry covers; a unit already marked means two entries overlap and
    // the walk fails. An entry at 0x60 of length 0x40 marks units 12 to 19.
    for (uint32_t k = offset; k < offset + length; k += 8) {
      VELMAR_CHECK(k >= sd::chain_area_start && k < sd::chain_area_end && !m_tracking[k / 8],
                   "tracking[k/8]");
      m_tracking[k / 8] = true;
    }
    VELMAR_CHECK((data_length % 4) == 0 && (signature_length % 4) == 0 && (sha_length % 4) == 0,
                 "(data_length % 4) == 0 && (signature_length % 4) == 0 && (sha_length % 4) == 0");
    // The header and the data, signature and hash parts must fill the entry exactly, with no gap
    // or spare bytes.
    VELMAR_CHECK((uint64_t(chain::entry_header_size) + data_length + signature_length + sha_length) == length,
                 "(0x18 + data_length + signature_length + sha_length) == length");
    // Only the root entry may carry a root hash selection, from 0 to 5; later entries must hold
    // zero there.
    if (entry == 0) {
      VELMAR_CHECK(root_hash_select_or_reserved <= 5,
                   "root_hash_select_or_reserved >= 0 && root_hash_select_or_reserved <= 5");
    } else {
      VELMAR_CHECK(root_hash_select_or_reserved == 0, "root_hash_select_or_reserved == 0");
    }
    uint32_t data_offset = offset + chain::entry_header_size;
    bool block0 = false;
    // The first entry must be the root entry, with the magic of its family kind (single-root or
    // multi-root).
    if (entry == 0) {
      uint32_t root_magic = m_single_root ? chain::single_root_entry_magic : chain::multi_root_entry_magic;
      VELMAR_CHECK_F(magic == root_magic, "Root entry magic number 0x%08X, expected 0x%08X", magic, root_magic);
      label(offset, prefix + "Root Magic Number");
      root_data(prefix, data_offset, data_length);
    } else if (magic == chain::public_key_entry_magic) {
      // In a single-root chain a public-key entry may not be the last entry, since the last one
      // must be block 0.
      VELMAR_CHECK(!m_single_root || entry < (entries - 1), "!is_single_root_family || entry < (entries - 1)");
      label(offset, prefix + "Public Key Magic Number");
      // The data must be exactly one public-key record: key_record's end offset must equal the end
      // of the data.
      VELMAR_CHECK(data_length >= chain::key_record_header_size, "offset == end_offset");
      uint32_t end = key_record(prefix, data_offset, false, false);
      VELMAR_CHECK(end == data_offset + data_length, "offset == end_offset");
    } else if (magic == chain::block0_entry_magic || magic == chain::cancelable_block0_entry_magic) {
      // In a single-root chain block 0 may only be the last entry; in either kind it ends the
      // chain through the returned flag.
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
    // Moves offset to the next entry for chain's next pass; the return value tells chain whether
    // block 0 ended the chain.
    offset += length;
    return block0;
  }

  // The root entry's data: two words, then its public-key records.
  void root_data(const std::string& prefix, uint32_t start, uint32_t data_length) {
    // The root data must hold the public-key hash, the selection word and at least one key record
    // header.
    VELMAR_CHECK(data_length >= chain::root_records_at + chain::key_record_header_size, "offset == end_offset");
    label(start + chain::root_public_key_hash_at, prefix + "Data to be signed - Hash over public key");
    // In a multi-root chain the selection is the byte offset, counted from the first root record,
    // of the record whose curve the chain uses; 0 picks the first record. Single-root chains
    // require 0.
    uint32_t selection = u32(start + chain::root_key_selection_at, "root selection");
    if (m_single_root) VELMAR_CHECK(selection == 0, "get_dword(&data[offset + 4]) == 0");
    uint32_t offset = start + chain::root_records_at;
    uint32_t end_offset = start + data_length;
    // Single-root chains count as selected from the start; a multi-root chain must have a record
    // that starts exactly at the selection offset.
    bool hit_root_selection = m_single_root;
    uint32_t chain_curve = 0;
    while (offset < end_offset) {
      if (!m_single_root && offset - (start + chain::root_records_at) == selection) hit_root_selection = true;
      bool selected = !m_single_root && offset - (start + chain::root_records_at) == selection;
      // Cleared before each multi-root record so that root records with different curves do not
      // trip the mixed-curve check in key_record.
      if (!m_single_root) m_curve = 0;  // the root records of a multi-root chain may differ
      offset = key_record(prefix, offset, true, true);
      // Keeps the curve of the selected record (multi-root) or of the latest record (single-root,
      // where all of them must share one curve anyway).
      if (selected || m_single_root) chain_curve = m_curve;
    }
    VELMAR_CHECK(offset == end_offset, "offset == end_offset");
    VELMAR_CHECK(hit_root_selection, "hit_root_selection");
    // The rest of the chain is checked against this curve: later key records must match it and
    // signatures must be sized for it.
    m_curve = chain_curve;
    m_curve_size = curve_of(chain_curve).size;
  }

  // Linear search of kCurves; a magic not in the table fails with its value in the message.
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
    // Only single-root root records get the note that only X and Y are hashed.
    label(offset, prefix + "Public key Magic number" + (m_single_root && root ? " (only XY is hashed)" : ""));
    if (m_single_root) {
      label(offset + chain::key_x_size_at, prefix + "Public Key X Size");
      label(offset + chain::key_y_size_at, prefix + "Public Key Y Size");
    } else {
      // Multi-root families use the two size words of root records as fuse enablement and
      // contribution, and of other records as reserved words.
      label(offset + chain::key_x_size_at, prefix + (root_entry ? "Fuse Enablement" : "Reserved"));
      label(offset + chain::key_y_size_at, prefix + (root_entry ? "Contribution" : "Reserved"));
    }
    uint32_t curve_magic = u32(offset + chain::key_curve_magic_at, "curve magic");
    const curve_kind& curve = curve_of(curve_magic);
    VELMAR_CHECK_F(!m_single_root || curve.single_root, "Unknown curve magic number 0x%08X", curve_magic);
    // All key records since the last reset of m_curve must name the same curve; the first one sets
    // it.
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

  // The signature length must be the header plus R and S of one coordinate each: with a 48-byte
  // curve that is signature_header_size + 96.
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
      // Multi-root signatures keep the R and S size words as reserved zeros.
      VELMAR_CHECK(r_size == 0 && s_size == 0, "get_dword(&data[offset + 4]) == 0 && get_dword(&data[offset + 8]) == 0");
      label(offset + chain::signature_r_size_at, prefix + "Reserved");
      label(offset + chain::signature_s_size_at, prefix + "Reserved");
    }
    uint32_t hash_magic = u32(offset + chain::signature_hash_magic_at, "signature hash magic");
    // The hash magic must be one of the three known values; its name becomes the label.
    const char* hash = hash_magic == chain::hash_sha256   ? "SHA256"
                       : hash_magic == chain::hash_sha384 ? "SHA384"
                       : hash_magic == chain::hash_sha512 ? "SHA512"
                                                          : nullptr;
    VELMAR_CHECK(hash != nullptr,
                 "signature_hash_magic == 0x00113305 || signature_hash_magic == 0x30548820 || signature_hash_magic == "
                 "0x46652138");
    label(offset + chain::signature_hash_magic_at, prefix + hash);
    // R follows at signature_rs_at and S right after it, each m_curve_size bytes.
    label(offset + chain::signature_rs_at, prefix + "R");
    label(offset + chain::signature_rs_at + m_curve_size, prefix + "S");
  }

  // The 4 KB descriptor block being walked; only read.
  const uint8_t* m_data;
  // The caller's 4 KB byte-indexed comment array; the walk writes labels into it and does not own
  // it.
  std::string* m_comments;
  bool m_single_root;
  std::vector<bool> m_tracking;
  // Curve magic of the current chain, 0 while none is set yet.
  uint32_t m_curve = 0;
  // Coordinate size of the chain's curve, set at the end of root_data and read by signature.
  uint32_t m_curve_size = 0;
};

// Valid for k from 0 to 7 only, the eight names of the table.
const char* ordinal(uint32_t k) {
  static const char* const names[] = {"1st", "2nd", "3rd", "4th", "5th", "6th", "7th", "8th"};
  return names[k];
}

}  // namespace

// Returns a byte-indexed comment array of 4 KB for one signature descriptor, owned by the caller,
// and fails on any malformed chain it walks.
std::string* VELMAR_BITSTREAM_FORMAT::debug_signature_bitstream(const uint8_t* data, const std::string& what,
                                                                const std::string& family) {
  using MEM_DETAIL::stl_raw_sprintf;
  VELMAR_CHECK(data != nullptr, "data != NULL");
  // A "braskel" family uses the single-root layout: each chain slot holds an entry count and a
  // first offset; other families' slots hold only the offset.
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
    // A first offset of 0 marks an unused slot; in the single-root layout its entry count must be
    // 0 as well.
    if (offset == 0) {
      if (single_root) VELMAR_CHECK(entries == 0 && offset == 0, "entries == 0 && offset == 0");
      continue;
    }
    // A used single-root chain needs at least two entries, the root and block 0; the int cast
    // makes counts above INT_MAX fail too.
    if (single_root) VELMAR_CHECK(int(entries) >= 2, "int(entries) >= 2");
    walk.chain(entries, offset);
  }
  // Releases the tracked array to the caller, who frees it.
  return velmar::hand_over(comments);
}

// Builds a bit-indexed comment array for the main descriptor, one entry per bit of the 4 KB block,
// naming each option bit's field from the family's parameter data; only families on the "braskel"
// base flow are accepted.
std::string* VELMAR_BITSTREAM_FORMAT::get_pcf_main_descriptor(const std::string& family) {
  VELMAR_CHECK(VELMAR_COMMON_DEV::supported_family_base_flow(family, "braskel"),
               "VELMAR_COMMON_DEV::supported_family_base_flow(family, \"braskel\")");
  // The parameter info is freed when this function returns; only the copied field names outlive
  // it.
  std::unique_ptr<NPCF_INFO> pcf_info(NPCF_DATA_SERVER::keldran_get_npcf_info(family + "_family", false, false, true));
  VELMAR_CHECK(pcf_info != nullptr, "pcf_info != NULL");
  const NPCF_FAMILY_INFO* family_info = pcf_info->get_family_info();
  VELMAR_CHECK(family_info != nullptr, "family_info != NULL");
  const NPCF_BLOCK_LIST* block_list = family_info->get_block_list();
  auto iter = std::find_if(block_list->begin(), block_list->end(),
                           [](const NPCF_BLOCK* b) { return b->get_id() == kMainDescriptorBlockId; });
  VELMAR_CHECK(iter != block_list->end(), "iter != block_list->end()");
  // Length in 32-bit words, so 1024 words for a 4 KB descriptor.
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
    // Each option bit must start its field, and two option bits at one bit index fail the
    // emptiness check.
    VELMAR_CHECK(bit->get_bit_offset() == 0, "(*ob_iter)->get_bit_offset() == 0");
    VELMAR_CHECK_F(bit->get_bit_index() < _4K_SIZE_ * 8, "Option bit %u at bit %u is outside the main descriptor",
                   bit->get_id(), bit->get_bit_index());
    VELMAR_CHECK(comments[bit->get_bit_index()].empty(), "comments[(*ob_iter)->get_bit_index()].empty()");
    // These ids are left without a comment.
    if (std::find(std::begin(kUnnamedFieldIds), std::end(kUnnamedFieldIds), bit->get_id()) !=
        std::end(kUnnamedFieldIds)) {
      continue;
    }
    // The option bit id indexes the name table directly, so it must be below the table's size.
    VELMAR_CHECK_F(bit->get_id() < field_count, "Option bit id %u has no main-descriptor field name (%zu names)",
                   bit->get_id(), field_count);
    comments[bit->get_bit_index()] = VELMAR_MAIN_DESCRIPTOR_FIELD_NAMES[bit->get_id()];
  }
  VELMAR_CHECK(comments != nullptr, "comments != NULL");
  return velmar::hand_over(comments);
}

namespace {

using MEM_DETAIL::stl_raw_sprintf;

// A u32 field of the main descriptor at a bit offset (plus `extra` bytes).
uint32_t field_u32(const uint8_t* data, uint32_t bit, uint32_t extra = 0) {
  // Converts the bit offset to a byte offset and adds `extra`: bit 64 with extra 4 reads the word
  // at byte 12.
  return block_u32(data, _4K_SIZE_, bit / 8 + extra, "field");
}

// A u16 table offset of the main descriptor at a bit offset.
uint32_t field_u16(const uint8_t* data, uint32_t bit) {
  // Reads the two bytes at the field's byte offset, within the 4 KB descriptor.
  velmar::byte_cursor in(data, _4K_SIZE_, "main descriptor");
  in.seek(bit / 8, "table offset");
  return in.read_u16("table offset");
}

// The three taskels (10 bits each) of a compatibility id or mask row.
std::string taskels_text(uint32_t v, const char* row, bool mask) {
  // The three parts are bits 0 to 9, 10 to 19 and 20 to 29; the top two bits are ignored.
  // 0x00100401 gives parts 1, 1 and 1.
  auto info = [&](uint32_t part) {
    return mask ? VELMAR_COMMON_DEV::get_taskel_mask_info(part) : VELMAR_COMMON_DEV::get_taskel_name_info(part);
  };
  return stl_raw_sprintf("[Taskel %sy0 %s], [Taskel %sy1 %s], [Taskel %sy2 %s]", row, info(v & 0x3FF).c_str(), row,
                         info((v >> 10) & 0x3FF).c_str(), row, info((v >> 20) & 0x3FF).c_str());
}

// The OPN field at bit `i`: a part enumeration, a part hash (with the next
// word), or neither.
std::string opn_text(const uint8_t* data, uint32_t i, const std::string& c) {
  uint32_t w = field_u32(data, i);
  // The top two bits choose the form: 0 is an enumeration, 1 a hash, anything else gets a fixed
  // text.
  uint32_t form = w >> 30;
  if (form == 0) {
    // Enumeration 0 names no part; any other value n is looked up as entry n - 1, and an empty
    // answer becomes "Unknown".
    std::string part = w == 0 ? std::string() : ZULDEV_MGR::get_opn(w - 1);
    if (part.empty()) part = "Unknown";
    return stl_raw_sprintf("%s (Enum: %d, Part: %s)", c.c_str(), w, part.c_str());
  }
  if (form == 1) {
    // A 48-bit hash: bits 14 to 31 of the next word become bits 30 to 47, and the low 30 bits of
    // this word stay bits 0 to 29.
    uint64_t hash = (uint64_t(field_u32(data, i, 4) & 0xFFFFC000) << 16) | (w & 0x3FFFFFFF);
    std::string part = ZULDEV_MGR::get_opn_from_hash(hash);
    if (part.empty()) part = "Unknown";
    return stl_raw_sprintf("OPN_HASH (Hash: 0x%04X%08X, Part: %s)", static_cast<uint32_t>(hash >> 32),
                           static_cast<uint32_t>(hash), part.c_str());
  }
  return "Do not know how to interpret OPN ID";
}

// Where the descriptor says its slot tables and pause-point table are (0: not said).
struct slot_table_offsets {
  // Byte offsets read from the descriptor; 0 when the field holds zero or was not found.
  uint32_t provided = 0;
  uint32_t used = 0;
  uint32_t pause_point = 0;
};

// Decodes the value of the field named `c` at bit `i` into its comment, or
// notes a table offset.
void decode_field(const uint8_t* data, uint32_t i, std::string& c, slot_table_offsets& tables) {
  // Chooses the decoding by the field's name; a name matching no case keeps its comment unchanged.
  if (c == "SECTION_TYPE") {
    VELMAR_CHECK((i % 8) == 0, "(i % 8) == 0");
    velmar::byte_cursor in(data, _4K_SIZE_, "main descriptor");
    in.seek(i / 8, "SECTION_TYPE");
    // Takes at most four bytes, fewer when the field sits at the end of the block.
    const uint8_t* text = in.take(std::min<size_t>(4, in.remaining()), "SECTION_TYPE");
    c = stl_raw_sprintf("%s (%s)", c.c_str(),
                        ZUL_COMMON::get_null_termination_string(text, static_cast<uint32_t>(
                                                                          std::min<size_t>(4, _4K_SIZE_ - i / 8)))
                            .c_str());
  } else if (c == "TOOL_VERSION") {
    uint32_t version = field_u32(data, i);
    // The two nibbles at bits 12 to 15 and 20 to 23 must be zero, since the shifts below move
    // other nibbles into them.
    VELMAR_CHECK((version & 0x00F00000) == 0 && (version & 0x0000F000) == 0,
                 "(version & 0x00F00000) == 0 && (version & 0x0000F000) == 0");
    // The nibble at bits 8 to 11 moves to 16 to 19, the one at 16 to 19 moves to 20 to 23, the top
    // byte stays and the low byte is dropped: 0x01030200 becomes 0x01320000.
    uint32_t full = ((((version & 0xF00) << 4) | (version & 0xF0000)) << 4) | (version & 0xFF000000);
    c = stl_raw_sprintf("%s (%s)", c.c_str(), ZUL_COMMON::get_keldran_full_version_string(full).c_str());
  } else if (c == "TOOL_BUILD_NUMBER") {
    c = stl_raw_sprintf("%s (Build %d)", c.c_str(), field_u32(data, i));
  } else if (c == "COMPATIBLE_ID0_VALUE" || c == "COMPATIBLE_ID0_MASK" || c == "COMPATIBLE_ID1_VALUE" ||
             c == "COMPATIBLE_ID1_MASK") {
    bool mask = c.find("MASK") != std::string::npos;
    const char* row = c.find("ID0") != std::string::npos ? "x0" : "x1";
    c = stl_raw_sprintf("%s (%s)", c.c_str(), taskels_text(field_u32(data, i), row, mask).c_str());
  } else if (c == "PAUSE_POINT_TABLE_OFFSET") {
    // The three table offsets are only noted here; label_slot_tables uses them once the whole
    // descriptor has been walked.
    tables.pause_point = field_u16(data, i);
  } else if (c == "PROVIDED_SLOT_TABLE_OFFSET") {
    tables.provided = field_u16(data, i);
  } else if (c == "USED_SLOT_TABLE_OFFSET") {
    tables.used = field_u16(data, i);
  } else if (c == "OPN_ENUM") {
    c = opn_text(data, i, c);
  } else if (c == "OPN_ENUM0" || c == "OPN_ENUM_REVISION") {
    // These two fields end up with no comment at all.
    c.clear();
  }
}

// Labels the slot tables in their own fields, or at the offsets the
// descriptor names.
void label_slot_tables(std::string* comments, const slot_table_offsets& tables) {
  // Offsets are in bytes while the comment array is indexed by bit, hence byte << 3 below.
  const uint32_t provided_table = tables.provided;
  const uint32_t used_table = tables.used;
  const uint32_t pause_point_table = tables.pause_point;
  auto empty_at = [&](uint32_t byte) { return comments[byte << 3].empty(); };
  constexpr uint32_t provided_field = velmar::main_descriptor::provided_slot_table_field_at;
  constexpr uint32_t used_field = velmar::main_descriptor::used_slot_table_field_at;
  constexpr uint32_t pause_point_field = velmar::main_descriptor::pause_point_table_field_at;
  // When neither offset points elsewhere, both tables are labelled at their own fields. Provided
  // at 0 with used at another offset falls through and labels only the used table.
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
    // A table placed elsewhere may not land on another comment, except on PAUSE_POINT_TABLE at its
    // own field while the pause-point offset is zero.
    VELMAR_CHECK(empty_at(provided_table) ||
                     (pause_point_table == 0 && provided_table == pause_point_field &&
                      comments[provided_table << 3] == "PAUSE_POINT_TABLE"),
                 "comments[provided_table << 3].empty() || (pause_point_table == 0 && provided_table == 816 && "
                 "comments[provided_table << 3] == \"PAUSE_POINT_TABLE\")");
    comments[provided_table << 3] = "PROVIDED_SLOT_TABLE";
  }
  // A used table at a nonzero offset is labelled there, in addition to a provided table labelled
  // above.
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

// Decodes the values of the named main-descriptor fields into their comments
// and labels the slot tables.
void decode_main_descriptor(const uint8_t* data, std::string* comments) {
  // Walks every bit of the 4 KB descriptor and decodes each named field; the table offsets found
  // along the way are labelled afterwards.
  slot_table_offsets tables;
  for (uint32_t i = 0; i < _4K_SIZE_ * 8; ++i) {
    if (!comments[i].empty()) decode_field(data, i, comments[i], tables);
  }
  label_slot_tables(comments, tables);
}

}  // namespace

namespace {

// What the dump writes for a block of one type: the kind and route of its
// caption, and the comments beside its words.
enum class block_comments { none, main_descriptor, signature, actions, hash };
// One block type: the caption's kind and routing, and which comments the dump builds for it.
struct block_row {
  uint32_t type;
  const char* kind;
  const char* route;
  block_comments comments;
};
// Block types the dump knows besides the CMF and CERT images; debug_bitstream fails on any type
// not listed.
constexpr block_row kBlockRows[] = {
    {VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, "Main Descriptor", "CPU", block_comments::main_descriptor},
    {0x00020002, "Signature Descriptor", "CPU", block_comments::signature},
    {0x00020103, "Firmware action", "CPU", block_comments::actions},
    {0x00020004, "Firmware action", "CPU", block_comments::actions},
    {0x00020105, "Signed Upgrader", "CPU", block_comments::actions},
    {0x00020106, "Upgrade Signature Descriptor", "CPU", block_comments::none},
    {0x0002000B, "Hash Block", "CPU", block_comments::hash},
    {0x0002010B, "Hash Block", "CPU", block_comments::hash},
    {0x00020107, "Bitstream Action", "CPU", block_comments::actions},
    {0x00020109, "Bitstream Action", "CPU", block_comments::actions},
    {0x0002010C, "Bitstream Action", "CPU", block_comments::actions},
    {0x00000004, "Firmware", "DC0", block_comments::none},
    {0x0000010A, "Key Challenge data", "DC0", block_comments::none},
    {0x0000010D, "Data", "DC0", block_comments::none},
    {0x0000010E, "Setup Data", "DC0", block_comments::none},
    {0x0000010F, "HPS Data", "DC0", block_comments::none},
    {0x00010004, "Firmware", "DC1", block_comments::none},
    {0x0001010D, "Data", "DC1", block_comments::none},
    {0x0001010E, "Setup Data", "DC1", block_comments::none},
    {0x00030108, "Key Data", "KEY", block_comments::none},
};

// Linear search; null for a type not in the table.
const block_row* row_of(uint32_t type) {
  for (const block_row& row : kBlockRows) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

// CMF and CERT images span several 4 KB pieces and are dumped piece by piece instead of through
// kBlockRows.
bool is_image_block(uint32_t type) {
  return type == VELMAR_CPU_BISTREAM_CMF_BLOCK || type == velmar::cert_image_block_type;
}

// The caption's kind of piece `piece` of a CMF image or CERT image.
const char* image_piece_kind(uint32_t type, uint32_t piece) {
  const bool cmf = type == VELMAR_CPU_BISTREAM_CMF_BLOCK;
  if (piece == 0) return cmf ? "CMF Descriptor" : "CERT Descriptor";
  if (piece == 1) return cmf ? "CMF Signature Descriptor" : "CERT Signature Descriptor";
  return "CMF";
}

}  // namespace

// An empty string for a type in neither the image types nor kBlockRows.
std::string VELMAR_BITSTREAM_FORMAT::get_block_kind(uint32_t type, uint32_t piece) {
  if (is_image_block(type)) return image_piece_kind(type, piece);
  const block_row* row = row_of(type);
  return row == nullptr ? std::string() : row->kind;
}

// Prints one caption and dump per 4 KB piece and advances block_number once per piece, so a CMF
// block of three pieces moves it by 3.
void VELMAR_BITSTREAM_FORMAT::debug_bitstream(FILE* file, VELMAR_BITSTREAM_BLOCK& block, uint32_t& block_number,
                                              uint32_t hash_size, const std::string& family,
                                              VELMAR_COMMON::sector_name_fn fn, void* context) {
  using MEM_DETAIL::stl_raw_sprintf;
  VELMAR_CHECK(block.size > 0 && (block.size % _4K_SIZE_) == 0, "block.size > 0 && (block.size % _4K_SIZE_) == 0");
  VELMAR_CHECK(block.data != nullptr, "block.data != NULL");
  // An empty family never counts as base flow, so it gets no fixed CMF or CERT comments.
  const bool base_flow = !family.empty() && VELMAR_COMMON_DEV::supported_family_base_flow(family, "braskel");
  const uint8_t* data = block.data;
  const uint32_t type = block.type;
  // The comment array is taken by value and freed when print returns; bit_mode dumps bit-indexed
  // comments over _4K_SIZE_ * 8 entries instead of byte-indexed ones.
  auto print = [&](uint32_t piece, const char* kind, const char* route, velmar::tracked_ptr<std::string[]> comments,
                   bool bit_mode = false) {
    std::string caption = stl_raw_sprintf("Block #%d (%s) - Routing: %s", block_number, kind, route);
    // The name may come from an analysed file: it is appended, never used as a format.
    if ((type == 0x0000010D || type == 0x0001010D) && !block.name.empty()) caption += " (data => " + block.name + ")";
    VELMAR_COMMON::print_debug_bitstream(file, comments.get(), bit_mode ? _4K_SIZE_ * 8 : _4K_SIZE_,
                                         data + piece * _4K_SIZE_, caption, bit_mode);
    ++block_number;
  };
  // An empty tracked pointer, used where a piece is printed without comments.
  auto none = [] { return velmar::tracked_ptr<std::string[]>(); };

  if (is_image_block(type)) {
    // Image blocks must be routed as FBGEN_BLOCK_ROUTING_TYPE1 and be unhashable.
    VELMAR_CHECK(block.routing == FBGEN_BLOCK_ROUTING_TYPE1 && !block.hashable,
                 "block.routing == FBGEN_BLOCK_ROUTING_TYPE1 && !block.hashable");
    bool cmf = type == VELMAR_CPU_BISTREAM_CMF_BLOCK;
    if (cmf) {
      // Since the size is a multiple of 4 KB, a CMF block larger than 8 KB has at least three
      // pieces: descriptor, signature descriptor and CMF data.
      VELMAR_CHECK_F(block.size > 2 * _4K_SIZE_, "A CMF block must be larger than %u bytes, but it has %u bytes",
                     2 * _4K_SIZE_, block.size);
    } else {
      VELMAR_CHECK(block.size == cert_image::size, "block_size == (2 * _4K_SIZE_)");
    }
    // Fixed field comments exist only for base-flow families; others get the descriptor without
    // comments.
    print(0, image_piece_kind(type, 0), "CPU",
          base_flow ? fixed_comments(cmf ? kCmfDescriptorComments : kCertDescriptorComments) : none());
    // The signature block is the second 4 KB block of both (cmf_image::signature_block_at,
    // cert_image::signature_block_at).
    print(1, image_piece_kind(type, 1), "CPU",
          velmar::adopt_tracked_array(debug_signature_bitstream(data + _4K_SIZE_, cmf ? "CMF" : "CERT", family)));
    // Any pieces past the first two are printed without comments.
    for (uint32_t piece = 2; piece < block.size / _4K_SIZE_; ++piece) {
      print(piece, image_piece_kind(type, piece), "CPU", none());
    }
    return;
  }
  // Every block type other than the two images is exactly one 4 KB piece.
  VELMAR_CHECK(block.size == _4K_SIZE_, "block.size == _4K_SIZE_");
  const block_row* row = row_of(type);
  if (row == nullptr) VELMAR_FAIL_F("Unknown bitstream block %08X", type);
  switch (row->comments) {
    case block_comments::main_descriptor: {
      // Main-descriptor comments come from the family's parameter data, so the family must be
      // named and on the base flow.
      VELMAR_CHECK(family.size() > 0, "family.size() > 0");
      VELMAR_CHECK_F(base_flow, "Unsupported family %s", family.c_str());
      auto comments = velmar::adopt_tracked_array(get_pcf_main_descriptor(family));
      decode_main_descriptor(data, comments.get());
      return print(0, row->kind, row->route, std::move(comments), true);
    }
    case block_comments::signature:
      return print(0, row->kind, row->route,
                   velmar::adopt_tracked_array(debug_signature_bitstream(data, "Main Descriptor", family)));
    case block_comments::actions:
      // The action annotator is given the hash size in 32-bit words.
      return print(0, row->kind, row->route,
                   velmar::adopt_tracked_array(
                       VELMAR_COMMON::get_action_debug_bitstream(data, hash_size / 4, fn, context, true)));
    case block_comments::hash: {
      std::string* comments = nullptr;
      // The hash annotator returns its comment array through the out parameter, which is then
      // adopted so print frees it.
      VELMAR_COMMON::get_hash_block_debug_bitstream(&comments, _4K_SIZE_, data, hash_size);
      return print(0, row->kind, row->route, velmar::adopt_tracked_array(comments));
    }
    case block_comments::none:
      return print(0, row->kind, row->route, none());
  }
}
