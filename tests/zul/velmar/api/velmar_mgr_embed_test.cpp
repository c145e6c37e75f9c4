// Tests of embedding into design images: the split of an embedded-bitstream
// run into records, the generated bitstream written into a copy of the image
// and read back through a handle (the family assembler's run replaced by the
// test seam), and the HPS bootloader embedded from a HEX record file.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "awkward_files_test_support.h"
#include "sof_image_test_support.h"
#include "velmar/assembler/velmar_braskel_arg.h"
#include "velmar/core/velmar_common.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar/api/velmar_mgr_internal.h"
#include "velmar/image/velmar_sof_data_struct.h"
#include "velmar/image/velmar_sof_reader.h"
#include "velmar_test_support.h"
#include "zul_npcf.h"

// Reaches the private run splitters of VELMAR_MGR.
struct velmar_mgr_embed_access {
  // Forwards unchanged to the private splitter; the records are added to `out`, which the splitter
  // refuses unless it starts empty (see the "data.size() == 0" checks below).
  static void split(const uint8_t* data, uint32_t size, std::vector<VELMAR_DATA>& out) {
    VELMAR_MGR::get_embedded_rbf_from_data(data, size, out);
  }
  // Same split, but the run's bytes and size come from the vsection; a null vsection is refused
  // with "vdata_ptr != nullptr".
  static void split_vdata(const VELMAR_SOF_VDATA* vdata, std::vector<VELMAR_DATA>& out) {
    VELMAR_MGR::get_embedded_rbf_from_vdata(vdata, out);
  }
};

namespace {

using velmar_test::bk4_description;
using velmar_test::build_test_image;
using velmar_test::internal_error_of;
using velmar_test::options_text;
using velmar_test::VelmarTest;

using Bytes = std::vector<uint8_t>;

// One record of a run: u16 type, u32 size, then `fill` repeated over `data_size` bytes.
Bytes run_record(uint16_t type, uint32_t size, uint32_t data_size, uint8_t fill) {
  // The header is little-endian: type 2 with size 4096 gives 02 00 00 10 00 00. `size` and
  // `data_size` are separate so a case can declare more or fewer bytes than actually follow.
  Bytes out = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(size),
               static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
  out.insert(out.end(), data_size, fill);
  return out;
}

// Joins the parts in the order given, with no separator, so a run is its records back to back.
Bytes concat(std::vector<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Two uppercase digits per byte: {0x0A, 0xFF} gives "0AFF". `digits` holds two characters plus the
// terminator that snprintf writes.
std::string hex(const Bytes& bytes) {
  std::string text;
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  return text;
}

// The library's message with %d where the type goes; tests compare whole texts, so this must match
// it character for character.
const char kUnknownType[] =
    "Detect unknown data type (%d) - Incompatible embedded bitstream, you need to update the embedded bitstream "
    "using same build";

// unknown_type(14) gives the message with "(14)". 200 bytes hold the roughly 120-character text
// plus any int.
std::string unknown_type(int type) {
  char text[200];
  std::snprintf(text, sizeof text, kUnknownType, type);
  return text;
}

// ----- the run splitter -------------------------------------------------------------

class EmbeddedRunTest : public VelmarTest {};

TEST_F(EmbeddedRunTest, RecordsComeBackInOrderWithTheirTypesAndBytes) {
  // Each run sits in a buffer of exactly its size, so a read past it shows under the sanitizers.
  const Bytes run = concat({run_record(2, 4096, 4096, 0x11), run_record(1, 8192, 8192, 0x22)});
  // Each record is 6 header bytes plus its data, so this run is 4102 + 8198 bytes, and the
  // splitter must step over both headers.
  std::vector<VELMAR_DATA> records;
  velmar_mgr_embed_access::split(run.data(), static_cast<uint32_t>(run.size()), records);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].type, 2u);
  EXPECT_EQ(records[0].size, 4096u);
  EXPECT_EQ(records[0].data[4095], 0x11);
  EXPECT_EQ(records[1].type, 1u);
  EXPECT_EQ(records[1].size, 8192u);
  EXPECT_EQ(records[1].data[0], 0x22);
  EXPECT_EQ(records[1].data[8191], 0x22);
  // The two records do not share a data pointer, so each carries its own block.
  EXPECT_NE(records[0].data, records[1].data);

