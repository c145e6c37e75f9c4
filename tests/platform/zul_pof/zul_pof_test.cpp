// Tests of the design-image structure library stand-in and of the
// sample-image builder that writes through it.
#include "zul_pof.h"

#include <google/protobuf/text_format.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "awkward_files_test_support.h"
#include "ptag_builder.h"
#include "sofbuild.h"
#include "velmar/image/velmar_sof_helper.h"
#include "velmar_test_support.h"
#include "wux_gen.h"
#include "wux_kfz.h"
#include "zul_handoff_ddr.pb.h"
#include "zul_handoff_hps.pb.h"
#include "zul_handoff_tavik.pb.h"
#include "zul_options.pb.h"
#include "zul_pof.pb.h"

namespace {

// Returns the whole file as raw bytes. Binary mode keeps line endings untranslated, so two files
// can be compared byte for byte.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Holds the outcome of one read. `sectors` owns the set only when read_image created it; when the
// caller passes its own set, `sectors` stays null and the caller's set is the one filled.
struct read_result {
  std::unique_ptr<POF_ISECTORS> sectors;
  bool ok = false;
  std::string error;
};

// Reads an image into `into` (a new empty set when null).
read_result read_image(const std::string& path, POF_ISECTORS* into = nullptr) {
  read_result result;
  POF_IIO_FACTORY* io = pof_get_io_factory();
  // Without a target, an empty set from create_sectors(nullptr) is made and owned by the result.
  // The caller can then inspect it even when the read fails, as the header-only test does with its
  // device name.
  if (into == nullptr) {
    result.sectors.reset(io->create_sectors(nullptr));
    into = result.sectors.get();
  }
  KFZ_ZIFSTREAM in(path, KFZ_MODE_IN | KFZ_MODE_BINARY, nullptr, 16);
  // The transport is declared after the stream it is made from, so it is destroyed before the
  // stream.
  std::unique_ptr<POF_ITRANSPORT> transport(pof_get_transport_factory()->create_input_transport(in));
  result.ok = io->read_sof(transport.get(), into, 0);
  // This is taken whether or not read_sof succeeded. On a sound image the tests expect it to be
  // empty.
  result.error = io->get_last_error();
  return result;
}

// Writes the set to `path` and returns true only when both the write and the close succeed.
bool write_image(POF_ISECTORS* sectors, const std::string& path) {
  KFZ_ZOFSTREAM out(path, KFZ_MODE_OUT | KFZ_MODE_BINARY);
  std::unique_ptr<POF_ITRANSPORT> transport(pof_get_transport_factory()->create_output_transport(out));
  bool ok = pof_get_io_factory()->write_sof(transport.get(), sectors, 0, 0, -1);
  // close() is evaluated first, so the stream is closed even when write_sof failed. Written as `ok
  // && out.close()`, the short circuit would skip the close.
  return out.close() && ok;
}

// Copies one section's data. The length comes from the section type's size in bytes, not from the
// data. Neither pointer is checked, so both the sector and the section must exist.
std::string section_bytes(const POF_ISECTORS& sectors, uint32_t sector, uint32_t id) {
  const POF_ISECTION* section = sectors.get_sector(sector)->get_section(id);
  return std::string(reinterpret_cast<const char*>(section->get_data()), section->get_section_type().get_size());
}

// A description that sets every field the builder knows.
const char kFullDescription[] = R"(
  file_version: 3
  creator: "Keldran Crest Version 24.3.0 Build 212 09/10/2026 PG Pro Edition"
  device_name: "BK4A1F35I1"
  text_3: "third"
  text_4: "fourth"
  comment: "full description"
  pofid: 0x11223344
  legacy_prog_mode: 9
  design_hash: "000102030405060708090A0B0C0D0E0F"
  jtag_user_code: 0xCAFEF00D
  checksum: 0x89ABCDEF
  export_check: false
  sector {
    x: 5 y: 6 cnt_name: "hssi" tile_type: "Z1A"
    section { id: 7 data_name: "mmbus" rows: 1 bits_per_row: 40 data { hex: "01 02 03" } }
    section { id: 2 data_name: "cram" rows: 4 bits_per_row: 16 data { rows { index: 1 index: 2 value: 0x5A } } }
  }
  sector { x: 9 y: 9 cnt_name: "hssi" no_data: true
           section { id: 1 data_name: "mmbus" rows: 2 bits_per_row: 12 } }
  grid {
    cnt_name: "core" x0: 1 x_count: 2 y_count: 1
    section { id: 1 data_name: "cram" rows: 2 bits_per_row: 32 data { count { start: 250 step: 3 } } }
    section { id: 2 data_name: "eram" rows: 512 bits_per_row: 40 data { seed: 3 } }
    section { id: 3 data_name: "regscan" rows: 3 bits_per_row: 5 data { fill: 0xEE } }
  }
  vsection { options { device { cvp_capable: true configuration_scheme: 5
                                hps { config_order: HPS_BY_FPGA hps_dap_split_mode: USE_HPS_PINS } }
                       features { id: 2 name: "TRACKING" } } }
  vsection { pr_options { prpof_id { rid: 0x10 hash: "0123456789abcdef0123456789abcdef" } } }
  vsection { handoff { device { handoff_binary: "\001\002" } } }
  vsection { ddr_handoff { device { handoff_binary: "ddr" calcode { imem_binary: "i" dmem_binary: "d" } } } }
  vsection { cpinfo { jtagid: 0x0C3010DD subdevid: 7 viarom { xcvr { no_blocks: 2 } } } }
  vsection { cpbram { overrides { instance: "u0" contents: "FF" } } }
  vsection { cpxcvr { overrides { instance: "x0" contents: "01" } } }
  vsection { name: "FW" type: 2 subtype: 20 hex: "DEADBEEF" }
  vsection { name: "EMPTY" type: 2 subtype: 21 }
  record { id: 62 hex: "0A0B" }
  record { id: 60 text: "version" }
)";

