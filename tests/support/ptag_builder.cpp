// ptag_builder: little-endian words, PTAG containers and records for tests
// and fuzz seeds.
#include "ptag_builder.h"

#include "bytes.h"
#include "velmar/image/velmar_sof_helper.h"
#include "zul_common.h"

namespace velmar_test {

std::string le16(uint16_t value) {
  char out[2];
  bytes::store_u16(reinterpret_cast<uint8_t*>(out), value);
  return std::string(out, sizeof(out));
}

std::string le32(uint32_t value) {
  char out[4];
  bytes::store_u32(reinterpret_cast<uint8_t*>(out), value);
  return std::string(out, sizeof(out));
}

std::string le64(uint64_t value) {
  char out[8];
  bytes::store_u64(reinterpret_cast<uint8_t*>(out), value);
  return std::string(out, sizeof(out));
}

// The length argument keeps the trailing NUL bytes: the const char* constructor would stop at the
// first NUL, so "SOF" would be 3 bytes instead of 6.
const std::string kSofType("SOF\0\0\0", 6);
const std::string kSof1Type("SOF_1\0", 6);
const std::string kPmsfType("PMSF\0\0", 6);
const std::string kCpsfType("CPSF\0\0", 6);

uint16_t ptag_crc(std::string_view bytes) {
  return ZUL_COMMON::calculate_sof_crc16(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0xFFFF, true);
}

// The id 8 and length 2 words are appended before the CRC is taken, so the CRC covers them too.
// For example, a 12-byte header with no records gives a CRC over 18 bytes.
void append_ptag_terminator(std::string& bytes, size_t from) {
  bytes += le16(8) + le32(2);
  bytes += le16(ptag_crc(std::string_view(bytes).substr(from)));
}

std::string ptag_container(const std::string& type, uint16_t version, uint32_t count,
                           const std::vector<ptag_record>& records, bool terminate) {
  // With a 6-byte type, the header is 12 bytes, and each record adds 6 bytes plus its data.
  std::string out = type + le16(version) + le32(count);
  for (const ptag_record& r : records) out += le16(r.id) + le32(uint32_t(r.data.size())) + r.data;
  if (terminate) append_ptag_terminator(out);
  return out;
}

std::string ptag_container(const std::string& type, const std::vector<ptag_record>& records) {
  // The count includes the terminator, so two records are written with count 3.
  return ptag_container(type, 1, uint32_t(records.size() + 1), records);
}

VELMAR_POF_PTAG_DATA* make_ptag_record(uint16_t id, const std::string& data) {
  // release() hands ownership of the new record to the caller or to the list it joins.
  return ::make_ptag_record(id, reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size())).release();
}

}  // namespace velmar_test
