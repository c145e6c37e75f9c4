// CNT data expansion: data per sector group, the family filter and the
// hidden features that bypass it, parameter tables and IO firmware per
// sector, the placeholders taken from the design image's options and the
// request (HIPI, GPO set-up, provisioning, burn-in, option bits), the device
// frequency and the parameter-table table.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "expansion_test_support.h"
#include "sof_reader_double.h"
#include "velmar/core/velmar_data.h"
#include "zul_options.pb.h"

namespace {

using velmar_test::data_of;
using velmar_test::internal_error_of;
using velmar_test::make_element;
using velmar_test::xy;
using Kinds = std::vector<ZUL_COMMON_XML_ENUM>;

// Each test builds one main section, expands it in place and reads back the children, which
// replace their source element at its position; the sof-reader double supplies the design image's
// options, and the assembler's `groups`, `filter_calls` and `group_calls` set and record the
// sector grouping.
class CntDataTest : public velmar_test::ExpansionTest {
 protected:
  // The old options are cleared first so that fields from a previous case cannot carry into the
  // next. The assembler is pointed at the reader only after a successful parse, because a failed
  // ASSERT returns from this helper early.
  void use_options(const std::string& text) {
    reader.options.Clear();
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &reader.options));
    assembler->m_zulio_sof_reader = &reader;
  }
  // Every test expands through this one call, always with the second argument false.
  void expand(ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION* element) { assembler->auto_create_cnt_data(element, false); }
  velmar_test::SofReaderDouble reader;
};

// FULL runs at 250 with the internal oscillator and 200 without it; LITE runs at 160 while the
// oscillator flag is still uninitialised and at 200 once it is true.
TEST_F(CntDataTest, DeviceFrequencyAndParamTableTable) {
  const struct {
    ZUL_COMMON_XML_ENUM feature;
    uint8_t intosc;
    uint32_t frequency;
  } cases[] = {
      {ZUL_COMMON_XML_ENUM_FULL, VELMAR_BYTE_BOOLEAN_TRUE, 250},
      {ZUL_COMMON_XML_ENUM_FULL, VELMAR_BYTE_BOOLEAN_FALSE, 200},
      {ZUL_COMMON_XML_ENUM_LITE, VELMAR_BYTE_HAS_NOT_INITIALIZE, 160},
      {ZUL_COMMON_XML_ENUM_LITE, VELMAR_BYTE_BOOLEAN_TRUE, 200},
  };
  // Both members are set in every case, so no case depends on the one before it.
  for (const auto& c : cases) {
    assembler->m_sdm_feature = c.feature;
    assembler->m_intosc = c.intosc;
    EXPECT_EQ(assembler->get_device_frequency(), c.frequency);
  }
  // 3 lies above VELMAR_BYTE_BOOLEAN_TRUE, so the oscillator check fires while the feature is
  // still LITE.
  assembler->m_intosc = 3;
  EXPECT_EQ(internal_error_of([&] { assembler->get_device_frequency(); }), "m_intosc <= VELMAR_BYTE_BOOLEAN_TRUE");
  // m_intosc is still 3 here, yet the feature message comes out, so the feature is checked before
  // the oscillator.
  assembler->m_sdm_feature = ZUL_COMMON_XML_ENUM_AUTO;
  EXPECT_EQ(internal_error_of([&] { assembler->get_device_frequency(); }),
            "m_sdm_feature == ZUL_COMMON_XML_ENUM_LITE || m_sdm_feature == ZUL_COMMON_XML_ENUM_FULL");

  // A parameter-table kind maps to its CNT name, its CNT type and the CSR data type used for its
  // sector filter; a kind that is not a parameter table is refused with its name in the message.
  const auto jxr = VELMAR_FAMILY_VAR1::get_param_table_name(ZUL_COMMON_XML_ENUM_JXRSSM_PARAM_TABLE);
  EXPECT_EQ(jxr.cnt_name, "AIB");
  EXPECT_EQ(jxr.cnt_type, ZUL_COMMON_XML_ENUM_AIB);
  EXPECT_EQ(jxr.csr_data_type, ZUL_COMMON_XML_ENUM_AIB_CSR);
  EXPECT_EQ(VELMAR_FAMILY_VAR1::get_param_table_name(ZUL_COMMON_XML_ENUM_DIBSSM_PARAM_TABLE).csr_data_type,
            ZUL_COMMON_XML_ENUM_DIB_BBUS);
  EXPECT_EQ(internal_error_of([] { VELMAR_FAMILY_VAR1::get_param_table_name(ZUL_COMMON_XML_ENUM_CRAM); }),
            "Unknown param table CRAM");
}

