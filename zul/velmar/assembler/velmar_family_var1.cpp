// velmar_family_var1: the family assembler object (construction, hooks,
// configuring operations, services for the family classes), the bitstream
// condition, the die-grid check and the generator's creation and settings.
#include "velmar/assembler/velmar_family_var1.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "velmar/core/velmar_common.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/crypto/velmar_bitstream_encryption.h"
#include "velmar/image/velmar_sof_helper.h"
#include "velmar/image/velmar_sof_manager.h"
#include "velmar/image/velmar_sof_reader.h"
#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "wux_gen.h"
#include "wux_mem.h"
#include "zul_common_xml.h"
#include "zul_npcf.h"
#include "zul_options.pb.h"

namespace {

// The condition tokens; a token's index is its bit number.
const std::vector<std::string> kConditionTokens = {"PERIPH",
                                                   "FULL",
                                                   "PR",
                                                   "CVP_CAPABLE",
                                                   "HPS_FIRST_HPS_PHASE",
                                                   "HPS_FIRST_FPGA_PHASE",
                                                   "FPGA_FIRST"};

// The position of the enable_s4 name in this list becomes bk_s4_mode: OFF gives 0, ON 1, FULL 2
// and FRAGMENTED 3.
const std::vector<std::string> kS4Modes = {"OFF", "ON", "FULL", "FRAGMENTED"};

// Two UIB records are the same die when every field agrees (a byte compare
// would also compare padding).
bool same_uib_die(const VELMAR_UIB_DIE_INFO& a, const VELMAR_UIB_DIE_INFO& b) {
  // compare_die_grids uses this comparison, and any UIB difference it finds is an internal error
  // rather than a warning.
  return a.type == b.type && a.density == b.density && a.mfg_id == b.mfg_id && a.revision == b.revision &&
         a.mask == b.mask && a.variant == b.variant;
}

}  // namespace

// ---------------------------------------------------------------------------
// The 2D compression table, kept once: the section settings and the data
// elements that change the setting both read it.

uint32_t get_2d_compression_word(ZUL_COMMON_XML_ENUM two_d_compression) {
  // Each setting and its SEMI_ twin map to the same word. In this table every entry without
  // ERAM_ONLY has bit 0 set, and bit 0 is what apply_compression_settings tests when S4 is off.
  static const std::map<ZUL_COMMON_XML_ENUM, uint32_t> words = {
      {ZUL_COMMON_XML_ENUM_ON, 3},
      {ZUL_COMMON_XML_ENUM_SEMI_ON, 3},
      {ZUL_COMMON_XML_ENUM_TARGET_ON, 11},
      {ZUL_COMMON_XML_ENUM_SEMI_TARGET_ON, 11},
      {ZUL_COMMON_XML_ENUM_ADVANCE_ON, 19},
      {ZUL_COMMON_XML_ENUM_SEMI_ADVANCE_ON, 19},
      {ZUL_COMMON_XML_ENUM_CRAM_ONLY_ON, 1},
      {ZUL_COMMON_XML_ENUM_CRAM_ONLY_SEMI_ON, 1},
      {ZUL_COMMON_XML_ENUM_CRAM_ONLY_TARGET_ON, 9},
      {ZUL_COMMON_XML_ENUM_CRAM_ONLY_SEMI_TARGET_ON, 9},
      {ZUL_COMMON_XML_ENUM_CRAM_ONLY_ADVANCE_ON, 17},
      {ZUL_COMMON_XML_ENUM_CRAM_ONLY_SEMI_ADVANCE_ON, 17},
      {ZUL_COMMON_XML_ENUM_ERAM_ONLY_ON, 2},
      {ZUL_COMMON_XML_ENUM_ERAM_ONLY_SEMI_ON, 2},
      {ZUL_COMMON_XML_ENUM_ERAM_ONLY_TARGET_ON, 10},
      {ZUL_COMMON_XML_ENUM_ERAM_ONLY_SEMI_TARGET_ON, 10},
  };
  // Any setting not listed here gives word 0, and that includes OFF.
  auto i = words.find(two_d_compression);
  return i == words.end() ? 0 : i->second;
}

// A mode needs a non-empty name and a non-null file list. The list is kept as a pointer, so it
// must live as long as the mode does.
VELMAR_FIRMWARE_MODE::VELMAR_FIRMWARE_MODE(const std::string& name, std::vector<ZUL_COMMON_ZIP_FILE*>* list)
    : debug_name(name), files(list) {
  VELMAR_CHECK(debug_name.size() > 0 && files != nullptr, "debug_name.size() > 0 && files != NULL");
}

// ---------------------------------------------------------------------------
// Construction and destruction.

