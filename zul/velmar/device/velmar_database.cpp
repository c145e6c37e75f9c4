// velmar_database: the sector database of a family (velmar_database.h): the
// static family tables, the two-pass build over the generator's CNT array
// blocks, the selection state and its queries, the direction rules, the data
// marks, and the name questions that the light database answers too.
#include "velmar/device/velmar_database.h"

#include <algorithm>
#include <memory>

#include "velmar/core/velmar_common.h"
#include "velmar/device/velmar_common_dev.h"
#include "devdb.h"
#include "wux_mem.h"
#include "zul_common.h"
#include "zul_npcf.h"
#include "velmar/core/velmar_unit.h"

// The four CNOC direction codes that the direction methods return are pinned to fixed values, so a
// renumbered shared enum stops the build instead of silently changing what callers receive.
static_assert(ZUL_COMMON_XML_ENUM_WEST == 76 && ZUL_COMMON_XML_ENUM_EAST == 77 &&
                  ZUL_COMMON_XML_ENUM_TEST_WEST == 78 && ZUL_COMMON_XML_ENUM_TEST_EAST == 79,
              "CNOC direction codes");
// get_xy_address_info accepts an address type only from SECTOR through ESRAM inclusive; fixing
// both ends keeps that range check meaningful.
static_assert(ZUL_COMMON_XML_ENUM_SECTOR == 17 && ZUL_COMMON_XML_ENUM_ESRAM == 22, "sector kinds of an address");

// ---------------------------------------------------------------------------
// Static family tables.

namespace {

// The order of the data names matters: mark_sector_data uses a name's position in a CNT's data
// list as its bit in data_mask, so reordering changes the marks, and a list may hold at most 32
// names.
const std::vector<std::string> kSectorData = {"CRAM", "ERAM", "BBUS", "CRAM_HIPI", "REGSCAN"};
// Each of these names, lower-cased and prefixed with "aib+", must have a row in
// cnt_data_to_sof_name_map, or the SOF name conversion fails.
const std::vector<std::string> kAibData = {"AIB_CSR",    "TASKEL_CSR", "HIP_MMBUS",
                                           "EHIP_MMBUS", "MMBUS2",     "AIBAUX_REFCLK"};
const std::vector<std::string> kUibData = {"UIB_CSR", "UIB_BBUS"};

}  // namespace

// Each family's CNTs are given as name, data names and sector type names. The generator's
// ARRAY_TYPE value indexes the type list, so entry 0 ("dummy") is type 0. The CNT order sets both
// the layout order of the building pass and the order in which the CNT loop visits layouts.
// cinderpeak's only CNT is named SECTOR, which is what normalize_cnt_name turns CBSSM into.
const std::map<std::string, std::vector<VELMAR_CNT_INFO>> family_cnt_info_map = {
    {"braskel",
     {{"SECTOR",
       kSectorData,
       {"dummy",       "cl",          "f1",          "f6",          "fc",          "ir",          "jl",
        "kl",          "kr",          "lr",          "mi",          "pl",          "pr",          "rl",
        "yl",          "g1",          "pb",          "ll",          "f6_top",      "lr_top",      "rl_top",
        "ir_top",      "jl_top",      "f1_top",      "ip",          "mp",          "f1prime",     "f6prime",
        "irprime",     "jlprime",     "pbprime",     "rlprime",     "f1prime_top", "f6prime_top", "irprime_top",
        "jlprime_top", "rlprime_top"}},
      {"AIB", kAibData, {"1", "2", "3", "4", "5"}},
      {"IO", {"IO_CSR"}, {"1", "2", "3"}},
      {"UIB", kUibData, {"1", "2", "3"}},
      {"DIB", {"DIB_BBUS"}, {"1"}}}},
    {"herondale",
     {{"SECTOR", kSectorData, {"dummy", "fs", "apls", "afs", "pls", "vpls", "vfs"}},
      {"AIB", kAibData, {"1", "2", "3", "4", "5", "6", "7"}},
      {"IO", {"IO_CSR"}, {"1", "2", "3"}},
      {"UIB", kUibData, {"1", "2", "3"}},
      {"ESRAM", {"ESRAM_BBUS"}, {"1"}}}},
    {"cinderpeak", {{"SECTOR", {"BRAM", "XCVR"}, {"dummy", "cbssm"}}}},
};

// Keys are "cnt+data" in lower case. Values give the SOF CNT and data names, plus optional
// (family, cnt, data) triples that override them for one family. For example, io+io_csr becomes
// pio/cff on herondale and io/cff elsewhere. Several keys share one SOF pair, e.g. hip_mmbus and
// ehip_mmbus.
const std::map<std::string, VELMAR_DATABASE_FAMILY_VARIANT> cnt_data_to_sof_name_map = {
    {"sector+cram", {"core", "cram"}},
    {"sector+eram", {"core", "eram"}},
    {"sector+bbus", {"core", "beadbus"}},
    {"sector+cram_hipi", {"core", "hipi"}},
    {"sector+regscan", {"core", "regscan"}},
    {"sector+bram", {"core", "bram"}},
    {"sector+xcvr", {"core", "xcvr"}},
    {"aib+aib_csr", {"aib", "cff"}},
    {"aib+taskel_csr", {"hssi", "cff"}},
    {"aib+hip_mmbus", {"hssi", "mmbus"}},
    {"aib+ehip_mmbus", {"hssi", "mmbus"}},
    {"aib+mmbus2", {"hssi", "mmbus2"}},
    {"aib+aibaux_refclk", {"hssi", "mmbus2"}},
    {"io+io_csr", {"io", "cff", {"herondale", "pio", "cff"}}},
    {"uib+uib_csr", {"uib", "cff"}},
    {"uib+uib_bbus", {"uib", "beadbus"}},
    {"dib+dib_bbus", {"dib", "beadbus"}},
    {"esram+esram_bbus", {"esram", "beadbus"}},
};

