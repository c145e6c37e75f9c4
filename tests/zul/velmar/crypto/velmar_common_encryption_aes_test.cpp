// Tests of the AES layer: key records and byte buffers, ECB and CTR against
// published vectors and OpenSSL's own modes, counters, swizzles, the
// key-update stream, key derivation, key strings, PBKDF2 and IVs.
#include "velmar/crypto/velmar_common_encryption.h"

#include <cstring>
#include <set>
#include <thread>

#include "aes_reference.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"

using namespace aes_reference;
using velmar_test::internal_error_of;

namespace {

// Fixture whose helpers turn the library's raw result arrays into vectors, so each test compares
// bytes and never frees a result itself.
class EncryptionTest : public velmar_test::VelmarTest {
 protected:
  // A key record with the given key and IV (kdf zero).
  static std::unique_ptr<VELMAR_KEY> record(const bytes& key, const bytes& iv = bytes(16, 0)) {
    // The constructor zero-fills all three arrays and checks their sizes (key 16, 24 or 32 bytes,
    // IV 16, kdf 116). This helper writes only the key and IV, so the kdf stays all zero.
    auto r = std::make_unique<VELMAR_KEY>(static_cast<uint32_t>(key.size()), 16, 116);
    // Offset 0 with the full key size fills the array exactly; set_key refuses any write that runs
    // past the key array.
    r->set_key(key.data(), static_cast<uint32_t>(key.size()), 0);
    // The IV is always 16 bytes. The all-zero default suits ECB, which never uses it.
    r->set_iv(iv.data(), 16, 0);
    return r;
  }

  // encrypt / decrypt returning vectors (and freeing the library's arrays).
  static bytes enc(VELMAR_COMMON_AES_MODE mode, const bytes& in, const VELMAR_KEY& key, uint32_t interval = 0,
                   bool reverse = true, uint8_t sw = 0, uint8_t inserted_sw = 0, const bytes& base = {}) {
    // Receives the length of the returned array, which is larger than the input when keys are
    // inserted.
    uint32_t size = 0;
    // An empty base is passed as a null pointer with size 0, so the call has no base key to derive
    // inserted keys from.
    uint8_t* out = VELMAR_COMMON_ENCRYPTION::encrypt(
        mode, in.data(), static_cast<uint32_t>(in.size()), &key, size, interval, reverse, sw, inserted_sw,
        base.empty() ? nullptr : base.data(), static_cast<uint32_t>(base.size()));
    // The bytes are copied out before wipe_release_array wipes and frees the library's block;
    // reading them afterwards would read released memory.
    bytes result = of(out, size);
    velmar::wipe_release_array(out, size);
    return result;
  }
  static bytes dec(VELMAR_COMMON_AES_MODE mode, const bytes& in, const bytes& key, const bytes& iv,
                   uint32_t interval = 0, bool reverse = true, uint8_t sw = 0, uint8_t inserted_sw = 0) {
    uint32_t size = 0;
    // Unlike encrypt, decrypt takes raw key bytes and the key size in bits, so a 32-byte key is
    // passed as 256.
    uint8_t* out = VELMAR_COMMON_ENCRYPTION::decrypt(mode, in.data(), static_cast<uint32_t>(in.size()), key.data(),
                                                     static_cast<uint32_t>(key.size() * 8), iv.data(), 16, size,
                                                     interval, reverse, sw, inserted_sw);
    bytes result = of(out, size);
    velmar::wipe_release_array(out, size);
    return result;
  }
  // Adopts an array returned by the library: copies `size` bytes, then wipes and frees it. The
  // caller must pass the size the library allocated.
  static bytes take(uint8_t* p, uint32_t size) {
    bytes result = of(p, size);
    velmar::wipe_release_array(p, size);
    return result;
  }
};

// SP 800-38A plaintext and keys.
const bytes kPlain = from_hex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17"
    "ad2b417be66c3710");
// SP 800-38A AES-128 key; the 192- and 256-bit keys below come from the same standard.
const bytes kKey128 = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
const bytes kKey192 = from_hex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b");
const bytes kKey256 = from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
// SP 800-38A initial counter block for CTR, stored in the standard's big-endian order.
const bytes kCounter = from_hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");

// ---------------------------------------------------------------------------
// Key records and byte buffers.

TEST_F(EncryptionTest, KeyRecordIsZeroFilledAndChecksItsSizes) {
  // A freshly built record must read as zeros in every array before any setter runs.
  VELMAR_KEY key(32, 16, 116);
  EXPECT_EQ(bytes(key.key, key.key + 32), bytes(32, 0));
  EXPECT_EQ(bytes(key.kdf, key.kdf + 116), bytes(116, 0));
  struct Case {
    uint32_t k, i, d;
    const char* text;
  };
  // Each case breaks one size rule, and the expected text is the check that fails: 20 is not a
  // valid key size, a 15-byte IV is refused, and a kdf of 100 bytes is refused.
  for (const Case& c : {Case{20, 16, 116, "key_size == 16 || key_size == 24 || key_size == 32"},
                        Case{32, 15, 116, "iv_size == 16"}, Case{32, 16, 100, "kdf_size == 116"}}) {
    // The record is built inside the lambda so that internal_error_of catches the error and
    // returns its text.
    EXPECT_EQ(internal_error_of([&] { VELMAR_KEY bad(c.k, c.i, c.d); }), c.text);
  }
  // The pointer-taking constructor checks the key pointer first and reports the null key.
  EXPECT_EQ(internal_error_of([] { VELMAR_KEY bad(nullptr, 16, new uint8_t[16], 16, new uint8_t[116], 116); }),
            "key != NULL");
}

TEST_F(EncryptionTest, KeyRecordSettersAreBounded) {
  VELMAR_KEY key(32, 16, 116);
  bytes src = sequence(16, 1);
  // Offset 16 plus 16 bytes ends exactly at 32, so the second half of the key is written and the
  // first half stays zero.
  key.set_key(src.data(), 16, 16);
  EXPECT_EQ(bytes(key.key + 16, key.key + 32), src);
  // 100 + 16 = 116 fills the kdf to its last byte.
  key.set_kdf(src.data(), 16, 100);
  EXPECT_EQ(bytes(key.kdf + 100, key.kdf + 116), src);
  // 17 + 16 = 33 > 32, so the write is refused before any byte is copied.
  EXPECT_EQ(internal_error_of([&] { key.set_key(src.data(), 16, 17); }), "(offset + src_size) <= dest_size");
  // Offset 116 is past the last index, and this is reported by the offset check even though only
  // one byte is written.
  EXPECT_EQ(internal_error_of([&] { key.set_kdf(src.data(), 1, 116); }), "offset < dest_size");
  // A null source or a zero size is refused, whichever setter is called.
  EXPECT_EQ(internal_error_of([&] { key.set_key(nullptr, 16, 0); }), "k != NULL && size > 0");
  EXPECT_EQ(internal_error_of([&] { key.set_iv(src.data(), 0, 0); }), "i != NULL && size > 0");
}