VELMAR_FAMILY_VAR1::VELMAR_FAMILY_VAR1(VELMAR_BRASKEL_ARG* argument, int32_t owns_argument, bool read_device_info)
    : m_argument(argument), m_owns_argument(owns_argument) {
  // The record is checked before any of its fields is read, and the device PCF must be non-empty
  // before the support check.
  VELMAR_CHECK(m_argument != nullptr, "m_argument != nullptr");
  VELMAR_CHECK(!m_argument->device_pcf.empty(), "Missing device PCF input");
  // The device support check reads the PCF exactly as the caller gave it. The family check waits
  // until family_pcf has been filled in below.
  VELMAR_CHECK_F(VELMAR_COMMON_DEV::device_is_braskel_base_flow(m_argument->device_pcf), "Device PCF %s is not supported",
                 m_argument->device_pcf.c_str());
  // The record is rewritten in place. An empty family PCF is taken from the device PCF and a given
  // one is simplified, so code after construction reads the simplified family.
  m_argument->family_pcf = m_argument->family_pcf.empty()
                               ? VELMAR_COMMON_DEV::get_pcf_family_pcf(m_argument->device_pcf, true)
                               : VELMAR_COMMON_DEV::simplify_family_name(m_argument->family_pcf);
  VELMAR_CHECK_F(VELMAR_COMMON_DEV::family_is_braskel_base_flow(m_argument->family_pcf), "Family PCF %s is not supported",
                 m_argument->family_pcf.c_str());
  // The lower-casing comes after both support checks. find_sector_group_list, the die-grid lookup
  // and the npcf loads all read this lowered name.
  m_argument->device_pcf = MEM_DETAIL::stl_tolower(m_argument->device_pcf);
  // Each of the four modes points into its own slot of m_firmware_files (0 to 3). The destructor
  // empties every slot with delete_files.
  m_firmware_modes.emplace("PROD", VELMAR_FIRMWARE_MODE("Production", &m_firmware_files[0]));
  m_firmware_modes.emplace("TEST", VELMAR_FIRMWARE_MODE("Test", &m_firmware_files[1]));
  m_firmware_modes.emplace("SECURE", VELMAR_FIRMWARE_MODE("Secure Test", &m_firmware_files[2]));
  m_firmware_modes.emplace("DEBUG", VELMAR_FIRMWARE_MODE("Production Debug", &m_firmware_files[3]));
  // The programmer device information: the writeback geometry of the device.
  if (read_device_info) {
    // The device record stays in a tracked pointer until the read succeeds, so a failed read frees
    // it. Only then is it released into m_dev_info, which the destructor frees.
    velmar::tracked_ptr<ZUL_DEV_INFO> info = velmar::make_tracked<ZUL_DEV_INFO>();
    VELMAR_CHECK_F(NPCF_DATA_SERVER::read_zul_device_info(m_argument->device_pcf, *info),
                   "NPCF %s has no writeback geometry in the device database", m_argument->device_pcf.c_str());
    m_dev_info = info.release();
  }
}

// The kept arrays are freed newest first. The database is released before the generator it was
// built from is deleted. The argument record is freed only when owns_argument was non-zero.
VELMAR_FAMILY_VAR1::~VELMAR_FAMILY_VAR1() {
  while (!m_kept_arrays.empty()) {
    uint8_t* array = m_kept_arrays.back();
    m_kept_arrays.pop_back();
    VELMAR_RELEASE_ARRAY(array);
  }
  VELMAR_RELEASE(m_database);
  release_previous_inputs();
  VELMAR_RELEASE(m_die_info);
  VELMAR_RELEASE(m_die_info_for_compatiable_id);
  for (auto& files : m_firmware_files) ZUL_COMMON_ZIP::delete_files(files);
  delete m_generator;
  m_generator = nullptr;
  if (m_owns_argument != 0) VELMAR_RELEASE(m_argument);
  VELMAR_RELEASE(m_dev_info);
  VELMAR_RELEASE(m_tracker);
}

// The destructor also calls this. The arrays of the last run are freed newest first, then the
// design-image set.
void VELMAR_FAMILY_VAR1::release_previous_inputs() {
  while (!m_run_arrays.empty()) {
    uint8_t* array = m_run_arrays.back();
    m_run_arrays.pop_back();
    VELMAR_RELEASE_ARRAY(array);
  }
  // Frees the design-image set without writing its outputs (the run wrote
  // them); a reader taken from the set goes with it.
  if (m_sof_manager != nullptr) {
    // A reader that set_sof_reader supplied stays set. A reader taken from the image set is
    // cleared first, so that m_zulio_sof_reader does not point into the released set.
    if (!m_reader_given) m_zulio_sof_reader = nullptr;
    VELMAR_RELEASE(m_sof_manager);
  }
}

// ---------------------------------------------------------------------------
// Hooks: the base behaviour.

void VELMAR_FAMILY_VAR1::get_family_flag(uint8_t& flag, bool /*compression*/, bool /*gzip_vantor_mode*/) {
  // A family that does not override this reports flag 0, whatever the compression and gzip
  // settings are.
  flag = 0;
}

std::vector<std::vector<uint32_t>> VELMAR_FAMILY_VAR1::auto_create_sector_groups(
    ZUL_COMMON_XML_ENUM /*data_type*/, bool /*fine_grouping*/, bool /*cnoc_only*/, bool /*tile_die_only*/,
    bool /*split_test*/, uint32_t /*style*/, std::vector<uint32_t> /*sector_filter*/, uint32_t /*group_size*/,
    bool /*table_grouping*/) {
  // A family that builds automatic sector groups must override this. Reaching the base version
  // fails and names the family.
  VELMAR_FAIL_F("Undefined sector group for Family %s", m_argument->family_pcf.c_str());
}

uint32_t VELMAR_FAMILY_VAR1::get_sector_grouping_style(ZUL_COMMON_XML_ENUM /*data_type*/, bool /*fine_grouping*/,
                                                       uint32_t style, bool /*table_grouping*/) {
  // Style 0 counts as no style chosen and fails. The base returns any other style unchanged.
  VELMAR_CHECK_F(style != 0, "Undefined sector grouping style for Family %s", m_argument->family_pcf.c_str());
  return style;
}

// The base imposes no PR sector limit per direction.
void VELMAR_FAMILY_VAR1::check_pr_sector_grouping(uint32_t /*west*/, uint32_t /*east*/) {}

// The base assigns no channels and creates no sector data. Families that lay out sectors override
// it.
void VELMAR_FAMILY_VAR1::assign_sector_channels(VELMAR_CNT_SECTOR_INFO* /*layout*/,
                                                ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* /*data*/,
                                                FBGEN_IBLOCK* /*top_param_block*/,
                                                ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* /*settings*/,
                                                FBGEN_IGROUP* /*group*/, uint32_t /*position*/) {}

void VELMAR_FAMILY_VAR1::rebuild_data_sectors(ZUL_COMMON_XML_ELEMENT* /*element*/, bool /*pr*/) {}

// The base accepts every coordinate list unchanged.
bool VELMAR_FAMILY_VAR1::validate_cnt_sector(ZUL_COMMON_XML_ENUM /*data_type*/, std::vector<uint32_t>& /*coordinates*/,
                                             bool /*flag*/) {
  return true;
}

// ---------------------------------------------------------------------------
// Configuring operations.

void VELMAR_FAMILY_VAR1::set_sof_reader(VELMAR_SOF_READER* reader) {
  // m_reader_given records whether the current reader came through this call.
  // release_previous_inputs reads it to decide whether to clear the pointer.
  m_zulio_sof_reader = reader;
  m_reader_given = reader != nullptr;
}

