// velmar_common_code_casting: the CASTING_ACTION and SECTOR_LIST_ACTION
// encoders of VELMAR_COMMON_ACTION, with the CNT kinds of a casting action and
// the sector addresses a CNT covers.
#include "velmar/bitstream/velmar_common_code.h"

#include <algorithm>

#include "velmar/bitstream/velmar_common_code_detail.h"
#include "velmar/core/velmar_common.h"
#include "zul_common.h"
#include "velmar/core/velmar_unit.h"

using namespace velmar::code_detail;

// ---------------------------------------------------------------------------
// Casting and sector-list actions.

namespace {

// CNT kinds of a casting action, by their bit in the kind mask.
struct casting_cnt_kind {
  // Value of this kind's bit in the mask that get_casting_cnt_type_value returns.
  uint32_t bit;
  ZUL_COMMON_XML_ENUM type;
};
// The order of this table sets the order in which a whole-CNT casting action collects sectors, one
// kind after another. The same order lets a single-bit mask be mapped back to its kind.
constexpr casting_cnt_kind casting_cnt_kinds[] = {
    {1, ZUL_COMMON_XML_ENUM_SECTOR}, {2, ZUL_COMMON_XML_ENUM_AIB}, {4, ZUL_COMMON_XML_ENUM_IO},
    {8, ZUL_COMMON_XML_ENUM_UIB},    {16, ZUL_COMMON_XML_ENUM_DIB},
};

// The address word of a sector: its CNOC address in bits 20 to 31.
uint32_t casting_address_word(const ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS& xy) {
  // cnoc_x goes to bits 20 to 25 and cnoc_y to bits 26 to 31. For example, cnoc_x 3 and cnoc_y 2
  // give (2 << 6 | 3) = 0x83, which shifted by 20 is 0x08300000.
  return (xy.cnoc_y << 6 | xy.cnoc_x) << 20;
}

// CNOC coordinate of a grid position that holds no sector (x and y alike).
constexpr uint32_t NO_SECTOR_CNOC = 63;

// Only these four directions are accepted, so a direction's index in the four-entry
// cnoc_direction_names list always falls inside the per-direction counts of create_casting_action.
bool is_cnoc_direction(ZUL_COMMON_XML_ENUM direction) {
  return direction == ZUL_COMMON_XML_ENUM_WEST || direction == ZUL_COMMON_XML_ENUM_EAST ||
         direction == ZUL_COMMON_XML_ENUM_TEST_WEST || direction == ZUL_COMMON_XML_ENUM_TEST_EAST;
}

}  // namespace

// Returns the mask of CNT kinds by their table bits. A non-empty type string takes priority over
// cnt_type.
uint32_t VELMAR_COMMON_ACTION::get_casting_cnt_type_value(ZUL_COMMON_XML_ENUM cnt_type, const std::string& type,
                                                         const std::string& file, unsigned long line) {
  if (!type.empty()) {
    // Node names count as their CNT: LSM as SECTOR, TASKEL as AIB.
    const uint64_t names = VELMAR_COMMON::convert_string_to_bit_index(
        true, file, line, type, {"SECTOR", "LSM", "AIB", "TASKEL", "IO", "UIB", "DIB"});
    uint32_t mask = 0;
    // Names that share a kind fold into one mask bit. For example, a type naming TASKEL and UIB
    // gives names 0x28, which becomes mask 2 | 8 = 10.
    if (names & 0x3) mask |= 1;
    if (names & 0xC) mask |= 2;
    if (names & 0x10) mask |= 4;
    if (names & 0x20) mask |= 8;
    if (names & 0x40) mask |= 16;
    return mask;
  }
  // With no type string, the enum picks exactly one kind. The only exception is __INVALID__, which
  // picks all five.
  switch (cnt_type) {
    case ZUL_COMMON_XML_ENUM_SECTOR:
    case ZUL_COMMON_XML_ENUM_LSM:
    case ZUL_COMMON_XML_ENUM_CBSSM:
      return 1;
    case ZUL_COMMON_XML_ENUM_AIB:
    case ZUL_COMMON_XML_ENUM_TASKEL:
    case ZUL_COMMON_XML_ENUM_TASKEL_CAL:
    case ZUL_COMMON_XML_ENUM_TASKEL3_SPICO:
    case ZUL_COMMON_XML_ENUM_TASKEL3_SERDES:
      return 2;
    case ZUL_COMMON_XML_ENUM_IO:
      return 4;
    case ZUL_COMMON_XML_ENUM_UIB:
      return 8;
    case ZUL_COMMON_XML_ENUM_DIB:
      return 16;
    // 31 sets all five kind bits (1+2+4+8+16).
    case ZUL_COMMON_XML_ENUM__INVALID__:
      return 31;  // no type: every kind
    default:
      // Any other enum, such as a direction, ends in an internal error.
      VELMAR_FAIL_F("Unsupported FW CNT type at file %s line %d", file.c_str(), static_cast<int>(line));
  }
}