TEST_F(EncryptionTest, ByteBufferOperations) {
  VELMAR_BYTE buffer(8, 0xAB, false);
  EXPECT_TRUE(buffer.is_valid());
  EXPECT_EQ(of(buffer.data, buffer.size), bytes(8, 0xAB));
  bytes src = {1, 2, 3};
  // Offset 5 with 3 bytes writes indices 5 to 7, the last three bytes.
  buffer.write(src.data(), 3, 5);
  EXPECT_EQ(of(buffer.data, 8), (bytes{0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 1, 2, 3}));
  // 6 + 3 = 9 > 8 fails the end check.
  EXPECT_EQ(internal_error_of([&] { buffer.write(src.data(), 3, 6); }), "(i + s) <= size");
  // Offset 8 equals the size and fails the start check first.
  EXPECT_EQ(internal_error_of([&] { buffer.write(src.data(), 1, 8); }), "i < size");
  EXPECT_EQ(internal_error_of([&] { buffer.write(nullptr, 1, 0); }), "d != NULL && s > 0");
  // Resizing to zero leaves data null and size zero, which is_valid reports as false.
  buffer.resize(0);
  EXPECT_FALSE(buffer.is_valid());
  EXPECT_EQ(internal_error_of([] { VELMAR_BYTE empty(0, 0, false); }), "s > 0");
  buffer.size = 4;  // half-set: a broken invariant is reported
  EXPECT_EQ(internal_error_of([&] { buffer.is_valid(); }), "data == NULL && size == 0");
  // Restores the consistent empty state so the buffer's destructor does not see a size without
  // data.
  buffer.size = 0;
}

TEST_F(EncryptionTest, TrackedResultsAreAllReleased) {
  // With tracking on, every tracked allocation is counted until it is released.
  VELMAR_SETTING_MGR::set_memory_track(true);
  {
    VELMAR_BYTE tracked(16, 0, true);
    EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 1u);
  }
  bytes base = sequence(64);
  // Derives a 256-bit key record from a 64-byte base key with counter 1.
  VELMAR_KEY* key = VELMAR_COMMON_ENCRYPTION::get_velmar_key("SECTION", "CORE", 1, "", "", 256, base.data(), 64);
  uint32_t size = 0;
  bytes plain = sequence(16 * 9);
  // 9 blocks with interval 4 insert two keys, so the result is 144 + 2 * 32 = 208 bytes.
  uint8_t* cipher = VELMAR_COMMON_ENCRYPTION::encrypt(VELMAR_COMMON_AES_CTR_MODE, plain.data(), 16 * 9, key, size, 4,
                                                      true, 2, 3, base.data(), 64);
  uint32_t plain_size = 0;
  uint8_t* back = VELMAR_COMMON_ENCRYPTION::decrypt(VELMAR_COMMON_AES_CTR_MODE, cipher, size, key->key, 256, key->iv,
                                                    16, plain_size, 4, true, 2, 3);
  // Three tracked blocks remain, one for each returned result: the record, the ciphertext and the
  // plaintext. Anything allocated inside the calls has already been released.
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 3u);
  velmar::wipe_release_array(back, plain_size);
  velmar::wipe_release_array(cipher, size);
  VELMAR_RELEASE(key);
  // Every tracked block is gone once each owner has released its result.
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
}

TEST_F(EncryptionTest, AfterAnInternalErrorTheTrackerHasFreedKeyMaterialOnce) {
  VELMAR_SETTING_MGR::set_memory_track(true);
  uint8_t* key = VELMAR_COMMON_ENCRYPTION::get_random_key(false, 32);
  uint32_t size = 0;
  // CTR decryption of 64 bytes needs no interval, so only the result array is allocated.
  uint8_t* plain = VELMAR_COMMON_ENCRYPTION::decrypt(VELMAR_COMMON_AES_CTR_MODE, kPlain.data(), 64, kKey256.data(), 256,
                                                     kCounter.data(), 16, size, 0, true, 0, 0);
  // A 64-character hex string is used directly as the key.
  VELMAR_KEY* record = VELMAR_COMMON_ENCRYPTION::get_velmar_key(to_hex(kKey256), "x", 0);
  // The random key, the decrypted array and the record are the three live tracked blocks.
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 3u);
  // The missing key file raises an internal error, and by the next line the tracker has released
  // every tracked block.
  EXPECT_FALSE(internal_error_of([] { VELMAR_COMMON_ENCRYPTION::get_velmar_key("none.key:abc", "x", 0); }).empty());
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
  // The owners find out that their blocks are gone and free nothing.
  velmar::wipe_release_array(key, 32);
  velmar::wipe_release_array(plain, size);
  VELMAR_RELEASE(record);
  // wipe_release_array clears the caller's pointer, so the variable reads null afterwards.
  EXPECT_EQ(key, nullptr);
}

// ---------------------------------------------------------------------------
// ECB and CTR.

