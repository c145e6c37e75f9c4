// Signature chains (single-root, multi-root, final entries, broken chains),
// the fuse information of key-chain files, pass-phrase files and CERT images.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "awkward_files_test_support.h"
#include "signing_test_keys.h"
#include "velmar/signing/velmar_bitstream_signing.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "wux_gen.h"
#include "wux_msg.h"

using namespace signing_test;
using velmar_test::internal_error_of;

namespace {

// Fixture on top of velmar_test::VelmarTest with three helpers: one switches the process to
// standalone mode, one stores key-chain bytes as a file, and one reads a whole file back as bytes.
class SignatureChainTest : public velmar_test::VelmarTest {
 protected:
  // Both calls change process-wide settings on VELMAR_SETTING_MGR, so a test that needs standalone
  // behaviour calls this before it builds any chain or signing object.
  void standalone() {
    VELMAR_SETTING_MGR::set_standalone_exe(true);
    VELMAR_SETTING_MGR::set_test_assertion(true);
  }
  // Copies the bytes into a std::string so that write_file stores them unchanged, zero bytes
  // included. It returns the path that write_file gives back, which the chain constructors then
  // take.
  std::string zky(const std::string& name, const bytes& data) {
    return write_file(name, std::string(data.begin(), data.end()));
  }
  // Binary mode keeps CR LF pairs and zero bytes exactly as written. If the file is missing, the
  // stream fails, the iterator range is empty and the result is an empty string.
  std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

// Writes one 32-bit word through put_dword with no bounds check, so offset + 4 must not pass
// data.size().
void put(bytes& data, size_t offset, uint32_t value) { put_dword(&data[offset], value); }

// Builds a 4096-byte block in which byte i is (7 * i + seed) mod 256. Seed 1 gives 1, 8, 15, … and
// seed 2 gives 2, 9, 16, …, so two seeds give blocks that differ at every byte.
bytes block_of(uint8_t seed) {
  bytes block(4096);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + seed);
  return block;
}

// CRC-32 with polynomial 0x04C11DB7, initial value 0xFFFFFFFF, most
// significant bit first, complemented (check value of "123456789": 0xFC891918).
uint32_t block_crc(const uint8_t* data, size_t size) {
  // Each input byte is XORed into the top 8 bits, because the register is shifted out from its
  // most significant bit.
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= static_cast<uint32_t>(data[i]) << 24;
    // Eight shifts per byte. When the bit shifted out is set, the polynomial is XORed in;
    // otherwise the register is only shifted.
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return ~crc;
}

}  // namespace

// Covers key-chain files that hold only a root entry, on both supported single-root curves, and
// then a three-entry chain in which permissions and cancel IDs combine.
TEST_F(SignatureChainTest, SingleRootKeyChainFiles) {
  for (int nid : {NID_X9_62_prime256v1, NID_secp384r1}) {
    test_key root(nid);
    const curve& c = root.info();
    SCOPED_TRACE(c.name);
    bytes root_only = single_root_entry(root);
    // A root entry is 120 bytes on a 32-byte curve and 152 bytes on a 48-byte curve. The 32-byte
    // difference is 16 more bytes for each of the two coordinates.
    ASSERT_EQ(root_only.size(), c.size == 32 ? 120u : 152u);
    VELMAR_SIGNATURE_CHAIN chain(zky("root.zky", root_only), false, 0);
    ASSERT_TRUE(chain.is_valid());
    // A root-only file passes is_valid, but check_zky reports false for it.
    EXPECT_FALSE(chain.check_zky());
    const auto* info = chain.get_info();
    // The expected fuse value is the digest of the root key's coordinates, 32 bytes for P-256 and
    // 48 bytes for secp384r1. The chain reports it as text.
    bytes fuse = digest(root.xy(), c.size == 32 ? 32 : 48);
    EXPECT_EQ(info->public_key_hash, fuse_text(fuse));
    // root_public_key_hash holds only the first 32-bit word of that same digest.
    EXPECT_EQ(info->root_public_key_hash, get_dword(fuse.data()));
    EXPECT_EQ(info->entries, 1u);
    EXPECT_EQ(info->permission, 0xFFFFFFFFu);
    EXPECT_EQ(info->curve_magic_num, c.magic);
    EXPECT_EQ(info->curve_size, c.size);
    EXPECT_EQ(info->nid, c.nid);
    EXPECT_FALSE(info->multi_root);
    // The root's cancel ID 0xFFFFFFFF is kept in the list but left out of the text form, which is
    // therefore empty here.
    EXPECT_EQ(info->cancel_ids, std::vector<uint32_t>({0xFFFFFFFF}));
    EXPECT_EQ(info->cancel_id_string, "");
  }

  // Two signed public keys: permissions are ANDed, cancel IDs collected.
  test_key root(NID_X9_62_prime256v1), k1(NID_X9_62_prime256v1), k2(NID_X9_62_prime256v1);
  // The second argument of single_root_entry sets the root hash select to 5. The two key entries
  // carry permissions 0x7 and 0x10005 and cancel IDs 3 and 7.
  bytes data = concat({single_root_entry(root, 5), public_key_entry(k1, root, false, 0x7, 3),
                       public_key_entry(k2, k1, false, 0x10005, 7)});
  VELMAR_SIGNATURE_CHAIN chain(zky("chain.zky", data), false, -1);
  ASSERT_TRUE(chain.is_valid());
  const auto* info = chain.get_info();
  EXPECT_EQ(info->entries, 3u);
  // 0xFFFFFFFF & 0x7 & 0x10005 = 0x5, so the chain's permission is the AND of every entry's
  // permission.
  EXPECT_EQ(info->permission, 0x5u);
  EXPECT_EQ(info->root_hash_select_or_reserved, 5u);
  // The text lists the cancel IDs in chain order without the root's 0xFFFFFFFF, so 3 and 7 become
  // "3, 7".
  EXPECT_EQ(info->cancel_id_string, "3, 7");
  EXPECT_EQ(info->cancel_ids, std::vector<uint32_t>({0xFFFFFFFF, 3, 7}));
  // Adding signed keys leaves the fuse text unchanged: it still comes from the root key alone.
  EXPECT_EQ(info->public_key_hash, fuse_text(digest(root.xy(), 32)));
}

