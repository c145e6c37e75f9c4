// The whole assembly description: the bundled sample descriptions and a
// firmware-file description read into the tree (root, inputs, bitstream,
// sections, data, descriptor tables, settings, conditional and firmware-file
// elements) and written back; the child rules of every level; the defaults of
// fresh elements; and the required attributes.
#include "velmar/description/velmar_xml_elements.h"

#include <functional>
#include <memory>
#include <string>

#include "description_test_support.h"

namespace {

using velmar_test::as;
using velmar_test::description_schema_path;
using velmar_test::Element;
using velmar_test::in_section;
using velmar_test::make_element;

using FBGEN = ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN;
using SECTION = ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION;

// An empty subclass, so every test below shares one fixture name; the helpers the bodies call
// without qualification, such as parse_file, parse, round_trip and expect_same_tree, resolve
// through velmar_test::DescriptionTest or the enclosing scope.
class DescriptionDocumentTest : public velmar_test::DescriptionTest {};

// The path is built by plain concatenation of the programmer directory, "xml/" and the file name,
// so the returned directory must already end in a separator; otherwise "xml" is glued onto its
// last name.
std::string sample_path(const std::string& name) { return ZUL_COMMON::zul_get_common_programmer() + "xml/" + name; }

// Collects the sub-kinds (IO, FPGA, PR and so on) of the first bitstream's main sections in
// document order. bitstream.at(0) throws std::out_of_range when the root holds no bitstream, so
// such a tree fails the test instead of being read out of bounds.
std::vector<ZUL_COMMON_XML_ENUM> section_kinds(FBGEN* fbgen) {
  std::vector<ZUL_COMMON_XML_ENUM> kinds;
  for (SECTION* section : fbgen->bitstream.at(0)->main_section) kinds.push_back(section->get_sub_class_type());
  return kinds;
}

// Collects the concrete sub-kinds of a section's data list in document order, for example CRAM or
// ERAM rather than the shared class those entries are filed under.
std::vector<ZUL_COMMON_XML_ENUM> data_kinds(SECTION* section) {
  std::vector<ZUL_COMMON_XML_ENUM> kinds;
  for (auto* data : section->data) kinds.push_back(data->get_sub_class_type());
  return kinds;
}

// Returns the raw attribute text by looking up the attribute's index by name; at() turns an
// out-of-range index into an exception. The reference points into the element, so it is valid only
// while the element lives.
const std::string& text_of(const Element& element, const std::string& name) {
  return element.attribute_info.at(element.get_attribute_index(name)).text;
}

// Each case pairs a bundled sample with a condition string and a check. The check runs once on the
// parsed tree and again on the tree that is written and read back, so a value lost in either
// direction fails.
TEST_F(DescriptionDocumentTest, SampleDescriptionsReadIntoTheTreeAndWriteBack) {
  // One sample file can appear under several conditions, because the condition decides which
  // conditional parts of the file stay in the tree.
  struct Case {
    std::string file;
    std::string condition;
    std::function<void(FBGEN*)> check;
  } cases[] = {
      {"braskel_family.xml", "FULL|BK4",
       [](FBGEN* fbgen) {
         // The Braskel full sample carries neither a firmware-file part nor any override blocks.
         EXPECT_TRUE(fbgen->fw_file.empty() && fbgen->sblock_info.empty() && fbgen->ssblock_info.empty());
         ASSERT_EQ(fbgen->input_file.size(), 1u);
         ASSERT_EQ(fbgen->input_file[0]->sof_file.size(), 1u);
         // The expected path is the VELMAR_XML_DESIGN_FILE value passed in the definitions string
         // in the loop below, not text taken from the sample.
         EXPECT_EQ(fbgen->input_file[0]->sof_file[0]->attribute.label, "DESIGN");
         EXPECT_EQ(fbgen->input_file[0]->sof_file[0]->value, "/designs/top.sof");
         ASSERT_EQ(fbgen->settings.size(), 1u);
         const auto& settings = fbgen->settings[0]->attribute;
         EXPECT_EQ(settings.hash, ZUL_COMMON_XML_ENUM_SHA_384);
         EXPECT_EQ(settings.swizzle_sof, ZUL_COMMON_XML_ENUM_ON);
         // dump_golden is held as a string, so the comparison is on the text "OFF".
         EXPECT_EQ(settings.dump_golden, "OFF");
         // TRISTATE is also the fresh default that FreshElementsShowTheirDefaults checks, so this
         // value shows the setting is left open.
         EXPECT_EQ(settings.gzip_vantor_mode, ZUL_XML_BOOL_TRISTATE);
         ASSERT_EQ(fbgen->developer.size(), 1u);
         // 240 is also the fresh DEVELOPER default, so this check cannot tell a read value from
         // the default.
         EXPECT_EQ(fbgen->developer[0]->attribute.route_buffer_count, 240u);
         ASSERT_EQ(fbgen->bitstream.size(), 1u);
         auto* bitstream = fbgen->bitstream[0];
         ASSERT_EQ(bitstream->cmf_section.size(), 1u);
         // The first entry of the generic child list is the same pointer as the typed CMF list's
         // entry. Both views of the children share one element, and the CMF section comes first.
         EXPECT_EQ(bitstream->get_childs().front(), bitstream->cmf_section[0]);
         EXPECT_EQ(bitstream->cmf_section[0]->attribute.source, "PROD");
         EXPECT_EQ(bitstream->cmf_section[0]->attribute.filepath, "main");
         EXPECT_TRUE(bitstream->cmf_section[0]->attribute.include_in_bitstream);
         // ASSERT rather than EXPECT, because the lines below index main_section[0] and [1]
         // directly.
         ASSERT_EQ(section_kinds(fbgen), (std::vector<ZUL_COMMON_XML_ENUM>{ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION,
                                                                           ZUL_COMMON_XML_ENUM_FPGA_MAIN_SECTION}));

         SECTION* io = bitstream->main_section[0];
         // Every section kind shares the class type MAIN_SECTION; only get_sub_class_type tells IO
         // from FPGA.
         EXPECT_EQ(io->info.class_type, ZUL_COMMON_XML_ENUM_MAIN_SECTION);
         ASSERT_EQ(io->main_descriptor.size(), 1u);
         // As with the bitstream, the typed list and the generic child list hold the same
         // descriptor pointer, and the descriptor comes first in the section.
         EXPECT_EQ(io->get_childs().front(), io->main_descriptor[0]);
         auto* descriptor = io->main_descriptor[0];
         EXPECT_TRUE(descriptor->attribute.signature);
         ASSERT_EQ(descriptor->power_table.size(), 1u);
         const auto& power = descriptor->power_table[0]->attribute;
         EXPECT_EQ(power.mode, ZUL_COMMON_XML_ENUM_PMBUS_MASTER);
         EXPECT_EQ(power.bus_speed_mode, ZUL_COMMON_XML_ENUM_400KHZ);
         EXPECT_EQ(power.slave_device_type, ZUL_COMMON_XML_ENUM_LTM4677);
         EXPECT_EQ(power.slave_addr0, 0x4Fu);
         EXPECT_EQ(power.linear_format, 0x13u);
         EXPECT_EQ(power.version, 1u);
         ASSERT_EQ(descriptor->qspi_table.size(), 1u);
         auto* qspi = descriptor->qspi_table[0];
         EXPECT_EQ(qspi->attribute.flash_count_minus_one, 0u);
         // text_of reads the raw attribute text; flash1_map, left out of the sample, reads back as
         // empty text rather than failing.
         EXPECT_EQ(text_of(*qspi, "flash0_map"), "0");
         EXPECT_EQ(text_of(*qspi, "flash1_map"), "");
         ASSERT_EQ(qspi->device_settings.size(), 1u);
         EXPECT_EQ(qspi->device_settings[0]->attribute.read_data_width, ZUL_COMMON_XML_ENUM_QUAD);
         EXPECT_EQ(qspi->device_settings[0]->attribute.read_command, 0x6Bu);
         EXPECT_TRUE(qspi->device_settings[0]->attribute.four_byte_addressing);
         ASSERT_EQ(descriptor->pin_table.size(), 1u);
         ASSERT_EQ(descriptor->pin_table[0]->pin.size(), 3u);
         // pin[2] is the third PIN in document order, and its index attribute (5) is independent
         // of that position.
         EXPECT_EQ(descriptor->pin_table[0]->pin[2]->attribute.index, 5u);
         EXPECT_EQ(descriptor->pin_table[0]->pin[2]->attribute.role, ZUL_COMMON_XML_ENUM_SEU_ERROR);
         ASSERT_EQ(io->firmware.size(), 1u);
         EXPECT_EQ(io->firmware[0]->attribute.filepath, "lsm");
         // The data list keeps document order across different data kinds.
         EXPECT_EQ(data_kinds(io),
                   (std::vector<ZUL_COMMON_XML_ENUM>{ZUL_COMMON_XML_ENUM_IO_CSR, ZUL_COMMON_XML_ENUM_AIB_CSR}));
         ASSERT_EQ(io->param_table.size(), 1u);
         // The param table is filed by its class, and the check confirms it keeps its concrete
         // IOSSM sub-kind.
         EXPECT_EQ(io->param_table[0]->get_sub_class_type(), ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE);
         EXPECT_EQ(io->gpo_setup.size(), 1u);
         EXPECT_EQ(io->aib_ignore_taskel_fwd_data.size(), 1u);

         SECTION* core = bitstream->main_section[1];
         // __if_continue__ is kept as raw text listing conditions joined by '|'. The section is
         // present because FULL is in that list; the PERIPH case below drops it.
         EXPECT_EQ(text_of(*core, "__if_continue__"), "FULL|FPGA_FIRST|HPS_FIRST_FPGA_PHASE");
         EXPECT_EQ(data_kinds(core), (std::vector<ZUL_COMMON_XML_ENUM>{ZUL_COMMON_XML_ENUM_BBUS, ZUL_COMMON_XML_ENUM_CRAM,
                                                                        ZUL_COMMON_XML_ENUM_ERAM}));
         // data[1] and data[2] are the CRAM and ERAM entries, following the order checked just
         // above.
         EXPECT_EQ(core->data[1]->attribute.startup, ZUL_COMMON_XML_ENUM_AGGRESSIVE_ON);
         EXPECT_EQ(core->data[2]->attribute.two_d_compression, ZUL_COMMON_XML_ENUM_ERAM_ONLY_ON);
         EXPECT_EQ(core->data[2]->attribute.interleave, ZUL_XML_BOOL_TRISTATE);
         EXPECT_EQ(core->data[2]->attribute.sof_label, "DESIGN");
         ASSERT_EQ(core->comment_action.size(), 1u);
         EXPECT_EQ(core->comment_action[0]->value, "Core configuration");
         ASSERT_EQ(core->option_bits.size(), 1u);
         EXPECT_EQ(core->option_bits[0]->attribute.seu_schedule_repeat_time, 1000u);
         // is_attribute_empty reports an attribute the sample leaves unset, even though the typed
         // field still holds some default.
         EXPECT_TRUE(core->option_bits[0]->is_attribute_empty("x"));
         // The at() chains throw on a missing child, which fails the test instead of reading out
         // of bounds.
         EXPECT_EQ(core->cnoc_delay_action.at(0)->delay_cycles.at(0)->value, 1024u);
         EXPECT_EQ(core->interrupt_wait_action.at(0)->attribute.max_wait_time, 4096u);
       }},
      {"braskel_family.xml", "PERIPH|BK4",
       [](FBGEN* fbgen) {
         // Under PERIPH|BK4, the FPGA section, whose __if_continue__ list holds no PERIPH, is left
         // out, and only the IO section remains.
         EXPECT_EQ(section_kinds(fbgen), (std::vector<ZUL_COMMON_XML_ENUM>{ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION}));
       }},
      {"herondale_family.xml", "FULL|HD1",
       [](FBGEN* fbgen) {
         EXPECT_EQ(fbgen->settings.at(0)->attribute.enable_s4, ZUL_COMMON_XML_ENUM_FULL);
         ASSERT_EQ(section_kinds(fbgen), (std::vector<ZUL_COMMON_XML_ENUM>{ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION,
                                                                           ZUL_COMMON_XML_ENUM_FPGA_MAIN_SECTION}));
         SECTION* io = fbgen->bitstream[0]->main_section[0];
         EXPECT_EQ(data_kinds(io),
                   (std::vector<ZUL_COMMON_XML_ENUM>{ZUL_COMMON_XML_ENUM_IO_CSR, ZUL_COMMON_XML_ENUM_AIB_CSR}));
         // Slot 2 of attribute_info is a pseudo-attribute, the same slot that holds the __hidden__
         // text of OB_VAL in ReaderDefinedElementsCarryTheirValues; its value is compared as raw
         // text.
         EXPECT_EQ(io->data[0]->attribute_info[2].text, "HD_IO_CSR_NOT_DETERMINED_BY_EMIF");
         ASSERT_EQ(io->param_table.size(), 2u);
         EXPECT_EQ(io->param_table[0]->attribute_info[2].text, "HD_IO_PARAM_TABLE_DETERMINED_BY_EMIF");
         // Herondale has a second param table whose sub-kind differs from the first.
         EXPECT_EQ(io->param_table[1]->get_sub_class_type(), ZUL_COMMON_XML_ENUM_JXRSSM_PARAM_TABLE);
         EXPECT_EQ(io->main_descriptor.at(0)->qspi_table.at(0)->attribute.flash_count_minus_one, 1u);
         EXPECT_EQ(io->main_descriptor.at(0)->power_table.at(0)->attribute.vid_enable, ZUL_COMMON_XML_ENUM_ENABLE);
         // The section's own hash lies over the settings; a section that gives none keeps its default.
         SECTION* core = fbgen->bitstream[0]->main_section[1];
         // The core section sets SHA_384 itself. The IO section sets nothing, so
         // is_attribute_empty is true and its field stays at the SHA_256 default.
         EXPECT_EQ(core->attribute.hash, ZUL_COMMON_XML_ENUM_SHA_384);
         EXPECT_TRUE(io->is_attribute_empty("hash"));
         EXPECT_EQ(io->attribute.hash, ZUL_COMMON_XML_ENUM_SHA_256);
         // Unlike the Braskel sample, where this ERAM entry is TRISTATE, Herondale sets interleave
         // explicitly to false.
         EXPECT_EQ(core->data.at(2)->attribute.interleave, ZUL_XML_BOOL_FALSE);
         // A fourth data entry of the ESRAM_BBUS kind follows the three seen in Braskel.
         EXPECT_EQ(core->data.at(3)->get_sub_class_type(), ZUL_COMMON_XML_ENUM_ESRAM_BBUS);
         EXPECT_EQ(core->option_bits.at(0)->except_address.size(), 1u);
         auto* send = core->cnoc_send_action.at(0);
         EXPECT_EQ(send->command_header.at(0)->attribute.message, ZUL_COMMON_XML_ENUM_BROADCAST);
         EXPECT_EQ(send->ipc_data.at(0)->value, 0x100Bu);
         // The type attribute keeps its text, including the '|' and the mixed case, exactly as
         // written.
         EXPECT_EQ(core->cnoc_delay_action.at(0)->attribute.type, "CRAM.tfs|tafs");
       }},
      {"cinderpeak_family.xml", "FULL|CP1",
       [](FBGEN* fbgen) {
         // Cinderpeak sets gzip_vantor_mode to true, whereas Braskel leaves it TRISTATE.
         EXPECT_EQ(fbgen->settings.at(0)->attribute.gzip_vantor_mode, ZUL_XML_BOOL_TRUE);
         ASSERT_EQ(section_kinds(fbgen), (std::vector<ZUL_COMMON_XML_ENUM>{ZUL_COMMON_XML_ENUM_DCIO_MAIN_SECTION,
                                                                           ZUL_COMMON_XML_ENUM_FBRC_MAIN_SECTION}));
         EXPECT_EQ(fbgen->bitstream[0]->main_section[0]->main_descriptor.at(0)->power_table.at(0)->attribute.mode,
                   ZUL_COMMON_XML_ENUM_PWM_MASTER);
         // The fabric section holds the family's only data kinds, BRAM and XCVR.
         EXPECT_EQ(data_kinds(fbgen->bitstream[0]->main_section[1]),
                   (std::vector<ZUL_COMMON_XML_ENUM>{ZUL_COMMON_XML_ENUM_BRAM, ZUL_COMMON_XML_ENUM_XCVR}));
       }},
      {"cinderpeak_family.xml", "HPS_FIRST_HPS_PHASE|CP1",
       [](FBGEN* fbgen) {
         // Under this condition, the second section is the HPS section instead of the fabric
         // section.
         ASSERT_EQ(section_kinds(fbgen), (std::vector<ZUL_COMMON_XML_ENUM>{ZUL_COMMON_XML_ENUM_DCIO_MAIN_SECTION,
                                                                           ZUL_COMMON_XML_ENUM_HPS_MAIN_SECTION}));
         auto* download = fbgen->bitstream[0]->main_section[1]->hps_download_action.at(0);
         ASSERT_EQ(download->hps_data.size(), 2u);
         // hps_data text is kept verbatim, and the address is parsed as an unsigned number.
         EXPECT_EQ(download->hps_data[0]->value, "SOF:HPS_HANDOFF");
         EXPECT_EQ(download->hps_data[0]->attribute.address, 0xFFE5F000u);
         // The second hps_data entry gives size 0.
         EXPECT_EQ(download->hps_data[1]->attribute.size, 0u);
       }},
  };
  // SCOPED_TRACE tags every failure with the file and the condition, since one file is checked
  // under several conditions.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.condition);
    // The family is the file name up to the first underscore. For example,
    // "braskel_family.xml".find('_') is 7, substr(0, 7) gives "braskel", and the schema becomes
    // "braskel_bitstream_asm_rbf.xsd".
    std::string family = c.file.substr(0, c.file.find('_'));
    std::string xsd = description_schema_path(family + "_bitstream_asm_rbf.xsd");
    std::string error;
    // The definitions string holds NAME=value pairs joined by '|'; here it names the design file
    // and the family file, "braskel_family" for the first case.
    auto root = parse_file(sample_path(c.file), true, &error, xsd, c.condition,
                           "VELMAR_XML_DESIGN_FILE=/designs/top.sof|VELMAR_FAMILY_PCF=" + family + "_family");
    // ASSERT stops the case on a failed parse, since the lines below dereference the root; the
    // parser's error text is printed with the failure.
    ASSERT_TRUE(root) << error;
    c.check(as<FBGEN>(root.get()));
    // The round trip writes the tree out and reads it back under the same schema and condition.
    // expect_same_tree compares the two trees, and the second check run confirms the typed fields
    // survived.
    auto again = round_trip(*root, xsd, c.condition);
    ASSERT_TRUE(again);
    expect_same_tree(*root, *again);
    c.check(as<FBGEN>(again.get()));
  }
}

