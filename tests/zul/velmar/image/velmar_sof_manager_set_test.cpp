// Tests of the labelled image set: registration checks, lookups, opening of
// image files with their device checks, the sector-table queries and the
// teardown.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "devdb_test_support.h"
#include "sof_manager_test_support.h"
#include "sofbuild.h"
#include "velmar/device/velmar_database.h"
#include "velmar/image/velmar_sof_manager.h"
#include "velmar/image/velmar_writeback_mgr.h"
#include "zul_npcf.h"
#include "zul_writeback.pb.h"

namespace {

using velmar_test::byte_section;
using velmar_test::internal_error_of;
using velmar_test::small_image;

class SofManagerSetTest : public velmar_test::SofManagerTest {};

TEST_F(SofManagerSetTest, ConstructorChecks) {
  // internal_error_of returns the text of the condition that failed inside the call, or an empty
  // string when the call finishes. Here the empty device PCF is refused before the XML name is
  // looked at.
  EXPECT_EQ(internal_error_of([] { VELMAR_SOF_MANAGER m("d.xml", "", false); }), "!m_device_pcf.empty()");
  // The extension check is case sensitive, so "d.XML" is refused even though a device PCF is
  // given.
  EXPECT_EQ(internal_error_of([] { VELMAR_SOF_MANAGER m("d.XML", "bk4", false); }),
            "gen_strcmp(ZUL_COMMON::get_extension(xml_input.c_str()), \".xml\") == "
            "0");
}

// Each case registers one definition on a fresh set. It expects either that exact error text or,
// when the error is empty, a single stored entry with the given flags.
TEST_F(SofManagerSetTest, DefinitionChecks) {
  struct definition_case {
    std::string label, value;
    bool equation;
    std::string error;
  };
  // The cases pin these rules: an @-term needs text after its colon ("@cram=pmsf:" fails,
  // "@cram=pmsf:cram" passes). "I AM PMSF" is accepted only as a .pmsf or .cpsf file. "I AM
  // WRITEBACK" is refused as a file definition. Other file labels need the lowercase ".sof"
  // extension. An empty label or an empty value is reported with both shown.
  const std::vector<definition_case> cases = {
      {"X", "@cram=pmsf:", true,
       "Missing operator '~', '|', '&' and/or '^' in sof operation "
       "\"@cram=pmsf:\""},
      {"X", "A", true, "Missing operator '~', '|', '&' and/or '^' in sof operation \"A\""},
      {"X", "@base=A+B+@cram=C", true,
       "Missing operator '~', '|', '&' and/or '^' in sof operation "
       "\"@base=A+B+@cram=C\""},
      {"X", "@cram=pmsf:cram", true, ""},
      {"X", "@regscan=writeback:regscan", true, ""},
      {"X", "@base=A + @cram_hipi=B", true, ""},
      {"X", "FULLCHIP_CRAM_DR1_SET", true, ""},
      {"X", "FULLCHIP_CRAM_DR0_SET:cram:cram_clear", true, ""},
      {"X", "A|B", true, ""},
      {"I AM PMSF", "A|B", true, "label != \"I AM PMSF\""},
      {"I AM PMSF", "a.sof", false, "label != \"I AM PMSF\" && label != \"I AM WRITEBACK\""},
      {"I AM WRITEBACK", "a.sof", false, "label != \"I AM PMSF\" && label != \"I AM WRITEBACK\""},
      {"I AM PMSF", "a.pmsf", false, ""},
      {"I AM PMSF", "a.cpsf", false, ""},
      {"I AM WRITEBACK", "a.pmsf", false, "label != \"I AM WRITEBACK\""},
      {"A", "a.SOF", false, "File a.SOF must have extension \".sof\""},
      {"A", "a.rbf", false, "File a.rbf must have extension \".sof\""},
      {"", "a.sof", false, "Label: , Value: a.sof"},
      {"A", "", true, "Label: A, Value: "},
  };
  for (const definition_case& c : cases) {
    SCOPED_TRACE(c.label + " = " + c.value);
    // A new set per case keeps a label accepted by one case from turning the next case into a
    // duplicate. This set is built with true as its third argument, and every accepted entry is
    // expected to carry swizzle_sof.
    VELMAR_SOF_MANAGER set("d.xml", "bk4", true);
    EXPECT_EQ(internal_error_of([&] { set.check_sof_definition(c.label, c.value, c.equation, nullptr, false, "o"); }),
              c.error);
    // Refused definitions leave nothing to inspect, so the entry checks apply only to accepted
    // cases.
    if (!c.error.empty()) continue;
    ASSERT_EQ(set.get_info_list().size(), 1u);
    const VELMAR_SOF_INFO* info = set.get_info_list().front();
    EXPECT_EQ(info->is_equation, c.equation);
    EXPECT_TRUE(info->swizzle_sof);
    EXPECT_EQ(info->output, "o");
    // Registering only records the definition; no image is opened or computed at this point.
    EXPECT_EQ(info->reader, nullptr);  // evaluated only on demand
  }
}

TEST_F(SofManagerSetTest, DuplicateLabels) {
  // A is registered as a file first, so the later equation under the same label is refused
  // whatever its kind.
  manager->check_sof_definition("A", "a.sof", false, nullptr, false, "");
  EXPECT_EQ(internal_error_of([&] { manager->check_sof_definition("A", "A|B", true, nullptr, false, ""); }),
            "Found duplicated SOF label A");

  // A separate set is used because the shared manager already holds A.
  VELMAR_SOF_MANAGER set("d.xml", "bk4", false);
  set.check_sof_definition("I AM WRITEBACK", "A|B", true, nullptr, false, "");
  // add_sof stores the writeback under the reserved label "I AM WRITEBACK", so an equation already
  // registered under it collides. This message quotes the label, unlike the equation path above.
  EXPECT_EQ(internal_error_of([&] { set.add_sof("bk4", "w.wbf", nullptr); }),
            "Found duplicated SOF label \"I AM WRITEBACK\"");
  // Without the duplicate the writeback is read; a file that cannot be read
  // leaves the set without an entry.
  VELMAR_SOF_MANAGER empty("d.xml", "bk4", false);
  // The exact read failure text comes from the reader, so only its presence is checked. The set
  // must stay empty afterwards.
  EXPECT_NE(internal_error_of([&] { empty.add_sof("bk4", temp_dir() + "missing.wbf", nullptr); }), "");
  EXPECT_TRUE(empty.get_info_list().empty());
}

TEST_F(SofManagerSetTest, WritebackEntryAndItsTerm) {
  // A cp1 writeback over the bundled geometry: registers 0 and 2 of sector x0
  // y0.
  PB::WRITEBACK wb;
  wb.set_device("CP1SAMPLE-C1");
  // Both registers fall in the one register-scan block of sector x0 y0, which is why the data list
  // below has a single entry.
  for (uint32_t location : {0x000u, 0x200u}) {
    auto* r = wb.add_register_();
    r->set_location(location);
    r->set_value(true);
  }
  VELMAR_SOF_MANAGER set("d.xml", "cp1", false);
  set.add_sof("cp1", make_writeback_pointer_name(&wb), nullptr);
  VELMAR_SOF_READER* writeback = set.get_writeback_reader();
  EXPECT_EQ(writeback->get_device_info()->metadata_info.device_name, "CP1SAMPLE-C1");
  ASSERT_EQ(writeback->get_data_list()->size(), 1u);
  const VELMAR_SOF_DATA* regscan = writeback->get_data("cnt_core_data_regscan_x0_y0", "regscan");
  ASSERT_NE(regscan, nullptr);
  EXPECT_EQ(regscan->cnt_name, "core");
  // The sector type of grid place x0 y0 (type 1), not the buffer's location byte.
  EXPECT_EQ(regscan->tile_type, VELMAR_DATABASE("cinderpeak", "cp1", "sector").get_cnt_type_name("", 1));
  EXPECT_EQ(regscan->x, 0);
  EXPECT_EQ(regscan->y, 0);
  // The block is 32 bytes. The two set registers show up as 0x01 in byte 0 and 0x02 in byte 14 (3
  // * 4 + 2).
  ASSERT_EQ(regscan->size, 32u);
  EXPECT_EQ(regscan->data[0], 0x01);
  EXPECT_EQ(regscan->data[3 * 4 + 2], 0x02);

  // The register-scan term moves the writeback's regscan blocks into its image.
  const std::vector<uint8_t> regscan_bytes = velmar_test::block_bytes(writeback, "regscan");
  ASSERT_FALSE(regscan_bytes.empty());
  set.check_sof_definition("R", "@regscan=writeback:regscan", true, nullptr, false, "");
  // get_label_reader evaluates the equation now, since check_sof_definition only recorded it.
  VELMAR_SOF_READER* term = set.get_label_reader("R");
  EXPECT_EQ(velmar_test::block_bytes(term, "regscan"), regscan_bytes);
  // The data is moved into the term's image rather than copied, so the writeback keeps no regscan
  // bytes afterwards.
  EXPECT_TRUE(velmar_test::block_bytes(writeback, "regscan").empty());
}

TEST_F(SofManagerSetTest, BundledWritebackFillsSectorsAcrossTheGrid) {
  // The bundled cp1 sample has buffers at x0 y0, x1 y1 (register scan), x2
  // y0 (TBLK) and x0 y1 (LUTRAM): each block carries its place and the
  // sector type of that place in the device's grid.
  VELMAR_SOF_MANAGER set("d.xml", "cp1", false);
  set.add_sof("cp1", velmar_test::bundled_root() + "/samples/cp1.wbftxt", nullptr);
  VELMAR_SOF_READER* writeback = set.get_writeback_reader();
  VELMAR_DATABASE names("cinderpeak", "cp1", "sector");
  const std::string core_type = names.get_cnt_type_name("", 1);
  // Each row is one expected block: its lookup key, data name, grid place, and column and row
  // geometry. Several rows share a key where one sector carries more than one named block.
  const struct {
    const char* key;
    const char* name;
    uint32_t x, y, col, row;
  } blocks[] = {
      {"cnt_core_data_regscan_x0_y0", "regscan", 0, 0, 32, 8},
      {"cnt_core_data_regscan_x1_y1", "regscan", 1, 1, 32, 8},
      {"cnt_core_data_eram_x2_y0", "eram", 2, 0, 80, 512},
      {"cnt_core_data_eram_x2_y0", "region_mask_eram", 2, 0, 80, 512},
      {"cnt_core_data_cram_x0_y1", "cram", 0, 1, 32, 8},
      {"cnt_core_data_cram_x0_y1", "cram_clear", 0, 1, 32, 8},
      {"cnt_core_data_cram_x0_y1", "region_mask_lutram", 0, 1, 32, 8},
  };
  // Matching the count to the table means the writeback holds no block beyond the ones listed.
  EXPECT_EQ(writeback->get_data_list()->size(), std::size(blocks));
  for (const auto& b : blocks) {
    SCOPED_TRACE(std::string(b.key) + " " + b.name);
    const VELMAR_SOF_DATA* data = writeback->get_data(b.key, b.name);
    ASSERT_NE(data, nullptr);
    // Every listed place expects the same sector type name, the one the database gives for type 1.
    EXPECT_EQ(data->tile_type, core_type);
    EXPECT_EQ(data->x, b.x);
    EXPECT_EQ(data->y, b.y);
    EXPECT_EQ(data->col, b.col);
    EXPECT_EQ(data->row, b.row);
  }
  // The writeback's CRAM and register-scan buffers have the geometry of the
  // sample image's sectors.
  VELMAR_SOF_READER image(velmar_test::bundled_root() + "/samples/cp1.sof", "cp1", "", false, false, false, 1,
                          nullptr);
  for (const char* kind : {"cram", "regscan"}) {
    SCOPED_TRACE(kind);
    uint32_t found = 0;
    // CRAM is looked up at x0 y1 and register scan at x0 y0, the places where the writeback holds
    // those kinds.
    const VELMAR_SOF_DATA* ours = writeback->get_data(std::string("cnt_core_data_") + kind +
                                                          (std::string(kind) == "cram" ? "_x0_y1" : "_x0_y0"),
                                                      kind);
    ASSERT_NE(ours, nullptr);
    // Every block of that kind in the image must share the writeback's geometry. found makes an
    // image without that kind fail instead of passing with nothing compared.
    for (const VELMAR_SOF_DATA* data : *image.get_data_list()) {
      if (data->data_name != kind) continue;
      ++found;
      EXPECT_EQ(data->col, ours->col);
      EXPECT_EQ(data->row, ours->row);
      EXPECT_EQ(data->size, ours->size);
    }
    EXPECT_GT(found, 0u);
  }
}

TEST_F(SofManagerSetTest, Lookups) {
  // With the allow-null flag set, an unknown label yields nullptr. Without it, the same lookup
  // raises.
  EXPECT_EQ(manager->get_sof_reader("A", true), nullptr);
  EXPECT_EQ(internal_error_of([&] { manager->get_sof_reader("A", false); }), "sof != NULL || allow_null_sof");
  // With no writeback registered, the lookup fails on the reserved label itself.
  EXPECT_EQ(internal_error_of([&] { manager->get_writeback_reader(); }),
            "Label I AM WRITEBACK cannot be found to complete the SOF operation");

  add_cram_sof("A", "0C");
  add_cram_sof("B", "0A");
  standalone();
  // Q is not registered, so the lookup falls back to the first defined image, A, and logs that
  // fallback.
  VELMAR_SOF_READER* first = manager->get_sof_reader("Q", false);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, manager->get_label_reader("A"));
  EXPECT_EQ(manager->get_sof_reader("B", false), manager->get_label_reader("B"));
  EXPECT_NE(first, manager->get_label_reader("B"));
  // An empty label is accepted here only because allow_empty is true. It also resolves to the
  // first entry and logs a second message.
  EXPECT_EQ(manager->find_sof_info("", true), manager->get_info_list().front());
  // Only the two fallback messages appear, in call order; the direct lookups of B add none.
  EXPECT_EQ(capture().texts(5),
            (std::vector<std::string>{"Cannot match SOF label Q in database, use the first defined "
                                      "SOF file",
                                      "SOF label is not specified, use the first defined SOF file"}));
  // get_label_reader has no fallback: an unknown label raises instead of picking the first image.
  EXPECT_EQ(internal_error_of([&] { manager->get_label_reader("Q"); }),
            "Label Q cannot be found to complete the SOF operation");
  EXPECT_EQ(internal_error_of([&] { manager->find_sof_info("", false); }), "label.size() || allow_empty");
}

