// velmar_tables: the constant tables of the shared headers. Name tables are
// indexed by code; most begin with the empty text at 0 and "DUMMY1" to
// "DUMMY3" after it. The arrays are constant data that need no building; the
// maps are defined once in velmar_tables.cpp (an inline definition here would
// put their building code into every unit that includes the header), built at
// load and only read afterwards, so any thread may read them without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "velmar/core/velmar.h"

template <class T, size_t N>
constexpr size_t velmar_table_size(const T (&)[N]) {
  return N;
}

// Frame kinds of the generator.
inline constexpr const char* fbgen_frame_names[] = {
    "FBGEN IOCSR FRAME",
    "FBGEN CRAM FRAME",
    "FBGEN ERAM FRAME"};
// Data-map items of the generator.
inline constexpr const char* data_map_item_names[] = {
    "",
    "DUMMY1",
    "DUMMY2",
    "DUMMY3",
    "CRAM_SPARE_ROWS",
    "ERAM_SPARE_ROWS",
    "DRA_BIT_INFO",
    "SOF_TO_RBF_MAP",
    "RBF_TO_SOF_MAP",
    "S4_SOF_TO_RBF_MAP",
    "S4_RBF_TO_SOF_MAP",
    "DRA_S4_INFO",
    "CRAM_BS_FRAME_TO_SOF_FRAME_MAP",
    "CRAM_SOF_FRAME_TO_BS_FRAME_MAP",
    "ERAM_BS_FRAME_TO_SOF_FRAME_MAP",
    "ERAM_SOF_FRAME_TO_BS_FRAME_MAP",
    "PHANTOMLESS_MAP",
    "MRAM_VALID_RANGE",
    "LUTRAM_DATALINES",
    "LUTRAM_REMAP_ADDRLINES",
    "SOF_TO_EDCRC_MAP",
    "EDCRC_TO_SOF_MAP",
    "MRAM_INFO",
    "LUTRAM_INFO",
    "IMAGE_CRAM_SPARE_ROWS",
    "BK_DR0_ERAM_PHTOM",
    "BK_DR1_ERAM_PHTOM",
    "ARRAY_ADDRESS_MAP",
    "BBUS_CHAIN_SIZES",
    "IP_INFO",
    "CNOC_ADDRESSES",
    "IP_SIZES",
    "CRAM_BIT_SWAP_IDX",
    "LINKED_TASKEL",
    "CLK_NTW_SEGMENTS",
    "S4_4BIT_MASK",
    "SOF_TO_RBF_MAP_REV32",
    "RBF_TO_SOF_MAP_REV32",
    "CHANNEL_MAP",
    "SECTOR_S4_FS",
    "NOP_CNOC_ADDRESSES",
    "SOF_OFFSETS",
    "DC_IP_LENGTH",
    "S4_IP_LENGTH",
    "S4_HW_MASK",
    "DC_S4_IP_LENGTH",
    "S4_TO_DC_IP_TYPE",
    "BS_S4_ENCODE_SIZE",
    "CORE_IP_START",
    "CORE_IP_LENGTH",
    "S4_FS_SIZE",
    "BROW_SIZE",
    "BROW_FRAME_SIZE",
    "BBUS_BIT_OVERWRITE"};
// Bitstream sections (entry 1 is "UNDEFINED", the placeholders take 2 to 4).
inline constexpr const char* bitstream_section_names[] = {
    "",
    "UNDEFINED",
    "DUMMY1",
    "DUMMY2",
    "DUMMY3",
    "CB_HEADER1",
    "CB_HEADER2",
    "MSEL1",
    "MSEL2",
    "SYNC1",
    "SYNC2",
    "SYNC3",
    "SYNC4",
    "SYNC5",
    "SYNC6",
    "SYNC7",
    "SYNC8",
    "SYNC9",
    "SYNC10",
    "SYNC11",
    "EMODE1",
    "EMODE2",
    "PAD1",
    "PAD2",
    "PAD3",
    "PAD4",
    "PAD5",
    "PAD6",
    "PAD7",
    "PAD8",
    "PAD9",
    "OB_IOCSR_NONCE_IV",
    "CRAM_ERAM_NONCE_IV",
    "OPTION_BITS",
    "IOCSR",
    "SCRAMBLED_MESSAGE_DIGEST1",
    "SCRAMBLED_MESSAGE_DIGEST2",
    "CRAM",
    "ERAM",
    "POSTAMBLE",
    "DYN_OB_PAD",
    "SECTOR_ARRAY",
    "CNOC_HEADER",
    "CNT_HEADER",
    "ERAM_HEADER",
    "BBUS_HEADER",
    "BBUS",
    "BK_MAIN_DESCR",
    "TASKEL_CSR",
    "TASKEL_CAL",
    "AIB_CSR",
    "AIB_CAL",
    "IO_CSR",
    "IO_SERIAL",
    "AIB_ARRAY",
    "IO_ARRAY",
    "CNT_FW",
    "COMP_FRAME_HDR",
    "ACTION_HDR",
    "SECTOR_GROUP_ACTION",
    "SECTOR_GROUP_HALF",
    "FW_PARAMS",
    "REGSCAN",
    "DC_THREAD_PARAMS",
    "HIP_MMBUS",
    "CRAM_HIPI",
    "FW_PARAMS_WEST",
    "FW_PARAMS_EAST",
    "CMF_DESCRIPTOR",
    "IO_MAIN_DESCRIPTOR",
    "FPGA_MAIN_DESCRIPTOR",
    "PR_MAIN_DESCRIPTOR",
    "ASIC_MAIN_DESCRIPTOR",
    "HPIO_MAIN_DESCRIPTOR",
    "HPS_MAIN_DESCRIPTOR",
    "TEST_MAIN_DESCRIPTOR",
    "VELMAR_GENERAL_DATA",
    "UIB_ARRAY",
    "UIB_BBUS",
    "UIB_CSR",
    "MMBUS2",
    "EHIP_MMBUS",
    "AIBAUX_REFCLK",
    "DCIO_MAIN_DESCRIPTOR",
    "DIB_ARRAY",
    "DIB_BBUS",
    "ESRAM_ARRAY",
    "ESRAM_BBUS",
    "CERT_MAIN_DESCRIPTOR",
    "FBRC_MAIN_DESCRIPTOR",
    "BRAM",
    "XCVR",
    "DPB_MAIN_DESCRIPTOR"};