TEST_F(CntDataTest, HiddenFeatureLookup) {
  // 0: no list, 1: the list holds the name (case ignored), 2: it does not.
  EXPECT_EQ(VELMAR_FAMILY_VAR1::has_feature("", "HD_IO_CSR_NOT_DETERMINED_BY_EMIF"), 0u);
  // The list is split at '|' and compared without case, so the lower-case second entry still
  // matches.
  EXPECT_EQ(VELMAR_FAMILY_VAR1::has_feature("A|hd_io_csr_not_determined_by_emif", "HD_IO_CSR_NOT_DETERMINED_BY_EMIF"),
            1u);
  EXPECT_EQ(VELMAR_FAMILY_VAR1::has_feature("A|B", "HD_IO_CSR_NOT_DETERMINED_BY_EMIF"), 2u);
  // An empty name is refused.
  EXPECT_EQ(internal_error_of([] { VELMAR_FAMILY_VAR1::has_feature("A|B", ""); }), "feature.size()");
}

// Two groups: {(0, 1), (1, 1)} and {(0, 0)}. An element that already names a sector is not
// expanded, and the IO_CSR below carries the hidden feature that bypasses the family filter.
TEST_F(CntDataTest, DataPerGroupUnlessListedAndHiddenFeatures) {
  assembler->groups = std::vector<std::vector<uint32_t>>{{xy(0, 1), xy(1, 1)}, {xy(0, 0)}};
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* listed = data_of(ZUL_COMMON_XML_ENUM_UIB_CSR, "", {xy(1, 0)});
  auto io = section(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION,
                    {make_element(ZUL_COMMON_XML_ENUM_UIB_CSR), listed, make_element(ZUL_COMMON_XML_ENUM_IO_CSR)});
  // The third child is the IO_CSR; its third attribute slot holds the hidden-feature list, and
  // "OTHER" shows that one listed name is enough.
  io->get_childs()[2]->attribute_info[2].text = "HD_IO_CSR_NOT_DETERMINED_BY_EMIF|OTHER";
  expand(io.get());
  // Two groups each for UIB_CSR and IO_CSR; the listed element unchanged.
  EXPECT_EQ(kinds(io.get()),
            (Kinds{ZUL_COMMON_XML_ENUM_UIB_CSR, ZUL_COMMON_XML_ENUM_UIB_CSR, ZUL_COMMON_XML_ENUM_UIB_CSR,
                   ZUL_COMMON_XML_ENUM_IO_CSR, ZUL_COMMON_XML_ENUM_IO_CSR}));
  // The expanded copies take the place of their source, so the listed element ends up third, after
  // the two UIB_CSR copies.
  EXPECT_EQ(io->get_childs()[2], listed);
  // The first copy holds both sectors of the first group.
  EXPECT_EQ(io->get_childs()[0]->get_child_count(), 2u);
  // The family filter decided for UIB_CSR only.
  EXPECT_EQ(assembler->filter_calls, (Kinds{ZUL_COMMON_XML_ENUM_UIB_CSR}));

  // A parameter table with the EMIF feature asks the filter, one without takes every sector.
  assembler->filter_calls.clear();
  // One group of three sectors, so each parameter table expands to one element per sector: 3 + 3 =
  // 6.
  assembler->groups = std::vector<std::vector<uint32_t>>{{xy(0, 1), xy(1, 1), xy(0, 0)}};
  auto tables = section(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, {make_element(ZUL_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE),
                                                              make_element(ZUL_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE)});
  // Only the second table asks the filter, and it asks with the UIB_CSR data type rather than the
  // table's own kind.
  tables->get_childs()[1]->attribute_info[2].text = "HD_IO_PARAM_TABLE_DETERMINED_BY_EMIF";
  expand(tables.get());
  EXPECT_EQ(tables->get_child_count(), 6u);
  EXPECT_EQ(assembler->filter_calls, (Kinds{ZUL_COMMON_XML_ENUM_UIB_CSR}));
  EXPECT_EQ(assembler->group_calls.back().data_type, ZUL_COMMON_XML_ENUM_UIB_CSR);

  // With an address it passes; with a source it is refused.
  auto* addressed = make_element(ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE);
  // Any address attribute marks the table as already placed, so it stays as the same object.
  addressed->write_attribute_string("x", "1");
  auto kept = section(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, {addressed});
  expand(kept.get());
  EXPECT_EQ(kept->get_childs(), (std::vector<ZUL_COMMON_XML_ELEMENT*>{addressed}));
  auto* sourced = make_element(ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE);
  sourced->write_attribute_string("source", "SOF");
  // The NOP comes first so that the refusal happens after one child has already been moved out of
  // the section.
  auto refused = section(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, {make_element(ZUL_COMMON_XML_ENUM_NOP), sourced});
  EXPECT_EQ(internal_error_of([&] { expand(refused.get()); }), "param_table->is_attribute_empty(\"source\")");
}

