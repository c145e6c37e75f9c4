// zul_pof_container: the PTAG container as the structure library sees it: a
// file type, a version and a list of (id, bytes) records, read and written
// with the terminator and its CRC-16. Internal to zul_pof.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zul_pof {

struct container {
  std::string file_type;  // 6 bytes as stored
  uint16_t file_version = 1;
  std::vector<std::pair<uint16_t, std::string>> records;  // terminator excluded
};

// The six type bytes of a type text ("SOF" -> "SOF\0\0\0"); empty for an unknown text.
std::string file_type_bytes(const std::string& text);
// The type text of six stored bytes; empty for an unknown type.
std::string file_type_text(const std::string& bytes);

// Parses a whole container; on failure false with a text naming the defect.
bool parse_container(const std::string& bytes, container& out, std::string& error);
// The bytes of a container (records must have ids other than 0 and 8 and data).
std::string build_container(const container& in);

}  // namespace zul_pof
