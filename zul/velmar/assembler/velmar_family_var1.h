// velmar_family_var1: the family assembler, VELMAR_FAMILY_VAR1: the object
// that assembles one bitstream for one design. The family classes derive
// from it and override only its hooks. This unit holds the object (members,
// hooks, construction and destruction, the operations by which the entry
// points configure it and read its results, the services for the family
// classes), the bitstream condition of a request, the check of the design's
// die grid against the ordering part's, and the creation and settings of the
// generator.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar/assembler/velmar_braskel_arg.h"
#include "velmar/device/velmar_common_dev.h"
#include "velmar/device/velmar_common_firmware.h"
#include "velmar/core/velmar_data.h"
#include "velmar/device/velmar_database.h"
#include "velmar/core/velmar_fbgen_thread_mgr.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/image/velmar_sof_info.h"
#include "velmar/core/velmar_tables.h"
#include "zul_common.h"
#include "zul_common_xml_fbgen_assembler_auto_export.h"
#include "zul_fbgen.h"

class VELMAR_SOF_READER;
class VELMAR_SOF_MANAGER;
struct VELMAR_SOF_DATA;
namespace velmar {
struct CHILD_REBUILD;
}  // namespace velmar
struct VELMAR_JTAG_CMD_DATA;
// The encryption engine's record (crypto/velmar_bitstream_encryption.h), which
// only the units that fill or hand over the list need.
struct VELMAR_ENCRYPTION_DATA_INFO;
struct ZUL_DEV_INFO;
namespace PB {
class OPTIONS_HPS;
}  // namespace PB

// Bits of the bitstream condition (a token's index in the condition list is
// its bit number).
enum VELMAR_BITSTREAM_CONDITION : uint64_t {
  BITSTREAM_IS_PHASE1 = 1,
  BITSTREAM_IS_PHASE2 = 2,
  BITSTREAM_IS_PR = 4,
  BITSTREAM_IS_CVP_CAPABLE = 8,
  BITSTREAM_IS_HPS_FIRST_HPS_PHASE = 16,
  BITSTREAM_IS_HPS_FIRST_FPGA_PHASE = 32,
  BITSTREAM_IS_FPGA_FIRST = 64,
};

// Three-state bytes of the design's options.
enum VELMAR_BYTE_STATE : uint8_t {
  VELMAR_BYTE_HAS_NOT_INITIALIZE = 0,
  VELMAR_BYTE_BOOLEAN_FALSE = 1,
  VELMAR_BYTE_BOOLEAN_TRUE = 2,
};

// The section being built.
struct VELMAR_SECTION_TRACKER {
  bool found_main_descriptor;
  bool found_signature_descriptor;
  uint8_t data_flags;  // bit 0: CRAM data in the section, bit 1: ERAM data
  uint32_t main_descriptor_index;
  std::string bitstream_type_name;  // "CMF", "FW", "IO", "CORE", ... (at most 4 characters)
  ZUL_COMMON_XML_ENUM hash;         // the section's effective SETTINGS hash
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_DESCRIPTOR* main_descriptor;
};

// One firmware mode: its name for messages and its archive entries.
struct VELMAR_FIRMWARE_MODE {
  VELMAR_FIRMWARE_MODE(const std::string& debug_name, std::vector<ZUL_COMMON_ZIP_FILE*>* files);
  std::string debug_name;
  std::vector<ZUL_COMMON_ZIP_FILE*>* files;
};

// The 2D compression word of a two_d_compression value (bit 0 CRAM, bit 1
// ERAM, bit 3 target, bit 4 advance); 0 for OFF, PER_GROUP_ON and any other value.
uint32_t get_2d_compression_word(ZUL_COMMON_XML_ENUM two_d_compression);

// A host gets an assembler from VELMAR_FAMILY_MANAGER::create_family_assembler,
// gives it its messages and design-image reader, runs it once, reads the
// device information, and unregisters and deletes it. The class is marked for
// export so that its type information reaches hosts (a host built with the
// undefined-behaviour sanitizer checks each call's object against it);
// velmar.map keeps every member local but those of that road: the
// destructor, set_sof_reader, run and fill_sof_device_info.
class VELMAR_EXPORT VELMAR_FAMILY_VAR1 {
 public:
  // The argument record must be given with a device PCF of the braskel base
  // flow; the family PCF is simplified (or derived from the device PCF) and
  // the device PCF lower-cased in place. owns_argument non-zero: the
  // destructor deletes the record. read_device_info asks for the programmer
  // device information.
  VELMAR_FAMILY_VAR1(VELMAR_BRASKEL_ARG* argument, int32_t owns_argument, bool read_device_info);
  VELMAR_FAMILY_VAR1(const VELMAR_FAMILY_VAR1&) = delete;
  VELMAR_FAMILY_VAR1& operator=(const VELMAR_FAMILY_VAR1&) = delete;

  // ----- hooks, in the order of the virtual table --------------------------------
  virtual ~VELMAR_FAMILY_VAR1();
  // Writes the generator parameter block's family flag; the base writes false.
  virtual void get_family_flag(uint8_t& flag, bool compression, bool gzip_vantor_mode);
  // Builds the sector groups of a data kind (each a list of packed
  // coordinates y << 16 | x); the base has none for any family.
  virtual std::vector<std::vector<uint32_t>> auto_create_sector_groups(
      ZUL_COMMON_XML_ENUM data_type, bool fine_grouping, bool cnoc_only, bool tile_die_only, bool split_test,
      uint32_t style, std::vector<uint32_t> sector_filter, uint32_t group_size, bool table_grouping);
  // The grouping style of a data kind; the base returns the style given, which must not be 0.
  virtual uint32_t get_sector_grouping_style(ZUL_COMMON_XML_ENUM data_type, bool fine_grouping, uint32_t style,
                                             bool table_grouping);
  // Limits of PR sectors per direction; the base has none.
  virtual void check_pr_sector_grouping(uint32_t west, uint32_t east);
  // Places each sector of a data element into the data group; the base places none.
  virtual void assign_sector_channels(VELMAR_CNT_SECTOR_INFO* layout, ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data,
                                      FBGEN_IBLOCK* top_param_block, ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings,
                                      FBGEN_IGROUP* group, uint32_t position);
  // Reorders the sector entries of a data element; the base leaves them.
  virtual void rebuild_data_sectors(ZUL_COMMON_XML_ELEMENT* element, bool pr);
  // Filters the packed coordinates of a CNT data kind: IO kinds through
  // validate_cnt_sector, AIB kinds in a CvP periphery run to the CvP sector.
  virtual bool filter_cnt_coordinates(ZUL_COMMON_XML_ENUM data_type, std::vector<uint32_t>& coordinates, bool flag);
  // Checks (and may complete) the packed coordinates of a data kind; the base accepts them unchanged.
  virtual bool validate_cnt_sector(ZUL_COMMON_XML_ENUM data_type, std::vector<uint32_t>& coordinates, bool flag);

