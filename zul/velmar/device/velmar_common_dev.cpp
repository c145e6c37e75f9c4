// velmar_common_dev: families and their base flows, PCFs of parts (device
// grammar and the parts list), the section data types, the tile-kind table,
// die grids (packing, and filling them from a design image, the device
// database or a PCF), part flags, and JTAG ids from the parts database with
// their module-lifetime caches.
#include "velmar/device/velmar_common_dev.h"

#include <map>
#include <memory>
#include <sstream>
#include <tuple>
#include <utility>

#include "velmar/core/velmar_common.h"
#include "voq_dstr.h"
#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "wux_gen.h"
#include "wux_mem.h"
#include "zul_common.h"
#include "zul_dev.h"
#include "zul_options.pb.h"
#include "velmar/core/velmar_unit.h"

namespace {

// Family name -> base flow. All three families run the braskel base flow.
const std::map<std::string, std::string> M_VELMAR_NATURAL_FAMILY_MAP = {
    {"braskel", "braskel"},
    {"herondale", "braskel"},
    {"cinderpeak", "braskel"},
};

// Keys are simplified, lower-case family names, which is why get_fbgen_family strips the suffix
// before looking up.
const std::map<std::string, FBGEN_BK_FAMILY_FORMAT> M_VELMAR_FBGEN_FAMILY_MAP = {
    {"braskel", FBGEN_BK_FAMILY_FORMAT_BRASKEL},
    {"herondale", FBGEN_BK_FAMILY_FORMAT_HERONDALE},
    {"cinderpeak", FBGEN_BK_FAMILY_FORMAT_CINDERPEAK},
};

// Main-section name -> data type of the suite's design-image data.
const std::map<std::string, uint32_t> M_VELMAR_SECTION_DATA_TYPE_MAP = {
    {"CMF", 2}, {"IO", 3},   {"CORE", 4}, {"PR", 5},    {"ASIC", 6},  {"HPIO", 7},
    {"DCIO", 8}, {"HPS", 9}, {"TEST", 10}, {"CERT", 11}, {"FBRC", 12}, {"DPB", 13},
};

// Removed by simplify_family_name only when the name is longer than the suffix, so "_family" on
// its own stays as it is.
const std::string kFamilySuffix = "_family";

// Upper-case device PCF -> entries x | y << 8 | dev_x << 16 | dev_y << 24: the
// device-database tile location (dev_x, dev_y) that serves grid location
// (x, y). On these devices the database's tile locations 1 and 2 of each
// column are swapped with respect to the grid.
const std::vector<uint32_t> kSwappedTileRows = {0x02000100, 0x01000200, 0x02010101, 0x01010201};
// Looked up with the upper-cased PCF. For example, 0x02000100 gives x = 0, y = 1, dev_x = 0, dev_y
// = 2, so grid location (0, 1) is served by database tile (0, 2). PCFs absent from this map keep
// every location unchanged.
const std::map<std::string, std::vector<uint32_t>> M_VELMAR_TASKEL_LOCATION_REMAP = {
    {"BK2", kSwappedTileRows},
    {"BK4", kSwappedTileRows},
    {"BK4P", kSwappedTileRows},
    {"BK6_4", kSwappedTileRows},
};

// Bit position of a tile's 10-bit field in the braskel grid's packed arrays:
// column x fills 32-bit word x, location y the bits 10 * y of it.
uint32_t braskel_tile_bit(uint32_t x, uint32_t y) {
  // Three fields per word use bits 0..29 of it, leaving bits 30 and 31 spare. For example, x = 1,
  // y = 2 gives 32 + 20 = 52, so that tile fills bits 52..61. Locations outside 2 x 3 fail the
  // check.
  VELMAR_CHECK_F(x < 2 && y < 3, "assign_braskel_die_info() invalid x%dy%d location", x, y);
  return x * 32 + y * 10;
}

void print_warning(const std::string& text) {
  // Silent unless running as the standalone executable. The first argument is 5 under unit tests
  // and 1 otherwise.
  if (!VELMAR_SETTING_MGR::is_standalone_exe()) return;
  ZUL_COMMON_MSG::print_msg(VELMAR_SETTING_MGR::is_unit_test() ? 5 : 1, 0, "%s", text.c_str());
}

void print_info(const std::string& text) {
  if (!VELMAR_SETTING_MGR::is_standalone_exe()) return;
  // Info messages are offset one step past the setting's info offset.
  ZUL_COMMON_MSG::print_msg(0, VELMAR_SETTING_MGR::get_info_offset() + 1, "%s", text.c_str());
}

// ----- tile kinds --------------------------------------------------------------

// Upper-case tile part code -> tile kind row. The rows of one kind stand
// together in key order, revision A first; taskel2e's A row comes before the
// other kind with generator type 3, so searches by generator type find it.
const std::map<std::string, VELMAR_TASKEL_INFO> M_VELMAR_TASKEL_INFO_MAP = {
    {"Z1310A", {1, 1, 13100, "taskel1", DEV_DIE_TYPE_ENUM(30)}},
    {"Z1310B", {1, 1, 13101, "taskel1", DEV_DIE_TYPE_ENUM(31)}},
    {"Z1310C", {1, 1, 13102, "taskel1", DEV_DIE_TYPE_ENUM(32)}},
    {"Z1320A", {4, 3, 13200, "taskel2e", DEV_DIE_TYPE_ENUM(36)}},
    {"Z1320B", {4, 3, 13201, "taskel2e", DEV_DIE_TYPE_ENUM(37)}},
    {"Z1320C", {4, 3, 13202, "taskel2e", DEV_DIE_TYPE_ENUM(38)}},
    {"Z1330A", {3, 2, 13300, "taskel2p", DEV_DIE_TYPE_ENUM(33)}},
    {"Z1330B", {3, 2, 13301, "taskel2p", DEV_DIE_TYPE_ENUM(34)}},
    {"Z1330C", {3, 2, 13302, "taskel2p", DEV_DIE_TYPE_ENUM(35)}},
    {"Z1340A", {5, 4, 13400, "taskel3", DEV_DIE_TYPE_ENUM(39)}},
    {"Z1340B", {5, 4, 13401, "taskel3", DEV_DIE_TYPE_ENUM(40)}},
    {"Z1340C", {5, 4, 13402, "taskel3", DEV_DIE_TYPE_ENUM(41)}},
    {"Z1350A", {7, 5, 13500, "taskel4", DEV_DIE_TYPE_ENUM(47)}},
    {"Z1360A", {8, 6, 13600, "taskel5", DEV_DIE_TYPE_ENUM(48)}},
    {"Z1370A", {10, 7, 13700, "jxr", DEV_DIE_TYPE_ENUM(49)}},
    {"Z1380A", {9, 3, 13800, "taskel2h", DEV_DIE_TYPE_ENUM(42)}},
};

// The die type's user string serves both for messages and to build the per-type configuration key
// in get_compat_mask.
std::string die_type_name(DEV_DIE_TYPE_ENUM die_type) { return dstr_get_user_string(die_type); }

// First row in key order with the die type; null when none.
const VELMAR_TASKEL_INFO* find_taskel_row_by_die_type(DEV_DIE_TYPE_ENUM die_type) {
  // std::map iterates in key order, so the first row found is the one with the smallest code, e.g.
  // revision A before B of the same kind.
  for (const auto& [key, row] : M_VELMAR_TASKEL_INFO_MAP) {
    if (row.die_type == die_type) return &row;
  }
  return nullptr;
}

// Fills a tile record from its kind row, as the device database and the PCF
// describe a present tile.
void fill_taskel_die(VELMAR_TASKEL_DIE_INFO& die, const VELMAR_TASKEL_INFO& row) {
  // The fields copy the kind row; the mask is re-read from configuration on every fill.
  die.type = row.type;
  die.fbgen_type = row.fbgen_type;
  die.variant = row.variant;
  // The last decimal digit of the variant is the revision, e.g. 13201 gives 1 (the B row).
  die.revision = row.variant % 10;
  die.mask = row.get_compat_mask();
  // A tile filled from a row counts as present and compatible.
  die.state = 1;
  die.compatibility = 1;
}

// ----- device database ---------------------------------------------------------

// Die types and locations that the code names.
constexpr uint32_t kDieTypeUibHbmRevA = 43;
constexpr uint32_t kDieTypeUibHbmRevB = 44;
constexpr uint32_t kDieTypeUibAsic = 45;
constexpr uint32_t kCoreDieLocation = 6;
constexpr uint32_t kHpsResource = 32;
constexpr uint32_t kUibFamilyVariant = 37;

// The part value of a name when the database knows it as a real part.
bool get_usable_part(const std::string& name, DEV_PART_ENUM& part) {
  // A name counts only when the database maps it to a part that is neither invalid nor generic and
  // lies below DEV_PART_MAX.
  part = dstr_get_dev_part_enum_by_string(name);
  return part != DEV_PART_INVALID && part != DEV_PART_GENERIC && part < DEV_PART_MAX;
}

// Values outside this range are treated as "no device". The JTAG lookups rely on this to tell
// whether a base device exists.
bool is_device_value(uint32_t device) { return device >= 1 && device <= 945; }

DEV_DIE_LOCATION_ENUM get_hssi_location(uint32_t x, uint32_t y) {
  // Tile locations are named with y first.
  const std::string name = MEM_DETAIL::stl_raw_sprintf("HSSI_%d_%d", y, x);
  const DEV_DIE_LOCATION_ENUM location = dstr_get_dev_die_location_enum_by_string(name);
  // Names outside the six HSSI locations fail here. So MAX_TASKEL_X and MAX_TASKEL_Y must stay
  // within them wherever this is called in a loop.
  VELMAR_CHECK_F(location <= 5,
                 "Die location %s is not one of HSSI_0_0, HSSI_0_1, HSSI_1_0, HSSI_1_1, HSSI_2_0 or HSSI_2_1",
                 name.c_str());
  return location;
}

DEV_DIE_LOCATION_ENUM get_uib_location(uint32_t x, uint32_t y) {
  VELMAR_CHECK(x < 2 && y < 2, "x < 2 && y < 2");
  // x comes first here, e.g. x = 1, y = 0 gives "UIB_10".
  const std::string name = MEM_DETAIL::stl_raw_sprintf("UIB_%d%d", x, y);
  const DEV_DIE_LOCATION_ENUM location = dstr_get_dev_die_location_enum_by_string(name);
  VELMAR_CHECK_F(location >= 7 && location <= 10, "Die location %s is not one of UIB_00, UIB_01, UIB_10 or UIB_11",
                 name.c_str());
  return location;
}

// The PCF vector: X, Y, then X * Y tile values.
void check_taskel_pcf_info(const std::vector<uint32_t>& taskel_pcf_info) {
  // Needs at least one tile value. Example: X = 2, Y = 3 requires exactly 2 + 6 = 8 entries.
  VELMAR_CHECK(taskel_pcf_info.size() > 2, "taskel_pcf_info.size() > 2");
  // Computed wide, so that a product beyond 32 bits cannot match a short vector.
  VELMAR_CHECK(uint64_t{taskel_pcf_info.size()} == 2 + uint64_t{taskel_pcf_info.at(0)} * taskel_pcf_info.at(1),
               "DWORD(taskel_pcf_info.size()) == (2 + (taskel_pcf_info.at(0) * taskel_pcf_info.at(1)))");
}

// ----- parts list and parts database -------------------------------------------

// One non-comment line of the parts list: its line number and its tokens.
struct PartsLine {
  uint32_t number = 0;
  std::vector<std::string> tokens;
};

// Reads the parts list line by line (no length limit) and hands each
// non-empty, non-comment line to `visit` until it returns true.
template <class F>
void for_each_parts_line(std::istream& in, F&& visit) {
  // The line number counts every line, blank and comment ones included, so messages point at the
  // real line of the file.
  std::string text;
  PartsLine line;
  while (std::getline(in, text)) {
    ++line.number;
    std::istringstream fields(text);
    line.tokens.clear();
    for (std::string token; fields >> token;) line.tokens.push_back(token);
    // A line is skipped when it has no tokens or its first token starts with '#'. Indexing [0][0]
    // is fine because a whitespace-split token is never empty.
    if (line.tokens.empty() || line.tokens[0][0] == '#') continue;
    if (visit(line)) return;
  }
}

// Token n (1-based) of a line; the line must have it.
const std::string& parts_token(const std::string& path, const PartsLine& line, size_t n) {
  // A number past the line's last token fails with the line and token count, rather than indexing
  // past the vector.
  VELMAR_CHECK_F(n <= line.tokens.size(), "Parts list %s, line %u: token %u is missing (the line has %u tokens)",
                 path.c_str(), line.number, static_cast<unsigned>(n), static_cast<unsigned>(line.tokens.size()));
  return line.tokens[n - 1];
}

// Token n of a line as an integer.
int64_t parts_integer(const std::string& path, const PartsLine& line, size_t n) {
  const std::string& token = parts_token(path, line, n);
  std::istringstream in(token);
  int64_t value = 0;
  in >> value;
  // The whole token must be read: "12x" fails because input stops before the end. "0x1F" also
  // fails here; only parts_jtag_value takes hex.
  VELMAR_CHECK_F(!in.fail() && in.eof(), "Parts list %s, line %u: token %u \"%s\" is not an integer", path.c_str(),
                 line.number, static_cast<unsigned>(n), token.c_str());
  return value;
}

// JTAG id or mask text (decimal or 0x-hex).
uint32_t parts_jtag_value(const std::string& text) {
  bool valid = false;
  // A text the conversion rejects stops at the check rather than giving zero.
  const uint32_t value = ZUL_COMMON::convert_string_to_dword(text, true, valid, nullptr, false);
  VELMAR_CHECK(valid, "valid");
  return value;
}

// The parts database's content as a text; "Bad <path>" when it cannot be read.
std::string read_parts_database(std::string& path) {
  // The path is handed back so callers can name it in their own messages.
  path = ZUL_COMMON::zul_try_get_zul_parts(false);
  uint32_t size = 0;
  // No read is tried when the suite found no path; the check below then names the module
  // directory's zul_parts.txt instead.
  uint8_t* content = path.empty() ? nullptr : ZUL_COMMON::read_zul_parts(path, size);
  // Name the expected place when the suite found no parts database at all.
  VELMAR_CHECK_F(content != nullptr, "Bad %s", (path.empty() ? gen_get_module_path() + "zul_parts.txt" : path).c_str());
  // The content is copied into the string before the buffer is freed with delete[], so the
  // returned text does not depend on that buffer.
  std::string text(reinterpret_cast<const char*>(content), size);
  delete[] content;
  return text;
}

// Caches of the JTAG lookups: filled by successful lookups, never cleared.
std::map<uint32_t, std::pair<uint32_t, uint32_t>> M_VELMAR_DEVICE_JTAG_CACHE;
// PCF, as passed -> (device, id, mask); the key is the caller's exact text.
std::map<std::string, std::tuple<uint32_t, uint32_t, uint32_t>> M_VELMAR_PCF_JTAG_CACHE;
// Upper-cased part name, or the PCF when there is no part name -> (id, mask).
std::map<std::string, std::pair<uint32_t, uint32_t>> M_VELMAR_PART_JTAG_CACHE;

}  // namespace

