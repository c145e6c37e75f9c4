// zul_common: our stand-in of the suite's common library (messages, strings,
// numbers and hex, paths and files, digests and CRCs, installation folders,
// the parts database, zip archives, encoded data, numbered settings, thread
// slots). The XML description layer has its own header, zul_common_xml.h.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "wux_export.h"

struct THR_THREAD_STRUCT;

// ---------------------------------------------------------------------------
// Messages.
// Kinds: 0 information, 1 warning, 2 leak report / debug line, 3 error, and
// 5, 6, 7 for 1, 2, 3 in unit-test mode. Information and debug lines are
// indented by two blanks per level. Errors go to standard error, the rest to
// standard output, unless a capture list is installed (tests), which then
// receives every message instead. A program that keeps its standard output
// for its answers sends every line to standard error (set_log_to_stderr); a
// host that shows the log its own way (which lines, how often) installs a
// sink instead, which receives every line that would be written.
struct ZUL_COMMON_MSG_RECORD {
  uint32_t kind;
  uint32_t indentation;
  std::string text;
};

class WUX_EXPORT ZUL_COMMON_MSG {
 public:
  static void print_msg(uint32_t kind, uint32_t indentation, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  static void vprint_msg(uint32_t kind, uint32_t indentation, const char* format, va_list args)
      __attribute__((format(printf, 3, 0)));
  // Installs (or with null removes) the capture list; returns the previous one.
  static std::vector<ZUL_COMMON_MSG_RECORD>* set_capture(std::vector<ZUL_COMMON_MSG_RECORD>* capture);
  // The line as printed for a message (prefix and indentation included).
  static std::string format_line(uint32_t kind, uint32_t indentation, const std::string& text);
  // A line the library writes to the console as it stands: no prefix, never
  // into the capture list, on standard output unless the log goes to
  // standard error. `kind` says what it is to a sink and how it counts for
  // the warning count (0 information, 1 warning, 3 error).
  static void print_plain(uint32_t kind, const std::string& line);
  // Every printed line to standard error (on), or errors only (off, the default).
  static void set_log_to_stderr(bool on);
  // Receives a line as it would be written (prefix and indentation included,
  // no line end) with its kind.
  using sink = void (*)(uint32_t kind, const std::string& line);
  // Installs (or with null removes) the sink: every line that would be
  // written (messages that no capture list takes, and console lines) goes to
  // it instead, whatever set_log_to_stderr says; the warning
  // count still counts them. Lines reach it one at a time, in the order they
  // were printed, from whichever thread printed them (never two at once; a
  // sink must not print through these calls). Returns the previous sink.
  static sink set_sink(sink to);
  // The warnings met since the process began (kinds 1 and 5, printed,
  // held back or captured alike).
  static uint64_t get_warning_count();
};

// Address groups of notifications (their members belong to the mail service).
enum ZUL_COMMON_INI_EMAIL_ADDR_ENUM : uint32_t {
  ZUL_COMMON_INI_EMAIL_ADDR_ENUM_DEVELOPERS = 0,
};

// A notification as recorded by send_auto_email_file; nothing is ever sent.
struct ZUL_COMMON_NOTIFICATION {
  std::vector<ZUL_COMMON_INI_EMAIL_ADDR_ENUM> recipients;
  std::string subject;
  std::string body;
};

// ---------------------------------------------------------------------------
// The option tree: a message in protocol-buffer text form as a tree of named
// nodes, which the option editor changes by field path. A node is a message
// (children, no value) or a field (its value token as the text form writes it:
// a number, an enumeration name, true/false or a quoted string). Deleting a
// node deletes its children, last first.
struct ZUL_PROTOBUF {
  ZUL_PROTOBUF() = default;
  ~ZUL_PROTOBUF();
  ZUL_PROTOBUF(const ZUL_PROTOBUF&) = delete;
  ZUL_PROTOBUF& operator=(const ZUL_PROTOBUF&) = delete;

  std::string name;  // field name; empty for the root
  std::string value;
  bool is_message = false;
  std::vector<ZUL_PROTOBUF*> children;  // owned, in text order
};

// The members marked WUX_EXPORT are those the stand-alone program calls
// through the shared module; the rest stay inside it.
class ZUL_COMMON {
 public:
  // ----- notifications -----------------------------------------------------
  // Records the notification (see get_notifications); no mail leaves the
  // process. When it cannot be recorded, `failure` (may be null) says why.
  static bool send_auto_email_file(const std::vector<ZUL_COMMON_INI_EMAIL_ADDR_ENUM>& recipients,
                                   const std::string& subject, const std::string& body, bool flag,
                                   const std::string& attachment, const std::vector<std::string>& cc,
                                   const std::vector<std::string>& bcc, std::string* failure = nullptr);
  static std::vector<ZUL_COMMON_NOTIFICATION> get_notifications();
  static void clear_notifications();

