// velmar_common_annotator: the debug dumps of 4 KB blocks, members of
// VELMAR_COMMON (declared in core/velmar_common.h): the action-block annotator
// (get_action_debug_bitstream and its CNOC and IPC helpers), the hash-block
// comments, the firmware-name search and the text lines of one block. They
// sit with the bitstream role because they name firmware through the device
// layer's firmware names; the block writer, the analyser and the assembler
// call them. They read bitstreams from outside (the analyser dumps files it
// is given), so every word is read through the bounded cursor after the
// block-size check.
#include <cstdio>
#include <cstring>

#include "velmar/core/velmar_byte_cursor.h"
#include "velmar/core/velmar_common.h"
#include "velmar/device/velmar_common_firmware.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/core/velmar_unit.h"
#include "wux_mem.h"
#include "zul_common.h"

namespace {

// The number of 32-bit words in one 4 KB block; it is the bound for word indices throughout.
constexpr uint32_t kBlockWords = _4K_SIZE_ / 4;
// A name-hash comment is recognised only at exactly this length with the prefix; substr(9) drops
// the 9-character prefix and keeps the remaining 64 characters.
constexpr uint32_t kNameHashTextSize = 73;
constexpr char kNameHashPrefix[] = "NameHash:";
constexpr char kEncodedNamePrefix[] = "EncodedName:";
// An UPGRADE_ACTION must carry this word as its third payload word.
constexpr uint32_t kUpgradeMagic = 0x6DABF6E8;

// True when `bytes` bytes at `p` begin with the encryption-data-information tag.
bool starts_with_data_info_tag(const uint8_t* p, size_t bytes) {
  const char* tag = velmar::encryption_data_info_tag();
  size_t n = std::strlen(tag);
  // The tag is matched only when at least its length in bytes is available.
  return bytes >= n && std::memcmp(p, tag, n) == 0;
}

// Word reads and comment writes of one annotated action block.
class block_annotation {
 public:
  block_annotation(const uint8_t* data, std::string* comments, uint32_t block_size)
      : m_in(data, _4K_SIZE_, "action block"), m_comments(comments), m_block_size(block_size) {}

  // The word at index `dw`; the index must lie below the block size.
  uint32_t word(uint64_t dw) {
    // An index must pass this check and then the cursor's own bound before any word is returned.
    VELMAR_CHECK(dw < m_block_size, "index < block_size");
    m_in.seek(static_cast<size_t>(dw) * 4, "action word");
    return m_in.read_u32("action word");
  }
  // Byte k of the word counts from the least significant end; k = 2 gives bits 16 to 23.
  uint8_t byte_of(uint64_t dw, uint32_t k) { return static_cast<uint8_t>(word(dw) >> (8 * k)); }
  // Writes the comment of byte `k` of word `dw` (the word is checked first).
  void note(uint64_t dw, const std::string& text, uint32_t k = 0) {
    // The word read validates the index before the comments array is written.
    word(dw);
    uint32_t byte_index = static_cast<uint32_t>(dw) * 4;
    // Each byte's comment slot may be written only once, so annotating the same byte twice, from a
    // walk or a packet header, fails.
    if (k == 0) {
      VELMAR_CHECK(m_comments[byte_index].empty(), "(*comments)[byte_index].empty()");
    } else {
      VELMAR_CHECK_F(m_comments[byte_index + k].empty(), "(*comments)[byte_index + %u].empty()", k);
    }
    m_comments[byte_index + k] = text;
  }
  // Moves past `count` words; the new index may be the block size itself.
  void skip(uint64_t& dw, uint64_t count) {
    dw += count;
    // The index may land exactly on block_size, which lets an action end on the block's last word.
    VELMAR_CHECK(dw <= m_block_size, "index <= block_size");
  }

 private:
  velmar::byte_cursor m_in;
  std::string* m_comments;
  uint32_t m_block_size;
};

bool debug_printing() {
  // Progress lines are printed only by the standalone tool with debug level 1 enabled.
  return VELMAR_SETTING_MGR::is_standalone_exe() && VELMAR_SETTING_MGR::is_debug_enable(1);
}
// Unit tests shift the message kind by 4.
uint32_t message_kind(uint32_t kind) { return VELMAR_SETTING_MGR::is_unit_test() ? kind + 4 : kind; }

std::string sector_text(VELMAR_COMMON::sector_name_fn fn, uint32_t address, void* context) {
  // Sector coordinates come from bits 20 to 25 (x) and 26 to 31 (y) of the address word.
  return fn(static_cast<uint16_t>((address >> 20) & 0x3F), static_cast<uint16_t>((address >> 26) & 0x3F), context);
}

std::string target_text(uint32_t packet) {
  std::string target;
  std::string command;
  VELMAR_COMMON::get_ipc_packet_info(packet, target, command);
  // The command part is left out when the packet's code matches no command of its target.
  if (command.empty()) return MEM_DETAIL::stl_raw_sprintf("--> Target: %s", target.c_str());
  return MEM_DETAIL::stl_raw_sprintf("--> Target: %s (%s)", target.c_str(), command.c_str());
}

using MEM_DETAIL::stl_raw_sprintf;

// One action under annotation: the block's words and comments, the action's
// first word (its code) and size, and the walk index `i`, which the steps of
// the action's kind move from the first payload word to the word after the
// action.
struct action_walk {
  block_annotation& a;
  const std::string& name;
  const uint8_t* data;
  // This is a reference to the caller's array pointer, because the packet-header annotator takes
  // it by reference.
  std::string*& comments;
  uint32_t block_size;
  uint32_t hash_length;
  VELMAR_COMMON::sector_name_fn fn;
  void* context;
  // The annotator of a CNOC packet header (private to VELMAR_COMMON, handed in
  // by the member that starts the walk).
  void (*packet_header)(VELMAR_COMMON::sector_name_fn fn, uint32_t block_size, uint32_t& dw, std::string*& comments,
                        const uint8_t* data, void* context);
  // The index of the action's code word; the size word follows it and the payload starts at start
  // + 2.
  const uint64_t start;
  uint64_t i;
  const uint32_t size;
  // Payload words are the action's byte size / 4 minus the code and size words; a 24-byte action
  // has 4.
  const uint32_t content_size;  // payload words

