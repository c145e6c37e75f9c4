// The assembler's loading steps: the schema path, the shape checks of the
// description tree, the swizzle choice, the input files opened through the
// labelled image set (readers, labels, kept image errors), the reader by
// label, and the section-parent and first-child rules.
#include <gtest/gtest.h>

#include "assembler_test_support.h"
#include "devdb_test_support.h"
#include "sof_image_test_support.h"
#include "velmar/image/velmar_sof_manager.h"
#include "velmar/image/velmar_sof_reader.h"
#include "velmar/image/velmar_writeback_mgr.h"
#include "wux_fio.h"
#include "zul_writeback.pb.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::make_argument;
using velmar_test::make_element;

// The test assembler with the members of the loading steps opened.
class InputsAssembler : public velmar_test::TestAssembler {
 public:
  using TestAssembler::TestAssembler;
  using VELMAR_FAMILY_VAR1::m_fw_file_value;
  using VELMAR_FAMILY_VAR1::m_input_file;
  using VELMAR_FAMILY_VAR1::m_one_cnoc_mode;
  using VELMAR_FAMILY_VAR1::m_sof_manager;
  using VELMAR_FAMILY_VAR1::m_swizzle_sof;
  using VELMAR_FAMILY_VAR1::m_zulio_sof_reader;
};

using Tree = std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN>;

// A bare FBGEN root with no children; firmware-file trees start from it, while bitstream trees
// come from make_bitstream_tree instead.
Tree make_root() { return Tree(make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN>(ZUL_COMMON_XML_ENUM_FBGEN)); }

// A child of a kind, added to the parent; returned typed.
template <class T = ZUL_COMMON_XML_ELEMENT>
T* add(ZUL_COMMON_XML_ELEMENT* parent, ZUL_COMMON_XML_ENUM kind) {
  // The child is handed to the parent and nothing in the tests frees it on its own, so its
  // lifetime follows the tree it was added to.
  T* element = make_element<T>(kind);
  parent->add_child(element);
  return element;
}

// A SOF_FILE or PMSF_FILE child: its label (none when empty) and its path.
void add_input(ZUL_COMMON_XML_ELEMENT* input, ZUL_COMMON_XML_ENUM kind, const std::string& label,
               const std::string& path) {
  ZUL_COMMON_XML_ELEMENT* element = add(input, kind);
  // An empty label writes no label attribute at all; that is how the PMSF inputs below end up with
  // the label the set gives them ("I AM PMSF" in InputsAreRegisteredAndOpened).
  if (!label.empty()) element->write_attribute_string("label", label);
  element->write_string(path);
}

// Each test gets a fresh bk4 argument with description path design.xml and an assembler built on
// that argument; tests that need another device build both again.
class FamilyInputsTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
    argument = make_argument("bk4");
    // The labelled input set requires a description path ending in ".xml"; RefusedInputs changes
    // this value to show that check.
    argument->xml_file = "design.xml";
    assembler = std::make_unique<InputsAssembler>(argument.get());
  }
  void TearDown() override {
    // The assembler is dropped before the base teardown, so what it still holds is released while
    // the base fixture's state is still in place.
    assembler.reset();
    VelmarTest::TearDown();
  }
  std::string image(const std::string& name, const std::string& extra = "", const std::string& device = "BK4SAMPLE-F1",
                    const std::string& options = velmar_test::options_text()) {
    // Builds an image file in the test's temporary directory from a bk4 description, with the
    // extra text and options given, and returns the file's path.
    return velmar_test::build_test_image(velmar_test::bk4_description(extra, options, device), temp_dir() + name);
  }
  std::string pmsf(const std::string& name, const std::string& extra = "") {
    std::string options = velmar_test::options_text();
    const std::string tracking = "features { id: 2 name: \"TRACKING\" } ";
    // A PMSF image is the usual options text without the TRACKING feature; if that exact text were
    // absent, find would yield npos and replace would throw std::out_of_range.
    options.replace(options.find(tracking), tracking.size(), "");
    return image(name, extra, "BK4SAMPLE-F1", options);
  }
  // A bitstream description with an INPUT_FILE element; returns the INPUT_FILE.
  ZUL_COMMON_XML_ELEMENT* input_tree() {
    // Replaces the fixture's tree, so each call starts a new description and the previous tree
    // with its children is freed.
    tree = velmar_test::make_bitstream_tree();
    return add(tree.get(), ZUL_COMMON_XML_ENUM_INPUT_FILE);
  }
  // The structure check and the input step of a run.
  void load() {
    // The structure check also records the tree's INPUT_FILE in m_input_file (see
    // DescriptionShape), and the swizzle step then registers and opens the inputs, so the two run
    // in this order.
    assembler->check_description_structure(tree.get(), false, ".rbf");
    assembler->apply_sof_swizzle_settings(tree.get());
  }

  std::unique_ptr<VELMAR_BRASKEL_ARG> argument;
  std::unique_ptr<InputsAssembler> assembler;
  Tree tree;
};

