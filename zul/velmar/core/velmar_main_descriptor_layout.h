// velmar_main_descriptor_layout: the 4 KB block stamp, the section descriptor
// that opens every section, and the main descriptor, defined once. The block
// stamp and the keyed hash are made in velmar_common; the family assembler
// fills the main descriptor (most fields by name through the generator's
// "BK_MAIN_DESCR" layout, which must place the fixed fields below where this
// table says); the encryption engine writes the key fields; the analyser,
// the dumps and the interface's CMF updates read it.
//
// 4 KB block stamp (main and signature descriptors, CERT descriptors, the
// CMF signature block):
//   4092  u32  complemented CRC-32 of bytes 0 to 4091 (polynomial 0x04C11DB7
//              from 0xFFFFFFFF, most significant bit first)
//
// Section descriptor (the head of a main descriptor, of a CERT descriptor, of
// the descriptor inside a CMF image at 0x400, and of the one a compact
// certificate embeds; little-endian):
//   0     u32  magic 0x97566593 (velmar::section_descriptor_magic_word, in
//              bitstream/velmar_bitstream_format.h)
//   4     u32  version
//   8     u32  section size in bytes
//   12    4    section type, up to four characters ending at a zero byte
//   32    u32  CMF version
//   40    u32  flags: bits 0-1 the hash kind (1 = SHA-384); a main
//              descriptor's format in bits 24-31 (byte 43), a CMF
//              descriptor's type in bits 2-5
//
// Main descriptor (4096 bytes, the first block of a main section; bit n is
// bit n mod 8 of byte n / 8):
//   20    u32  user RSU version (DCIO sections)
//   40    2 b  SECTION_MODE_FLAGS_HASH_MODE (1 = SHA-384)
//   43    u8   SECTION_MODE_FLAGS_DEVICE_TYPE, the descriptor format
//   60    u32  SECTION_HASH: first word of the SHA-256 of the bytes after
//              the two descriptors
//   112   u64  OPN word: bits 0-29 the part's enumeration value + 1 or the
//              low bits of its hash, 30-31 which of the two, 46-63 the
//              hash's high bits
//   116   1 b  skip-CONF_DONE check (bit 0 of the word, among the OPN word's
//              unused bits 32-45)
//   120   u32  SOF_CHECKSUM
//   144   u32  USERCODE
//   153   2 b  HPS_FLAGS: the HPS DAP split mode
//   155   u8   CONFIGURATION_IMAGE_TYPE
//   188   u32  route word: 16 routes of 2 bits (the first the hash block's)
//   192   32/48 digest of the section's first hash block
//   276   u32  AES update ratio            } 0 in a plain section
//   284   u32  CNOC scrambling             }
//   512        start of a PR section's variable tables
//   816        PAUSE_POINT_TABLE field     } where the family layouts place
//   1024  1024 PROVIDED_SLOT_TABLE field   } the tables' own fields (the
//   2048  944  USED_SLOT_TABLE field       } used table ends at the keyed hash)
//   ..3072     end of the variable area of the tables
//   2992  32   SECTION_KEYED_HASH: HMAC-SHA256 of bytes 0 to 2991, zero until
//              sealed
//   4080 - 48n .. 4031  n - 1 key-chain records of 48 bytes (IV 16, then the
//              next chain key encrypted under this one, 32)
//   4032  16   IV of the last chain key
//   4048  32   section key: encrypted under the last chain key, or plain
//              without a chain
//   4080  u32  root key select (bit 31 set: the key at 4048 is plain); 0 in a
//              plain section
//   4084  u16  offset of the first key-chain record (4080 - 48n; 4032 without
//              a chain)
//   4086  u16  number of key-chain records (n - 1; 0 without a chain)
//   4092  u32  SECTION_CRC32: the block stamp
#pragma once

#include <cstdint>

namespace velmar {

// ----- 4 KB block stamp ---------------------------------------------------------

namespace block_stamp {
inline constexpr uint32_t block_size = 4096;
// The complemented CRC-32 of the bytes before it.
inline constexpr uint32_t crc_at = 4092;
}  // namespace block_stamp

// ----- section descriptor -------------------------------------------------------

// Its first word is velmar::section_descriptor_magic_word, kept with the
// block format (bitstream/velmar_bitstream_format.h) that hosts include.
namespace section_descriptor {
inline constexpr uint32_t magic_at = 0;
inline constexpr uint32_t version_at = 4;
inline constexpr uint32_t size_at = 8;
inline constexpr uint32_t type_at = 12;
inline constexpr uint32_t type_size = 4;
inline constexpr uint32_t cmf_version_at = 32;
inline constexpr uint32_t flags_at = 40;
// The hash kind in bits 0-1 of the flags word: this value means SHA-384.
inline constexpr uint32_t hash_kind_mask = 3;
inline constexpr uint32_t hash_kind_sha384 = 1;
}  // namespace section_descriptor

// ----- main descriptor ----------------------------------------------------------

namespace main_descriptor {
inline constexpr uint32_t size = block_stamp::block_size;

inline constexpr uint32_t user_rsu_version_at = 20;
inline constexpr uint32_t hash_mode_at = section_descriptor::flags_at;
inline constexpr uint32_t format_at = 43;
inline constexpr uint32_t section_hash_at = 60;
inline constexpr uint32_t opn_word_at = 112;
inline constexpr uint32_t skip_conf_done_at = 116;
inline constexpr uint32_t checksum_at = 120;
inline constexpr uint32_t usercode_at = 144;
inline constexpr uint32_t hps_flags_at = 153;
inline constexpr uint32_t image_type_at = 155;
inline constexpr uint32_t route_word_at = 188;
inline constexpr uint32_t first_hash_at = 192;

// Encryption fields.
inline constexpr uint32_t update_ratio_at = 276;
inline constexpr uint32_t cnoc_scrambling_at = 284;

// The tables' places.
inline constexpr uint32_t pr_variable_area_at = 512;
inline constexpr uint32_t pause_point_table_field_at = 816;
inline constexpr uint32_t provided_slot_table_field_at = 1024;
inline constexpr uint32_t provided_slot_table_field_size = 1024;
inline constexpr uint32_t used_slot_table_field_at = 2048;
inline constexpr uint32_t variable_area_end = 3072;

// The seals.
inline constexpr uint32_t keyed_hash_at = 2992;  // 0xBB0
inline constexpr uint32_t keyed_hash_size = 32;
inline constexpr uint32_t used_slot_table_field_size = keyed_hash_at - used_slot_table_field_at;
inline constexpr uint32_t crc_at = block_stamp::crc_at;

// Key chain and section key (BK_MAIN_DESCRIPTOR_* of the device's layout).
inline constexpr uint32_t key_chain_record_size = 48;
inline constexpr uint32_t key_chain_record_key_at = 16;  // after the record's IV
inline constexpr uint32_t initialization_vector_at = 4032;  // BK_MAIN_DESCRIPTOR_INITIALIZATION_VECTOR
inline constexpr uint32_t section_key_at = 4048;            // BK_MAIN_DESCRIPTOR_SECTION_KEY
inline constexpr uint32_t section_key_size = 32;
inline constexpr uint32_t root_key_select_at = 4080;
inline constexpr uint32_t intermediate_key_offset_at = 4084;  // BK_MAIN_DESCRIPTOR_AES_INTERMEDIATE_KEY_OFFSET
inline constexpr uint32_t intermediate_key_count_at = 4086;
// Set in the root key select when the section key at 4048 is stored plain.
inline constexpr uint32_t root_key_select_plain_key = 0x80000000;
}  // namespace main_descriptor

}  // namespace velmar