class ZulPofTest : public velmar_test::VelmarTest {};

TEST_F(ZulPofTest, BuilderOutputReadsBackWithEveryFieldIntact) {
  // The same description is written as each of the three image kinds. Only the .sof appends an
  // explicit file type at the end of the text, so it must read back as SOF_1, while .pmsf and
  // .cpsf read back as PMSF and CPSF, the types their extensions give.
  for (const char* extension : {".sof", ".pmsf", ".cpsf"}) {
    SCOPED_TRACE(extension);
    const std::string path = temp_dir() + "full" + extension;
    std::string description = kFullDescription;
    if (std::string(extension) == ".sof") description += "file_type: \"SOF_1\"";
    // build_image returns an error text, which is empty on success.
    ASSERT_EQ(sofbuild::build_image(description, path), "");

    // The system's own container reader accepts it, records and file type included.
    VELMAR_PTAG_FILE file;
    // read_ptag_file reads the container records into file.datas, and free_ptag_list must release
    // them afterwards.
    read_ptag_file(path, file, false);
    // The ptags come in this order: 1, 2 and 3 (creator, device and comment, as the header-only
    // test below lays them out), then 54 and 58 (the header and the sector data record, as the
    // error texts below name them), then the two pass-through records 62 and 60 in the order the
    // description lists them, not sorted.
    std::vector<uint16_t> ids;
    for (const VELMAR_POF_PTAG_DATA* record : file.datas) ids.push_back(record->ptag);
    EXPECT_EQ(ids, (std::vector<uint16_t>{1, 2, 3, 54, 58, 62, 60}));
    EXPECT_EQ(file.file_version, 3);
    free_ptag_list(file.datas);

    read_result read = read_image(path);
    // The library's own reader must accept the image and leave no error text.
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.error, "");
    const POF_ISECTORS& set = *read.sectors;
    const std::map<std::string, std::string> types = {{".sof", "SOF_1"}, {".pmsf", "PMSF"}, {".cpsf", "CPSF"}};
    EXPECT_EQ(set.get_file_type(), types.at(extension));
    EXPECT_EQ(set.get_file_version(), 3);
    EXPECT_EQ(set.get_creator(), "Keldran Crest Version 24.3.0 Build 212 09/10/2026 PG Pro Edition");
    EXPECT_EQ(set.get_device_name(), "BK4A1F35I1");
    EXPECT_EQ(set.get_text_3(), "third");
    EXPECT_EQ(set.get_text_4(), "fourth");
    EXPECT_EQ(set.get_comment(), "full description");
    EXPECT_EQ(set.get_pofid(), 0x11223344u);
    EXPECT_EQ(set.get_legacy_prog_mode(), 9u);
    // design_hash's 32 hex characters are stored decoded as 16 bytes, whereas the prpof hash
    // further down keeps all 32 characters.
    EXPECT_EQ(set.get_design_hash(),
              std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F", 16));
    EXPECT_EQ(set.get_jtag_user_code(), 0xCAFEF00Du);
    EXPECT_EQ(set.get_checksum().get_value(), 0x89ABCDEFu);
    EXPECT_FALSE(set.get_export_check());

    // Sector types in order: the two listed sectors, then the grid (x outer).
    const POF_ISECTOR_TYPES& sector_types = set.get_sector_types();
    // The two listed sectors plus the grid's x_count 2 by y_count 1 give four sector types and
    // four sectors, one sector per type.
    ASSERT_EQ(sector_types.get_count(), 4u);
    ASSERT_EQ(set.get_sector_count(), 4u);
    const POF_ISECTOR_DESCRIPTOR& hssi = sector_types.get_sector_type(0)->get_descriptor();
    EXPECT_EQ(hssi.get_cnt_name(), "hssi");
    EXPECT_EQ(hssi.get_x(), 5u);
    EXPECT_EQ(hssi.get_y(), 6u);
    EXPECT_EQ(hssi.get_tile_type(), "Z1A");
    // Section ids are kept as a set, so listing 7 before 2 in the description still yields {2, 7}.
    EXPECT_EQ(sector_types.get_sector_type(0)->get_section_set(), (std::set<uint32_t>{2, 7}));
    const POF_ISECTION_TYPE* mmbus = sector_types.get_sector_type(0)->get_section_type(7);
    ASSERT_NE(mmbus, nullptr);
    EXPECT_EQ(mmbus->get_section(), 7u);
    EXPECT_EQ(mmbus->get_data_name(), "mmbus");
    // The size is in bytes, rounded up from rows times bits: 1 row of 40 bits gives 5 bytes.
    EXPECT_EQ(mmbus->get_size(), 5u);
    EXPECT_EQ(mmbus->get_row_count(), 1u);
    EXPECT_EQ(mmbus->get_bits_per_row(), 40u);
    // Asking for a section id that the type lacks gives null rather than an error.
    EXPECT_EQ(sector_types.get_sector_type(0)->get_section_type(3), nullptr);
    // The three hex bytes fill the start of the 5-byte section, and the remaining two stay zero.
    EXPECT_EQ(section_bytes(set, 0, 7), std::string("\x01\x02\x03\x00\x00", 5));
    // cram is 4 rows of 16 bits, so each row is 2 bytes. Rows 1 and 2 set to 0x5A fill bytes 2 to
    // 5, and rows 0 and 3 stay zero.
    EXPECT_EQ(section_bytes(set, 0, 2), std::string("\x00\x00\x5A\x5A\x5A\x5A\x00\x00", 8));
    // A section refers to the very section type object held by its sector type, not to a copy of
    // it.
    EXPECT_EQ(&set.get_sector(0)->get_section(2)->get_section_type(),
              sector_types.get_sector_type(0)->get_section_type(2));

    // The no_data sector keeps its type, with one mmbus section of 2 rows by 12 bits, but holds no
    // section data.
    EXPECT_FALSE(set.get_sector(1)->has_data());
    EXPECT_TRUE(set.get_sector(1)->get_section_set().empty());
    EXPECT_EQ(sector_types.get_sector_type(1)->get_section_type(1)->get_size(), 3u);  // 24 bits

    // Grid sectors follow the listed ones. With x0 1 and x_count 2 they sit at x 1 and x 2,
    // indexes 2 and 3, hence x = s - 1. Without a tile_type they report "N/A".
    for (uint32_t s : {2u, 3u}) {
      EXPECT_EQ(sector_types.get_sector_type(s)->get_descriptor().get_x(), s - 1);
      EXPECT_EQ(sector_types.get_sector_type(s)->get_descriptor().get_tile_type(), "N/A");
      // The count fill writes the low byte of start plus step times position. For the 8 bytes (2
      // rows of 32 bits), 250, 253, 256, 259 and on to 271 give FA FD 00 03 06 09 0C 0F.
      EXPECT_EQ(section_bytes(set, s, 1), std::string("\xFA\xFD\x00\x03\x06\x09\x0C\x0F", 8));
      EXPECT_EQ(section_bytes(set, s, 3), std::string(2, '\xEE'));  // 15 bits
    }
    // eram is 512 rows of 40 bits: 20480 bits, or 2560 bytes. The seeded fill gives the same bytes
    // in both grid sectors and is not all zeros.
    const std::string eram = section_bytes(set, 2, 2);
    EXPECT_EQ(eram.size(), 2560u);
    EXPECT_EQ(eram, section_bytes(set, 3, 2));
    EXPECT_NE(eram, std::string(2560, '\0'));
    // An index past the last sector or sector type gives null.
    EXPECT_EQ(set.get_sector(4), nullptr);
    EXPECT_EQ(sector_types.get_sector_type(4), nullptr);

    // Vsections, payloads as the messages of the description.
    const POF_IVSECTION_LIST& vsections = set.get_vsections();
    ASSERT_EQ(vsections.get_count(), 9u);
    // Lists the name, type and subtype of each vsection in description order. Message vsections
    // get their kind from the field used, so options, handoff and ddr_handoff all share type 1
    // subtype 10 and differ only by name. FW and EMPTY carry the type and subtype they were given.
    const std::vector<std::tuple<std::string, uint32_t, uint32_t>> kinds = {
        {"OPTIONS", 1, 10}, {"PR_OPTIONS", 1, 11}, {"HANDOFF", 1, 10}, {"DDR_HANDOFF", 1, 10}, {"CPINFO", 6, 60},
        {"CPBRAM", 6, 61},  {"CPXCVR", 6, 62},     {"FW", 2, 20},      {"EMPTY", 2, 21}};
    for (uint32_t i = 0; i < kinds.size(); ++i) {
      EXPECT_EQ(vsections.get_vsection(i)->get_name(), std::get<0>(kinds[i]));
      EXPECT_EQ(vsections.get_vsection(i)->get_type(), std::get<1>(kinds[i]));
      EXPECT_EQ(vsections.get_vsection(i)->get_subtype(), std::get<2>(kinds[i]));
    }
    // Each message vsection holds the serialized message from the description, so parsing its data
    // recovers the fields that were set.
    PB::OPTIONS options;
    ASSERT_TRUE(options.ParseFromString(vsections.get_vsection(0)->get_data()));
    EXPECT_TRUE(options.device().cvp_capable());
    EXPECT_EQ(options.device().configuration_scheme(), 5u);
    EXPECT_EQ(options.device().hps().config_order(), PB::OPTIONS_HPS_CONFIG_ORDER_HPS_BY_FPGA);
    EXPECT_EQ(options.device().hps().hps_dap_split_mode(), PB::OPTIONS_HPS_HPS_DAP_USE_HPS_PINS);
    EXPECT_EQ(options.features(0).name(), "TRACKING");
    // PR options are parsed with the same OPTIONS message type as the options vsection.
    PB::OPTIONS pr_options;
    ASSERT_TRUE(pr_options.ParseFromString(vsections.get_vsection(1)->get_data()));
    EXPECT_EQ(pr_options.prpof_id(0).rid(), 0x10u);
    // This hash is stored as its 32 characters, not decoded to bytes.
    EXPECT_EQ(pr_options.prpof_id(0).hash().size(), 32u);
    PB::HANDOFF_HPS hps;
    ASSERT_TRUE(hps.ParseFromString(vsections.get_vsection(2)->get_data()));
    EXPECT_EQ(hps.device().handoff_binary(), std::string("\x01\x02"));
    PB::HANDOFF_DDR ddr;
    ASSERT_TRUE(ddr.ParseFromString(vsections.get_vsection(3)->get_data()));
    // Only fields the description set are present: imem_binary was given, imem_2d_binary was not.
    EXPECT_TRUE(ddr.device().has_calcode());
    EXPECT_FALSE(ddr.device().calcode().has_imem_2d_binary());
    EXPECT_EQ(ddr.device().calcode().dmem_binary(), "d");
    PB::CPINFO cpinfo;
    ASSERT_TRUE(cpinfo.ParseFromString(vsections.get_vsection(4)->get_data()));
    EXPECT_EQ(cpinfo.subdevid(), 7u);
    EXPECT_EQ(cpinfo.viarom().xcvr().no_blocks(), 2u);
    PB::CPBRAM cpbram;
    ASSERT_TRUE(cpbram.ParseFromString(vsections.get_vsection(5)->get_data()));
    EXPECT_EQ(cpbram.overrides(0).instance(), "u0");
    PB::CPXCVR cpxcvr;
    ASSERT_TRUE(cpxcvr.ParseFromString(vsections.get_vsection(6)->get_data()));
    EXPECT_EQ(cpxcvr.overrides(0).contents(), "01");
    // The hex payload is decoded to its four bytes. EMPTY, which has no payload, gives an empty
    // string.
    EXPECT_EQ(vsections.get_vsection(7)->get_data(), std::string("\xDE\xAD\xBE\xEF"));
    EXPECT_EQ(vsections.get_vsection(8)->get_data(), "");
    EXPECT_EQ(vsections.get_vsection(9), nullptr);

    // Records the library does not interpret come through unchanged, in order.
    ASSERT_EQ(set.get_record_count(), 2u);
    // Only the two pass-through records are counted; the ptags the library reads itself, such as
    // the header and the sector data record, are not among them.
    EXPECT_EQ(set.get_record_id(0), 62);
    EXPECT_EQ(set.get_record_data(0), std::string("\x0A\x0B"));
    EXPECT_EQ(set.get_record_id(1), 60);
    EXPECT_EQ(set.get_record_data(1), "version");
  }
}