// Covers chains that end with a final entry signing block 0, which are read from memory together
// with a pointer to that block.
TEST_F(SignatureChainTest, ChainsEndingWithAFinalEntry) {
  test_key root(NID_secp384r1), key(NID_secp384r1);
  bytes block0 = block_of(1);
  bytes keys = concat({single_root_entry(root), public_key_entry(key, root, false, 0xFFFFFFFF, 0xFFFFFFFF)});
  // The final entry is signed by the last public key in the chain, not by the root.
  bytes signed_chain = concat({keys, block0_entry(key, block0, false)});

  // Given from memory with block 0, the three-entry chain passes check_zky but not is_valid, which
  // is the reverse of the root-only file above.
  VELMAR_SIGNATURE_CHAIN from_memory(signed_chain.data(), static_cast<uint32_t>(signed_chain.size()), block0.data(),
                                     false, 5);
  EXPECT_TRUE(from_memory.check_zky());
  EXPECT_FALSE(from_memory.is_valid());
  EXPECT_EQ(from_memory.get_info()->entries, 3u);
  std::string path = zky("signed.zky", signed_chain);
  // A path gives no block 0, so a chain ending in a final entry fails the rule that block0 must
  // not be null.
  EXPECT_EQ(internal_error_of([&] { VELMAR_SIGNATURE_CHAIN c(path, false, 0); }), "block0 != NULL");
  // A block made with seed 2 differs from the signed one at every byte, so the final signature no
  // longer verifies.
  bytes other_block = block_of(2);
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_SIGNATURE_CHAIN c(signed_chain.data(), static_cast<uint32_t>(signed_chain.size()),
                                       other_block.data(), false, 5);
            }),
            "Failed to verify signature");

  // The cancelable final entry signs its 8 data bytes and the SHA-384 of block 0 (56 bytes).
  bytes cancelable = concat({keys, cancelable_block0_entry(key, block0, false)});
  VELMAR_SIGNATURE_CHAIN c(cancelable.data(), static_cast<uint32_t>(cancelable.size()), block0.data(), false, 5);
  EXPECT_TRUE(c.check_zky());
  bytes data = words({0x71050792, 0});
  // The entry is built by hand to sign its data followed by all 4096 bytes of block 0, rather than
  // the 56 bytes that the comment above describes. The chain rejects it.
  bytes over_block = concat(
      {keys, entry(kCancelableBlock0Entry, data, signature_record(key, concat({data, block0}), false))});
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_SIGNATURE_CHAIN c(over_block.data(), static_cast<uint32_t>(over_block.size()), block0.data(),
                                       false, 5);
            }),
            "Failed to verify signature");
}

// Multi-root chains mixing brainpoolP256r1 and SM2 keys. The root selection word picks which
// record signs the next entry.
TEST_F(SignatureChainTest, MultiRootChains) {
  standalone();
  test_key a(NID_brainpoolP256r1), b(NID_sm2), c(NID_brainpoolP256r1), d(NID_sm2);
  bytes block0 = block_of(3);
  // These are the records that multi_root_entry is expected to lay out: a carries cancel ID 11 and
  // b carries 0xFFFFFFFF. The fuse value is the 48-byte digest of these two records together.
  bytes records = concat({key_record(a, true, 0xFFFFFFFF, 11), key_record(b, true, 0xFFFFFFFF, 0xFFFFFFFF)});

  // Selection 0xFFFFFFFF takes the first record.
  bytes first = concat({multi_root_entry({&a, &b}, 0xFFFFFFFF, {11}), public_key_entry(c, a, true, 0x3, 5),
                        block0_entry(c, block0, true)});
  // The capture is cleared so that the texts checked below come only from parsing this chain.
  capture().clear();
  VELMAR_SIGNATURE_CHAIN chain(first.data(), static_cast<uint32_t>(first.size()), block0.data(), false, 1);
  const auto* info = chain.get_info();
  EXPECT_TRUE(chain.check_zky());
  EXPECT_TRUE(info->multi_root);
  EXPECT_EQ(info->nid, NID_brainpoolP256r1);
  // Selection 0xFFFFFFFF is reported as 0, the address of the first record.
  EXPECT_EQ(info->public_key_selection, 0u);
  EXPECT_EQ(info->public_key_hash, fuse_text(digest(records, 48)));
  // The records start at 0 and 88, so the first brainpoolP256r1 record takes 88 bytes.
  EXPECT_EQ(info->multiroot_addresses, std::vector<uint32_t>({0, 88}));
  // Cancel IDs come in record order (11 from a, 0xFFFFFFFF from b) and then 5 from the next key.
  // The text form drops the 0xFFFFFFFF and reads "11, 5".
  EXPECT_EQ(info->cancel_ids, std::vector<uint32_t>({11, 0xFFFFFFFF, 5}));
  EXPECT_EQ(info->cancel_id_string, "11, 5");
  EXPECT_EQ(info->permission, 0x3u);
  EXPECT_EQ(info->entries, 3u);
  // Messages of kind 0 include the chosen root, each multi-root record and each entry, numbered as
  // the strings below show.
  auto texts = capture().texts(0);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Root selection: 0"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Multi-root #1"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Entry #2"), texts.end());

  // Selecting the second record (an SM2 key) signs on with SM2 keys.
  bytes second = concat({multi_root_entry({&a, &b}, 88), public_key_entry(d, b, true, 0xFFFFFFFF, 0xFFFFFFFF),
                         cancelable_block0_entry(d, block0, true)});
  // Selection 88 names b's record, so the chain takes SM2 as its curve and signs on with SM2 keys.
  VELMAR_SIGNATURE_CHAIN sm2(second.data(), static_cast<uint32_t>(second.size()), block0.data(), false, 1);
  EXPECT_EQ(sm2.get_info()->nid, NID_sm2);
  EXPECT_EQ(sm2.get_info()->public_key_selection, 88u);

  // Selection 4 matches neither record address (0 or 88). It is refused before any signature is
  // checked, so no block 0 is needed.
  bytes wrong_selection = concat({multi_root_entry({&a, &b}, 4), public_key_entry(d, b, true, 1, 1)});
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_SIGNATURE_CHAIN x(wrong_selection.data(), static_cast<uint32_t>(wrong_selection.size()),
                                       nullptr, false, 1);
            }),
            "selection != m_info.multiroot_addresses.end()");
  // A multi-root chain whose next key signs with the wrong root fails its signature.
  bytes wrong_signer = concat({multi_root_entry({&a, &b}, 0), public_key_entry(c, b, true, 1, 1)});
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_SIGNATURE_CHAIN x(wrong_signer.data(), static_cast<uint32_t>(wrong_signer.size()), nullptr,
                                       false, 1);
            }),
            "Failed to verify signature");
}