  void need(bool ok, const char* text) { VELMAR_CHECK(ok, text); }
  // Runs of words of which only the first gets a comment.
  void note_run(const std::string& text, uint64_t words) {
    // Only the first word of the run gets a comment. note_run("AES IV", 4) notes word i and leaves
    // i four words later.
    a.note(i, text);
    a.skip(i, words);
  }

  void payload();
  void config_pin();
  void keys();
  void if_action();
  void config_tnm_esram();
  void setup_libraries();
  void setup_decomp();
  void setup_s4();
  void cnoc_send();
  void casting();
  void fixed();
  void sector_group();
  void comment();
  void upgrade();
  void hps_download();
  void verify_hash();
};

// The payload of the action by its kind; named kinds without an annotation
// are skipped with a warning.
void action_walk::payload() {
  if (name.rfind("UNKNOWN_ACTION", 0) == 0) {
    // Codes missing from the ACTION category come back with this prefix, and their payload is
    // skipped unread.
    a.skip(i, content_size);
  } else if (name == "CONFIG_PIN_ACTION") {
    config_pin();
  } else if (name == "CNOC_DELAY_ACTION" || name == "INTERRUPT_WAIT_ACTION" || name == "SEND_REDUNDANCY_ACTION" ||
             name == "OPERATION_ACTION") {
    // These kinds carry one opaque payload word, checked for count only.
    need(content_size == 1, "content_size == 1");
    a.skip(i, 1);
  } else if (name == "TIMING_SYNC_ACTION" || name == "CHECK_CNT_STATUS_ACTION") {
    need(content_size == 0, "content_size == 0");
  } else if (name == "INDEXSIZE_ACTION") {
    need(content_size == 4, "content_size == 4");
    a.skip(i, 4);
  } else if (name == "KEYS_ACTION" || name == "KEY_CHALLENGE_ACTION") {
    keys();
  } else if (name == "FUSE_FILTER_ACTION") {
    need(content_size == 2, "content_size == 2");
    a.note(i++, "--> type");
    a.note(i++, "--> value");
  } else if (name == "TEST_JTAG_ACTION") {
    need(content_size >= 1, "content_size >= 1");
    a.note(i++, "--> Command");
    // One note per argument word: with 3 payload words, the command is followed by arguments #0
    // and #1.
    for (uint32_t k = 0; k + 1 < content_size; ++k) a.note(i++, stl_raw_sprintf("--> Argument #%d", k));
  } else if (name == "IF_ACTION") {
    if_action();
  } else if (name == "CONFIG_TNM_ESRAM_ACTION") {
    config_tnm_esram();
  } else if (name == "SETUP_LIBRARIES_ACTION") {
    setup_libraries();
  } else if (name == "SETUP_DECOMP_ACTION") {
    setup_decomp();
  } else if (name == "SETUP_S4_ACTION") {
    setup_s4();
  } else if (name == "CNOC_SEND_ACTION") {
    cnoc_send();
  } else if (name == "MCAST_FILTER_ACTION" || name == "MULTICAST_ACTION" || name == "SECTOR_LIST_ACTION") {
    casting();
  } else if (name == "FIXED_ACTION") {
    fixed();
  } else if (name == "SECTOR_GROUP_ACTION") {
    sector_group();
  } else if (name == "COMMENT_ACTION") {
    comment();
  } else if (name == "UPGRADE_ACTION") {
    upgrade();
  } else if (name == "HPS_DOWNLOAD_ACTION") {
    hps_download();
  } else if (name == "VERIFY_HASH_ACTION") {
    verify_hash();
  } else {
    // Named actions without an annotation: skipped with a warning.
    a.skip(i, content_size);
    // Only the standalone tool warns about an unannotated kind; the walk goes on either way.
    if (VELMAR_SETTING_MGR::is_standalone_exe()) {
      ZUL_COMMON_MSG::print_msg(message_kind(1), 0, "Unknown action: %s", name.c_str());
    }
  }
}

void action_walk::config_pin() {
  need(content_size == 1, "content_size == 1");
  uint32_t w = a.word(i);
  a.note(i, stl_raw_sprintf("--> pin:%s, state:%s", get_category_enum_name("PIN_ROLE", w & 0xFFFF).c_str(),
                            get_category_enum_name("PIN_STATE", w >> 16).c_str()));
  ++i;
}

// KEYS_ACTION and KEY_CHALLENGE_ACTION: the count or challenge size, then the IV.
void action_walk::keys() {
  // Both kinds take 6 payload words: a leading word, the count or challenge size, and four IV
  // words.
  need(content_size == 6, "content_size == 6");
  if (name == "KEYS_ACTION") {
    a.note(i, "Key padding");
    ++i;
    a.note(i, "Key count");
  } else {
    // For KEY_CHALLENGE_ACTION the leading word must be zero and gets no comment.
    need(a.word(i) == 0, "get_dword(data + byte_index) == 0");
    ++i;
    a.note(i, "Size of challenge after decryption");
  }
  ++i;
  note_run("AES IV", 4);
}

void action_walk::if_action() {
  need(content_size >= 2, "content_size >= 2");
  uint32_t w = a.word(i);
  // The low half counts the actions to skip and the high half the data blocks; words after the
  // condition are skipped unannotated.
  a.note(i++, stl_raw_sprintf("--> Skip %d Actions and %d Data", w & 0xFFFF, w >> 16));
  a.note(i++, "--> Condition");
  a.skip(i, content_size - 2);
}

void action_walk::config_tnm_esram() {
  need(content_size > 2, "content_size > 2");
  a.note(i, "Reserved");
  // The first payload word carries two comments, on byte 0 and byte 2.
  a.note(i, "BitSize", 2);
  ++i;
  uint32_t w = a.word(i);
  a.note(i++, stl_raw_sprintf("--> cnoc_x: %d, cnoc_y: %d", (w >> 20) & 0x3F, (w >> 26) & 0x3F));
  // The data size excludes 16 bytes: code, size, and the two header words. A 64-byte action has 48
  // data bytes in a 12-word run.
  note_run(stl_raw_sprintf("Data (%d Bytes)", size - 16), content_size - 2);
}

void action_walk::setup_libraries() {
  // The side word must be 0 (west) or 1 (east); the next two words each hold two 16-bit IP
  // addresses, high half first in the text.
  need(content_size == 4 || content_size == 6, "content_size == 4 || content_size == 6");
  uint32_t side = a.word(i);
  need(side == 0 || side == 1, "temp == 0 || temp == 1");
  a.note(i++, side == 0 ? "--> WEST" : "--> EAST");
  for (const char* format : {"--> ip1 addr: %s, ip0 addr: %s", "--> ip3 addr: %s, ip2 addr: %s"}) {
    uint32_t w = a.word(i);
    a.note(i++, stl_raw_sprintf(format, ZUL_COMMON::convert_dword_to_hex_string(w & 0xFFFF, 4, true).c_str(),
                                ZUL_COMMON::convert_dword_to_hex_string(w >> 16, 4, true).c_str()));
  }
  a.note(i++, "--> ip4 addr");
  if (content_size == 6) {
    a.note(i++, "--> 2D Predict Setting 0");
    a.note(i++, "--> 2D Predict Setting 1");
  }
}

void action_walk::setup_decomp() {
  need(content_size == 4 || content_size == 8, "content_size == 4 || content_size == 8");
  uint32_t blocks = a.word(i);
  need(blocks > 0, "temp > 0");
  a.note(i++, stl_raw_sprintf("--> %d blocks data", blocks));
  uint32_t side = a.word(i);
  need(side == 0 || side == 1, "temp == 0 || temp == 1");
  a.note(i++, side == 0 ? "--> WEST" : "--> EAST");
  uint32_t table = a.word(i);
  // Only tables 2, 4 and 8 are known; a nested conditional maps them to their names.
  need(table == 2 || table == 4 || table == 8, "temp == 2 || temp == 4 || temp == 8");
  a.note(i++, stl_raw_sprintf("--> Table: %s", table == 2   ? "GZIP codebook"
                                                : table == 4 ? "2D IP lib"
                                                             : "2D Sector info"));
  uint32_t key = a.word(i);
  a.note(i++, "--> AES key select");
  // A zero key select means no IV and exactly 4 payload words; any other value requires 8, the
  // last four being the IV.
  if (key == 0) {
    need(content_size == 4, "content_size == 4");
  } else {
    need(content_size == 8, "content_size == 8");
    note_run("--> AES IV", 4);
  }
}

void action_walk::setup_s4() {
  need(content_size == 12 || content_size == 34, "content_size == 12 || content_size == 34");
  // The two layouts: 8 mask words plus 4 length words (12), or 2 core words plus 16 even and 16
  // odd IP words (34).
  if (content_size == 12) {
    for (int k = 0; k < 8; ++k) a.note(i++, stl_raw_sprintf("--> s4mask%d", k));
    for (int k = 0; k < 4; ++k) a.note(i++, stl_raw_sprintf("--> iplength%d", k));
  } else {
    a.note(i++, "--> CORE IP Length");
    a.note(i++, "--> CORE IP Start");
    for (int k = 0; k < 16; ++k) a.note(i++, stl_raw_sprintf("--> IP%d EVEN S4 Mask and Length", k));
    for (int k = 0; k < 16; ++k) a.note(i++, stl_raw_sprintf("--> IP%d ODD S4 Mask and Length", k));
  }
}

// The destination and sync words, the packet header, and the IPC command when one follows.
void action_walk::cnoc_send() {
  need(content_size >= 5, "content_size >= 5");
  uint32_t destination = a.word(i);
  // The low 24 bits must be 1 to 15, so at least one of the four direction bits is set; bit 24 is
  // the IOSSM branch.
  need((destination & 0xFFFFFF) > 0 && (destination & 0xFFFFFF) < 16,
       "(temp & 0xFFFFFF) > 0 && (temp & 0xFFFFFF) < 16");
  std::string text;
  const std::pair<uint32_t, const char*> directions[] = {
      {3, "Test East"}, {2, "Test West"}, {1, "East"}, {0, "West"}};
  // Directions are listed from bit 3 down; destination 0x5 gives "--> East, West".
  for (const auto& [bit, label] : directions) {
    if ((destination >> bit) & 1) {
      text = text.empty() ? stl_raw_sprintf("--> %s", label) : stl_raw_sprintf("%s, %s", text.c_str(), label);
    }
  }
  a.note(i++, stl_raw_sprintf("%s (IOSSM Branch: %d)", text.c_str(), (destination >> 24) & 1));
  a.note(i++, "Sync after");
  uint32_t index = static_cast<uint32_t>(i);
  // The header annotator advances a 32-bit index past the packet's three header words, and the
  // walk resumes from there.
  packet_header(fn, block_size, index, comments, data, context);
  i = index;
  if (content_size > 5) {
    uint32_t packet = a.word(i);
    std::string target;
    std::string command;
    VELMAR_COMMON::get_ipc_packet_info(packet, target, command);
    a.note(i++, target_text(packet));
    // A partial reconfiguration request must be exactly 8 words long; its two words after the
    // packet word get decoded comments.
    if (target == "LSM" && command == "CRAM_PARTIAL_RECONFIG_REQUEST") {
      need(content_size == 8, "content_size == 8");
      need((i + 3) <= block_size, "(index + 3) <= block_size");
      uint32_t w6 = a.word(i);
      a.note(i++, stl_raw_sprintf("----> Start row: %d, Start frame: %d, Number of frame: %d", w6 & 0x3F,
                                  (w6 >> 8) & 0xFF, w6 >> 16));
      uint32_t w7 = a.word(i);
      a.note(i++,
             stl_raw_sprintf("----> Bitline: %s", get_category_enum_name("BITLINE_OPCODE", w7 & 0xF).c_str()));
    }
  }
  // done counts the payload words consumed so far (payload starts at start + 2), and the rest is
  // skipped so the walk ends after the action. Example: with 6 payload words and a plain packet,
  // destination, sync, 3 header words and the packet word make 6, and nothing is skipped.
  uint64_t done = i - (start + 2);
  if (done < content_size) a.skip(i, content_size - done);
}

// MCAST_FILTER_ACTION, MULTICAST_ACTION and SECTOR_LIST_ACTION: the four direction counts, then one
// address per sector.
void action_walk::casting() {
  // A payload of only the two count words is allowed for the two filter and multicast kinds, never
  // for a sector list.
  need((content_size == 2 && (name == "MCAST_FILTER_ACTION" || name == "MULTICAST_ACTION")) || (content_size > 2),
       "(content_size == 2 && (action_string == \"MCAST_FILTER_ACTION\" || action_string == "
       "\"MULTICAST_ACTION\")) || (content_size > 2)");
  uint32_t w0 = a.word(i);
  uint32_t w1 = a.word(i + 1);
  // Four 16-bit counts, in West, East, Test West, Test East order, taken from the low and high
  // halves of the two count words.
  uint64_t count[4] = {w0 & 0xFFFF, w0 >> 16, w1 & 0xFFFF, w1 >> 16};
  a.skip(i, 2);
  // The addresses must fill the payload exactly: counts 3, 1, 0 and 0 need 6 payload words.
  need((count[0] + count[1] + count[2] + count[3] + 2) == content_size,
       "(count[0] + count[1] + count[2] + count[3] + 2) == content_size");
  const char* labels[4] = {"West", "East", "Test West", "Test East"};
  for (int d = 0; d < 4; ++d) {
    for (uint64_t k = 0; k < count[d]; ++k) {
      uint32_t address = a.word(i);
      // Without a sector-name callback, the coordinates are printed as numbers.
      if (fn == nullptr) {
        a.note(i++, stl_raw_sprintf("--> %s, cnoc_x: %d, cnoc_y: %d", labels[d], (address >> 20) & 0x3F,
                                    (address >> 26) & 0x3F));
      } else {
        a.note(i++, stl_raw_sprintf("--> %s { %s }", labels[d], sector_text(fn, address, context).c_str()));
      }
    }
  }
}

void action_walk::fixed() {
  need(content_size >= 4, "content_size >= 4");
  a.note(i++, "--> firmware ID");
  uint32_t count = a.word(i);
  a.note(i++, "--> count");
  a.note(i++, "--> flags");
  uint32_t version = a.word(i);
  // The top three bytes of the version word form the printed version: 0x01020000 gives "1.2" and
  // 0x01020300 gives "1.2.3". A zero top byte gives "Unknown".
  uint32_t b3 = version >> 24, b2 = (version >> 16) & 0xFF, b1 = (version >> 8) & 0xFF;
  if (b3 == 0) {
    a.note(i++, "--> firmware version (Unknown)");
  } else if (b1 == 0) {
    a.note(i++, stl_raw_sprintf("--> firmware version (%d.%d)", b3, b2));
  } else {
    a.note(i++, stl_raw_sprintf("--> firmware version (%d.%d.%d)", b3, b2, b1));
  }
  // One run of hash_length words per counted hash; a count that disagrees with the action size
  // fails at the end check in get_action_debug_bitstream, or at a bound check first.
  for (uint32_t k = 0; k < count; ++k) note_run("--> hash data", hash_length);
}

// The header, each channel's threads and templates, then the data routing bit map.
void action_walk::sector_group() {
  need(content_size > 4 && i < block_size, "content_size > 4 && index < block_size");
  uint32_t blocks = a.word(i);
  // A sector group must cover at least one block, since the routing bit map below is sized from
  // this count.
  need(blocks > 0, "blocks > 0");
  a.note(i++, "--> number of block");
  uint32_t flags = a.word(i);
  a.note(i++, stl_raw_sprintf("--> flags (Dont flush DC0/1 FIFO: %d, 4CNOC mode: %d, 1CNOC mode: %d, Vantor GZIP "
                              "mode: %d, 2D mode: %d, 2D PR mode: %d, S4 mask mode: %d, IOSSM branch: %d)",
                              flags & 1, (flags >> 1) & 1, (flags >> 2) & 1, (flags >> 3) & 1, (flags >> 4) & 1,
                              (flags >> 5) & 1, (flags >> 11) & 1, (flags >> 24) & 1));
  uint32_t type = a.word(i);
  auto label = debug_region_labels.find(static_cast<int>(type));
  // Region types absent from debug_region_labels are shown as Unknown, not refused.
  a.note(i++, label != debug_region_labels.end() ? stl_raw_sprintf("--> type (%s)", label->second.c_str())
                                                 : std::string("--> type (Unknown)"));
  uint32_t key = a.word(i);
  a.note(i++, "--> AES key select");
  // The same layout repeats for DC0 then DC1: thread count, template counts, row info, threads,
  // templates, and an optional IV.
  for (uint32_t d = 0; d < 2; ++d) {
    uint32_t threads = a.word(i);
    a.note(i++, stl_raw_sprintf("--> DC%d Decompression Thread Count", d));
    uint32_t templates = a.word(i);
    // User templates are counted in the low byte, test templates in the next byte, and bit 16 is
    // the ERAM interleave mode.
    uint32_t user = templates & 0xFF, test = (templates >> 8) & 0xFF;
    a.note(i++, stl_raw_sprintf("--> DC%d Templates Count (User: %d, Test: %d), ERAM interleave mode: %d", d,
                                user, test, (templates >> 16) & 1));
    a.note(i++, stl_raw_sprintf("--> DC%d 2D Row Info", d));
    for (uint32_t t = 0; t < threads; ++t) {
      a.note(i++, stl_raw_sprintf("--> DC%d Decompression + S4 Setup #%d ----> framesizes", d, t));
      for (const char* text : {"----> 2d_params ", "----> 2d_offsets2blocks", "----> 2d_offsets2blocks",
                               "----> 2d_num_erams_row", "----> 2d_offsets2eram", "----> pr_start_end"}) {
        a.note(i++, text);
      }
      // Each thread takes 17 words: framesizes, six parameter words, one unannotated word, the S4
      // word with notes on bytes 0, 1 and 2, and eight register words.
      a.skip(i, 1);
      a.note(i, "----> s4_sector_row");
      a.note(i, "s4_start_row", 1);
      a.note(i, "s4_flags", 2);
      ++i;
      for (int r = 0; r < 8; ++r) a.note(i++, stl_raw_sprintf("--> <cnoc>secn_reg%d", r));
    }
    for (uint32_t kind = 0; kind < 2; ++kind) {
      uint32_t n = kind == 0 ? user : test;
      for (uint32_t k = 0; k < n; ++k) {
        // Bit 8 of a template's first word marks it as a test template; all user templates must
        // come before the test ones, and each takes 6 words.
        uint32_t found = a.byte_of(i, 1) & 1;
        VELMAR_CHECK_F(found == kind, "Expect to have DC%d %s Templates Setup, but found %s Templates Setup", d,
                       kind == 0 ? "USER" : "TEST", kind == 0 ? "TEST" : "USER");
        note_run(stl_raw_sprintf("--> DC%d %sTemplates Setup #%d", d, kind == 0 ? "" : "(TEST) ", k), 6);
      }
    }
    // A DC's IV is present only with a nonzero key select and at least one template.
    if (key != 0 && user + test != 0) note_run("--> AES IV", 4);
  }
  // The routing map has one bit per block, rounded up to whole words: 33 blocks take 2 words, or 8
  // bytes.
  uint64_t words = (uint64_t(blocks) + 31) / 32;
  note_run(stl_raw_sprintf("--> Data routing that used up %d DWORD(s) or %d Bytes", static_cast<int>(words),
                           static_cast<int>(words * 4)),
           words);
}

// The text of the action, a file name decoded, or a firmware named by its hash.
void action_walk::comment() {
  need((i + content_size) <= block_size, "(index + content_size) <= block_size");
  // The text pointer stays within the block because of the bound check just above.
  const uint8_t* text_data = data + i * 4;  // inside the block: checked just above
  // A comment that fills the whole block (1022 payload words) and opens with the data-information
  // tag gets no comment text, only a skip.
  if (!(content_size == kBlockWords - 2 && starts_with_data_info_tag(text_data, content_size * 4))) {
    std::string text = ZUL_COMMON::get_null_termination_string(text_data, content_size * 4);
    if (text.rfind(kEncodedNamePrefix, 0) == 0) {
      std::vector<std::string> parts = ZUL_COMMON::split_string(text, ":");
      // Only "EncodedName:<value>" with exactly one colon is decoded; an empty decoding keeps the
      // raw text.
      if (parts.size() == 2 && parts[0] == "EncodedName") {
        std::string decoded = ZUL_COMMON_SECURITY::decode_string_data_string(parts[1]);
        if (!decoded.empty()) text = stl_raw_sprintf("File name: %s", decoded.c_str());
      }
    } else if (text.size() == kNameHashTextSize && text.rfind(kNameHashPrefix, 0) == 0) {
      text = stl_raw_sprintf("%s [Filename: %s]", text.c_str(),
                             VELMAR_COMMON_FIRMWARE::get_firmware_from_hashname(text.substr(9)).c_str());
    }
    // An empty comment action has no payload word to annotate.
    if (content_size > 0) a.note(i, text);
  }
  a.skip(i, content_size);
}

void action_walk::upgrade() {
  need(content_size >= 3, "content_size >= 3");
  a.note(i++, "--> Number of data blocks");
  a.note(i++, "--> Length of data to be signed");
  need(a.word(i) == kUpgradeMagic, "get_dword(data + byte_index) == 0x6DABF6E8");
  a.note(i++, "--> Magic number");
  uint32_t counts = a.word(i);
  // The low byte counts CMF entries (2 version words plus a 12-word SHA-384 each) and the next
  // byte counts firmware entries.
  uint32_t cmf = counts & 0xFF, firmware = (counts >> 8) & 0xFF;
  a.note(i++, stl_raw_sprintf("--> #%d CMF, #%d Firmware", cmf, firmware));
  for (uint32_t k = 0; k < cmf; ++k) {
    note_run(stl_raw_sprintf("--> CMF%d version", k), 2);
    note_run(stl_raw_sprintf("--> CMF%d SHA_384", k), 12);
  }
  for (uint32_t k = 0; k < firmware; ++k) {
    uint32_t id = a.word(i);
    note_run(stl_raw_sprintf("--> Firmware%d ID, Flags[31:16]", k), 2);
    // Bit 16 of a firmware's ID word adds one version word before its hash.
    if ((id >> 16) & 1) note_run(stl_raw_sprintf("--> Firmware%d version because Flags[16] is set", k), 1);
    // The hash is labelled by its bit length: a hash_length of 12 words shows as SHA_384.
    note_run(stl_raw_sprintf("--> Firmware%d SHA_%d", k, hash_length * 32), hash_length);
  }
  // The index is absolute within the block, so a walk ending on an odd word index skips one
  // padding word to end on an even index.
  if (i % 2 == 1) a.skip(i, 1);
}

void action_walk::hps_download() {
  need(content_size >= 6, "content_size >= 6");
  a.note(i++, "--> Compressed block number");
  a.note(i++, "--> Flags");
  uint32_t ranges = a.word(i);
  a.note(i++, "--> Address range number");
  uint32_t key = a.word(i);
  a.note(i++, "--> AES key select");
  if (key != 0) note_run("--> AES IV", 4);
  // Each address range takes an address word and a length word; the range count comes from the
  // third payload word.
  for (uint32_t r = 0; r < ranges; ++r) {
    a.note(i++, stl_raw_sprintf("--> Addr %d", r));
    a.note(i++, stl_raw_sprintf("--> Length %d", r));
  }
}

void action_walk::verify_hash() {
  need(content_size >= 14, "content_size >= 14");
  a.note(i++, "--> Data size return from CBSSM");
  // Byte 2 of the flags word is the trigger packet's length in words; zero means no trigger packet
  // follows.
  uint32_t trigger = a.byte_of(i, 2);
  a.note(i, "--> Flags");
  a.note(i, "--> Length of trigger packet (in words)", 2);
  a.note(i, "--> Reserved)", 3);
  ++i;
  for (int k = 0; k < 12; ++k) a.note(i++, "--> Expected hash");
  if (trigger != 0) {
    // The trigger covers the three header words plus the target word and any remaining words, so
    // it must be longer than 3. The skip of trigger - 3 starts at the target word.
    need(trigger > 3, "lengthOfTrigger>3");
    uint32_t index = static_cast<uint32_t>(i);
    packet_header(fn, block_size, index, comments, data, context);
    i = index;
    a.note(i, target_text(a.word(i)));
    a.skip(i, trigger - 3);
  }
}

}  // namespace

