// Tests of the sector steps of design-image reading: opening an image (and
// reading a header-only one), the error and unsupported modes, the design
// hash, the vsections and their payloads, the sector count and the mmbus2 rule.
#include <memory>

#include "sof_image_test_support.h"
#include "velmar/image/velmar_sof_data_struct.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/image/velmar_sof_helper.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "zul_handoff_ddr.pb.h"
#include "zul_handoff_hps.pb.h"
#include "zul_handoff_tavik.pb.h"
#include "zul_options.pb.h"
#include "zul_pof.h"

namespace {

using velmar_test::bk4_description;
using velmar_test::build_test_image;
using velmar_test::internal_error_of;

// Everything read_sof_vsections fills, freed at the end.
struct vsection_outs {
  // Every vsection whose type is not options, handoff or tavik ends up here as raw bytes; in these
  // tests only the FW vsection does.
  std::vector<VELMAR_SOF_VDATA*> kept;
  // Each out must be null when read is called: read_sof_vsections refuses an out that already
  // holds a message, so only a fresh vsection_outs can be passed to it.
  PB::OPTIONS* options = nullptr;
  PB::OPTIONS* pr_options = nullptr;
  PB::HANDOFF_HPS* hps = nullptr;
  PB::HANDOFF_DDR* ddr = nullptr;
  PB::CPINFO* cpinfo = nullptr;
  PB::CPBRAM* cpbram = nullptr;
  PB::CPXCVR* cpxcvr = nullptr;
  // Receives an unreadable payload as reason_type 4, "corrupted", instead of an internal error, so
  // the read goes on with the other vsections.
  VELMAR_SOF_ERROR_INFO error;
  // Releases whatever the reader filled, including what it filled before an internal error, so
  // each case frees its messages whether it passes or fails.
  ~vsection_outs() {
    for (VELMAR_SOF_VDATA* v : kept) VELMAR_RELEASE(v);
    VELMAR_RELEASE(options);
    VELMAR_RELEASE(pr_options);
    VELMAR_RELEASE(hps);
    VELMAR_RELEASE(ddr);
    VELMAR_RELEASE(cpinfo);
    VELMAR_RELEASE(cpbram);
    VELMAR_RELEASE(cpxcvr);
  }
  // Passes each out by address so read_sof_vsections can fill it in place; the flag is false in
  // every test here.
  void read(const POF_ISECTORS* sectors) {
    read_sof_vsections(kept, &options, &pr_options, &hps, &ddr, &cpinfo, &cpbram, &cpxcvr, sectors, false, error);
  }
};

// Owns the blocks read_sof_sector_data appends and releases each one at scope end, also after the
// read stopped with an internal error part way.
struct data_list {
  std::vector<VELMAR_SOF_DATA*> blocks;
  ~data_list() {
    for (VELMAR_SOF_DATA* d : blocks) VELMAR_RELEASE(d);
  }
};

class SofSectorsTest : public velmar_test::VelmarTest {
 protected:
  // Builds the image from its text description under the temp directory; with the default name,
  // each loop iteration overwrites the same a.sof.
  std::string image(const std::string& description, const std::string& name = "a.sof") {
    return build_test_image(description, temp_dir() + name);
  }
  // Both modes default to 2. The tests show the behaviour: mode 0 records a corrupted file in info
  // and still returns sectors, and mode 1 raises an internal error. An unsupported mode of 1 ends
  // the request for a device that velmar does not support. The caller owns the result through the
  // unique_ptr.
  std::unique_ptr<POF_ISECTORS> open(const std::string& path, VELMAR_SOF_DEVICE_INFO& info, int mode = 2,
                                     int unsupported = 2) {
    return std::unique_ptr<POF_ISECTORS>(read_sof_sectors(path, info, "", mode, unsupported));
  }
};

TEST_F(SofSectorsTest, HeaderOnlyImageReadsFromItsHeaderAndCorruptImagesFollowTheMode) {
  // An image without its sector record: the header names the device.
  const std::string header_only = write_file("h.sof", "");
  {
    // Build a sound image, then drop its sector record (ptag 58) with the container codec.
    VELMAR_PTAG_FILE file;
    // Reads the container of a sound image so that a single record can be removed and the rest
    // written back unchanged.
    read_ptag_file(image(bk4_description(), "full.sof"), file, false);
    for (size_t i = 0; i < file.datas.size(); ++i) {
      if (file.datas[i]->ptag == 58) {
        // The list owns raw pointers, so the record is released before its slot is erased.
        // ptag_count is lowered so the written header matches the shorter list, and the loop stops
        // at the first match.
        VELMAR_POF_PTAG_DATA* record = file.datas[i];
        VELMAR_RELEASE(record);
        file.datas.erase(file.datas.begin() + static_cast<long>(i));
        --file.ptag_count;
        break;
      }
    }
    write_ptag_file(header_only, file);
  }
  VELMAR_SOF_DEVICE_INFO info;
  // With the sector record gone, reading must still succeed with no message, and the device,
  // family and support flag must come from the header alone.
  auto sectors = open(header_only, info);
  ASSERT_NE(sectors, nullptr);
  EXPECT_EQ(info.error_info.msg, "");
  EXPECT_EQ(info.metadata_info.device_name, "BK4SAMPLE-F1");
  EXPECT_EQ(info.basic_info.family_pcf, "braskel");
  EXPECT_TRUE(info.basic_info.support_velmar);

  // Garbage behind a sound container header: the library's error is recorded as "corrupted".
  const std::string broken = write_file("b.sof", "not an image");
  VELMAR_SOF_DEVICE_INFO kept;
  // In modes 0/0 the garbage file still gives a non-null sectors object, and the failure is kept
  // in the device info.
  EXPECT_NE(open(broken, kept, 0, 0), nullptr);
  EXPECT_EQ(kept.error_info.reason_type, 4u);
  EXPECT_EQ(kept.error_info.reason, "corrupted");
  EXPECT_FALSE(kept.error_info.msg.empty());
  VELMAR_SOF_DEVICE_INFO ended;
  // Mode 1 turns the same failure into an internal error whose text embeds the message that mode 0
  // recorded, so both paths report the library's own words.
  EXPECT_EQ(internal_error_of([&] { open(broken, ended, 1, 1); }),
            "File " + broken + " is corrupted - " + kept.error_info.msg);

  VELMAR_SOF_DEVICE_INFO wrong;
  const std::string text = write_file("a.txt", "x");
  // The extension is checked first: a .txt file fails the assertion that lists .sof, .pmsf and
  // .cpsf.
  EXPECT_EQ(internal_error_of([&] { open(text, wrong); }),
            "ZUL_COMMON::compare_string(extension, \".sof\") || ZUL_COMMON::compare_string(extension, \".pmsf\") || "
            "ZUL_COMMON::compare_string(extension, \".cpsf\")");
}

TEST_F(SofSectorsTest, UnsupportedDeviceEndsTheRequestOnlyInUnsupportedModeOne) {
  const std::string path = image(bk4_description("", velmar_test::options_text(), "NOSUCHPART"));
  // The same image is tried in each mode. Only mode 1 raises, while modes 0 and 2 return quietly,
  // and support_velmar is false in all three.
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    VELMAR_SOF_DEVICE_INFO info;
    std::string error = internal_error_of([&] { open(path, info, mode, mode); });
    EXPECT_EQ(error, mode == 1 ? "Device NOSUCHPART from SOF " + path + " is not supported by VELMAR" : "");
    EXPECT_FALSE(info.basic_info.support_velmar);
  }
}

