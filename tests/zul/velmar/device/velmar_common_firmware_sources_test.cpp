// Tests of the firmware unit: source resolution and official archives, the
// archive cache, the compatibility check, manifests, the device table and
// firmware names, and the bundled sample firmware.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "awkward_files_test_support.h"
#include "velmar/device/velmar_common_firmware.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "wux_gen.h"
#include "wux_mem.h"

namespace {

using velmar_test::internal_error_of;

// Reads the whole file as raw bytes, zero bytes included. A file that cannot be opened reads as an
// empty string.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string sha256_hex(const std::string& text) {
  // The digest comes back as a new[] array of 32 bytes that this function releases. The hex text
  // it produces is the form the hash-name lookup accepts.
  uint8_t* digest = ZUL_COMMON::get_block_sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::string hex = ZUL_COMMON::convert_byte_array_to_standard_hex_string(digest, 32, true);
  delete[] digest;
  return hex;
}

// A temporary installation (programmer/ and unshipped/ below temp_dir()),
// no FIRMWARE_DEST_ROOT, and a decoding key of its own.
class FirmwareTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    // The caller's FIRMWARE_DEST_ROOT is saved and then unset, so official archives are searched
    // in the temporary installation's programmer/ and unshipped/ folders and not in a real
    // destination.
    const char* dest = std::getenv("FIRMWARE_DEST_ROOT");
    if (dest != nullptr) m_saved_dest_root = dest;
    unsetenv("FIRMWARE_DEST_ROOT");
    gen_set_installation_root(temp_dir());
    // write_hash_list encodes with this same key, so the compatibility check can decode the list
    // it reads.
    cfg_set_value("VELMAR_DB_DECODE_KEY", kKey);
  }
  void TearDown() override {
    // Held archive entries are freed before the environment is restored. That way no entry read in
    // this test reaches the next one.
    release_maps();
    if (m_saved_dest_root.empty()) {
      unsetenv("FIRMWARE_DEST_ROOT");
    } else {
      setenv("FIRMWARE_DEST_ROOT", m_saved_dest_root.c_str(), 1);
    }
    VelmarTest::TearDown();
  }

  // Writes a zip archive below temp_dir() and returns its path.
  std::string make_zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string path = temp_dir() + name;
    // Parent folders are created first, so an archive can be placed under folders that do not
    // exist yet. An empty result from write_files means success.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_EQ(ZUL_COMMON_ZIP::write_files(path, entries), "");
    return path;
  }
  // Production archives are expected under programmer/firmware, and every other type under
  // unshipped/firmware.
  std::string prod(const std::string& name) { return temp_dir() + "programmer/firmware/" + name; }
  std::string unshipped(const std::string& name) { return temp_dir() + "unshipped/firmware/" + name; }
  // The family assembler's four archive entries.
  velmar::firmware_files_maps& maps() {
    // The entries are built on first use. Each one points at m_files[key], and std::map nodes stay
    // put when other keys are added, so those pointers stay valid until release_maps clears both
    // maps.
    if (m_maps.empty()) {
      const char* keys[][2] = {{"PROD", "Production"}, {"TEST", "Test"}, {"SECURE", "Secure Test"},
                               {"DEBUG", "Production Debug"}};
      for (auto& k : keys) m_maps[k[0]] = VELMAR_FW_FILES_MAP{k[1], &m_files[k[0]]};
    }
    return m_maps;
  }
  void release_maps() {
    // Every entry read from an archive is freed and both maps are emptied. The next maps() call
    // then starts with empty file lists, so the next lookup reads the archive again.
    for (auto& entry : m_files) ZUL_COMMON_ZIP::delete_files(entry.second);
    m_maps.clear();
    m_files.clear();
  }
  void write_hash_list(const std::string& plain) {
    // The file is written encoded with kKey at the path the compatibility check reads its external
    // list from.
    write_file("unshipped/velmar_db/datastructure_hashes.txt", ZUL_COMMON_SECURITY::encode_data(plain, kKey));
  }

  static constexpr const char* kKey = "TESTKEYABC";
  std::string m_saved_dest_root;
  std::map<std::string, std::vector<ZUL_COMMON_ZIP_FILE*>> m_files;
  velmar::firmware_files_maps m_maps;
};

// ---------------------------------------------------------------------------
// Sources.

TEST_F(FirmwareTest, CmfSourceEmptyZipAndOfficial) {
  testing::internal::CaptureStdout();
  // An empty source gives an empty result and prints nothing, even with printing asked for.
  EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_cmf_firmware_source("", "bk5", "braskel", true), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // A ".zip" source is taken unchanged, existing or not, and printed in every mode.
  testing::internal::CaptureStdout();
  EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_cmf_firmware_source("/no/such/fw.ZIP", "", "nofamily", true),
            "/no/such/fw.ZIP");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CMF Firmware source: /no/such/fw.ZIP\n");

  // "test" names the official TEST archive. For braskel the candidate found here is
  // grellan10_test.zip, the only one present.
  std::string test_zip = make_zip("unshipped/firmware/grellan10_test.zip", {{"a", "1"}});
  testing::internal::CaptureStdout();
  // With the last argument false, a resolved source is not printed.
  EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_cmf_firmware_source("test", "bk5", "braskel", false), test_zip);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(FirmwareTest, CmfSourceFolderTriesFourNamesInOrder) {
  const std::string folder = temp_dir() + "share/";
  const std::vector<std::string> names = {"braskel_bk5.zip", "grellan10_bk5.zip", "braskel.zip", "grellan10.zip"};
  // If none of the four archives exist, the result is empty and no error is raised.
  EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_cmf_firmware_source(folder, "bk5", "braskel", true), "");
  // With candidates i..3 present, candidate i wins.
  for (int i = 3; i >= 0; --i) {
    make_zip("share/" + names[i], {{"a", "1"}});
    EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_cmf_firmware_source(folder, "bk5", "braskel", false), folder + names[i]);
  }
  // Without a device only the last two names are tried.
  std::filesystem::remove(folder + "braskel.zip");
  std::filesystem::remove(folder + "grellan10.zip");
  // Both family-only names are gone. With no device, the device names that are still present are
  // not tried, so nothing is found.
  EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_cmf_firmware_source(folder, "", "braskel", false), "");
  // No separator is inserted: the prefix and the name run together.
  make_zip("sharebraskel.zip", {{"a", "1"}});
  EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_cmf_firmware_source(temp_dir() + "share", "", "braskel", false),
            temp_dir() + "sharebraskel.zip");
  // A family without an archive word fails even when its own archive exists.
  make_zip("share/fooly.zip", {{"a", "1"}});
  // The family's archive word is looked up before any file is checked, so fooly.zip is never
  // considered.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_FIRMWARE::get_cmf_firmware_source(folder, "", "fooly", false); }),
            "iter != M_FIRMWARE_ZIP_MAP.end()");
}

