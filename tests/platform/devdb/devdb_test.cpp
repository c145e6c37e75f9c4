// Tests of the device-database loader: the bundled database, its agreement
// with the parts list and the tile enumeration, merging of files, reloading,
// and the refusal of malformed or inconsistent files with file and line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "devdb.h"
#include "devdb_test_support.h"
#include "velmar_test_support.h"
#include "wux_gen.h"
#include "zul_common_xml_export.h"

namespace {

class DevdbTest : public velmar_test::VelmarTest {};

// Reads the file in binary mode through rdbuf, so line ends are compared byte for byte. A file
// that cannot be opened yields an empty string, which makes the comparison fail rather than throw.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(DevdbTest, BundledDatabaseLoadsAndAnswersLookupsIgnoringCase) {
  velmar_test::use_bundled_installation();
  auto db = devdb::get();
  ASSERT_NE(db->find_part("bk4sample-f1"), nullptr);
  EXPECT_EQ(db->find_part("bk4sample-f1")->part->id(), 10u);
  ASSERT_NE(db->device_by_pcf("BK4"), nullptr);
  EXPECT_EQ(db->device_by_pcf("BK4")->name(), "BK4");
  EXPECT_EQ(db->find_part_by_package("BK4SAMPLE-F1")->part->name(), "BK4SAMPLE-F1");
  EXPECT_EQ(db->find_part_by_zul_name("bk4samplef1es")->part->name(), "BK4SAMPLE-F1-ES");
  EXPECT_TRUE(db->is_generic_part("bk_generic"));
  // A generic part answers is_generic_part, but it has no part entry, so find_part finds nothing
  // for it.
  EXPECT_EQ(db->find_part("BK_GENERIC"), nullptr);
  EXPECT_EQ(db->find_npcf("BRASKEL_FAMILY")->name(), "braskel_family");
  // A part inherits the dies of its device and overrides some.
  const devdb::PartEntry* soc = db->find_part("BK4SAMPLE-S1");
  EXPECT_EQ(soc->dies.at(6), 13u);  // CORE: the part's own core die
  EXPECT_EQ(soc->dies.at(4), 36u);  // HSSI_2_0: the device's tile
  // Every device has its NPCF and every family its family NPCF.
  for (const auto& device : db->data().device()) {
    EXPECT_NE(db->find_npcf(device.pcf()), nullptr) << device.name();
    // family_of takes a device entry, and the NPCF looked up is that family's family_pcf, not the
    // device's own pcf.
    EXPECT_NE(db->find_npcf(db->family_of(device)->family_pcf()), nullptr) << device.name();
  }
}

TEST_F(DevdbTest, TileDieTypesCarryTheTilePartCodesOfTheDescriptionEnumeration) {
  velmar_test::use_bundled_installation();
  auto db = devdb::get();
  std::set<std::string> codes;
  for (const auto& type : db->data().die_type()) {
    if (type.has_tile()) codes.insert(type.tile().part_code());
  }
  // The set drops repeated codes, so 16 counts distinct tile part codes. The loop below then
  // requires each name in the enumeration range from Z1310A to Z1340B to be one of them.
  EXPECT_EQ(codes.size(), 16u);
  for (unsigned v = ZUL_COMMON_XML_ENUM_Z1310A; v <= ZUL_COMMON_XML_ENUM_Z1340B; ++v) {
    EXPECT_EQ(codes.count(xml_enum_names[v]), 1u) << xml_enum_names[v];
  }
  // The variant is the code's four digits x 10 + the revision index.
  for (const auto& type : db->data().die_type()) {
    if (!type.has_tile()) continue;
    const std::string& code = type.tile().part_code();
    // Characters 1 to 4 of the code are read as a number and the letter at index 5 counts from
    // 'A'. A code shaped like X1234C would give 1234 x 10 + 2 = 12342.
    EXPECT_EQ(type.tile().variant(), std::stoul(code.substr(1, 4)) * 10 + static_cast<unsigned>(code[5] - 'A'))
        << code;
  }
}

