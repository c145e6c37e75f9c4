// Tests of the encryption-key file: files built here from their fields (and
// encrypted with OpenSSL directly) are read back into key chains, checked,
// advanced, extended and rewritten.
#include "velmar/crypto/velmar_encryption_key.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "aes_reference.h"
#include "awkward_files_test_support.h"
#include "zek_test_file.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"

using namespace aes_reference;
using velmar_test::internal_error_of;

namespace {

using zek_test::kIterations;
using zek_test::kPassword;
using zek_test::ZekFile;

// Each test starts with INI_INTEGER_2 set to kIterations; the wipe tests show this setting carries
// the PBKDF2 iteration count used to decrypt the file, so it must match the count the file was
// encrypted with.
class ZekTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    cfg_set_value("INI_INTEGER_2", std::to_string(kIterations));
  }

  // Serialises the ZekFile and writes it under the given name, returning the full path that the
  // reader and the expected error texts use.
  std::string write_zek(const ZekFile& zek, const std::string& name = "k.zek") {
    bytes data = zek.build();
    return write_file(name, std::string(data.begin(), data.end()));
  }
  // Reads the whole file as raw bytes so a test can compare it before and after a use, byte for
  // byte; a file that cannot be opened yields an empty vector.
  static bytes read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Reads the chain without updating the counter unless asked; messages defaults to no stream and
  // password to kPassword, so each test overrides only what it probes.
  static std::vector<VELMAR_KEY*> keys(const std::string& path, bool update = false, FILE* messages = nullptr,
                                       const std::string& password = kPassword) {
    return get_zek_keys(path, password, update, messages, 2000000);
  }
  // Frees each key with VELMAR_RELEASE and empties the vector, so the same vector can take the
  // next keys() result without stale pointers.
  static void release(std::vector<VELMAR_KEY*>& chain) {
    for (auto*& key : chain) VELMAR_RELEASE(key);
    chain.clear();
  }
  // Collects byte 8 of each record's IV in chain order; ReadsTheKeyChain shows that this is the
  // only non-zero IV byte and that it holds the record's counter field.
  static std::vector<uint8_t> iv_bytes_8(const std::vector<VELMAR_KEY*>& chain) {
    std::vector<uint8_t> out;
    for (const VELMAR_KEY* key : chain) out.push_back(key->iv[8]);
    return out;
  }
  // Rewinds first because the writer left the stream at its end; fgets reads at most 511
  // characters at a time and the pieces are joined, so longer lines come back whole.
  static std::string read_text(FILE* f) {
    std::rewind(f);
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), f) != nullptr) text += buffer;
    return text;
  }
};

// Intermediate key i of a chain of n, computed from the format's definition.
bytes intermediate_key(const bytes& kdk, uint64_t counter, uint32_t bits, uint32_t n, uint32_t i) {
  // Key i takes counter fields n-i+1 up to n, the top one being the root field: with bits 2, n 2,
  // i 2 and counter 0x0B, start is 2, width 4 and value (0x0B >> 2) & 0xF = 2.
  uint32_t start = bits * (n - i + 1);
  uint32_t width = bits * (n + 1) - start;
  uint64_t value = counter >> start;
  // A width of 64 needs no mask, and shifting 1 by 64 is undefined in C++, hence the guard.
  if (width < 64) value &= (uint64_t(1) << width) - 1;
  // The HMAC input is 72 bytes: the field value at 0, the label "Key" at 32, the number n-i+1 at
  // 64 and 256 at 68, all else zero.
  bytes input(72, 0);
  put_qword(input.data(), value);
  std::memcpy(input.data() + 32, "Key", 3);
  put_dword(input.data() + 64, n - i + 1);
  put_dword(input.data() + 68, 256);
  return hmac256(kdk, input);
}