TEST_F(EncryptionTest, EcbMatchesPublishedVectors) {
  struct Case {
    bytes key;
    std::string cipher;
  };
  // SP 800-38A ECB known answers: four blocks of ciphertext for each key size.
  for (const Case& c : {Case{kKey128,
                             "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
                             "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
                        Case{kKey192,
                             "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
                             "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
                        Case{kKey256,
                             "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
                             "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"}}) {
    SCOPED_TRACE(c.key.size());
    // ECB ignores the IV, so the record's zero IV has no effect on the result.
    EXPECT_EQ(enc(VELMAR_COMMON_AES_ECB_MODE, kPlain, *record(c.key)), from_hex(c.cipher));
    // Decryption of the published ciphertext must give back the standard plaintext, which checks
    // both directions.
    EXPECT_EQ(dec(VELMAR_COMMON_AES_ECB_MODE, from_hex(c.cipher), c.key, bytes(16, 0)), kPlain);
  }
}

TEST_F(EncryptionTest, CtrWithReversedIvMatchesPublishedVectors) {
  // The stored IV is the standard initial counter block reversed.
  struct Case {
    bytes key;
    std::string cipher;
  };
  // SP 800-38A CTR known answers for the 128- and 256-bit keys.
  for (const Case& c : {Case{kKey128,
                             "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
                             "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
                        Case{kKey256,
                             "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
                             "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"}}) {
    SCOPED_TRACE(c.key.size());
    // The record holds the reversed counter block. With the reverse flag on by default, the
    // library reverses it back into the standard block, so the output matches the published
    // ciphertext.
    EXPECT_EQ(enc(VELMAR_COMMON_AES_CTR_MODE, kPlain, *record(c.key, reversed(kCounter))), from_hex(c.cipher));
    EXPECT_EQ(dec(VELMAR_COMMON_AES_CTR_MODE, from_hex(c.cipher), c.key, reversed(kCounter)), kPlain);
  }
}

TEST_F(EncryptionTest, CtrWithReversedIvEqualsStandardCtrOfReversedIv) {
  // 300 blocks, so the low byte of the counter wraps many times.
  bytes plain = sequence(16 * 300, 7);
  bytes key = sequence(32, 0x40);
  // Low bytes near their limit so that carries run through several bytes,
  // and an all-0xFF IV that wraps to zero.
  for (const bytes& iv : {from_hex("f0ffff00112233445566778899aabbcc"), bytes(16, 0xFF)}) {
    SCOPED_TRACE(to_hex(iv));
    // The reference CTR takes a big-endian counter block, so the reversed IV is the same counter
    // sequence as the library's little-endian one.
    bytes expected = ctr(key, reversed(iv), plain);
    EXPECT_EQ(enc(VELMAR_COMMON_AES_CTR_MODE, plain, *record(key, iv)), expected);
  }
}

// Results of 4 MB and more are laid out for huge pages (a larger block than
// asked for, mapped at once): every byte is still the cipher's, at sizes on
// and beside the huge-page boundaries.
TEST_F(EncryptionTest, LargeResultsEqualOpenSslOnTheSameBytes) {
  const bytes key = sequence(32, 0x21);
  const bytes iv = from_hex("00112233445566778899aabbccddeeff");
  constexpr uint32_t kMiB = 1u << 20;
  // Every size is a multiple of 16, so ECB accepts them all. The sizes fall just below, on and
  // just above 4 MiB, and near 6 MiB.
  for (uint32_t size : {4 * kMiB - 16, 4 * kMiB, 4 * kMiB + 16, 6 * kMiB - 16, 6 * kMiB - 32}) {
    SCOPED_TRACE(size);
    // The seed byte is the size shifted by 4 and truncated, so each size gets a different pattern.
    const bytes plain = sequence(size, static_cast<uint8_t>(size >> 4));
    // EXPECT_TRUE on == keeps a failure from printing megabytes of bytes, as EXPECT_EQ would.
    EXPECT_TRUE(enc(VELMAR_COMMON_AES_CTR_MODE, plain, *record(key, iv)) == ctr(key, reversed(iv), plain));
    EXPECT_TRUE(enc(VELMAR_COMMON_AES_ECB_MODE, plain, *record(key, iv)) == ecb(key, plain));
  }
}

TEST_F(EncryptionTest, CtrCounterCarriesFromByteZeroUpwards) {
  // Without the reverse flag the counter block is the stored little-endian
  // number itself: keystream block j is AES(counter j).
  struct Case {
    bytes iv;
    std::vector<bytes> counters;
  };
  bytes zero13(13, 0);
  // Little-endian +1 from ff ff 00 ... gives 00 00 01 ..., then 01 00 01 .... From all ff it gives
  // all zero, then 01 00 ....
  for (const Case& c : {Case{concat({{0xFF, 0xFF}, bytes(14, 0)}),
                             {concat({{0xFF, 0xFF}, bytes(14, 0)}), concat({{0x00, 0x00, 0x01}, zero13}),
                              concat({{0x01, 0x00, 0x01}, zero13})}},
                        Case{bytes(16, 0xFF), {bytes(16, 0xFF), bytes(16, 0), concat({{0x01}, bytes(15, 0)})}}}) {
    SCOPED_TRACE(to_hex(c.iv));
    auto key = record(kKey128, c.iv);
    // Encrypting zeros yields the keystream itself. The arguments are interval 0 and reverse
    // false, so each counter is used as stored.
    bytes keystream = enc(VELMAR_COMMON_AES_CTR_MODE, bytes(48, 0), *key, 0, false);
    // The keystream must equal ECB of the three expected counter blocks, which shows how the carry
    // runs from byte 0 upwards.
    EXPECT_EQ(keystream, ecb(kKey128, concat({c.counters[0], c.counters[1], c.counters[2]})));
    EXPECT_EQ(bytes(key->iv, key->iv + 16), c.iv) << "the record's IV is never changed";
  }
}

TEST_F(EncryptionTest, RefusedModesAndInputs) {
  auto key = record(kKey256);
  // CBC is refused for encryption with this text.
  EXPECT_EQ(internal_error_of([&] { enc(VELMAR_COMMON_AES_CBC_MODE, kPlain, *key); }),
            "CBC encryption is not ready yet!!!");
  // An unknown mode value fails the check that expects CTR as the remaining mode.
  EXPECT_EQ(internal_error_of([&] { enc(static_cast<VELMAR_COMMON_AES_MODE>(7), kPlain, *key); }),
            "mode == VELMAR_COMMON_AES_CTR_MODE");
  // 15 bytes is not a whole number of AES blocks.
  EXPECT_EQ(internal_error_of([&] { enc(VELMAR_COMMON_AES_ECB_MODE, bytes(15, 0), *key); }),
            "indata != NULL && indata_size > 0 && (indata_size % AES_BLOCK_SIZE) == 0");
  EXPECT_EQ(internal_error_of([&] { dec(VELMAR_COMMON_AES_CBC_MODE, kPlain, kKey256, bytes(16, 0)); }),
            "CBC encryption is not ready yet!!!");
  // A 20-byte key reaches decrypt as 160 bits, which is none of the allowed sizes.
  EXPECT_EQ(internal_error_of([&] { dec(VELMAR_COMMON_AES_CTR_MODE, kPlain, bytes(20, 0), bytes(16, 0)); }),
            "key_size == 128 || key_size == 192 || key_size == 256");
}

// ---------------------------------------------------------------------------
// Swizzles.

TEST_F(EncryptionTest, SwizzleTypes) {
  bytes k32 = sequence(32);
  bytes k16 = sequence(16);
  // The key is taken by value, so every call starts from the unswizzled bytes. The flag is set
  // before each call, and the check after it shows that swizzle_key always clears it.
  auto swizzled = [](bytes key, uint8_t type) {
    bool flag = true;
    VELMAR_COMMON_ENCRYPTION::swizzle_key(key.data(), static_cast<uint32_t>(key.size()), type, flag);
    EXPECT_FALSE(flag);
    return key;
  };
  // Types 0 and 5 leave the key unchanged.
  EXPECT_EQ(swizzled(k32, 0), k32);
  EXPECT_EQ(swizzled(k32, 5), k32);
  // Type 1 reverses each 16-byte half in place; for a 16-byte key, the whole key is its one half.
  EXPECT_EQ(swizzled(k32, 1), concat({reversed(sequence(16)), reversed(sequence(16, 16))}));
  EXPECT_EQ(swizzled(k16, 1), reversed(k16));
  EXPECT_EQ(swizzled(k32, 2), reversed(k32));
  // Type 3 exchanges the two halves at size / 2: 16 and 16 for 32 bytes, 8 and 8 for 16 bytes, 12
  // and 12 for 24 bytes.
  EXPECT_EQ(swizzled(k32, 3), concat({sequence(16, 16), sequence(16)}));
  EXPECT_EQ(swizzled(k16, 3), concat({sequence(8, 8), sequence(8)}));
  EXPECT_EQ(swizzled(sequence(24), 3), concat({sequence(12, 12), sequence(12)}));
  // Type 1 refuses a 24-byte key, which has no 16-byte halves.
  EXPECT_EQ(internal_error_of([&] { swizzled(sequence(24), 1); }), "key_size == 16 || key_size == 32");
  EXPECT_EQ(internal_error_of([&] { swizzled(k16, 2); }), "key_size == 32");
}

TEST_F(EncryptionTest, SwizzleTypeFourSwapsTheConfiguredPairs) {
  auto swizzled = [](bytes key) {
    bool flag = false;
    VELMAR_COMMON_ENCRYPTION::swizzle_key(key.data(), static_cast<uint32_t>(key.size()), 4, flag);
    return key;
  };
  bytes key = sequence(32);
  // While INI_STRING_2 is unset, type 4 leaves the key unchanged.
  EXPECT_EQ(swizzled(key), key) << "unset setting";
  // Per the expected bytes built below, this setting swaps positions 0 and 31, then 5 and 6.
  cfg_set_value("INI_STRING_2", "0 31, 5;6");
  bytes expected = key;
  std::swap(expected[0], expected[31]);
  std::swap(expected[5], expected[6]);
  EXPECT_EQ(swizzled(key), expected);
  struct Case {
    const char* setting;
    const char* text;
  };
  // Each index must be below the key size: 32 is out of range for either position. A group of
  // three numbers is refused because each group must be a pair.
  for (const Case& c : {Case{"32 0", "pattern[0] < key_size"}, Case{"0 32", "pattern[1] < key_size"},
                        Case{"1 2 3", "pattern.size() == 2"}}) {
    cfg_set_value("INI_STRING_2", c.setting);
    EXPECT_EQ(internal_error_of([&] { swizzled(key); }), c.text) << c.setting;
  }
}

TEST_F(EncryptionTest, FirstKeySwizzleIsAppliedToACopyOfTheKey) {
  auto key = record(kKey256);
  // Type 2 reverses the key: the result is AES under the reversed key.
  EXPECT_EQ(enc(VELMAR_COMMON_AES_ECB_MODE, kPlain, *key, 0, true, 2, 0), ecb(reversed(kKey256), kPlain));
  // The record's own key bytes are unchanged after encryption, because the swizzle works on a
  // copy.
  EXPECT_EQ(bytes(key->key, key->key + 32), kKey256);
  // Decryption applies the same first swizzle to the raw key it is given. ECB needs no IV.
  EXPECT_EQ(dec(VELMAR_COMMON_AES_ECB_MODE, ecb(reversed(kKey256), kPlain), kKey256, {}, 0, true, 2, 0), kPlain);
  // Refused before any block is processed, whichever of the two types asks.
  auto short_key = record(kKey128);
  // The swizzle for inserted keys is checked up front. Type 2 needs a 32-byte key, so a 16-byte
  // key is refused even with interval 0.
  EXPECT_EQ(internal_error_of([&] { enc(VELMAR_COMMON_AES_CTR_MODE, kPlain, *short_key, 0, true, 0, 2); }),
            "key->key_size == 32");
  auto key24 = record(kKey192);
  // Type 1 as the first swizzle refuses a 24-byte key.
  EXPECT_EQ(internal_error_of([&] { enc(VELMAR_COMMON_AES_CTR_MODE, kPlain, *key24, 0, true, 1, 0); }),
            "key->key_size != 24");
  // decrypt states the same rule in bits: type 2 needs 256.
  EXPECT_EQ(internal_error_of([&] { dec(VELMAR_COMMON_AES_CTR_MODE, kPlain, kKey128, bytes(16, 0), 0, true, 2, 0); }),
            "key_size == 256");
}

// ---------------------------------------------------------------------------
// Key-update mode.

TEST_F(EncryptionTest, UpdateModeSizes) {
  struct Case {
    uint32_t insize, interval, key_bits, size, keys;
  };
  // With n = insize / 16 blocks and interval i > 0, keys = (n - 1) / i, because no key follows the
  // last block. For example, 144 bytes gives 9 blocks, (9 - 1) / 4 = 2 keys, and 144 + 2 * 32 =
  // 208. A 128-bit key adds 16 bytes per key: 80 + 16 = 96.
  for (const Case& c :
       {Case{64, 4, 256, 64, 0}, Case{80, 4, 256, 112, 1}, Case{128, 4, 256, 160, 1}, Case{144, 4, 256, 208, 2},
        Case{80, 4, 128, 96, 1}, Case{80, 0, 192, 80, 0}, Case{16, 1, 256, 16, 0}}) {
    // Preset to 99 so that the check below proves the out value is written even when it is zero.
    uint32_t extra = 99;
    EXPECT_EQ(VELMAR_COMMON_ENCRYPTION::get_update_mode_encryption_size(c.insize, c.interval, c.key_bits, extra),
              c.size)
        << c.insize;
    EXPECT_EQ(extra, c.keys);
    // The decryption size inverts the encryption size and must report the same key count.
    EXPECT_EQ(VELMAR_COMMON_ENCRYPTION::get_update_mode_decryption_size(c.size, c.interval, c.key_bits, extra, false),
              c.insize);
    EXPECT_EQ(extra, c.keys);
  }
  uint32_t extra = 0;
  // 64 data bytes followed by what could only be a key.
  EXPECT_EQ(
      internal_error_of([&] { VELMAR_COMMON_ENCRYPTION::get_update_mode_decryption_size(96, 4, 256, extra, false); }),
      "insize > (key_size/8) || allow_possible_error");
  // 96 bytes is 4 data blocks plus a 32-byte key with no data after it. This is refused unless the
  // possible error is allowed; then the 64 data bytes are returned.
  EXPECT_EQ(VELMAR_COMMON_ENCRYPTION::get_update_mode_decryption_size(96, 4, 256, extra, true), 64u);
  // The plaintext a 4 KB block holds with a key after every two data blocks.
  EXPECT_EQ(VELMAR_COMMON_ENCRYPTION::get_update_mode_decryption_size(4096, 2, 256, extra, true), 2048u);
  // 100 is not a multiple of 16.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ENCRYPTION::get_update_mode_encryption_size(100, 4, 256, extra); }),
            "insize > 0 && (insize % AES_BLOCK_SIZE) == 0");
}

TEST_F(EncryptionTest, TwentyFourByteKeyIsRefusedWithAnInterval) {
  auto key = record(kKey192);
  // A 192-bit key is accepted without an interval.
  EXPECT_EQ(enc(VELMAR_COMMON_AES_ECB_MODE, kPlain, *key), ecb(kKey192, kPlain));
  // With an interval, keys would be inserted, and inserted keys must be 128 or 256 bits.
  EXPECT_EQ(internal_error_of([&] { enc(VELMAR_COMMON_AES_CTR_MODE, kPlain, *key, 2); }),
            "key_size == 128 || key_size == 256");
}

TEST_F(EncryptionTest, RoundTripsWithAndWithoutKeyUpdate) {
  bytes base = sequence(64, 0x80);
  for (VELMAR_COMMON_AES_MODE mode : {VELMAR_COMMON_AES_ECB_MODE, VELMAR_COMMON_AES_CTR_MODE}) {
    for (const bytes& key_bytes : {kKey128, kKey256}) {
      for (uint32_t interval : {0u, 1u, 3u, 4u}) {
        for (uint32_t blocks : {1u, 4u, 5u, 12u, 301u}) {
          SCOPED_TRACE(testing::Message() << "mode " << mode << " key " << key_bytes.size() << " interval " << interval
                                          << " blocks " << blocks);
          bytes plain = sequence(16 * blocks, static_cast<uint8_t>(blocks));
          auto key = record(key_bytes, from_hex("00112233445566778899aabbccddeeff"));
          // First swizzle 2 (full reverse) is valid only for 32-byte keys, so 16-byte keys use
          // type 3. Inserted keys use type 3, which works for both sizes.
          uint8_t sw = key_bytes.size() == 32 ? 2 : 3;
          bytes cipher = enc(mode, plain, *key, interval, true, sw, 3, base);
          uint32_t keys = 0;
          // The ciphertext length must match the size formula, which also returns the number of
          // inserted keys.
          EXPECT_EQ(cipher.size(), VELMAR_COMMON_ENCRYPTION::get_update_mode_encryption_size(
                                       16 * blocks, interval, static_cast<uint32_t>(key_bytes.size() * 8), keys));
          // The record's derivation counter advanced once per inserted key.
          uint8_t expected_counter[32] = {};
          // The record's kdf starts all zero, so after encryption its first 32 bytes must hold the
          // key count. This shows that encrypt advances the record's own counter.
          put_dword(expected_counter, keys);
          EXPECT_EQ(of(key->kdf, 32), of(expected_counter, 32));
          // Decryption needs only the raw key, the IV and the same settings, because it rebuilds
          // the inserted keys from the stream itself.
          EXPECT_EQ(dec(mode, cipher, key_bytes, of(key->iv, 16), interval, true, sw, 3), plain);
          if (interval == 0 && mode == VELMAR_COMMON_AES_CTR_MODE) {
            // With no interval, CTR is plain CTR under the first-swizzled key: reversed for 32
            // bytes, or 8-byte halves exchanged for 16 bytes.
            bytes swizzled = key_bytes.size() == 32 ? reversed(key_bytes)
                                                    : concat({bytes(key_bytes.begin() + 8, key_bytes.end()),
                                                              bytes(key_bytes.begin(), key_bytes.begin() + 8)});
            EXPECT_EQ(cipher, ctr(swizzled, reversed(of(key->iv, 16)), plain));
          }
        }
      }
    }
  }
}

TEST_F(EncryptionTest, InsertedKeyIsTheDerivedKeyOfTheNextCounter) {
  bytes base = sequence(64, 3);
  // Counter 0xFFFFFFFF fills all four bytes of the record's number field.
  VELMAR_KEY* key =
      VELMAR_COMMON_ENCRYPTION::get_velmar_key("SECTION", "CORE", 0xFFFFFFFF, "", "", 256, base.data(), 64);
  bytes record_key = of(key->key, 32);
  bytes iv = of(key->iv, 16);

  VELMAR_BYTE* kd = VELMAR_COMMON_ENCRYPTION::get_kd_input("SECTION", "CORE", 0xFFFFFFFF, "", "", 256, false);
  // Advances the 32-byte derivation counter at the start of the input from 0 to 1. This is the
  // input the first inserted key is derived from.
  VELMAR_COMMON_ENCRYPTION::update_kd_input_counter(*kd);
  bytes next_key = take(VELMAR_COMMON_ENCRYPTION::get_key(false, kd, base.data(), 64), 32);
  // The derived key is HMAC-SHA256 over the whole 116-byte input, keyed by the base key.
  EXPECT_EQ(next_key, hmac256(base, of(kd->data, 116)));
  VELMAR_RELEASE(kd);

  // 4 data blocks, the key (two blocks, consuming counter values), 4 data blocks.
  bytes plain = sequence(16 * 8, 0x21);
  // Swizzles 0 and 0 keep keys as they are. 8 blocks with interval 4 insert one key, giving 10
  // blocks in all.
  bytes cipher = enc(VELMAR_COMMON_AES_CTR_MODE, plain, *key, 4, true, 0, 0, base);
  ASSERT_EQ(cipher.size(), 16u * 10);
  // The first key's keystream covers 4 data blocks plus the 2 blocks of the key.
  bytes stream_one = ctr(record_key, reversed(iv), bytes(16 * 6, 0));
  bytes inserted(32);
  // XOR with the keystream at bytes 64 to 95 recovers the inserted key in plain form.
  for (size_t i = 0; i < 32; ++i) inserted[i] = cipher[64 + i] ^ stream_one[64 + i];
  EXPECT_EQ(inserted, next_key);
  // The new key continues the same counter sequence and does not restart it. Its keystream from
  // position 6 onwards decrypts the last 64 bytes.
  bytes stream_two = ctr(next_key, reversed(iv), bytes(16 * 10, 0));
  for (size_t i = 96; i < 160; ++i) ASSERT_EQ(cipher[i] ^ stream_two[i], plain[i - 32]) << i;
  VELMAR_RELEASE(key);
}

// Known answers of long key-update streams, built block by block from the
// format's definition: each block is input XOR AES(counter block), the
// 128-bit little-endian counter (byte-reversed into the block with the
// reverse flag) then + 1; after every `interval` data blocks but the last,
// the key derived from the next derivation counter goes through the stream
// (two counter values) and takes over, swizzled. The counters start near a
// 32-bit carry, and the streams are longer than a keystream batch (256
// blocks), so runs cross both.
TEST_F(EncryptionTest, LongKeyUpdateStreamsMatchTheirDefinition) {
  const bytes base = sequence(64, 0x31);
  const bytes start_key = sequence(32, 0x90);
  // The low five bytes F3 FF FF FF 7F are little-endian. After 13 increments, F3 + 13 = 0x100
  // carries through the three FF bytes and turns 7F into 80, which crosses a 32-bit carry.
  const bytes iv = concat({{0xF3, 0xFF, 0xFF, 0xFF, 0x7F}, sequence(11, 0x40)});
  auto swizzled = [](const bytes& key, uint8_t type) {  // 2: reversed, 3: halves exchanged
    // Rebuilds the two swizzles used here, for 32-byte keys only.
    return type == 2 ? reversed(key) : concat({bytes(key.begin() + 16, key.end()), bytes(key.begin(), key.begin() + 16)});
  };
  struct Case {
    bool reverse;
    uint32_t interval, blocks;
  };
  for (const Case& c : {Case{true, 5, 38}, Case{true, 130, 600}, Case{false, 7, 40}, Case{false, 300, 700}}) {
    SCOPED_TRACE(testing::Message() << "reverse " << c.reverse << " interval " << c.interval << " blocks " << c.blocks);
    const bytes plain = sequence(16 * c.blocks, static_cast<uint8_t>(c.blocks));
    bytes counter = iv;
    bytes kdf(116, 0);
    // The first swizzle is type 2, so the stream starts under the reversed start key.
    bytes key = swizzled(start_key, 2);
    bytes expected;
    auto put_block = [&](const uint8_t* in) {
      // With the reverse flag, the little-endian counter is byte-reversed into the AES input
      // block.
      bytes block = ecb(key, c.reverse ? reversed(counter) : counter);
      for (size_t i = 0; i < 16; ++i) expected.push_back(static_cast<uint8_t>(in[i] ^ block[i]));
      // Little-endian increment: each byte that wraps to zero carries into the next one.
      for (size_t i = 0; i < 16 && ++counter[i] == 0; ++i) {
      }
    };
    for (uint32_t b = 0; b < c.blocks; ++b) {
      put_block(&plain[16 * b]);
      // A key follows only a completed interval that is not the last block. For example, interval
      // 5 with 38 blocks inserts 7 keys, which gives 38 + 14 = 52 output blocks.
      if ((b + 1) % c.interval != 0 || b + 1 == c.blocks) continue;
      // The record's kdf starts all zero, so the first derived key uses counter 1 and the rest of
      // the input is zero.
      for (size_t i = 0; i < 32 && ++kdf[i] == 0; ++i) {
      }
      bytes next = hmac256(base, kdf);
      // The new key itself goes through the stream as two blocks, using two counter values under
      // the old key.
      put_block(next.data());
      put_block(next.data() + 16);
      // The new key takes over only after it has been written, and it is swizzled by type 3.
      key = swizzled(next, 3);
    }
    auto record_key = record(start_key, iv);
    // First swizzle 2 and inserted swizzle 3 match the model built above.
    bytes cipher = enc(VELMAR_COMMON_AES_CTR_MODE, plain, *record_key, c.interval, c.reverse, 2, 3, base);
    ASSERT_EQ(cipher.size(), expected.size());
    EXPECT_EQ(cipher, expected);
    EXPECT_EQ(dec(VELMAR_COMMON_AES_CTR_MODE, cipher, start_key, iv, c.interval, c.reverse, 2, 3), plain);
  }
}

// ---------------------------------------------------------------------------
// Key derivation.

TEST_F(EncryptionTest, KeyDerivationInputBytesAreExact) {
  VELMAR_BYTE* kd =
      VELMAR_COMMON_ENCRYPTION::get_kd_input("SECTION", "CORE", 0x11223344, "TYPECTX", "extra", 256, false);
  bytes expected(116, 0);
  auto put = [&](size_t at, const std::string& text) { std::memcpy(expected.data() + at, text.data(), text.size()); };
  // Type text at 32, section context at 64, the number little-endian at 68 to 71, type context at
  // 72, extra context at 80, and 1 at byte 112. The counter bytes 0 to 31 and all unused bytes
  // stay zero.
  put(32, "SECTION");
  put(64, "CORE");
  expected[68] = 0x44, expected[69] = 0x33, expected[70] = 0x22, expected[71] = 0x11;
  put(72, "TYPECTX");
  put(80, "extra");
  expected[112] = 1;
  EXPECT_EQ(of(kd->data, kd->size), expected);
  VELMAR_RELEASE(kd);

  // A 31-character type fills 32 to 62 without spilling over. With empty contexts, bytes 72 to 111
  // stay zero.
  kd = VELMAR_COMMON_ENCRYPTION::get_kd_input(std::string(31, 'T'), "A", 0, "", "", 256, false);
  EXPECT_EQ(of(kd->data + 72, 40), bytes(40, 0));
  VELMAR_RELEASE(kd);

  struct Case {
    std::string type, section, type_context, extra;
    uint32_t bits;
    const char* text;
  };
  // Limits per the check texts: type 1 to 31 characters, section context 1 to 4, type context up
  // to 7, extra context up to 32, and only 256-bit output.
  for (const Case& c : {Case{std::string(32, 'T'), "A", "", "", 256, "type.size() > 0 && type.size() < 32"},
                        Case{"", "A", "", "", 256, "type.size() > 0 && type.size() < 32"},
                        Case{"T", "ABCDE", "", "", 256, "section_context.size() > 0 && section_context.size() <= 4"},
                        Case{"T", "", "", "", 256, "section_context.size() > 0 && section_context.size() <= 4"},
                        Case{"T", "A", "12345678", "", 256, "type_context.size() < 8"},
                        Case{"T", "A", "", std::string(33, 'x'), 256, "extra_context.size() <= 32"},
                        Case{"T", "A", "", "", 128, "output_bit_size == 256"}}) {
    EXPECT_EQ(internal_error_of([&] {
                VELMAR_COMMON_ENCRYPTION::get_kd_input(c.type, c.section, 0, c.type_context, c.extra, c.bits, false);
              }),
              c.text);
  }
}

TEST_F(EncryptionTest, KeyDerivationCounterCarries) {
  VELMAR_BYTE kd(116, 0, false);
  // The counter is little-endian over the first 32 bytes: ff ff 00 00 + 1 gives 00 00 01 00.
  kd.data[0] = 0xFF;
  kd.data[1] = 0xFF;
  VELMAR_COMMON_ENCRYPTION::update_kd_input_counter(kd);
  EXPECT_EQ(of(kd.data, 4), (bytes{0, 0, 1, 0}));
  // All 32 counter bytes at 0xFF wrap to zero. The carry stops at the counter's end, leaving byte
  // 32 untouched.
  std::memset(kd.data, 0xFF, 32);
  kd.data[32] = 0x55;
  VELMAR_COMMON_ENCRYPTION::update_kd_input_counter(kd);
  EXPECT_EQ(of(kd.data, 33), concat({bytes(32, 0), {0x55}}));
  VELMAR_BYTE wrong(100, 0, false);
  // Only a valid 116-byte input is accepted.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ENCRYPTION::update_kd_input_counter(wrong); }),
            "kd_input.is_valid() && kd_input.size == 116");
}

TEST_F(EncryptionTest, DerivedKeysAreTheKeyedHashOfTheirInput) {
  bytes base = sequence(64, 9);
  VELMAR_KEY* a = VELMAR_COMMON_ENCRYPTION::get_velmar_key("ACTION", "IO", 21, "", "DC0 #0", 256, base.data(), 64);
  VELMAR_KEY* b = VELMAR_COMMON_ENCRYPTION::get_velmar_key("ACTION", "IO", 21, "", "DC0 #0", 256, base.data(), 64);
  bytes input(116, 0);
  std::memcpy(input.data() + 32, "ACTION", 6);
  std::memcpy(input.data() + 64, "IO", 2);
  // Counter 21 goes into the low byte of the number field at 68.
  input[68] = 21;
  std::memcpy(input.data() + 80, "DC0 #0", 6);
  input[112] = 1;
  // The key is HMAC-SHA256 of the input under the base key, so the same inputs always give the
  // same key.
  EXPECT_EQ(of(a->key, 32), hmac256(base, input));
  EXPECT_EQ(of(b->key, 32), of(a->key, 32));
  // The record keeps its derivation input in kdf, which lets key-update mode advance it later.
  EXPECT_EQ(of(a->kdf, 116), input);
  // IV bytes 8 to 15 come from the unique time, so two records made one after the other still get
  // different IVs.
  EXPECT_NE(of(a->iv + 8, 8), of(b->iv + 8, 8));
  VELMAR_RELEASE(a);
  VELMAR_RELEASE(b);
}

TEST_F(EncryptionTest, AFailedDerivationFreesItsInput) {
  // A base key size without a base key fails once the input is made; the
  // input is freed (a leak shows under the leak checker), with tracking off or on.
  for (bool track : {false, true}) {
    VELMAR_SETTING_MGR::set_memory_track(track);
    // A null base key with size 64 passes input creation and then fails. The next line shows
    // nothing stays allocated, whether tracking is on or off.
    EXPECT_EQ(internal_error_of([] {
                VELMAR_COMMON_ENCRYPTION::get_velmar_key("SECTION", "CORE", 0, "", "", 256, nullptr, 64);
              }),
              "base_key_size == 0");
    EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
  }
}

TEST_F(EncryptionTest, KeyedHashWithoutBaseKeyIsRandom) {
  bytes data = sequence(116);
  // Without a base key the result is random, so two calls on the same data differ.
  bytes one = take(VELMAR_COMMON_ENCRYPTION::get_hmac256_key(data.data(), 116, false, nullptr, 0), 32);
  bytes two = take(VELMAR_COMMON_ENCRYPTION::get_hmac256_key(data.data(), 116, false, nullptr, 0), 32);
  EXPECT_NE(one, two);
  // A null base key must come with size 0, and a non-null one with a positive size.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ENCRYPTION::get_hmac256_key(data.data(), 116, false, nullptr, 5); }),
            "base_key_size == 0");
  EXPECT_EQ(
      internal_error_of([&] { VELMAR_COMMON_ENCRYPTION::get_hmac256_key(data.data(), 116, false, data.data(), 0); }),
      "base_key_size > 0");
  bytes random = take(VELMAR_COMMON_ENCRYPTION::get_random_key(false, 64), 64);
  EXPECT_EQ(random.size(), 64u);
  // A 64-byte random key is compared with zeros only as a check that it was filled.
  EXPECT_NE(random, bytes(64, 0));
}

