// The bundled installation made whole: every bundled device and sample image
// answers the queries a user's run makes of it. Each test walks all of them,
// so a device, part or sample added later without its data fails here:
//   - die grids: the device database and the device's PCF tile vector pack the
//     same generator types at every grid location, and a sample image's
//     design grid (options, data, database) agrees with its part's grid;
//   - part flags: the HBM flags follow the part's UIB dies;
//   - JTAG ids: the device database, the parts list and the firmware-updater
//     table name the same id, and the table answers for every device;
//   - firmware: every firmware of the sample archives has a known name, and
//     its manifest names a device and JTAG id the database knows;
//   - sector database: every sector resolves by grid position and by CNOC
//     address, and every CNT's names and direction lists are there.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bytes.h"
#include "devdb.h"
#include "devdb_test_support.h"
#include "sof_reader_double.h"
#include "velmar/core/velmar_common.h"
#include "velmar/device/velmar_common_dev.h"
#include "velmar/device/velmar_common_firmware.h"
#include "velmar/device/velmar_database.h"
#include "velmar_database_test_support.h"
#include "velmar/image/velmar_sof_helper.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "wux_gen.h"
#include "wux_kfz.h"
#include "zul_common.h"
#include "zul_options.pb.h"
#include "zul_pof.h"

namespace {

using XY = ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS;

class BundledDataTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
  }
};

// Bundled devices, with their family's row of the device database.
std::vector<devdb::Device> bundled_devices() {
  auto db = devdb::get();
  std::vector<devdb::Device> devices(db->data().device().begin(), db->data().device().end());
  EXPECT_GE(devices.size(), 6u);
  return devices;
}

std::vector<std::string> part_names_of(const devdb::Device& device) {
  std::vector<std::string> names;
  for (const devdb::PartEntry* entry : devdb::get()->parts_of_device(device.id())) names.push_back(entry->part->name());
  return names;
}

// The 10-bit compatibility id packed for tile grid location (x, y).
uint32_t packed_tile(const VELMAR_DIE_INFO& info, uint32_t x, uint32_t y) {
  uint32_t value = 0;
  for (uint32_t bit = 0; bit < 10; ++bit) {
    const uint32_t n = x * 32 + y * 10 + bit;
    value |= static_cast<uint32_t>((info.compatible_id_value[n / 8] >> (n % 8)) & 1) << bit;
  }
  return value;
}

// The generator type of a tile kind code (0 for no tile): a PCF tile vector
// names tiles by generator type only, so this is what it can agree on.
uint32_t fbgen_type_of_kind(uint32_t type) {
  if (type == 0) return 0;
  const std::string name = VELMAR_COMMON_DEV::get_taskel_name(type, 0);
  uint32_t kind = 0, fbgen_type = 0, variant = 0, mask = 0;
  VELMAR_COMMON_DEV::get_die_info(name.substr(0, name.find('/')), kind, fbgen_type, variant, mask, "");
  return fbgen_type;
}

// The grid's packed generator types by grid location, "x0y1:3 ...".
std::string packed_generator_types(const VELMAR_DIE_INFO& info) {
  std::string text;
  for (uint32_t x = 0; x < info.MAX_TASKEL_X; ++x) {
    for (uint32_t y = 0; y < info.MAX_TASKEL_Y; ++y) {
      text += "x" + std::to_string(x) + "y" + std::to_string(y) + ":" +
              std::to_string(fbgen_type_of_kind(packed_tile(info, x, y) & 0xF)) + " ";
    }
  }
  return text;
}

struct SampleImage {
  std::string path;
  std::string part;
  PB::OPTIONS options;
  bool has_options = false;
};

