// The encrypted section layout: block order, main-descriptor fields with and
// without a key chain, key data blocks and the key challenge, each checked by
// decrypting with OpenSSL under keys derived here from the known base key.
#include <filesystem>
#include <fstream>

#include "encryption_engine_test_support.h"
#include "velmar/crypto/velmar_encryption_key.h"

namespace {

using namespace engine_test;

using Layout = EngineTest;

// Action codes that the engine writes in word 0 of the keys action and the challenge action. The
// key derivations below also take them as their action number.
constexpr uint32_t KEYS_ACTION = 2, KEY_CHALLENGE_ACTION = 32;

// Copies `size` bytes starting at `at`, without a bounds check, so `at + size` must not pass
// `b.size()`.
Bytes slice(const Bytes& b, size_t at, size_t size) { return Bytes(b.begin() + at, b.begin() + at + size); }
uint32_t word(const Bytes& b, size_t at) { return ::bytes::load_u32(&b[at]); }
uint16_t half(const Bytes& b, size_t at) { return ::bytes::load_u16(&b[at]); }

// Key and IV fields are read at fixed byte offsets of the 4096-byte blocks. The expected keys are
// rebuilt with `derived` and compared after CTR decryption with `engine_ctr`.
TEST_F(Layout, PlainSectionKeyOpensTheFirstKeyBlockAndTheChallenge) {
  const RunResult result = run(bitstream_builder::build("section CORE\naction 2").bytes, "RANDOM", 2, 0, 1, nullptr,
                               "", 0xFFFFFFFF);
  ASSERT_EQ(result.error, "");
  const auto sections = sections_of(result.blocks);
  ASSERT_EQ(sections.size(), 1u);
  const auto& s = sections[0];
  // s[0] is the main descriptor, s[2] and s[3] the keys action and its key data, s[4] and s[5] the
  // challenge action and its data.
  ASSERT_EQ(types_of(s), (std::vector<uint32_t>{0x20001, 0x20002, 0x20107, 0x30108, 0x20109, 0x10A, 0x2010C, 0x2010C}));

  const Bytes& md = s[0].data;
  EXPECT_EQ(word(md, 276), 0u);
  EXPECT_EQ(word(md, 284), 0xFFFFFFFFu);
  // With no key chain this word is 0x80000002. The chained case below stores 3 here, the chain
  // length.
  EXPECT_EQ(word(md, 4080), 0x80000002u);
  // Offset where chain records would start and record count: 4032 and 0 here. Each record takes 48
  // bytes, so two records give 4032 - 96 = 3936.
  EXPECT_EQ(half(md, 4084), 4032u);
  EXPECT_EQ(half(md, 4086), 0u);
  const Bytes section_key = derived("SECTION", "CORE", 0xFFFFFFFF, "", "");
  // Without a chain the section key sits in the clear at 4048..4079.
  EXPECT_EQ(slice(md, 4048, 32), section_key);
  EXPECT_EQ(slice(md, 3984, 48), Bytes(48, 0));  // no chain records

  // KEYS_ACTION: two slots (the dummy key, the challenge key) of 32 bytes.
  const Bytes& keys_action = s[2].data;
  EXPECT_EQ(word(keys_action, 0), KEYS_ACTION);
  // Word 8 is where the slots start in the key data block: 4096 - 2 slots * 32 = 4032. Word 12 is
  // the slot count.
  EXPECT_EQ(word(keys_action, 4), 32u);
  EXPECT_EQ(word(keys_action, 8), 4032u);
  EXPECT_EQ(word(keys_action, 12), 2u);
  EXPECT_EQ(slice(keys_action, 32, 4064), Bytes(4064, 0));
  const Bytes& key_data = s[3].data;
  EXPECT_EQ(slice(key_data, 0, 4032), Bytes(4032, 0));
  // The slots are CTR-encrypted under the section key, with the 16-byte IV held at bytes 16..31 of
  // the keys action.
  const Bytes slots = engine_ctr(section_key, slice(keys_action, 16, 16), slice(key_data, 4032, 64));
  EXPECT_EQ(slice(slots, 0, 32), derived("ACTION", "CORE", KEYS_ACTION, "KEY", "RANDOM DUMMY #0"));
  const Bytes challenge_key = derived("ACTION", "CORE", KEY_CHALLENGE_ACTION, "", "KEY_CHALLENGE");
  EXPECT_EQ(slice(slots, 32, 32), challenge_key);

  // The challenge: the counting filler of unit-test mode, then the complemented CRC.
  const Bytes& challenge_action = s[4].data;
  // Word 12 is 4096 here. Under key update ratio 1 it is 2048, as in the key update case below.
  EXPECT_EQ(word(challenge_action, 0), KEY_CHALLENGE_ACTION);
  EXPECT_EQ(word(challenge_action, 8), 0u);
  EXPECT_EQ(word(challenge_action, 12), 4096u);
  // The challenge data is decrypted with the challenge key recovered from slot 1, using the IV at
  // bytes 16..31 of the challenge action.
  const Bytes plain = engine_ctr(challenge_key, slice(challenge_action, 16, 16), s[5].data);
  // Little-endian u16 values 0, 1, 2... fill the block. Value n sits at offset 2n, so 4090 / 2 =
  // 2045 = 0x7FD, whose low byte is 0xFD.
  EXPECT_EQ(slice(plain, 0, 6), (Bytes{0, 0, 1, 0, 2, 0}));
  EXPECT_EQ(plain[4090], 0xFD);  // u16 2045
  // The final 4 bytes hold the complement of the CRC-32 over the first 4092 bytes: 4092 * 8 bits,
  // initial value 0xFFFFFFFF, polynomial 0x04C11DB7.
  EXPECT_EQ(word(plain, 4092), ~ZUL_COMMON::msb_calculate_crc32(plain.data(), 0, 4092 * 8, 0xFFFFFFFF, 0x04C11DB7, true));
}

TEST_F(Layout, KeyChainOfThreeCarriesTheSectionKey) {
  zek_test::ZekFile zek;
  const Bytes file = zek.build();
  // The same key file is written twice: `path` goes to the encrypting run, which rewrites it, and
  // `copy` is read back for the expected keys.
  const std::string path = write_file("chain.zek", std::string(file.begin(), file.end()));
  const std::string copy = write_file("copy.zek", std::string(file.begin(), file.end()));
  const RunResult result =
      run(bitstream_builder::build("section IO\naction").bytes, path, 3, 0, 1, nullptr, zek_test::kPassword);
  ASSERT_EQ(result.error, "");
  const auto sections = sections_of(result.blocks);
  const Bytes& md = sections.at(0).at(0).data;
  // A chain of three leaves two 48-byte records (16-byte IV, then 32-byte kdf) at 3936 = 4032 -
  // 2*48.
  EXPECT_EQ(word(md, 4080), 3u);
  EXPECT_EQ(half(md, 4084), 3936u);
  EXPECT_EQ(half(md, 4086), 2u);

  std::vector<VELMAR_KEY*> chain = get_zek_keys(copy, zek_test::kPassword, false, nullptr, 2000000);
  ASSERT_EQ(chain.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(slice(md, 3936 + 48 * i, 16), Bytes(chain[i]->iv, chain[i]->iv + 16)) << i;
    EXPECT_EQ(slice(md, 3936 + 48 * i + 16, 32), Bytes(chain[i]->kdf, chain[i]->kdf + 32)) << i;
  }
  // The last chain key is never stored. Only its IV is, at 4032, and it CTR-encrypts the 32-byte
  // section key at 4048.
  const Bytes last_key(chain[2]->key, chain[2]->key + 32);
  const Bytes last_iv(chain[2]->iv, chain[2]->iv + 16);
  EXPECT_EQ(slice(md, 4032, 16), last_iv);
  EXPECT_EQ(engine_ctr(last_key, last_iv, slice(md, 4048, 32)), derived("SECTION", "IO", 0xFFFFFFFF, "", ""));
  // Each key returned by `get_zek_keys` is released here.
  for (auto*& key : chain) VELMAR_RELEASE(key);
  // Each encrypting use advances the file's counter.
  std::ifstream in(path, std::ios::binary);
  const Bytes after((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(after, file);
}

// The fourth `run` argument is the update ratio, here 1, with a data-info record list starting at
// the section mark.
TEST_F(Layout, KeyUpdateHalvesTheChallengeAndTheKeySlots) {
  const Bytes image = bitstream_builder::build("section CORE\naction").bytes;
  std::vector<VELMAR_ENCRYPTION_DATA_INFO> info = {{VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK, 0}};
  const RunResult result = run(image, "RANDOM", 2, 1, 1, &info);
  ASSERT_EQ(result.error, "");
  const auto sections = sections_of(result.blocks);
  const auto& s = sections.at(0);
  EXPECT_EQ(word(s[4].data, 12), 2048u);
  // Two key slots (64 bytes) with one inserted key of 32 bytes after two 16-byte blocks.
  EXPECT_EQ(word(s[2].data, 8), 4096u - 96u);
  // The pair matches the challenge length and the slot count per key block: ratio 1 gives 2048 and
  // 64, ratio 0 gives 4096 and 128.
  EXPECT_EQ(velmar_encryption_access::key_block_shape(image, 1), (std::pair<uint32_t, uint32_t>{2048, 64}));
  EXPECT_EQ(velmar_encryption_access::key_block_shape(image, 0), (std::pair<uint32_t, uint32_t>{4096, 128}));
  // The reassembled encrypted image must still analyse without error.
  EXPECT_EQ(analyze(image_of(result.blocks)), "");
}

TEST_F(Layout, StandAloneOutputShowsNoKeyByte) {
  // Stand-alone mode is switched off again before the first ASSERT, so a failed assertion cannot
  // leave it on for later cases.
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  // Clearing the capture keeps only this run's records in `printed`.
  capture().clear();
  const RunResult result = run(bitstream_builder::build("section CORE\naction").bytes);
  VELMAR_SETTING_MGR::set_standalone_exe(false);
  ASSERT_EQ(result.error, "");
  std::string printed;
  for (const auto& record : capture().records()) printed += record.text + "\n";
  EXPECT_NE(printed.find("Section key: ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** "
                         "** ** ** ** ** **\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("KEY:\n** ** ** ** ** ** ** ** ...\n"), std::string::npos) << printed;
  // The challenge's counting filler is printed unmasked; only key bytes are starred out.
  EXPECT_NE(printed.find("Raw Data:\n00 00 01 00 02 00"), std::string::npos) << printed;
  // Builds uppercase hex bytes separated by single spaces. `piece` holds " XX" plus the
  // terminator.
  auto spaced = [](const Bytes& key, size_t n) {
    std::string text;
    char piece[4];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(piece, sizeof piece, i ? " %02X" : "%02X", key[i]);
      text += piece;
    }
    return text;
  };
  // For each key, including the base key, neither its first three bytes in spaced form nor in
  // `to_hex` form may appear in the output.
  for (const Bytes& key : {derived("SECTION", "CORE", 0xFFFFFFFF, "", ""),
                           derived("ACTION", "CORE", KEY_CHALLENGE_ACTION, "", "KEY_CHALLENGE"),
                           derived("ACTION", "CORE", KEYS_ACTION, "KEY", "RANDOM DUMMY #0"), base_key()}) {
    EXPECT_EQ(printed.find(spaced(key, 3)), std::string::npos) << spaced(key, 3);
    EXPECT_EQ(printed.find(aes_reference::to_hex(key.data(), 3)), std::string::npos);
  }
}

TEST_F(Layout, RegionKeysThatDoNotFitOpenASecondKeyBlock) {
  std::string description = "section CORE\n";
  // Each setup line yields one DC0 region needing one key, 150 in all.
  for (int i = 0; i < 150; ++i) description += "setup dc0 1\n";
  const Bytes plain = bitstream_builder::build(description).bytes;
  const RunResult result = run(plain);
  ASSERT_EQ(result.error, "");
  const auto sections = sections_of(result.blocks);
  const auto& s = sections.at(0);
  // 128 slots: slot 0, the challenge key and 126 region keys; the 127th region opens the second block.
  std::vector<size_t> keys_actions;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i].type == VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK) keys_actions.push_back(i);
  }
  ASSERT_EQ(keys_actions.size(), 2u);
  // Six leading blocks (descriptor, s[1], keys action, key data, challenge action, challenge
  // data), then 126 action/data pairs: 6 + 252 = 258.
  EXPECT_EQ(keys_actions[1], 6u + 2 * 126);
  EXPECT_EQ(s[keys_actions[1] + 2].type, uint32_t(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK));
  EXPECT_EQ(word(s[2].data, 12), 128u);
  // The second key block has no challenge key: slot 0 plus the remaining 150 - 126 = 24 region
  // keys.
  EXPECT_EQ(word(s[keys_actions[1]].data, 12), 1u + 24u);

  const Bytes section_key = derived("SECTION", "CORE", 0xFFFFFFFF, "", "");
  // At 128 slots * 32 bytes the first key data block is full, so all 4096 bytes are decrypted.
  const Bytes first = engine_ctr(section_key, slice(s[2].data, 16, 16), s[3].data);
  // Slot 0 of the first block carries the key of the second keys block. Without a further block
  // slot 0 holds a dummy, as in the second block.
  const Bytes second_key = derived("ACTION", "CORE", KEYS_ACTION, "KEY", "#0");
  EXPECT_EQ(slice(first, 0, 32), second_key);
  EXPECT_EQ(slice(first, 64, 32), derived("ACTION", "CORE", 21, "", "DC0 #0"));
  const Bytes& second_data = s[keys_actions[1] + 1].data;
  // 25 slots * 32 = 800 bytes sit at the end of the second data block, under the key from slot 0
  // of the first block.
  const Bytes second = engine_ctr(second_key, slice(s[keys_actions[1]].data, 16, 16), slice(second_data, 4096 - 800, 800));
  EXPECT_EQ(slice(second, 0, 32), derived("ACTION", "CORE", KEYS_ACTION, "KEY", "RANDOM DUMMY #1"));
  EXPECT_EQ(slice(second, 32, 32), derived("ACTION", "CORE", 21, "", "DC0 #126"));

  // With these arguments the run gives back the plain image, checked byte for byte.
  const RunResult decrypted = run(image_of(result.blocks), "RANDOM", 0, 0, 2);
  ASSERT_EQ(decrypted.error, "");
  EXPECT_EQ(image_of(decrypted.blocks), plain);
}

TEST_F(Layout, AnActionNeedingThirtyTwoKeysMustFitTheOpenBlock) {
  const Bytes warm_up = bitstream_builder::build("section CORE").bytes;
  // The four arguments after the image read back as the names in the error strings:
  // `encryption_count` first, `section_key_count` last. 32 keys against 5 fails, 32 against 40
  // passes, and 41 against 40 fails because it exceeds `section_key_count`.
  EXPECT_EQ(velmar_encryption_access::prepare_key_block(warm_up, 32, 5, 40), "encryption_count < 32");
  EXPECT_EQ(velmar_encryption_access::prepare_key_block(warm_up, 31, 31, 40), "");  // fits: nothing to do
  EXPECT_EQ(velmar_encryption_access::prepare_key_block(warm_up, 32, 40, 40), "");  // the rest of the section fits
  EXPECT_EQ(velmar_encryption_access::prepare_key_block(warm_up, 41, 50, 40), "encryption_count <= section_key_count");
}

// The slots a key data block leaves for region keys at an update ratio, and
// the key blocks laid over a plain section's action blocks as the walk lays
// them: the action block it refuses is the one the engine refuses.
TEST_F(Layout, KeyBlocksLaidOverActionBlocksFindTheOneTheEngineRefuses) {
  const struct {
    uint32_t ratio, slots, first_region_slots;
  } sizes[] = {{0, 128, 126}, {1, 64, 62}, {127, 127, 125}};
  for (const auto& s : sizes) {
    EXPECT_EQ(VELMAR_BITSTREAM_ENCRYPTION::key_slots_per_block(s.ratio), s.slots) << s.ratio;
    EXPECT_EQ(VELMAR_BITSTREAM_ENCRYPTION::first_key_block_region_slots(s.ratio), s.first_region_slots) << s.ratio;
  }

  // n action blocks of `value` keys, then one of `last`.
  auto then = [](uint32_t value, size_t n, uint32_t last) {
    std::vector<uint32_t> keys(n, value);
    keys.push_back(last);
    return keys;
  };
  const struct {
    const char* what;
    std::vector<uint32_t> keys;  // region keys of each action block
    uint32_t ratio;
    // Index of the action block that `find_unkeyable_action_block` returns, or -1 when it returns
    // none.
    int64_t refused;
  } cases[] = {
      {"126 keys fit the first block", {100, 26}, 0, -1},
      {"127 keys: the first block cannot take 100", {100, 27}, 0, 0},
      {"35 keys while 105 are left for 101 slots", {25, 35, 70}, 0, 1},
      {"40 keys while 40 are left for 6 slots", then(20, 6, 40), 0, 6},
      {"40 keys in a fresh block with room for the rest", then(20, 7, 40), 0, -1},
      {"31 keys at a time with key update 1", {31, 31, 1}, 1, -1},
      {"32 keys with key update 1", {32, 31}, 1, 0},
      // A later key block has one slot more than the first (no challenge key).
      {"the second block's 63 slots take 31 and 32", {31, 31, 31, 32}, 1, -1},
      {"the second block's 127 slots take the last 127 keys", {31, 31, 31, 31, 31, 32, 32, 32}, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(VELMAR_BITSTREAM_ENCRYPTION::find_unkeyable_action_block(c.keys, c.ratio), c.refused);
    // The engine on a section of those action blocks, each of one-block set-up regions.
    std::string description = "section CORE\n";
    std::vector<VELMAR_ENCRYPTION_DATA_INFO> info{{VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK, 0}};
    for (uint32_t k : c.keys) {
      description += "setups dc0 " + std::to_string(k) + "\n";
      // Each region key maps to one 4096-byte DC0 setup block, giving k records per action block
      // after the section mark.
      info.insert(info.end(), k, {VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK, 4096});
    }
    const RunResult result =
        run(bitstream_builder::build(description).bytes, "RANDOM", 2, c.ratio, 1, c.ratio != 0 ? &info : nullptr);
    // The engine fails with "encryption_count < 32" exactly when the walk names an action block.
    EXPECT_EQ(result.error, c.refused < 0 ? "" : "encryption_count < 32");
  }
  // Action blocks that need no key are passed over.
  EXPECT_EQ(VELMAR_BITSTREAM_ENCRYPTION::find_unkeyable_action_block({0, 31, 0, 31, 1}, 1), -1);
  EXPECT_EQ(VELMAR_BITSTREAM_ENCRYPTION::find_unkeyable_action_block({0, 32, 31}, 1), 1);
}

}  // namespace
