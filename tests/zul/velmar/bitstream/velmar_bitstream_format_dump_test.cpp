// The bitstream debug dump: captions and numbering per block type, the fixed
// CMF and CERT comments, main-descriptor fields decoded bit by bit, signature
// descriptors with their key chains checked, and the read-back of a dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar_test_support.h"
#include "zul_common.h"

namespace {

using velmar_test::internal_error_of;
using Bytes = std::vector<uint8_t>;

// Writes little-endian: 0x11223344 becomes the bytes 44 33 22 11, which the dump prints back as
// 11223344.
void put(Bytes& b, size_t at, uint32_t w) {
  for (int k = 0; k < 4; ++k) b.at(at + k) = static_cast<uint8_t>(w >> (8 * k));
}
void put_words(Bytes& b, size_t at, std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) {
    put(b, at, w);
    at += 4;
  }
}

// Writes blocks through the dump function into a file and reads the file back line by line. Each
// 4096-byte piece yields 1024 lines, one per dword.
class DumpTest : public velmar_test::VelmarTest {
 protected:
  // Dumps the blocks (type, bytes, name) into one file and returns its lines.
  std::vector<std::string> dump(std::vector<std::pair<uint32_t, Bytes*>> blocks, const std::string& family,
                                uint32_t& counter, const std::string& name = "") {
    // Each call overwrites the same file; the path is kept so the read-back test can parse it.
    m_path = temp_dir() + "out.dat";
    FILE* f = std::fopen(m_path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    for (auto& [type, data] : blocks) {
      VELMAR_BITSTREAM_BLOCK block(static_cast<VELMAR_BISTREAM_BLOCK_TYPE>(type), static_cast<uint32_t>(data->size()),
                                   data->data(), false, name);
      // The counter numbers blocks across calls. A CMF block advances it once per 4096-byte piece.
      VELMAR_BITSTREAM_FORMAT::debug_bitstream(f, block, counter, 32, family, nullptr, nullptr);
    }
    // Closing first flushes the file before it is read back.
    std::fclose(f);
    std::ifstream in(m_path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Dumps one block with a fresh counter and returns the error text, or an empty string if the
  // dump succeeded.
  std::string error_of(uint32_t type, Bytes data, const std::string& family = "braskel") {
    uint32_t counter = 0;
    return internal_error_of([&] { dump({{type, &data}}, family, counter); });
  }
  std::string m_path;
};

TEST_F(DumpTest, CmfBlockPrintsThreeNumberedPieces) {
  Bytes cmf(3 * 4096, 0);
  put(cmf, 0, 0x11223344);
  uint32_t counter = 5;
  std::vector<std::string> l = dump({{0x00020000, &cmf}}, "braskel", counter);
  // One CMF block prints as three 4096-byte pieces, descriptor, signature descriptor and data,
  // each numbered in turn.
  ASSERT_EQ(l.size(), 3 * 1024u);
  EXPECT_EQ(counter, 8u);
  EXPECT_EQ(l[0], "11223344 // MAGIC_NUMBER { Block #5 (CMF Descriptor) - Routing: CPU }");
  EXPECT_EQ(l[1], "00000000 // FORMAT_VERSION");
  EXPECT_EQ(l[1024], "00000000 // SHA384 Hash over CMF descriptor block { Block #6 (CMF Signature Descriptor) - Routing: CPU }");
  EXPECT_EQ(l[1024 + 16], "00000000 // 1st signature chain - number of entries");
  EXPECT_EQ(l[2048], "00000000 // { Block #7 (CMF) - Routing: CPU }");

  // Outside the base flow the descriptor has no comments.
  counter = 0;
  l = dump({{0x00020000, &cmf}}, "other", counter);
  EXPECT_EQ(l[0], "11223344 // { Block #0 (CMF Descriptor) - Routing: CPU }");
  EXPECT_EQ(l[1], "00000000");

  Bytes small(2 * 4096, 0);
  // A CMF block needs more than two 4096-byte pieces.
  EXPECT_EQ(error_of(0x00020000, small), "A CMF block must be larger than 8192 bytes, but it has 8192 bytes");
  EXPECT_EQ(error_of(0x00020010, Bytes(3 * 4096)), "block_size == (2 * _4K_SIZE_)");
  EXPECT_EQ(error_of(0x0002010C, Bytes(8192)), "block.size == _4K_SIZE_");
  // The 4K-multiple check runs before the exact-size check, so 100 bytes hits the first one.
  EXPECT_EQ(error_of(0x0002010C, Bytes(100)), "block.size > 0 && (block.size % _4K_SIZE_) == 0");
  EXPECT_EQ(error_of(0x00020008, Bytes(4096)), "Unknown bitstream block 00020008");

  // A hashable CMF block is refused.
  FILE* f = std::fopen((temp_dir() + "h.dat").c_str(), "w");
  // Built directly so the hashable flag can be set, which the dump helper never does.
  VELMAR_BITSTREAM_BLOCK block(static_cast<VELMAR_BISTREAM_BLOCK_TYPE>(0x00020000), 3 * 4096, cmf.data(), false, "");
  block.hashable = true;
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_BITSTREAM_FORMAT::debug_bitstream(f, block, counter, 32, "braskel", nullptr, nullptr);
            }),
            "block.routing == FBGEN_BLOCK_ROUTING_TYPE1 && !block.hashable");
  std::fclose(f);
}

