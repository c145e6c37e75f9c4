// Firmware blocks of a FIRMWARE element: an image kept in the design image
// (verified, its blocks appended after the list, one device-information
// record), the fallback to a user file when the design image's firmware is
// ignored, the user file itself, and the refusals of sources, fallbacks,
// extensions and sizes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "assembler_test_support.h"
#include "bitstream_builder.h"
#include "sof_reader_double.h"
#include "velmar/core/velmar_owner.h"
#include "zul_common.h"
#include "zul_pof.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::make_element;
using Bytes = std::vector<uint8_t>;

// Opens the protected members that the fixture needs to wire up the assembler before it calls the
// firmware placement.
class FirmwareBlockAssembler : public velmar_test::TestAssembler {
 public:
  using TestAssembler::TestAssembler;
  using VELMAR_FAMILY_VAR1::m_input_file;
  using VELMAR_FAMILY_VAR1::m_section_bitstream;
  using VELMAR_FAMILY_VAR1::place_firmware_blocks;
};

// A firmware file of the test builder (manifest "fw_test", PCF bk4): a FIXED
// action and `data_blocks` CPU data blocks; 8192 bytes without data blocks.
Bytes firmware(uint32_t data_blocks) {
  bitstream_builder::firmware_spec shape;
  shape.data_blocks = data_blocks;
  return bitstream_builder::firmware_file(shape);
}

class FirmwareBlocksTest : public velmar_test::VelmarTest {
 protected:
  // Warnings go to messages; the tracker is named "FW" and uses a SHA-384 hash; placed blocks land
  // in the fixture's blocks; an input-file element is present, which the SOF source needs; the
  // reader double supplies the design image.
  void SetUp() override {
    VelmarTest::SetUp();
    argument = velmar_test::make_argument("bk4");
    assembler = std::make_unique<FirmwareBlockAssembler>(argument.get());
    assembler->set_messages(&messages);
    assembler->start_section_tracker("FW");
    assembler->get_tracker()->hash = ZUL_COMMON_XML_ENUM_SHA_384;
    assembler->m_section_bitstream = &blocks;
    input.reset(make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INPUT_FILE>(ZUL_COMMON_XML_ENUM_INPUT_FILE));
    assembler->m_input_file = input.get();
    assembler->set_sof_reader(&reader);
  }
  void TearDown() override {
    // The test frees each block's data array itself by adopting it and resetting it; the "before"
    // block, whose data is null, is adopted as null.
    for (VELMAR_BITSTREAM_BLOCK& block : blocks) velmar::adopt_tracked_array(block.data).reset();
    assembler.reset();
    VelmarTest::TearDown();
  }
  void keep_vsection(const std::string& name, const Bytes& data,
                     uint32_t subtype = POF_IVSECTION::SUBTYPE::FIRMWARE_CODE) {
    // release() hands the vdata to the reader double's list. The subtype defaults to
    // FIRMWARE_CODE; the refusal test stores a FIRMWARE_DATA entry to reach its check.
    reader.get_vdata_list()->push_back(
        velmar::make_tracked<VELMAR_SOF_VDATA>(name, POF_IVSECTION::TYPE::T_FIRMWARE, subtype,
                                               static_cast<uint32_t>(data.size()), data.data())
            .release());
  }
  std::string write(const std::string& name, const Bytes& data) {
    // The bytes are written unchanged into a file in the test directory, and the file's path is
    // returned for use as a firmware path.
    return write_file(name, std::string(data.begin(), data.end()));
  }
  std::vector<std::string> warnings() const {
    std::vector<std::string> texts;
    for (const VELMAR_MSG& message : messages) {
      if (message.type == 1) texts.push_back(message.text);
    }
    return texts;
  }
  std::vector<uint32_t> types() const {
    std::vector<uint32_t> list;
    for (const VELMAR_BITSTREAM_BLOCK& block : blocks) list.push_back(block.type);
    return list;
  }

  std::unique_ptr<VELMAR_BRASKEL_ARG> argument;
  std::unique_ptr<FirmwareBlockAssembler> assembler;
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INPUT_FILE> input;
  velmar_test::SofReaderDouble reader;
  std::vector<VELMAR_MSG> messages;
  std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
};

TEST_F(FirmwareBlocksTest, DesignImageFirmwareIsVerifiedAppendedAndRecorded) {
  const Bytes image = firmware(0);
  ASSERT_EQ(image.size(), 8192u);
  keep_vsection("fw_test", image);
  // A block already in the list shows that the firmware's blocks are appended after it and never
  // inserted ahead of it.
  blocks.emplace_back(VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK, 0, nullptr, false, "before");

  // Through the FIRMWARE element, as the section's block list places it.
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIRMWARE> element(
      make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIRMWARE>(ZUL_COMMON_XML_ENUM_FIRMWARE));
  element->attribute.source = "SOF";
  element->attribute.filepath = "fw_test";
  // Driven through the FIRMWARE element: its source and filepath attributes select the kept
  // vsection by name.
  assembler->place_firmware_blocks(element.get());

  // The analyser's FIXED action block lands after the block already there.
  EXPECT_EQ(types(), (std::vector<uint32_t>{VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK, 0x20103}));
  EXPECT_EQ(blocks[0].name, "before");
  EXPECT_TRUE(warnings().empty());
  ASSERT_EQ(reader.device_info.firmware_list.size(), 1u);
  // The record names the firmware as "path (source)", and its digest string covers all 8192 bytes
  // of the kept image.
  EXPECT_EQ(reader.device_info.firmware_list[0].first, "fw_test (SOF)");
  EXPECT_EQ(reader.device_info.firmware_list[0].second,
            VELMAR_COMMON::get_block_sha256_string(image.data(), 8192, true));
}

