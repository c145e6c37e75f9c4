// Tests of reading and copying design images into readers: the bundled
// samples, the error modes, the PMSF check, the HPS checks and the deep copy.
#include "velmar/image/velmar_sof_reader.h"

#include <memory>

#include "awkward_files_test_support.h"
#include "sof_image_test_support.h"
#include "velmar/image/velmar_sof_helper.h"
#include "velmar_test_support.h"
#include "zul_npcf.h"
#include "zul_options.pb.h"
#include "zul_prsec.h"

namespace {

using velmar_test::bk4_description;
using velmar_test::build_test_image;
using velmar_test::internal_error_of;
using velmar_test::options_text;

// Builds a test image from a description in the temporary folder; the name's extension sets the
// file type, for example .pmsf.
class SofReaderReadTest : public velmar_test::VelmarTest {
 protected:
  std::string image(const std::string& description, const std::string& name = "a.sof") {
    return build_test_image(description, temp_dir() + name);
  }
};

// Mode 1 turns any image error into an internal error, so each sample must read cleanly.
TEST_F(SofReaderReadTest, BundledSamplesReadWithoutError) {
  struct sample_case {
    std::string file;
    size_t blocks;
    bool hps, ddr, asic, pr_options;
  };
  const std::vector<sample_case> cases = {
      {"bk4.sof", 43, false, false, false, false},     {"hd1.sof", 29, true, true, false, false},
      {"cp1.sof", 4, false, false, true, false},      {"bk4_pr.pmsf", 20, false, false, false, true},
      {"cp1_asic.cpsf", 0, false, false, true, false},
  };
  for (const sample_case& c : cases) {
    SCOPED_TRACE(c.file);
    VELMAR_SOF_READER reader(std::string(VELMAR_SOURCE_ROOT) + "/data/samples/" + c.file, "", "", false, false, false,
                             1, nullptr);
    EXPECT_FALSE(reader.get_device_info()->error_info.has_error()) << reader.get_device_info()->error_info.msg;
    EXPECT_TRUE(reader.get_device_info()->basic_info.support_velmar);
    EXPECT_NE(reader.get_option_data(), nullptr);
    EXPECT_EQ(reader.get_data_list()->size(), c.blocks);
    uint32_t size = 0;
    EXPECT_EQ(reader.get_hps_handoff_raw_data(size) != nullptr, c.hps);
    // A sample has one bootloader record exactly when it has an HPS handoff.
    EXPECT_EQ(reader.get_bootloader_list()->size(), c.hps ? 1u : 0u);
    EXPECT_EQ(reader.get_ddr_handoff_data(size, "DDR_DMEM") != nullptr, c.ddr);
    EXPECT_EQ(reader.get_ddr_handoff_data(size, "DDR_IMEM_2D") != nullptr, c.ddr);
    EXPECT_EQ(reader.get_cpinfo() != nullptr, c.asic);
    EXPECT_EQ(reader.get_pr_option_data() != nullptr, c.pr_options);
  }
}

// Options that a PMSF may carry: the base feature only.
std::string pmsf_options() {
  // PMSF test images are built from the standard options with the TRACKING feature entry removed.
  std::string text = options_text();
  const std::string tracking = "features { id: 2 name: \"TRACKING\" } ";
  return text.replace(text.find(tracking), tracking.size(), "");
}

// A PMSF check that passes, or fails holding the given texts.
class PrsecDouble : public PRSEC_IFACTORY {
 public:
  PrsecDouble(bool fail, std::vector<std::string> texts) : m_fail(fail), m_texts(std::move(texts)) {}
  bool check_pmsf(const POF_ISECTORS* /*sectors*/, const std::string& smsf_path) override {
    m_checked.push_back(smsf_path);
    // Cleared on each check, so texts from an earlier check never carry over.
    m_held.clear();
    if (!m_fail) return true;
    m_held.assign(m_texts.begin(), m_texts.end());
    return false;
  }
  uint32_t get_error_count() const override { return static_cast<uint32_t>(m_held.size()); }
  std::string get_next_error() override {
    if (m_held.empty()) return std::string();
    std::string text = m_held.front();
    m_held.erase(m_held.begin());
    return text;
  }
  std::vector<std::string> m_checked;