// The schema file name joins the family name with "rbf" or "fw", chosen by the firmware flag,
// under the common programmer directory, and the file must exist there; for example hd1 without
// firmware gives xsd/herondale_bitstream_asm_rbf.xsd.
TEST_F(FamilyInputsTest, SchemaPath) {
  const struct {
    const char* device;
    bool firmware;
    const char* file;
  } cases[] = {
      {"bk4", false, "xsd/braskel_bitstream_asm_rbf.xsd"},
      {"bk4", true, "xsd/braskel_bitstream_asm_fw.xsd"},
      {"hd1", false, "xsd/herondale_bitstream_asm_rbf.xsd"},
      {"cp1", true, "xsd/cinderpeak_bitstream_asm_fw.xsd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    auto record = make_argument(c.device);
    InputsAssembler family(record.get());
    const std::string path = family.get_xsd_path(c.firmware);
    EXPECT_EQ(path, ZUL_COMMON::zul_get_common_programmer() + c.file);
    EXPECT_TRUE(FIO_FILE_SYSTEM::exists(path));
    // skip_xsd is read through the argument when get_xsd_path is called, so setting it after
    // construction still turns the path into an empty string.
    record->skip_xsd = 1;
    EXPECT_EQ(family.get_xsd_path(c.firmware), "");
  }
}

TEST_F(FamilyInputsTest, DescriptionShape) {
  // A bitstream description: exactly one BITSTREAM, no FW_FILE, output ".rbf"
  // exactly.
  tree = velmar_test::make_bitstream_tree();
  add<ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS>(tree.get(), ZUL_COMMON_XML_ENUM_SETTINGS)
      ->write_attribute_string("one_cnoc_mode", "true");
  // Passing also records the SETTINGS one_cnoc_mode attribute, and because this tree has no
  // INPUT_FILE, m_input_file stays null.
  assembler->check_description_structure(tree.get(), false, ".rbf");
  EXPECT_TRUE(assembler->m_one_cnoc_mode);
  EXPECT_EQ(assembler->m_input_file, nullptr);
  // The output extension is compared case-sensitively, so ".RBF" fails the assertion.
  EXPECT_EQ(internal_error_of([&] { assembler->check_description_structure(tree.get(), false, ".RBF"); }),
            "strcmp(output_file_extension, \".rbf\") == 0");
  const std::string firmware_shape =
      "fbgen->sblock_info.size() == 0 && m_input_file == nullptr && "
      "fbgen->bitstream.size() == 0 && "
      "fbgen->ssblock_info.size() == 0 && fbgen->fw_file.size() == 1";
  // With the firmware flag set, the same bitstream tree fails the firmware shape, whose single
  // assertion text names all five conditions together, so one string covers every way of failing
  // it.
  EXPECT_EQ(internal_error_of([&] { assembler->check_description_structure(tree.get(), true, ".fw"); }),
            firmware_shape);
  // A FW_FILE in a bitstream tree breaks the bitstream rule even though there is still exactly one
  // BITSTREAM.
  add(tree.get(), ZUL_COMMON_XML_ENUM_FW_FILE);
  EXPECT_EQ(internal_error_of([&] { assembler->check_description_structure(tree.get(), false, ".rbf"); }),
            "fbgen->fw_file.size() == 0 && fbgen->bitstream.size() == 1");

  // A firmware-file description: one FW_FILE and nothing of a bitstream.
  Tree firmware = make_root();
  add(firmware.get(), ZUL_COMMON_XML_ENUM_FW_FILE)->write_attribute_string("type", "IO");
  // The firmware check sets m_one_cnoc_mode back to false because this tree has no SETTINGS, and
  // it takes m_fw_file_value from the FW_FILE type attribute, IO here.
  assembler->check_description_structure(firmware.get(), true, ".fw");
  EXPECT_FALSE(assembler->m_one_cnoc_mode);
  EXPECT_EQ(assembler->m_fw_file_value, ZUL_COMMON_XML_ENUM_IO);
  // An INPUT_FILE gives m_input_file a value, which is enough to fail the firmware shape.
  add(firmware.get(), ZUL_COMMON_XML_ENUM_INPUT_FILE);
  EXPECT_EQ(internal_error_of([&] { assembler->check_description_structure(firmware.get(), true, ".fw"); }),
            firmware_shape);
}

TEST_F(FamilyInputsTest, SectionParentAndFirstChild) {
  velmar_test::MessageCapture& messages = capture();
  // With these three settings on, the first-child warnings come back as level-5 messages in the
  // capture, which the checks below read.
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  VELMAR_SETTING_MGR::set_unit_test(true);
  VELMAR_SETTING_MGR::set_test_assertion(true);
  Tree firmware = make_root();
  add(firmware.get(), ZUL_COMMON_XML_ENUM_FW_FILE);
  // When the root's child is a FW_FILE, the root itself is the section parent.
  EXPECT_EQ(assembler->get_section_parent(firmware.get()), firmware.get());

  tree = velmar_test::make_bitstream_tree();
  ZUL_COMMON_XML_ELEMENT* bitstream = tree->get_childs().front();
  // A BITSTREAM with no main section at all is refused.
  EXPECT_EQ(internal_error_of([&] { assembler->get_section_parent(tree.get()); }),
            "Incorrect main section for RBF generation");
  // Four FPGA main sections are accepted and the BITSTREAM is returned as the parent, but the
  // missing CMF first child gives exactly one warning, not one per section.
  for (int i = 0; i < 4; ++i) add(bitstream, ZUL_COMMON_XML_ENUM_FPGA_MAIN_SECTION);
  EXPECT_EQ(assembler->get_section_parent(tree.get()), bitstream);
  ASSERT_EQ(messages.texts(5).size(), 1u);
  EXPECT_EQ(messages.texts(5).front().rfind("You must always define CMF section as "
                                            "first child of bitstream element.\n",
                                            0),
            0u);
  // Adding an IO main section next to the FPGA ones makes the same tree refused.
  add(bitstream, ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION);
  EXPECT_EQ(internal_error_of([&] { assembler->get_section_parent(tree.get()); }),
            "Incorrect main section for RBF generation");
  messages.clear();
  Tree with_cmf = velmar_test::make_bitstream_tree();
  add(with_cmf->get_childs().front(), ZUL_COMMON_XML_ENUM_CMF_SECTION);
  add(with_cmf->get_childs().front(), ZUL_COMMON_XML_ENUM_FPGA_MAIN_SECTION);
  // With a CMF section first, the same lookup gives no warning.
  assembler->get_section_parent(with_cmf.get());
  EXPECT_TRUE(messages.texts(5).empty());

  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> descriptor(make_element(ZUL_COMMON_XML_ENUM_MAIN_DESCRIPTOR));
  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> fixed(make_element(ZUL_COMMON_XML_ENUM_FIXED_ACTION));
  // With the first flag set and no child, the rule returns false; in each other call it returns
  // true and only warns when the child does not suit the second flag.
  EXPECT_FALSE(assembler->check_first_child_rule(true, false, nullptr));
  EXPECT_TRUE(assembler->check_first_child_rule(false, false, descriptor.get()));
  EXPECT_TRUE(assembler->check_first_child_rule(false, true, fixed.get()));
  EXPECT_TRUE(messages.texts(5).empty());
  // Swapping the pairs, a FIXED action for a bitstream and a main descriptor for a firmware file,
  // gives one warning each, in call order.
  EXPECT_TRUE(assembler->check_first_child_rule(false, false, fixed.get()));
  EXPECT_TRUE(assembler->check_first_child_rule(false, true, descriptor.get()));
  EXPECT_EQ(messages.texts(5),
            (std::vector<std::string>{"In bitstream file (.rbf), main section should start with main "
                                      "descriptor",
                                      "Firmware file (.fw) should start with FIXED action"}));
}

// Without an INPUT_FILE no input set is made, the caller's reader stays the run's reader, and the
// swizzle choice defaults to ON.
TEST_F(FamilyInputsTest, NoInputFileKeepsTheCallersReader) {
  VELMAR_SOF_READER caller;
  assembler->set_sof_reader(&caller);
  tree = velmar_test::make_bitstream_tree();
  load();
  EXPECT_EQ(assembler->m_sof_manager, nullptr);
  EXPECT_EQ(assembler->m_zulio_sof_reader, &caller);
  EXPECT_EQ(assembler->m_swizzle_sof, ZUL_COMMON_XML_ENUM_ON);
}

TEST_F(FamilyInputsTest, InputsAreRegisteredAndOpened) {
  const std::string first = image("first.sof");
  const std::string second = image("second.sof");
  ZUL_COMMON_XML_ELEMENT* input = input_tree();
  add_input(input, ZUL_COMMON_XML_ENUM_SOF_FILE, "A", first);
  add_input(input, ZUL_COMMON_XML_ENUM_SOF_FILE, "B", second);
  add_input(input, ZUL_COMMON_XML_ENUM_PMSF_FILE, "", pmsf("p.pmsf"));
  auto* operation = add(input, ZUL_COMMON_XML_ENUM_SOF_OPERATION);
  operation->write_attribute_string("label", "X");
  operation->write_attribute_string("output", "x.sof");
  // The operation combines A and B into a new labelled entry with its own output file; it is
  // registered but not opened.
  operation->write_string("A|B");
  // The caller's reader is the second file's image: only that entry borrows it.
  VELMAR_SOF_READER caller(second, "", "", false, false, false, 1, nullptr);
  assembler->set_sof_reader(&caller);
  load();

  ASSERT_NE(assembler->m_sof_manager, nullptr);
  const std::vector<VELMAR_SOF_INFO*>& entries = assembler->m_sof_manager->get_info_list();
  // Three files and the operation give four entries, in description order.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0]->external_reader, nullptr);
  EXPECT_NE(entries[0]->reader, nullptr);  // opened, as the caller gave a reader
  EXPECT_EQ(entries[1]->external_reader, &caller);
  EXPECT_EQ(entries[1]->reader, &caller);
  EXPECT_EQ(entries[2]->label, "I AM PMSF");
  EXPECT_EQ(entries[3]->label, "X");
  EXPECT_EQ(entries[3]->output, "x.sof");
  EXPECT_EQ(entries[3]->reader, nullptr);
  EXPECT_TRUE(entries[0]->swizzle_sof);  // the choice is ON
  EXPECT_EQ(assembler->m_zulio_sof_reader, &caller);
  // An empty label returns the run's reader.
  EXPECT_EQ(assembler->get_sof_reader_by_label("", "", false, false), &caller);
  // A non-empty second label decides the lookup: the PMSF entry's reader comes back here, not A's.
  EXPECT_EQ(assembler->get_sof_reader_by_label("A", "I AM PMSF", false, false), entries[2]->reader);

  // Releasing the inputs frees the set; the caller's reader stays the run's.
  assembler->release_previous_inputs();
  EXPECT_EQ(assembler->m_sof_manager, nullptr);
  EXPECT_EQ(assembler->m_zulio_sof_reader, &caller);
}

// With no caller's reader, the first registered image, here the PMSF, is opened and becomes the
// run's reader.
TEST_F(FamilyInputsTest, FirstImageBecomesTheRunsReader) {
  ZUL_COMMON_XML_ELEMENT* input = input_tree();
  add_input(input, ZUL_COMMON_XML_ENUM_PMSF_FILE, "", pmsf("p.pmsf"));
  add_input(input, ZUL_COMMON_XML_ENUM_SOF_FILE, "A", image("a.sof"));
  load();
  const std::vector<VELMAR_SOF_INFO*>& entries = assembler->m_sof_manager->get_info_list();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(assembler->m_zulio_sof_reader, entries[0]->reader);
  EXPECT_EQ(entries[1]->reader,
            nullptr);  // a run's reader is set: later images open on demand
  // A's reader is opened on request without raising an error.
  EXPECT_EQ(internal_error_of([&] { assembler->get_sof_reader_by_label("A", "", false, false); }), "");
  assembler->release_previous_inputs();
  // Releasing clears the run's reader here because it came from the set, unlike the caller's
  // reader in InputsAreRegisteredAndOpened.
  EXPECT_EQ(assembler->m_zulio_sof_reader, nullptr);
}

TEST_F(FamilyInputsTest, ImageErrorIsKeptForTheCaller) {
  // The extra description text gives a PRPOF ID option with no ID information, which makes the
  // image incomplete.
  const std::string faulty = image("faulty.sof", "vsection { pr_options { prpof_id { rid: 1 } } }");
  ZUL_COMMON_XML_ELEMENT* input = input_tree();
  add_input(input, ZUL_COMMON_XML_ENUM_SOF_FILE, "A", faulty);
  add_input(input, ZUL_COMMON_XML_ENUM_SOF_FILE, "B", image("b.sof"));
  auto* operation = add(input, ZUL_COMMON_XML_ENUM_SOF_OPERATION);
  operation->write_attribute_string("label", "X");
  operation->write_string("A|B");
  // Loading does not raise: the error is stored in m_sof_pmsf_error and the run gets no reader.
  EXPECT_EQ(internal_error_of([&] { load(); }), "");
  EXPECT_EQ(assembler->m_sof_pmsf_error.msg, "PRPOF ID Option exist but information is missing at ID index #0");
  EXPECT_EQ(assembler->m_sof_pmsf_error.reason, "incomplete");
  EXPECT_EQ(assembler->m_zulio_sof_reader, nullptr);
  // Nothing after the faulty image is registered.
  EXPECT_EQ(assembler->m_sof_manager->get_info_list().size(), 1u);
  // Asking for the faulty label raises the stored message, prefixed with the label and the path.
  EXPECT_EQ(internal_error_of([&] { assembler->get_sof_reader_by_label("A", "", false, false); }),
            "SOF (A) file (" + faulty +
                ") is incomplete - PRPOF ID Option exist but information is "
                "missing at ID index #0");
  // With no run's reader, an empty label raises an error unless the third argument is true, in
  // which case null comes back instead.
  EXPECT_EQ(internal_error_of([&] { assembler->get_sof_reader_by_label("", "", false, false); }),
            "Cannot locate SOF file with label ZULIO SOF Reader");
  EXPECT_EQ(assembler->get_sof_reader_by_label("", "", true, false), nullptr);
}

TEST_F(FamilyInputsTest, RefusedInputs) {
  struct input_case {
    ZUL_COMMON_XML_ENUM kind;
    std::string label, file, error;
  };
  const std::string pmsf_file = pmsf("p.pmsf");
  const std::vector<input_case> cases = {
      {ZUL_COMMON_XML_ENUM_SOF_FILE, "A", "a.pmsf",
       "!file.empty() && ZUL_COMMON::match_extension(file, {\".sof\"}) != 0"},
      {ZUL_COMMON_XML_ENUM_PMSF_FILE, "P", "a.sof",
       "!file.empty() && ZUL_COMMON::match_extension(file, {\".pmsf\", "
       "\".cpsf\"}) != 0"},
      // The kind is matched ignoring case first; the set then compares the
      // extension exactly.
      {ZUL_COMMON_XML_ENUM_SOF_FILE, "A", "a.SOF", "File a.SOF must have extension \".sof\""},
  };
  for (const input_case& c : cases) {
    SCOPED_TRACE(c.file);
    // Each case releases the previous inputs first, so the new tree starts a fresh set.
    assembler->release_previous_inputs();
    add_input(input_tree(), c.kind, c.label, c.file);
    EXPECT_EQ(internal_error_of([&] { load(); }), c.error);
  }
  // Two PMSF files without a label.
  assembler->release_previous_inputs();
  ZUL_COMMON_XML_ELEMENT* input = input_tree();
  add_input(input, ZUL_COMMON_XML_ENUM_PMSF_FILE, "", pmsf_file);
  add_input(input, ZUL_COMMON_XML_ENUM_PMSF_FILE, "", pmsf_file);
  // A single PMSF without a label is accepted (FirstImageBecomesTheRunsReader); a second one fails
  // the !pmsf_label.empty() assertion.
  EXPECT_EQ(internal_error_of([&] { load(); }), "!pmsf_label.empty()");
  // A writeback input that cannot be read.
  assembler->release_previous_inputs();
  add(input_tree(), ZUL_COMMON_XML_ENUM_WRITEBACK_FILE)->write_string("w.wbf");
  EXPECT_EQ(internal_error_of([&] { load(); }), "writeback file \"w.wbf\" does not exist");
  // The set needs a description path ending in ".xml".
  assembler->release_previous_inputs();
  argument->xml_file = "design.txt";
  add_input(input_tree(), ZUL_COMMON_XML_ENUM_SOF_FILE, "A", image("a.sof"));
  EXPECT_EQ(internal_error_of([&] { load(); }),
            "gen_strcmp(ZUL_COMMON::get_extension(xml_input.c_str()), "
            "\".xml\") == 0");
}

TEST_F(FamilyInputsTest, WritebackWithoutCallersReaderBecomesTheRunsReader) {
  // A cp1 writeback (register 0 of sector x0 y0) is the only input.
  PB::WRITEBACK wb;
  wb.set_device("CP1SAMPLE-C1");
  auto* r = wb.add_register_();
  r->set_location(0);
  r->set_value(true);
  // The writeback names a cp1 device, so this test runs on a cp1 argument and assembler instead of
  // the fixture's bk4 ones.
  argument = make_argument("cp1");
  argument->xml_file = "design.xml";
  assembler = std::make_unique<InputsAssembler>(argument.get());
  // No file is written; the input names the in-memory message through make_writeback_pointer_name.
  add(input_tree(), ZUL_COMMON_XML_ENUM_WRITEBACK_FILE)->write_string(make_writeback_pointer_name(&wb));
  load();
  ASSERT_NE(assembler->m_sof_manager, nullptr);
  const std::vector<VELMAR_SOF_INFO*>& entries = assembler->m_sof_manager->get_info_list();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]->label, "I AM WRITEBACK");
  EXPECT_EQ(assembler->m_zulio_sof_reader, entries[0]->reader);
  EXPECT_EQ(entries[0]->reader->get_device_info()->metadata_info.device_name, "CP1SAMPLE-C1");
  // Register 0 set to true yields regscan data for sector x0 y0.
  EXPECT_NE(entries[0]->reader->get_data("cnt_core_data_regscan_x0_y0", "regscan"), nullptr);
  assembler->release_previous_inputs();
  EXPECT_EQ(assembler->m_zulio_sof_reader, nullptr);
}