  // The same through a kept vsection.
  VELMAR_SOF_VDATA vdata("BITSTREAM", 1, 0, static_cast<uint32_t>(run.size()), run.data());
  std::vector<VELMAR_DATA> from_vdata;
  velmar_mgr_embed_access::split_vdata(&vdata, from_vdata);
  EXPECT_EQ(from_vdata.size(), 2u);
  // `from_vdata` already holds two records, so a second split into it is refused: the output
  // vector must start empty.
  EXPECT_EQ(internal_error_of([&] { velmar_mgr_embed_access::split_vdata(&vdata, from_vdata); }), "data.size() == 0");
  EXPECT_EQ(internal_error_of([&] { velmar_mgr_embed_access::split_vdata(nullptr, from_vdata); }),
            "vdata_ptr != nullptr");
  // Records from the splitter are released through free_data_records, not by letting the vectors
  // go out of scope.
  velmar::free_data_records(from_vdata);
  velmar::free_data_records(records);
}

TEST_F(EmbeddedRunTest, BrokenRunsAreRefusedAndLeaveNoRecords) {
  struct broken_case {
    const char* what;
    Bytes run;
    std::string error;
  };
  // A whole valid record of 4102 bytes; cases prepend it to show that a failure after a good
  // record still leaves no records.
  const Bytes good = run_record(3, 4096, 4096, 1);
  // 0xFFFFF000 is a multiple of 4096, so it gets past the block-size rule and is caught only by
  // the check against the bytes present. "header cut short" leaves 3 bytes, fewer than the 6-byte
  // header.
  const std::vector<broken_case> cases = {
      {"type 14", run_record(14, 4096, 4096, 1), unknown_type(14)},
      {"type 0 after a good record", concat({good, run_record(0, 4096, 4096, 1)}), unknown_type(0)},
      {"size 0", run_record(1, 0, 0, 1), "block_size > 0 && ((block_size % _4K_SIZE_) == 0)"},
      {"size not a multiple of 4096", run_record(1, 100, 100, 1), "block_size > 0 && ((block_size % _4K_SIZE_) == 0)"},
      {"size past the run", concat({good, run_record(1, 8192, 4096, 1)}), "size == velmar_data_size"},
      {"size far past the run", run_record(1, 0xFFFFF000, 4096, 1), "size == velmar_data_size"},
      {"header cut short", concat({good, Bytes{1, 0, 0}}), "size == velmar_data_size"},
  };
  for (const broken_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<VELMAR_DATA> records;
    EXPECT_EQ(internal_error_of([&] {
                velmar_mgr_embed_access::split(c.run.data(), static_cast<uint32_t>(c.run.size()), records);
              }),
              c.error);
    // On every failure the splitter leaves the output empty, even when an earlier record in the
    // same run was valid.
    EXPECT_TRUE(records.empty());
  }
  std::vector<VELMAR_DATA> records;
  // A null pointer and a zero size fail the same combined precondition.
  EXPECT_EQ(internal_error_of([&] { velmar_mgr_embed_access::split(nullptr, 4096, records); }),
            "velmar_data_size > 0 && velmar_data != nullptr");
  EXPECT_EQ(internal_error_of([&] { velmar_mgr_embed_access::split(good.data(), 0, records); }),
            "velmar_data_size > 0 && velmar_data != nullptr");
  // A dummy record makes the output non-empty. 4102 is exactly the good record's length, so only
  // the empty-output rule can fail.
  records.push_back(VELMAR_DATA{});
  EXPECT_EQ(internal_error_of([&] { velmar_mgr_embed_access::split(good.data(), 4102, records); }),
            "data.size() == 0");
}

// ----- embedded bitstream records read through a handle ----------------------------

