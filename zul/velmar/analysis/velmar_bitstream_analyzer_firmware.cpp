// velmar_bitstream_analyzer_firmware: SDM firmware files (".fw"), what the
// firmware build hands to the assembler. A file is a run of 4 KB blocks: an
// optional UPGRADE action block with its data blocks, a FIXED action block
// listing the digests of the FIXED data blocks that follow, and last the
// MFST block whose manifest text names the firmware, routes every block and
// says how the file starts (BlocksToHash). The analyser types every block by
// the manifest's routings, checks the FIXED digests and the upgrade actions,
// and keeps the manifest in its VELMAR_FIRMWARE_MFEST_INFO.
#include <algorithm>
#include <array>

#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/analysis/velmar_bitstream_analyzer_detail.h"
#include "velmar/core/velmar_byte_cursor.h"
#include "velmar/core/velmar_unit.h"

using namespace velmar::analyzer_detail;

namespace {

// MFST block: bytes 0-3 zero, "MFST", the text length, the text from byte 12.
constexpr uint32_t kMfstTextByte = 12;
// The text length word may be at most this, so that the 12 header bytes and the text together fit
// in one 4 KB block.
constexpr uint32_t kMfstMaxText = _4K_SIZE_ - kMfstTextByte;  // 4084
// Compared at byte 16 of the UPGRADE action, whether that action starts the block or follows a
// FIXED action in the same block.
constexpr uint32_t kUpgradeMarker = 0x6DABF6E8;               // word 16 of an UPGRADE action
// The size word of a FIXED action counts these header bytes plus one digest per data block, so the
// digest size is (size - 24) / count.
constexpr uint32_t kFixedHeader = 24;                         // FIXED action bytes before its digests

// The code is looked up by name once, on the first call, and kept in a function-local static whose
// first initialisation the language makes thread-safe.
uint32_t fixed_action_code() {
  static const uint32_t code = get_category_enum_value("ACTION", "FIXED_ACTION");
  return code;
}
uint32_t upgrade_action_code() {
  static const uint32_t code = get_category_enum_value("ACTION", "UPGRADE_ACTION");
  return code;
}

// Bytes 4 to 7 are compared with the four letters only; the literal's terminating zero is not part
// of the range. The walk asks this only after the pending data counts are used up, so a data block
// that happens to look like this is still taken as data.
bool is_mfst_block(const bytes::reader& block) {
  return word_at(block, 0, "MFST word 0") == 0 && std::equal(block.data() + 4, block.data() + 8, "MFST");
}

// The manifest keys in the order of their "checked" flags, with the line
// length a line needs to be read (longer than this).
struct manifest_key {
  // The prefix a manifest line must start with, compared from its first character.
  const char* key;
  // A line must be strictly longer than this to be read. For most keys it equals the key's length,
  // so at least one character must follow the key; for "JTAGID=" (7 characters) it is 10, so at
  // least four must follow, and a shorter line is passed over as if the key were absent.
  size_t longer_than;
};
// The index of each entry is the index retrieve_mfest_info branches on and the index of its
// "checked" flag and message, so the order cannot change on its own.
constexpr std::array<manifest_key, 6> kManifestKeys = {{{"FirmwareId=", 11},
                                                        {"JTAGID=", 10},
                                                        {"DataRouting=", 12},
                                                        {"PausePoints=", 12},
                                                        {"BlocksToHash=", 13},
                                                        {"PCFNAME=", 8}}};

// Strips spaces, tabs and carriage returns at both ends; a CRLF manifest split on "\n" keeps a
// trailing "\r" on each line, which this removes. Example: " 12\r" gives "12"; an all-blank text
// gives "".
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Fails with an internal error naming the key and the text when the conversion reports failure.
uint32_t manifest_number(const std::string& key, const std::string& value) {
  bool ok = false;
  const uint32_t number = ZUL_COMMON::convert_string_to_dword(value, true, ok);
  VELMAR_CHECK_F(ok, "MFEST value of %s is not a number: \"%s\"", key.c_str(), value.c_str());
  return number;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points.

void VELMAR_BITSTREAM_ANALYZER::analyze_firmware(const uint8_t* data, uint32_t size, const std::string& family,
                                                 std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                 VELMAR_FIRMWARE_MFEST_INFO& mfest_info, bool manifest, bool quiet) {
  // One thread and the constructor's own walk; the type of the file is known only after
  // construction.
  VELMAR_BITSTREAM_ANALYZER analyzer(data, size, family, 1, false, false, manifest, quiet, false);
  const uint32_t file_type = analyzer.get_file_type();
  // With the next check the file type must be exactly 4: this one needs bit 2 set and bits 4 to 31
  // clear, the next bits 0, 1 and 3 clear. Example: 12 passes here (12 & 0xFFFFFFF4 is 4) but
  // fails the next (12 & 0xB is 8).
  VELMAR_CHECK((file_type & 0xFFFFFFF4) == 4, "(file_type & 0xFFFFFFF4) == 4");
  VELMAR_CHECK((file_type & 0xB) == 0, "(file_type & 0xB) == 0");
  analyzer.get_bitstream(bitstream, true);
  // The manifest is copied out before the local analyser goes out of scope.
  mfest_info.copy(&analyzer.m_mfest_info);
}

// For callers that want only the manifest: the blocks are read and checked as in the other
// overload, then dropped.
void VELMAR_BITSTREAM_ANALYZER::analyze_firmware(const uint8_t* data, uint32_t size, const std::string& family,
                                                 VELMAR_FIRMWARE_MFEST_INFO& mfest_info, bool manifest, bool quiet) {
  owned_blocks bitstream;  // freed however the analysis ends
  analyze_firmware(data, size, family, bitstream.list, mfest_info, manifest, quiet);
}

// ---------------------------------------------------------------------------
// The walk.

void VELMAR_BITSTREAM_ANALYZER::analyze_firmware(const uint8_t* data, uint32_t size, bool manifest) {
  // At least two blocks are needed: one FIXED action and the MFST block.
  VELMAR_CHECK_F(data != nullptr && size > 0 && (size % _4K_SIZE_) == 0 && (size / _4K_SIZE_) >= 2,
                 "Firmware data cannot be NULL (%p), multiple of 4K size and at least two block (%d %d %d) - one for "
                 "FIXED and one for MFEST",
                 static_cast<const void*>(data), static_cast<int>(size), static_cast<int>(size / _4K_SIZE_),
                 static_cast<int>(size % _4K_SIZE_));
  m_file_type |= VELMAR_ANALYZER_FILE_SDM_FIRMWARE;
  // Fills the block list with every block but the MFST one and stores the manifest text; it needs
  // the list empty.
  retrieve_firmware_info(data, size);
  VELMAR_CHECK(m_bitstream.list.size() > 0 && m_mfest_info.mfest_string.size() > 0,
               "m_bitstream.size() > 0 && m_mfest_info.mfest_string.size() > 0");
  // Tells retrieve_mfest_info what a missing BlocksToHash means: with 0xFFFFFFFF the manifest must
  // name it and the parse fails without it; with 0 it is forced to 1 with a warning. A
  // BlocksToHash line overwrites this value either way.
  m_mfest_info.blocks_to_hash = manifest ? 0xFFFFFFFF : 0;
  retrieve_mfest_info();

  std::vector<VELMAR_BITSTREAM_BLOCK>& blocks = m_bitstream.list;
  const std::vector<uint32_t>& routings = m_mfest_info.routings;
  const uint32_t blocks_to_hash = m_mfest_info.blocks_to_hash;
  VELMAR_CHECK(!m_mfest_info.name.empty(), "!m_mfest_info.name.empty()");
  // One routing per block except the MFST block. Example: a 7-block file needs 6 routings.
  VELMAR_CHECK((size / _4K_SIZE_) == uint32_t(routings.size() + 1),
               "(size / _4K_SIZE_) == DWORD(m_mfest_info.routings.size() + 1)");
  VELMAR_CHECK(blocks_to_hash <= 3, "m_mfest_info.blocks_to_hash >= 0 && m_mfest_info.blocks_to_hash <= 3");
  VELMAR_CHECK(blocks_to_hash <= uint32_t(routings.size()),
               "m_mfest_info.blocks_to_hash <= DWORD(m_mfest_info.routings.size())");
  // A block skipped while reading is still counted in the file size, so the list ends up shorter
  // than the routings and this fails.
  VELMAR_CHECK_F(blocks.size() == routings.size(), "Block size is %d but route size is %d",
                 static_cast<int>(blocks.size()), static_cast<int>(routings.size()));

  // Pause points are byte offsets of block ends, consumed in order by one cursor: a point of (b +
  // 1) * 4096 marks block b, so 8192 marks block 1. The cursor moves only on a match, so the
  // points must be ascending and each on a block end.
  size_t next_pause = 0;
  for (size_t b = 0; b < blocks.size(); ++b) {
    VELMAR_BITSTREAM_BLOCK& block = blocks[b];
    const uint32_t r = routings.at(b);
    if (next_pause < m_mfest_info.pause_points.size() &&
        m_mfest_info.pause_points[next_pause] == uint64_t(b + 1) * _4K_SIZE_) {
      block.pause_point = true;
      ++next_pause;
    }
    VELMAR_CHECK(r != FBGEN_BLOCK_ROUTING_TYPE2, "m_mfest_info.routings.at(block_index) != FBGEN_BLOCK_ROUTING_TYPE2");
    // Action and upgrade blocks must be routed TYPE1; every other block must be FIXED data, which
    // FIFO0 or FIFO1 retypes as data-channel data, while any other routing keeps the CPU type. The
    // dump summary in analyze_file lets data-channel blocks extend a firmware run.
    if (block.type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK || block.type == VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK ||
        block.type == VELMAR_CPU_BISTREAM_UPGRADE_DATA_BLOCK) {
      VELMAR_CHECK(r == FBGEN_BLOCK_ROUTING_TYPE1,
                   "m_mfest_info.routings.at(block_index) == FBGEN_BLOCK_ROUTING_TYPE1");
    } else {
      VELMAR_CHECK(block.type == VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK,
                   "block.type == VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK");
      if (r == FBGEN_BLOCK_ROUTING_FIFO0) {
        block.set_type(VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK);
      } else if (r == FBGEN_BLOCK_ROUTING_FIFO1) {
        block.set_type(VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK);
      }
    }
  }

  // BlocksToHash fixes how the list starts: 1 is a FIXED action; 2 is two FIXED actions, the first
  // also holding an UPGRADE action; 3 is an UPGRADE action, one upgrade data block and a FIXED
  // action. For 2, block 1 is read as an action only when block 0's data count word is zero, since
  // that count makes the blocks after it data.
  auto type_at = [&](size_t i) { return blocks.at(i).type; };
  if (blocks_to_hash == 1) {
    VELMAR_CHECK(blocks.size() >= 1, "m_bitstream.size() >= 1");
    VELMAR_CHECK(type_at(0) == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK,
                 "m_bitstream.at(0).type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK");
  } else if (blocks_to_hash == 2) {
    VELMAR_CHECK(blocks.size() >= 2, "m_bitstream.size() >= 2");
    VELMAR_CHECK(type_at(0) == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK,
                 "m_bitstream.at(0).type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK");
    VELMAR_CHECK(type_at(1) == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK,
                 "m_bitstream.at(1).type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK");
  } else if (blocks_to_hash == 3) {
    VELMAR_CHECK(blocks.size() >= 3, "m_bitstream.size() >= 3");
    VELMAR_CHECK(type_at(0) == VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK,
                 "m_bitstream.at(0).type == VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK");
    VELMAR_CHECK(type_at(1) == VELMAR_CPU_BISTREAM_UPGRADE_DATA_BLOCK,
                 "m_bitstream.at(1).type == VELMAR_CPU_BISTREAM_UPGRADE_DATA_BLOCK");
    VELMAR_CHECK(type_at(2) == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK,
                 "m_bitstream.at(2).type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK");
  } else {
    VELMAR_FAIL_F("Unsupported blocks_to_hash %d", static_cast<int>(blocks_to_hash));
  }
  // Every block after the head must be FIXED data, on any channel.
  for (size_t i = blocks_to_hash; i < blocks.size(); ++i) {
    VELMAR_CHECK(type_at(i) == VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK || type_at(i) == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK ||
                     type_at(i) == VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK,
                 "m_bitstream.at(i).type == VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK || m_bitstream.at(i).type == "
                 "VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK || m_bitstream.at(i).type == VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK");
  }

  const uint32_t count = static_cast<uint32_t>(blocks.size());
  // 2 stands for no digest kind known yet; verify_fixed_firmware sets 0 for SHA-256 or 1 for
  // SHA-384 when the FIXED action lists digests.
  uint8_t sha384 = 2;
  if (blocks_to_hash == 1) {
    // The FIXED action and its data cover the whole list, and its ID must equal the manifest's
    // FirmwareId.
    verify_fixed_firmware(0, count, m_mfest_info.firmware_id, sha384, true);
  } else if (blocks_to_hash == 2) {
    // Block 0's ID is compared with the manifest here, so the FIXED action in block 1 is checked
    // without the ID comparison.
    verify_fixed_upgrade(blocks[0], m_mfest_info.firmware_id);
    verify_fixed_firmware(1, count - 1, m_mfest_info.firmware_id, sha384, false);
  } else {
    // The FIXED range starts at block 2, after the UPGRADE action and its data block.
    verify_signed_upgrade(blocks[0]);
    verify_fixed_firmware(2, count - 2, m_mfest_info.firmware_id, sha384, true);
  }
  m_mfest_info.sha384 = sha384;
}

// Each block is classified by the counters left by the action before it: pending upgrade data is
// tested first, then pending FIXED data, then the MFST signature, then the action codes. Example:
// UPGRADE (count 1), one data block, FIXED at block 2 (count 3), three data blocks, MFST at block
// 6: six list entries and a 7-block file.
void VELMAR_BITSTREAM_ANALYZER::retrieve_firmware_info(const uint8_t* data, uint32_t size) {
  VELMAR_CHECK(data != NULL && size > 0 && (size % _4K_SIZE_) == 0 && (size / _4K_SIZE_) >= 2,
               "data != NULL && size > 0 && (size % _4K_SIZE_) == 0 && (size/ _4K_SIZE_) >= 2");
  VELMAR_CHECK(m_bitstream.list.size() == 0, "m_bitstream.size() == 0");
  const bytes::reader file(data, size);
  // Kept after its data is consumed, so that a FIXED action can be placed right after the upgrade
  // data and a second UPGRADE action is refused.
  uint32_t upgrade_data_count = 0;
  uint32_t pending_upgrade = 0;
  uint32_t pending_fixed = 0;
  for (uint32_t offset = 0; offset < size; offset += _4K_SIZE_) {
    const bytes::reader block = slice_of(file, offset, _4K_SIZE_, "firmware block");
    const uint32_t block_index = offset / _4K_SIZE_;
    const uint32_t code = word_at(block, 0, "action code");
    if (pending_upgrade > 0) {
      m_bitstream.list.emplace_back(VELMAR_CPU_BISTREAM_UPGRADE_DATA_BLOCK, block.data(), _4K_SIZE_);
      --pending_upgrade;
    } else if (pending_fixed > 0) {
      m_bitstream.list.emplace_back(VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK, block.data(), _4K_SIZE_);
      --pending_fixed;
    } else if (is_mfst_block(block)) {
      VELMAR_CHECK(offset != 0, "In firmware file, first block can only be a FIXED block or Upgrade Block");
      VELMAR_CHECK(offset + _4K_SIZE_ == size, "MFEST info can only exist at the end of the firmware file");
      // Read here to refuse an oversized length with a message naming it before the text is taken.
      const uint32_t length = word_at(block, 8, "MFST length");
      VELMAR_CHECK_F(length <= kMfstMaxText, "MFEST info length %d is above %d bytes", static_cast<int>(length),
                     static_cast<int>(kMfstMaxText));
      m_mfest_info.mfest_string = get_mfest_string(block.data());
    } else if (code == upgrade_action_code()) {
      VELMAR_CHECK(offset == 0 && upgrade_data_count == 0,
                   "In firmware file, Upgrade block must be first block and exist once");
      // Word 8 of the UPGRADE action is its number of data blocks; it must be at least one.
      upgrade_data_count = word_at(block, 8, "upgrade data count");
      VELMAR_CHECK(upgrade_data_count > 0, "upgrade_data_count > 0");
      pending_upgrade = upgrade_data_count;
      m_bitstream.list.emplace_back(VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK, block.data(), _4K_SIZE_);
    } else if (code == fixed_action_code()) {
      // Block index upgrade_data_count + 1 is the block just after the upgrade data; with no
      // upgrade it is block 1, reachable only when block 0's FIXED count is zero.
      VELMAR_CHECK(offset == 0 || block_index == upgrade_data_count + 1,
                   "In firmware file, FIXED block must be first block or after Upgrade block and its data");
      // Word 12 is the number of FIXED data blocks that follow, and may be zero.
      pending_fixed = word_at(block, 12, "FIXED data block count");
      m_bitstream.list.emplace_back(VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, block.data(), _4K_SIZE_);
    }
    // Any other block is skipped; the routing count then refuses the file.
  }
  // The file may not end inside the data of an action.
  VELMAR_CHECK(pending_upgrade == 0, "Expect there are more data for upgrade block");
  VELMAR_CHECK_F(pending_fixed == 0, "Expect %d more FIXED data block(s) before the end of the firmware file",
                 static_cast<int>(pending_fixed));
  VELMAR_CHECK(m_mfest_info.mfest_string.size() > 0, "There must be MFEST info at the end of the file");
}

// The signature is checked again, so a block can be passed in directly. Example: length 100 puts
// the text at bytes 12 to 111 and bytes 112 to 4095 must all be zero.
std::string VELMAR_BITSTREAM_ANALYZER::get_mfest_string(const uint8_t* data) {
  const bytes::reader block(data, _4K_SIZE_);
  VELMAR_CHECK(word_at(block, 0, "MFST word 0") == 0 && std::equal(data + 4, data + 8, "MFST"),
               "Cannot match the MFST block signature");
  const uint32_t size = word_at(block, 8, "MFST length");
  VELMAR_CHECK(size != 0, "There must be manifest info");
  VELMAR_CHECK(uint64_t(size) + kMfstTextByte <= _4K_SIZE_, "(size + 12) <= _4K_SIZE_");
  // With a length of 4084 the tail is an empty slice at offset 4096, which slice_of accepts
  // because only an offset past the end fails.
  const bytes::reader rest = slice_of(block, kMfstTextByte + size, _4K_SIZE_ - kMfstTextByte - size, "MFST tail");
  VELMAR_CHECK(std::all_of(rest.data(), rest.data() + rest.size(), [](uint8_t b) { return b == 0; }),
               "MFST block remaining data after manifest info should be NULL");
  return ZUL_COMMON::get_null_termination_string(data + kMfstTextByte, size);
}

// Reads the name from the first line, then each key once; FirmwareId and DataRouting must be
// present.
void VELMAR_BITSTREAM_ANALYZER::retrieve_mfest_info() {
  VELMAR_FIRMWARE_MFEST_INFO& mfest = m_mfest_info;
  VELMAR_CHECK(mfest.mfest_string.size() > 0, "m_mfest_info.mfest_string.size() > 0");
  VELMAR_CHECK(mfest.routings.size() == 0, "m_mfest_info.routings.size() == 0");
  VELMAR_CHECK(mfest.pause_points.size() == 0, "m_mfest_info.pause_points.size() == 0");
  // Lines are taken as written (the key thresholds count every character);
  // empty lines are dropped.
  const std::vector<std::string> lines = ZUL_COMMON::split_string(mfest.mfest_string, "\n", false);
  // The name line plus at least three other non-empty lines.
  VELMAR_CHECK(lines.size() >= 4, "lines.size() >= 4");
  mfest.name = lines[0];
  VELMAR_CHECK(mfest.name.size() >= 2 && mfest.name.front() == '[' && mfest.name.back() == ']',
               "m_mfest_info.name.size() >= 2 && m_mfest_info.name.front() == '[' && m_mfest_info.name.back() == ']'");
  // Keeps the name without its square brackets: "[abc]" gives "abc".
  mfest.name = mfest.name.substr(1, mfest.name.size() - 2);

  static const char* const kCheckedTexts[] = {"!checked[0]", "!checked[1]", "!checked[2]",
                                              "!checked[3]", "!checked[4]", "!checked[5]"};
  bool checked[kManifestKeys.size()] = {};
  // Each line is given to the first key it matches; a key met twice fails with that key's
  // "checked" message.
  for (size_t n = 1; n < lines.size(); ++n) {
    const std::string& text = lines[n];
    for (size_t k = 0; k < kManifestKeys.size(); ++k) {
      const std::string key = kManifestKeys[k].key;
      if (text.size() <= kManifestKeys[k].longer_than || text.compare(0, key.size(), key) != 0) continue;
      VELMAR_CHECK(!checked[k], kCheckedTexts[k]);
      checked[k] = true;
      const std::string line = trimmed(text.substr(key.size()));
      // "FirmwareId= " passes the length threshold but trims to empty, so it fails here rather
      // than as a number.
      if (k == 0 || k == 1) VELMAR_CHECK(!line.empty(), "!line.empty()");
      if (k == 0) {
        mfest.firmware_id = manifest_number(key, line);
      } else if (k == 1) {
        mfest.jtagid = manifest_number(key, line);
      } else if (k == 2) {
        // One routing per block, each below TYPE2; their count is checked against the file size
        // after parsing.
        for (const std::string& routing_string : ZUL_COMMON::split_string(line, " ")) {
          const uint32_t routing = manifest_number(key, routing_string);
          VELMAR_CHECK(routing < uint32_t(FBGEN_BLOCK_ROUTING_TYPE2),
                       "ZUL_COMMON::convert_string_to_dword(routing_string) < DWORD(FBGEN_BLOCK_ROUTING_TYPE2)");
          mfest.routings.push_back(routing);
        }
      } else if (k == 3) {
        // Kept in the order written; the walk consumes them with one forward cursor.
        for (const std::string& pause : ZUL_COMMON::split_string(line, " ")) {
          mfest.pause_points.push_back(manifest_number(key, pause));
        }
      } else if (k == 4) {
        mfest.blocks_to_hash = manifest_number(key, line);
      } else {
        mfest.pcf_name = line;
      }
      break;
    }
  }
  VELMAR_CHECK(checked[0] && checked[2], "checked[0] && checked[2]");
  // A missing or too short JTAGID line gives a warning and a JTAG ID of 0, not a failure.
  if (!checked[1]) {
    record_message(nullptr, 1, 0,
                   "Cannot locate JTAG ID in MFEST info or it is in incorrect format. You should regenerate your FW "
                   "file.");
    mfest.jtagid = 0;
  }
  if (!checked[4]) {
    VELMAR_CHECK(mfest.blocks_to_hash != 0xFFFFFFFF,
                 "Cannot locate BlocksToHash in MFEST info. You should regenerate your FW file.");
    record_message(nullptr, 1, 0,
                   "Cannot locate BlocksToHash in MFEST info. Force it to 1. You should regenerate your FW file.");
    mfest.blocks_to_hash = 1;
  }
  // A BlocksToHash value outside 1 to 3 fails here, whether read or forced.
  VELMAR_CHECK(mfest.blocks_to_hash == 1 || mfest.blocks_to_hash == 2 || mfest.blocks_to_hash == 3,
               "m_mfest_info.blocks_to_hash == 1 || m_mfest_info.blocks_to_hash == 2 || m_mfest_info.blocks_to_hash == "
               "3");
}

// ---------------------------------------------------------------------------
// FIXED and upgrade actions.

void VELMAR_BITSTREAM_ANALYZER::verify_fixed_firmware(size_t first_block, uint32_t block_count, uint32_t firmware_id,
                                                      uint8_t& sha384, bool check_id) {
  // Reads the FIXED action at first_block and checks each following block of the range against its
  // digests in order.
  VELMAR_CHECK(block_count > 0, "block_count > 0");
  VELMAR_CHECK(first_block + block_count <= m_bitstream.list.size(), "first_block + block_count <= m_bitstream.size()");
  const VELMAR_BITSTREAM_BLOCK* blocks = &m_bitstream.list[first_block];
  info(false, 2, "FIXED Firmware ...");
  const bytes::reader action(blocks[0].data, _4K_SIZE_);
  VELMAR_CHECK(word_at(action, 0, "action code") == fixed_action_code(), "get_dword(blocks[0].data) == FIXED_ACTION");
  const uint32_t size = word_at(action, 4, "FIXED action size");
  const uint32_t id = word_at(action, 8, "FIXED action ID");
  const uint32_t fixed_count = word_at(action, 12, "FIXED data block count");
  if (check_id) {
    VELMAR_CHECK_F(id == firmware_id, "MFST ID is %d, but FIXED action ID is %d", static_cast<int>(firmware_id),
                   static_cast<int>(id));
  }
  sha384 = 2;
  std::vector<const uint8_t*> firmware_hashes;
  if (fixed_count == 0) {
    // With no digests the action is the header alone and the range must be that block alone, as
    // the count check below then requires.
    VELMAR_CHECK(size == kFixedHeader && block_count, "size == 24 && block_count");
    info(false, 3, "ID: %d", static_cast<int>(id));
    info(false, 3, "Count: %d", static_cast<int>(fixed_count));
  } else {
    VELMAR_CHECK(size > kFixedHeader, "size > 24");
    VELMAR_CHECK((size - kFixedHeader) % fixed_count == 0, "(size - 24) % fixed_count == 0");
    // Example: size 168 with count 3 gives (168 - 24) / 3 = 48, SHA-384; size 88 with count 2
    // gives 32, SHA-256.
    const uint32_t hash_byte = (size - kFixedHeader) / fixed_count;
    VELMAR_CHECK(hash_byte == 32 || hash_byte == 48, "hash_byte == 32 || hash_byte == 48");
    sha384 = hash_byte == 48 ? 1 : 0;
    set_hash_kind(sha384 == 1);
    verify_firmware(blocks[0].data, firmware_hashes, sha384 == 1, 2);
  }
  // One data block per listed digest, plus the action block.
  VELMAR_CHECK(block_count == (uint32_t(firmware_hashes.size()) + 1),
               "block_count == (DWORD(firmware_hashes.size()) + 1)");
  for (uint32_t i = 1; i < block_count; ++i) {
    verify_hash(sha384 == 1, blocks[i].data, firmware_hashes, __LINE__, _4K_SIZE_, false);
  }
  // Every listed digest must have been used by the checks above.
  VELMAR_CHECK(firmware_hashes.size() == 0, "firmware_hashes.size() == 0");
}

// The digest pointers point into the action block's own data, so they stay valid only while that
// block's data lives.
void VELMAR_BITSTREAM_ANALYZER::verify_firmware(const uint8_t* data, std::vector<const uint8_t*>& firmware_hashes,
                                                bool sha384, uint32_t indentation) {
  VELMAR_CHECK(firmware_hashes.size() == 0, "firmware_hashes.size() == 0");
  velmar::byte_cursor action(data, _4K_SIZE_, "FIXED action");
  VELMAR_CHECK(action.read_u32("action code") == fixed_action_code(), "action == FIXED_ACTION");
  const uint32_t size = action.read_u32("FIXED action size");
  const uint32_t id = action.read_u32("FIXED action ID");
  const uint32_t count = action.read_u32("FIXED data block count");
  const uint32_t digest_size = sha384 ? 48 : 32;
  // Computed in 64 bits so that a large count cannot wrap around to match the size word. Example:
  // count 2 with SHA-256 needs size 88, digests at bytes 24 and 56.
  VELMAR_CHECK(uint64_t(size) == kFixedHeader + uint64_t(count) * digest_size,
               "size == (24 + (count * (sha384 ? 48 : 32)))");
  action.seek(kFixedHeader, "FIXED digests");
  for (uint32_t i = 0; i < count; ++i) firmware_hashes.push_back(action.take(digest_size, "FIXED digest"));
  info(false, indentation + 1, "ID: %d", static_cast<int>(id));
  info(false, indentation + 1, "Count: %d", static_cast<int>(count));
}

// The block holds a FIXED action of fixed_size bytes followed by an UPGRADE action; everything
// after both must be zero. Example: fixed_size 24 and upgrade_size 32 put the UPGRADE code at 24,
// its size at 28, the marker at 40, and bytes 56 to 4095 must be zero.
void VELMAR_BITSTREAM_ANALYZER::verify_fixed_upgrade(const VELMAR_BITSTREAM_BLOCK& block, uint32_t firmware_id) {
  info(false, 2, "FIXED Upgrade ...");
  const bytes::reader data(block.data, _4K_SIZE_);
  VELMAR_CHECK(word_at(data, 0, "action code") == fixed_action_code(), "get_dword(block.data) == FIXED_ACTION");
  const uint32_t fixed_size = word_at(data, 4, "FIXED action size");
  VELMAR_CHECK(fixed_size >= 24 && fixed_size < _4K_SIZE_ && (fixed_size % 4) == 0,
               "fixed_size >= 24 && fixed_size < _4K_SIZE_ && (fixed_size % 4) == 0");
  const uint32_t id = word_at(data, 8, "FIXED action ID");
  VELMAR_CHECK_F(id == firmware_id, "MFST ID is %d, but FIXED action ID is %d", static_cast<int>(firmware_id),
                 static_cast<int>(id));
  VELMAR_CHECK(word_at(data, fixed_size, "UPGRADE action code") == upgrade_action_code(),
               "get_dword(block.data + fixed_size) == UPGRADE_ACTION");
  // With the UPGRADE code in the block's last word its size lies past the
  // block: no size can fit, so the size rule refuses it.
  const uint32_t upgrade_size =
      uint64_t(fixed_size) + 8 <= _4K_SIZE_ ? word_at(data, uint64_t(fixed_size) + 4, "UPGRADE action size") : 0;
  VELMAR_CHECK(upgrade_size >= 24 && (uint64_t(fixed_size) + upgrade_size) <= _4K_SIZE_ && (upgrade_size % 4) == 0,
               "upgrade_size >= 24 && (fixed_size + upgrade_size) <= _4K_SIZE_ && (upgrade_size % 4) == 0");
  VELMAR_CHECK(word_at(data, uint64_t(fixed_size) + 16, "UPGRADE marker") == kUpgradeMarker,
               "get_dword(block.data + fixed_size + 16) == 0x6DABF6E8");
  for (uint32_t index = fixed_size + upgrade_size; index < _4K_SIZE_; ++index) {
    VELMAR_CHECK(block.data[index] == 0, "block.data[index] == 0");
  }
  info(false, 3, "ID: %d", static_cast<int>(id));
}

// The UPGRADE action starts the block, its marker at byte 16; the bytes from its size to the end
// of the block must be zero, none when the size is 4096.
void VELMAR_BITSTREAM_ANALYZER::verify_signed_upgrade(const VELMAR_BITSTREAM_BLOCK& block) {
  info(false, 2, "SIGNED Upgrade ...");
  const bytes::reader data(block.data, _4K_SIZE_);
  VELMAR_CHECK(word_at(data, 0, "action code") == upgrade_action_code(), "get_dword(block.data) == UPGRADE_ACTION");
  const uint32_t upgrade_size = word_at(data, 4, "UPGRADE action size");
  VELMAR_CHECK(upgrade_size >= 24 && upgrade_size <= _4K_SIZE_ && (upgrade_size % 4) == 0,
               "upgrade_size >= 24 && upgrade_size <= _4K_SIZE_ && (upgrade_size % 4) == 0");
  VELMAR_CHECK(word_at(data, 16, "UPGRADE marker") == kUpgradeMarker, "get_dword(block.data + 16) == 0x6DABF6E8");
  for (uint32_t index = upgrade_size; index < _4K_SIZE_; ++index) {
    VELMAR_CHECK(block.data[index] == 0, "block.data[upgrade_size] == 0");
  }
}
