// The stand-alone program's key and certificate commands, each case one run
// of the program on files built here: exit codes (0 done, 1 refused, 2
// usage), what is printed, and what is written. The program runs in a new
// session, so it has no terminal.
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

TEST_F(VelmarCli, CertificatesMadeAndVerified) {
  const std::string cert = temp_dir() + "out.cert";
  run_result r = run({"cert", "-o", cert, "--uid", "0102030405060708", "--flag", "0x100", "--device-id",
                      std::string(64, 'A')});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(cert).size(), 8192u);
  EXPECT_EQ(run({"cert", "-o", cert, "--uid", "0102", "--flag", "1"}).code, 2);

  const std::string pem = temp_dir() + "key.pem";
  ccert_test::write_pem_key(pem);
  const std::string zky = ccert_test::chain_of(pem);
  const std::string content = file_of("content.bin", Bytes(16, 3));
  const std::string ccert = temp_dir() + "out.ccert";
  r = run({"ccert", "make", "--content", content, "--second", "2", "--zky", zky, "--pem", pem, "-o", ccert});
  EXPECT_EQ(r.code, 0) << r.err;
  r = run({"ccert", "verify", ccert});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "velmar ccert: " + ccert + " verifies\n");
  // Changed, carrying the chain but signed by a key that is not its last, or
  // carrying no chain: none verifies.
  const std::string bytes_made = slurp(ccert);
  const Bytes made(bytes_made.begin(), bytes_made.end());
  Bytes tampered = made;
  tampered[20] ^= 1;
  const std::string other = temp_dir() + "other.pem";
  ccert_test::write_pem_key(other);
  const std::pair<const char*, Bytes> refused[] = {
      {"tampered.ccert", tampered},
      {"forged.ccert", ccert_test::by_hand(made, ccert_test::chain_bytes(pem), other)},
      {"no-chain.ccert", ccert_test::make_carrying(2, Bytes(16, 3), pem, "")},
  };
  for (const auto& [name, bytes] : refused) {
    const std::string file = file_of(name, bytes);
    r = run({"ccert", "verify", file});
    EXPECT_EQ(r.code, 1) << name;
    EXPECT_EQ(r.out, "velmar ccert: " + file + " does not verify\n");
  }
  r = run({"ccert", "make", "--content", file_of("odd.bin", Bytes(12, 3)), "--zky", zky, "--pem", pem, "-o", ccert});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("non-zero multiple of 8 bytes, but has 12"), std::string::npos) << r.err;
  r = run({"ccert", "make", "--content", content, "--zky", pem, "--pem", pem, "-o", ccert});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("must end in .zky"), std::string::npos) << r.err;
}

}  // namespace