TEST_F(FirmwareTest, CmfSourceReleaseShareForm) {
  struct Case {
    const char* source;
    const char* error;  // empty: treated as a folder prefix or a share without archives
  } cases[] = {
      {"site=sc,type=pro,version=24.1,build=current", ""},
      {"site=xx,type=pro,version=24.1,build=100", "Unsupported release share site xx"},
      {"site=sc,type=PRO,version=24.1,build=100", "Unsupported release share type PRO"},
      {"site=xx, type=pro , version=24.1,build=100", "Unsupported release share site xx"},
      // Not the four-part form: a plain folder prefix.
      {"site=xx,type=pro,version=24.1", ""},
      {"type=pro,site=xx,version=24.1,build=100", ""},
      {"site=xx,type=,version=24.1,build=100", ""},
      {"site=xx,type=pro,version=24.1,build=100,extra=1", ""},
  };
  // Only the four parts site, type, version and build, in that order and each with a value, form a
  // release share. Spaces around the fields are tolerated, and site and type are compared exactly,
  // so PRO is refused. Any other shape falls back to a folder prefix, which finds nothing here.
  for (const auto& c : cases) {
    std::string result;
    EXPECT_EQ(internal_error_of([&] {
                result = VELMAR_COMMON_FIRMWARE::get_cmf_firmware_source(c.source, "bk5", "braskel", false);
              }),
              c.error)
        << c.source;
    // In the error rows the assignment never runs, so the result stays empty in every row.
    EXPECT_EQ(result, "") << c.source;
  }
  // Site pg puts the version before the build and site ka puts the build before the version, as
  // the expected folders show.
  EXPECT_EQ(velmar::get_release_share_firmware_folder("pg", "std", "24.1", "117"),
            "/net/fwrel-pg/releases/std/24.1/117/firmware/");
  EXPECT_EQ(velmar::get_release_share_firmware_folder("pg", "std", "24.1", "current"),
            "/net/fwrel-pg/releases/std/24.1/current/firmware/");
  EXPECT_EQ(velmar::get_release_share_firmware_folder("ka", "lite", "24.1", "current"),
            "/net/fwrel-ka/releases/lite/current/24.1/firmware/");
}

TEST_F(FirmwareTest, OfficialZipCandidatesInOrder) {
  // Type TEST, device BK5, family Braskel.
  const std::vector<std::string> names = {"braskel_bk5_test.zip", "grellan10_test.zip", "braskel_test.zip"};
  // When no candidate exists, the error names the last one tried.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_FIRMWARE::get_official_firmware_zip_path("TEST", "BK5", "Braskel"); }),
            "Firmware zip " + unshipped("braskel_test.zip") + " does not exist");
  // Same order test as for folders, with three candidates: device, archive word, then family.
  for (int i = 2; i >= 0; --i) {
    make_zip("unshipped/firmware/" + names[i], {{"a", "1"}});
    EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_official_firmware_zip_path("TEST", "BK5", "Braskel"), unshipped(names[i]));
    // The type is compared ignoring case.
    EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_official_firmware_zip_path("test", "BK5", "Braskel"), unshipped(names[i]));
  }
  // An empty device starts at the archive word.
  EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_official_firmware_zip_path("Test", "", "braskel"),
            unshipped("grellan10_test.zip"));

  // For herondale the archive word is veloran. A PROD archive sits under programmer/firmware with
  // no suffix, while SECURE and DEBUG add their suffixes under unshipped/firmware.
  struct Flavour {
    const char* type;
    std::string expected;
  } flavours[] = {
      {"PROD", prod("veloran.zip")},
      {"SECURE", unshipped("veloran_secure_test.zip")},
      {"DEBUG", unshipped("veloran_production_debug.zip")},
  };
  for (const auto& f : flavours) {
    // make_zip adds temp_dir() itself, so the expected path is passed without it.
    make_zip(f.expected.substr(temp_dir().size()), {{"a", "1"}});
    EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_official_firmware_zip_path(f.type, "hd1", "herondale"), f.expected);
  }
  // An unknown type fails before any file is looked for.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_FIRMWARE::get_official_firmware_zip_path("BETA", "", "braskel"); }),
            "Unsupported official firmware zip type");
}

TEST_F(FirmwareTest, OfficialZipBelowFirmwareDestRoot) {
  const std::string root = temp_dir() + "dest";
  setenv("FIRMWARE_DEST_ROOT", root.c_str(), 1);
  make_zip("dest/cinderpeak.zip", {{"a", "1"}});
  make_zip("dest/not_shipped/cinderpeak_test.zip", {{"a", "1"}});
  // This archive is outside the destination root. With FIRMWARE_DEST_ROOT set, SECURE is looked
  // for only under root/not_shipped, so the error names that path.
  make_zip("programmer/firmware/cinderpeak_secure_test.zip", {{"a", "1"}});
  // Under the destination root, PROD archives sit directly in it and other types in not_shipped.
  EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_official_firmware_zip_path("PROD", "cp1", "cinderpeak"),
            root + "/cinderpeak.zip");
  EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_official_firmware_zip_path("TEST", "cp1", "cinderpeak"),
            root + "/not_shipped/cinderpeak_test.zip");
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_FIRMWARE::get_official_firmware_zip_path("SECURE", "", "cinderpeak"); }),
            "Firmware zip " + root + "/not_shipped/cinderpeak_secure_test.zip does not exist");
  // An empty value counts as unset.
  setenv("FIRMWARE_DEST_ROOT", "", 1);
  make_zip("unshipped/firmware/cinderpeak_secure_test.zip", {{"a", "1"}});
  EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_official_firmware_zip_path("SECURE", "cp1", "cinderpeak"),
            unshipped("cinderpeak_secure_test.zip"));
}

