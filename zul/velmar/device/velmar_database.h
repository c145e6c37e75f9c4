// velmar_database: the per-family sector database. For every CNT of a family
// (the kinds of configuration-network targets: core sectors, AIB, IO, UIB,
// DIB, eSRAM) it holds the grid of sectors that the generator's array blocks
// describe, with each sector's CNOC address, its direction from the SDM, its
// sector type and its run-time marks. The family assembler builds one per
// run; the action encoders and the family assemblers query it through a
// shared selection state (current CNT layout, current sector), so one
// database serves one thread at a time. A light form without a generator
// answers only the name questions (sector-type names, design-image data
// names). The static family tables live here as well.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/device/velmar_common_dev.h"
#include "velmar/core/velmar_owner.h"
#include "zul_common_xml_export.h"
#include "zul_common_xml_fbgen_assembler_auto_export.h"
#include "zul_fbgen.h"

// ---------------------------------------------------------------------------
// Static family tables.

// One CNT of a family: its name, the data kinds its sectors receive (the
// position of a kind is its bit in a sector's data_mask) and its sector
// type names (indexed by a sector's sector_type).
struct VELMAR_CNT_INFO {
  std::string name;
  std::vector<std::string> data;
  std::vector<std::string> type;
};

// The words under which a design image stores one kind of sector data, with
// the families whose images use other words. Made from a pair of words and a
// list read in triples (family, CNT word, data word).
struct VELMAR_DATABASE_FAMILY_VARIANT {
  VELMAR_DATABASE_FAMILY_VARIANT(std::string sof_cnt_name, std::string sof_data_name,
                                 std::vector<std::string> family_variant = {});

  std::string sof_cnt_name;
  std::string sof_data_name;
  std::map<std::string, VELMAR_DATABASE_FAMILY_VARIANT> family_variant;
};

namespace velmar {
// One tile firmware kind of a family: its name, kind code and size in KiB.
struct taskel_firmware_kind {
  std::string name;
  uint32_t code;
  uint32_t size;
};
}  // namespace velmar

// Family name -> its CNTs, in the order of every walk over the CNTs.
extern const std::map<std::string, std::vector<VELMAR_CNT_INFO>> family_cnt_info_map;
// "<cnt>+<data>" in lower case -> the design-image words of that data.
extern const std::map<std::string, VELMAR_DATABASE_FAMILY_VARIANT> cnt_data_to_sof_name_map;
// Family name -> its tile firmware kinds.
extern const std::map<std::string, std::vector<velmar::taskel_firmware_kind>> family_taskel_firmware_map;

// ---------------------------------------------------------------------------
// Records of a built database.

struct VELMAR_CNT_SECTOR_INFO;

// One sector. dir: 0 west of the SDM, 1 east, 4 the SDM itself, 5 not
// assigned; test_dir (the CNOC test mode) adds 2 test west and 3 test east.
struct VELMAR_SECTOR_INFO {
  VELMAR_CNT_SECTOR_INFO* parent = nullptr;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t cnoc_x = 0;
  uint16_t cnoc_y = 0;
  uint8_t sector_type = 0;
  uint32_t dir = 5;
  uint32_t test_dir = 5;
  uint32_t cnoc_word3 = 0;
  // Kind and variant of the usable tile die behind an AIB sector.
  uint16_t taskel_type = 0;
  uint32_t taskel_variant = 0;
  std::string type_name;
  // Bit i: data kind i of the CNT has been written to the sector.
  uint32_t data_mask = 0;
  // Index of the record in the database's sector list.
  uint32_t linear_index = 0;
};

// The layout of one CNT: max_x columns by max_y rows of records starting at
// `sectors`; the sector in column x, row y is sectors[y * max_x + x].
struct VELMAR_CNT_SECTOR_INFO {
  VELMAR_CNT_SECTOR_INFO(const VELMAR_CNT_INFO* cnt_info, uint16_t max_x, uint16_t max_y,
                         VELMAR_SECTOR_INFO* sectors)
      : cnt_info(cnt_info), max_x(max_x), max_y(max_y), sectors(sectors) {
    VELMAR_CHECK(cnt_info != nullptr, "cnt_info != NULL");
    VELMAR_CHECK(max_x > 0, "max_x > 0");
    VELMAR_CHECK(max_y > 0, "max_y > 0");
    VELMAR_CHECK(sectors != nullptr, "sectors != NULL");
  }

  const VELMAR_CNT_INFO* cnt_info;
  uint16_t max_x;
  uint16_t max_y;
  VELMAR_SECTOR_INFO* sectors;
};