// Size limits of key-chain files, and paths that are refused without being read.
TEST_F(SignatureChainTest, KeyChainFileSizes) {
  // 4 P-256 and 28 secp384r1 root records fill a chain of exactly 3744 bytes.
  std::vector<test_key> keys;
  for (int i = 0; i < 4; ++i) keys.emplace_back(NID_X9_62_prime256v1);
  for (int i = 0; i < 28; ++i) keys.emplace_back(NID_secp384r1);
  std::vector<const test_key*> roots;
  for (const auto& k : keys) roots.push_back(&k);
  bytes largest = multi_root_entry(roots, 0);
  // The chain is pinned at 3744 bytes, the upper bound named in the size rule further down. It
  // still parses, with one address for each of the 32 records.
  ASSERT_EQ(largest.size(), 3744u);
  VELMAR_SIGNATURE_CHAIN full(zky("full.zky", largest), false, 0);
  EXPECT_TRUE(full.is_valid());
  EXPECT_EQ(full.get_info()->multiroot_addresses.size(), 32u);

  // Eight more bytes give 3752, which is over the limit. A length of 100 is not a multiple of 8,
  // and an empty file has length 0.
  bytes too_long = concat({largest, bytes(8, 0)});
  for (const auto& [name, data] : std::vector<std::pair<std::string, bytes>>{
           {"long.zky", too_long}, {"short.zky", bytes(100, 0)}, {"empty.zky", bytes()}}) {
    VELMAR_SIGNATURE_CHAIN chain(zky(name, data), false, 0);
    EXPECT_FALSE(chain.is_valid()) << name;
    // Files refused on size are simply not valid, with no internal error. check_zky still reports
    // true for them.
    EXPECT_TRUE(chain.check_zky()) << name;
  }
  // A missing file leaves the chain not valid instead of raising an error.
  VELMAR_SIGNATURE_CHAIN missing(temp_dir() + "missing.zky", false, 0);
  EXPECT_FALSE(missing.is_valid());
  // Refused from what the path names, before a byte is read: a FIFO is never
  // waited on, a 5 GB file never read.
  for (const std::string& path : {awkward_files::fifo(temp_dir() + "pipe.zky"), awkward_files::folder(temp_dir() + "d.zky"),
                                  awkward_files::sparse(temp_dir() + "huge.zky", awkward_files::kHuge)}) {
    VELMAR_SIGNATURE_CHAIN awkward(path, false, 0);
    EXPECT_FALSE(awkward.is_valid()) << path;
  }
  // From memory, the same oversized bytes break the full size rule, which caps the length at 3744
  // and requires whole 8-byte steps.
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_SIGNATURE_CHAIN c(too_long.data(), static_cast<uint32_t>(too_long.size()), nullptr, false, 0);
            }),
            "data != NULL && size > 0 && size <= 3744 && (size % 8) == 0");
  // A null pointer fails the shorter rule first, so the size checks are never reached even though
  // 8 would pass them.
  EXPECT_EQ(internal_error_of([&] { VELMAR_SIGNATURE_CHAIN c(nullptr, 8, nullptr, false, 0); }),
            "data != NULL && size > 0");
}