// Per family, each firmware kind is given as name, code and size; get_taskel_firmware_codes takes
// the first entry whose name matches exactly, e.g. braskel "IO" gives code 2 and size 96.
const std::map<std::string, std::vector<velmar::taskel_firmware_kind>> family_taskel_firmware_map = {
    {"braskel",
     {{"LSM", 0, 16},
      {"AIB", 1, 32},
      {"TASKEL", 3, 32},
      {"TASKEL_CAL", 4, 32},
      {"TASKEL3_SPICO", 6, 32},
      {"TASKEL3_SERDES", 7, 32},
      {"IO", 2, 96},
      {"UIB", 5, 128},
      {"DIB", 8, 64}}},
    {"herondale",
     {{"LSM", 0, 16},
      {"AIB", 1, 32},
      {"TASKEL", 3, 32},
      {"TASKEL_CAL", 4, 32},
      {"TASKEL3_SPICO", 6, 32},
      {"TASKEL3_SERDES", 7, 32},
      {"IO", 2, 120},
      {"UIB", 5, 128}}},
    {"cinderpeak", {{"CBSSM", 9, 64}}},
};

// variants is a flat list of triples (family, SOF CNT name, SOF data name); each triple becomes a
// nested entry that has no variants of its own.
VELMAR_DATABASE_FAMILY_VARIANT::VELMAR_DATABASE_FAMILY_VARIANT(std::string cnt_name, std::string data_name,
                                                               std::vector<std::string> variants)
    : sof_cnt_name(std::move(cnt_name)), sof_data_name(std::move(data_name)) {
  // A list whose length is not a multiple of three, or that has an empty piece, fails at
  // construction instead of being half-read.
  VELMAR_CHECK((variants.size() % 3) == 0, "(family_variant.size() % 3) == 0");
  for (size_t i = 0; i < variants.size(); i += 3) {
    VELMAR_CHECK(variants[i].size(), "family_variant[i].size()");
    VELMAR_CHECK(variants[i + 1].size(), "family_variant[i+1].size()");
    VELMAR_CHECK(variants[i + 2].size(), "family_variant[i+2].size()");
    // insert_or_assign means that when a family is repeated, its last triple wins.
    family_variant.insert_or_assign(variants[i], VELMAR_DATABASE_FAMILY_VARIANT(variants[i + 1], variants[i + 2]));
  }
}

// ---------------------------------------------------------------------------
// Construction.

namespace {

// Both SDM coordinates use this value: every sector's CNOC x and y must not exceed it, and the
// cell at exactly this x and y is the SDM.
constexpr uint16_t kSdmAddress = 0x3F;

// The generator's array block of a CNT with its extent; null when the device
// has no such array or the block gives no extent. Layouts keep the extents in
// 16 bits, so a larger one is refused here rather than cut.
FBGEN_IBLOCK* get_array_block(FBGEN_IGEN* generator, const VELMAR_CNT_INFO& cnt, uint32_t& columns, uint32_t& rows) {
  // The block name is the CNT name plus "_ARRAY", instance 0. Arguments 0 and 1 of ARRAY_COUNT are
  // the column and row counts.
  FBGEN_IBLOCK* block = generator->get_block(cnt.name + "_ARRAY", 0);
  if (block == nullptr || block->get_arg_count("ARRAY_COUNT") == 0) return nullptr;
  columns = block->get_arg("ARRAY_COUNT", 0);
  rows = block->get_arg("ARRAY_COUNT", 1);
  VELMAR_CHECK_F(columns <= 0xFFFF && rows <= 0xFFFF,
                 "CNT %s has a grid of %u x %u sectors; a sector grid has at most 65535 columns and 65535 rows",
                 cnt.name.c_str(), columns, rows);
  return block;
}

}  // namespace