std::string* VELMAR_COMMON::create_comment_array(uint32_t count) {
  // The array is allocated with new[] and tracked; the caller owns it and must free it through the
  // tracking scheme.
  std::string* comments = new std::string[count];
  VELMAR_TRACK_ARRAY(comments);
  return comments;
}

void VELMAR_COMMON::get_ipc_packet_info(uint32_t packet, std::string& target, std::string& command) {
  // The target comes from bits 12 to 15, and the command from the low 12 bits matched within the
  // category "<target>_IPC_COMMAND". The first match wins, and an unknown target or missing
  // category leaves the command empty.
  target = get_category_enum_name("IPC_TARGET", (packet >> 12) & 0xF, true, "UNKNOWN_TARGET");
  command.clear();
  if (target.rfind("UNKNOWN_TARGET", 0) == 0) return;
  auto it = enum_category_table.find(target + "_IPC_COMMAND");
  if (it == enum_category_table.end()) return;
  for (const auto& entry : it->second) {
    if (entry.second == (packet & 0xFFF)) {
      command = entry.first;
      return;
    }
  }
}

void VELMAR_COMMON::cnoc_packet_header_debug_bitstream(sector_name_fn fn, uint32_t block_size, uint32_t& dw,
                                                       std::string*& comments, const uint8_t* data, void* context) {
  // The header annotator builds its own block_annotation over the same comments array, so the
  // once-per-byte rule also covers the caller's notes.
  block_annotation a(data, comments, block_size);
  uint64_t i = dw;
  // Word 0 of the header holds the source in bits 0 to 3, info in bits 4 to 15, the message in
  // bits 16 to 19, and the sector coordinates above them.
  uint32_t h0 = a.word(i);
  std::string source = get_category_enum_name("IPC_SOURCE", h0 & 0xF);
  std::string message = get_category_enum_name("IPC_MESSAGE", (h0 >> 16) & 0xF);
  uint32_t info = (h0 >> 4) & 0xFFF;
  if (fn == nullptr) {
    a.note(i, MEM_DETAIL::stl_raw_sprintf("--> cnoc_x: %d, cnoc_y: %d, msg:%s, info:%d, source:%s",
                                          (h0 >> 20) & 0x3F, (h0 >> 26) & 0x3F, message.c_str(), info,
                                          source.c_str()));
  } else {
    a.note(i, MEM_DETAIL::stl_raw_sprintf("--> { %s }, msg:%s, info:%d, source:%s",
                                          sector_text(fn, h0, context).c_str(), message.c_str(), info,
                                          source.c_str()));
  }
  ++i;
  uint32_t h1 = a.word(i);
  // Word 1 holds the format in bits 0 to 3, the transfer length in bits 5 to 14 and the address
  // register in bits 16 to 18; word 2 is the address.
  a.note(i, MEM_DETAIL::stl_raw_sprintf("--> addr reg:%d, tlen: %d, operation:%s", (h1 >> 16) & 0x7,
                                        (h1 >> 5) & 0x3FF, get_category_enum_name("IPC_FORMAT", h1 & 0xF).c_str()));
  ++i;
  a.note(i, "--> addr");
  ++i;
  // dw is left three words further on, at the word after the header.
  dw = static_cast<uint32_t>(i);
}