// Broken chains fail with the text of the rule they break. The base chain is
// a P-256 root (bytes 0-119) and one signed public-key entry (120-311: header
// 120, record 144, signature record 232).
TEST_F(SignatureChainTest, BrokenChainsAreRefused) {
  // Each row below breaks one rule of a valid base chain, and the test expects the internal error
  // text for exactly that rule.
  test_key root(NID_X9_62_prime256v1), key(NID_X9_62_prime256v1), p384(NID_secp384r1), bp(NID_brainpoolP256r1);
  bytes block0 = block_of(4);
  bytes base = concat({single_root_entry(root), public_key_entry(key, root, false, 1, 2)});
  ASSERT_EQ(base.size(), 312u);
  // Returns a copy of the base with the 32-bit word at offset replaced. Each row is built from a
  // fresh copy, so the other rows are not affected.
  auto with = [&](size_t offset, uint32_t value) {
    bytes b = base;
    put(b, offset, value);
    return b;
  };
  // Byte 300 lies in the signature record (bytes 232 to 311), so the structure still parses and
  // only the signature check fails.
  bytes flipped_s = base;
  flipped_s[300] ^= 1;
  struct row {
    std::string name;
    bytes chain;
    std::string message;
  };
  // Offsets are taken from the base layout. 0, 20 and 24 are the root's kind, hash select and key
  // hash. 120 and 124 are the entry's kind and length. 144 is the key record's kind and 244 is a
  // word 12 bytes into the signature record. The expected 0x18 + 0x58 + 0x50 = 192 is the entry's
  // true size, against 184 written at 124. A length of 196 leaves 196 mod 8 = 4. Truncation at 304
  // cuts the last 8 bytes of the entry.
  const std::vector<row> rows = {
      {"bad signature", flipped_s, "Failed to verify signature"},
      {"key on another curve", concat({single_root_entry(root), public_key_entry(p384, root, false, 1, 2)}),
       "m_info.curve_magic_num == get_dword(&data[offset + 12])"},
      {"single-root root on a curve of the other format", concat({single_root_entry(bp), public_key_entry(bp, bp, false, 1, 2)}),
       "Curve magic number 0x48912279 is not supported"},
      {"entry past the end", bytes(base.begin(), base.begin() + 304), "(offset + entry_info.length) <= size"},
      {"chain ending right after an entry header",
       [&] { bytes last = block0_entry(key, block0, false); return concat({base, bytes(last.begin(), last.begin() + 24)}); }(),
       "(offset + 24) < size"},
      {"entry length overlapping the next", with(124, 184), "(0x18 + 0x58 + 0x50 + 0x0) should == 0xB8, but not"},
      {"entry length not in steps of 8", [&] { bytes b = with(124, 196); put(b, 132, 84); return b; }(),
       "Invalid signature entry length 196 (offset 120)"},
      {"root kind", with(0, 0x12345678), "Root Entry magic number could only be 0x89259036 or 0x36733624, but found 0x12345678"},
      {"root hash select", with(20, 6), "Single-root signing family valid root hash select is 0 - 5, but found 6"},
      {"root key hash", with(24, get_dword(&base[24]) ^ 1), "m_info.root_public_key_hash == get_dword(sha)"},
      {"root cancel ID", concat({single_root_entry(root, 0, 0xFFFFFFFF, 5), public_key_entry(key, root, false, 1, 2)}),
       "Root key can only have cancel ID of -1 but found 0x00000005"},
      {"root permission", concat({single_root_entry(root, 0, 1), public_key_entry(key, root, false, 1, 2)}),
       "Root key can only have permission value of 0xFFFFFFFF but found 0x00000001"},
      {"key record of the other format", with(144, kMultiRootKey),
       "Public key magic number 0x40656643 does not match with expected magic number 0x58700660 for multi-root 0"},
      {"unknown entry kind", with(120, 0x11111111),
       "entry_info_and_length.magic_num == 0x92540917 || entry_info_and_length.magic_num == 0x15364367 || "
       "entry_info_and_length.magic_num == 0x65495853"},
      {"unknown signature digest", with(244, 1),
       "signature_hash_magic == 0x00113305 || signature_hash_magic == 0x30548820 || signature_hash_magic == "
       "0x46652138"},
      {"entry after the final entry", concat({base, block0_entry(key, block0, false), block0_entry(key, block0, false)}),
       "!complete"},
  };
  // Every row runs through the memory constructor with block 0 and -1, so a row can only pass by
  // raising exactly its message.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(internal_error_of([&] {
                VELMAR_SIGNATURE_CHAIN c(r.chain.data(), static_cast<uint32_t>(r.chain.size()), block0.data(), false,
                                         -1);
              }),
              r.message);
  }
}

// Damaged chains end in an internal error or parse, and never read outside
// the bytes given (the sanitizer build checks the reads).
TEST_F(SignatureChainTest, DamagedChainsNeverReadOutside) {
  // Random damage applied to two good chains, one single-root and one multi-root, each ending in a
  // final entry.
  test_key a(NID_X9_62_prime256v1), b(NID_secp384r1), c(NID_X9_62_prime256v1);
  bytes block0 = block_of(6);
  const std::vector<bytes> chains = {
      concat({single_root_entry(a), public_key_entry(c, a, false, 1, 2), cancelable_block0_entry(c, block0, false)}),
      concat({multi_root_entry({&a, &b}, 0xFFFFFFFF), public_key_entry(c, a, true, 1, 2), block0_entry(c, block0, true)}),
  };
  // A linear congruential generator with a fixed seed, so the 1000 damages per chain are the same
  // on every run and a failure can be reproduced.
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    // The low 8 bits are dropped because the low bits of this generator repeat with short periods.
    return state >> 8;
  };
  for (const auto& good : chains) {
    for (int i = 0; i < 1000; ++i) {
      bytes damaged = good;
      // The damage point is aligned to 4 bytes and always falls inside the chain.
      size_t at = next() % (damaged.size() / 4) * 4;
      switch (next() % 3) {
        case 0:
          // The XOR value is 1 to 255, never 0, so the chosen byte always changes.
          damaged[at + next() % 4] ^= static_cast<uint8_t>(1 + next() % 255);
          break;
        case 1:
          // Writes a multiple of 4 from 0 to 508 over a whole word, which can land on a length,
          // count or selection field.
          put(damaged, at, (next() % 128) * 4);  // a plausible length or count
          break;
        default:
          // Truncates to a multiple of 8 between 8 bytes and the full length.
          damaged.resize(8 * (1 + next() % (damaged.size() / 8)));
          break;
      }
      // Internal errors are expected and swallowed. Any other exception escapes and fails the
      // test.
      try {
        VELMAR_SIGNATURE_CHAIN chain(damaged.data(), static_cast<uint32_t>(damaged.size()), block0.data(), false, -1);
      } catch (const MSG_INTERNAL_ERROR_EXCEPTION&) {
      }
      try {
        VELMAR_SIGNATURE_CHAIN::get_chain_size(damaged.data(), static_cast<uint32_t>(damaged.size()), -1);
      } catch (const MSG_INTERNAL_ERROR_EXCEPTION&) {
      }
    }
  }
}

