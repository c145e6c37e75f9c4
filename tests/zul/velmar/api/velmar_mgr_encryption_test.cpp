// VELMAR_MGR's encryption of existing bitstreams under a user's key and its
// decryption: round trips of the bundled bk4 bitstream with an
// encryption-key file (with and without key update) and with a key string,
// what each key source leaves in the main descriptors, the refusal of a
// wrong password or another key with nothing written, the refusal of
// arguments the engine would not read back and of sections its key blocks
// cannot key (before a key file is touched), and designs made encrypted by
// the pipeline, the large one included, decrypted back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bitstream_builder.h"
#include "bitstream_run_test_support.h"
#include "bytes.h"
#include "devdb_test_support.h"
#include "section_seal_test_support.h"
#include "sofbuild.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar/core/velmar_common.h"
#include "velmar/core/velmar_tables.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "zek_test_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kSectionMagic = 0x97566593;
const char kHexKey[] = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
const char kOtherHexKey[] = "FFEEDDCCBBAA99887766554433221100FFEEDDCCBBAA99887766554433221100";

Bytes read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// `n` copies of a line of a bitstream description.
std::string lines(int n, const std::string& line) {
  std::string text;
  for (int i = 0; i < n; ++i) text += line + "\n";
  return text;
}

// The byte offsets of the main descriptors of a bitstream (the CMF skipped).
std::vector<size_t> main_descriptors(const Bytes& image) {
  std::vector<size_t> found;
  for (size_t at = 0; at + kBlock <= image.size(); at += kBlock) {
    if (bytes::load_u32(&image[at]) == kSectionMagic) found.push_back(at);
  }
  return found;
}

class BitstreamEncryption : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
    cfg_set_value("INI_INTEGER_2", std::to_string(zek_test::kIterations));
  }

  // The bundled bk4 design's plain bitstream (with data-info blocks when asked).
  Bytes plain_bk4(bool data_info_blocks = false) {
    if (data_info_blocks) cfg_set_value("INI_BOOLEAN_9", "ON");
    Bytes out = velmar_test::create_bitstream_bytes(velmar_test::bundled_root() + "/samples/bk4.sof", "FULL", 2);
    cfg_remove_value("INI_BOOLEAN_9");
    return out;
  }
  std::string zek(const std::string& name, uint32_t size = 176, uint8_t root_key_start = 0x80) {
    zek_test::ZekFile shape;
    shape.size = size;
    shape.root_key = aes_reference::sequence(32, root_key_start);
    const Bytes bytes = shape.build();
    return write_file(name, std::string(bytes.begin(), bytes.end()));
  }
  std::string encrypt(const Bytes& in, Bytes& out, const std::string& zek_file, const std::string& password,
                      const std::string& key_string, uint32_t key_select = 0, uint32_t update_ratio = 0) {
    VELMAR_ENCRYPTION_KEY_SOURCE key;
    key.zek_file = zek_file;
    key.password = password;
    key.key_string = key_string;
    return VELMAR_MGR::encrypt_bitstream(in.data(), static_cast<uint32_t>(in.size()), out, key, key_select,
                                         update_ratio, 2);
  }
  std::string decrypt(const Bytes& in, Bytes& out, const std::string& zek_file, const std::string& password,
                      const std::string& key_string) {
    VELMAR_ENCRYPTION_KEY_SOURCE key;
    key.zek_file = zek_file;
    key.password = password;
    key.key_string = key_string;
    return VELMAR_MGR::decrypt_bitstream(in.data(), static_cast<uint32_t>(in.size()), out, key, 2);
  }
  std::string verdict(const Bytes& image) {
    return VELMAR_MGR::check_bitstream_integrity(write_file("verdict.rbf", std::string(image.begin(), image.end())),
                                                 0);
  }
};

// With a .zek file every main section is encrypted under the file's key
// chain, the file's counter advances, and the same file with its password
// gives back the plain bitstream byte for byte.
TEST_F(BitstreamEncryption, ZekFileRoundTripGivesBackThePlainBitstream) {
  const Bytes plain = plain_bk4();
  ASSERT_FALSE(plain.empty());
  const std::string key_file = zek("user.zek");
  const Bytes key_file_before = read(key_file);
  Bytes encrypted;
  ASSERT_EQ(encrypt(plain, encrypted, key_file, zek_test::kPassword, ""), "");
  EXPECT_EQ(verdict(encrypted), "");
  EXPECT_NE(encrypted, plain);
  const std::vector<size_t> sections = main_descriptors(encrypted);
  ASSERT_EQ(sections.size(), 2u);  // IO and CORE
  for (size_t at : sections) {
    const uint8_t* d = &encrypted[at];
    EXPECT_EQ(bytes::load_u32(d + 4080), 1u) << "key select 1 under a key chain";
    // The chain of a file with two intermediate keys: two records before the IV at 4032.
    EXPECT_EQ(bytes::load_u16(d + 4086), 2u);
    EXPECT_EQ(bytes::load_u16(d + 4084), 4032u - 2 * 48);
  }
  EXPECT_NE(read(key_file), key_file_before) << "each encrypted section advances the file's counter";

  Bytes decrypted;
  ASSERT_EQ(decrypt(encrypted, decrypted, key_file, zek_test::kPassword, ""), "");
  EXPECT_EQ(decrypted, plain);
}