// ---------------------------------------------------------------------------

class VELMAR_DATABASE {
 public:
  // Builds the full map of `family` ("braskel", "herondale" or "cinderpeak")
  // over the generator's "<CNT>_ARRAY" blocks, once the family and device
  // parameter files have been loaded into the generator.
  VELMAR_DATABASE(FBGEN_IGEN* generator, std::string family, std::string device);
  // The light database: no sectors, only the name questions; selects the CNT
  // description named `cnt_name` (nothing when empty).
  VELMAR_DATABASE(std::string family, std::string device, std::string cnt_name);
  ~VELMAR_DATABASE();
  VELMAR_DATABASE(const VELMAR_DATABASE&) = delete;
  VELMAR_DATABASE& operator=(const VELMAR_DATABASE&) = delete;

  // ----- directions --------------------------------------------------------
  // 1 when sectors in this CNOC column lie on the SDM's west side, else 0.
  uint32_t is_direction0_cnoc_column(uint16_t column);
  // dir and test_dir of a sector that is not the SDM, from its CNOC column
  // and its CNOC test flag (0 or 1).
  void assign_sector_direction(uint16_t cnoc_x, uint32_t cnoc_test, uint32_t* dir, uint32_t* test_dir);

  // ----- selection state and the CNT loop ----------------------------------
  void reset_cnt_loop();
  // Moves on to the next layout of the (normalised) name, or of any name
  // when empty, and makes it current; false, with nothing current, at the end.
  bool get_possible_cnt_in_loop(std::string cnt_name);
  // Upper case, with "LSM" and "CBSSM" as "SECTOR" and "TASKEL" as "AIB".
  static std::string normalize_cnt_name(const std::string& name);
  // Makes the first layout of the (normalised) name current.
  void select_cnt(const std::string& cnt_name);
  // Makes the first layout whose CNT receives the data kind current and
  // returns it; null, with nothing current, when none does.
  VELMAR_CNT_SECTOR_INFO* find_cnt_with_data(const std::string& data_name);
  VELMAR_CNT_SECTOR_INFO* get_current_cnt_sector_info();
  // Makes sector (x, y) of the current layout current and returns it.
  VELMAR_SECTOR_INFO* select_sector(uint16_t x, uint16_t y);
  VELMAR_SECTOR_INFO* get_current_sector();
  // The first sector, over all layouts, with this CNOC address, made
  // current with its layout; null, with nothing current, when none has it.
  VELMAR_SECTOR_INFO* find_sector_by_cnoc(uint16_t cnoc_x, uint16_t cnoc_y);
  // Record `linear_index` of the sector list; the selection is unchanged.
  VELMAR_SECTOR_INFO* get_sector_info(uint32_t linear_index);
  // Copies linear_index, cnoc_x, cnoc_y, y and x of the current sector into
  // the address record (its type is not touched).
  void get_sector_address(ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS* address);

  // ----- addresses and directions ------------------------------------------
  // Resolves an address of the description by its grid position (by_xy) or
  // by its CNOC address, within the CNT `cnt_name` when given; makes the
  // sector current, completes the record (and its type when 0) and returns
  // the name of the sector's CNT. The address type taken from the name is
  // not normalised: a node name (LSM) is no sector kind and is refused.
  std::string get_xy_address_info(bool by_xy, ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS* address,
                                   std::string cnt_name);
  // WEST, EAST, TEST_WEST or TEST_EAST for a sector's dir and test_dir.
  ZUL_COMMON_XML_ENUM get_sector_direction_code(uint32_t dir, uint32_t test_dir, bool force_west, bool test_mode);
  // The direction bit of that code: WEST 1, EAST 2, TEST_WEST 4, TEST_EAST 8.
  uint32_t get_sector_direction_bit(uint32_t dir, uint32_t test_dir, bool force_west, bool test_mode);
  // OR of the direction bits of the CNT's sectors that lie west or east.
  uint32_t get_cnt_direction_mask(const std::string& cnt_name, bool force_west, bool test_mode);
  // For the CNT that receives the data kind: four new arrays (west,
  // test_west, east, test_east; each pointer must be null on entry) of
  // type_count lists, one per sector type, of packed positions y << 16 | x.
  // The arrays are registered with the memory tracker; the caller
  // unregisters and frees them (VELMAR_RELEASE_ARRAY).
  void get_data_direction_list(const std::string& data_name, std::vector<uint32_t>*& west_data,
                               std::vector<uint32_t>*& test_west_data, std::vector<uint32_t>*& east_data,
                               std::vector<uint32_t>*& test_east_data, uint32_t& type_count, bool only_with_word3,
                               bool only_with_taskel, bool test_mode, std::vector<uint32_t> include);

