// zul_npcf: our stand-in of the suite's device-parameter library. It loads
// the NPCF parameter data of a device or family PCF (and the sector tables,
// which are NPCF files of their own) from the device database into objects
// the caller deletes, and finds parameters, arguments and type names by id.
//
// The device information holds parameters (constants with offsets) and
// arguments (rows of unsigned values), each known by its id and the group it
// belongs to; the family information holds blocks with dynamic entries and
// their option bits (descriptor fields). A bad index into any of them is an
// internal error (MSG_INTERNAL_ERROR, tag "NPCF").
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace devdb {
class Npcf;
}

// NPCF block types (type-name list 2 of the device database); 0 names none.
enum NPCF_BLOCK_TYPE : uint32_t {
  NPCF_BLOCK_INVALID = 0,
};

// Type-name lists that check_type_name_supported searches.
enum NPCF_TYPE_NAME_LIST : uint32_t {
  NPCF_TYPE_NAME_LIST_BLOCK = 2,       // NPCF block types (data-type names)
  NPCF_TYPE_NAME_LIST_OPTION_BIT = 4,  // option-bit data types (descriptor field names)
};

class NPCF_PARAMETER {
 public:
  NPCF_PARAMETER(uint32_t id, uint32_t group, std::vector<uint32_t> offsets, std::vector<uint32_t> values);
  uint32_t get_id() const { return m_id; }
  uint32_t get_group() const { return m_group; }
  // Number of constants.
  uint32_t get_length() const { return static_cast<uint32_t>(m_values.size()); }
  uint32_t get_const_offset(uint32_t index) const;
  uint32_t get_const_value(uint32_t index) const;

 private:
  uint32_t m_id;
  uint32_t m_group;
  std::vector<uint32_t> m_offsets;
  std::vector<uint32_t> m_values;
};

class NPCF_ARG {
 public:
  NPCF_ARG(uint32_t id, uint32_t group, uint32_t width, std::vector<uint32_t> values);
  uint32_t get_id() const { return m_id; }
  uint32_t get_group() const { return m_group; }
  // Values per row.
  uint32_t get_width() const { return m_width; }
  // Number of rows.
  uint32_t get_size() const { return m_width == 0 ? 0 : static_cast<uint32_t>(m_values.size() / m_width); }
  uint32_t get_value(uint32_t row, uint32_t index) const;

 private:
  uint32_t m_id;
  uint32_t m_group;
  uint32_t m_width;
  std::vector<uint32_t> m_values;
};

class NPCF_OPTION_BIT {
 public:
  NPCF_OPTION_BIT(uint32_t id, uint32_t bit_index, uint32_t bit_offset, uint32_t length)
      : m_id(id), m_bit_index(bit_index), m_bit_offset(bit_offset), m_length(length) {}
  // The option-bit data type code (type-name list 4).
  uint32_t get_id() const { return m_id; }
  uint32_t get_bit_index() const { return m_bit_index; }
  uint32_t get_bit_offset() const { return m_bit_offset; }
  // Width in bits.
  uint32_t get_length() const { return m_length; }

 private:
  uint32_t m_id;
  uint32_t m_bit_index;
  uint32_t m_bit_offset;
  uint32_t m_length;
};

using NPCF_PARAMETER_LIST = std::vector<NPCF_PARAMETER*>;
using NPCF_ARG_LIST = std::vector<NPCF_ARG*>;
using NPCF_OPTION_BIT_LIST = std::vector<NPCF_OPTION_BIT*>;

class NPCF_DYNAMIC {
 public:
  NPCF_DYNAMIC(uint32_t id, std::string name, uint32_t length) : m_id(id), m_name(std::move(name)), m_length(length) {}
  ~NPCF_DYNAMIC();
  NPCF_DYNAMIC(const NPCF_DYNAMIC&) = delete;
  NPCF_DYNAMIC& operator=(const NPCF_DYNAMIC&) = delete;
  uint32_t get_id() const { return m_id; }
  const std::string& get_name() const { return m_name; }
  // Length in bits.
  uint32_t get_length() const { return m_length; }
  const NPCF_OPTION_BIT_LIST* get_option_bit_list() const { return &m_option_bits; }
  NPCF_OPTION_BIT_LIST& option_bits() { return m_option_bits; }

