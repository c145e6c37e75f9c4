// The bitstream condition of a request: the condition bits, and the
// condition text and symbol list completed with the design's labels.
#include <gtest/gtest.h>

#include "assembler_test_support.h"
#include "devdb_test_support.h"
#include "sof_reader_double.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::make_argument;
using velmar_test::TestAssembler;

class ConditionTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
  }
};

// Each row gives the condition, skip list and extra labels to set, whether the reader double is
// attached, the variants and "asic" byte it reports, then the expected bit mask and the rewritten
// condition and skip list. Rows one and two differ only by FPGA_FIRST, so that token alone adds 74
// - 10 = 64 to the mask. The labels go after the condition text, but in the skip list they come
// after the original skip entries and before the condition text.
TEST_F(ConditionTest, ConditionBitsAndLabels) {
  const struct {
    const char* condition;
    const char* skip_list;
    const char* extra;
    bool reader;
    std::vector<std::string> variants;
    uint8_t asic;
    uint64_t bits;
    const char* condition_after;
    const char* symbols_after;
  } cases[] = {
      {"FULL|FPGA_FIRST|CVP_CAPABLE", "", "", false, {}, 0, 74, "FULL|FPGA_FIRST|CVP_CAPABLE|BK4",
       "BK4|FULL|FPGA_FIRST|CVP_CAPABLE"},
      {"CVP_CAPABLE|FULL", "", "", false, {}, 0, 10, "CVP_CAPABLE|FULL|BK4", "BK4|CVP_CAPABLE|FULL"},
      {"PERIPH", "SKIP_DAT", "x1", false, {}, 0, 1, "PERIPH|BK4|X1", "SKIP_DAT|BK4|X1|PERIPH"},
      {"FULL", "", "", true, {"A", "B"}, 1, 2, "FULL|BK4|A|B|DESIGN_IS_ASIC", "BK4|A|B|DESIGN_IS_ASIC|FULL"},
      // A false "asic" byte adds no label; the variants keep their order.
      {"PR", "", "", true, {"PART_IS_SOC"}, 0, 4, "PR|BK4|PART_IS_SOC", "BK4|PART_IS_SOC|PR"},
      // An empty condition becomes the labels and sets no bit.
      {"", "", "", false, {}, 0, 0, "BK4", "BK4"},
      {"", "SKIP_SOF", "", true, {"A"}, 0, 0, "BK4|A", "SKIP_SOF|BK4|A"},
  };
  for (const auto& c : cases) {
    auto argument = make_argument("bk4");
    argument->condition = c.condition;
    argument->skip_list = c.skip_list;
    argument->extra_labels = c.extra;
    TestAssembler assembler(argument.get());
    // The double is built for every row but attached only when c.reader is set, so its variants
    // and "asic" byte count only in those rows; with asic 1, DESIGN_IS_ASIC follows the variants.
    velmar_test::SofReaderDouble reader("BK4SAMPLE-F1");
    reader.device_info.basic_info.family_variant = c.variants;
    reader.device_info.byte_values["asic"] = c.asic;
    if (c.reader) assembler.set_sof_reader(&reader);
    assembler.compute_bitstream_condition();
    // Streaming the input condition names the failing row, since several rows share other fields.
    EXPECT_EQ(assembler.get_bitstream_condition(), c.bits) << c.condition;
    EXPECT_EQ(argument->condition, c.condition_after) << c.condition;
    EXPECT_EQ(argument->skip_list, c.symbols_after) << c.condition;
  }
}

TEST_F(ConditionTest, ConditionsOutsideTheValidSetsAreRefused) {
  // The whole assertion text of the valid-set check is compared, so any change to the accepted
  // combinations or their order in the check shows up here.
  const std::string invalid =
      "m_bitstream_condition == (BITSTREAM_IS_PHASE1) || m_bitstream_condition == (BITSTREAM_IS_PHASE1 | "
      "BITSTREAM_IS_CVP_CAPABLE) || m_bitstream_condition == (BITSTREAM_IS_PHASE2) || m_bitstream_condition == "
      "(BITSTREAM_IS_PHASE2 | BITSTREAM_IS_CVP_CAPABLE) || m_bitstream_condition == (BITSTREAM_IS_PHASE2 | "
      "BITSTREAM_IS_FPGA_FIRST | BITSTREAM_IS_CVP_CAPABLE) || m_bitstream_condition == (BITSTREAM_IS_PR) || "
      "m_bitstream_condition == (BITSTREAM_IS_HPS_FIRST_HPS_PHASE) || m_bitstream_condition == "
      "(BITSTREAM_IS_HPS_FIRST_FPGA_PHASE) || m_bitstream_condition == (BITSTREAM_IS_FPGA_FIRST)";
  // Each of these parses into known tokens, yet its combination is not one of the accepted sets.
  for (const char* condition : {"PR|FULL", "CVP_CAPABLE", "FULL|FPGA_FIRST", "PERIPH|FULL"}) {
    auto argument = make_argument("bk4");
    argument->condition = condition;
    TestAssembler assembler(argument.get());
    EXPECT_EQ(internal_error_of([&] { assembler.compute_bitstream_condition(); }), invalid) << condition;
  }
  // Unknown tokens and malformed lists are refused by the token conversion.
  for (const char* condition : {"FULL|", "FULL||PR", "FUL"}) {
    auto argument = make_argument("bk4");
    argument->condition = condition;
    TestAssembler assembler(argument.get());
    // Only the presence of an error is checked, not its text.
    EXPECT_FALSE(internal_error_of([&] { assembler.compute_bitstream_condition(); }).empty()) << condition;
  }
}

}  // namespace
