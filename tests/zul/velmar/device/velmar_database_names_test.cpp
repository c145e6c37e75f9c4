// Tests of the name questions of the sector database (also answered by the
// light database): sector-type names, design-image data names, tile firmware
// kinds, and the tile grid of a device PCF.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmar/device/velmar_database.h"
#include "velmar_database_test_support.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;

class DatabaseNamesTest : public velmar_test::VelmarTest {};

TEST_F(DatabaseNamesTest, SectorTypeNames) {
  // The CNT name is matched without regard to case, so "SECTOR", "sector" and "Sector" all reach
  // the same type list, but a node name such as LSM is not mapped to its CNT here.
  VELMAR_DATABASE braskel("braskel", "bk4", "sector");
  const struct {
    const char* cnt;
    uint32_t type;
    const char* name;
  } names[] = {{"SECTOR", 2, "f1"},         {"sector", 36, "rlprime_top"}, {"Sector", 0, "dummy"},
               {"SECTOR", 5, "ir"},         {"SECTOR", 12, "pr"},          {"aib", 4, "5"},
               {"DIB", 0, "1"}};
  // Each row gives a CNT, a type index and the expected name. The streamed CNT and index identify
  // a failing row.
  for (const auto& n : names) EXPECT_EQ(braskel.get_cnt_type_name(n.cnt, n.type), n.name) << n.cnt << n.type;
  // SECTOR type 36 exists ("rlprime_top" above), so 37 is the first index past the list. The
  // assertion compares the index with the type list of the active CNT.
  EXPECT_EQ(internal_error_of([&] { braskel.get_cnt_type_name("SECTOR", 37); }),
            "type < DWORD(M_MAP->at(m_active_cnt_info_index).type.size())");
  // The bound is per CNT: IO has no type 3 in braskel, so the same check fails.
  EXPECT_EQ(internal_error_of([&] { braskel.get_cnt_type_name("IO", 3); }),
            "type < DWORD(M_MAP->at(m_active_cnt_info_index).type.size())");
  // Names are not normalised here, and an empty name keeps the CNT selected
  // before: the last name asked (AIB after the refused IO index is IO still).
  EXPECT_EQ(internal_error_of([&] { braskel.get_cnt_type_name("LSM", 0); }), "cnt_iter != M_MAP->end()");
  // The "LSM" call failed at the lookup, so IO is still active and index 2 is read from IO's list.
  EXPECT_EQ(braskel.get_cnt_type_name("", 2), "3");
  // This makes AIB the active CNT, so the next empty-name calls read AIB's types.
  EXPECT_EQ(braskel.get_cnt_type_name("aib", 4), "5");
  // This is index 3 of AIB's list.
  EXPECT_EQ(braskel.get_cnt_type_name("", 3), "4");
  // AIB has index 4 ("5" above) but no index 5, so the active CNT's bound check fires.
  EXPECT_EQ(internal_error_of([&] { braskel.get_cnt_type_name("", 5); }),
            "type < DWORD(M_MAP->at(m_active_cnt_info_index).type.size())");
  // All of the name lookups above succeed while the database holds no sector records.
  EXPECT_EQ(braskel.get_sector_info_size(), 0u);

  // With an empty third argument the active CNT index starts at 0. An empty name then reads that
  // CNT, which gives the same "vfs" as asking for SECTOR.
  VELMAR_DATABASE herondale("herondale", "hd1", "");
  EXPECT_EQ(herondale.get_active_cnt_info_index(), 0u);
  EXPECT_EQ(herondale.get_cnt_type_name("", 6), "vfs");
  // Type 6 of AIB differs from type 6 of SECTOR, so the lookup is done per CNT.
  EXPECT_EQ(herondale.get_cnt_type_name("AIB", 6), "7");
  EXPECT_EQ(herondale.get_cnt_type_name("SECTOR", 6), "vfs");
  // Herondale has an ESRAM list but no DIB.
  EXPECT_EQ(herondale.get_cnt_type_name("ESRAM", 0), "1");
  EXPECT_EQ(internal_error_of([&] { herondale.get_cnt_type_name("DIB", 0); }), "cnt_iter != M_MAP->end()");

  // An upper-case initial selection works too. Cinderpeak has no AIB entry.
  VELMAR_DATABASE cinderpeak("cinderpeak", "cp1", "SECTOR");
  EXPECT_EQ(cinderpeak.get_cnt_type_name("", 1), "cbssm");
  EXPECT_EQ(cinderpeak.get_cnt_type_name("SECTOR", 1), "cbssm");
  EXPECT_EQ(internal_error_of([&] { cinderpeak.get_cnt_type_name("AIB", 0); }), "cnt_iter != M_MAP->end()");

  // The lower-case "io" selects index 2. A constructor name with no CNT entry fails inside the
  // constructor with the same lookup assertion.
  EXPECT_EQ(VELMAR_DATABASE("braskel", "bk4", "io").get_active_cnt_info_index(), 2u);
  EXPECT_EQ(internal_error_of([&] { VELMAR_DATABASE("braskel", "bk4", "lsm"); }), "cnt_iter != M_MAP->end()");
}