// Every family has a partial-reconfiguration sample named <family>_family_pr.xml, read under the
// single condition "PR" with a persona file as the design.
TEST_F(DescriptionDocumentTest, PartialReconfigurationSamplesReadForEveryFamily) {
  for (const char* family : {"braskel", "herondale", "cinderpeak"}) {
    SCOPED_TRACE(family);
    std::string xsd = description_schema_path(std::string(family) + "_bitstream_asm_rbf.xsd");
    std::string error;
    auto root = parse_file(sample_path(std::string(family) + "_family_pr.xml"), true, &error, xsd, "PR",
                           "VELMAR_XML_DESIGN_FILE=/designs/persona.pmsf");
    ASSERT_TRUE(root) << error;
    auto* fbgen = as<FBGEN>(root.get());
    // The design file sits in the pmsf_file list here, not in sof_file as in the full samples.
    auto* pmsf = fbgen->input_file.at(0)->pmsf_file.at(0);
    EXPECT_EQ(pmsf->attribute.label, "PERSONA");
    EXPECT_EQ(pmsf->value, "/designs/persona.pmsf");
    // The PR samples turn include_in_bitstream off, whereas a fresh CMF section and the Braskel
    // full sample have it on.
    EXPECT_FALSE(fbgen->bitstream.at(0)->cmf_section.at(0)->attribute.include_in_bitstream);
    // A PR description keeps a single section, of the PR kind.
    ASSERT_EQ(section_kinds(fbgen), (std::vector<ZUL_COMMON_XML_ENUM>{ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION}));
    SECTION* pr = fbgen->bitstream[0]->main_section[0];
    EXPECT_EQ(pr->data.at(0)->attribute.pr_mode, ZUL_COMMON_XML_ENUM_SPARSE);
    EXPECT_EQ(pr->data.at(0)->attribute.bitline_opcode, ZUL_COMMON_XML_ENUM_LUT2_B);
    EXPECT_EQ(pr->data.at(1)->attribute.mask_label, "PERSONA");
    // frames is stored as the written text, comma included, and is not split into numbers.
    EXPECT_EQ(pr->pr_cram_workaround.at(0)->attribute.frames, "96,100");
    // exclude, left out of the sample, reads as an empty string.
    EXPECT_TRUE(pr->pr_cram_workaround.at(0)->attribute.exclude.empty());
    EXPECT_EQ(pr->pr_firmware.at(0)->attribute.mode, ZUL_COMMON_XML_ENUM_ACTIVE_ONLY);
    auto again = round_trip(*root, xsd, "PR");
    ASSERT_TRUE(again);
    expect_same_tree(*root, *again);
  }
}