void VELMAR_COMMON::get_action_debug_bitstream(std::string action_string, uint32_t& dw, const uint8_t* data,
                                               std::string*& comments, uint32_t block_size, uint32_t hash_length,
                                               sector_name_fn fn, void* context) {
  VELMAR_CHECK(action_string.size() && comments != nullptr, "action_string.size() && *comments != nullptr");
  // The block is at most 1024 words; a zero hash length would make hash runs meaningless and is
  // refused.
  VELMAR_CHECK_F(data != nullptr && block_size <= kBlockWords && hash_length > 0,
                 "action block: data %s, block size %u words (at most %u), hash length %u words (above 0)",
                 data != nullptr ? "given" : "null", block_size, kBlockWords, hash_length);
  block_annotation a(data, comments, block_size);
  const std::string& name = action_string;
  const uint64_t start = dw;
  uint64_t i = start;
  // The code word is read only to validate its index; the caller writes its name.
  a.word(i);
  ++i;
  uint32_t size = a.word(i);
  // The size is in bytes and covers the code and size words, so it is at least 8 and a whole
  // number of words.
  VELMAR_CHECK((size >= 8) && ((size % 4) == 0), "(size >= 8) && ((size % 4) == 0)");
  ++i;
  // end is the index of the action's last word: start 10 with size 24 gives end 15 and 4 payload
  // words.
  const uint64_t end = start + size / 4 - 1;
  action_walk walk{a, name, data, comments, block_size, hash_length, fn, context,
                   &cnoc_packet_header_debug_bitstream, start, i, size, size / 4 - 2};
  walk.payload();
  // The kind's walk must finish exactly at end, so any disagreement between the size field and the
  // kind's layout stops the dump.
  VELMAR_CHECK_F(walk.i - 1 == end, "get_action_debug_bitstream(%s) - Expect end index %d but found %d", name.c_str(),
                 static_cast<int>(end), static_cast<int>(walk.i - 1));
  // dw is left on the action's last word, and the caller steps past it.
  dw = static_cast<uint32_t>(end);
}

