// velmar_cert_layout: the certificates, defined once: the CERT image of 8 KB
// (written unsigned by the signing object, signed elsewhere, read back by
// the analyser and labelled by the block dump) and the compact certificate
// (".ccert", made by the suite's script bridge; the analyser and the
// engineering certificate database read the fields below, the rest is the
// bridge's).
//
// CERT image (8192 bytes, little-endian):
//   CERT descriptor, the first 4 KB (a section descriptor's head):
//   0     u32  magic 0x97566593 (section_descriptor_magic_word)
//   4     u32  public flag: 0x80000000 for a public CERT, else 0
//   8     u32  size, 8192
//   12    u32  type "CERT" (0x54524543)
//   32    u32  version, 0
//   36    u32  certificate flag word (RMA, ENGINEERING, UNLOCKING, DEBUG)
//   40    u32  number of device identities, 1 to 8 (0 in a DEBUG CERT)
//   64    8    UID
//   128   64   engineering root-key hash (12 words written, for braskel
//              ENGINEERING CERTs)
//   208   48   challenge (UNLOCKING and DEBUG CERTs)
//   256   8 x 32  device identities
//   4092  u32  the 4 KB block stamp
//   CERT signature block, the second 4 KB: a signature descriptor
//   (velmar_signature_descriptor_layout.h), unsigned when written: the
//   SHA-384 digest of the first 4 KB and the stamp.
//
// Compact certificate (536 to 4095 bytes, little-endian; the fields from 16
// on are those of an engineering certificate, type 1):
//   0     u32  magic 0x25D04E7F
//   12    u32  type, 1 to 6 (1: engineering)
//   16         an embedded CERT-style descriptor: its magic 0x97566593
//   24    u32  the embedded descriptor's size (its last word is the CRC)
//   48    u32  version (16 + the CERT descriptor's 32)
//   52    u32  certificate flag word (16 + 36)
//   56    u32  number of device identities, 1 to 8 (16 + 40)
//   80    8    UID (16 + 64)
//   144   64   engineering root-key hash (16 + 128)
//   256   8 x 32  device identities (at 256, not 16 + 256)
//   532   u32  CRC of the embedded descriptor (reflected CRC-32, polynomial
//              0xC8DF352F from 0x80000000, over its bytes but the CRC word)
//   the key chain and signature follow (the script bridge's).
#pragma once

#include <cstdint>

#include "velmar/core/velmar_main_descriptor_layout.h"

namespace velmar {

namespace cert_image {
inline constexpr uint32_t size = 2 * block_stamp::block_size;
inline constexpr uint32_t magic_at = section_descriptor::magic_at;
inline constexpr uint32_t public_flag_at = 4;
inline constexpr uint32_t public_flag = 0x80000000;
inline constexpr uint32_t size_at = section_descriptor::size_at;
inline constexpr uint32_t type_at = 12;
inline constexpr uint32_t type_word = 0x54524543;  // "CERT"
inline constexpr uint32_t version_at = 32;
inline constexpr uint32_t flags_at = 36;
inline constexpr uint32_t device_identity_count_at = 40;
inline constexpr uint32_t uid_at = 64;
inline constexpr uint32_t uid_size = 8;
inline constexpr uint32_t root_key_hash_at = 128;
inline constexpr uint32_t root_key_hash_size = 64;
inline constexpr uint32_t root_key_hash_words = 12;  // written for braskel ENGINEERING CERTs
inline constexpr uint32_t challenge_at = 208;
inline constexpr uint32_t challenge_size = 48;
inline constexpr uint32_t device_identities_at = 256;
inline constexpr uint32_t device_identity_size = 32;
inline constexpr uint32_t max_device_identities = 8;
inline constexpr uint32_t crc_at = block_stamp::crc_at;
inline constexpr uint32_t signature_block_at = block_stamp::block_size;
}  // namespace cert_image

namespace compact_cert {
inline constexpr uint32_t magic = 0x25D04E7F;
inline constexpr uint32_t magic_at = 0;
inline constexpr uint32_t type_at = 12;
inline constexpr uint32_t engineering_type = 1;
inline constexpr uint32_t descriptor_at = 16;
inline constexpr uint32_t descriptor_size_at = 24;
inline constexpr uint32_t version_at = 48;
inline constexpr uint32_t flags_at = 52;
inline constexpr uint32_t device_identity_count_at = 56;
inline constexpr uint32_t uid_at = 80;
inline constexpr uint32_t uid_size = cert_image::uid_size;
inline constexpr uint32_t root_key_hash_at = 144;
inline constexpr uint32_t root_key_hash_size = cert_image::root_key_hash_size;
inline constexpr uint32_t device_identities_at = 256;
inline constexpr uint32_t device_identity_size = cert_image::device_identity_size;
inline constexpr uint32_t crc_at = 532;
// The smallest compact certificate: up to and including the CRC word.
inline constexpr uint32_t min_size = crc_at + 4;  // 536
}  // namespace compact_cert

}  // namespace velmar