// Both file forms, 144 and 176 bytes, must give the same chain from the default ZekFile: the root
// record plus two intermediate keys.
TEST_F(ZekTest, ReadsTheKeyChain) {
  for (uint32_t size : {144u, 176u}) {
    SCOPED_TRACE(size);
    ZekFile zek;
    zek.size = size;
    std::string path = write_zek(zek);
    bytes before = read(path);
    std::vector<VELMAR_KEY*> chain = keys(path);
    ASSERT_EQ(chain.size(), 3u);
    // Counter 0x0B holds fields 3, 2, 0 from field 0 up; record i carries field n - i.
    EXPECT_EQ(iv_bytes_8(chain), (std::vector<uint8_t>{0, 2, 3}));
    for (const VELMAR_KEY* key : chain) {
      // Apart from byte 8, which carries the counter field, every IV is all zero.
      bytes iv = of(key->iv, 16);
      iv[8] = 0;
      EXPECT_EQ(iv, bytes(16, 0));
    }
    // Record 0 holds the root key as stored; records 1 and 2 hold keys derived from the
    // key-derivation key and the counter.
    EXPECT_EQ(of(chain[0]->key, 32), zek.root_key);
    EXPECT_EQ(of(chain[1]->key, 32), intermediate_key(zek.kdk, zek.counter, 2, 2, 1));
    EXPECT_EQ(of(chain[2]->key, 32), intermediate_key(zek.kdk, zek.counter, 2, 2, 2));
    // Each record carries the next key encrypted under itself (swizzle type 2).
    for (size_t i = 0; i < 2; ++i) {
      bytes expected = ctr(reversed(of(chain[i]->key, 32)), reversed(of(chain[i]->iv, 16)), of(chain[i + 1]->key, 32));
      EXPECT_EQ(of(chain[i]->kdf, 32), expected) << i;
      // Past the 32 bytes of wrapped key, the rest of the 116-byte kdf area stays zero.
      EXPECT_EQ(of(chain[i]->kdf + 32, 84), bytes(84, 0));
    }
    // The last record has no next key to wrap, so its whole kdf area is zero.
    EXPECT_EQ(of(chain[2]->kdf, 116), bytes(116, 0));
    EXPECT_EQ(read(path), before) << "a reading use leaves the file alone";
    release(chain);
  }
}

// One plain read and one updating read of the same file: the updating read must report itself and
// leave the file as it was except for the counter.
TEST_F(ZekTest, UpdateAdvancesTheCounterAndRewritesTheFile) {
  ZekFile zek;
  std::string path = write_zek(zek);
  ::chmod(path.c_str(), 0640);
  bytes before = read(path);
  std::vector<VELMAR_KEY*> plain = keys(path);
  FILE* messages = std::tmpfile();
  std::vector<VELMAR_KEY*> updated = keys(path, true, messages);
  // The keys of this use are those of the counter as read.
  ASSERT_EQ(updated.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(of(updated[i]->key, 32), of(plain[i]->key, 32));
    EXPECT_EQ(of(updated[i]->kdf, 116), of(plain[i]->kdf, 116));
  }
  bytes after = read(path);
  bytes expected = before;
  // The counter qword sits at offset 40, lowest byte first; the default counter 0x0B plus one use
  // is 0x0C, and no other byte of the file may change.
  expected[40] = 0x0C;
  EXPECT_EQ(after, expected);
  // An updating use reports itself on the messages stream with exactly one line naming the file.
  EXPECT_EQ(read_text(messages), "Update ZEK " + path + "\n");
  std::fclose(messages);
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The rewritten file must keep the permission bits set before the update.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  size_t files = 0;
  // Counts regular files in the test directory; anything besides the key file would be a leftover
  // of the rewrite.
  for (const auto& entry : std::filesystem::directory_iterator(temp_dir())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u) << "no temporary file is left beside the key file";
  release(plain);
  release(updated);
}

// A rewrite the disk refuses (here the file-size limit) keeps the key file
// as it was, names the reason, and leaves nothing beside it.
TEST_F(ZekTest, ARefusedRewriteKeepsTheKeyFile) {
  // The default 144-byte file is larger than the 100-byte limit set below, so the rewrite of an
  // update fails with the system's "File too large".
  const std::string path = write_zek(ZekFile{});
  const bytes before = read(path);
  std::string error;
  {
    // The limit lives only inside this block, so the file is read back below without it.
    const awkward_files::file_size_limit limit(100);
    error = internal_error_of([&] {
      std::vector<VELMAR_KEY*> chain = keys(path, true);
      release(chain);
    });
  }
  // The error names the key file twice: once in the reader's own words and once in the write
  // failure it passes on.
  EXPECT_EQ(error, "Fail to write ZEK file " + path + ": cannot write \"" + path + "\": File too large");
  EXPECT_EQ(read(path), before);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temp_dir())) names.push_back(entry.path().string());
  // Only the key file remains; no partial or temporary file is left in the directory.
  EXPECT_EQ(names, std::vector<std::string>{path});
}