// The bundled sample images with their part name and options.
std::vector<SampleImage> sample_images() {
  std::vector<SampleImage> samples;
  const std::string folder = gen_get_installation_root() + "/samples/";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".sof") continue;
    SampleImage sample;
    sample.path = entry.path().string();
    POF_IIO_FACTORY* io = pof_get_io_factory();
    std::unique_ptr<POF_ISECTORS> sectors(io->create_sectors(nullptr));
    KFZ_ZIFSTREAM in(sample.path, KFZ_MODE_IN | KFZ_MODE_BINARY, nullptr, 16);
    std::unique_ptr<POF_ITRANSPORT> transport(pof_get_transport_factory()->create_input_transport(in));
    EXPECT_TRUE(io->read_sof(transport.get(), sectors.get(), 0)) << sample.path << ": " << io->get_last_error();
    sample.part = sectors->get_device_name();
    const POF_IVSECTION_LIST& vsections = sectors->get_vsections();
    for (uint32_t i = 0; i < vsections.get_count(); ++i) {
      const POF_IVSECTION* vsection = vsections.get_vsection(i);
      if (vsection->get_name() != "OPTIONS") continue;
      EXPECT_TRUE(sample.options.ParseFromString(vsection->get_data())) << sample.path;
      sample.has_options = true;
    }
    samples.push_back(std::move(sample));
  }
  EXPECT_EQ(samples.size(), 3u);
  return samples;
}

// ---------------------------------------------------------------------------
// Die grids.

TEST_F(BundledDataTest, DatabaseAndPcfPackTheSameTilesOnEveryDevice) {
  for (const devdb::Device& device : bundled_devices()) {
    SCOPED_TRACE(device.name());
    const std::vector<uint32_t> tiles = VELMAR_DATABASE::get_pcf_die_grid(device.pcf(), 54);
    if (device.family() == "cinderpeak") {
      // The family runs without a die grid.
      EXPECT_TRUE(tiles.empty());
      continue;
    }
    ASSERT_GT(tiles.size(), 2u);
    EXPECT_TRUE(tiles[0] * tiles[1] >= 1 && tiles[0] * tiles[1] <= 6);
    const std::vector<std::string> parts = part_names_of(device);
    ASSERT_FALSE(parts.empty());
    for (const std::string& part : parts) {
      SCOPED_TRACE(part);
      VELMAR_BRASKEL_DIE_INFO from_database;
      VELMAR_BRASKEL_DIE_INFO from_pcf;
      // The database alone; then, without a reader, the fall-back to the PCF.
      ASSERT_EQ(VELMAR_COMMON_DEV::retry_to_get_die_info(nullptr, device.pcf(), tiles, &from_database, 0x0021, part),
                2u);
      ASSERT_EQ(VELMAR_COMMON_DEV::retry_to_get_die_info(nullptr, device.pcf(), tiles, &from_pcf, 0x0011, part), 4u);
      EXPECT_EQ(packed_generator_types(from_pcf), packed_generator_types(from_database));
    }
  }
}

TEST_F(BundledDataTest, SampleImagesGiveTheDieGridOfTheirPart) {
  for (const SampleImage& sample : sample_images()) {
    SCOPED_TRACE(sample.path);
    std::string device_pcf;
    std::string family;
    VELMAR_COMMON_DEV::get_device_pcfs(sample.part, device_pcf, family);
    ASSERT_FALSE(device_pcf.empty()) << sample.part;
    // Every run reads the part flags of its image.
    VELMAR_SOF_BASIC_INFO basic;
    VELMAR_COMMON_DEV::get_dev_part_info(sample.part, basic.family_variant);
    if (family == "cinderpeak") continue;

    // The design's grid (options, image data, database) and the part's grid
    // (database first) as the family assembler makes them: no tile conflicts,
    // the same UIB dies.
    velmar_test::SofReaderDouble reader(sample.part);
    reader.options = sample.options;
    reader.has_options = sample.has_options;
    VELMAR_BRASKEL_DIE_INFO design;
    VELMAR_BRASKEL_DIE_INFO part;
    VELMAR_COMMON_DEV::retry_to_get_die_info(&reader, device_pcf, VELMAR_DATABASE::get_pcf_die_grid(device_pcf, 54),
                                             &design, 0x2103, "");
    EXPECT_EQ(VELMAR_COMMON_DEV::retry_to_get_die_info(
                  &reader, device_pcf, VELMAR_DATABASE::get_pcf_die_grid(device_pcf, 54), &part, 0x1023, ""),
              2u);
    design.check_same(part);
    for (uint32_t x = 0; x < design.MAX_TASKEL_X; ++x) {
      for (uint32_t y = 0; y < design.MAX_TASKEL_Y; ++y) {
        const VELMAR_TASKEL_DIE_INFO& a = design.taskel_die[x][y];
        const VELMAR_TASKEL_DIE_INFO& b = part.taskel_die[x][y];
        if (a.mask == 0 && b.mask == 0) continue;
        EXPECT_EQ(a.get_compat_id(), b.get_compat_id()) << "x" << x << "y" << y;
      }
    }
    for (uint32_t x = 0; x < design.MAX_UIB_X; ++x) {
      for (uint32_t y = 0; y < design.MAX_UIB_Y; ++y) {
        EXPECT_EQ(std::memcmp(&design.uib_die[x][y], &part.uib_die[x][y], sizeof(VELMAR_UIB_DIE_INFO)), 0);
      }
    }
    EXPECT_EQ(std::memcmp(design.compatible_id_value, part.compatible_id_value, 12), 0);
  }
}