// Devices and dies: five older families (8, 5, 7, 9 and 5 devices), 16 test
// and sector dies of braskel, 16 further dies of the assembled families.
inline constexpr const char* device_die_names[] = {
    "",
    "DUMMY1",
    "DUMMY2",
    "DUMMY3",
    "GV010",
    "GV020",
    "GV030",
    "GV040",
    "GV050",
    "GV060",
    "GV070",
    "GV080",
    "TK010",
    "TK020",
    "TK030",
    "TK040",
    "TK050",
    "MV010",
    "MV020",
    "MV030",
    "MV040",
    "MV050",
    "MV060",
    "MV070",
    "DW010",
    "DW020",
    "DW030",
    "DW040",
    "DW050",
    "DW060",
    "DW070",
    "DW080",
    "DW090",
    "PL010",
    "PL020",
    "PL030",
    "PL040",
    "PL050",
    "BK_TEST_DIE_A",
    "BK_TEST_DIE_B",
    "BK_TEST_DIE_C",
    "BK_TEST_DIE_D",
    "BK_SECTOR_DIE_S1",
    "BK_SECTOR_DIE_S2",
    "BK_SECTOR_DIE_S3",
    "BK_SECTOR_DIE_S4",
    "BK_SECTOR_DIE_S5",
    "BK_SECTOR_DIE_S6",
    "BK_SECTOR_DIE_S7",
    "BK_SECTOR_DIE_S8",
    "BK_MINICHIP_DIE",
    "BK_MINIMINICHIP_DIE",
    "BK_TILE_TEST_DIE",
    "BK_UIB_TEST_DIE",
    "BK_TASKEL_L",
    "BK_TASKEL_H",
    "BK_TASKEL_E",
    "BK_TASKEL_P",
    "BK_UIB_HBM",
    "BK_UIB_ASIC",
    "BK_DIB",
    "BK_ESRAM",
    "HD_CORE_DIE",
    "HD_TASKEL_F",
    "HD_UIB_DIE",
    "HD_ESRAM_DIE",
    "HD_DIB_DIE",
    "CP_CORE_DIE",
    "CP_SECTOR_DIE",
    "CP_IO_DIE"};
// Fields of older bitstream formats.
inline constexpr const char* bitstream_field_names[] = {
    "",
    "DUMMY1",
    "DUMMY2",
    "DUMMY3",
    "ENCRYPTION_MODE",
    "ENCRYPTION_KEY",
    "OB_IOCSR_NONCE_IV",
    "CRAM_ERAM_NONCE_IV",
    "PREAMBLE",
    "JTAG_ID",
    "OPTION_BITS",
    "MCU_RHHSI",
    "MCU_RAUX_IO",
    "MCU_MAUX_IO",
    "MCU_LHHSI",
    "IOCSR",
    "SCRAMBLED_MESSAGE_DIGEST1",
    "SCRAMBLED_MESSAGE_DIGEST2",
    "LINK_BLOCK_SIZE",
    "EMODE_HOLDER",
    "CNOC_HEADER",
    "CNT_HEADER",
    "ERAM_HEADER",
    "LOCK_TO_OPTION",
    "EMODE_BITS_6_31",
    "EMODE_BITS_32_63",
    "EMODE_BITS_64_95",
    "EMODE_BITS_96_127",
    "BBUS_HEADER",
    "BK_MAIN_DESCR",
    "COMP_FRAME_HDR",
    "ACTION_HDR",
    "SECTOR_GROUP_ACTION",
    "CNOC_TEMPLATES",
    "DC_PARAMS",
    "SECTOR_GROUP_HALF"};
// Family block types of the generator.
inline constexpr const char* family_block_type_names[] = {
    "",
    "DUMMY1",
    "DUMMY2",
    "DUMMY3",
    "GRELLANV",
    "TOSKAV",
    "MIRVENV",
    "DUSKWYRM",
    "DUSKWYRMES",
    "PLOVERTON",
    "BRASKEL",
    "BRASKEL_SECTOR",
    "BRASKEL_AIB",
    "BRASKEL_IO",
    "BRASKEL_DIB",
    "BRASKEL_UIB",
    "HERONDALE",
    "HERONDALE_SECTOR",
    "HERONDALE_AIB",
    "HERONDALE_IO",
    "HERONDALE_UIB",
    "HERONDALE_ESRAM",
    "CINDERPEAK",
    "CINDERPEAK_SECTOR"};