// The configuration, set-up and HPS data of every section of a bitstream,
// one stream per section and block type, all-zero blocks left out.
std::map<std::pair<int, uint32_t>, Bytes> data_streams(const Bytes& image) {
  std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
  VELMAR_BITSTREAM_INFO info;
  ZUL_COMMON_XML_ENUM hash{};
  VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(image.data(), static_cast<uint32_t>(image.size()), "braskel", 1,
                                               blocks, info, hash, false, true);
  std::map<std::pair<int, uint32_t>, Bytes> streams;
  int section = -1;
  for (VELMAR_BITSTREAM_BLOCK& block : blocks) {
    if (block.type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK) ++section;
    const bool data =
        block.type == VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK || block.type == VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK ||
        block.type == VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK || block.type == VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK ||
        block.type == VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK;
    if (data && std::any_of(block.data, block.data + block.size, [](uint8_t b) { return b != 0; })) {
      Bytes& stream = streams[{section, block.type}];
      stream.insert(stream.end(), block.data, block.data + block.size);
    }
    VELMAR_RELEASE_ARRAY(block.data);
  }
  return streams;
}

// With key update the encrypted bitstream is sound, and so is its decryption,
// which carries the same configuration data. It is not always the same
// bytes: decryption turns every block of a region's ciphertext (its data and
// the keys inserted into it) back into plain blocks, so where the inserted
// keys pushed a region into one more 4 KB block than its plain form had, the
// decrypted region keeps that block, zero-filled after the real data; the
// region's action counts it (block count and route bitmap), and the section
// size, section hash, hash blocks and seals follow.
TEST_F(BitstreamEncryption, KeyUpdateRoundTripIsSoundAndKeepsTheConfigurationData) {
  const Bytes plain = plain_bk4(true);
  ASSERT_FALSE(plain.empty());
  const auto plain_streams = data_streams(plain);
  ASSERT_FALSE(plain_streams.empty());
  const std::string key_file = zek("user.zek");
  for (uint32_t ratio : {1u, 127u}) {
    SCOPED_TRACE("update ratio " + std::to_string(ratio));
    Bytes encrypted;
    ASSERT_EQ(encrypt(plain, encrypted, key_file, zek_test::kPassword, "", 2, ratio), "");
    EXPECT_EQ(verdict(encrypted), "");
    for (size_t at : main_descriptors(encrypted)) {
      EXPECT_EQ(bytes::load_u32(&encrypted[at] + 276), ratio);
      EXPECT_EQ(bytes::load_u32(&encrypted[at] + 4080), 2u);
    }
    Bytes decrypted;
    ASSERT_EQ(decrypt(encrypted, decrypted, key_file, zek_test::kPassword, ""), "");
    EXPECT_EQ(verdict(decrypted), "");
    EXPECT_EQ(main_descriptors(decrypted).size(), main_descriptors(plain).size());
    EXPECT_EQ(data_streams(decrypted), plain_streams);
    // Ratio 127 adds 32 key bytes to every 4064 data bytes: some region of
    // bk4 grows by a block, which its decryption keeps.
    if (ratio == 127) {
      EXPECT_GT(decrypted.size(), plain.size());
    }
  }
}

