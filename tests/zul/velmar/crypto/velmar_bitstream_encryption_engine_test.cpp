// The section encryption engine's run over whole bitstreams: the section
// split and its order rules, the encryption status and its conflicts, the
// update-ratio rule, skipped sections that are only re-sealed, the base key
// and the data-info blocks.
#include <cstring>

#include "encryption_engine_test_support.h"
#include "velmar/crypto/velmar_bitstream_readback.h"

namespace {

using namespace engine_test;
using aes_reference::sequence;

using Engine = EngineTest;

// Short names for the block types that the expected type sequences below are written in.
constexpr uint32_t MD = VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, SD = VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK,
                   KEYS = VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK, KEY_DATA = VELMAR_KEY_BISTREAM_KEY_DATA_BLOCK,
                   CHALLENGE = VELMAR_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK,
                   CHALLENGE_DATA = VELMAR_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK,
                   ACTION = VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK;

TEST_F(Engine, CmfStaysFirstAndUnchangedWhileBothSectionsAreEncrypted) {
  // blocks=3 gives a 12288-byte CMF block, 3 × 4096, ahead of the two sections.
  const auto input = bitstream_builder::build("cmf blocks=3\nsection CORE\naction 2\nsection IO\naction");
  const RunResult result = run(input.bytes);
  ASSERT_EQ(result.error, "");
  ASSERT_FALSE(result.blocks.empty());
  EXPECT_EQ(result.blocks.front().type, VELMAR_CPU_BISTREAM_CMF_BLOCK);
  EXPECT_EQ(result.blocks.front().data, Bytes(input.bytes.begin(), input.bytes.begin() + 12288));

  const auto sections = sections_of(result.blocks);
  ASSERT_EQ(sections.size(), 2u);
  const std::vector<std::vector<uint32_t>> expected = {
      {MD, SD, KEYS, KEY_DATA, CHALLENGE, CHALLENGE_DATA, ACTION, ACTION},
      {MD, SD, KEYS, KEY_DATA, CHALLENGE, CHALLENGE_DATA, ACTION}};
  for (size_t s = 0; s < 2; ++s) {
    EXPECT_EQ(types_of(sections[s]), expected[s]) << s;
    // A run with default arguments stores the no-chain select 0x80000000 | 2 at offset 4080 of
    // each main descriptor.
    EXPECT_EQ(::bytes::load_u32(&sections[s][0].data[4080]), 0x80000002u) << s;
  }
  // The action blocks come through unchanged.
  EXPECT_EQ(sections[1].back().data, Bytes(input.bytes.end() - 4096, input.bytes.end()));
  EXPECT_EQ(analyze(image_of(result.blocks)), "");
}

// The engine reads its input back through the analyser, which registers
// itself at start-up (also in a program linked with the static archive);
// with no read-back registered, a run ends in an internal error.
TEST_F(Engine, ReadBackGoesThroughTheRegisteredAnalyser) {
  const Bytes input = bitstream_builder::build("section CORE\naction").bytes;
  // Registering nullptr returns the analyser that was registered before, which is put back before
  // the checks so later tests still read back through it.
  const velmar::bitstream_readback_fn analyser = velmar::register_bitstream_readback(nullptr);
  ASSERT_NE(analyser, nullptr);
  const RunResult unregistered = run(input);
  velmar::register_bitstream_readback(analyser);
  EXPECT_EQ(unregistered.error.rfind("No bitstream read-back is registered", 0), 0u) << unregistered.error;
  EXPECT_EQ(run(input).error, "");
}

// 4096 passes as a single block; a CMF block passes only above 8192 and in whole 4096-byte blocks,
// so 8192 (not above) and 13000 (not a multiple) fail while 12288 and 16384 pass.
TEST_F(Engine, SizeRuleRefusesA8KCmfAndPassesA4KOne) {
  const char* size_rule =
      "bitstream.front().size == _4K_SIZE_ || (bitstream.front().type == VELMAR_CPU_BISTREAM_CMF_BLOCK && "
      "bitstream.front().size > (2 * _4K_SIZE_) && (bitstream.front().size % _4K_SIZE_) == 0)";
  const Bytes warm_up = bitstream_builder::build("section CORE").bytes;
  for (auto [size, error] : std::vector<std::pair<size_t, std::string>>{
           {4096, ""}, {8192, size_rule}, {12288, ""}, {16384, ""}, {13000, size_rule}}) {
    EXPECT_EQ(velmar_encryption_access::split(warm_up, {{VELMAR_CPU_BISTREAM_CMF_BLOCK, Bytes(size, 1)}}), error)
        << size;
  }
  // blocks=2 makes the 8192-byte CMF block that the size rule refuses in a whole run too.
  EXPECT_NE(run(bitstream_builder::build("cmf blocks=2\nsection CORE\naction").bytes).error, "");
}

TEST_F(Engine, SectionSplitRefusesBlocksOutOfOrder) {
  const Bytes warm_up = bitstream_builder::build("section CORE").bytes;
  const Bytes block(4096, 0);
  struct Case {
    const char* name;
    std::vector<uint32_t> types;
    const char* error;
  } cases[] = {
      {"signature descriptor first", {SD}, "is_section_main_descriptor && !is_section_signature_descriptor"},
      {"two signature descriptors", {MD, SD, SD}, "is_section_main_descriptor && !is_section_signature_descriptor"},
      {"data before the signature descriptor", {MD, ACTION}, "is_section_main_descriptor && is_section_signature_descriptor"},
      {"a hash block", {MD, SD, kHashBlock},
       "bitstream.front().type != VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK && bitstream.front().type != "
       "VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK"},
      {"a CMF block after the first", {MD, VELMAR_CPU_BISTREAM_CMF_BLOCK}, "is_cmf"},
  };
  // Each case feeds split a bare list of 4096-byte zero blocks; the error is the text of the first
  // order rule that fails.
  for (const auto& c : cases) {
    std::vector<Block> blocks;
    for (uint32_t t : c.types) blocks.push_back({t, block});
    EXPECT_EQ(velmar_encryption_access::split(warm_up, blocks), c.error) << c.name;
  }
}

TEST_F(Engine, EncryptedInputIsRefusedForEncryption) {
  const RunResult encrypted = run(bitstream_builder::build("section CORE\naction").bytes);
  ASSERT_EQ(encrypted.error, "");
  EXPECT_EQ(run(image_of(encrypted.blocks)).error, "Bitstream had been encrypted, double-encryption is not supported");
}

// Either order is refused, and the message names the first section whose status differs from the
// ones before it.
TEST_F(Engine, SectionsThatDisagreeAboutEncryptionAreRefused) {
  const Bytes plain = bitstream_builder::build("section CORE\naction").bytes;
  const RunResult encrypted = run(bitstream_builder::build("section IO\naction").bytes);
  ASSERT_EQ(encrypted.error, "");
  Bytes plain_then_encrypted = plain;
  const Bytes encrypted_image = image_of(encrypted.blocks);
  plain_then_encrypted.insert(plain_then_encrypted.end(), encrypted_image.begin(), encrypted_image.end());
  EXPECT_EQ(run(plain_then_encrypted, "RANDOM", 2, 0, 0).error,
            "Conflict encryption status between sections. Previous section(s) has not been encrypted, current "
            "section IO has been encrypted");
  Bytes encrypted_then_plain = encrypted_image;
  encrypted_then_plain.insert(encrypted_then_plain.end(), plain.begin(), plain.end());
  EXPECT_EQ(run(encrypted_then_plain, "RANDOM", 2, 0, 0).error,
            "Conflict encryption status between sections. Previous section(s) has been encrypted, current section "
            "CORE has not been encrypted");
}

TEST_F(Engine, PlainSectionsWithEncryptionTracesAreRefused) {
  struct Case {
    const char* description;
    uint32_t poke_at;  // 0: none
    const char* error;
  } cases[] = {
      {"section CORE\naction", 276, "Bitstream is not encrypted, but there is UPDATE ratio of 7"},
      {"section CORE\naction", 284, "Bitstream is not encrypted, but there is CNOC scrambling ratio of 7"},
      {"section CORE\nkeys\naction", 0,
       "Within an unencrypted section CORE, found either KEY or KEY challenge related block"},
      {"section CORE\nchallenge\naction", 0,
       "Within an unencrypted section CORE, found either KEY or KEY challenge related block"},
  };
  for (const auto& c : cases) {
    Bytes image = bitstream_builder::build(c.description).bytes;
    // Offset 276 holds the update ratio and 284 the CNOC scrambling ratio; the re-seal keeps the
    // poked value from being caught as a hash mismatch, so the plain-status check refuses it.
    if (c.poke_at != 0) {
      ::bytes::store_u32(&image[c.poke_at], 7);
      reseal_descriptor(image, 0);
    }
    EXPECT_EQ(run(image).error, c.error) << c.description << " " << c.poke_at;
  }
}

TEST_F(Engine, UpdateRatioMustBeAPowerOfTwoLessOne) {
  const Bytes image = bitstream_builder::build("section CORE\naction").bytes;
  // 0 and every value of the form 2^n − 1 up to 255 are accepted, and the ratio lands at offset
  // 276 of the main descriptor.
  for (uint32_t ratio : {0u, 1u, 3u, 7u, 255u}) {
    std::vector<VELMAR_ENCRYPTION_DATA_INFO> info = {{VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK, 0}};
    const RunResult result = run(image, "RANDOM", 2, ratio, 1, &info);
    EXPECT_EQ(result.error, "") << ratio;
    // The section's mark is used up in update mode only.
    EXPECT_EQ(info.empty(), ratio != 0) << ratio;
    const auto sections = sections_of(result.blocks);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(::bytes::load_u32(&sections[0][0].data[276]), ratio);
    EXPECT_EQ(analyze(image_of(result.blocks)), "") << ratio;
  }
  std::vector<VELMAR_ENCRYPTION_DATA_INFO> info = {{VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK, 0}};
  // 2 is not one less than a power of two, and 256 is above the 0–255 range.
  EXPECT_EQ(run(image, "RANDOM", 2, 2, 1, &info).error, "Encryption key UPDATE ratio must be ((power of 2) - 1), but found 2");
  EXPECT_EQ(run(image, "RANDOM", 2, 256, 1, &info).error,
            "Encryption key UPDATE ratio must be in range 0 - 255 (inclusive), but found 256");
}

TEST_F(Engine, EmptyKeySourceOnlyReseals) {
  // The re-seal renews size field, hash blocks, section hash, CRC and the
  // signature digest: of a sound section it gives the same Bytes back, and
  // it renews the keyed hash only where it was valid.
  for (const char* keyed : {"yes", "no"}) {
    const Bytes image =
        bitstream_builder::build(std::string("section CORE keyedhash=") + keyed + "\naction 3\nsection IO\naction").bytes;
    const RunResult result = run(image, "");
    ASSERT_EQ(result.error, "") << keyed;
    EXPECT_EQ(image_of(result.blocks), image) << keyed;
    // The keyed hash of the first block verifies only when it was valid in the input.
    EXPECT_EQ(VELMAR_COMMON::verify_keyed_hash(result.blocks[0].data.data()), std::string(keyed) == "yes");
  }
}

// The input's digests are checked and the output's computed on the run's
// threads: every thread count re-seals to the same bytes, decrypts what any
// other count encrypted back to the plain bytes, and refuses a broken input
// with the same text. (Encryption itself draws fresh IVs on every run.) The
// sections are long enough for many shares of blocks on each thread.
TEST_F(Engine, EveryThreadCountGivesTheSameBytes) {
  const Bytes plain = bitstream_builder::build(
                          "section CORE\naction 3\nconfig dc0 70\nconfig dc0 50\nsection IO\naction\nsetup dc0 40")
                          .bytes;
  Bytes broken = plain;
  // Flips one bit 17 bytes into the sixth 4096-byte block of the image, which the section hash
  // catches.
  broken[5 * 4096 + 17] ^= 0x01;  // caught by the section hash
  const std::string refusal = run(broken).error;
  EXPECT_EQ(refusal.rfind("Section hash mismatch, expect 0x", 0), 0u) << refusal;
  const uint32_t counts[] = {1, 2, 8, 0};
  for (size_t k = 0; k < 4; ++k) {
    const uint32_t threads = counts[k];
    SCOPED_TRACE(threads);
    EXPECT_EQ(image_of(run(plain, "", 2, 0, 1, nullptr, "", 0, threads).blocks), plain);
    EXPECT_EQ(run(broken, "RANDOM", 2, 0, 1, nullptr, "", 0, threads).error, refusal);
    const RunResult encrypted = run(plain, "RANDOM", 2, 0, 1, nullptr, "", 0, threads);
    ASSERT_EQ(encrypted.error, "");
    const Bytes image = image_of(encrypted.blocks);
    EXPECT_EQ(analyze(image), "");
    // Decryption runs with the next count in the list, wrapping around, so each image is decrypted
    // with a thread count other than the one that encrypted it.
    const RunResult decrypted = run(image, "RANDOM", 2, 0, 2, nullptr, "", 0, counts[(k + 1) % 4]);
    ASSERT_EQ(decrypted.error, "");
    EXPECT_EQ(image_of(decrypted.blocks), plain);
  }
}

TEST_F(Engine, BaseKeyIsTheDigestOfItsFile) {
  const Bytes image = bitstream_builder::build("section CORE\naction").bytes;
  const Bytes expected = derived("SECTION", "CORE", 0xFFFFFFFF, "", "");
  for (int repeat = 0; repeat < 2; ++repeat) {
    const RunResult result = run(image);
    ASSERT_EQ(result.error, "");
    // Bytes 4048 to 4080 of the main descriptor hold the base key, and two runs giving the same
    // bytes show that it comes from the file, not from chance.
    EXPECT_EQ(Bytes(result.blocks[0].data.begin() + 4048, result.blocks[0].data.begin() + 4080), expected);
  }
  const std::string short_file = write_file("short.key", std::string(63, 'k'));
  // INI_STRING_1 names the base key file: 63 bytes is under the 64 needed, and an empty file fails
  // to be read.
  cfg_set_value("INI_STRING_1", short_file);
  EXPECT_EQ(run(image).error, "INI defined base key file " + short_file +
                                  " must have binary content of at least 64 Bytes size, but found 63");
  const std::string empty_file = write_file("empty.key", "");
  cfg_set_value("INI_STRING_1", empty_file);
  EXPECT_EQ(run(image).error, "Fail to read INI defined base key file " + empty_file);
  // Without a file the base key is random: two runs differ.
  cfg_set_value("INI_STRING_1", temp_dir() + "missing.key");
  const RunResult first = run(image);
  const RunResult second = run(image);
  ASSERT_EQ(first.error, "");
  EXPECT_NE(Bytes(first.blocks[0].data.begin() + 4048, first.blocks[0].data.begin() + 4080),
            Bytes(second.blocks[0].data.begin() + 4048, second.blocks[0].data.begin() + 4080));
}

// A data-info block as the assembler writes it: tag, index, records, CRC.
Bytes data_info_block(uint32_t index, const std::vector<uint32_t>& words, bool good_crc = true) {
  // Word 15 goes at 0 and the block size 4096 at 4; the tag starts at 8 and is padded to 4 bytes,
  // so a 10-byte tag would put the index at 20.
  Bytes b(4096, 0);
  ::bytes::store_u32(&b[0], 15);
  ::bytes::store_u32(&b[4], 4096);
  const std::string tag = velmar::encryption_data_info_tag();
  std::memcpy(&b[8], tag.data(), tag.size());
  uint32_t at = 8 + ((static_cast<uint32_t>(tag.size()) + 3) & ~3u);
  ::bytes::store_u32(&b[at], index);
  // at is advanced before each store, so the first record lands right after the index.
  for (uint32_t w : words) ::bytes::store_u32(&b[at += 4], w);
  // CRC-32 of the first 4092 bytes (passed as 4092 × 8 bits), stored in the last word; a bad block
  // has its low bit flipped.
  uint32_t crc = ZUL_COMMON::msb_calculate_crc32(b.data(), 0, 4092 * 8, 0xFFFFFFFF, 0x04C11DB7, true);
  ::bytes::store_u32(&b[4092], good_crc ? crc : crc ^ 1);
  return b;
}

TEST_F(Engine, DataInfoBlocksAreReadInIndexOrder) {
  const Bytes warm_up = bitstream_builder::build("section CORE").bytes;
  const Bytes md(4096, 0);
  auto read = [&](std::vector<Block> blocks) { return velmar_encryption_access::data_info(warm_up, blocks); };
  // Each record is size << 8 | type byte; 0x01234502 gives type byte 2, the DC1 config stream, and
  // size 0x12345.
  const auto info = read({{MD, md},
                          {ACTION, data_info_block(0, {0x01234502, 5000u << 8 | 1})},
                          {ACTION, data_info_block(2, {300u << 8 | 3})},  // out of order: passed over
                          {ACTION, data_info_block(1, {4096u << 8 | 5})}});
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[0].block_type, VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK);
  EXPECT_EQ(info[0].size, 0x12345u);
  EXPECT_EQ(info[1].block_type, VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK);
  EXPECT_EQ(info[1].size, 5000u);
  EXPECT_EQ(info[2].block_type, VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK);