TEST_F(DevdbTest, BundledPartsListIsTheOneMadeFromTheDatabase) {
  // Loads the bundled devdb folder by its path, without selecting an installation first. The
  // message names the script that remakes the parts list when the two differ.
  auto db = devdb::load_folder(velmar_test::bundled_root() + "/devdb");
  EXPECT_EQ(read_file(velmar_test::bundled_root() + "/bin/zul_parts.txt"), devdb::format_parts_list(*db))
      << "run scripts/make-zul-parts";
}

// Found with the device-database fuzz target: lines were cut at 511
// characters, so a long part name lost its line's end and the next part ran
// into it.
TEST_F(DevdbTest, PartsListLinesAreWholeWhateverTheNameLength) {
  // 600 characters is longer than the 511 at which lines used to be cut.
  const std::string name(600, 'P');
  auto db = devdb::parse_text("family { name: \"f\" family_pcf: \"f_family\" }\n"
                              "device { id: 1 name: \"D\" family: \"f\" pcf: \"d\" jtag_id: 0x12 jtag_mask: 0xFF }\n"
                              "part { id: 5 name: \"" + name + "\" device: \"D\" }\n"
                              "part { id: 6 name: \"Q\" device: \"D\" opn_enum: 9 }\n",
                              "long names");
  const std::string list = devdb::format_parts_list(*db);
  // The long name overruns the name column, yet the fields still follow it. The device pcf is
  // joined to the family PCF as d:f_family, and the JTAG id and mask are printed as eight hex
  // digits.
  const std::string first = name + "    1     5 0 0 0 d:f_family                       0 0 0 0 1 0x00000012 0x000000FF\n";
  const std::string second =
      "Q                           1     6 0 0 0 d:f_family                       9 0 0 0 1 0x00000012 0x000000FF\n";
  // The list may hold more before these two part lines, so only a tail as long as both lines
  // together is compared.
  EXPECT_EQ(list.substr(list.size() - first.size() - second.size()), first + second);
}

TEST_F(DevdbTest, FilesAreMergedAndReferencesCrossFiles) {
  write_file("devdb/a.textproto", "family { name: \"braskel\" family_pcf: \"braskel_family\" }\n"
                                  "device { id: 7 name: \"D7\" family: \"braskel\" pcf: \"d7\" }\n");
  // The part sits in a subfolder and names D7, which only a.textproto defines. Loading therefore
  // searches subfolders and resolves references across files.
  write_file("devdb/sub/b.textproto", "part { id: 2 name: \"P2\" device: \"D7\" }\n");
  gen_set_installation_root(temp_dir());
  auto db = devdb::get();
  ASSERT_NE(db->find_part("P2"), nullptr);
  EXPECT_EQ(db->find_part("P2")->device, 7u);
  // temp_dir() ends in a separator, so the folder is temp_dir() plus "devdb", with no trailing
  // separator.
  EXPECT_EQ(db->folder(), temp_dir() + "devdb");
}

TEST_F(DevdbTest, DatabaseIsKeptUntilTheFolderChangesOrItIsReset) {
  velmar_test::use_device_database(temp_dir(), "generic_part: \"G1\"\n");
  auto first = devdb::get();
  EXPECT_EQ(devdb::get(), first);
  write_file("devdb/test.textproto", "generic_part: \"G2\"\n");
  // The file changed, but the folder did not, so get() still answers from the database it loaded
  // first.
  EXPECT_TRUE(devdb::get()->is_generic_part("G1"));
  devdb::reset();
  // After reset, the next get() reads the folder again and sees the rewritten file.
  EXPECT_TRUE(devdb::get()->is_generic_part("G2"));
  // Changing the installation root is enough to load another database, without calling reset.
  velmar_test::use_bundled_installation();
  EXPECT_NE(devdb::get()->find_part("BK4SAMPLE-F1"), nullptr);
}

TEST_F(DevdbTest, MissingOrEmptyFolderIsRefused) {
  gen_set_installation_root(temp_dir() + "nowhere");
  EXPECT_EQ(velmar_test::internal_error_of([] { devdb::get(); }),
            "Device database folder " + temp_dir() + "nowhere/devdb does not exist");
  std::filesystem::create_directories(temp_dir() + "devdb");
  // A folder that exists but holds only other file types is refused as well, with its own message.
  write_file("devdb/readme.txt", "not a database file");
  gen_set_installation_root(temp_dir());
  EXPECT_EQ(velmar_test::internal_error_of([] { devdb::get(); }),
            "Device database folder " + temp_dir() + "devdb holds no .textproto file");
}

