// velmar_common_dev: device, family, part and die queries (families and their
// base flows, PCFs of parts, die grids, tile kinds, JTAG ids).
//
// A die grid (VELMAR_DIE_INFO) describes the transceiver tile dies and the UIB
// dies of a braskel-flow device and packs their compatibility ids and masks
// into two 96-bit arrays. The grid's own operations live in this header (its
// checks and tracker records name it); filling and packing grids is the job
// of VELMAR_COMMON_DEV.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/device/velmar_die_info_source.h"
#include "voq_dev.h"
#include "zul_fbgen.h"

namespace PB {
class OPTIONS;
}

// ---------------------------------------------------------------------------
// Tile kinds.

// One row of the tile-kind table (keyed by the upper-case tile part code).
struct VELMAR_TASKEL_INFO {
  uint32_t type;               // tile kind code, 4 bits
  uint32_t fbgen_type;         // the generator's type code of the kind
  uint32_t variant;            // the part code's four digits x 10 + revision index (A 0, B 1, C 2)
  std::string kind_name;       // "taskel1"
  DEV_DIE_TYPE_ENUM die_type;  // the device database's die type of this revision

  // The 10-bit compatibility mask of the row's die type:
  // VELMAR_COMPAT_ID_TASKEL_<display name>_MASK, else
  // VELMAR_COMPAT_ID_TASKEL_MASK, else 975; read afresh at every call.
  uint32_t get_compat_mask() const;
};

// ---------------------------------------------------------------------------
// Die grids.

// One transceiver tile location.
struct VELMAR_TASKEL_DIE_INFO {
  uint32_t type;           // tile kind code, 4 bits; 0: no tile here
  uint32_t fbgen_type;     // the generator's type code of the kind
  uint32_t pof_id;         // 2 bits
  uint32_t revision;       // 4 bits: the last decimal digit of variant
  uint32_t mask;           // 10-bit compatibility mask
  uint32_t state;          // 0 or 1
  uint32_t compatibility;  // 0 or 1
  uint32_t variant;        // tile-kind variant number

  // The 10-bit compatibility id: type | pof_id << 4 | revision << 6.
  uint32_t get_compat_id() const {
    VELMAR_CHECK(type < 16, "type < 16");
    VELMAR_CHECK(pof_id < 4, "pof_id < 4");
    VELMAR_CHECK(revision < 16, "revision < 16");
    VELMAR_CHECK(mask < 1024, "mask < 1024");
    return type | pof_id << 4 | revision << 6;
  }
};

// One UIB location.
struct VELMAR_UIB_DIE_INFO {
  uint32_t type;      // 0 no die, 1 HBM die, 2 UIB ASIC die
  uint32_t density;   // 2 bits
  uint32_t mfg_id;    // manufacturer code, 3 bits
  uint32_t revision;  // 2 bits
  uint32_t mask;      // 9-bit compatibility mask
  uint32_t variant;   // type * 10 + revision for a present die, else 0

  // The 9-bit compatibility id: type | density << 2 | mfg_id << 4 | revision << 7.
  uint32_t get_compat_id() const {
    VELMAR_CHECK(type < 4, "type < 4");
    VELMAR_CHECK(density < 4, "density < 4");
    VELMAR_CHECK(mfg_id < 8, "mfg_id < 8");
    VELMAR_CHECK(revision < 4, "revision < 4");
    VELMAR_CHECK(mask < 512, "mask < 512");
    return type | density << 2 | mfg_id << 4 | revision << 7;
  }
};

// The die grid of a device: taskel_die[x][y] and uib_die[x][y], and the
// packed compatibility ids and masks (MAX_BYTE bytes each). The grid owns its
// row arrays, rows and byte arrays, each registered with the memory tracker.
// Copies are deep: a copy owns its own arrays. release() frees everything
// early (the destructor then has nothing left to do).
class VELMAR_DIE_INFO {
 public:
  // The braskel grid (2 x 3 tiles, 2 x 2 UIB dies, 12 bytes).
  VELMAR_DIE_INFO();
  // All five counts must be above 0 and the name non-empty; the grid starts cleared.
  VELMAR_DIE_INFO(uint32_t max_taskel_x, uint32_t max_taskel_y, uint32_t max_uib_x, uint32_t max_uib_y,
                  uint32_t max_byte, const std::string& name);
  VELMAR_DIE_INFO(const VELMAR_DIE_INFO& other);
  VELMAR_DIE_INFO& operator=(const VELMAR_DIE_INFO& other);
  virtual ~VELMAR_DIE_INFO() { release(); }

