// velmar_mgr_cmf: the CMF image updates of VELMAR_MGR. A caller that lays
// out remote-system-update images patches fields of blocks the library made
// earlier: the digest in a signature block, the main-image count and the
// image pointer lists of a CMF image, and the user RSU version of a DCIO main
// descriptor. Each patch is made in place on the caller's bytes and re-seals
// the 4 KB block it touched (complemented CRC-32 of its first 4092 bytes at
// byte 4092; for the DCIO descriptor also its keyed hash and signature block).
#include "velmar/api/velmar_mgr.h"

#include <cstring>
#include <memory>

#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar/bitstream/velmar_cmf_layout.h"
#include "velmar/core/velmar_main_descriptor_layout.h"
#include "velmar/core/velmar_signature_descriptor_layout.h"
#include "velmar/core/velmar_common.h"
#include "velmar/core/velmar_owner.h"
#include "zul_common.h"
#include "velmar/core/velmar_unit.h"

namespace {

namespace cmf_image = velmar::cmf_image;
namespace md = velmar::main_descriptor;
namespace sd = velmar::signature_descriptor;
namespace stamp = velmar::block_stamp;

// Writes the complemented CRC-32 of bytes 0 to 4091 of a 4 KB block at 4092.
void seal_block(uint8_t* block) {
  const uint32_t crc = ZUL_COMMON::msb_calculate_crc32(block, 0, uint64_t{stamp::crc_at} * 8,
                                                       0xFFFFFFFF, 0x04C11DB7, true);
  put_dword(block + stamp::crc_at, ~crc);
}

void put_pointers(uint8_t* data, uint32_t offset, const std::vector<uint64_t>& pointers) {
  for (size_t i = 0; i < pointers.size(); ++i) put_qword(data + offset + cmf_image::pointer_size * i, pointers[i]);
}

void check_dcio_arguments(const uint8_t* main_descriptor_data, const uint8_t* signature_data) {
  VELMAR_CHECK(main_descriptor_data != nullptr && signature_data != nullptr,
               "main_descriptor_data != nullptr && signature_data != nullptr");
  // The text keeps the descriptor magic's given name.
  VELMAR_CHECK(get_dword(&main_descriptor_data[velmar::section_descriptor::magic_at]) ==
                   velmar::section_descriptor_magic_word,
               "get_dword(&main_descriptor_data[MDESC_OFFSET_MAGIC_WORD]) == MDESC_MAGIC_WORD");
}

}  // namespace

void VELMAR_MGR::update_cmf_hash_in_signature_block(uint8_t* signature_block, const uint8_t* source, bool compute) {
  // Both blocks come from the caller; a missing one would be written or read blind.
  VELMAR_CHECK(signature_block != nullptr && source != nullptr, "signature_block != nullptr && source != nullptr");
  if (compute) {
    std::unique_ptr<uint8_t[]> digest(ZUL_COMMON::get_block_sha384(source, stamp::block_size));
    std::memcpy(signature_block + sd::digest_at, digest.get(), sd::digest_size);
  } else {
    std::memmove(signature_block + sd::digest_at, source, sd::digest_size);
  }
  seal_block(signature_block);
}

void VELMAR_MGR::update_cmf_main_image_count(uint8_t* data, uint32_t image_count) {
  VELMAR_CHECK(data != nullptr, "data != nullptr");
  VELMAR_CHECK(image_count <= cmf_image::max_main_images, "image_count <= 4");
  VELMAR_CHECK((image_count == 0) ||
                   ((image_count > 0) && ((get_dword(&data[cmf_image::image_count_at]) + 1) == image_count)),
               "(image_count == 0) || ((image_count > 0) && ((get_dword(&data[0x1F00]) + 1) == image_count))");
  put_dword(data + cmf_image::image_count_at, image_count);
  seal_block(data + cmf_image::signature_block_at);
}

void VELMAR_MGR::update_cmf_main_image_pointers(uint8_t* data, std::vector<uint64_t> pointers,
                                                std::vector<uint64_t> rsu_pointers,
                                                std::vector<uint64_t> puf_pointers) {
  VELMAR_CHECK(data != nullptr, "data != nullptr");
  // The texts keep the ">= 0" halves of the checks as they are known.
  VELMAR_CHECK(pointers.size() <= cmf_image::max_main_images, "pointers.size() >= 0 && pointers.size() <= 4");
  VELMAR_CHECK(rsu_pointers.size() <= cmf_image::max_rsu_pointers,
               "rsu_pointers.size() >= 0 && rsu_pointers.size() <= 14");
  VELMAR_CHECK(puf_pointers.size() <= cmf_image::max_puf_pointers,
               "puf_pointers.size() >= 0 && puf_pointers.size() <= 2");
  VELMAR_CHECK(pointers.size() > 0 || rsu_pointers.size() > 0 || puf_pointers.size() > 0,
               "pointers.size() > 0 || rsu_pointers.size() > 0 || puf_pointers.size() > 0");
  // RSU pointers 13 and 14 occupy the PUF slots: both lists cannot be kept.
  VELMAR_CHECK_F(puf_pointers.empty() || rsu_pointers.size() <= cmf_image::rsu_slots_before_puf,
                 "%zu RSU pointers and %zu PUF pointers: with PUF pointers at most %u RSU pointers fit (RSU slots 13 "
                 "and 14 are the PUF slots)",
                 rsu_pointers.size(), puf_pointers.size(), cmf_image::rsu_slots_before_puf);
  put_pointers(data, cmf_image::main_pointers_at, pointers);
  put_pointers(data, cmf_image::rsu_pointers_at, rsu_pointers);
  put_pointers(data, cmf_image::puf_pointers_at, puf_pointers);
  seal_block(data + cmf_image::signature_block_at);
}

void VELMAR_MGR::update_dcio_mdesc_usr_rsu_ver(uint8_t* main_descriptor_data, uint8_t* signature_data,
                                               const uint32_t& usr_rsu_ver) {
  check_dcio_arguments(main_descriptor_data, signature_data);
  VELMAR_CHECK(ZUL_COMMON::get_null_termination_string(&main_descriptor_data[velmar::section_descriptor::type_at],
                                                       velmar::section_descriptor::type_size) == "DCIO",
               "ZUL_COMMON::get_null_termination_string(&main_descriptor_data[MDESC_OFFSET_SECTION_TYPE], 4) == "
               "\"DCIO\"");
  std::vector<uint8_t> version(4);
  put_dword(version.data(), usr_rsu_ver);
  VELMAR_CHECK(version.size() == 4, "usr_rsu_ver.size() == 4");
  check_dcio_arguments(main_descriptor_data, signature_data);

  const bool keyed_hash_valid = VELMAR_COMMON::verify_keyed_hash(main_descriptor_data);
  std::memcpy(main_descriptor_data + md::user_rsu_version_at, version.data(), version.size());
  if (keyed_hash_valid) {
    std::unique_ptr<uint8_t[]> keyed_hash(VELMAR_COMMON::calculate_keyed_hash(main_descriptor_data));
    std::memcpy(main_descriptor_data + md::keyed_hash_at, keyed_hash.get(), md::keyed_hash_size);
  }
  seal_block(main_descriptor_data);
  VELMAR_COMMON::update_signature_block(main_descriptor_data, signature_data, 0, {});
}