// Names the single CNT kind that cnt_type or type selects. A selection of several kinds, including
// the all-kinds 31 of __INVALID__, matches no table entry and fails.
std::string VELMAR_COMMON_ACTION::get_casting_cnt_type_string(ZUL_COMMON_XML_ENUM cnt_type, const std::string& type,
                                                             const std::string& file, unsigned long line) {
  if (!type.empty()) VELMAR_COMMON::get_string_xml_enum(type);  // one name, not a list
  const uint32_t mask = get_casting_cnt_type_value(cnt_type, type, file, line);
  // The mask must equal one bit exactly. For example, 8 yields UIB's name, while 5 (SECTOR and IO)
  // matches nothing.
  for (const casting_cnt_kind& kind : casting_cnt_kinds) {
    if (mask == kind.bit) {
      return VELMAR_COMMON::get_sector_cnt_type_string(kind.type, ZUL_COMMON_XML_ENUM__INVALID__, file, line);
    }
  }
  VELMAR_FAIL_F("Invalid CNT (0x%08X) at file %s line %d", static_cast<unsigned>(mask), file.c_str(),
                static_cast<int>(line));
}

// Collects the address of every sector of the named CNT, walking its layout grid with x outer and
// y inner. It returns an empty list when the database offers no such CNT.
std::vector<velmar::tracked_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_ADDRESS>>
VELMAR_COMMON_ACTION::get_cnt_casting_action_address(VELMAR_DATABASE* database, const std::string& cnt_name) {
  VELMAR_CHECK(!cnt_name.empty(), "!cnt_name.empty()");
  std::vector<velmar::tracked_ptr<ADDRESS>> addresses;
  // The loop is reset before the lookup, and the layout read next is the one the lookup made
  // current.
  database->reset_cnt_loop();
  if (!database->get_possible_cnt_in_loop(cnt_name)) return addresses;
  const VELMAR_CNT_SECTOR_INFO* layout = database->get_current_cnt_sector_info();
  for (uint16_t x = 0; x < layout->max_x; ++x) {
    for (uint16_t y = 0; y < layout->max_y; ++y) {
      auto address = velmar::make_tracked<ADDRESS>(ZUL_COMMON_XML_ENUM_ADDRESS);
      // A sector must be selected before its address is read; get_sector_address fills the CNOC
      // coordinates of the selected sector.
      database->select_sector(x, y);
      database->get_sector_address(&address->attribute.xy_address);
      // A position counts as empty only when both coordinates are 63.
      if (address->attribute.xy_address.cnoc_x == NO_SECTOR_CNOC &&
          address->attribute.xy_address.cnoc_y == NO_SECTOR_CNOC) {
        continue;  // the position holds no sector; its element is freed here
      }
      // From here on the returned vector owns the address.
      addresses.push_back(std::move(address));
    }
  }
  return addresses;
}

