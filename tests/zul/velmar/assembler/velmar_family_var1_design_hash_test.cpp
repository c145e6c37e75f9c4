// Design hashes and the CvP sector of the family assembler: the hash texts
// of the design options (length, case, fallbacks, the DDR retention rule),
// the CvP coordinates from the setting or the design, the CVP_MASK position
// and the CNT coordinate filter of a CvP periphery run.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "descriptor_test_support.h"

namespace {

using velmar_test::hash_text;
using velmar_test::internal_error_of;
using velmar_test::xy;
using Bytes = std::vector<uint8_t>;

class DesignHashTest : public velmar_test::DescriptorFixture {
 protected:
  // Both CvP settings are removed after every test, so coordinates set in one test cannot leak
  // into the next one that reads them.
  void TearDown() override {
    cfg_remove_value("velmar_cvp_coords");
    cfg_remove_value("velmar_enable_sof_cvp_coords");
    DescriptorFixture::TearDown();
  }
  // The 32 bytes of a hash reader's result (empty for none).
  template <class F>
  static Bytes bytes_of(F&& read) {
    // The reader's array is taken over with array delete. A null result becomes an empty vector,
    // so "no hash" compares equal to Bytes().
    std::unique_ptr<uint8_t[]> hash(read());
    // Exactly 32 bytes are copied, the size every hash reader here returns.
    return hash ? Bytes(hash.get(), hash.get() + 32) : Bytes();
  }
};

TEST_F(DesignHashTest, IoHashTexts) {
  const PB::OPTIONS lower = velmar_test::options_of("device { io_hash: \"" + hash_text("ab") + "\" }");
  // Lower-case hex text is accepted and yields 32 bytes of 0xAB. The one message the call records
  // reports the hash in upper case.
  EXPECT_EQ(bytes_of([&] { return assembler->get_io_hash(&lower); }), Bytes(32, 0xAB));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "IO hash is " + hash_text("AB"));

  // Dropping the first character leaves the text one short of the 64 characters that 32 bytes
  // need, so the length check fails before any conversion.
  const PB::OPTIONS short_text = velmar_test::options_of("device { io_hash: \"" + hash_text("ab").substr(1) + "\" }");
  EXPECT_EQ(internal_error_of([&] { assembler->get_io_hash(&short_text); }), "io_hash.size() == 64");
  // Text of the right length that is not hex gets past the length check and fails in the
  // conversion, which must produce exactly 32 bytes.
  const PB::OPTIONS not_hex = velmar_test::options_of("device { io_hash: \"" + hash_text("zz") + "\" }");
  EXPECT_EQ(internal_error_of([&] { assembler->get_io_hash(&not_hex); }), "hash != nullptr && byte_size == 32");
  // A device without io_hash gives no hash, and null options give none either. Options without a
  // device block are refused, though.
  const PB::OPTIONS none = velmar_test::options_of("device { cvp_capable: false }");
  EXPECT_EQ(bytes_of([&] { return assembler->get_io_hash(&none); }), Bytes());
  EXPECT_EQ(bytes_of([&] { return assembler->get_io_hash(nullptr); }), Bytes());
  const PB::OPTIONS no_device;
  EXPECT_EQ(internal_error_of([&] { assembler->get_io_hash(&no_device); }), "option->has_device()");
}

// hpio_hash is preferred when given. Without it the IO hash is returned under the HPS message.
TEST_F(DesignHashTest, HpsIoHashFallsBackToTheIoHash) {
  const PB::OPTIONS io_only = velmar_test::options_of("device { io_hash: \"" + hash_text("12") + "\" }");
  EXPECT_EQ(bytes_of([&] { return assembler->get_hps_io_hash(&io_only); }), Bytes(32, 0x12));
  EXPECT_EQ(messages.back().text, "HPS IO hash is " + hash_text("12"));
  const PB::OPTIONS both = velmar_test::options_of("device { io_hash: \"" + hash_text("12") + "\" hpio_hash: \"" +
                                                   hash_text("34") + "\" }");
  EXPECT_EQ(bytes_of([&] { return assembler->get_hps_io_hash(&both); }), Bytes(32, 0x34));
  const PB::OPTIONS neither = velmar_test::options_of("device { cvp_capable: false }");
  EXPECT_EQ(bytes_of([&] { return assembler->get_hps_io_hash(&neither); }), Bytes());
}