  // Zeroes every record and both byte arrays; counts and NAME stay.
  void clear();
  // Unregisters and frees the rows, row arrays and byte arrays, nulls the
  // pointers and empties NAME. Safe to call more than once.
  void release();
  // The counts and NAME of both grids must agree (this grid's value first in the error).
  void check_same(const VELMAR_DIE_INFO& other) const;
  // After check_same, copies every record and both byte arrays of `other`.
  void copy_from(const VELMAR_DIE_INFO& other);

  uint32_t MAX_TASKEL_X = 0;
  uint32_t MAX_TASKEL_Y = 0;
  uint32_t MAX_UIB_X = 0;
  uint32_t MAX_UIB_Y = 0;
  uint32_t MAX_BYTE = 0;
  std::string NAME;
  VELMAR_TASKEL_DIE_INFO** taskel_die = nullptr;
  VELMAR_UIB_DIE_INFO** uib_die = nullptr;
  uint8_t* compatible_id_value = nullptr;
  uint8_t* compatible_id_mask = nullptr;

 private:
  void allocate();
  void copy_records(const VELMAR_DIE_INFO& other);
};

// The braskel grid: 2 tile columns of 3 locations, 2 x 2 UIB locations, 12 bytes.
class VELMAR_BRASKEL_DIE_INFO : public VELMAR_DIE_INFO {
 public:
  VELMAR_BRASKEL_DIE_INFO() : VELMAR_DIE_INFO(2, 3, 2, 2, 12, "BRASKEL") {}
};

class VELMAR_EXPORT VELMAR_COMMON_DEV {
 public:
  VELMAR_COMMON_DEV() = delete;

  // ----- families --------------------------------------------------------------
  // Lower-cases the name and drops a trailing "_family" (when longer than 7
  // characters); *stripped tells whether it did.
  static std::string simplify_family_name(const std::string& family, bool* stripped = nullptr);
  // True when the lower-cased name is a naturally supported family; writes its base flow.
  static bool natural_supported_family(const std::string& family_pcf, std::string* base_flow = nullptr);
  // True when the family is supported (in `families` when given, else naturally).
  static bool supported_family(const std::string& family_pcf, const std::vector<std::string>& families,
                               std::string* base_flow = nullptr);
  static bool supported_family_base_flow(const std::string& pcf, const std::string& base_flow);
  static bool family_is_braskel_base_flow(const std::string& family);
  // The generator's family format of a family name.
  static FBGEN_BK_FAMILY_FORMAT get_fbgen_family(const std::string& family);
  // The design-image data type of a main-section name (exact name); 1 when `any` is non-zero.
  static uint32_t convert_section_name_to_zulio_data_type_map(const std::string& name, uint32_t any);

  // ----- families and part names ------------------------------------------------
  // True when the family PCF of the device PCF belongs to the braskel base flow.
  static bool device_is_braskel_base_flow(const std::string& device_pcf);
  // The family (without "_family") of a device PCF from the device grammar;
  // empty when unknown, an internal error when unknown and `required`.
  static std::string get_pcf_family_pcf(const std::string& device_pcf, bool required);
  // The lower-case device PCF and the family (without "_family") of a part,
  // from the part-name grammars and then the parts list; both empty when unknown.
  static void get_device_pcfs(const std::string& part_name, std::string& device_pcf, std::string& family_pcf);
  // The PCFs of the first line of the part in the parts list "zul_parts.txt"
  // of the module folder; outputs the line does not give stay as they were.
  static void read_pcf_from_zul_parts(const std::string& part_name, std::string& device_pcf, std::string& family_pcf);