// ---------------------------------------------------------------------------
// Key strings.

class KeyStringTest : public EncryptionTest {
 protected:
  const std::string kHex1 = to_hex(sequence(32, 0x10));
  const std::string kHex2 = to_hex(sequence(32, 0x20));
  const std::string kHex7 = to_hex(sequence(32, 0x70));

  std::string key_file() {
    // One line per key, name and hex separated by a tab. The name abc#7 is the entry that ":auto"
    // with number 7 looks up.
    return write_file("k.key", "other\t" + kHex1 + "\nabc\t" + kHex2 + "\nabc#7\t" + kHex7 + "\n");
  }
  static std::string kdf_text(const VELMAR_KEY& key) {
    // The kdf holds a text note at bytes 32 to 83. strnlen stops at 52, so a note that fills all
    // 52 bytes without a terminator is still read in bounds.
    const char* text = reinterpret_cast<const char*>(key.kdf + 32);
    return std::string(text, strnlen(text, 52));
  }
};

TEST_F(KeyStringTest, KeysFromKeyFiles) {
  std::string file = key_file();
  struct Case {
    std::string suffix;
    uint32_t number;
    bytes key;
  };
  // Key names match regardless of case. ":auto" appends "#" and the number to the name, so 7
  // selects abc#7.
  for (const Case& c : {Case{":abc", 3, sequence(32, 0x20)}, Case{":ABC", 3, sequence(32, 0x20)},
                        Case{":abc:auto", 7, sequence(32, 0x70)}}) {
    VELMAR_KEY* key = VELMAR_COMMON_ENCRYPTION::get_velmar_key(file + c.suffix, "decryption", c.number);
    EXPECT_EQ(of(key->key, 32), c.key) << c.suffix;
    EXPECT_EQ(kdf_text(*key), "decryption: Key is retrieved from key file");
    // File keys are also copied into kdf bytes 84 to 115, and the counter bytes stay zero.
    EXPECT_EQ(of(key->kdf + 84, 32), c.key);
    EXPECT_EQ(of(key->kdf, 32), bytes(32, 0));
    VELMAR_RELEASE(key);
  }
  // 20 characters of extra information fill the 52 bytes exactly; 21 do not fit.
  VELMAR_KEY* key = VELMAR_COMMON_ENCRYPTION::get_velmar_key(file + ":abc", std::string(20, 'e'), 0);
  EXPECT_EQ(kdf_text(*key).size(), 52u);
  VELMAR_RELEASE(key);
  EXPECT_EQ(
      internal_error_of([&] { VELMAR_COMMON_ENCRYPTION::get_velmar_key(file + ":abc", std::string(21, 'e'), 0); }),
      "extra_info.size() <= 52");
}