// With step 4, the default maximum key use count, one use adds 4: 0x0B, fields 3, 2, 0, becomes
// 0x0F, fields 3, 3, 0, so field 1 rises while field 0 is kept.
TEST_F(ZekTest, StepEqualToMaximumUsesAdvancesFieldOne) {
  ZekFile zek;
  zek.step = 4;
  std::string path = write_zek(zek);
  std::vector<VELMAR_KEY*> chain = keys(path, true);
  EXPECT_EQ(get_qword(read(path).data() + 40), 0x0Full);
  release(chain);
}

TEST_F(ZekTest, FullRootFieldExtendsTheChain) {
  // Switched on for the updating read whose messages capture() checks, and off again before the
  // plain read further down.
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  ZekFile zek;
  zek.counter = 0x2F;  // fields 3, 3, 2: the next use fills the root field
  std::string path = write_zek(zek);
  bytes before = read(path);
  // 0x2F plus one use would be 0x30, whose root field of 3 the reader refuses as a root overflow
  // (see HeaderAndParameterChecks), so this update widens the chain instead; this use still gets
  // the three records of the count it read.
  std::vector<VELMAR_KEY*> chain = keys(path, true);
  EXPECT_EQ(chain.size(), 3u);
  bytes after = read(path);
  // After the update the count at offset 32 is 3 and the counter 0x80: with 2 bits per field,
  // fields 0 to 2 are 0 and the new root field 3 holds 2.
  EXPECT_EQ(get_dword(after.data() + 32), 3u);
  EXPECT_EQ(get_qword(after.data() + 40), 0x80ull);
  // Everything from offset 48 on, salt, IV and the encrypted fields, is left as it was; only the
  // header changes.
  EXPECT_EQ(bytes(after.begin() + 48, after.end()), bytes(before.begin() + 48, before.end()));
  EXPECT_EQ(
      capture().texts(1),
      (std::vector<std::string>{"ZEK file " + path + " is overused, extend the intermediate keys count (from 2 to 3)",
                                "Update ZEK " + path}));
  release(chain);
  // The extended file reads as a chain of four: fields 0, 0, 0, 2.
  VELMAR_SETTING_MGR::set_standalone_exe(false);
  chain = keys(path);
  EXPECT_EQ(iv_bytes_8(chain), (std::vector<uint8_t>{2, 0, 0, 0}));
  // The new fourth record uses counter bits 2 to 7: start 2*(3-3+1) = 2, width 6, value (0x80 >>
  // 2) & 0x3F = 0x20.
  EXPECT_EQ(of(chain[3]->key, 32), intermediate_key(zek.kdk, 0x80, 2, 3, 3));
  release(chain);
}

// Widening the chain is refused both past 20 intermediate keys and past the 64 counter bits.
TEST_F(ZekTest, ExtensionLimits) {
  ZekFile twenty;
  twenty.count = 20;
  // With 2 bits per field, the low 40 bits set make fields 0 to 19 all 3 and the root field 20
  // hold 2, so the next use would need a 21st key.
  twenty.counter = (uint64_t(2) << 40) | ((uint64_t(1) << 40) - 1);
  std::string path = write_zek(twenty);
  EXPECT_EQ(internal_error_of([&] { keys(path, true); }),
            "New intermediate key count is 21, which exceeds maximum count of 20. Use a new ZEK instead");
  ZekFile full;
  full.max_key_use = 256;
  full.count = 7;
  // 256 uses need 8 bits per field, and 7 intermediate keys plus one more field fill all 64 bits;
  // the root field 0xFE over full lower fields forces a widening to 8 keys, 9 fields, 72 bits.
  full.counter = 0xFEFFFFFFFFFFFFFFull;
  path = write_zek(full, "full.zek");
  EXPECT_EQ(internal_error_of([&] { keys(path, true); }),
            "Total uses counter is 64 bits. However the maximum key use count (256) needs 8 bits per key, and there "
            "are total of 8 intermediate key after extension and a section key, which needs 72 bits, exceeding "
            "supported maximum bit count. Use a new ZEK instead");
}