// Memory regions of the generator.
inline constexpr const char* memory_region_type_names[] = {
    "",
    "DUMMY1",
    "DUMMY2",
    "DUMMY3",
    "IOCSR",
    "CRAM",
    "QZ_CRAM",
    "LEGACY_CRAM",
    "ERAM",
    "DYN_OB_PAD",
    "BK_CRAM",
    "BK_ERAM",
    "BK_BBUS",
    "BK_CSR",
    "BK_EXT_FILE",
    "BK_FW_FILE",
    "BK_FW_PARAMS",
    "BK_REGSCAN",
    "BK_HIP_MMBUS",
    "BK_UIB_CSR",
    "HD_ESRAM_BBUS",
    "BRAM_XCVR"};
// Frame actions of the generator.
inline constexpr const char* frame_action_names[] = {
    "",
    "DUMMY1",
    "DUMMY2",
    "DUMMY3",
    "ASSERT_ARIN",
    "CLEAR_AR",
    "SKIP_DOWN",
    "FIRST_FRAME",
    "LAST_FRAME",
    "DEFAULT_FRAME",
    "FIRST_S4_FRAME",
    "LAST_S4_FRAME",
    "DEFAULT_S4_FRAME",
    "WRITE_LAST_FRAME",
    "CONFIG_DONE",
    "CRAM_SIZE",
    "ERAM_SIZE"};

// ---------------------------------------------------------------------------
// The category table: named code categories (actions, IPC message fields and
// command sets, pin roles and states, IF-condition variables, ...). Inside a
// category the entry order matters: a name-to-code lookup takes the first
// matching name, a code-to-name lookup the first matching code. The table
// keeps the system's quirks: "POST_USER_MODE " of LSM_IPC_COMMAND ends in a
// blank, COMMON_IPC_COMMAND lists 253 before 240, and IF_VARIABLE gives code
// 1 to both "CVP" and "PROTECT_CVP" (so code 1 reads back as "CVP").
using VELMAR_ENUM_CATEGORY = std::vector<std::pair<std::string, uint32_t>>;

VELMAR_EXPORT extern const std::map<std::string, VELMAR_ENUM_CATEGORY> enum_category_table;

// ---------------------------------------------------------------------------
// Names of the settings that travel in a request's argument record, in the
// order in which a new record is seeded with them.
inline constexpr const char* firmware_setting_keys[] = {
    "firmware_id",         "firmware_version",       "hex_firmware_filepath", "jtagid",
    "jtagmask",            "base_jtagid",            "base_jtagmask",         "manifest_pcf_name",
    "firmware_comment",    "ignore_firmware_in_sof", "cmf_firmware_source",   "fw_no_jtagid",
    "skip_auto_comment",   "indexsize_flags",        "indexsize_aregs"};

// Region labels of the action-block debug dump, by region number.
VELMAR_EXPORT extern const std::map<int, std::string> debug_region_labels;

// Stream index of each kind of configuration data block (block type word =
// routing << 16 | hashable << 8 | data type), used by encryption and by the
// family assembler.
inline const std::map<uint32_t, uint8_t> data_code_index_map = {
    {0x20011, 0},  // VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK
    {0x10D, 1},    // VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK
    {0x1010D, 2},  // VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK
    {0x10E, 3},    // VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK
    {0x1010E, 4},  // VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK
    {0x10F, 5}};   // VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK
// The name under which the encryption and assembler code reads the same map.
inline const std::map<uint32_t, uint8_t>& M_VELMAR_ENCRYPTION_ENUM_TO_BYTE_MAP = data_code_index_map;

// ---------------------------------------------------------------------------
// One sector group of the family assembler's automatic grouping: data kinds
// (datas) whose sectors of the named sector types (sectors) either lead the
// shared groups (STANDALONE) or become a group each (MUST_GROUP).
enum VELMAR_SECTOR_GROUP_RESTRICTION : int {
  VELMAR_SECTOR_GROUP_RESTRICTION_STANDALONE = 1,
  VELMAR_SECTOR_GROUP_RESTRICTION_MUST_GROUP = 2,
};

struct VELMAR_SECTOR_GROUP {
  int type;
  std::vector<std::string> datas;
  std::vector<std::string> sectors;

  VELMAR_SECTOR_GROUP(int type, std::vector<std::string> datas, std::vector<std::string> sectors)
      : type(type), datas(std::move(datas)), sectors(std::move(sectors)) {
    VELMAR_CHECK(
        type == VELMAR_SECTOR_GROUP_RESTRICTION_STANDALONE || type == VELMAR_SECTOR_GROUP_RESTRICTION_MUST_GROUP,
        "type == VELMAR_SECTOR_GROUP_RESTRICTION_STANDALONE || type == VELMAR_SECTOR_GROUP_RESTRICTION_MUST_GROUP");
    VELMAR_CHECK(this->datas.size(), "datas.size()");
    VELMAR_CHECK(this->sectors.size(), "sectors.size()");
  }
};