class EmbeddedHandleTest : public VelmarTest {
 protected:
  // Handles are deleted and records freed before the base teardown, which may remove the temporary
  // folder the images live in.
  void TearDown() override {
    for (void* handle : m_handles) VELMAR_MGR::delete_sof_reader_ptr(handle);
    velmar::free_data_records(m_full);
    velmar::free_data_records(m_io);
    VelmarTest::TearDown();
  }
  // A handle is kept only when non-null. A null return with records in `m_full`/`m_io` means the
  // image carried a usable embedded bitstream instead (see the tests below).
  void* open(const std::string& sof, VELMAR_SOF_DEVICE_INFO* info = nullptr) {
    void* handle = VELMAR_MGR::get_sof_reader_ptr(sof, "", info, false, false, true, m_full, m_io, m_msgs, nullptr);
    if (handle != nullptr) m_handles.push_back(handle);
    return handle;
  }
  // Record id 60 carries the bitstream version. Its bytes come from the data server's writer,
  // written as uppercase hex into the image description.
  static std::string version_record(int32_t version) {
    ZUL_VELMAR_BITSTEAM_VERSION record;
    record.version = version;
    return "record { id: 60 hex: \"" + hex(NPCF_DATA_SERVER::write_velmar_bitstream_version(record)) + "\" } ";
  }
  // Record id 61 carries three parts: slot 0 the device info, slot 1 the full run, slot 2 the IO
  // run. An empty part is set with size 0.
  static std::string bitstream_record(const Bytes& info, const Bytes& data1, const Bytes& data2) {
    ZUL_VELMAR_BITSTEAM record;
    record.set(0, info.data(), static_cast<uint32_t>(info.size()));
    record.set(1, data1.data(), static_cast<uint32_t>(data1.size()));
    record.set(2, data2.data(), static_cast<uint32_t>(data2.size()));
    return "record { id: 61 hex: \"" + hex(NPCF_DATA_SERVER::write_velmar_bitstream(record)) + "\" } ";
  }
  // The device name "BK4EMBEDDED" differs from the base image's own name, so the tests can see
  // which device info was used.
  static Bytes device_info_bytes() {
    ZUL_VELMAR_DEVICE_INFO info;
    info.device_pcf = "bk4";
    info.family_pcf = "braskel";
    info.support_velmar = true;
    info.device_name = "BK4EMBEDDED";
    return NPCF_DATA_SERVER::write_velmar_device_info(info);
  }
  std::string image(const std::string& extra, const std::string& name) {
    return build_test_image(bk4_description(extra), temp_dir() + name);
  }
  std::vector<VELMAR_DATA> m_full, m_io;
  std::vector<VELMAR_MSG> m_msgs;
  std::vector<void*> m_handles;
};

TEST_F(EmbeddedHandleTest, AVersionOneBitstreamIsReturnedInsteadOfAHandle) {
  const Bytes full = run_record(2, 4096, 4096, 0x33);
  const Bytes io = concat({run_record(3, 4096, 4096, 0x44), run_record(1, 4096, 4096, 0x55)});
  VELMAR_SOF_DEVICE_INFO info;
  EXPECT_EQ(open(image(version_record(1) + bitstream_record(device_info_bytes(), full, io), "both.sof"), &info),
            nullptr);
  // The full run has one record and the IO run two; m_io[1] is the type-1 record, the second in
  // that run.
  ASSERT_EQ(m_full.size(), 1u);
  EXPECT_EQ(m_full[0].data[0], 0x33);
  ASSERT_EQ(m_io.size(), 2u);
  EXPECT_EQ(m_io[1].type, 1u);
  EXPECT_EQ(info.metadata_info.device_name, "BK4EMBEDDED");
  EXPECT_EQ(info.error_info.msg, "");  // no firmware check
  // Both vectors are emptied before the next open, because the splitter refuses an output that
  // already holds records.
  velmar::free_data_records(m_full);
  velmar::free_data_records(m_io);

  // Without IO data only the full data come back.
  EXPECT_EQ(open(image(version_record(1) + bitstream_record(device_info_bytes(), full, {}), "full.sof")), nullptr);
  EXPECT_EQ(m_full.size(), 1u);
  EXPECT_TRUE(m_io.empty());
}

