// zul_pof_container: reading and writing the PTAG container for zul_pof.
#include "zul_pof_container.h"

#include "zul_common.h"

namespace zul_pof {

namespace {

const std::pair<const char*, std::string> kFileTypes[] = {
    {"SOF", std::string("SOF\0\0\0", 6)},
    {"SOF_1", std::string("SOF_1\0", 6)},
    {"PMSF", std::string("PMSF\0\0", 6)},
    {"CPSF", std::string("CPSF\0\0", 6)},
};

constexpr uint16_t kTerminator = 8;
constexpr size_t kHeaderSize = 12;

uint32_t read_u32(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16 |
         uint32_t(uint8_t(bytes[at + 3])) << 24;
}
uint16_t read_u16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}
void put_u16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}
void put_u32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}
uint16_t crc16(const std::string& bytes, size_t count) {
  return ZUL_COMMON::calculate_sof_crc16(reinterpret_cast<const uint8_t*>(bytes.data()), count, 0xFFFF, true);
}

}  // namespace

std::string file_type_bytes(const std::string& text) {
  for (const auto& type : kFileTypes) {
    if (text == type.first) return type.second;
  }
  return std::string();
}

std::string file_type_text(const std::string& bytes) {
  for (const auto& type : kFileTypes) {
    if (bytes == type.second) return type.first;
  }
  return std::string();
}

bool parse_container(const std::string& bytes, container& out, std::string& error) {
  const size_t size = bytes.size();
  if (size < kHeaderSize + 8) {
    error = "the file has " + std::to_string(size) + " bytes, fewer than a header and a terminator (20)";
    return false;
  }
  out.file_type = bytes.substr(0, 6);
  if (file_type_text(out.file_type).empty()) {
    error = "unknown file type";
    return false;
  }
  out.file_version = read_u16(bytes, 6);
  const uint32_t count = read_u32(bytes, 8);
  out.records.clear();
  size_t at = kHeaderSize;
  bool terminated = false;
  while (at < size) {
    if (size - at < 6) {
      error = "record at offset " + std::to_string(at) + " is cut short";
      return false;
    }
    const uint16_t id = read_u16(bytes, at);
    const uint32_t length = read_u32(bytes, at + 2);
    if (id == 0 || length == 0) {
      error = "record at offset " + std::to_string(at) + " has id " + std::to_string(id) + " and length " +
              std::to_string(length);
      return false;
    }
    if (length > size - at - 6) {
      error = "record " + std::to_string(id) + " at offset " + std::to_string(at) + " has " + std::to_string(length) +
              " bytes but only " + std::to_string(size - at - 6) + " remain";
      return false;
    }
    if (id == kTerminator) {
      if (length != 2 || at + 8 != size) {
        error = "terminator at offset " + std::to_string(at) + " is not the last 8 bytes";
        return false;
      }
      const uint16_t stored = read_u16(bytes, at + 6);
      const uint16_t computed = crc16(bytes, size - 2);
      if (stored != computed) {
        error = "CRC " + ZUL_COMMON::convert_dword_to_hex_string(computed, 4, true) + " does not match the stored " +
                ZUL_COMMON::convert_dword_to_hex_string(stored, 4, true);
        return false;
      }
      terminated = true;
    } else {
      out.records.emplace_back(id, bytes.substr(at + 6, length));
    }
    at += 6 + size_t(length);
  }
  if (!terminated) {
    error = "no terminator record";
    return false;
  }
  if (uint64_t(count) != uint64_t(out.records.size()) + 1) {
    error = "the header counts " + std::to_string(count) + " records but the file holds " +
            std::to_string(out.records.size() + 1);
    return false;
  }
  return true;
}

std::string build_container(const container& in) {
  std::string out = in.file_type;
  put_u16(out, in.file_version);
  put_u32(out, static_cast<uint32_t>(in.records.size() + 1));
  for (const auto& record : in.records) {
    put_u16(out, record.first);
    put_u32(out, static_cast<uint32_t>(record.second.size()));
    out += record.second;
  }
  put_u16(out, kTerminator);
  put_u32(out, 2);
  const uint16_t crc = crc16(out, out.size());
  put_u16(out, crc);
  return out;
}

}  // namespace zul_pof
