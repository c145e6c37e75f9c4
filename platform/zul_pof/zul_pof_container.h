// zul_pof_container: the PTAG container of design images (SOF, PMSF and CPSF
// files), defined once: its layout, file types, record ids and names, the
// CRC of its terminator, and one reader and one writer over the shared byte
// layer. The structure library reads and writes whole containers through it;
// the library's own reader and writer (velmar_sof_helper) step through the
// same reader field by field, so that each keeps its own checks and texts.
//
// Layout (little-endian):
//   header      6-byte file type, u16 file version, u32 record count (the
//               terminator included)
//   records     u16 id, u32 length, `length` bytes of data
//   terminator  the last record: id 8, length 2, holding the CRC-16 of every
//               byte before its data (polynomial 0x1021 from 0xFFFF,
//               complemented), low byte first
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes.h"

namespace zul_pof {

// ----- layout -----------------------------------------------------------------

inline constexpr size_t kFileTypeSize = 6;
inline constexpr size_t kContainerHeaderSize = kFileTypeSize + 2 + 4;
inline constexpr size_t kRecordHeadSize = 2 + 4;
inline constexpr uint16_t kTerminatorPtag = 8;
inline constexpr uint32_t kTerminatorLength = 2;  // its data is the CRC-16
inline constexpr size_t kTerminatorSize = kRecordHeadSize + kTerminatorLength;
// The largest design image: its readers hold sizes and offsets as signed
// 32-bit numbers, and the sector set is one protocol-buffer message, whose
// limit is the same. A larger file is refused from its size, unread.
inline constexpr uint64_t kMaxImageSize = 0x7FFFFFFF;

// ----- file types ---------------------------------------------------------------

// A file type: its text, its six stored bytes (zero padded) and the file
// extension that images of the type have.
struct file_type_entry {
  std::string_view text;
  std::string_view bytes;
  std::string_view extension;
};
inline constexpr file_type_entry kFileTypes[] = {
    {"SOF", {"SOF\0\0\0", kFileTypeSize}, ".sof"},
    {"SOF_1", {"SOF_1\0", kFileTypeSize}, ".sof"},
    {"PMSF", {"PMSF\0\0", kFileTypeSize}, ".pmsf"},
    {"CPSF", {"CPSF\0\0", kFileTypeSize}, ".cpsf"},
};

// The six type bytes of a type text ("SOF" -> "SOF\0\0\0"); empty for an unknown text.
std::string file_type_bytes(const std::string& text);
// The type text of six stored bytes; empty for an unknown type. Defined
// here: the program tells a design image by it, and the library's module
// does not export the structure library.
inline std::string file_type_text(std::string_view bytes) {
  for (const file_type_entry& type : kFileTypes) {
    if (bytes == type.bytes) return std::string(type.text);
  }
  return std::string();
}
// Whether six stored bytes are a type that files of the extension (".sof",
// ".pmsf", ".cpsf", compared exactly) have.
bool file_type_fits_extension(std::string_view bytes, std::string_view extension);

// ----- record ids -----------------------------------------------------------------

// The ids that have a name, with the name that messages print.
struct ptag_entry {
  uint16_t id;
  std::string_view name;
};
inline constexpr ptag_entry kPtagNames[] = {
    {1, "CREATOR_ID"},
    {2, "DEVICE_NAME"},
    {3, "COMMENT_TEXT"},
    {4, "TURBO_BIT"},
    {5, "SECURITY_BIT"},
    {6, "LOGICAL_ADDRESS_DATA"},
    {7, "ADDRESS_AND_DATA"},
    {8, "TERMINATOR"},
    {9, "SYMBOL_TABLE"},
    {17, "CRAM_DATA"},
    {18, "OPTIONS"},
    {19, "JTAG_USER"},
    {20, "MEMORY_IMAGE"},
    {21, "CFF_DATA"},
    {22, "CORE_STRINGS"},
    {23, "POFID"},
    {24, "UNVM_DATA"},
    {25, "CLAMP_STRING"},
    {26, "FLASH_OPTIONS"},
    {27, "FLASH_DEVICE_NAME"},
    {28, "FLASH_LOGICAL_ADDR_DATA"},
    {29, "SLD_DATA"},
    {30, "JIC_SCHEME"},
    {31, "SENSITIVITY_MAP"},
    {32, "PR_MASK"},
    {33, "PR_FREEZE_HIGH"},
    {34, "PR_RAM_POWERDOWN_HIGH"},
    {35, "ASC_MODE_INFO"},
    {36, "DEBUG_FILES"},
    {37, "PR_FREEZE_RAM_HIGH"},
    {38, "PR_INITIALIZED_BLOCK_RAM"},
    {39, "HPS_IOCSR_INFO"},
    {40, "HPS_IOCSR"},
    {41, "ERAM_DATA"},
    {42, "MCU_DATA"},
    {43, "ICD_DEVICE_NAME"},
    {44, "OPTIONS_DATA"},
    {45, "SP_CRAM_MASK"},
    {46, "SP_CFF_MASK"},
    {47, "ICD_DEVICE_NAME2"},
    {48, "PR_ERAM_MASK"},
    {49, "PR_LUTRAM_HIGH"},
    {50, "PR_LUTRAM_PREV_HIGH"},
    {51, "PRPOF_ID"},
    {52, "PROG_MODE"},
    {53, "UNVM_AVAILABLE_SIZE"},
    {54, "PB_META"},
    {55, "PB_DATA "},  // the trailing blank is part of the name as printed
    {56, "ICB_INFO"},
    {57, "PR_RE_BIDIR_HIGH"},
    {58, "PB_DATAV2"},
    {59, "PROJECT_HASH"},
    {60, "VELMAR_VERSION"},
    {61, "VELMAR"},
    {62, "BOOTLOADER"},
    {65, "KEYED_HASH"},
};

// The name of an id; empty for an id without one.
constexpr std::string_view ptag_name(uint16_t id) {
  for (const ptag_entry& entry : kPtagNames) {
    if (entry.id == id) return entry.name;
  }
  return {};
}

// The ids whose records the structure library itself interprets.
inline constexpr uint16_t kCreatorPtag = 1;
inline constexpr uint16_t kDeviceNamePtag = 2;
inline constexpr uint16_t kCommentPtag = 3;
inline constexpr uint16_t kHeaderPtag = 54;
inline constexpr uint16_t kBodyPtag = 58;
static_assert(ptag_name(kCreatorPtag) == "CREATOR_ID" && ptag_name(kDeviceNamePtag) == "DEVICE_NAME" &&
              ptag_name(kCommentPtag) == "COMMENT_TEXT" && ptag_name(kHeaderPtag) == "PB_META" &&
              ptag_name(kBodyPtag) == "PB_DATAV2" && ptag_name(kTerminatorPtag) == "TERMINATOR");

// ----- CRC ------------------------------------------------------------------------

// The CRC-16 that a terminator holds for the `size` bytes before its data.
uint16_t container_crc(const uint8_t* data, size_t size);

// ----- reading ------------------------------------------------------------------------

// Steps through a container in its order: the header's three fields, then
// each record's id, length and data. Every read returns false when the bytes
// end first and then consumes nothing, so that each caller says in its own
// words which field was missing. Nothing is checked beyond the bounds.
class container_reader {
 public:
  explicit container_reader(bytes::reader whole) : m_in(whole) {}