TEST_F(CntDataTest, IossmFirmwarePerSector) {
  // One group of three sectors.
  assembler->groups = std::vector<std::vector<uint32_t>>{{xy(0, 1), xy(1, 1), xy(0, 0)}};
  auto* firmware = make_element(ZUL_COMMON_XML_ENUM_IOSSM_FIRMWARE);
  firmware->write_attribute_string("filepath", "io.hex");
  auto io = section(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, {firmware});
  expand(io.get());
  // One firmware element yields seven children over these three sectors.
  EXPECT_EQ(io->get_child_count(), 7u);
  EXPECT_EQ(assembler->group_calls.back().style, 2u);

  auto* half = make_element(ZUL_COMMON_XML_ENUM_IOSSM_FIRMWARE);
  half->write_attribute_string("filepath", "io.hex");
  // Combining a file path with a fallback source is refused, and the message names the fallback
  // attribute.
  half->write_attribute_string("source_if_fail", "USER");
  auto refused = section(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, {make_element(ZUL_COMMON_XML_ENUM_NOP), half});
  EXPECT_NE(internal_error_of([&] { expand(refused.get()); }).find("source_if_fail"), std::string::npos);
}

TEST_F(CntDataTest, PlaceholdersFromOptionsAndRequest) {
  // HIPI skipped by the design's options; GPO set-up without an input file;
  // provisioning from the request; burn-in off.
  use_options("device { enable_no_hipi_initialization_flow: true test_burnin_mode: false }");
  // Both commands share the same word buffer, which the test keeps alive.
  uint32_t words[2] = {1, 2};
  VELMAR_JTAG_CMD_DATA first{0x100, words, 8};
  VELMAR_JTAG_CMD_DATA second{0x101, words, 4};
  // Each non-DIMK provisioning entry becomes one TEST_JTAG_ACTION, which gives the two JTAG
  // actions expected below.
  assembler->m_dev_prov_non_dimk_data = {&first, &second};
  auto io = section(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION,
                    {make_element(ZUL_COMMON_XML_ENUM_NOP), make_element(ZUL_COMMON_XML_ENUM_CRAM_HIPI),
                     make_element(ZUL_COMMON_XML_ENUM_GPO_SETUP), make_element(ZUL_COMMON_XML_ENUM_DEV_PROV_NON_DIMK),
                     make_element(ZUL_COMMON_XML_ENUM_DEV_PROV_DIMK), make_element(ZUL_COMMON_XML_ENUM_TEST_BURNIN)});
  // Printing is switched on only around the expansion, so warnings() holds exactly the four skips,
  // in the order of the children.
  printing(true);
  expand(io.get());
  printing(false);
  EXPECT_EQ(kinds(io.get()), (Kinds{ZUL_COMMON_XML_ENUM_NOP, ZUL_COMMON_XML_ENUM_TEST_JTAG_ACTION,
                                    ZUL_COMMON_XML_ENUM_TEST_JTAG_ACTION, ZUL_COMMON_XML_ENUM_OPERATION_ACTION}));
  EXPECT_EQ(warnings(), (std::vector<std::string>{"Skip HIPI because of SOF setting",
                                                  "GPO_SETUP is skipped, no input file is defined",
                                                  "DEV_PROV_DIMK is skipped, cannot locate dev_prov_dimk_data",
                                                  "Skip TEST_BURNIN because it is not turned on in SOF option"}));
  // Cleared before the later expansions so that they do not pick up these two provisioning
  // entries.
  assembler->m_dev_prov_non_dimk_data.clear();

  // Burn-in on without its second argument is refused; the NOP already moved is freed.
  use_options("device { test_burnin_mode: true test_burnin_argument0: 1 }");
  // The NOP ahead of the burn-in again makes the refusal happen part-way through the section.
  auto burnin = section(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION,
                        {make_element(ZUL_COMMON_XML_ENUM_NOP), make_element(ZUL_COMMON_XML_ENUM_TEST_BURNIN)});
  EXPECT_EQ(internal_error_of([&] { expand(burnin.get()); }),
            "device.has_test_burnin_argument0() && device.has_test_burnin_argument1()");
  // With both arguments present, burn-in becomes a single JTAG action.
  use_options("device { test_burnin_mode: true test_burnin_argument0: 1 test_burnin_argument1: 2 }");
  auto burnin_on = section(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, {make_element(ZUL_COMMON_XML_ENUM_TEST_BURNIN)});
  expand(burnin_on.get());
  EXPECT_EQ(kinds(burnin_on.get()), (Kinds{ZUL_COMMON_XML_ENUM_TEST_JTAG_ACTION}));

  // PR elements do not belong here.
  auto pr = section(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, {make_element(ZUL_COMMON_XML_ENUM_PR_FIRMWARE)});
  // PR firmware and the PR CRAM workaround are refused in this section.
  EXPECT_EQ(internal_error_of([&] { expand(pr.get()); }),
            "child->info.sub_class_type != ZUL_COMMON_XML_ENUM_PR_FIRMWARE && child->info.sub_class_type != "
            "ZUL_COMMON_XML_ENUM_PR_CRAM_WORKAROUND");
}