// Default sector groups by device or family PCF name.
VELMAR_EXPORT extern const std::map<std::string, std::vector<VELMAR_SECTOR_GROUP>> VELMAR_SECTOR_GROUP_TABLE;

// ---------------------------------------------------------------------------
// Main-descriptor field names by option-bit data type code (0 to 444). The
// generator's descriptor block and the device-parameter library know the
// fields under these names and codes, so neither may change.
inline constexpr const char* descriptor_field_names[] = {
    "", "DUMMY1", "DUMMY2", "DUMMY3", "RESERVED_AS_HIGH", "RESERVED_AS_LOW", "RESERVED", "RESERVED1", "RESERVED2",
    "RESERVED3", "RESERVED4", "RESERVED5", "RESERVED6", "RESERVED7", "RESERVED8", "RESERVED9", "RESERVED10",
    "RESERVED11", "RESERVED12", "RESERVED13", "RESERVED14", "RESERVED15", "RESERVED16", "RESERVED17", "RESERVED18",
    "RESERVED19", "RESERVED20", "RESERVED21", "RESERVED22", "RESERVED23", "RESERVED24", "RESERVED25", "PREAMBLE",
    "JTAG_ID", "STARTUP_CLOCK", "JTAG_BLOCK_TDI", "STARTUP_SEQUENCE", "INITDONE_DFM", "CHIP_WIDE_RESET",
    "CHIP_WIDE_ENABLE", "AUTO_RECONFIG", "ERROR_DETECTION", "ACTIVE_MODE_PINS", "POF_ID", "SOFTWARE_ID",
    "ERROR_DETECTION_CLOCK_DIVISOR", "DECOMPRESSION", "EARLY_CONF_DONE", "LATE_CONF_DONE", "EN_WRAPBACK",
    "WINDOW_LATE_CONF_DONE", "POF_LENGTH", "ENCRYPTION", "CHECK_ID", "INIT_AES_COUNTER", "REMOTE_UPDATE",
    "SKIP_ERAM_COUNTER", "REGFUSECTL", "POWER_MGT_CTRL", "EARLY_CONF_DONE_DETECT_DELAY", "EMR_DELAY", "ERROR_DELAY",
    "SSM_CLOCK_DIVISOR", "SSM_FREEZE_CLOCK_DIVISOR", "DIS_DOUBLE_ADJ_CORRECTION", "DELD_DISABLE", "EN_DYN_BURNIN1",
    "EN_DYN_BURNIN2", "LHVCCL", "CRCERROR_PIN", "DISABLE_COL_BITS_UPDATED", "RVADDSG", "HPS_DEV_CLR", "HPS_DEV_OE",
    "ISP_ENABLE", "NCEO", "OCTDONE", "CVP_OPBIT", "AUX_CVP_OPBIT", "CSR_REPETITION", "SCRUB_ENABLE", "EN_AUTOCAL",
    "LOW_SPARE_OPBIT", "NBYPASS_CORE_PROG", "VSBLG_GND_CTRL", "VCHG_REF_EXT_CTRL", "CFG_WRITE_NWB_CNT",
    "CFG_WRITE_ADDEN_HIGH", "NFFORNOT_TESTCONTROL", "FASTER_READ", "IOCSR_READY_FROM_CSRDONE", "DISABLE_PI_NSTATUS",
    "TEST_BYPASS_ED_SHIFT", "EN_CVP_CONFDONE", "SPI_X4_OPBIT", "EN_EXT_CLK_SPI", "EN_FAST_CLK_SPI", "PR_ENABLE",
    "PR_ENABLE_PINS", "CVP_DBG", "CONFIG_OPBITS", "DFT_OPBITS", "NG_OPBITS", "CVP_DFX", "PR_EN_DECOMP",
    "CFG_WRITE_WB_CNT", "CID_OPBIT", "FID_OPBIT", "EMSIPID_OPBIT", "MCU_PLUS_CSRSIZE", "READ_TIMING",
    "NUM_TBLK_COLUMNS", "CFG_WRITE_ADDEN_LOW", "MCUIOSIZE", "ERAM_ADDEN_CNT", "ENABLE_ERAM_CONFIG", "PM_CTRL_SP",
    "MCUHSSISIZE", "ADDSTEPUP", "DELAYADDEN", "DELAYADDSTEPUP", "DELAYSASTROBE", "ENFLOWTHRU", "ENLEAKER",
    "ENSASTROBE", "SA_SEL_VCC", "DL_LEAK_CTRL", "DL_LEAK_CTRL_4", "HPS_IO_RELEASE_EN", "VCHG_DFT_EN", "VCHG_LEAK_EN",
    "CORE_PWR_SENSE", "MCU_EN_TEST", "TPOWERMUX_OPBIT", "MCU_DFT_CSR_MUX_CTRL", "HPS_GATING_TEST", "ERAMNCRAM",
    "EDCRCNCRAM", "SUPPRESS_CSRDONE", "HPS_WRAPBACK", "TVERIFY_OPBIT", "EDCRC_WRAPBACK", "COL_CHK_BIT_UPDATE_RETRY",
    "VID_TEMP_GRADE", "VID_SPEED_GRADE", "VID_ENABLE", "VID_MARGIN", "NFFORNOT", "RND_IN", "EDCRC_START_FRAME",
    "EDCRC_STOP_FRAME", "N_EDCRC_COLUMNS", "TBLK_BUFFER_SETTING", "REV_ID", "USR_READ_1", "USR_READ_2", "USR_READ_3",
    "USR_READ_4", "USR_READ_5", "USR_READ_6", "USR_READ_7", "USR_READ_8", "USR_READ_9", "USR_READ_10", "USR_READ_11",
    "USR_READ_12", "USR_READ_13", "USR_WRITE_1", "USR_WRITE_2", "USR_WRITE_3", "USR_WRITE_4", "USR_WRITE_5",
    "USR_WRITE_6", "USR_WRITE_7", "USR_WRITE_8", "USR_WRITE_9", "USR_WRITE_10", "USR_WRITE_11", "USR_WRITE_12",
    "USR_WRITE_13", "USR_WRITE_14", "USR_WRITE_15", "USR_WRITE_16", "USR_R2W_1", "USR_R2W_2", "USR_R2W_3",
    "USR_R2W_4", "USR_R2W_5", "USR_R2W_6", "USR_R2W_7", "USR_R2W_8", "USR_R2W_9", "USR_R2W_10", "USR_W2R_1",
    "USR_W2R_2", "USR_W2R_3", "USR_W2R_4", "USR_W2R_5", "USR_W2R_6", "USR_W2R_7", "USR_W2R_8", "USR_W2R_9",
    "ENCRYPTION_MODE", "LINK_BLOCK_SIZE", "FAST_ERROR_DETECTION", "TEST_VR", "PRECOMP_EDCRC", "NSTATUS_PIN_SHARE",
    "CONDONE_PIN_SHARE", "NCONFIG_PIN_SHARE", "NCE_PIN_SHARE", "JTAG_PIN_SHARE", "AR_CNT", "AL_CNT", "PR_CNT",
    "TD_CNT", "DECRYPTION", "VSSBBLG_CONTROL", "VCCHG_SOURCE", "VCCHG_DRIVE", "REGULATOR_UNDERSHOOT",
    "REGULATOR_MIDDLE_UNDERSHOOT", "VCCHG_UNDERSHOOT_HYSTERYSIS", "WELL_BIAS_OPBIT", "AR_NWB_CNT", "PD_CNT", "TS_CNT",
    "RC_CNT", "TRIPLE_EC", "QUAD_EC", "TEST_FSM_BYPASS", "TEST_ED", "TEST_LOADLATOA", "PR_WRITE_DL_LV_DRBCE_CNT",
    "PR_WRITE_DRBCE_DL_HV_CNT", "PR_WRITE_DL_HV_WB_CNT", "PR_WRITE_WB_ADDEN_CNT", "PR_WRITE_ADDEN_LOW_CNT",
    "PR_WRITE_DL_HV_LOW_CNT", "PR_READ_PRE_PRECHG_CNT", "HIP_MDIO_EN", "WRAPBACK_CONTROL", "CRAM_TESTING",
    "EN_PR_DECRYPT", "EN_PR_DECOMP", "AR_WB_CNT", "PR_READ_PRECHG_DL_CNT", "PR_READ_PRECHG_ADDEN_CNT",
    "PR_READ_ADDEN_CNT", "PR_READ_ADDEN_LOW_CNT", "PR_WRITE_ADDEN_CNT", "PRE_PD_CNT", "R2W_TRANS_CNT",
    "SETUP_PWS_CNT", "NWB_CNT", "WB_CNT", "WC_CNT", "RELAX_PW_CNT", "W2R_TRANS_CNT", "DLB_PRECHARGE_CONTROL",
    "USE_DCLK", "FR_AR_CNT", "FR_AL_CNT", "DR_CNT", "REGSCAN_CLK_CHANGE", "BKLZ_OPTION", "NCONFIG_FROM_CORE",
    "IO_CONFIG", "ADDEN_DLY_CONTROL", "EMODE_HOLDER", "OP_BIT_END_ADDR", "EN_EC_GEN", "DIS_SEG3_READ",
    "DISABLE_TBLK_BUFFER", "DL_SEGMENT_OP", "SA_SEL_DLHV", "CNOC_HDR_X", "CNOC_HDR_Y", "CNOC_HDR_MSG_TYPE",
    "CNOC_HDR_LEN", "CNOC_HDR_SRC", "CNT_HDR_LEN", "CNT_HDR_AREG", "CNT_HDR_WRITE_OP", "CNT_HDR_OFFSET",
    "ERAM_HDR_RESERVED", "ERAM_HDR_CMD", "ERAM_HDR_ADDR", "HORIZONTAL_EC_1", "HORIZONTAL_EC_2", "HORIZONTAL_EC_3",
    "VERTICAL_EC_1", "VERTICAL_EC_2", "VERTICAL_EC_3", "VERTICAL_EC_4", "VERTICAL_EC_5", "VERTICAL_EC_6",
    "BBUS_HDR_ACK", "BBUS_HDR_TYPE", "BBUS_HDR_OP", "BBUS_HDR_CH", "BBUS_HDR_SDL", "MAGIC_NUMBER", "PUBLIC_VERSION",
    "SECTION_SIZE", "SECTION_TYPE", "CONFIGURATION_IMAGE_TYPE", "CMF_VERSION", "DATA_STRUCTURE_HASH",
    "SECTION_MODE_FLAGS_HASH_MODE", "SECTION_MODE_FLAGS_TEST_MODE", "SECTION_MODE_FLAGS_DEVICE_TYPE",
    "CMF_BUILD_NUMBER", "FIRMWARE_FILE_HASH", "TOOL_VERSION", "TOOL_BUILD_NUMBER", "JTAGID_VALUE", "JTAGID_MASK",
    "SUBDEVICE_ID_VALUE", "SUBDEVICE_ID_MASK", "COMPATIBLE_ID0_VALUE", "COMPATIBLE_ID0_MASK", "COMPATIBLE_ID1_VALUE",
    "COMPATIBLE_ID1_MASK", "COMPATIBLE_ID2_VALUE", "COMPATIBLE_ID2_MASK", "COMPATIBLE_ID3_VALUE",
    "COMPATIBLE_ID3_MASK", "USERCODE", "OSC_CLK_1_FREQ", "OSC_CLK_1_INT_OSC", "USER_0_1_DUMMY_BIT_COUNT", "HPS_FLAGS",
    "LSM_FLAGS", "AS_CLK", "PR_REGION_NUMBER", "WATCHDOG_FLAGS", "WATCHDOG_TIMEOUT", "CONFIGURATION_TABLE_OFFSET",
    "PIN_TABLE_OFFSET", "PAUSE_POINT_TABLE_OFFSET", "POWER_TABLE_OFFSET", "PROVIDED_SLOT_TABLE_OFFSET",
    "PROVIDED_SLOT_NUMBER", "USED_SLOT_TABLE_OFFSET", "USED_SLOT_NUMBER", "ROOT_HASH", "SECURITY_FLAGS",
    "SECURITY_EFUSE_CRC", "KEY_UPDATE_RATIO", "AES_ROOT_KEY_SELECT", "INITIALIZATION_VECTOR", "SECTION_KEY",
    "DESIGN_HASH", "PIN_FUNCTIONS", "POWER_TABLE", "QSPI_TABLE", "PAUSE_POINT_TABLE", "PROVIDED_SLOT_TABLE",
    "USED_SLOT_TABLE", "SECTION_CRC32", "DR_PROG_CLK_DELAY", "DR_PROG_CLK_DELAY_SETTING", "ACTION_TYPE",
    "ACTION_SIZE", "SECTOR_GRP_ACTION_NUM_BLOCKS", "SECTOR_GRP_ACTION_FLAGS", "SECTOR_GRP_ACTION_TYPE",
    "SECTOR_GRP_ACTION_AES", "CNOC_TEMPLATES", "DCP_DECOMP_EN", "COMP_HDR_CH", "COMP_HDR_FRTYPE", "COMP_HDR_ULEN",
    "COMP_HDR_THR", "COMP_HDR_S4", "COMP_HDR_CHEXT", "COMP_HDR_BANK", "COMP_HDR_OLEN", "COMP_HDR_FRNUM",
    "ERAM_HDR_SIZE", "CNT_HDR_RSVD", "ROUTES", "RESET_VIA_FPGA_MAILBOX", "RESET_VIA_HPS_MAILBOX",
    "BITSTREAM_VARIABLES", "ENABLE_FAULT_INJECTION", "ENABLE_FULL_CHIP_OFFLOAD_FIRMWARE",
    "ENABLE_KAVRO_ONLY_FIRMWARE", "DDR_WIDTH", "OPN_ENUM", "SOF_CHECKSUM", "SKIP_CONF_DONE_CHECK", "SECTION_HASH",
    "INTERNAL_DATASTRUCTURE_HASH", "SCRAMBLER_RATIO", "OPN_ENUM0", "OPN_ENUM_REVISION", "RSU_MAX_RETRY",
    "SO_JTAG_DISABLE", "SO_SECURE_CLOCK", "SO_PROTECT_CONFIG", "SO_AES_KEY_UPDATE", "SO_ENGINEERING_DEVICE",
    "SO_NON_SECURITY_FUSES", "SO_FPGA_ZERORIZE", "SO_HPS_ZERORIZE", "SO_KAVRO_PUF_ACTIVATE_DISABLE",
    "SO_USER_PUF_ACTIVATE_DISABLE", "SO_VIRTUAL_EFUSE_DISABLE", "SO_SECURITY_EFUSE_CRC_ENABLE",
    "SO_BBRAM_PENALTY_COUNT", "SO_HPS_FPGA_DEBUG_DISABLE", "SO_EFUSE_KEY_DISABLE", "SO_BBRAM_KEY_DISABLE",
    "SO_PUF_KEY_DISABLE", "SO_CNT_INSECURE", "SO_SDM_INSECURE", "SO_NOT_PROD_DEBUG", "SO_DEVICE_OWNED",
    "SO_RESERVED0", "SO_RESERVED1", "SO_RESERVED2", "SO_RESERVED3", "ATO_GLOBAL_TAMPER_DETECTION_ENABLE",
    "ATO_FREQ_DIFF_TRIGGER_THRESHOLD", "ATO_FREQ_TAMPER_DETECT_ENABLE", "ATO_TEMP_LOWER_BOUND_VALUE",
    "ATO_TEMP_UPPER_BOUND_VALUE", "ATO_TEMP_TAMPER_DETECT_ENABLE", "ATO_VOLT_DIFF_TRIGGER_THRESHOLD",
    "ATO_VCCL_SDM_TAMPER_DETECT_ENABLE", "ATO_VCCL_TAMPER_DETECT_ENABLE", "ATO_RESERVED0", "ATO_RESERVED1",
    "ATO_RESERVED2", "ATO_RESERVED3", "ATO_RESERVED4", "NON_AS_DEVICE", "FUSE_CANCELLATION_PERMIT", "FUSE_RESERVED0",
    "CVP_MASK", "ATO_ENABLE_FPGA_AT_DETECTION", "USR_RSU_VERSION", "SECTION_KEYED_HASH"};