// A built image is read and written back unchanged, which must reproduce the file byte for byte.
// Then three header texts and one data byte are changed, and everything else must survive a second
// round trip.
TEST_F(ZulPofTest, ReadWriteKeepsTheImageAndChangesOnlyWhatWasSet) {
  const std::string path = temp_dir() + "a.sof";
  ASSERT_EQ(sofbuild::build_image(kFullDescription, path), "");
  read_result read = read_image(path);
  ASSERT_TRUE(read.ok) << read.error;

  const std::string same = temp_dir() + "same.sof";
  ASSERT_TRUE(write_image(read.sectors.get(), same));
  // An unchanged write must be identical to the built file, so the read kept everything the writer
  // needs.
  EXPECT_EQ(read_bytes(same), read_bytes(path));

  read.sectors->set_comment("changed");
  read.sectors->set_creator("another tool");
  read.sectors->set_device_name("HD1A1F35I1");
  // get_data() gives writable section bytes. Byte 4 is the last of mmbus's five, the zero padding
  // after the three hex bytes, so it reads back as 01 02 03 00 77.
  read.sectors->get_sector(0)->get_section(7)->get_data()[4] = 0x77;
  const std::string changed = temp_dir() + "changed.sof";
  ASSERT_TRUE(write_image(read.sectors.get(), changed));
  read_result again = read_image(changed);
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.sectors->get_comment(), "changed");
  EXPECT_EQ(again.sectors->get_creator(), "another tool");
  EXPECT_EQ(again.sectors->get_device_name(), "HD1A1F35I1");
  EXPECT_EQ(section_bytes(*again.sectors, 0, 7), std::string("\x01\x02\x03\x00\x77", 5));
  // Fields left alone, text_3 and the first record, keep their values through the write.
  EXPECT_EQ(again.sectors->get_text_3(), "third");
  EXPECT_EQ(again.sectors->get_record_data(0), std::string("\x0A\x0B"));
}