TEST_F(DevdbTest, SyntaxErrorNamesFileLineAndColumn) {
  velmar_test::use_device_database(temp_dir(), "generic_part: \"G1\"\npart { id: 5 nme: \"X\" }\n");
  std::string error = velmar_test::internal_error_of([] { devdb::get(); });
  EXPECT_EQ(error.rfind(temp_dir() + "devdb/test.textproto:2:", 0), 0u) << error;
  EXPECT_NE(error.find("nme"), std::string::npos) << error;
}

// Each snippet breaks one rule on its line 3; the error names that line.
TEST_F(DevdbTest, InconsistentEntriesAreRefusedWithFileAndLine) {
  const std::string base =
      "family { name: \"braskel\" family_pcf: \"braskel_family\" }\n"
      "device { id: 7 name: \"D7\" family: \"braskel\" pcf: \"d7\" }\n";
  // Each case pairs a faulty entry with a piece of its expected message. The pcf "D7" clashes with
  // the base's "d7", so PCFs are compared without regard to case. A device that names itself as
  // its base device is refused as naming an unknown one.
  const struct {
    const char* entry;
    const char* message;
  } cases[] = {
      {"part { id: 2 name: \"P\" device: \"D9\" }", "part \"P\" names unknown device \"D9\""},
      {"part { id: 1 name: \"P\" device: \"D7\" }", "part \"P\" needs an id from 2 to 2047"},
      {"device { id: 946 name: \"D8\" family: \"braskel\" pcf: \"d8\" }", "needs an id from 1 to 945"},
      {"device { id: 7 name: \"D8\" family: \"braskel\" pcf: \"d8\" }", "device 7 is defined twice"},
      {"device { id: 8 name: \"D8\" family: \"braskel\" pcf: \"D7\" }", "device PCF \"D7\" is used twice"},
      {"device { id: 8 name: \"D8\" family: \"grellan\" pcf: \"d8\" }", "names unknown family \"grellan\""},
      {"device { id: 8 name: \"D8\" family: \"braskel\" pcf: \"d8\" base_device: \"D8\" }",
       "names unknown base device \"D8\""},
      {"part { id: 2 name: \"P\" device: \"D7\" die { location: \"HSSI_9_9\" type: \"X\" } }",
       "names unknown die location \"HSSI_9_9\""},
      {"part { id: 2 name: \"P\" device: \"D7\" trait: \"SHINY\" }", "names unknown part trait \"SHINY\""},
      {"generic_part: \"G\" part { id: 2 name: \"g\" device: \"D7\" }", "part \"g\" has the name of a generic part"},
      {"npcf { name: \"d7\" fbgen_block { name: \"A\" arg { name: \"X\" width: 4 value: [1, 2, 3] } } }",
       "has 3 values, not a multiple of its width 4"},
      {"npcf { name: \"d7\" fbgen_block { name: \"A\" arg { name: \"X\" from_parameter { id: 55 group: 41 } } } }",
       "takes parameter 55 of group 41, which the NPCF does not have"},
      {"npcf { name: \"d7\" family_info { block { type: \"CRAM\" } } }",
       "names type \"CRAM\", which type_name_list 2 does not hold"},
      // Names the parts list cannot carry: a part named "#P" dropped out of
      // it as a comment line, a line end in a name added a part line.
      {"part { id: 2 name: \"#P\" device: \"D7\" }",
       "part name \"#P\" holds a leading '#', which the parts list cannot carry"},
      {"part { id: 2 name: \"P Q\" device: \"D7\" }",
       "part name \"P Q\" holds a blank, which the parts list cannot carry"},
      {"part { id: 2 name: \"P\\nQ 1 2\" device: \"D7\" }",
       "part name \"P\\x0AQ 1 2\" holds a control character, which the parts list cannot carry"},
      {"part { id: 2 name: \"P\\tQ\" device: \"D7\" }",
       "part name \"P\\x09Q\" holds a control character, which the parts list cannot carry"},
      {"device { id: 8 name: \"#D8\" family: \"braskel\" pcf: \"d8\" }",
       "device name \"#D8\" holds a leading '#', which the parts list cannot carry"},
      {"device { id: 8 name: \"D 8\" family: \"braskel\" pcf: \"d8\" }",
       "device name \"D 8\" holds a blank, which the parts list cannot carry"},
      {"device { id: 8 name: \"D8\" family: \"braskel\" pcf: \"d\\r8\" }",
       "device PCF \"d\\x0D8\" holds a control character, which the parts list cannot carry"},
      {"family { name: \"grellan\" family_pcf: \"grellan family\" }",
       "family PCF \"grellan family\" holds a blank, which the parts list cannot carry"},
  };
  for (const auto& c : cases) {
    velmar_test::use_device_database(temp_dir(), base + c.entry + "\n");
    std::string error = velmar_test::internal_error_of([] { devdb::get(); });
    EXPECT_EQ(error.rfind(temp_dir() + "devdb/test.textproto:3: ", 0), 0u) << c.entry << "\n" << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.entry << "\n" << error;
  }
}