TEST_F(DumpTest, CaptionsOfDataAndActionBlocks) {
  Bytes data(4096, 0);
  Bytes action(4096, 0);
  // Action code 27 (0x1B) gets the TIMING_SYNC_ACTION caption.
  put_words(action, 0, {27, 8});
  Bytes hash(4096, 0);
  // A hash action with one 32-byte digest and one route dword: 16 + 32 + 4 = 52 bytes in use.
  put_words(hash, 0, {1, 16 + 32 + 4, 1, 1});
  uint32_t counter = 0;
  std::vector<std::string> l =
      dump({{0x0001010D, &data}, {0x0002010C, &action}, {0x0002010B, &hash}, {0x00030108, &data}}, "braskel", counter,
           "CRAM");
  EXPECT_EQ(counter, 4u);
  // Only this DC1 data block shows the block name.
  EXPECT_EQ(l[0], "00000000 // { Block #0 (Data) - Routing: DC1 (data => CRAM) }");
  EXPECT_EQ(l[1024], "0000001B // TIMING_SYNC_ACTION { Block #1 (Bitstream Action) - Routing: CPU }");
  EXPECT_EQ(l[2050], "00000001 // Number of hashes 1");
  EXPECT_EQ(l[3072], "00000000 // { Block #3 (Key Data) - Routing: KEY }");
  // The counter keeps running across dumps, so the next block is numbered 4.
  l = dump({{0x0000010D, &data}}, "braskel", counter);
  EXPECT_EQ(l[0], "00000000 // { Block #4 (Data) - Routing: DC0 }");

  // A damaged action block stops the dump with the annotator's text.
  put(action, 100, 5);
  // Byte 100 of the action block must be zero; the dump stops with the annotator's text.
  EXPECT_EQ(error_of(0x0002010C, action), "Expect data at index 100 is 0, but found 0x05");
}

TEST_F(DumpTest, DumpReadsBackThroughTheDatReader) {
  Bytes cmf(3 * 4096);
  for (size_t i = 0; i < cmf.size(); ++i) cmf[i] = static_cast<uint8_t>(i * 13);
  // The signature piece must hold a valid (empty) chain table.
  std::fill(cmf.begin() + 4096 + 64, cmf.begin() + 4096 + 96, 0);
  Bytes data(4096);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 5 + 1);
  uint32_t counter = 0;
  dump({{0x00020000, &cmf}, {0x0000010D, &data}}, "braskel", counter, "CRAM");
  uint32_t size = 0;
  // Parses the dump text back into raw bytes; the caller owns the returned buffer.
  std::unique_ptr<uint8_t[]> back(ZUL_COMMON::convert_dat_to_rbf(m_path, size));
  ASSERT_NE(back, nullptr);
  Bytes expected = cmf;
  expected.insert(expected.end(), data.begin(), data.end());
  // The comments must not disturb the words, so the read-back equals the blocks joined in order.
  EXPECT_EQ(Bytes(back.get(), back.get() + size), expected);
}

TEST_F(DumpTest, MainDescriptorFieldsAreDecoded) {
  Bytes md(4096, 0);
  md[12] = 'C';
  md[13] = 'O';
  md[14] = 'R';
  md[15] = 'E';
  struct Case {
    uint32_t opn;
    std::string expected;
  } cases[] = {{0x80000000, "Do not know how to interpret OPN ID"},
               {101, "OPN_ENUM (Enum: 101, Part: BK4SAMPLE-F1)"},
               {0, "OPN_ENUM (Enum: 0, Part: Unknown)"}};
  for (const auto& c : cases) {
    put(md, 112, c.opn);
    uint32_t counter = 0;
    std::vector<std::string> l = dump({{0x00020001, &md}}, "braskel", counter);
    ASSERT_EQ(l.size(), 1024u);
    EXPECT_EQ(l[0], "00000000 // { Block #0 (Main Descriptor) - Routing: CPU }");
    EXPECT_EQ(l[3], "45524F43 // SECTION_TYPE (CORE)");
    EXPECT_TRUE(l[28].ends_with(" // " + c.expected)) << l[28];
    EXPECT_EQ(l[29].substr(8), "");  // OPN_ENUM0 is not shown
    EXPECT_EQ(l[256], "00000000 // PROVIDED_SLOT_TABLE");
    EXPECT_EQ(l[512], "00000000 // USED_SLOT_TABLE");
  }
  // Main-descriptor decoding knows only some families; an unknown or empty family is refused.
  EXPECT_EQ(error_of(0x00020001, md, "other"), "Unsupported family other");
  EXPECT_EQ(error_of(0x00020001, md, ""), "family.size() > 0");
}

