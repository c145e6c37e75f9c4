// velmar_common: the common helpers of the library shared by every component:
// the message function, the category lookups that turn action, IPC, pin and
// other names into their codes and back, the label-expression checks and
// choice conversions, the 4 KB block stamps (CRC-32 and the main descriptor's
// keyed hash), bit copies, small numeric helpers and the input file stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ios>
#include <string>
#include <utility>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/core/velmar_tables.h"
#include "zul_common_xml_export.h"

// Block sizes of bitstream data.
inline constexpr uint32_t _4K_SIZE_ = 4096;
inline constexpr uint32_t _2K_SIZE_ = 2048;

namespace velmar {
// The tag that opens the payload of the 4 KB encryption-data-information
// comment (record 6 of encoded table 2, used as stored): the assembler writes
// it and the dumps recognise the block by it.
const char* encryption_data_info_tag();
}  // namespace velmar

// Appends a message to the caller's vector (when given) and, in stand-alone
// mode, prints it (unless indentation is 0xFFFFFFFF): information (type 0) at
// the caller's indentation plus the settings' information offset, warnings
// (type 1) at indentation 0. A type above 1 is an internal error.
void record_message(std::vector<VELMAR_MSG>* list, uint8_t type, uint32_t indentation, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// ---------------------------------------------------------------------------
// Category lookups over enum_category_table (velmar_tables.h).

// Code of the first entry of the category whose name equals `name` exactly.
// An unknown category is always an internal error. A missing name is an
// internal error unless allow_missing is set; then the answer is 0 and, with
// a found flag, the flag is cleared; without one the warning is printed (in
// stand-alone mode) and a notification is recorded (in every mode).
uint32_t get_enum_from_string(const std::string& category, const std::string& name, bool allow_missing = false,
                              bool* found = nullptr);
// The same lookup under the name the action encoders, the assembler and the
// encryption code call it by.
inline uint32_t get_category_enum_value(const std::string& category, const std::string& name,
                                        bool allow_missing = false, bool* found = nullptr) {
  return get_enum_from_string(category, name, allow_missing, found);
}
// Code, in the category, of the name of a description enumeration value.
uint32_t get_category_enum_value_by_xml_enum(const std::string& category, ZUL_COMMON_XML_ENUM value,
                                             bool allow_missing = false);
// Name of the first entry of the category with the code. An unknown code is
// an internal error unless allow_unknown is set; then "<default> { d or 0xX }",
// or "Unknown { d  or 0xX }" without a default name.
std::string get_category_enum_name(const std::string& category, uint32_t code, bool allow_unknown = false,
                                   const std::string& default_name = "");
// The category's names for messages: "A", "B" or "C" (quotes included).
std::string get_category_name_list(const std::string& category);
// Name (OR, AND, XOR, NOR, NAND, XNOR, EQ) of a SOF_OPERATION code into
// `name`; returns an error text (empty on success).
std::string get_sof_operation_string(uint32_t operation, std::string& name);

// ---------------------------------------------------------------------------
// Label expressions: labels joined by "|" "&" "^" (and after normalising "!"
// "%" "*" for "~|" "~&" "~^"), "~" negating a label or bracket group. Each
// check returns an error text: empty when the text is acceptable, otherwise
// one starting "ERROR: ".

// Checks characters and spacing; on success replaces `expression` with its
// normalised form (no blanks, redundant outer brackets removed, NOR, NAND and
// XNOR as single characters). On an error the expression is left unchanged.
std::string check_label_expression_characters(std::string& expression);
// Splits bracket groups out, innermost and leftmost first: each group's inner
// text is appended to `original`, its reference "#n" to `replacement`, and the
// group is replaced by the reference in `expression`. Then the remaining
// expression and every group are checked as flat pieces.
std::string split_label_expression_brackets(std::string& expression, std::vector<std::string>& original,
                                            std::vector<std::string>& replacement);
// Checks one bracket-free piece: labels and operators alternate, "~" only
// starts a label, a group reference "#n" only starts a (negated) label.
std::string check_flat_label_expression(const std::string& piece);

// ---------------------------------------------------------------------------
// The named arguments of one run (firmware id and version, JTAG id and mask,
// index-size overrides, ...): (name, value) pairs searched front to back by
// exact name. Every name is entered when the list is made; an empty value
// means the argument is not given. Asking for a name the list lacks is an
// internal error, so a misspelt name never passes for "not given".
struct VELMAR_EXPORT VELMAR_CMD_ARG {
  // One pair per name, each with an empty value; an empty list is an internal error.
  explicit VELMAR_CMD_ARG(std::vector<std::string> arg_strings);
  // Gives an existing name its value (names are never added).
  void set_argument_value(std::string arg, std::string value);
  // A copy of the value of the name.
  std::string get_argument_value(std::string arg) const;
  // True when the name's value is not empty.
  bool has_argument_value(std::string arg) const;

  std::vector<std::pair<std::string, std::string>> args;
};

// ---------------------------------------------------------------------------
// Zero tests of design-image data.

// True when every byte is zero; a null pointer or a zero size is an internal error.
bool is_all_zero_bytes(const uint8_t* ptr, uint32_t byte_size);
// True when `frame_count` columns of `col_byte_per_frame` bytes are all zero:
// the first starts at `byte0`, each further one `stride` bytes lower. Stops
// at the first non-zero column; a column outside the buffer of `size` bytes
// is an internal error.
bool is_zero_frame_column(const uint8_t* buffer, uint32_t byte0, uint32_t col_byte_per_frame, uint32_t stride,
                          uint32_t frame_count, uint32_t size);

// ---------------------------------------------------------------------------
// The suite's input file stream (twin of std::vantor_ofstream): opens a file
// for reading by its full path.
namespace std {
class VELMAR_EXPORT vantor_ifstream : public std::ifstream {
 public:
  vantor_ifstream() = default;
  // Opens `path` (made absolute) with `mode` plus the input bit. Does nothing
  // when a file is already open; success clears the state, failure sets the
  // fail bit. `share` is the sharing flag, which only the suite's Windows
  // build uses.
  void open(const std::string& path, std::ios_base::openmode mode = std::ios_base::in, int share = 0);
};
}  // namespace std

// ---------------------------------------------------------------------------
// Static helpers exported to the suite's other modules.
class VELMAR_EXPORT VELMAR_COMMON {
 public:
  VELMAR_COMMON() = delete;

  // ----- names ---------------------------------------------------------------
  // The description enumeration value named exactly `name`; an empty or
  // unknown name (and the end marker "_MAX__") is an internal error.
  static ZUL_COMMON_XML_ENUM get_string_xml_enum(const std::string& name);
  // Short kind of a sector for messages ("SECTOR", "IO", "UIB", "DIB" or
  // "AIB"), from sub_type unless it is 0, else from type. The caller's file
  // and line appear only in the error text.
  static std::string get_sector_cnt_type_string(ZUL_COMMON_XML_ENUM type, ZUL_COMMON_XML_ENUM sub_type,
                                                const std::string& file, unsigned long line);

  // ----- label expressions and choices -------------------------------------
  // Checks the bracket nesting; when the whole text is one bracket group its
  // enclosing brackets are removed, repeatedly. Returns an error text.
  static std::string check_bracket_level(std::string& text);
  // Index of `input` among at least two choices (upper-cased first unless
  // case_sensitive); no match is an internal error naming the caller's file and line.
  static unsigned long convert_string_to_linear_index(bool case_sensitive, const std::string& file,
                                                      unsigned long line, const std::string& input,
                                                      const std::vector<std::string>& choices);
  // Mask with bit i set for each "|"-separated name of `input` at index i of
  // the choices (at most 64 choices).
  static uint64_t convert_string_to_bit_index(bool case_sensitive, const std::string& file, unsigned long line,
                                              const std::string& input, const std::vector<std::string>& choices);

  // ----- 4 KB block stamps ---------------------------------------------------
  // Fills `key` with the `size` bytes of an installation setting that holds
  // 2 x size hexadecimal digits (velmar.ini or an override); an unset or
  // malformed setting is an internal error naming it. The caller wipes the key.
  static void get_installation_key(const char* setting, uint8_t* key, uint32_t size);
  // New 32-byte array (caller frees with delete[]): HMAC-SHA256 of bytes 0 to
  // 2991 of a main descriptor under the installation's keyed-hash key
  // (configuration variable VELMAR_KEYED_HASH_KEY, 64 hex digits).
  static uint8_t* calculate_keyed_hash(const uint8_t* block);
  // True when bytes 2992 to 3023 of the block hold its keyed hash.
  static bool verify_keyed_hash(const uint8_t* block);
  // Copies each patch (offset, size, data) into the 4 KB block, renews the
  // keyed hash when forced or when it verified before the patches, and
  // writes the block's CRC-32 at 4092.
  static void update_block_with_crc(uint8_t*& block, std::vector<uint32_t> update_index,
                                    std::vector<uint32_t> update_size, std::vector<uint8_t*> update_data,
                                    bool force);
  // Stamps a signature block: SHA-384 of the 4096-byte main descriptor (when
  // given) at 0 to 47, the entry count (when not 0) at 3840, the CRC-32 at
  // 4092. `index` only names the descriptor in the progress message.
  static void update_signature_block(const uint8_t* main_descriptor, uint8_t* signature_block, uint32_t index,
                                     std::vector<uint32_t> entries);

  // ----- bits and numbers ----------------------------------------------------
  // Bit k of a buffer is bit k % 8 of byte k / 8. Copies `size` bits of `src`
  // from bit src_index upward into `dst` from bit dst_index upward.
  static void copy_bits(uint32_t src, uint32_t src_index, uint8_t* dst, uint32_t dst_index, uint32_t size);
  // Copies `count` bits between buffers of src_size and dst_size bytes; both
  // ranges must lie inside their buffers.
  static void copy_bits(const uint8_t* src, uint32_t src_index, uint8_t* dst, uint32_t dst_index, uint32_t count,
                        uint32_t src_size, uint32_t dst_size);
  // a * b modulo 2^32 (a clock and a time times 1000); the mode is not used.
  static uint32_t calculate_clock_cycle(uint32_t a, uint32_t b, uint8_t mode);
  // b / a rounded up (mode 0), half up (mode 1) or down (other modes); a must not be 0.
  static uint32_t calculate_microseconds(uint32_t a, uint32_t b, uint8_t mode);
  // SHA-256 of the bytes as hexadecimal text (upper-case letters when asked).
  static std::string get_block_sha256_string(const uint8_t* data, uint32_t length, bool upper_case);

  // ----- debug dumps of 4 KB blocks ----------------------------------------
  // Defined in bitstream/velmar_common_annotator.cpp, with the bitstream role
  // (they name firmware through the device layer): callable from the
  // bitstream role and above only.
  // Turns a CNOC address (x, y) into a sector text for the dumps; the context
  // is passed through unread.
  using sector_name_fn = std::string (*)(uint16_t cnoc_x, uint16_t cnoc_y, void* context);

  // New array of `count` empty comments, registered in the memory tracker as
  // an array; the caller unregisters it and frees it with delete[].
  static std::string* create_comment_array(uint32_t count);
  // Annotates one 4096-byte action block: a new comment array (one text per
  // byte, see create_comment_array) with each action's name at its first byte
  // and a description at each payload word it knows. The block's structure is
  // checked on the way; a damaged block is an internal error. `hash_length`
  // is the digest length in words (8 or 12).
  static std::string* get_action_debug_bitstream(const uint8_t* data, uint32_t hash_length, sector_name_fn fn,
                                                 void* context, bool verbose);
  // Annotates one action: `dw` comes in on the action's code word and leaves
  // on its last word. `block_size` is the block size in words.
  static void get_action_debug_bitstream(std::string action_string, uint32_t& dw, const uint8_t* data,
                                         std::string*& comments, uint32_t block_size, uint32_t hash_length,
                                         sector_name_fn fn, void* context);
  // Target (IPC_TARGET name of bits 12..15) and command (the name of bits
  // 0..11 in "<target>_IPC_COMMAND", empty when unknown) of an IPC packet word.
  static void get_ipc_packet_info(uint32_t packet, std::string& target, std::string& command);
  // Writes one block as 1024 text lines: each word's value as eight hex
  // digits, then " // " and the comments of its bytes (or bits in bit mode)
  // joined by " + ", and the block information on the first line. A failed
  // write is an internal error.
  static void print_debug_bitstream(FILE* output, const std::string* comments, uint32_t block_size,
                                    const uint8_t* data, std::string block_info, bool bit_mode);
  // Comments of a 4 KB hash block into a new array stored in `*comments`
  // (which must be null); returns the number of digests.
  static uint32_t get_hash_block_debug_bitstream(std::string** comments, uint32_t block_size, const uint8_t* data,
                                                 uint32_t hash_byte_size);
  // The firmware named by the last 73-character "NameHash:" comment of an
  // action block, or "".
  static std::string search_firmware_name(const uint8_t* data, uint32_t data_size);

 private:
  static unsigned long find_string_to_linear_index(bool case_sensitive, const std::string& file, unsigned long line,
                                                   const std::string& input, const std::vector<std::string>& choices);
  // Annotates the three words of a CNOC packet header from `dw`; leaves `dw`
  // on the word after them.
  static void cnoc_packet_header_debug_bitstream(sector_name_fn fn, uint32_t block_size, uint32_t& dw,
                                                 std::string*& comments, const uint8_t* data, void* context);
};