 private:
  bool m_fail;
  std::vector<std::string> m_texts;
  std::vector<std::string> m_held;
};

// Several texts are joined as "1. A 2. B 3. C", a single text stands alone, a failure with no text
// is an internal error, and an empty SMSF path with PR security is the "incomplete" error of
// reason type 10, given without any check being run.
TEST_F(SofReaderReadTest, PmsfSecurityCheck) {
  const std::string pmsf =
      image(bk4_description("vsection { pr_options { device { pr_security: true } } }", pmsf_options()), "a.pmsf");
  struct pmsf_case {
    std::string smsf;
    bool fail;
    std::vector<std::string> texts;
    uint32_t reason_type;
    std::string reason, message, internal;
  };
  const std::vector<pmsf_case> cases = {
      {"base.smsf", false, {}, 0, "", "", ""},
      {"base.smsf", true, {"A", "B", "C"}, 10, "invalid", "1. A 2. B 3. C", ""},
      {"base.smsf", true, {"only"}, 10, "invalid", "only", ""},
      {"base.smsf", true, {}, 0, "", "", "PMSF legality check failed without any error information"},
      {"", false, {}, 10, "incomplete", "PR bitstream verification is enabled in PMSF but required SMSF file is missing",
       ""},
  };
  for (const pmsf_case& c : cases) {
    SCOPED_TRACE(c.message + c.internal);
    PrsecDouble prsec(c.fail, c.texts);
    std::unique_ptr<VELMAR_SOF_READER> reader;
    EXPECT_EQ(internal_error_of([&] {
                reader =
                    std::make_unique<VELMAR_SOF_READER>(pmsf, "", c.smsf, false, false, false, 2, nullptr, &prsec);
              }),
              c.internal);
    // The check runs only when an SMSF path is given.
    EXPECT_EQ(prsec.m_checked, c.smsf.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.smsf});
    // After an internal error no reader exists, so there is nothing more to inspect.
    if (!c.internal.empty()) continue;
    const VELMAR_SOF_ERROR_INFO& error = reader->get_device_info()->error_info;
    EXPECT_EQ(error.reason_type, c.reason_type);
    EXPECT_EQ(error.reason, c.reason);
    EXPECT_EQ(error.msg, c.message);
    EXPECT_EQ(reader->get_data_list()->size(), 2u);  // data blocks are read after the check's error too
  }
  // Without PR security the missing SMSF is no error.
  VELMAR_SOF_READER plain(
      image(bk4_description("vsection { pr_options { device { pr_security: false } } }", pmsf_options()), "b.pmsf"),
                          "", "", false, false, false, 2, nullptr);
  // With pr_security false, a missing SMSF path is not an error.
  EXPECT_FALSE(plain.get_device_info()->error_info.has_error());
}

