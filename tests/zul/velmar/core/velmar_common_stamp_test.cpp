// 4 KB block stamps (CRC-32 and keyed hash), signature blocks, bit copies,
// the numeric helpers, the zero tests and the input file stream. Known answers
// were computed outside the library (CRC-32/BZIP2, HMAC-SHA256, SHA-2).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "velmar/core/velmar_common.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"

namespace {

using velmar_test::internal_error_of;
using Bytes = std::vector<uint8_t>;

// Sixty-four hexadecimal digits, the form the keyed-hash setting must take; the keyed-hash known
// answers below hold only for this key.
constexpr char kTestKey[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// CRC-32/BZIP2 written out bit by bit: poly 0x04C11DB7, init and final XOR
// 0xFFFFFFFF, most significant bit first.
uint32_t crc32_bzip2(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    // Most significant bit first: each byte enters the top eight bits of the register.
    crc ^= static_cast<uint32_t>(data[i]) << 24;
    // Shifts out one bit at a time and folds in the polynomial whenever a one leaves the top.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  // The final XOR with all ones.
  return ~crc;
}

Bytes patterned_block() {
  Bytes block(4096);
  // The byte wraps modulo 256, and because 7 is odd the pattern repeats every 256 bytes. Bytes
  // 2992 to 3023 therefore hold pattern data, not a valid keyed hash.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
  return block;
}

Bytes hex(const std::string& text) {
  Bytes bytes;
  // Reads two digits at a time; a trailing odd digit is ignored.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

Bytes slice(const Bytes& block, size_t offset, size_t size) {
  return Bytes(block.begin() + static_cast<long>(offset), block.begin() + static_cast<long>(offset + size));
}

// The block's CRC occupies its last four bytes, 4092 to 4095, and covers the 4092 bytes before
// them.
Bytes stored_crc(const Bytes& block) { return slice(block, 4092, 4); }

Bytes keyed_hash_of(const Bytes& block) {
  // The helper copies the 32-byte digest and releases the returned buffer with delete[].
  uint8_t* digest = VELMAR_COMMON::calculate_keyed_hash(block.data());
  Bytes out(digest, digest + 32);
  delete[] digest;
  return out;
}

class BlockStamp : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    // Every test starts from the fixed test key so the keyed-hash known answers are reproducible;
    // tests may change or remove the setting afterwards.
    cfg_set_value("VELMAR_KEYED_HASH_KEY", kTestKey);
  }
  // The three lists are parallel: entry i writes size[i] bytes from data[i] at index[i]. force
  // gives the block a keyed hash even when it had none.
  static void patch(Bytes& block, std::vector<uint32_t> index, std::vector<uint32_t> size,
                    std::vector<uint8_t*> data, bool force) {
    uint8_t* p = block.data();
    VELMAR_COMMON::update_block_with_crc(p, index, size, data, force);
  }
};

TEST_F(BlockStamp, CrcKnownAnswers) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // The reference is checked against the standard check string before any library result is
  // compared with it.
  ASSERT_EQ(crc32_bzip2(check, sizeof(check)), 0xFC891918u);  // the reference CRC itself

  Bytes zero(4096, 0);
  // With no edits, the call only stamps the CRC into the last four bytes.
  patch(zero, {}, {}, {}, false);
  EXPECT_EQ(stored_crc(zero), hex("06dc2091"));

  Bytes block = patterned_block();
  std::memset(block.data() + 2992, 0, 32);  // no keyed hash, so only the CRC is written
  // The expected value is computed after the hash slot is cleared, over everything before the CRC
  // field.
  uint32_t expected = crc32_bzip2(block.data(), 4092);
  patch(block, {}, {}, {}, false);
  EXPECT_EQ(get_dword(block.data() + 4092), expected);
  EXPECT_EQ(slice(block, 2992, 32), Bytes(32, 0));

  Bytes plain = patterned_block();
  // With no descriptor, this call on a plain block restamps its CRC.
  VELMAR_COMMON::update_signature_block(nullptr, plain.data(), 0, {});
  EXPECT_EQ(stored_crc(plain), hex("aaf674b3"));
}

