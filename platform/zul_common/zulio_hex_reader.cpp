// zulio_hex_reader: the HEX-record reader of zul_common (format notes in the header).
#include "zulio_hex_reader.h"

#include <sstream>

#include "wux_fio.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ZULIO_HEX_READER::fail(uint32_t line, const std::string& text) {
  m_error = m_path + (line == 0 ? "" : ", line " + std::to_string(line)) + ": " + text;
  m_runs.clear();
  m_read = false;
  return false;
}

bool ZULIO_HEX_READER::read_hex_file(bool ignore_checksum, bool allow_overlap) {
  m_runs.clear();
  m_error.clear();
  m_read = false;
  std::string whole;
  const std::string problem = FIO_FILE_SYSTEM::read_file(m_path, kMaxFileSize, "hex file", whole);
  if (!problem.empty()) {
    m_error = problem;
    return false;
  }
  std::istringstream in(std::move(whole));
  std::string text;
  uint32_t line_number = 0;
  uint32_t base = 0;
  bool ended = false;
  while (std::getline(in, text)) {
    ++line_number;
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    if (ended) return fail(line_number, "record after the end-of-file record");
    if (text[start] != ':') return fail(line_number, "record does not start with ':'");
    const size_t digits = text.size() - start - 1;
    if (digits < 10 || digits % 2 != 0) {
      return fail(line_number, "record of " + std::to_string(digits) + " hex digits (at least 10, an even number)");
    }
    std::vector<uint8_t> record(digits / 2);
    for (size_t i = 0; i < record.size(); ++i) {
      const int high = hex_value(text[start + 1 + 2 * i]);
      const int low = hex_value(text[start + 2 + 2 * i]);
      if (high < 0 || low < 0) return fail(line_number, "character that is no hex digit");
      record[i] = static_cast<uint8_t>(high << 4 | low);
    }
    const uint32_t count = record[0];
    if (record.size() != count + 5) {
      return fail(line_number, "byte count " + std::to_string(count) + " but " + std::to_string(record.size() - 5) +
                                   " data bytes");
    }
    uint8_t sum = 0;
    for (uint8_t b : record) sum = static_cast<uint8_t>(sum + b);
    if (!ignore_checksum && sum != 0) return fail(line_number, "checksum does not match");
    const uint32_t offset = static_cast<uint32_t>(record[1]) << 8 | record[2];
    const uint8_t type = record[3];
    const uint8_t* data = record.data() + 4;
    switch (type) {
      case 0: {
        if (count == 0) break;
        if (!allow_overlap) {
          const uint64_t first = static_cast<uint64_t>(base) + offset;
          const uint64_t last = first + count - 1;
          for (const ZULIO_HEX_RUN& run : m_runs) {
            const uint64_t run_first = static_cast<uint64_t>(run.base) + run.first;
            const uint64_t run_last = static_cast<uint64_t>(run.base) + run.last;
            if (first <= run_last && run_first <= last) return fail(line_number, "data overlap earlier data");
          }
        }
        ZULIO_HEX_RUN* run = m_runs.empty() ? nullptr : &m_runs.back();
        if (run == nullptr || run->base != base || run->last + 1 != offset) {
          m_runs.push_back({offset, offset, base, {}});
          run = &m_runs.back();
        }
        run->bytes.insert(run->bytes.end(), data, data + count);
        run->last = run->first + static_cast<uint32_t>(run->bytes.size()) - 1;
        break;
      }
      case 1:
        ended = true;
        break;
      case 2:
      case 4:
        if (count != 2) return fail(line_number, "address record with " + std::to_string(count) + " data bytes (2)");
        base = (static_cast<uint32_t>(data[0]) << 8 | data[1]) << (type == 2 ? 4 : 16);
        break;
      case 3:
      case 5:
        break;
      default:
        return fail(line_number, "unknown record type " + std::to_string(type));
    }
  }
  if (!ended) return fail(0, "no end-of-file record");
  m_read = true;
  return true;
}
