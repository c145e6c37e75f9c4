// The die check: the design's and the ordering part's die grids, tile
// conflicts as warnings, UIB differences refused, tile dies declared by the
// description, and the tile-die list of the device PCF.
#include <gtest/gtest.h>

#include "assembler_test_support.h"
#include "devdb_test_support.h"
#include "sof_reader_double.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::make_argument;
using velmar_test::make_element;
using velmar_test::TestAssembler;

class DieCheckTest : public velmar_test::VelmarTest {
 protected:
  // Each test runs against the bundled installation, whose device data supplies the bk4 and cp1
  // grids.
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
  }
  // The warnings recorded in the run's message list.
  static std::vector<std::string> warnings(const std::vector<VELMAR_MSG>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) {
      // Only messages of type 1 count as warnings.
      if (m.type == 1) out.push_back(m.text);
    }
    return out;
  }
};

// The tiles of BK4SAMPLE-F1 as its design's tile data names them, by grid position.
void give_bk4_tiles(velmar_test::SofReaderDouble& reader) {
  // The double reports no design options, so only its tile map describes the design.
  reader.has_options = false;
  // The map is keyed by (x, y) and covers all six places of the 2 x 3 grid.
  reader.tiles = {{{0, 0}, "Z1310A"}, {{1, 0}, "Z1310A"}, {{0, 1}, "Z1340A"},
                  {{1, 1}, "Z1370A"}, {{0, 2}, "Z1320A"}, {{1, 2}, "Z1330B"}};
}

TEST_F(DieCheckTest, FirmwareModeAndCinderpeakMakeNoGrid) {
  auto tree = velmar_test::make_bitstream_tree();
  {
    auto argument = make_argument("bk4");
    TestAssembler assembler(argument.get());
    // In firmware mode the check runs without any tree and leaves both grids unset.
    assembler.check_die_info_compatibility(nullptr, true);
    EXPECT_EQ(assembler.get_die_info(), nullptr);
    EXPECT_EQ(assembler.get_opn_die_info(), nullptr);
  }
  {
    auto argument = make_argument("cp1");
    TestAssembler assembler(argument.get());
    velmar_test::SofReaderDouble reader("CP1SAMPLE-C1");
    reader.has_options = false;
    assembler.set_sof_reader(&reader);
    // For the cp1 device no grid is built, but the device name is still taken from the reader.
    assembler.check_die_info_compatibility(tree.get(), false);
    EXPECT_EQ(assembler.get_die_info(), nullptr);
    EXPECT_EQ(assembler.get_device_name(), "CP1SAMPLE-C1");
    // The generator then receives no tile kinds.
    std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
    // With no grid, the generator is still created and a database is attached.
    assembler.create_generator(factory.get(), true);
    EXPECT_NE(assembler.get_database(), nullptr);
  }
  // Without exactly one bitstream element outside firmware mode the check refuses.
  auto argument = make_argument("bk4");
  TestAssembler assembler(argument.get());
  // A bare FBGEN element has no bitstream child, which breaks the exactly-one rule outside
  // firmware mode.
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN> empty(
      make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN>(ZUL_COMMON_XML_ENUM_FBGEN));
  EXPECT_EQ(internal_error_of([&] { assembler.check_die_info_compatibility(empty.get(), false); }),
            "fbgen->bitstream.size() == 1");
}

TEST_F(DieCheckTest, TileConflictsWarnAndTheRunGoesOn) {
  const struct {
    const char* tile_1_1;
    size_t warnings;
  } cases[] = {{"Z1370A", 0}, {"Z1340A", 2}};
  for (const auto& c : cases) {
    auto argument = make_argument("bk4");
    TestAssembler assembler(argument.get());
    std::vector<VELMAR_MSG> messages;
    assembler.set_messages(&messages);
    velmar_test::SofReaderDouble reader("BK4SAMPLE-F1");
    give_bk4_tiles(reader);
    reader.tiles[{1, 1}] = c.tile_1_1;
    assembler.set_sof_reader(&reader);
    auto tree = velmar_test::make_bitstream_tree();
    assembler.check_die_info_compatibility(tree.get(), false);
    ASSERT_NE(assembler.get_die_info(), nullptr);
    EXPECT_EQ(assembler.get_die_info_source(), 1u) << "the design's tile data filled the design grid";
    EXPECT_EQ(assembler.get_device_name(), "BK4SAMPLE-F1");
    const std::vector<std::string> got = warnings(messages);
    ASSERT_EQ(got.size(), c.warnings) << c.tile_1_1;
    if (c.warnings == 0) continue;
    // rfind at position 0 returning 0 means the text starts with this prefix; the types in between
    // are not fixed.
    EXPECT_EQ(got[0].rfind("Taskel x1y1 conflicts: SOF has type: ", 0), 0u) << got[0];
    EXPECT_NE(got[0].find(" and OPN has type: "), std::string::npos) << got[0];
    EXPECT_EQ(got[1],
              "Taskel info of the OPN might be updated, and does not match with information in the SOF, you are "
              "recommended to recompile SOF");
  }
}