  // ----- tile kinds --------------------------------------------------------------
  // The codes and compatibility mask of a tile part code (any case); written
  // only when the code is known, otherwise an internal error.
  static void get_die_info(const std::string& type_name, uint32_t& type, uint32_t& fbgen_type, uint32_t& variant,
                           uint32_t& mask, const std::string& part_name);
  // "<part code>/<die type display name>" of a tile type and revision ("NULL" for type 0).
  static std::string get_taskel_name(uint32_t type, uint32_t revision);
  // The die type display name of a tile part code (any case).
  static std::string get_taskel_name_from_internal_name(const std::string& internal_name);
  // "NULL" for a die whose compatibility id is 0, else the kind's display name
  // (with the internal name, type, pof id and revision when verbose).
  static std::string get_taskel_name_info(const VELMAR_TASKEL_DIE_INFO& die, bool verbose);
  // "type: %s, pof id: %d, rev id: %d" of a 10-bit compatibility id.
  static std::string get_taskel_name_info(uint32_t compat_id);
  // The fields of a 10-bit compatibility mask for messages.
  static std::string get_taskel_mask_info(uint32_t value);

  // ----- die grids -------------------------------------------------------------
  // Packs a filled grid into its compatibility ids and masks; only "BRASKEL" grids.
  static void assign_die_info(const std::string& device_pcf, VELMAR_DIE_INFO* info, bool print_remap);
  static void assign_braskel_die_info(const std::string& device_pcf, VELMAR_DIE_INFO* info, bool print_remap);
  // The device-database tile location that serves grid location (x, y) of the
  // device (tile locations 1 and 2 of each column are swapped on some devices).
  static void get_taskel_dev_location(const std::string& device_pcf, uint32_t x, uint32_t y, uint32_t& dev_x,
                                      uint32_t& dev_y, bool print_remap);

  // ----- die information sources ------------------------------------------------
  // Tile dies from the device database's die types of the part; false (with a
  // warning) when the name is no usable part.
  static bool get_die_info_from_dev(const std::string& part_name, VELMAR_DIE_INFO* info);
  // Adds the UIB dies of the part from the device database; an empty or
  // unknown part name changes nothing.
  static void get_uib_die_info(const std::string& part_name, VELMAR_DIE_INFO* info);
  // Fills the tile dies from the sources the retry word names (bits 0-3 the
  // number of tries 1 to 3, then one 4-bit source per try: 0 the image's
  // options, 1 the image's tile data, 2 the device database), falls back to
  // the PCF tile vector, adds the UIB dies and packs the grid. Returns the
  // source that filled the tiles, or 4 for the PCF vector.
  static uint32_t retry_to_get_die_info(VELMAR_DIE_INFO_SOURCE* reader, const std::string& device_pcf,
                                        const std::vector<uint32_t>& taskel_pcf_info, VELMAR_DIE_INFO* info,
                                        uint32_t retry, const std::string& part_name);
  // Appends the part's flags ("PART_IS_SOC", "PART_HAS_UIB", ...) to the
  // empty family_variant list.
  static void get_dev_part_info(const std::string& part_name, std::vector<std::string>& family_variant);

  // ----- JTAG ids ----------------------------------------------------------------
  // The JTAG id and mask of a device (device or part name, else the device
  // PCF) and of its base device.
  static void get_jtag_info(const std::string& device, const std::string& device_pcf, uint32_t& id, uint32_t& mask,
                            uint32_t& base_id, uint32_t& base_mask);
  // The JTAG id and mask of an ordering part (by its name, package name or
  // programming name in the parts database, else through get_jtag_info);
  // every answer is kept for the module's lifetime.
  static void get_part_jtag_info(const std::string& part_name, const std::string& pcf, uint32_t& id, uint32_t& mask);

 private:
  static bool get_die_info_from_option(const PB::OPTIONS* options, const std::string& part_name, VELMAR_DIE_INFO* info);
  static bool get_die_info_from_sof_data(VELMAR_DIE_INFO_SOURCE* reader, VELMAR_DIE_INFO* info);
  static void get_die_info_from_pcf(VELMAR_DIE_INFO* info, const std::vector<uint32_t>& taskel_pcf_info);
  // By device value (pcf empty) or device PCF; the device value of the line
  // found comes back in `device`. Answers are cached.
  static bool read_jtag_from_zul_parts(DEV_DEVICE_ENUM& device, const std::string& pcf, uint32_t& id, uint32_t& mask);
  // By the first line of a part name (not cached).
  static bool read_jtag_from_zul_parts(const std::string& part_name, uint32_t& id, uint32_t& mask);
};

