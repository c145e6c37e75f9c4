// The bundled installation as a run sees it: for each family's sample design
// image the steps of an assembly run are taken one by one on the bundled
// device database, descriptions, schemas, firmware archives and sector
// tables, up to each section's block list. The argument record is the one
// the create-bitstream entry point fills; the run itself is replaced by the
// steps below, so that a fault in the bundled data shows as the step that
// refuses it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "assembler_test_support.h"
#include "devdb_test_support.h"
#include "sofbuild.h"
#include "velmar/device/velmar_database.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar/api/velmar_mgr_internal.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/image/velmar_sof_info.h"
#include "wux_msg.h"
#include "zul_common.h"
#include "zul_common_xml.h"

namespace {

// Opens the members of a family assembler that the section loop uses.
struct LoopPeek : VELMAR_FAMILY_VAR1 {
  using VELMAR_FAMILY_VAR1::m_golden_blocks;
  using VELMAR_FAMILY_VAR1::m_section_bitstream;
  using VELMAR_FAMILY_VAR1::m_sof_pmsf_error;
};

// What the steps made of one section.
struct SectionResult {
  std::string kind;
  uint32_t passes = 0;
  uint32_t groups = 0;
  uint32_t blocks = 0;
  uint64_t bytes = 0;
};

// The first child of a kind of the root, or null.
template <class T>
T* first_child(ZUL_COMMON_XML_ELEMENT* root, ZUL_COMMON_XML_ENUM kind) {
  for (ZUL_COMMON_XML_ELEMENT* child : root->get_childs()) {
    if (child != nullptr && child->get_sub_class_type() == kind) return dynamic_cast<T*>(child);
  }
  return nullptr;
}

// The steps of a run, from the condition to each section's block list;
// `step` names the step under way, `results` receives each section built.
void run_steps(VELMAR_FAMILY_VAR1& assembler, std::string& step, std::vector<SectionResult>& results) {
  LoopPeek& peek = static_cast<LoopPeek&>(assembler);
  VELMAR_BRASKEL_ARG* argument = assembler.get_argument();
  step = "condition";
  assembler.compute_bitstream_condition();
  assembler.release_previous_inputs();
  step = "description";

  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> parsed(ZUL_COMMON_XML::parse_xml(
      static_cast<ZUL_COMMON_XML_FILE_ENUM>(0), argument->xml_file, assembler.get_xsd_path(false),
      argument->customized_xml == 0, argument->condition, argument->skip_list, argument->default_value_replacement));
  auto* tree = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN*>(parsed.get());
  EXPECT_NE(tree, nullptr) << argument->xml_file;
  if (tree == nullptr) return;

  step = "structure";
  assembler.check_description_structure(tree, false, ".rbf");
  step = "inputs";
  assembler.apply_sof_swizzle_settings(tree);
  EXPECT_EQ(peek.m_sof_pmsf_error.msg, "");
  auto* settings = first_child<ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS>(tree, ZUL_COMMON_XML_ENUM_SETTINGS);
  step = "generator";
  assembler.resolve_sdm_feature(settings);
  assembler.check_die_info_compatibility(tree, false);
  std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
  assembler.create_generator(factory.get(), argument->rif != 0);
  FBGEN_IGEN* generator = assembler.get_generator();

  auto* developer = first_child<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DEVELOPER>(tree, ZUL_COMMON_XML_ENUM_DEVELOPER);
  const bool pr_sector_group = developer != nullptr && developer->attribute.pr_sector_group;
  const bool mix_sector_group = developer != nullptr && developer->attribute.mix_sector_group;

  ZUL_COMMON_XML_ELEMENT* parent = assembler.get_section_parent(tree);
  for (size_t index = 0; index < parent->get_childs().size(); ++index) {
    ZUL_COMMON_XML_ELEMENT* child = parent->get_childs()[index];
    assembler.start_section_tracker("");
    std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
    peek.m_section_bitstream = &blocks;
    std::vector<ZUL_COMMON_XML_ELEMENT*>::const_iterator first, last;
    std::vector<ZUL_COMMON_XML_ATTRIBUTE_INFO> overrides;
    step = "expansion of child " + std::to_string(index);
    if (!assembler.expand_section(child, first, last, overrides, index == 0, pr_sector_group, mix_sector_group)) {
      continue;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const ZUL_COMMON_XML_ATTRIBUTE_INFO& attribute : overrides) pairs.emplace_back(attribute.name, attribute.text);
    std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS> fresh(
        velmar_test::make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS>(ZUL_COMMON_XML_ENUM_SETTINGS));
    assembler.apply_compression_settings(fresh.get(), settings, pairs, false);

    SectionResult result;
    result.kind = assembler.get_tracker()->bitstream_type_name;
    step = "section " + result.kind;
    if (result.kind == "CMF") {
      assembler.create_cmf_section(tree);
    } else if (assembler.check_first_child_rule(first == last, false, first == last ? nullptr : *first)) {
      while (first != last) {
        bool restart = false;
        assembler.get_tracker()->data_flags = 0;
        std::vector<FBGEN_IGROUP*> groups;
        auto start = first;
        const std::string pass = step + " pass " + std::to_string(result.passes);
        step = pass + ": data groups";
        assembler.setup_data_groups(groups, first, last, tree, fresh.get(), restart);
        step = pass + ": generator blocks";
        generator->process_all_blocks();
        step = pass + ": collect";
        for (FBGEN_IGROUP* group : groups) group->collect(false);
        std::vector<VELMAR_FAMILY_VAR1::STARTUP_RECORD> startup;
        step = pass + ": start-up";
        assembler.add_cram_startup(startup, start, first, fresh->attribute.group_descriptor);
        step = pass + ": block list";
        assembler.create_section_bitstream(start, first, tree, groups, fresh.get(), nullptr, &startup);
        for (auto group = groups.rbegin(); group != groups.rend(); ++group) delete *group;
        result.groups += static_cast<uint32_t>(groups.size());
        ++result.passes;
        peek.m_golden_blocks.clear();
        generator->end_pass();
        assembler.get_database()->clear_sector_data_marks();
        step = "section " + result.kind;
      }
    }
    result.blocks = static_cast<uint32_t>(blocks.size());
    for (VELMAR_BITSTREAM_BLOCK& block : blocks) {
      result.bytes += block.size;
      velmar::adopt_tracked_array(block.data).reset();
    }
    peek.m_section_bitstream = nullptr;
    results.push_back(result);
  }
  step = "done";
}

// The blocks that a FIRMWARE element with source "SOF" appends for the
// design image's firmware vsection `name` (verified as SHA-384 firmware).
std::vector<uint32_t> design_image_firmware_blocks(VELMAR_FAMILY_VAR1& assembler, const std::string& name) {
  LoopPeek& peek = static_cast<LoopPeek&>(assembler);
  std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
  assembler.start_section_tracker("IO");
  assembler.get_tracker()->hash = ZUL_COMMON_XML_ENUM_SHA_384;
  peek.m_section_bitstream = &blocks;
  std::vector<uint32_t> types;
  try {
    assembler.add_firmware_blocks("SOF", name, "", "", -2);
  } catch (...) {
    for (VELMAR_BITSTREAM_BLOCK& block : blocks) velmar::adopt_tracked_array(block.data).reset();
    peek.m_section_bitstream = nullptr;
    throw;
  }
  for (VELMAR_BITSTREAM_BLOCK& block : blocks) {
    types.push_back(block.type);
    velmar::adopt_tracked_array(block.data).reset();
  }
  peek.m_section_bitstream = nullptr;
  return types;
}

struct Sample {
  const char* image;  // below samples/; a ".sofdesc" is built into the test's folder first
  const char* condition;
  const char* firmware_vsection;  // the name of the image's FIRMWARE_CODE vsection, or empty
  uint64_t minimum_bytes;         // the section block lists hold at least this many bytes
  bool cmf_included;              // the description's CMF section is part of the bitstream
  std::vector<std::string> sections;  // the kinds of the built sections, in order
};

class BundledSamplesTest : public velmar_test::VelmarTest, public testing::WithParamInterface<Sample> {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
  }
  void TearDown() override {
    velmar::set_assembler_runner({});
    VelmarTest::TearDown();
  }
};