// The DDR handoff hash needs both hps_ddr_present and retain_ddr_content. An absent retain flag
// acts as false, and without DDR the retain flag is ignored.
TEST_F(DesignHashTest, DdrHashOnlyWithRetainedContent) {
  const std::string hps = "hps_present: true hps_ddr_present: true ddr_hash: \"" + hash_text("cd") + "\" ";
  const struct {
    std::string hps;
    bool hashed;
  } cases[] = {
      {hps + "retain_ddr_content: true", true},
      {hps + "retain_ddr_content: false", false},
      {hps, false},
      {"hps_present: true hps_ddr_present: false retain_ddr_content: true ddr_hash: \"" + hash_text("cd") + "\"", false},
  };
  for (const auto& c : cases) {
    use_options("device { hps { " + c.hps + " } }");
    EXPECT_EQ(bytes_of([&] { return assembler->get_ddr_handoff_hash(); }), c.hashed ? Bytes(32, 0xCD) : Bytes())
        << c.hps;
  }
  use_options("device { hps { " + hps + "retain_ddr_content: true } }");
  // The options are changed after use_options, and the next call sees the change. "ABC" is three
  // characters, not 64.
  reader.options.mutable_device()->mutable_hps()->set_ddr_hash("ABC");
  EXPECT_EQ(internal_error_of([&] { assembler->get_ddr_handoff_hash(); }), "ddr_handoff_hash.size() == 64");
}

TEST_F(DesignHashTest, CvpHashNeedsTheCapabilityAndTheHash) {
  bool capable = false;
  const PB::OPTIONS full = velmar_test::options_of("device { cvp_capable: true cvp_hash: \"" + hash_text("0f") + "\" }");
  // The capable flag is an out parameter, so it starts false here to show that the call sets it.
  EXPECT_EQ(bytes_of([&] { return assembler->get_cvp_hash(&full, capable); }), Bytes(32, 0x0F));
  EXPECT_TRUE(capable);
  EXPECT_EQ(messages.back().text, "CvP hash is " + hash_text("0F"));
  const PB::OPTIONS no_hash = velmar_test::options_of("device { cvp_capable: true }");
  // Both cvp_capable and cvp_hash must be present: a missing hash and a missing flag each raise
  // their own check.
  EXPECT_EQ(internal_error_of([&] { assembler->get_cvp_hash(&no_hash, capable); }),
            "option->device().has_cvp_hash()");
  const PB::OPTIONS no_flag = velmar_test::options_of("device { cvp_hash: \"" + hash_text("0f") + "\" }");
  EXPECT_EQ(internal_error_of([&] { assembler->get_cvp_hash(&no_flag, capable); }),
            "option->device().has_cvp_capable()");
}

TEST_F(DesignHashTest, CvpCoordinatesFromTheSettingOrTheDesign) {
  // Before use_options there is no design image, so the coordinates are 0.
  EXPECT_EQ(assembler->get_cvp_coordinates(), 0u);  // no design image
  use_options("device { cvp_capable: true cvp_taskel_coords: 0x0102 }");
  // The setting keeps x in the low 16 bits and y in the high 16 bits, so 0x00020001 is x 1, y 2.
  cfg_set_value("velmar_cvp_coords", "0x00020001");
  EXPECT_EQ(assembler->get_cvp_coordinates(), xy(1, 2));
  // The mask has one bit per sector of the 2 x 3 grid, at positions 0 to 5. xy(1, 2) lands on bit
  // 5 (0x20), xy(0, 0) on bit 0, and x 2 falls outside.
  EXPECT_EQ(VELMAR_FAMILY_VAR1::get_cvp_mask(xy(1, 2)), 0x20u);
  EXPECT_EQ(VELMAR_FAMILY_VAR1::get_cvp_mask(xy(0, 0)), 0x01u);
  EXPECT_EQ(internal_error_of([] { VELMAR_FAMILY_VAR1::get_cvp_mask(xy(2, 0)); }),
            "cvp_shift_pos >= 0 && cvp_shift_pos < 6");

  // The design's own coordinates (y in bits 0-7, x in 8-15) only with the switch on.
  cfg_set_value("velmar_cvp_coords", "0");
  // With the setting at 0 and the switch off, the design's coordinates are not used.
  EXPECT_EQ(assembler->get_cvp_coordinates(), 0u);
  cfg_set_value("velmar_enable_sof_cvp_coords", "ON");
  // The design's 0x0102 has y 0x02 in bits 0-7 and x 0x01 in bits 8-15, which gives xy(1, 2), the
  // same sector as the setting.
  EXPECT_EQ(assembler->get_cvp_coordinates(), xy(1, 2));

  // bk4's AIB grid is 2 x 3.
  reader.options.mutable_device()->set_cvp_taskel_coords(0x0200);
  // Here x is 2, and the range check wants x < 2.
  EXPECT_EQ(internal_error_of([&] { assembler->get_cvp_coordinates(); }),
            "(cvp_taskel_coords & 0xFFFF) < cnt_sector_info->max_x");
  reader.options.mutable_device()->set_cvp_taskel_coords(0x0003);
  // Here y is 3, and the range check wants y < 3.
  EXPECT_EQ(internal_error_of([&] { assembler->get_cvp_coordinates(); }),
            "((cvp_taskel_coords >> 16) & 0xFFFF) < cnt_sector_info->max_y");
  reader.options.mutable_device()->set_cvp_capable(false);
  // Without the capability the coordinates are refused, even though the coordinates themselves are
  // valid.
  EXPECT_EQ(internal_error_of([&] { assembler->get_cvp_coordinates(); }), "option->device().cvp_capable()");
}