// ---------------------------------------------------------------------------
// Die grid operations (inline so that their checks and tracker records name
// this header).

inline VELMAR_DIE_INFO::VELMAR_DIE_INFO() : VELMAR_DIE_INFO(2, 3, 2, 2, 12, "BRASKEL") {}

inline VELMAR_DIE_INFO::VELMAR_DIE_INFO(uint32_t max_taskel_x, uint32_t max_taskel_y, uint32_t max_uib_x,
                                        uint32_t max_uib_y, uint32_t max_byte, const std::string& name)
    : MAX_TASKEL_X(max_taskel_x),
      MAX_TASKEL_Y(max_taskel_y),
      MAX_UIB_X(max_uib_x),
      MAX_UIB_Y(max_uib_y),
      MAX_BYTE(max_byte),
      NAME(name) {
  VELMAR_CHECK(MAX_TASKEL_X > 0 && MAX_TASKEL_Y > 0 && MAX_UIB_X > 0 && MAX_UIB_Y > 0 && MAX_BYTE > 0 && !NAME.empty(),
               "MAX_TASKEL_X > 0 && MAX_TASKEL_Y > 0 && MAX_UIB_X > 0 && MAX_UIB_Y > 0 && MAX_BYTE > 0 && !NAME.empty()");
  allocate();
  clear();
}

inline VELMAR_DIE_INFO::VELMAR_DIE_INFO(const VELMAR_DIE_INFO& other)
    : VELMAR_DIE_INFO(other.MAX_TASKEL_X, other.MAX_TASKEL_Y, other.MAX_UIB_X, other.MAX_UIB_Y, other.MAX_BYTE,
                      other.NAME) {
  copy_records(other);
}

inline VELMAR_DIE_INFO& VELMAR_DIE_INFO::operator=(const VELMAR_DIE_INFO& other) {
  if (this == &other) return *this;
  VELMAR_CHECK(!other.NAME.empty(), "!other.NAME.empty()");
  release();
  MAX_TASKEL_X = other.MAX_TASKEL_X;
  MAX_TASKEL_Y = other.MAX_TASKEL_Y;
  MAX_UIB_X = other.MAX_UIB_X;
  MAX_UIB_Y = other.MAX_UIB_Y;
  MAX_BYTE = other.MAX_BYTE;
  NAME = other.NAME;
  allocate();
  copy_records(other);
  return *this;
}

inline void VELMAR_DIE_INFO::allocate() {
  taskel_die = new (VELMAR_ZERO_TAG{}) VELMAR_TASKEL_DIE_INFO*[MAX_TASKEL_X];
  VELMAR_TRACK_ARRAY(taskel_die);
  for (uint32_t x = 0; x < MAX_TASKEL_X; ++x) {
    taskel_die[x] = new (VELMAR_ZERO_TAG{}) VELMAR_TASKEL_DIE_INFO[MAX_TASKEL_Y];
    VELMAR_TRACK_ARRAY(taskel_die[x]);
  }
  uib_die = new (VELMAR_ZERO_TAG{}) VELMAR_UIB_DIE_INFO*[MAX_UIB_X];
  VELMAR_TRACK_ARRAY(uib_die);
  for (uint32_t x = 0; x < MAX_UIB_X; ++x) {
    uib_die[x] = new (VELMAR_ZERO_TAG{}) VELMAR_UIB_DIE_INFO[MAX_UIB_Y];
    VELMAR_TRACK_ARRAY(uib_die[x]);
  }
  compatible_id_value = new (VELMAR_ZERO_TAG{}) uint8_t[MAX_BYTE];
  VELMAR_TRACK_ARRAY(compatible_id_value);
  compatible_id_mask = new (VELMAR_ZERO_TAG{}) uint8_t[MAX_BYTE];
  VELMAR_TRACK_ARRAY(compatible_id_mask);
}