void VELMAR_FAMILY_VAR1::set_dev_prov_data(std::vector<VELMAR_JTAG_CMD_DATA*>& non_dimk,
                                           std::vector<VELMAR_JTAG_CMD_DATA*>& dimk) {
  // Provisioning data can be handed over only once. The swaps move the caller's contents into the
  // empty members, and the clears leave the caller's vectors empty.
  VELMAR_CHECK(m_dev_prov_non_dimk_data.empty(), "m_dev_prov_non_dimk_data.empty()");
  VELMAR_CHECK(m_dev_prov_dimk_data.empty(), "m_dev_prov_dimk_data.empty()");
  m_dev_prov_non_dimk_data.swap(non_dimk);
  m_dev_prov_dimk_data.swap(dimk);
  non_dimk.clear();
  dimk.clear();
}

// out must point to an allocated record. The reader's device information is copied into it when a
// reader is present.
void VELMAR_FAMILY_VAR1::fill_sof_device_info(VELMAR_SOF_DEVICE_INFO** out) {
  VELMAR_CHECK(out != nullptr && *out != nullptr, "out != nullptr && *out != nullptr");
  VELMAR_SOF_DEVICE_INFO* reader_info = m_zulio_sof_reader != nullptr ? m_zulio_sof_reader->get_device_info() : nullptr;
  if (reader_info != nullptr) VELMAR_SOF_DEVICE_INFO::copy_to(*reader_info, **out);
  // The reader's own error message wins. The stored PMSF error is used only when there is no
  // reader or the reader's message is empty.
  if (reader_info != nullptr && !reader_info->error_info.msg.empty()) {
    VELMAR_SOF_ERROR_INFO::copy_to(reader_info->error_info, (*out)->error_info);
  } else if (!m_sof_pmsf_error.msg.empty()) {
    VELMAR_SOF_ERROR_INFO::copy_to(m_sof_pmsf_error, (*out)->error_info);
  }
}

void VELMAR_FAMILY_VAR1::start_section_tracker(const std::string& bitstream_type_name) {
  // Any earlier tracker is released, so each call starts a fresh one. apply_compression_settings
  // later reads its bitstream_type_name and stores the hash on it.
  VELMAR_RELEASE(m_tracker);
  m_tracker = new (VELMAR_ZERO_TAG{}) VELMAR_SECTION_TRACKER();
  VELMAR_TRACK(m_tracker);
  m_tracker->bitstream_type_name = bitstream_type_name;
}

// ---------------------------------------------------------------------------
// Services for the family classes.

const std::vector<VELMAR_SECTOR_GROUP>* VELMAR_FAMILY_VAR1::find_sector_group_list() const {
  // An entry for the device PCF wins over one for the family PCF. Both keys are in the forms the
  // constructor stored, and no match gives null.
  auto i = VELMAR_SECTOR_GROUP_TABLE.find(m_argument->device_pcf);
  if (i == VELMAR_SECTOR_GROUP_TABLE.end()) i = VELMAR_SECTOR_GROUP_TABLE.find(m_argument->family_pcf);
  return i == VELMAR_SECTOR_GROUP_TABLE.end() ? nullptr : &i->second;
}

uint32_t VELMAR_FAMILY_VAR1::get_data_channel(uint16_t cnoc_column, uint32_t data_kind) {
  VELMAR_CHECK(m_generator != nullptr && m_database != nullptr, "m_generator != nullptr && m_database != nullptr");
  // In CNOC test mode, data kinds 2 and 3 select channels 0 and 1 directly. Otherwise a
  // direction-0 CNOC column gives channel 0 and any other column gives 1. For example, test mode
  // with data_kind 3 gives 1 without looking at the column.
  if (m_generator->get_mgr_param()->bk_cnoc_test_mode && (data_kind == 2 || data_kind == 3)) return data_kind - 2;
  return m_database->is_direction0_cnoc_column(cnoc_column) ? 0 : 1;
}

std::string VELMAR_FAMILY_VAR1::get_cnt_type_name(const std::string& data_kind, const std::vector<uint32_t>& first,
                                                  const std::vector<uint32_t>& second) {
  // An empty first list gives an empty name. Otherwise the front of the second list names the
  // sector when that list has one, else the front of the first list does.
  if (first.empty()) return std::string();
  const uint32_t current_type = second.empty() ? first.front() : second.front();
  VELMAR_CHECK(current_type != DWORD(-1), "current_type != DWORD(-1)");
  VELMAR_CHECK(m_database != nullptr, "m_database != nullptr");
  // current_type is a packed coordinate, with x in the low 16 bits and y in the high 16 bits;
  // 0x00020003 selects x=3, y=2. A data kind that no CNT holds leaves info null and fails the
  // check below.
  VELMAR_SECTOR_INFO* info = m_database->find_cnt_with_data(data_kind) == nullptr
                                 ? nullptr
                                 : m_database->select_sector(static_cast<uint16_t>(current_type & 0xFFFF),
                                                             static_cast<uint16_t>(current_type >> 16));
  VELMAR_CHECK(info != nullptr, "info != nullptr");
  VELMAR_CHECK(!info->type_name.empty(), "!name.empty()");
  return info->type_name;
}

uint32_t VELMAR_FAMILY_VAR1::convert_data_name_to_type(const std::string& name) {
  // Several names share one type: CRAM and CRAM_HIPI both give 0, and the CSR names and UIB_BBUS
  // and DIB_BBUS give 3. A name not listed is an internal error.
  static const std::map<std::string, uint32_t> types = {
      {"CRAM", 0},       {"CRAM_HIPI", 0},  {"ERAM", 1},          {"BBUS", 4},      {"IO_CSR", 3},
      {"AIB_CSR", 3},    {"TASKEL_CSR", 3}, {"UIB_CSR", 3},       {"UIB_BBUS", 3},  {"DIB_BBUS", 3},
      {"HIP_MMBUS", 8},  {"EHIP_MMBUS", 8}, {"MMBUS2", 8},        {"AIBAUX_REFCLK", 8},
      {"REGSCAN", 7},    {"BRAM", 9},       {"XCVR", 9}};
  auto i = types.find(name);
  VELMAR_CHECK(i != types.end(), "Unsupported convert_data_name_to_type()");
  return i->second;
}