std::string* VELMAR_COMMON::get_action_debug_bitstream(const uint8_t* data, uint32_t hash_length, sector_name_fn fn,
                                                       void* context, bool verbose) {
  VELMAR_CHECK(data != nullptr, "data != NULL");
  // The tracked owner frees the array if any check below fails; only hand_over passes it to the
  // caller.
  velmar::tracked_ptr<std::string[]> owner = velmar::adopt_tracked_array(create_comment_array(_4K_SIZE_));
  std::string* comments = owner.get();
  bool print = verbose && debug_printing();
  uint32_t offset = VELMAR_SETTING_MGR::get_info_offset();
  if (print) ZUL_COMMON_MSG::print_msg(message_kind(2), offset, "New action block");
  block_annotation a(data, comments, kBlockWords);
  uint32_t dw = 0;
  while (true) {
    uint32_t code = a.word(dw);
    // A zero code word ends the action list.
    if (code == 0) break;
    std::string name = get_category_enum_name("ACTION", code, true, "UNKNOWN_ACTION");
    if (print) ZUL_COMMON_MSG::print_msg(message_kind(2), offset + 1, "%s", name.c_str());
    a.note(dw, name);
    bool keys = name == "KEYS_ACTION" || name == "KEY_CHALLENGE_ACTION";
    // Key actions and FIXED_ACTION are accepted only as the block's first action.
    if (keys || name == "FIXED_ACTION") VELMAR_CHECK(dw == 0, "dw == 0");
    get_action_debug_bitstream(name, dw, data, comments, kBlockWords, hash_length, fn, context);
    VELMAR_CHECK(dw < kBlockWords, "dw < (_4K_SIZE_/4)");
    ++dw;
    // A key action ends the list, and so does reaching the last word; everything after the last
    // action must be zero.
    if (keys || dw == kBlockWords) break;
  }
  velmar::byte_cursor in(data, _4K_SIZE_, "action block");
  in.seek(static_cast<size_t>(dw) * 4, "zero tail");
  // Each remaining byte must be zero, with the offset of the first nonzero byte reported.
  while (!in.empty()) {
    size_t at = in.position();
    uint8_t value = in.read_u8("zero tail");
    VELMAR_CHECK_F(value == 0, "Expect data at index %d is 0, but found 0x%02X", static_cast<int>(at), value);
  }
  return velmar::hand_over(owner);
}