// Example: "Herondale_Family" gives "herondale" and sets *stripped.
std::string VELMAR_COMMON_DEV::simplify_family_name(const std::string& family, bool* stripped) {
  if (stripped != nullptr) *stripped = false;
  std::string name = MEM_DETAIL::stl_tolower(family);
  if (name.size() > kFamilySuffix.size() &&
      name.compare(name.size() - kFamilySuffix.size(), kFamilySuffix.size(), kFamilySuffix) == 0) {
    name.erase(name.size() - kFamilySuffix.size());
    if (stripped != nullptr) *stripped = true;
  }
  return name;
}

// The name is only lower-cased, not stripped, so "braskel_family" is not found here. *base_flow is
// written only on success.
bool VELMAR_COMMON_DEV::natural_supported_family(const std::string& family_pcf, std::string* base_flow) {
  VELMAR_CHECK(!family_pcf.empty(), "!family_pcf.empty()");
  auto it = M_VELMAR_NATURAL_FAMILY_MAP.find(MEM_DETAIL::stl_tolower(family_pcf));
  if (it == M_VELMAR_NATURAL_FAMILY_MAP.end()) return false;
  if (base_flow != nullptr) *base_flow = it->second;
  return true;
}

// Lower-cases and strips the suffix; an empty name or "none" is never supported.
bool VELMAR_COMMON_DEV::supported_family(const std::string& family_pcf, const std::vector<std::string>& families,
                                         std::string* base_flow) {
  std::string family = MEM_DETAIL::stl_tolower(family_pcf);
  if (family.empty() || family == "none") return false;
  family = simplify_family_name(family);
  bool supported = false;
  if (!families.empty()) {
    // Every entry is checked, also after a match.
    for (const auto& entry : families) {
      // A caller-supplied list must name only families of the natural table, or the check fails.
      VELMAR_CHECK(natural_supported_family(entry), "natural_supported_family(*i)");
      if (ZUL_COMMON::compare_string(entry, family, false)) supported = true;
    }
  } else {
    supported = natural_supported_family(family);
  }
  if (supported && base_flow != nullptr) {
    // The base flow always comes from the natural table, even when a caller's list decided
    // support.
    VELMAR_CHECK(natural_supported_family(family, base_flow), "natural_supported_family(family_pcf, base_flow)");
  }
  return supported;
}