  // ----- configuring by the entry points ---------------------------------------------
  void set_messages(std::vector<VELMAR_MSG>* messages) { m_messages = messages; }
  // The caller's design-image reader (borrowed); null clears it.
  void set_sof_reader(VELMAR_SOF_READER* reader);
  VELMAR_BRASKEL_ARG* get_argument() { return m_argument; }
  // Moves the device-provisioning commands into the object (both lists must
  // be empty before); the argument vectors are left empty.
  void set_dev_prov_data(std::vector<VELMAR_JTAG_CMD_DATA*>& non_dimk, std::vector<VELMAR_JTAG_CMD_DATA*>& dimk);
  // Copies the reader's device information and the run's input error into
  // the caller's record (*out).
  void fill_sof_device_info(VELMAR_SOF_DEVICE_INFO** out);
  // ----- firmware archives, firmware manifests and the CMF section ---
  // The reader handed to VELMAR_COMMON_FIRMWARE::get_firmware; `context` is
  // the assembler, whose get_archive_firmware answers.
  static uint8_t* read_archive_firmware_callback(std::string source, std::string firmware_path, std::string suffix,
                                                 uint32_t& size, void* context);
  // A tracked copy (size + 1 bytes) of "<device folder>/<hash kind>/<path><suffix>"
  // of the source's archive ("cmf_firmware_source" overrides the source).
  uint8_t* get_archive_firmware(std::string source, std::string firmware_path, std::string suffix, uint32_t& size);
  // Compares a firmware manifest's name, PCF and JTAG id with the run.
  void check_firmware_manifest(const std::string& name, const std::string& pcf, uint32_t jtagid,
                               const std::string& expected_name);
  // The firmware condition word: "" 0, "NO_PARAMETER" 1.
  static uint32_t get_fw_condition(const std::string& condition);
  // The manifest text of a firmware-file run, from the current block list.
  void write_firmware_ini(std::string& text);
  // Fetches, checks and (when included) appends the CMF image to the current
  // block list; true when the CMF block was appended.
  bool create_cmf_section(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen);
  // Writes the image count and the CRC into the CMF image (first block of the current list).
  void update_cmf_section(const std::vector<uint32_t>& section_addresses);
  // Fetches a FIRMWARE element's image (archive, design-image vsection "SOF",
  // or a user ".fw" file; the fallback is tried once when the design image
  // lacks it), verifies it, checks its manifest and appends its blocks to
  // the current block list. Indentation -2 prints without indentation.
  void add_firmware_blocks(std::string source, const std::string& firmware_path, const std::string& source_if_fail,
                           const std::string& firmware_path_if_fail, int indentation);
  // The generator's firmware block group of a HEX_FIRMWARE element of a
  // firmware file of kind `fw_file_kind` (owned by the caller).
  FBGEN_IGROUP* create_hex_firmware_group(ZUL_COMMON_XML_FBGEN_ASSEMBLER_HEX_FIRMWARE* hex_firmware,
                                          ZUL_COMMON_XML_ENUM fw_file_kind);

 protected:
  // The firmware archives as VELMAR_COMMON_FIRMWARE takes them (sharing m_firmware_files).
  std::map<std::string, VELMAR_FW_FILES_MAP> get_firmware_files_maps();
  // Adds "<file name> (<source>)" and the image's SHA-256 to the design image's device information.
  void add_firmware_device_info(const std::string& path, const std::string& source, const uint8_t* data,
                                uint32_t size);

 public:

  // ----- services for the family classes ------------------------------------------------
  // The sector groups of the device PCF, else of the family PCF; null when neither has any.
  const std::vector<VELMAR_SECTOR_GROUP>* find_sector_group_list() const;
  // The data channel (0 or 1) of a CNOC column for a data kind.
  uint32_t get_data_channel(uint16_t cnoc_column, uint32_t data_kind);
  // The sector type name at the first coordinate of the lists (empty when the first list is).
  std::string get_cnt_type_name(const std::string& data_kind, const std::vector<uint32_t>& first,
                                const std::vector<uint32_t>& second);
  // The generator data type of a data kind name.
  static uint32_t convert_data_name_to_type(const std::string& name);

  // ----- bitstream condition ------------------------------------------------------------
  // Completes the argument's condition and symbol list with the design's
  // labels and sets the condition bits.
  void compute_bitstream_condition();

  // ----- die check ------------------------------------------------------------------------
  // Builds the design's and the ordering part's die grids and checks them.
  void check_die_info_compatibility(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen, bool firmware_mode);
  // The tile-die list of the device PCF: [x count, y count, x * y tile codes].
  std::vector<uint32_t> get_taskel_pcf_info() const;

  // ----- generator ------------------------------------------------------------------------
  void resolve_sdm_feature(ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings);
  void create_generator(FBGEN_IGEN_FACTORY* factory, bool rif);
  void setup_database(const std::string& family_pcf, const std::string& device_pcf);
  // Merges the settings of a section into `fresh` (a SETTINGS element with
  // its defaults) and writes them into the generator's parameter block.
  void apply_compression_settings(ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* fresh,
                                  ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings,
                                  const std::vector<std::pair<std::string, std::string>>& overrides,
                                  bool firmware_mode);
  bool database_has_data_type(const std::string& kind);
  // ----- sector data, data groups and frame ranges ---
  // The sector data of one INFO element: the data pattern (attribute
  // data_source: incr, value, data_pattern), the sector (xy_address), the
  // word count (data_size) and the REGSCAN texts (frame_size, delay).
  using VELMAR_SECTOR_RECORD = decltype(ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO::attribute);
  using VELMAR_DATA_PATTERN = ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA_SOURCE;
  // The input of the script bridge for block-RAM and transceiver data: the
  // structured-ASIC messages of a design image (a later instance replaces an
  // earlier one).
  struct VELMAR_VIAROM_RECORD {
    std::string bram_csv;
    std::map<std::string, std::string> bram_memories;
    std::map<std::string, std::string> bram_overrides;
    std::string xcvr_csv;
    std::map<std::string, std::string> xcvr_memories;
    std::map<std::string, std::string> xcvr_overrides;
  };