TEST_F(SofManagerSetTest, OpeningChecksDeviceNames) {
  const std::string f1 = image("f1.sof", small_image(byte_section(1, "cram", "01")));
  const std::string s1 = image("s1.sof", small_image(byte_section(1, "cram", "01"), "BK4SAMPLE-S1"));
  // The first image opened fixes the device name that later images are compared against. The
  // tracked pointer owns the returned reader.
  velmar::tracked_ptr<VELMAR_SOF_READER> first(manager->open_sof_file(f1));
  EXPECT_EQ(first->get_device_info()->basic_info.device_pcf, "bk4");
  // s1.sof names BK4SAMPLE-S1, so it is refused against the BK4SAMPLE-F1 remembered from f1.sof.
  EXPECT_EQ(internal_error_of([&] { velmar::adopt_tracked(manager->open_sof_file(s1)); }),
            "Previous device name is \"BK4SAMPLE-F1\", current device name is "
            "\"BK4SAMPLE-S1\"");
  // A missing path is reported by name before any device comparison.
  EXPECT_EQ(internal_error_of([&] { velmar::adopt_tracked(manager->open_sof_file(temp_dir() + "none.sof")); }),
            "SOF file " + temp_dir() + "none.sof does not exist");

  // A set with another device PCF refuses the bk4 image. Remembered device names belong to each
  // set, since this set has opened nothing before.
  VELMAR_SOF_MANAGER other("d.xml", "bk4p", false);
  EXPECT_EQ(internal_error_of([&] { velmar::adopt_tracked(other.open_sof_file(f1)); }),
            "Device you specify \"bk4p\" does not match the SOF (" + f1 + ") device PCF \"bk4\"");
}

