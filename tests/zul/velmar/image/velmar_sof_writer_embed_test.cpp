// Tests of embedding into an existing design image: the packed data list,
// the VELMAR_VERSION and VELMAR records of an embedded bitstream (read back
// through their readers), the BOOTLOADER record, and the re-sealing of a
// closing KEYED_HASH record, whose digest is computed here with OpenSSL.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <sstream>

#include "ptag_builder.h"
#include "velmar/image/velmar_sof_helper.h"
#include "velmar/image/velmar_sof_writer.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "zul_common.h"
#include "zul_npcf.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::kSofType;
using velmar_test::le16;
using velmar_test::le32;
using velmar_test::ptag_container;
using velmar_test::ptag_record;

// The key the tests seal with (set as a host value, over velmar.ini's).
const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Reads the whole file in binary mode, so the bytes come back untranslated; the tests use it to
// compare images byte for byte and to feed the digest check.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The records of an image, in order, without the terminator.
std::vector<ptag_record> records_of(const std::string& path) {
  VELMAR_PTAG_FILE file;
  read_ptag_file(path, file, false);
  std::vector<ptag_record> out;
  for (const VELMAR_POF_PTAG_DATA* r : file.datas) {
    // Copies each record's bytes into the result so they stay valid after free_ptag_list releases
    // the list below.
    out.push_back({r->ptag, std::string(reinterpret_cast<const char*>(r->data), r->size)});
  }
  // The record count read from the file includes the terminator, while datas omits it, so a
  // well-formed image has exactly one more counted record than listed ones.
  EXPECT_EQ(file.ptag_count, file.datas.size() + 1);
  free_ptag_list(file.datas);
  return out;
}

// Keeps only the record ids, in file order, so a test can check the whole record order with a
// single vector comparison.
std::vector<uint16_t> ids_of(const std::vector<ptag_record>& records) {
  std::vector<uint16_t> ids;
  for (const auto& r : records) ids.push_back(r.id);
  return ids;
}

// HMAC-SHA256 of the file minus its last 40 bytes under the test key.
std::string expected_seal(const std::string& file) {
  std::string key;
  // Turns the 64 hex digits into 32 key bytes, two digits at a time: "0a" becomes byte 10 and "1f"
  // becomes byte 31.
  for (size_t i = 0; i < kKeyHex.size(); i += 2) key += static_cast<char>(std::stoi(kKeyHex.substr(i, 2), nullptr, 16));
  unsigned char mac[32];
  unsigned int length = 0;
  // The digest covers every byte except the last 40. For a file of N bytes that is bytes 0 to
  // N-41. SHA-256 sets length to 32.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(file.data()),
       file.size() - 40, mac, &length);
  return std::string(reinterpret_cast<const char*>(mac), length);
}

// A KEYED_HASH record: 8 bytes kept, 32 bytes of digest (stale here).
ptag_record keyed_hash() { return {65, "KEEPME!!" + std::string(32, '\x11')}; }

// Each test writes an input image, runs the writer into a single output path, and reads the
// records back.
class SofEmbedTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    // Setting the key as a host value makes every seal use kKeyHex, so expected_seal can recompute
    // the digest.
    cfg_set_value("VELMAR_SOF_KEYED_HASH_KEY", kKeyHex);
    m_block_a.assign(4096, 0xA1);
    m_block_b.assign(8192, 0xB2);
    // Both block sizes are multiples of 4096, which pack_velmar_data requires. The entries point
    // into m_block_a and m_block_b, so those vectors must not be resized after this.
    m_full = {{4096, m_block_a.data(), VELMAR_DATA_TYPE_CMF}, {8192, m_block_b.data(), VELMAR_DATA_TYPE_DATA}};
    // The writer refuses the device info unless support_velmar is true and error_info.msg is empty
    // (see RecordsOutOfOrderAreRefused).
    m_info.basic_info.support_velmar = true;
    m_info.basic_info.device_pcf = "bk4";
    m_info.metadata_info.device_name = "BK4SAMPLE-F1";
    m_info.dword_values["crc"] = 0x1234;
    m_info.bytes_values["design_hash"] = {1, 2, 3};
    m_info.firmware_list = {{"main", "fw.cmf"}};
  }
  std::string image(const std::vector<ptag_record>& records) {
    return write_file("in.sof", ptag_container(kSofType, records));
  }
  // Constructing the writer does the whole embed. Without an io list, an empty vector is passed
  // rather than null.
  void embed(const std::string& input, const std::vector<VELMAR_DATA>* io = nullptr) {
    const std::vector<VELMAR_DATA> none;
    VELMAR_SOF_WRITER writer(input, out(), &m_full, io ? io : &none, &m_info);
  }
  void embed_bootloader(const std::string& input, const std::vector<ZUL_VELMAR_BOOTLOADER*>& list) {
    VELMAR_SOF_WRITER writer(input, out(), list);
  }
  // Every embed overwrites this one file, so a test must read the result before the next embed.
  std::string out() const { return temp_dir() + "out.sof"; }

  std::vector<uint8_t> m_block_a;
  std::vector<uint8_t> m_block_b;
  std::vector<VELMAR_DATA> m_full;
  VELMAR_SOF_DEVICE_INFO m_info;
};