// An empty list makes supported_family consult the natural table only.
bool VELMAR_COMMON_DEV::supported_family_base_flow(const std::string& pcf, const std::string& base_flow) {
  VELMAR_CHECK(!pcf.empty() && !base_flow.empty(), "!pcf.empty() && !base_flow.empty()");
  std::string flow;
  return supported_family(pcf, {}, &flow) && ZUL_COMMON::compare_string(base_flow, flow, false);
}

// Example: "cinderpeak_family" maps to flow "braskel", so the answer is true.
bool VELMAR_COMMON_DEV::family_is_braskel_base_flow(const std::string& family) {
  return supported_family_base_flow(family, "braskel");
}

// Simplifying also lower-cases, e.g. "HERONDALE_FAMILY" gives FBGEN_BK_FAMILY_FORMAT_HERONDALE. An
// unknown family fails the check.
FBGEN_BK_FAMILY_FORMAT VELMAR_COMMON_DEV::get_fbgen_family(const std::string& family) {
  std::string name = simplify_family_name(family);
  auto it = M_VELMAR_FBGEN_FAMILY_MAP.find(name);
  VELMAR_CHECK_F(it != M_VELMAR_FBGEN_FAMILY_MAP.end(), "Family %s is not supported by FBGEN", name.c_str());
  return it->second;
}

// The name is matched exactly and must be known even when `any` is set. Example: ("IO", 0) gives
// 3; ("IO", 5) gives 1.
uint32_t VELMAR_COMMON_DEV::convert_section_name_to_zulio_data_type_map(const std::string& name, uint32_t any) {
  auto it = M_VELMAR_SECTION_DATA_TYPE_MAP.find(name);
  VELMAR_CHECK_F(it != M_VELMAR_SECTION_DATA_TYPE_MAP.end(), "Unsupported main section descriptor type %s",
                 name.c_str());
  return any != 0 ? 1 : it->second;
}

// ---------------------------------------------------------------------------
// Die grids.

void VELMAR_COMMON_DEV::assign_die_info(const std::string& device_pcf, VELMAR_DIE_INFO* info, bool print_remap) {
  VELMAR_CHECK(device_pcf.size(), "device_pcf.size()");
  VELMAR_CHECK(info != nullptr, "info != NULL");
  // BRASKEL is the only layout this dispatch packs.
  VELMAR_CHECK_F(info->NAME == "BRASKEL", "Unsupported VELMAR_DIE_INFO for \"%s\"", info->NAME.c_str());
  assign_braskel_die_info(device_pcf, info, print_remap);
}

void VELMAR_COMMON_DEV::assign_braskel_die_info(const std::string& device_pcf, VELMAR_DIE_INFO* info,
                                                bool print_remap) {
  VELMAR_CHECK(device_pcf.size(), "device_pcf.size()");
  VELMAR_CHECK(info != nullptr, "info != NULL");
  {
    // A default-constructed VELMAR_BRASKEL_DIE_INFO is handed to check_same before the fixed bit
    // positions below are applied to `info`.
    VELMAR_BRASKEL_DIE_INFO reference;
    info->check_same(reference);
  }
  uint8_t* value = info->compatible_id_value;
  uint8_t* mask = info->compatible_id_mask;
  // The position follows the grid location, the record the device location.
  for (uint32_t x = 0; x < info->MAX_TASKEL_X; ++x) {
    for (uint32_t y = 0; y < info->MAX_TASKEL_Y; ++y) {
      uint32_t dev_x = 0;
      uint32_t dev_y = 0;
      get_taskel_dev_location(device_pcf, x, y, dev_x, dev_y, print_remap);
      // The record is read at the remapped device location but packed at the grid position. For
      // example, on BK2, grid (0, 1) takes tile [0][2].
      const VELMAR_TASKEL_DIE_INFO& die = info->taskel_die[dev_x][dev_y];
      const uint32_t bit = braskel_tile_bit(x, y);
      VELMAR_COMMON::copy_bits(die.get_compat_id(), 0, value, bit, 10);
      // Only the low 10 bits of the mask are packed, matching the field width.
      VELMAR_COMMON::copy_bits(die.mask & 0x3FF, 0, mask, bit, 10);
    }
  }
  // Three UIB dies fill the third word; the fourth is spread over the two
  // spare bits at the top of each word.
  const struct {
    uint32_t x;
    uint32_t y;
    uint32_t bit;
  } whole[] = {{0, 0, 64}, {0, 1, 73}, {1, 0, 82}};
  for (const auto& w : whole) {
    const VELMAR_UIB_DIE_INFO& die = info->uib_die[w.x][w.y];
    VELMAR_COMMON::copy_bits(die.get_compat_id(), 0, value, w.bit, 9);
    VELMAR_COMMON::copy_bits(die.mask, 0, mask, w.bit, 9);
  }
  const VELMAR_UIB_DIE_INFO& last = info->uib_die[1][1];
  const uint32_t last_id = last.get_compat_id();
  const struct {
    uint32_t from;
    uint32_t to;
    uint32_t count;
  } pieces[] = {{0, 91, 2}, {4, 93, 3}, {7, 30, 2}, {2, 62, 2}};
  for (const auto& piece : pieces) {
    VELMAR_COMMON::copy_bits(last_id, piece.from, value, piece.to, piece.count);
    VELMAR_COMMON::copy_bits(last.mask, piece.from, mask, piece.to, piece.count);
  }
}