// get_chain_size finds where a chain ends inside a larger area, optionally checking the number of
// entries.
TEST_F(SignatureChainTest, ChainSize) {
  test_key root(NID_X9_62_prime256v1), key(NID_X9_62_prime256v1);
  bytes block0 = block_of(5);
  bytes keys = concat({single_root_entry(root), public_key_entry(key, root, false, 1, 1)});
  bytes signed_chain = concat({keys, block0_entry(key, block0, false)});
  // The chain area after the chain holds other bytes; the walk stops at the final entry.
  bytes area = concat({signed_chain, bytes(0xF00 - 0x60 - signed_chain.size(), 0xEE)});
  uint32_t area_size = static_cast<uint32_t>(area.size());
  // With -1, the walk stops at the final entry and returns the chain's own 3-entry length, not the
  // area's length.
  EXPECT_EQ(VELMAR_SIGNATURE_CHAIN::get_chain_size(area.data(), area_size, -1), signed_chain.size());
  EXPECT_EQ(VELMAR_SIGNATURE_CHAIN::get_chain_size(area.data(), area_size, 3), signed_chain.size());
  // With a count of 2, entry 2 must be a final entry, but here it is a public-key entry.
  EXPECT_EQ(internal_error_of([&] { VELMAR_SIGNATURE_CHAIN::get_chain_size(area.data(), area_size, 2); }),
            "entry_info.magic_num == 0x15364367 || entry_info.magic_num == 0x65495853");
  EXPECT_EQ(internal_error_of([&] { VELMAR_SIGNATURE_CHAIN::get_chain_size(area.data(), area_size, 0); }),
            "entries > 0 || entries == -1");
  // Without a final entry, the walk runs out of bytes before it reaches another 24-byte entry
  // header.
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_SIGNATURE_CHAIN::get_chain_size(keys.data(), static_cast<uint32_t>(keys.size()), -1);
            }),
            "(offset + 24) < size");
  // A final entry that runs past the bytes given is refused, not counted.
  EXPECT_EQ(internal_error_of([&] {
              // Cutting 8 bytes shortens the final entry, so its stated length runs past the given
              // size.
              VELMAR_SIGNATURE_CHAIN::get_chain_size(signed_chain.data(), static_cast<uint32_t>(signed_chain.size() - 8),
                                                     -1);
            }),
            "(offset + entry_info.length) <= size");
}

// With the memory tracker on, chains free every key they made, also when a
// signature fails half-way, and nothing is freed twice.
TEST_F(SignatureChainTest, TrackedKeysAreReleased) {
  // With the memory tracker on, the count of registered pointers shows whether chains release what
  // they allocate.
  VELMAR_SETTING_MGR::set_memory_track(true);
  test_key root(NID_X9_62_prime256v1), k1(NID_X9_62_prime256v1), k2(NID_X9_62_prime256v1);
  bytes data = concat({single_root_entry(root), public_key_entry(k1, root, false, 1, 1),
                       public_key_entry(k2, k1, false, 1, 1)});
  {
    VELMAR_SIGNATURE_CHAIN chain(zky("chain.zky", data), false, 0);
    EXPECT_TRUE(chain.is_valid());
    // While the chain is alive, two tracked pointers remain.
    EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 2u);  // the kept key and its coordinates
  }
  // Leaving the scope destroys the chain and brings the count back to 0.
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
  // The last byte belongs to k2's signature, so verification fails after the root and k1 have been
  // processed.
  data[data.size() - 1] ^= 1;
  EXPECT_EQ(internal_error_of([&] { VELMAR_SIGNATURE_CHAIN c(zky("bad.zky", data), false, 0); }),
            "Failed to verify signature");
  // Tracking stays on: a new chain registers and releases again.
  VELMAR_SETTING_MGR::set_memory_track(true);
  // Restores the byte so that this memory-built chain verifies again.
  data[data.size() - 1] ^= 1;
  { VELMAR_SIGNATURE_CHAIN chain(data.data(), static_cast<uint32_t>(data.size()), nullptr, false, 0); }
  // After the failed chain and a successful one, no tracked pointer is left.
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
}

// ---------------------------------------------------------------------------
// The signing object.

using SigningObjectTest = SignatureChainTest;

// Pass-phrase files passed as the second constructor argument. Only a warning of kind 1 shows how
// the phrase was read.
TEST_F(SigningObjectTest, PassPhraseFiles) {
  standalone();
  // The pass phrase is never handed out: a short one (1 to 3 characters)
  // shows itself by the warning.
  struct row {
    std::string content;
    bool warned;
  };
  // The prefix must be exactly "Pass phrase: " at the start of the line, so a leading space or a
  // lower-case p yields no warning. Empty phrases and empty files do not warn, and a short second
  // line is ignored.
  const std::vector<row> rows = {
      {"Pass phrase: ", false},
      {"Pass phrase: abc\n", true},
      {"Pass phrase: abcd\n", false},
      {" Pass phrase: abc\n", false},
      {"pass phrase: abc\n", false},
      // Only the first line counts, and its CR LF ending is no part of the phrase.
      {"Pass phrase: abc\r\nPass phrase: second\n", true},
      {"Pass phrase: open sesame\nPass phrase: ab\n", false},
      {"", false},
  };
  int index = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.content);
    std::string path = write_file("phrase" + std::to_string(index++) + ".txt", r.content);
    capture().clear();
    // An empty first argument means there is no fuse output; the object is built only to read the
    // pass phrase.
    VELMAR_BITSTREAM_SIGNING signing("", path);
    EXPECT_EQ(capture().texts(1),
              r.warned ? std::vector<std::string>{"PEM pass phrase length is less than 4 characters, which might cause "
                                                  "problem"}
                       : std::vector<std::string>{});
  }
  // In unit-test mode the warning has its own kind.
  VELMAR_SETTING_MGR::set_unit_test(true);
  capture().clear();
  VELMAR_BITSTREAM_SIGNING signing("", write_file("short.txt", "Pass phrase: ab"));
  EXPECT_EQ(capture().texts(5).size(), 1u);
}