TEST_F(EmbeddedHandleTest, OtherVersionsAreIgnoredAndBrokenRecordsRefused) {
  const Bytes full = run_record(2, 4096, 4096, 0x33);
  // Version 2: the walk stops there and the image is opened normally.
  EXPECT_NE(open(image(version_record(2) + bitstream_record(device_info_bytes(), full, {}), "v2.sof")), nullptr);
  // With version 2 no records are taken and a real handle comes back; TearDown deletes it.
  EXPECT_TRUE(m_full.empty());
  // Opening the image does not leave stand-alone mode switched on.
  EXPECT_FALSE(VELMAR_SETTING_MGR::is_standalone_exe());

  struct broken_case {
    std::string records;
    std::string error;
  };
  // The version record must come first and only once, then the bitstream record. A repeated
  // version trips "velmar_tracking == 0", and a bitstream before any version trips
  // "velmar_tracking == 1". Empty device info or empty full data are refused, and a bad record
  // type in the full run surfaces the splitter's own message.
  const std::vector<broken_case> cases = {
      {version_record(1) + version_record(1), "velmar_tracking == 0"},
      {bitstream_record(device_info_bytes(), full, {}) + version_record(1), "velmar_tracking == 1"},
      {version_record(1) + bitstream_record({}, full, {}),
       "bitstream.device_info.size > 0 && bitstream.device_info.data != nullptr"},
      {version_record(1) + bitstream_record(device_info_bytes(), {}, {}),
       "bitstream.data1.size > 0 && bitstream.data1.data != nullptr"},
      {version_record(1) + bitstream_record(device_info_bytes(), run_record(14, 4096, 4096, 0), {}), unknown_type(14)},
  };
  int index = 0;
  for (const broken_case& c : cases) {
    SCOPED_TRACE(c.error);
    // Each case gets its own file name, so one image is never overwritten while a handle may still
    // read another.
    const std::string sof = image(c.records, "broken" + std::to_string(index++) + ".sof");
    EXPECT_EQ(internal_error_of([&] { open(sof); }), c.error);
    EXPECT_TRUE(m_full.empty());
  }
}

// ----- embedding the generated bitstream -------------------------------------------

class EmbedBitstreamTest : public EmbeddedHandleTest {
 protected:
  // The seam replaces the assembler run. Each call records the argument's condition and returns
  // one zeroed 4096-byte record whose first byte is the call count. The first call is CORE and
  // later ones are IO, so a read-back record shows which run made it: 1 for the first, 2 for the
  // second.
  void SetUp() override {
    EmbeddedHandleTest::SetUp();
    velmar::set_assembler_runner([this](VELMAR_FAMILY_VAR1& assembler, std::vector<VELMAR_DATA>& result) {
      m_conditions.push_back(assembler.get_argument()->condition);
      VELMAR_DATA record;
      record.size = 4096;
      record.data = new uint8_t[4096]();
      record.data[0] = static_cast<uint8_t>(m_conditions.size());
      record.type = m_conditions.size() == 1 ? VELMAR_DATA_TYPE_CORE : VELMAR_DATA_TYPE_IO;
      result.push_back(record);
    });
  }
  void TearDown() override {
    // An empty runner restores the assembler's own run for later tests. Stand-alone mode is reset
    // because some tests switch it on.
    velmar::set_assembler_runner({});
    VELMAR_SETTING_MGR::set_standalone_exe(false);
    EmbeddedHandleTest::TearDown();
  }
  bool embed(const std::string& input, const std::string& output) {
    return VELMAR_MGR::embedded_rbf_into_sof(input, output, "", false, false, 1, m_msgs);
  }
  // "cvp_capable: false" is 18 characters and is replaced in place. If the text were absent, find
  // would return npos and replace would throw std::out_of_range.
  static std::string cvp_options() {
    std::string text = options_text(
        "", "sectors { type: 1 x0: 0 x1: 0 taskel_present: true taskel_type: \"Z1310A\" }");
    return text.replace(text.find("cvp_capable: false"), 18, "cvp_capable: true cvp_hash: \"AB\"");
  }
  std::vector<std::string> m_conditions;
};

TEST_F(EmbedBitstreamTest, ASofGetsOneFullRunThatReadsBack) {
  const std::string sof = image("", "in.sof");
  const std::string out = temp_dir() + "out.sof";
  ASSERT_TRUE(embed(sof, out));
  // A plain SOF gets exactly one run, with condition "FULL".
  EXPECT_EQ(m_conditions, (std::vector<std::string>{"FULL"}));
  VELMAR_SOF_DEVICE_INFO info;
  // The output now holds an embedded bitstream, so opening it returns records and no handle.
  EXPECT_EQ(open(out, &info), nullptr);
  ASSERT_EQ(m_full.size(), 1u);
  EXPECT_EQ(m_full[0].type, static_cast<uint32_t>(VELMAR_DATA_TYPE_CORE));
  // 1 marks the seam's first call, and its type CORE puts the record in `m_full`.
  EXPECT_EQ(m_full[0].data[0], 1);
  EXPECT_TRUE(m_io.empty());
  // The device info still comes from the image itself, the bk4 description and its BK4SAMPLE-F1
  // name.
  EXPECT_EQ(info.basic_info.device_pcf, "bk4");
  EXPECT_EQ(info.metadata_info.device_name, "BK4SAMPLE-F1");
}