TEST_F(KeyStringTest, DirectHexKeys) {
  VELMAR_KEY* key = VELMAR_COMMON_ENCRYPTION::get_velmar_key(kHex1, "decryption", 3);
  EXPECT_EQ(of(key->key, 32), sequence(32, 0x10));
  EXPECT_EQ(kdf_text(*key), "decryption #3: Key is directly from input string");
  VELMAR_RELEASE(key);
  // A third part other than "auto" makes the whole text the key.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ENCRYPTION::get_velmar_key(key_file() + ":abc:7", "x", 0); }),
            "k != NULL && size > 0");
}

TEST_F(KeyStringTest, KeyStringFailuresNeverShowKeyText) {
  // The first abc line uses a space instead of a tab, so it is malformed.
  std::string bad_line_file = write_file("bad.key", "abc " + kHex1 + "\nabc\t" + kHex2 + "\n");
  std::string text =
      internal_error_of([&] { VELMAR_COMMON_ENCRYPTION::get_velmar_key(bad_line_file + ":abc", "x", 0); });
  // The message names the key but shows <hidden> in place of the key text.
  EXPECT_EQ(text, "Invalid key format (\"key name<tab>key string\" in key file (" + bad_line_file + ") - abc <hidden>");

  std::string txt = write_file("k.txt", "abc\t" + kHex1 + "\n");
  // A file without the .key extension is refused, and the message repeats the given string.
  EXPECT_EQ(
      internal_error_of([&] { VELMAR_COMMON_ENCRYPTION::get_velmar_key(txt + ":abc", "x", 0); }),
      "In key string, first info must be file with \".key\" extension and second info is key name - " + txt + ":abc");
  // Here the hex part is replaced by <hidden> in the message.
  EXPECT_EQ(
      internal_error_of([&] { VELMAR_COMMON_ENCRYPTION::get_velmar_key(kHex1 + ":auto", "x", 0); }),
      "In key string, first info must be file with \".key\" extension and second info is key name - <hidden>:auto");

  std::string file = key_file();
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ENCRYPTION::get_velmar_key(file + ":zzz", "x", 0); }),
            "Could not locate key name zzz in key file " + file);
  // With number 8, ":auto" searches for abc#8, which the file lacks.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ENCRYPTION::get_velmar_key(file + ":abc:auto", "x", 8); }),
            "Could not locate key name abc#8 in key file " + file);
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ENCRYPTION::get_velmar_key(temp_dir() + "none.key:abc", "x", 0); }),
            "Failed to parse key file " + temp_dir() + "none.key");
  // An empty extra_info is refused.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ENCRYPTION::get_velmar_key(kHex1, "", 0); }), "extra_info.size()");
}