void VELMAR_COMMON_DEV::get_taskel_dev_location(const std::string& device_pcf, uint32_t x, uint32_t y,
                                                uint32_t& dev_x, uint32_t& dev_y, bool print_remap) {
  VELMAR_CHECK(!device_pcf.empty(), "!device_pcf.empty()");
  // Each coordinate must fit the 8-bit fields of a remap entry.
  VELMAR_CHECK(x < 256 && y < 256, "x < 256 && y < 256");
  dev_x = x;
  dev_y = y;
  auto remap = M_VELMAR_TASKEL_LOCATION_REMAP.find(MEM_DETAIL::stl_toupper(device_pcf));
  if (remap == M_VELMAR_TASKEL_LOCATION_REMAP.end()) return;
  // Only the first entry matching (x, y) is used; with no match the identity location set above
  // stays.
  for (uint32_t entry : remap->second) {
    if ((entry & 0xFF) != x || ((entry >> 8) & 0xFF) != y) continue;
    dev_x = (entry >> 16) & 0xFF;
    dev_y = (entry >> 24) & 0xFF;
    if (print_remap) {
      print_warning(MEM_DETAIL::stl_raw_sprintf("Remap taskel DEV location x%dy%d to x%dy%d", x, y, dev_x, dev_y));
    }
    return;
  }
}

// ---------------------------------------------------------------------------
// Families and part names.

bool VELMAR_COMMON_DEV::device_is_braskel_base_flow(const std::string& device_pcf) {
  // Passing required = true makes a device without a family PCF fail, rather than answer false.
  return family_is_braskel_base_flow(get_pcf_family_pcf(device_pcf, true));
}

std::string VELMAR_COMMON_DEV::get_pcf_family_pcf(const std::string& device_pcf, bool required) {
  VELMAR_CHECK(device_pcf.size(), "device_pcf.size()");
  const std::string family_pcf = ZULDEV_DEVICE_GRAMMAR_MGR::get_pcf_family_pcf(device_pcf);
  if (!family_pcf.empty()) {
    bool stripped = false;
    std::string family = simplify_family_name(family_pcf, &stripped);
    // The grammar's family PCF must end in "_family". For example, "braskel_family" gives
    // "braskel", while a bare "braskel" fails.
    VELMAR_CHECK_F(stripped, "Family PCF \"%s\" missing keyword \"_family\"", family_pcf.c_str());
    return family;
  }
  // With required false, a missing family gives an empty text.
  VELMAR_CHECK_F(!required, "Fail to ZULDEV_DEVICE_GRAMMAR_MGR::get_pcf_family_pcf() for %s", device_pcf.c_str());
  return std::string();
}

void VELMAR_COMMON_DEV::get_device_pcfs(const std::string& part_name, std::string& device_pcf,
                                        std::string& family_pcf) {
  VELMAR_CHECK(part_name.size() > 0, "part_name.size() > 0");
  // The fallbacks below run only when both outputs are still empty: first the device database's
  // PCFs, then the parts list.
  ZULDEV_DEVICE_GRAMMAR_MGR::get_zul_pcfs(part_name, device_pcf, family_pcf);
  // A family without a device PCF from the grammar is taken as it is.
  if (device_pcf.empty() && family_pcf.empty()) {
    ZULDEV_DEVICE_GRAMMAR_MGR::get_dev_pcfs(part_name, device_pcf, family_pcf);
    if (device_pcf.empty() && family_pcf.empty()) {
      read_pcf_from_zul_parts(ZULDEV_DEVICE_GRAMMAR_MGR::get_zul_name(part_name, false, false), device_pcf,
                              family_pcf);
    }
  }
  // Outputs are normalised whichever source filled them; the family is stripped here without
  // requiring the suffix.
  device_pcf = MEM_DETAIL::stl_tolower(device_pcf);
  family_pcf = simplify_family_name(family_pcf);
}

void VELMAR_COMMON_DEV::read_pcf_from_zul_parts(const std::string& part_name, std::string& device_pcf,
                                                std::string& family_pcf) {
  const std::string path = gen_get_module_path() + "zul_parts.txt";
  // A missing or unopenable parts list leaves both outputs as they were.
  if (!FIO_FILE_SYSTEM::exists(path)) return;
  std::vantor_ifstream in;
  in.open(path);
  if (!in.is_open() || !in.good()) return;
  for_each_parts_line(in, [&](const PartsLine& line) {
    // The first line whose first token matches the part decides; the search stops there.
    if (!ZUL_COMMON::compare_string(line.tokens[0], part_name, false)) return false;
    // Tokens 2..6 must be integers, so a malformed matching line fails. Their values are not used.
    for (size_t n = 2; n <= 6; ++n) parts_integer(path, line, n);
    const std::string& field = parts_token(path, line, 7);
    const size_t colon = field.find(':');
    // Without a colon the whole field is the device PCF, "NONE" leaves device_pcf unchanged, and
    // the family stays as it was.
    if (colon == std::string::npos) {
      if (field != "NONE") device_pcf = field;
      return true;
    }
    const std::string device = field.substr(0, colon);
    const std::string family = field.substr(colon + 1);
    // With a colon, e.g. "bk4:herondale_family" gives device "bk4" and family "herondale". A
    // "NONE" device side empties device_pcf.
    device_pcf = device == "NONE" ? std::string() : device;
    if (family != "NONE") {
      bool stripped = false;
      std::string simplified = simplify_family_name(family, &stripped);
      VELMAR_CHECK_F(stripped, "Family PCF \"%s\" missing keyword \"_family\"", family.c_str());
      family_pcf = simplified;
    }
    return true;
  });
}

// ---------------------------------------------------------------------------
// Tile kinds.

uint32_t VELMAR_TASKEL_INFO::get_compat_mask() const {
  // The die-type-specific key overrides the general setting, which in turn defaults to 975. The
  // result is cut to 10 bits, e.g. 0x7FF gives 0x3FF.
  const int general = cfg_get_int_value("VELMAR_COMPAT_ID_TASKEL_MASK", 975);
  const std::string name =
      MEM_DETAIL::stl_toupper(MEM_DETAIL::stl_raw_sprintf("VELMAR_COMPAT_ID_TASKEL_%s_MASK", die_type_name(die_type).c_str()));
  return static_cast<uint32_t>(cfg_get_int_value(name, general)) & 0x3FF;
}

void VELMAR_COMMON_DEV::get_die_info(const std::string& type_name, uint32_t& type, uint32_t& fbgen_type,
                                     uint32_t& variant, uint32_t& mask, const std::string& part_name) {
  // The code is upper-cased, e.g. "z1320b" gives type 4, fbgen type 3, variant 13201.
  auto it = M_VELMAR_TASKEL_INFO_MAP.find(MEM_DETAIL::stl_toupper(type_name));
  if (it == M_VELMAR_TASKEL_INFO_MAP.end()) {
    // The message names the part when one is given.
    if (part_name.empty()) VELMAR_FAIL_F("Taskel type %s is not supported", type_name.c_str());
    VELMAR_FAIL_F("Part %s has unsupported taskel type %s", part_name.c_str(), type_name.c_str());
  }
  type = it->second.type;
  fbgen_type = it->second.fbgen_type;
  variant = it->second.variant;
  mask = it->second.get_compat_mask();
  // Both values must fit 16 bits.
  VELMAR_CHECK(type <= 0xFFFF, "type <= 0xFFFF");
  VELMAR_CHECK(fbgen_type <= 0xFFFF, "fbgen_type <= 0xFFFF");
}