TEST_F(CntDataTest, OptionBitsOfOneSector) {
  assembler->m_intosc = VELMAR_BYTE_BOOLEAN_TRUE;  // 250
  auto* both = make_element(ZUL_COMMON_XML_ENUM_OPTION_BITS);
  // Grid coordinates and CNOC coordinates are mutually exclusive; giving both is refused.
  for (const char* name : {"x", "y", "cnoc_x", "cnoc_y"}) both->write_attribute_string(name, "1");
  auto refused = section(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, {make_element(ZUL_COMMON_XML_ENUM_NOP), both});
  EXPECT_NE(internal_error_of([&] { expand(refused.get()); }).find("Invalid address input"), std::string::npos);

  // Each time unit is 250 × 1000 cycles at this frequency: a repeat of 3 becomes 750000 and a
  // start of 2 becomes 500000.
  auto* one = make_element(ZUL_COMMON_XML_ENUM_OPTION_BITS);
  one->write_attribute_string("x", "1");
  one->write_attribute_string("y", "0");
  one->write_attribute_string("seu_schedule_repeat_time", "3");
  one->write_attribute_string("seu_start_or_interval_time", "2");
  auto io = section(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, {one});
  expand(io.get());
  ASSERT_EQ(io->get_child_count(), 1u);
  // The reference is built directly with the same address and cycle counts, and each child's value
  // text is compared one by one.
  const std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION> expected(
      VELMAR_COMMON_EXPANSION::create_option_bits_cnoc_send_action(1, 0, true, 0, 250 * 1000 * 3, 250 * 1000 * 2));
  const ZUL_COMMON_XML_ELEMENT* made = io->get_childs()[0];
  ASSERT_EQ(made->get_child_count(), expected->get_child_count());
  for (size_t i = 0; i < made->get_childs().size(); ++i) {
    EXPECT_EQ(made->get_childs()[i]->get_value_text(), expected->get_childs()[i]->get_value_text()) << i;
  }
}