TEST_F(FirmwareBlocksTest, IgnoredDesignImageFirmwareFallsBackToTheUserFile) {
  keep_vsection("fw_test", firmware(0));
  const Bytes user = firmware(2);
  const std::string path = write("fw_test.fw", user);
  // Compared without regard to case.
  for (const char* value : {"true", "TRUE", "On", "1"}) {
    SCOPED_TRACE(value);
    messages.clear();
    reader.device_info.firmware_list.clear();
    // Each spelling switches the design image's firmware off, so the SOF lookup fails and the USER
    // fallback path is read instead, with a warning naming that path.
    argument->cmd_arg.set_argument_value("ignore_firmware_in_sof", value);
    // The last argument is passed as 0 here and in the refusal cases, and as -2 in the user-file
    // test.
    assembler->add_firmware_blocks("SOF", "fw_test", "USER", path, 0);
    EXPECT_EQ(warnings(), std::vector<std::string>{"Could not locate FW from SOF. Retry with source: USER, filepath:" +
                                                   path});
    ASSERT_EQ(reader.device_info.firmware_list.size(), 1u);
    EXPECT_EQ(reader.device_info.firmware_list[0].first, "fw_test.fw (USER)");
    EXPECT_EQ(reader.device_info.firmware_list[0].second,
              VELMAR_COMMON::get_block_sha256_string(user.data(), static_cast<uint32_t>(user.size()), true));
  }
  // Each run appended the user file's FIXED action and two data blocks.
  EXPECT_EQ(blocks.size(), 4u * 3u);
}

TEST_F(FirmwareBlocksTest, AUserFileWithoutDesignImage) {
  // With no reader there is nowhere to write a device-information record, so the fixture's reader
  // list stays empty.
  assembler->set_sof_reader(nullptr);
  const std::string path = write("fw_test.fw", firmware(1));
  // An empty source with no fallback reads the path as a user file; firmware(1) yields its FIXED
  // action plus one data block, giving two blocks.
  assembler->add_firmware_blocks("", path, "", "", -2);
  EXPECT_EQ(blocks.size(), 2u);
  EXPECT_TRUE(reader.device_info.firmware_list.empty());
}

TEST_F(FirmwareBlocksTest, Refusals) {
  keep_vsection("data_kind", firmware(0), POF_IVSECTION::SUBTYPE::FIRMWARE_DATA);
  const std::string fw = write("fw_test.fw", firmware(0));
  const std::string bin = write("fw_test.bin", firmware(0));
  // A .fw file of 5000 bytes is refused because of its size; the message reports the size.
  const std::string short_fw = write("short.fw", Bytes(5000, 0));
  const std::string long_text =
      "XML source input: OTHER, path input: " + fw +
      ". It is determined that the source is not predetermined firmware source or valid zip or failed to extract "
      "firmware from source, hence the source should be empty string or \"USER\"";
  struct Case {
    std::string source, path, fallback_source, fallback_path, error;
  };
  // Refusals in order: SOF as a fallback; a fallback source or fallback path given only partly; no
  // fallback at all; an extension on a SOF path; a kept vsection of the wrong subtype; a user file
  // that is not .fw; a fallback for the USER source; a short file; an unknown source.
  const std::vector<Case> cases = {
      {"SOF", "missing", "SOF", fw, "source_if_fail != \"SOF\""},
      {"SOF", "missing", "USER", "", "source_if_fail.empty() && firmware_path_if_fail.empty()"},
      {"SOF", "missing", "", fw, "source_if_fail.empty() && firmware_path_if_fail.empty()"},
      {"SOF", "missing", "", "", "Could not locate FW from SOF"},
      {"SOF", "fw_test.fw", "", "", "extension == nullptr && m_input_file != nullptr"},
      {"SOF", "data_kind", "", "", "vdata->type == POF_IVSECTION::TYPE::T_FIRMWARE && vdata->subtype == "
                                   "POF_IVSECTION::SUBTYPE::FIRMWARE_CODE"},
      {"USER", bin, "", "", "extension != nullptr && strcmp(extension, \".fw\") == 0"},
      {"USER", fw, "USER", fw, "source_if_fail.empty() && firmware_path_if_fail.empty()"},
      {"", short_fw, "", "", "Firmware source: USER, path: " + short_fw + ", size: 5000"},
      {"OTHER", fw, "", "", long_text},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal_error_of([&] {
                assembler->add_firmware_blocks(c.source, c.path, c.fallback_source, c.fallback_path, 0);
              }),
              c.error)
        << c.source << " " << c.path << " " << c.fallback_source << " " << c.fallback_path;
  }
  // None of the refusals leaves a block behind.
  EXPECT_TRUE(blocks.empty());
}

TEST_F(FirmwareBlocksTest, DesignImageRequiredForSof) {
  // Without an input file, SOF is refused with the same check that refuses a SOF path carrying an
  // extension.
  assembler->m_input_file = nullptr;
  EXPECT_EQ(internal_error_of([&] { assembler->add_firmware_blocks("SOF", "fw_test", "", "", 0); }),
            "extension == nullptr && m_input_file != nullptr");
  assembler->m_input_file = input.get();
  // With an input file but no reader, SOF is refused by name.
  assembler->set_sof_reader(nullptr);
  EXPECT_EQ(internal_error_of([&] { assembler->add_firmware_blocks("SOF", "fw_test", "", "", 0); }),
            "Cannot locate ZULIO SOF Reader");
}

}  // namespace
