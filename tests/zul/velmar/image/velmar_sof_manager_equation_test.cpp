// Tests of SOF equations: expressions combined strictly from left to right,
// the negated operators, brackets, the refused expressions, cycles, and the
// four data terms (PMSF, writeback, combined, data-register masks).
#include <filesystem>
#include <fstream>

#include "devdb.h"
#include "devdb_test_support.h"
#include "sof_manager_test_support.h"

namespace {

using velmar_test::block_bytes;
using velmar_test::byte_section;
using velmar_test::internal_error_of;
using velmar_test::pmsf_options;
using velmar_test::small_image;

class SofEquationTest : public velmar_test::SofManagerTest {
 protected:
  // Registers and evaluates an equation; returns its image.
  VELMAR_SOF_READER* equation(const std::string& label, const std::string& value) {
    manager->check_sof_definition(label, value, true, nullptr, false, "");
    return manager->get_sof_reader(label, false);
  }
  std::string equation_error(const std::string& label, const std::string& value) {
    manager->check_sof_definition(label, value, true, nullptr, false, "");
    return internal_error_of([&] { manager->get_sof_reader(label, false); });
  }
  // Registers a PMSF file whose core sectors hold the given sections.
  void add_pmsf(const std::string& label, const std::string& sections, const std::string& extra = "") {
    manager->check_sof_definition(label,
                                  image(label + ".pmsf", small_image(sections, "BK4SAMPLE-F1", extra, pmsf_options())),
                                  false, nullptr, false, "");
  }
};

TEST_F(SofEquationTest, OperatorsApplyFromLeftToRight) {
  add_cram_sof("A", "0C");
  add_cram_sof("B", "0A");
  add_cram_sof("C", "06");
  struct expression_case {
    std::string value;
    uint8_t byte;
  };
  const std::vector<expression_case> cases = {
      {"A|B&C", 0x06},       // (A OR B) AND C, not A OR (B AND C) = 0x0E
      {"A | B\t& C", 0x06},  // blanks and tabs between labels and operators
      {"A|(B&C)", 0x0E},    {"(A|B)&C", 0x06}, {"A^B", 0x06},    {"A~|B", 0xF1},      {"A~&B", 0xF7},
      {"A~^B", 0xF9},       {"~A&B", 0x02},    {"~(A|B)", 0xF1}, {"(A|B)&(C)", 0x06},
  };
  int n = 0;
  for (const expression_case& c : cases) {
    SCOPED_TRACE(c.value);
    VELMAR_SOF_READER* sof = equation("X" + std::to_string(n++), c.value);
    EXPECT_EQ(block_bytes(sof, "cram"), std::vector<uint8_t>(2, c.byte));
  }
  // Operands are copies: A's own image is unchanged by ~A&B.
  EXPECT_EQ(block_bytes(manager->get_label_reader("A"), "cram"), std::vector<uint8_t>(2, 0x0C));
}

TEST_F(SofEquationTest, DisplayAndGroupLines) {
  add_cram_sof("A", "0C");
  add_cram_sof("B", "0A");
  add_cram_sof("C", "06");
  standalone();
  VELMAR_SETTING_MGR::set_debug_level(1);
  equation("X", "A~|B");
  equation("Y", "(A|~B)&C");
  EXPECT_EQ(capture().texts(6), (std::vector<std::string>{
                                    "Label X equation => A NOR B",
                                    "SOF label X : A NOR B",
                                    "Label Y equation => (A OR ~B) AND C",
                                    "Temp SOF label Y #0 : A OR ~B",
                                    "SOF label Y : #0 AND C",
                                }));
}

TEST_F(SofEquationTest, RefusedExpressions) {
  add_cram_sof("A", "0C");
  add_cram_sof("B", "0A");
  struct refused_case {
    std::string value, error;
  };
  const std::vector<refused_case> cases = {
      {"A||B", "ERROR: Invalid double operation"},
      {"|A", "ERROR: Invalid first char of label"},
      {"A|", "ERROR: Invalid last char of label"},
      {"A B|B", "ERROR: Missing operator between labels"},
      {"((A))|B", "*o != (*l)->label"},
      {"A|Q", "Label Q cannot be found to complete the SOF operation"},
  };
  int n = 0;
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(equation_error("X" + std::to_string(n++), c.value), c.error);
  }
}