// ---------------------------------------------------------------------------
// Archive entries.

TEST_F(FirmwareTest, ZipFirmwareReadsAnOfficialArchiveOnce) {
  // Memory tracking lets get_mem_ptr_count report how many returned buffers are still live.
  VELMAR_SETTING_MGR::set_memory_track(true);
  std::string path = make_zip("programmer/firmware/grellan10.zip",
                              {{"bk5/SHA_384/main.cmf", "CMF-IMAGE"}, {"bk5/SHA_384/lsm.fw", "FW"}});
  // The 99 is there to show that the call overwrites size with the entry's length.
  uint32_t size = 99;
  uint8_t* data = VELMAR_COMMON_FIRMWARE::get_zip_firmware(maps(), "bk5", "braskel", "PROD", "bk5/SHA_384/main.cmf", size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 9u);
  // Ten bytes are compared for a nine-byte entry. The returned buffer holds a zero byte just past
  // the data.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 10), std::string("CMF-IMAGE\0", 10));
  // One live allocation means the returned buffer is the only one tracked.
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 1u);
  VELMAR_RELEASE_ARRAY(data);
  // Reading one name keeps every entry of the official archive in the PROD map's file list.
  ASSERT_EQ(maps()["PROD"].files->size(), 2u);

  // The archive is not read again: the kept entries serve later calls.
  std::filesystem::remove(path);
  data = VELMAR_COMMON_FIRMWARE::get_zip_firmware(maps(), "bk5", "braskel", "PROD", "bk5/SHA_384/lsm.fw", size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size + 1), std::string("FW\0", 3));
  VELMAR_RELEASE_ARRAY(data);
  // A name the archive does not hold.
  size = 5;
  // Entry names are compared exactly, so "LSM.fw" does not match. For an official archive a
  // missing name gives null and a size of 0, not an error.
  EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_zip_firmware(maps(), "bk5", "braskel", "PROD", "bk5/SHA_384/LSM.fw", size),
            nullptr);
  EXPECT_EQ(size, 0u);
  // Both returned buffers have been released. The entries still kept in the map do not count here.
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
}

TEST_F(FirmwareTest, ZipFirmwareFromACustomisedArchiveIsReadEveryTime) {
  // A path given as the key is a custom archive. It is not kept, so rewriting the file changes
  // what the next call returns.
  std::string path = make_zip("custom/fw.zip", {{"x/main.cmf", "one"}});
  uint32_t size = 0;
  uint8_t* data = VELMAR_COMMON_FIRMWARE::get_zip_firmware(maps(), "", "braskel", path, "x/main.cmf", size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "one");
  VELMAR_RELEASE_ARRAY(data);
  make_zip("custom/fw.zip", {{"x/main.cmf", "second"}});
  data = VELMAR_COMMON_FIRMWARE::get_zip_firmware(maps(), "", "braskel", path, "x/main.cmf", size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size + 1), std::string("second\0", 7));
  VELMAR_RELEASE_ARRAY(data);
  // The custom path never becomes a key of the maps.
  EXPECT_EQ(maps().count(path), 0u);
  // Unlike an official archive, a custom archive that lacks the name raises an error.
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_COMMON_FIRMWARE::get_zip_firmware(maps(), "", "braskel", path, "x/other.cmf", size);
            }),
            "Fail to find x/other.cmf in zip file " + path);
}

TEST_F(FirmwareTest, ZipFirmwareErrors) {
  make_zip("unshipped/firmware/grellan10_test.zip", {{"bk5/SHA_256/empty.cmf", ""}});
  make_zip("custom/empty_entry.zip", {{"main.cmf", ""}});
  make_zip("unshipped/firmware/veloran_test.zip", {});
  uint32_t size = 0;
  auto error = [&](const std::string& family, const std::string& key, const std::string& name) {
    return internal_error_of([&] { VELMAR_COMMON_FIRMWARE::get_zip_firmware(maps(), "", family, key, name, size); });
  };
  // An empty entry name is refused before any archive is opened.
  EXPECT_EQ(error("braskel", "PROD", ""), "name.size() > 0");
  // NIGHTLY has no entry in the maps, so there is no file list to fill.
  EXPECT_EQ(error("braskel", "NIGHTLY", "main.cmf"), "fw_files != NULL && fw_files->files->size() > 0");
  // With no device, the PROD candidates for braskel are its archive word and then its family. The
  // error names braskel.zip, the last one tried.
  EXPECT_EQ(error("braskel", "PROD", "main.cmf"),
            "Firmware zip " + prod("braskel.zip") + " does not exist");
  // An empty entry fails a plain check in an official archive, but in a custom archive it gives a
  // message naming the archive and the entry.
  EXPECT_EQ(error("braskel", "TEST", "bk5/SHA_256/empty.cmf"), "file->size != 0 && file->data != NULL");
  EXPECT_EQ(error("braskel", temp_dir() + "custom/empty_entry.zip", "main.cmf"),
            "Firmware main.cmf in zip " + temp_dir() + "custom/empty_entry.zip is empty");
  // An archive without entries is named.
  std::vector<ZUL_COMMON_ZIP_FILE*> files;
  // The empty archive is read through a map of its own, so that map's list can be checked
  // afterwards.
  velmar::firmware_files_maps herondale = {{"TEST", VELMAR_FW_FILES_MAP{"Test", &files}}};
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_COMMON_FIRMWARE::get_zip_firmware(herondale, "hd1", "herondale", "TEST", "main.cmf", size);
            }),
            "Firmware zip " + unshipped("veloran_test.zip") + " holds no file");
  // An archive without entries leaves the file list empty.
  EXPECT_TRUE(files.empty());
}

