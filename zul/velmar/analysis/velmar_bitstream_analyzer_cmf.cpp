// velmar_bitstream_analyzer_cmf: the CMF section of a bitstream, the SDM
// firmware image at its head. Its descriptor carries two byte checksums, a
// CRC and a digest over its first bytes (in that order, each covering the
// ones before it), the section descriptor at 0x400 and a signature
// descriptor in the second 4 KB block; the body after that is the
// firmware's own and is not read here.
#include <memory>

#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/analysis/velmar_bitstream_analyzer_detail.h"
#include "velmar/bitstream/velmar_cmf_layout.h"
#include "velmar/core/velmar_unit.h"

using namespace velmar::analyzer_detail;

namespace cmf_image = velmar::cmf_image;

void VELMAR_BITSTREAM_ANALYZER::analyze_cmf(const uint8_t* data, uint32_t size, const std::string& family,
                                            VELMAR_CMF_INFO& cmf_info, bool quiet) {
  VELMAR_BITSTREAM_ANALYZER analyzer(data, size, family, 1, true, false, true, quiet, false);
  VELMAR_CHECK(analyzer.get_file_type() == 1, "file_type == 1");
  cmf_info = analyzer.get_cmf_info();
}

void VELMAR_BITSTREAM_ANALYZER::analyze_cmf_bitstream(const uint8_t* data, uint32_t size) {
  m_file_type |= VELMAR_ANALYZER_FILE_CMF;
  VELMAR_CHECK(data != nullptr && size > (2 * _4K_SIZE_) && (size % _4K_SIZE_) == 0,
               "size > (2 * _4K_SIZE_) && (size % _4K_SIZE_) == 0 && data != NULL");
  const bytes::reader cmf(data, size);
  VELMAR_CHECK(word_at(cmf, cmf_image::magic_at, "CMF magic") == velmar::cmf_magic_word,
               "get_dword(data) == 0x62294895");
  m_cmf_info.cmf_version = word_at(cmf, cmf_image::version_at, "CMF version");
  const uint32_t hash_bits = word_at(cmf, cmf_image::type_at, "CMF type") & 3;
  // Kept as the format's own check words it: the text names the JTAG id field.
  VELMAR_CHECK(hash_bits == 0 || hash_bits == 1, "m_cmf_info.jtagid == 0 || m_cmf_info.jtagid == 1");
  set_hash_kind(hash_bits == 1);
  m_cmf_info.sha384 = hash_bits == 1;
  m_cmf_info.jtagid = word_at(cmf, cmf_image::jtag_id_at, "JTAG id");
  m_cmf_info.jtagmask = word_at(cmf, cmf_image::jtag_mask_at, "JTAG mask");
  verify_cmf_bitstream(data);
  const uint32_t chains = verify_signature(data, false, false);
  if (m_sections != nullptr && !m_sections->empty()) {
    m_sections->back().hash = m_cmf_info.sha384 ? "SHA-384" : "SHA-256";
    m_sections->back().is_signed = chains != 0;
  }
  m_bitstream.list.emplace_back(VELMAR_CPU_BISTREAM_CMF_BLOCK, data, size);
}

void VELMAR_BITSTREAM_ANALYZER::verify_cmf_bitstream(const uint8_t* data) {
  // The caller has checked that the section holds more than 8 KB.
  const bytes::reader block(data, _4K_SIZE_);
  info(false, 3, "CMF Descriptor ...");
  const uint32_t format = word_at(block, cmf_image::format_at, "CMF descriptor format");
  check_cmf_descriptor_format(format);

  const uint32_t checksum =
      checksum_data(slice_of(block, 0, cmf_image::checksum_at, "checksum 1 range").data(), cmf_image::checksum_at);
  VELMAR_CHECK(checksum == word_at(block, cmf_image::checksum_at, "checksum 1"), "checksum == get_dword(&data[0x7C])");
  info(false, 4, "Checksum");

  info(false, 4, "CRC32");
  const uint32_t stored_crc = word_at(block, cmf_image::crc_at, "CMF CRC");
  const uint32_t computed_crc = msb_crc(block, cmf_image::crc_at);
  VELMAR_CHECK_F(stored_crc == computed_crc, "Main Descriptor CRC mismatch, expect 0x%08X but found 0x%08X",
                 stored_crc, computed_crc);

  info(false, 4, "Checksum");
  const uint32_t stored_sum = word_at(block, cmf_image::checksum2_at, "checksum 2");
  const uint32_t computed_sum =
      checksum_data(slice_of(block, 0, cmf_image::checksum2_at, "checksum 2 range").data(), cmf_image::checksum2_at);
  VELMAR_CHECK_F(stored_sum == computed_sum, "Main Descriptor checksum mismatch, expect 0x%08X but found 0x%08X",
                 stored_sum, computed_sum);

  // Format 0 carries a SHA-384 digest, every later format a SHA-512 one.
  const uint8_t kind = format == 0 ? 1 : 2;
  info(false, 4, "%s", format == 0 ? "SHA384" : "SHA512");
  const bytes::reader digest = slice_of(block, cmf_image::digest_at, (uint32_t(kind) + 2) * 16, "CMF digest");
  verify_hash(kind, data, digest.data(), __LINE__, cmf_image::digest_at, false);
}