// The name under which the descriptor writers and the debug dump read it.
inline constexpr const auto& VELMAR_MAIN_DESCRIPTOR_FIELD_NAMES = descriptor_field_names;

// ---------------------------------------------------------------------------
// Further name tables of the shared header (nothing reads them; they are the
// header's vocabulary of these codes).
// Device parameters of the generator.
inline constexpr const char* device_parameter_names[] = {
    "", "DUMMY1", "DUMMY2", "DUMMY3", "ENABLE_FBGEN", "CRAM_FRAME_COUNT", "CRAM_BIT_COUNT", "ERAM_COL_COUNT",
    "ERAM_ROW_COUNT", "CFF_BITS", "OPTION_BITS_COUNT", "IOCSR_CFF", "IOCSR_CFF_SEQ", "MCU_CFF", "MCU_CFF_SEQ",
    "LUTRAM_COL_SIZE", "LUTRAM_ROW_SIZE", "MRAM_COL_SIZE", "MRAM_ROW_SIZE", "SUPPORT_RIF", "DRAS", "DRAS_ORDER",
    "CRAM_REVERSE_SOF_FRAME_ORDER", "ERAM_REVERSE_SOF_FRAME_ORDER", "PHANTOMLESS_ALGO", "CRAM_ALGO",
    "NON_FLASH_SEGMENT_COUNT", "FLASH_SEGMENT_COUNT", "RBA_LUTRAM_STRING", "RBA_MRAM_STRING", "REVERSE_MRAM",
    "SOF_CRAM_INCLUDE_EDCRC_BITS", "CRAM_PARALLEL_FRAME_SIZE", "BS_CRAM_FILLED_UP_WITH_LOWEST_SEGMENT",
    "BS_CRAM_FILLED_UP_WITH_LOWEST_WORD", "CRAM_RBF_PADDING", "CRAM_S4_RBF_PADDING", "LUTRAM_MAPPING_OFFSET",
    "LUTRAM_MAPPING", "SOF_IN_FRAME_SEQ", "SOF_FILLED_WITH_LOWEST_FRAME", "SOF_FILLED_WITH_LOWEST_BIT",
    "LUTRAM_ODD_BIT_FLIP", "RSCNT26_BIT_COL_OFFSET", "RSCNT26_BIT_ROW_OFFSET", "MRAM_COL_OFFSET",
    "MRAM_REAL_COL_SIZE", "LUTRAM_COL_OFFSET", "LUTRAM_REAL_COL_SIZE", "LUTRAM_BLOCK_COUNT", "LUTRAM_BLOCK_BITS",
    "LUTRAM_BLOCK_BITS_OFFSET", "GENERATE_RMF", "PHANTOM_BIT_TYPE4_DIVISION_BLOCK", "COL_AS_FRAME", "ARRAY_COUNT",
    "ARRAY_TYPE", "ERAM_COLS_PER_BLOCK", "ERAM_ROWS_PER_BLOCK", "BBUS_BIT_COUNT", "BK_IP_OFFSET", "BK_IP_WIDTH",
    "IOCSR_LEADING_PADDING_COUNT", "BK_DR0_PADDING", "BK_DR1_PADDING", "AIB_TYPES", "IO_TYPES",
    "SECTORS_BBUS_VARIANTS", "BBUS_OFFSETS", "CSR_OFFSETS", "FAKE_EDCRC_FRAME_COUNT", "EDCRC_DETECTABLE_FRAME_COUNT",
    "DRAS_ERAM", "IOSSM_AUX_MASTER", "CLK_NTW_VARIANTS", "CRAM_INTER_FRAME_DELAY_CONFIG",
    "CRAM_INTER_ROW_DELAY_CONFIG", "CRAM_INTER_FRAME_DELAY_PR", "TASKEL_PACKET_DELAY", "TASKEL_TYPE", "BK_2D_ALGO",
    "LSM_DELAY_WRITE", "GZIP_VANTOR_LITERALS", "GZIP_VANTOR_LITERALS_CRAM", "GZIP_VANTOR_LITERALS_ERAM",
    "GZIP_VANTOR_LITERALS_CRAM_HIPI", "RET_PATH_SEL", "CNTR_SEL", "RIF_ROWS_AWAY_BITS"};