// The written file type follows the output extension: .pmsf and .cpsf give their own types, and
// both .sof and the unlisted .bin give SOF_1 here.
TEST_F(ZulPofTest, FileTypeFollowsTheOutputExtension) {
  const std::string path = temp_dir() + "a.sof";
  ASSERT_EQ(sofbuild::build_image("device_name: \"D\" file_type: \"SOF_1\"", path), "");
  read_result read = read_image(path);
  ASSERT_TRUE(read.ok) << read.error;
  const std::vector<std::pair<std::string, std::string>> outputs = {
      {"b.pmsf", "PMSF"}, {"b.cpsf", "CPSF"}, {"b.sof", "SOF_1"}, {"b.bin", "SOF_1"}};
  for (const auto& output : outputs) {
    SCOPED_TRACE(output.first);
    ASSERT_TRUE(write_image(read.sectors.get(), temp_dir() + output.first));
    read_result back = read_image(temp_dir() + output.first);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.sectors->get_file_type(), output.second);
  }
  // Drops the set read from `path` before `path` is rebuilt below.
  read.sectors.reset();
  ASSERT_EQ(sofbuild::build_image("device_name: \"D\" file_type: \"CPSF\"", path), "");
  // A CPSF type asked for in the description gives way to plain SOF here, not SOF_1.
  EXPECT_EQ(read_image(path).sectors->get_file_type(), "SOF");  // a ".sof" is always of a SOF type
}