TEST_F(SofEquationTest, SelfReferenceStops) {
  add_cram_sof("A", "0C");
  EXPECT_EQ(equation_error("X", "X|A"), "!info->processing");
  manager->check_sof_definition("Y", "Z&A", true, nullptr, false, "");
  EXPECT_EQ(equation_error("Z", "A|Y"), "!info->processing");
}

TEST_F(SofEquationTest, ParserChecksOfItsOwn) {
  add_cram_sof("A", "0C");
  std::string text;
  // Texts that the shared checks refuse before the parser would see them.
  EXPECT_EQ(internal_error_of([&] { manager->parse_sof_equation({}, "A|", text); }),
            "label_count == (opeation_count + 1)");
  EXPECT_EQ(internal_error_of([&] { manager->parse_sof_equation({}, "~~A", text); }),
            "((*i) >= 'a' && (*i) <= 'z') || ((*i) >= 'A' && (*i) <= 'Z') || (*i) == '#'");
  EXPECT_EQ(internal_error_of([&] { manager->parse_sof_equation({}, "", text); }), "m_info.size() && equation.size()");
  EXPECT_EQ(internal_error_of([&] { manager->copy_sof_operand({}, "#0", false); }), "i != local_sofs.end()");
}

TEST_F(SofEquationTest, PmsfTermMovesBlocks) {
  add_pmsf("I AM PMSF", byte_section(1, "cram", "11") + byte_section(2, "cram_clear", "22"));
  add_pmsf("P", byte_section(1, "cram", "33"));
  VELMAR_SOF_READER* clear = equation("X", "@cram=pmsf:cram_clear");
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(block_bytes(clear, "cram"), std::vector<uint8_t>(2, 0x22));
  EXPECT_EQ(clear->get_data_list()->size(), 2u);
  EXPECT_EQ(clear->get_data_list()->back()->sof_key, "cnt_core_data_cram_x1_y0");
  EXPECT_EQ(clear->get_device_info()->metadata_info.device_name, "BK4SAMPLE-F1");
  VELMAR_SOF_READER* pmsf = manager->get_label_reader("I AM PMSF");
  EXPECT_TRUE(block_bytes(pmsf, "cram_clear").empty());  // the blocks moved
  EXPECT_EQ(block_bytes(pmsf, "cram"), std::vector<uint8_t>(2, 0x11));

  VELMAR_SOF_READER* hipi = equation("Y", "@cram_hipi=pmsf:P:cram");
  EXPECT_EQ(block_bytes(hipi, "hipi"), std::vector<uint8_t>(2, 0x33));
  EXPECT_EQ(hipi->get_data_list()->front()->sof_key, "cnt_core_data_hipi_x0_y0");

  EXPECT_EQ(equation_error("Z", "@cram=pmsf:P:Q:cram"), "strings.size() == 2 || strings.size() == 3");
}

TEST_F(SofEquationTest, PmsfTermOverFaultyPmsfLeavesNoImage) {
  add_pmsf("I AM PMSF", byte_section(1, "cram", "11"), "vsection { pr_options { prpof_id { rid: 1 } } }");
  manager->check_sof_definition("X", "@cram=pmsf:cram", true, nullptr, false, temp_dir() + "x.sof");
  EXPECT_EQ(manager->get_sof_reader("X", true), nullptr);
  EXPECT_EQ(internal_error_of([&] { manager->get_sof_reader("X", false); }), "sof != NULL || allow_null_sof");
  EXPECT_EQ(manager->get_label_reader("I AM PMSF")->get_device_info()->error_info.reason, "incomplete");
  // Its output is skipped when the set is cleared.
  standalone();
  manager->clear();
  EXPECT_EQ(capture().texts(5), (std::vector<std::string>{
                                    "Evaluate SOF Label X because SOF need to be outputted",
                                    "Skip writing SOF " + temp_dir() + "x.sof because equation is not evaluated",
                                }));
  EXPECT_TRUE(manager->get_info_list().empty());
}