// The reader records the key, firmware name and extension it was asked for, then returns null with
// size 4096. This shows what get_firmware passed to it and that size comes from the reader.
uint8_t* record_read(std::string key, std::string firmware_name, std::string extension, uint32_t& size, void* context) {
  auto* calls = static_cast<std::vector<std::string>*>(context);
  calls->push_back(key + "|" + firmware_name + "|" + extension);
  size = 4096;
  return nullptr;
}

TEST_F(FirmwareTest, GetFirmwareAnnouncesAndCallsTheReader) {
  std::vector<std::string> calls;
  uint32_t size = 7;
  // With source SOF, the call returns null and zero size without calling the reader at all.
  EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_firmware(maps(), "Firmware", "SOF", "lsm", record_read, size, 0, &calls),
            nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(calls.empty());

  // Announcements are recorded only in standalone mode. The info offset of 2 is added to each
  // call's own offset.
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  VELMAR_SETTING_MGR::set_info_offset(2);
  // Offset 1 with info offset 2 gives indentation 3 and offset 0 gives 2, while 0xFFFFFFFF gives 0
  // rather than a wrapped sum. A path key is announced as a customised archive with the path in
  // parentheses.
  VELMAR_COMMON_FIRMWARE::get_firmware(maps(), "Firmware", "PROD", "lsm", record_read, size, 1, &calls);
  VELMAR_COMMON_FIRMWARE::get_firmware(maps(), "CMF", "/x/fw.zip", "main", record_read, size, 0xFFFFFFFF, &calls);
  VELMAR_COMMON_FIRMWARE::get_firmware(maps(), "cmf", "DEBUG", "main", record_read, size, 0, &calls);
  VELMAR_SETTING_MGR::set_standalone_exe(false);
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(calls, (std::vector<std::string>{"PROD|lsm|.fw", "/x/fw.zip|main|.cmf", "DEBUG|main|.fw"}));
  const auto& records = capture().records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].text, "Production Firmware ZIP: lsm");
  EXPECT_EQ(records[0].indentation, 3u);
  EXPECT_EQ(records[1].text, "Customized CMF ZIP (/x/fw.zip): main");
  EXPECT_EQ(records[1].indentation, 0u);
  EXPECT_EQ(records[2].text, "Production Debug cmf ZIP: main");
  EXPECT_EQ(records[2].indentation, 2u);

  // Only CMF or Firmware is accepted as the keyword, and a null reader is refused.
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_COMMON_FIRMWARE::get_firmware(maps(), "ROM", "PROD", "x", record_read, size, 0, &calls);
            }),
            "ZUL_COMMON::compare_strings(keyword, { \"CMF\", \"Firmware\" })");
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_COMMON_FIRMWARE::get_firmware(maps(), "CMF", "PROD", "x", nullptr, size, 0, &calls);
            }),
            "caller_get_firmware != NULL");
}

// ---------------------------------------------------------------------------
// Compatibility.

TEST_F(FirmwareTest, HashCheckEntryText) {
  // Each hash is printed as 0x with eight hex digits, or sixteen when the value needs 64 bits, so
  // 0x1 becomes 0x00000001. One or two hashes are allowed.
  EXPECT_EQ(VELMAR_FW_HASH_CHECK_ENTRY({0x03E8C099}, VELMAR_FW_EXPIRES, "a").hash_string, "{ 0x03E8C099 }");
  EXPECT_EQ(VELMAR_FW_HASH_CHECK_ENTRY({0x1, 0x123456789ABCDEF0ull}, VELMAR_ALLOWS_FW, "b").hash_string,
            "{ 0x00000001, 0x123456789ABCDEF0 }");
  EXPECT_EQ(internal_error_of([] { VELMAR_FW_HASH_CHECK_ENTRY({}, VELMAR_ALLOWS_FW, "c"); }),
            "hashes.size() >= 1 && hashes.size() <= 2");
  EXPECT_EQ(internal_error_of([] { VELMAR_FW_HASH_CHECK_ENTRY({1, 2, 3}, VELMAR_ALLOWS_FW, "c"); }),
            "hashes.size() >= 1 && hashes.size() <= 2");
}