// Kinds of configuration shift registers.
inline constexpr const char* cff_kind_names[] = {
    "", "DUMMY1", "DUMMY2", "DUMMY3", "PLLCFF", "IOCFF", "VRCFF", "ADCCFF", "OSCCFF"};
// Clock and I/O elements.
inline constexpr const char* clock_io_element_names[] = {
    "", "DUMMY1", "DUMMY2", "DUMMY3", "L", "M", "D", "C", "C_IV", "HCLKMUX", "VCLKMUX", "IH", "IH_RIGHT", "IV",
    "HIOR", "VIOR", "PLLINT", "FLASH_IP", "FAKE_FLASH_IP"};
// Flash kinds (this table has no empty entry 0).
inline constexpr const char* flash_kind_names[] = {
    "SFL FLASH", "HPS SPI", "HPS NAND"};

static_assert(velmar_table_size(descriptor_field_names) == 445, "descriptor field codes 0 to 444");
static_assert(velmar_table_size(firmware_setting_keys) == 15, "fifteen firmware settings");
static_assert(velmar_table_size(device_parameter_names) == 89 && velmar_table_size(cff_kind_names) == 9 &&
                  velmar_table_size(clock_io_element_names) == 19 && velmar_table_size(flash_kind_names) == 3,
              "name table sizes");