TEST_F(BlockStamp, KeyedHashKnownAnswerAndItsSetting) {
  const Bytes block = patterned_block();
  EXPECT_EQ(keyed_hash_of(block), hex("603ddd2a06119d33558883d7c076766b32df1f8944d3ace905cb955a86b05690"));

  // The bundled installation carries a key of its own.
  cfg_remove_value("VELMAR_KEYED_HASH_KEY");
  // Without the setting, the installation's own key is used, so the digest differs from the test
  // key's answer.
  EXPECT_NE(keyed_hash_of(block), hex("603ddd2a06119d33558883d7c076766b32df1f8944d3ace905cb955a86b05690"));

  // An empty value does not fall back to the installation key; it raises.
  cfg_set_value("VELMAR_KEYED_HASH_KEY", "");
  EXPECT_EQ(internal_error_of([&] { keyed_hash_of(block); }),
            "The keyed-hash key VELMAR_KEYED_HASH_KEY is not set in the installation settings (velmar.ini)");
  // A malformed key is refused without being shown.
  for (std::string bad : {std::string(kTestKey).substr(2), std::string(kTestKey) + "00", std::string(63, 'a') + "g"}) {
    cfg_set_value("VELMAR_KEYED_HASH_KEY", bad);
    std::string error = internal_error_of([&] { keyed_hash_of(block); });
    EXPECT_EQ(error, "The keyed-hash key VELMAR_KEYED_HASH_KEY must be 64 hexadecimal digits");
  }
}

TEST_F(BlockStamp, PatchKeepsAValidKeyedHashValid) {
  Bytes block = patterned_block();
  patch(block, {}, {}, {}, true);  // forced: the block gains its keyed hash
  ASSERT_TRUE(VELMAR_COMMON::verify_keyed_hash(block.data()));

  uint8_t value[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  // Because the block's keyed hash was valid, the patch recomputes it over the new bytes and then
  // the CRC. The CRC has to come last, since the hash slot lies inside the CRC's range.
  patch(block, {8}, {4}, {value}, false);
  EXPECT_EQ(slice(block, 8, 4), Bytes(value, value + 4));
  EXPECT_TRUE(VELMAR_COMMON::verify_keyed_hash(block.data()));
  EXPECT_EQ(slice(block, 2992, 32), keyed_hash_of(block));
  EXPECT_EQ(get_dword(block.data() + 4092), crc32_bzip2(block.data(), 4092));
}

TEST_F(BlockStamp, PatchDoesNotGiveAKeyedHashUnlessForced) {
  Bytes block = patterned_block();
  // The pattern in the hash slot is not a valid hash, so an unforced patch must leave it alone
  // while still refreshing the CRC.
  const Bytes old_hash = slice(block, 2992, 32);
  ASSERT_FALSE(VELMAR_COMMON::verify_keyed_hash(block.data()));

  uint8_t value = 0x5A;
  patch(block, {100}, {1}, {&value}, false);
  EXPECT_EQ(block[100], 0x5A);
  EXPECT_EQ(slice(block, 2992, 32), old_hash);
  EXPECT_FALSE(VELMAR_COMMON::verify_keyed_hash(block.data()));
  EXPECT_EQ(get_dword(block.data() + 4092), crc32_bzip2(block.data(), 4092));

  patch(block, {}, {}, {}, true);
  EXPECT_TRUE(VELMAR_COMMON::verify_keyed_hash(block.data()));
}

TEST_F(BlockStamp, PatchRanges) {
  // Only the first byte is 1; the buffer is a source of up to 128 bytes.
  uint8_t bytes[128] = {1};
  struct Case {
    uint32_t index;
    uint32_t size;
    const char* error;
  };
  // Each patch must start inside the 4 KB block and end at or before its end. 4000 + 96 reaches
  // 4096 exactly and passes, while 4000 + 97 does not. 1 + 0xFFFFFFFF wraps to 0 in 32 bits and is
  // still refused.
  const Case cases[] = {
      {4095, 1, ""},
      {0, 128, ""},
      {4000, 96, ""},
      {4096, 1, "update_index.front() < _4K_SIZE_"},
      {4000, 97, "(update_index.front() + update_size.front()) <= _4K_SIZE_"},
      {1, 0xFFFFFFFF, "(update_index.front() + update_size.front()) <= _4K_SIZE_"},  // would wrap in 32 bits
  };
  for (const Case& c : cases) {
    Bytes block(4096, 0);
    EXPECT_EQ(internal_error_of([&] { patch(block, {c.index}, {c.size}, {bytes}, false); }), c.error)
        << c.index << "+" << c.size;
  }
  // A refused list leaves the block untouched, earlier good patches included.
  Bytes block(4096, 0);
  // Every entry is checked before any byte is written, so the good first entry is not applied
  // either.
  EXPECT_NE(internal_error_of([&] { patch(block, {0, 4096}, {1, 1}, {bytes, bytes}, false); }), "");
  EXPECT_EQ(block, Bytes(4096, 0));
  // All three lists must have the same length.
  EXPECT_EQ(internal_error_of([&] { patch(block, {0, 1}, {1}, {bytes, bytes}, false); }),
            "update_index.size() == update_size.size() && update_index.size() == update_data.size()");
}

TEST_F(BlockStamp, SignatureBlock) {
  const Bytes descriptor = patterned_block();
  Bytes signature(4096, 0xEE);
  // With no descriptor, the first 4092 bytes are kept and only the CRC is rewritten.
  VELMAR_COMMON::update_signature_block(nullptr, signature.data(), 0, {});
  EXPECT_EQ(slice(signature, 0, 4092), Bytes(4092, 0xEE));
  EXPECT_EQ(get_dword(signature.data() + 4092), crc32_bzip2(signature.data(), 4092));

  // With a descriptor, the first 48 bytes receive its digest and byte 48 onward is kept. The dword
  // at 3840 reads 3 after a three-entry list, and the CRC is restamped over the result.
  VELMAR_COMMON::update_signature_block(descriptor.data(), signature.data(), 0, {7, 8, 9});
  EXPECT_EQ(slice(signature, 0, 48),
            hex("91159ea22fea15ccd45c4669175f92fc0c570e26d37c244e8196880f98785e6df4708aebb73ea34398fdcec80f684b9c"));
  EXPECT_EQ(signature[48], 0xEE);
  EXPECT_EQ(get_dword(signature.data() + 3840), 3u);
  EXPECT_EQ(get_dword(signature.data() + 4092), crc32_bzip2(signature.data(), 4092));
  EXPECT_TRUE(capture().records().empty());

  // The index only names the descriptor in the stand-alone progress line.
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  // The progress line is printed at this indentation.
  VELMAR_SETTING_MGR::set_info_offset(2);
  VELMAR_COMMON::update_signature_block(descriptor.data(), signature.data(), 0, {});
  EXPECT_TRUE(capture().records().empty());
  // Index 0 prints nothing; a non-zero index prints one progress record that names it.
  VELMAR_COMMON::update_signature_block(descriptor.data(), signature.data(), 3, {});
  ASSERT_EQ(capture().records().size(), 1u);
  EXPECT_EQ(capture().records()[0].kind, 0u);
  EXPECT_EQ(capture().records()[0].indentation, 2u);
  EXPECT_EQ(capture().records()[0].text, "Inserting hash value of main descriptor to signature descriptor at index 3");
  VELMAR_SETTING_MGR::set_standalone_exe(false);

  // The signature block is required even when a descriptor is given.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON::update_signature_block(descriptor.data(), nullptr, 0, {}); }),
            "signature_block != NULL");
}