TEST_F(DevdbTest, GeneratorArgumentsTakeTheirValuesFromNpcfData) {
  auto db = devdb::parse_text(
      "npcf { name: \"d\" device_info {"
      "  parameter { id: 55 group: 41 constant { offset: 0 value: 3 } constant { offset: 1 value: 2 } }"
      "  argument { id: 30 group: 41 width: 2 value: [1, 2, 3, 4] } }"
      "  fbgen_block { name: \"SECTOR_ARRAY\""
      "    arg { name: \"ARRAY_COUNT\" from_parameter { id: 55 group: 41 } }"
      "    arg { name: \"CNOC_ADDRESSES\" from_argument { id: 30 group: 41 } } } }",
      "snippet");
  const devdb::FbgenBlock& block = db->find_npcf("d")->fbgen_block(0);
  // from_parameter turns the constants of parameter 55 into the arg's values, 3 then 2, with width
  // 1.
  EXPECT_EQ(block.arg(0).width(), 1u);
  EXPECT_EQ(std::vector<uint32_t>(block.arg(0).value().begin(), block.arg(0).value().end()),
            (std::vector<uint32_t>{3, 2}));
  // from_argument copies argument 30's width of 2 and its four values.
  EXPECT_EQ(block.arg(1).width(), 2u);
  EXPECT_EQ(block.arg(1).value_size(), 4);
}

TEST_F(DevdbTest, OpnHashIsA48BitHashOfTheNameIgnoringCase) {
  EXPECT_EQ(devdb::opn_hash("bk4sample-f1"), devdb::opn_hash("BK4SAMPLE-F1"));
  // This checks one pair of names only; it does not show that the hash never collides.
  EXPECT_NE(devdb::opn_hash("BK4SAMPLE-F1"), devdb::opn_hash("BK4SAMPLE-F2"));
  EXPECT_LT(devdb::opn_hash("BK4SAMPLE-F1"), uint64_t{1} << 48);
}

TEST_F(DevdbTest, NpcfFileIsReadOnItsOwnOrRefusedWithItsLine) {
  // An absent NPCF file gives nullptr rather than an error.
  EXPECT_EQ(devdb::load_npcf_file(temp_dir() + "absent.voq"), nullptr);
  std::string good = write_file("good.voq", "name: \"s\"\ndevice_info { parameter { id: 5 group: 37 value: 4 } }\n");
  ASSERT_NE(devdb::load_npcf_file(good), nullptr);
  EXPECT_EQ(devdb::load_npcf_file(good)->device_info().parameter(0).value(0), 4u);
  std::string bad = write_file("bad.voq", "name: \"s\"\ndevice_info { parameter { id: x } }\n");
  std::string error = velmar_test::internal_error_of([&] { devdb::load_npcf_file(bad); });
  EXPECT_EQ(error.rfind(bad + ":2:", 0), 0u) << error;
  std::string wide = write_file("wide.voq", "name: \"s\"\ndevice_info { argument { id: 8 width: 2 value: [1] } }\n");
  // The width check runs on the parsed data, so this message names the file but no line. The group
  // shows as 0 because the argument gives none: 1 value is not a multiple of width 2.
  EXPECT_EQ(velmar_test::internal_error_of([&] { devdb::load_npcf_file(wide); }),
            wide + ": npcf \"s\" argument 8 of group 0 has 1 values, not a multiple of its width 2");
}

}  // namespace