VELMAR_DATABASE::VELMAR_DATABASE(FBGEN_IGEN* generator, std::string family, std::string device)
    : M_FAMILY(std::move(family)), M_DEVICE(std::move(device)) {
  // The layout list is still empty, so parking the iterator at end() makes any CNT loop begun
  // before the build finishes find nothing.
  m_cnt_iterator = m_cnt_sector_info_list.end();
  // What is built so far is owned by members, so a failure below frees it
  // (and nothing the tracker has already freed).
  VELMAR_CHECK(generator != nullptr, "generator != NULL");
  // These must be set before the building pass, which checks each sector's CNOC address against
  // them.
  M_SDM_X_ADDRESS = kSdmAddress;
  M_SDM_Y_ADDRESS = kSdmAddress;
  // An unknown family fails here, before the generator is queried; both passes read M_MAP.
  bind_family();

  // Counting pass.
  uint64_t total = 0;
  // The counting pass adds columns × rows for each CNT that has a block. The sum is kept in 64
  // bits, so two 65535 × 65535 grids (8589672450 in total) fail the check below instead of
  // wrapping.
  for (const VELMAR_CNT_INFO& cnt : *M_MAP) {
    uint32_t columns = 0;
    uint32_t rows = 0;
    if (get_array_block(generator, cnt, columns, rows) == nullptr) continue;
    total += static_cast<uint64_t>(columns) * rows;
  }
  VELMAR_CHECK_F(total <= 0xFFFFFFFFu, "The sector grids of device %s hold %llu sectors; at most 4294967295 fit",
                 M_DEVICE.c_str(), static_cast<unsigned long long>(total));
  m_sector_info_size = static_cast<uint32_t>(total);
  // Every sector of every CNT sits in this one tracked array; each layout points at its own slice
  // of it.
  m_sector_list = velmar::make_tracked_array<VELMAR_SECTOR_INFO>(m_sector_info_size);

  // Building pass.
  uint32_t cnt_index = 0;
  // cnt_index runs on across CNTs, so each layout's slice starts where the previous one ended:
  // after a 4 × 3 CNT at 0..11, the next begins at 12.
  for (const VELMAR_CNT_INFO& cnt : *M_MAP) {
    uint32_t columns = 0;
    uint32_t rows = 0;
    FBGEN_IBLOCK* block = get_array_block(generator, cnt, columns, rows);
    if (block == nullptr) continue;
    // The counting pass allotted the records; a generator that now answers
    // with a larger grid must not make us write past them.
    VELMAR_CHECK(static_cast<uint64_t>(columns) * rows <= m_sector_info_size - cnt_index,
                 "cnt_index + max_x * max_y <= m_sector_info_size");
    // m_layouts owns each layout; m_cnt_sector_info_list keeps raw pointers to them in the same
    // order for the CNT loop.
    m_layouts.push_back(velmar::make_tracked<VELMAR_CNT_SECTOR_INFO>(
        &cnt, static_cast<uint16_t>(columns), static_cast<uint16_t>(rows), m_sector_list.get() + cnt_index));
    VELMAR_CNT_SECTOR_INFO* layout = m_layouts.back().get();
    m_cnt_sector_info_list.push_back(layout);
    // Prints the CNT name left-aligned in six characters, followed by its extents.
    record_message(nullptr, 0, 0, "Get %-*s layout (Max X: %3d, Max Y: %3d)", 6, cnt.name.c_str(),
                   static_cast<int>(columns), static_cast<int>(rows));
    // j numbers this CNT's generator arguments row by row with x running fastest (j = y × columns
    // + x), which is the same index that select_sector computes.
    uint32_t j = 0;
    for (uint32_t y = 0; y < rows; ++y) {
      for (uint32_t x = 0; x < columns; ++x, ++j, ++cnt_index) {
        VELMAR_SECTOR_INFO& sector = m_sector_list[cnt_index];
        sector.parent = layout;
        sector.x = static_cast<uint16_t>(x);
        sector.y = static_cast<uint16_t>(y);
        // Checked at full width before they are kept in 16 and 8 bits.
        uint32_t cnoc_x = block->get_arg_2d("CNOC_ADDRESSES", j, 0);
        uint32_t cnoc_y = block->get_arg_2d("CNOC_ADDRESSES", j, 1);
        sector.cnoc_word3 = block->get_arg_2d("CNOC_ADDRESSES", j, 3);
        uint32_t type = block->get_arg("ARRAY_TYPE", j);
        sector.linear_index = cnt_index;
        // This full-width check also guarantees that the 16-bit narrowing below loses nothing.
        VELMAR_CHECK(cnoc_x <= M_SDM_X_ADDRESS && cnoc_y <= M_SDM_Y_ADDRESS,
                     "m_sector_list[cnt_index].cnoc_x <= M_SDM_X_ADDRESS && "
                     "m_sector_list[cnt_index].cnoc_y <= M_SDM_Y_ADDRESS");
        sector.cnoc_x = static_cast<uint16_t>(cnoc_x);
        sector.cnoc_y = static_cast<uint16_t>(cnoc_y);
        // The SDM cell gets direction 4 in both fields. That value is outside 0 to 3, so direction
        // masks and direction lists skip it, and get_sector_direction_code fails if handed it.
        if (sector.cnoc_x == M_SDM_X_ADDRESS && sector.cnoc_y == M_SDM_Y_ADDRESS) {
          sector.dir = 4;
          sector.test_dir = 4;
        } else {
          // Any other sector in the SDM column fails inside assign_sector_direction, which
          // requires cnoc_x to be below the SDM x.
          assign_sector_direction(sector.cnoc_x, block->get_arg_2d("CNOC_ADDRESSES", j, 2), &sector.dir,
                                  &sector.test_dir);
        }
        // The type must index the CNT's type list; its name is copied onto the sector.
        VELMAR_CHECK_F(type < cnt.type.size(),
                       "NPCF for CNT %s has sector type index of %d, but Velmarizer has database of size %d only",
                       cnt.name.c_str(), static_cast<int>(type), static_cast<int>(cnt.type.size()));
        sector.sector_type = static_cast<uint8_t>(type);
        sector.type_name = cnt.type[type];
      }
    }
  }
  // This check catches a generator that reports a smaller grid in the second pass than in the
  // first, which would leave records unset.
  VELMAR_CHECK(cnt_index == m_sector_info_size, "cnt_index == m_sector_info_size");
  // Starting at begin() means a loop started without reset_cnt_loop still visits the first CNT.
  m_cnt_iterator = m_cnt_sector_info_list.begin();
}

// The light database builds no layouts or sectors and only answers name and table questions. Its
// iterator stays at end(), so CNT loops find nothing, and an unknown CNT name fails in
// select_cnt_info.
VELMAR_DATABASE::VELMAR_DATABASE(std::string family, std::string device, std::string cnt_name)
    : M_FAMILY(std::move(family)), M_DEVICE(std::move(device)) {
  m_cnt_iterator = m_cnt_sector_info_list.end();
  M_SDM_X_ADDRESS = kSdmAddress;
  M_SDM_Y_ADDRESS = kSdmAddress;
  bind_family();
  select_cnt_info(std::move(cnt_name));
}

VELMAR_DATABASE::~VELMAR_DATABASE() = default;

// M_MAP points into the static table, so it stays valid for as long as the database object exists.
void VELMAR_DATABASE::bind_family() {
  auto family = family_cnt_info_map.find(M_FAMILY);
  VELMAR_CHECK_F(family != family_cnt_info_map.end(), "Unsupported database family %s", M_FAMILY.c_str());
  M_MAP = &family->second;
}

// ---------------------------------------------------------------------------
// Directions.

uint32_t VELMAR_DATABASE::is_direction0_cnoc_column(uint16_t column) {
  // On braskel, CNOC columns below 32 are direction 0 and the rest are direction 1: column 31
  // gives 1 (west), column 32 gives 0.
  if (ZUL_COMMON::compare_string(M_FAMILY, "braskel", false)) return column < 32 ? 1 : 0;
  if (ZUL_COMMON::compare_string(M_FAMILY, "herondale", false) ||
      ZUL_COMMON::compare_string(M_FAMILY, "cinderpeak", false)) {
    return 1;
  }
  // Any other family fails, so no sector is ever left without a direction.
  VELMAR_FAIL_F("Unsupported device family = %s", M_FAMILY.c_str());
}

