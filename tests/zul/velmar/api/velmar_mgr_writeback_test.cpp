// Tests of the structured-ASIC writeback entry points: the checks of a
// writeback input, the handle (its argument record, the description built in
// memory, whole and partial runs, replacement, deletion), the memory forms,
// the ".wbfptr" names they pass on, and the agreement of the in-memory
// description with the bundled description file. The assembler's run is
// replaced by the writeback test seam, which records what each run is given.
#include <google/protobuf/text_format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "description_test_support.h"
#include "devdb_test_support.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar/api/velmar_mgr_internal.h"
#include "velmar/device/velmar_database.h"
#include "velmar/image/velmar_sof_manager.h"
#include "velmar/image/velmar_sof_reader.h"
#include "velmar_test_support.h"
#include "velmar/image/velmar_writeback_mgr.h"
#include "zul_writeback.pb.h"

namespace {

using velmar_test::internal_error_of;

// What one run was given.
struct RunSeen {
  VELMAR_FAMILY_VAR1* assembler = nullptr;
  std::string device_pcf;
  std::string writeback_text;  // the WRITEBACK_FILE of the description
  std::vector<VELMAR_DATA>* results = nullptr;
  bool output_entire = false;
  bool partial = false;
  std::string input_file;
  std::string output_file;
  VELMAR_BRASKEL_ARG argument;
};

class WritebackEntryTest : public velmar_test::DescriptionTest {
 protected:
  void SetUp() override {
    DescriptionTest::SetUp();
    velmar_test::use_bundled_installation();
    velmar::set_writeback_runner([this](velmar::writeback_run& run) {
      RunSeen seen;
      seen.assembler = &run.assembler;
      seen.argument = *run.assembler.get_argument();
      seen.device_pcf = seen.argument.device_pcf;
      if (run.tree != nullptr && !run.tree->input_file.empty() && !run.tree->input_file[0]->writeback_file.empty()) {
        seen.writeback_text = run.tree->input_file[0]->writeback_file[0]->value;
        // The name resolves while the run lasts.
        EXPECT_NE(load_writeback_from_file(seen.writeback_text), nullptr);
      }
      seen.results = run.results;
      seen.output_entire = run.output_entire;
      seen.partial = run.partial;
      seen.input_file = run.input_file;
      seen.output_file = run.output_file;
      m_runs.push_back(seen);
      if (run.results != nullptr) {
        for (uint32_t i = 0; i < m_records_per_run; ++i) {
          VELMAR_DATA record;
          record.size = 16;
          record.data = new uint8_t[16]();
          record.data[0] = static_cast<uint8_t>(m_runs.size());
          record.type = VELMAR_DATA_TYPE_DATA;
          run.results->push_back(record);
        }
      }
    });
  }
  void TearDown() override {
    velmar::set_writeback_runner(nullptr);
    DescriptionTest::TearDown();
  }