  size_t size() const { return m_in.size(); }
  size_t position() const { return m_in.position(); }
  size_t remaining() const { return m_in.remaining(); }
  bool at_end() const { return m_in.empty(); }

  bool file_type(std::span<uint8_t, kFileTypeSize> out) { return m_in.copy(out.data(), out.size()); }
  bool file_version(uint16_t& out) { return m_in.u16(out); }
  bool record_count(uint32_t& out) { return m_in.u32(out); }

  bool record_id(uint16_t& out) { return m_in.u16(out); }
  bool record_length(uint32_t& out) { return m_in.u32(out); }
  // A reader over the record's `length` bytes of data.
  bool record_data(uint32_t length, bytes::reader& out) { return m_in.sub(length, out); }

  // A whole record: id, length and data (nothing consumed when it is cut short).
  struct record {
    size_t offset = 0;  // of its id
    uint16_t id = 0;
    bytes::reader data;
  };
  bool next_record(record& out);

  // The CRC-16 of every byte of the container before `part` (a reader over
  // bytes of this container, such as a terminator's data).
  uint16_t crc_before(const bytes::reader& part) const {
    return container_crc(m_in.data(), static_cast<size_t>(part.data() - m_in.data()));
  }

 private:
  bytes::reader m_in;
};

// ----- writing ------------------------------------------------------------------------

// Writes a container piece by piece to a sink (a growing buffer or a file
// stream), keeping the terminator's CRC as it goes. The caller writes the
// header, the records, and the terminator last; what it writes is not checked.
class container_writer {
 public:
  using sink = std::function<void(const uint8_t* data, size_t size)>;
  explicit container_writer(sink out) : m_out(std::move(out)) {}

  void header(std::span<const uint8_t, kFileTypeSize> file_type, uint16_t file_version, uint32_t record_count);
  void record(uint16_t id, const uint8_t* data, uint32_t size);
  // The terminator record with the CRC of every byte written before its data.
  void terminator();

 private:
  void put(const uint8_t* data, size_t size);

  sink m_out;
  uint16_t m_crc = 0xFFFF;  // running, not yet complemented
};

// ----- whole containers, as the structure library reads and writes them -------------

template <class Data>
struct basic_container {
  std::string file_type;  // 6 bytes as stored
  uint16_t file_version = 1;
  std::vector<std::pair<uint16_t, Data>> records;  // terminator excluded
};
using container = basic_container<std::string>;
// Records that view the parsed bytes (which must outlive them): large
// images are parsed without copying their records.
using container_view = basic_container<std::string_view>;

// Parses a whole container; on failure false with a text naming the defect.
bool parse_container(std::string_view bytes, container_view& out, std::string& error);
bool parse_container(const std::string& bytes, container& out, std::string& error);
// The bytes of a container (records must have ids other than 0 and 8 and data).
std::string build_container(const container& in);

}  // namespace zul_pof