// ---------------------------------------------------------------------------
// Encoded record tables: records of an encoded text, a number, a short label
// of upper-case letters and a second encoded text (texts in the
// ZUL_COMMON_SECURITY string encoding; label and second text may be empty).
// Their plain contents are in scripts/encoded_records.txt. One entry is
// read: the first text of encoded_record_table_2[5], used as stored (not
// decoded), is the tag that opens the encryption-data-information block. The
// second text of encoded_record_table_3[8] once named the certificate
// database's root user; it stays, unread (the installation setting
// VELMAR_CCERT_DB_ROOT_USER names that user now).
struct VELMAR_ENCODED_NAME_RECORD {
  const char* name;
  uint32_t number;
  const char* label;
  const char* data;
};

// A table as its readers reach it: record count and first record.
struct VELMAR_ENCODED_NAME_TABLE {
  uint32_t count;
  const VELMAR_ENCODED_NAME_RECORD* records;
};

// encoded_record_table_1 .. _9 and encoded_name_records (the nine tables in
// that order, as count and first record).
#include "velmar/core/velmar_encoded_records.inc"

// HPS and design-image states, ZUL_VELMAR_GENERIC_ENUM: the HPS configuration
// orders, the reason types of design-image errors and the HPS debug-access
// split modes. Value 0 is invalid (its name is the empty text); the value
// after the last name is ZUL_VELMAR_GENERIC_ENUM_UNKNOWN.
#define ZUL_VELMAR_GENERIC_ENUM_LIST(X)         \
  X(HPS_CONFIG_ORDER_HPS_FIRST)                 \
  X(HPS_CONFIG_ORDER_HPS_AFTER_INIT_DONE)       \
  X(HPS_CONFIG_ORDER_HPS_BY_FPGA)               \
  X(SOF_FILE_ERROR_POF_ERROR)                   \
  X(SOF_FILE_ERROR_INCOMPLETE_POWER_MANAGEMENT) \
  X(SOF_FILE_ERROR_INCOMPLETE_HPS_HANDOFF)      \
  X(SOF_FILE_ERROR_INCOMPLETE_HPS_BOOTLOADER)   \
  X(SOF_FILE_ERROR_NOT_SUPPORTED)               \
  X(SOF_FILE_ERROR_NOT_ENABLED)                 \
  X(SOF_FILE_ERROR_PRSEC_ERROR)                 \
  X(SOF_FILE_ERROR_REV4)                        \
  X(SOF_FILE_ERROR_REV5)                        \
  X(SOF_FILE_ERROR_REV6)                        \
  X(SOF_FILE_ERROR_REV7)                        \
  X(SOF_FILE_ERROR_REV8)                        \
  X(SOF_FILE_ERROR_REV9)                        \
  X(SOF_FILE_ERROR_REV10)                       \
  X(HPS_DAP_SPLIT_MODE_DISABLED)                \
  X(HPS_DAP_SPLIT_MODE_USE_SDM_PINS)            \
  X(HPS_DAP_SPLIT_MODE_USE_HPS_PINS)