TEST_F(FirmwareTest, CompatibilityResults) {
  const std::string bk_latest = "{ 0xFC1A6CE1 } [Update for bitstream mod prevention and RSU enhancement]";
  const std::string cp_special =
      "This special support of datastructure hash for family cinderpeak device cp1, all datastructure hash will be "
      "passing for now, until developer figure the appropriate way to get hash database";
  struct Case {
    const char* device;
    const char* family;
    uint32_t hash;
    bool bypass;
    std::string warning;  // empty: silent
    std::string error;    // empty: accepted
  } cases[] = {
      {"", "braskel", 0xFC1A6CE1, false, "", ""},
      {"bk7", "braskel", 0xFC1A6CE1, false, "", ""},
      {"", "braskel", 0x7AAA21D6, false,
       "Current CMF data structure hash (0x7AAA21D6) is older version than latest CMF data structure but still "
       "allowable.\nThis might be transition period. You should update your CMF to latest version with hash " +
           bk_latest,
       ""},
      {"", "braskel", 0x03E8C099, false, "",
       "Current CMF data structure hash (0x03E8C099) is out-dated and you should update your CMF to latest version "
       "with hash " +
           bk_latest},
      {"", "braskel", 0x03E8C099, true,
       "Bypass error. Current CMF data structure hash (0x03E8C099) is out-dated and you should update your CMF to "
       "latest version with hash " +
           bk_latest,
       ""},
      {"", "BRASKEL", 0x12345678, false, "",
       "Current CMF data structure hash (0x12345678) does not match with any database. Expect latest CMF data "
       "structure hash should be " +
           bk_latest},
      {"", "braskel", 0x12345678, true,
       "Bypass error. Current CMF data structure hash (0x12345678) does not match with any database. Expect latest "
       "CMF data structure hash should be " +
           bk_latest,
       ""},
      // The device list of bk5 overrides the family list.
      {"bk5", "braskel", 0x0117D9EB, false, "", ""},
      {"BK5", "braskel", 0x0117D9EB, false, "", ""},
      {"bk5", "braskel", 0xFC1A6CE1, false, "",
       "Current CMF data structure hash (0xFC1A6CE1) does not match with any database. Expect latest CMF data "
       "structure hash should be { 0x0117D9EB } [ZEMB 18.0 B101]"},
      {"hd1", "herondale", 0x15CD440C, false, "", ""},
      {"hd1", "herondale", 0x7FA41792, false,
       "Current CMF data structure hash (0x7FA41792) is older version than latest CMF data structure but still "
       "allowable.\nThis might be transition period. You should update your CMF to latest version with hash "
       "{ 0x15CD440C } [ZEMB 20.4 Release]",
       ""},
      {"hd1", "herondale", 0xF38FC7A0, false, "",
       "Current CMF data structure hash (0xF38FC7A0) is out-dated and you should update your CMF to latest version "
       "with hash { 0x15CD440C } [ZEMB 20.4 Release]"},
      {"cp1", "cinderpeak", 0x00000000, false, cp_special, ""},
      {"cp1", "cinderpeak", 0xDEADBEEF, false, cp_special, ""},
      {"", "grellan10", 0xFC1A6CE1, false, "",
       "Could not find any valid firmware compatible check list for device \"\" and family \"grellan10\""},
      {"bk5", "", 0x0117D9EB, false, "", "!family.empty()"},
  };
  for (const auto& c : cases) {
    std::vector<VELMAR_MSG> messages;
    // Errors are caught so the check's messages can still be inspected. Each warning arrives as a
    // message of type 1.
    std::string error = internal_error_of([&] {
      VELMAR_COMMON_FIRMWARE::check_firmware_compatible(&messages, c.hash, c.bypass, c.device, c.family);
    });
    EXPECT_EQ(error, c.error) << c.family << " " << c.device << " " << std::hex << c.hash;
    if (c.warning.empty()) {
      EXPECT_TRUE(messages.empty()) << c.family << " " << std::hex << c.hash;
    } else {
      ASSERT_EQ(messages.size(), 1u) << c.family << " " << std::hex << c.hash;
      EXPECT_EQ(messages[0].type, 1u);
      EXPECT_EQ(messages[0].text, c.warning);
    }
  }
}

TEST_F(FirmwareTest, ExternalHashListIsReadFromTheLastLine) {
  // The fields are family, hash, author and text. The hash may be hex or decimal (305419896 is
  // 0x12345678). Lines with a bad hash, five fields or no separators are skipped without error.
  write_hash_list(
      "braskel;0x03E8C099;alice;first entry\n"
      "herondale;0x0BADF00D;carol;other family\n"
      "Braskel;0x0C0FFEE0;dave;upper-case family\n"
      "braskel;0x0DDBA110;erin;five;fields\n"
      "braskel;0xZZ;frank;bad hash\n"
      "braskel;305419896;bob;decimal entry\n"
      "braskel;0x03E8C099;grace;later entry\n"
      "not a line at all\n");
  std::vector<VELMAR_MSG> messages;
  // Out-dated version and unknown version, both rescued by the list.
  VELMAR_COMMON_FIRMWARE::check_firmware_compatible(&messages, 0x03E8C099, false, "bk0", "Braskel");
  VELMAR_COMMON_FIRMWARE::check_firmware_compatible(&messages, 0x12345678, false, "", "braskel");
  VELMAR_COMMON_FIRMWARE::check_firmware_compatible(&messages, 0x0BADF00D, false, "hd1", "herondale");
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].text,
            "Current CMF data structure hash (0x03E8C099) match with external database [later entry] added by grace");
  EXPECT_EQ(messages[1].text,
            "Current CMF data structure hash (0x12345678) match with external database [decimal entry] added by bob");
  EXPECT_EQ(messages[2].text,
            "Current CMF data structure hash (0x0BADF00D) match with external database [other family] added by carol");
  // Another family's line, an upper-case family field and a five-field line accept nothing.
  for (uint32_t hash : {0x0BADF00Du, 0x0C0FFEE0u, 0x0DDBA110u}) {
    EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_FIRMWARE::check_firmware_compatible(nullptr, hash, false, "", "braskel"); }),
              MEM_DETAIL::stl_raw_sprintf("Current CMF data structure hash (0x%08X) does not match with any database. "
                                          "Expect latest CMF data structure hash should be { 0xFC1A6CE1 } [Update for "
                                          "bitstream mod prevention and RSU enhancement]",
                                          hash));
  }

  // An undecodable list, and a missing key setting.
  write_file("unshipped/velmar_db/datastructure_hashes.txt", "not encoded\n");
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON_FIRMWARE::check_firmware_compatible(nullptr, 1, false, "", "braskel"); }),
            "!filestring.empty() && fail_reason == 0");
  write_hash_list("braskel;0x1;x;y\n");
  // Without the key setting, the list cannot be decoded and the setting is named.
  cfg_remove_value("VELMAR_DB_DECODE_KEY");
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON_FIRMWARE::check_firmware_compatible(nullptr, 1, false, "", "braskel"); }),
            "Installation setting VELMAR_DB_DECODE_KEY is missing");
}

// ---------------------------------------------------------------------------
// Manifest.

