// zul_common_dat: turns the debug text dump of a bitstream (".dat") back into
// its bytes, for the analyser's ".dat" input.
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "wux_fio.h"
#include "zul_common.h"

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The word a dump line starts with; false for a line that is not one.
bool parse_line(const std::string& line, size_t start, uint32_t& word) {
  if (line.size() - start < 8) return false;
  word = 0;
  for (size_t i = start; i < start + 8; ++i) {
    const int digit = hex_digit(line[i]);
    if (digit < 0) return false;
    word = (word << 4) | static_cast<uint32_t>(digit);
  }
  const size_t after = start + 8;
  if (after == line.size()) return true;
  // Only blanks or a comment may follow the digits.
  const char next = line[after];
  return next == ' ' || next == '\t' || next == '\r' || line.compare(after, 2, "//") == 0;
}

}  // namespace

uint8_t* ZUL_COMMON::convert_dat_to_rbf(const std::string& path, uint32_t& size, std::string* error) {
  size = 0;
  std::string text;
  const std::string problem = FIO_FILE_SYSTEM::read_file(path, kMaxInputFileSize, "", text);
  if (error != nullptr) *error = problem;
  if (!problem.empty()) return nullptr;
  std::istringstream in(std::move(text));
  std::vector<uint8_t> out;
  std::string line;
  while (std::getline(in, line)) {
    size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    if (start == line.size() || (line.size() - start == 1 && line[start] == '\r')) continue;
    uint32_t word = 0;
    if (!parse_line(line, start, word) || out.size() > 0xFFFFFFFFu - 4) return nullptr;
    // Little-endian, as every binary layout of the bitstream.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(word >> shift));
  }
  if (out.empty()) return nullptr;
  auto* data = new uint8_t[out.size()];
  std::memcpy(data, out.data(), out.size());
  size = static_cast<uint32_t>(out.size());
  return data;
}
