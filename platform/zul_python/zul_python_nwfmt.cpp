// zul_python_nwfmt: the native answers of the script bridge for block-RAM
// and transceiver data (layouts in zul_python.h). Deterministic: the same
// record always gives the same bytes.
#include <memory>

#include "wux_msg.h"
#include "zul_common.h"
#include "zul_python.h"

namespace {

// Appends value as four bytes, least significant first, so 0x00030002 is written as 02 00 03 00.
void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The noreturn attribute lets callers write checks without an else branch; report must not come
// back to the caller.
[[noreturn]] void fail(const std::string& text) { MSG_INTERNAL_ERROR::report(text, "PYTHON", __FILE__, __LINE__); }

// Each record is a header word with the record index in the upper 16 bits and the count of 8-byte
// units in the lower 16, then a word with the exact byte length, then the contents zero-padded to
// a multiple of 8.
std::vector<uint8_t> chunks(const std::map<std::string, std::string>& memories,
                            const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> merged = memories;
  // An override replaces the contents of an instance of the same name or adds a new one. std::map
  // walks its keys in sorted order, so records follow instance names whatever the insertion order.
  for (const auto& [instance, contents] : overrides) merged[instance] = contents;
  std::vector<uint8_t> out;
  uint32_t index = 0;
  for (const auto& [instance, contents] : merged) {
    // Rounds up to whole 8-byte units: 13 bytes give 2 units, and empty contents give 0.
    const uint64_t n = (contents.size() + 7) / 8;
    // Both values must fit a 16-bit half of the header word; 0xFFFF units of 8 bytes is the 524280
    // in the message.
    if (n > 0xFFFF || index > 0xFFFF) {
      fail("nwfmt: memory " + instance + " has " + std::to_string(contents.size()) +
           " bytes of contents (at most 524280) or is past record 65535");
    }
    // Index 2 with 13 bytes of contents gives 2 | 2 << 16 = 0x00020002.
    put_u32(out, static_cast<uint32_t>(n) | index << 16);
    put_u32(out, static_cast<uint32_t>(contents.size()));
    out.insert(out.end(), contents.begin(), contents.end());
    // Adds n * 8 - size zero bytes, so 13 bytes get 3. Every record then ends on an 8-byte
    // boundary, and empty contents leave only the two header words.
    out.resize(out.size() + (n * 8 - contents.size()), 0);
    ++index;
  }
  return out;
}

}  // namespace

std::vector<uint8_t> ZUL_PYTHON_MGR::get_nwfmt_data(const std::string& /*script*/, const std::string& function,
                                                    const std::string& bram_csv,
                                                    const std::map<std::string, std::string>& bram_memories,
                                                    const std::map<std::string, std::string>& bram_overrides,
                                                    const std::string& xcvr_csv,
                                                    const std::map<std::string, std::string>& xcvr_memories,
                                                    const std::map<std::string, std::string>& xcvr_overrides,
                                                    uint32_t& size) {
  const bool bram = function == "get_bram_chunks" || function == "get_bram_hash_and_size";
  const bool xcvr = function == "get_xcvr_chunks" || function == "get_xcvr_hash_and_size";
  if (!bram && !xcvr) fail("nwfmt: unknown function " + function);
  // Only the maps of the family the function name picked are serialized; the other family's inputs
  // are ignored.
  std::vector<uint8_t> records = bram ? chunks(bram_memories, bram_overrides) : chunks(xcvr_memories, xcvr_overrides);
  if (records.size() > 0xFFFFFFFFu) fail("nwfmt: records exceed 4 GiB");
  // Set before the branch, so both kinds of call report the length of the records, never the
  // length of the digest.
  size = static_cast<uint32_t>(records.size());
  if (function == "get_bram_chunks" || function == "get_xcvr_chunks") return records;
  const std::string& csv = bram ? bram_csv : xcvr_csv;
  // The hashed input is the CSV text followed directly by the records, so a change to either
  // changes the digest.
  std::vector<uint8_t> input(csv.begin(), csv.end());
  input.insert(input.end(), records.begin(), records.end());
  // The unique_ptr frees the returned buffer with delete[] once the digest has been copied out.
  std::unique_ptr<uint8_t[]> digest(ZUL_COMMON::get_block_sha384(input.data(), input.size()));
  // 48 bytes is the length of a SHA-384 digest.
  return std::vector<uint8_t>(digest.get(), digest.get() + 48);
}