TEST_F(DieCheckTest, OscillatorAndAsicFlagsOfTheDesignOptions) {
  const struct {
    bool options;
    bool has_clock;
    uint32_t clock;
    int asic_prototyping;  // -1: not given
    uint8_t intosc, asic;
    const char* error;
  } cases[] = {
      {false, false, 0, -1, VELMAR_BYTE_HAS_NOT_INITIALIZE, VELMAR_BYTE_HAS_NOT_INITIALIZE, ""},
      {true, true, 0, 1, VELMAR_BYTE_BOOLEAN_FALSE, VELMAR_BYTE_BOOLEAN_TRUE, ""},
      {true, true, 25000000, -1, VELMAR_BYTE_BOOLEAN_TRUE, VELMAR_BYTE_BOOLEAN_FALSE, ""},
      {true, true, 25000000, 0, VELMAR_BYTE_BOOLEAN_TRUE, VELMAR_BYTE_BOOLEAN_FALSE, ""},
      {true, false, 0, -1, 0, 0, "device.has_device_init_clock_hz()"},
  };
  for (const auto& c : cases) {
    auto argument = make_argument("cp1");
    TestAssembler assembler(argument.get());
    velmar_test::SofReaderDouble reader("CP1SAMPLE-C1");
    reader.has_options = c.options;
    PB::OPTIONS_DEVICE* device = reader.options.mutable_device();
    if (c.has_clock) device->set_device_init_clock_hz(c.clock);
    if (c.asic_prototyping >= 0) device->set_asic_prototyping(c.asic_prototyping == 1);
    assembler.set_sof_reader(&reader);
    auto tree = velmar_test::make_bitstream_tree();
    EXPECT_EQ(internal_error_of([&] { assembler.check_die_info_compatibility(tree.get(), false); }), c.error);
    // A refused case stops here, because the flags are read only after a successful check.
    if (*c.error != '\0') continue;
    EXPECT_EQ(assembler.get_intosc(), c.intosc) << c.clock;
    EXPECT_EQ(assembler.get_asic(), c.asic) << c.clock;
  }
}

TEST_F(DieCheckTest, GridComparison) {
  const std::string uib_text =
      "memcmp(&m_die_info->uib_die[x][y], &m_die_info_for_compatiable_id->uib_die[x][y], "
      "sizeof(VELMAR_UIB_DIE_INFO)) == 0";
  const struct {
    const char* name;
    uint32_t sof_mask, opn_mask, sof_type, opn_type;
    uint32_t uib_density;  // of the ordering part's UIB die (1, 0)
    size_t warnings;
    const char* error;
  } cases[] = {
      {"same grids", 975, 975, 1, 1, 0, 0, ""},
      {"zero masks are not compared", 0, 0, 1, 3, 0, 0, ""},
      {"one mask is enough to compare", 0, 975, 1, 3, 0, 2, ""},
      {"UIB dies that differ", 975, 975, 1, 1, 2, 0, uib_text.c_str()},
  };
  for (const auto& c : cases) {
    auto argument = make_argument("bk4");
    TestAssembler assembler(argument.get());
    std::vector<VELMAR_MSG> messages;
    assembler.set_messages(&messages);
    // Both grids start value-initialised to zero, so only the fields set below can differ between
    // them.
    assembler.m_die_info = new VELMAR_DIE_INFO();
    assembler.m_die_info_for_compatiable_id = new VELMAR_DIE_INFO();
    VELMAR_TASKEL_DIE_INFO& sof = assembler.m_die_info->taskel_die[0][2];
    VELMAR_TASKEL_DIE_INFO& opn = assembler.m_die_info_for_compatiable_id->taskel_die[0][2];
    sof.mask = c.sof_mask;
    opn.mask = c.opn_mask;
    sof.type = c.sof_type;
    opn.type = c.opn_type;
    // A UIB density of 0 keeps the UIB dies identical. A density of 2 makes the memcmp fail, and
    // that is an error, not a warning.
    assembler.m_die_info_for_compatiable_id->uib_die[1][0].density = c.uib_density;
    EXPECT_EQ(internal_error_of([&] { assembler.compare_die_grids(); }), c.error) << c.name;
    EXPECT_EQ(warnings(messages).size(), c.warnings) << c.name;
  }
}

// A TASKEL_CSR element of an IO section with one INFO per (x, y, tile code, extra attribute).
struct Declared {
  // An empty text in any of x, y or extra_name means the attribute is not written at all.
  const char* x;
  const char* y;
  const char* tile;
  const char* extra_name;
};

std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN> tree_declaring(const std::vector<Declared>& infos,
                                                                    ZUL_COMMON_XML_ENUM section_kind) {
  auto tree = velmar_test::make_bitstream_tree();
  // The section's kind decides whether its TASKEL_CSR infos declare tiles; the tree is attached
  // under the first bitstream element.
  auto* section = make_element(section_kind);
  auto* data = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA>(ZUL_COMMON_XML_ENUM_TASKEL_CSR);
  for (const Declared& d : infos) {
    auto* info = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO>(ZUL_COMMON_XML_ENUM_INFO);
    if (*d.x) info->write_attribute_string("x", d.x);
    if (*d.y) info->write_attribute_string("y", d.y);
    info->write_attribute_string("taskel_type", d.tile);
    // The extra attribute, such as cnoc_x, is written with the value "4". Its presence alone is
    // what the check rejects.
    if (*d.extra_name) info->write_attribute_string(d.extra_name, "4");
    data->add_child(info);
  }
  section->add_child(data);
  tree->bitstream.at(0)->add_child(section);
  return tree;
}