void VELMAR_DATABASE::assign_sector_direction(uint16_t cnoc_x, uint32_t cnoc_test, uint32_t* dir,
                                              uint32_t* test_dir) {
  VELMAR_CHECK(dir != nullptr && test_dir != nullptr, "dir != NULL && test_dir != NULL");
  VELMAR_CHECK(cnoc_test == 0 || cnoc_test == 1, "cnoc_test == 0 || cnoc_test == 1");
  // The SDM column is excluded; the constructor handles the SDM cell itself before calling here.
  VELMAR_CHECK(cnoc_x < M_SDM_X_ADDRESS, "cnoc_x < M_SDM_X_ADDRESS");
  uint32_t west = is_direction0_cnoc_column(cnoc_x);
  *dir = west != 0 ? 0 : 1;
  // With test flag 0 the test side equals the normal side. With flag 1 the test side is 2 (test
  // west) or 3 (test east): for example, braskel CNOC x 40 gives dir 1 and test_dir 3, while on
  // bk_minichip CNOC x 3 gives test_dir 2.
  if (cnoc_test == 0) {
    *test_dir = *dir;
  } else if (M_DEVICE == "bk_minichip") {
    // The small device splits its test sides elsewhere than its normal sides.
    *test_dir = cnoc_x < 5 ? 2 : 3;
  } else {
    *test_dir = west != 0 ? 2 : 3;
  }
}

// ---------------------------------------------------------------------------
// Selection state and the CNT loop.

void VELMAR_DATABASE::reset_cnt_loop() {
  // Restarts the CNT loop at the first layout and drops the CNT, sector and data-name selections.
  m_cnt_iterator = m_cnt_sector_info_list.begin();
  m_found_data_name.clear();
  m_sector = nullptr;
  m_current_cnt_sector_info = nullptr;
}

// With an empty name, each call takes the next layout. With a name, it skips ahead to the next
// layout whose CNT has the normalised name. The iterator is left just past the match, so repeated
// calls walk on from there.
bool VELMAR_DATABASE::get_possible_cnt_in_loop(std::string cnt_name) {
  const std::string name = normalize_cnt_name(cnt_name);
  while (m_cnt_iterator != m_cnt_sector_info_list.end() && !name.empty()) {
    if ((*m_cnt_iterator)->cnt_info->name == name) break;
    ++m_cnt_iterator;
  }
  // The sector selection is cleared on every call, found or not; reaching the end clears the CNT
  // selection as well.
  m_sector = nullptr;
  if (m_cnt_iterator == m_cnt_sector_info_list.end()) {
    m_found_data_name.clear();
    m_current_cnt_sector_info = nullptr;
    return false;
  }
  m_current_cnt_sector_info = *m_cnt_iterator;
  ++m_cnt_iterator;
  return true;
}

// Matching is case-insensitive through upper-casing, and node names are folded into their CNT:
// "lsm" and "CBSSM" become SECTOR, "taskel" becomes AIB.
std::string VELMAR_DATABASE::normalize_cnt_name(const std::string& name) {
  std::string upper = MEM_DETAIL::stl_toupper(name);
  if (upper == "LSM" || upper == "CBSSM") return "SECTOR";
  if (upper == "TASKEL") return "AIB";
  return upper;
}

// Selects the first layout of the CNT, and fails when the device has no layout for it.
void VELMAR_DATABASE::select_cnt(const std::string& cnt_name) {
  VELMAR_CHECK(!cnt_name.empty(), "!cnt_name.empty()");
  reset_cnt_loop();
  VELMAR_CHECK(get_possible_cnt_in_loop(cnt_name), "get_possible_cnt_in_loop(cnt_name)");
  VELMAR_CHECK(m_current_cnt_sector_info != nullptr, "m_current_cnt_sector_info != NULL");
}

// Returns the first layout, in table order, whose data list holds the name exactly (case counts:
// "CRAM", not "cram"). When none does, it returns null with the CNT selection cleared.
VELMAR_CNT_SECTOR_INFO* VELMAR_DATABASE::find_cnt_with_data(const std::string& data_name) {
  reset_cnt_loop();
  while (get_possible_cnt_in_loop("")) {
    const std::vector<std::string>& data = m_current_cnt_sector_info->cnt_info->data;
    if (std::find(data.begin(), data.end(), data_name) != data.end()) {
      m_found_data_name = data_name;
      return m_current_cnt_sector_info;
    }
  }
  return nullptr;
}

VELMAR_CNT_SECTOR_INFO* VELMAR_DATABASE::get_current_cnt_sector_info() {
  VELMAR_CHECK(m_current_cnt_sector_info != nullptr, "m_current_cnt_sector_info != NULL");
  return m_current_cnt_sector_info;
}

// Records are stored row by row, so with max_x 4 the sector (1, 2) is record 2 × 4 + 1 = 9 of the
// layout's slice.
VELMAR_SECTOR_INFO* VELMAR_DATABASE::select_sector(uint16_t x, uint16_t y) {
  VELMAR_CHECK(m_current_cnt_sector_info != nullptr, "m_current_cnt_sector_info != NULL");
  VELMAR_CHECK(x < m_current_cnt_sector_info->max_x, "x < m_current_cnt_sector_info->max_x");
  VELMAR_CHECK(y < m_current_cnt_sector_info->max_y, "y < m_current_cnt_sector_info->max_y");
  m_sector = &m_current_cnt_sector_info->sectors[static_cast<uint32_t>(y) * m_current_cnt_sector_info->max_x + x];
  VELMAR_CHECK(m_sector != nullptr, "m_sector != NULL");
  return m_sector;
}

VELMAR_SECTOR_INFO* VELMAR_DATABASE::get_current_sector() {
  VELMAR_CHECK(m_current_cnt_sector_info != nullptr, "m_current_cnt_sector_info != NULL");
  VELMAR_CHECK(m_sector != nullptr, "m_sector != NULL");
  return m_sector;
}

// Scans every layout in table order and selects the first sector with the CNOC pair. When none
// matches, the loop's end leaves both the sector and the CNT selection null.
VELMAR_SECTOR_INFO* VELMAR_DATABASE::find_sector_by_cnoc(uint16_t cnoc_x, uint16_t cnoc_y) {
  reset_cnt_loop();
  while (get_possible_cnt_in_loop("")) {
    // Every record of the layout (the extents fit 16 bits each, their product 32).
    const uint32_t count = static_cast<uint32_t>(m_current_cnt_sector_info->max_x) * m_current_cnt_sector_info->max_y;
    VELMAR_SECTOR_INFO* sectors = m_current_cnt_sector_info->sectors;
    for (uint32_t i = 0; i < count; ++i) {
      if (sectors[i].cnoc_x == cnoc_x && sectors[i].cnoc_y == cnoc_y) {
        m_sector = &sectors[i];
        return m_sector;
      }
    }
  }
  return nullptr;
}

