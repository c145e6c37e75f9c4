// The engine's way back: whole bitstreams encrypted by the engine and
// decrypted in mode 2 (with and without key chains and key update), and
// encrypted sections changed on purpose (then sealed again) to reach each
// refusal of the decryption walk.
#include <fstream>

#include "encryption_engine_test_support.h"

namespace {

using namespace engine_test;

using Decrypt = EngineTest;

// Reads the little helper's 32-bit word starting at byte offset at of b, the way the tests below
// read descriptor fields such as the update ratio at offset 276.
uint32_t word(const Bytes& b, size_t at) { return ::bytes::load_u32(&b[at]); }

// Description text for bitstream_builder with two sections, CORE and IO, each holding several data
// streams and CORE ending in an action; the key-update test lists the same six streams by section
// and block type.
const char* kRegions =
    "section CORE\nconfig dc01 4\nsetup dc1 2\nhps 2\naction\n"
    "section IO\nsetup dc0 1\nconfig dc0 3\n";

TEST_F(Decrypt, RoundTripGivesBackEveryRegion) {
  const Bytes plain = bitstream_builder::build(kRegions).bytes;
  const RunResult encrypted = run(plain);
  ASSERT_EQ(encrypted.error, "");
  // image_of joins the output blocks back into one byte image, and an empty analyze result means
  // the analyser accepts the encrypted image as a whole bitstream.
  const Bytes image = image_of(encrypted.blocks);
  EXPECT_EQ(analyze(image), "");
  // The image must differ from the input, or the round trip below would prove nothing about
  // decryption.
  EXPECT_NE(image, plain);
  // Without a key chain the section key is in the descriptor: any key source will do.
  for (const char* source : {"RANDOM", "", "not a key"}) {
    // The fifth argument 2 runs decryption with root key select 0 and update ratio 0; the key
    // source strings are deliberately a random request, an empty string and junk.
    const RunResult decrypted = run(image, source, 0, 0, 2);
    ASSERT_EQ(decrypted.error, "") << source;
    // Decryption must give back the exact input bytes, seals included, not only the data blocks.
    EXPECT_EQ(image_of(decrypted.blocks), plain) << source;
  }
}

// The real bytes of each stream of a section: the data blocks of one type, joined.
Bytes stream(const std::vector<Block>& section, uint32_t type, size_t size) {
  // Joins the data of every block of the given type in section order, then cuts the result to size
  // so that block padding past the stream's real length is not compared; for example two 4096-byte
  // blocks for a 4097-byte stream give 8192 bytes, cut to 4097.
  Bytes out;
  for (const auto& b : section) {
    if (b.type == type) out.insert(out.end(), b.data.begin(), b.data.end());
  }
  out.resize(std::min(out.size(), size));
  return out;
}

TEST_F(Decrypt, KeyUpdateRoundTripGivesBackTheRealDataOfEveryStream) {
  const Bytes plain = bitstream_builder::build(kRegions).bytes;
  // One data stream of kRegions: its section index, its block type and its real length in bytes.
  struct Stream {
    size_t section;
    uint32_t type;
    uint32_t size;
  };
  const std::vector<Stream> streams = {
      {0, VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK, 8000},  {0, VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK, 4097},
      {0, VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK, 5000},   {0, VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK, 8192},
      {1, VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK, 100},    {1, VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK, 12000}};
  // Both ratios are one less than a power of two, the only form the engine accepts besides 0.
  for (uint32_t ratio : {1u, 7u}) {
    std::vector<VELMAR_ENCRYPTION_DATA_INFO> info;
    // 99 matches no section index, so the first stream always opens with a section mark.
    size_t section = 99;
    for (const auto& s : streams) {
      // A NEW_SECTION record of size 0 is put before each section's stream records, giving here a
      // mark, four records, a mark and two records; the engine uses up the whole list, as the
      // check below shows.
      if (s.section != section) info.emplace_back(VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK, 0);
      section = s.section;
      info.emplace_back(s.type, s.size);
    }
    // Encryption (fifth argument 1) with a random key source, root key select 1 and the update
    // ratio under test, reading the stream sizes from info.
    const RunResult encrypted = run(plain, "RANDOM", 1, ratio, 1, &info);
    ASSERT_EQ(encrypted.error, "") << ratio;
    EXPECT_TRUE(info.empty());
    const Bytes image = image_of(encrypted.blocks);
    EXPECT_EQ(analyze(image), "") << ratio;
    // Decryption passes ratio 0, since the ratio the image needs is taken from its descriptor.
    const RunResult decrypted = run(image, "RANDOM", 0, 0, 2);
    ASSERT_EQ(decrypted.error, "") << ratio;
    // An empty key source only re-seals, so these are the plain section blocks to compare against.
    const auto before = sections_of(run(plain, "").blocks);
    const auto after = sections_of(decrypted.blocks);
    ASSERT_EQ(after.size(), 2u);
    for (const auto& s : streams) {
      EXPECT_EQ(stream(after[s.section], s.type, s.size), stream(before[s.section], s.type, s.size))
          << ratio << " " << s.type;
    }
    // The decrypted main descriptor has the update ratio field at offset 276 back to 0.
    EXPECT_EQ(word(after[0][0].data, 276), 0u);
    EXPECT_EQ(analyze(image_of(decrypted.blocks)), "") << ratio;
  }
}

TEST_F(Decrypt, MessagesTellHowTheSectionKeyWasFound) {
  const Bytes encrypted = image_of(run(bitstream_builder::build("section CORE\naction").bytes).blocks);
  // Standalone mode is switched on only for this run and switched off before any ASSERT, so a
  // failing assertion cannot leave the global setting on for later tests.
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  capture().clear();
  // Without a key chain the section key sits in the descriptor, so the junk source "x" still
  // decrypts.
  const RunResult plain_key = run(encrypted, "x", 0, 0, 2);
  std::string printed;
  for (const auto& record : capture().records()) printed += record.text + "\n";
  VELMAR_SETTING_MGR::set_standalone_exe(false);
  ASSERT_EQ(plain_key.error, "");
  EXPECT_NE(printed.find("Use section key directly\n"), std::string::npos);
  EXPECT_NE(printed.find("Decrypted raw data:\n00 00 01 00 02 00"), std::string::npos);
  // Key bytes are masked with "**" in every logged key line.
  EXPECT_NE(printed.find("KEY:\n** ** ** ** ** ** ** ** ...\n"), std::string::npos);
  EXPECT_NE(printed.find("Section key: ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** "
                         "** ** ** ** ** **\n"),
            std::string::npos);
  // No key byte shows, in either direction's lines.
  for (const Bytes& key : {derived("SECTION", "CORE", 0xFFFFFFFF, "", ""),
                           derived("ACTION", "CORE", 32, "", "KEY_CHALLENGE")}) {
    // Sixteen chars hold the nine of "XX XX XX" plus its terminator; the first three bytes of the
    // section key and of the action key, formatted as the log prints them, must appear nowhere in
    // the captured text.
    char spaced[16];
    std::snprintf(spaced, sizeof spaced, "%02X %02X %02X", key[0], key[1], key[2]);
    EXPECT_EQ(printed.find(spaced), std::string::npos) << spaced;
  }
}

class DecryptChain : public EngineTest {
 protected:
  // Writes a ZekFile whose 32-byte root key is the reference sequence starting at root_first and
  // returns its path; a different root_first, as with 0x81 below, gives a different root key.
  std::string zek(const std::string& name, uint8_t root_first = 0x80) {
    zek_test::ZekFile file;
    file.root_key = aes_reference::sequence(32, root_first);
    const Bytes b = file.build();
    return write_file(name, std::string(b.begin(), b.end()));
  }
};

TEST_F(DecryptChain, RootKeyOfTheFileOpensTheChain) {
  const Bytes plain = bitstream_builder::build("section IO\nsetup dc0 2\naction").bytes;
  const std::string path = zek("k.zek");
  // Encrypts with root key select 1 through the key file and its password.
  const RunResult encrypted = run(plain, path, 1, 0, 1, nullptr, zek_test::kPassword);
  ASSERT_EQ(encrypted.error, "");
  const Bytes image = image_of(encrypted.blocks);

  const RunResult decrypted = run(image, path, 0, 0, 2, nullptr, zek_test::kPassword);
  ASSERT_EQ(decrypted.error, "");
  EXPECT_EQ(image_of(decrypted.blocks), plain);

  // Another root key goes unnoticed until the challenge.
  const RunResult wrong = run(image, zek("other.zek", 0x81), 0, 0, 2, nullptr, zek_test::kPassword);
  // rfind with position 0 returns 0 only when the error starts with the given prefix.
  EXPECT_EQ(wrong.error.rfind("Fail to challenge the data because CRC mismatch: 0x", 0), 0u) << wrong.error;

  // Without a key source the section is only sealed again.
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  // An empty key source in decryption mode skips the section, re-sealing it unchanged, and logs
  // why.
  const RunResult skipped = run(image, "", 0, 0, 2);
  VELMAR_SETTING_MGR::set_standalone_exe(false);
  ASSERT_EQ(skipped.error, "");
  EXPECT_EQ(image_of(skipped.blocks), image);
  bool told = false;
  for (const auto& record : capture().records()) told = told || record.text == "Skip section IO as the key is not specified";
  EXPECT_TRUE(told);
}

TEST_F(DecryptChain, RootKeySelectsOutsideTheStatusRuleAreRefused) {
  const Bytes plain = bitstream_builder::build("section IO\naction").bytes;
  // Selects 3 and 4 are what the assembler writes for option values 2 and 3;
  // the status rule takes only 0x80000000 or a low byte of 1, 2 or 5.
  for (uint32_t select : {3u, 4u}) {
    // Without a chain the engine stores 0x80000000 | select, so select 3 is written as 0x80000003
    // and is refused on decryption.
    const RunResult no_chain = run(plain, "RANDOM", select);
    ASSERT_EQ(no_chain.error, "");
    char text[64];
    std::snprintf(text, sizeof text, "Invalid AES root key select: 0x%08X", 0x80000000u | select);
    EXPECT_EQ(run(image_of(no_chain.blocks), "RANDOM", 0, 0, 2).error, text);
    const std::string path = zek("k" + std::to_string(select) + ".zek");
    const RunResult chained = run(plain, path, select, 0, 1, nullptr, zek_test::kPassword);
    ASSERT_EQ(chained.error, "");
    std::snprintf(text, sizeof text, "Invalid AES root key select: 0x%08X", select);
    // Through a key file the select is stored as given, so the refusal names plain 0x00000003 or
    // 0x00000004.
    EXPECT_EQ(run(image_of(chained.blocks), path, 0, 0, 2, nullptr, zek_test::kPassword).error, text);
  }
  // A select whose low byte passes the status rule but that is no select at all.
  const std::string path = zek("k.zek");
  RunResult chained = run(plain, path, 1, 0, 1, nullptr, zek_test::kPassword);
  ASSERT_EQ(chained.error, "");
  Bytes image = image_of(chained.blocks);
  ::bytes::store_u32(&image[4080], 0x00010001);
  // Re-sealing the descriptor makes the run get past the seal checks and reach the select check,
  // instead of failing on a hash mismatch.
  reseal_descriptor(image, 0);
  EXPECT_EQ(run(image, path, 0, 0, 2, nullptr, zek_test::kPassword).error, "Invalid AES root key select: 0x00010001");
}

TEST_F(Decrypt, DamagedKeyBlocksAndChallengesAreRefused) {
  const RunResult encrypted = run(bitstream_builder::build("section CORE\naction").bytes);
  ASSERT_EQ(encrypted.error, "");
  const auto section = sections_of(encrypted.blocks).at(0);
  // Block 2 is the keys action, 3 the key data, 4 the challenge action, 5 the challenge data and 6
  // the action.
  ASSERT_EQ(types_of(section), (std::vector<uint32_t>{0x20001, 0x20002, 0x20107, 0x30108, 0x20109, 0x10A, 0x2010C}));
  struct Case {
    const char* name;
    size_t block;
    size_t at;
    uint32_t value;  // stored as a word; with xor_bit the byte is flipped instead
    bool xor_bit;
    const char* error;  // prefix
  } cases[] = {
      {"padding", 2, 8, 4000, false, "Padding size (4000) + Encryption size (64) == 4K"},
      {"no keys", 2, 12, 0, false, "number_of_key > 0 && number_of_key <= m_max_key_per_block"},
      {"padding not zero", 3, 100, 1, true, "data[i] == 0"},
      {"challenge 2047", 4, 12, 2047, false,
       "number_of_challenge_data >= _2K_SIZE_ && number_of_challenge_data <= _4K_SIZE_"},
      {"challenge 4097", 4, 12, 4097, false,
       "number_of_challenge_data >= _2K_SIZE_ && number_of_challenge_data <= _4K_SIZE_"},
      {"challenge bit", 5, 1000, 0x10, true, "Fail to challenge the data because CRC mismatch: 0x"},
      {"challenge word 8", 4, 8, 1, false, "get_dword(section.front().data + 8) == 0"},
  };
  // Each case changes one field in a copy of the section; for example a padding of 4000 plus the
  // 64 bytes of keys no longer adds up to 4096, and challenge sizes of 2047 and 4097 fall just
  // outside the range from 2K to 4K.
  for (const auto& c : cases) {
    auto changed = section;
    if (c.xor_bit) {
      // With xor_bit the value is a bit mask: 0x10 flips one bit of the challenge data.
      changed[c.block].data[c.at] ^= static_cast<uint8_t>(c.value);
    } else {
      ::bytes::store_u32(&changed[c.block].data[c.at], c.value);
    }
    // seal re-seals the changed section, so each run reaches the field check rather than a hash
    // check.
    const std::string error = run(seal(changed), "RANDOM", 0, 0, 2).error;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
  }
}

// A key block shorter than its fields is refused by name, never read past its end.
TEST_F(Decrypt, ShortKeyBlocksAreRefusedByTheFieldTheyLack) {
  const Bytes warm_up = bitstream_builder::build("section CORE").bytes;
  const uint32_t keys_action = velmar::encryption_detail::action("KEYS_ACTION");
  // A keys action laid out as the engine reads it: the action word at 0, 32 at 4, a padding of
  // 4032 at 8 and a key count of 2 at 12, with a 16-byte IV expected at offset 16.
  Bytes action(4096, 0);
  ::bytes::store_u32(&action[0], keys_action);
  ::bytes::store_u32(&action[4], 32);
  ::bytes::store_u32(&action[8], 4096 - 64);  // two keys of 32 bytes
  ::bytes::store_u32(&action[12], 2);
  const Bytes full(4096, 0);
  // Builds the seven blocks in the order decryption requires, so only the keys action and key data
  // vary between cases.
  auto section = [&](const Bytes& keys, const Bytes& key_data) {
    return std::vector<Block>{{VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, full},
                              {VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK, full},
                              {VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK, keys},
                              {VELMAR_KEY_BISTREAM_KEY_DATA_BLOCK, key_data},
                              {VELMAR_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK, full},
                              {VELMAR_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK, full},
                              {VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, full}};
  };
  const struct {
    const char* name;
    Bytes keys;
    Bytes key_data;
    const char* error;
  } cases[] = {
      {"action of 12 bytes", Bytes(action.begin(), action.begin() + 12), full,
       "KEYS_ACTION block: key count needs 4 bytes at offset 12, but only 0 remain (size 12)"},
      {"action without its IV", Bytes(action.begin(), action.begin() + 24), full,
       "KEYS_ACTION block: IV needs 16 bytes at offset 16, but only 8 remain (size 24)"},
      {"key data of 100 bytes", action, Bytes(100, 0),
       "key data block: padding needs 4032 bytes at offset 0, but only 100 remain (size 100)"},
  };
  // Each error names the missing field, its offset and the bytes left; a 24-byte action, for
  // example, leaves 8 bytes for an IV at offset 16 that needs 16.
  for (const auto& c : cases) {
    EXPECT_EQ(velmar_encryption_access::decrypt_section(warm_up, section(c.keys, c.key_data)), c.error) << c.name;
  }
}

TEST_F(Decrypt, SectionOfSixBlocksIsRefused) {
  // A section without an action encrypts to just the six key blocks.
  const RunResult encrypted = run(bitstream_builder::build("section CORE").bytes);
  ASSERT_EQ(encrypted.error, "");
  ASSERT_EQ(sections_of(encrypted.blocks).at(0).size(), 6u);
  EXPECT_EQ(run(image_of(encrypted.blocks), "RANDOM", 0, 0, 2).error,
            "For an encrypted section bitstream, the first six block of data should be Main Descriptor, Signature "
            "Descriptor, Keys Action, Key data, Key Challenge Action, Key Challenge Data");
}

TEST_F(Decrypt, PlainInputIsRefusedForDecryption) {
  // A bitstream that was never encrypted is refused in decryption mode before any section is read.
  EXPECT_EQ(run(bitstream_builder::build("section CORE\naction").bytes, "RANDOM", 0, 0, 2).error,
            "Bitstream had not been encrypted, decryption is not supported");
}

}  // namespace