TEST_F(SofEmbedTest, PackedListsHoldTypeSizeAndBytes) {
  uint32_t size = 0;
  std::vector<uint8_t> c(4096, 0xC3);
  const std::vector<VELMAR_DATA> two = {{4096, m_block_a.data(), 4}, {4096, c.data(), 13}};
  uint8_t* packed = VELMAR_SOF_WRITER::pack_velmar_data(&two, size);
  // Each packed entry is a 2-byte type, a 4-byte size and the data: (2 + 4 + 4096) * 2 = 8204.
  ASSERT_EQ(size, 8204u);
  const std::string bytes(reinterpret_cast<const char*>(packed), size);
  delete[] packed;
  EXPECT_EQ(bytes, le16(4) + le32(4096) + std::string(4096, '\xA1') + le16(13) + le32(4096) + std::string(4096, '\xC3'));

  const std::string type_text = "(*i).type != VELMAR_DATA_TYPE_INVALID && (*i).type < VELMAR_DATA_TYPE_DO_NOT_USE_MAX";
  const std::string size_text = "(*i).data != NULL && (*i).size > 0 && (((*i).size % _4K_SIZE_) == 0)";
  // The 4097-byte buffer fails the 4K-multiple check when its full size is used. The other refused
  // cases read only its first 4096 bytes.
  std::vector<uint8_t> big(4097, 0);
  const struct {
    VELMAR_DATA record;
    std::string error;
  } refused[] = {
      {{4097, big.data(), 1}, size_text},
      {{4096, nullptr, 1}, size_text},
      {{4096, big.data(), 0}, type_text},
      {{4096, big.data(), 14}, type_text},
  };
  // Each bad entry goes in alone, and the expected message is the text of the check it fails. Type
  // 13 is accepted above and type 14 is refused, so 14 is the first type out of range.
  for (const auto& r : refused) {
    const std::vector<VELMAR_DATA> list = {r.record};
    EXPECT_EQ(internal_error_of([&] { VELMAR_SOF_WRITER::pack_velmar_data(&list, size); }), r.error);
  }
  // An empty list is refused as a whole, before any entry is looked at.
  const std::vector<VELMAR_DATA> empty;
  EXPECT_EQ(internal_error_of([&] { VELMAR_SOF_WRITER::pack_velmar_data(&empty, size); }),
            "data != NULL && data->size() > 0");
}

