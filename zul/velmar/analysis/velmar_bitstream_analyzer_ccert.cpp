// velmar_bitstream_analyzer_ccert: compact certificates (".ccert", 536 to
// 4095 bytes), made by the suite's script bridge. The analyser reads their
// magic and type; an engineering certificate (type 1) also carries an
// embedded CERT-style descriptor from byte 16 with its own CRC at 532, whose
// fields fill the VELMAR_CERT_INFO. The key chain after the fields is the
// script bridge's; its verdict becomes the record's `signed` flag.
#include <algorithm>

#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/analysis/velmar_bitstream_analyzer_detail.h"
#include "velmar/analysis/velmar_compact_cert_keychain.h"
#include "velmar/bitstream/velmar_cert_layout.h"
#include "velmar/core/velmar_unit.h"

using namespace velmar::analyzer_detail;

namespace ccert = velmar::compact_cert;

void VELMAR_BITSTREAM_ANALYZER::analyze_ccert(const uint8_t* data, uint32_t size, const std::string& family,
                                              VELMAR_CERT_INFO& cert_info, bool quiet) {
  VELMAR_BITSTREAM_ANALYZER analyzer(data, size, family, 1, true, false, true, quiet, true);
  VELMAR_CHECK(analyzer.get_file_type() == 8, "file_type == 8");
  cert_info.copy(&analyzer.m_cert_info);
}

void VELMAR_BITSTREAM_ANALYZER::analyze_ccert_bitstream(const uint8_t* data, uint32_t size) {
  VELMAR_CHECK((m_file_type & 8) == 0, "(m_file_type & 8) == 0");
  m_file_type |= VELMAR_ANALYZER_FILE_CERT;
  // Kept as written: the constructor admits sizes below 4096 only.
  VELMAR_CHECK(size >= ccert::min_size && size <= _4K_SIZE_,
               "size >= _COMPACT_CERTIFICATE_SIZE_ && size <= _4K_SIZE_");
  VELMAR_CHECK(data != nullptr, "data != nullptr");
  const bytes::reader cert(data, size);
  VELMAR_CHECK(word_at(cert, ccert::magic_at, "compact certificate magic") == ccert::magic,
               "get_dword(data) == 0x25D04E7F");
  m_cert_info.ccert = true;
  const uint32_t type = word_at(cert, ccert::type_at, "compact certificate type");
  VELMAR_CHECK_F(type >= 1 && type <= 6, "Unsupported compact certificate type 0x%08X", type);
  if (type == ccert::engineering_type) analyze_engineering_ccert_bitstream(data, size);
  m_cert_info.is_signed = velmar::check_compact_cert_keychain(data, size);
}

void VELMAR_BITSTREAM_ANALYZER::analyze_engineering_ccert_bitstream(const uint8_t* data, uint32_t size) {
  const bytes::reader cert(data, size);
  VELMAR_CHECK(word_at(cert, ccert::type_at, "compact certificate type") == ccert::engineering_type,
               "get_dword(&data[0xC]) == 1");
  VELMAR_CHECK(
      word_at(cert, ccert::descriptor_at, "embedded descriptor magic") == velmar::section_descriptor_magic_word,
      "get_dword(&data[0x10]) == 0x97566593");
  m_cert_info.reserved_word = word_at(cert, ccert::version_at, "compact certificate version");
  m_cert_info.flag = word_at(cert, ccert::flags_at, "compact certificate flags");
  m_cert_info.cert_name = get_cert_name(m_cert_info.flag);
  VELMAR_CHECK_F(!m_cert_info.cert_name.empty(), "Flag 0x%08X is not supported by CERT", m_cert_info.flag);
  const uint32_t device_id_count =
      word_at(cert, ccert::device_identity_count_at, "compact certificate device identity count");
  VELMAR_CHECK(device_id_count > 0 && device_id_count <= 8, "device_id_count > 0 && device_id_count <= 8");
  m_cert_info.device_identities.clear();
  const bytes::reader uid = slice_of(cert, ccert::uid_at, ccert::uid_size, "compact certificate UID");
  m_cert_info.uid = ZUL_COMMON::convert_byte_array_to_standard_hex_string(uid.data(), 8, true, false);
  for (uint32_t i = 0; i < device_id_count; ++i) {
    const bytes::reader identity =
        slice_of(cert, ccert::device_identities_at + ccert::device_identity_size * i,
                 ccert::device_identity_size, "compact certificate device identity");
    m_cert_info.device_identities.push_back(
        ZUL_COMMON::convert_byte_array_to_standard_hex_string(identity.data(), 32, true, false));
  }

  // The CRC covers the embedded descriptor but its last word; the byte count
  // comes from the certificate, so it must lie inside it.
  const uint32_t descriptor_size = word_at(cert, ccert::descriptor_size_at, "embedded descriptor size");
  VELMAR_CHECK_F(descriptor_size >= 4 && uint64_t(ccert::descriptor_at) + descriptor_size - 4 <= size,
                 "Compact certificate descriptor size %u (word at 24) must be 4 to %u bytes", descriptor_size,
                 size - ccert::descriptor_at + 4);
  const bytes::reader covered = slice_of(cert, ccert::descriptor_at, descriptor_size - 4, "embedded descriptor");
  info(false, 3, "CRC32");
  const uint32_t computed =
      ZUL_COMMON::lsb_calculate_crc32(covered.data(), 0, uint64_t(descriptor_size) * 8 - 32, 0x80000000, 0xC8DF352F,
                                      false, true);
  const uint32_t stored = word_at(cert, ccert::crc_at, "compact certificate CRC");
  VELMAR_CHECK_F(stored == computed, "CERT Descriptor Block CRC mismatch, expect 0x%08X but found 0x%08X", stored,
                 computed);

  // Kept as written: `signed` is still false here (the key-chain verdict
  // comes afterwards), so only the hash bytes decide.
  const bytes::reader root_key_hash = slice_of(cert, ccert::root_key_hash_at, ccert::root_key_hash_size,
                                               "compact certificate engineering root key hash");
  m_cert_info.root_key_hash_present =
      m_cert_info.is_signed ||
      std::any_of(root_key_hash.data(), root_key_hash.data() + 64, [](uint8_t b) { return b != 0; });
}