class CommonHelpers : public velmar_test::VelmarTest {};

TEST_F(CommonHelpers, CopyBitsFromAWord) {
  uint8_t dst[2] = {0x01, 0xF0};
  // Copies word bits 4 to 7, all ones, to destination bits 6 to 9, which cross into the second
  // byte: 0x01 | 0xC0 = 0xC1 and 0xF0 | 0x03 = 0xF3.
  VELMAR_COMMON::copy_bits(0xF0u, 4, dst, 6, 4);
  EXPECT_EQ(dst[0], 0xC1);  // bits 6 and 7 set, bit 0 kept
  EXPECT_EQ(dst[1], 0xF3);  // bits 0 and 1 set, the high nibble kept
  uint8_t clear[1] = {0xFF};
  // Copying three zero bits to bits 2 to 4 clears them: 0xFF & ~0x1C = 0xE3.
  VELMAR_COMMON::copy_bits(0x0u, 0, clear, 2, 3);
  EXPECT_EQ(clear[0], 0xE3);
  // Up to the word's last bit, and one past.
  uint8_t top[4] = {};
  // Bit 31 of the word may be the source, and bits land little-endian, as get_dword reads them
  // back.
  VELMAR_COMMON::copy_bits(0x80000001u, 31, top, 31, 1);
  VELMAR_COMMON::copy_bits(0x80000001u, 0, top, 0, 1);
  EXPECT_EQ(get_dword(top), 0x80000001u);
  VELMAR_COMMON::copy_bits(0x12345678u, 0, top, 0, 32);
  EXPECT_EQ(get_dword(top), 0x12345678u);
  // The source range must end by bit 32, and 31 + 2 and 30 + 3 are both 33. A start of 32 is
  // refused even with size 0.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON::copy_bits(0u, 31, dst, 0, 2); }), "(src_index + size) <= 32");
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON::copy_bits(0u, 30, dst, 0, 3); }), "(src_index + size) <= 32");
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON::copy_bits(0u, 32, dst, 0, 0); }), "src_index < 32");
}