// The linear index runs over the whole device array across all layouts, as the constructor
// numbered it.
VELMAR_SECTOR_INFO* VELMAR_DATABASE::get_sector_info(uint32_t linear_index) {
  VELMAR_CHECK(linear_index < m_sector_info_size, "linear_index < m_sector_info_size");
  return &m_sector_list[linear_index];
}

// Copies the selected sector's position into the address; the address type is left as it is.
void VELMAR_DATABASE::get_sector_address(ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS* address) {
  VELMAR_CHECK(address != nullptr, "address != NULL");
  VELMAR_CHECK(m_sector != nullptr, "m_sector != NULL");
  address->linear_index = m_sector->linear_index;
  address->cnoc_x = m_sector->cnoc_x;
  address->cnoc_y = m_sector->cnoc_y;
  address->y = m_sector->y;
  address->x = m_sector->x;
}

// ---------------------------------------------------------------------------
// Addresses and directions.

std::string VELMAR_DATABASE::get_xy_address_info(bool by_xy, ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS* address,
                                                 std::string cnt_name) {
  VELMAR_CHECK(address != nullptr, "address != NULL");
  // The name is taken as given: select_cnt normalises it for the selection,
  // but the address type comes from the name itself, so a CNT named by one
  // of its nodes (LSM) selects its layout and then fails as no sector kind.
  if (by_xy) {
    // With no type given, a CNT name is required and the type is derived from it.
    if (address->type == ZUL_COMMON_XML_ENUM__INVALID__) {
      VELMAR_CHECK(!cnt_name.empty(), "Missing Sector CNT information to get_xy_address_info()");
      select_cnt(cnt_name);
      address->type = VELMAR_COMMON::get_string_xml_enum(cnt_name);
    } else if (cnt_name.empty()) {
      // With a type but no name, the name comes from the type's enum name.
      cnt_name = zul_xml_enum_name(address->type);
      select_cnt(cnt_name);
    } else {
      // When both are given, they must agree exactly before the CNT is selected.
      VELMAR_CHECK(cnt_name == zul_xml_enum_name(address->type), "get_xy_address_info() Mismatch sector name");
      select_cnt(cnt_name);
    }
    const VELMAR_CNT_SECTOR_INFO* layout = m_current_cnt_sector_info;
    // Checked here so the message names the CNT and its extents; select_sector would fail on the
    // same case with a bare message.
    VELMAR_CHECK_F(address->x < layout->max_x && address->y < layout->max_y, "CNT %s x%dy%d out of range (max x%dy%d",
                   cnt_name.c_str(), static_cast<int>(address->x), static_cast<int>(address->y),
                   static_cast<int>(layout->max_x), static_cast<int>(layout->max_y));
    select_sector(static_cast<uint16_t>(address->x), static_cast<uint16_t>(address->y));
  } else {
    // When no sector matches, m_sector stays null and the next check fails.
    find_sector_by_cnoc(static_cast<uint16_t>(address->cnoc_x & 0xFFFF),
                        static_cast<uint16_t>(address->cnoc_y & 0xFFFF));
    VELMAR_CHECK(m_sector != nullptr, "m_sector != NULL");
    // The layout the CNOC search landed in decides the name; a given type must match it.
    const std::string& found = m_current_cnt_sector_info->cnt_info->name;
    if (address->type == ZUL_COMMON_XML_ENUM__INVALID__) {
      address->type = VELMAR_COMMON::get_string_xml_enum(found);
    } else {
      VELMAR_CHECK(found == zul_xml_enum_name(address->type), "get_xy_address_info() Mismatch layout name");
    }
    VELMAR_CHECK(cnt_name.empty() || cnt_name == zul_xml_enum_name(address->type),
                 "get_xy_address_info() Mismatch sector name");
  }
  get_sector_address(address);
  const VELMAR_SECTOR_INFO* sector = m_sector;
  // The constructor already bounded every sector by the SDM coordinates, so the only sector that
  // can fall through to the failure below is the SDM cell itself.
  const bool is_sdm = sector->cnoc_x == M_SDM_X_ADDRESS && sector->cnoc_y == M_SDM_Y_ADDRESS;
  if (sector->cnoc_x <= M_SDM_X_ADDRESS && sector->cnoc_y <= M_SDM_Y_ADDRESS && !is_sdm) {
    // Only sector kinds from SECTOR through ESRAM are accepted as a result.
    VELMAR_CHECK(address->type >= ZUL_COMMON_XML_ENUM_SECTOR && address->type <= ZUL_COMMON_XML_ENUM_ESRAM,
                 "get_xy_address_info() Invalid sector type");
    return m_current_cnt_sector_info->cnt_info->name;
  }
  VELMAR_FAIL_F(
      "CNT \"%s\", get_xy_address_info() CNOC x,y (%d, %d) out of range (x, y, cnoc_x, cnoc_y, dir, test_dir) = "
      "(%d, %d, %d, %d %d %d)",
      zul_xml_enum_name(address->type), static_cast<int>(M_SDM_X_ADDRESS), static_cast<int>(M_SDM_Y_ADDRESS),
      static_cast<int>(address->x), static_cast<int>(address->y), static_cast<int>(address->cnoc_x),
      static_cast<int>(address->cnoc_y), static_cast<int>(sector->dir), static_cast<int>(sector->test_dir));
}

// Precedence is: force_west, then herondale (always west), then test sides 2 and 3 when test_mode
// is set, then dir 0 or 1. For example, test_mode off with dir 1 gives EAST; any other dir, such
// as the SDM's 4, fails.
ZUL_COMMON_XML_ENUM VELMAR_DATABASE::get_sector_direction_code(uint32_t dir, uint32_t test_dir, bool force_west,
                                                               bool test_mode) {
  if (force_west) return ZUL_COMMON_XML_ENUM_WEST;
  if (ZUL_COMMON::compare_string(M_FAMILY, "herondale", false)) return ZUL_COMMON_XML_ENUM_WEST;
  if (test_mode && test_dir == 2) return ZUL_COMMON_XML_ENUM_TEST_WEST;
  if (test_mode && test_dir == 3) return ZUL_COMMON_XML_ENUM_TEST_EAST;
  if (dir == 0) return ZUL_COMMON_XML_ENUM_WEST;
  if (dir == 1) return ZUL_COMMON_XML_ENUM_EAST;
  VELMAR_FAIL_F("Unsupported DIR %d", static_cast<int>(dir));
}