TEST_F(DatabaseNamesTest, DesignImageDataNames) {
  // The key is "cnt_<cnt>_data_<data>_x<x>_y<y>", and a negative x is printed with its sign.
  EXPECT_EQ(VELMAR_DATABASE::get_cnt_data_key("core", "cram", 3, 2), "cnt_core_data_cram_x3_y2");
  EXPECT_EQ(VELMAR_DATABASE::get_cnt_data_key("core", "cram", -1, 0), "cnt_core_data_cram_x-1_y0");

  // One address is reused for every case. Only x and y are set per row, so every other field stays
  // zero.
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS address{};
  const struct {
    const char* family;
    const char* cnt;
    const char* data;
    uint32_t x, y;
    const char* name;
  } cases[] = {
      {"braskel", "SECTOR", "CRAM", 3, 2, "cnt_core_data_cram_x3_y2"},
      {"braskel", "AIB", "TASKEL_CSR", 0, 1, "cnt_hssi_data_cff_x0_y1"},
      {"braskel", "IO", "IO_CSR", 2, 0, "cnt_io_data_cff_x2_y0"},
      {"herondale", "IO", "IO_CSR", 2, 0, "cnt_pio_data_cff_x2_y0"},
      {"HERONDALE", "io", "io_csr", 1, 0, "cnt_pio_data_cff_x1_y0"},
      {"cinderpeak", "IO", "IO_CSR", 0, 0, "cnt_io_data_cff_x0_y0"},
      {"braskel", "SECTOR", "BRAM", 1, 1, "cnt_core_data_bram_x1_y1"},  // the table is not split by family
      {"herondale", "SECTOR", "BBUS", 0, 0, "cnt_core_data_beadbus_x0_y0"},
      {"braskel", "SECTOR", "CRAM_HIPI", 0, 0, "cnt_core_data_hipi_x0_y0"},
      {"braskel", "AIB", "AIBAUX_REFCLK", 1, 2, "cnt_hssi_data_mmbus2_x1_y2"},
      {"braskel", "AIB", "AIB_CSR", 1, 2, "cnt_aib_data_cff_x1_y2"},
      {"braskel", "UIB", "UIB_BBUS", 1, 0, "cnt_uib_data_beadbus_x1_y0"},
      {"herondale", "ESRAM", "ESRAM_BBUS", 1, 0, "cnt_esram_data_beadbus_x1_y0"},
      {"braskel", "SECTOR", "CRAM", 0xFFFFFFFF, 0, "cnt_core_data_cram_x-1_y0"},
  };
  // The HERONDALE/io/io_csr row shows that family, CNT and data are matched without case. The
  // 0xFFFFFFFF row prints x as -1, which is the same signed form get_cnt_data_key gives for -1.
  for (const auto& c : cases) {
    address.x = c.x;
    address.y = c.y;
    EXPECT_EQ(VELMAR_DATABASE::convert_cnt_data_name_to_sof_data_name(c.family, c.cnt, c.data, address), c.name)
        << c.family << " " << c.cnt << " " << c.data;
  }
  // The family must be one of the three listed names exactly, and "braskel_family" is not one of
  // them. An empty CNT or data name is refused before any table lookup. An unknown pair is
  // reported in lower case as cnt+data.
  const struct {
    const char* family;
    const char* cnt;
    const char* data;
    const char* error;
  } failures[] = {
      {"braskel", "SECTOR", "UIB_CSR", "Unsupported CNT Data name sector+uib_csr to convert to SOF data name"},
      {"braskel_family", "SECTOR", "CRAM",
       "ZUL_COMMON::compare_strings(family, { \"braskel\", \"herondale\", \"cinderpeak\" })"},
      {"braskel", "", "CRAM", "!cnt_name.empty()"},
      {"braskel", "SECTOR", "", "!data_name.empty()"},
  };
  // internal_error_of returns the failed assertion text, which must match the row.
  for (const auto& f : failures) {
    EXPECT_EQ(internal_error_of([&] {
                VELMAR_DATABASE::convert_cnt_data_name_to_sof_data_name(f.family, f.cnt, f.data, address);
              }),
              f.error)
        << f.family << " " << f.cnt << " " << f.data;
  }
}