// The image carries the creator, device, comment, header and one pass-through record, but no
// sector data record (ptag 58). read_sof refuses it, yet read_metadata still yields the header
// fields.
TEST_F(ZulPofTest, AnImageWithoutItsSectorRecordHasAReadableHeaderOnly) {
  POF_PB::HEADER header;
  header.set_text_3("t3");
  header.set_pofid(17);
  header.set_legacy_prog_mode(4);
  // The 6-byte file type field includes NULs, which is why the string is built with an explicit
  // length.
  const std::string path = write_file(
      "header.sof", velmar_test::ptag_container(std::string("SOF\0\0\0", 6),
                              {{1, "creator"}, {2, "DEV"}, {3, "note"}, {54, header.SerializeAsString()}, {62, "x"}}));
  read_result read = read_image(path);
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.error, "Invalid header extension POF_IO_FACTORY::read_sof");
  EXPECT_EQ(read.sectors->get_device_name(), "");  // nothing was taken

  POF_IIO_FACTORY* io = pof_get_io_factory();
  // read_metadata takes the texts of ptags 1 to 3 and the fields of header record 54. It succeeds
  // on this image although read_sof failed.
  std::unique_ptr<POF_IMETADATA> metadata(io->create_metadata());
  {
    KFZ_ZIFSTREAM in(path, KFZ_MODE_IN | KFZ_MODE_BINARY, nullptr, 16);
    std::unique_ptr<POF_ITRANSPORT> transport(pof_get_transport_factory()->create_input_transport(in));
    ASSERT_TRUE(io->read_metadata(transport.get(), metadata.get())) << io->get_last_error();
  }
  EXPECT_EQ(io->get_last_error(), "");
  EXPECT_EQ(metadata->get_creator(), "creator");
  EXPECT_EQ(metadata->get_device_name(), "DEV");
  EXPECT_EQ(metadata->get_comment(), "note");
  EXPECT_EQ(metadata->get_text_3(), "t3");
  EXPECT_EQ(metadata->get_pofid(), 17u);
  EXPECT_EQ(metadata->get_legacy_prog_mode(), 4u);

  // With ptag 2 missing, the metadata read fails and its error names the missing record. The
  // metadata object from above is reused.
  const std::string nameless = write_file("nameless.sof", velmar_test::ptag_container(std::string("SOF\0\0\0", 6), {{1, "creator"}}));
  KFZ_ZIFSTREAM in(nameless, KFZ_MODE_IN | KFZ_MODE_BINARY, nullptr, 16);
  std::unique_ptr<POF_ITRANSPORT> transport(pof_get_transport_factory()->create_input_transport(in));
  EXPECT_FALSE(io->read_metadata(transport.get(), metadata.get()));
  EXPECT_EQ(io->get_last_error(), "POF_IO_FACTORY::read_metadata: the image names no device (ptag 2)");
}

// Each defective image is read into a set already loaded from a sound image. A refused read must
// leave that set untouched, including its device name and its four sectors.
TEST_F(ZulPofTest, DefectiveImagesAreRefusedAndLeaveTheSetAsItWas) {
  const std::string good_path = temp_dir() + "good.sof";
  ASSERT_EQ(sofbuild::build_image(kFullDescription, good_path), "");
  const std::string good = read_bytes(good_path);
  const std::string sof("SOF\0\0\0", 6);

  // wrong_size has a sector type with one cram section of 2 rows by 8 bits (2 bytes), and one
  // sector whose section holds 3 bytes. The bodies below are copies of it with one change each.
  POF_PB::BODY wrong_size;
  POF_PB::SECTOR_TYPE* type = wrong_size.add_sector_type();
  POF_PB::SECTION_TYPE* section_type = type->add_section();
  section_type->set_id(1);
  section_type->set_data_name("cram");
  section_type->set_row_count(2);
  section_type->set_bits_per_row(8);
  POF_PB::SECTION* section = wrong_size.add_sector()->add_section();
  section->set_id(1);
  section->set_data("abc");
  // A second section, id 2, is added to the type and the data is cut to 2 bytes. Section 1 now
  // fits, but the sector holds only 1 of its type's 2 sections.
  POF_PB::BODY missing_section = wrong_size;
  missing_section.mutable_sector_type(0)->add_section()->CopyFrom(*section_type);
  missing_section.mutable_sector_type(0)->mutable_section(1)->set_id(2);
  missing_section.mutable_sector(0)->mutable_section(0)->set_data("ab");
  // The sector's section is renamed to id 9, which its type lacks. The reader reports the unknown
  // id rather than the 3-byte size.
  POF_PB::BODY unknown_section = wrong_size;
  unknown_section.mutable_sector(0)->mutable_section(0)->set_id(9);
  // The data is made to fit, then a second sector is added against the single sector type.
  POF_PB::BODY too_many_sectors = wrong_size;
  too_many_sectors.mutable_sector(0)->mutable_section(0)->set_data("ab");
  too_many_sectors.add_sector();

  std::string bad_crc = good;
  // Flips one bit at byte 40 of the sound image, so the CRC check fails.
  bad_crc[40] ^= 0x10;
  // Each row pairs image bytes with the expected start of the error text. The text is compared as
  // a prefix, so more detail may follow it. The truncated image only has to fail inside read_sof,
  // for any reason.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {bad_crc, "POF_IO_FACTORY::read_sof: CRC "},
      {good.substr(0, good.size() - 1), "POF_IO_FACTORY::read_sof: "},
      {std::string("XYZ\0\0\0", 6) + good.substr(6), "POF_IO_FACTORY::read_sof: unknown file type"},
      {velmar_test::ptag_container(sof, {{2, "D"}, {58, "\xFF\xFF"}}),
       "POF_IO_FACTORY::read_sof: the sector data record (ptag 58) does not parse"},
      {velmar_test::ptag_container(sof, {{2, "D"}, {58, "\x10\x01"}, {58, "\x10\x01"}}),
       "POF_IO_FACTORY::read_sof: ptag 58 appears twice"},
      {velmar_test::ptag_container(sof, {{2, "D"}, {58, wrong_size.SerializeAsString()}}),
       "POF_IO_FACTORY::read_sof: sector 0 section 1 has 3 bytes, its type says 2"},
      {velmar_test::ptag_container(sof, {{2, "D"}, {58, missing_section.SerializeAsString()}}),
       "POF_IO_FACTORY::read_sof: sector 0 holds 1 of the 2 sections of its sector type"},
      {velmar_test::ptag_container(sof, {{2, "D"}, {58, unknown_section.SerializeAsString()}}),
       "POF_IO_FACTORY::read_sof: sector 0 section 9 is not a section of its sector type"},
      {velmar_test::ptag_container(sof, {{2, "D"}, {58, too_many_sectors.SerializeAsString()}}),
       "POF_IO_FACTORY::read_sof: 2 sectors for 1 sector types"},
      // Found with the design-image fuzz target: sections stored empty stand
      // for their zero bytes, so this record of 46 bytes (two sector types of
      // one section of 32768 rows of 262144 bits, 1 GiB, and two sectors that
      // hold it) took 2 GiB. A set's sections may hold 1 GiB in all.
      {velmar_test::ptag_container(sof, {{2, "D"},
                       {58, std::string("\x2A\x0F\x2A\x0D\x08\x01\x12\x01\x63\x18\x80\x80\x02\x20\x80\x80\x10"
                                        "\x2A\x0F\x2A\x0D\x08\x01\x12\x01\x63\x18\x80\x80\x02\x20\x80\x80\x10"
                                        "\x32\x04\x0A\x02\x08\x01\x32\x04\x0A\x02\x08\x01",
                                        46)}}),
       "POF_IO_FACTORY::read_sof: the sectors hold 2147483648 bytes of section data, more than the 1073741824 a set "
       "may hold"},
  };
  read_result loaded = read_image(good_path);
  ASSERT_TRUE(loaded.ok);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    const std::string path = write_file("bad.sof", c.first);
    // The loaded set is passed in, so read_image fills it in place instead of making a new set.
    read_result read = read_image(path, loaded.sectors.get());
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.error.substr(0, c.second.size()), c.second);
    EXPECT_EQ(loaded.sectors->get_device_name(), "BK4A1F35I1");
    EXPECT_EQ(loaded.sectors->get_sector_count(), 4u);
  }
}