// The bits are 1 west, 2 east, 4 test west and 8 test east. default stands for TEST_EAST, the only
// code left that get_sector_direction_code can return.
uint32_t VELMAR_DATABASE::get_sector_direction_bit(uint32_t dir, uint32_t test_dir, bool force_west, bool test_mode) {
  switch (get_sector_direction_code(dir, test_dir, force_west, test_mode)) {
    case ZUL_COMMON_XML_ENUM_WEST:
      return 1;
    case ZUL_COMMON_XML_ENUM_EAST:
      return 2;
    case ZUL_COMMON_XML_ENUM_TEST_WEST:
      return 4;
    default:
      return 8;
  }
}

// ORs the bits of every sector with dir 0 or 1 in the CNT: a layout with both west and east
// sectors gives 1 | 2 = 3, and one with neither gives 0. It leaves the last sector visited
// selected.
uint32_t VELMAR_DATABASE::get_cnt_direction_mask(const std::string& cnt_name, bool force_west, bool test_mode) {
  select_cnt(cnt_name);
  const VELMAR_CNT_SECTOR_INFO* layout = m_current_cnt_sector_info;
  uint32_t mask = 0;
  for (uint16_t x = 0; x < layout->max_x; ++x) {
    for (uint16_t y = 0; y < layout->max_y; ++y) {
      const VELMAR_SECTOR_INFO* sector = select_sector(x, y);
      if (sector->dir == 0 || sector->dir == 1) {
        mask |= get_sector_direction_bit(sector->dir, sector->test_dir, force_west, test_mode);
      }
    }
  }
  return mask;
}

// All four outputs must be null on entry. Each receives an array of type_count vectors indexed by
// sector type. Positions are packed as y << 16 | x, so x 3, y 2 gives 0x00020003. A data name that
// no CNT carries fails at the check below.
void VELMAR_DATABASE::get_data_direction_list(const std::string& data_name, std::vector<uint32_t>*& west_data,
                                              std::vector<uint32_t>*& test_west_data,
                                              std::vector<uint32_t>*& east_data,
                                              std::vector<uint32_t>*& test_east_data, uint32_t& type_count,
                                              bool only_with_word3, bool only_with_taskel, bool test_mode,
                                              std::vector<uint32_t> include) {
  VELMAR_CHECK(west_data == nullptr, "west_data == NULL");
  VELMAR_CHECK(test_west_data == nullptr, "test_west_data == NULL");
  VELMAR_CHECK(east_data == nullptr, "east_data == NULL");
  VELMAR_CHECK(test_east_data == nullptr, "test_east_data == NULL");
  find_cnt_with_data(data_name);
  VELMAR_CHECK(m_current_cnt_sector_info != nullptr, "m_current_cnt_sector_info != NULL");
  const VELMAR_CNT_SECTOR_INFO* layout = m_current_cnt_sector_info;
  type_count = static_cast<uint32_t>(layout->cnt_info->type.size());
  VELMAR_CHECK(type_count != 0, "type_count != 0");
  // release() hands ownership to the caller, so the database keeps no reference to these arrays.
  for (std::vector<uint32_t>** list : {&west_data, &test_west_data, &east_data, &test_east_data}) {
    // Handed to the caller registered; the caller frees them.
    auto owner = velmar::make_tracked_array<std::vector<uint32_t>>(type_count);
    *list = owner.release();
  }
  // Sorted so that each position can be looked up with binary_search; an empty include list lets
  // every position through.
  std::sort(include.begin(), include.end());
  for (uint16_t x = 0; x < layout->max_x; ++x) {
    for (uint16_t y = 0; y < layout->max_y; ++y) {
      const VELMAR_SECTOR_INFO* sector = select_sector(x, y);
      const uint32_t position = static_cast<uint32_t>(y) << 16 | x;
      // Sectors with dir above 1 (the SDM) are skipped.
      if (sector->dir > 1) continue;
      if (only_with_word3 && sector->cnoc_word3 == 0) continue;
      // taskel_type is non-zero only after get_aib_sector_list(1) has run, so that call must come
      // first for this filter to keep anything.
      if (only_with_taskel && sector->taskel_type == 0) continue;
      if (!include.empty() && !std::binary_search(include.begin(), include.end(), position)) continue;
      VELMAR_CHECK(m_sector->sector_type < type_count, "m_sector->sector_type < type_count");
      std::vector<uint32_t>* target = nullptr;
      // In test mode the test side decides first; a sector whose test_dir is neither 2 nor 3 falls
      // back to its normal side.
      if (test_mode && sector->test_dir == 2) {
        target = test_west_data;
      } else if (test_mode && sector->test_dir == 3) {
        target = test_east_data;
      } else if (sector->dir == 0) {
        target = west_data;
      } else {
        target = east_data;
      }
      target[sector->sector_type].push_back(position);
    }
  }
}

// ---------------------------------------------------------------------------
// Tile dies and data marks.