TEST_F(FamilyInputsTest, SwizzleChoice) {
  const std::string file = image("a.sof");
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS fresh(ZUL_COMMON_XML_ENUM_SETTINGS);
  // Override texts are indexed like the SETTINGS attributes, so only the swizzle_sof slot is
  // filled.
  std::vector<std::string> overrides(fresh.attribute_info.size());
  const uint32_t index = fresh.get_attribute_index("swizzle_sof");
  struct swizzle_case {
    std::string settings, override_text;
    ZUL_COMMON_XML_ENUM expected;
  };
  // A non-empty override wins over the SETTINGS attribute and is matched ignoring case; an unknown
  // override text gives ON, as does an absent setting.
  const std::vector<swizzle_case> cases = {
      {"", "", ZUL_COMMON_XML_ENUM_ON},
      {"OFF", "", ZUL_COMMON_XML_ENUM_OFF},
      {"BA_ON", "", ZUL_COMMON_XML_ENUM_BA_ON},
      {"BA_ON", "off", ZUL_COMMON_XML_ENUM_OFF},
      {"OFF", "ba_on", ZUL_COMMON_XML_ENUM_BA_ON},
      {"OFF", "other", ZUL_COMMON_XML_ENUM_ON},
  };
  for (const swizzle_case& c : cases) {
    SCOPED_TRACE(c.settings + "/" + c.override_text);
    assembler->release_previous_inputs();
    add_input(input_tree(), ZUL_COMMON_XML_ENUM_SOF_FILE, "A", file);
    if (!c.settings.empty()) {
      add(tree.get(), ZUL_COMMON_XML_ENUM_SETTINGS)->write_attribute_string("swizzle_sof", c.settings);
    }
    overrides[index] = c.override_text;
    argument->settings_override = &overrides;
    load();
    EXPECT_EQ(assembler->m_swizzle_sof, c.expected);
    // An entry's swizzle_sof is true only for ON; BA_ON and OFF both leave it false.
    EXPECT_EQ(assembler->m_sof_manager->get_info_list().front()->swizzle_sof, c.expected == ZUL_COMMON_XML_ENUM_ON);
  }
  // The argument belongs to the fixture and outlives the local overrides vector, so the pointer is
  // cleared before that vector goes.
  argument->settings_override = nullptr;
}

}  // namespace