TEST_F(SofManagerSetTest, ImageErrorIsKept) {
  // An image error stays in the reader: the request goes on and the device
  // checks are skipped.
  const std::string faulty = image("faulty.sof", small_image(byte_section(1, "cram", "01"), "BK4SAMPLE-S1",
                                                             "vsection { pr_options { prpof_id { rid: 1 } } }"));
  velmar::tracked_ptr<VELMAR_SOF_READER> kept;
  // Opening the faulty image raises nothing: its problem is kept in the reader's error_info
  // instead.
  EXPECT_EQ(internal_error_of([&] { kept.reset(manager->open_sof_file(faulty)); }), "");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->get_device_info()->error_info.msg, "PRPOF ID Option exist but information is missing at ID index #0");
  // The faulty image set no device name: a sound image of another part still
  // opens.
  velmar::tracked_ptr<VELMAR_SOF_READER> sound(
      manager->open_sof_file(image("f1.sof", small_image(byte_section(1, "cram", "01")))));
  EXPECT_FALSE(sound->get_device_info()->error_info.has_error());
}

TEST_F(SofManagerSetTest, SectorCountsMarkPlacesWithoutSector) {
  uint32_t xcount = 0;
  uint32_t ycount = 0;
  // There is one value per grid place, so the 4 by 3 grid gives 12 entries. The last place is
  // 0xFFFFFFFF, the mark for a place without a sector.
  EXPECT_EQ(manager->get_sector_counts(xcount, ycount),
            (std::vector<uint32_t>{1, 2, 2, 1, 3, 9, 5, 12, 2, 2, 1, 0xFFFFFFFF}));
  EXPECT_EQ(xcount, 4u);
  EXPECT_EQ(ycount, 3u);

  // A place with CNOC column 63 has no sector whatever its type; a grid that
  // the CNOC list does not cover is refused.
  velmar_test::use_device_database(temp_dir(),
                                   "npcf { name: \"tiny\" device_info {"
                                   " parameter { id: 55 group: 41 value: [2, 1] } parameter { id: 56 group: "
                                   "41 value: [4, 7] }"
                                   " argument { id: 30 group: 41 width: 4 value: [63, 2, 0, 1,  5, 2, 0, 1] "
                                   "} } }\n"
                                   "npcf { name: \"short\" device_info {"
                                   " parameter { id: 55 group: 41 value: [2, 1] } parameter { id: 56 group: "
                                   "41 value: [4, 7] }"
                                   " argument { id: 30 group: 41 width: 4 value: [1, 2, 0, 1] } } }\n"
                                   "npcf { name: \"wide\" device_info { parameter { id: 55 group: 41 value: "
                                   "[256, 1] } } }\n",
                                   true);
  VELMAR_SOF_MANAGER tiny("d.xml", "tiny", false);
  // tiny has two places with four values each. The first place, starting with 63, is marked
  // 0xFFFFFFFF.
  EXPECT_EQ(tiny.get_sector_counts(xcount, ycount), (std::vector<uint32_t>{0xFFFFFFFF, 7}));
  VELMAR_SOF_MANAGER shorter("d.xml", "short", false);
  // short lists one place's four values for a two-place grid, so the list size does not match
  // xcount * ycount.
  EXPECT_EQ(internal_error_of([&] { shorter.get_sector_counts(xcount, ycount); }),
            "temp >= 4 && DWORD(list.size()) == (xcount * ycount)");
  VELMAR_SOF_MANAGER wide("d.xml", "wide", false);
  // An xcount of 256 is one past the accepted range of 1 to 255.
  EXPECT_EQ(internal_error_of([&] { wide.get_sector_counts(xcount, ycount); }),
            "xcount > 0 && xcount < 256 && ycount > 0 && ycount < 256");
  // A device PCF missing from the database has no device info to read the grid from.
  VELMAR_SOF_MANAGER unknown("d.xml", "nosuch", false);
  EXPECT_EQ(internal_error_of([&] { unknown.get_sector_counts(xcount, ycount); }),
            "pcf_info != NULL && pcf_info->get_device_info() != NULL");
}