TEST_F(CommonHelpers, CopyBitsBetweenBuffersStaysInsideThem) {
  const uint8_t src[2] = {0xA5, 0x3C};
  uint8_t dst[3] = {0xFF, 0x00, 0xFF};
  // The buffer form also takes both buffer sizes in bytes; here source bits 3 to 14 go to
  // destination bits 5 to 16.
  VELMAR_COMMON::copy_bits(src, 3, dst, 5, 12, 2, 3);
  uint32_t src_bits = (get_word(src) >> 3) & 0xFFF;
  uint32_t dst_word = dst[0] | dst[1] << 8 | dst[2] << 16;
  EXPECT_EQ((dst_word >> 5) & 0xFFF, src_bits);
  EXPECT_EQ(dst_word & 0x1F, 0x1Fu);      // below the range: kept
  // The original bytes FF 00 FF leave bits 17 to 23 set, seven ones, after bit 16 is overwritten.
  EXPECT_EQ(dst_word >> 17, 0xFFu >> 1);  // above the range: kept

  // Up to the last source and destination bit, and one past either.
  uint8_t last[3] = {0x00, 0x00, 0x00};
  // Source bits 4 to 15 and destination bits 12 to 23 end exactly at each buffer's last bit.
  VELMAR_COMMON::copy_bits(src, 4, last, 12, 12, 2, 3);
  EXPECT_EQ((last[0] | last[1] << 8 | last[2] << 16) >> 12, (get_word(src) >> 4) & 0xFFFu);
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON::copy_bits(src, 4, last, 13, 12, 2, 3); }),
            "copy_bits(): destination bits 13 to 24 lie outside the destination buffer of 3 bytes");
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON::copy_bits(src, 5, dst, 0, 12, 2, 3); }),
            "copy_bits(): source bits 5 to 16 lie outside the source buffer of 2 bytes");
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON::copy_bits(src, 0, dst, 20, 5, 2, 3); }),
            "copy_bits(): destination bits 20 to 24 lie outside the destination buffer of 3 bytes");
  // The range end is computed without 32-bit wrap: 0xFFFFFFF0 + 31 prints as 4294967311.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON::copy_bits(src, 0xFFFFFFF0u, dst, 0, 32, 2, 3); }),
            "copy_bits(): source bits 4294967280 to 4294967311 lie outside the source buffer of 2 bytes");
}

TEST_F(CommonHelpers, ClockCyclesAndMicroseconds) {
  // The result is the product of the first two arguments, 100 × 250000.
  EXPECT_EQ(VELMAR_COMMON::calculate_clock_cycle(100, 250000, 7), 25000000u);
  // 0x10000 × 0x10001 = 0x100010000, and only its low 32 bits, 0x10000, are kept.
  EXPECT_EQ(VELMAR_COMMON::calculate_clock_cycle(0x10000, 0x10001, 0), 0x10000u);  // modulo 2^32
  struct Case {
    uint32_t a, b;
    uint8_t mode;
    uint32_t result;
  };
  // Divides b by a, with the mode choosing the rounding. 10 / 4 = 2.5 gives 3 in modes 0 and 1 and
  // 2 in mode 2, while 9 / 4 = 2.25 gives 2 in mode 1. The last case rounds 0xFFFFFFFF / 16 up to
  // 0x10000000, so rounding cannot work by adding 15 to the dividend first, which would wrap.
  const Case cases[] = {
      {4, 10, 0, 3}, {4, 10, 1, 3}, {4, 10, 2, 2}, {4, 9, 1, 2}, {4, 8, 0, 2}, {4, 8, 1, 2},
      {3, 0, 0, 0},  {16, 0xFFFFFFFF, 0, 0x10000000},  // rounding up near the top of the range
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VELMAR_COMMON::calculate_microseconds(c.a, c.b, c.mode), c.result) << c.a << " " << c.b << " " << +c.mode;
  }
  // A zero clock is refused instead of being divided by.
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON::calculate_microseconds(0, 10, 0); }),
            "calculate_microseconds(): cannot divide 10 by a clock of 0");
}