TEST_F(BundledDataTest, HbmFlagsFollowThePartsUibDies) {
  auto db = devdb::get();
  for (const devdb::Part& part : db->data().part()) {
    SCOPED_TRACE(part.name());
    VELMAR_SOF_BASIC_INFO basic;
    VELMAR_COMMON_DEV::get_dev_part_info(part.name(), basic.family_variant);
    VELMAR_BRASKEL_DIE_INFO info;
    VELMAR_COMMON_DEV::get_uib_die_info(part.name(), &info);
    std::set<std::string> kinds;  // "HBM0", "HBM1" (by revision), "ASIC"
    for (uint32_t x = 0; x < 2; ++x) {
      for (uint32_t y = 0; y < 2; ++y) {
        const VELMAR_UIB_DIE_INFO& die = info.uib_die[x][y];
        if (die.type == 1) kinds.insert("HBM" + std::to_string(die.revision));
        if (die.type == 2) kinds.insert("ASIC");
      }
    }
    const std::set<std::string> flags(basic.family_variant.begin(), basic.family_variant.end());
    EXPECT_EQ(flags.count("BK4_PART_HAS_UIB_HBM_REVA"), kinds.count("HBM0"));
    EXPECT_EQ(flags.count("BK4_PART_HAS_UIB_HBM_REVB"), kinds.count("HBM1"));
    EXPECT_EQ(flags.count("PART_HAS_UIB_ASIC"), kinds.count("ASIC"));
  }
}

// ---------------------------------------------------------------------------
// JTAG ids.

TEST_F(BundledDataTest, JtagIdsAgreeInTheDatabaseThePartsListAndTheUpdaterTable) {
  auto db = devdb::get();
  for (const devdb::Device& device : bundled_devices()) {
    SCOPED_TRACE(device.name());
    uint32_t id = 0, mask = 0, base_id = 0, base_mask = 0;
    VELMAR_COMMON_DEV::get_jtag_info(device.name(), device.pcf(), id, mask, base_id, base_mask);
    EXPECT_EQ(id, device.jtag_id());
    EXPECT_EQ(mask, device.jtag_mask());
    const devdb::Device* base = device.has_base_device() ? db->find_device(device.base_device()) : &device;
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base_id, base->jtag_id());
    for (const std::string& part : part_names_of(device)) {
      VELMAR_COMMON_DEV::get_part_jtag_info(part, device.pcf(), id, mask);
      EXPECT_EQ(id, device.jtag_id()) << part;
      EXPECT_EQ(mask, device.jtag_mask()) << part;
    }

    // The firmware-updater table has no rows for cinderpeak.
    if (device.family() == "cinderpeak") continue;
    // The analyser names the device of an id with the table's own masks; the
    // row that answers is the device's own, or (bk6 under bk6_4) one whose
    // id the device's id passes under the row's mask.
    const std::string row =
        VELMAR_COMMON_FIRMWARE::get_device(device.family(), device.jtag_id(), 0, true, false);
    const uint32_t row_id = VELMAR_COMMON_FIRMWARE::get_jtagid(device.family(), row);
    if (row == device.pcf()) {
      EXPECT_EQ(row_id, device.jtag_id());
    } else {
      EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_device(device.family(), row_id, 0, true, false), row);
    }
  }
}