  std::string sample() const { return velmar_test::bundled_root() + "/samples/bk4.wbftxt"; }
  std::string sample_text() const {
    std::ifstream in(sample(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::vector<RunSeen> m_runs;
  uint32_t m_records_per_run = 1;
};

TEST_F(WritebackEntryTest, InputChecksComeInOrderBeforeLoading) {
  std::vector<VELMAR_DATA> out;
  const std::string missing = temp_dir() + "x.wbf";
  const std::string rbf_check =
      "returned_data != nullptr || (!output_rbf.empty() && ZUL_COMMON::match_extension(output_rbf, { \".rbf\" }) != 0)";
  const struct {
    std::string file, rbf;
    bool with_vector;
    std::string error;
  } cases[] = {
      {"", "o.rbf", true, "writeback_file.size()"},
      {temp_dir() + "x.bin", "o.rbf", true, "extension_index"},
      {missing, "o.rbf", true, missing + " does not exist"},
      // Refused before the (missing) file is looked for.
      {missing, "", false, rbf_check},
      {missing, temp_dir() + "o.bit", false, rbf_check},
      {"0x1234.wbfptr", "", true,
       "Writeback name 0x1234.wbfptr was not made by make_writeback_pointer_name or is no longer valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " -> " + c.rbf);
    EXPECT_EQ(internal_error_of([&] {
                VELMAR_MGR::get_asic_writeback_and_run(c.file, c.rbf, c.with_vector ? &out : nullptr);
              }),
              c.error);
  }
  // An output that is the writeback under another name is refused before it is loaded.
  const std::string named = write_file("w.wbf", "x");
  const std::string link = temp_dir() + "w.rbf";
  ASSERT_EQ(::symlink(named.c_str(), link.c_str()), 0);
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::get_asic_writeback_and_run(named, link, nullptr); }),
            "Output file " + link + " and writeback file " + named + " are the same file");
  const std::string empty_device = write_file("e.wbftxt", "device: \"\"");
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::get_asic_writeback_and_run(empty_device, "", &out); }),
            "device.size()");
  // A family without a writeback description of its own.
  const std::string cinderpeak = write_file("c.wbftxt", "device: \"CP1SAMPLE-C1\"");
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::get_asic_writeback_and_run(cinderpeak, "", &out); }),
            ZUL_COMMON::zul_get_common_programmer() + "xml/cinderpeak_family_asic_writeback.xml does not exist");
  EXPECT_TRUE(m_runs.empty());
  EXPECT_TRUE(out.empty());
}

TEST_F(WritebackEntryTest, WholeRunOfAFile) {
  // With a vector: one record comes back, no file is written.
  std::vector<VELMAR_DATA> out;
  const std::string rbf = temp_dir() + "out.rbf";
  void* handle = VELMAR_MGR::get_asic_writeback_and_run(sample(), rbf, &out);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(m_runs.size(), 1u);
  const RunSeen& seen = m_runs[0];
  EXPECT_EQ(seen.assembler, handle);
  EXPECT_FALSE(seen.partial);
  EXPECT_EQ(seen.results, &out);
  EXPECT_TRUE(seen.output_entire);
  EXPECT_EQ(seen.device_pcf, "bk4");
  EXPECT_EQ(seen.argument.xml_file,
            ZUL_COMMON::zul_get_common_programmer() + "xml/braskel_family_asic_writeback.xml");
  EXPECT_EQ(seen.argument.output, rbf);
  EXPECT_EQ(seen.argument.condition, "FULL");
  EXPECT_EQ(seen.argument.thread_count, 8);
  EXPECT_EQ(seen.argument.customized_xml, 0);
  ASSERT_TRUE(seen.writeback_text.size() > 7 && seen.writeback_text.substr(seen.writeback_text.size() - 7) == ".wbfptr");
  EXPECT_EQ(seen.argument.default_value_replacement, "VELMAR_XML_DESIGN_FILE=" + seen.writeback_text);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, VELMAR_DATA_TYPE_DATA);
  EXPECT_FALSE(std::filesystem::exists(rbf));
  velmar::free_data_records(out);
  // The message loaded for the run was released with it: its name is gone.
  EXPECT_NE(internal_error_of([&] { load_writeback_from_file(seen.writeback_text); }), "");
  VELMAR_MGR::delete_asic_writeback(handle);
  EXPECT_EQ(handle, nullptr);

  // Without a vector the output goes to the RBF path.
  handle = VELMAR_MGR::get_asic_writeback_and_run(sample(), rbf, nullptr);
  ASSERT_EQ(m_runs.size(), 2u);
  EXPECT_EQ(m_runs[1].results, nullptr);
  EXPECT_FALSE(m_runs[1].output_entire);
  EXPECT_EQ(m_runs[1].argument.output, rbf);
  VELMAR_MGR::delete_asic_writeback(handle);
}