// A sector table text with selector 37.
std::string sector_table(uint32_t frames, uint32_t bits, uint32_t dr0, uint32_t dr1, uint32_t map_width) {
  // The map lists 0 to map_width - 1 in order, an identity bit map.
  std::string map;
  for (uint32_t j = 0; j < map_width; ++j) map += (j ? ", " : "") + std::to_string(j);
  // The table is built from four items in group 37: frame count (parameter 5), bits per frame
  // (parameter 6), the dr0/dr1 pair (parameter 20), and the bit map (argument 8, map_width wide).
  return "name: \"t\" device_info { parameter { id: 5 group: 37 value: " + std::to_string(frames) +
         " } parameter { id: 6 group: 37 value: " + std::to_string(bits) + " } parameter { id: 20 group: 37 value: [" +
         std::to_string(dr0) + ", " + std::to_string(dr1) +
         "] } argument { id: 8 group: 37 width: " + std::to_string(map_width) + " value: [" + map + "] } }\n";
}

TEST_F(SofManagerSetTest, DataRegisterGeometryChecks) {
  // The device database starts empty, and each case writes its own herondale table for sector name
  // "fs".
  velmar_test::use_device_database(temp_dir(), "", true);
  std::filesystem::create_directories(temp_dir() + "programmer");
  struct mask_case {
    uint32_t frames, bits, dr0, dr1, map_width;
    std::string error;
  };
  // The first case meets every rule: 64 bits split into 32 + 32, both multiples of 32, with a
  // 64-wide map. Each later case breaks one rule in turn: dr0 48, 48 bits per frame, zero frames,
  // zero dr1, 32 + 64 not equal to 64, and a 32-wide map for 64 bits.
  const std::vector<mask_case> cases = {
      {2, 64, 32, 32, 64, ""},
      {2, 64, 48, 16, 64, "(dr0 % 32) == 0"},
      {2, 48, 32, 16, 48, "(frame_bit % 32) == 0"},
      {0, 64, 32, 32, 64, "frame_count != 0 && frame_bit != 0"},
      {2, 64, 64, 0, 64, "dr0 != 0 && dr1 != 0"},
      {2, 64, 32, 64, 64, "(dr0 + dr1) == frame_bit"},
      {2, 64, 32, 32, 32, "temp == frame_bit && DWORD(list.size()) == 1"},
  };
  for (const mask_case& c : cases) {
    SCOPED_TRACE(c.error);
    // The same file is overwritten for every case, so each read sees only that case's table.
    std::ofstream(temp_dir() + "programmer/hd_sector_fs.voq")
        << sector_table(c.frames, c.bits, c.dr0, c.dr1, c.map_width);
    uint32_t frames = 0, bits = 0, dr0 = 0, dr1 = 0;
    velmar::tracked_ptr<uint32_t[]> map;
    EXPECT_EQ(internal_error_of([&] { map = manager->get_cram_dr_masks("herondale", "fs", frames, bits, dr0, dr1); }),
              c.error);
    if (!c.error.empty()) continue;
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(dr0, c.dr0);
    EXPECT_EQ(dr1, c.dr1);
    // With the identity map built by sector_table, entry 63 holds 63.
    EXPECT_EQ(map[63], 63u);
  }
  uint32_t frames = 0, bits = 0, dr0 = 0, dr1 = 0;
  // cinderpeak is refused by family before any table is read. For braskel no "cl" table exists in
  // the temporary database, so no table info is found.
  EXPECT_EQ(internal_error_of([&] { manager->get_cram_dr_masks("cinderpeak", "cbssm", frames, bits, dr0, dr1); }),
            "Unsupported family cinderpeak");
  EXPECT_EQ(internal_error_of([&] { manager->get_cram_dr_masks("braskel", "cl", frames, bits, dr0, dr1); }),
            "pcf_info != NULL");
}