TEST_F(EmbedBitstreamTest, ACvpCapableSofGetsAFullAndAPeripheryRun) {
  const std::string sof = build_test_image(bk4_description("", cvp_options()), temp_dir() + "cvp.sof");
  const std::string out = temp_dir() + "cvp_out.sof";
  ASSERT_TRUE(embed(sof, out));
  // A CVP-capable image gets two runs, full then periphery, each condition carrying the CVP flag.
  EXPECT_EQ(m_conditions, (std::vector<std::string>{"FULL|CVP_CAPABLE", "PERIPH|CVP_CAPABLE"}));
  EXPECT_EQ(open(out), nullptr);
  ASSERT_EQ(m_full.size(), 1u);
  ASSERT_EQ(m_io.size(), 1u);
  // The periphery record is the seam's second call, so its marker is 2 and, being IO, it lands in
  // `m_io`.
  EXPECT_EQ(m_io[0].data[0], 2);
}

TEST_F(EmbedBitstreamTest, APmsfGetsOnePrRunWhateverItsCvpFlag) {
  // A PMSF carries the base feature only.
  std::string options = cvp_options();
  const std::string tracking = " features { id: 2 name: \"TRACKING\" }";
  // Removing the tracking feature leaves the base feature only; the cvp flag stays on, yet the run
  // is "PR".
  options.erase(options.find(tracking), tracking.size());
  const std::string pmsf = build_test_image(bk4_description("", options), temp_dir() + "in.pmsf");
  ASSERT_TRUE(embed(pmsf, temp_dir() + "out.pmsf"));
  EXPECT_EQ(m_conditions, (std::vector<std::string>{"PR"}));
}

TEST_F(EmbedBitstreamTest, TheCallersStandAloneModeIsKeptOnSuccessAndFailure) {
  const std::string sof = image("", "in.sof");
  // Stand-alone mode set by the caller survives a successful embed.
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  ASSERT_TRUE(embed(sof, temp_dir() + "out.sof"));
  EXPECT_TRUE(VELMAR_SETTING_MGR::is_standalone_exe());

  // The writer fails (no such folder) while stand-alone mode is switched on
  // for it; under test assertions the failure throws instead of ending the
  // stand-alone process.
  const bool test_assertion = VELMAR_SETTING_MGR::get_test_assertion();
  // Test assertions are saved and restored around the failing call. Stand-alone mode is read
  // before the restore, so the check reflects the state right after the failure.
  VELMAR_SETTING_MGR::set_test_assertion(true);
  VELMAR_SETTING_MGR::set_standalone_exe(false);
  const std::string error = internal_error_of([&] { embed(sof, temp_dir() + "missing/out.sof"); });
  const bool standalone_after = VELMAR_SETTING_MGR::is_standalone_exe();
  VELMAR_SETTING_MGR::set_test_assertion(test_assertion);
  EXPECT_NE(error, "");
  EXPECT_FALSE(standalone_after);
}

TEST_F(EmbedBitstreamTest, RequestsAreCheckedBeforeTheImageIsRead) {
  const std::string sof = image("", "in.sof");
  const std::string extensions = "Input and output files must have same extension, either .sof or .pmsf";
  EXPECT_EQ(internal_error_of([&] { embed(sof, temp_dir() + "out.pmsf"); }), extensions);
  EXPECT_EQ(internal_error_of([&] { embed(sof, temp_dir() + "out.rbf"); }), extensions);
  EXPECT_EQ(internal_error_of([&] { embed(temp_dir() + "in.rbf", temp_dir() + "out.rbf"); }), extensions);
  EXPECT_EQ(internal_error_of([&] { embed(temp_dir() + "none.sof", temp_dir() + "out.sof"); }),
            "Input file " + temp_dir() + "none.sof does not exist");
  // The output is the input under another name: refused before the image is
  // read or anything is run, and the input stays as it was.
  const std::string before = awkward_files::contents(sof);
  // A symbolic link and a hard link give two more names for the same input file.
  ASSERT_EQ(::symlink(sof.c_str(), (temp_dir() + "link.sof").c_str()), 0);
  ASSERT_EQ(::link(sof.c_str(), (temp_dir() + "hard.sof").c_str()), 0);
  // A "./" path, a symlink and a hard link each name the input file, and each is refused with the
  // same message.
  for (const std::string& same : {temp_dir() + "./in.sof", temp_dir() + "link.sof", temp_dir() + "hard.sof"}) {
    EXPECT_EQ(internal_error_of([&] { embed(sof, same); }),
              "Output file " + same + " and input file " + sof + " are the same file");
  }
  // No assembler run happened, and the input's bytes are unchanged.
  EXPECT_TRUE(m_conditions.empty());
  EXPECT_EQ(awkward_files::contents(sof), before);
  // A run that makes nothing.
  velmar::set_assembler_runner([](VELMAR_FAMILY_VAR1&, std::vector<VELMAR_DATA>&) {});
  EXPECT_EQ(internal_error_of([&] { embed(sof, temp_dir() + "out.sof"); }), "data.size()");
  // Without the seam the assembler's own run runs.
  velmar::set_assembler_runner({});
  // Only checks that the real run is reached rather than refused as unavailable; its outcome is
  // not asserted.
  EXPECT_NE(internal_error_of([&] { embed(sof, temp_dir() + "out.sof"); }), "not available");
}

