// Fuzz target: the HEX-record reader and the bootloader reader over it.
// Byte 0: bit 0 skips the record checksums, bit 1 allows overlapping data;
// the rest is the file. A refused file is named with the file (and the line
// where a record is at fault). An accepted file gives runs of consecutive
// bytes; without overlaps, writing those bytes back as a HEX file of our own
// and reading it again gives the same bytes at the same addresses. The
// bootloader reader takes the same file: it either gives records for the
// runs or says why not.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "velmar/bitstream/velmar_common_code.h"
#include "zul_npcf.h"
#include "zulio_hex_reader.h"

namespace {

constexpr uint32_t kOcramStart = 0xFFE00000;

// Every byte of the runs by its address; false when two runs give one address.
bool byte_map(const std::vector<ZULIO_HEX_RUN>& runs, std::map<uint64_t, uint8_t>& bytes) {
  for (const ZULIO_HEX_RUN& run : runs) {
    FUZZ_CHECK(run.last >= run.first && run.bytes.size() == uint64_t{run.last} - run.first + 1);
    for (size_t i = 0; i < run.bytes.size(); ++i) {
      if (!bytes.emplace(uint64_t{run.base} + run.first + i, run.bytes[i]).second) return false;
    }
  }
  return true;
}

std::string record(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> r = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8),
                            static_cast<uint8_t>(offset), type};
  r.insert(r.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : r) sum = static_cast<uint8_t>(sum + b);
  r.push_back(static_cast<uint8_t>(-sum));
  std::string line = ":";
  char digits[3];
  for (uint8_t b : r) {
    std::snprintf(digits, sizeof(digits), "%02X", b);
    line += digits;
  }
  return line + "\n";
}

// A HEX file of the bytes: extended linear address records and data records
// of up to 16 bytes that never cross a 64 KB page.
std::string write_hex(const std::map<uint64_t, uint8_t>& bytes) {
  std::string text;
  int64_t page = -1;
  std::vector<uint8_t> data;
  uint64_t start = 0;
  auto flush = [&] {
    if (data.empty()) return;
    text += record(0, static_cast<uint16_t>(start), data);
    data.clear();
  };
  for (const auto& [address, value] : bytes) {
    const int64_t address_page = static_cast<int64_t>(address >> 16);
    const bool follows = !data.empty() && address == start + data.size() && data.size() < 16;
    if (address_page != page) {
      flush();
      page = address_page;
      text += record(4, 0, {static_cast<uint8_t>(page >> 8), static_cast<uint8_t>(page)});
    } else if (!follows) {
      flush();
    }
    if (data.empty()) start = address;
    data.push_back(value);
  }
  flush();
  return text + record(1, 0, {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  const uint8_t flags = in.byte();
  const bool ignore_checksum = (flags & 1) != 0;
  const bool allow_overlap = (flags & 2) != 0;
  const std::string path = velmar_fuzz::write_scratch("in.hex", in.rest());

  velmar_fuzz::run([&] {
    ZULIO_HEX_READER reader;
    reader.set_file(path);
    if (!reader.read_hex_file(ignore_checksum, allow_overlap)) {
      FUZZ_CHECK(reader.get_hex_vec() == nullptr);
      FUZZ_CHECK(reader.get_error().find(path) != std::string::npos);
      FUZZ_CHECK(!reader.get_reason().empty());
    } else {
      FUZZ_CHECK(reader.get_error().empty());
      std::map<uint64_t, uint8_t> bytes;
      const bool disjoint = byte_map(*reader.get_hex_vec(), bytes);
      if (!allow_overlap) FUZZ_CHECK(disjoint);
      // Addresses past 4 GB (a base near the top plus an offset) have no HEX form of their own.
      if (disjoint && (bytes.empty() || bytes.rbegin()->first <= 0xFFFFFFFFu)) {
        const std::string again = velmar_fuzz::write_scratch("again.hex", write_hex(bytes));
        ZULIO_HEX_READER second;
        second.set_file(again);
        FUZZ_CHECK(second.read_hex_file(false, false));
        std::map<uint64_t, uint8_t> read_back;
        FUZZ_CHECK(byte_map(*second.get_hex_vec(), read_back));
        FUZZ_CHECK(read_back == bytes);
      }
    }

    // The bootloader reader: records that cover the runs, or the reason.
    std::vector<ZUL_VELMAR_BOOTLOADER*> records;
    struct release {
      std::vector<ZUL_VELMAR_BOOTLOADER*>& list;
      ~release() {
        for (ZUL_VELMAR_BOOTLOADER* r : list) delete r;
      }
    } release_records{records};
    const std::string reason = VELMAR_COMMON_ACTION::get_bootloader(path, records, "braskel", kOcramStart);
    if (reason.empty()) {
      FUZZ_CHECK(reader.get_hex_vec() != nullptr && records.size() == reader.get_hex_vec()->size());
      for (const ZUL_VELMAR_BOOTLOADER* r : records) FUZZ_CHECK(r->data != nullptr && r->size > 0);
    } else {
      FUZZ_CHECK(records.empty());
      // With the checksums checked and no overlaps allowed the two readers agree.
      if (!ignore_checksum && !allow_overlap) {
        FUZZ_CHECK(reason == "Fail to read hex file " + path + ": " + reader.get_reason());
      }
    }
  });
  return 0;
}