  // ----- paths and files ---------------------------------------------------
  // Base file name of a path ('/' or '\\' separators).
  static std::string get_filename(const std::string& path);
  // Extension with its dot (".rbf"), as stored; empty when there is none.
  WUX_EXPORT static std::string get_extension(const std::string& path);
  // 1-based index of the first extension the name ends with, ignoring case; 0 when none.
  WUX_EXPORT static uint32_t match_extension(const std::string& name, const std::vector<std::string>& extensions);
  // The path with old_extension (ignoring case) replaced by new_extension; when the
  // path does not end with old_extension, new_extension is appended.
  WUX_EXPORT static std::string change_extension(const std::string& path, const std::string& old_extension,
                                                 const std::string& new_extension);
  // Turns '\\' separators into '/', in place.
  static void change_folder_slash(std::string& path);
  // Creates every missing folder of the path's folder part (a path ending in a
  // separator is a folder itself); true when the folder exists afterwards.
  static bool create_folder(const std::string& path);
  // The largest file the whole-file readers below take: their sizes are 32 bits.
  static constexpr uint64_t kMaxInputFileSize = 0xFFFFFFFF;
  // Reads a whole file into a new[] array (caller frees); null and size 0 when
  // unreadable or empty. Only a regular file of at most kMaxInputFileSize
  // bytes is read (a FIFO is never waited on).
  static uint8_t* zul_open_input_bin_file(const std::string& path, uint32_t& size);
  // The same within the format's own bound (`max_size`, at most
  // kMaxInputFileSize), checked from the file's size before a byte is read.
  // A file that cannot be read gives null with the reason in `error`, one line
  // naming the file as `what` ("design image \"x\" is a directory", see
  // FIO_FILE_SYSTEM::read_file); an empty file gives null with no reason.
  static uint8_t* zul_open_input_bin_file(const std::string& path, uint32_t& size, uint64_t max_size,
                                          const std::string& what, std::string& error);
  // Reads a debug text dump (".dat": one line per 32-bit word, its eight hex
  // digits most significant first, then optional "//" comments) back into
  // bytes, each word stored little-endian. Blank lines are skipped. Returns a
  // new[] array (caller frees); null and size 0 when the file cannot be read,
  // holds no word, or has a line that does not start with eight hex digits.
  // Only a regular file of at most kMaxInputFileSize bytes is read; why one is
  // not goes to `error` when given (empty for a file that reads but is no dump).
  static uint8_t* convert_dat_to_rbf(const std::string& path, uint32_t& size, std::string* error = nullptr);
  // Reads a sector data file into a new[] array (caller frees) and its bit
  // count; null and 0 when the file cannot be read or is malformed.
  // Binary form: the file's bytes, 8 bits each. Text form: lines of one
  // 32-bit word each (eight hex digits, most significant first, optional
  // "0x" before them and "//" comments after), stored little-endian, 32 bits
  // each; lines starting with "//" and blank lines are skipped. Only a
  // regular file of at most kMaxInputFileSize bytes is read; why one is not
  // goes to `error` when given.
  static uint8_t* parse_icd_file(const std::string& path, bool binary, uint32_t& bit_count,
                                 std::string* error = nullptr);
  // Writes bytes as the text form of parse_icd_file (one word a line, the
  // last padded with zeros); false when the file cannot be written, which
  // then keeps what it held (the file is replaced in one step).
  static bool print_bin_text_file(const std::string& path, const uint8_t* data, uint32_t size);
  // Reads a text file's lines (line ends removed). skip_empty drops empty lines,
  // trim trims blanks. False when the file cannot be read.
  static bool zul_open_input_file(const std::string& path, std::vector<std::string>& lines, uint32_t flags = 0,
                                  bool skip_empty = false, bool trim = true);
  // Installation folders, ending with a separator.
  static std::string zul_get_common_programmer();
  static std::string zul_get_unshipped_programmer(bool flag = false);
  // Path of the parts database (<module folder>/zul_parts.txt); empty when absent.
  static std::string zul_try_get_zul_parts(bool flag = false);
  // Whole parts database in a new[] array (caller frees); null when unreadable.
  static uint8_t* read_zul_parts(const std::string& path, uint32_t& size);
  // The patch log: a host-set list of (key, value) lines; a key the list lacks is
  // looked up once in the configuration store. True and the value when the key is found.
  static bool check_patch_log(const std::string& key, uint32_t index, bool flag, std::string* value, uint32_t* count);
  static void set_patch_log(const std::vector<std::pair<std::string, std::string>>& entries);