// ---------------------------------------------------------------------------
// Bitstream condition.

void VELMAR_FAMILY_VAR1::compute_bitstream_condition() {
  // The label starts from the lowered device PCF. It gains each family variant of the design
  // image, DESIGN_IS_ASIC when the image's asic byte is non-zero, and the extra labels, all joined
  // by "|" and upper-cased at the end.
  std::string label = m_argument->device_pcf;
  VELMAR_CHECK(label.size(), "condition.size()");
  VELMAR_SOF_DEVICE_INFO* info = m_zulio_sof_reader != nullptr ? m_zulio_sof_reader->get_device_info() : nullptr;
  if (info != nullptr) {
    for (const std::string& variant : info->basic_info.family_variant) label += "|" + variant;
    auto asic = info->byte_values.find("asic");
    if (asic != info->byte_values.end() && asic->second != 0) label += "|DESIGN_IS_ASIC";
  }
  if (!m_argument->extra_labels.empty()) label += "|" + m_argument->extra_labels;
  label = MEM_DETAIL::stl_toupper(label);

  std::string symbols;
  // The skip list becomes the old skip list, then the label, then the condition, joined by "|"
  // with empty parts dropped. For example, "A", "X|Y" and "PR" give "A|X|Y|PR".
  for (const std::string* part : {&m_argument->skip_list, &label, &m_argument->condition}) {
    if (part->empty()) continue;
    symbols += (symbols.empty() ? "" : "|") + *part;
  }
  m_argument->skip_list = symbols;

  // With no condition, the label becomes the condition and m_bitstream_condition is left
  // untouched.
  if (m_argument->condition.empty()) {
    m_argument->condition = label;
    return;
  }
  // Each token of the condition sets the bit numbered by its index in kConditionTokens. Only the
  // combinations listed in the check below are accepted.
  m_bitstream_condition =
      VELMAR_COMMON::convert_string_to_bit_index(true, __FILE__, __LINE__, m_argument->condition, kConditionTokens);
  const uint64_t c = m_bitstream_condition;
  VELMAR_CHECK(c == (BITSTREAM_IS_PHASE1) || c == (BITSTREAM_IS_PHASE1 | BITSTREAM_IS_CVP_CAPABLE) ||
                   c == (BITSTREAM_IS_PHASE2) || c == (BITSTREAM_IS_PHASE2 | BITSTREAM_IS_CVP_CAPABLE) ||
                   c == (BITSTREAM_IS_PHASE2 | BITSTREAM_IS_FPGA_FIRST | BITSTREAM_IS_CVP_CAPABLE) ||
                   c == (BITSTREAM_IS_PR) || c == (BITSTREAM_IS_HPS_FIRST_HPS_PHASE) ||
                   c == (BITSTREAM_IS_HPS_FIRST_FPGA_PHASE) || c == (BITSTREAM_IS_FPGA_FIRST),
               "m_bitstream_condition == (BITSTREAM_IS_PHASE1) || m_bitstream_condition == (BITSTREAM_IS_PHASE1 | "
               "BITSTREAM_IS_CVP_CAPABLE) || m_bitstream_condition == (BITSTREAM_IS_PHASE2) || m_bitstream_condition "
               "== (BITSTREAM_IS_PHASE2 | BITSTREAM_IS_CVP_CAPABLE) || m_bitstream_condition == (BITSTREAM_IS_PHASE2 "
               "| BITSTREAM_IS_FPGA_FIRST | BITSTREAM_IS_CVP_CAPABLE) || m_bitstream_condition == (BITSTREAM_IS_PR) "
               "|| m_bitstream_condition == (BITSTREAM_IS_HPS_FIRST_HPS_PHASE) || m_bitstream_condition == "
               "(BITSTREAM_IS_HPS_FIRST_FPGA_PHASE) || m_bitstream_condition == (BITSTREAM_IS_FPGA_FIRST)");
  // The label is appended only after the conversion and the check, so its words never count as
  // condition tokens here.
  m_argument->condition += "|" + label;
}

// ---------------------------------------------------------------------------
// Die check.

std::vector<uint32_t> VELMAR_FAMILY_VAR1::get_taskel_pcf_info() const {
  // The die grid holds two dimensions followed by one entry per tile.
  std::vector<uint32_t> taskel_info =
      VELMAR_DATABASE::get_pcf_die_grid(MEM_DETAIL::stl_tolower(m_argument->device_pcf), 54);
  VELMAR_CHECK(taskel_info.size() > 2, "taskel_info.size() > 2");
  // The product is formed in 64 bits, so large dimensions cannot wrap. For example, a 3 by 2 grid
  // gives count 6 and must have exactly 8 entries.
  const uint64_t count = uint64_t{taskel_info.at(0)} * taskel_info.at(1);
  VELMAR_CHECK(count > 0 && count <= 6, "count > 0 && count <= 6");
  VELMAR_CHECK(DWORD(taskel_info.size()) == (2 + count), "DWORD(taskel_info.size()) == (2 + count)");
  return taskel_info;
}