TEST_F(SofSectorsTest, DesignHashIsStoredAs32Bytes) {
  struct hash_case {
    std::string hex;
    size_t stored;  // 0: nothing stored
    std::string error;
  };
  // 32 hex digits are 16 bytes, padded with zeros to 32. 64 digits fill all 32 bytes. An empty
  // hash stores nothing and raises nothing. 40 digits give 20 bytes, which fails the 16-or-32
  // rule.
  const std::vector<hash_case> cases = {
      {"00112233445566778899AABBCCDDEEFF", 32, ""},
      {std::string(64, 'A'), 32, ""},
      {"", 0, ""},
      {std::string(40, 'A'), 0, "design_hash.size() == 16 || design_hash.size() == 32"},
  };
  for (const hash_case& c : cases) {
    SCOPED_TRACE(c.hex);
    std::string description = bk4_description();
    // Swaps the default description's 32-digit hash for the case's text; the replaced span is
    // always those 32 characters.
    description.replace(description.find("00112233445566778899AABBCCDDEEFF"), 32, c.hex);
    VELMAR_SOF_DEVICE_INFO info;
    auto sectors = open(image(description), info);
    EXPECT_EQ(internal_error_of([&] { get_device_info_from_sectors(sectors.get(), info); }), c.error);
    EXPECT_EQ(info.bytes_values["design_hash"].size(), c.stored);
    if (c.hex.size() == 32) {
      // For the 16-byte hash, byte 15 is its last byte, 0xFF, and bytes 16 to 31 are the zero
      // padding.
      EXPECT_EQ(info.bytes_values["design_hash"][15], 0xFF);
      EXPECT_EQ(std::vector<uint8_t>(info.bytes_values["design_hash"].begin() + 16, info.bytes_values["design_hash"].end()),
                std::vector<uint8_t>(16, 0));
    }
    if (c.error.empty()) {
      EXPECT_EQ(info.dword_values["jtag_user_code"], 7u);
      EXPECT_EQ(info.dword_values["crc"], 9u);
    }
  }
}