TEST_F(SofEmbedTest, AnImageWithoutABitstreamGetsBothRecordsAppended) {
  embed(image({{1, "creator"}, {30, "x"}}));
  const auto records = records_of(out());
  // When the input has neither record 60 nor 61, both are appended after the existing records, 60
  // first.
  ASSERT_EQ(ids_of(records), (std::vector<uint16_t>{1, 30, 60, 61}));

  ZUL_VELMAR_BITSTEAM_VERSION version;
  NPCF_DATA_SERVER::read_velmar_bitstream_version(reinterpret_cast<const uint8_t*>(records[2].data.data()),
                                                  static_cast<uint32_t>(records[2].data.size()), version);
  EXPECT_EQ(version.version, 1);
  EXPECT_EQ(version.suite_version, ZUL_COMMON::get_keldran_full_version());
  EXPECT_TRUE(version.text.empty() && version.list.empty());

  ZUL_VELMAR_BITSTEAM bitstream;
  NPCF_DATA_SERVER::read_velmar_bitstream(reinterpret_cast<const uint8_t*>(records[3].data.data()),
                                          static_cast<uint32_t>(records[3].data.size()), bitstream);
  ZUL_VELMAR_DEVICE_INFO record;
  // Pair 0 holds the device info. Converting it back into a VELMAR_SOF_DEVICE_INFO lets the test
  // compare it field by field with m_info.
  NPCF_DATA_SERVER::read_velmar_device_info(bitstream.pairs[0].data, bitstream.pairs[0].size, record);
  VELMAR_SOF_DEVICE_INFO info;
  convert_sof_device_info(record, info);
  EXPECT_EQ(info.basic_info.device_pcf, "bk4");
  EXPECT_EQ(info.metadata_info.device_name, "BK4SAMPLE-F1");
  EXPECT_EQ(info.dword_values, m_info.dword_values);
  EXPECT_EQ(info.bytes_values, m_info.bytes_values);
  EXPECT_EQ(info.firmware_list, m_info.firmware_list);
  // Pair 1 holds m_full packed as above. The CMF block is written with type 2 and the DATA block
  // with type 1.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bitstream.pairs[1].data), bitstream.pairs[1].size),
            le16(2) + le32(4096) + std::string(4096, '\xA1') + le16(1) + le32(8192) + std::string(8192, '\xB2'));
  // With an empty io list, pairs 2 to 5 carry neither size nor data.
  for (int i = 2; i < 6; ++i) EXPECT_TRUE(bitstream.pairs[i].size == 0 && bitstream.pairs[i].data == nullptr) << i;
}

TEST_F(SofEmbedTest, ExistingRecordsAreReplacedInPlace) {
  std::vector<uint8_t> io_block(4096, 0x10);
  const std::vector<VELMAR_DATA> io = {{4096, io_block.data(), VELMAR_DATA_TYPE_IO}};
  embed(image({{60, "old version"}, {1, "c"}, {61, "old bitstream"}, {30, "x"}}), &io);
  const auto records = records_of(out());
  // Records 60 and 61 that already exist keep their positions and have only their contents
  // replaced.
  ASSERT_EQ(ids_of(records), (std::vector<uint16_t>{60, 1, 61, 30}));
  ZUL_VELMAR_BITSTEAM bitstream;
  NPCF_DATA_SERVER::read_velmar_bitstream(reinterpret_cast<const uint8_t*>(records[2].data.data()),
                                          static_cast<uint32_t>(records[2].data.size()), bitstream);
  // Pair 2 holds the io list; its single IO block is written with type 3.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bitstream.pairs[2].data), bitstream.pairs[2].size),
            le16(3) + le32(4096) + std::string(4096, '\x10'));
}

TEST_F(SofEmbedTest, RecordsOutOfOrderAreRefused) {
  const struct {
    std::vector<uint16_t> ids;
    std::string error;
  } cases[] = {
      {{61, 60}, "velmar_tracking == 1"},
      {{61}, "velmar_tracking == 1"},
      {{60}, "velmar_tracking == 0 || velmar_tracking == 3"},
      {{60, 60}, "velmar_tracking == 0"},
  };
  for (const auto& c : cases) {
    // Every case starts from a creator record 1. A 61 without an earlier 60, a lone 60, and a
    // repeated 60 are each refused.
    std::vector<ptag_record> records = {{1, "c"}};
    for (uint16_t id : c.ids) records.push_back({id, "old"});
    EXPECT_EQ(internal_error_of([&] { embed(image(records)); }), c.error);
  }
  // Setting an error message makes even an image with no 60 or 61 record fail.
  m_info.error_info.msg = "bad image";
  EXPECT_EQ(internal_error_of([&] { embed(image({{1, "c"}})); }),
            "info->basic_info.support_velmar && info->error_info.msg.empty()");
}

TEST_F(SofEmbedTest, ABitstreamGoesBeforeAClosingKeyedHashWhichIsResealed) {
  embed(image({{1, "c"}, keyed_hash()}));
  const auto records = records_of(out());
  ASSERT_EQ(ids_of(records), (std::vector<uint16_t>{1, 60, 61, 65}));
  const std::string file = read_bytes(out());
  // The KEYED_HASH record keeps its first 8 bytes. Its 32 stale digest bytes are replaced by the
  // HMAC of the written output file.
  EXPECT_EQ(records[3].data, "KEEPME!!" + expected_seal(file));
}