void VELMAR_FAMILY_VAR1::check_die_info_compatibility(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen,
                                                      bool firmware_mode) {
  // All die fields must still be empty, so a call that has already filled them cannot be repeated
  // on the same object.
  VELMAR_CHECK(m_die_info == nullptr && m_die_info_for_compatiable_id == nullptr && m_device_name.empty(),
               "m_die_info == nullptr && m_die_info_for_compatiable_id == nullptr && m_device_name.empty()");
  // Firmware mode reads no design and leaves every die field empty.
  if (firmware_mode) return;
  VELMAR_CHECK(fbgen != nullptr && fbgen->bitstream.size() == 1, "fbgen->bitstream.size() == 1");
  if (m_zulio_sof_reader != nullptr) {
    m_device_name = m_zulio_sof_reader->get_device_info()->metadata_info.device_name;
    get_sof_intosc_and_asic_flags(m_zulio_sof_reader->get_option_data(), m_intosc, m_asic);
  }
  // The cinderpeak family stops after taking the device name and the intosc and asic flags; it
  // builds no die records.
  if (m_argument->family_pcf == "cinderpeak") return;

  m_die_info = new VELMAR_DIE_INFO();
  VELMAR_TRACK(m_die_info);
  m_die_info_for_compatiable_id = new VELMAR_DIE_INFO();
  VELMAR_TRACK(m_die_info_for_compatiable_id);
  // The same lookup runs twice with different keys. The first call fills m_die_info and returns
  // its source; the second fills the compatibility copy. check_same then compares the two records.
  m_die_info_source = VELMAR_COMMON_DEV::retry_to_get_die_info(m_zulio_sof_reader, m_argument->device_pcf,
                                                               get_taskel_pcf_info(), m_die_info, 0x2103,
                                                               m_device_name);
  VELMAR_COMMON_DEV::retry_to_get_die_info(m_zulio_sof_reader, m_argument->device_pcf, get_taskel_pcf_info(),
                                           m_die_info_for_compatiable_id, 0x1023, m_device_name);
  m_die_info->check_same(*m_die_info_for_compatiable_id);

  compare_die_grids();

  // Tile dies that the description declares.
  const uint32_t max_x = m_die_info->MAX_TASKEL_X;
  const uint32_t max_y = m_die_info->MAX_TASKEL_Y;
  // marks holds one byte per tile, indexed x * max_y + y. The first description entry for a tile
  // sets its byte; later entries for that tile must agree with what was recorded.
  velmar::tracked_ptr<uint8_t[]> marks = velmar::make_tracked_array<uint8_t>(size_t{max_x} * max_y);
  std::memset(marks.get(), 0, size_t{max_x} * max_y);
  static const ZUL_COMMON_XML_ENUM kSections[] = {
      ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION,   ZUL_COMMON_XML_ENUM_FPGA_MAIN_SECTION, ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION,
      ZUL_COMMON_XML_ENUM_HPIO_MAIN_SECTION, ZUL_COMMON_XML_ENUM_DCIO_MAIN_SECTION, ZUL_COMMON_XML_ENUM_HPS_MAIN_SECTION,
      ZUL_COMMON_XML_ENUM_TEST_MAIN_SECTION};
  static const ZUL_COMMON_XML_ENUM kKinds[] = {ZUL_COMMON_XML_ENUM_TASKEL_CSR, ZUL_COMMON_XML_ENUM_HIP_MMBUS,
                                               ZUL_COMMON_XML_ENUM_EHIP_MMBUS, ZUL_COMMON_XML_ENUM_MMBUS2,
                                               ZUL_COMMON_XML_ENUM_AIBAUX_REFCLK};
  auto is_one_of = [](ZUL_COMMON_XML_ENUM kind, const auto& list) {
    return std::find(std::begin(list), std::end(list), kind) != std::end(list);
  };
  // Only children of the listed main sections are read, and within them only the five listed data
  // kinds.
  for (ZUL_COMMON_XML_ELEMENT* section : fbgen->bitstream.at(0)->get_childs()) {
    if (!is_one_of(section->info.sub_class_type, kSections)) continue;
    for (ZUL_COMMON_XML_ELEMENT* child : section->get_childs()) {
      if (!is_one_of(child->info.sub_class_type, kKinds)) continue;
      auto* data = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA*>(child);
      VELMAR_CHECK(data != nullptr, "data != nullptr");
      bool marked = false;
      for (ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info : data->info) {
        // Entries without a taskel_type are skipped. The rest must lie inside the grid, have x and
        // y set and have no CNOC address.
        if (info->attribute.taskel_type == ZUL_COMMON_XML_ENUM__INVALID__) continue;
        const uint32_t x = info->attribute.xy_address.x;
        const uint32_t y = info->attribute.xy_address.y;
        VELMAR_CHECK(x < max_x && y < max_y,
                     "info->attribute.xy_address.x < m_die_info->MAX_TASKEL_X && info->attribute.xy_address.y < "
                     "m_die_info->MAX_TASKEL_Y");
        VELMAR_CHECK(!info->is_attribute_empty("x") && !info->is_attribute_empty("y"),
                     "!info->is_attribute_empty(\"x\") && !info->is_attribute_empty(\"y\")");
        VELMAR_CHECK(info->is_attribute_empty("cnoc_x") && info->is_attribute_empty("cnoc_y"),
                     "info->is_attribute_empty(\"cnoc_x\") && info->is_attribute_empty(\"cnoc_y\")");
        uint32_t type = 0, fbgen_type = 0, variant = 0, mask = 0;
        VELMAR_COMMON_DEV::get_die_info(zul_xml_enum_name(info->attribute.taskel_type), type, fbgen_type, variant,
                                        mask, m_device_name);
        VELMAR_TASKEL_DIE_INFO& tile = m_die_info->taskel_die[x][y];
        // A tile that is already marked must get the same type, fbgen_type and variant. An
        // unmarked tile takes them, with state and compatibility set to 1.
        if (marks[size_t{x} * max_y + y] != 0) {
          VELMAR_CHECK(tile.type == type,
                       "m_die_info->taskel_die[info->attribute.xy_address.x][info->attribute.xy_address.y].type == "
                       "type");
          VELMAR_CHECK(tile.fbgen_type == fbgen_type,
                       "m_die_info->taskel_die[info->attribute.xy_address.x][info->attribute.xy_address.y].fbgen_type "
                       "== fbgen_type");
          VELMAR_CHECK(tile.variant == variant,
                       "m_die_info->taskel_die[info->attribute.xy_address.x][info->attribute.xy_address.y].variant == "
                       "variant");
        } else {
          tile.type = type;
          tile.fbgen_type = fbgen_type;
          tile.variant = variant;
          tile.state = 1;
          tile.compatibility = 1;
          marks[size_t{x} * max_y + y] = 1;
          marked = true;
        }
      }
      // assign_die_info runs once per data element that marked at least one new tile, not once per
      // entry.
      if (marked) VELMAR_COMMON_DEV::assign_die_info(m_argument->device_pcf, m_die_info, true);
    }
  }

  // Only the stand-alone mode prints the final tile table, one line per tile.
  if (VELMAR_SETTING_MGR::is_standalone_exe()) {
    record_message(nullptr, 0, 0, "Final TASKEL info ...");
    for (uint32_t x = 0; x < max_x; ++x) {
      for (uint32_t y = 0; y < max_y; ++y) {
        record_message(nullptr, 0, 1, "x=%d y=%d fbgen_type=%d variant=%d", x, y, m_die_info->taskel_die[x][y].fbgen_type,
                       m_die_info->taskel_die[x][y].variant);
      }
    }
  }
}

