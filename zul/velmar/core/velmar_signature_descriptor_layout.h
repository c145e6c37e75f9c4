// velmar_signature_descriptor_layout: the signature descriptor (the 4 KB block
// that follows a section's first 4 KB block: a main section's second block,
// the second block of a CMF image and of a CERT image) and the signature
// chains it holds, defined once. The signature-block update in velmar_common
// writes the digest, the section count and the stamp; the signature-chain
// reader (signing/velmar_bitstream_signing) reads chains and ".zky" key-chain
// files, the analyser checks whole descriptors and the block dump labels
// them.
//
// Signature descriptor (4096 bytes, little-endian words):
//   0      48   SHA-384 digest of the block it signs
//   0x40        chain table: braskel 4 slots of {u32 entry count, u32 offset},
//               {0, 0} empty; other families 8 slots of a u32 offset, 0 empty
//   0x60 .. 0xEFF  chain area: each chain wholly inside, no two overlapping
//   0xF00  u32  number of the sections that follow (written when known)
//   4092   u32  the 4 KB block stamp (velmar_main_descriptor_layout.h)
//
// Signature chain (one after the other, no gap; a chain is 8 to 3744 bytes,
// a multiple of 8, and so is every entry; a ".zky" file is one chain without
// its final entry):
//   entry header (24 bytes): u32 magic, u32 length (header, data and
//     signature), u32 data length, u32 signature length, u32 SHA length (0),
//     u32 root hash select (root entry, 0 to 5) or reserved
//   entry magics: root 0x89259036 (single-root) or 0x36733624 (multi-root);
//     public key 0x92540917; final 0x15364367 (no data) or 0x65495853
//     (8 data bytes, the first word 0x71050792, signed together with the
//     SHA-384 digest of block 0)
//   root entry data: u32 root public key hash (first word of the digest of
//     the records), u32 public key selection (byte offset of the selected
//     record), then the public-key records
//   public-key record (24 bytes, then X and Y of the curve's size each):
//     u32 magic 0x58700660 (single-root) or 0x40656643 (multi-root), u32 X
//     size (multi-root root: fuse enablement), u32 Y size (contribution),
//     u32 curve magic, u32 permission, u32 cancel ID
//   signature record (16 bytes, then R and S of the curve's size each):
//     u32 magic 0x74881520, u32 R size, u32 S size (0 in multi-root chains),
//     u32 hash magic
#pragma once

#include <cstdint>

#include "velmar/core/velmar_main_descriptor_layout.h"

namespace velmar {

namespace signature_descriptor {
inline constexpr uint32_t size = block_stamp::block_size;
inline constexpr uint32_t digest_at = 0;
inline constexpr uint32_t digest_size = 48;
inline constexpr uint32_t chain_table_at = 0x40;
// Braskel: slots of {entry count, offset}.
inline constexpr uint32_t braskel_chain_slots = 4;
inline constexpr uint32_t braskel_chain_slot_size = 8;
inline constexpr uint32_t braskel_chain_offset_in_slot = 4;
// Other families: slots of an offset.
inline constexpr uint32_t chain_slots = 8;
inline constexpr uint32_t chain_slot_size = 4;
inline constexpr uint32_t chain_area_start = 0x60;
inline constexpr uint32_t chain_area_end = 0xF00;
inline constexpr uint32_t chain_area_size = chain_area_end - chain_area_start;  // 3744, 0xEA0
inline constexpr uint32_t section_count_at = 0xF00;
inline constexpr uint32_t crc_at = block_stamp::crc_at;
}  // namespace signature_descriptor

namespace signature_chain {
// A whole chain, and so every entry, is at most the chain area.
inline constexpr uint32_t max_size = signature_descriptor::chain_area_size;

// Entry header.
inline constexpr uint32_t entry_header_size = 24;  // 0x18
inline constexpr uint32_t entry_magic_at = 0;
inline constexpr uint32_t entry_length_at = 4;
inline constexpr uint32_t entry_data_length_at = 8;
inline constexpr uint32_t entry_signature_length_at = 12;
inline constexpr uint32_t entry_sha_length_at = 16;
inline constexpr uint32_t entry_root_hash_select_at = 20;

// Entry kinds.
inline constexpr uint32_t single_root_entry_magic = 0x89259036;
inline constexpr uint32_t multi_root_entry_magic = 0x36733624;
inline constexpr uint32_t public_key_entry_magic = 0x92540917;
inline constexpr uint32_t block0_entry_magic = 0x15364367;
inline constexpr uint32_t cancelable_block0_entry_magic = 0x65495853;
// The first data word of a cancelable final entry.
inline constexpr uint32_t cancelable_block0_data_magic = 0x71050792;
inline constexpr uint32_t cancelable_block0_data_size = 8;

// Root entry data.
inline constexpr uint32_t root_public_key_hash_at = 0;
inline constexpr uint32_t root_key_selection_at = 4;
inline constexpr uint32_t root_records_at = 8;

// Public-key record.
inline constexpr uint32_t single_root_key_magic = 0x58700660;
inline constexpr uint32_t multi_root_key_magic = 0x40656643;
inline constexpr uint32_t key_record_header_size = 24;
inline constexpr uint32_t key_magic_at = 0;
inline constexpr uint32_t key_x_size_at = 4;
inline constexpr uint32_t key_y_size_at = 8;
inline constexpr uint32_t key_curve_magic_at = 12;
inline constexpr uint32_t key_permission_at = 16;
inline constexpr uint32_t key_cancel_id_at = 20;
inline constexpr uint32_t key_point_at = 24;  // X, then Y

// Signature record.
inline constexpr uint32_t signature_magic = 0x74881520;
inline constexpr uint32_t signature_header_size = 16;
inline constexpr uint32_t signature_magic_at = 0;
inline constexpr uint32_t signature_r_size_at = 4;
inline constexpr uint32_t signature_s_size_at = 8;
inline constexpr uint32_t signature_hash_magic_at = 12;
inline constexpr uint32_t signature_rs_at = 16;  // R, then S

// Curve magics (public-key records) and hash magics (signature records).
inline constexpr uint32_t curve_prime256v1 = 0x21339360;
inline constexpr uint32_t curve_secp384r1 = 0x54326648;
inline constexpr uint32_t curve_brainpool_p384r1 = 0x38183011;
inline constexpr uint32_t curve_brainpool_p256r1 = 0x48912279;
inline constexpr uint32_t curve_sm2 = 0x94912983;
inline constexpr uint32_t hash_sha256 = 0x00113305;
inline constexpr uint32_t hash_sha384 = 0x30548820;
inline constexpr uint32_t hash_sha512 = 0x46652138;
}  // namespace signature_chain

}  // namespace velmar
