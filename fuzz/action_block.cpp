// Fuzz target: the walks over an action block. Byte 0: bit 0 classifies the
// block as the next block of a raw bitstream instead of walking it as an
// action block, bit 1 counts the growth of plain sector-group maps, bit 2
// takes 48-byte digests; the rest, padded with zeros to 4 KB, is the block.
// Every AES record points at a governed action inside the block, with AES
// fields (present: 16 bytes) inside that action; the bytes encryption will
// add are 16 for each field still to insert, plus the map growth when asked.
#include <string>
#include <vector>

#include "bytes.h"
#include "fuzz_support.h"
#include "velmar/bitstream/velmar_bitstream_format.h"

namespace {

constexpr uint32_t kBlockSize = 4096;
constexpr uint32_t kSetupDecomp = 21, kSectorGroup = 23, kHpsDownload = 43;

// Where a pointer handed out by the walks lies in the block: its offset, or
// a finding when it points outside.
size_t offset_in(const std::vector<uint8_t>& block, const uint8_t* pointer) {
  FUZZ_CHECK(pointer >= block.data() && pointer <= block.data() + block.size());
  return static_cast<size_t>(pointer - block.data());
}

// The bytes that encryption inserts into the block for the records.
uint32_t check_records(const std::vector<VELMAR_BITSTREAM_AES_INFO>& records, const std::vector<uint8_t>& block) {
  const bytes::reader whole(block);
  uint32_t insertions = 0;
  for (const VELMAR_BITSTREAM_AES_INFO& record : records) {
    const size_t at = offset_in(block, record.pointer);
    bytes::reader action;
    FUZZ_CHECK(whole.slice(at, 24, action));
    const uint32_t code = *action.u32_at(0);
    const uint32_t action_size = *action.u32_at(4);
    FUZZ_CHECK(record.action_code == code);
    FUZZ_CHECK(code == kSetupDecomp || code == kSectorGroup || code == kHpsDownload);
    FUZZ_CHECK(whole.slice(at, action_size, action));
    FUZZ_CHECK(record.block_count == *action.u32_at(8) && record.block_count > 0);
    FUZZ_CHECK(record.aes == (*action.u32_at(20) == 1));
    FUZZ_CHECK(record.data_type == (code == kSectorGroup ? 13u : code == kSetupDecomp ? 14u : 15u));
    FUZZ_CHECK(record.offset.size() == (code == kSectorGroup ? 2u : 1u));
    for (uint32_t offset : record.offset) {
      if (offset == 0) {
        FUZZ_CHECK(code == kSectorGroup);
        continue;
      }
      FUZZ_CHECK(offset >= 24 && offset + (record.aes ? 16 : 0) <= action_size);
      if (!record.aes) insertions += 16;
    }
  }
  return insertions;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  const uint8_t flags = in.byte();
  std::string bytes = in.bytes(kBlockSize);
  bytes.resize(kBlockSize, '\0');
  std::vector<uint8_t> block(bytes.begin(), bytes.end());
  const std::vector<uint8_t> original = block;

  velmar_fuzz::run([&] {
    if (flags & 1) {
      std::vector<const uint8_t*> pointers;
      uint32_t firmware = 0, upgrade = 0, keys = 0, challenges = 0;
      std::vector<VELMAR_BITSTREAM_AES_INFO> records;
      const uint32_t hash_byte = (flags & 4) ? 48 : 32;
      const VELMAR_BISTREAM_BLOCK_TYPE type = VELMAR_BITSTREAM_FORMAT::retrieve_next_block_info(
          block.data(), kBlockSize, pointers, hash_byte, firmware, upgrade, keys, challenges, records);
      FUZZ_CHECK(pointers.size() == firmware);
      for (const uint8_t* pointer : pointers) {
        const size_t at = offset_in(block, pointer);
        FUZZ_CHECK(at >= 24 && at + hash_byte <= kBlockSize);
      }
      if (type != VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) FUZZ_CHECK(records.empty());
      check_records(records, block);
    } else {
      VELMAR_BITSTREAM_BLOCK action_block(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, kBlockSize, block.data(), false,
                                          "");
      std::vector<VELMAR_BITSTREAM_AES_INFO> records;
      const uint32_t reserve = VELMAR_BITSTREAM_FORMAT::analyze_aes_info(action_block, false, &records);
      FUZZ_CHECK(reserve == check_records(records, block));
      if (flags & 2) {
        velmar_fuzz::require([&] {
          FUZZ_CHECK(VELMAR_BITSTREAM_FORMAT::analyze_aes_info(action_block, true, nullptr) >= reserve);
        });
      }
    }
  });
  // The walks only read.
  FUZZ_CHECK(block == original);
  return 0;
}