TEST_F(SofEmbedTest, BootloaderListsReplaceAddOrRemoveTheRecord) {
  ZUL_VELMAR_BOOTLOADER loader;
  loader.name = "u-boot";
  loader.load_address = 0x1000;
  loader.size = 4;
  loader.data = new uint8_t[4]{1, 2, 3, 4};
  const std::vector<ZUL_VELMAR_BOOTLOADER*> list = {&loader};
  // The expected bytes are le32(1) for the list's single entry, then the name length, the name,
  // the load address, the size and the data.
  const std::string bytes =
      le32(1) + le32(6) + "u-boot" + le32(0x1000) + le32(4) + std::string("\x01\x02\x03\x04", 4);

  testing::internal::CaptureStdout();
  embed_bootloader(image({{1, "c"}, {62, "old"}, {30, "x"}}), list);
  // Replacing an existing record 62 prints "Update" and leaves it where it was.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Update bootloader data in the SOF\n");
  auto records = records_of(out());
  ASSERT_EQ(ids_of(records), (std::vector<uint16_t>{1, 62, 30}));
  EXPECT_EQ(records[1].data, bytes);

  // Empty list, no record: the image is written unchanged.
  const std::string plain = image({{1, "c"}, {30, "x"}});
  embed_bootloader(plain, {});
  // With an empty list and no record 62, the output is byte-identical to the input.
  EXPECT_EQ(read_bytes(out()), read_bytes(plain));

  // Empty list, one record: removed; a second one is refused.
  embed_bootloader(image({{1, "c"}, {62, "old"}, {30, "x"}}), {});
  EXPECT_EQ(ids_of(records_of(out())), (std::vector<uint16_t>{1, 30}));
  // Removal accepts only one record 62; a second one is reported.
  EXPECT_EQ(internal_error_of([&] { embed_bootloader(image({{1, "c"}, {62, "a"}, {62, "b"}}), {}); }),
            "ptag->ptag != 62");
}

TEST_F(SofEmbedTest, ANewBootloaderGoesBeforeAClosingKeyedHashWhichIsResealed) {
  ZUL_VELMAR_BOOTLOADER loader;
  loader.name = "spl";
  testing::internal::CaptureStdout();
  embed_bootloader(image({{1, "c"}, keyed_hash()}), {&loader});
  // A new record 62 prints "Add" and is inserted before the closing KEYED_HASH record, not after
  // it.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Add bootloader data in the SOF\n");
  auto records = records_of(out());
  ASSERT_EQ(ids_of(records), (std::vector<uint16_t>{1, 62, 65}));
  EXPECT_EQ(records[2].data, "KEEPME!!" + expected_seal(read_bytes(out())));

  // Empty list and no record: unchanged but for the renewed digest.
  embed_bootloader(image({{1, "c"}, {30, "x"}, keyed_hash()}), {});
  records = records_of(out());
  ASSERT_EQ(ids_of(records), (std::vector<uint16_t>{1, 30, 65}));
  EXPECT_EQ(records[2].data, "KEEPME!!" + expected_seal(read_bytes(out())));
}

TEST_F(SofEmbedTest, ShortKeyedHashRecordsAndMissingKeysAreClearErrors) {
  // A KEYED_HASH record needs 40 bytes. Both writers refuse 39 and name the input path in the
  // message.
  const std::string short_hash = image({{1, "c"}, {65, std::string(39, '\0')}});
  const std::string text = "KEYED_HASH record (ptag 65) of " + short_hash + " has 39 bytes; it needs 40";
  EXPECT_EQ(internal_error_of([&] { embed_bootloader(short_hash, {}); }), text);
  EXPECT_EQ(internal_error_of([&] { embed(short_hash); }), text);

  const std::string sealed = image({{1, "c"}, keyed_hash()});
  // A key that is not 64 hex digits is refused only when there is a seal to compute.
  cfg_set_value("VELMAR_SOF_KEYED_HASH_KEY", "0011");
  EXPECT_EQ(internal_error_of([&] { embed_bootloader(sealed, {}); }),
            "The keyed-hash key VELMAR_SOF_KEYED_HASH_KEY must be 64 hexadecimal digits");
  cfg_remove_value("VELMAR_SOF_KEYED_HASH_KEY");
  // Removing the host value falls back to the installation's own value, so a value is still
  // present.
  EXPECT_TRUE(cfg_has_value("VELMAR_SOF_KEYED_HASH_KEY"));  // the installation's value
}

}  // namespace