// Writes the payload as four 16-bit counts (WEST, EAST, TEST_WEST, TEST_EAST), then one address
// word per copy, grouped by direction in the same order.
void VELMAR_COMMON_ACTION::create_casting_action(const std::string& casting_type,
                                                 std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                 VELMAR_DATABASE* database, std::vector<ADDRESS*>& addresses,
                                                 bool empty_address, bool force_west, bool test_mode,
                                                 uint32_t multiply) {
  VELMAR_CHECK(casting_type == "MULTICAST_ACTION" || casting_type == "MCAST_FILTER_ACTION" ||
                   casting_type == "SECTOR_LIST_ACTION",
               "casting_type == \"MULTICAST_ACTION\" || casting_type == \"MCAST_FILTER_ACTION\" || casting_type == "
               "\"SECTOR_LIST_ACTION\"");
  VELMAR_CHECK(database != nullptr, "database != nullptr");
  VELMAR_CHECK(multiply > 0, "multiply > 0");
  // An empty address list is accepted only when the caller marks it as intentionally empty.
  VELMAR_CHECK(!addresses.empty() || empty_address, "addresses.size() || empty_address");
  // An address without a direction takes its sector's.
  const std::vector<std::string>& direction_names = cnoc_direction_names();
  // Indexed by a direction's position in cnoc_direction_names.
  uint32_t counts[4] = {};
  for (ADDRESS* address : addresses) {
    VELMAR_CHECK(address != nullptr, "address != nullptr");
    auto& a = address->attribute;
    // A missing direction is filled in from the sector's direction and test direction, and it is
    // written back into the caller's address element.
    if (a.cnoc == ZUL_COMMON_XML_ENUM__INVALID__) {
      const VELMAR_SECTOR_INFO* sector = database->get_sector_info(a.xy_address.linear_index);
      a.cnoc = database->get_sector_direction_code(sector->dir, sector->test_dir, force_west, test_mode);
    }
    VELMAR_CHECK(is_cnoc_direction(a.cnoc), "is_cnoc_direction(address->attribute.cnoc)");
    ++counts[VELMAR_COMMON::convert_string_to_linear_index(true, __FILE__, __LINE__, zul_xml_enum_name(a.cnoc),
                                                           direction_names)];
  }
  // The counts are u16 fields: more addresses would wrap silently.
  uint32_t total = 0;
  for (uint32_t& count : counts) {
    // The check uses 64-bit arithmetic so the product itself cannot wrap. For example, 300
    // addresses times 300 is 90000, which exceeds 0xFFFF and fails.
    VELMAR_CHECK_F(static_cast<uint64_t>(count) * multiply <= 0xFFFF,
                   "%s: %u addresses x %u in one direction do not fit its 16-bit count", casting_type.c_str(),
                   static_cast<unsigned>(count), static_cast<unsigned>(multiply));
    // After this step, each count holds the number of words written for its direction.
    count *= multiply;
    total += count;
  }
  bytes::writer payload = create_bitstream_action_block(bitstream, get_category_enum_value("ACTION", casting_type),
                                                        16 + 4 * total, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  put_halves(payload, {static_cast<uint16_t>(counts[0]), static_cast<uint16_t>(counts[1]),
                       static_cast<uint16_t>(counts[2]), static_cast<uint16_t>(counts[3])});
  // Directions form the outer loop so the words follow the order of the counts. For example,
  // addresses W1, E2, W3 with multiply 2 give counts {4, 2, 0, 0} and words W1 W1 W3 W3 E2 E2.
  for (const std::string& direction : direction_names) {
    for (const ADDRESS* address : addresses) {
      if (zul_xml_enum_name(address->attribute.cnoc) != direction) continue;
      for (uint32_t k = 0; k < multiply; ++k) put_words(payload, {casting_address_word(address->attribute.xy_address)});
    }
  }
}

// Builds the address list in one of three ways. A filter with no addresses sends an empty list.
// Listed addresses are resolved in the chosen CNT. Otherwise every sector of each selected CNT
// kind is taken, minus the except addresses.
void VELMAR_COMMON_ACTION::create_casting_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_CASTING_ACTION* action,
                                                 std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                 VELMAR_DATABASE* database, bool force_west, bool test_mode,
                                                 ZUL_COMMON_XML_ENUM cnt_type, const std::string& file,
                                                 unsigned long line) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  const ZUL_COMMON_XML_ENUM kind = action->info.sub_class_type;
  VELMAR_CHECK(kind == ZUL_COMMON_XML_ENUM_MULTICAST_ACTION || kind == ZUL_COMMON_XML_ENUM_MCAST_FILTER_ACTION,
               "action->info.sub_class_type == ZUL_COMMON_XML_ENUM_MULTICAST_ACTION || "
               "action->info.sub_class_type == ZUL_COMMON_XML_ENUM_MCAST_FILTER_ACTION");
  VELMAR_CHECK(database != nullptr, "database != nullptr");

  // Addresses made here (whole CNTs) are owned until the action is written;
  // ADDRESS children stay the element's.
  std::vector<velmar::tracked_ptr<ADDRESS>> made;
  std::vector<ADDRESS*> addresses;
  bool empty_address = false;
  // An empty-address filter allows no except addresses.
  if (kind == ZUL_COMMON_XML_ENUM_MCAST_FILTER_ACTION && action->address.empty()) {
    // A filter without addresses lets nothing through.
    VELMAR_CHECK(action->except_address.size() == 0, "action->except_address.size() == 0");
    empty_address = true;
  } else if (!action->address.empty()) {
    VELMAR_CHECK(action->except_address.size() == 0, "action->except_address.size() == 0");
    // Listed addresses need exactly one CNT kind; a multi-kind type fails here.
    const std::string cnt_name = get_casting_cnt_type_string(cnt_type, action->attribute.type, file, line);
    for (ADDRESS* address : action->address) {
      // check_address_xy tells whether the element gives a grid position or a CNOC address. The
      // database then fills in the rest of the address from whichever is given.
      const bool by_xy = check_address_xy(address, file, line);
      database->get_xy_address_info(by_xy, &address->attribute.xy_address, cnt_name);
      addresses.push_back(address);
    }
  } else {
    // Sectors are collected kind by kind in table order, so with several kinds one kind's sectors
    // precede the next kind's.
    const uint32_t mask = get_casting_cnt_type_value(cnt_type, action->attribute.type, file, line);
    for (const casting_cnt_kind& cnt : casting_cnt_kinds) {
      if ((mask & cnt.bit) == 0) continue;
      for (auto& address : get_cnt_casting_action_address(database, zul_xml_enum_name(cnt.type))) {
        made.push_back(std::move(address));
      }
    }
    if (!action->except_address.empty()) {
      const std::string cnt_name = get_casting_cnt_type_string(cnt_type, action->attribute.type, file, line);
      for (auto* except : action->except_address) {
        auto& xy = except->attribute.xy_address;
        // An except address is always resolved as a grid position, because by_xy is true here.
        database->get_xy_address_info(true, &xy, cnt_name);
        // The first listed sector at that CNOC address leaves the list.
        auto same = std::find_if(made.begin(), made.end(), [&](const velmar::tracked_ptr<ADDRESS>& a) {
          return a->attribute.xy_address.cnoc_x == xy.cnoc_x && a->attribute.xy_address.cnoc_y == xy.cnoc_y;
        });
        // Each except removes at most one entry, the first with matching CNOC coordinates. Two
        // identical excepts therefore remove two matching entries.
        if (same != made.end()) made.erase(same);
      }
      // The list counts as intentionally empty only when excepts removed everything. A CNT that
      // yields no sectors and has no excepts fails the check below.
      empty_address = made.empty();
    }
    for (auto& address : made) addresses.push_back(address.get());
  }
  // Reordering happens only when there are addresses, and always before the words are written.
  if (!addresses.empty()) VELMAR_COMMON_EXPANSION::reorder_cnoc_address(addresses, false);
  VELMAR_CHECK(addresses.size() || empty_address, "addresses.size() || empty_address");
  // A casting action writes each address once.
  create_casting_action(zul_xml_enum_name(kind), bitstream, database, addresses, empty_address, force_west, test_mode,
                        1);
}