std::vector<uint32_t> VELMAR_DATABASE::get_aib_sector_list(uint8_t condition) {
  // Condition 1 lists usable tiles and copies each one's type and variant onto its sector;
  // condition 0 lists the others. A tile is usable when its type is non-zero and its state and
  // compatibility are both 0.
  VELMAR_CHECK(condition == 0 || condition == 1, "condition == 0 || condition == 1");
  select_cnt("AIB");
  const VELMAR_CNT_SECTOR_INFO* layout = m_current_cnt_sector_info;
  // The AIB grid may hold at most 6 sectors.
  VELMAR_CHECK(static_cast<uint32_t>(layout->max_x) * layout->max_y <= 6,
               "(m_current_cnt_sector_info->max_x * m_current_cnt_sector_info->max_y) <= 6");
  std::vector<uint32_t> list;
  for (uint16_t x = 0; x < layout->max_x; ++x) {
    for (uint16_t y = 0; y < layout->max_y; ++y) {
      // Each sector position must also lie inside the die-info tile grid it is read from.
      VELMAR_CHECK(x < m_braskel_die_info.MAX_TASKEL_X && y < m_braskel_die_info.MAX_TASKEL_Y,
                   "x < m_braskel_die_info.MAX_TASKEL_X && y < m_braskel_die_info.MAX_TASKEL_Y");
      VELMAR_SECTOR_INFO* sector = select_sector(x, y);
      const VELMAR_TASKEL_DIE_INFO& tile = m_braskel_die_info.taskel_die[x][y];
      const bool usable = tile.type != 0 && tile.state == 0 && tile.compatibility == 0;
      const uint32_t position = static_cast<uint32_t>(y) << 16 | x;
      if (condition == 1 && usable) {
        list.push_back(position);
        sector->taskel_type = static_cast<uint16_t>(tile.type);
        sector->taskel_variant = tile.variant;
      } else if (condition == 0 && !usable) {
        list.push_back(position);
      }
    }
  }
  return list;
}

VELMAR_BRASKEL_DIE_INFO& VELMAR_DATABASE::get_braskel_die_info() {
  // Only families accepted by the braskel base-flow check may read or fill the die info.
  VELMAR_CHECK(VELMAR_COMMON_DEV::supported_family_base_flow(M_FAMILY, "braskel"),
               "VELMAR_COMMON_DEV::supported_family_base_flow(M_FAMILY, \"braskel\")");
  return m_braskel_die_info;
}

// Zeroes data_mask on every sector of every layout. The loop's end then leaves no CNT or sector
// selected.
void VELMAR_DATABASE::clear_sector_data_marks() {
  reset_cnt_loop();
  while (get_possible_cnt_in_loop("")) {
    const VELMAR_CNT_SECTOR_INFO* layout = m_current_cnt_sector_info;
    for (uint16_t x = 0; x < layout->max_x; ++x) {
      for (uint16_t y = 0; y < layout->max_y; ++y) select_sector(x, y)->data_mask = 0;
    }
  }
}

// The bit is the name's position in the CNT's data list: "ERAM" in braskel's SECTOR is index 1, so
// bit 2. The method returns true the first time a sector is marked and false when it was already
// marked; a name the CNT does not carry fails.
bool VELMAR_DATABASE::mark_sector_data(const std::string& data_name) {
  VELMAR_CHECK(m_sector != nullptr, "m_sector != NULL");
  const std::vector<std::string>& data = m_sector->parent->cnt_info->data;
  auto i = std::find(data.begin(), data.end(), data_name);
  VELMAR_CHECK(i != data.end(), "i != m_sector->parent->cnt_info->data.end()");
  const auto index = static_cast<uint32_t>(i - data.begin());
  VELMAR_CHECK(index < 32, "index < 32");
  const uint32_t bit = 1u << index;
  if ((m_sector->data_mask & bit) != 0) return false;
  m_sector->data_mask |= bit;
  return true;
}

// ---------------------------------------------------------------------------
// Names and family tables.

void VELMAR_DATABASE::select_cnt_info(std::string cnt_name) {
  // The name is upper-cased but not normalised, so "LSM" fails here even though select_cnt accepts
  // it.
  if (cnt_name.empty()) return;
  const std::string name = MEM_DETAIL::stl_toupper(cnt_name);
  auto cnt_iter = std::find_if(M_MAP->begin(), M_MAP->end(), [&](const VELMAR_CNT_INFO& c) { return c.name == name; });
  VELMAR_CHECK(cnt_iter != M_MAP->end(), "cnt_iter != M_MAP->end()");
  m_active_cnt_info_index = static_cast<uint32_t>(cnt_iter - M_MAP->begin());
}

std::string VELMAR_DATABASE::get_cnt_type_name(const std::string& cnt_name, uint32_t type) {
  // An empty name keeps the entry selected before (the constructor's, or 0).
  select_cnt_info(cnt_name);
  // The index points into the family table, so braskel SECTOR with type 3 gives "f6"; a type past
  // the list's end fails.
  const std::vector<std::string>& types = M_MAP->at(m_active_cnt_info_index).type;
  VELMAR_CHECK(type < DWORD(types.size()), "type < DWORD(M_MAP->at(m_active_cnt_info_index).type.size())");
  return types[type];
}

std::string VELMAR_DATABASE::get_cnt_data_key(const std::string& cnt_name, const std::string& data_name, int32_t x,
                                              int32_t y) {
  // For example, ("core", "cram", 2, 5) gives "cnt_core_data_cram_x2_y5".
  return MEM_DETAIL::stl_raw_sprintf("cnt_%s_data_%s_x%d_y%d", cnt_name.c_str(), data_name.c_str(), x, y);
}

std::string VELMAR_DATABASE::convert_cnt_data_name_to_sof_data_name(
    const std::string& family, const std::string& cnt_name, const std::string& data_name,
    const ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS& address) {
  // Family names are limited to these three.
  VELMAR_CHECK(ZUL_COMMON::compare_strings(family, {"braskel", "herondale", "cinderpeak"}, false),
               "ZUL_COMMON::compare_strings(family, { \"braskel\", \"herondale\", \"cinderpeak\" })");
  VELMAR_CHECK(!cnt_name.empty(), "!cnt_name.empty()");
  VELMAR_CHECK(!data_name.empty(), "!data_name.empty()");
  // ("SECTOR", "CRAM") becomes the key "sector+cram", which maps to core/cram.
  const std::string key =
      MEM_DETAIL::stl_tolower(MEM_DETAIL::stl_raw_sprintf("%s+%s", cnt_name.c_str(), data_name.c_str()));
  const std::string lower_family = MEM_DETAIL::stl_tolower(family);
  auto entry = cnt_data_to_sof_name_map.find(key);
  VELMAR_CHECK_F(entry != cnt_data_to_sof_name_map.end(), "Unsupported CNT Data name %s to convert to SOF data name",
                 key.c_str());
  const VELMAR_DATABASE_FAMILY_VARIANT* names = &entry->second;
  // A family override replaces both names: io+io_csr at x 1, y 0 gives "cnt_pio_data_cff_x1_y0" on
  // herondale and "cnt_io_data_cff_x1_y0" on braskel.
  auto variant = names->family_variant.find(lower_family);
  if (variant != names->family_variant.end()) names = &variant->second;
  return get_cnt_data_key(names->sof_cnt_name, names->sof_data_name, static_cast<int32_t>(address.x),
                          static_cast<int32_t>(address.y));
}

