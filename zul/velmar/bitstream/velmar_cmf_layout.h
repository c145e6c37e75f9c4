// velmar_cmf_layout: the CMF firmware image (the SDM firmware at the head of
// a bitstream, one CMF block of more than 8 KB), defined once. The firmware
// comes from an official archive or a user file and is not made here; the
// family assembler reads its header words and stamps its image count, the
// interface's CMF updates patch its image count and pointers, the analyser
// checks its descriptor and the block dump labels it.
//
// Layout (little-endian, offsets from the start of the image):
//   CMF descriptor, the first 4 KB:
//   0       u32  magic 0x62294895 (velmar::cmf_magic_word, with the block
//                format in velmar_bitstream_format.h)
//   4       u32  descriptor format (0x00, 0x10 braskel; 0x20, 0x30 herondale;
//                0x40 cinderpeak)
//   12      u32  flags
//   16           creation date
//   124     u32  checksum: byte sum of bytes 0 to 123
//   128          tool information
//   248     u32  ROM extension offset within the boot loader
//   256     u32  SSBL_CODE_SIZE: length of the second-stage boot loader
//   260     u32  SSBL_CODE_ADDR
//   264     u32  SSBL_CODE_OFFSET: its offset in the image
//   272     u32  SSBL_CODE_KEY_ID
//   276     u32  SSBL_CODE_CRC32
//   316     u32  SHA type of the boot loader's digest
//   320     48   the boot loader's SHA-384 digest
//   384     u32  JTAG id
//   388     u32  JTAG id mask
//   948     u32  CRC-32 of bytes 0 to 947 (complemented)
//   952     u32  checksum: byte sum of bytes 0 to 951
//   956     u32  SHA type of the descriptor digest
//   960     48/64 digest of bytes 0 to 959 (SHA-384 for format 0, else SHA-512)
//   0x400        a section descriptor (velmar_main_descriptor_layout.h), so:
//   0x408   u32  the section size
//   0x420   u32  the CMF version
//   0x424   u32  the data-structure hash
//   0x428   u32  the CMF flags word: bits 0-1 the hash kind, 2-5 the CMF type
//   0x42C   u32  the build number
//   0x430   u32  the firmware file hash word
//   0x560   32   the internal hash
//   CMF signature block, the second 4 KB (velmar_signature_descriptor_layout.h):
//   0x1000  48   SHA-384 digest of the first 4 KB
//   0x1F00  u32  main-image count, 0 to 4 (the signature descriptor's section
//                count)
//   0x1F08  4 x u64  main-image pointers
//   0x1F30  14 x u64 RSU pointers (the last two are the PUF slots)
//   0x1F90  2 x u64  PUF pointers
//   0x1FFC  u32  the signature block's stamp: complemented CRC-32 of bytes
//                0x1000 to 0x1FFB
//   the firmware's own blocks follow.
#pragma once

#include <cstdint>

#include "velmar/core/velmar_main_descriptor_layout.h"
#include "velmar/core/velmar_signature_descriptor_layout.h"

namespace velmar {

// The magic word is velmar::cmf_magic_word (velmar_bitstream_format.h).
namespace cmf_image {
// CMF descriptor.
inline constexpr uint32_t magic_at = 0;
inline constexpr uint32_t format_at = 4;
inline constexpr uint32_t flags_at = 12;
inline constexpr uint32_t creation_date_at = 16;
inline constexpr uint32_t checksum_at = 0x7C;  // 124
inline constexpr uint32_t tool_info_at = 128;
inline constexpr uint32_t rom_extension_offset_at = 0xF8;  // 248
inline constexpr uint32_t ssbl_size_at = 0x100;            // 256
inline constexpr uint32_t ssbl_address_at = 260;
inline constexpr uint32_t ssbl_offset_at = 0x108;  // 264
inline constexpr uint32_t ssbl_key_id_at = 272;
inline constexpr uint32_t ssbl_crc_at = 276;
inline constexpr uint32_t ssbl_sha_type_at = 316;
inline constexpr uint32_t ssbl_digest_at = 320;
inline constexpr uint32_t jtag_id_at = 0x180;    // 384
inline constexpr uint32_t jtag_mask_at = 0x184;  // 388
inline constexpr uint32_t crc_at = 0x3B4;        // 948
inline constexpr uint32_t checksum2_at = 0x3B8;  // 952
inline constexpr uint32_t sha_type_at = 956;
inline constexpr uint32_t digest_at = 0x3C0;  // 960

// The section descriptor inside the CMF descriptor, and its fields here.
inline constexpr uint32_t section_descriptor_at = 0x400;
inline constexpr uint32_t section_size_at = section_descriptor_at + section_descriptor::size_at;         // 0x408
inline constexpr uint32_t version_at = section_descriptor_at + section_descriptor::cmf_version_at;       // 0x420, 1056
inline constexpr uint32_t data_structure_hash_at = 0x424;                                                // 1060
inline constexpr uint32_t type_at = section_descriptor_at + section_descriptor::flags_at;                // 0x428, 1064
inline constexpr uint32_t build_number_at = 0x42C;                                                       // 1068
inline constexpr uint32_t firmware_file_hash_at = 0x430;                                                 // 1072
inline constexpr uint32_t internal_hash_at = 0x560;                                                      // 1376
inline constexpr uint32_t internal_hash_size = 32;

// The CMF signature block and the fields of the image-update requests in it.
inline constexpr uint32_t signature_block_at = 0x1000;
inline constexpr uint32_t image_count_at = signature_block_at + signature_descriptor::section_count_at;  // 0x1F00
inline constexpr uint32_t main_pointers_at = 0x1F08;
inline constexpr uint32_t rsu_pointers_at = 0x1F30;
inline constexpr uint32_t puf_pointers_at = 0x1F90;
inline constexpr uint32_t pointer_size = 8;
inline constexpr uint32_t max_main_images = 4;
inline constexpr uint32_t max_rsu_pointers = 14;
inline constexpr uint32_t max_puf_pointers = 2;
// The RSU slots before the PUF slots (RSU slots 13 and 14 are the PUF slots).
inline constexpr uint32_t rsu_slots_before_puf = (puf_pointers_at - rsu_pointers_at) / pointer_size;
inline constexpr uint32_t signature_block_crc_at = signature_block_at + block_stamp::crc_at;  // 0x1FFC, 8188
}  // namespace cmf_image

}  // namespace velmar