// The bundled sector tables: every sector type of the bundled devices has a
// coherent table: its bit map is a permutation of the frame bits, and its
// swizzle list touches only bits inside a row.
TEST_F(SofManagerSetTest, BundledSectorTablesAreCoherent) {
  const std::vector<std::pair<std::string, std::string>> devices = {
      {"bk6", "braskel"}, {"bk4", "braskel"}, {"hd1", "herondale"}};
  // Highest bit a swizzle type touches above its entry's offset.
  const uint32_t reach[6] = {6, 34, 61, 0, 57, 7};
  for (const auto& [device, family] : devices) {
    VELMAR_SOF_MANAGER set("d.xml", device, false);
    VELMAR_DATABASE database(family, device, "sector");
    uint32_t xcount = 0, ycount = 0;
    // Sorting and removing duplicates leaves each sector type once. pop_back then drops the
    // largest value, which is expected to be the 0xFFFFFFFF mark for a place without a sector.
    std::vector<uint32_t> types = set.get_sector_counts(xcount, ycount);
    std::sort(types.begin(), types.end());
    types.erase(std::unique(types.begin(), types.end()), types.end());
    types.pop_back();  // the place without a sector
    for (uint32_t type : types) {
      const std::string name = database.get_cnt_type_name("", type);
      SCOPED_TRACE(device + " " + name);
      uint32_t frames = 0, bits = 0, dr0 = 0, dr1 = 0;
      velmar::tracked_ptr<uint32_t[]> map = set.get_cram_dr_masks(family, name, frames, bits, dr0, dr1);
      // The map holds bits entries. Sorted, it equals 0 to bits - 1 exactly when each frame bit
      // appears once.
      std::vector<uint32_t> sorted(map.get(), map.get() + bits);
      std::sort(sorted.begin(), sorted.end());
      std::vector<uint32_t> expected(bits);
      std::iota(expected.begin(), expected.end(), 0u);
      EXPECT_EQ(sorted, expected);

      // The file name follows the same pattern as the test table above: a family prefix,
      // "_sector_", the sector type name, then ".voq".
      const std::string path =
          ZUL_COMMON::zul_get_common_programmer() + (family == "braskel" ? "bk" : "hd") + "_sector_" + name + ".voq";
      std::unique_ptr<NPCF_INFO> table(NPCF_DATA_SERVER::get_npcf_info(path, true));
      ASSERT_NE(table, nullptr);
      std::vector<std::vector<uint32_t>> swizzle;
      // The swizzle list is argument 32 of group 37. The asserted 2 goes with entries read as an
      // offset at [0] and a swizzle type at [1].
      ASSERT_EQ(
          NPCF_MANAGER::get_uint_arg_list(
              NPCF_MANAGER::search_argument_from_list(32, table->get_device_info()->get_argument_list(), 37), swizzle),
          2u);
      for (const std::vector<uint32_t>& entry : swizzle) {
        // The type indexes reach[], so it must be at most 5. The highest bit it touches must then
        // stay below bits.
        ASSERT_LE(entry[1], 5u);
        EXPECT_LT(entry[0] + reach[entry[1]], bits);
      }
    }
  }
}