TEST_F(CntDataTest, VerifyHashWithoutChildrenTakesTheViaRomDigestAndSize) {
  // A design image without via-ROM records: no chunk bytes, and the digest is
  // SHA-384 of the empty text.
  assembler->m_zulio_sof_reader = &reader;
  auto* bare = make_element(ZUL_COMMON_XML_ENUM_VERIFY_HASH_ACTION);
  bare->write_attribute_string("target", "bram");
  // An action that already has children is kept as the same object; only the bare one is filled
  // in.
  ZUL_COMMON_XML_ELEMENT* given =
      VELMAR_COMMON_EXPANSION::create_verify_hash_action("xcvr", 7, std::vector<uint8_t>(48, 0x11)).at(0);
  auto io = section(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, {bare, given});
  expand(io.get());
  ASSERT_EQ(kinds(io.get()), (Kinds{ZUL_COMMON_XML_ENUM_VERIFY_HASH_ACTION, ZUL_COMMON_XML_ENUM_VERIFY_HASH_ACTION}));
  EXPECT_EQ(io->get_childs()[1], given);
  const ZUL_COMMON_XML_ELEMENT* made = io->get_childs()[0];
  const auto* verify = dynamic_cast<const ZUL_COMMON_XML_FBGEN_ASSEMBLER_VERIFY_HASH_ACTION*>(made);
  ASSERT_NE(verify, nullptr);
  EXPECT_EQ(verify->attribute.target, "bram");
  ASSERT_EQ(made->get_child_count(), 2u);
  // The size child comes first and holds "0", since the design image has no chunk bytes.
  EXPECT_EQ(made->get_childs()[0]->info.sub_class_type, ZUL_COMMON_XML_ENUM_TOTAL_DATA_SIZE);
  EXPECT_EQ(made->get_childs()[0]->get_value_text(), "0");
  EXPECT_EQ(made->get_childs()[1]->info.sub_class_type, ZUL_COMMON_XML_ENUM_DATA_HASH);
  std::string digest = made->get_childs()[1]->get_value_text();
  // Lower-cased so that the comparison does not depend on the case of the hex digits.
  for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(digest,
            "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da"
            "274edebfe76f65fbd51ad2f14898b95b");

  // Only the block-RAM and transceiver data have a via-ROM digest; the NOP
  // already moved is freed once.
  auto* other = make_element(ZUL_COMMON_XML_ENUM_VERIFY_HASH_ACTION);
  // A target other than block RAM or transceiver is refused, with the target named in the message.
  other->write_attribute_string("target", "cram");
  auto refused = section(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, {make_element(ZUL_COMMON_XML_ENUM_NOP), other});
  EXPECT_EQ(internal_error_of([&] { expand(refused.get()); }), "Unsupported target: cram");
}