// write_zky_fuse_info returns the fuse bytes of a key-chain file and, when the object has an
// output path, writes them as text with a fixed header.
TEST_F(SigningObjectTest, FuseInformation) {
  test_key p256(NID_X9_62_prime256v1), p384(NID_secp384r1), next(NID_secp384r1), a(NID_sm2), b(NID_secp384r1);
  struct row {
    std::string name;
    bytes chain;
    bytes fuse;
  };
  // Both records carry cancel ID 0xFFFFFFFF. Their joint 48-byte digest is the multi-root fuse
  // value, even though a is an SM2 key.
  bytes records = concat({key_record(a, true, 0xFFFFFFFF, 0xFFFFFFFF), key_record(b, true, 0xFFFFFFFF, 0xFFFFFFFF)});
  // The p384 row adds a signed key after the root, and its fuse value still comes from the root's
  // coordinates alone.
  const std::vector<row> rows = {
      {"p256", single_root_entry(p256), digest(p256.xy(), 32)},
      {"p384", concat({single_root_entry(p384), public_key_entry(next, p384, false, 1, 1)}), digest(p384.xy(), 48)},
      {"multi", multi_root_entry({&a, &b}, 0), digest(records, 48)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string chain_path = zky(r.name + ".zky", r.chain);
    // The output goes into an out/ folder that the test does not create itself.
    std::string fuse_path = temp_dir() + "out/" + r.name + ".txt";
    VELMAR_BITSTREAM_SIGNING signing(fuse_path, "");
    uint8_t* fuse = nullptr;
    // 99 is a preset value, so the check below shows that the call overwrote it.
    uint32_t size = 99;
    signing.write_zky_fuse_info(chain_path, &fuse, &size);
    ASSERT_NE(fuse, nullptr);
    EXPECT_EQ(bytes(fuse, fuse + size), r.fuse);
    // The buffer is handed to the caller, who releases it with delete[].
    delete[] fuse;
    const std::string rule(49, '#');
    // The whole file is compared: a 49-character rule, the header naming the chain path, a second
    // rule, a blank line, then "Fuse: " and the words as hexadecimal text.
    std::string expected = rule +
                           "\n#\n# This is ZKY root key\n#\n# ZKY input: " + chain_path +
                           "\n#\n#     Format (data is in hexadecimal character):\n#\n"
                           "#        <Word #0> <Word #1> <Word #2> <Word #3> <Word #3> ... <Word #n-2> <Word #n-1>\n"
                           "#\n#        Each word is 32bits or 4Bytes with following order\n#\n"
                           "#           word = <Byte #3><Byte #2><Byte #1><Byte #0>\n#\n"
                           "#           Example word = 12345678\n"
                           "#                   Byte #0 is 0x78\n"
                           "#                   Byte #1 is 0x56\n"
                           "#                   Byte #2 is 0x34\n"
                           "#                   Byte #3 is 0x12\n#\n" +
                           rule + "\n\nFuse: " + fuse_text(r.fuse);
    EXPECT_EQ(read(fuse_path), expected);
  }

  std::string chain_path = zky("p256.zky", single_root_entry(p256));
  VELMAR_BITSTREAM_SIGNING quiet("", "");
  // With neither out-parameter given and no output path, the call returns quietly.
  quiet.write_zky_fuse_info(chain_path, nullptr, nullptr);  // nothing asked, nothing written
  uint32_t size = 0;
  uint8_t* fuse = nullptr;
  // The out-parameters go together: a size without a buffer pointer breaks the "size == NULL"
  // rule, and the reverse breaks "size != NULL".
  EXPECT_EQ(internal_error_of([&] { quiet.write_zky_fuse_info(chain_path, nullptr, &size); }), "size == NULL");
  EXPECT_EQ(internal_error_of([&] { quiet.write_zky_fuse_info(chain_path, &fuse, nullptr); }), "size != NULL");
  uint8_t held = 0;
  fuse = &held;
  // The buffer pointer must start out null. A pointer that already holds an address is refused.
  EXPECT_EQ(internal_error_of([&] { quiet.write_zky_fuse_info(chain_path, &fuse, &size); }), "(* fuse) == NULL");

  // An unreadable chain gives no fuse value and writes no file.
  std::string out = temp_dir() + "none.txt";
  VELMAR_BITSTREAM_SIGNING signing(out, "");
  // A preset of 7 shows that an unreadable chain sets the size to 0 and the buffer to null, and
  // creates no output file.
  size = 7;
  signing.write_zky_fuse_info(zky("short.zky", bytes(100, 0)), &fuse, &size);
  EXPECT_EQ(fuse, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(FIO_FILE_SYSTEM::exists(out));
}

// CERT images against their layout written out here: the descriptor words,
// the UID, the engineering root-key hash, the challenge and the identities,
// then the two block CRCs and the SHA-384 of block 0 in block 1.
TEST_F(SigningObjectTest, CertImages) {
  // The nine-character check string confirms that block_crc matches the documented check value
  // before it is used on images.
  bytes c = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  ASSERT_EQ(block_crc(c.data(), c.size()), 0xFC891918u);
  const bytes uid = {1, 2, 3, 4, 5, 6, 7, 8};
  bytes challenge(48);
  for (size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<uint8_t>(0xC0 + i);
  std::vector<bytes> identities;
  for (uint8_t i = 0; i < 8; ++i) identities.push_back(bytes(32, static_cast<uint8_t>(0x10 + i)));
  // These twelve words are expected at bytes 128 to 175 only in the engineering row with family
  // "braskel".
  const std::vector<uint32_t> engineering_hash = {0xBBA5FE94, 0x437242EB, 0xFCEC62F8, 0x1F4CEC3C,
                                                  0x1BCB6F32, 0xAD3A3D0C, 0x53CC22C9, 0xBFDE8974,
                                                  0x6387CD2C, 0x9EEE3687, 0xEDAB0849, 0x5DF5BE0B};
  struct row {
    std::string name;
    uint32_t flag;
    size_t identity_count;
    bool public_flag;
    std::string family;
    bool challenge_given;
    bool challenge_written;
    bool root_key_hash;
  };
  // The rma row passes a challenge that is not written. The engineering row without a family gets
  // no root-key hash. The debug row uses flag 0x2000000 with no identities.
  const std::vector<row> rows = {
      {"rma", 2, 3, true, "", true, false, false},
      {"engineering", 0x100, 8, false, "braskel", false, false, true},
      {"engineering_no_family", 0x100, 1, false, "", false, false, false},
      {"unlocking", 0x10000, 1, false, "braskel", true, true, false},
      {"debug", 0x2000000, 0, false, "", true, true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t*> ids;
    for (size_t i = 0; i < r.identity_count; ++i) ids.push_back(identities[i].data());
    std::string path = temp_dir() + r.name + ".cert";
    {
      VELMAR_BITSTREAM_SIGNING signing(path, "");
      // The object is destroyed at the end of the block, before the file is read back.
      signing.write_cert(uid.data(), 8, r.flag, r.challenge_given ? challenge.data() : nullptr, ids, 32, r.public_flag,
                         r.family);
    }
    // The expected image is 8192 zero bytes, two 4096-byte blocks, with each field filled in at
    // its fixed offset.
    bytes expected(8192, 0);
    put(expected, 0, 0x97566593);
    put(expected, 4, r.public_flag ? 0x80000000 : 0);
    // The word at 8 holds the total image size, 8192.
    put(expected, 8, 8192);
    std::memcpy(&expected[12], "CERT", 4);
    put(expected, 36, r.flag);
    put(expected, 40, static_cast<uint32_t>(r.identity_count));
    std::memcpy(&expected[64], uid.data(), 8);
    if (r.root_key_hash) {
      // The twelve hash words fill bytes 128 to 175.
      for (size_t i = 0; i < 12; ++i) put(expected, 128 + 4 * i, engineering_hash[i]);
    }
    // The 48-byte challenge fills bytes 208 to 255.
    if (r.challenge_written) std::memcpy(&expected[208], challenge.data(), 48);
    // Identities of 32 bytes each start at 256, so eight of them end at byte 511.
    for (size_t i = 0; i < r.identity_count; ++i) std::memcpy(&expected[256 + 32 * i], identities[i].data(), 32);
    // Block 0's CRC covers its first 4092 bytes and sits in its last 4 bytes.
    put(expected, 4092, block_crc(expected.data(), 4092));
    // The SHA-384 covers all of block 0, CRC included, so it is computed only after that CRC is in
    // place.
    bytes sha = digest(bytes(expected.begin(), expected.begin() + 4096), 48);
    std::memcpy(&expected[4096], sha.data(), 48);
    // Block 1's CRC covers the digest as well, so it comes last.
    put(expected, 8188, block_crc(&expected[4096], 4092));
    std::string written = read(path);
    EXPECT_EQ(bytes(written.begin(), written.end()), expected);
  }
}

// Requests that write_cert refuses, together with the message for each one. A refused request
// leaves no file.
TEST_F(SigningObjectTest, CertRequestsAreChecked) {
  const bytes uid(8, 0x55);
  bytes challenge(48, 1), id32(32, 2), id16(16, 3);
  std::vector<uint8_t*> one = {id32.data()};
  std::vector<uint8_t*> nine(9, id32.data());
  std::vector<uint8_t*> short_ids = {id16.data()};
  std::string path = temp_dir() + "x.cert";
  // Unless the certificate is DEBUG, it needs 1 to 8 identities of exactly 32 bytes. Nine
  // identities, 16-byte identities and no identity all fail this rule.
  const std::string ids_text =
      "ZUL_COMMON::compare_strings(cert_name, {\"DEBUG\"}) != 0 || (device_ids.size() > 0 && device_ids.size() <= 8 && "
      "device_id_size == 32)";
  struct row {
    std::string name;
    std::function<void(VELMAR_BITSTREAM_SIGNING&)> call;
    std::string message;
  };
  // Flags 0x4000000 and 0x200 are refused. Flags 0x10000 and 0x1000000 both require challenge
  // data, and both report the unlocking message.
  const std::vector<row> rows = {
      {"uid size", [&](auto& s) { s.write_cert(uid.data(), 7, 1, nullptr, one, 32, false, ""); },
       "uid != NULL && uid_size == 8"},
      {"family", [&](auto& s) { s.write_cert(uid.data(), 8, 1, nullptr, one, 32, false, "herondale"); },
       "ZUL_COMMON::compare_strings(family, { \"\", \"braskel\" })"},
      {"flag", [&](auto& s) { s.write_cert(uid.data(), 8, 0x4000000, nullptr, one, 32, false, ""); },
       "Flag 0x04000000 is not supported by CERT"},
      {"flag 0x200", [&](auto& s) { s.write_cert(uid.data(), 8, 0x200, nullptr, one, 32, false, ""); },
       "Flag 0x00000200 is not supported by CERT"},
      {"nine identities", [&](auto& s) { s.write_cert(uid.data(), 8, 1, nullptr, nine, 32, false, ""); }, ids_text},
      {"short identities", [&](auto& s) { s.write_cert(uid.data(), 8, 1, nullptr, short_ids, 16, false, ""); },
       ids_text},
      {"no identity", [&](auto& s) { s.write_cert(uid.data(), 8, 0x100, nullptr, {}, 32, false, ""); }, ids_text},
      {"unlocking without challenge",
       [&](auto& s) { s.write_cert(uid.data(), 8, 0x10000, nullptr, one, 32, false, ""); },
       "Unlocking CERT must have challenge data"},
      {"debug without challenge", [&](auto& s) { s.write_cert(uid.data(), 8, 0x1000000, nullptr, {}, 32, false, ""); },
       "Unlocking CERT must have challenge data"},
  };
  // Each row gets a fresh signing object writing to the same path.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    VELMAR_BITSTREAM_SIGNING signing(path, "");
    EXPECT_EQ(internal_error_of([&] { r.call(signing); }), r.message);
  }
  // After every refusal, the output path still does not exist.
  EXPECT_FALSE(FIO_FILE_SYSTEM::exists(path));

  // The output must be writable.
  std::string folder = temp_dir() + "folder/";
  std::filesystem::create_directories(folder);
  // An output path that names an existing directory fails when it is opened for writing, and the
  // error includes the path.
  VELMAR_BITSTREAM_SIGNING to_folder(folder, "");
  EXPECT_EQ(internal_error_of([&] { to_folder.write_cert(uid.data(), 8, 1, nullptr, one, 32, false, ""); }),
            "Fail to open " + folder + " for writing: \"" + folder + "\" is a directory");
}

// The output's missing folders are made only for a CERT image that is
// written: a refused request or a failed write leaves none behind, and a
// failed write keeps the old output whole.
TEST_F(SigningObjectTest, CertOutputsAreWrittenWholeOrNotAtAll) {
  const bytes uid(8, 0x55);
  bytes id(32, 2);
  std::vector<uint8_t*> one = {id.data()};
  const std::string deep = temp_dir() + "a/b/c/x.cert";
  {
    // Flag 0x200 is refused before any folder of a/b/c is made.
    VELMAR_BITSTREAM_SIGNING signing(deep, "");
    EXPECT_EQ(internal_error_of([&] { signing.write_cert(uid.data(), 8, 0x200, nullptr, one, 32, false, ""); }),
              "Flag 0x00000200 is not supported by CERT");
  }
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "a"));
  {
    // While the limit object lives, files are capped at 4096 bytes, so the 8192-byte image cannot
    // be written.
    const awkward_files::file_size_limit limit(4096);
    VELMAR_BITSTREAM_SIGNING signing(deep, "");
    EXPECT_EQ(internal_error_of([&] { signing.write_cert(uid.data(), 8, 1, nullptr, one, 32, false, ""); }),
              "Fail to write " + deep + ": cannot write \"" + deep + "\": File too large");
  }
  // The folders made for the failed write have been removed again.
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "a")) << "the folders made for it are gone";
  {
    VELMAR_BITSTREAM_SIGNING signing(deep, "");
    // An empty error text means the call raised no internal error.
    EXPECT_EQ(internal_error_of([&] { signing.write_cert(uid.data(), 8, 1, nullptr, one, 32, false, ""); }), "");
  }
  ASSERT_EQ(read(deep).size(), 8192u);

  // Over an existing output: a write cut short keeps it as it was, and
  // leaves no temporary file beside it.
  const std::string old = write_file("old.cert", "the old certificate");
  {
    // The same capped write, now onto an existing output file.
    const awkward_files::file_size_limit limit(4096);
    VELMAR_BITSTREAM_SIGNING signing(old, "");
    EXPECT_NE(internal_error_of([&] { signing.write_cert(uid.data(), 8, 1, nullptr, one, 32, false, ""); }), "");
  }
  EXPECT_EQ(read(old), "the old certificate");
  size_t files = 0;
  // The iteration is not recursive, so the a/b/c output is not counted. A count of 1 means only
  // old.cert remains, with no leftover file beside it.
  for (const auto& entry : std::filesystem::directory_iterator(temp_dir())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// A CERT image carries only CRCs, never a keyed hash: it is written whatever
// the installation's keyed-hash key is (unset or malformed).
TEST_F(SigningObjectTest, CertImagesNeedNoKeyedHashKey) {
  const bytes uid(8, 0x55);
  bytes id(32, 2);
  std::string path = temp_dir() + "rma.cert";
  // Covers both an unset key and one that is not hexadecimal.
  for (const char* key : {"", "not hex"}) {
    SCOPED_TRACE(key);
    cfg_clear_values();
    // Pointing the installation at the temporary folder leaves no configured setting behind.
    gen_set_installation_root(temp_dir());  // an installation without the setting
    // The key is set only when it is non-empty. The assertion below checks that reading it back
    // gives the same text in both cases.
    if (*key != 0) cfg_set_value("VELMAR_KEYED_HASH_KEY", key);
    ASSERT_EQ(cfg_get_value("VELMAR_KEYED_HASH_KEY"), key);
    VELMAR_BITSTREAM_SIGNING signing(path, "");
    EXPECT_EQ(internal_error_of([&] { signing.write_cert(uid.data(), 8, 1, nullptr, {id.data()}, 32, false, ""); }),
              "");
    std::string image = read(path);
    ASSERT_EQ(image.size(), 8192u);
    const auto* block = reinterpret_cast<const uint8_t*>(image.data());
    // Block 0 must still carry a correct CRC in its last word.
    EXPECT_EQ(get_dword(block + 4092), block_crc(block, 4092));
    // Bytes 2992 to 3023 stay zero in both cases.
    EXPECT_EQ(bytes(block + 2992, block + 3024), bytes(32, 0)) << "no keyed hash is written";
  }
}

// The engineering root-key hash is an installation setting.
TEST_F(SigningObjectTest, EngineeringRootKeyHashSetting) {
  const bytes uid(8, 0x55);
  bytes id(32, 2);
  std::string path = temp_dir() + "eng.cert";
  // Each call builds a fresh signing object, so every write reads the setting as it is at that
  // moment.
  auto write = [&] {
    VELMAR_BITSTREAM_SIGNING signing(path, "");
    signing.write_cert(uid.data(), 8, 0x100, nullptr, {id.data()}, 32, false, "braskel");
  };
  // Twelve words of 8 hexadecimal digits, which land at bytes 128 to 175 in order.
  cfg_set_value("VELMAR_BRASKEL_ENGINEERING_ROOT_KEY_HASH",
                "00000001 00000002 00000003 00000004 00000005 00000006 00000007 00000008 00000009 0000000A 0000000B "
                "0000000C");
  write();
  std::string image = read(path);
  ASSERT_EQ(image.size(), 8192u);
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(get_dword(reinterpret_cast<const uint8_t*>(&image[128 + 4 * i])), i + 1);

  // Only two words, one of them a single digit, is refused with the full value quoted in the
  // message.
  cfg_set_value("VELMAR_BRASKEL_ENGINEERING_ROOT_KEY_HASH", "00000001 2");
  EXPECT_EQ(internal_error_of(write),
            "Configuration variable VELMAR_BRASKEL_ENGINEERING_ROOT_KEY_HASH must be 12 words of 8 hexadecimal digits, "
            "but found \"00000001 2\"");
  // Once the values are cleared and the root points at the empty folder, the setting is absent and
  // the error explains what it holds.
  cfg_clear_values();
  gen_set_installation_root(temp_dir());  // an installation without the setting
  EXPECT_EQ(internal_error_of(write),
            "Configuration variable VELMAR_BRASKEL_ENGINEERING_ROOT_KEY_HASH is not set: it holds the braskel "
            "engineering root key hash of ENGINEERING CERT images");
}