// Copies each INFO's address into a new ADDRESS. Unnumbered entries keep list order and get their
// direction from the database when encoded. Numbered entries go to the slot of their sequence and
// keep their own direction.
void VELMAR_COMMON_ACTION::create_sector_list_action(const std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO*>& info,
                                                     std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                     VELMAR_DATABASE* database, bool force_west, bool test_mode,
                                                     uint32_t multiply) {
  VELMAR_CHECK(info.size() > 0, "info.size() > 0");
  // Either no INFO is numbered (list order, directions from the database)
  // or every one is (sequence order, directions as numbered).
  constexpr uint32_t UNNUMBERED = 1;
  constexpr uint32_t NUMBERED = 2;
  // 0 means no INFO has been seen yet; after that it holds the mode of the first INFO, which every
  // later one must match.
  uint32_t tracking_correctness = 0;
  std::vector<velmar::tracked_ptr<ADDRESS>> slots(info.size());
  for (size_t k = 0; k < info.size(); ++k) {
    const ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* i = info[k];
    VELMAR_CHECK(i != nullptr, "info[k] != nullptr");
    auto address = velmar::make_tracked<ADDRESS>(ZUL_COMMON_XML_ENUM_ADDRESS);
    address->attribute.xy_address.linear_index = i->attribute.xy_address.linear_index;
    address->attribute.xy_address.cnoc_x = i->attribute.xy_address.cnoc_x;
    address->attribute.xy_address.cnoc_y = i->attribute.xy_address.cnoc_y;
    const uint32_t sequence = i->attribute.group_sector_sequence;
    // 0xFFFFFFFF marks an INFO without a sequence number.
    if (sequence == 0xFFFFFFFF) {
      VELMAR_CHECK(tracking_correctness == 0 || tracking_correctness == UNNUMBERED,
                   "tracking_correctness == 0 || tracking_correctness == 1");
      tracking_correctness = UNNUMBERED;
      slots[k] = std::move(address);
      continue;
    }
    VELMAR_CHECK(tracking_correctness == 0 || tracking_correctness == NUMBERED,
                 "tracking_correctness == 0 || tracking_correctness == 2");
    tracking_correctness = NUMBERED;
    // Sequences below info.size() that never repeat (checked below) fill every slot exactly once.
    // For example, 3 INFOs numbered 2, 0, 1 land in slots 2, 0, 1.
    VELMAR_CHECK(sequence < info.size(), "(* i)->attribute.group_sector_sequence < DWORD(info.size())");
    VELMAR_CHECK(is_cnoc_direction(i->attribute.cnoc_dir),
                 "(* i)->attribute.cnoc_dir == ZUL_COMMON_XML_ENUM_WEST || (* i)->attribute.cnoc_dir == "
                 "ZUL_COMMON_XML_ENUM_EAST || (* i)->attribute.cnoc_dir == ZUL_COMMON_XML_ENUM_TEST_WEST || (* "
                 "i)->attribute.cnoc_dir == ZUL_COMMON_XML_ENUM_TEST_EAST");
    VELMAR_CHECK(slots[sequence] == nullptr, "addresses[(* i)->attribute.group_sector_sequence] == nullptr");
    address->attribute.cnoc = i->attribute.cnoc_dir;
    slots[sequence] = std::move(address);
  }
  std::vector<ADDRESS*> addresses;
  // Every slot is non-null here, in either mode.
  for (auto& slot : slots) addresses.push_back(slot.get());
  // empty_address is false, so at least one address is required; the size check at the top
  // guarantees one.
  create_casting_action("SECTOR_LIST_ACTION", bitstream, database, addresses, false, force_west, test_mode, multiply);
}