// The firmware-file description uses its own fw schema and is read with no condition or
// definitions.
TEST_F(DescriptionDocumentTest, FirmwareFileDescription) {
  std::string xsd = description_schema_path("braskel_bitstream_asm_fw.xsd");
  std::string error;
  auto root = parse_file(sample_path("braskel_lsm_fw.xml"), true, &error, xsd);
  ASSERT_TRUE(root) << error;
  auto* fbgen = as<FBGEN>(root.get());
  // The firmware file replaces the bitstream and input parts entirely.
  EXPECT_TRUE(fbgen->bitstream.empty() && fbgen->input_file.empty());
  ASSERT_EQ(fbgen->fw_file.size(), 1u);
  auto* fw = fbgen->fw_file[0];
  EXPECT_EQ(fw->attribute.type, ZUL_COMMON_XML_ENUM_LSM);
  // The fixed action comes first among the firmware file's children, and the typed and generic
  // lists share its pointer.
  EXPECT_EQ(fw->get_childs().front(), fw->fixed_action.at(0));
  auto* fixed = fw->fixed_action[0];
  // The version and id are compared as plain unsigned numbers.
  EXPECT_EQ(fixed->firmware_version.at(0)->value, 0x00140400u);
  EXPECT_EQ(fixed->firmware_id.at(0)->value, 7u);
  EXPECT_FALSE(fixed->flags.at(0)->attribute.pause_point);
  ASSERT_EQ(fw->hex_firmware.size(), 1u);
  EXPECT_EQ(fw->hex_firmware[0]->attribute.filepath, "lsm_code.hex");
  EXPECT_EQ(fw->hex_firmware[0]->attribute.condition, "NO_PARAMETER");
  // The sample gives hex_firmware a size of 0.
  EXPECT_EQ(fw->hex_firmware[0]->attribute.size, 0u);
  ASSERT_EQ(fw->if_action.size(), 1u);
  auto* if_action = fw->if_action[0];
  EXPECT_EQ(if_action->attribute.condition, "HPS_PRESENT&~PROTECT_HPS");
  // get_child_count counts all of the IF_ACTION's children across kinds; here they are one send,
  // one delay and one comment action.
  EXPECT_EQ(if_action->get_child_count(), 3u);
  EXPECT_EQ(if_action->cnoc_send_action.at(0)->command_header.at(0)->attribute.message, ZUL_COMMON_XML_ENUM_MULTICAST);
  EXPECT_EQ(if_action->cnoc_delay_action.at(0)->delay_cycles.at(0)->value, 512u);
  EXPECT_EQ(if_action->comment_action.at(0)->value, "HPS present");
  auto* abort = fw->eram_abort.at(0);
  EXPECT_EQ(abort->attribute.delay, 256u);
  EXPECT_EQ(abort->attribute.word_count, 2u);
  // ERAM_ABORT leaves x and y unset while delay and word_count are given.
  EXPECT_TRUE(abort->is_attribute_empty("x") && abort->is_attribute_empty("y"));
  auto again = round_trip(*root, xsd);
  ASSERT_TRUE(again);
  expect_same_tree(*root, *again);

  // Flattening lifts an IF_ACTION's children into the firmware file beside
  // an IF_ACTION_END, so the file takes every kind an IF_ACTION takes.
  for (ZUL_COMMON_XML_ENUM kind : ZUL_COMMON_XML_FBGEN_ASSEMBLER_IF_ACTION::child_class_types()) {
    // The firmware file's allowed child kinds are looked up freshly for each IF_ACTION kind, and
    // each must appear there.
    const auto& fw_kinds = ZUL_COMMON_XML_FBGEN_ASSEMBLER_FW_FILE::child_class_types();
    // xml_enum_names turns the failing kind into its tag name for the failure message.
    EXPECT_NE(std::find(fw_kinds.begin(), fw_kinds.end(), kind), fw_kinds.end()) << xml_enum_names[kind];
  }
  // Builds the new child list. Every child other than the IF_ACTION is copied in place, and the
  // IF_ACTION is replaced by itself, then its former children, then a new IF_ACTION_END.
  std::vector<Element*> flat;
  for (Element* child : fw->get_childs()) {
    if (child != if_action) {
      flat.push_back(child);
      continue;
    }
    // The child list is copied before removal, so remove_child cannot alter the list being walked.
    // The same pointers are put back into flat below, so they must still be live afterwards.
    std::vector<Element*> actions = if_action->get_childs();
    for (Element* action : actions) if_action->remove_child(action, false);
    flat.push_back(if_action);
    flat.insert(flat.end(), actions.begin(), actions.end());
    // release() hands the new element to the tree through set_childs; otherwise the temporary
    // unique_ptr would delete it at the end of the statement.
    flat.push_back(make_element(ZUL_COMMON_XML_ENUM_IF_ACTION_END).release());
  }
  // set_childs replaces the whole child list. validate then checks the flat file against the
  // FW_FILE rules, which must accept IF_ACTION_END and every lifted kind.
  fw->set_childs(flat);
  fw->validate();
  EXPECT_EQ(fw->if_action_end.size(), 1u);
  // Two comment actions now sit directly in the firmware file: its own and the one lifted out of
  // the IF_ACTION.
  EXPECT_EQ(fw->comment_action.size(), 2u);
  // The IF_ACTION stays in the file but is now empty, matching the "if" marker and end-marker
  // layout.
  EXPECT_EQ(if_action->get_child_count(), 0u);
}

