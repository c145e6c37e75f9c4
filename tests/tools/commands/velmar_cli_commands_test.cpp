// The stand-alone program's analysis, key and certificate commands, each case
// one run of the program on files built here: exit codes (0 done, 1 refused
// or a verdict that is not empty, 2 usage), what is printed, and what is
// written. The program runs in a new session, so it has no terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bitstream_builder.h"
#include "bitstream_run_test_support.h"
#include "ccert_test_support.h"
#include "program_runner_test_support.h"
#include "signing_test_keys.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar_test_support.h"
#include "wux_gen.h"
#include "zek_test_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

using run_result = program_runner::outcome;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class VelmarCli : public velmar_test::VelmarTest {
 protected:
  // Runs the program with the arguments, with the bundled installation and
  // few PBKDF2 iterations, stdin from /dev/null and no controlling terminal.
  run_result run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--set", "INI_INTEGER_2=" + std::to_string(zek_test::kIterations)});
    program_runner::options how;
    how.new_session = true;
    how.environment = {"VELMAR_HOME=" VELMAR_SOURCE_DATA_DIR};
    return program_runner::run(VELMAR_PROGRAM, args, how);
  }
  std::string file_of(const std::string& name, const Bytes& bytes) const {
    return write_file(name, std::string(bytes.begin(), bytes.end()));
  }
  static Bytes defective(Bytes bytes) {
    bytes[bytes.size() - 100] ^= 0x01;  // the last block no longer matches its digest
    return bytes;
  }
};

constexpr const char* kSoundBitstream = "cmf\nsection IO opn=101\naction";

TEST_F(VelmarCli, AnalyseAndCheck) {
  const Bytes sound = bitstream_builder::build(kSoundBitstream).bytes;
  const std::string good = file_of("good.rbf", sound);
  const std::string bad = file_of("bad.rbf", defective(sound));

  run_result r = run({"analyse", good});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("holds 5 records"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("part BK4SAMPLE-F1, family braskel"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("record 0: type 2, 12288 bytes at 0x0\n  record 1: type 3, 4096 bytes at 0x3000"),
            std::string::npos)
      << r.out;
  r = run({"analyse", bad});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("bad.rbf: Fail to check bitstream integrity"), std::string::npos) << r.err;
  r = run({"analyse", file_of("good.bin", sound)});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("must end in .rbf"), std::string::npos) << r.err;
  EXPECT_EQ(run({"analyse"}).code, 2);

  r = run({"check", good});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("is sound"), std::string::npos) << r.out;
  r = run({"check", bad});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("bad.rbf: "), std::string::npos) << r.out;
  EXPECT_EQ(run({"check", "--level", "many", good}).code, 2);
}

TEST_F(VelmarCli, FuseTextOfAKeyChain) {
  const signing_test::test_key root(NID_secp384r1);
  const std::string zky = file_of("root.zky", signing_test::single_root_entry(root));
  run_result r = run({"fuse-info", zky});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1),
            signing_test::fuse_text(signing_test::digest(root.xy(), 48)) + "\n");
  EXPECT_EQ(run({"fuse-info", zky, "-o", temp_dir() + "x.txt"}).code, 2);
  r = run({"fuse-info", file_of("root.key", Bytes(8, 0))});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("must end in .zky or .zek"), std::string::npos) << r.err;
}

TEST_F(VelmarCli, RootKeyOfAnEncryptionKeyFileGoesOnlyToAPrivateFile) {
  const zek_test::ZekFile shape;
  const std::string zek = file_of("k.zek", shape.build());
  const std::string password = write_file("password.txt", zek_test::kPassword + "\n");
  std::string hex;
  for (uint8_t b : shape.root_key) {
    static const char kDigits[] = "0123456789ABCDEF";
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xF];
  }
  // An output that exists with a wider mode is restricted before it gets the key.
  const std::string output = write_file("root.txt", "old");
  ASSERT_EQ(chmod(output.c_str(), 0644), 0);
  run_result r = run({"fuse-info", "--password-file", password, "-o", output, zek});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(output), hex + "\n");
  struct stat st {};
  ASSERT_EQ(stat(output.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(r.out.find(hex), std::string::npos);
  EXPECT_EQ(r.err.find(hex), std::string::npos);

  const struct {
    std::vector<std::string> args;
    int code;
    const char* text;
  } refusals[] = {
      {{"fuse-info", zek, "-o", temp_dir() + "a.txt"}, 1, "no terminal to ask the password on"},
      {{"fuse-info", "--password-file", password, zek}, 2, "a .zek needs -o FILE"},
      {{"fuse-info", "--password", zek_test::kPassword, "-o", temp_dir() + "b.txt", zek}, 2,
       "a password is never taken from the command line"},
      {{"fuse-info", "--password-file", password, "-o", zek, zek}, 1, "would replace the key file"},
  };
  for (const auto& c : refusals) {
    r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.text;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::ifstream(temp_dir() + "a.txt").good());
  EXPECT_FALSE(std::ifstream(temp_dir() + "b.txt").good());
}

TEST_F(VelmarCli, CertificatesMadeAndVerified) {
  const std::string cert = temp_dir() + "out.cert";
  run_result r = run({"cert", "-o", cert, "--uid", "0102030405060708", "--flag", "0x100", "--device-id",
                      std::string(64, 'A')});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(cert).size(), 8192u);
  EXPECT_EQ(run({"cert", "-o", cert, "--uid", "0102", "--flag", "1"}).code, 2);

  const std::string pem = temp_dir() + "key.pem";
  ccert_test::write_pem_key(pem);
  const std::string content = file_of("content.bin", Bytes(16, 3));
  const std::string ccert = temp_dir() + "out.ccert";
  r = run({"ccert", "make", "--content", content, "--second", "2", "--pem", pem, "-o", ccert});
  EXPECT_EQ(r.code, 0) << r.err;
  r = run({"ccert", "verify", ccert});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("verifies"), std::string::npos);
  std::string tampered = slurp(ccert);
  tampered[20] ^= 1;
  r = run({"ccert", "verify", write_file("tampered.ccert", tampered)});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("does not verify"), std::string::npos);
  r = run({"ccert", "make", "--content", file_of("odd.bin", Bytes(12, 3)), "--pem", pem, "-o", ccert});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("non-zero multiple of 8 bytes, but has 12"), std::string::npos) << r.err;
  r = run({"ccert", "make", "--content", content, "--zky", pem, "-o", ccert});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("must end in .zky"), std::string::npos) << r.err;
}

}  // namespace

// `velmar create` writes what the library call returns, byte for byte.
TEST_F(VelmarCli, CreateWritesTheLibrarysBitstream) {
  const std::string sof = std::string(VELMAR_SOURCE_DATA_DIR) + "/samples/bk4.sof";
  const run_result r = run({"create", "--threads", "2", sof, "-o", temp_dir() + "bk4.rbf"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("velmar create: wrote " + temp_dir() + "bk4.rbf"), std::string::npos) << r.out;

  gen_set_installation_root(VELMAR_SOURCE_DATA_DIR);
  std::vector<VELMAR_DATA> records = velmar_test::create_bitstream_records(sof, "FULL", 1);
  std::string library;
  for (VELMAR_DATA& record : records) {
    library.append(reinterpret_cast<const char*>(record.data), record.size);
    delete[] record.data;
  }
  EXPECT_FALSE(library.empty());
  EXPECT_TRUE(slurp(temp_dir() + "bk4.rbf") == library);
}