// The largest layout that still fits: 8 fields of 8 bits cover the whole counter, and each field
// shows up in its record's IV byte, root field 1 first.
TEST_F(ZekTest, AllSixtyFourCounterBitsInUse) {
  ZekFile zek;
  zek.max_key_use = 256;
  zek.count = 7;
  zek.counter = 0x01FFFFFFFFFFFFFFull;
  std::vector<VELMAR_KEY*> chain = keys(write_zek(zek));
  EXPECT_EQ(iv_bytes_8(chain), (std::vector<uint8_t>{1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // The deepest key takes counter bits 8 to 63: start 8*(7-7+1) = 8, width 56.
  EXPECT_EQ(of(chain[7]->key, 32), intermediate_key(zek.kdk, zek.counter, 8, 7, 7));
  release(chain);
}

// Only the 176-byte form can tell a wrong password: the 144-byte form has no
// challenge and yields other keys without a word (a known limit of the format).
TEST_F(ZekTest, ChallengeMismatchAndWrongPassword) {
  // A 176-byte file whose challenge field decrypts to 32 zero bytes instead of the expected hash.
  ZekFile zek;
  zek.size = 176;
  zek.good_challenge = false;
  std::string path = write_zek(zek);
  // The expected challenge is the SHA-256 of salt, IV, root key and key-derivation key, printed as
  // hex in the error.
  std::string expected = to_hex(sha256(concat({zek.salt, zek.iv, zek.root_key, zek.kdk})));
  EXPECT_EQ(internal_error_of([&] { keys(path); }),
            "Fail to challenge ZEK. Decrypted challenge data is " + to_hex(bytes(32, 0)) +
                ". Expected challenge data from AES Root Key and Key Derivation Key is " + expected + ".");
  zek.good_challenge = true;
  path = write_zek(zek, "good.zek");
  // rfind(prefix, 0) == 0 checks only that the message starts with the prefix, since the bytes
  // decrypted under a wrong password are not fixed by the test.
  EXPECT_EQ(
      internal_error_of([&] { keys(path, false, nullptr, "a wrong password"); }).rfind("Fail to challenge ZEK.", 0),
      0u);

  zek.size = 144;
  path = write_zek(zek, "short.zek");
  std::vector<VELMAR_KEY*> right = keys(path);
  std::vector<VELMAR_KEY*> wrong = keys(path, false, nullptr, "a wrong password");
  ASSERT_EQ(wrong.size(), right.size());
  EXPECT_EQ(of(right[0]->key, 32), zek.root_key);
  // Every record differs, root key included, so a wrong password on this form yields a whole wrong
  // chain.
  for (size_t i = 0; i < right.size(); ++i) EXPECT_NE(of(wrong[i]->key, 32), of(right[i]->key, 32)) << i;
  release(right);
  release(wrong);
}

// Each case changes one field of an otherwise valid default file and expects the reader's exact
// message for it.
TEST_F(ZekTest, HeaderAndParameterChecks) {
  struct Case {
    const char* name;
    void (*change)(ZekFile&);
    std::string text;
  };
  const Case cases[] = {
      {"magic", [](ZekFile& z) { z.magic = 0x11111111; },
       "AES entry magic number must be 0x367336E4, but found 0x11111111"},
      {"file length", [](ZekFile& z) { z.file_length = 150; },
       "ZEK file length size (150 Bytes) does not match with real file size (144 Bytes)"},
      {"info length", [](ZekFile& z) { z.info_length = 20; },
       "ZEK info length size must be 24 Bytes, but found 20 Bytes"},
      {"key length", [](ZekFile& z) { z.key_length = 90; }, "ZEK key length size must be 96 Bytes, but found 90 Bytes"},
      {"challenge length",
       [](ZekFile& z) {
         // The challenge length is only checked in the 176-byte form, so the case switches to it.
         z.size = 176;
         z.challenge_length = 0;
       },
       "ZEK challenge length size (0 Bytes) does not match with calculation (32)"},
      {"reserve", [](ZekFile& z) { z.reserve = 1; }, "ZEK reserve must be NULL"},
      {"key type", [](ZekFile& z) { z.key_type = 0; },
       "AES key type magic number must be 0x08602139, but found 0x00000000"},
      {"count low", [](ZekFile& z) { z.count = 1; },
       "Intermediate keys count should be at least 2 and not more than 20, the specified count is 1"},
      {"count high", [](ZekFile& z) { z.count = 21; },
       "Intermediate keys count should be at least 2 and not more than 20, the specified count is 21"},
      {"uses low", [](ZekFile& z) { z.max_key_use = 2; },
       "Maximum key uses count should be at least 4 and not more than 256, the specified uses is 2"},
      {"uses power", [](ZekFile& z) { z.max_key_use = 6; }, "Maximum key uses must be power of 2, but found 6"},
      {"step zero", [](ZekFile& z) { z.step = 0; },
       "Step (0) should be greater than zero and not greater than maximum key uses count (4)"},
      {"step high", [](ZekFile& z) { z.step = 5; },
       "Step (5) should be greater than zero and not greater than maximum key uses count (4)"},
      {"bits",
       [](ZekFile& z) {
         // 256 uses need 8 bits per field; 8 keys and one more field make 9 fields, 72 bits, above
         // 64.
         z.max_key_use = 256;
         z.count = 8;
       },
       "Total uses counter is 64 bits. However the maximum key use count (256) needs 8 bits per key, and there are "
       "total of 8 intermediate key and a section key, which needs 72 bits, exceeding supported maximum bit count"},
      {"root overflow", [](ZekFile& z) { z.counter = 0x30; }, "Root counter overflow"},
  };
  for (const Case& c : cases) {
    ZekFile zek;
    c.change(zek);
    std::string path = write_zek(zek);
    EXPECT_EQ(internal_error_of([&] { keys(path); }), c.text) << c.name;
  }
  ZekFile zek;
  // 0x40 sets bit 6, above the 6 bits of three 2-bit fields; the message shows the counter as its
  // eight bytes in file order, lowest first.
  zek.counter = 0x40;
  std::string path = write_zek(zek);
  EXPECT_EQ(internal_error_of([&] { keys(path); }),
            "ZEK file " + path + " invalid, total counter is 4000000000000000, exceeding the maximum bit count (6)");
}

// The junk file is 100 bytes, so the two password cases show that those checks run before the size
// check.
TEST_F(ZekTest, PathPasswordAndSizeChecks) {
  std::string junk = write_file("junk.zek", std::string(100, 'x'));
  std::string text = write_file("k.bin", "x");
  EXPECT_EQ(internal_error_of([&] { keys(text); }), "ZEK file " + text + " must have \".zek\" extension");
  EXPECT_EQ(internal_error_of([&] { keys(temp_dir() + "none.zek"); }),
            "ZEK file " + temp_dir() + "none.zek does not exists");
  EXPECT_EQ(internal_error_of([&] { keys(junk, false, nullptr, ""); }), "Password of ZEK must be specified");
  // The password is refused before the file is read.
  EXPECT_EQ(internal_error_of([&] { keys(junk, false, nullptr, "twelve chars"); }),
            "ZEK password size must be at least 13 characters, but found 12 characters");
  // With the default password accepted, the same file now fails on its size: only 144 and 176
  // bytes are allowed.
  EXPECT_EQ(internal_error_of([&] { keys(junk); }), "ZEK file size must be 144 or 176 Bytes, but found 100 Bytes");

  // What is no regular file, or has the wrong size, is refused from what the
  // path names before a byte is read or a lock is taken (a FIFO is never
  // waited on, a 5 GB file never read), updating or not.
  const std::string fifo = awkward_files::fifo(temp_dir() + "pipe.zek");
  const std::string folder = awkward_files::folder(temp_dir() + "folder.zek");
  const std::string huge = awkward_files::sparse(temp_dir() + "huge.zek", awkward_files::kHuge);
  const std::pair<std::string, std::string> unreadable[] = {
      {fifo, "ZEK file \"" + fifo + "\" is not a regular file"},
      {folder, "ZEK file \"" + folder + "\" is a directory"},
      {huge, "ZEK file size must be 144 or 176 Bytes, but found 5368709120 Bytes"},
  };
  // Read-only and updating reads must refuse these paths in the same words.
  for (bool update : {false, true}) {
    for (const auto& [path, reason] : unreadable) EXPECT_EQ(internal_error_of([&] { keys(path, update); }), reason);
  }
}

// Twenty updating reads from four threads on one file must end with the counter at exactly 20, so
// no two reads were handed the same counter value.
TEST_F(ZekTest, ConcurrentUpdatesNeverReuseACounter) {
  ZekFile zek;
  // 8 bits per field and a counter of 0 leave room for all 20 uses in field 0, so no widening or
  // overflow comes into play.
  zek.max_key_use = 256;
  zek.counter = 0;
  std::string path = write_zek(zek);
  VELMAR_SETTING_MGR::is_unit_test();  // make the settings singleton before the threads
  constexpr int kThreads = 4;
  constexpr int kUses = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&path] {
      for (int i = 0; i < kUses; ++i) {
        std::vector<VELMAR_KEY*> chain = keys(path, true);
        for (VELMAR_KEY* key : chain) delete key;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(get_qword(read(path).data() + 40), static_cast<uint64_t>(kThreads * kUses));
}

// derive_intermediate_key takes the counter bit range [start, end) and refuses empty or
// out-of-range bounds, and labels not between 1 and 31 characters.
TEST_F(ZekTest, DerivationAndUseBitChecks) {
  bytes kdk = sequence(32);
  struct Case {
    uint32_t start, end;
    const char* text;
  };
  for (const Case& c : {Case{4, 4, "Counter start index (4) must be less than end+1 index (4)"},
                        Case{64, 65, "Counter start index (64) must be less than 64 (QWORD bit size)"},
                        Case{0, 65, "Counter end+1 index (65) must be less than or equal to 64 (QWORD bit size)"}}) {
    EXPECT_EQ(internal_error_of([&] { derive_intermediate_key(kdk.data(), 0, c.start, c.end, "Key", 1, true); }),
              c.text);
  }
  // A 32-character label is refused; the message is the failed condition itself.
  EXPECT_EQ(internal_error_of([&] { derive_intermediate_key(kdk.data(), 0, 0, 8, std::string(32, 'k'), 1, true); }),
            "data_label.size() > 0 && data_label.size() < 32");
  // The full range 0 to 64 uses the whole counter, and the HMAC input matches intermediate_key's
  // layout with the index 1 at offset 64.
  uint8_t* whole = derive_intermediate_key(kdk.data(), 0x8000000000000001ull, 0, 64, "Key", 1, true);
  bytes input(72, 0);
  put_qword(input.data(), 0x8000000000000001ull);
  std::memcpy(input.data() + 32, "Key", 3);
  put_dword(input.data() + 64, 1);
  put_dword(input.data() + 68, 256);
  EXPECT_EQ(of(whole, 32), hmac256(kdk, input));
  velmar::wipe_delete_array(whole, 32);
  // A partial range takes only its own bits: bits 0-3 of 0xFF and of 0x0F are
  // the same, bits 0-7 are not.
  auto derived = [&](uint64_t counter, uint32_t end) {
    uint8_t* key = derive_intermediate_key(kdk.data(), counter, 0, end, "Key", 1, true);
    bytes out = of(key, 32);
    velmar::wipe_delete_array(key, 32);
    return out;
  };
  EXPECT_EQ(derived(0xFF, 4), derived(0x0F, 4));
  EXPECT_NE(derived(0xFF, 8), derived(0x0F, 8));
  // Bits per field are log2 of the maximum use count: 4 gives 2, 256 gives 8, and 512 is beyond
  // the allowed range.
  EXPECT_EQ(get_key_use_bits(4), 2u);
  EXPECT_EQ(get_key_use_bits(256), 8u);
  EXPECT_EQ(internal_error_of([] { get_key_use_bits(512); }),
            "Maximum key uses count should be at least 4 and not more than 256, the specified uses is 512");
}

// For a ZEK file the decryption key is the root key itself; with memory tracking on it counts as
// one tracked allocation until wipe_release_array frees it, and the file stays unchanged.
TEST_F(ZekTest, DecryptionKeyOfAZekIsItsRootKey) {
  ZekFile zek;
  std::string path = write_zek(zek);
  bytes before = read(path);
  VELMAR_SETTING_MGR::set_memory_track(true);
  uint8_t* key = VELMAR_COMMON_ENCRYPTION::get_key_for_decryption(path, kPassword, 0);
  EXPECT_EQ(of(key, 32), zek.root_key);
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 1u);
  velmar::wipe_release_array(key, 32);
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
  EXPECT_EQ(read(path), before);
}

}  // namespace