std::string VELMAR_COMMON_DEV::get_taskel_name(uint32_t type, uint32_t revision) {
  VELMAR_CHECK(revision < 16, "rev < 16");
  // Type 0 is the empty tile and is named "NULL" only with revision 0.
  if (type == 0) {
    VELMAR_CHECK(revision == 0, "rev == 0");
    return "NULL";
  }
  for (const auto& [key, row] : M_VELMAR_TASKEL_INFO_MAP) {
    // Example: type 4, revision 1 gives "Z1320B/" followed by that row's die type name.
    if (row.type == type && row.variant % 10 == revision) {
      return MEM_DETAIL::stl_raw_sprintf("%s/%s", key.c_str(), die_type_name(row.die_type).c_str());
    }
  }
  // A revision the table does not list: named after the kind's first row.
  std::string name;
  // The first row of the kind, in key order, lends its code with the letter replaced, plus the
  // kind name rather than a die type name. For example, type 7, revision 2 gives "Z1350C/taskel4".
  // An unknown type leaves the name empty, and the check fails.
  for (const auto& [key, row] : M_VELMAR_TASKEL_INFO_MAP) {
    if (row.type != type) continue;
    std::string code = key.substr(0, key.size() - 1);
    code += static_cast<char>('A' + revision);
    name = MEM_DETAIL::stl_raw_sprintf("%s/%s", code.c_str(), row.kind_name.c_str());
    break;
  }
  VELMAR_CHECK(name.size(), "name.size()");
  return name;
}

std::string VELMAR_COMMON_DEV::get_taskel_name_from_internal_name(const std::string& internal_name) {
  const std::string key = MEM_DETAIL::stl_toupper(internal_name);
  auto it = M_VELMAR_TASKEL_INFO_MAP.find(key);
  VELMAR_CHECK_F(it != M_VELMAR_TASKEL_INFO_MAP.end(), "Unknown internal name %s", key.c_str());
  return die_type_name(it->second.die_type);
}

std::string VELMAR_COMMON_DEV::get_taskel_name_info(const VELMAR_TASKEL_DIE_INFO& die, bool verbose) {
  // A tile whose compat id is 0 is reported as empty.
  if (die.get_compat_id() == 0) return "NULL";
  // Example: variant 13201 gives "z1320B", which the lookup upper-cases to the table key "Z1320B".
  const std::string internal_name =
      MEM_DETAIL::stl_raw_sprintf("z%d%c", die.variant / 10, static_cast<char>('A' + die.variant % 10));
  const std::string display_name = get_taskel_name_from_internal_name(internal_name);
  if (!verbose) return display_name;
  return MEM_DETAIL::stl_raw_sprintf("%s (%s, type: %d, pof id: %d, rev: %d)", display_name.c_str(),
                                     internal_name.c_str(), die.type, die.pof_id, die.revision);
}

std::string VELMAR_COMMON_DEV::get_taskel_name_info(uint32_t compat_id) {
  // The compat id carries the type in bits 0..3, the pof id in bits 4..5 and the revision in bits
  // 6..9. For example, 0x44 gives type 4, pof id 0, rev 1.
  return MEM_DETAIL::stl_raw_sprintf("type: %s, pof id: %d, rev id: %d",
                                     get_taskel_name(compat_id & 0xF, (compat_id >> 6) & 0xF).c_str(),
                                     (compat_id >> 4) & 3, (compat_id >> 6) & 0xF);
}

std::string VELMAR_COMMON_DEV::get_taskel_mask_info(uint32_t value) {
  // Only 10-bit masks are accepted.
  VELMAR_CHECK(value <= 0x3FF, "value <= 0x3FF");
  return MEM_DETAIL::stl_raw_sprintf("mask: 0x%03X (4bits-type: %X, 2bits-pof-id: %X, 4bits-rev-id: %X", value,
                                     value & 0xF, (value >> 4) & 3, value >> 6);
}

// ---------------------------------------------------------------------------
// Die information sources.

bool VELMAR_COMMON_DEV::get_die_info_from_option(const PB::OPTIONS* options, const std::string& part_name,
                                                 VELMAR_DIE_INFO* info) {
  VELMAR_CHECK(!part_name.empty(), "!part_name.empty()");
  // Cleared first, so tiles without a sector keep the cleared state.
  info->clear();
  if (options == nullptr || options->sectors_size() == 0) {
    print_warning("SOF Option is not available or there is no sectors to get the die information");
    return false;
  }
  bool found = false;
  uint32_t hssi_sector_size = 0;
  for (const PB::OPTIONS_SECTOR& sector : options->sectors()) {
    VELMAR_CHECK(sector.has_type() && sector.has_x0() && sector.has_x1(),
                 "sector.has_type() && sector.has_x0() && sector.has_x1()");
    // Only sectors of type 1 describe tiles; others are skipped and not counted.
    if (sector.type() != 1) continue;
    VELMAR_CHECK(sector.x1() < info->MAX_TASKEL_X, "sector.x1() < info->MAX_TASKEL_X");
    VELMAR_CHECK(sector.x0() < info->MAX_TASKEL_Y, "sector.x0() < info->MAX_TASKEL_Y");
    // x is taken from x1 and y from x0.
    const uint32_t x = sector.x1();
    const uint32_t y = sector.x0();
    VELMAR_CHECK(x < info->MAX_TASKEL_X, "x < info->MAX_TASKEL_X");
    VELMAR_CHECK(y < info->MAX_TASKEL_Y, "y < info->MAX_TASKEL_Y");
    VELMAR_TASKEL_DIE_INFO& die = info->taskel_die[x][y];
    // Every listed tile gets the full 10-bit mask, even when absent; a present tile's mask is then
    // replaced by get_die_info.
    die.mask = 0x3FF;
    if (sector.taskel_present()) {
      get_die_info(sector.taskel_type(), die.type, die.fbgen_type, die.variant, die.mask, part_name);
      die.revision = die.variant % 10;
      die.state = sector.taskel_state();
      die.compatibility = sector.taskel_compatibility();
      VELMAR_CHECK(info->taskel_die[x][y].state == 0 || info->taskel_die[x][y].state == 1,
                   "info->taskel_die[x][y].state == 0 || info->taskel_die[x][y].state == 1");
      VELMAR_CHECK(info->taskel_die[x][y].compatibility == 0 || info->taskel_die[x][y].compatibility == 1,
                   "info->taskel_die[x][y].compatibility == 0 || info->taskel_die[x][y].compatibility == 1");
    }
    ++hssi_sector_size;
    found = true;
  }
  // Zero is not an accepted count, so options without any type-1 sector fail here rather than
  // returning false.
  VELMAR_CHECK(hssi_sector_size == 1 || hssi_sector_size == 3 || hssi_sector_size == 4 || hssi_sector_size == 6,
               "hssi_sector_size == 1 || hssi_sector_size == 3 || hssi_sector_size == 4 || hssi_sector_size == 6");
  return found;
}

bool VELMAR_COMMON_DEV::get_die_info_from_sof_data(VELMAR_DIE_INFO_SOURCE* reader, VELMAR_DIE_INFO* info) {
  VELMAR_CHECK(reader != nullptr, "sof_reader != NULL");
  info->clear();
  bool found = false;
  for (uint32_t x = 0; x < info->MAX_TASKEL_X; ++x) {
    for (uint32_t y = 0; y < info->MAX_TASKEL_Y; ++y) {
      const std::string code = reader->get_taskel_die_info(static_cast<int>(x), static_cast<int>(y));
      // An empty code means no tile at that location; it keeps the cleared record.
      if (code.empty()) continue;
      VELMAR_TASKEL_DIE_INFO& die = info->taskel_die[x][y];
      get_die_info(code, die.type, die.fbgen_type, die.variant, die.mask, reader->get_design_part_name());
      die.revision = die.variant % 10;
      die.state = 1;
      die.compatibility = 1;
      // True as soon as any one location has a tile.
      found = true;
    }
  }
  return found;
}