// A tile gets a warning when either side has a mask and the two compatibility ids differ, followed
// by one piece of advice to recompile. UIB records must match field by field.
void VELMAR_FAMILY_VAR1::compare_die_grids() {
  VELMAR_CHECK(m_die_info != nullptr && m_die_info_for_compatiable_id != nullptr,
               "m_die_info != nullptr && m_die_info_for_compatiable_id != nullptr");
  // Tile dies that differ are warnings: the part's data may be newer than the design.
  bool conflict = false;
  for (uint32_t x = 0; x < m_die_info->MAX_TASKEL_X; ++x) {
    for (uint32_t y = 0; y < m_die_info->MAX_TASKEL_Y; ++y) {
      const VELMAR_TASKEL_DIE_INFO& sof = m_die_info->taskel_die[x][y];
      const VELMAR_TASKEL_DIE_INFO& opn = m_die_info_for_compatiable_id->taskel_die[x][y];
      if ((sof.mask != 0 || opn.mask != 0) && sof.get_compat_id() != opn.get_compat_id()) {
        record_message(m_messages, 1, 0, "Taskel x%dy%d conflicts: SOF has %s and OPN has %s", x, y,
                       VELMAR_COMMON_DEV::get_taskel_name_info(sof.get_compat_id()).c_str(),
                       VELMAR_COMMON_DEV::get_taskel_name_info(opn.get_compat_id()).c_str());
        conflict = true;
      }
    }
  }
  if (conflict) {
    record_message(m_messages, 1, 0,
                   "Taskel info of the OPN might be updated, and does not match with information in the SOF, you are "
                   "recommended to recompile SOF");
  }
  for (uint32_t x = 0; x < m_die_info->MAX_UIB_X; ++x) {
    for (uint32_t y = 0; y < m_die_info->MAX_UIB_Y; ++y) {
      VELMAR_CHECK(same_uib_die(m_die_info->uib_die[x][y], m_die_info_for_compatiable_id->uib_die[x][y]),
                   "memcmp(&m_die_info->uib_die[x][y], &m_die_info_for_compatiable_id->uib_die[x][y], "
                   "sizeof(VELMAR_UIB_DIE_INFO)) == 0");
    }
  }

}

// ---------------------------------------------------------------------------
// Generator creation and settings.

std::string VELMAR_FAMILY_VAR1::get_settings_override(const std::string& attribute) const {
  // Without an override list the text is empty, and so is the text for an attribute whose index
  // lies past the list's end. The index comes from a SETTINGS element made only for its attribute
  // layout.
  if (m_argument->settings_override == nullptr) return std::string();
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS names(ZUL_COMMON_XML_ENUM_SETTINGS);
  const uint32_t index = names.get_attribute_index(attribute);
  const std::vector<std::string>& texts = *m_argument->settings_override;
  return index < texts.size() ? texts[index] : std::string();
}

void VELMAR_FAMILY_VAR1::resolve_sdm_feature(ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings) {
  // The description's setting is taken first, and a non-empty override replaces it. Only AUTO,
  // LITE and FULL are accepted.
  if (settings != nullptr) m_sdm_feature = settings->attribute.sdm_feature;
  const std::string text = get_settings_override("sdm_feature");
  if (!text.empty()) m_sdm_feature = VELMAR_COMMON::get_string_xml_enum(text);
  VELMAR_CHECK(m_sdm_feature == ZUL_COMMON_XML_ENUM_AUTO || m_sdm_feature == ZUL_COMMON_XML_ENUM_LITE ||
                   m_sdm_feature == ZUL_COMMON_XML_ENUM_FULL,
               "m_sdm_feature == ZUL_COMMON_XML_ENUM_AUTO || m_sdm_feature == ZUL_COMMON_XML_ENUM_LITE || "
               "m_sdm_feature == ZUL_COMMON_XML_ENUM_FULL");
  if (m_sdm_feature == ZUL_COMMON_XML_ENUM_AUTO) {
    const std::string& device = m_argument->device_pcf;
    // AUTO is resolved by device name, compared without case. The three listed devices get LITE
    // and every other device gets FULL.
    const bool lite = gen_stricmp(device, "bk_miniminichip") == 0 || gen_stricmp(device, "bk_minichip") == 0 ||
                      gen_stricmp(device, "bk5") == 0;
    m_sdm_feature = lite ? ZUL_COMMON_XML_ENUM_LITE : ZUL_COMMON_XML_ENUM_FULL;
  }
}