// Under condition 9, an AIB_CSR list is cut down to the CvP sector, and TASKEL_CSR and
// MCAST_FILTER_ACTION are given that sector even when their list is empty. Condition 10 and CRAM
// lists are left as they are.
TEST_F(DesignHashTest, CvpPeripheryNarrowsAibDataToTheCvpSector) {
  use_options("device { cvp_capable: true }");
  cfg_set_value("velmar_cvp_coords", "0x00020001");
  const struct {
    uint64_t condition;
    ZUL_COMMON_XML_ENUM kind;
    std::vector<uint32_t> list;
    std::vector<uint32_t> expected;
  } cases[] = {
      {9, ZUL_COMMON_XML_ENUM_AIB_CSR, {xy(0, 0), xy(1, 2)}, {xy(1, 2)}},
      {9, ZUL_COMMON_XML_ENUM_TASKEL_CSR, {}, {xy(1, 2)}},
      {9, ZUL_COMMON_XML_ENUM_MCAST_FILTER_ACTION, {}, {xy(1, 2)}},
      {10, ZUL_COMMON_XML_ENUM_AIB_CSR, {xy(0, 0), xy(1, 2)}, {xy(0, 0), xy(1, 2)}},  // FULL|CVP_CAPABLE
      {9, ZUL_COMMON_XML_ENUM_CRAM, {xy(0, 0)}, {xy(0, 0)}},
  };
  for (const auto& c : cases) {
    assembler->m_bitstream_condition = c.condition;
    std::vector<uint32_t> list = c.list;
    EXPECT_TRUE(assembler->filter_cnt_coordinates(c.kind, list, false));
    EXPECT_EQ(list, c.expected) << c.condition << " " << zul_xml_enum_name(c.kind);
  }
  assembler->m_bitstream_condition = 9;
  // The list lacks the CvP sector x1y2, so narrowing has nothing to keep and the run is refused
  // with the sector named.
  std::vector<uint32_t> without = {xy(0, 0), xy(1, 1)};
  EXPECT_EQ(internal_error_of([&] { assembler->filter_cnt_coordinates(ZUL_COMMON_XML_ENUM_AIB_CSR, without, false); }),
            "AIB Sector x1y2 could not set as CVP");
}

// The IO kinds are the family's question.
TEST_F(DesignHashTest, IoKindsAskTheFamilyCheck) {
  struct Checking : velmar_test::DescriptorAssembler {
    using DescriptorAssembler::DescriptorAssembler;
    // The override replaces the list and reports failure, so both effects show up in what
    // filter_cnt_coordinates hands back.
    bool validate_cnt_sector(ZUL_COMMON_XML_ENUM, std::vector<uint32_t>& coordinates, bool) override {
      coordinates = {7};
      return false;
    }
  } checking(argument.get());
  std::vector<uint32_t> list = {1, 2};
  // For the IOSSM parameter table, the filter returns the family check's result and list
  // unchanged.
  EXPECT_FALSE(checking.filter_cnt_coordinates(ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE, list, true));
  EXPECT_EQ(list, std::vector<uint32_t>{7});
}

}  // namespace