// ---------------------------------------------------------------------------
// PBKDF2, IVs, counters, decryption keys.

TEST_F(EncryptionTest, PasswordKeys) {
  bytes salt = sequence(16, 0xA0);
  std::string password = "thirteen-char";
  // 13-byte password, 50 iterations and a 16-byte salt give a 32-byte key that must equal the
  // reference PBKDF2.
  bytes key = take(VELMAR_COMMON_ENCRYPTION::get_pbkdf2_key(reinterpret_cast<const uint8_t*>(password.data()), 13, 50,
                                                            salt.data(), 16, false),
                   32);
  EXPECT_EQ(key, pbkdf2(password, salt, 50));
  // 12 characters is one below the minimum of 13.
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_COMMON_ENCRYPTION::get_pbkdf2_key(reinterpret_cast<const uint8_t*>(password.data()), 12, 50,
                                                       salt.data(), 16, false);
            }),
            "Password size must be at least 13 characters for PKCS5_PBKDF2_HMAC(), but found 12 characters");
  // Zero iterations are refused.
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_COMMON_ENCRYPTION::get_pbkdf2_key(reinterpret_cast<const uint8_t*>(password.data()), 13, 0,
                                                       salt.data(), 16, false);
            }),
            "iteration > 0");
}

TEST_F(EncryptionTest, IvsAreMachineInformationAndUniqueTime) {
  bytes one = take(VELMAR_COMMON_ENCRYPTION::get_iv(false), 16);
  bytes two = take(VELMAR_COMMON_ENCRYPTION::get_iv(false), 16);
  // Bytes 0 to 7 are fixed machine information; bytes 8 to 15 are a time that grows with each
  // call.
  EXPECT_EQ(of(one.data(), 8), of(two.data(), 8));
  EXPECT_LT(get_qword(one.data() + 8), get_qword(two.data() + 8));
  uint8_t* info = ZUL_COMMON::get_unique_info(false);
  EXPECT_EQ(of(one.data(), 8), of(info, 8));
  uint64_t machine = 0;
  // get_machine_info returns the same 8 bytes read as a native 64-bit integer.
  std::memcpy(&machine, info, 8);
  EXPECT_EQ(VELMAR_COMMON_ENCRYPTION::get_machine_info(false), machine);
  // get_unique_info returns an array allocated with new[], freed here with delete[].
  delete[] info;
}