// ---------------------------------------------------------------------------
// Firmware of the sample archives.

TEST_F(BundledDataTest, EveryFirmwareOfTheArchivesIsNamedAndNamesItsDevice) {
  cfg_remove_value("VELMAR_DB_DECODE_KEY");  // the installation's own
  auto db = devdb::get();
  std::set<std::string> devices_with_firmware;
  for (const char* folder : {"/programmer/firmware/", "/unshipped/firmware/"}) {
    for (const auto& entry : std::filesystem::directory_iterator(gen_get_installation_root() + folder)) {
      if (entry.path().extension() != ".zip") continue;
      std::vector<ZUL_COMMON_ZIP_FILE*> files;
      ASSERT_EQ(ZUL_COMMON_ZIP::get_files(entry.path().string(), files), "") << entry.path();
      for (const ZUL_COMMON_ZIP_FILE* file : files) {
        if (ZUL_COMMON::match_extension(file->name, {".fw"}) == 0) continue;
        SCOPED_TRACE(entry.path().string() + ": " + file->name);
        bytes::reader fw(file->data, file->size);
        // The name comment (its offset in word 1): a tag word, a length
        // word, then "<label>" and the 64-digit name hash.
        const std::optional<uint32_t> comment_offset = fw.u32_at(4);
        ASSERT_TRUE(comment_offset.has_value());
        bytes::reader comment;
        ASSERT_TRUE(fw.slice(*comment_offset, fw.size() - *comment_offset, comment));
        ASSERT_EQ(comment.u32_at(0), std::optional<uint32_t>(15u));
        ASSERT_TRUE(comment.skip(8));
        const std::string text(reinterpret_cast<const char*>(comment.current()),
                               strnlen(reinterpret_cast<const char*>(comment.current()), comment.remaining()));
        ASSERT_EQ(text.size(), 73u);
        EXPECT_NE(VELMAR_COMMON_FIRMWARE::get_firmware_from_hashname(text.substr(9)), "Unknown Firmware");

        // The manifest block at the end names the device and its id.
        bytes::reader mfst;
        ASSERT_TRUE(fw.slice(fw.size() - 4096, 4096, mfst));
        ASSERT_TRUE(mfst.skip(8));
        const std::optional<uint32_t> length = mfst.u32();
        ASSERT_TRUE(length.has_value());
        const uint8_t* manifest = nullptr;
        ASSERT_TRUE(mfst.take(*length, manifest));
        const std::string lines(reinterpret_cast<const char*>(manifest), *length);
        const size_t pcf_at = lines.find("PCFNAME=");
        const size_t jtag_at = lines.find("JTAGID=");
        ASSERT_TRUE(pcf_at != std::string::npos && jtag_at != std::string::npos) << lines;
        const std::string pcf = lines.substr(pcf_at + 8, lines.find('\n', pcf_at) - pcf_at - 8);
        const devdb::Device* device = db->device_by_pcf(pcf);
        ASSERT_NE(device, nullptr) << pcf;
        devices_with_firmware.insert(pcf);
        EXPECT_EQ(std::stoul(lines.substr(jtag_at + 7), nullptr, 16), device->jtag_id());
        if (device->family() != "cinderpeak") {
          // BK6 falls under the updater table's bk6_4 row.
          EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_device(device->family(), device->jtag_id(), 0, true, false),
                    pcf == "bk6" ? std::string("bk6_4") : pcf);
        }
      }
      ZUL_COMMON_ZIP::delete_files(files);
    }
  }
  // Every sample image's device has its firmware.
  EXPECT_EQ(devices_with_firmware, (std::set<std::string>{"bk4", "bk6", "cp1", "hd1"}));
}

