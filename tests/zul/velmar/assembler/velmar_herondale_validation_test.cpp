// Tests of the herondale limits and CNT validation: the PR sector limit per
// direction, and the IO sector lists of IO data and IO parameter tables, which
// must name IO sectors and, in the HPS-first phases, are completed with the
// phase's IO sectors. The device is "hd9" of variant_test_support.h: its IO
// grid of 4 x 2 has every sector but x0y1 on the CNOC; its sector types are
// x % 3, so the IO group (types in order) is x0y0, x3y0, x3y1, x1y0, x1y1,
// x2y0, x2y1.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sof_reader_double.h"
#include "variant_test_support.h"
#include "velmar/assembler/velmar_herondale.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::xy;
using List = std::vector<uint32_t>;

class HerondaleValidationTest : public velmar_test::HerondaleTest {
 protected:
  std::vector<std::string> warnings() {
    std::vector<std::string> texts = capture().texts(1);
    for (const std::string& t : capture().texts(5)) texts.push_back(t);
    return texts;
  }
};

TEST_F(HerondaleValidationTest, PrSectorsPerDirection) {
  EXPECT_EQ(internal_error_of([&] { hd().check_pr_sector_grouping(4, 4); }), "");
  EXPECT_EQ(internal_error_of([&] { hd().check_pr_sector_grouping(5, 0); }),
            "Invalid grouping of PR CRAM/ERAM sectors, each direction can only have maximum of 4 sectors, but "
            "detected 5 (WEST) sectors + 0 (EAST) sectors");
  EXPECT_NE(internal_error_of([&] { hd().check_pr_sector_grouping(0, 5); }), "");
}

TEST_F(HerondaleValidationTest, IoSectorListsOutsideTheHpsFirstPhases) {
  List other = {xy(9, 9)};
  EXPECT_TRUE(hd().validate_cnt_sector(ZUL_COMMON_XML_ENUM_CRAM, other, false));
  EXPECT_EQ(other, List{xy(9, 9)});
  List io = {xy(1, 0), xy(3, 1)};
  EXPECT_TRUE(hd().validate_cnt_sector(ZUL_COMMON_XML_ENUM_IO_CSR, io, false));
  EXPECT_EQ(io, (List{xy(1, 0), xy(3, 1)}));
  List table = {xy(2, 1)};
  EXPECT_TRUE(hd().validate_cnt_sector(ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE, table, false));
  List none;
  EXPECT_TRUE(hd().validate_cnt_sector(ZUL_COMMON_XML_ENUM_IO_CSR, none, false));
  EXPECT_TRUE(none.empty());

  List off_cnoc = {xy(1, 0), xy(0, 1)};
  EXPECT_EQ(internal_error_of([&] { hd().validate_cnt_sector(ZUL_COMMON_XML_ENUM_IO_CSR, off_cnoc, false); }),
            "CNT IO Sector x0y1 for IO_CSR is invalid");
  List outside = {xy(5, 0)};
  EXPECT_EQ(
      internal_error_of([&] { hd().validate_cnt_sector(ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE, outside, false); }),
      "CNT IO Sector x5y0 for IOSSM_PARAM_TABLE is invalid");
}

TEST_F(HerondaleValidationTest, IoSectorListsInTheHpsFirstPhases) {
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  enum Reader { kNone, kNoHps, kNoDdr, kDdr };
  const struct {
    uint64_t phase;
    Reader reader;
    uint32_t ddr_mode;
    List list;
    bool result;
    List expected;
    std::string warning;
  } cases[] = {
      {16, kNone, 0, {xy(1, 0)}, false, {xy(1, 0)},
       "Skip configuring IO_CSR in HPS first HPS phase because SOF is not defined"},
      {16, kNoHps, 0, {}, false, {}, "Skip configuring IO_CSR in HPS first HPS phase because Option HPS is not found in SOF"},
      {16, kNoDdr, 16, {xy(1, 0)}, false, {xy(1, 0)},
       "Skip configuring IO_CSR in HPS first HPS phase because HPS or HPS DDR not present"},
      {32, kNone, 0, {}, true, {}, "Skip IO_CSR filtering in HPS first FPGA phase because SOF is not defined"},
      {32, kNoDdr, 0, {xy(3, 1)}, true, {xy(3, 1)},
       "Skip IO_CSR filtering in HPS first FPGA phase because HPS or HPS DDR not present"},
      // HPS phase: the HPS IO sectors x3y1 (and x2y1 with DDR mode 16 or 32) join the list.
      {16, kDdr, 16, {xy(0, 0)}, true, {xy(0, 0), xy(3, 1), xy(2, 1)}, ""},
      {16, kDdr, 32, {}, true, {xy(3, 1), xy(2, 1)}, ""},
      {16, kDdr, 8, {xy(3, 1)}, true, {xy(3, 1)}, ""},
      // FPGA phase: every other IO sector joins, in IO group order.
      {32, kDdr, 0, {}, true, {xy(0, 0), xy(3, 0), xy(1, 0), xy(1, 1), xy(2, 0), xy(2, 1)}, ""},
      {32, kDdr, 16, {xy(3, 0)}, true, {xy(3, 0), xy(0, 0), xy(1, 0), xy(1, 1), xy(2, 0)}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.list) + " phase " + std::to_string(c.phase));
    capture().clear();
    velmar_test::SofReaderDouble reader;
    reader.options.mutable_device();
    if (c.reader == kNoDdr || c.reader == kDdr) {
      PB::OPTIONS_HPS* hps = reader.options.mutable_device()->mutable_hps();
      hps->set_hps_present(true);
      hps->set_hps_ddr_present(c.reader == kDdr);
      hps->set_hps_ddr_mode(c.ddr_mode);
    }
    hd().set_sof_reader(c.reader == kNone ? nullptr : &reader);
    hd().m_bitstream_condition = c.phase;
    List list = c.list;
    EXPECT_EQ(hd().validate_cnt_sector(ZUL_COMMON_XML_ENUM_IO_CSR, list, false), c.result);
    EXPECT_EQ(list, c.expected);
    EXPECT_EQ(warnings(), c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
  }
  hd().set_sof_reader(nullptr);
  // The IO check comes first in every phase.
  List off_cnoc = {xy(0, 1)};
  VELMAR_SETTING_MGR::set_standalone_exe(false);
  EXPECT_EQ(internal_error_of([&] { hd().validate_cnt_sector(ZUL_COMMON_XML_ENUM_IO_CSR, off_cnoc, false); }),
            "CNT IO Sector x0y1 for IO_CSR is invalid");
  // The warnings are printed in stand-alone mode only.
  capture().clear();
  hd().m_bitstream_condition = 16;
  List list = {xy(1, 0)};
  EXPECT_FALSE(hd().validate_cnt_sector(ZUL_COMMON_XML_ENUM_IO_CSR, list, false));
  EXPECT_TRUE(warnings().empty());
}

}  // namespace