  // Walks the section's children from `first` (moved on) to `end`, making
  // one generator data group per data element; a setting change, a CNOC4
  // change or a repeated sector ends the pass early (restart true when the
  // next pass starts with the element that ended this one, or after FLUSH).
  void setup_data_groups(std::vector<FBGEN_IGROUP*>& groups, std::vector<ZUL_COMMON_XML_ELEMENT*>::const_iterator& first,
                         std::vector<ZUL_COMMON_XML_ELEMENT*>::const_iterator end,
                         ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* tree, ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings,
                         bool& restart);
  // The steps of setup_data_groups for one data element of the CNT in
  // cnt_sector_info: ESRAM_BBUS becomes a CONFIG_TNM_ESRAM action in its
  // place; BRAM and XCVR make a group of their one sector (null when it has
  // no data); the other kinds make a group of their sectors, or end the pass
  // (false, with restart set when the next pass starts at this element).
  void setup_esram_bbus(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data, FBGEN_IBLOCK* top,
                        const VELMAR_CNT_SECTOR_INFO* cnt_sector_info,
                        ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings);
  FBGEN_IGROUP* setup_record_group(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data, FBGEN_IBLOCK* top,
                                   VELMAR_CNT_SECTOR_INFO* cnt_sector_info,
                                   ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings);
  bool setup_sector_group(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data, FBGEN_IBLOCK* top,
                          VELMAR_CNT_SECTOR_INFO* cnt_sector_info, ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings,
                          std::vector<FBGEN_IGROUP*>& groups, bool& restart);
  // True when the element's settings or CNOC4 mode change with groups already
  // made: the pass ends so that those are flushed first.
  bool group_settings_change(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data,
                             ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings, bool no_groups);
  // Resolves an INFO's address in the current CNT; its sector becomes current.
  VELMAR_SECTOR_INFO* resolve_info_sector(ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info);
  // Sizes, reads and hands over one sector's data of the current data kind;
  // the configured sector block, or null when BRAM or XCVR found no data.
  FBGEN_IBLOCK* create_sector_data(FBGEN_IBLOCK* top_param_block, ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* setting,
                                   VELMAR_SECTOR_RECORD& info_attribute, const std::string& data_sof_label,
                                   const std::string& data_second_sof_label, uint32_t& frames, bool regscan_allowed,
                                   bool secondary);
  // The steps of create_sector_data, by how the kind's data is laid out:
  // BRAM and XCVR records (null when the sector has none), MMBUS-related and
  // REGSCAN words, and frames of rows (CRAM with its secondary image, ERAM
  // and the other frame kinds).
  FBGEN_IBLOCK* create_record_sector_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* setting,
                                          VELMAR_SECTOR_RECORD& info_attribute, const std::string& data_sof_label,
                                          bool regscan_allowed, uint32_t data_type);
  FBGEN_IBLOCK* create_mmbus_sector_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* setting,
                                         VELMAR_SECTOR_RECORD& info_attribute, const std::string& data_sof_label,
                                         bool regscan_allowed, uint32_t data_type);
  FBGEN_IBLOCK* create_frame_sector_data(FBGEN_IBLOCK* top_param_block,
                                         ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* setting,
                                         VELMAR_SECTOR_RECORD& info_attribute, const std::string& data_sof_label,
                                         const std::string& data_second_sof_label, uint32_t& frames, bool secondary,
                                         uint32_t data_type);
  // REGSCAN's chunk sizes and delay: the record's texts, else those of the image.
  void apply_regscan_layout(FBGEN_IBLOCK* iblock, const VELMAR_SECTOR_RECORD& info_attribute,
                            std::string frame_size, std::string delay, uint32_t user_data_bit_size);
  // The line announcing one sector's data (stand-alone runs only).
  void announce_sector_data(const VELMAR_SECTOR_RECORD& info_attribute, uint32_t depth) const;
  // The data-type block of a sector block, which takes the data; queued for
  // the worker threads when the run has several.
  FBGEN_IBLOCK* sector_data_block(FBGEN_IBLOCK* block);
  void queue_sector_data_block(FBGEN_IBLOCK* iblock);
  // The sector block of the record's sector with its own parameter block set.
  FBGEN_IBLOCK* configure_data_block(ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* setting,
                                     const VELMAR_SECTOR_RECORD& info_attribute);
  // Frames, bits per frame and padding of the current data kind in a sector
  // (index: the CNT's sector count in x).
  void get_block_geometry(FBGEN_IBLOCK* block, FBGEN_IBLOCK* top_param_block, const VELMAR_SECTOR_RECORD& info_attribute,
                          uint32_t index, uint32_t& frames, uint32_t& bits, uint32_t& padding);
  // Whether a data element's cnoc4 (0 false, 1 true, 2 tristate) changes the
  // CNOC test mode; applied with `apply`.
  bool check_cnoc4_change(uint8_t cnoc4, bool apply);
  void set_group_interleave(FBGEN_IGROUP* group, ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data,
                            ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* setting);
  // Whether the element changes S4, 2D compression or the PR mode; the old
  // and new texts describe the settings before and after.
  bool check_data_settings_change(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data,
                                  ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* setting, std::string& old_setting,
                                  std::string& new_setting, bool apply);
  void print_data_info(const char* verb, uint32_t x, uint32_t y, uint32_t rows, uint32_t cols, uint32_t pad);

  // The bytes of a frame sector taken unchanged from the design image (no
  // pattern, data file or swizzle): the image's own bytes where the block
  // shares them, else a kept copy; null where the data must be made.
  // `sector_block` is the sector's block that the generator reads them through.
  const uint8_t* image_sector_bytes(const VELMAR_SECTOR_RECORD& info_attribute, uint32_t size, uint32_t rows,
                                    uint32_t cols, uint32_t pad, uint64_t bits, const std::string& label,
                                    FBGEN_IBLOCK* sector_block);
  // The design image's block of the current kind and sector, checked against
  // the geometry (rows x (cols + pad) bits in `size` bytes); its reader in
  // `reader` when asked.
  VELMAR_SOF_DATA* checked_image_block(const VELMAR_SECTOR_RECORD& info_attribute, uint32_t size, uint32_t rows,
                                       uint32_t cols, uint32_t pad, const std::string& label,
                                       const std::string& second_label, VELMAR_SOF_READER** reader = nullptr);
  // A sector block joins a group of the pass.
  void add_group_sector(FBGEN_IGROUP* group, FBGEN_IBLOCK* sector_block);
  // The group is cut into the bitstream: image blocks that no group still to
  // be cut reads go back to their readers (release_data).
  void release_group_inputs(FBGEN_IGROUP* group);
  // Whether CRAM of the design image is swizzled on its way to the generator.
  bool swizzles_image_data() const;
  // Fills the caller's buffer (size bytes, whole words) with rows x (cols +
  // pad) bits from the pattern, a data file or the design image.
  void fill_sector_data(VELMAR_DATA_PATTERN& pattern, uint8_t** data, uint32_t size, uint32_t rows, uint32_t cols,
                        uint32_t pad, const VELMAR_SECTOR_RECORD& info_attribute, const std::string& label,
                        const std::string& second_label);
  // The data of an mmbus-like, REGSCAN, BRAM or XCVR sector as a new tracked
  // array; data_size (words) in and out.
  uint8_t* get_mmbus_sector_data(FBGEN_IBLOCK* block, const VELMAR_DATA_PATTERN& pattern,
                                 const VELMAR_SECTOR_RECORD& info_attribute, const std::string& label,
                                 const std::string& second_label, uint32_t& data_size, bool regscan_allowed,
                                 std::string* frame_size, std::string* delay);
  // Where the sector's mmbus data lies in a design-image block of `size` bytes.
  void get_mmbus_data_offset_and_size(FBGEN_IBLOCK* block, const VELMAR_SECTOR_RECORD& info_attribute, uint32_t size,
                                      uint32_t& offset, uint32_t& length);
  // The bytes of the sector's data file (new[] array, caller frees) and its bit count.
  uint8_t* read_dat_file_data(const VELMAR_SECTOR_RECORD& info_attribute, uint32_t& bit_count,
                              std::string* frame_size, std::string* delay);
  // The "// Frame Size:" and "// Delay:" values of a data file's first two lines.
  void read_dat_file_header(const std::string& filename, std::string* frame_size, std::string* delay);
  // Block-RAM or transceiver chunks of a design image.
  void get_viarom_chunks(std::vector<uint8_t>& chunks, const std::string& data_name, const std::string& label,
                         const std::string& second_label);
  // Hash and size of the block-RAM or transceiver data of a VIAROM action's target.
  void get_viarom_hash_and_size(std::vector<uint8_t>& hash, ZUL_COMMON_XML_ELEMENT* action, uint32_t& size);
  VELMAR_VIAROM_RECORD build_viarom_record(VELMAR_SOF_READER* sof);

  // Active frame ranges of a PR or ASIC sector (counts: PR sectors per direction, 0 WEST, 1 EAST).
  void set_active_frame_ranges(FBGEN_IBLOCK* generator_data, ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info,
                               ZUL_COMMON_XML_ENUM default_opcode, uint32_t direction, uint32_t counts[2],
                               uint32_t frame, const std::string& label, const std::string& second_label);
  // The generation frame window of a non-PR sector, when valid.
  void set_generation_frame_range(ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info, FBGEN_IBLOCK* generator_data,
                                  uint32_t frame);
  void check_pr_frame_overlap(uint32_t start, uint32_t end, bool first, uint32_t x, uint32_t y, uint32_t cnoc_x,
                              uint32_t cnoc_y, const std::string& label);

  // The per-sector steps of the family channel hooks. resolve_channel_sector
  // resolves an INFO element's address in the current CNT, checks it
  // against `layout`, keeps the first sector-type name in `first_type_name`
  // (warning, with `warn_mixed`, about a later sector of another type
  // unless the kind is BBUS) and makes the sector's type current.
  VELMAR_SECTOR_INFO* resolve_channel_sector(ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info, VELMAR_CNT_SECTOR_INFO* layout,
                                             std::string& first_type_name, bool warn_mixed);
  // Creates the sector's data, hands it to the group on `channel` and sets
  // its whole frame range (IO-type sections, PR without pr_mode, ASIC
  // REGSCAN) or its active frame ranges (other PR and ASIC CRAM or ERAM).
  void create_channel_sector_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data, ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info,
                                  FBGEN_IBLOCK* top_param_block, ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings,
                                  FBGEN_IGROUP* group, uint32_t channel, uint32_t pr_counts[2]);

  // A handed-over sector block with its kind name and generator data type.
  struct VELMAR_GOLDEN_BLOCK {
    FBGEN_IBLOCK* block;
    std::string name;
    uint32_t type;
  };
  const std::vector<VELMAR_GOLDEN_BLOCK>& get_golden_blocks() const { return m_golden_blocks; }

 protected:
  std::vector<std::pair<uint32_t, uint32_t>> m_pr_frame_ranges;
  std::vector<VELMAR_GOLDEN_BLOCK> m_golden_blocks;

 public:

  // Frees what lives for one run (the design-image set and the run arrays).
  void release_previous_inputs();
  // ----- description loading, structure checks and input files ---
  // The schema of the description: <programmer>xsd/<family>_bitstream_asm_fw.xsd
  // in firmware mode, else ..._rbf.xsd; empty when the argument skips the schema.
  std::string get_xsd_path(bool firmware_mode) const;
  // Checks the shape of the parsed tree for the mode and output kind; sets
  // the one-CNOC mode, the INPUT_FILE element and the firmware file kind.
  void check_description_structure(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen, bool firmware_mode,
                                   const std::string& output_file_extension);
  // Reads the design-image swizzle choice and opens the inputs (once per run).
  void apply_sof_swizzle_settings(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen);
  // Makes the labelled image set and registers and opens the INPUT_FILE
  // children; an image error is kept in m_sof_pmsf_error and stops the opening.
  void open_input_files(ZUL_COMMON_XML_ENUM swizzle);
  // The reader of the second label (when not empty) or the label; no label:
  // the run's reader. Null only with allow_missing; a reader with an image
  // error only with allow_error.
  VELMAR_SOF_READER* get_sof_reader_by_label(const std::string& label, const std::string& second_label,
                                             bool allow_missing, bool allow_error);
  // The element whose children are the sections: the BITSTREAM element (1 to
  // 4 main sections), or the root of a firmware-file description.
  ZUL_COMMON_XML_ELEMENT* get_section_parent(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen);
  // True when the section has children; warns when the first is not the
  // expected kind (FIXED_ACTION in firmware mode, else MAIN_DESCRIPTOR).
  bool check_first_child_rule(bool no_children, bool firmware_mode, ZUL_COMMON_XML_ELEMENT* first_child);
  // Evaluates and writes the labelled images that name an output. The run
  // calls it on its normal path: releasing the inputs only frees them.
  void write_input_outputs();

  // ----- read access for the pipeline and tests ------------------------------------------
  uint64_t get_bitstream_condition() const { return m_bitstream_condition; }
  ZUL_COMMON_XML_ENUM get_sdm_feature() const { return m_sdm_feature; }
  FBGEN_IGEN* get_generator() const { return m_generator; }
  VELMAR_DATABASE* get_database() const { return m_database; }
  VELMAR_DIE_INFO* get_die_info() const { return m_die_info; }
  VELMAR_DIE_INFO* get_opn_die_info() const { return m_die_info_for_compatiable_id; }
  uint32_t get_die_info_source() const { return m_die_info_source; }
  const std::string& get_device_name() const { return m_device_name; }
  uint8_t get_intosc() const { return m_intosc; }
  uint8_t get_asic() const { return m_asic; }
  const std::map<std::string, VELMAR_FIRMWARE_MODE>& get_firmware_modes() const { return m_firmware_modes; }
  const std::string& get_family_tag() const { return m_family_tag; }
  VELMAR_SECTION_TRACKER* get_tracker() const { return m_tracker; }
  // Makes a fresh (zero-filled, tracked) section tracker current, freeing the previous one.
  void start_section_tracker(const std::string& bitstream_type_name);

  // ----- section expansion and firmware-file IF actions ----------------------------------
  // Expands one child of the section parent for the design: filters the typed
  // CNOC delay actions, names the current section, runs the sub-expansions of
  // its kind and appends its own non-empty attributes to `settings` (not for
  // CMF, FW, ASIC, DPB). first/last receive the bounds of the expanded child
  // list (unchanged for CMF). first_child clears the once-per-loop counters.
  // False when the child is no section.
  bool expand_section(ZUL_COMMON_XML_ELEMENT* element, std::vector<ZUL_COMMON_XML_ELEMENT*>::const_iterator& first,
                      std::vector<ZUL_COMMON_XML_ELEMENT*>::const_iterator& last,
                      std::vector<ZUL_COMMON_XML_ATTRIBUTE_INFO>& settings, bool first_child, bool pr_sector_group,
                      bool mix_sector_group);
  // Removes the typed CNOC delay actions whose type matches no sector of the device.
  void filter_cnoc_delay_actions(ZUL_COMMON_XML_ELEMENT* element);
  // Hands each child whose kind is a data type of the sector database to rebuild_data_sectors.
  void visit_sector_data_types(ZUL_COMMON_XML_ELEMENT* element, bool pr);
  // Sub-expansions of the section kinds.
  void auto_create_pr_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION* section, bool pr_sector_group,
                           bool mix_sector_group);
  void assign_pr_firmware_mcast_filters(ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION* section);
  void auto_create_sector_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION* section, bool pr_sector_group,
                               bool mix_sector_group);
  void auto_create_test_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION* section);
  void auto_create_cnt_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION* section, bool mix_sector_group);
  // The steps of auto_create_cnt_data, one per kind of child; each takes the
  // child in the rebuild's hand and keeps, drops or replaces it.
  void expand_cnt_kind_data(ZUL_COMMON_XML_ELEMENT* child, bool mix_sector_group, velmar::CHILD_REBUILD& rebuild);
  void expand_cnt_iossm_firmware(ZUL_COMMON_XML_ELEMENT* child, velmar::CHILD_REBUILD& rebuild);
  void expand_cnt_param_table(ZUL_COMMON_XML_ELEMENT* child, velmar::CHILD_REBUILD& rebuild);
  void expand_cnt_typed_firmware(ZUL_COMMON_XML_ELEMENT* child, velmar::CHILD_REBUILD& rebuild);
  void expand_cnt_gpo_setup(velmar::CHILD_REBUILD& rebuild);
  void expand_cnt_aib_mcast_filter(ZUL_COMMON_XML_ELEMENT* child, velmar::CHILD_REBUILD& rebuild);
  void expand_cnt_viarom(ZUL_COMMON_XML_ELEMENT* child, velmar::CHILD_REBUILD& rebuild);
  void expand_cnt_verify_hash(ZUL_COMMON_XML_ELEMENT* child, velmar::CHILD_REBUILD& rebuild);
  void expand_cnt_dev_prov(ZUL_COMMON_XML_ELEMENT* child, velmar::CHILD_REBUILD& rebuild);
  // The sectors of a CNT data kind that a filter text names; true when one matches.
  bool get_cnt_mcast_filter(const std::string& type, std::vector<uint32_t>& mcast_filter, std::string& cnt_name);
  // Starts a new child list with the run's description comment (once per run).
  void add_section_auto_comments(std::vector<ZUL_COMMON_XML_ELEMENT*>& new_childs, ZUL_COMMON_XML_ELEMENT* section);
  // Puts the NameHash comment right after the firmware file's FIXED_ACTION.
  void add_fw_file_auto_comments(ZUL_COMMON_XML_ELEMENT* fw_file);
  // Flattens each IF_ACTION into IF_ACTION, its actions, IF_ACTION_END.
  void expand_fw_file_if_actions(ZUL_COMMON_XML_ELEMENT* fw_file);
  // Moves the actions between IF_ACTION and IF_ACTION_END back under the IF_ACTION.
  void group_fw_file_if_actions(ZUL_COMMON_XML_ELEMENT* fw_file);
  // ----- expansion of CNT, ASIC, PR and TEST data ---
  // A row of the parameter-table table: the CNT a sector-manager parameter
  // table is for, its CNT kind and the CSR data kind whose sectors it serves.
  struct PARAM_TABLE_INFO {
    std::string cnt_name;
    ZUL_COMMON_XML_ENUM cnt_type;
    ZUL_COMMON_XML_ENUM csr_data_type;
  };
  // The row of a parameter-table kind; any other kind is an internal error.
  static PARAM_TABLE_INFO get_param_table_name(ZUL_COMMON_XML_ENUM param_table_type);
  // The device frequency of the GPO and option-bit timing, from the SDM
  // feature (FULL 200, LITE 160) raised by 50 with the internal oscillator.
  uint32_t get_device_frequency() const;
  // Each takes a detached placeholder (owning and deleting it) and appends
  // what it stands for to the new child list.
  void auto_create_option_bits(ZUL_COMMON_XML_ELEMENT* element, std::vector<ZUL_COMMON_XML_ELEMENT*>& new_childs);
  void auto_create_test_burnin(ZUL_COMMON_XML_ELEMENT* element, std::vector<ZUL_COMMON_XML_ELEMENT*>& new_childs);
  // Appends the extra CRAM data over the workaround's frame ranges for the
  // sectors of its labels that no other data uses, then a FLUSH; appends
  // nothing when no sector qualifies. The workaround stays the caller's.
  void auto_create_pr_cram_workaround(std::vector<ZUL_COMMON_XML_ELEMENT*>& new_childs,
                                      ZUL_COMMON_XML_FBGEN_ASSEMBLER_PR_CRAM_WORKAROUND* workaround);
 protected:
  // The frame data rule of the ASIC (pr false) and PR sections, and the
  // register-scan rule of the ASIC section; each takes the detached data
  // element (owning and deleting it).
  void expand_frame_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data, std::vector<ZUL_COMMON_XML_ELEMENT*>& new_childs,
                         bool pr, bool pr_sector_group, bool mix_sector_group);
  void expand_regscan_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data,
                           std::vector<ZUL_COMMON_XML_ELEMENT*>& new_childs);
  // The shared child loop of the ASIC (pr false) and PR sector-data expansions.
  void expand_sector_data_section(ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION* section, bool pr,
                                  bool pr_sector_group, bool mix_sector_group);
 public:
  // ----- main descriptor ---------------------------------------------------------------
  // Fills and seals the current section's main descriptor once all section
  // addresses are known; section_addresses are those of the later sections.
  void update_main_descriptor(ZUL_COMMON_XML_ENUM hash_kind, std::vector<uint32_t> section_addresses,
                              const std::vector<ZUL_COMMON_XML_ELEMENT*>& option_bit_overrides);
  // Lays value_size bytes of value, least significant bit first, into the
  // field's bits of the 4096-byte descriptor (bits past the value are 0);
  // returns the bit after the field. The block must know the field.
  uint32_t set_main_descriptor_field(uint8_t* data, const void* value, uint32_t value_size, FBGEN_IBLOCK* block,
                                     uint32_t field);
  // The index of a field name in the descriptor field-name table.
  static uint32_t get_main_descriptor_field_index(const std::string& name);
  // The SECTION_TYPE word of a section name of 1 to 4 characters.
  static uint32_t get_section_type_word(const std::string& name);
  // TOOL_VERSION and TOOL_BUILD_NUMBER of the suite's packed version.
  static void get_tool_version_words(uint32_t version, uint32_t& tool_version, uint32_t& build_number);
  // The JTAG id and mask of the descriptor: the named settings "jtagid" (mask
  // then all ones) and "jtagmask" over the part's own.
  void get_descriptor_jtag(uint32_t& id, uint32_t& mask) const;
  // Writes the keyed hash (bytes 2992 to 3023, which must be zero) and the
  // complemented CRC-32 of bytes 0 to 4091 at 4092.
  void seal_main_descriptor(uint8_t* data, FBGEN_IBLOCK* block);
  // Option values as their descriptor fields take them: RSU_MAX_RETRY of a
  // retry count (0 to 3), an anti-tamper temperature bound (-128 to 127,
  // times 8), a scrambler ratio (checked), DDR_WIDTH of an HPS DDR mode.
  static uint32_t get_rsu_max_retry_field(int32_t count);
  static uint32_t get_temperature_bound_field(int32_t temperature);
  static uint32_t get_scrambler_ratio_field(uint32_t ratio);
  static uint32_t get_ddr_width_field(uint32_t ddr_mode);
  // Lays the descriptor's option-bit overrides (SBLOCK_INFO elements) over the fields.
  void apply_option_bit_overrides(uint8_t* data, FBGEN_IBLOCK* block,
                                  const std::vector<ZUL_COMMON_XML_ELEMENT*>& option_bit_overrides);
  // Sectors chosen for the PR firmware elements of the section being expanded.
  const std::vector<std::vector<uint32_t>>& get_pr_firmware_mcast_filter() const { return m_pr_firmware_mcast_filter; }
  // ----- main-descriptor tables, design hashes, CvP, option fields and sector choice ---
  // The design hashes of the slot tables: 32 new[] bytes the caller frees, or
  // null when the design has no such hash. Texts must have 64 hexadecimal
  // characters; they are upper-cased and recorded before conversion.
  uint8_t* get_io_hash(const PB::OPTIONS* option);
  uint8_t* get_hps_io_hash(const PB::OPTIONS* option);
  uint8_t* get_ddr_handoff_hash();
  // Null options leave `cvp_capable` untouched; otherwise it receives the option.
  uint8_t* get_cvp_hash(const PB::OPTIONS* option, bool& cvp_capable);
  // The CvP sector (y << 16 | x) of a CvP-capable design: "velmar_cvp_coords",
  // or the design's own when "velmar_enable_sof_cvp_coords" is on; 0 without
  // a design image or options.
  uint32_t get_cvp_coordinates();
  // CVP_MASK of a CvP sector: 1 << (x * 3 + y), positions 0 to 5.
  static uint32_t get_cvp_mask(uint32_t cvp_coordinates);

  // The main-descriptor tables (their bytes at the table's place in `data`).
  void fill_pin_table(const PB::OPTIONS* option, uint8_t* pin_data);
  void fill_power_table(const PB::OPTIONS* option, uint8_t* power_data);
  // Returns the size of the QSPI record written (0 when none).
  uint32_t fill_qspi_table(const PB::OPTIONS* option, uint8_t* qspi_data);
  // A slot table and its entry count.
  struct SLOT_TABLE {
    std::vector<uint8_t> bytes;
    uint32_t number = 0;
  };
  // Appends one 44-byte entry; slot_type is "IO", "PR", "CVP", "HPIO" or "DDR".
  static void add_slot_table_entry(SLOT_TABLE& table, uint8_t shift, uint32_t id, const uint8_t* hash,
                                   const std::string& slot_type);
  // The shift of a PR region id: 4 x its low zero nibbles (24 for 0); a zero
  // nibble above a non-zero one in the low six is "Invalid PRPOF ID".
  static uint8_t get_pr_id_shift(uint32_t rid);
  // Block positions (1-based) of the current section's pause points.
  std::vector<uint32_t> collect_pause_points();
  // Byte offset of a table field, whose first bit must be a multiple of
  // 8 * alignment.
  static uint32_t get_table_byte_offset(FBGEN_IBLOCK* block, const std::string& name, uint32_t alignment);
  // The slot entries of the current section (hashes, CvP mask, PR ids).
  void add_slot_entries(const PB::OPTIONS* option, SLOT_TABLE& provided, SLOT_TABLE& used, uint8_t* data,
                        FBGEN_IBLOCK* block);
  // Writes the pause-point table; returns the variable area's next free byte.
  uint32_t write_pause_point_table(uint8_t* data, FBGEN_IBLOCK* block);
  // Places both slot tables (own fields, else the variable area from vary_address).
  void place_slot_tables(uint8_t* data, FBGEN_IBLOCK* block, const SLOT_TABLE& provided, const SLOT_TABLE& used,
                         uint32_t vary_address);

  // The design's option messages (null without a design image or options).
  const PB::OPTIONS* get_option_data();
  const PB::OPTIONS* get_pr_option_data();
  const PB::OPTIONS_HPS* get_hps_option_data();
  // Option-derived descriptor fields.
  void fill_clock_and_seu_fields(const PB::OPTIONS* option, uint8_t* data, FBGEN_IBLOCK* block);
  void fill_security_fields(const PB::OPTIONS* option, uint8_t* data, FBGEN_IBLOCK* block);
  // Steps of update_main_descriptor: the identity fields (OPN, image
  // checksum, section type and size, CMF words, JTAG and compatible or
  // sub-device ids); the pin, power and QSPI tables of the sections that
  // carry them; the design hash; the mode flags and tool version.
  void fill_identity_fields(uint8_t* data, FBGEN_IBLOCK* block, VELMAR_SOF_DEVICE_INFO* device_info);
  void fill_section_tables(const PB::OPTIONS* option, uint8_t* data, FBGEN_IBLOCK* block);
  void fill_design_hash(uint8_t* data, FBGEN_IBLOCK* block, VELMAR_SOF_DEVICE_INFO* device_info);
  void fill_mode_and_version_fields(ZUL_COMMON_XML_ENUM hash_kind, uint8_t* data, FBGEN_IBLOCK* block,
                                    VELMAR_SOF_DEVICE_INFO* device_info);
  // One 32-bit field of the main descriptor by name.
  void put_main_descriptor_word(uint8_t* data, FBGEN_IBLOCK* block, const char* name, uint32_t value);
  void fill_hps_fields(FBGEN_IBLOCK* block, uint8_t* data);
  static uint32_t get_fuse_field(uint32_t option_fuse_value);
  static uint32_t get_anti_tamper_field(uint32_t option_fuse_value);
  // 0 for an empty "|"-list, 1 when it names `name` (any case), 2 when not.
  static uint32_t has_feature(const std::string& features, const std::string& name);

  // The sector groups of a frame or writeback data kind, restricted to the
  // sectors for which the design image holds data.
  void get_sof_data_sector_groups(std::vector<std::vector<uint32_t>>& groups, ZUL_COMMON_XML_ENUM data_type,
                                  VELMAR_SOF_READER* sof, bool pr_sector_group, bool mix_sector_group,
                                  bool allow_sof_data_not_exist, bool take_inactive_sectors);

 protected:
  // Sections of each kind expanded in the current section loop; per object,
  // so that concurrent requests keep their own at-most-once rule.
  struct SECTION_COUNTERS {
    uint32_t cmf_section = 0;
    uint32_t io_main_section = 0;
    uint32_t fpga_main_section = 0;
    uint32_t pr_main_section = 0;
    uint32_t asic_main_section = 0;
    uint32_t hpio_main_section = 0;
    uint32_t dcio_main_section = 0;
    uint32_t hps_main_section = 0;
    uint32_t test_main_section = 0;
    uint32_t fbrc_main_section = 0;
    uint32_t dpb_main_section = 0;
  };
  SECTION_COUNTERS m_section_counters;
  std::vector<std::vector<uint32_t>> m_pr_firmware_mcast_filter;
  bool m_auto_comment_added = false;

 protected:
  // Warns about tile dies in which the design grid and the ordering part's
  // grid differ, and refuses UIB dies that differ.
  void compare_die_grids();
  // The SETTINGS override text of an attribute of the argument record; empty when none.
  std::string get_settings_override(const std::string& attribute) const;

  VELMAR_BRASKEL_ARG* m_argument = nullptr;
  VELMAR_SECTION_TRACKER* m_tracker = nullptr;
  std::vector<VELMAR_BITSTREAM_BLOCK>* m_section_bitstream = nullptr;
  std::vector<uint32_t> m_hex_firmware_data_sizes;
  uint32_t m_fixed_action_count = 0;
  uint32_t m_firmware_id = 0;
  bool m_one_cnoc_mode = false;
  VELMAR_SOF_MANAGER* m_sof_manager = nullptr;
  VELMAR_SOF_READER* m_zulio_sof_reader = nullptr;
  bool m_reader_given = false;
  std::map<std::string, VELMAR_FIRMWARE_MODE> m_firmware_modes;
  std::vector<ZUL_COMMON_ZIP_FILE*> m_firmware_files[4];
  ZUL_COMMON_XML_ENUM m_swizzle_sof = ZUL_COMMON_XML_ENUM_ON;
  ZUL_COMMON_XML_ENUM m_cram_startup = ZUL_COMMON_XML_ENUM__INVALID__;
  bool m_spare_flag = false;
  FBGEN_IGEN* m_generator = nullptr;
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_INPUT_FILE* m_input_file = nullptr;
  VELMAR_DATABASE* m_database = nullptr;
  std::string m_cnt_name;
  std::string m_sector_type_name;
  std::string m_uppercase_data_name;
  std::string m_lowercase_data_name;
  std::string m_channel_text;
  std::string m_family_tag;
  ZUL_COMMON_XML_ENUM m_fw_file_value = ZUL_COMMON_XML_ENUM__INVALID__;
  VELMAR_DIE_INFO* m_die_info = nullptr;
  VELMAR_DIE_INFO* m_die_info_for_compatiable_id = nullptr;
  uint32_t m_die_info_source = 0;
  std::string m_device_name;
  ZUL_COMMON_XML_ENUM m_sdm_feature = ZUL_COMMON_XML_ENUM_AUTO;
  uint8_t m_intosc = VELMAR_BYTE_HAS_NOT_INITIALIZE;
  uint8_t m_asic = VELMAR_BYTE_HAS_NOT_INITIALIZE;
  uint64_t m_bitstream_condition = 0;
  bool m_pause_point_flag = false;
  std::vector<VELMAR_MSG>* m_messages = nullptr;
  std::string m_last_data_type;
  std::string m_last_codebook_data_type;
  int32_t m_owns_argument = 0;
  std::vector<VELMAR_JTAG_CMD_DATA*> m_dev_prov_dimk_data;
  std::vector<VELMAR_JTAG_CMD_DATA*> m_dev_prov_non_dimk_data;
  std::vector<uint8_t*> m_kept_arrays;
  struct CHANNEL_BUFFER {
    velmar::tracked_ptr<uint8_t[]> bytes;
    uint32_t size = 0;
  };
  CHANNEL_BUFFER m_channel_buffers[2];
  // Shares in the design images whose bytes the pass's blocks read in place.
  std::vector<std::shared_ptr<uint8_t>> m_kept_image_bytes;
  // Of the pass: the image blocks each sector block reads in place (held in
  // their readers), the sector blocks of each group and how many groups
  // still to be cut hold each sector block.
  struct IMAGE_USE {
    VELMAR_SOF_READER* reader;
    VELMAR_SOF_DATA* data;
  };
  std::map<FBGEN_IBLOCK*, std::vector<IMAGE_USE>> m_image_uses;
  std::map<FBGEN_IGROUP*, std::vector<FBGEN_IBLOCK*>> m_group_sectors;
  std::map<FBGEN_IBLOCK*, uint32_t> m_sector_groups;
  // Forgets the pass's uses (a pass that failed leaves its holds: they only keep memory).
  void clear_image_uses();
  // The pass is over: the holds left (groups never cut) end too.
  void end_image_uses();
  std::vector<std::vector<uint32_t>> m_group_lists;
  std::vector<uint8_t*> m_run_arrays;
  VELMAR_SOF_DEVICE_INFO m_sof_device_info;
  VELMAR_SOF_ERROR_INFO m_sof_pmsf_error;
  uint32_t m_cmf_word = 0;
  uint32_t m_cmf_words[5] = {0, 0, 0, 0, 0};
  uint8_t m_cmf_digest[32] = {};
  VELMAR_FBGEN_THREAD_MGR m_thread_mgr;
  ZUL_DEV_INFO* m_dev_info = nullptr;
  std::vector<VELMAR_ENCRYPTION_DATA_INFO> m_encryption_data_info;
  uint8_t* m_encryption_data_info_pointer = nullptr;
  uint32_t m_encryption_data_info_index = 0;
  // Block number of this assembler's debug text: restarted with each new dump
  // file, continued by the sections appended to it.
  uint32_t m_debug_block_number = 0;
 public:
  // Writes the current section's block list as annotated text to the output
  // path followed by ".debug.dat": a new file (block numbering from 0) unless
  // appending. `hash_size` is the section's digest size in bytes (32 or 48).
  // A failed open, write, flush or close is an internal error naming the file.
  void write_debug_bitstream(uint32_t hash_size, bool append);
  // ----- section block list, set-up actions, CNOC sequences, HPS data, encryption set-up ---
  // Child cursor of a section element.
  using CHILD_ITERATOR = std::vector<ZUL_COMMON_XML_ELEMENT*>::const_iterator;
  // One CRAM start-up record is a VELMAR_DATA: the bytes of one or more
  // encoded actions back to back (here a tracked array) and their total size;
  // `type` is VELMAR_DATA_TYPE_DATA and unread.
  using STARTUP_RECORD = VELMAR_DATA;
  // A row of the parameter-table map: the CNT name, the CNT kind and the
  // kind of the CSR data of the table's sector manager.
  struct PARAM_TABLE_ROW {
    std::string cnt_name;
    ZUL_COMMON_XML_ENUM cnt_kind;
    ZUL_COMMON_XML_ENUM csr_kind;
  };
  // The parameter-table element kinds and their rows, keyed by the kind's value.
  static const std::map<uint32_t, PARAM_TABLE_ROW> VELMAR_PARAM_TABLE_MAP;

  // Appends the blocks of the section children from `child` up to `end`
  // (advancing `child`): descriptors, actions, the automatic set-up actions,
  // group descriptors and configuration data of `data_groups` (one per data
  // or HEX_FIRMWARE element, in order), HPS data and padding. A bitstream
  // run passes the chunk's CRAM start-up records (consumed front first), a
  // firmware-file run null; firmware_hashes is always null.
  void create_section_bitstream(CHILD_ITERATOR& child, CHILD_ITERATOR end, ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen,
                                std::vector<FBGEN_IGROUP*>& data_groups,
                                ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings,
                                std::vector<uint8_t*>* firmware_hashes, std::vector<STARTUP_RECORD>* cram_startup);
  // The steps of create_section_bitstream: the checks of its inputs (true for
  // a bitstream, false for a firmware file's pre-creation), the actions that
  // need no data group (false when the element is none of them), a parameter
  // table (false when the element is none), and the rest, which an
  // unsupported element ends with an error.
  bool check_section_walk(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen, const std::vector<FBGEN_IGROUP*>& data_groups,
                          const std::vector<uint8_t*>* firmware_hashes,
                          const std::vector<STARTUP_RECORD>* cram_startup);
  bool add_action_element(ZUL_COMMON_XML_ELEMENT* element, ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen,
                          bool bitstream_run, bool test_mode, ZUL_COMMON_XML_ENUM default_cnt_type);
  bool add_param_table_element(ZUL_COMMON_XML_ELEMENT* element);
  void add_other_element(ZUL_COMMON_XML_ELEMENT* element, std::vector<FBGEN_IGROUP*>& data_groups,
                         std::vector<FBGEN_IGROUP*>::iterator& group_iter);
  // A hex firmware's group: its descriptor, then its data blocks.
  void add_hex_firmware_group(FBGEN_IGROUP* group);
  // Appends one block to the current block list, which owns `data` from then
  // on; the types that only the hash chain and the encryption engine make are refused.
  void add_bitstream(uint32_t size, uint8_t* data, VELMAR_BISTREAM_BLOCK_TYPE type, bool pause_point,
                     const std::string& name);
  // One 4096-byte block per buffer: fixed data for "HEX_FIRMWARE", else
  // configuration data named `data_name`; DC0 for FIFO0, DC1 for FIFO1. Both lists are emptied.
  void add_data_blocks(std::vector<uint8_t*>& data, std::vector<FBGEN_BK_BLOCK_ROUTING>& routing,
                       const std::string& data_name);
  // Cuts a group's two channel streams into 4 KB buffers with their routings
  // (interleaved when both hold data and one exceeds 4 KB).
  void split_group_data(FBGEN_IGROUP* group, std::vector<uint8_t*>& data, std::vector<FBGEN_BK_BLOCK_ROUTING>& routing,
                        bool record_sizes, bool record_encryption_info);
  // Cuts a tracked stream into new tracked 4096-byte buffers (the last
  // zero-padded) and frees the stream.
  static void split_into_4k_blocks(const uint8_t* buffer, uint32_t size, std::vector<uint8_t*>& out);
  // The buffer a group's channel is copied into before it is cut into blocks:
  // one per channel, kept and grown across groups, so that each group's
  // bytes land in memory already in use instead of fresh pages.
  uint8_t* channel_buffer(uint32_t channel, uint32_t size);
  static void append_routing(std::vector<FBGEN_BK_BLOCK_ROUTING>& routing, uint32_t count, bool first_channel);
  // Whether 2D compression applies to the data kind under the two_d mode.
  static bool is_2d_compression_enabled(bool enabled, const std::string& data_name, ZUL_COMMON_XML_ENUM two_d,
                                        bool semi_allowed, ZUL_COMMON_XML_ENUM* mode);
  // Encodes a CNOC_SEND_ACTION into the current block list with the run's switches.
  void add_cnoc_send_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION* action);

  // The two SETUP_LIBRARIES_ACTIONs (WEST, EAST).
  void create_setup_libraries_action();
  // SETUP_DECOMP_ACTIONs with their set-up data: the GZIP codebook of a data
  // type (generator, data type), the 2D library (generator only) or a group's
  // 2D sector information (group only).
  void insert_decompression_setup(FBGEN_IGEN* generator, FBGEN_IGROUP* group, const std::string& data_type);
  void create_setup_s4_action(FBGEN_IGEN* generator);
  // Records the data in the encryption data-info list and appends it as
  // 4096-byte set-up data blocks; frees the buffer and empties the name.
  void add_setup_data_blocks(uint8_t*& data, uint32_t size, VELMAR_BISTREAM_BLOCK_TYPE block_type, std::string& name);

  // The CRAM start-up records of the chunk [first, end) (empty unless the
  // generator's pr_mode is 0 and group descriptors are on).
  std::vector<STARTUP_RECORD>& add_cram_startup(std::vector<STARTUP_RECORD>& records, CHILD_ITERATOR first,
                                                CHILD_ITERATOR end, bool group_descriptor);
  // The encoded bytes of one CNOC send (a tracked array the caller frees).
  uint8_t* encode_cnoc_send_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION* action, uint32_t& size);
  void add_comment_action(const std::string& comment);
  // Fetches a parameter table (from the design image or a ".dat" file) and appends its CNOC sequence.
  void add_param_table(uint32_t x, uint32_t y, const std::string& source, const std::string& filepath,
                       uint32_t interrupt_wait, uint32_t package_size, ZUL_COMMON_XML_ENUM type);
  void add_param_table_packages(uint32_t x, uint32_t y, uint32_t data_size, const uint8_t* data,
                                uint32_t interrupt_wait, uint32_t package_size, ZUL_COMMON_XML_ENUM type);
  void add_aib_param_table(uint32_t x, uint32_t y, uint32_t data_size, const uint8_t* data, uint32_t interrupt_wait);
  // The debug dump's description of the sector at a CNOC address.
  static void cnoc_sector_description_callback(std::string& text, uint32_t cnoc_x, uint32_t cnoc_y,
                                               VELMAR_DATABASE* database);

  // Decides whether the bitstream is encrypted and, if so, has the engine
  // encrypt every section and rebuilds the section list from its output.
  void setup_section_encryption(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen,
                                std::vector<std::vector<VELMAR_BITSTREAM_BLOCK>*>& sections, bool firmware_mode);
  // Records one data-info entry, and writes it into the data-info block when one is open.
  void add_encryption_data_info(uint32_t type, uint32_t size);
  void add_encryption_data_info_block();
  void init_encryption_data_info(uint32_t sequence);
  const std::vector<VELMAR_ENCRYPTION_DATA_INFO>& get_encryption_data_info() const { return m_encryption_data_info; }

  // The HPS data callbacks; `context` is the assembler.
  static const uint8_t* hps_handoff_callback(uint32_t& size, void* context);
  static const uint8_t* hps_ddr_data_callback(uint32_t& size, void* context, const std::string& name);
  static std::vector<struct ZUL_VELMAR_BOOTLOADER*>* hps_bootloader_callback(void* context);

 protected:
  // What the encryption engine is given besides the data.
  struct ENCRYPTION_REQUEST {
    uint32_t key_select = 0;
    uint32_t update_ratio = 0;
    uint32_t cnoc_scrambling = 0;
  };
  // The places where neighbouring services are connected; each is the only caller of its service.
  virtual void run_section_encryption(const uint8_t* data, uint32_t size, const ENCRYPTION_REQUEST& request,
                                      std::vector<VELMAR_BITSTREAM_BLOCK>& output);
  // The steps of setup_section_encryption: whether to encrypt (the
  // description's mode, else the design's options; never in firmware mode)
  // with what the engine is given, and the encryption of every section with
  // the section list rebuilt from the engine's output.
  bool decide_section_encryption(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen, bool firmware_mode,
                                 ENCRYPTION_REQUEST& request);
  // The same decision, made before the sections are packed: the region keys
  // the first key data block of each section will take, or NO_ENCRYPTION.
  uint32_t encryption_key_block_slots(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen, bool firmware_mode);
  void encrypt_sections(std::vector<std::vector<VELMAR_BITSTREAM_BLOCK>*>& sections,
                        const ENCRYPTION_REQUEST& request);
  std::string lookup_param_table_name(ZUL_COMMON_XML_ENUM kind);
  const PB::OPTIONS* lookup_option_data();
  void place_firmware_blocks(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIRMWARE* firmware);
  // Parts of the section block list.
  void add_main_descriptor(ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_DESCRIPTOR* descriptor);
  void add_hps_download(ZUL_COMMON_XML_FBGEN_ASSEMBLER_HPS_DOWNLOAD_ACTION* action);
  void add_eram_abort(ZUL_COMMON_XML_FBGEN_ASSEMBLER_ERAM_ABORT* eram_abort, bool bitstream_run);
  void add_group_descriptor(FBGEN_IGROUP* group, std::vector<uint8_t>& post_descriptor);
  void add_post_group_descriptor(const std::vector<uint8_t>& post_descriptor);
  void add_data_element(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* element, const std::string& data_name,
                        std::vector<FBGEN_IGROUP*>& data_groups, std::vector<FBGEN_IGROUP*>::iterator& group_iter,
                        ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings, std::vector<STARTUP_RECORD>* cram_startup);
  // A named byte of the design image's device information; a missing name is an internal error.
  uint8_t get_sof_feature_byte(const std::string& name);

  const PB::OPTIONS* m_option_data_answer = nullptr;  // a test's answer to the option-data lookup
  std::string m_encryption_data_info_tag;           // the tag of the data-info block
  uint32_t m_encryption_data_info_insert = 0;       // block-list position of the next continuation block
  uint32_t m_cram_startup_placed = 0;               // CRAM elements of the chunk that found start-up records
 public:
  // ----- assembly run, section loop, merging and output ---
  // The whole run: generator factory, bitstream condition, then assemble.
  // results null: the output goes to the argument's output path; tree null:
  // the description is read from the argument's XML path. The tree is
  // deleted by the run, also when the caller passed it.
  void run(std::vector<VELMAR_DATA>* results, ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* tree, bool output_entire);
  // A further run on an object that ran before, with `input_file` replacing
  // the design input named in the argument's replacement text; output_file
  // is used only without a result vector.
  void run_partial(const std::string& input_file, const std::string& output_file, std::vector<VELMAR_DATA>* results,
                   ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* tree, bool output_entire);
  // The sections of a run: trackers and block lists in parallel, both
  // registered in the memory tracker, in description order.
  using SECTION_TRACKERS = std::vector<VELMAR_SECTION_TRACKER*>;
  using SECTION_BLOCK_LISTS = std::vector<std::vector<VELMAR_BITSTREAM_BLOCK>*>;
  // Makes one section current (m_tracker, m_section_bitstream) for the steps
  // that work on "the current section", and puts back what was current
  // before when it goes, whichever way the scope is left: a failed step can
  // then leave no pointer to a section the run is about to free.
  class CURRENT_SECTION {
   public:
    CURRENT_SECTION(VELMAR_FAMILY_VAR1& assembler, VELMAR_SECTION_TRACKER* tracker,
                    std::vector<VELMAR_BITSTREAM_BLOCK>* bitstream)
        : m_assembler(assembler),
          m_previous_tracker(assembler.m_tracker),
          m_previous_bitstream(assembler.m_section_bitstream) {
      assembler.m_tracker = tracker;
      assembler.m_section_bitstream = bitstream;
    }
    ~CURRENT_SECTION() {
      m_assembler.m_tracker = m_previous_tracker;
      m_assembler.m_section_bitstream = m_previous_bitstream;
    }
    CURRENT_SECTION(const CURRENT_SECTION&) = delete;
    CURRENT_SECTION& operator=(const CURRENT_SECTION&) = delete;

   private:
    VELMAR_FAMILY_VAR1& m_assembler;
    VELMAR_SECTION_TRACKER* const m_previous_tracker;
    std::vector<VELMAR_BITSTREAM_BLOCK>* const m_previous_bitstream;
  };
  // The pipeline of run and run_partial. A null factory skips the SDM
  // feature, the die check and the generator creation (an object that ran
  // before keeps its generator). Clears the input error of an earlier run first.
  void assemble(FBGEN_IGEN_FACTORY* factory, std::vector<VELMAR_DATA>* results,
                ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* tree, bool output_entire);
  // Expands and builds every child of the section parent that is a section.
  void build_sections(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* tree, SECTION_TRACKERS& trackers,
                      SECTION_BLOCK_LISTS& bitstreams, bool firmware_mode);
  // The passes of one section over the children [first, end); first is moved on.
  void generate_section_data(bool firmware_mode, ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* tree,
                             ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings, CHILD_ITERATOR& first,
                             CHILD_ITERATOR end);
  // One pass: sets up its data groups from first on (moving first on),
  // processes the blocks, collects the groups and builds the pass's part of
  // the section's bitstream; restart tells that the pass ended early.
  void build_pass_bitstream(bool firmware_mode, ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* tree,
                            ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings, CHILD_ITERATOR& first,
                            CHILD_ITERATOR end, uint32_t thread_count, bool& restart);
  // Processes the pass's generator blocks: the queued ones through the block
  // manager when thread_count is above 1, then the generator's own step over
  // all of them.
  void process_pass_blocks(uint32_t thread_count);
  // Collects every data group: in list order on the calling thread when
  // thread_count is below 2, else on the calling thread and at most
  // thread_count - 1 helpers that take the groups one at a time (helpers
  // not started when the groups run out are taken back). A failure is raised
  // once every helper has been joined.
  static void collect_data_groups(const std::vector<FBGEN_IGROUP*>& groups, uint32_t thread_count);
  // Body of the collecting threads: takes groups until none is left; always 0.
  static uint32_t collect_group_data_thread(void* share);
  // The golden dump of the pass's golden blocks, when the settings ask for
  // one outside firmware mode; the blocks' data is cleared either way.
  void dump_golden_blocks(bool firmware_mode, ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings);
  // Packs every section into 4 KB blocks and inserts its hash chain.
  // key_block_region_slots: the region keys that the first key data block of
  // an encrypted section takes (NO_ENCRYPTION: the run does not encrypt); a
  // section that needs more gets action blocks the encryption can key.
  static constexpr uint32_t NO_ENCRYPTION = UINT32_MAX;
  void merge_pack_hash_sections(SECTION_TRACKERS& trackers, SECTION_BLOCK_LISTS& bitstreams,
                                bool optimize_bitstream_action, uint32_t preroutes, uint32_t route_buffer_count,
                                bool firmware_mode, uint32_t key_block_region_slots = NO_ENCRYPTION);
  // Repacks the current section (outside firmware mode) and checks its block
  // sizes and types; finds its main descriptor.
  void check_block_types_for_packing(bool optimize_bitstream_action, bool firmware_mode,
                                     uint32_t key_block_region_slots = NO_ENCRYPTION);
  // The start address of every section after the first (none in firmware mode).
  void assign_section_addresses(std::vector<uint32_t>& addresses, SECTION_TRACKERS& trackers,
                                SECTION_BLOCK_LISTS& bitstreams, bool firmware_mode);
  // Completes, encrypts and hands out every section (records or RBF), freeing them.
  void update_and_output_sections(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* tree, SECTION_TRACKERS& trackers,
                                  SECTION_BLOCK_LISTS& bitstreams, bool firmware_mode,
                                  std::vector<uint32_t>& addresses, std::vector<VELMAR_DATA>* results,
                                  bool output_entire);
  // The output part of update_and_output_sections: the records (one per
  // block, or one of everything) or the RBF file, the debug dump and the
  // firmware manifest; frees each section once it is out.
  void output_sections(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* tree, SECTION_TRACKERS& trackers,
                       SECTION_BLOCK_LISTS& bitstreams, bool firmware_mode, std::vector<VELMAR_DATA>* results,
                       bool output_entire);
  // The current section's blocks as records: the records take the blocks' arrays
  // over (untracked arrays the caller frees).
  void output_section_blocks(std::vector<VELMAR_DATA>& results);
  // Writes the expanded description beside the output ("<output stem>.auto.xml")
  // when the argument asks for it.
  void write_final_xml(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* tree, bool announce);
  // Frees what is left of the sections (data, list, tracker), last first;
  // clears the current section when it was one of them.
  void release_sections(SECTION_TRACKERS& trackers, SECTION_BLOCK_LISTS& bitstreams);
  // The process-wide count of golden dumps so far.
  static uint32_t get_golden_folder_counter();
};