TEST_F(WritebackEntryTest, PartialRunsReuseOrReplaceTheHandle) {
  std::vector<VELMAR_DATA> out;
  void* handle = VELMAR_MGR::get_asic_writeback_and_run(sample(), "", &out);
  void* const first = handle;
  // Same device PCF: the handle's assembler runs the new data as a partial run.
  VELMAR_MGR::asic_writeback_partial_run(handle, sample(), temp_dir() + "p.rbf", nullptr);
  EXPECT_EQ(handle, first);
  ASSERT_EQ(m_runs.size(), 2u);
  EXPECT_TRUE(m_runs[1].partial);
  EXPECT_EQ(m_runs[1].assembler, first);
  EXPECT_EQ(m_runs[1].input_file, m_runs[1].writeback_text);
  EXPECT_EQ(m_runs[1].output_file, temp_dir() + "p.rbf");
  EXPECT_EQ(m_runs[1].results, nullptr);
  EXPECT_FALSE(m_runs[1].output_entire);

  // Another device PCF in the handle: a new handle from a whole run.
  static_cast<VELMAR_FAMILY_VAR1*>(handle)->get_argument()->device_pcf = "bk9";
  VELMAR_MGR::asic_writeback_partial_run(handle, sample(), "", &out);
  ASSERT_EQ(m_runs.size(), 3u);
  EXPECT_FALSE(m_runs[2].partial);
  EXPECT_EQ(m_runs[2].assembler, handle);
  EXPECT_EQ(static_cast<VELMAR_FAMILY_VAR1*>(handle)->get_argument()->device_pcf, "bk4");
  EXPECT_TRUE(m_runs[2].output_entire);
  EXPECT_EQ(out.size(), 2u);
  velmar::free_data_records(out);

  // The run checks come before the handle is used.
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::asic_writeback_partial_run(handle, "x.bin", "", &out); }),
            "extension_index");
  VELMAR_MGR::delete_asic_writeback(handle);
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::asic_writeback_partial_run(handle, sample(), "", &out); }),
            "writeback_mgr != nullptr");
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::delete_asic_writeback(handle); }), "writeback_mgr != nullptr");
}

TEST_F(WritebackEntryTest, MemoryFormsHandBackExactlyOneRecord) {
  const std::string text = sample_text();
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<uint32_t>(text.size());
  uint8_t* rbf = nullptr;
  uint32_t rbf_size = 0;
  void* handle = VELMAR_MGR::get_asic_writeback_and_run(bytes, size, true, rbf, rbf_size);
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(rbf, nullptr);
  EXPECT_EQ(rbf_size, 16u);
  EXPECT_EQ(rbf[0], 1);
  EXPECT_TRUE(m_runs[0].output_entire);
  // The memory form's own message is released after the run.
  EXPECT_NE(internal_error_of([&] { load_writeback_from_file(m_runs[0].writeback_text); }), "");

  uint8_t* again = nullptr;
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::get_asic_writeback_and_run(bytes, size, true, rbf, rbf_size); }),
            "rbf == nullptr");
  delete[] rbf;

  // The binary form through a partial run.
  PB::WRITEBACK wb;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &wb));
  const std::string binary = wb.SerializeAsString();
  again = VELMAR_MGR::asic_writeback_partial_run(handle, reinterpret_cast<const uint8_t*>(binary.data()),
                                                 static_cast<uint32_t>(binary.size()), false, rbf_size);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again[0], 2);
  EXPECT_TRUE(m_runs[1].partial);
  delete[] again;

  // Not exactly one record: refused, and what was made is freed.
  m_records_per_run = 2;
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::asic_writeback_partial_run(handle, bytes, size, true, rbf_size); }),
            "returned_data.size() == 1");
  m_records_per_run = 0;
  rbf = nullptr;
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::get_asic_writeback_and_run(bytes, size, true, rbf, rbf_size); }),
            "returned_data.size() == 1");
  EXPECT_EQ(rbf, nullptr);
  VELMAR_MGR::delete_asic_writeback(handle);
}

TEST_F(WritebackEntryTest, ReadsThePartName) {
  EXPECT_EQ(VELMAR_MGR::read_asic_writeback_device(sample()), "BK4SAMPLE-F1");
  // An output that is the writeback under another name is refused before it is loaded.
  const std::string named = write_file("w.wbf", "x");
  const std::string link = temp_dir() + "w.rbf";
  ASSERT_EQ(::symlink(named.c_str(), link.c_str()), 0);
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::get_asic_writeback_and_run(named, link, nullptr); }),
            "Output file " + link + " and writeback file " + named + " are the same file");
  const std::string empty_device = write_file("e.wbftxt", "device: \"\"");
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::read_asic_writeback_device(empty_device); }), "part_name.size()");
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::read_asic_writeback_device("0x1234.wbfptr"); }),
            "Writeback name 0x1234.wbfptr was not made by make_writeback_pointer_name or is no longer valid");
}