// Every count rule and child list of the document levels.
TEST_F(DescriptionDocumentTest, ChildRulesOfEveryLevel) {
  using K = ZUL_COMMON_XML_ENUM;
  // These are the kinds an IF_ACTION accepts, listed so the case below can add each of them.
  const std::vector<K> if_kinds = {
      ZUL_COMMON_XML_ENUM_HEX_FIRMWARE,         ZUL_COMMON_XML_ENUM_CNOC_SEND_ACTION,
      ZUL_COMMON_XML_ENUM_KEY_CHALLENGE_ACTION, ZUL_COMMON_XML_ENUM_CONFIG_PIN_ACTION,
      ZUL_COMMON_XML_ENUM_CHECK_CNT_STATUS_ACTION, ZUL_COMMON_XML_ENUM_ERAM_ABORT,
      ZUL_COMMON_XML_ENUM_TIMING_SYNC_ACTION,   ZUL_COMMON_XML_ENUM_OPERATION_ACTION,
      ZUL_COMMON_XML_ENUM_COMMENT_ACTION,       ZUL_COMMON_XML_ENUM_CNOC_DELAY_ACTION,
      ZUL_COMMON_XML_ENUM_FUSE_FILTER_ACTION,   ZUL_COMMON_XML_ENUM_INTERRUPT_WAIT_ACTION,
      ZUL_COMMON_XML_ENUM_GENERIC_ACTION,       ZUL_COMMON_XML_ENUM_NOP,
      ZUL_COMMON_XML_ENUM_MULTICAST_ACTION,     ZUL_COMMON_XML_ENUM_MCAST_FILTER_ACTION,
      ZUL_COMMON_XML_ENUM_SEND_REDUNDANCY_ACTION};
  // Doubling the list adds each kind twice, which shows IF_ACTION sets no per-kind upper limit.
  std::vector<K> if_kinds_twice = if_kinds;
  if_kinds_twice.insert(if_kinds_twice.end(), if_kinds.begin(), if_kinds.end());
  // Builds the message validate raises when the parent's child list lacks the child's kind.
  const auto refused = [](const char* parent, const char* child) {
    return std::string("Element \"") + parent + "\" does not support child element \"" + child + "\"";
  };
  // Only the common prefix of the count messages; each case appends the parent, count, child name
  // and allowed range.
  const std::string count = "Element \"";

  // An empty error string means building and validating the parent must raise nothing.
  struct Case {
    K parent;
    std::vector<K> children;
    std::string error;
  } cases[] = {
      // Bitstream: one to four main sections, at most one CMF section.
      {ZUL_COMMON_XML_ENUM_BITSTREAM, {ZUL_COMMON_XML_ENUM_CMF_SECTION},
       count + "BITSTREAM\": has 0 child element(s) \"MAIN_SECTION\", allowed: 1 to 4"},
      {ZUL_COMMON_XML_ENUM_BITSTREAM,
       {ZUL_COMMON_XML_ENUM_CMF_SECTION, ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, ZUL_COMMON_XML_ENUM_FPGA_MAIN_SECTION,
        ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION, ZUL_COMMON_XML_ENUM_HPS_MAIN_SECTION, ZUL_COMMON_XML_ENUM_TEST_MAIN_SECTION},
       count + "BITSTREAM\": has 5 child element(s) \"MAIN_SECTION\", allowed: 1 to 4"},
      {ZUL_COMMON_XML_ENUM_BITSTREAM,
       {ZUL_COMMON_XML_ENUM_CMF_SECTION, ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, ZUL_COMMON_XML_ENUM_FPGA_MAIN_SECTION,
        ZUL_COMMON_XML_ENUM_ASIC_MAIN_SECTION, ZUL_COMMON_XML_ENUM_DPB_MAIN_SECTION},
       ""},
      {ZUL_COMMON_XML_ENUM_BITSTREAM, {ZUL_COMMON_XML_ENUM_FBRC_MAIN_SECTION}, ""},
      {ZUL_COMMON_XML_ENUM_BITSTREAM,
       {ZUL_COMMON_XML_ENUM_CMF_SECTION, ZUL_COMMON_XML_ENUM_CMF_SECTION, ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION},
       count + "BITSTREAM\": has 2 child element(s) \"CMF_SECTION\", allowed: 0 to 1"},
      {ZUL_COMMON_XML_ENUM_BITSTREAM, {ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, ZUL_COMMON_XML_ENUM_SETTINGS},
       refused("BITSTREAM", "SETTINGS")},
      // Input file.
      {ZUL_COMMON_XML_ENUM_INPUT_FILE, {ZUL_COMMON_XML_ENUM_PMSF_FILE, ZUL_COMMON_XML_ENUM_PMSF_FILE}, ""},
      {ZUL_COMMON_XML_ENUM_INPUT_FILE,
       {ZUL_COMMON_XML_ENUM_PMSF_FILE, ZUL_COMMON_XML_ENUM_PMSF_FILE, ZUL_COMMON_XML_ENUM_PMSF_FILE},
       count + "INPUT_FILE\": has 3 child element(s) \"PMSF_FILE\", allowed: 0 to 2"},
      {ZUL_COMMON_XML_ENUM_INPUT_FILE,
       {ZUL_COMMON_XML_ENUM_SOF_FILE, ZUL_COMMON_XML_ENUM_SOF_FILE, ZUL_COMMON_XML_ENUM_SOF_OPERATION,
        ZUL_COMMON_XML_ENUM_SOF_OPERATION, ZUL_COMMON_XML_ENUM_DAT_DIRECTORY, ZUL_COMMON_XML_ENUM_WRITEBACK_FILE},
       ""},
      {ZUL_COMMON_XML_ENUM_INPUT_FILE, {ZUL_COMMON_XML_ENUM_WRITEBACK_FILE, ZUL_COMMON_XML_ENUM_WRITEBACK_FILE},
       count + "INPUT_FILE\": has 2 child element(s) \"WRITEBACK_FILE\", allowed: 0 to 1"},
      // Root: at most one of each, override blocks in any number.
      {ZUL_COMMON_XML_ENUM_FBGEN, {ZUL_COMMON_XML_ENUM_BITSTREAM, ZUL_COMMON_XML_ENUM_BITSTREAM},
       count + "FBGEN\": has 2 child element(s) \"BITSTREAM\", allowed: 0 to 1"},
      {ZUL_COMMON_XML_ENUM_FBGEN, {ZUL_COMMON_XML_ENUM_FW_FILE, ZUL_COMMON_XML_ENUM_FW_FILE},
       count + "FBGEN\": has 2 child element(s) \"FW_FILE\", allowed: 0 to 1"},
      {ZUL_COMMON_XML_ENUM_FBGEN, {ZUL_COMMON_XML_ENUM_INPUT_FILE, ZUL_COMMON_XML_ENUM_INPUT_FILE},
       count + "FBGEN\": has 2 child element(s) \"INPUT_FILE\", allowed: 0 to 1"},
      {ZUL_COMMON_XML_ENUM_FBGEN, {ZUL_COMMON_XML_ENUM_SETTINGS, ZUL_COMMON_XML_ENUM_SETTINGS},
       count + "FBGEN\": has 2 child element(s) \"SETTINGS\", allowed: 0 to 1"},
      {ZUL_COMMON_XML_ENUM_FBGEN, {ZUL_COMMON_XML_ENUM_DEVELOPER, ZUL_COMMON_XML_ENUM_DEVELOPER},
       count + "FBGEN\": has 2 child element(s) \"DEVELOPER\", allowed: 0 to 1"},
      {ZUL_COMMON_XML_ENUM_FBGEN,
       {ZUL_COMMON_XML_ENUM_SBLOCK_INFO, ZUL_COMMON_XML_ENUM_SBLOCK_INFO, ZUL_COMMON_XML_ENUM_SBLOCK_INFO,
        ZUL_COMMON_XML_ENUM_INPUT_FILE, ZUL_COMMON_XML_ENUM_BITSTREAM, ZUL_COMMON_XML_ENUM_SETTINGS,
        ZUL_COMMON_XML_ENUM_SSBLOCK_INFO, ZUL_COMMON_XML_ENUM_SSBLOCK_INFO, ZUL_COMMON_XML_ENUM_DEVELOPER},
       ""},
      {ZUL_COMMON_XML_ENUM_FBGEN, {ZUL_COMMON_XML_ENUM_CRAM}, refused("FBGEN", "CRAM")},
      // Main section: its 37 lists, a few of them limited; IF actions only in firmware files.
      {ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, {ZUL_COMMON_XML_ENUM_MAIN_DESCRIPTOR, ZUL_COMMON_XML_ENUM_MAIN_DESCRIPTOR},
       count + "IO_MAIN_SECTION\": has 2 child element(s) \"MAIN_DESCRIPTOR\", allowed: 0 to 1"},
      {ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION, {ZUL_COMMON_XML_ENUM_IOSSM_FIRMWARE, ZUL_COMMON_XML_ENUM_IOSSM_FIRMWARE},
       count + "PR_MAIN_SECTION\": has 2 child element(s) \"IOSSM_FIRMWARE\", allowed: 0 to 1"},
      {ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION,
       {ZUL_COMMON_XML_ENUM_TASKEL_FIRMWARE, ZUL_COMMON_XML_ENUM_TASKEL_FIRMWARE, ZUL_COMMON_XML_ENUM_TASKEL_FIRMWARE},
       count + "IO_MAIN_SECTION\": has 3 child element(s) \"TASKEL_FIRMWARE\", allowed: 0 to 2"},
      {ZUL_COMMON_XML_ENUM_FPGA_MAIN_SECTION,
       {ZUL_COMMON_XML_ENUM_MAIN_DESCRIPTOR, ZUL_COMMON_XML_ENUM_CRAM, ZUL_COMMON_XML_ENUM_ERAM, ZUL_COMMON_XML_ENUM_CRAM,
        ZUL_COMMON_XML_ENUM_FIRMWARE, ZUL_COMMON_XML_ENUM_FIRMWARE, ZUL_COMMON_XML_ENUM_FIRMWARE,
        ZUL_COMMON_XML_ENUM_TASKEL_FIRMWARE, ZUL_COMMON_XML_ENUM_TASKEL_FIRMWARE, ZUL_COMMON_XML_ENUM_NOP,
        ZUL_COMMON_XML_ENUM_NOP, ZUL_COMMON_XML_ENUM_MULTICAST_ACTION, ZUL_COMMON_XML_ENUM_MCAST_FILTER_ACTION,
        ZUL_COMMON_XML_ENUM_DEV_PROV_DIMK, ZUL_COMMON_XML_ENUM_DEV_PROV_NON_DIMK, ZUL_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE,
        ZUL_COMMON_XML_ENUM_FLUSH, ZUL_COMMON_XML_ENUM_NEW_CNT_MCAST_FILTER, ZUL_COMMON_XML_ENUM_GPO_SETUP},
       ""},
      {ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, {ZUL_COMMON_XML_ENUM_IF_ACTION}, refused("IO_MAIN_SECTION", "IF_ACTION")},
      {ZUL_COMMON_XML_ENUM_HPS_MAIN_SECTION, {ZUL_COMMON_XML_ENUM_IF_ACTION_END},
       refused("HPS_MAIN_SECTION", "IF_ACTION_END")},
      {ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, {ZUL_COMMON_XML_ENUM_INDEXSIZE_ACTION},
       refused("IO_MAIN_SECTION", "INDEXSIZE_ACTION")},
      // IF actions: any number of their sixteen kinds, never nested.
      {ZUL_COMMON_XML_ENUM_IF_ACTION, if_kinds_twice, ""},
      {ZUL_COMMON_XML_ENUM_IF_ACTION, {}, ""},
      {ZUL_COMMON_XML_ENUM_IF_ACTION, {ZUL_COMMON_XML_ENUM_IF_ACTION}, refused("IF_ACTION", "IF_ACTION")},
      {ZUL_COMMON_XML_ENUM_IF_ACTION, {ZUL_COMMON_XML_ENUM_IF_ACTION_END}, refused("IF_ACTION", "IF_ACTION_END")},
      {ZUL_COMMON_XML_ENUM_FW_FILE,
       {ZUL_COMMON_XML_ENUM_FIXED_ACTION, ZUL_COMMON_XML_ENUM_HEX_FIRMWARE, ZUL_COMMON_XML_ENUM_IF_ACTION,
        ZUL_COMMON_XML_ENUM_NOP, ZUL_COMMON_XML_ENUM_IF_ACTION_END, ZUL_COMMON_XML_ENUM_INDEXSIZE_ACTION},
       ""},
      {ZUL_COMMON_XML_ENUM_FW_FILE, {ZUL_COMMON_XML_ENUM_CRAM}, refused("FW_FILE", "CRAM")},
      // Main descriptor and its tables.
      {ZUL_COMMON_XML_ENUM_MAIN_DESCRIPTOR, {ZUL_COMMON_XML_ENUM_POWER_TABLE, ZUL_COMMON_XML_ENUM_POWER_TABLE},
       count + "MAIN_DESCRIPTOR\": has 2 child element(s) \"POWER_TABLE\", allowed: 0 to 1"},
      {ZUL_COMMON_XML_ENUM_MAIN_DESCRIPTOR,
       {ZUL_COMMON_XML_ENUM_POWER_TABLE, ZUL_COMMON_XML_ENUM_QSPI_TABLE, ZUL_COMMON_XML_ENUM_PIN_TABLE}, ""},
      {ZUL_COMMON_XML_ENUM_MAIN_DESCRIPTOR, {ZUL_COMMON_XML_ENUM_DEVICE_SETTINGS},
       refused("MAIN_DESCRIPTOR", "DEVICE_SETTINGS")},
      {ZUL_COMMON_XML_ENUM_QSPI_TABLE, {},
       count + "QSPI_TABLE\": has 0 child element(s) \"DEVICE_SETTINGS\", allowed: 1 to 4"},
      {ZUL_COMMON_XML_ENUM_CONFIG_PIN_ACTION, {ZUL_COMMON_XML_ENUM_PIN_STATE},
       count + "CONFIG_PIN_ACTION\": has 0 child element(s) \"PIN_ROLE\", allowed: 1"},
      // Data and frame ranges.
      {ZUL_COMMON_XML_ENUM_ERAM, {ZUL_COMMON_XML_ENUM_INFO, ZUL_COMMON_XML_ENUM_INFO}, ""},
      {ZUL_COMMON_XML_ENUM_INFO, {ZUL_COMMON_XML_ENUM_ACTIVE, ZUL_COMMON_XML_ENUM_ACTIVE, ZUL_COMMON_XML_ENUM_ACTIVE},
       ""},
      // Classes without children refuse every child.
      {ZUL_COMMON_XML_ENUM_DEVELOPER, {ZUL_COMMON_XML_ENUM_CRAM}, refused("DEVELOPER", "CRAM")},
      {ZUL_COMMON_XML_ENUM_SETTINGS, {ZUL_COMMON_XML_ENUM_FLUSH}, refused("SETTINGS", "FLUSH")},
      {ZUL_COMMON_XML_ENUM_POWER_TABLE, {ZUL_COMMON_XML_ENUM_PIN}, refused("POWER_TABLE", "PIN")},
      {ZUL_COMMON_XML_ENUM_CMF_SECTION, {ZUL_COMMON_XML_ENUM_FIRMWARE}, refused("CMF_SECTION", "FIRMWARE")},
      {ZUL_COMMON_XML_ENUM_FLUSH, {ZUL_COMMON_XML_ENUM_ERAM}, refused("FLUSH", "ERAM")},
      {ZUL_COMMON_XML_ENUM_PR_FIRMWARE, {ZUL_COMMON_XML_ENUM_FIRMWARE}, refused("PR_FIRMWARE", "FIRMWARE")},
      {ZUL_COMMON_XML_ENUM_ACTIVE, {ZUL_COMMON_XML_ENUM_INFO}, refused("ACTIVE", "INFO")},
  };
  // For each case, children are built and attached in order, then the parent is validated, and the
  // captured internal error is compared with the expected text.
  for (const auto& c : cases) {
    auto parent = make_element(c.parent);
    // make_element yields nothing for kinds that are not document tags, so this assert stops
    // before a null parent is used.
    ASSERT_TRUE(parent) << xml_enum_names[c.parent];
    // internal_error_of runs the lambda and returns the internal error's message, or an empty
    // string when none is raised. The empty-error cases rely on that.
    std::string error = velmar_test::internal_error_of([&] {
      for (K kind : c.children) {
        auto child = make_element(kind);
        // add_child runs before release(), so if add_child raises, the unique_ptr still owns the
        // child and frees it; on success the parent holds the pointer.
        parent->add_child(child.get());
        child.release();
      }
      // Validation runs only after all children are in place, so counts such as 5 main sections or
      // 0 DEVICE_SETTINGS are judged over the whole list.
      parent->validate(false);
    });
    // The failure message names the parent and how many children were added, since several cases
    // share a parent kind.
    EXPECT_EQ(error, c.error) << xml_enum_names[c.parent] << " with " << c.children.size() << " children";
  }
}

