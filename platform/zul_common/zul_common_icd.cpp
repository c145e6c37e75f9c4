// zul_common_icd: sector data files, binary or as text of one 32-bit word a
// line (the layout is at ZUL_COMMON::parse_icd_file), read and written.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "wux_fio.h"
#include "zul_common.h"

namespace {

// Returns -1 for any character that is not a hex digit, which parse_icd_file treats as a malformed
// line.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Allocates at least one byte, so an empty result is still a non-null pointer, with bit_count 0.
// The caller frees it with delete[].
uint8_t* copy_out(const std::vector<uint8_t>& bytes) {
  auto* data = new uint8_t[bytes.empty() ? 1 : bytes.size()];
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return data;
}

}  // namespace

// A text line may carry blanks, an optional "0x", exactly eight hex digits, then only blanks or a
// // comment. Each word is stored low byte first: "0x11223344" becomes bytes 44 33 22 11. A
// malformed line returns nullptr with an empty error.
uint8_t* ZUL_COMMON::parse_icd_file(const std::string& path, bool binary, uint32_t& bit_count, std::string* error) {
  bit_count = 0;
  std::string text;
  // The bit count is 32 bits: a binary file holds at most 0x1FFFFFFF bytes.
  const std::string problem = FIO_FILE_SYSTEM::read_file(path, binary ? 0x1FFFFFFFu : kMaxInputFileSize, "", text);
  if (error != nullptr) *error = problem;
  if (!problem.empty()) return nullptr;
  std::vector<uint8_t> bytes;
  if (binary) {
    bytes.assign(text.begin(), text.end());
    bit_count = static_cast<uint32_t>(bytes.size() * 8);
    return copy_out(bytes);
  }
  std::istringstream in(std::move(text));
  std::string line;
  while (std::getline(in, line)) {
    size_t i = line.find_first_not_of(" \t\r");
    if (i == std::string::npos || line.compare(i, 2, "//") == 0) continue;
    if (line.compare(i, 2, "0x") == 0 || line.compare(i, 2, "0X") == 0) i += 2;
    uint32_t word = 0;
    for (size_t k = 0; k < 8; ++k, ++i) {
      const int digit = i < line.size() ? hex_value(line[i]) : -1;
      if (digit < 0) return nullptr;
      word = word << 4 | static_cast<uint32_t>(digit);
    }
    const size_t rest = line.find_first_not_of(" \t\r", i);
    if (rest != std::string::npos && line.compare(rest, 2, "//") != 0) return nullptr;
    // Stops before the byte count passes 0x1FFFFFFF (0x1FFFFFFB + 4), so that the byte count times
    // 8 still fits in 32 bits.
    if (bytes.size() > 0x1FFFFFFBu) return nullptr;
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(word >> shift));
  }
  bit_count = static_cast<uint32_t>(bytes.size() * 8);
  return copy_out(bytes);
}

// Writes one word per line, lowest byte in the low bits. A last, partial word is padded with zeros
// at the top: five bytes 01 to 05 give "04030201" and "00000005". Success means the atomic write
// reported no error.
bool ZUL_COMMON::print_bin_text_file(const std::string& path, const uint8_t* data, uint32_t size) {
  if (data == nullptr && size > 0) return false;
  std::string text;
  text.reserve((static_cast<size_t>(size) + 3) / 4 * 9);
  for (uint32_t i = 0; i < size; i += 4) {
    uint32_t word = 0;
    for (uint32_t k = 0; k < 4 && i + k < size; ++k) word |= uint32_t{data[i + k]} << (8 * k);
    char line[16];
    std::snprintf(line, sizeof(line), "%08X\n", word);
    text += line;
  }
  return fio_write_file_atomically(path, text.data(), text.size()).empty();
}