// The last constructor argument is the mode: 0 and 2 keep the image error and still read the
// blocks, while 1 raises it as "File <path> is incomplete - <message>".
TEST_F(SofReaderReadTest, ErrorModes) {
  // A PRPOF id without its hash: an image error found after opening.
  const std::string incomplete = image(bk4_description("vsection { pr_options { prpof_id { rid: 1 } } }"));
  const std::string message = "PRPOF ID Option exist but information is missing at ID index #0";
  VELMAR_SOF_READER kept(incomplete, "", "", false, false, false, 0, nullptr);
  EXPECT_EQ(kept.get_device_info()->error_info.msg, message);
  EXPECT_EQ(kept.get_device_info()->error_info.reason_type, 8u);
  EXPECT_EQ(kept.get_data_list()->size(), 2u);
  VELMAR_SOF_READER noted(incomplete, "", "", false, false, false, 2, nullptr);
  EXPECT_EQ(noted.get_device_info()->error_info.msg, message);
  EXPECT_EQ(noted.get_data_list()->size(), 2u);  // steps 13 and 16 still run
  EXPECT_EQ(internal_error_of([&] { VELMAR_SOF_READER ended(incomplete, "", "", false, false, false, 1, nullptr); }),
            "File " + incomplete + " is incomplete - " + message);

  // An image that cannot be opened: mode 2 keeps the error and nothing else.
  const std::string broken = write_file("broken.sof", "garbage");
  // An image that cannot be opened leaves only the error: no blocks and no options.
  VELMAR_SOF_READER opened(broken, "", "", false, false, false, 2, nullptr);
  EXPECT_EQ(opened.get_device_info()->error_info.reason, "corrupted");
  EXPECT_TRUE(opened.get_data_list()->empty());
  EXPECT_EQ(opened.get_option_data(), nullptr);
  // So can what is no regular file within the bound of a design image: it
  // is refused before a byte is read (a FIFO is never waited on, a 5 GB
  // image never loaded), and the error says why.
  const std::string fifo = awkward_files::fifo(temp_dir() + "pipe.sof");
  const std::string folder = awkward_files::folder(temp_dir() + "folder.sof");
  const std::string huge = awkward_files::sparse(temp_dir() + "huge.sof", awkward_files::kHuge);
  const std::pair<std::string, std::string> unreadable[] = {
      {fifo, "design image \"" + fifo + "\" is not a regular file"},
      {folder, "design image \"" + folder + "\" is a directory"},
      {huge, "design image \"" + huge + "\" has 5368709120 bytes, more than the 2147483647 a design image may have"},
  };
  for (const auto& [path, reason] : unreadable) {
    VELMAR_SOF_READER refused(path, "", "", false, false, false, 2, nullptr);
    EXPECT_EQ(refused.get_device_info()->error_info.reason, "corrupted");
    EXPECT_EQ(refused.get_device_info()->error_info.msg, reason);
    // Mode 1 raises the same reason in the form "File <path> is corrupted - <reason>".
    EXPECT_EQ(internal_error_of([&] { VELMAR_SOF_READER ended(path, "", "", false, false, false, 1, nullptr); }),
              "File " + path + " is corrupted - " + reason);
  }

  // An unsupported device: device information only in modes 0 and 2.
  const std::string unknown = image(bk4_description("", options_text(), "NOSUCHPART"), "u.sof");
  // An unsupported device is not an error: the reader keeps only the device information and reads
  // neither blocks nor options.
  for (int mode : {0, 2}) {
    VELMAR_SOF_READER reader(unknown, "", "", false, false, false, mode, nullptr);
    EXPECT_FALSE(reader.get_device_info()->basic_info.support_velmar);
    EXPECT_FALSE(reader.get_device_info()->error_info.has_error());
    EXPECT_TRUE(reader.get_data_list()->empty());
    EXPECT_EQ(reader.get_option_data(), nullptr);
  }

  // Swizzling and unswizzling at the same time is refused as an internal error.
  EXPECT_EQ(internal_error_of([&] { VELMAR_SOF_READER r(unknown, "", "", true, true, false, 0, nullptr); }),
            "(swizzle_data & unswizzle_data) == false");
  const std::string text = write_file("a.txt", "x");
  // The image type is taken from the extension, and .txt is not a known one.
  EXPECT_EQ(internal_error_of([&] { VELMAR_SOF_READER r(text, "", "", false, false, false, 0, nullptr); }),
            "Unsupported file extension \".txt\" in SOF Reader");
}