TEST_F(FirmwareTest, MfstBlockByteByByte) {
  // Lengths of 0, 4 and 4084 are tried. A 12-byte header plus 4084 bytes of text exactly fills one
  // 4096-byte block.
  for (size_t length : {size_t{0}, size_t{4}, size_t{4084}}) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text.push_back(i % 64 == 63 ? '\n' : static_cast<char>('a' + i % 26));
    const std::string firmware(8192, '\x5A');
    std::string fw = write_file("fw" + std::to_string(length) + ".fw", firmware);
    VELMAR_COMMON_FIRMWARE::write_out_mfest(fw, text);

    std::string expected = firmware;
    // The block is four zero bytes, then MFST, then the text length as a little-endian 32-bit
    // word, then the text and zero padding up to 4096. For 4084 the length bytes are 0xF4, 0x0F,
    // 0, 0.
    expected += std::string("\0\0\0\0MFST", 8);
    expected.push_back(static_cast<char>(length & 0xFF));
    expected.push_back(static_cast<char>(length >> 8));
    expected += std::string(2, '\0');
    expected += text;
    expected += std::string(4084 - length, '\0');
    EXPECT_EQ(read_bytes(fw), expected) << length;
    // The same text is also written alone to a .mfest file next to the firmware, with the same
    // stem.
    EXPECT_EQ(read_bytes(temp_dir() + "fw" + std::to_string(length) + ".mfest"), text) << length;
  }
  std::string fw = write_file("big.fw", std::string(4096, '\0'));
  // 4085 bytes plus the 12-byte header overflow the block. Neither file changes, and no .mfest is
  // created.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_FIRMWARE::write_out_mfest(fw, std::string(4085, 'x')); }),
            "(mfest_string.size() + 12) <= _4K_SIZE_");
  EXPECT_EQ(read_bytes(fw).size(), 4096u);
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "big.mfest"));
}

TEST_F(FirmwareTest, MfestRewritesTheTextAndAppendsEachTime) {
  std::string fw = write_file("sdm.fw", std::string(4096, '\1'));
  // This older, longer text must be replaced entirely, with nothing left over after the shorter
  // new text.
  write_file("sdm.mfest", "old manifest that is longer\n");
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  VELMAR_COMMON_FIRMWARE::write_out_mfest(fw, "[sdm]\nA=1\n");
  VELMAR_SETTING_MGR::set_standalone_exe(false);
  VELMAR_COMMON_FIRMWARE::write_out_mfest(fw, "[sdm]\nA=2\n");
  EXPECT_EQ(read_bytes(temp_dir() + "sdm.mfest"), "[sdm]\nA=2\n");
  std::string bytes = read_bytes(fw);
  // Each call appends a new block, so two calls grow 4096 bytes to three blocks. Each block holds
  // the text of its own call.
  ASSERT_EQ(bytes.size(), 3u * 4096u);
  EXPECT_EQ(bytes.substr(4096 + 12, 10), "[sdm]\nA=1\n");
  EXPECT_EQ(bytes.substr(8192 + 12, 10), "[sdm]\nA=2\n");
  // Only the call made in standalone mode announces the .mfest file.
  ASSERT_EQ(capture().records().size(), 1u);
  EXPECT_EQ(capture().records()[0].text, "Generating mfest file " + temp_dir() + "sdm.mfest ...");
}

// Found by fuzzing: the manifest file ended at the text's first zero byte
// while the block held the whole text.
TEST_F(FirmwareTest, MfestTextWithZeroBytesIsWrittenWhole) {
  // The length is given, so the zero bytes stay in the text. The two-byte firmware shows the block
  // starts right after the existing bytes, at 2 + 12, with no padding.
  const std::string text("Version=\n\x05\x01\0\0\0Versi\0\0\0" "1 2\n", 26);
  std::string fw = write_file("zero.fw", "FW");
  VELMAR_COMMON_FIRMWARE::write_out_mfest(fw, text);
  EXPECT_EQ(read_bytes(temp_dir() + "zero.mfest"), text);
  EXPECT_EQ(read_bytes(fw).substr(2 + 12, text.size()), text);
}

TEST_F(FirmwareTest, MfestFileIsWrittenBeforeTheFirmwareFileIsOpened) {
  // A firmware path that cannot be opened for appending (a folder): the
  // manifest file already holds the new text when the open fails.
  std::filesystem::create_directories(temp_dir() + "folder.fw");
  write_file("folder.mfest", "old\n");
  std::string fw = temp_dir() + "folder.fw";
  // The firmware path is a folder, so appending fails, but the .mfest file already holds the new
  // text.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_FIRMWARE::write_out_mfest(fw, "[sdm]\nA=3\n"); }),
            "\"" + fw + "\" is a directory");
  EXPECT_EQ(read_bytes(temp_dir() + "folder.mfest"), "[sdm]\nA=3\n");

  // Neither file can be made: the manifest's open fails first.
  std::string missing = temp_dir() + "missing_folder/sdm.fw";
  // The .mfest file is opened first, so its missing folder is the error reported, and nothing is
  // created.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_FIRMWARE::write_out_mfest(missing, "[sdm]\n"); }),
            "the folder of \"" + temp_dir() + "missing_folder/sdm.mfest\" does not exist");
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "missing_folder/sdm.mfest"));

  // A manifest path that cannot be written leaves the firmware file as it was.
  std::string fw2 = write_file("locked.fw", std::string(4096, '\2'));
  std::filesystem::create_directories(temp_dir() + "locked.mfest");
  // If the .mfest cannot be written, the firmware file is never touched and stays at 4096 bytes.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_FIRMWARE::write_out_mfest(fw2, "[sdm]\n"); }),
            "\"" + temp_dir() + "locked.mfest\" is a directory");
  EXPECT_EQ(read_bytes(fw2).size(), 4096u);
}

TEST_F(FirmwareTest, AFailedWriteKeepsBothFilesAsTheyWereAndNamesTheReason) {
  // Past a file-size limit the manifest keeps its old text, and a block that
  // does not fit is cut off the firmware file again.
  const std::string fw = write_file("big.fw", std::string(6000, '\3'));
  const std::string mfest = write_file("big.mfest", "old\n");
  std::string error;
  {
    // While the limit object exists, writes past the given file size fail. A two-byte limit stops
    // even the ten-byte .mfest text, and the old text remains.
    awkward_files::file_size_limit limit(2);
    error = internal_error_of([&] { VELMAR_COMMON_FIRMWARE::write_out_mfest(fw, "[sdm]\nA=4\n"); });
  }
  EXPECT_EQ(error, "cannot write \"" + mfest + "\": File too large");
  EXPECT_EQ(read_bytes(mfest), "old\n");
  {
    // At 8192 bytes the .mfest text fits, but 6000 + 4096 = 10096 does not. The firmware file is
    // cut back to its original 6000 bytes.
    awkward_files::file_size_limit limit(8192);
    error = internal_error_of([&] { VELMAR_COMMON_FIRMWARE::write_out_mfest(fw, "[sdm]\nA=4\n"); });
  }
  EXPECT_EQ(error, "cannot write \"" + fw + "\": File too large");
  EXPECT_EQ(read_bytes(mfest), "[sdm]\nA=4\n");  // written first, as it was before
  EXPECT_EQ(read_bytes(fw), std::string(6000, '\3'));
}