inline void VELMAR_DIE_INFO::clear() {
  for (uint32_t x = 0; x < MAX_TASKEL_X; ++x) std::memset(taskel_die[x], 0, sizeof(VELMAR_TASKEL_DIE_INFO) * MAX_TASKEL_Y);
  for (uint32_t x = 0; x < MAX_UIB_X; ++x) std::memset(uib_die[x], 0, sizeof(VELMAR_UIB_DIE_INFO) * MAX_UIB_Y);
  std::memset(compatible_id_value, 0, MAX_BYTE);
  std::memset(compatible_id_mask, 0, MAX_BYTE);
}

inline void VELMAR_DIE_INFO::release() {
  // The row array is unregistered before its rows are read: when the tracker
  // has already freed every block (after an internal error), the rows went
  // with it and must not be touched.
  if (taskel_die != nullptr) {
    if (VELMAR_SETTING_MGR::delete_mem_ptr(taskel_die, true, __FILE__, __LINE__)) {
      for (uint32_t x = 0; x < MAX_TASKEL_X; ++x) VELMAR_RELEASE_ARRAY(taskel_die[x]);
      delete[] taskel_die;
    }
    taskel_die = nullptr;
  }
  if (uib_die != nullptr) {
    if (VELMAR_SETTING_MGR::delete_mem_ptr(uib_die, true, __FILE__, __LINE__)) {
      for (uint32_t x = 0; x < MAX_UIB_X; ++x) VELMAR_RELEASE_ARRAY(uib_die[x]);
      delete[] uib_die;
    }
    uib_die = nullptr;
  }
  VELMAR_RELEASE_ARRAY(compatible_id_value);
  VELMAR_RELEASE_ARRAY(compatible_id_mask);
  NAME.clear();
}

inline void VELMAR_DIE_INFO::check_same(const VELMAR_DIE_INFO& other) const {
  VELMAR_CHECK_F(MAX_TASKEL_X == other.MAX_TASKEL_X, "MAX_TASKEL_X: %d vs %d", MAX_TASKEL_X, other.MAX_TASKEL_X);
  VELMAR_CHECK_F(MAX_TASKEL_Y == other.MAX_TASKEL_Y, "MAX_TASKEL_Y: %d vs %d", MAX_TASKEL_Y, other.MAX_TASKEL_Y);
  VELMAR_CHECK_F(MAX_UIB_X == other.MAX_UIB_X, "MAX_UIB_X: %d vs %d", MAX_UIB_X, other.MAX_UIB_X);
  VELMAR_CHECK_F(MAX_UIB_Y == other.MAX_UIB_Y, "MAX_UIB_Y: %d vs %d", MAX_UIB_Y, other.MAX_UIB_Y);
  VELMAR_CHECK_F(MAX_BYTE == other.MAX_BYTE, "MAX_BYTE: %d vs %d", MAX_BYTE, other.MAX_BYTE);
  VELMAR_CHECK_F(NAME == other.NAME, "NAME: %s vs %s", NAME.c_str(), other.NAME.c_str());
}

inline void VELMAR_DIE_INFO::copy_from(const VELMAR_DIE_INFO& other) {
  if (this == &other) return;
  check_same(other);
  copy_records(other);
}

inline void VELMAR_DIE_INFO::copy_records(const VELMAR_DIE_INFO& other) {
  // A released grid has no arrays left to copy from or into.
  VELMAR_CHECK(taskel_die != nullptr && other.taskel_die != nullptr, "taskel_die != nullptr && other.taskel_die != nullptr");
  for (uint32_t x = 0; x < MAX_TASKEL_X; ++x) {
    std::memcpy(taskel_die[x], other.taskel_die[x], sizeof(VELMAR_TASKEL_DIE_INFO) * MAX_TASKEL_Y);
  }
  for (uint32_t x = 0; x < MAX_UIB_X; ++x) std::memcpy(uib_die[x], other.uib_die[x], sizeof(VELMAR_UIB_DIE_INFO) * MAX_UIB_Y);
  std::memcpy(compatible_id_value, other.compatible_id_value, MAX_BYTE);
  std::memcpy(compatible_id_mask, other.compatible_id_mask, MAX_BYTE);
}