// A key string's key is stored in the clear in every main descriptor: the
// bitstream decrypts with that key string or with no key at all; another key
// string or a .zek file is refused with nothing given back.
TEST_F(BitstreamEncryption, KeyStringRoundTripAndItsKeyInTheClear) {
  const Bytes plain = plain_bk4();
  Bytes encrypted;
  ASSERT_EQ(encrypt(plain, encrypted, "", "", kHexKey), "");
  EXPECT_EQ(verdict(encrypted), "");
  Bytes key;
  for (size_t i = 0; i < 64; i += 2) {
    key.push_back(static_cast<uint8_t>(std::stoul(std::string(kHexKey + i, 2), nullptr, 16)));
  }
  for (size_t at : main_descriptors(encrypted)) {
    EXPECT_EQ(bytes::load_u32(&encrypted[at] + 4080), 0x80000000u);
    EXPECT_EQ(Bytes(&encrypted[at] + 4048, &encrypted[at] + 4080), key);
  }
  for (const char* key_string : {kHexKey, ""}) {
    Bytes decrypted;
    ASSERT_EQ(decrypt(encrypted, decrypted, "", "", key_string), "") << key_string;
    EXPECT_EQ(decrypted, plain) << key_string;
  }
  Bytes refused = {1, 2, 3};
  EXPECT_EQ(decrypt(encrypted, refused, "", "", kOtherHexKey),
            "the key string does not open section IO: it gives another key than the one stored in the section's "
            "main descriptor");
  EXPECT_TRUE(refused.empty());
  EXPECT_EQ(decrypt(encrypted, refused, zek("user.zek"), zek_test::kPassword, ""),
            "section IO was not encrypted under a key chain (its key is stored in its main descriptor), so a .zek "
            "file cannot open it; decrypt it without a key");
  EXPECT_TRUE(refused.empty());

  // A key file with one key per section ("auto": the name, "#" and the
  // section's number) opens the bitstream its keys made; the file's other
  // key does not.
  const std::string keys = write_file("user.key", std::string("user#0\t") + kHexKey + "\nuser#1\t" + kOtherHexKey +
                                                      "\nuser\t" + kOtherHexKey + "\n");
  ASSERT_EQ(encrypt(plain, encrypted, "", "", keys + ":user:auto"), "");
  const std::vector<size_t> sections = main_descriptors(encrypted);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(Bytes(&encrypted[sections[0]] + 4048, &encrypted[sections[0]] + 4080), key);
  Bytes decrypted;
  ASSERT_EQ(decrypt(encrypted, decrypted, "", "", keys + ":user:auto"), "");
  EXPECT_EQ(decrypted, plain);
  EXPECT_EQ(decrypt(encrypted, refused, "", "", keys + ":user"),
            "the key string does not open section IO: it gives another key than the one stored in the section's "
            "main descriptor");
}

// A wrong password or another key never gives a bitstream: the 176-byte file
// refuses the password, the 144-byte one cannot, and the key challenge of the
// first section refuses the keys it yields, as it refuses another file's.
TEST_F(BitstreamEncryption, WrongPasswordOrAnotherKeyIsRefused) {
  const Bytes plain = plain_bk4();
  const std::string challenge_refusal =
      "the key does not open the bitstream: the key challenge of its encrypted section fails (another key, or a "
      "wrong password of a .zek file of 144 bytes, which cannot check its password)";
  for (uint32_t size : {176u, 144u}) {
    SCOPED_TRACE("a .zek file of " + std::to_string(size) + " bytes");
    const std::string key_file = zek("user.zek", size);
    Bytes encrypted;
    ASSERT_EQ(encrypt(plain, encrypted, key_file, zek_test::kPassword, ""), "");
    const struct {
      std::string zek_file, password, key_string, reason;
    } cases[] = {
        {key_file, "not the right password", "",
         size == 176 ? "the password does not open \"" + key_file + "\"" : challenge_refusal},
        {zek("other.zek", size, 0x20), zek_test::kPassword, "", challenge_refusal},
        {"", "", kHexKey, challenge_refusal},
        {"", "", "",
         "section IO is encrypted under a key chain: it opens only with the .zek file it was encrypted with (or its "
         "root key as a key string)"},
    };
    for (const auto& c : cases) {
      Bytes out = {1};
      EXPECT_EQ(decrypt(encrypted, out, c.zek_file, c.password, c.key_string), c.reason);
      EXPECT_TRUE(out.empty());
    }
    // The root key as a key string opens the chain.
    Bytes decrypted;
    EXPECT_EQ(decrypt(encrypted, decrypted, "", "", "808182838485868788898A8B8C8D8E8F909192939495969798999A9B9C9D9E9F"),
              "");
    EXPECT_EQ(decrypted, plain);
  }
}