TEST_F(FirmwareTest, OutputFileStreamOpen) {
  std::vantor_ofstream stream;
  stream.open_output_file_stream(temp_dir() + "no/such/folder/x.bin", std::ios_base::binary, 64);
  // A failed open leaves the stream failed. The next open to a valid path still succeeds and
  // clears that state.
  EXPECT_TRUE(stream.fail());
  stream.open_output_file_stream(temp_dir() + "x.bin", std::ios_base::binary, 64);
  EXPECT_TRUE(stream.good());
  stream << "abc";
  // Already open: a second open changes nothing.
  stream.open_output_file_stream(temp_dir() + "y.bin", std::ios_base::binary, 64);
  stream << "def";
  stream.close();
  EXPECT_EQ(read_bytes(temp_dir() + "x.bin"), "abcdef");
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "y.bin"));
}

TEST_F(FirmwareTest, HackMfestString) {
  struct Case {
    std::string text;
    std::string field;
    uint32_t value;
    uint8_t action;
    std::string expected;  // the edited text, or the internal error
  } cases[] = {
      {"[fw]\nKey=1 2 3\nEnd=0\n", "Key=", 9, 1, "[fw]\nKey=1 9 3\nEnd=0\n"},
      {"[fw]\nKey=1 2 3\nEnd=0\n", "Key=", 9, 0x41, "[fw]\nKey=1 9 2 3\nEnd=0\n"},
      {"Key=1 2 3\n", "Key=", 9, 0x40, "Key=9 1 2 3\n"},
      {"Key=1 2 3\n", "Key=", 9, 3, "action_pos < DWORD(values.size())"},
      {"Key=1 2 3\n", "Key=", 9, 0x43, "action_pos < DWORD(values.size())"},
      {"Key=1 2 3\n", "Key=", 9, 0x80, "(action >> 6) == 0 || (action >> 6) == 1"},
      {"Key=1 2 3\n", "=", 9, 0, "field.size() > 1 && field.back() == '='"},
      {"Key=1 2 3\n", "Key", 9, 0, "field.size() > 1 && field.back() == '='"},
      {"Key=1 2 3\n", "Other=", 9, 0, "field_index != STL_STRING::npos"},
      {"Key=1 2 3", "Key=", 9, 0,
       "field_end_index != STL_STRING::npos && field_end_index > field_index && (field_end_index - field_index) > "
       "field_length"},
      {"Key=\nA=1\n", "Key=", 9, 0,
       "field_end_index != STL_STRING::npos && field_end_index > field_index && (field_end_index - field_index) > "
       "field_length"},
      {"Key=  \n", "Key=", 9, 0, "values.size()"},
      // The field is found anywhere in the text, not only at a line start.
      {"FirmwareId=5\nId=3\n", "Id=", 7, 0, "FirmwareId=7\nId=3\n"},
      {"Key=1 2\n", "Key=", 0xFFFFFFFF, 1, "Key=1 -1\n"},
      {"Key=1  2   3\n", "Key=", 4, 1, "Key=1 4 3\n"},
  };
  for (auto& c : cases) {
    std::string text = c.text;
    std::string error =
        internal_error_of([&] { VELMAR_COMMON_FIRMWARE::hack_mfest_string(text, c.field, c.value, c.action); });
    // A passing row compares the edited text, and a failing row compares the error message.
    EXPECT_EQ(error.empty() ? text : error, c.expected) << c.text << " " << int(c.action);
  }
}

// ---------------------------------------------------------------------------
// Device table and firmware names.

TEST_F(FirmwareTest, UpdaterRowsInOrder) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> families = {
      {"braskel", {"bk7", "bk5", "bk5revb", "bk6_4", "bk4", "bk4p", "bk2", "bk1", "bk0", "bk_minichip"}},
      {"herondale", {"hd6", "hd6revb", "hd8", "hd5", "hd1"}},
  };
  for (const auto& [family, devices] : families) {
    for (const auto& device : devices) {
      // Device names are matched ignoring case when looking up an id. With a full mask, the id
      // leads back to the same row.
      uint32_t id = VELMAR_COMMON_FIRMWARE::get_jtagid(family, MEM_DETAIL::stl_toupper(device));
      EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_device(family, id, 0xFFFFFFFF, false, false), device);
      // Each row's own mask finds the row itself first.
      EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_device(family, id, 0, true, false), device);
    }
    // A mask of 0 matches every row, and a mask that two rows pass gives the earlier one.
    EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_device(family, 0x12345678, 0, false, false), devices.front());
    uint32_t last = VELMAR_COMMON_FIRMWARE::get_jtagid(family, devices.back());
    EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_device(family, last, 0x00000FFF, false, false), devices.front());
  }
  // bk5 and bk5revb differ only in the revision nibble, which their masks keep.
  uint32_t bk5 = VELMAR_COMMON_FIRMWARE::get_jtagid("braskel", "bk5");
  EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_device("braskel", bk5 | 0x10000000, 0, true, false), "bk5revb");
  // No row matches this id. With the last argument true the result is an empty name instead of an
  // error, as with herondale below.
  EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_device("braskel", bk5 | 0x20000000, 0, true, true), "");
}