bool VELMAR_COMMON_DEV::get_die_info_from_dev(const std::string& part_name, VELMAR_DIE_INFO* info) {
  VELMAR_CHECK(!part_name.empty(), "!part_name.empty()");
  VELMAR_CHECK(info != nullptr, "info != NULL");
  info->clear();
  DEV_PART_ENUM part = DEV_PART_INVALID;
  // An unusable part gives a warning and false, with `info` already cleared.
  if (!get_usable_part(part_name, part)) {
    print_warning(MEM_DETAIL::stl_raw_sprintf("Part \"%s\" is not a valid Keldran part", part_name.c_str()));
    return false;
  }
  VELMAR_CHECK(info->MAX_TASKEL_X > 0 && info->MAX_TASKEL_Y > 0, "info->MAX_TASKEL_X > 0 && info->MAX_TASKEL_Y > 0");
  DEV_PART_MANAGER mgr;
  for (uint32_t x = 0; x < info->MAX_TASKEL_X; ++x) {
    for (uint32_t y = 0; y < info->MAX_TASKEL_Y; ++y) {
      const DEV_DIE_TYPE_ENUM die_type = mgr.get_device_die_type_of(part, get_hssi_location(x, y));
      VELMAR_TASKEL_DIE_INFO& die = info->taskel_die[x][y];
      if (die_type == DEV_DIE_TYPE_NULL) {
        // An absent tile gets the full mask, 1023 (0x3FF).
        die.mask = 1023;
        continue;
      }
      const VELMAR_TASKEL_INFO* row = find_taskel_row_by_die_type(die_type);
      // The die type must have a row in the tile-kind table, or the check fails.
      VELMAR_CHECK_F(row != nullptr, "%s is unsupported", die_type_name(die_type).c_str());
      fill_taskel_die(die, *row);
    }
  }
  return true;
}

void VELMAR_COMMON_DEV::get_die_info_from_pcf(VELMAR_DIE_INFO* info, const std::vector<uint32_t>& taskel_pcf_info) {
  check_taskel_pcf_info(taskel_pcf_info);
  info->clear();
  const uint32_t max_x = taskel_pcf_info.at(0);
  const uint32_t max_y = taskel_pcf_info.at(1);
  size_t next = 2;
  // Values are read with y outer and x inner. For X = 2 the value for (x, y) sits at index 2 + 2y
  // + x.
  for (uint32_t y = 0; y < max_y; ++y) {
    VELMAR_CHECK(y < info->MAX_TASKEL_Y, "y < info->MAX_TASKEL_Y");
    for (uint32_t x = 0; x < max_x; ++x) {
      VELMAR_CHECK(x < info->MAX_TASKEL_X, "x < info->MAX_TASKEL_X");
      const uint32_t value = taskel_pcf_info.at(next++);
      auto i = M_VELMAR_TASKEL_INFO_MAP.begin();
      while (i != M_VELMAR_TASKEL_INFO_MAP.end() && i->second.fbgen_type != value + 1) ++i;
      VELMAR_CHECK(i != M_VELMAR_TASKEL_INFO_MAP.end(), "i != M_VELMAR_TASKEL_INFO_MAP.end()");
      fill_taskel_die(info->taskel_die[x][y], i->second);
    }
  }
}

void VELMAR_COMMON_DEV::get_uib_die_info(const std::string& part_name, VELMAR_DIE_INFO* info) {
  DEV_PART_ENUM part = DEV_PART_INVALID;
  // An empty or unusable part leaves the UIB records untouched. Nothing is cleared here, so
  // callers fill the tiles first.
  if (part_name.empty() || !get_usable_part(part_name, part)) return;
  VELMAR_CHECK(info != nullptr, "info != NULL");
  VELMAR_CHECK(info->MAX_UIB_X > 0 && info->MAX_UIB_Y > 0, "info->MAX_UIB_X > 0 && info->MAX_UIB_Y > 0");
  DEV_PART_MANAGER mgr;
  for (uint32_t x = 0; x < info->MAX_UIB_X; ++x) {
    for (uint32_t y = 0; y < info->MAX_UIB_Y; ++y) {
      const DEV_DIE_TYPE_ENUM die_type = mgr.get_device_die_type_of(part, get_uib_location(x, y));
      VELMAR_UIB_DIE_INFO& die = info->uib_die[x][y];
      // Used as set: a value of 512 or more stops the packing.
      die.mask = static_cast<uint32_t>(cfg_get_int_value("VELMAR_COMPAT_ID_UIB_MASK", 511));
      if (die_type == kDieTypeUibHbmRevA || die_type == kDieTypeUibHbmRevB) {
        const std::string hbm_code = mgr.get_hbm_code_of(part);
        if (hbm_code.empty()) {
          // An empty HBM code only warns, leaving mfg id and density as they were.
          print_warning(MEM_DETAIL::stl_raw_sprintf("Part %s has HBM die of UIB_HBM_REVA, but its HBM code is empty",
                                                    part_name.c_str()));
        } else if (ZUL_COMMON::compare_strings(hbm_code, {"A", "B", "C"}, false)) {
          // "B" gives 0 and "C" gives 1; the letter is taken in upper case.
          die.mfg_id = 1;
          die.density = ZUL_COMMON::compare_string(hbm_code, "A", false)
                            ? 0
                            : static_cast<uint32_t>(MEM_DETAIL::stl_toupper(hbm_code)[0] - 'B');
        } else if (ZUL_COMMON::compare_strings(hbm_code, {"J", "K", "L"}, false)) {
          die.mfg_id = 0;
          // "K" gives 0 and "L" gives 1, with mfg id 0.
          die.density = ZUL_COMMON::compare_string(hbm_code, "J", false)
                            ? 0
                            : static_cast<uint32_t>(MEM_DETAIL::stl_toupper(hbm_code)[0] - 'K');
        } else {
          VELMAR_FAIL_F(
              "Part %s has HBM die of UIB_HBM_REVA, expects HBM code to be empty, A, B, C, J, K, L but found \"%s\"",
              part_name.c_str(), hbm_code.c_str());
        }
        die.type = 1;
        die.revision = die_type == kDieTypeUibHbmRevA ? 0 : 1;
        // Example: revision B gives variant 11.
        die.variant = die.type * 10 + die.revision;
      } else if (die_type == kDieTypeUibAsic) {
        die.type = 2;
        die.mfg_id = 0;
        die.revision = 0;
        die.variant = 20;
      } else {
        VELMAR_CHECK(die_type == DEV_DIE_TYPE_NULL, "die == DEV_DIE_TYPE_NULL");
        // Only the variant is reset for an absent UIB die.
        die.variant = 0;
      }
    }
  }
}