// A pipe, a directory, a file over the size bound and an absent path are all refused by read_sof,
// read_metadata and the parser with the same reason. Only the prefix in front of the reason
// differs.
TEST_F(ZulPofTest, WhatIsNoRegularFileWithinTheBoundIsRefusedBeforeAByteIsRead) {
  const std::string fifo = awkward_files::fifo(temp_dir() + "pipe.sof");
  const std::string folder = awkward_files::folder(temp_dir() + "folder.sof");
  // A sparse file kHuge bytes long. The expected message gives its size as 5368709120, above the
  // 2147483647 limit.
  const std::string huge = awkward_files::sparse(temp_dir() + "huge.sof", awkward_files::kHuge);
  const std::string missing = temp_dir() + "missing.sof";
  const struct {
    std::string path;
    std::string reason;
  } rows[] = {
      {fifo, "\"" + fifo + "\" is not a regular file"},
      {folder, "\"" + folder + "\" is a directory"},
      {huge, "design image \"" + huge + "\" has 5368709120 bytes, more than the 2147483647 a design image may have"},
      {missing, "\"" + missing + "\" does not exist"},
  };
  POF_IIO_FACTORY* io = pof_get_io_factory();
  POF_IPARSER_FACTORY* parsers = pof_get_parser_factory();
  for (const auto& r : rows) {
    // read_image makes its own set here, so each row starts from an empty set.
    EXPECT_EQ(read_image(r.path).error, "POF_IO_FACTORY::read_sof: " + r.reason);
    std::unique_ptr<POF_IMETADATA> metadata(io->create_metadata());
    {
      KFZ_ZIFSTREAM in(r.path, KFZ_MODE_IN | KFZ_MODE_BINARY, nullptr, 16);
      // Only the huge file opens as a stream. The pipe, the directory and the missing path do not,
      // yet the library still reports a distinct reason for each.
      EXPECT_EQ(in.is_open(), r.path == huge);
      std::unique_ptr<POF_ITRANSPORT> transport(pof_get_transport_factory()->create_input_transport(in));
      EXPECT_FALSE(io->read_metadata(transport.get(), metadata.get()));
      EXPECT_EQ(io->get_last_error(), "POF_IO_FACTORY::read_metadata: " + r.reason);
      std::ostringstream listing;
      // The parser writes its listing into the given stream. Its result is the bare reason,
      // without the function prefix the io factory adds.
      std::unique_ptr<POF_IPARSER> parser(parsers->create_parser(listing, 0));
      EXPECT_FALSE(parsers->parse(transport.get(), parser.get(), 0));
      EXPECT_EQ(parser->get_result(), r.reason);
    }
  }
}