  // ----- the option tree ---------------------------------------------------
  // A new tree (the caller deletes it) of a message's text form; null, with
  // the reason in `error` when given, when the text is not well formed.
  static ZUL_PROTOBUF* convert_string_to_zul_protobuf(const std::string& text, std::string* error = nullptr);
  // Applies one override "path=value" to the tree. The path names fields
  // from the root, separated by ".", each optionally indexed among fields of
  // the same name ("pinmux[4].usage", counted from 0; the first without an
  // index). The field must exist and hold a value; the value is one token
  // (quoted anew when the field holds a string). Gives the option path and
  // the value; false with a reason when the override cannot be applied.
  static bool overwrite_zul_protobuf(ZUL_PROTOBUF* tree, const std::string& text, std::string& option,
                                     std::string& value, std::string& reason);
  // The text form of a tree; returns an error text (empty on success).
  static std::string convert_zul_protobuf_to_string(const ZUL_PROTOBUF* tree, std::string& text);

  // ----- strings -------------------------------------------------------------
  // Splits at the delimiter; trims blanks around pieces when trim is true and
  // drops empty pieces unless keep_empty is true. At most max_count pieces (the
  // last takes the rest).
  static std::vector<std::string> split_string(const std::string& text, const std::string& delimiter, bool trim = true,
                                               bool keep_empty = false, uint32_t max_count = 0xFFFFFFFF,
                                               const std::vector<std::string>& ignore = {},
                                               const std::string& comment = "", bool flag = true);
  // Flag true: exact comparison; false: ASCII case ignored.
  WUX_EXPORT static bool compare_string(const std::string& a, const std::string& b, bool exact = false);
  // True when the text equals an entry of the list (same rule as compare_string).
  WUX_EXPORT static bool compare_strings(const std::string& text, const std::vector<std::string>& list, bool exact = false);
  // The bytes up to the first zero byte, at most max_size of them.
  static std::string get_null_termination_string(const uint8_t* data, uint32_t max_size);
  static std::string get_null_termination_string(const char* data, uint32_t max_size);
  // The text without blanks at both ends and without a trailing comment that starts with the marker.
  static std::string get_rid_header_and_trailer_white_space_and_comment(const std::string& text,
                                                                         const std::string& comment_marker);

  // ----- numbers and hex ---------------------------------------------------
  // Decimal, or hexadecimal with 0x/0X when hex_allowed; the whole text must be the number.
  WUX_EXPORT static uint32_t convert_string_to_dword(const std::string& text, bool hex_allowed, bool& ok,
                                                     std::string* error = nullptr, bool report = false);
  static uint64_t convert_string_to_qword(const std::string& text, bool hex_allowed, bool& ok,
                                          std::string* error = nullptr, bool report = false);
  // Numbers separated by blanks, commas or semicolons, gathered in groups of group_size.
  // False when a number does not convert or the last group is short.
  static bool get_dword_groups(const std::string& text, uint32_t group_size, std::vector<std::vector<uint32_t>>& groups);
  // Hex text (optional 0x, either case) to a new[] array (caller frees). byte_count
  // 0xFFFFFFFF takes every digit; otherwise the text must hold exactly 2 * byte_count
  // digits. Null on failure. out_size receives the byte count when given.
  static uint8_t* convert_standard_hex_string_to_byte_array(const std::string& text, uint32_t byte_count,
                                                            uint32_t* out_size = nullptr, bool reverse = false,
                                                            std::string* error = nullptr);
  // Bytes to hex text, two digits per byte; upper_case selects the letter case,
  // reverse writes the last byte first.
  static std::string convert_byte_array_to_standard_hex_string(const uint8_t* data, uint32_t size, bool upper_case,
                                                               bool reverse = false);
  // Bytes to hex text; with_prefix adds "0x", upper_case as above.
  static std::string convert_byte_array_to_hex_string(const uint8_t* data, uint32_t size, bool with_prefix,
                                                      bool upper_case);
  // Value as hex text of at least `digits` digits (upper case); with_prefix adds "0x".
  static std::string convert_dword_to_hex_string(uint32_t value, uint32_t digits, bool with_prefix);

