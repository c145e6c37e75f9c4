// velmar_encrypted_section_layout: the blocks and fields of an encrypted main
// section, defined once (the main descriptor's key fields are in
// velmar_main_descriptor_layout.h). The section encryption engine
// (crypto/velmar_bitstream_encryption) writes and reads them all; the block
// walk here recognises the key blocks and the AES-governed actions; the
// family assembler writes the data-info block that the engine reads.
//
// Block order of an encrypted section: main descriptor, signature
// descriptor, KEYS_ACTION block, key data block, KEY_CHALLENGE_ACTION block,
// key challenge data block, then the section's other blocks, with a further
// KEYS_ACTION and key data block before every action block whose region keys
// no longer fit the open key data block.
//
// KEYS_ACTION block (one action, then zeros; little-endian):
//   0    u32  KEYS_ACTION code
//   4    u32  32, the action size
//   8    u32  padding: the zero bytes before the ciphertext in the key data
//             block (4096 - ciphertext size)
//   12   u32  key count: the 32-byte slots in the key data block, slot 0
//             included
//   16   16   IV of the key that encrypts the key data block
// Key data block: `padding` zero bytes, then the encrypted key slots of 32
// bytes (slot 0 the key of the next key data block, or a dummy in the last).
//
// KEY_CHALLENGE_ACTION block (one action, then zeros):
//   0    u32  KEY_CHALLENGE_ACTION code
//   4    u32  32
//   8    u32  0
//   12   u32  challenge size, 2048 to 4096
//   16   16   IV of the key challenge key
// Key challenge data block: the encrypted challenge (filler, then the
// complemented CRC-32 of the filler), zeros after it.
//
// AES-governed action (SECTOR_GROUP_ACTION, SETUP_DECOMP_ACTION,
// HPS_DOWNLOAD_ACTION), the header they share:
//   0    u32  action code
//   4    u32  action size (grows by the 16-byte AES field when encrypted)
//   8    u32  block count: the data blocks the action governs
//   20   u32  AES flag: 1 once the region is encrypted
//   24        SETUP_DECOMP and HPS_DOWNLOAD: the 16-byte AES field (the IV of
//             the region key) when encrypted; SECTOR_GROUP: its channel parts
//
// Data-info block (one 4 KB COMMENT_ACTION, written by the family assembler
// when the installation asks for it; read back by the engine's key-update
// mode):
//   0    u32  COMMENT_ACTION code
//   4    u32  4096
//   8         the data-info tag (velmar::encryption_data_info_tag()), zero
//             padded to 4 bytes
//   then u32  the block's sequence number, then one u32 per data stream
//             (size << 8 | stream code), zeros
//   4092 u32  CRC-32 of bytes 0 to 4091, not complemented
#pragma once

#include <cstdint>

namespace velmar {

namespace keys_action {
inline constexpr uint32_t code_at = 0;
inline constexpr uint32_t size_at = 4;
inline constexpr uint32_t padding_at = 8;
inline constexpr uint32_t key_count_at = 12;
inline constexpr uint32_t iv_at = 16;
inline constexpr uint32_t action_size = 32;
// The key data block's slots.
inline constexpr uint32_t key_slot_size = 32;
}  // namespace keys_action

namespace key_challenge_action {
inline constexpr uint32_t code_at = 0;
inline constexpr uint32_t size_at = 4;
inline constexpr uint32_t reserved_at = 8;
inline constexpr uint32_t challenge_size_at = 12;
inline constexpr uint32_t iv_at = 16;
inline constexpr uint32_t action_size = 32;
}  // namespace key_challenge_action

namespace aes_action {
inline constexpr uint32_t code_at = 0;
inline constexpr uint32_t size_at = 4;
inline constexpr uint32_t block_count_at = 8;
inline constexpr uint32_t aes_flag_at = 20;
inline constexpr uint32_t header_size = 24;
// SETUP_DECOMP_ACTION and HPS_DOWNLOAD_ACTION: where the AES field goes.
inline constexpr uint32_t aes_field_at = 24;
}  // namespace aes_action

namespace data_info_block {
inline constexpr uint32_t code_at = 0;
inline constexpr uint32_t size_at = 4;
inline constexpr uint32_t tag_at = 8;
inline constexpr uint32_t crc_at = 4092;  // not complemented, unlike the block stamp
}  // namespace data_info_block

}  // namespace velmar