uint32_t VELMAR_COMMON_DEV::retry_to_get_die_info(VELMAR_DIE_INFO_SOURCE* reader, const std::string& device_pcf,
                                                  const std::vector<uint32_t>& taskel_pcf_info, VELMAR_DIE_INFO* info,
                                                  uint32_t retry, const std::string& part_name) {
  VELMAR_CHECK(info != nullptr, "info != NULL");
  VELMAR_CHECK(device_pcf.size(), "device_pcf.size()");
  check_taskel_pcf_info(taskel_pcf_info);
  // The low nibble is the number of tries (1..3), and nibble i + 1 names the source of try i. For
  // example, 0x213 tries SOF data (1), then DEV (2), then SOF option (0).
  const uint32_t retry_count = retry & 0xF;
  VELMAR_CHECK(retry_count >= 1 && retry_count <= 3, "retry_count >= 1 && retry_count <= 3");
  // Indexed by source, which is checked to be below 3 first.
  static const char* const kTwiceTexts[] = {"(tracking & 1) == 0", "(tracking & 2) == 0", "(tracking & 4) == 0"};
  uint32_t tracking = 0;
  uint32_t result = 4;
  // Stops at the first source that finds tiles. A source skipped for lack of a reader still uses
  // up its try.
  for (uint32_t i = 0; i < retry_count && result == 4; ++i) {
    const uint32_t source = (retry >> (4 * (i + 1))) & 0xF;
    VELMAR_CHECK(source < 3, "source < 3");
    // No source may be named twice in one call.
    VELMAR_CHECK((tracking & (1u << source)) == 0, kTwiceTexts[source]);
    tracking |= 1u << source;
    bool found = false;
    if (source == 0) {
      print_info("Get TASKEL die information from SOF option");
      if (reader == nullptr) {
        print_warning("SOF Reader is not available to get the TASKEL die information from SOF option");
        continue;
      }
      found = get_die_info_from_option(reader->get_option_data(), reader->get_design_part_name(), info);
    } else if (source == 1) {
      print_info("Get TASKEL die information from SOF data");
      if (reader == nullptr) {
        print_warning("SOF Reader is not available to get the TASKEL die information from SOF data");
        continue;
      }
      found = get_die_info_from_sof_data(reader, info);
    } else {
      print_info("Get TASKEL die information from DEV");
      std::string name;
      if (reader != nullptr) {
        name = reader->get_design_part_name();
      } else {
        print_warning("SOF Reader is not available to get the TASKEL die information from DEV (need part name)");
        if (part_name.empty()) {
          print_warning("External part name is not available to get the TASKEL die information from DEV");
          continue;
        }
        name = part_name;
      }
      found = get_die_info_from_dev(name, info);
    }
    // The index of the finding source is returned; 4 means none found.
    if (found) result = source;
  }
  // Only when every try failed do the PCF's values fill the grid.
  if (result == 4) get_die_info_from_pcf(info, taskel_pcf_info);

  // The UIB dies are filled whichever tile source won.
  if (reader != nullptr) {
    get_uib_die_info(reader->get_design_part_name(), info);
  } else {
    print_warning("SOF Reader is not available to get the UIB die information from SOF data");
    if (!part_name.empty()) {
      get_uib_die_info(part_name, info);
    } else {
      print_warning("External part name is not available to get the UIB die information from DEV");
    }
  }
  // Packing runs last, after tiles and UIB dies are in place, and with remap messages on.
  assign_die_info(device_pcf, info, true);
  return result;
}

void VELMAR_COMMON_DEV::get_dev_part_info(const std::string& part_name, std::vector<std::string>& family_variant) {
  VELMAR_CHECK(!part_name.empty(), "!part_name.empty()");
  // The caller must pass an empty vector; the flags are appended.
  VELMAR_CHECK(family_variant.size() == 0, "info.family_variant.size() == 0");
  DEV_PART_ENUM part = DEV_PART_INVALID;
  // An unusable part gives no flags and no error.
  if (!get_usable_part(part_name, part)) return;
  std::vector<std::string>& flags = family_variant;
  DEV_PART_MANAGER mgr;
  if (mgr.get_device_resource_count_of(part, DEV_RESOURCE_ENUM(kHpsResource)) > 0) flags.push_back("PART_IS_SOC");
  if (mgr.get_family_variant_of(part) == kUibFamilyVariant) flags.push_back("PART_HAS_UIB");
  bool uib_asic = false;
  // The search stops at the first ASIC location, so the flag is added at most once.
  for (uint32_t x = 0; x < 2 && !uib_asic; ++x) {
    for (uint32_t y = 0; y < 2 && !uib_asic; ++y) {
      if (mgr.get_device_die_type_of(part, get_uib_location(x, y)) == kDieTypeUibAsic) {
        flags.push_back("PART_HAS_UIB_ASIC");
        uib_asic = true;
      }
    }
  }
  // A part with a UIB ASIC gets no HBM revision flag.
  if (uib_asic) return;
  const DEV_DIE_TYPE_ENUM core = mgr.get_device_die_type_of(part, DEV_DIE_LOCATION_ENUM(kCoreDieLocation));
  if (core == 7) {
    flags.push_back("BK4_PART_HAS_UIB_HBM_REVA");
  } else if (core == 8 || core == 10) {
    flags.push_back("BK4_PART_HAS_UIB_HBM_REVB");
  }
}

// ---------------------------------------------------------------------------
// JTAG ids.

bool VELMAR_COMMON_DEV::read_jtag_from_zul_parts(DEV_DEVICE_ENUM& device, const std::string& pcf, uint32_t& id,
                                                 uint32_t& mask) {
  // Two modes. A PCF searches by the device side of token 7 and also returns the device; an empty
  // PCF searches by the device value in token 2.
  if (!pcf.empty()) {
    auto cached = M_VELMAR_PCF_JTAG_CACHE.find(pcf);
    if (cached != M_VELMAR_PCF_JTAG_CACHE.end()) {
      device = DEV_DEVICE_ENUM(std::get<0>(cached->second));
      id = std::get<1>(cached->second);
      mask = std::get<2>(cached->second);
      return true;
    }
  } else {
    auto cached = M_VELMAR_DEVICE_JTAG_CACHE.find(device);
    if (cached != M_VELMAR_DEVICE_JTAG_CACHE.end()) {
      id = cached->second.first;
      mask = cached->second.second;
      return true;
    }
  }
  // A missing parts database answers false. One that exists but cannot be read fails in
  // read_parts_database.
  const std::string parts_path = ZUL_COMMON::zul_try_get_zul_parts(false);
  if (!FIO_FILE_SYSTEM::exists(parts_path)) return false;
  std::string path;
  const std::string content = read_parts_database(path);

  DEV_PART_MANAGER mgr;
  bool found = false;
  uint32_t found_device = 0;
  // Up to four passes over the same text, each looser than the one before; a later pass runs only
  // when no earlier pass found an answer. In device mode every pass applies the same test.
  for (uint32_t pass = 0; pass < 4 && !found; ++pass) {
    std::istringstream in(content);
    VELMAR_CHECK_F(in.good(), "Bad %s", path.c_str());
    for_each_parts_line(in, [&](const PartsLine& line) {
      // Tokens 2..9 are checked on every non-comment line before matching, so a malformed line
      // ahead of the match stops the search.
      const int64_t line_device = parts_integer(path, line, 2);
      for (size_t n = 3; n <= 6; ++n) parts_integer(path, line, n);
      const std::string& field = parts_token(path, line, 7);
      for (size_t n = 8; n <= 9; ++n) parts_integer(path, line, n);
      bool match = false;
      if (pcf.empty()) {
        match = line_device == static_cast<int64_t>(device);
      } else if (gen_stricmp(field.substr(0, field.find(':')), pcf) == 0) {
        const auto this_device = DEV_DEVICE_ENUM(static_cast<uint32_t>(line_device));
        if (pass == 0) {
          // Pass 0: the line's device name itself equals the PCF.
          match = gen_stricmp(dstr_get_user_string(this_device), pcf) == 0;
        } else if (pass == 1 || pass == 2) {
          const DEV_DEVICE_ENUM base_device_enum = mgr.get_base_device_of(this_device);
          if (is_device_value(base_device_enum)) {
            VELMAR_CHECK(this_device != base_device_enum, "DEV_DEVICE_ENUM(die_type) != base_device_enum");
            const std::string base_device_string = dstr_get_user_string(base_device_enum);
            VELMAR_CHECK(!base_device_string.empty(), "!base_device_string.empty()");
            std::string base_device_pcf;
            std::string base_family_pcf;
            ZULDEV_DEVICE_GRAMMAR_MGR::get_dev_pcfs(base_device_string, base_device_pcf, base_family_pcf);
            // Pass 1 also needs the base device's name to equal the PCF; pass 2 only needs its
            // grammar PCF to match. A device without a base device matches from pass 1 on.
            match = gen_stricmp(base_device_pcf, pcf) == 0 && (pass == 2 || gen_stricmp(base_device_string, pcf) == 0);
          } else {
            match = true;
          }
        } else {
          // Pass 3: any line whose PCF field matches.
          match = true;
        }
      }
      if (!match) return false;
      parts_integer(path, line, 10);
      parts_integer(path, line, 11);
      // A line without a JTAG id does not answer; the search goes on.
      if (parts_integer(path, line, 12) == 0) return false;
      // Tokens 13 and 14 hold id and mask; a missing token hands an empty text to the check.
      id = parts_jtag_value(line.tokens.size() >= 13 ? line.tokens[12] : std::string());
      mask = parts_jtag_value(line.tokens.size() >= 14 ? line.tokens[13] : std::string());
      found_device = static_cast<uint32_t>(line_device);
      found = true;
      return true;
    });
  }
  if (!found) return false;
  if (!pcf.empty()) {
    device = DEV_DEVICE_ENUM(found_device);
    // Only answers found are cached.
    M_VELMAR_PCF_JTAG_CACHE[pcf] = std::make_tuple(found_device, id, mask);
  } else {
    M_VELMAR_DEVICE_JTAG_CACHE[device] = std::make_pair(id, mask);
  }
  return true;
}