namespace {

// Writes text to a dump stream; a short write (full disk, closed stream) is
// an internal error, so a dump cut short never passes as written.
void write_dump_text(FILE* output, const std::string& text) {
  // Nothing is written for an empty dump.
  if (text.empty()) return;
  VELMAR_CHECK_F(std::fwrite(text.data(), 1, text.size(), output) == text.size() && !std::ferror(output),
                 "Failed to write %zu bytes of the debug dump", text.size());
}

// Appends a comment to a dump line. Comment texts can come from the block
// itself (comment actions of an analysed file): control characters are
// written as "\xHH" so that a comment never breaks the one-line-per-word form.
void append_comment_text(std::string& line, const std::string& comment) {
  for (char c : comment) {
    const auto u = static_cast<unsigned char>(c);
    // Control bytes and DEL are escaped, so a newline in a comment shows as "\x0A".
    if (u < 0x20 || u == 0x7F) {
      line += MEM_DETAIL::stl_raw_sprintf("\\x%02X", u);
    } else {
      line += c;
    }
  }
}

}  // namespace

void VELMAR_COMMON::print_debug_bitstream(FILE* output, const std::string* comments, uint32_t block_size,
                                          const uint8_t* data, std::string block_info, bool bit_mode) {
  if (bit_mode) {
    // In bit mode the array has one comment per bit of the 4 KB block (32768 entries); otherwise
    // it has one per byte.
    VELMAR_CHECK(output != nullptr && block_size == (_4K_SIZE_ * 8) && data != nullptr && block_info.size(),
                 "output != NULL && block_size == (_4K_SIZE_ * 8) && data != NULL && block_info.size()");
  } else {
    VELMAR_CHECK(output != nullptr && block_size == _4K_SIZE_ && data != nullptr && block_info.size(),
                 "output != NULL && block_size == _4K_SIZE_ && data != NULL && block_info.size()");
  }
  // One output line per 32-bit word: 4 byte entries, or 32 bit entries.
  const uint32_t per_line = bit_mode ? 32 : 4;
  const uint32_t per_byte = bit_mode ? 8 : 1;
  std::string text;
  text.reserve(_4K_SIZE_ * 12);
  std::string hex;
  std::string comment;
  for (uint32_t i = 0; i < block_size; ++i) {
    if (comments != nullptr && !comments[i].empty()) {
      // Several comments falling within one word are joined with " + ".
      if (comment.empty()) {
        comment = comments[i];
      } else {
        comment += " + ";
        comment += comments[i];
      }
    }
    if ((i + 1) % per_byte == 0) {
      // The same byte in both modes: bits are taken least significant first.
      hex.insert(0, MEM_DETAIL::stl_raw_sprintf("%02X", data[i / per_byte]));
    }
    if ((i + 1) % per_line == 0) {
      text += hex;
      if (!comment.empty()) {
        text += " // ";
        append_comment_text(text, comment);
      }
      // Only the first line carries the block information, after an empty "//" when that line has
      // no comment.
      if (i + 1 == per_line) {
        if (comment.empty()) text += " //";
        text += " { " + block_info + " }";
      }
      text += "\n";
      hex.clear();
      comment.clear();
    }
  }
  write_dump_text(output, text);
}