 private:
  uint32_t m_id;
  std::string m_name;
  uint32_t m_length;
  NPCF_OPTION_BIT_LIST m_option_bits;
};

using NPCF_DYNAMIC_LIST = std::vector<NPCF_DYNAMIC*>;

class NPCF_BLOCK {
 public:
  NPCF_BLOCK(uint32_t id, uint32_t length) : m_id(id), m_length(length) {}
  ~NPCF_BLOCK();
  NPCF_BLOCK(const NPCF_BLOCK&) = delete;
  NPCF_BLOCK& operator=(const NPCF_BLOCK&) = delete;
  // The NPCF block type (type-name list 2).
  uint32_t get_id() const { return m_id; }
  // Length in 32-bit words.
  uint32_t get_length() const { return m_length; }
  const NPCF_DYNAMIC_LIST* get_dynamic_list() const { return &m_dynamics; }
  NPCF_DYNAMIC_LIST& dynamics() { return m_dynamics; }

 private:
  uint32_t m_id;
  uint32_t m_length;
  NPCF_DYNAMIC_LIST m_dynamics;
};

using NPCF_BLOCK_LIST = std::vector<NPCF_BLOCK*>;

class NPCF_DEVICE_INFO {
 public:
  NPCF_DEVICE_INFO() = default;
  ~NPCF_DEVICE_INFO();
  NPCF_DEVICE_INFO(const NPCF_DEVICE_INFO&) = delete;
  NPCF_DEVICE_INFO& operator=(const NPCF_DEVICE_INFO&) = delete;
  const NPCF_PARAMETER_LIST* get_parameter_list() const { return &m_parameters; }
  const NPCF_ARG_LIST* get_argument_list() const { return &m_arguments; }
  NPCF_PARAMETER_LIST& parameters() { return m_parameters; }
  NPCF_ARG_LIST& arguments() { return m_arguments; }

 private:
  NPCF_PARAMETER_LIST m_parameters;
  NPCF_ARG_LIST m_arguments;
};

class NPCF_FAMILY_INFO {
 public:
  NPCF_FAMILY_INFO() = default;
  ~NPCF_FAMILY_INFO();
  NPCF_FAMILY_INFO(const NPCF_FAMILY_INFO&) = delete;
  NPCF_FAMILY_INFO& operator=(const NPCF_FAMILY_INFO&) = delete;
  const NPCF_BLOCK_LIST* get_block_list() const { return &m_blocks; }
  NPCF_BLOCK_LIST& blocks() { return m_blocks; }

 private:
  NPCF_BLOCK_LIST m_blocks;
};

// The loaded data of one PCF. The caller deletes it. Its destructor leaves
// the object empty, so a caller that runs the destructor before deleting the
// object frees nothing twice.
class NPCF_INFO {
 public:
  // Copies the device information and the family information of an NPCF
  // message, each only when asked for and present.
  NPCF_INFO(const devdb::Npcf& npcf, bool with_device_info, bool with_family_info);
  ~NPCF_INFO();
  NPCF_INFO(const NPCF_INFO&) = delete;
  NPCF_INFO& operator=(const NPCF_INFO&) = delete;
  // Null when the PCF has no such information.
  const NPCF_DEVICE_INFO* get_device_info() const { return m_device_info; }
  const NPCF_FAMILY_INFO* get_family_info() const { return m_family_info; }
  std::string get_name() const { return m_name == nullptr ? std::string() : std::string(m_name); }

 private:
  // Plain pointers only: see the class comment.
  NPCF_DEVICE_INFO* m_device_info = nullptr;
  NPCF_FAMILY_INFO* m_family_info = nullptr;
  char* m_name = nullptr;
};

// One HPS bootloader of a design image's BOOTLOADER record (ptag 62). The
// record's bytes (little-endian): u32 record count, then per record u32 name
// length, the name, u32 load address, u32 size and that many bytes. A
// record owns its bytes (freed with the record).
struct ZUL_VELMAR_BOOTLOADER {
  ZUL_VELMAR_BOOTLOADER() = default;
  ~ZUL_VELMAR_BOOTLOADER() { delete[] data; }
  ZUL_VELMAR_BOOTLOADER(const ZUL_VELMAR_BOOTLOADER&) = delete;
  ZUL_VELMAR_BOOTLOADER& operator=(const ZUL_VELMAR_BOOTLOADER&) = delete;