bool VELMAR_COMMON_DEV::read_jtag_from_zul_parts(const std::string& part_name, uint32_t& id, uint32_t& mask) {
  std::string path;
  // Unlike the device search, this lookup uses no cache and fails the check when the database
  // cannot be read.
  const std::string content = read_parts_database(path);
  std::istringstream in(content);
  VELMAR_CHECK_F(in.good(), "Bad %s", path.c_str());
  bool found = false;
  for_each_parts_line(in, [&](const PartsLine& line) {
    if (!ZUL_COMMON::compare_string(line.tokens[0], part_name, false)) return false;
    // Only the first line of the part counts, with or without a JTAG id.
    for (size_t n = 2; n <= 11; ++n) parts_token(path, line, n);
    if (parts_integer(path, line, 12) != 0) {
      id = parts_jtag_value(line.tokens.size() >= 13 ? line.tokens[12] : std::string());
      mask = parts_jtag_value(line.tokens.size() >= 14 ? line.tokens[13] : std::string());
      found = true;
    }
    // The first line of the part ends the search even when its token 12 is 0, in which case the
    // answer is false.
    return true;
  });
  return found;
}

void VELMAR_COMMON_DEV::get_jtag_info(const std::string& device, const std::string& device_pcf, uint32_t& id,
                                      uint32_t& mask, uint32_t& base_id, uint32_t& base_mask) {
  VELMAR_CHECK(!device_pcf.empty(), "!device_pcf.empty()");
  // All four outputs start at zero.
  id = 0;
  mask = 0;
  base_id = 0;
  base_mask = 0;
  DEV_DEVICE_ENUM device_enum = DEV_DEVICE_INVALID;
  if (!device.empty()) {
    device_enum = dstr_get_dev_device_enum_by_string(device);
    DEV_PART_ENUM part = DEV_PART_INVALID;
    // A text that names no device but a usable part is replaced by that part's device.
    if (!is_device_value(device_enum) && get_usable_part(device, part)) {
      device_enum = DEV_PART_MANAGER().get_device_of(part);
    }
  }
  DEV_PART_MANAGER mgr;
  if (is_device_value(device_enum)) {
    // A known device must be in the parts database, or the check fails.
    VELMAR_CHECK(read_jtag_from_zul_parts(device_enum, "", id, mask), "read_jtag_from_zul_parts(device_enum, \"\", id, mask)");
    const DEV_DEVICE_ENUM base_device_enum = mgr.get_base_device_of(device_enum);
    if (is_device_value(base_device_enum)) {
      VELMAR_CHECK(device_enum != base_device_enum, "device_enum != base_device_enum");
      DEV_DEVICE_ENUM base = base_device_enum;
      VELMAR_CHECK(read_jtag_from_zul_parts(base, "", base_id, base_mask),
                   "read_jtag_from_zul_parts(base_device_enum, \"\", base_id, base_mask)");
    } else {
      // A device without a base device is its own base.
      base_id = id;
      base_mask = mask;
    }
    return;
  }
  // Here device_enum may be invalid; the PCF search sets it to the device of the line found.
  VELMAR_CHECK(read_jtag_from_zul_parts(device_enum, device_pcf, id, mask),
               "read_jtag_from_zul_parts(device_enum, device_pcf, id, mask)");
  const DEV_DEVICE_ENUM base_device_enum = mgr.get_base_device_of(device_enum);
  if (is_device_value(base_device_enum)) {
    // Through a PCF the answer is the base device's id and mask.
    DEV_DEVICE_ENUM base = base_device_enum;
    VELMAR_CHECK(read_jtag_from_zul_parts(base, "", id, mask), "read_jtag_from_zul_parts(base_device_enum, \"\", id, mask)");
  }
  // In PCF mode the base outputs always equal the answer.
  base_id = id;
  base_mask = mask;
}

void VELMAR_COMMON_DEV::get_part_jtag_info(const std::string& part_name, const std::string& pcf, uint32_t& id,
                                           uint32_t& mask) {
  VELMAR_CHECK_F(!pcf.empty(), "Missing PCF to get_part_jtag_info() for device \"%s\"", part_name.c_str());
  id = 0;
  mask = 0;
  // Answers are kept under the upper-cased part name (or the PCF without one).
  const std::string upper_name = MEM_DETAIL::stl_toupper(part_name);
  // Example: part "bk4xyz" is cached as "BK4XYZ". With no part name, the PCF text is the key.
  const std::string& key = part_name.empty() ? pcf : upper_name;
  auto cached = M_VELMAR_PART_JTAG_CACHE.find(key);
  if (cached != M_VELMAR_PART_JTAG_CACHE.end()) {
    id = cached->second.first;
    mask = cached->second.second;
    return;
  }
  // Tries the part name, then its package name, then the package's zul name. Each later name is
  // tried only when it differs from the one before.
  bool found = read_jtag_from_zul_parts(upper_name, id, mask);
  if (!found) {
    const std::string package = ZULDEV_DEVICE_GRAMMAR_MGR::get_package_name(upper_name, false);
    if (!ZUL_COMMON::compare_string(package, upper_name, false)) found = read_jtag_from_zul_parts(package, id, mask);
    if (!found) {
      const std::string zul_name = ZULDEV_DEVICE_GRAMMAR_MGR::get_zul_name(package, true, false);
      if (!ZUL_COMMON::compare_string(zul_name, package, false)) found = read_jtag_from_zul_parts(zul_name, id, mask);
    }
  }
  if (!found) {
    uint32_t base_id = 0;
    uint32_t base_mask = 0;
    // As a last step the original part name and PCF go to get_jtag_info, which fails its checks
    // when nothing answers.
    get_jtag_info(part_name, pcf, id, mask, base_id, base_mask);
  }
  // Whatever answer was reached is cached under the key, so later calls skip every lookup.
  M_VELMAR_PART_JTAG_CACHE[key] = std::make_pair(id, mask);
}