// Requests the engine would refuse late, or whose output it could not read
// back, are refused before the run, each with its reason.
TEST_F(BitstreamEncryption, RefusedRequests) {
  const Bytes plain = plain_bk4();
  const std::string key_file = zek("user.zek");
  const std::string pw = zek_test::kPassword;
  Bytes encrypted;
  ASSERT_EQ(encrypt(plain, encrypted, "", "", kHexKey), "");
  const struct {
    const char* what;
    bool encrypting;
    Bytes input;
    std::string zek_file, password, key_string;
    uint32_t key_select, update_ratio;
    std::string reason;
  } cases[] = {
      {"no key", true, plain, "", "", "", 0, 0, "no key given: give a .zek file with its password, or a key string"},
      {"two keys", true, plain, key_file, pw, kHexKey, 0, 0, "give either a .zek file or a key string, not both"},
      {"no password", true, plain, key_file, "", "", 0, 0,
       "the encryption-key file \"" + key_file + "\" needs its password"},
      {"not a .zek", true, plain, temp_dir() + "user.key", pw, "", 0, 0,
       "the encryption-key file \"" + temp_dir() + "user.key\" must have the extension \".zek\""},
      {"stray password", false, encrypted, "", pw, kHexKey, 0, 0,
       "a password belongs to a .zek file, and none is given"},
      {"RANDOM", true, plain, "", "", "random", 0, 0, "\"RANDOM\" is not a key: give a key string or a .zek file"},
      {"a .zek as key string", true, plain, "", "", key_file, 0, 0,
       "a .zek file is given as the encryption-key file, not as a key string"},
      {"ratio 128", true, plain, key_file, pw, "", 1, 128,
       "update ratio 128 must be 0 or one less than a power of 2 up to 255 (1, 3, 7, 15, 31, 63, 127, 255)"},
      {"ratio 256", true, plain, "", "", kHexKey, 0, 256,
       "update ratio 256 must be 0 or one less than a power of 2 up to 255 (1, 3, 7, 15, 31, 63, 127, 255)"},
      {"select 5 with a .zek", true, plain, key_file, pw, "", 5, 0,
       "key select 5 cannot be read back with a .zek file: it must be at most 65535 with a low byte of 1 or 2"},
      {"select 3", true, plain, "", "", kHexKey, 3, 0,
       "key select 3 cannot be read back: it must be 0, or at most 65535 with a low byte of 1, 2 or 5"},
      {"half a block", true, Bytes(plain.begin(), plain.begin() + 2048), "", "", kHexKey, 0, 0,
       "a bitstream is a whole number of 4096-byte blocks, at least two, but this one has 2048 bytes"},
      {"twice", true, encrypted, "", "", kHexKey, 0, 0,
       "Bitstream had been encrypted, double-encryption is not supported"},
      {"a plain one", false, plain, "", "", kHexKey, 0, 0,
       "Bitstream had not been encrypted, decryption is not supported"},
      {"key update without data-info blocks", true, plain, "", "", kHexKey, 0, 3,
       "The bitstream is missing important information to support update mode: key update needs the data-info "
       "blocks that a bitstream carries only when it was made with installation setting INI_BOOLEAN_9 on"},
  };
  for (const auto& c : cases) {
    Bytes out = {1};
    VELMAR_ENCRYPTION_KEY_SOURCE key;
    key.zek_file = c.zek_file;
    key.password = c.password;
    key.key_string = c.key_string;
    const uint32_t size = static_cast<uint32_t>(c.input.size());
    const std::string reason =
        c.encrypting
            ? VELMAR_MGR::encrypt_bitstream(c.input.data(), size, out, key, c.key_select, c.update_ratio, 1)
            : VELMAR_MGR::decrypt_bitstream(c.input.data(), size, out, key, 1);
    EXPECT_EQ(reason, c.reason) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
    // The caller's key texts are wiped whatever the outcome.
    EXPECT_TRUE(key.password.empty() && key.key_string.empty()) << c.what;
    EXPECT_EQ(key.zek_file, c.zek_file) << c.what;
  }
  // A lone CMF (its part number taken from its JTAG id) has nothing to encrypt.
  cfg_set_value("VELMAR_ALLOW_CMF_IN_RBF", "ON");
  const Bytes cmf(plain.begin(), plain.begin() + bytes::load_u32(&plain[0x408]));
  Bytes out = {1};
  EXPECT_EQ(encrypt(cmf, out, "", "", kHexKey), "the bitstream has no main section to encrypt");
  EXPECT_TRUE(out.empty());
}

