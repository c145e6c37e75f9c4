// velmar_family_var1_cmf: the CMF section of the family assembler. The SDM's
// firmware image comes from an official archive or a user ".cmf" file; its
// header words are kept for the main descriptors, its data-structure hash is
// checked for compatibility, and, when the description includes it, it
// becomes the section's one CMF block. Once every section has its address,
// the image is stamped with the image count and the CRC of its second block.
#include <cstring>
#include <string>

#include "velmar/bitstream/velmar_cmf_layout.h"
#include "velmar/core/velmar_common.h"
#include "velmar/device/velmar_common_firmware.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/core/velmar_owner.h"
#include "zul_common.h"

namespace cmf_image = velmar::cmf_image;

bool VELMAR_FAMILY_VAR1::create_cmf_section(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen) {
  VELMAR_CHECK(fbgen != nullptr && fbgen->bitstream.size() == 1 && fbgen->bitstream.at(0)->cmf_section.size() == 1,
               "fbgen->bitstream.size() == 1 && fbgen->bitstream.at(0)->cmf_section.size() == 1");
  VELMAR_CHECK(m_section_bitstream != nullptr, "m_section_bitstream != nullptr");
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_CMF_SECTION* cmf = fbgen->bitstream.at(0)->cmf_section.at(0);
  std::string source = cmf->attribute.source;
  const std::string path = cmf->attribute.filepath;

  uint32_t size = 0;
  velmar::firmware_files_maps maps = get_firmware_files_maps();
  velmar::tracked_ptr<uint8_t[]> image = velmar::adopt_tracked_array(VELMAR_COMMON_FIRMWARE::get_firmware(
      maps, "CMF", source, path, &VELMAR_FAMILY_VAR1::read_archive_firmware_callback, size, 0, this));
  if (image == nullptr) {
    VELMAR_CHECK(size == 0, "size == 0");
    source = "USER";
    record_message(nullptr, 0, 0, "User CMF: %s", path.c_str());
    VELMAR_CHECK_F(ZUL_COMMON::get_extension(path) == ".cmf",
                   "Cannot find CMF from folder, expect \"%s\" to be filepath with \".cmf\" extension", path.c_str());
    // A user CMF is held to the bound of a firmware archive's entries.
    std::string unreadable;
    uint8_t* raw = ZUL_COMMON::zul_open_input_bin_file(path, size, ZUL_COMMON_ZIP::kMaxEntrySize, "CMF file",
                                                       unreadable);
    VELMAR_CHECK_F(unreadable.empty(), "%s", unreadable.c_str());
    VELMAR_CHECK(raw != nullptr, "data != nullptr");
    // Kept like the archive images: tracked, one spare zero byte after the data.
    image = velmar::make_tracked_array<uint8_t>(static_cast<size_t>(size) + 1);
    std::memcpy(image.get(), raw, size);
    delete[] raw;
  }
  VELMAR_CHECK_F(size != 0 && size % _4K_SIZE_ == 0, "CMF source: %s, path: %s, size: %d", source.c_str(),
                 path.c_str(), size);

  if (!VELMAR_SETTING_MGR::is_unit_test()) {
    const uint8_t* data = image.get();
    m_cmf_word = get_dword(data + cmf_image::data_structure_hash_at);
    m_cmf_words[0] = get_dword(data + cmf_image::version_at);
    m_cmf_words[1] = m_cmf_word;
    m_cmf_words[2] = get_dword(data + cmf_image::build_number_at);
    m_cmf_words[3] = get_dword(data + cmf_image::firmware_file_hash_at);
    std::memcpy(m_cmf_digest, data + cmf_image::internal_hash_at, cmf_image::internal_hash_size);
    VELMAR_COMMON_FIRMWARE::check_firmware_compatible(m_messages, m_cmf_word, m_argument->accept_unmatched_hash != 0,
                                                      m_argument->device_pcf, m_argument->family_pcf);
  }
  add_firmware_device_info(path, source, image.get(), size);

  if (!cmf->attribute.include_in_bitstream) {
    record_message(m_messages, 1, 0, "Do not include CMF in bitstream, just for compatibility hash checking");
    return false;
  }
  m_section_bitstream->emplace_back(VELMAR_CPU_BISTREAM_CMF_BLOCK, size, velmar::hand_over(image), false, "");
  return true;
}

void VELMAR_FAMILY_VAR1::update_cmf_section(const std::vector<uint32_t>& section_addresses) {
  record_message(nullptr, 0, 0, "Updating CMF section");
  VELMAR_CHECK(m_section_bitstream != nullptr && !m_section_bitstream->empty(),
               "m_section_bitstream != nullptr && !m_section_bitstream->empty()");
  VELMAR_BITSTREAM_BLOCK& block = m_section_bitstream->front();
  // Both stamped words lie in the second 4 KB block.
  VELMAR_CHECK_F(block.data != nullptr && block.size >= cmf_image::signature_block_crc_at + 4,
                 "CMF block size %u is below the %u bytes of the image count and CRC", block.size,
                 cmf_image::signature_block_crc_at + 4);
  put_dword(block.data + cmf_image::image_count_at, static_cast<uint32_t>(section_addresses.size()));
  // The signature block's stamp: the CRC covers it up to the CRC word itself.
  const uint32_t crc = ZUL_COMMON::msb_calculate_crc32(
      block.data + cmf_image::signature_block_at, 0,
      static_cast<uint64_t>(cmf_image::signature_block_crc_at - cmf_image::signature_block_at) * 8, 0xFFFFFFFF,
      0x04C11DB7, true);
  put_dword(block.data + cmf_image::signature_block_crc_at, ~crc);
}