// When the options say HPS is present, a missing handoff is reason type 6 and a handoff without a
// bootloader is reason type 7; the bootloader list is empty whenever either error is set.
TEST_F(SofReaderReadTest, HpsPresentNeedsHandoffAndBootloader) {
  const std::string hps = "hps { hps_present: true hps_ddr_present: true config_order: HPS_FIRST "
                          "hps_dap_split_mode: DISABLED }";
  const std::string handoff = "vsection { handoff { device { handoff_binary: \"\\x01\\x02\" } } } ";
  const std::string ddr =
      "vsection { ddr_handoff { device { handoff_binary: \"\\x05\" calcode { imem_binary: \"\\x06\" "
      "dmem_binary: \"\\x07\\x08\" } } } } ";
  // Later in this test, the copy is expected to read this record as name "b", load address 0x10
  // and data AA BB.
  const std::string bootloader = "record { id: 62 hex: \"01000000 01000000 62 10000000 02000000 AABB\" } ";
  struct hps_case {
    std::string extra;
    uint32_t reason_type;
    std::string message;
  };
  const std::vector<hps_case> cases = {
      {"", 6, "HPS is present but handoff information is missing"},
      {handoff, 7, "HPS is present but bootloader information is missing"},
      {handoff + bootloader, 0, ""},
  };
  for (const hps_case& c : cases) {
    SCOPED_TRACE(c.extra);
    VELMAR_SOF_READER reader(image(bk4_description(c.extra, options_text(hps))), "", "", false, false, false, 2,
                             nullptr);
    EXPECT_EQ(reader.get_device_info()->error_info.reason_type, c.reason_type);
    EXPECT_EQ(reader.get_device_info()->error_info.msg, c.message);
    EXPECT_EQ(reader.get_bootloader_list()->empty(), c.reason_type != 0);
  }

  // The copy owns its raw handoff bytes and bootloader records.
  std::unique_ptr<VELMAR_SOF_READER> source = std::make_unique<VELMAR_SOF_READER>(
      image(bk4_description(handoff + ddr + bootloader, options_text(hps))), "", "", false, false, false, 2, nullptr);
  // Copying gives the copy its own handoff bytes, bootloader records and options; the pointer
  // comparisons below check that each differs from the source's.
  VELMAR_SOF_READER copy(*source);
  uint32_t size = 0;
  const uint8_t* raw = copy.get_hps_handoff_raw_data(size);
  uint32_t source_size = 0;
  EXPECT_NE(raw, source->get_hps_handoff_raw_data(source_size));
  ASSERT_EQ(size, 2u);
  // The DMEM calcode has two bytes; no 2D IMEM is given, so that lookup returns nullptr.
  EXPECT_EQ(copy.get_ddr_handoff_data(size, "DDR_DMEM") != nullptr && size == 2, true);
  EXPECT_EQ(copy.get_ddr_handoff_data(size, "DDR_IMEM_2D"), nullptr);
  ASSERT_EQ(copy.get_bootloader_list()->size(), 1u);
  EXPECT_NE(copy.get_bootloader_list()->at(0), source->get_bootloader_list()->at(0));
  EXPECT_EQ(copy.get_data_list()->size(), source->get_data_list()->size());
  EXPECT_NE(copy.get_option_data(), source->get_option_data());
  // Everything read after this point goes only through the copy, so it checks that the copy does
  // not depend on the source's memory.
  source.reset();  // the copy lives on by itself
  const ZUL_VELMAR_BOOTLOADER& record = *copy.get_bootloader_list()->at(0);
  EXPECT_EQ(record.name, "b");
  EXPECT_EQ(record.load_address, 0x10u);
  EXPECT_EQ(std::vector<uint8_t>(record.data, record.data + record.size), (std::vector<uint8_t>{0xAA, 0xBB}));
  // `raw` was taken from the copy, so it is still valid and still holds the second handoff byte.
  EXPECT_EQ(raw[1], 2);
  EXPECT_EQ(copy.get_device_info()->byte_values["hps_present"], 1);
}

}  // namespace