TEST_F(FirmwareTest, UpdaterLookupErrors) {
  // The family is matched exactly, so "Braskel" is not found. cinderpeak has no rows at all.
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON_FIRMWARE::get_device("Braskel", 0, 0, false, true); }),
            "i != M_BITSTREAM_FIRMWARE_UPDATER_DATABASE.end()");
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON_FIRMWARE::get_jtagid("cinderpeak", "cp1"); }),
            "i != M_BITSTREAM_FIRMWARE_UPDATER_DATABASE.end()");
  EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_device("herondale", 0x12345678, 0xFFFFFFFF, true, true), "");
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON_FIRMWARE::get_device("herondale", 0x12345678, 0xFFFFFFFF, true, false); }),
            "Fail to get_device() for JTAGID of 0x12345678");
  // A device from another family's table is not found in braskel's.
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON_FIRMWARE::get_jtagid("braskel", "hd6"); }),
            "Fail to get_jtagid() for device hd6");
}

TEST_F(FirmwareTest, FirmwareNames) {
  const std::string hash = sha256_hex("veloran_taskel_cal.fw");
  // The lookup maps the hex SHA-256 of a firmware file name back to that name. A lower-case copy
  // of the hex, an unlisted hash and an empty string all give "Unknown Firmware".
  EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_firmware_from_hashname(hash), "veloran_taskel_cal.fw");
  EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_firmware_from_hashname(MEM_DETAIL::stl_tolower(hash)), "Unknown Firmware");
  EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_firmware_from_hashname(sha256_hex("nothing.fw")), "Unknown Firmware");
  EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_firmware_from_hashname(""), "Unknown Firmware");
}

// ---------------------------------------------------------------------------
// The bundled installation (the source tree's data/).

class BundledFirmwareTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    // An empty installation root selects the source tree's data/ folder.
    gen_set_installation_root("");
    cfg_remove_value("VELMAR_DB_DECODE_KEY");  // taken from the installation's velmar.ini
  }
};

TEST_F(BundledFirmwareTest, SampleArchivesHoldCompatibleCmfAndNamedFirmware) {
  struct Sample {
    const char* device;
    const char* family;
    const char* word;
  } samples[] = {{"bk4", "braskel", "grellan10"}, {"hd1", "herondale", "veloran"}, {"cp1", "cinderpeak", "cinderpeak"}};
  for (const auto& s : samples) {
    // The maps are keyed by type only. Without this release, the next family's lookups would be
    // served from the previous family's kept entries.
    release_maps();  // one assembler, one family
    for (const char* type : {"PROD", "TEST", "SECURE", "DEBUG"}) {
      for (const char* sha : {"SHA_256", "SHA_384"}) {
        std::string where = std::string(s.device) + " " + type + " " + sha;
        uint32_t size = 0;
        uint8_t* cmf = VELMAR_COMMON_FIRMWARE::get_zip_firmware(maps(), s.device, s.family, type,
                                                                std::string(s.device) + "/" + sha + "/main.cmf", size);
        ASSERT_NE(cmf, nullptr) << where;
        // A CMF image larger than 8192 bytes and a whole number of 4096-byte blocks.
        EXPECT_TRUE(size > 8192 && size % 4096 == 0) << where;
        EXPECT_EQ(get_dword(cmf), 0x62294895u) << where;
        // The low two bits of the dword at 0x428 are 1 in SHA_384 images and 0 in SHA_256 images.
        EXPECT_EQ(get_dword(cmf + 0x428) & 3, std::string(sha) == "SHA_384" ? 1u : 0u) << where;
        std::vector<VELMAR_MSG> messages;
        // The dword at 1060 (0x424) is the image's data structure hash. Only cinderpeak answers
        // with a message: its warning that every hash is accepted.
        VELMAR_COMMON_FIRMWARE::check_firmware_compatible(&messages, get_dword(cmf + 1060), false, s.device, s.family);
        EXPECT_EQ(messages.size(), std::string(s.family) == "cinderpeak" ? 1u : 0u) << where;
        VELMAR_RELEASE_ARRAY(cmf);

        uint8_t* fw = VELMAR_COMMON_FIRMWARE::get_zip_firmware(maps(), s.device, s.family, type,
                                                               std::string(s.device) + "/" + sha + "/lsm.fw", size);
        ASSERT_NE(fw, nullptr) << where;
        ASSERT_TRUE(size >= 2 * 4096 && size % 4096 == 0) << where;
        // FIXED action first, MFST block last, the name comment after the FIXED action.
        EXPECT_EQ(get_dword(fw), 17u) << where;
        const uint8_t* mfst = fw + size - 4096;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(mfst + 4), 4), "MFST") << where;
        // The text is read using the MFST block's layout: its length from offset 8 and its text
        // from offset 12, as write_out_mfest lays them out.
        std::string text(reinterpret_cast<const char*>(mfst + 12), get_dword(mfst + 8));
        EXPECT_NE(text.find("PCFNAME=" + std::string(s.device) + "\n"), std::string::npos) << where;
        // The dword at offset 4 gives where the name comment starts within the firmware.
        const uint8_t* comment = fw + get_dword(fw + 4);
        EXPECT_EQ(get_dword(comment), 15u) << where;
        std::string name_hash(reinterpret_cast<const char*>(comment + 8));
        // The 73 characters hold a nine-character prefix and then the 64 hex digits of a SHA-256,
        // which must name the family's lsm.fw.
        ASSERT_EQ(name_hash.size(), 73u) << where;
        EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_firmware_from_hashname(name_hash.substr(9)),
                  std::string(s.word) + "_lsm.fw")
            << where;
        VELMAR_RELEASE_ARRAY(fw);
      }
    }
  }
}

TEST_F(BundledFirmwareTest, ExternalHashListDecodesWithTheInstallationKey) {
  std::vector<VELMAR_MSG> messages;
  // The bundled list decodes with the key from the installation's velmar.ini, and this hash
  // matches one of its lines.
  VELMAR_COMMON_FIRMWARE::check_firmware_compatible(&messages, 0x2B6E90D4, false, "bk4", "braskel");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text,
            "Current CMF data structure hash (0x2B6E90D4) match with external database [Engineering drop for BK4 "
            "bring-up] added by fw-integration");
}

}  // namespace