// A template, given as protobuf text or as serialized binary (the second argument of
// create_protobuf), must be prepared before create_sectors will make a set from it.
TEST_F(ZulPofTest, TemplatesMakeWritableSets) {
  POF_IIO_FACTORY* io = pof_get_io_factory();
  // The template text uses the IMAGE message's own field names, such as row_count, rather than the
  // builder's rows.
  const std::string text = R"(
    header { device_name: "BK4A1F35I1" comment: "Untitled" }
    body { sector_type { cnt_name: "core" section { id: 1 data_name: "cram" row_count: 2 bits_per_row: 32 } }
           sector { section { id: 1 } } })";
  std::unique_ptr<POF_IPROTOBUF> from_text(io->create_protobuf(text, false));
  ASSERT_NE(from_text, nullptr);
  EXPECT_EQ(io->create_sectors(from_text.get()), nullptr);  // not prepared yet
  EXPECT_EQ(io->get_last_error(), "POF_IO_FACTORY::create_sectors: the template was not prepared");
  ASSERT_TRUE(from_text->prepare(0));
  std::unique_ptr<POF_ISECTORS> sectors(io->create_sectors(from_text.get()));
  ASSERT_NE(sectors, nullptr);
  // A set made from a template reports plain SOF as its file type.
  EXPECT_EQ(sectors->get_file_type(), "SOF");
  // The 8 bytes come from 2 rows of 32 bits.
  EXPECT_EQ(section_bytes(*sectors, 0, 1), std::string(8, '\0'));  // an empty section is all zero

  POF_PB::IMAGE image;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &image));
  std::unique_ptr<POF_IPROTOBUF> from_binary(io->create_protobuf(image.SerializeAsString(), true));
  ASSERT_NE(from_binary, nullptr);
  ASSERT_TRUE(from_binary->prepare(0));

  // An added sector with no sector type makes prepare fail, and create_sectors then refuses that
  // template.
  image.mutable_body()->add_sector();
  std::unique_ptr<POF_IPROTOBUF> broken(io->create_protobuf(image.SerializeAsString(), true));
  ASSERT_NE(broken, nullptr);
  EXPECT_FALSE(broken->prepare(0));
  EXPECT_EQ(io->get_last_error(), "POF_IO_FACTORY::prepare: 2 sectors for 1 sector types");
  EXPECT_EQ(io->create_sectors(broken.get()), nullptr);

  // Bytes that do not parse as the binary message give no template at all.
  EXPECT_EQ(io->create_protobuf("\xFF\xFF\xFF", true), nullptr);
  EXPECT_EQ(io->get_last_error(), "POF_IO_FACTORY::create_protobuf: the template does not parse");

  // create_sectors(nullptr) gives an empty set and clears the error left by the failure above. An
  // empty set has no swizzler.
  std::unique_ptr<POF_ISECTORS> empty(io->create_sectors(nullptr));
  EXPECT_EQ(io->get_last_error(), "");
  EXPECT_EQ(empty->get_sector_count(), 0u);
  EXPECT_EQ(empty->get_swizzler(), nullptr);
}

// The swizzler rotates each cram row left by one byte, and unswizzle rotates it back. Other
// sections stay as they are. An image without a cram section gets no swizzler.
TEST_F(ZulPofTest, SwizzlerRotatesCramRowsOneByteAndBack) {
  const std::string path = temp_dir() + "s.sof";
  ASSERT_EQ(sofbuild::build_image(R"(device_name: "D"
      sector { cnt_name: "core"
               section { id: 1 data_name: "cram" rows: 2 bits_per_row: 32 data { hex: "0102030405060708" } }
               section { id: 2 data_name: "eram" rows: 1 bits_per_row: 32 data { hex: "01020304" } }
               section { id: 3 data_name: "hipi" rows: 1 bits_per_row: 16 data { hex: "0102" } } }
      sector { cnt_name: "core" y: 1
               section { id: 1 data_name: "cram" rows: 1 bits_per_row: 20 data { hex: "0A0B0C" } } })",
                                  path),
            "");
  read_result read = read_image(path);
  ASSERT_TRUE(read.ok) << read.error;
  POF_ISWIZZLER* swizzler = read.sectors->get_swizzler();
  ASSERT_NE(swizzler, nullptr);
  swizzler->swizzle();
  // In cram's 2 rows of 32 bits, 01 02 03 04 becomes 02 03 04 01 and 05 06 07 08 becomes 06 07 08
  // 05.
  EXPECT_EQ(section_bytes(*read.sectors, 0, 1), std::string("\x02\x03\x04\x01\x06\x07\x08\x05"));
  EXPECT_EQ(section_bytes(*read.sectors, 0, 2), std::string("\x01\x02\x03\x04"));  // only cram moves
  EXPECT_EQ(section_bytes(*read.sectors, 0, 3), std::string("\x01\x02"));
  EXPECT_EQ(section_bytes(*read.sectors, 1, 1), std::string("\x0B\x0C\x0A"));  // rows of 20 bits: the whole section
  swizzler->unswizzle();
  EXPECT_EQ(section_bytes(*read.sectors, 0, 1), std::string("\x01\x02\x03\x04\x05\x06\x07\x08"));
  EXPECT_EQ(section_bytes(*read.sectors, 1, 1), std::string("\x0A\x0B\x0C"));

  ASSERT_EQ(sofbuild::build_image(R"(device_name: "D"
      sector { section { id: 2 data_name: "eram" rows: 1 bits_per_row: 8 } })",
                                  path),
            "");
  // With eram as the image's only section, get_swizzler gives null.
  EXPECT_EQ(read_image(path).sectors->get_swizzler(), nullptr);
}

TEST_F(ZulPofTest, ImagesWithoutSectorDataAreSound) {
  // The structured-ASIC line writes sector types without any sector data.
  const std::string path = temp_dir() + "c.cpsf";
  // sector_types_only writes the grid's two sector types and no sectors. The reader accepts zero
  // sectors against two types, whereas more sectors than types is refused in the defective-image
  // test.
  ASSERT_EQ(sofbuild::build_image(R"(device_name: "C" sector_types_only: true
      grid { cnt_name: "core" x_count: 2 section { id: 1 data_name: "cram" rows: 1 bits_per_row: 8 } })",
                                  path),
            "");
  read_result read = read_image(path);
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.sectors->get_sector_types().get_count(), 2u);
  EXPECT_EQ(read.sectors->get_sector_count(), 0u);
}