TEST_F(EmbedBitstreamTest, AWriteThatFailsKeepsTheOldOutputAndNamesTheReason) {
  const std::string sof = image("", "in.sof");
  const std::string out = write_file("out.sof", "the old output");
  // The writer runs in stand-alone mode; under test assertions its failure
  // throws instead of ending the process.
  const bool test_assertion = VELMAR_SETTING_MGR::get_test_assertion();
  VELMAR_SETTING_MGR::set_test_assertion(true);
  std::string error;
  {
    // The size limit holds only inside this block, so the later missing-folder call is not
    // affected by it.
    awkward_files::file_size_limit limit(64);
    error = internal_error_of([&] { embed(sof, out); });
  }
  const std::string missing_folder = internal_error_of([&] { embed(sof, temp_dir() + "missing/out.sof"); });
  VELMAR_SETTING_MGR::set_test_assertion(test_assertion);
  // The failing write names the target and the system's reason, and the old output keeps its 14
  // bytes.
  EXPECT_EQ(error, "cannot write \"" + out + "\": File too large");
  EXPECT_EQ(awkward_files::contents(out), "the old output");
  EXPECT_EQ(missing_folder, "the folder of \"" + temp_dir() + "missing/out.sof\" does not exist");
  // Nothing is left beside the outputs.
  std::vector<std::string> names;
  // After both failures only the input and the old output remain; no temporary file is left
  // behind.
  for (const auto& entry : std::filesystem::directory_iterator(temp_dir())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"in.sof", "out.sof"}));
}

TEST_F(EmbedBitstreamTest, AnImageWithAnErrorIsNotEmbedded) {
  std::string options = options_text();
  // "NOT_VID_PART" is 12 characters. Replacing it makes the image report incomplete power
  // management settings.
  options.replace(options.find("NOT_VID_PART"), 12, "DISABLE_ON_VID_PART");
  const std::string sof = build_test_image(bk4_description("", options), temp_dir() + "vid.sof");
  testing::internal::CaptureStdout();
  // The error is printed to stdout and `false` is returned instead of throwing. No run is made and
  // no output is written.
  EXPECT_FALSE(embed(sof, temp_dir() + "out.sof"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Error: File " + sof + " is incomplete - Power management settings are not set up", 0), 0u)
      << out;
  EXPECT_TRUE(m_conditions.empty());
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "out.sof"));
}

// ----- embedding a bootloader ------------------------------------------------------