TEST_F(SofEquationTest, FaultyImagesAreNoOperands) {
  // An image that recorded an error while it was read keeps it for whoever
  // asks for its own label; its data must not feed another label as if sound,
  // wherever it stands in the expression or the combined term.
  add_cram_sof("A", "0C");
  const std::string faulty = image("f.sof", small_image(byte_section(1, "cram", "0A"), "BK4SAMPLE-F1",
                                                         "vsection { pr_options { prpof_id { rid: 1 } } }"));
  manager->check_sof_definition("F", faulty, false, nullptr, false, "");
  const std::string expected =
      "File " + faulty + " is incomplete - PRPOF ID Option exist but information is missing at ID index #0";
  int n = 0;
  for (const std::string value : {"A|F", "F|A", "(A)&~F", "@base=A+@cram=F", "@base=F+@cram=A"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(equation_error("X" + std::to_string(n++), value), expected);
  }
  EXPECT_EQ(manager->get_sof_reader("F", false)->get_device_info()->error_info.reason, "incomplete");
}

TEST_F(SofEquationTest, WritebackTermMovesBuffers) {
  // The writeback entry stands in here as an equation under its label.
  manager->check_sof_definition(
      "W", image("w.sof", small_image(byte_section(1, "cram", "01") + byte_section(3, "regscan", "5A"))), false,
      nullptr, false, "");
  equation("I AM WRITEBACK", "W|W");
  VELMAR_SOF_READER* regscan = equation("R", "@regscan=writeback:regscan");
  EXPECT_EQ(block_bytes(regscan, "regscan"), std::vector<uint8_t>(2, 0x5A));
  EXPECT_EQ(regscan->get_device_info()->metadata_info.device_name, "BK4SAMPLE-F1");
  EXPECT_TRUE(block_bytes(manager->get_writeback_reader(), "regscan").empty());
  VELMAR_SOF_READER* cram = equation("C", "@cram=writeback:cram");
  EXPECT_EQ(block_bytes(cram, "cram"), std::vector<uint8_t>(2, 0x01));
}

TEST_F(SofEquationTest, CombinedTerm) {
  // The base holds cram and eram in both sectors; the combined image holds
  // cram only in sector x1 and in a sector x2 that the base lacks.
  manager->check_sof_definition(
      "B", image("b.sof", small_image(byte_section(1, "cram", "11") + byte_section(2, "eram", "EE"))), false, nullptr,
      false, "");
  manager->check_sof_definition(
      "C",
      image("c.sof",
            "device_name: \"BK4SAMPLE-F1\" comment: \"c\" design_hash: \"00112233445566778899AABBCCDDEEFF\" "
            "jtag_user_code: 7 checksum: 9 "
            "grid { cnt_name: \"core\" x0: 1 x_count: 2 y_count: 1 " +
                byte_section(1, "cram", "CC") + byte_section(2, "eram", "55") + "} vsection { options { " +
                velmar_test::options_text() + " } }"),
      false, nullptr, false, "");
  VELMAR_SOF_READER* combined = equation("X", "@base= B + @cram=C");
  EXPECT_EQ(block_bytes(combined, "cram"), (std::vector<uint8_t>{0x11, 0xCC, 0xCC}));
  EXPECT_EQ(block_bytes(combined, "eram"), (std::vector<uint8_t>{0xEE, 0xEE}));
  EXPECT_EQ(combined->get_data_list()->back()->sof_key, "cnt_core_data_cram_x2_y0");
  EXPECT_EQ(block_bytes(manager->get_label_reader("B"), "cram"), (std::vector<uint8_t>{0x11, 0x11}));

  EXPECT_EQ(equation_error("E1", "@base= +@cram=C"), "Based SOF cannot be empty, \"@base= +@cram=C\"");
  EXPECT_EQ(equation_error("E2", "@base=B+@cram= "), "Combined SOF cannot be empty, \"@base=B+@cram= \"");
  EXPECT_EQ(equation_error("E3", "@base=B+x@cram=C"),
            "Combined SOF must start with \"@cram=\" or \"@eram=\" or \"@cram_hipi=\", but found \"@base=B+x@cram=C\"");
}

TEST_F(SofEquationTest, DataRegisterMaskTerm) {
  // bk_minichip as a grid of two "cl" sectors and a place without a sector,
  // "cl" mapping data-register bit j to frame bit 63 - j in frames of 64 bits.
  velmar_test::use_device_database(
      temp_dir(),
      "npcf { name: \"bk_minichip\" device_info {"
      " parameter { id: 55 group: 41 value: [3, 1] } parameter { id: 56 group: 41 value: [1, 1, 2] }"
      " argument { id: 30 group: 41 width: 4 value: [2, 4, 1, 1,  6, 4, 1, 1,  63, 63, 0, 0] } } }\n",
      true);
  std::filesystem::remove(temp_dir() + "devdb/npcf/bk_minichip.textproto");
  devdb::reset();
  std::filesystem::create_directories(temp_dir() + "programmer");
  std::string map;
  for (int j = 0; j < 64; ++j) map += (j ? ", " : "") + std::to_string(63 - j);
  std::ofstream(temp_dir() + "programmer/bk_sector_cl.voq")
      << "name: \"bk_sector_cl\" device_info { parameter { id: 5 group: 37 value: 2 } "
         "parameter { id: 6 group: 37 value: 64 } parameter { id: 20 group: 37 value: [32, 32] } "
         "argument { id: 8 group: 37 width: 64 value: ["
      << map << "] } }\n";
  VELMAR_SOF_MANAGER set("d.xml", "bk_minichip", false);
  set.check_sof_definition("A", "FULLCHIP_CRAM_DR1_SET:cram:cram_clear", true, nullptr, false, "");
  set.check_sof_definition("B", "FULLCHIP_CRAM_DR0_SET", true, nullptr, false, "");
  VELMAR_SOF_READER* dr1 = set.get_sof_reader("A", false);
  // Register 1 (bits 32 to 63) lands on frame bits 31 down to 0: the low four bytes of each frame.
  const std::vector<uint8_t> dr1_mask = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  ASSERT_EQ(dr1->get_data_list()->size(), 4u);
  for (const VELMAR_SOF_DATA* data : *dr1->get_data_list()) {
    SCOPED_TRACE(data->sof_key);
    EXPECT_EQ(std::vector<uint8_t>(data->data, data->data + data->size), dr1_mask);
    EXPECT_EQ(data->tile_type, "cl");
    EXPECT_EQ(data->col, 64u);
    EXPECT_EQ(data->row, 2u);
  }
  EXPECT_EQ(dr1->get_data_list()->at(3)->sof_key, "cnt_core_data_cram_clear_x1_y0");
  EXPECT_EQ(dr1->get_device_info()->metadata_info.device_name, "I_AM_AUTO_GEN_FOR_DR_MASK");
  EXPECT_EQ(dr1->get_device_info()->basic_info.device_pcf, "bk_minichip");
  EXPECT_EQ(dr1->get_device_info()->basic_info.family_pcf, "braskel");
  VELMAR_SOF_READER* dr0 = set.get_sof_reader("B", false);
  // Register 0 takes the other half; the term's default data name is cram.
  std::vector<uint8_t> dr0_mask;
  for (int sector = 0; sector < 2; ++sector) {
    for (uint8_t byte : dr1_mask) dr0_mask.push_back(static_cast<uint8_t>(~byte));
  }
  EXPECT_EQ(block_bytes(dr0, "cram"), dr0_mask);
}

}  // namespace