TEST_F(CntDataTest, OptionBitsOfAllSectorsArePriorityThenNormalThenBlacklisted) {
  // The options name a sector by grid y in x0 and grid x in x1. Each send is
  // shown as "x,y repeat offset" (offset "never" for 0xFFFFFFFF), each
  // closing delay as "|". bk5 has four CRAM sectors; its family allows 2
  // sectors per SEU group and an LSM SEU time of 450000 cycles; 250 MHz.
  struct Case {
    const char* name;
    std::string options;
    std::vector<std::string> order;
    std::vector<std::string> summaries;
  };
  // In the first case, with SEU off, every repeat and offset is 0; (0, 1) and (1, 0) share one
  // regular group because two sectors fit in a group, and the blacklisted sector is sent last with
  // offset never. Each group ends with a delay.
  const std::vector<Case> cases = {
      {"SEU off: (1, 1) priority, (0, 0) blacklisted",
       "device { sdm { seu_enable: false seu_auto_correction_enable: false seu_min_interval: 1 } } "
       "sectors { type: 0 x0: 1 x1: 1 seu_priority: true } sectors { type: 0 x0: 0 x1: 0 blacklisted: true }",
       {"1,1 0 0", "|", "0,1 0 0", "1,0 0 0", "|", "0,0 0 never", "|"},
       {"Priority SEU info => 1 sector(s), 1 thread(s), 0 interval time in microsecond(s)",
        "Regular SEU info => 2 sector(s), 1 thread(s), 0 interval time in microsecond(s)",
        "Blacklisted SEU info => 1 sector(s), 1 thread(s), 0 interval time in microsecond(s)"}},
      // A minimum of 10 ms (2500000 cycles) above the computed schedules: the
      // three regular groups of one sector are stretched to it (833334 cycles
      // each, 2500002 in all); the priority group keeps its own 450000.
      {"SEU on with a long minimum: (1, 1) priority",
       "device { sdm { seu_enable: true seu_auto_correction_enable: true seu_min_interval: 10 } } "
       "sectors { type: 0 x0: 1 x1: 1 seu_priority: true }",
       {"1,1 450000 0", "|", "0,0 2500002 0", "0,1 2500002 833334", "1,0 2500002 1666668", "|"},
       {"Priority SEU info => 1 sector(s), 1 thread(s), 1800 interval time in microsecond(s)",
        "Regular SEU info => 3 sector(s), 1 thread(s), 10000 interval time in microsecond(s)"}},
  };
  // At 250 cycles per microsecond, the priority group's 450000 cycles are 1800 µs and the
  // 2500000-cycle minimum is 10000 µs, matching the summaries.
  assembler->m_intosc = VELMAR_BYTE_BOOLEAN_TRUE;  // 250
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_options(c.options);
    // The per-case summaries are read from `messages`, which collects the messages from this one
    // expansion.
    std::vector<VELMAR_MSG> messages;
    assembler->set_messages(&messages);
    auto io = section(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, {make_element(ZUL_COMMON_XML_ENUM_OPTION_BITS)});
    expand(io.get());
    // Detached before `messages` goes out of scope at the end of the iteration.
    assembler->set_messages(nullptr);
    std::vector<std::string> order;
    for (const ZUL_COMMON_XML_ELEMENT* child : io->get_childs()) {
      // A delay closes the group before it, which the summary marks with "|".
      if (child->info.sub_class_type == ZUL_COMMON_XML_ENUM_CNOC_DELAY_ACTION) {
        order.push_back("|");
        continue;
      }
      const auto* send = dynamic_cast<const ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION*>(child);
      ASSERT_NE(send, nullptr);
      ASSERT_EQ(send->command_header.size(), 1u);
      // The third IPC word is the repeat time and the fourth is the start offset.
      ASSERT_EQ(send->ipc_data.size(), 4u);
      const auto& address = send->command_header[0]->attribute.xy_address;
      const uint32_t offset = send->ipc_data[3]->value;
      // In the second case the offsets step by 833334 per sector (0, 833334, 1666668), and each
      // sector repeats every 3 × 833334 = 2500002 cycles.
      order.push_back(std::to_string(address.x) + "," + std::to_string(address.y) + " " +
                      std::to_string(send->ipc_data[2]->value) + " " +
                      (offset == 0xFFFFFFFFu ? std::string("never") : std::to_string(offset)));
    }
    EXPECT_EQ(order, c.order);
    std::vector<std::string> summaries;
    for (const VELMAR_MSG& message : messages) summaries.push_back(message.text);
    EXPECT_EQ(summaries, c.summaries);
  }
}

}  // namespace