class EmbedBootloaderTest : public VelmarTest {
 protected:
  // An Intel HEX line has a count, a big-endian address, the type, the data, and a checksum that
  // makes all the bytes sum to 0 mod 256. For example, type 1 with no data sums to 0x01, so the
  // checksum is 0xFF and the line is ":00000001FF".
  static std::string hex_record(uint8_t type, uint16_t address, const Bytes& data) {
    Bytes line = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                  static_cast<uint8_t>(address), type};
    line.insert(line.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : line) sum = static_cast<uint8_t>(sum + b);
    line.push_back(static_cast<uint8_t>(-sum));
    return ":" + hex(line) + "\n";
  }
  // Eight bytes at the start of the OCRAM window.
  std::string hex_file() const {
    // The type 4 record sets the upper 16 address bits to 0xFFE0, the data record puts 8 bytes at
    // offset 0, and the type 1 record ends the file.
    return write_file("boot.hex", hex_record(4, 0, {0xFF, 0xE0}) +
                                      hex_record(0, 0, {1, 2, 3, 4, 5, 6, 7, 8}) + hex_record(1, 0, {}));
  }
  static std::string hps_options(bool present) {
    return options_text(std::string("hps { hps_present: ") + (present ? "true" : "false") +
                        " hps_ddr_present: false config_order: HPS_FIRST hps_dap_split_mode: DISABLED }");
  }
  std::string image(const std::string& options, const std::string& name) {
    // Every image gets a handoff vsection with a two-byte handoff binary.
    const std::string handoff = "vsection { handoff { device { handoff_binary: \"\\x01\\x02\" } } } ";
    return build_test_image(bk4_description(handoff, options), temp_dir() + name);
  }
};

TEST_F(EmbedBootloaderTest, AnImageMissingOnlyItsBootloaderGetsIt) {
  // Reason 7 (bootloader missing) does not stop the embedding.
  const std::string sof = image(hps_options(true), "hps.sof");
  const std::string out = temp_dir() + "hps_out.sof";
  EXPECT_EQ(VELMAR_MGR::embedded_bootloader_into_sof(sof, out, hex_file()), "");
  // The reader is opened on the output; its empty error message shows the missing-bootloader
  // reason is gone once one bootloader is present.
  VELMAR_SOF_READER reader(out, "", "", false, false, false, 2, nullptr);
  EXPECT_EQ(reader.get_device_info()->error_info.msg, "");
  ASSERT_EQ(reader.get_bootloader_list()->size(), 1u);
}

TEST_F(EmbedBootloaderTest, RefusalsComeBackAsText) {
  const std::string boot = hex_file();
  const std::string no_hps = image(hps_options(false), "nohps.sof");
  // Refusals about the image come back as returned text, not as a thrown error.
  EXPECT_EQ(VELMAR_MGR::embedded_bootloader_into_sof(no_hps, temp_dir() + "o.sof", boot),
            "File " + no_hps +
                " with device BK4SAMPLE-F1 does not support bootloader embedded in SOF because HPS does not present");
  // Any other image error stops it.
  std::string vid = hps_options(true);
  vid.replace(vid.find("NOT_VID_PART"), 12, "DISABLE_ON_VID_PART");
  const std::string vid_sof = image(vid, "vid.sof");
  EXPECT_EQ(VELMAR_MGR::embedded_bootloader_into_sof(vid_sof, temp_dir() + "o.sof", boot)
                .rfind("File " + vid_sof + " is incomplete - Power management", 0),
            0u);
  // The bootloader reader's own refusal.
  const std::string bad = write_file("bad.hex", ":0000000Z\n");
  EXPECT_NE(VELMAR_MGR::embedded_bootloader_into_sof(image(hps_options(true), "hps.sof"), temp_dir() + "o.sof", bad),
            "");
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "o.sof"));

  // A mismatched extension or a non-.hex bootloader is thrown as an internal error instead of
  // being returned as text.
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::embedded_bootloader_into_sof(no_hps, temp_dir() + "o.pmsf", boot); }),
            "Input and output files must have same extension, either .sof or .pmsf");
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_MGR::embedded_bootloader_into_sof(no_hps, temp_dir() + "o.sof", write_file("b.bin", "x"));
            }),
            "Bootloader hex must have hex extension");
  // An output that is an input under another name is refused before any work.
  const std::string before = awkward_files::contents(no_hps);
  // The "./" spelling names the input itself, so the call is refused and the input's bytes are
  // left unchanged.
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::embedded_bootloader_into_sof(no_hps, temp_dir() + "./nohps.sof", boot); }),
            "Output file " + temp_dir() + "./nohps.sof and input file " + no_hps + " are the same file");
  EXPECT_EQ(awkward_files::contents(no_hps), before);
  const std::string boot_link = temp_dir() + "boot_link.sof";
  // Here the output is a link to the bootloader file, and the output is checked against the
  // bootloader too, not only against the input.
  ASSERT_EQ(::symlink(boot.c_str(), boot_link.c_str()), 0);
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::embedded_bootloader_into_sof(no_hps, boot_link, boot); }),
            "Output file " + boot_link + " and bootloader file " + boot + " are the same file");
}

}  // namespace