TEST_F(DatabaseNamesTest, FamilyVariantsAreReadInTriples) {
  // The list is read in triples of (family, SOF CNT name, SOF data name), keyed by family, so six
  // strings give two entries.
  VELMAR_DATABASE_FAMILY_VARIANT names("io", "cff", {"herondale", "pio", "cff", "cinderpeak", "cio", "csr"});
  // ASSERT stops the test here, so the at() calls below are never reached with a wrong map.
  ASSERT_EQ(names.family_variant.size(), 2u);
  EXPECT_EQ(names.family_variant.at("cinderpeak").sof_cnt_name, "cio");
  EXPECT_EQ(names.family_variant.at("cinderpeak").sof_data_name, "csr");
  // A list length that is not a multiple of three is refused first. After that, each field of a
  // triple must be non-empty, and the fields are checked in order.
  const struct {
    std::vector<std::string> list;
    const char* error;
  } failures[] = {
      {{"herondale", "pio"}, "(family_variant.size() % 3) == 0"},
      {{"", "pio", "cff"}, "family_variant[i].size()"},
      {{"herondale", "", "cff"}, "family_variant[i+1].size()"},
      {{"herondale", "pio", ""}, "family_variant[i+2].size()"},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(internal_error_of([&] { VELMAR_DATABASE_FAMILY_VARIANT("io", "cff", f.list); }), f.error);
  }
}

// A row with 10 and 7 expects the preset values untouched. For example, braskel "io" leaves them
// while braskel "IO" gives 2 and 96, so the kind is matched with case.
TEST_F(DatabaseNamesTest, TileFirmwareKinds) {
  const struct {
    const char* family;
    const char* kind;
    uint32_t code, size;
  } cases[] = {
      {"braskel", "IO", 2, 96},         {"herondale", "IO", 2, 120},     {"braskel", "DIB", 8, 64},
      {"herondale", "DIB", 10, 7},      {"braskel", "LSM", 0, 16},       {"braskel", "TASKEL3_SERDES", 7, 32},
      {"cinderpeak", "CBSSM", 9, 64},   {"cinderpeak", "LSM", 10, 7},    {"braskel", "io", 10, 7},
      {"herondale", "UIB", 5, 128},
  };
  for (const auto& c : cases) {
    // The device name and the CNT are the same for every row, so only family and kind vary.
    VELMAR_DATABASE db(c.family, "d", "");
    uint32_t code = 10;  // outputs of a kind the family lacks stay as preset
    uint32_t size = 7;
    db.get_taskel_firmware_codes(c.kind, code, size);
    EXPECT_EQ(code, c.code) << c.family << " " << c.kind;
    EXPECT_EQ(size, c.size) << c.family << " " << c.kind;
  }
}