TEST_P(BundledSamplesTest, EveryStepOfARunAcceptsTheSample) {
  std::string image = ZUL_COMMON::zul_get_common_programmer() + "../samples/" + GetParam().image;
  if (ZUL_COMMON::get_extension(image) == ".sofdesc") {
    const std::string built = temp_dir() + std::filesystem::path(image).stem().string() + ".sof";
    ASSERT_EQ(sofbuild::build_image_file(image, built), "");
    image = built;
  }
  std::vector<VELMAR_DATA> full, io;
  std::vector<VELMAR_MSG> messages;
  VELMAR_SOF_DEVICE_INFO info;
  void* reader = VELMAR_MGR::get_sof_reader_ptr(image, "", &info, false, false, false, full, io, messages, nullptr);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(info.error_info.msg, "");

  std::vector<SectionResult> sections;
  std::string step;
  std::vector<uint32_t> firmware_blocks;
  const std::string firmware_vsection = GetParam().firmware_vsection;
  velmar::set_assembler_runner([&](VELMAR_FAMILY_VAR1& assembler, std::vector<VELMAR_DATA>&) {
    run_steps(assembler, step, sections);
    if (firmware_vsection.empty()) return;
    step = "design-image firmware";
    firmware_blocks = design_image_firmware_blocks(assembler, firmware_vsection);
    step = "done";
  });
  std::string error;
  try {
    VELMAR_MGR::create_bitstream(info.metadata_info.device_name, info.basic_info.device_pcf,
                                 info.basic_info.family_pcf + "_family", image, "", true, 0, 0xFFFFFFFF,
                                 GetParam().condition, &info, reader, 1, messages);
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    error = e.get_text() + " (" + e.get_file() + ":" + std::to_string(e.get_line()) + ")";
  }
  VELMAR_MGR::delete_sof_reader_ptr(reader);
  EXPECT_EQ(error, "") << "in step: " << step;
  EXPECT_EQ(step, "done");

  std::vector<std::string> kinds;
  uint64_t bytes = 0;
  for (const SectionResult& section : sections) {
    kinds.push_back(section.kind);
    bytes += section.bytes;
    RecordProperty(section.kind + "_bytes", std::to_string(section.bytes));
    // A CMF section that the description leaves out of the bitstream has no blocks.
    if (section.kind != "CMF" || GetParam().cmf_included) {
      EXPECT_GT(section.blocks, 0u) << section.kind;
    }
  }
  EXPECT_EQ(kinds, GetParam().sections);
  EXPECT_GE(bytes, GetParam().minimum_bytes);
  if (!firmware_vsection.empty()) {
    // The firmware's FIXED action block and its data blocks, in its order.
    ASSERT_FALSE(firmware_blocks.empty());
    EXPECT_EQ(firmware_blocks.front(), 0x20103u);
    // The design image records where the firmware came from (after the
    // archive's CMF and firmware of the sections).
    ASSERT_FALSE(info.firmware_list.empty());
    EXPECT_EQ(info.firmware_list.back().first, firmware_vsection + " (SOF)");
  }
}

