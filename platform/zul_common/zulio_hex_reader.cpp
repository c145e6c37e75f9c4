// zulio_hex_reader: the HEX-record reader of zul_common (format notes in the header).
#include "zulio_hex_reader.h"

#include <cstdio>
#include <iterator>
#include <map>

#include "wux_fio.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A character for a message: itself in quotes when printable, else its code.
std::string shown(char c) {
  const auto byte = static_cast<unsigned char>(c);
  char text[8];
  if (byte >= 0x20 && byte < 0x7F) {
    std::snprintf(text, sizeof(text), "'%c'", c);
  } else {
    std::snprintf(text, sizeof(text), "0x%02X", byte);
  }
  return text;
}

std::string hex8(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

std::string hex2(uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof(text), "0x%02X", value & 0xFF);
  return text;
}

// The address ranges of the data read so far, to find overlaps without
// comparing every record with every run: first address -> last address, the
// ranges disjoint, touching ones joined.
class address_ranges {
 public:
  // The range [first, last] it overlaps, if any.
  const std::pair<const uint64_t, uint64_t>* overlap(uint64_t first, uint64_t last) const {
    auto after = m_ranges.upper_bound(last);
    if (after == m_ranges.begin()) return nullptr;
    const auto& candidate = *std::prev(after);
    return candidate.second >= first ? &candidate : nullptr;
  }
  // Adds a range that overlaps none.
  void add(uint64_t first, uint64_t last) {
    auto next = m_ranges.find(last + 1);
    if (next != m_ranges.end()) {
      last = next->second;
      m_ranges.erase(next);
    }
    auto after = m_ranges.upper_bound(first);
    if (after != m_ranges.begin()) {
      auto before = std::prev(after);
      if (before->second + 1 == first) {
        before->second = last;
        return;
      }
    }
    m_ranges.emplace(first, last);
  }

 private:
  std::map<uint64_t, uint64_t> m_ranges;
};

// What the records read so far set for those that follow.
struct hex_state {
  address_ranges written;  // the data so far, unless overlaps are allowed
  uint32_t base = 0;       // from the last address record
  uint32_t end_line = 0;   // the line of the end-of-file record, once read
};

// The bytes of the record in `text` (its ':' at `start`, no blanks after it):
// byte count, offset, type, data and checksum, the count and (unless
// ignored) the checksum checked. Empty, or the fault of the line.
std::string decode_record(const std::string& text, size_t start, bool ignore_checksum, std::vector<uint8_t>& record) {
  if (text[start] != ':') return "record starts with " + shown(text[start]) + ", not ':'";
  const size_t digits = text.size() - start - 1;
  if (digits < 10 || digits % 2 != 0) {
    return "record of " + std::to_string(digits) + " hex digits (at least 10, an even number)";
  }
  record.assign(digits / 2, 0);
  for (size_t i = 0; i < digits; ++i) {
    const char c = text[start + 1 + i];
    if (hex_value(c) < 0) {
      return "character " + shown(c) + " at column " + std::to_string(start + 2 + i) + " is no hex digit";
    }
  }
  for (size_t i = 0; i < record.size(); ++i) {
    record[i] = static_cast<uint8_t>(hex_value(text[start + 1 + 2 * i]) << 4 | hex_value(text[start + 2 + 2 * i]));
  }
  const uint32_t count = record[0];
  if (record.size() != count + 5) {
    return "byte count " + std::to_string(count) + " but " + std::to_string(record.size() - 5) + " data bytes";
  }
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < record.size(); ++i) sum = static_cast<uint8_t>(sum + record[i]);
  const uint8_t expected = static_cast<uint8_t>(-sum);
  if (!ignore_checksum && record.back() != expected) {
    return "checksum " + hex2(record.back()) + ", expected " + hex2(expected);
  }
  return std::string();
}