// Each description the builder cannot write gives its reason and leaves no output file. Errors
// from the library's prepare step come through with their POF_IO_FACTORY prefix.
TEST_F(ZulPofTest, BuilderRefusesDescriptionsItCannotWrite) {
  const std::string path = temp_dir() + "x.sof";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"device_name: ", "the description does not parse as SOFBUILD.IMAGE text: 1:14: Expected string, got: "},
      {"comment: \"c\"", "the description names no device (device_name)"},
      {"device_name: \"D\" sector { section { id: 1 data_name: \"cram\" rows: 0 bits_per_row: 8 } }",
       " x0 y0 section 1: 0 rows of 8 bits"},
      {"device_name: \"D\" sector { section { id: 1 data_name: \"cram\" rows: 1 bits_per_row: 8 data { hex: \"0102\" } "
       "} }",
       " x0 y0 section 1: 2 hex bytes for a section of 1"},
      {"device_name: \"D\" sector { section { id: 1 data_name: \"cram\" rows: 2 bits_per_row: 8 data { rows { index: 2 "
       "} } } }",
       " x0 y0 section 1: row 2 of 2"},
      {"device_name: \"D\" sector { section { id: 1 data_name: \"cram\" rows: 1 bits_per_row: 8 } "
       "section { id: 1 data_name: \"eram\" rows: 1 bits_per_row: 8 } }",
       "POF_IO_FACTORY::prepare: sector type 0 section 1 appears twice"},
      {"device_name: \"D\" vsection { hex: \"00\" }",
       "vsection 0: a hex, text or empty payload needs a name, a type and a subtype"},
      {"device_name: \"D\" vsection { name: \"FW\" type: 2 subtype: 20 file: \"no/such.fw\" }",
       "vsection 0: cannot read the payload file no/such.fw"},
      {"device_name: \"D\" record { id: 58 text: \"x\" }",
       "POF_IO_FACTORY::prepare: record id 58 cannot be carried (0, 8, above 65535 or kept by the library)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(sofbuild::build_image(c.first, path), c.second);
    // A refused build must leave no file at the output path.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // The extension is checked as well: .rbf is refused even for a sound description.
  EXPECT_EQ(sofbuild::build_image("device_name: \"D\"", temp_dir() + "x.rbf"),
            "output " + temp_dir() + "x.rbf should end in .sof, .pmsf or .cpsf");
}

// For a sound image, the parser writes a listing into the given stream, reports its counts and
// leaves an empty result. For a copy with its last byte flipped, the result becomes a CRC verdict.
TEST_F(ZulPofTest, ParserListsTheImageAndGivesAVerdict) {
  const std::string path = temp_dir() + "p.sof";
  ASSERT_EQ(sofbuild::build_image(kFullDescription, path), "");
  POF_IPARSER_FACTORY* parsers = pof_get_parser_factory();
  std::ostringstream listing;
  std::unique_ptr<POF_IPARSER> parser(parsers->create_parser(listing, 0));
  {
    KFZ_ZIFSTREAM in(path, KFZ_MODE_IN | KFZ_MODE_BINARY, nullptr, 16);
    std::unique_ptr<POF_ITRANSPORT> transport(pof_get_transport_factory()->create_input_transport(in));
    EXPECT_TRUE(parsers->parse(transport.get(), parser.get(), 0));
  }
  EXPECT_EQ(parser->get_result(), "");
  EXPECT_EQ(parser->get_record_count(), 8u);
  EXPECT_EQ(parser->get_sector_count(), 4u);
  EXPECT_EQ(parser->get_vsection_count(), 9u);
  EXPECT_NE(listing.str().find("Device: BK4A1F35I1\n"), std::string::npos);
  // The no_data sector is listed with its default tile "N/A", a no-data mark and its mmbus section
  // as id 1, 2 rows by 12 bits.
  EXPECT_NE(listing.str().find("  Sector 1: hssi x9 y9 tile \"N/A\" (no data) mmbus#1[2x12]\n"), std::string::npos);
  EXPECT_NE(listing.str().find("Result: sound\n"), std::string::npos);

  std::string bytes = read_bytes(path);
  bytes[bytes.size() - 1] ^= 0x01;
  const std::string broken = write_file("broken.sof", bytes);
  KFZ_ZIFSTREAM in(broken, KFZ_MODE_IN | KFZ_MODE_BINARY, nullptr, 16);
  std::unique_ptr<POF_ITRANSPORT> transport(pof_get_transport_factory()->create_input_transport(in));
  // The same parser object is reused for the damaged copy, and its result is replaced by the new
  // verdict.
  EXPECT_FALSE(parsers->parse(transport.get(), parser.get(), 0));
  EXPECT_EQ(parser->get_result().substr(0, 4), "CRC ");
}

// Each bundled .sofdesc description must rebuild its bundled image byte for byte, and that image
// must read back soundly. There must be exactly five samples.
TEST_F(ZulPofTest, BundledSamplesAreWhatTheirDescriptionsMake) {
  const std::string folder = gen_get_installation_root() + "/samples/";
  int samples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".sofdesc") continue;
    ++samples;
    // "<name>.pmsf.sofdesc" and "<name>.cpsf.sofdesc" make that file, any other "<name>.sof".
    std::string name = entry.path().stem().string();
    const std::string extension = std::filesystem::path(name).extension().string();
    if (extension != ".pmsf" && extension != ".cpsf") name += ".sof";
    const std::string image = folder + name;
    SCOPED_TRACE(image);
    const std::string rebuilt = temp_dir() + name;
    ASSERT_EQ(sofbuild::build_image_file(entry.path().string(), rebuilt), "");
    EXPECT_EQ(read_bytes(rebuilt), read_bytes(image)) << "run scripts/make-samples";
    read_result read = read_image(image);
    ASSERT_TRUE(read.ok) << read.error;
    // The structured-ASIC sample holds sector types but no sector data.
    EXPECT_EQ(read.sectors->get_sector_count() > 0, extension != ".cpsf");
    EXPECT_GT(read.sectors->get_vsections().get_count(), 0u);
    VELMAR_SOF_ERROR_INFO info;  // written by this suite's version: never refused
    check_sof_creator_version(read.sectors->get_creator(), image, "braskel", info);
    EXPECT_FALSE(info.has_error());
  }
  // The count is fixed, so adding or removing a sample means changing this number too.
  EXPECT_EQ(samples, 5);
}

}  // namespace
