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
#include "velmar/core/velmar_unit.h"

using namespace velmar::analyzer_detail;

namespace {

constexpr uint32_t kCompactMagic = 0x25D04E7F;
constexpr uint32_t kEmbeddedStart = 16;  // the embedded descriptor
constexpr uint32_t kCrcWord = 532;

}  // namespace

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
  VELMAR_CHECK(size >= kCompactCertificateSize && size <= _4K_SIZE_,
               "size >= _COMPACT_CERTIFICATE_SIZE_ && size <= _4K_SIZE_");
  VELMAR_CHECK(data != nullptr, "data != nullptr");
  const bytes::reader cert(data, size);
  VELMAR_CHECK(word_at(cert, 0, "compact certificate magic") == kCompactMagic, "get_dword(data) == 0x25D04E7F");
  m_cert_info.ccert = true;
  const uint32_t type = word_at(cert, 12, "compact certificate type");
  VELMAR_CHECK_F(type >= 1 && type <= 6, "Unsupported compact certificate type 0x%08X", type);
  if (type == 1) analyze_engineering_ccert_bitstream(data, size);
  m_cert_info.is_signed = velmar::check_compact_cert_keychain(data, size);
}

void VELMAR_BITSTREAM_ANALYZER::analyze_engineering_ccert_bitstream(const uint8_t* data, uint32_t size) {
  const bytes::reader cert(data, size);
  VELMAR_CHECK(word_at(cert, 12, "compact certificate type") == 1, "get_dword(&data[0xC]) == 1");
  VELMAR_CHECK(word_at(cert, kEmbeddedStart, "embedded descriptor magic") == velmar::section_descriptor_magic_word,
               "get_dword(&data[0x10]) == 0x97566593");
  m_cert_info.reserved_word = word_at(cert, 48, "compact certificate version");
  m_cert_info.flag = word_at(cert, 52, "compact certificate flags");
  m_cert_info.cert_name = get_cert_name(m_cert_info.flag);
  VELMAR_CHECK_F(!m_cert_info.cert_name.empty(), "Flag 0x%08X is not supported by CERT", m_cert_info.flag);
  const uint32_t device_id_count = word_at(cert, 56, "compact certificate device identity count");
  VELMAR_CHECK(device_id_count > 0 && device_id_count <= 8, "device_id_count > 0 && device_id_count <= 8");
  m_cert_info.device_identities.clear();
  const bytes::reader uid = slice_of(cert, 80, 8, "compact certificate UID");
  m_cert_info.uid = ZUL_COMMON::convert_byte_array_to_standard_hex_string(uid.data(), 8, true, false);
  for (uint32_t i = 0; i < device_id_count; ++i) {
    const bytes::reader identity = slice_of(cert, 256 + 32 * i, 32, "compact certificate device identity");
    m_cert_info.device_identities.push_back(
        ZUL_COMMON::convert_byte_array_to_standard_hex_string(identity.data(), 32, true, false));
  }

  // The CRC covers the embedded descriptor but its last word; the byte count
  // comes from the certificate, so it must lie inside it.
  const uint32_t descriptor_size = word_at(cert, 24, "embedded descriptor size");
  VELMAR_CHECK_F(descriptor_size >= 4 && uint64_t(kEmbeddedStart) + descriptor_size - 4 <= size,
                 "Compact certificate descriptor size %u (word at 24) must be 4 to %u bytes", descriptor_size,
                 size - kEmbeddedStart + 4);
  const bytes::reader covered = slice_of(cert, kEmbeddedStart, descriptor_size - 4, "embedded descriptor");
  info(false, 3, "CRC32");
  const uint32_t computed =
      ZUL_COMMON::lsb_calculate_crc32(covered.data(), 0, uint64_t(descriptor_size) * 8 - 32, 0x80000000, 0xC8DF352F,
                                      false, true);
  const uint32_t stored = word_at(cert, kCrcWord, "compact certificate CRC");
  VELMAR_CHECK_F(stored == computed, "CERT Descriptor Block CRC mismatch, expect 0x%08X but found 0x%08X", stored,
                 computed);

  // Kept as written: `signed` is still false here (the key-chain verdict
  // comes afterwards), so only the hash bytes decide.
  const bytes::reader root_key_hash = slice_of(cert, 144, 64, "compact certificate engineering root key hash");
  m_cert_info.root_key_hash_present =
      m_cert_info.is_signed ||
      std::any_of(root_key_hash.data(), root_key_hash.data() + 64, [](uint8_t b) { return b != 0; });
}