// The section kinds form a contiguous range of the enumeration, from IO_MAIN_SECTION to
// DPB_MAIN_SECTION, so the loop visits each one by number.
TEST_F(DescriptionDocumentTest, SubKindsFileByClassAndNameThemselves) {
  for (uint32_t kind = ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION; kind <= ZUL_COMMON_XML_ENUM_DPB_MAIN_SECTION; ++kind) {
    // A fresh bitstream per kind, so each check sees exactly one section.
    auto bitstream_of_one = make_element(ZUL_COMMON_XML_ENUM_BITSTREAM);
    auto* section = make_element(static_cast<ZUL_COMMON_XML_ENUM>(kind)).release();
    bitstream_of_one->add_child(section);
    auto* typed = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_BITSTREAM>(bitstream_of_one.get());
    // Each sub-kind is filed into the single main_section list by its class and keeps its own
    // sub-kind.
    ASSERT_EQ(typed->main_section.size(), 1u) << xml_enum_names[kind];
    EXPECT_EQ(typed->main_section[0]->info.class_type, ZUL_COMMON_XML_ENUM_MAIN_SECTION);
    EXPECT_EQ(typed->main_section[0]->get_sub_class_type(), kind);
  }
  // A test section receives three children of different classes; each must land in the list of its
  // class.
  auto section = make_element(ZUL_COMMON_XML_ENUM_TEST_MAIN_SECTION);
  section->add_child(make_element(ZUL_COMMON_XML_ENUM_ERAM).release());
  section->add_child(make_element(ZUL_COMMON_XML_ENUM_DEV_PROV_DIMK).release());
  section->add_child(make_element(ZUL_COMMON_XML_ENUM_JXRSSM_PARAM_TABLE).release());
  auto* typed = as<SECTION>(section.get());
  ASSERT_EQ(typed->data.size(), 1u);
  EXPECT_EQ(typed->data[0]->get_sub_class_type(), ZUL_COMMON_XML_ENUM_ERAM);
  ASSERT_EQ(typed->dev_prov_data.size(), 1u);
  EXPECT_EQ(typed->dev_prov_data[0]->get_sub_class_type(), ZUL_COMMON_XML_ENUM_DEV_PROV_DIMK);
  ASSERT_EQ(typed->param_table.size(), 1u);
  // The param table's class type is PARAM_TABLE, even though it was created as JXRSSM_PARAM_TABLE.
  EXPECT_EQ(typed->param_table[0]->info.class_type, ZUL_COMMON_XML_ENUM_PARAM_TABLE);
  // Class kinds that only stand for others are no document tags.
  for (ZUL_COMMON_XML_ENUM kind : {ZUL_COMMON_XML_ENUM_DATA, ZUL_COMMON_XML_ENUM_MAIN_SECTION, ZUL_COMMON_XML_ENUM_PARAM_TABLE,
                 ZUL_COMMON_XML_ENUM_DEV_PROV_DATA}) {
    // make_element returns an empty pointer for class kinds that only group sub-kinds.
    EXPECT_FALSE(make_element(kind)) << xml_enum_names[kind];
  }
}