// ---------------------------------------------------------------------------
// Sector database.

TEST_F(BundledDataTest, EverySectorResolvesAndEveryCntHasItsNamesAndDirections) {
  for (const devdb::Device& device : bundled_devices()) {
    SCOPED_TRACE(device.name());
    auto database = velmar_test::make_database(device.family(), device.pcf());
    VELMAR_DATABASE& db = *database;
    ASSERT_GT(db.get_sector_info_size(), 0u);
    VELMAR_DATABASE names(device.family(), device.pcf(), "");
    const bool has_tiles = device.family() != "cinderpeak";
    if (has_tiles) {
      // The family assembler's die grid, behind the AIB sectors.
      VELMAR_COMMON_DEV::retry_to_get_die_info(nullptr, device.pcf(),
                                               VELMAR_DATABASE::get_pcf_die_grid(device.pcf(), 54),
                                               &db.get_braskel_die_info(), 0x0021, part_names_of(device).front());
    }
    for (const VELMAR_CNT_SECTOR_INFO* layout : db.get_cnt_sector_info_list()) {
      const VELMAR_CNT_INFO& cnt = *layout->cnt_info;
      SCOPED_TRACE(cnt.name);
      const ZUL_COMMON_XML_ENUM type = VELMAR_COMMON::get_string_xml_enum(cnt.name);
      for (uint16_t y = 0; y < layout->max_y; ++y) {
        for (uint16_t x = 0; x < layout->max_x; ++x) {
          const VELMAR_SECTOR_INFO& sector = layout->sectors[y * layout->max_x + x];
          EXPECT_EQ(names.get_cnt_type_name(cnt.name, sector.sector_type), sector.type_name);
          if (sector.dir > 1) continue;  // the SDM's place
          XY by_xy{};
          by_xy.type = type;
          by_xy.x = x;
          by_xy.y = y;
          EXPECT_EQ(db.get_xy_address_info(true, &by_xy, ""), cnt.name);
          EXPECT_EQ(by_xy.linear_index, sector.linear_index);
          XY by_cnoc{};
          by_cnoc.cnoc_x = sector.cnoc_x;
          by_cnoc.cnoc_y = sector.cnoc_y;
          EXPECT_EQ(db.get_xy_address_info(false, &by_cnoc, cnt.name), cnt.name);
          EXPECT_EQ(by_cnoc.linear_index, sector.linear_index) << "CNOC address shared with another sector";
          for (const std::string& data : cnt.data) {
            EXPECT_FALSE(VELMAR_DATABASE::convert_cnt_data_name_to_sof_data_name(device.family(), cnt.name, data,
                                                                                by_xy)
                             .empty());
          }
        }
      }
      const uint32_t mask = db.get_cnt_direction_mask(cnt.name, false, false);
      EXPECT_TRUE(mask >= 1 && mask <= 3) << mask;
      for (const std::string& data : cnt.data) {
        std::vector<uint32_t>* lists[4] = {};
        uint32_t type_count = 0;
        db.get_data_direction_list(data, lists[0], lists[1], lists[2], lists[3], type_count, false, false, true, {});
        size_t listed = 0;
        for (std::vector<uint32_t>* list : lists) {
          for (uint32_t t = 0; t < type_count; ++t) listed += list[t].size();
          VELMAR_RELEASE_ARRAY(list);
        }
        EXPECT_GT(listed, 0u) << data;
      }
      if (cnt.name == "AIB" && has_tiles) {
        const size_t usable = db.get_aib_sector_list(1).size();
        EXPECT_EQ(usable + db.get_aib_sector_list(0).size(), static_cast<size_t>(layout->max_x) * layout->max_y);
      }
    }
  }
}

}  // namespace