  // ----- digests and CRCs (thread-safe) -------------------------------------
  // Each returns a new[] array the caller frees (32, 48, 64 and 32 bytes).
  static uint8_t* get_block_sha256(const uint8_t* data, uint64_t size);
  static uint8_t* get_block_sha384(const uint8_t* data, uint64_t size);
  static uint8_t* get_block_sha512(const uint8_t* data, uint64_t size);
  // Digest of digest_size bytes: 32 SHA-256, 48 SHA-384, 64 SHA-512; null for any other size.
  static uint8_t* get_block_sha(const uint8_t* data, uint64_t size, uint32_t digest_size);
  static uint8_t* get_block_hmac256(const uint8_t* data, uint64_t size, const uint8_t* key, uint32_t key_size);
  // CRC-32 over bit_count bits starting at first_bit, most significant bit of
  // each byte first, no reflection; returns the register without a final XOR
  // (final_flag is accepted for the suite's signature).
  static uint32_t msb_calculate_crc32(const uint8_t* data, uint64_t first_bit, uint64_t bit_count, uint32_t init,
                                      uint32_t poly, bool final_flag);
  // Reflected CRC-32 over bit_count bits starting at first_bit, least
  // significant bit of each byte first; `poly` is given in normal form
  // (0x04C11DB7 for the common CRC-32) and reflected here. The result is
  // complemented when `complement` is set; final_flag is accepted for the
  // suite's signature, as msb_calculate_crc32's. With init 0xFFFFFFFF, whole
  // bytes and complement true it equals zlib's crc32.
  static uint32_t lsb_calculate_crc32(const uint8_t* data, uint64_t first_bit, uint64_t bit_count, uint32_t init,
                                      uint32_t poly, bool complement, bool final_flag);
  // CRC-16 with polynomial 0x1021, most significant bit first, continued from
  // `running`, complemented when asked. The table argument is ignored.
  static uint16_t calculate_sof_crc16(const uint8_t* data, uint64_t size, uint16_t running, bool complement,
                                      const uint16_t* table = nullptr);

  // ----- machine, time, randomness ------------------------------------------
  static uint32_t get_random_dword(bool flag = false);
  // Nanoseconds of a monotonic clock.
  static uint64_t get_nano_time();
  // A new[] array of 16 bytes that identify this machine (caller frees).
  static uint8_t* get_unique_info(bool flag = false);
  // Normalises a thread count in place: 0 becomes the number of cores, and
  // counts are capped at 64. `flag` is accepted for the suite's signature.
  static void get_thread_count(uint32_t& thread_count, bool flag = true);

  // ----- versions --------------------------------------------------------------
  // Packed suite version of this build: major << 24 | minor << 20 | update << 16.
  static uint32_t get_keldran_full_version();
  // "major.minor.update" of a packed version.
  static std::string get_keldran_full_version_string(uint32_t version);
  // Packs a version text "major.minor[.update]" as major << 24 | minor << 20 | update << 16.
  static uint32_t get_keldran_version(const std::string& text);