// Each element is constructed directly with its kind, and its typed attribute fields are read
// before anything is parsed or written.
TEST_F(DescriptionDocumentTest, FreshElementsShowTheirDefaults) {
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_POWER_TABLE power(ZUL_COMMON_XML_ENUM_POWER_TABLE);
  const auto& p = power.attribute;
  EXPECT_EQ(p.version, 1u);
  EXPECT_EQ(p.mode, ZUL_COMMON_XML_ENUM_PMBUS_MASTER);
  // The raw numbers pin the enumeration values themselves; mode must equal both PMBUS_MASTER and
  // 99, so renumbering the enumeration fails here.
  EXPECT_EQ(p.mode, 99u);
  EXPECT_EQ(p.bus_speed_mode, 97u);
  EXPECT_EQ(p.vout_unit, 92u);
  EXPECT_EQ(p.vout_format, 94u);
  EXPECT_EQ(p.slave_device_type, 91u);
  EXPECT_EQ(p.page_command_support, ZUL_COMMON_XML_ENUM_DISABLE);
  EXPECT_EQ(p.vid_enable, ZUL_COMMON_XML_ENUM_DISABLE);
  EXPECT_EQ(p.page_command_payload, 255u);
  EXPECT_EQ(p.volt_stable_delay, 10u);
  EXPECT_EQ(p.fpga_release_delay, 10u);
  // All eight slave addresses start at 0, including the ones the power table lists out of numeric
  // order.
  for (uint32_t address : {p.slave_addr0, p.slave_addr1, p.slave_addr2, p.slave_addr3, p.slave_addr4, p.slave_addr5,
                           p.slave_addr6, p.slave_addr7}) {
    EXPECT_EQ(address, 0u);
  }

  ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS settings(ZUL_COMMON_XML_ENUM_SETTINGS);
  const auto& s = settings.attribute;
  EXPECT_EQ(s.encryption_update_ratio, 127u);
  EXPECT_EQ(s.sdm_feature, ZUL_COMMON_XML_ENUM_AUTO);
  EXPECT_EQ(s.swizzle_sof, ZUL_COMMON_XML_ENUM_ON);
  EXPECT_EQ(s.hash, ZUL_COMMON_XML_ENUM_SHA_256);
  EXPECT_EQ(s.bitstream_format, ZUL_COMMON_XML_ENUM_SDM);
  EXPECT_EQ(s.gzip_vantor_mode, ZUL_XML_BOOL_TRISTATE);
  // encryption is text and defaults to empty, while encryption_key_select defaults to 0.
  EXPECT_EQ(s.encryption, "");
  EXPECT_EQ(s.encryption_key_select, 0u);
  EXPECT_EQ(s.dump_golden, "OFF");
  EXPECT_TRUE(s.interleave && s.compression && s.group_descriptor);
  EXPECT_FALSE(s.one_cnoc_mode || s.dummy_s4 || s.cram_high_voltage || s.gzip_store_mode);

  ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION io(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION);
  // A section's dump_golden starts empty, unlike SETTINGS, whose default is "OFF".
  EXPECT_EQ(io.attribute.dump_golden, "");
  EXPECT_TRUE(io.attribute.interleave);
  EXPECT_EQ(io.attribute.two_d_compression, ZUL_COMMON_XML_ENUM_ON);

  ZUL_COMMON_XML_FBGEN_ASSEMBLER_DEVELOPER developer(ZUL_COMMON_XML_ENUM_DEVELOPER);
  EXPECT_EQ(developer.attribute.preroutes, 15u);
  EXPECT_EQ(developer.attribute.route_buffer_count, 240u);
  EXPECT_TRUE(developer.attribute.optimize_bitstream_action);
  EXPECT_FALSE(developer.attribute.pr_sector_group || developer.attribute.mix_sector_group);

  // CRAM is built with the shared DATA class; the defaults below are what every fresh data entry
  // of this kind shows.
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA cram(ZUL_COMMON_XML_ENUM_CRAM);
  const auto& d = cram.attribute;
  EXPECT_TRUE(d.compression);
  EXPECT_FALSE(d.mcast);
  EXPECT_EQ(d.startup, ZUL_COMMON_XML_ENUM_AGGRESSIVE_ON);
  EXPECT_EQ(d.two_d_compression, ZUL_COMMON_XML_ENUM_ON);
  EXPECT_EQ(d.enable_s4, ZUL_COMMON_XML_ENUM_ON);
  EXPECT_EQ(d.interleave, ZUL_XML_BOOL_TRISTATE);
  EXPECT_EQ(d.cnoc4, ZUL_XML_BOOL_TRISTATE);
  // __INVALID__ marks enumerations that have no default until read.
  EXPECT_EQ(d.pr_mode, ZUL_COMMON_XML_ENUM__INVALID__);
  EXPECT_EQ(d.bitline_opcode, ZUL_COMMON_XML_ENUM__INVALID__);
  EXPECT_EQ(d.data_source.data_pattern, ZUL_COMMON_XML_ENUM__INVALID__);
  EXPECT_EQ(d.data_source.incr + d.data_source.value, 0u);
  EXPECT_TRUE(d.sof_label.empty() && d.mask_label.empty() && d.type.empty());

  ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO info(ZUL_COMMON_XML_ENUM_INFO);
  // 0xFFFFFFFF is the starting value of every frame and index field of a fresh INFO.
  EXPECT_EQ(info.attribute.gen_start_frame, 0xFFFFFFFFu);
  EXPECT_EQ(info.attribute.gen_end_frame, 0xFFFFFFFFu);
  EXPECT_EQ(info.attribute.group_sector_sequence, 0xFFFFFFFFu);
  EXPECT_EQ(info.attribute.xy_address.linear_index, 0xFFFFFFFFu);
  // cnoc_dir also starts as __INVALID__, the value ReaderDefinedElementsCarryTheirValues still
  // finds after parsing.
  EXPECT_EQ(info.attribute.cnoc_dir, ZUL_COMMON_XML_ENUM__INVALID__);
  EXPECT_EQ(info.attribute.taskel_type, ZUL_COMMON_XML_ENUM__INVALID__);

  ZUL_COMMON_XML_FBGEN_ASSEMBLER_PARAM_TABLE table(ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE);
  EXPECT_EQ(table.attribute.package_size, 2048u);
  EXPECT_EQ(table.attribute.interrupt_wait_time, 1000u);
  EXPECT_TRUE(table.attribute.source.empty() && table.attribute.filepath.empty());

  ZUL_COMMON_XML_FBGEN_ASSEMBLER_PR_FIRMWARE pr_firmware(ZUL_COMMON_XML_ENUM_PR_FIRMWARE);
  // Only filepath is written; the fields below must keep their defaults after that write.
  pr_firmware.write_attribute_string("filepath", "pr.fw");
  EXPECT_EQ(pr_firmware.attribute.source, "USER");
  // mode is compared by its raw number, like the power table checks above.
  EXPECT_EQ(pr_firmware.attribute.mode, 115u);
  EXPECT_EQ(pr_firmware.attribute.mcast_filter_index, 0u);
  EXPECT_TRUE(pr_firmware.attribute.filepath_if_fail.empty() && pr_firmware.attribute.source_if_fail.empty());

  ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIRMWARE firmware(ZUL_COMMON_XML_ENUM_FIRMWARE);
  EXPECT_EQ(firmware.attribute.source, "USER");
  EXPECT_FALSE(firmware.attribute.filter);
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_CONFIG_TNM_ESRAM_ACTION esram(ZUL_COMMON_XML_ENUM_CONFIG_TNM_ESRAM_ACTION);
  // A fresh esram action holds no data bytes.
  EXPECT_EQ(esram.attribute.reserved, 0u);
  EXPECT_EQ(esram.attribute.data.length, 0u);
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_CMF_SECTION cmf(ZUL_COMMON_XML_ENUM_CMF_SECTION);
  EXPECT_EQ(cmf.attribute.source, "USER");
  EXPECT_TRUE(cmf.attribute.include_in_bitstream);
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_DESCRIPTOR descriptor(ZUL_COMMON_XML_ENUM_MAIN_DESCRIPTOR);
  EXPECT_TRUE(descriptor.attribute.signature);

  // The assembler finds settings by position in a fresh SETTINGS element and
  // writes the power table by name; both rely on the declared orders.
  auto names_after_pseudo = [](const Element& element) {
    std::vector<std::string> names;
    // The first three slots of attribute_info are pseudo-attributes such as __if_continue__ and
    // __hidden__; the names start at index 3, in declared order, which is neither alphabetical nor
    // grouped.
    for (size_t i = 3; i < element.attribute_info.size(); ++i) names.emplace_back(element.attribute_info[i].name);
    return names;
  };
  EXPECT_EQ(names_after_pseudo(settings),
            (std::vector<std::string>{"dump_golden", "dummy_s4", "encryption_key_select", "hash", "compression",
                                      "encryption", "encryption_update_ratio", "group_descriptor", "one_cnoc_mode",
                                      "swizzle_sof", "two_d_compression", "gzip_vantor_mode", "interleave",
                                      "cram_high_voltage", "enable_s4", "sdm_feature", "gzip_store_mode",
                                      "bitstream_format"}));
  EXPECT_EQ(names_after_pseudo(power),
            (std::vector<std::string>{"coefficient_r", "page_command_support", "coefficient_b", "slave_addr4",
                                      "slave_addr5", "coefficient_m", "slave_addr7", "slave_addr0", "slave_addr1",
                                      "slave_addr2", "slave_addr3", "feedback_read_error_margin", "slave_device_type",
                                      "volt_stable_delay", "slave_addr6", "version", "vid_enable", "initial_delay",
                                      "vout_unit", "vout_format", "bus_speed_mode", "linear_format", "mode",
                                      "page_command_payload", "fpga_release_delay"}));
  // The QSPI record reads the 27 device settings by position: widths at 0, 2,
  // 3, 4 and 25, a switch at 5, numbers elsewhere.
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_DEVICE_SETTINGS device(ZUL_COMMON_XML_ENUM_DEVICE_SETTINGS);
  // 3 pseudo slots plus 27 device settings gives 30 entries; a setting added or removed changes
  // this count.
  ASSERT_EQ(device.attribute_info.size(), 3u + 27u);
  for (size_t n = 0; n < 27; ++n) {
    const auto& attribute = device.attribute_info[3 + n];
    // The type expected at each position: enums at 0, 2, 3, 4 and 25, a bool at 5, and numbers at
    // all others.
    uint8_t expected = (n == 0 || n == 2 || n == 3 || n == 4 || n == 25) ? ZUL_XML_TYPE_ENUM
                       : n == 5                                            ? ZUL_XML_TYPE_BOOL
                                                                           : ZUL_XML_TYPE_NUMBER;
    // The failure message gives the position and name, so a shifted declaration shows where the
    // order broke.
    EXPECT_EQ(attribute.type, expected) << n << " " << attribute.name;
  }
}