// The bundled installation provides the device PCFs named below.
TEST_F(DatabaseNamesTest, TileGridOfADevicePcf) {
  velmar_test::use_bundled_installation();
  // The result is columns, rows, then columns × rows per-tile values. BK4 is 2 × 3 with six
  // values, hd1 is 2 × 2 with four, and bk_minichip is 1 × 1 with one. "BK4" and "bk4" both
  // resolve.
  EXPECT_EQ(VELMAR_DATABASE::get_pcf_die_grid("BK4", 54), (std::vector<uint32_t>{2, 3, 0, 0, 3, 6, 2, 1}));
  EXPECT_EQ(VELMAR_DATABASE::get_pcf_die_grid("hd1", 54), (std::vector<uint32_t>{2, 2, 2, 2, 4, 5}));
  EXPECT_EQ(VELMAR_DATABASE::get_pcf_die_grid("bk_minichip", 54), (std::vector<uint32_t>{1, 1, 0}));
  // A device without a tile grid, and parameters of another group.
  EXPECT_TRUE(VELMAR_DATABASE::get_pcf_die_grid("cp1", 54).empty());
  // Group 41 of bk4 yields two dimensions and twelve per-tile values.
  EXPECT_EQ(VELMAR_DATABASE::get_pcf_die_grid("bk4", 41).size(), 2u + 12u);
  // An unknown device fails at the PCF lookup. A family name finds a PCF that has no device_info.
  EXPECT_EQ(internal_error_of([] { VELMAR_DATABASE::get_pcf_die_grid("bk9", 54); }), "pcf_info != NULL");
  EXPECT_EQ(internal_error_of([] { VELMAR_DATABASE::get_pcf_die_grid("braskel_family", 54); }), "device_info != NULL");

  // Parameter 55 holds the two dimensions and parameter 56 the per-tile values, whose count must
  // equal their product. A zero dimension, a missing parameter, a wrong length, or constants whose
  // offsets are not 0, 1, 2… in order is each refused with its own assertion.
  const struct {
    const char* parameters;
    const char* error;
  } failures[] = {
      {"parameter { id: 55 group: 54 value: [2, 1] } parameter { id: 56 group: 54 value: [0] }",
       "parameter->get_length() == count"},
      {"parameter { id: 55 group: 54 value: [2, 1] }", "parameter != NULL"},
      {"parameter { id: 55 group: 54 value: [2, 1, 1] }", "parameter->get_length() == 2"},
      {"parameter { id: 55 group: 54 value: [0, 1] }", "parameter->get_const_value(0) > 0"},
      {"parameter { id: 55 group: 54 value: [1, 0] }", "parameter->get_const_value(1) > 0"},
      {"parameter { id: 55 group: 54 constant { offset: 1 value: 2 } constant { offset: 0 value: 1 } }",
       "parameter->get_const_offset(0) == 0"},
      {"parameter { id: 55 group: 54 value: [2, 1] }"
       " parameter { id: 56 group: 54 constant { offset: 0 value: 4 } constant { offset: 2 value: 4 } }",
       "parameter->get_const_offset(i) == i"},
      // 65536 x 65536 tiles do not wrap to an empty list.
      {"parameter { id: 55 group: 54 value: [65536, 65536] } parameter { id: 56 group: 54 }",
       "parameter->get_length() == count"},
  };
  // Each row replaces the device database with a single PCF "d" whose device_info holds the given
  // parameters.
  for (const auto& f : failures) {
    velmar_test::use_device_database(temp_dir(),
                                     std::string("npcf { name: \"d\" device_info { ") + f.parameters + " } }\n");
    // Asking for "D" reaches the PCF named "d".
    EXPECT_EQ(internal_error_of([] { VELMAR_DATABASE::get_pcf_die_grid("D", 54); }), f.error) << f.parameters;
  }
  // The group argument chooses which parameters are read: here both are in group 7. Constants
  // given with offsets 0 and 1 yield the same list as a value array would.
  velmar_test::use_device_database(
      temp_dir(), "npcf { name: \"d\" device_info { parameter { id: 55 group: 7 value: [1, 2] } "
                  "parameter { id: 56 group: 7 constant { offset: 0 value: 9 } constant { offset: 1 value: 8 } } } }\n");
  EXPECT_EQ(VELMAR_DATABASE::get_pcf_die_grid("d", 7), (std::vector<uint32_t>{1, 2, 9, 8}));
}

}  // namespace