TEST_F(SofManagerSetTest, ClearEvaluatesOutputsBeforeWriting) {
  // The writer's bk4 template is made to match the small images.
  velmar_test::use_device_database(temp_dir(), "", true);
  // The template gives a 2 by 1 core grid with one 8-bit cram row per sector, matching the small
  // images. build_template returns an empty string on success.
  ASSERT_EQ(sofbuild::build_template("device_name: \"BK4\" grid { cnt_name: \"core\" x_count: 2 y_count: "
                                     "1 "
                                     "section { id: 1 data_name: \"cram\" rows: 1 bits_per_row: 8 } }",
                                     temp_dir() + "devdb/14nm/bk4/sof_meta.pb"),
            "");
  add_cram_sof("A", "0C");
  // X gets an output path but stays unevaluated until something asks for it.
  manager->check_sof_definition("X", "A|A", true, nullptr, false, temp_dir() + "x.sof");
  standalone();
  // The entry is evaluated first, then written; the image reads back with its
  // data.
  manager->write_outputs();
  ASSERT_EQ(manager->get_info_list().size(), 2u);
  EXPECT_NE(manager->get_info_list().back()->reader, nullptr);
  EXPECT_EQ(capture().texts(5), std::vector<std::string>{"Evaluate SOF Label X because SOF need to be outputted"});
  VELMAR_SOF_READER written(temp_dir() + "x.sof", "", "", false, false, false, 1, nullptr);
  EXPECT_EQ(written.get_device_info()->metadata_info.device_name, "BK4SAMPLE-F1");
  // A|A equals A, so each of the two sectors holds 0x0C.
  EXPECT_EQ(velmar_test::block_bytes(&written, "cram"), std::vector<uint8_t>(2, 0x0C));
  manager->clear();
  EXPECT_TRUE(manager->get_info_list().empty());
}

