// velmar encrypt, velmar decrypt and velmar create --encrypt: a bitstream
// encrypted under the bundled test key and decrypted back equals the plain
// one; with key update it is sound and its sections agree, and a section
// without encrypted data regions is refused by name; a wrong password
// or another key writes nothing; keys never come from the command line; a
// signed bitstream is refused before any work; and every value or file the
// program can check is refused before any work.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "bitstream_builder.h"
#include "bytes.h"
#include "velmar_cli_test_support.h"
#include "zek_test_file.h"

namespace {

using velmar_cli_test::run_result;
using velmar_cli_test::slurp;

class VelmarCliEncrypt : public velmar_cli_test::VelmarCliTest {
 protected:
  void SetUp() override {
    VelmarCliTest::SetUp();
    // Encrypting advances the key file's use counter and rewrites it: a copy.
    zek = temp_dir() + "key.zek";
    std::filesystem::copy_file(velmar_cli_test::sample("keys/TEST_ONLY_encryption_key.zek"), zek);
    password = velmar_cli_test::sample("keys/TEST_ONLY_encryption_key.password");
  }
  std::vector<std::string> with_key(std::vector<std::string> args) const {
    args.insert(args.end(), {"--key", zek, "--password-file", password});
    return args;
  }
  // The SECTION table of `velmar analyse` without the verdict column.
  std::string sections(const std::string& rbf) const {
    const run_result r = run({"analyse", rbf});
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }
  std::string zek, password;
};

TEST_F(VelmarCliEncrypt, TheBundledKeyEncryptsAndDecryptsBackByteForByte) {
  const std::string plain = sample_rbf("bk4.sof");
  const std::string encrypted = temp_dir() + "e.rbf";
  const std::string back = temp_dir() + "d.rbf";
  // By default the log holds no Info lines: no IVs or key-challenge bytes.
  run_result r = run(with_key({"encrypt", plain, "-o", encrypted}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("Info:"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "velmar encrypt: wrote " + encrypted + " (" + std::to_string(slurp(encrypted).size()) +
                       " bytes, encrypted form of " + plain + ")\n");
  EXPECT_NE(slurp(encrypted), slurp(plain));
  EXPECT_EQ(run({"check", encrypted}).code, 0);
  EXPECT_NE(sections(encrypted).find(" yes "), std::string::npos);

  // The detail shows them, but a key only masked.
  r = run(with_key({"-vv", "decrypt", encrypted, "-o", back}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(back), slurp(plain));
  EXPECT_NE(r.err.find("IV:"), std::string::npos) << r.err;
  const std::regex key_text("(Section key: |KEY:\nInfo: +)([^\n]*)");
  size_t keys = 0;
  for (auto at = std::sregex_iterator(r.err.begin(), r.err.end(), key_text); at != std::sregex_iterator(); ++at) {
    EXPECT_TRUE(std::regex_match((*at)[2].str(), std::regex("(\\*\\* )*\\*\\*( \\.\\.\\.)?"))) << (*at)[0];
    ++keys;
  }
  EXPECT_GE(keys, 4u) << r.err;
  EXPECT_EQ(run({"check", back}).code, 0);

  // A wrong password or another key: exit 1, the reason, no output.
  const std::string wrong = write_file("wrong.txt", "not the password of it\n");
  const std::string other = write_file("other.zek", [] {
    const aes_reference::bytes b = zek_test::ZekFile{}.build();
    return std::string(b.begin(), b.end());
  }());
  const std::string other_password = write_file("other.txt", zek_test::kPassword + "\n");
  const std::string refused = temp_dir() + "refused.rbf";
  struct row {
    std::vector<std::string> key;
    std::string reason;
  };
  for (const row& k : {row{{"--key", zek, "--password-file", wrong}, "the password does not open \"" + zek + "\""},
                       row{{"--key", other, "--password-file", other_password}, "; nothing was written"}}) {
    std::vector<std::string> args = {"-q", "decrypt", encrypted, "-o", refused};
    args.insert(args.end(), k.key.begin(), k.key.end());
    r = run(args);
    SCOPED_TRACE(k.reason);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("velmar decrypt: " + encrypted + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(k.reason), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(refused));
  }
}

TEST_F(VelmarCliEncrypt, KeyUpdateKeepsTheSectionsAndTheirData) {
  const std::string plain = temp_dir() + "plain.rbf";
  ASSERT_EQ(run({"-q", "--set", "INI_BOOLEAN_9=1", "create", velmar_cli_test::sample("bk4.sof"), "-o", plain}).code, 0);
  const std::string encrypted = temp_dir() + "e.rbf";
  const std::string back = temp_dir() + "d.rbf";
  ASSERT_EQ(run(with_key({"-q", "encrypt", plain, "-o", encrypted, "--update-ratio", "3"})).code, 0);
  EXPECT_EQ(run({"check", encrypted}).code, 0);
  ASSERT_EQ(run(with_key({"-q", "decrypt", encrypted, "-o", back})).code, 0);
  EXPECT_EQ(run({"check", back}).code, 0);
  // The key-update blocks stay in the decrypted form, so only what comes
  // before the first encrypted section is byte for byte the same; every
  // section keeps its name and type, and none is encrypted any more.
  const std::string before = sections(plain), after = sections(back);
  auto names = [](const std::string& table) {
    std::string out;
    for (size_t at = 0; at < table.size();) {
      const size_t end = table.find('\n', at);
      out += table.substr(at, 28) + "\n";
      at = end == std::string::npos ? table.size() : end + 1;
    }
    return out;
  };
  EXPECT_EQ(names(after), names(before));
  EXPECT_EQ(after.find(" yes "), std::string::npos) << after;
}

// Key update cannot be added to cp1's bitstream: its DCIO section has no
// encrypted data regions. The refusal names the section and the way out,
// before the key file is touched; create --encrypt makes it with key update.
TEST_F(VelmarCliEncrypt, KeyUpdateOfASectionWithoutRegionsIsRefusedByName) {
  const std::string plain = temp_dir() + "plain.rbf";
  ASSERT_EQ(run({"-q", "--set", "INI_BOOLEAN_9=1", "create", velmar_cli_test::sample("cp1.sof"), "-o", plain}).code, 0);
  const std::string key_before = slurp(zek);
  const std::string out = temp_dir() + "e.rbf";
  run_result r = run(with_key({"-q", "encrypt", plain, "-o", out, "--update-ratio", "1"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "velmar encrypt: " + plain +
                       ": section DCIO cannot take key update (update ratio 1): it has no encrypted data regions, so it "
                       "carries no data-info records for key update to read; encrypt with update ratio 0, or make the "
                       "bitstream with velmar create --encrypt --update-ratio 1; nothing was written\n");
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(slurp(zek), key_before);
  r = run({"-q", "create", "--encrypt", "--update-ratio", "1", velmar_cli_test::sample("cp1.sof"), "-o", out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(run({"check", out}).code, 0);
}

// A bitstream whose IO section is signed (as a signing tool signs it: it
// analyses as signed and checks sound) is refused before any work, plain or
// encrypted: one line naming the section (or, to decrypt one that was never
// encrypted, saying so), exit 1, the key file untouched and nothing written.
TEST_F(VelmarCliEncrypt, SignedBitstreamsAreRefusedBeforeAnyWork) {
  // A copy of a bitstream with its first main section (IO) signed.
  auto signed_copy = [this](const std::string& rbf, const std::string& name) {
    const std::string text = slurp(rbf);
    std::vector<uint8_t> image(text.begin(), text.end());
    size_t at = 0;
    while (at + 4096 <= image.size() && bytes::load_u32(&image[at]) != 0x97566593) at += 4096;
    bitstream_builder::sign_section(image, at);
    const std::string path = write_file(name, std::string(image.begin(), image.end()));
    EXPECT_EQ(run({"check", path}).code, 0);
    EXPECT_TRUE(std::regex_search(sections(path), std::regex("\nIO .* (no|yes) +yes +sound\n"))) << sections(path);
    return path;
  };
  const std::string encrypted = temp_dir() + "e.rbf";
  ASSERT_EQ(run(with_key({"-q", "encrypt", sample_rbf("bk4.sof"), "-o", encrypted})).code, 0);
  const std::string signed_plain = signed_copy(sample_rbf("bk4.sof"), "signed.rbf");
  const std::string out = temp_dir() + "out.rbf";
  const std::string key_before = slurp(zek);
  const struct {
    const char* command;
    std::string input;
    std::string refusal;
  } rows[] = {
      {"encrypt", signed_plain,
       "section IO is signed, and encrypting it would break its signature (which covers the main descriptor that "
       "encrypting rewrites): bitstreams are encrypted before they are signed (velmar create --encrypt, or velmar "
       "encrypt, then sign)"},
      {"decrypt", signed_copy(encrypted, "signed_encrypted.rbf"),
       "section IO is signed, and decrypting it would break its signature (which covers the main descriptor that "
       "decrypting rewrites): bitstreams are encrypted before they are signed (velmar create --encrypt, or velmar "
       "encrypt, then sign); decrypt the bitstream as it was before it was signed"},
      // Never encrypted: there is nothing to decrypt, signed or not.
      {"decrypt", signed_plain, "Bitstream had not been encrypted, decryption is not supported"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    const run_result r = run(with_key({"-q", row.command, row.input, "-o", out}));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, std::string("velmar ") + row.command + ": " + row.input + ": " + row.refusal +
                         "; nothing was written\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(slurp(zek), key_before);
  }
}

TEST_F(VelmarCliEncrypt, KeyStringsComeFromAFileAndProtectNothing) {
  const std::string plain = sample_rbf("bk4.sof");
  const std::string key = write_file("key.txt", std::string(64, 'A') + "\n");
  const std::string encrypted = temp_dir() + "e.rbf";
  ASSERT_EQ(run({"-q", "encrypt", plain, "-o", encrypted, "--key-string-file", key}).code, 0);
  EXPECT_EQ(run({"check", encrypted}).code, 0);
  // The section keys are stored in the main descriptors: no key is needed.
  const std::string back = temp_dir() + "d.rbf";
  ASSERT_EQ(run({"-q", "decrypt", encrypted, "-o", back}).code, 0);
  EXPECT_EQ(slurp(back), slurp(plain));
}

TEST_F(VelmarCliEncrypt, CreateEncryptsWithoutEditingTheInstallation) {
  const std::string out = temp_dir() + "e.rbf";
  run_result r = run({"-q", "create", "--encrypt", velmar_cli_test::sample("bk4.sof"), "-o", out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(run({"check", out}).code, 0);
  EXPECT_NE(sections(out).find(" yes "), std::string::npos);
  const std::string back = temp_dir() + "d.rbf";
  ASSERT_EQ(run({"-q", "decrypt", out, "-o", back}).code, 0);
  EXPECT_EQ(run({"check", back}).code, 0);
  r = run({"-q", "create", "--encrypt", "--key-select", "5", "--update-ratio", "0", velmar_cli_test::sample("hd1.sof"),
           "-o", out});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(run({"check", out}).code, 0);
}

TEST_F(VelmarCliEncrypt, RefusesBeforeAnyWork) {
  const std::string plain = sample_rbf("bk4.sof");
  const std::string out = temp_dir() + "out.rbf";
  const std::string key_before = slurp(zek);
  const std::string dot_input = temp_dir() + "samples/./bk4.sof.rbf";
  const std::string zek_as_rbf = temp_dir() + "key.rbf";
  std::filesystem::create_symlink(zek, zek_as_rbf);
  const std::string image = velmar_cli_test::sample("bk4.sof");
  const struct {
    std::vector<std::string> args;
    int code;
    std::string text;
  } rows[] = {
      {{"encrypt", plain, "-o", out, "--key-string", std::string(64, 'A')}, 2,
       "--key-string takes only a key named in a key file"},
      {{"encrypt", plain, "-o", out, "--key", zek, "--password", "secret"}, 2,
       "a password is never taken from the command line"},
      {{"encrypt", plain, "-o", out}, 2, "needs a key: --key FILE.zek"},
      {{"encrypt", plain, "-o", out, "--key", zek, "--key-string-file", password}, 2, "give one key"},
      {{"decrypt", plain, "-o", out, "--password-file", password}, 2, "--password-file belongs to --key FILE.zek"},
      {{"encrypt", plain, "--key", zek, "--password-file", password}, 2, "needs -o OUTPUT"},
      {{"encrypt", plain, "-o", out, "--key", zek, "--password-file", password, "--update-ratio", "128"}, 2,
       "--update-ratio: update ratio 128 must be 0 or one less than a power of 2"},
      {{"encrypt", plain, "-o", out, "--key", zek, "--password-file", password, "--key-select", "5"}, 2,
       "--key-select: "},
      {{"encrypt", plain, "-o", out, "--key", password}, 2, "must end in .zek"},
      {{"decrypt", plain, "-o", out, "--key", zek, "--password-file", password, "--update-ratio", "3"}, 2,
       "unknown option \"--update-ratio\""},
      {{"decrypt", plain, "-o", out, "--key", zek}, 2, "no terminal to ask the password on"},
      // The output is an input by identity: the bitstream, or the key file
      // an encryption rewrites.
      {{"encrypt", plain, "-o", dot_input, "--key", zek, "--password-file", password}, 1,
       "the output \"" + dot_input + "\" is the input \"" + plain + "\" (the same file); nothing was written"},
      {{"encrypt", plain, "-o", zek_as_rbf, "--key", zek, "--password-file", password}, 1,
       "is the encryption-key file \"" + zek + "\""},
      // create --encrypt
      {{"create", image, "-o", out, "--update-ratio", "3"}, 2, "--key-select and --update-ratio belong to --encrypt"},
      {{"create", image, "-o", out, "--encrypt", "--update-ratio", "128"}, 2,
       "--update-ratio: update ratio 128 must be 0 or one less than a power of 2"},
      {{"create", image, "-o", out, "--encrypt", "--key-select", "3"}, 2, "--key-select: "},
      {{"--set", "VELMAR_ENCRYPTION=MAYBE", "create", image, "-o", out}, 2,
       "configuration variable VELMAR_ENCRYPTION must be ON or OFF, got \"MAYBE\""},
  };
  for (const auto& row : rows) {
    std::string shown;
    for (const auto& a : row.args) shown += " " + a;
    SCOPED_TRACE(shown);
    const run_result r = run(row.args);
    EXPECT_EQ(r.code, row.code) << r.err;
    EXPECT_NE(r.err.find(row.text), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  EXPECT_EQ(slurp(zek), key_before);
}

}  // namespace
