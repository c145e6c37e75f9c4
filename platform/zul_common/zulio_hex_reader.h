// zulio_hex_reader: zul_common's reader of HEX-record files (":LLAAAATT..."
// lines: data, end of file, extended segment and extended linear address
// records; start-address records are read and ignored). It gathers the data
// into runs of consecutive bytes: a run has the first and last offset of its
// bytes (inclusive) above its base address, so byte i of a run lies at
// base + first + i. A new run starts wherever the offsets do not continue or
// the base changes. The HPS download, the bootloader embedding and the
// generator's firmware groups read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ZULIO_HEX_RUN {
  uint32_t first = 0;
  uint32_t last = 0;
  uint32_t base = 0;
  std::vector<uint8_t> bytes;  // last - first + 1 bytes
};

class ZULIO_HEX_READER {
 public:
  // The largest HEX file read (64 MB: far more than any bootloader, HPS data
  // or firmware image takes); a larger one is refused before it is read.
  static constexpr uint64_t kMaxFileSize = 64ull << 20;

  void set_file(const std::string& path) { m_path = path; }
  // Reads the file set. ignore_checksum skips the record checksums;
  // allow_overlap accepts data written twice to one address (the later byte
  // wins in its own run). False when the file cannot be read (not a regular
  // file, larger than kMaxFileSize), a record is malformed, no end-of-file
  // record ends it, or (unless allowed) data overlap; get_error() then
  // names the file, the line and the fault.
  bool read_hex_file(bool ignore_checksum, bool allow_overlap);
  // The runs of the last successful read; null before one.
  const std::vector<ZULIO_HEX_RUN>* get_hex_vec() const { return m_read ? &m_runs : nullptr; }
  // The fault of the last failed read, e.g. "boot.hex line 7: checksum 0x3C,
  // expected 0x3D"; empty after a successful one.
  const std::string& get_error() const { return m_error; }
  // The same without the file name in front ("line 7: checksum 0x3C,
  // expected 0x3D"), for callers that name the file themselves; a file that
  // cannot be read at all is named in it.
  const std::string& get_reason() const { return m_reason; }

 private:
  bool fail(uint32_t line, const std::string& text);
  bool fail_file(const std::string& text);

  std::string m_path;
  std::vector<ZULIO_HEX_RUN> m_runs;
  std::string m_error;
  std::string m_reason;
  bool m_read = false;
};