// Before an encryption every plain section is read as the key blocks will
// key it. An action block needing 32 region keys or more, met while the
// section's keys outrun the open key block, is refused with nothing given
// back and the .zek file's counter untouched; the same block is keyed when
// the section's keys fit its first key block, or when a fresh key block has
// room for the rest of the section. With key update, a section without
// encrypted data regions is refused by name.
TEST_F(BitstreamEncryption, SectionsTheKeyBlocksCannotKeyAreRefusedBeforeTheKeyFileIsTouched) {
  const std::string core = "section CORE opn=101\n";
  const std::string too_dense =
      "section CORE was packed too densely to be keyed: its action block #BLOCK (numbered from 0 as velmar dump "
      "numbers blocks) needs ";
  const struct {
    const char* what;
    std::string description;
    uint32_t update_ratio;
    std::string reason;  // BLOCK stands for the number of the section's first action block
  } cases[] = {
      {"40 keys, all in the first key block", core + "setups dc0 40\n", 0, ""},
      {"40 keys first of 140", core + "setups dc0 40\n" + lines(100, "setup dc0 1"), 0,
       too_dense + "40 region keys, but with the section's 140 keys outrunning its first key block an action block "
                   "may need at most 31; make it with velmar create --encrypt"},
      // A group on both channels is one region of two keys.
      {"40 keys first of 140, in 90 regions", core + "setups dc0 40\n" + lines(50, "config dc01 2"), 0,
       too_dense + "40 region keys, but with the section's 140 keys outrunning its first key block an action block "
                   "may need at most 31; make it with velmar create --encrypt"},
      {"40 keys last of 170: the second key block takes them", core + lines(130, "setup dc0 1") + "setups dc0 40\n",
       0, ""},
      {"32 keys first of 63 with key update 1 (62 slots)", core + "setups dc0 32\n" + lines(31, "setup dc0 1"), 1,
       too_dense + "32 region keys, but with the section's 63 keys outrunning its first key block an action block "
                   "may need at most 31; make it with velmar create --encrypt"},
      {"key update of a section without regions", "section IO opn=101\naction\n" + core + "setup dc0 1\n", 1,
       "section IO cannot take key update (update ratio 1): it has no encrypted data regions, so it carries no "
       "data-info records for key update to read; encrypt with update ratio 0, or make the bitstream with velmar "
       "create --encrypt --update-ratio 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bitstream_builder::built built = bitstream_builder::build(c.description);
    std::string reason = c.reason;
    if (size_t at = reason.find("BLOCK"); at != std::string::npos) {
      auto action = std::find_if(built.blocks.begin(), built.blocks.end(), [](const bitstream_builder::block_place& b) {
        return b.type == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK;
      });
      ASSERT_NE(action, built.blocks.end());
      reason.replace(at, 5, std::to_string(action->offset / kBlock));
    }
    const std::string key_file = zek("user.zek");
    const Bytes key_before = read(key_file);
    Bytes encrypted = {1};
    EXPECT_EQ(encrypt(built.bytes, encrypted, key_file, zek_test::kPassword, "", 1, c.update_ratio), reason);
    if (!reason.empty()) {
      EXPECT_TRUE(encrypted.empty());
      EXPECT_EQ(read(key_file), key_before);
      continue;
    }
    EXPECT_EQ(verdict(encrypted), "");
    Bytes decrypted;
    ASSERT_EQ(decrypt(encrypted, decrypted, key_file, zek_test::kPassword, ""), "");
    EXPECT_EQ(decrypted, built.bytes);
  }
}

// A plain bitstream of one section whose last block is an ordinary action
// block, made into the section's data-info block listing `streams` (type,
// blocks) in the engine's order, and sealed again; `actions` receives the
// byte offsets of the section's other action blocks.
Bytes with_data_info(const std::string& description, const std::vector<std::pair<uint32_t, uint32_t>>& streams,
                     std::vector<uint32_t>& actions) {
  const bitstream_builder::built built = bitstream_builder::build(description);
  std::vector<std::pair<uint32_t, Bytes>> section;
  actions.clear();
  for (const bitstream_builder::block_place& place : built.blocks) {
    if (place.type == VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK ||
        place.type == VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK) {
      continue;
    }
    if (place.type == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) actions.push_back(place.offset);
    section.emplace_back(place.type, Bytes(built.bytes.begin() + place.offset,
                                           built.bytes.begin() + place.offset + place.size));
  }
  actions.pop_back();
  uint8_t* info = section.back().second.data();
  std::fill(info, info + kBlock, 0);
  const std::string tag = velmar::encryption_data_info_tag();
  bytes::store_u32(info, 15);  // COMMENT_ACTION
  bytes::store_u32(info + 4, kBlock);
  std::copy(tag.begin(), tag.end(), info + 8);
  uint8_t* record = info + 8 + ((tag.size() + 3) & ~size_t(3)) + 4;  // after the sequence number 0
  for (const auto& [type, blocks] : streams) {
    bytes::store_u32(record, M_VELMAR_ENCRYPTION_ENUM_TO_BYTE_MAP.at(type) | (blocks * kBlock) << 8);
    record += 4;
  }
  bytes::store_u32(info + 4092, ZUL_COMMON::msb_calculate_crc32(info, 0, 4092 * 8, 0xFFFFFFFF, 0x04C11DB7, true));
  return velmar_test::seal_section(section);
}

// With key update, a sector group whose route bitmap the ratio would grow by
// more than its action can take is refused before the key file is touched,
// in the words of an encrypted velmar create (the sizes come from the
// section's own data-info block); the smallest ratio it names encrypts. A
// section packed too densely as well is refused for both in one line, its
// packing first: the ratio named would meet it.
TEST_F(BitstreamEncryption, SectorGroupsKeyUpdateCannotGrowAreRefusedBeforeTheKeyFileIsTouched) {
  constexpr uint32_t DC0_CONFIG = VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK;
  constexpr uint32_t DC1_CONFIG = VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK;
  auto group_refusal = [](uint32_t action) {
    return "section CORE cannot take key update at update ratio 1: its sector group at byte 0 of action block #" +
           std::to_string(action / kBlock) +
           " (numbered from 0 as velmar dump numbers blocks) has 130 data blocks, and key update at that ratio grows "
           "them by more than the one route-bitmap word per direction that the group's action can take; the "
           "smallest update ratio that fits every sector group is 3";
  };
  // One sector group of 130 blocks, both ways.
  std::vector<uint32_t> actions;
  const Bytes plain = with_data_info("section CORE opn=101\nconfig dc01 130\naction\n",
                                     {{DC0_CONFIG, 65}, {DC1_CONFIG, 65}}, actions);
  ASSERT_EQ(actions.size(), 1u);
  ASSERT_EQ(verdict(plain), "");

  const std::string key_file = zek("user.zek");
  const Bytes key_before = read(key_file);
  Bytes encrypted = {1};
  EXPECT_EQ(encrypt(plain, encrypted, key_file, zek_test::kPassword, "", 1, 1), group_refusal(actions[0]));
  EXPECT_TRUE(encrypted.empty());
  EXPECT_EQ(read(key_file), key_before);

  ASSERT_EQ(encrypt(plain, encrypted, key_file, zek_test::kPassword, "", 1, 3), "");
  EXPECT_EQ(verdict(encrypted), "");
  Bytes decrypted;
  ASSERT_EQ(decrypt(encrypted, decrypted, key_file, zek_test::kPassword, ""), "");
  EXPECT_EQ(verdict(decrypted), "");

  // The same group after 63 set-up regions, the first 32 in one action
  // block: 65 keys outrun the 62 slots of the first key block at ratio 1.
  std::vector<std::pair<uint32_t, uint32_t>> streams(63, {VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK, 1});
  streams.insert(streams.end(), {{DC0_CONFIG, 65}, {DC1_CONFIG, 65}});
  const Bytes dense = with_data_info(
      "section CORE opn=101\nsetups dc0 32\n" + lines(31, "setup dc0 1") + "config dc01 130\naction\n", streams,
      actions);
  ASSERT_EQ(actions.size(), 33u);
  ASSERT_EQ(verdict(dense), "");
  const Bytes dense_key_before = read(key_file);
  EXPECT_EQ(encrypt(dense, encrypted, key_file, zek_test::kPassword, "", 1, 1),
            "section CORE was packed too densely to be keyed: its action block #" + std::to_string(actions[0] / kBlock) +
                " (numbered from 0 as velmar dump numbers blocks) needs 32 region keys, but with the section's 65 "
                "keys outrunning its first key block an action block may need at most 31; make it with velmar "
                "create --encrypt; besides, " +
                group_refusal(actions[32]));
  EXPECT_TRUE(encrypted.empty());
  EXPECT_EQ(read(key_file), dense_key_before);
}

// A bitstream with a signed section is refused, encrypting and decrypting
// alike, before any work: the engine would rewrite the main descriptor that
// the chain's final signature covers, and nothing here can sign again. (To
// decrypt one that was never encrypted is refused as that.) Nothing is given
// back or written, and the key file's counter stays.
TEST_F(BitstreamEncryption, SignedSectionsAreRefusedBeforeAnyWork) {
  const Bytes plain = plain_bk4();
  const std::string key_file = zek("user.zek");
  const std::string pw = zek_test::kPassword;
  Bytes encrypted;
  ASSERT_EQ(encrypt(plain, encrypted, key_file, pw, ""), "");
  auto signed_copy = [](Bytes image, size_t section) {
    bitstream_builder::sign_section(image, main_descriptors(image).at(section));
    return image;
  };
  auto refusal = [](const std::string& section, const std::string& work) {
    return "section " + section + " is signed, and " + work + " it would break its signature (which covers the main "
           "descriptor that " + work + " rewrites): bitstreams are encrypted before they are signed (velmar create "
           "--encrypt, or velmar encrypt, then sign)";
  };
  const struct {
    const char* what;
    bool encrypting;
    Bytes input;
    std::string reason;
  } cases[] = {
      {"IO signed", true, signed_copy(plain, 0), refusal("IO", "encrypting")},
      {"CORE signed", true, signed_copy(plain, 1), refusal("CORE", "encrypting")},
      {"IO signed after encryption", false, signed_copy(encrypted, 0),
       refusal("IO", "decrypting") + "; decrypt the bitstream as it was before it was signed"},
      // Never encrypted: refused as a plain bitstream is, not for its signature.
      {"IO signed, never encrypted", false, signed_copy(plain, 0),
       "Bitstream had not been encrypted, decryption is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(verdict(c.input), "");
    const Bytes key_before = read(key_file);
    Bytes out = {1};
    EXPECT_EQ(c.encrypting ? encrypt(c.input, out, key_file, pw, "") : decrypt(c.input, out, key_file, pw, ""),
              c.reason);
    EXPECT_TRUE(out.empty());
    out = {1};
    EXPECT_EQ(c.encrypting ? encrypt(c.input, out, "", "", kHexKey) : decrypt(c.input, out, "", "", ""), c.reason);
    EXPECT_TRUE(out.empty());
    // Between files: nothing written.
    const std::string input = write_file("signed.rbf", std::string(c.input.begin(), c.input.end()));
    const std::string output = temp_dir() + "out.rbf";
    VELMAR_ENCRYPTION_KEY_SOURCE key;
    key.zek_file = key_file;
    key.password = pw;
    EXPECT_EQ(c.encrypting ? VELMAR_MGR::encrypt_bitstream(input, output, key, 0, 0, 2)
                           : VELMAR_MGR::decrypt_bitstream(input, output, key, 2),
              "\"" + input + "\": " + c.reason);
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_EQ(read(key_file), key_before);
  }
}

// The bitstream of a design image, made plain or, with `update_ratio` set,
// encrypted by the pipeline's own key source (as velmar create --encrypt
// makes it).
Bytes made_bitstream(const std::string& image, int64_t update_ratio = -1) {
  if (update_ratio >= 0) {
    cfg_set_value("VELMAR_ENCRYPTION", "ON");
    cfg_set_value("VELMAR_ENCRYPTION_UPDATE_RATIO", std::to_string(update_ratio));
  }
  Bytes out = velmar_test::create_bitstream_bytes(image, "FULL", 2);
  cfg_remove_value("VELMAR_ENCRYPTION");
  cfg_remove_value("VELMAR_ENCRYPTION_UPDATE_RATIO");
  return out;
}

// Made encrypted, a design whose section keys all fit the first key block is
// laid out as in its plain bitstream: its decryption gives the plain bytes.
TEST_F(BitstreamEncryption, MadeEncryptedTheSamplesDecryptToTheirPlainBitstreams) {
  for (const char* sample : {"bk4.sof", "hd1.sof", "cp1.sof"}) {
    SCOPED_TRACE(sample);
    const std::string image = velmar_test::bundled_root() + "/samples/" + sample;
    const Bytes plain = made_bitstream(image);
    const Bytes encrypted = made_bitstream(image, 0);
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(encrypted.empty());
    EXPECT_EQ(verdict(encrypted), "");
    Bytes decrypted;
    ASSERT_EQ(decrypt(encrypted, decrypted, "", "", ""), "");
    EXPECT_EQ(decrypted, plain);
  }
}

// The large design's CORE section needs 770 region keys, more than a first
// key block holds at any update ratio. Made encrypted, it is packed so that
// the key blocks can key every action block: sound at each ratio, and at
// ratio 0 its decryption carries the plain run's configuration data. Its
// plain bitstream, packed for no encryption, is refused by velmar encrypt
// with the way out, the key file untouched.
TEST_F(BitstreamEncryption, TheLargeDesignIsMadeEncryptedAtEveryUpdateRatio) {
  const std::string image = temp_dir() + "bk6.sof";
  ASSERT_EQ(sofbuild::build_image_file(velmar_test::bundled_root() + "/samples/large/bk6.sofdesc", image), "");
  const Bytes plain = made_bitstream(image);
  ASSERT_FALSE(plain.empty());
  for (uint32_t ratio : {0u, 1u, 127u}) {
    SCOPED_TRACE("update ratio " + std::to_string(ratio));
    const Bytes encrypted = made_bitstream(image, ratio);
    ASSERT_FALSE(encrypted.empty());
    EXPECT_EQ(verdict(encrypted), "");
    if (ratio != 0) continue;
    Bytes decrypted;
    ASSERT_EQ(decrypt(encrypted, decrypted, "", "", ""), "");
    EXPECT_EQ(verdict(decrypted), "");
    EXPECT_EQ(data_streams(decrypted), data_streams(plain));
  }

  const std::string key_file = zek("user.zek");
  const Bytes key_before = read(key_file);
  Bytes refused = {1};
  const std::string reason = encrypt(plain, refused, key_file, zek_test::kPassword, "");
  EXPECT_EQ(reason.rfind("section CORE was packed too densely to be keyed: its action block #", 0), 0u) << reason;
  EXPECT_NE(reason.find("; make it with velmar create --encrypt"), std::string::npos) << reason;
  EXPECT_TRUE(refused.empty());
  EXPECT_EQ(read(key_file), key_before);
}

// Between files: the output is written only when the run succeeds (an old
// output stays as it was), and an output that is the input or the key file
// is refused before anything is read.
TEST_F(BitstreamEncryption, FilesAreWrittenOnlyOnSuccess) {
  const Bytes plain = plain_bk4();
  const std::string input = write_file("plain.rbf", std::string(plain.begin(), plain.end()));
  const std::string key_file = zek("user.zek");
  auto run = [&](bool encrypting, const std::string& in, const std::string& out, const std::string& password) {
    VELMAR_ENCRYPTION_KEY_SOURCE key;
    key.zek_file = key_file;
    key.password = password;
    return encrypting ? VELMAR_MGR::encrypt_bitstream(in, out, key, 0, 0, 2)
                      : VELMAR_MGR::decrypt_bitstream(in, out, key, 2);
  };
  ASSERT_EQ(run(true, input, temp_dir() + "encrypted.rbf", zek_test::kPassword), "");
  EXPECT_EQ(VELMAR_MGR::check_bitstream_integrity(temp_dir() + "encrypted.rbf", 0), "");

  const std::string old_output = write_file("old.rbf", "old output");
  EXPECT_EQ(run(false, temp_dir() + "encrypted.rbf", old_output, "not the right password"),
            "\"" + temp_dir() + "encrypted.rbf\": the password does not open \"" + key_file + "\"");
  EXPECT_EQ(read(old_output), Bytes({'o', 'l', 'd', ' ', 'o', 'u', 't', 'p', 'u', 't'}));
  EXPECT_EQ(run(false, temp_dir() + "encrypted.rbf", temp_dir() + "none.rbf", "not the right password").empty(),
            false);
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "none.rbf"));

  const Bytes key_bytes = read(key_file);
  std::filesystem::create_symlink(input, temp_dir() + "link.rbf");
  EXPECT_EQ(run(true, input, temp_dir() + "link.rbf", zek_test::kPassword),
            "the output \"" + temp_dir() + "link.rbf\" is the input \"" + input + "\"");
  EXPECT_EQ(run(false, temp_dir() + "encrypted.rbf", key_file, zek_test::kPassword),
            "the output \"" + key_file + "\" is the encryption-key file \"" + key_file + "\"");
  EXPECT_EQ(read(input), plain);
  EXPECT_EQ(read(key_file), key_bytes);

  ASSERT_EQ(run(false, temp_dir() + "encrypted.rbf", temp_dir() + "decrypted.rbf", zek_test::kPassword), "");
  EXPECT_EQ(read(temp_dir() + "decrypted.rbf"), plain);
}