TEST_F(SofSectorsTest, VsectionKinds) {
  struct vsection_case {
    std::string extra;
    std::string error;
  };
  // bk4_description already holds one OPTIONS vsection, so any added one, of whatever subtype, is
  // a second and trips the count check first.
  const std::vector<vsection_case> cases = {
      {"vsection { options { device { cvp_capable: false } } }", "There should be one option data"},
      {"vsection { name: \"OPTIONS\" type: 1 subtype: 11 hex: \"\" }",
       "There should be one option data"},  // the OPTIONS of the description comes first
      {"vsection { pr_options { device { cvp_capable: false } } } vsection { pr_options { } }",
       "There should be one PR option data"},
      {"vsection { ddr_handoff { } } vsection { ddr_handoff { } }", "There should be one ddr handoff data"},
      {"vsection { name: \"EXTRA\" type: 1 subtype: 10 hex: \"\" }",
       "Currently POF_IVSECTION::TYPE::T_OPTIONS only support \"OPTIONS\", \"HANDOFF\", \"DDR_HANDOFF\" and "
       "\"PR_OPTIONS\""},
      {"vsection { name: \"CPINFO\" type: 6 subtype: 61 hex: \"\" }",
       "vsection.get_subtype() == POF_IVSECTION::SUBTYPE::TAVIK_CPINFO"},
      {"vsection { name: \"CPOTHER\" type: 6 subtype: 60 hex: \"\" }",
       "Currently POF_IVSECTION::TYPE::T_TAVIK only support \"TAVIK_CPINFO\", \"TAVIK_CPBRAM\" and \"TAVIK_CPXCVR\""},
      {"vsection { name: \"FW\" type: 2 subtype: 20 hex: \"\" }",
       "Try to set data for FW VELMAR_SOF_VDATA, but the size is 0 and data pointer is not NULL"},
  };
  for (const vsection_case& c : cases) {
    SCOPED_TRACE(c.extra);
    VELMAR_SOF_DEVICE_INFO info;
    auto sectors = open(image(bk4_description(c.extra)), info);
    // A fresh set of outs per case, so its destructor frees whatever was filled before the case's
    // error.
    vsection_outs outs;
    EXPECT_EQ(internal_error_of([&] { outs.read(sectors.get()); }), c.error);
  }
  // An OPTIONS vsection of the partial-reconfiguration subtype is refused.
  VELMAR_SOF_DEVICE_INFO info;
  // The empty second argument drops the description's own options, so the added subtype-11 OPTIONS
  // vsection is the one that gets checked.
  auto pr_subtype = open(image(bk4_description("vsection { name: \"OPTIONS\" type: 1 subtype: 11 hex: \"\" }", "")), info);
  vsection_outs refused;
  EXPECT_EQ(internal_error_of([&] { refused.read(pr_subtype.get()); }),
            "vsection.get_subtype() == POF_IVSECTION::OPTIONS_GENERIC");

  // Every kind lands in its own out; other types are kept as bytes.
  auto all = open(image(bk4_description(
                      "vsection { pr_options { } } vsection { handoff { } } vsection { ddr_handoff { } } "
                      "vsection { cpinfo { } } vsection { cpbram { } } vsection { cpxcvr { } } "
                      "vsection { name: \"FW\" type: 2 subtype: 20 hex: \"0102\" }")),
                  info);
  vsection_outs outs;
  // One vsection of each kind: each lands in its own out, and only FW, with its two bytes, goes to
  // kept.
  outs.read(all.get());
  EXPECT_TRUE(outs.options && outs.pr_options && outs.hps && outs.ddr && outs.cpinfo && outs.cpbram && outs.cpxcvr);
  ASSERT_EQ(outs.kept.size(), 1u);
  EXPECT_EQ(outs.kept[0]->name, "FW");
  EXPECT_EQ(outs.kept[0]->subtype, 20u);
  EXPECT_EQ(std::vector<uint8_t>(outs.kept[0]->data, outs.kept[0]->data + outs.kept[0]->size),
            (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(outs.error.msg, "");
}

TEST_F(SofSectorsTest, EveryMessageOutMustBeEmptyOnEntry) {
  VELMAR_SOF_DEVICE_INFO info;
  auto sectors = open(image(bk4_description()), info);
  vsection_outs outs;
  // The pre-filled ddr out is refused before any vsection is stored, so kept stays empty; the outs
  // destructor frees the tracked object.
  outs.ddr = velmar::make_tracked<PB::HANDOFF_DDR>().release();
  EXPECT_EQ(internal_error_of([&] { outs.read(sectors.get()); }), "ddr_handoff != nullptr && *ddr_handoff == nullptr");
  EXPECT_TRUE(outs.kept.empty());
}

TEST_F(SofSectorsTest, UnparsablePayloadIsACorruptedImage) {
  VELMAR_SOF_DEVICE_INFO info;
  // Field 1 (device) as a length-delimited record longer than the payload.
  auto sectors = open(image(bk4_description("vsection { name: \"HANDOFF\" type: 1 subtype: 10 hex: \"0A7F01\" }")), info);
  vsection_outs outs;
  // No exception here: the handoff out stays null and the error is recorded in outs.error.
  outs.read(sectors.get());
  EXPECT_EQ(outs.hps, nullptr);
  EXPECT_EQ(outs.error.reason_type, 4u);
  EXPECT_EQ(outs.error.reason, "corrupted");
  EXPECT_EQ(outs.error.msg, "VSection HANDOFF (type 1, subtype 10) holds a payload of 3 bytes that cannot be read");
  EXPECT_NE(outs.options, nullptr);  // the other vsections are still read
}

TEST_F(SofSectorsTest, SectorCountAndBlocks) {
  VELMAR_SOF_DEVICE_INFO info;
  auto sectors = open(image(bk4_description()), info);
  data_list list;
  read_sof_sector_data(list.blocks, sectors.get(), false, false, false);
  // The default description yields two blocks. The second has col 32 and row 4, so 32 × 4 = 128
  // bits, which is 16 bytes, and its bytes run 1 to 16 in order.
  ASSERT_EQ(list.blocks.size(), 2u);
  const VELMAR_SOF_DATA& second = *list.blocks[1];
  EXPECT_EQ(second.sof_key, "cnt_core_data_cram_x1_y0");
  EXPECT_EQ(second.cnt_name, "core");
  EXPECT_EQ(second.col, 32u);
  EXPECT_EQ(second.row, 4u);
  ASSERT_EQ(second.size, 16u);
  EXPECT_EQ(second.data[0], 1);
  EXPECT_EQ(second.data[15], 16);

  // Sector types without sectors: cinderpeak only.
  const std::string types_only = " sector_types_only: true";
  // sector_types_only writes sector types with no sectors. CP1SAMPLE-C1 accepts this and yields no
  // blocks, while BK4SAMPLE-F1 fails the sector-count assertion.
  for (const std::string& device : {std::string("CP1SAMPLE-C1"), std::string("BK4SAMPLE-F1")}) {
    SCOPED_TRACE(device);
    VELMAR_SOF_DEVICE_INFO cp_info;
    auto set = open(image(bk4_description(types_only, "", device)), cp_info);
    data_list blocks;
    EXPECT_EQ(internal_error_of([&] { read_sof_sector_data(blocks.blocks, set.get(), false, false, false); }),
              device == "CP1SAMPLE-C1" ? "" : "n_sectors > 0 && type_n_sectors == n_sectors");
    EXPECT_TRUE(blocks.blocks.empty());
  }
}

TEST_F(SofSectorsTest, Mmbus2Tiles) {
  struct tile_case {
    std::string tile;
    std::string overwrite;
    std::string data_name;  // empty: internal error
  };
  // Tile types 0 and 1 of sof_mmbus2_taskel_types turn mmbus2 data into mmbus, while 2 and 5 keep
  // mmbus2. Z1310A is not in the list: it fails unless velmar_overwrite_taskel_name names an
  // accepted type, and that type then also becomes the block's tile_type.
  const std::vector<tile_case> cases = {
      {sof_mmbus2_taskel_types[0], "", "mmbus"},
      {sof_mmbus2_taskel_types[1], "", "mmbus"},
      {sof_mmbus2_taskel_types[2], "", "mmbus2"},
      {sof_mmbus2_taskel_types[5], "", "mmbus2"},
      {"Z1310A", sof_mmbus2_taskel_types[0], "mmbus"},
      {"Z1310A", "", ""},
  };
  for (const tile_case& c : cases) {
    SCOPED_TRACE(c.tile + " " + c.overwrite);
    // Clears the config each time so an overwrite set by an earlier case cannot leak into the
    // next.
    cfg_clear_values();
    if (!c.overwrite.empty()) cfg_set_value("velmar_overwrite_taskel_name", c.overwrite);
    const std::string description =
        "device_name: \"BK4SAMPLE-F1\" sector { x: 3 y: 1 cnt_name: \"hssi\" tile_type: \"" + c.tile +
        "\" section { id: 1 data_name: \"mmbus2\" rows: 1 bits_per_row: 8 data { fill: 5 } } }";
    VELMAR_SOF_DEVICE_INFO info;
    auto sectors = open(image(description), info);
    data_list list;
    std::string error = internal_error_of([&] { read_sof_sector_data(list.blocks, sectors.get(), false, false, false); });
    if (c.data_name.empty()) {
      EXPECT_EQ(error, "mmbus2 data of tile type Z1310A is not supported; the accepted tile types are Z1350A, Z1360A, "
                       "Z1340A, Z1340B, Z1340C, Z1380A");
      continue;
    }
    ASSERT_EQ(list.blocks.size(), 1u);
    EXPECT_EQ(list.blocks[0]->data_name, c.data_name);
    // The key is built from the resolved data name, not the "mmbus2" written in the description.
    EXPECT_EQ(list.blocks[0]->sof_key, "cnt_hssi_data_" + c.data_name + "_x3_y1");
    EXPECT_EQ(list.blocks[0]->tile_type, c.overwrite.empty() ? c.tile : c.overwrite);
  }
}

TEST_F(SofSectorsTest, DataBlockCopyStartsWithoutFrames) {
  const uint8_t bytes[] = {1, 2, 3};
  // The source block is built from three bytes and given one active frame, so the copy can be
  // checked for both the frames and the buffer.
  VELMAR_SOF_DATA block("core", "cram", "key", "N/A", 1, 2, 8, 3, 3, bytes);
  block.active_frames = {{0, 2}};
  // The copy gets its own buffer with the same bytes, but starts with no active frames.
  VELMAR_SOF_DATA copy(block);
  EXPECT_TRUE(copy.active_frames.empty());
  EXPECT_NE(copy.data, block.data);
  EXPECT_EQ(std::vector<uint8_t>(copy.data, copy.data + copy.size), std::vector<uint8_t>(bytes, bytes + 3));
  // A zero size is refused by the constructor's assertion before any copy takes place.
  EXPECT_EQ(internal_error_of([&] { VELMAR_SOF_DATA empty("core", "cram", "key", "N/A", 0, 0, 8, 0, 0, bytes); }),
            "s > 0 && d != NULL");
}

}  // namespace