  // ----- compression -------------------------------------------------------------
  // zlib-compresses a buffer into a new[] array (caller frees); null on failure.
  static uint8_t* zlib_compress(const uint8_t* data, uint32_t size, uint32_t& compressed_size, int level);
};

// ---------------------------------------------------------------------------
// Zip archives (read only, over libzip).
struct ZUL_COMMON_ZIP_FILE {
  std::string name;
  uint32_t size = 0;
  uint8_t* data = nullptr;  // owned; freed by ZUL_COMMON_ZIP::delete_files or the destructor
  ZUL_COMMON_ZIP_FILE() = default;
  explicit ZUL_COMMON_ZIP_FILE(const std::string& entry_name) : name(entry_name) {}
  ~ZUL_COMMON_ZIP_FILE() { delete[] data; }
  ZUL_COMMON_ZIP_FILE(const ZUL_COMMON_ZIP_FILE&) = delete;
  ZUL_COMMON_ZIP_FILE& operator=(const ZUL_COMMON_ZIP_FILE&) = delete;
};

// An entry is refused (with an error text naming archive and entry) when its
// data do not give the CRC the archive carries, when they are shorter or
// longer than its header says, or when that size is above 256 MiB.
class ZUL_COMMON_ZIP {
 public:
  // The largest archive opened, and the largest entry served: firmware
  // archives hold a few MB. A larger archive is refused from its size, a
  // larger entry from the size its header gives, before either is read.
  static constexpr uint64_t kMaxArchiveSize = uint64_t{1} << 30;
  static constexpr uint64_t kMaxEntrySize = uint64_t{256} << 20;
  // Appends one new record per file entry of the archive, in archive order.
  // Only a regular file of at most kMaxArchiveSize bytes is opened. Error
  // text, empty on success.
  static std::string get_files(const std::string& path, std::vector<ZUL_COMMON_ZIP_FILE*>& files);
  // Fills size and data of the record's named entry. Error text, empty on success.
  static std::string get_file(const std::string& path, ZUL_COMMON_ZIP_FILE& file);
  // Deletes the records and empties the list.
  static void delete_files(std::vector<ZUL_COMMON_ZIP_FILE*>& files);
  // Writes a new archive at path (replacing any file there) holding each
  // (entry name, bytes) pair in list order, deflated, with a fixed time stamp
  // so that the same entries always give the same file. Tests and the tools
  // that build the bundled data use it. Error text, empty on success.
  static std::string write_files(const std::string& path,
                                 const std::vector<std::pair<std::string, std::string>>& entries);
};

// ---------------------------------------------------------------------------
// Encoded data ("encoded by the suite"). This hides text from casual reading;
// it is not protection.
//
// Encoded string: "~" followed by base-32 digits (A-Z, 2-7) of the bytes
//   c, e0 .. e(n-1), where e(i) = p(i) XOR s(i), s is the keystream of the
//   fixed seed below and c is the 8-bit sum of the plain bytes.
// Encoded file: the line "ZULENC1", then base-32 lines (76 digits each) of
//   the bytes h0..h3, e0 .. e(n-1), where e(i) = p(i) XOR k(i), k is the
//   keystream of the key text and h is the first 4 bytes of SHA-256 of the plain
//   bytes (a wrong key fails the check).
// Keystream of a seed text: SHA-256(seed || u32 little-endian counter), counter 0, 1, ...
class ZUL_COMMON_SECURITY {
 public:
  // Plain text of an encoded file; status 0 on success, non-zero (and an empty
  // result) when the file is unreadable, malformed or the key does not fit.
  static std::string decode_data_from_file(const std::string& path, const std::string& key, int& status,
                                           uint32_t mode = 0);
  // Plain text of an encoded string; empty when it cannot be decoded.
  static std::string decode_string_data_string(const std::string& text);
  // Encoders used by tests and by the scripts that build the bundled data.
  static std::string encode_data(const std::string& plain, const std::string& key);
  static std::string encode_string_data_string(const std::string& plain);
  // One-time password text of `length` characters drawn from OpenSSL's random
  // bytes (the seed text and the number are not used).
  static std::string gen_password(const std::string& seed, uint32_t salt, uint32_t length, bool upper, bool lower,
                                  bool digits);
};

// ---------------------------------------------------------------------------
// Numbered installation settings, kept in the configuration store (wux_cfg_ini)
// under INI_ENCRYPTED_STRING_<n>, INI_ENCRYPTED_BOOLEAN_<n>,
// INI_ENCRYPTED_INTEGER_<n>, INI_ENCRYPTED_TIMING_BOOLEAN_<n>, INI_STRING_<n>,
// INI_INTEGER_<n> and INI_BOOLEAN_<n>. Unset gives the default.
class ZUL_COMMON_INI {
 public:
  static std::string get_encrypted_string(uint32_t number, bool flag = false);
  static bool get_encrypted_boolean(uint32_t number, bool default_value, bool flag = false);
  static int get_encrypted_integer(uint32_t number, int default_value, bool flag = false);
  static bool get_encrypted_timing_boolean(uint32_t number, bool default_value, bool flag1 = false, bool flag2 = false,
                                           std::string* date = nullptr, int* day = nullptr);
  static std::string get_string(uint32_t number, const std::string& default_value = "");
  static int get_integer(uint32_t number, int default_value);
  static bool get_boolean(uint32_t number, bool default_value);
};

// ---------------------------------------------------------------------------
// Thread slots: a fixed array of thread handles, filled through wux_thr.
class ZUL_COMMON_THREAD {
 public:
  // New array of `count` empty slots (caller releases with wait_and_terminate_threads).
  static THR_THREAD_STRUCT** create_threads(uint32_t count);
  // Index of a free slot below count, joining finished threads to free theirs;
  // while all are busy it sleeps until a thread ends (checking at least every
  // poll_ms milliseconds).
  // A failure carried by a joined thread is rethrown after every other slot
  // has been joined.
  static uint32_t get_active_thread(THR_THREAD_STRUCT** threads, uint32_t count, uint32_t poll_ms);
  // Joins every started thread; frees the array when release is true. The
  // first carried failure is rethrown after all threads have been joined.
  static void wait_and_terminate_threads(THR_THREAD_STRUCT** threads, uint32_t count, bool release);
};