// The bundled test encryption-key file (a copy: encrypting advances its
// counter) with the password of its password file encrypts and decrypts the
// bundled design's bitstream.
TEST_F(BitstreamEncryption, BundledTestKeyRoundTrip) {
  cfg_remove_value("INI_INTEGER_2");  // the file is made with the readers' default iteration count
  const std::string keys = velmar_test::bundled_root() + "/samples/keys/";
  const std::string key_file = temp_dir() + "test.zek";
  std::filesystem::copy_file(keys + "TEST_ONLY_encryption_key.zek", key_file);
  const Bytes password_file = read(keys + "TEST_ONLY_encryption_key.password");
  const std::string password(password_file.begin(), std::find(password_file.begin(), password_file.end(), '\n'));
  const Bytes plain = plain_bk4();
  Bytes encrypted;
  ASSERT_EQ(encrypt(plain, encrypted, key_file, password, ""), "");
  EXPECT_EQ(verdict(encrypted), "");
  Bytes decrypted;
  ASSERT_EQ(decrypt(encrypted, decrypted, key_file, password, ""), "");
  EXPECT_EQ(decrypted, plain);
  EXPECT_EQ(decrypt(encrypted, decrypted, key_file, password + "x", ""),
            "the password does not open \"" + key_file + "\"");
}

}  // namespace