uint32_t VELMAR_COMMON::get_hash_block_debug_bitstream(std::string** comments, uint32_t block_size,
                                                       const uint8_t* data, uint32_t hash_byte_size) {
  using MEM_DETAIL::stl_raw_sprintf;
  VELMAR_CHECK(block_size == _4K_SIZE_, "block_size == _4K_SIZE_");
  // The caller's pointer must start out null, because it receives the new array only when every
  // check below passes.
  VELMAR_CHECK(comments != nullptr && *comments == nullptr, "comments != NULL && * comments == NULL");
  VELMAR_CHECK(data != nullptr && hash_byte_size > 0, "data != NULL && hash_byte_size > 0");
  // The array reaches the caller only with a whole check: a refused block frees it.
  velmar::tracked_ptr<std::string[]> owner = velmar::adopt_tracked_array(create_comment_array(_4K_SIZE_));
  std::string* out = owner.get();
  velmar::byte_cursor in(data, _4K_SIZE_, "hash block");
  // The 16-byte header holds four words: type, total size in bytes including the header, hash
  // count, and route count.
  uint32_t type = in.read_u32("type");
  uint32_t size = in.read_u32("size");
  uint32_t count = in.read_u32("count");
  uint32_t routes = in.read_u32("routes");
  VELMAR_CHECK(type == 1, "type == 1");
  VELMAR_CHECK(size > 16 && size <= _4K_SIZE_, "size > 16 && size <= _4K_SIZE_");
  VELMAR_CHECK(count > 0, "count > 0");
  // Routing data takes one word per 16 routes. For example, 20 routes take 8 bytes; with 2 hashes
  // of 48 bytes the size must be 16 + 96 + 8 = 120.
  uint64_t routing_data_byte = (uint64_t(routes) + 15) / 16 * 4;
  uint64_t raw_hash_size = size - 16;
  VELMAR_CHECK(raw_hash_size >= routing_data_byte && ((raw_hash_size - routing_data_byte) % hash_byte_size) == 0,
               "((raw_hash_size - routing_data_byte) % hash_byte_size) == 0");
  VELMAR_CHECK(((raw_hash_size - routing_data_byte) / hash_byte_size) == count,
               "((raw_hash_size - routing_data_byte)/ hash_byte_size) == count");
  // Comments are placed at the byte offsets of the count and route words; the type and size words
  // get none.
  out[8] = stl_raw_sprintf("Number of hashes %d", count);
  out[12] = stl_raw_sprintf("Number of data routing %d", routes);
  // Hash k starts at byte 16 + k * hash_byte_size; the size checks above keep every such offset
  // inside the block.
  for (uint32_t k = 0; k < count; ++k) out[16 + k * hash_byte_size] = stl_raw_sprintf("Hash #%d", k);
  // Routes of a block without routing data would start at the block's end.
  if (16 + uint64_t(count) * hash_byte_size < _4K_SIZE_) out[16 + count * hash_byte_size] = "Routes";
  *comments = velmar::hand_over(owner);
  return count;
}