TEST_F(CommonHelpers, Sha256Text) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  // The standard "abc" vector; the flag only switches the hex digits to upper case.
  EXPECT_EQ(VELMAR_COMMON::get_block_sha256_string(abc, 3, false),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(VELMAR_COMMON::get_block_sha256_string(abc, 3, true),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

TEST_F(CommonHelpers, ZeroBytes) {
  Bytes data(16, 0);
  EXPECT_TRUE(is_all_zero_bytes(data.data(), 16));
  data[15] = 1;
  EXPECT_FALSE(is_all_zero_bytes(data.data(), 16));
  EXPECT_TRUE(is_all_zero_bytes(data.data(), 15));
  // A null pointer and a zero size are both refused, not treated as all zero.
  EXPECT_EQ(internal_error_of([] { is_all_zero_bytes(nullptr, 4); }), "ptr != NULL && byte_size > 0");
  EXPECT_EQ(internal_error_of([&] { is_all_zero_bytes(data.data(), 0); }), "ptr != NULL && byte_size > 0");
}

TEST_F(CommonHelpers, ZeroFrameColumnsWalkDownward) {
  const char* kRange = "BYTE0 < SIZE && ((BYTE0 + COL_BYTE_PER_FRAME) <= SIZE)";
  Bytes buffer(64, 0);
  buffer[30] = 1;  // outside every column below
  // The arguments here are start byte, bytes per column, distance between columns, column count
  // and buffer size; columns are taken at decreasing offsets.
  EXPECT_TRUE(is_zero_frame_column(buffer.data(), 40, 4, 16, 3, 64));  // columns at 40, 24 and 8
  EXPECT_TRUE(is_zero_frame_column(buffer.data(), 60, 4, 16, 0, 64));
  buffer[25] = 1;
  // Byte 25 lies in the column starting at 24.
  EXPECT_FALSE(is_zero_frame_column(buffer.data(), 40, 4, 16, 3, 64));
  buffer[25] = 0;

  // The second column would start below byte 0: the wrapped start is refused...
  EXPECT_EQ(internal_error_of([&] { is_zero_frame_column(buffer.data(), 8, 4, 16, 2, 64); }), kRange);
  // ...unless the walk stops at a non-zero first column.
  buffer[9] = 1;
  // Byte 9 makes the first column at 8 non-zero, so the walk returns before it computes the second
  // start.
  EXPECT_FALSE(is_zero_frame_column(buffer.data(), 8, 4, 16, 2, 64));
  // 61 + 4 = 65 passes the end of the 64-byte buffer; a start of 64 is refused even for zero-byte
  // columns.
  EXPECT_EQ(internal_error_of([&] { is_zero_frame_column(buffer.data(), 61, 4, 16, 1, 64); }), kRange);
  EXPECT_EQ(internal_error_of([&] { is_zero_frame_column(buffer.data(), 64, 0, 16, 1, 64); }), kRange);
}

TEST_F(CommonHelpers, InputStreamOpensByFullPath) {
  const std::string first = write_file("first.bin", std::string("AB\0C", 4));
  const std::string second = write_file("second.bin", "XYZ");
  // The stream is opened by the full path that write_file returns.
  std::vantor_ifstream in;
  in.open(first, std::ios::binary);
  ASSERT_TRUE(in.good());
  char content[8] = {};
  // The file holds four bytes including a NUL, so gcount is 4 and the embedded NUL comes through.
  in.read(content, sizeof(content));  // reads past the end: eof and fail
  EXPECT_EQ(std::string(content, static_cast<size_t>(in.gcount())), std::string("AB\0C", 4));
  const std::ios_base::iostate state = in.rdstate();
  EXPECT_TRUE(in.eof());

  // Already open: nothing happens, the state included.
  in.open(second, std::ios::binary);
  EXPECT_EQ(in.rdstate(), state);
  in.clear();
  // Still the first file: the second open was ignored.
  in.seekg(0);
  EXPECT_EQ(in.get(), 'A');

  std::vantor_ifstream missing;
  // A missing file leaves the stream failed and closed.
  missing.open(temp_dir() + "absent.bin", std::ios::binary);
  EXPECT_TRUE(missing.fail());
  EXPECT_FALSE(missing.is_open());
  // A later successful open clears the failure.
  missing.open(second);
  EXPECT_TRUE(missing.good());
  std::string text;
  missing >> text;
  EXPECT_EQ(text, "XYZ");
}

}  // namespace