TEST_F(EncryptionTest, UniqueNanoTimeIsStrictlyIncreasingAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 20000;
  std::vector<std::vector<uint64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&seen, t] {
      // 8 threads each call 20000 times and keep each value in call order.
      for (int i = 0; i < kCalls; ++i) seen[t].push_back(VELMAR_COMMON_ENCRYPTION::get_unique_nano_time());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<uint64_t> all;
  for (const auto& values : seen) {
    // is_sorted alone allows equal neighbours; the set size below adds the check that no value
    // repeats, within or across threads.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    all.insert(values.begin(), values.end());
  }
  // 8 * 20000 = 160000 distinct values.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kCalls));
}

TEST_F(EncryptionTest, CounterIncrementCarries) {
  bytes all_ff(8, 0xFF);
  // Little-endian increment: all 0xFF wraps every byte to zero.
  VELMAR_COMMON_ENCRYPTION::update_iv(all_ff.data(), 8);
  EXPECT_EQ(all_ff, bytes(8, 0));
  bytes partial = {0xFF, 0x7F, 0xFF};
  // FF becomes 00 and carries; 7F becomes 80 without a carry, so the last FF stays.
  VELMAR_COMMON_ENCRYPTION::update_iv(partial.data(), 3);
  EXPECT_EQ(partial, (bytes{0x00, 0x80, 0xFF}));
}

TEST_F(EncryptionTest, DecryptionKeyFromRandomOrKeyString) {
  // "RANDOM" and "random" both give a random key, so two calls differ.
  bytes one = take(VELMAR_COMMON_ENCRYPTION::get_key_for_decryption("RANDOM", "", 0), 32);
  bytes two = take(VELMAR_COMMON_ENCRYPTION::get_key_for_decryption("random", "", 0), 32);
  EXPECT_NE(one, two);
  std::string hex = to_hex(sequence(32, 0x33));
  // A hex key string yields exactly those 32 bytes.
  EXPECT_EQ(take(VELMAR_COMMON_ENCRYPTION::get_key_for_decryption(hex, "", 4), 32), sequence(32, 0x33));
}

}  // namespace