// The allowed lists that are joined at run time (pin roles, TASKEL types) are
// kept once: every element refers to the same text, equal to the run of the
// enumeration it lists.
TEST_F(DescriptionDocumentTest, ListsJoinedAtRunTimeAreSharedByEveryElement) {
  // Each case gives an element kind, the attribute with the joined list, and the text that list
  // must equal.
  struct Case {
    ZUL_COMMON_XML_ENUM kind;
    const char* attribute;
    std::string names;
  } cases[] = {
      {ZUL_COMMON_XML_ENUM_PIN, "role",
       zul_xml_enum_name_run(ZUL_COMMON_XML_ENUM_NA, ZUL_COMMON_XML_ENUM_nLOADFACTORY)},
      {ZUL_COMMON_XML_ENUM_INFO, "taskel_type",
       zul_xml_enum_name_run(ZUL_COMMON_XML_ENUM_Z1310A, ZUL_COMMON_XML_ENUM_Z1340B)},
  };
  for (const Case& c : cases) {
    // create_description_element returns a raw pointer; the unique_ptr takes ownership so both
    // elements are freed.
    std::unique_ptr<Element> first(velmar::create_description_element(c.kind));
    std::unique_ptr<Element> second(velmar::create_description_element(c.kind));
    ASSERT_TRUE(first && second) << xml_enum_names[c.kind];
    const ZUL_COMMON_XML_ATTRIBUTE_INFO& a = first->attribute_info.at(first->get_attribute_index(c.attribute));
    const ZUL_COMMON_XML_ATTRIBUTE_INFO& b = second->attribute_info.at(second->get_attribute_index(c.attribute));
    // The allowed text must equal zul_xml_enum_name_run over the two bounding enumerators, so it
    // follows the enumeration order.
    EXPECT_EQ(a.allowed, c.names) << c.attribute;
    // Comparing c_str() addresses, not the text, shows both elements point at one shared buffer;
    // equal text alone would not prove that.
    EXPECT_EQ(static_cast<const void*>(a.allowed.c_str()), static_cast<const void*>(b.allowed.c_str())) << c.attribute;
  }
  // PIN_ROLE carries the same list on its text value, not on an attribute.
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_PIN_ROLE role(ZUL_COMMON_XML_ENUM_PIN_ROLE);
  EXPECT_EQ(role.get_value_allowed(), cases[0].names);
}