  std::string name;
  uint32_t load_address = 0;
  uint32_t size = 0;
  uint8_t* data = nullptr;  // new[] array of `size` bytes, or null when empty
};

// ---------------------------------------------------------------------------
// Writeback geometry of a device (ZUL_DEV_INFO), filled from the device
// database by read_zul_device_info. Offsets and positions are packed words
// as the writeback reader reads them.

// The buffer geometry of one sector.
struct ZUL_UNIQUE_SECTOR {
  uint32_t regscan_dword_size = 0;
  uint32_t cram_col = 0;
  uint32_t cram_row = 0;
  uint32_t eram_col = 0;
  uint32_t eram_row = 0;
};

// One sector: its geometry and where its registers, TBLKs and LUTRAMs land.
struct ZUL_DEV_SECTOR {
  ZUL_UNIQUE_SECTOR unique_sector;
  // Register index -> position word (low 16 bits dword, high 16 bits bit).
  std::map<uint32_t, uint32_t> register_map;
  // TBLK index -> placement word of four u16 (from the low end: cram column,
  // cram row, eram column, eram row).
  std::map<uint16_t, uint64_t> tblk_map;
  // LUTRAM index -> base word (low 16 bits column, high 16 bits row).
  std::map<uint16_t, uint32_t> lutram_map;
};

struct ZUL_DEV_INFO {
  uint32_t sector_x_count = 0;
  uint32_t sector_y_count = 0;
  // Sectors by location byte (x * 16 + y).
  std::map<uint32_t, ZUL_DEV_SECTOR> sectors;
  // 32 words per LUTRAM kind (high 16 bits row offset, low 16 bits column offset).
  std::vector<uint32_t> lutram_bits;
  // Named offset lists (high 16 bits row offset, low 16 bits column offset).
  std::map<std::string, std::vector<uint32_t>> masks;
};

// ---------------------------------------------------------------------------
// Records embedded into a design image with a generated bitstream. Each has a
// writer and a reader in NPCF_DATA_SERVER; the reader refuses bytes that do
// not hold the layout exactly with an internal error naming the field and its
// offset. Layouts are little-endian; a "text" is a u32 length and its bytes.

// VELMAR_VERSION record (ptag 60): i32 version, u32 suite version, text,
// u32 count and that many texts.
struct ZUL_VELMAR_BITSTEAM_VERSION {
  int32_t version = 0;
  uint32_t suite_version = 0;
  std::string text;
  std::vector<std::string> list;
};

// VELMAR record (ptag 61): six (u32 size, that many bytes) pairs. A record
// owns its arrays (freed with the record).
struct ZUL_VELMAR_BITSTEAM {
  static constexpr int kPairCount = 6;
  struct PAIR {
    uint32_t size = 0;
    uint8_t* data = nullptr;  // new[] array of `size` bytes, or null when empty
  };
  ZUL_VELMAR_BITSTEAM() = default;
  ~ZUL_VELMAR_BITSTEAM();
  ZUL_VELMAR_BITSTEAM(const ZUL_VELMAR_BITSTEAM&) = delete;
  ZUL_VELMAR_BITSTEAM& operator=(const ZUL_VELMAR_BITSTEAM&) = delete;
  // Replaces pair `index` by a copy of `size` bytes (none for size 0).
  void set(int index, const uint8_t* bytes, uint32_t size);

  std::array<PAIR, kPairCount> pairs{};
};

// The device information of a design image as the embedded bitstream keeps
// it (the library's VELMAR_SOF_DEVICE_INFO, field for field). Layout:
//   u32 layout version (1)
//   basic:    text device PCF, text family PCF, u8 support flag, u32 spare 1,
//             u32 spare 2, u32 count + texts (family variants)
//   metadata: texts device name, creator, text 3, text 4, comment
//   maps:     u32 count + (text, u8) byte values; u32 count + (text, u32)
//             dword values; u32 count + (text, text) string values; u32 count
//             + (text, u32) enum values; u32 count + (text, text) bytes values
//   error:    u8 VID-incomplete flag, u32 reason type, text reason, text message
//   firmware: u32 name width, u32 count + (text, text) pairs
struct ZUL_VELMAR_DEVICE_INFO {
  std::string device_pcf;
  std::string family_pcf;
  bool support_velmar = false;
  uint32_t spare_1 = 0;
  uint32_t spare_2 = 0;
  std::vector<std::string> family_variant;
  std::string device_name;
  std::string creator;
  std::string text_3;
  std::string text_4;
  std::string comment;
  std::map<std::string, uint8_t> byte_values;
  std::map<std::string, uint32_t> dword_values;
  std::map<std::string, std::string> string_values;
  std::map<std::string, uint32_t> enum_values;
  std::map<std::string, std::vector<uint8_t>> bytes_values;
  bool vid_incomplete = false;
  uint32_t reason_type = 0;
  std::string reason;
  std::string msg;
  uint32_t firmware_name_width = 0;
  std::vector<std::pair<std::string, std::string>> firmware_list;
};

