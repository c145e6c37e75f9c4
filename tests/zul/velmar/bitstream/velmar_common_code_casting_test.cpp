// The casting encoders: multicast actions from ADDRESS children or whole CNTs
// (less EXCEPT_ADDRESS sectors), the multicast filter, and sector lists from
// the INFO elements of a data group with their multiplier and sequence
// numbers; counts per direction, WEST first, address words in CNOC order.
//
// bk4 core sectors used here (grid x, y -> linear index, CNOC x, y; side):
//   (2, 0) -> 2, (40, 4) east    (0, 1) -> 4, (8, 12) west
//   (2, 1) -> 6, (40, 12) east   (1, 2) -> 9, (24, 20) west
#include "action_test_support.h"

namespace {

using namespace velmar_test;
using Casting = ZUL_COMMON_XML_FBGEN_ASSEMBLER_CASTING_ACTION;
using Info = ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO;

constexpr uint32_t MULTICAST = 19;
constexpr uint32_t MCAST_FILTER = 20;
constexpr uint32_t SECTOR_LIST = 28;

// Address word of CNOC (x, y).
constexpr uint32_t at(uint32_t cx, uint32_t cy) { return (cy << 6 | cx) << 20; }
// Two u16 counts as one little-endian word.
constexpr uint32_t counts(uint32_t first, uint32_t second) { return second << 16 | first; }

// A small braskel device: three core positions (the last the SDM), one AIB
// sector, and an IO grid whose grid order is not its CNOC order, with one
// position without a sector. Columns below 32 lie west of the SDM.
const std::string small_device =
    array_text("SECTOR", 3, 1, "1, 1, 0", "5, 5, 0, 0,  40, 5, 0, 0,  63, 63, 0, 0") +
    array_text("AIB", 1, 1, "0", "2, 30, 0, 1") +
    array_text("IO", 3, 2, "0, 0, 0, 0, 0, 0",
               "40, 2, 0, 1,  10, 1, 0, 1,  63, 63, 0, 1,  20, 1, 0, 1,  50, 0, 0, 1,  5, 2, 0, 1");

class CastingTest : public ActionTest {
 protected:
  void encode(Casting* action, VELMAR_DATABASE* database,
              ZUL_COMMON_XML_ENUM cnt_type = ZUL_COMMON_XML_ENUM_SECTOR) {
    VELMAR_COMMON_ACTION::create_casting_action(action, blocks, database, false, false, cnt_type, "caller.cpp", 7);
  }
  VELMAR_DATABASE* small() {
    if (!small_db) {
      use_device_database(temp_dir(), snippet_device(small_device));
      small_db = make_database("braskel", "d", "f_family");
    }
    return small_db.get();
  }
  // An INFO of a bk4 core sector, numbered when sequence is not -1.
  Info* info(uint32_t linear_index, uint32_t cnoc_x, uint32_t cnoc_y, uint32_t sequence = 0xFFFFFFFF,
             ZUL_COMMON_XML_ENUM dir = ZUL_COMMON_XML_ENUM__INVALID__) {
    auto* i = bare<Info>(ZUL_COMMON_XML_ENUM_INFO);
    i->attribute.xy_address.linear_index = linear_index;
    i->attribute.xy_address.cnoc_x = cnoc_x;
    i->attribute.xy_address.cnoc_y = cnoc_y;
    i->attribute.group_sector_sequence = sequence;
    i->attribute.cnoc_dir = dir;
    return i;
  }
  void TearDown() override {
    small_db.reset();
    ActionTest::TearDown();
  }
  std::unique_ptr<VELMAR_DATABASE> small_db;
};

TEST_F(CastingTest, MulticastAndFilterPayloads) {
  struct Case {
    std::string name;
    std::string xml;
    bool small_device;
    ZUL_COMMON_XML_ENUM cnt_type;
    Bytes expected;
  } cases[] = {
      // The east sector comes first in CNOC order, but WEST addresses lead.
      {"two addresses", "<MULTICAST_ACTION><ADDRESS x=\"2\" y=\"0\"/><ADDRESS x=\"0\" y=\"1\"/></MULTICAST_ACTION>",
       false, ZUL_COMMON_XML_ENUM_SECTOR, le({MULTICAST, 24, counts(1, 1), counts(0, 0), at(8, 12), at(40, 4)})},
      // A given direction is kept.
      {"direction given",
       "<MULTICAST_ACTION><ADDRESS x=\"2\" y=\"0\" cnoc=\"TEST_WEST\"/><ADDRESS cnoc_x=\"8\" cnoc_y=\"12\"/>"
       "</MULTICAST_ACTION>",
       false, ZUL_COMMON_XML_ENUM_SECTOR, le({MULTICAST, 24, counts(1, 0), counts(1, 0), at(8, 12), at(40, 4)})},
      // Every IO sector of the first IO CNT, in CNOC order; (63, 63) has no sector.
      {"whole IO CNT", "<MULTICAST_ACTION type=\"IO\"/>", true, ZUL_COMMON_XML_ENUM_SECTOR,
       le({MULTICAST, 36, counts(3, 2), counts(0, 0), at(10, 1), at(20, 1), at(5, 2), at(50, 0), at(40, 2)})},
      {"whole IO CNT less one", "<MULTICAST_ACTION type=\"IO\"><EXCEPT_ADDRESS x=\"1\" y=\"0\"/></MULTICAST_ACTION>",
       true, ZUL_COMMON_XML_ENUM_SECTOR,
       le({MULTICAST, 32, counts(2, 2), counts(0, 0), at(20, 1), at(5, 2), at(50, 0), at(40, 2)})},
      // Node names count as their CNT (LSM as SECTOR); the CNTs' sectors mix in CNOC order.
      {"SECTOR and IO", "<MULTICAST_ACTION type=\"LSM|IO\"/>", true, ZUL_COMMON_XML_ENUM_SECTOR,
       le({MULTICAST, 44, counts(4, 3), counts(0, 0), at(10, 1), at(20, 1), at(5, 2), at(5, 5), at(50, 0), at(40, 2),
           at(40, 5)})},
      // Neither a type text nor a caller's type: every CNT.
      {"every CNT", "<MULTICAST_ACTION/>", true, ZUL_COMMON_XML_ENUM__INVALID__,
       le({MULTICAST, 48, counts(5, 3), counts(0, 0), at(10, 1), at(20, 1), at(5, 2), at(5, 5), at(2, 30), at(50, 0),
           at(40, 2), at(40, 5)})},
      {"caller's type", "<MULTICAST_ACTION/>", true, ZUL_COMMON_XML_ENUM_TASKEL_CAL,
       le({MULTICAST, 20, counts(1, 0), counts(0, 0), at(2, 30)})},
      // Excepting every sector leaves an empty list, which is allowed then.
      {"all excepted", "<MULTICAST_ACTION type=\"AIB\"><EXCEPT_ADDRESS x=\"0\" y=\"0\"/></MULTICAST_ACTION>", true,
       ZUL_COMMON_XML_ENUM_SECTOR, le({MULTICAST, 16, 0, 0})},
      {"empty filter", "<MCAST_FILTER_ACTION/>", false, ZUL_COMMON_XML_ENUM_SECTOR, le({MCAST_FILTER, 16, 0, 0})},
      {"filter with an address", "<MCAST_FILTER_ACTION type=\"SECTOR\"><ADDRESS x=\"2\" y=\"1\"/></MCAST_FILTER_ACTION>",
       false, ZUL_COMMON_XML_ENUM__INVALID__, le({MCAST_FILTER, 20, counts(0, 1), counts(0, 0), at(40, 12)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* e = section_child_as<Casting>(c.xml, false);
    ASSERT_NE(e, nullptr);
    VELMAR_DATABASE* database = c.small_device ? small() : bk4();
    expect_one_block([&] { encode(e, database, c.cnt_type); }, c.expected);
  }
}

TEST_F(CastingTest, RefusedCastings) {
  struct Case {
    std::string name;
    std::string xml;
    ZUL_COMMON_XML_ENUM cnt_type;
    std::string error;
  } cases[] = {
      {"filter with except", "<MCAST_FILTER_ACTION><EXCEPT_ADDRESS x=\"0\" y=\"0\"/></MCAST_FILTER_ACTION>",
       ZUL_COMMON_XML_ENUM_SECTOR, "action->except_address.size() == 0"},
      {"address with except",
       "<MULTICAST_ACTION><ADDRESS x=\"0\" y=\"0\"/><EXCEPT_ADDRESS x=\"0\" y=\"0\"/></MULTICAST_ACTION>",
       ZUL_COMMON_XML_ENUM_SECTOR, "action->except_address.size() == 0"},
      // Addresses need one CNT: neither a type nor a caller's type names all five.
      {"addresses over every CNT", "<MULTICAST_ACTION><ADDRESS x=\"0\" y=\"0\"/></MULTICAST_ACTION>",
       ZUL_COMMON_XML_ENUM__INVALID__, "Invalid CNT (0x0000001F) at file caller.cpp line 7"},
      {"type the casting cannot take", "<MULTICAST_ACTION/>", ZUL_COMMON_XML_ENUM_ESRAM,
       "Unsupported FW CNT type at file caller.cpp line 7"},
      {"address in both forms", "<MULTICAST_ACTION><ADDRESS x=\"0\" y=\"0\" cnoc_x=\"8\"/></MULTICAST_ACTION>",
       ZUL_COMMON_XML_ENUM_SECTOR,
       "Invalid address input at file caller.cpp line 7: You must either define { \"x\", \"y\" } or { \"cnoc_x\", "
       "\"cnoc_y\" }"},
      // bk4 has no DIB: a multicast over it has nothing to address.
      {"CNT without sectors", "<MULTICAST_ACTION type=\"DIB\"/>", ZUL_COMMON_XML_ENUM_SECTOR,
       "addresses.size() || empty_address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* e = section_child_as<Casting>(c.xml, false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(internal_error_of([&] { encode(e, bk4(), c.cnt_type); }), c.error);
    EXPECT_TRUE(blocks.empty());
  }
  // A type text naming two kinds is no CNT name.
  auto* two = section_child_as<Casting>("<MULTICAST_ACTION type=\"SECTOR|IO\"><ADDRESS x=\"0\" y=\"0\"/></MULTICAST_ACTION>",
                                        false);
  EXPECT_NE(internal_error_of([&] { encode(two, bk4()); }), "");
  EXPECT_TRUE(blocks.empty());
}

TEST_F(CastingTest, SectorLists) {
  struct Case {
    std::string name;
    std::function<std::vector<Info*>()> infos;
    uint32_t multiply;
    Bytes expected;
  } cases[] = {
      // Unnumbered: list order within each direction, directions from the database.
      {"three unnumbered, doubled", [&] { return std::vector<Info*>{info(4, 8, 12), info(6, 40, 12), info(9, 24, 20)}; },
       2,
       le({SECTOR_LIST, 40, counts(4, 2), counts(0, 0), at(8, 12), at(8, 12), at(24, 20), at(24, 20), at(40, 12),
           at(40, 12)})},
      // Numbered 2, 0, 1: sequence order within each direction, directions as numbered.
      {"numbered",
       [&] {
         return std::vector<Info*>{info(4, 8, 12, 2, ZUL_COMMON_XML_ENUM_WEST),
                                   info(9, 24, 20, 0, ZUL_COMMON_XML_ENUM_WEST),
                                   info(6, 40, 12, 1, ZUL_COMMON_XML_ENUM_TEST_EAST)};
       },
       1, le({SECTOR_LIST, 28, counts(2, 0), counts(0, 1), at(24, 20), at(8, 12), at(40, 12)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto infos = c.infos();
    expect_one_block(
        [&] { VELMAR_COMMON_ACTION::create_sector_list_action(infos, blocks, bk4(), false, false, c.multiply); },
        c.expected);
  }
}

TEST_F(CastingTest, RefusedSectorLists) {
  const auto W = ZUL_COMMON_XML_ENUM_WEST;
  struct Case {
    std::string name;
    std::function<std::vector<Info*>()> infos;
    uint32_t multiply;
    std::string error;
  } cases[] = {
      {"repeated number", [&] { return std::vector<Info*>{info(4, 8, 12, 1, W), info(9, 24, 20, 1, W)}; }, 1,
       "addresses[(* i)->attribute.group_sector_sequence] == nullptr"},
      {"number equal to the count", [&] { return std::vector<Info*>{info(4, 8, 12, 0, W), info(9, 24, 20, 2, W)}; }, 1,
       "(* i)->attribute.group_sector_sequence < DWORD(info.size())"},
      {"unnumbered after numbered", [&] { return std::vector<Info*>{info(4, 8, 12, 0, W), info(9, 24, 20)}; }, 1,
       "tracking_correctness == 0 || tracking_correctness == 1"},
      {"numbered after unnumbered", [&] { return std::vector<Info*>{info(4, 8, 12), info(9, 24, 20, 0, W)}; }, 1,
       "tracking_correctness == 0 || tracking_correctness == 2"},
      {"numbered without direction", [&] { return std::vector<Info*>{info(4, 8, 12, 0)}; }, 1,
       "(* i)->attribute.cnoc_dir == ZUL_COMMON_XML_ENUM_WEST || (* i)->attribute.cnoc_dir == "
       "ZUL_COMMON_XML_ENUM_EAST || (* i)->attribute.cnoc_dir == ZUL_COMMON_XML_ENUM_TEST_WEST || (* "
       "i)->attribute.cnoc_dir == ZUL_COMMON_XML_ENUM_TEST_EAST"},
      {"no INFO", [&] { return std::vector<Info*>{}; }, 1, "info.size() > 0"},
      {"multiplier 0", [&] { return std::vector<Info*>{info(4, 8, 12)}; }, 0, "multiply > 0"},
      // The counts are 16 bits wide.
      {"count beyond 16 bits", [&] { return std::vector<Info*>{info(4, 8, 12), info(9, 24, 20)}; }, 0x8000,
       "SECTOR_LIST_ACTION: 2 addresses x 32768 in one direction do not fit its 16-bit count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto infos = c.infos();
    EXPECT_EQ(internal_error_of([&] {
                VELMAR_COMMON_ACTION::create_sector_list_action(infos, blocks, bk4(), false, false, c.multiply);
              }),
              c.error);
    EXPECT_TRUE(blocks.empty());
  }
}

TEST_F(CastingTest, MadeAddressesAreFreedAfterEncoding) {
  VELMAR_SETTING_MGR::set_memory_track(true);
  small();
  const size_t before = VELMAR_SETTING_MGR::get_mem_ptr_count();
  auto* e = section_child_as<Casting>("<MULTICAST_ACTION type=\"IO\"/>", false);
  encode(e, small());
  std::vector<Info*> infos = {info(0, 5, 5), info(1, 40, 5)};
  VELMAR_COMMON_ACTION::create_sector_list_action(infos, blocks, small(), false, false, 1);
  // Only the two action blocks stay registered.
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), before + 2);
  release_blocks();
  small_db.reset();
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
}

}  // namespace