  // A bad CRC or a type byte missing from the map, as 9 is here, leaves no records at all.
  EXPECT_TRUE(read({{ACTION, data_info_block(0, {5000u << 8 | 1}, false)}}).empty());
  EXPECT_TRUE(read({{ACTION, data_info_block(0, {5000u << 8 | 1, 100u << 8 | 9})}}).empty());

  // In update mode a section without usable data-info blocks is refused.
  EXPECT_EQ(run(bitstream_builder::build("section CORE\naction").bytes, "RANDOM", 2, 1).error,
            "The bitstream is missing important information to support update mode");
}

TEST_F(Engine, DataInfoRecordsAcceptOnlyStreamsAndSectionMarks) {
  // A stream type needs a nonzero size and a section mark exactly 0; any other pairing, or a type
  // that is not a stream, such as 0x10A, raises an internal error.
  EXPECT_EQ(internal_error_of([] { VELMAR_ENCRYPTION_DATA_INFO ok(VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK, 1); }), "");
  EXPECT_EQ(internal_error_of([] { VELMAR_ENCRYPTION_DATA_INFO ok(VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK, 0); }), "");
  for (auto [type, size] : std::vector<std::pair<uint32_t, uint32_t>>{
           {VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK, 1}, {VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK, 0}, {0x10A, 16}}) {
    EXPECT_NE(internal_error_of([&] { VELMAR_ENCRYPTION_DATA_INFO bad(type, size); }), "") << type << " " << size;
  }
  // The type-byte map has six entries, and byte 2 maps to the DC1 config stream used in the
  // data-info test.
  EXPECT_EQ(M_VELMAR_ENCRYPTION_BYTE_TO_ENUM_MAP.size(), 6u);
  EXPECT_EQ(M_VELMAR_ENCRYPTION_BYTE_TO_ENUM_MAP.at(2), uint32_t(VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK));
}

}  // namespace