// Appends the `count` bytes of a data record at `offset` above the current
// base to the last run when they continue it, else to a new run. Empty, or
// the overlap with earlier data (unless allowed).
std::string add_data(uint32_t offset, const uint8_t* data, uint32_t count, bool allow_overlap, hex_state& state,
                     std::vector<ZULIO_HEX_RUN>& runs) {
  const uint64_t first = static_cast<uint64_t>(state.base) + offset;
  const uint64_t last = first + count - 1;
  if (!allow_overlap) {
    if (const auto* earlier = state.written.overlap(first, last)) {
      return "data at " + hex8(first) + " to " + hex8(last) + " overlap earlier data at " + hex8(earlier->first) +
             " to " + hex8(earlier->second);
    }
    state.written.add(first, last);
  }
  ZULIO_HEX_RUN* run = runs.empty() ? nullptr : &runs.back();
  if (run == nullptr || run->base != state.base || run->last + 1 != offset) {
    runs.push_back({offset, offset, state.base, {}});
    run = &runs.back();
  }
  run->bytes.insert(run->bytes.end(), data, data + count);
  run->last = run->first + static_cast<uint32_t>(run->bytes.size()) - 1;
  return std::string();
}

// Applies a decoded record of line `line_number` by its type: data, end of
// file, extended segment or linear address, or a start address (ignored).
// Empty, or the fault of the line.
std::string apply_record(const std::vector<uint8_t>& record, uint32_t line_number, bool allow_overlap,
                         hex_state& state, std::vector<ZULIO_HEX_RUN>& runs) {
  const uint32_t count = record[0];
  const uint32_t offset = static_cast<uint32_t>(record[1]) << 8 | record[2];
  const uint8_t type = record[3];
  const uint8_t* data = record.data() + 4;
  switch (type) {
    case 0:
      return count == 0 ? std::string() : add_data(offset, data, count, allow_overlap, state, runs);
    case 1:
      state.end_line = line_number;
      return std::string();
    case 2:
    case 4:
      if (count != 2) {
        return "address record (type " + std::to_string(type) + ") with " + std::to_string(count) +
               " data bytes, expected 2";
      }
      state.base = (static_cast<uint32_t>(data[0]) << 8 | data[1]) << (type == 2 ? 4 : 16);
      return std::string();
    case 3:
    case 5:
      return std::string();
    default:
      return "unknown record type " + std::to_string(type) + " (0 to 5)";
  }
}

}  // namespace

bool ZULIO_HEX_READER::fail(uint32_t line, const std::string& text) {
  m_reason = "line " + std::to_string(line) + ": " + text;
  m_error = m_path + " line " + std::to_string(line) + ": " + text;
  m_runs.clear();
  m_read = false;
  return false;
}

bool ZULIO_HEX_READER::fail_file(const std::string& text) {
  m_reason = text;
  m_error = m_path + ": " + text;
  m_runs.clear();
  m_read = false;
  return false;
}

bool ZULIO_HEX_READER::read_hex_file(bool ignore_checksum, bool allow_overlap) {
  m_runs.clear();
  m_error.clear();
  m_reason.clear();
  m_read = false;
  std::string file;
  const std::string unreadable = FIO_FILE_SYSTEM::read_file(m_path, kMaxFileSize, "HEX file", file);
  if (!unreadable.empty()) {
    // The file system's line names the file already.
    m_reason = unreadable;
    m_error = unreadable;
    return false;
  }
  hex_state state;
  uint32_t line_number = 0;
  std::vector<uint8_t> record;
  for (size_t from = 0; from < file.size();) {
    size_t to = file.find('\n', from);
    if (to == std::string::npos) to = file.size();
    std::string text = file.substr(from, to - from);
    from = to + 1;
    ++line_number;
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    if (state.end_line != 0) {
      return fail(line_number, "record after the end-of-file record of line " + std::to_string(state.end_line));
    }
    std::string fault = decode_record(text, start, ignore_checksum, record);
    if (fault.empty()) fault = apply_record(record, line_number, allow_overlap, state, m_runs);
    if (!fault.empty()) return fail(line_number, fault);
  }
  if (state.end_line == 0) {
    return fail_file("no end-of-file record in its " + std::to_string(line_number) + " line" +
                     (line_number == 1 ? "" : "s"));
  }
  m_read = true;
  return true;
}