void VELMAR_FAMILY_VAR1::create_generator(FBGEN_IGEN_FACTORY* f, bool rif) {
  // A generator can be created only once per object. The family npcf, then the device npcf, then
  // the tile kinds are given to it before process_pcfs runs.
  VELMAR_CHECK(f != nullptr && m_generator == nullptr, "f != nullptr && m_generator == nullptr");
  m_generator = f->create_generator();
  VELMAR_CHECK(m_generator != nullptr, "f->create_generator() return nullptr");
  VELMAR_CHECK(m_argument->family_pcf.size(), "m_argument->family_pcf.size()");
  VELMAR_CHECK(m_argument->device_pcf.size(), "m_argument->device_pcf.size()");
  if (VELMAR_SETTING_MGR::is_standalone_exe()) {
    record_message(nullptr, 0, 0, "Processing npcfs (RIF: %d) ...", rif ? 1 : 0);
    record_message(nullptr, 0, 1, "Family NPCF: %s_family", m_argument->family_pcf.c_str());
    record_message(nullptr, 0, 1, "Device NPCF: %s", m_argument->device_pcf.c_str());
  }
  m_generator->load_family_npcf(m_argument->family_pcf + "_family");
  m_generator->load_device_npcf(m_argument->device_pcf);
  if (m_die_info != nullptr) {
    const std::vector<uint32_t> taskel_info = get_taskel_pcf_info();
    // Tiles with fbgen_type 0 are skipped. Any other value must be 1 to 7 and is passed to the
    // generator one lower; fbgen_type 3 sets tile kind 2.
    for (uint32_t y = 0; y < taskel_info.at(1); ++y) {
      for (uint32_t x = 0; x < taskel_info.at(0); ++x) {
        VELMAR_CHECK(y < m_die_info->MAX_TASKEL_Y, "y < m_die_info->MAX_TASKEL_Y");
        VELMAR_CHECK(x < m_die_info->MAX_TASKEL_X, "x < m_die_info->MAX_TASKEL_X");
        const uint32_t fbgen_type = m_die_info->taskel_die[x][y].fbgen_type;
        if (fbgen_type == 0) continue;
        VELMAR_CHECK(fbgen_type >= 1 && fbgen_type <= 7,
                     "m_die_info->taskel_die[x][y].fbgen_type >= 1 && m_die_info->taskel_die[x][y].fbgen_type <= 7");
        m_generator->set_tile_kind("AIB_ARRAY", x, y, fbgen_type - 1);
      }
    }
  }
  // The database is built only after process_pcfs has reported no error.
  VELMAR_CHECK(m_generator->process_pcfs(true, !rif, true, nullptr, 70) == FBGEN_NO_ERROR,
               "m_generator->process_pcfs(true, !rif) == FBGEN_NO_ERROR");
  setup_database(m_argument->family_pcf, m_argument->device_pcf);
}

void VELMAR_FAMILY_VAR1::setup_database(const std::string& family_pcf, const std::string& device_pcf) {
  // A second call keeps the existing database. The die records, when present, are copied in only
  // when the database is created.
  if (m_database != nullptr) return;
  VELMAR_CHECK(m_generator != nullptr, "m_generator != nullptr");
  m_database = new VELMAR_DATABASE(m_generator, family_pcf, device_pcf);
  VELMAR_CHECK(m_database != nullptr, "m_database != nullptr");
  VELMAR_TRACK(m_database);
  if (m_die_info != nullptr) m_database->get_braskel_die_info().copy_from(*m_die_info);
}

void VELMAR_FAMILY_VAR1::apply_compression_settings(ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* fresh,
                                                    ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings,
                                                    const std::vector<std::pair<std::string, std::string>>& overrides,
                                                    bool firmware_mode) {
  // resolve_sdm_feature must already have replaced AUTO, and start_section_tracker must already
  // have run.
  VELMAR_CHECK(m_sdm_feature == ZUL_COMMON_XML_ENUM_LITE || m_sdm_feature == ZUL_COMMON_XML_ENUM_FULL,
               "m_sdm_feature == ZUL_COMMON_XML_ENUM_LITE || m_sdm_feature == ZUL_COMMON_XML_ENUM_FULL");
  VELMAR_CHECK(fresh != nullptr && m_generator != nullptr && m_tracker != nullptr,
               "fresh != nullptr && m_generator != nullptr && m_tracker != nullptr");

  // Later sources win: the description's values, the request's overrides, the section's own.
  std::vector<std::string> texts(fresh->attribute_info.size());
  // Per attribute index, a non-empty description text fills the slot first. A non-empty request
  // override replaces it, and then each named pair replaces it even when the pair's value is
  // empty.
  if (settings != nullptr) {
    for (size_t i = 0; i < texts.size() && i < settings->attribute_info.size(); ++i) {
      if (!settings->attribute_info[i].text.empty()) texts[i] = settings->attribute_info[i].text;
    }
  }
  if (m_argument->settings_override != nullptr) {
    const std::vector<std::string>& request = *m_argument->settings_override;
    for (size_t i = 0; i < texts.size() && i < request.size(); ++i) {
      if (!request[i].empty()) texts[i] = request[i];
    }
  }
  for (const auto& [name, value] : overrides) {
    const uint32_t index = fresh->get_attribute_index(name);
    // A pair whose index is not below the text count is ignored.
    if (index < texts.size()) texts[index] = value;
  }
  ZUL_COMMON_XML::overwrite_attribute_string(fresh, texts);

  const auto& a = fresh->attribute;
  FBGEN_MGR_PARAM* param = m_generator->get_mgr_param();
  VELMAR_CHECK(param != nullptr, "m_generator->get_mgr_param() != nullptr");
  param->bk_compression = a.compression ? 1 : 0;
  // The position of the enable_s4 name in kS4Modes becomes the mode; FULL gives 2. A name not in
  // the list goes through the conversion's own failure handling.
  param->bk_s4_mode = static_cast<uint8_t>(
      VELMAR_COMMON::convert_string_to_linear_index(true, __FILE__, __LINE__, zul_xml_enum_name(a.enable_s4), kS4Modes));
  // Dummy S4 is on only when S4 is not OFF and dummy_s4 is set.
  param->bk_s4_dummy = a.enable_s4 != ZUL_COMMON_XML_ENUM_OFF && a.dummy_s4 ? 1 : 0;
  // 2D compression stays 0 in firmware mode and whenever compression is off.
  param->bk_2d_compression = 0;
  if (!firmware_mode) {
    if (a.compression) {
      param->bk_2d_compression = get_2d_compression_word(a.two_d_compression);
      // Kept as the generator's users know it: the switch forces the target
      // mode whatever the setting says, OFF included.
      if (cfg_is_on("fbgen_enable_advanced_2d", false)) param->bk_2d_compression = 9;
    } else if (a.two_d_compression != ZUL_COMMON_XML_ENUM_OFF) {
      if (VELMAR_SETTING_MGR::is_standalone_exe()) {
        record_message(nullptr, 1, 0, "Compression is OFF but 2D compression is ON, force 2D compression to OFF");
      }
      // With compression off, a 2D setting other than OFF is written back as OFF on the element,
      // so later readers of the element see OFF.
      fresh->write_attribute_enum("two_d_compression", ZUL_COMMON_XML_ENUM_OFF);
    }
  }
  const std::string& kind = m_tracker->bitstream_type_name;
  param->bk_gzip_store = a.compression && a.gzip_store_mode ? 1 : 0;
  get_family_flag(param->bk_family_flag, a.compression, a.gzip_vantor_mode == ZUL_XML_BOOL_TRUE);
  // The tracker's bitstream type decides the rest: PR or ASIC sets sparse PR mode, ASIC sets ASIC
  // mode, and TEST sets the CNOC test mode that get_data_channel reads.
  param->pr_mode = kind == "PR" || kind == "ASIC" ? FBGEN_BK_PR_SPARSE : FBGEN_BK_PR_NONE;
  param->bk_sdm_full = m_sdm_feature == ZUL_COMMON_XML_ENUM_FULL ? 1 : 0;
  param->bk_family = VELMAR_COMMON_DEV::get_fbgen_family(m_argument->family_pcf);
  param->bk_cram_high_voltage = a.cram_high_voltage ? 1 : 0;
  param->bk_asic_mode = kind == "ASIC" ? 1 : 0;
  param->bk_cnoc_test_mode = kind == "TEST" ? 1 : 0;
  // A 2D word with bit 0 set fails when S4 mode is 0 on a LITE device. For example, ON (word 3)
  // with enable_s4 OFF fails, while ERAM_ONLY_ON (word 2) passes.
  VELMAR_CHECK(!((param->bk_2d_compression & 1) != 0 && param->bk_s4_mode == 0 &&
                 m_sdm_feature == ZUL_COMMON_XML_ENUM_LITE),
               "Illegal setting to turn ON 2d compression but turn OFF S4 redundancy");
  // The hash setting is kept on the section tracker.
  m_tracker->hash = a.hash;
}