class NPCF_DATA_SERVER {
 public:
  NPCF_DATA_SERVER() = delete;
  // A new NPCF_INFO of a device or family PCF of the device database (the
  // name compared ignoring case). An unknown PCF gives null, or the internal
  // error "NPCF %s is not in the device database" when report_missing is set.
  static NPCF_INFO* keldran_get_npcf_info(const std::string& pcf, bool report_missing, bool with_device_info,
                                          bool with_family_info);
  // A new NPCF_INFO of an NPCF file (a sector table: one Npcf message in
  // protobuf text form); null when the file does not exist. A malformed file
  // is an internal error that names the file and the line.
  static NPCF_INFO* get_npcf_info(const std::string& path, bool with_device_info);
  // Appends the bootloader records of a BOOTLOADER record's bytes (layout at
  // ZUL_VELMAR_BOOTLOADER) to the list, which then owns them. Bytes that do
  // not hold that layout exactly are an internal error naming the field and
  // its offset; nothing is appended then.
  static void read_velmar_bootloader(const uint8_t* data, uint32_t size, std::vector<ZUL_VELMAR_BOOTLOADER*>& list);
  // The bytes of a BOOTLOADER record holding the given bootloaders (tests and sample builders).
  static std::vector<uint8_t> write_velmar_bootloader(const std::vector<const ZUL_VELMAR_BOOTLOADER*>& list);
  // Fills the writeback geometry of a device PCF (the name compared ignoring
  // case) from the device database; false when the PCF has none. Data that
  // break the record's own rules (a sector outside the counts, a duplicate
  // sector or index, a value that does not fit 16 bits) are an internal error
  // naming the PCF.
  static bool read_zul_device_info(const std::string& pcf, ZUL_DEV_INFO& info);
  // The bytes of a VELMAR_VERSION record, and the record of such bytes.
  static std::vector<uint8_t> write_velmar_bitstream_version(const ZUL_VELMAR_BITSTEAM_VERSION& version);
  static void read_velmar_bitstream_version(const uint8_t* data, uint32_t size, ZUL_VELMAR_BITSTEAM_VERSION& version);
  // The bytes of a VELMAR record, and the record of such bytes (its pairs
  // replaced).
  static std::vector<uint8_t> write_velmar_bitstream(const ZUL_VELMAR_BITSTEAM& bitstream);
  static void read_velmar_bitstream(const uint8_t* data, uint32_t size, ZUL_VELMAR_BITSTEAM& bitstream);
  // The bytes of a device-information record (pair 1 of the VELMAR record),
  // and the record of such bytes.
  static std::vector<uint8_t> write_velmar_device_info(const ZUL_VELMAR_DEVICE_INFO& info);
  static void read_velmar_device_info(const uint8_t* data, uint32_t size, ZUL_VELMAR_DEVICE_INFO& info);
};

class NPCF_MANAGER {
 public:
  NPCF_MANAGER() = delete;
  // The first parameter of the list with this id and group; null when none
  // (or when the list is null).
  static const NPCF_PARAMETER* search_parameter_from_list(uint32_t id, const NPCF_PARAMETER_LIST* list, uint32_t group);
  static const NPCF_ARG* search_argument_from_list(uint32_t id, const NPCF_ARG_LIST* list, uint32_t group);
  // The argument's rows as arrays of unsigned values; returns the width (values per row).
  static uint32_t get_uint_arg_list(const NPCF_ARG* arg, std::vector<std::vector<uint32_t>>& list);
  // The code of a type name (exact) in a type-name list of the device database.
  static bool check_type_name_supported(uint32_t type_list, const std::string& name, uint32_t& code);
};