TEST_F(WritebackEntryTest, InMemoryDescriptionIsTheBundledFile) {
  const std::string name = "0xabc.wbfptr";
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN> built(velmar::make_writeback_description(name));
  std::string error;
  auto bundled = parse_file(ZUL_COMMON::zul_get_common_programmer() + "xml/braskel_family_asic_writeback.xml", true,
                            &error, velmar_test::description_schema_path("braskel_bitstream_asm_rbf.xsd"), "FULL",
                            "VELMAR_XML_DESIGN_FILE=" + name);
  ASSERT_TRUE(bundled) << error;
  expect_same_tree(*built, *bundled);
  // And the tree written out is valid against the schema.
  auto again = round_trip(*built, velmar_test::description_schema_path("braskel_bitstream_asm_rbf.xsd"));
  ASSERT_TRUE(again);
  expect_same_tree(*built, *again);
}

// Each data element of the ASIC section finds, under its labels, blocks of
// its own kind: the images the description's operations make from the
// sample writeback hold regscan, cram or eram data, keyed as that element
// looks them up. (TBLK buffers taken as CRAM would leave the ERAM element
// nothing to find.)
TEST_F(WritebackEntryTest, EachDataElementFindsItsKindUnderItsLabels) {
  // The design-image key under which a bk4 data element looks for a sector's data.
  auto sector_key = [](const std::string& kind, int64_t x, int64_t y) {
    ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS xy;
    xy.x = static_cast<decltype(xy.x)>(x);
    xy.y = static_cast<decltype(xy.y)>(y);
    return VELMAR_DATABASE::convert_cnt_data_name_to_sof_data_name("braskel", "SECTOR", kind, xy);
  };
  PB::WRITEBACK wb;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(sample_text(), &wb));
  const std::string name = make_writeback_pointer_name(&wb);
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN> tree(velmar::make_writeback_description(name));
  VELMAR_SOF_MANAGER set("d.xml", "bk4", false);
  set.add_sof("bk4", name, nullptr);
  for (const auto* operation : tree->input_file[0]->sof_operation) {
    set.check_sof_definition(operation->attribute.label, operation->value, true, nullptr, false, "");
  }
  uint32_t checked = 0;
  for (const ZUL_COMMON_XML_ELEMENT* child : tree->bitstream[0]->main_section[0]->get_childs()) {
    const auto* data = dynamic_cast<const ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA*>(child);
    if (data == nullptr) continue;
    std::string kind = zul_xml_enum_name(data->ZUL_COMMON_XML_ELEMENT::info.sub_class_type);
    for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& label : {data->attribute.sof_label, data->attribute.mask_label}) {
      if (label.empty()) continue;
      SCOPED_TRACE(kind + " " + label);
      VELMAR_SOF_READER* image = set.get_sof_reader(label, false);
      ASSERT_FALSE(image->get_data_list()->empty());
      for (const VELMAR_SOF_DATA* block : *image->get_data_list()) {
        EXPECT_EQ(block->data_name, kind);
        EXPECT_EQ(block->sof_key, sector_key(kind, block->x, block->y));
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, 7u);  // REGSCAN, four CRAM, ERAM with its mask
  // The sample's TBLK (sector x3 y1, ERAM rows 512 to 1023) is in the ERAM image.
  const VELMAR_SOF_DATA* eram = set.get_sof_reader("tblk", false)->get_data(sector_key("eram", 3, 1), "eram");
  ASSERT_NE(eram, nullptr);
  ASSERT_EQ(eram->size, 1024u * 5);
  EXPECT_EQ(std::vector<uint8_t>(eram->data + 512 * 5, eram->data + 513 * 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  PB::WRITEBACK* registered = &wb;
  delete_writeback(registered, name);
}

}  // namespace