// A signature descriptor with a single-root chain at 0x60: a P-256 root entry
// (data only: a root entry is not signed) and a block-0 entry signed with P-256.
Bytes single_root_signature(uint32_t entries, uint32_t offset) {
  Bytes b(4096, 0);
  // Bytes 64 and 68 hold the first chain's entry count and offset.
  put_words(b, 64, {entries, offset});
  // The second word appears to be the entry's length: 0x60 + 120 = 0xD8, where the next entry
  // starts.
  put_words(b, 0x60, {0x89259036, 120, 96, 0, 0, 0});
  put_words(b, 0x78, {0, 0});
  put_words(b, 0x80, {0x58700660, 32, 32, 0x21339360, 0xFFFFFFFF, 0xFFFFFFFF});
  // Second entry: 0xD8 + 104 = 0x140, the end of the chain.
  put_words(b, 0xD8, {0x15364367, 104, 0, 80, 0, 0});
  put_words(b, 0xF0, {0x74881520, 32, 32, 0x30548820});
  return b;
}

TEST_F(DumpTest, SignatureChainsAreLabelledAndChecked) {
  Bytes sig = single_root_signature(2, 0x60);
  uint32_t counter = 0;
  std::vector<std::string> l = dump({{0x00020002, &sig}}, "braskel", counter);
  EXPECT_EQ(l[0], "00000000 // SHA384 Hash over Main Descriptor descriptor block { Block #0 (Signature Descriptor) - Routing: CPU }");
  EXPECT_EQ(l[0x60 / 4], "89259036 // Entry #0 - Root Magic Number");
  EXPECT_EQ(l[0x78 / 4], "00000000 // Entry #0 - Data to be signed - Hash over public key");
  EXPECT_EQ(l[0x80 / 4], "58700660 // Entry #0 - Public key Magic number (only XY is hashed)");
  EXPECT_EQ(l[0x8C / 4], "21339360 // Entry #0 - Curve Magic number - secp256r1/prime256v1");
  EXPECT_EQ(l[0x98 / 4], "00000000 // Entry #0 - X");
  EXPECT_EQ(l[0xB8 / 4], "00000000 // Entry #0 - Y");
  EXPECT_EQ(l[0xD8 / 4], "15364367 // Entry #1 - Block0 Magic Number");
  EXPECT_EQ(l[0xF0 / 4], "74881520 // Entry #1 - Magic number - Signature over data");
  EXPECT_EQ(l[0xF4 / 4], "00000020 // Entry #1 - Signature R Size");
  EXPECT_EQ(l[0xFC / 4], "30548820 // Entry #1 - SHA384");
  EXPECT_EQ(l[0x100 / 4], "00000000 // Entry #1 - R");
  EXPECT_EQ(l[0x120 / 4], "00000000 // Entry #1 - S");
  // The descriptor's last dword is labelled CRC32.
  EXPECT_EQ(l[1023], "00000000 // CRC32");

  Bytes overlap = single_root_signature(2, 0x60);
  // A second chain at bytes 72 and 76 that points at the same 0x60 overlaps the first and trips
  // the tracking check.
  put_words(overlap, 72, {2, 0x60});
  Bytes public_key_last = single_root_signature(2, 0x60);
  // Turns the last entry into a public-key entry, which a single-root chain does not allow.
  put(public_key_last, 0xD8, 0x92540917);
  Bytes mixed = single_root_signature(3, 0x60);
  // Entry #1 becomes a public-key entry holding a P-384 key; the block-0 entry follows.
  put_words(mixed, 0xD8, {0x92540917, 224, 120, 80, 0, 0});
  put_words(mixed, 0xF0, {0x58700660, 48, 48, 0x54326648, 0, 0});
  struct Case {
    Bytes block;
    std::string expected;
  } cases[] = {
      {single_root_signature(3, 0x60), "!is_single_root_family || entry == (entries - 1)"},
      {single_root_signature(1, 0x60), "int(entries) >= 2"},
      {single_root_signature(2, 0x50), "offset >= 0x60 && offset < (0x60+3744)"},
      {single_root_signature(2, 0xF00), "offset >= 0x60 && offset < (0x60+3744)"},
      {single_root_signature(2, 0), "entries == 0 && offset == 0"},
      {overlap, "tracking[k/8]"},
      {public_key_last, "!is_single_root_family || entry < (entries - 1)"},
      {mixed, "Mix of curve type, previous detected curve is 0x21339360, current detected curve is 0x54326648"},
  };
  // Offset 0xF00 fails because 0x60 + 3744 = 0xF00 is the bound and the check is strict. Offset 0
  // with two entries fails because an empty chain needs both the count and the offset at 0.
  for (const auto& c : cases) EXPECT_EQ(error_of(0x00020002, c.block), c.expected) << c.expected;
}

}  // namespace