  // ----- tile dies and data marks -----------------------------------------------
  // Packed positions of the AIB sectors whose tile die is not usable
  // (condition 0) or usable (condition 1: present, state and compatibility
  // 0); for condition 1 the tile's kind and variant are copied into the sector.
  std::vector<uint32_t> get_aib_sector_list(uint8_t condition);
  // The device's tile and UIB die grid, for the family assembler to fill.
  VELMAR_BRASKEL_DIE_INFO& get_braskel_die_info();

  // Clears the data marks of every sector; nothing is current afterwards.
  void clear_sector_data_marks();
  // Marks the data kind as written to the current sector: true when it was
  // not marked before, false when it was.
  bool mark_sector_data(const std::string& data_name);

  // ----- names and family tables ---------------------------------------------
  // Selects the CNT description of the (upper-cased) name; empty: no change.
  void select_cnt_info(std::string cnt_name);
  // Name of sector type `type` of the CNT; an empty name reads the CNT
  // selected before.
  std::string get_cnt_type_name(const std::string& cnt_name, uint32_t type);
  // "cnt_<cnt>_data_<data>_x<x>_y<y>": the key of a design image's sector data.
  static std::string get_cnt_data_key(const std::string& cnt_name, const std::string& data_name, int32_t x,
                                      int32_t y);
  // The design-image key of a CNT's data kind at the address's x and y.
  static std::string convert_cnt_data_name_to_sof_data_name(const std::string& family, const std::string& cnt_name,
                                                             const std::string& data_name,
                                                             const ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS& address);
  // Kind code and size (KiB) of a tile firmware kind of the database's
  // family; outputs unchanged for a kind the family does not list.
  void get_taskel_firmware_codes(const std::string& kind_name, uint32_t& code, uint32_t& size);
  // SEU scrubbing of the database's device, from its row of the device
  // database, else from its family's row: the largest number of sectors in
  // one SEU group (2 to 10), and the LSM SEU time, the shortest interval in
  // clock cycles between the starts of two groups. Both 0 on a cinderpeak
  // device without a row; any other device without one is an internal error.
  uint32_t get_max_seu_sectors();
  uint32_t get_lsm_seu_time();
  // The tile grid of a device PCF (parameters 55 and 56 of `group`):
  // X, Y, then X * Y tile values; empty when the PCF has no tile grid.
  static std::vector<uint32_t> get_pcf_die_grid(std::string pcf, uint32_t group);

  // ----- read-only views ---------------------------------------------------------
  uint32_t get_sector_info_size() const { return m_sector_info_size; }
  // The layouts, in the family's CNT order.
  const std::vector<VELMAR_CNT_SECTOR_INFO*>& get_cnt_sector_info_list() const { return m_cnt_sector_info_list; }
  // The data name that the last find_cnt_with_data matched.
  const std::string& get_found_data_name() const { return m_found_data_name; }
  uint32_t get_active_cnt_info_index() const { return m_active_cnt_info_index; }

 private:
  void bind_family();

  const std::vector<VELMAR_CNT_INFO>* M_MAP = nullptr;
  uint16_t M_SDM_X_ADDRESS = 0;
  uint16_t M_SDM_Y_ADDRESS = 0;
  uint32_t m_sector_info_size = 0;
  // The tracked blocks the database owns: the sector array and the layouts
  // (m_cnt_sector_info_list views the same layouts in order).
  velmar::tracked_ptr<VELMAR_SECTOR_INFO[]> m_sector_list;
  std::vector<velmar::tracked_ptr<VELMAR_CNT_SECTOR_INFO>> m_layouts;
  VELMAR_SECTOR_INFO* m_sector = nullptr;
  std::vector<VELMAR_CNT_SECTOR_INFO*> m_cnt_sector_info_list;
  std::string M_FAMILY;
  std::string M_DEVICE;
  VELMAR_CNT_SECTOR_INFO* m_current_cnt_sector_info = nullptr;
  std::vector<VELMAR_CNT_SECTOR_INFO*>::iterator m_cnt_iterator;
  std::string m_found_data_name;
  VELMAR_BRASKEL_DIE_INFO m_braskel_die_info;
  uint32_t m_active_cnt_info_index = 0;
};