// The firmware the bk4 sample carries is the archives' bk4 SHA-384 "lsm.fw",
// written beside the sample by the firmware-data script.
TEST_F(BundledSamplesTest, SampleFirmwareIsTheArchivesFirmware) {
  const std::string root = ZUL_COMMON::zul_get_common_programmer() + "../";
  uint32_t size = 0;
  uint8_t* loose = ZUL_COMMON::zul_open_input_bin_file(root + "samples/bk4_lsm.fw", size);
  ASSERT_NE(loose, nullptr);
  const std::string file(reinterpret_cast<const char*>(loose), size);
  delete[] loose;
  ZUL_COMMON_ZIP_FILE entry("bk4/SHA_384/lsm.fw");
  ASSERT_EQ(ZUL_COMMON_ZIP::get_file(ZUL_COMMON::zul_get_common_programmer() + "firmware/grellan10.zip", entry), "");
  EXPECT_EQ(file, std::string(reinterpret_cast<const char*>(entry.data), entry.size))
      << "run scripts/make-firmware-data";
}

INSTANTIATE_TEST_SUITE_P(Families, BundledSamplesTest,
                         testing::Values(Sample{"bk4.sof", "FULL", "lsm", 100000, true, {"CMF", "IO", "CORE"}},
                                         Sample{"hd1.sof", "FULL", "", 10000, true, {"CMF", "IO", "CORE"}},
                                         Sample{"bk4_pr.pmsf", "PR", "", 10000, false, {"CMF", "PR"}},
                                         Sample{"large/bk6.sofdesc", "FULL", "", 20000000, true, {"CMF", "IO", "CORE"}}),
                         [](const testing::TestParamInfo<Sample>& param) {
                           std::string name = param.param.image;
                           for (char& c : name) {
                             if (c == '.' || c == '/') c = '_';
                           }
                           return name;
                         });

}  // namespace