TEST_F(SofManagerSetTest, FaultyImagesAreNotWrittenOut) {
  // An image whose label nobody asked for is read only to be written out; an
  // error it recorded has no other way to surface, so no debug image is made
  // of it.
  velmar_test::use_device_database(temp_dir(), "", true);
  ASSERT_EQ(sofbuild::build_template("device_name: \"BK4\" grid { cnt_name: \"core\" x_count: 2 y_count: 1 "
                                     "section { id: 1 data_name: \"cram\" rows: 1 bits_per_row: 8 } }",
                                     temp_dir() + "devdb/14nm/bk4/sof_meta.pb"),
            "");
  const std::string faulty = image("f.sof", small_image(byte_section(1, "cram", "0A"), "BK4SAMPLE-F1",
                                                         "vsection { pr_options { prpof_id { rid: 1 } } }"));
  // F is a file entry with an output that no lookup has requested, so write_outputs is the first
  // to read it.
  manager->check_sof_definition("F", faulty, false, nullptr, false, temp_dir() + "out.sof");
  // The recorded image error is raised with the file name in front, instead of staying silent
  // inside the reader.
  EXPECT_EQ(internal_error_of([&] { manager->write_outputs(); }),
            "File " + faulty + " is incomplete - PRPOF ID Option exist but information is missing at ID index #0");
  // The raise happens before writing, so no output file is left behind.
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "out.sof"));
}