// An unknown family fails. An unknown kind name returns without error and leaves code and size as
// the caller set them.
void VELMAR_DATABASE::get_taskel_firmware_codes(const std::string& kind_name, uint32_t& code, uint32_t& size) {
  auto family = family_taskel_firmware_map.find(M_FAMILY);
  VELMAR_CHECK_F(family != family_taskel_firmware_map.end(), "Unsupported database family %s", M_FAMILY.c_str());
  for (const velmar::taskel_firmware_kind& kind : family->second) {
    if (kind.name == kind_name) {
      code = kind.code;
      size = kind.size;
      return;
    }
  }
}

namespace {

// The SEU row of a device: its own (found by device PCF or by name), else its
// family's; {0, 0} for a cinderpeak device without one.
struct seu_row {
  // Both values stay 0 unless a family or device row supplies them.
  uint32_t max_seu_sectors = 0;
  uint32_t lsm_seu_time = 0;
};
// The device is looked up by PCF first, then by name. The family row is the default; cinderpeak
// without one gives {0, 0}; any other family must have a device row or fails. A device row then
// overrides the sector count, and the time only if it has one: a family (x, t) with a device count
// of 4 and no time gives (4, t). Only the device's count is range-checked.
seu_row find_seu_row(const std::string& family_name, const std::string& device_name) {
  std::shared_ptr<const devdb::Database> database = devdb::get();
  const devdb::Device* device = database->device_by_pcf(device_name);
  if (device == nullptr) device = database->find_device(device_name);
  const devdb::Family* family = database->find_family(family_name);
  seu_row row;
  if (family != nullptr && family->has_max_seu_sectors()) {
    row = {family->max_seu_sectors(), family->lsm_seu_time()};
  } else if (ZUL_COMMON::compare_string(family_name, "cinderpeak")) {
    row = {};
  } else if (device == nullptr || !device->has_max_seu_sectors()) {
    VELMAR_FAIL_F("Unsupported device family = %s", family_name.c_str());
  }
  if (device != nullptr && device->has_max_seu_sectors()) {
    row.max_seu_sectors = device->max_seu_sectors();
    if (device->has_lsm_seu_time()) row.lsm_seu_time = device->lsm_seu_time();
    VELMAR_CHECK_F(row.max_seu_sectors >= 2 && row.max_seu_sectors <= 10,
                   "Device %s of the device database has max_seu_sectors %u (allowed 2 to 10)",
                   device_name.c_str(), row.max_seu_sectors);
  }
  return row;
}

}  // namespace

// Each call queries the device database again; nothing is cached.
uint32_t VELMAR_DATABASE::get_max_seu_sectors() { return find_seu_row(M_FAMILY, M_DEVICE).max_seu_sectors; }

uint32_t VELMAR_DATABASE::get_lsm_seu_time() { return find_seu_row(M_FAMILY, M_DEVICE).lsm_seu_time; }

// The PCF name is lower-cased. A device without parameter 55 gives an empty vector. Otherwise the
// result holds the two extents followed by their product's worth of values, so extents 2 and 3
// give 8 numbers.
std::vector<uint32_t> VELMAR_DATABASE::get_pcf_die_grid(std::string pcf, uint32_t group) {
  pcf = MEM_DETAIL::stl_tolower(pcf);
  std::vector<uint32_t> grid;
  // The unique_ptr frees the NPCF info on every return, including a failed check.
  std::unique_ptr<NPCF_INFO> pcf_info(NPCF_DATA_SERVER::keldran_get_npcf_info(pcf, false, true, true));
  VELMAR_CHECK(pcf_info != nullptr, "pcf_info != NULL");
  const NPCF_DEVICE_INFO* device_info = pcf_info->get_device_info();
  VELMAR_CHECK(device_info != nullptr, "device_info != NULL");
  const NPCF_PARAMETER* parameter = NPCF_MANAGER::search_parameter_from_list(55, device_info->get_parameter_list(), group);
  if (parameter == nullptr) return grid;
  // The extent parameter must hold exactly two positive values at offsets 0 and 1.
  VELMAR_CHECK(parameter->get_length() == 2, "parameter->get_length() == 2");
  VELMAR_CHECK(parameter->get_const_offset(0) == 0, "parameter->get_const_offset(0) == 0");
  VELMAR_CHECK(parameter->get_const_offset(1) == 1, "parameter->get_const_offset(1) == 1");
  VELMAR_CHECK(parameter->get_const_value(0) > 0, "parameter->get_const_value(0) > 0");
  VELMAR_CHECK(parameter->get_const_value(1) > 0, "parameter->get_const_value(1) > 0");
  grid.push_back(parameter->get_const_value(0));
  grid.push_back(parameter->get_const_value(1));
  // The tile count is compared at full width so that a wrapped product
  // cannot pass for a short list.
  const uint64_t count = static_cast<uint64_t>(grid[0]) * grid[1];
  parameter = NPCF_MANAGER::search_parameter_from_list(56, device_info->get_parameter_list(), group);
  VELMAR_CHECK(parameter != nullptr, "parameter != NULL");
  // The product is compared at 64 bits, so the tile parameter must have exactly that many entries.
  VELMAR_CHECK(parameter->get_length() == count, "parameter->get_length() == count");
  // Offsets must run 0, 1, 2 … in order, so the values can be appended by position below.
  for (uint32_t i = 0; i < count; ++i) {
    VELMAR_CHECK(parameter->get_const_offset(i) == i, "parameter->get_const_offset(i) == i");
  }
  for (uint32_t i = 0; i < count; ++i) grid.push_back(parameter->get_const_value(i));
  return grid;
}