bool VELMAR_FAMILY_VAR1::database_has_data_type(const std::string& kind) {
  // The answer depends on whether some CNT of the database holds the data kind, so the database
  // must already exist.
  VELMAR_CHECK(m_database != nullptr, "m_database != nullptr");
  return m_database->find_cnt_with_data(kind) != nullptr;
}

// ---------------------------------------------------------------------------
// The ".debug.dat" text of a run.

namespace {

// Buffer of the dump stream, larger than the text of one 4 KB block, so that
// a failed write shows at the flush after each block, where the file is known.
constexpr size_t kDebugStreamBuffer = 64 * 1024;

}  // namespace

// The dump goes to the output path plus ".debug.dat". When appending, it adds this section's
// blocks and continues the block numbering; a fresh dump restarts the numbering at 0.
void VELMAR_FAMILY_VAR1::write_debug_bitstream(uint32_t hash_size, bool append) {
  VELMAR_CHECK(m_argument != nullptr && m_section_bitstream != nullptr, "m_argument && m_section_bitstream");
  const std::string& hex_file = m_argument->output;
  VELMAR_CHECK(hex_file.size() && m_section_bitstream->size(), "hex_file.size() && m_section_bitstream->size()");
  std::string path = hex_file + ".debug.dat";
  if (VELMAR_SETTING_MGR::is_standalone_exe()) {
    ZUL_COMMON_MSG::print_msg(0, VELMAR_SETTING_MGR::get_info_offset() + 1, "Writing debug bitstream %s ...",
                              path.c_str());
  }
  // A new dump replaces the old file in one step and a section appended to
  // it lands whole or not at all: a failure keeps the file as it was.
  FIO_ATOMIC_FILE created;
  FIO_APPEND_FILE appended;
  // Only the writer chosen by append is opened, and the stream's write callback forwards to that
  // same writer.
  const std::string opened = append ? appended.open(path) : created.open(path);
  VELMAR_CHECK_F(opened.empty(), "%s", opened.c_str());
  std::string refused;  // the writer's reason for a write it refused
  FILE* output = fio_open_write_stream(
      [&](const void* data, size_t size) { return append ? appended.write(data, size) : created.write(data, size); },
      refused);
  VELMAR_CHECK(output != nullptr, "output != nullptr");
  // The buffer outlives the stream, which is closed on every way out (a
  // failed close is checked below).
  std::vector<char> buffer(kDebugStreamBuffer);
  // buffer is declared before the stream holder, so it is destroyed after the stream closes. The
  // holder closes the stream on an early exit, while the normal path closes it explicitly.
  std::unique_ptr<FILE, int (*)(FILE*)> stream(output, &std::fclose);
  // The buffer is set before any output, as setvbuf requires.
  std::setvbuf(output, buffer.data(), _IOFBF, buffer.size());
  if (!append) m_debug_block_number = 0;
  // CNOC addresses of the actions are named by the sector they reach.
  VELMAR_COMMON::sector_name_fn describe = [](uint16_t cnoc_x, uint16_t cnoc_y, void* database) {
    std::string text;
    cnoc_sector_description_callback(text, cnoc_x, cnoc_y, static_cast<VELMAR_DATABASE*>(database));
    return text;
  };
  for (VELMAR_BITSTREAM_BLOCK& block : *m_section_bitstream) {
    VELMAR_BITSTREAM_FORMAT::debug_bitstream(output, block, m_debug_block_number, hash_size, m_argument->family_pcf,
                                             m_database != nullptr ? describe : nullptr, m_database);
    std::fflush(output);  // into the writer, which keeps the reason of a write it refused
    // Checking after each block stops the dump at the first refused write, before more blocks are
    // formatted.
    VELMAR_CHECK_F(refused.empty(), "%s", refused.c_str());
  }
  // The close flushes what remains in the buffer. A refusal during that flush is caught by the
  // check that follows.
  std::fclose(stream.release());
  VELMAR_CHECK_F(refused.empty(), "%s", refused.c_str());
  // The commit happens only after every block, flush and close has succeeded.
  const std::string error = append ? appended.commit() : created.commit();
  VELMAR_CHECK_F(error.empty(), "%s", error.c_str());
}