// Elements whose classes only their readers define: the values those
// readers take, written back unchanged.
TEST_F(DescriptionDocumentTest, ReaderDefinedElementsCarryTheirValues) {
  // One description touches each reader-defined class once, including a DUMMY_PADDING_BLOCK with
  // no attributes, to show the reader's defaults.
  const std::string xml =
      "<FBGEN>\n"
      "  <SBLOCK_INFO name=\"BK_MAIN_DESCR\">\n"
      "    <DYN_VAL name=\"BK_MAIN_DESCR\">\n"
      "      <OB_VAL name=\"MANUAL_HACK_ADDR_AND_BIT.100.4\" value=\"0A\" __hidden__=\"CORE|PR\"/>\n"
      "    </DYN_VAL>\n"
      "  </SBLOCK_INFO>\n"
      "  <INPUT_FILE>\n"
      "    <SOF_FILE label=\"A\">a.sof</SOF_FILE>\n"
      "    <SOF_FILE label=\"B\">b.sof</SOF_FILE>\n"
      "    <SOF_OPERATION label=\"AB\" output=\"ab.sof\" delete_after_used=\"true\">A|B</SOF_OPERATION>\n"
      "    <WRITEBACK_FILE>wb.wbf</WRITEBACK_FILE>\n"
      "  </INPUT_FILE>\n"
      "  <BITSTREAM>\n"
      "    <TEST_MAIN_SECTION dump_golden=\"golden\">\n"
      "      <CONFIG_PIN_ACTION><PIN_ROLE>nCONF_DONE</PIN_ROLE><PIN_STATE>ASSERT</PIN_STATE></CONFIG_PIN_ACTION>\n"
      "      <GENERIC_ACTION><RAW_DATA>0x2</RAW_DATA><RAW_DATA>8</RAW_DATA></GENERIC_ACTION>\n"
      "      <SEND_REDUNDANCY_ACTION><INFO_TYPE>3</INFO_TYPE></SEND_REDUNDANCY_ACTION>\n"
      "      <DUMMY_PADDING_BLOCK count=\"3\" numbering=\"ON\">pad</DUMMY_PADDING_BLOCK>\n"
      "      <DUMMY_PADDING_BLOCK/>\n"
      "      <TEST_BURNIN arg1=\"9\"/>\n"
      "      <DEV_PROV_DIMK><TEST_JTAG_ACTION command=\"0x10\"><ARGUMENT>1</ARGUMENT></TEST_JTAG_ACTION>"
      "</DEV_PROV_DIMK>\n"
      "      <ERAM_ABORT x=\"2\" y=\"3\" delay=\"100\" word_count=\"4\"/>\n"
      "      <IOSSM_FIRMWARE filepath=\"io\" source_if_fail=\"USER\" filepath_if_fail=\"io.fw\"/>\n"
      "      <PR_CRAM_WORKAROUND include=\"A|B\" frames=\"96 100 200 300\" exclude=\"C\"/>\n"
      "      <CONFIG_TNM_ESRAM_ACTION bitsize=\"30\" data=\"01020304\" cnoc_x=\"5\" cnoc_y=\"6\"/>\n"
      "      <CRAM sof_label=\"A\" data_pattern=\"FIX\" value=\"0x55\" incr=\"1\">\n"
      "        <INFO x=\"1\" y=\"2\" taskel_type=\"Z1320B\" cnoc_dir=\"EAST\"><ACTIVE start_frame=\"96\" "
      "end_frame=\"100\"/></INFO>\n"
      "      </CRAM>\n"
      "    </TEST_MAIN_SECTION>\n"
      "  </BITSTREAM>\n"
      "</FBGEN>\n";
  std::string error;
  auto root = parse(xml, true, &error);
  ASSERT_TRUE(root) << error;
  // The same checks run on the parsed tree and on the round-tripped tree, so writing must preserve
  // what reading produced.
  auto check = [](Element* root_element) {
    auto* fbgen = as<FBGEN>(root_element);
    auto* ob_val = fbgen->sblock_info.at(0)->dyn_val.at(0)->ob_val.at(0);
    EXPECT_EQ(fbgen->sblock_info[0]->attribute.name, "BK_MAIN_DESCR");
    EXPECT_EQ(ob_val->attribute.name, "MANUAL_HACK_ADDR_AND_BIT.100.4");
    ASSERT_EQ(ob_val->attribute.value.length, 1u);
    // value="0A" is read as hex bytes; two digits give length 1 and the byte 0x0A.
    EXPECT_EQ(ob_val->attribute.value.bytes[0], 0x0A);
    // The __hidden__ text lands in pseudo slot 2 as written.
    EXPECT_EQ(ob_val->attribute_info[2].text, "CORE|PR");
    auto* input = fbgen->input_file.at(0);
    EXPECT_EQ(input->sof_file.size(), 2u);
    EXPECT_EQ(input->sof_operation.at(0)->value, "A|B");
    EXPECT_EQ(input->sof_operation.at(0)->attribute.label, "AB");
    EXPECT_TRUE(input->sof_operation.at(0)->attribute.delete_after_used);
    EXPECT_EQ(input->writeback_file.at(0)->value, "wb.wbf");
    SECTION* test = fbgen->bitstream.at(0)->main_section.at(0);
    EXPECT_EQ(test->attribute.dump_golden, "golden");
    auto* pin = test->config_pin_action.at(0);
    EXPECT_EQ(pin->pin_role.at(0)->value, ZUL_COMMON_XML_ENUM_nCONF_DONE);
    EXPECT_EQ(pin->pin_state.at(0)->value, ZUL_COMMON_XML_ENUM_ASSERT);
    EXPECT_EQ(test->generic_action.at(0)->raw_data.at(1)->value, 8u);
    EXPECT_EQ(test->send_redundancy_action.at(0)->info_type.at(0)->value, 3u);
    ASSERT_EQ(test->dummy_padding_block.size(), 2u);
    EXPECT_EQ(test->dummy_padding_block[0]->value, "pad");
    EXPECT_TRUE(test->dummy_padding_block[0]->attribute.numbering);
    EXPECT_EQ(test->dummy_padding_block[0]->attribute.count, 3u);
    EXPECT_EQ(test->dummy_padding_block[1]->value, "");
    // A DUMMY_PADDING_BLOCK without a count gets count 1 and empty text.
    EXPECT_EQ(test->dummy_padding_block[1]->attribute.count, 1u);
    // TEST_BURNIN gives only arg1, so command stays unset.
    EXPECT_TRUE(test->test_burnin.at(0)->is_attribute_empty("command"));
    EXPECT_EQ(test->test_burnin.at(0)->attribute.arg1, 9u);
    EXPECT_EQ(test->dev_prov_data.at(0)->test_jtag_action.at(0)->attribute.command, 0x10u);
    EXPECT_EQ(test->eram_abort.at(0)->attribute.word_count, 4u);
    EXPECT_EQ(test->iossm_firmware.at(0)->attribute.filepath_if_fail, "io.fw");
    EXPECT_EQ(test->pr_cram_workaround.at(0)->attribute.exclude, "C");
    auto* esram = test->config_tnm_esram_action.at(0);
    // The eight hex digits "01020304" give four bytes, the last being 4.
    EXPECT_EQ(esram->attribute.data.length, 4u);
    EXPECT_EQ(esram->attribute.data.bytes[3], 4u);
    auto* cram = test->data.at(0);
    // data_pattern, value and incr on CRAM are gathered into the nested data_source record.
    EXPECT_EQ(cram->attribute.data_source.data_pattern, ZUL_COMMON_XML_ENUM_FIX);
    EXPECT_EQ(cram->attribute.data_source.value, 0x55u);
    EXPECT_EQ(cram->attribute.data_source.incr, 1u);
    auto* info = cram->info.at(0);
    EXPECT_EQ(info->attribute.taskel_type, ZUL_COMMON_XML_ENUM_Z1320B);
    EXPECT_EQ(info->attribute.cnoc_dir, ZUL_COMMON_XML_ENUM__INVALID__);  // computed, not read
    // x and y are stored in the nested xy_address record.
    EXPECT_EQ(info->attribute.xy_address.y, 2u);
    EXPECT_EQ(info->active.at(0)->attribute.start_frame, 96u);
    EXPECT_EQ(info->active.at(0)->attribute.end_frame, 100u);
  };
  check(root.get());
  // The round trip here uses no schema and no condition, unlike the sample tests.
  auto again = round_trip(*root);
  ASSERT_TRUE(again);
  expect_same_tree(*root, *again);
  check(again.get());
}

TEST_F(DescriptionDocumentTest, DescriptionsThatBreakTheirRulesAreRefused) {
  // Missing required attributes, a value outside its set, and a foreign
  // root: refused by the parser and, in its own words, by the schema.
  struct Case {
    // Each case's error is a substring expected in the message; the value-set messages are cut
    // after "NA|STBUS|", so only the start of the enumeration is pinned.
    std::string xml;
    std::string error;
  } cases[] = {
      {in_section("<FIRMWARE source=\"USER\"/>"), "element <FIRMWARE> misses its required attribute \"filepath\""},
      {in_section("<PR_FIRMWARE/>"), "element <PR_FIRMWARE> misses its required attribute \"filepath\""},
      {in_section("<CONFIG_TNM_ESRAM_ACTION bitsize=\"8\" cnoc_x=\"1\" cnoc_y=\"1\"/>"),
       "element <CONFIG_TNM_ESRAM_ACTION> misses its required attribute \"data\""},
      {in_section("<CRAM><INFO><ACTIVE end_frame=\"4\"/></INFO></CRAM>"),
       "element <ACTIVE> misses its required attribute \"start_frame\""},
      {"<FBGEN><BITSTREAM><CMF_SECTION/><IO_MAIN_SECTION/></BITSTREAM></FBGEN>",
       "element <CMF_SECTION> misses its required attribute \"filepath\""},
      {"<FBGEN><INPUT_FILE><SOF_OPERATION>A|B</SOF_OPERATION></INPUT_FILE></FBGEN>",
       "element <SOF_OPERATION> misses its required attribute \"label\""},
      {"<FBGEN><FW_FILE><IF_ACTION/></FW_FILE></FBGEN>", "element <FW_FILE> misses its required attribute \"type\""},
      {"<FBGEN><FW_FILE type=\"LSM\"><IF_ACTION/></FW_FILE></FBGEN>",
       "element <IF_ACTION> misses its required attribute \"condition\""},
      {in_section("<CONFIG_PIN_ACTION><PIN_ROLE>NORTH</PIN_ROLE><PIN_STATE>ASSERT</PIN_STATE></CONFIG_PIN_ACTION>"),
       "element <PIN_ROLE>: text: \"NORTH\" is not one of NA|STBUS|"},
      {in_section("<CRAM interleave=\"maybe\"/>"), "attribute \"interleave\": \"maybe\" is not a three-state value"},
      {in_section("<MAIN_DESCRIPTOR><PIN_TABLE><PIN index=\"1\" role=\"DEASSERT\"/></PIN_TABLE></MAIN_DESCRIPTOR>"),
       "attribute \"role\": \"DEASSERT\" is not one of NA|STBUS|"},
      {"<BITSTREAM><IO_MAIN_SECTION/></BITSTREAM>",
       "starts with <BITSTREAM>; a description of this kind starts with <FBGEN>"},
  };
  // Each description is refused with both parse modes. The message is checked only for the first;
  // the second call reuses the string, and only its result is checked.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse(c.xml, false, &error)) << c.xml;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_FALSE(parse(c.xml, true, &error)) << c.xml;
  }
  // Child rules end the parse with the classes' internal errors.
  EXPECT_EQ(velmar_test::internal_error_of([&] {
              // A nested IF_ACTION is not reported through the error string but raised as an
              // internal error, which internal_error_of captures.
              parse("<FBGEN><FW_FILE type=\"IO\"><IF_ACTION condition=\"COND\"><IF_ACTION condition=\"COND\"/>"
                    "</IF_ACTION></FW_FILE></FBGEN>",
                    false);
            }),
            "Element \"IF_ACTION\" does not support child element \"IF_ACTION\"");
  // in_section wraps the text in an IO_MAIN_SECTION, which is why the message names that section.
  EXPECT_EQ(velmar_test::internal_error_of(
                [&] { parse(in_section("<MAIN_DESCRIPTOR/><MAIN_DESCRIPTOR/>"), true); }),
            "Element \"IO_MAIN_SECTION\": has 2 child element(s) \"MAIN_DESCRIPTOR\", allowed: 0 to 1");
  // The CMF section carries a filepath, so the required-attribute rule passes and the missing main
  // section is the error reported.
  EXPECT_EQ(velmar_test::internal_error_of([&] { parse("<FBGEN><BITSTREAM><CMF_SECTION filepath=\"m\"/></BITSTREAM>"
                                                       "</FBGEN>",
                                                       true); }),
            "Element \"BITSTREAM\": has 0 child element(s) \"MAIN_SECTION\", allowed: 1 to 4");
}

}  // namespace