TEST_F(SofManagerSetTest, DestructorsOnlyFree) {
  // An evaluated entry with an output is freed without a write being tried:
  // a destructor that wrote would raise here, during the set's destruction.
  add_cram_sof("A", "0C");
  manager->check_sof_definition("X", "A|A", true, nullptr, false, temp_dir() + "x.sof");
  // Evaluating X gives the entry a reader, so destruction meets an entry with both a reader and an
  // output path.
  ASSERT_NE(manager->get_sof_reader("X", false), nullptr);
  // Resetting destroys the set. Any write attempted there would raise and make this text
  // non-empty.
  EXPECT_EQ(internal_error_of([&] { manager.reset(); }), "");
}

TEST_F(SofManagerSetTest, CpsfThenSof) {
  // A CPSF names its part as the device PCF; the next SOF has its device PCF
  // checked instead of the device name, and its device name is taken.
  const std::string cpsf = image("c.cpsf", small_image(byte_section(1, "cram", "01"), "bk4"));
  // This CPSF carries "bk4" as its part naming, which equals the manager's device PCF, so it opens
  // cleanly.
  velmar::tracked_ptr<VELMAR_SOF_READER> first(manager->open_sof_file(cpsf));
  EXPECT_FALSE(first->get_device_info()->error_info.has_error()) << first->get_device_info()->error_info.msg;
  // The SOF after the CPSF is accepted, and its device name BK4SAMPLE-F1 becomes the one
  // remembered.
  velmar::tracked_ptr<VELMAR_SOF_READER> sof(
      manager->open_sof_file(image("f1.sof", small_image(byte_section(1, "cram", "01")))));
  // Because F1 was remembered from the SOF, the S1 image is refused just as on a set that opened
  // no CPSF.
  EXPECT_EQ(internal_error_of([&] {
              velmar::adopt_tracked(
                  manager->open_sof_file(image("s1.sof", small_image(byte_section(1, "cram", "01"), "BK4SAMPLE-S1"))));
            }),
            "Previous device name is \"BK4SAMPLE-F1\", current device name is "
            "\"BK4SAMPLE-S1\"");

  // This CPSF carries the default device name instead of the PCF, which a CPSF is not allowed to
  // do.
  const std::string part_named = image("p.cpsf", small_image(byte_section(1, "cram", "01")));
  VELMAR_SOF_MANAGER set("d.xml", "bk4", false);
  EXPECT_EQ(internal_error_of([&] { velmar::adopt_tracked(set.open_sof_file(part_named)); }),
            "CPSF (" + part_named +
                ") should have part naming same as device PCF \"bk4\", but "
                "found \"BK4SAMPLE-F1\"");
}

}  // namespace