// Walks the block's actions by their size words and returns the firmware named by a name-hash
// comment; with several, the last one wins, and with none the result is an empty string.
std::string VELMAR_COMMON::search_firmware_name(const uint8_t* data, uint32_t data_size) {
  VELMAR_CHECK(data != nullptr && data_size == _4K_SIZE_, "data != NULL && data_size == _4K_SIZE_");
  std::string result;
  velmar::byte_cursor in(data, _4K_SIZE_, "action block");
  uint32_t byte = 0;
  while (true) {
    in.seek(byte, "action code");
    uint32_t code = in.read_u32("action code");
    if (code == 0) break;
    // The size word must also lie inside the block before it is read.
    VELMAR_CHECK((byte + 4) < _4K_SIZE_, "(byte + 4) < _4K_SIZE_");
    uint32_t size = in.read_u32("action size");
    // The action's end is summed in 64 bits and must not pass the block end.
    VELMAR_CHECK(size >= 8 && (size % 4) == 0 && (uint64_t(byte) + size) <= _4K_SIZE_,
                 "size >= 8 && (size % 4) == 0 && (byte + size) <= _4K_SIZE_");
    std::string name = get_category_enum_name("ACTION", code, true, "UNKNOWN_ACTION");
    if (name == "COMMENT_ACTION") {
      VELMAR_CHECK(size >= 12, "size >= 12");
      // The comment text is taken as a bounded span of the action's payload.
      const uint8_t* text_data = in.take(size - 8, "comment text");
      // A whole-block comment that opens with the data-information tag is not searched for a name.
      if (!(size == _4K_SIZE_ && starts_with_data_info_tag(text_data, size - 8))) {
        std::string text = ZUL_COMMON::get_null_termination_string(text_data, size - 8);
        if (text.size() == kNameHashTextSize && text.rfind(kNameHashPrefix, 0) == 0) {
          result = VELMAR_COMMON_FIRMWARE::get_firmware_from_hashname(text.substr(9));
        }
      }
    }
    byte += size;
    // Actions that exactly fill the block leave no tail to check.
    if (byte == _4K_SIZE_) return result;
  }
  // After the zero code word, every remaining byte of the block must be zero.
  for (uint32_t k = byte; k < _4K_SIZE_; ++k) {
    VELMAR_CHECK_F(data[k] == 0, "Expect data at index %d is 0, but found 0x%02X", static_cast<int>(k), data[k]);
  }
  return result;
}