TEST_F(DieCheckTest, TileDiesDeclaredByTheDescription) {
  const std::string place =
      "info->attribute.xy_address.x < m_die_info->MAX_TASKEL_X && info->attribute.xy_address.y < "
      "m_die_info->MAX_TASKEL_Y";
  const struct {
    const char* name;
    std::vector<Declared> infos;
    ZUL_COMMON_XML_ENUM section;
    const char* error;
    uint32_t variant_1_0;  // of the design grid's tile (1, 0) afterwards
  } cases[] = {
      {"one declaration", {{"1", "0", "Z1340A", ""}}, ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, "", 13400},
      {"the same kind twice", {{"1", "0", "Z1340A", ""}, {"1", "0", "Z1340A", ""}},
       ZUL_COMMON_XML_ENUM_FPGA_MAIN_SECTION, "", 13400},
      {"another kind on a declared tile", {{"1", "0", "Z1340A", ""}, {"1", "0", "Z1310A", ""}},
       ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION,
       "m_die_info->taskel_die[info->attribute.xy_address.x][info->attribute.xy_address.y].type == type", 0},
      {"a kind of another revision", {{"1", "0", "Z1340A", ""}, {"1", "0", "Z1340B", ""}},
       ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION,
       "m_die_info->taskel_die[info->attribute.xy_address.x][info->attribute.xy_address.y].variant == variant", 0},
      {"outside the grid", {{"2", "0", "Z1340A", ""}}, ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, place.c_str(), 0},
      {"without y", {{"1", "", "Z1340A", ""}}, ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION,
       "!info->is_attribute_empty(\"x\") && !info->is_attribute_empty(\"y\")", 0},
      {"with a CNOC address", {{"1", "0", "Z1340A", "cnoc_x"}}, ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION,
       "info->is_attribute_empty(\"cnoc_x\") && info->is_attribute_empty(\"cnoc_y\")", 0},
      // ASIC sections do not declare tiles.
      {"in an ASIC section", {{"1", "0", "Z1340A", ""}}, ZUL_COMMON_XML_ENUM_ASIC_MAIN_SECTION, "", 13100},
  };
  for (const auto& c : cases) {
    auto argument = make_argument("bk4");
    TestAssembler assembler(argument.get());
    auto tree = tree_declaring(c.infos, c.section);
    EXPECT_EQ(internal_error_of([&] { assembler.check_die_info_compatibility(tree.get(), false); }), c.error)
        << c.name;
    if (*c.error != '\0') continue;
    const VELMAR_TASKEL_DIE_INFO& tile = assembler.get_die_info()->taskel_die[1][0];
    EXPECT_EQ(tile.variant, c.variant_1_0) << c.name;
    if (c.variant_1_0 == 13400) {
      EXPECT_EQ(tile.type, 5u) << c.name;
      EXPECT_EQ(tile.fbgen_type, 4u) << c.name;
      // Only the sum of state and compatibility is fixed, so how it splits between the two is left
      // open.
      EXPECT_EQ(tile.state + tile.compatibility, 2u) << c.name;
    }
  }
}

TEST_F(DieCheckTest, TileDieListOfTheDevice) {
  // The added bk9x device gives parameter 55 of group 54 the pair [3, 3] and parameter 56 nine
  // zeros.
  velmar_test::use_device_database(
      temp_dir(),
      "device { id: 190 name: \"BK9X\" family: \"braskel\" pcf: \"bk9x\" }\n"
      "npcf { name: \"bk9x\" device_info { parameter { id: 55 group: 54 value: [3, 3] }\n"
      "  parameter { id: 56 group: 54 value: [0, 0, 0, 0, 0, 0, 0, 0, 0] } } }\n",
      true);
  const struct {
    const char* device;
    const char* error;
  } cases[] = {
      {"bk4", ""},
      {"bk9x", "count > 0 && count <= 6"},
  };
  for (const auto& c : cases) {
    auto argument = make_argument(c.device);
    TestAssembler assembler(argument.get());
    // bk4's own data passes, while bk9x's list fails the tile-count check.
    EXPECT_EQ(internal_error_of([&] { assembler.get_taskel_pcf_info(); }), c.error) << c.device;
  }
  auto argument = make_argument("bk4");
  TestAssembler assembler(argument.get());
  // BK4: 2 x 3 tiles, as the device's parameter data lists them.
  const std::vector<uint32_t> list = assembler.get_taskel_pcf_info();
  // The list holds eight words and opens with the grid's 2 and 3. It must equal the group 54 grid
  // that the database returns for bk4.
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[0], 2u);
  EXPECT_EQ(list[1], 3u);
  EXPECT_EQ(list, VELMAR_DATABASE::get_pcf_die_grid("bk4", 54));
}

}  // namespace