enum ZUL_VELMAR_GENERIC_ENUM : unsigned {
  ZUL_VELMAR_GENERIC_ENUM_INVALID,
#define ZUL_VELMAR_GENERIC_ENUM_ENTRY(name) ZUL_VELMAR_GENERIC_ENUM_##name,
  ZUL_VELMAR_GENERIC_ENUM_LIST(ZUL_VELMAR_GENERIC_ENUM_ENTRY)
#undef ZUL_VELMAR_GENERIC_ENUM_ENTRY
  ZUL_VELMAR_GENERIC_ENUM_UNKNOWN
};
// Names of ZUL_VELMAR_GENERIC_ENUM, index = value.
inline constexpr const char* zul_velmar_generic_enum_names[] = {
    "",
#define ZUL_VELMAR_GENERIC_ENUM_NAME(name) #name,
    ZUL_VELMAR_GENERIC_ENUM_LIST(ZUL_VELMAR_GENERIC_ENUM_NAME)
#undef ZUL_VELMAR_GENERIC_ENUM_NAME
};
static_assert(ZUL_VELMAR_GENERIC_ENUM_UNKNOWN == 21 && ZUL_VELMAR_GENERIC_ENUM_SOF_FILE_ERROR_POF_ERROR == 4 &&
                  velmar_table_size(zul_velmar_generic_enum_names) == 21,
              "landmarks of ZUL_VELMAR_GENERIC_ENUM");
