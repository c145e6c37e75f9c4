// The certificate commands of the stand-alone program (cert, ccert make and
// verify, ccert-db) on bad input: each case one run of the program, which
// must end in exit 1 (a file or request refused) or 2 (usage) with a line
// "velmar COMMAND: ..." naming the option or file and the problem, never in
// exit 255 or a failed check's source location; and a refused run writes
// nothing and makes no folder. Also: outputs survive a failed write, and the
// database is never made or changed by reading it.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "awkward_files_test_support.h"
#include "ccert_test_support.h"
#include "hot_journal_test_support.h"
#include "signing_test_keys.h"
#include "velmar_cli_test_support.h"
#include "zul_common.h"

namespace {

using Bytes = std::vector<uint8_t>;
using velmar_cli_test::run_result;
using velmar_cli_test::slurp;

// Whether `text` has a line that starts with `start` and holds `part`.
bool has_line(const std::string& text, const std::string& start, const std::string& part) {
  // Scans one line at a time: `at` is where the current line starts and `end` is its newline, or
  // the end of the text when the last line has none. A last line without a newline is therefore
  // still checked. For "a\nError: x" with start "Error: " and part "x", the line "a" fails the
  // prefix test, `at` moves to 2, and "Error: x" matches.
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // rfind(start, 0) looks for `start` only at position 0, so it is a prefix test. `part` may
    // stand anywhere in the line, even inside the prefix.
    if (line.rfind(start, 0) == 0 && line.find(part) != std::string::npos) return true;
    // Steps past the newline. When `end` was the text's size, this puts `at` past the size and the
    // loop ends.
    at = end + 1;
  }
  // An empty text never enters the loop and gives false.
  return false;
}

// One bad input: the arguments after the command's settings, the exit code,
// a text of the refusal line, a path that must not exist afterwards, and
// whether the line is the program's ("velmar COMMAND: ...") or one of the
// library's own messages ("Error: ...").
struct refusal {
  // Only what follows the prefix given to expect_refusals (the command word and any settings), so
  // one case list serves whatever prefix a test passes.
  std::vector<std::string> args;
  // The cases here use 1 for a refused file or request and 2 for a usage error.
  int code;
  std::string text;
  // Left empty when there is nothing to check; expect_refusals then skips the existence check.
  std::string not_made = "";
  // False makes expect_refusals look for a line starting "Error: " instead of "velmar COMMAND: ".
  // Cases set it for messages the library prints itself, such as the mail user name prompt that
  // ends.
  bool ours = true;
};

// SetUp gives every test a fresh PEM signing key in its temporary folder. expect_refusals runs the
// program once per case under `environment`, which stays empty here and is filled in by
// VelmarCcertDbCli.
class VelmarCertificatesCli : public velmar_cli_test::VelmarCliTest {
 protected:
  void SetUp() override {
    VelmarCliTest::SetUp();
    pem = temp_dir() + "key.pem";
    // Written before any test body runs, so cases can name `pem` and build the key's own chain
    // with ccert_test::chain_of.
    ccert_test::write_pem_key(pem);
  }
  std::string file_of(const std::string& name, const Bytes& bytes) const {
    // The bytes are copied into a std::string for write_file, so zero and high bytes are kept. The
    // path write_file returns is passed back.
    return write_file(name, std::string(bytes.begin(), bytes.end()));
  }
  // A sparse file far beyond every bound, refused from its size alone.
  std::string huge(const std::string& name) const { return sparse(name); }
  // Runs every case with `prefix` before its arguments and checks the outcome.
  void expect_refusals(const std::string& command, const std::vector<std::string>& prefix,
                       const std::vector<refusal>& cases) const {
    // Each case is its own run of the program. SCOPED_TRACE shows the command and that case's
    // arguments, not the shared prefix, when an expectation fails.
    for (const refusal& c : cases) {
      // The prefix is copied for each case, so one case's arguments never carry over into the
      // next.
      std::vector<std::string> args = prefix;
      args.insert(args.end(), c.args.begin(), c.args.end());
      std::string shown;
      for (const auto& a : c.args) shown += " " + a;
      SCOPED_TRACE(command + shown);
      const run_result r = run(args, environment);
      EXPECT_EQ(r.code, c.code) << r.err;
      // The refusal must be one whole line that starts with this prefix and contains c.text
      // anywhere after it. Cases may therefore give only part of a message.
      const std::string start = c.ours ? "velmar " + command + ": " : "Error: ";
      EXPECT_TRUE(has_line(r.err, start, c.text)) << r.err;
      // No case may show a failed check's source location or an internal error text anywhere on
      // standard error, whatever its exit code.
      EXPECT_EQ(r.err.find("File: "), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("Internal Error"), std::string::npos) << r.err;
      // A case with not_made set checks that its output or folder does not exist after the run:
      // the refused run wrote nothing there.
      if (!c.not_made.empty()) {
        EXPECT_FALSE(std::filesystem::exists(c.not_made)) << c.not_made;
      }
    }
  }
  std::string pem;
  std::vector<std::string> environment;  // of every run of expect_refusals
};

// Sixteen hexadecimal digits, the length --uid is tested below to require.
const std::string kUid = "0102030405060708";
// Sixty-four characters of 'A', a hexadecimal digit, the length --device-id requires.
const std::string kDeviceId(64, 'A');

TEST_F(VelmarCertificatesCli, CertRefusesBadInputInOneLine) {
  const std::string out = temp_dir() + "x.cert";
  // A complete RMA request (flag 1, one device ID) without -o. Cases add options to it through
  // `with`.
  const std::vector<std::string> rma = {"--uid", kUid, "--flag", "1", "--device-id", kDeviceId};
  // `extra` is taken by value and `base` is inserted in front of it, so the result is base
  // followed by extra. For example, with({"-o", out}, rma) gives --uid, --flag and --device-id
  // first, then -o out.
  auto with = [&](std::vector<std::string> extra, const std::vector<std::string>& base) {
    extra.insert(extra.begin(), base.begin(), base.end());
    return extra;
  };
  // A regular file used as a folder, so an output path under it must be reported as having no
  // folder.
  const std::string plain = write_file("plain.bin", "x");
  // Ninety-six characters of 'C', a hexadecimal digit, which is the length --challenge requires.
  const std::string challenge(96, 'C');
  std::vector<std::string> nine = {"--uid", kUid, "--flag", "1", "-o", out};
  // Nine --device-id pairs, one more than the 8 the refusal names as the limit.
  for (int i = 0; i < 9; ++i) nine.insert(nine.end(), {"--device-id", kDeviceId});
  // Most cases name `out` as not_made, so a refused request never creates the output. For the
  // missing a/b/c folders the check is on temp_dir()+"a" instead, which shows that no part of the
  // folder chain was made.
  expect_refusals(
      "cert", {"cert"},
      {
          {with({"-o", temp_dir() + "a/b/c/x.cert"}, rma), 2,
           "the folder of the output \"" + temp_dir() + "a/b/c/x.cert\" does not exist", temp_dir() + "a"},
          {with({"-o", plain + "/x.cert"}, rma), 2, "the folder of the output \"" + plain + "/x.cert\" does not exist"},
          {with({"-o", folder("out.cert")}, rma), 2, "the output \"" + temp_dir() + "out.cert\" is a directory"},
          {with({"-o", out, "--family", "nosuch"}, rma), 2, "--family must be braskel or empty, got \"nosuch\"", out},
          {with({"-o", out, "--family", "herondale"}, rma), 2, "--family must be braskel or empty", out},
          {{"-o", out, "--uid", kUid, "--flag", "7"}, 2,
           "--flag 0x7 is not a CERT flag; the flags are 1, 2, 3 (RMA), 0x100 (ENGINEERING), 0x10000 (UNLOCKING), "
           "0x1000000, 0x2000000, 0x3000000 (DEBUG)",
           out},
          {{"-o", out, "--uid", kUid, "--flag", "many"}, 2, "--flag needs a number, got \"many\"", out},
          {{"-o", out, "--uid", kUid, "--flag", "0x100000000"}, 2, "--flag needs a number", out},
          {{"-o", out, "--uid", kUid, "--flag", "0x100"}, 2, "--flag 0x100 (ENGINEERING) needs 1 to 8 --device-id", out},
          {{"-o", out, "--uid", kUid, "--flag", "0x10000", "--device-id", kDeviceId}, 2,
           "--flag 0x10000 (UNLOCKING) needs --challenge", out},
          {{"-o", out, "--uid", kUid, "--flag", "0x1000000", "--challenge", challenge, "--device-id", kDeviceId}, 2,
           "--flag 0x1000000 (DEBUG) carries no --device-id", out},
          {with({"-o", out, "--challenge", challenge}, rma), 2, "--flag 0x1 (RMA) carries no --challenge", out},
          {nine, 2, "at most 8 --device-id", out},
          {{"-o", out, "--uid", "0102", "--flag", "1"}, 2, "--uid needs 16 hexadecimal digits, got \"0102\"", out},
          {with({"-o", out, "--device-id", "XYZ"}, rma), 2, "--device-id needs 64 hexadecimal digits", out},
          {with({"-o", out, "--challenge", "00"}, rma), 2, "--challenge needs 96 hexadecimal digits", out},
          {rma, 2, "needs -o OUTPUT, --uid HEX and --flag FLAG"},
          {with({"-o"}, rma), 2, "-o needs a file name"},
          {with({"-o", out, "--bogus"}, rma), 2, "unknown option \"--bogus\"", out},
      });
  // A check the library makes itself comes back as the same kind of line.
  expect_refusals("cert", {"--set", "VELMAR_BRASKEL_ENGINEERING_ROOT_KEY_HASH=", "cert"},
                  {{{"-o", out, "--uid", kUid, "--flag", "0x100", "--device-id", kDeviceId, "--family", "braskel"}, 1,
                    "Configuration variable VELMAR_BRASKEL_ENGINEERING_ROOT_KEY_HASH is not set", out}});
}

// Under a 4096-byte file size limit the run fails with exit 1 and the system's "File too large"
// text, and the old text survives. Without the limit, the same arguments write a certificate of
// 8192 bytes.
TEST_F(VelmarCertificatesCli, CertReplacesItsOutputWholeOrNotAtAll) {
  const std::string out = write_file("x.cert", "the old certificate");
  const std::vector<std::string> args = {"cert", "-o", out, "--uid", kUid, "--flag", "1", "--device-id", kDeviceId};
  {
    // The limit lasts only while this block is in scope. The second run below goes without it.
    const awkward_files::file_size_limit limit(4096);
    const run_result r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("velmar cert: Fail to write " + out + ": cannot write \"" + out + "\": File too large"),
              std::string::npos)
        << r.err;
  }
  // Still the text written before: the write cut short by the limit left the existing output as it
  // was.
  EXPECT_EQ(slurp(out), "the old certificate");
  const run_result r = run(args);
  EXPECT_EQ(r.code, 0) << r.err;
  // Twice the size limit above, so that limit was sure to stop this write part way.
  EXPECT_EQ(slurp(out).size(), 8192u);
}

TEST_F(VelmarCertificatesCli, CcertRefusesBadInputInOneLine) {
  const signing_test::test_key root(NID_secp384r1);
  const signing_test::test_key leaf(NID_secp384r1);
  // A root entry, then an entry for a leaf key signed by that root. The leaf is not `pem`'s key,
  // and the first refusal below relies on that mismatch.
  const Bytes chain = signing_test::concat(
      {signing_test::single_root_entry(root), signing_test::public_key_entry(leaf, root, false, 0xFFFFFFFF, ~0u)});
  Bytes flipped = chain;
  // One bit changed ten bytes from the end. The size stays the same, but the file must now fail to
  // read as a chain.
  flipped[chain.size() - 10] ^= 0x01;
  const std::string zky = file_of("good.zky", chain);
  const std::string content = file_of("content.bin", Bytes(16, 3));
  const std::string out = temp_dir() + "out.ccert";
  const std::string not_a_key = write_file("text.pem", "no key here\n");
  const std::string link = temp_dir() + "link.bin";
  std::filesystem::create_symlink(content, link);
  // The key's own chain, beside it: `zky` above ends with another key.
  const std::string own = ccert_test::chain_of(pem);
  auto make = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"make", "--content", content, "--pem", pem, "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  const std::string empty = file_of("empty.zky", {});
  // The chain with its last 8 bytes cut off.
  const std::string truncated = file_of("truncated.zky", Bytes(chain.begin(), chain.end() - 8));
  const std::string changed = file_of("flipped.zky", flipped);
  const std::string chain_fifo = fifo("fifo.zky");
  // In each group, every option except the one under test is valid. Each refusal therefore shows
  // that this file or option is checked before anything is made, and that `out` stays absent.
  expect_refusals(
      "ccert", {"ccert"},
      {
          // the key chain is read and verified before anything is made, and
          // the signing key must be its last key
          {make({"--zky", zky}), 1,
           "no compact certificate was made: the public key of signing key \"" + pem +
               "\" is not the last key of key chain \"" + zky + "\"",
           out},
          {make({"--zky", empty}), 1, "Key chain \"" + empty + "\" has 0 bytes", out},
          {make({"--zky", truncated}), 1, "key chain \"" + truncated + "\" cannot be read: ", out},
          {make({"--zky", changed}), 1, "key chain \"" + changed + "\" cannot be read: ", out},
          {make({"--zky", chain_fifo}), 2, "key chain \"" + chain_fifo + "\" is not a regular file", out},
          {make({"--zky", folder("dir.zky")}), 2, "key chain \"" + temp_dir() + "dir.zky\" is a directory", out},
          {make({"--zky", huge("huge.zky")}), 2, "has 5368709120 bytes, more than the 3744 a key chain may have", out},
          {make({"--zky", pem}), 2, "key chain \"" + pem + "\" must end in .zky", out},
          {make({"--zky", temp_dir() + "none.zky"}), 2, "key chain \"" + temp_dir() + "none.zky\" does not exist", out},
          // content files
          {{"make", "--zky", own, "--content", temp_dir() + "none.bin", "--pem", pem, "-o", out}, 2,
           "content file \"" + temp_dir() + "none.bin\" does not exist", out},
          {{"make", "--zky", own, "--content", fifo("fifo.bin"), "--pem", pem, "-o", out}, 2, "is not a regular file",
           out},
          {{"make", "--zky", own, "--content", folder("dir.bin"), "--pem", pem, "-o", out}, 2, "is a directory", out},
          {{"make", "--zky", own, "--content", huge("huge.bin"), "--pem", pem, "-o", out}, 2,
           "has 5368709120 bytes, more than the 4080 a content file may have", out},
          {{"make", "--zky", own, "--content", file_of("empty.bin", {}), "--pem", pem, "-o", out}, 1,
           "must be a non-zero multiple of 8 bytes, but has 0", out},
          {{"make", "--zky", own, "--content", file_of("odd.bin", Bytes(12, 3)), "--pem", pem, "-o", out}, 1,
           "must be a non-zero multiple of 8 bytes, but has 12", out},
          {{"make", "--zky", own, "--content", file_of("long.bin", Bytes(4000, 3)), "--pem", pem, "-o", out}, 1,
           "no compact certificate was made: the compact certificate would have", out},
          // signing keys
          {{"make", "--zky", own, "--content", content, "--pem", temp_dir() + "none.pem", "-o", out}, 2,
           "signing key \"" + temp_dir() + "none.pem\" does not exist", out},
          {{"make", "--zky", own, "--content", content, "--pem", fifo("fifo.pem"), "-o", out}, 2,
           "is not a regular file", out},
          {{"make", "--zky", own, "--content", content, "--pem", not_a_key, "-o", out}, 1,
           "signing key \"" + not_a_key + "\" holds no private key in PEM form that can be read", out},
          {{"make", "--zky", own, "--content", content, "--pem", content, "-o", out}, 2, "must end in .pem", out},
          // outputs
          {{"make", "--zky", own, "--content", content, "--pem", pem, "-o", content}, 1,
           "the output \"" + content + "\" is the content file \"" + content + "\""},
          {{"make", "--zky", own, "--content", link, "--pem", pem, "-o", content}, 1,
           "is the content file \"" + link + "\""},
          {{"make", "--content", content, "--pem", pem, "--zky", zky, "-o", zky}, 1, "is the key chain"},
          {{"make", "--zky", own, "--content", content, "--pem", pem, "-o", temp_dir() + "no/out.ccert"}, 2,
           "the folder of the output \"" + temp_dir() + "no/out.ccert\" does not exist", temp_dir() + "no"},
          {{"make", "--zky", own, "--content", content, "--pem", pem, "-o", folder("out.d")}, 2, "is a directory"},
          // usage
          {{"make", "--content", content, "-o", out}, 2, "make needs --pem FILE", out},
          {{"make", "--content", content, "--pem", pem, "-o", out}, 2,
           "make needs --zky FILE: a certificate without a key chain never verifies", out},
          {{"make", "--pem", pem, "-o", out}, 2, "make needs --content FILE and -o OUTPUT", out},
          {make({"--first", "x"}), 2, "--first needs a number from 0 to 4294967295, got \"x\"", out},
          {make({"--second", "0x1FFFFFFFF"}), 2, "--second needs a number from 0 to 4294967295", out},
          {make({"--zky"}), 2, "--zky needs a file", out},
          {make({"--bogus"}), 2, "unknown option \"--bogus\"", out},
          {{}, 2, "needs make or verify"},
          {{"-q"}, 2, "needs make or verify"},
          {{"sign"}, 2, "unknown action \"sign\"; give make or verify"},
          // a mistyped action is named, with the nearest one, before its options and operands are read
          {{"verfiy", "x.ccert"}, 2, "unknown action \"verfiy\"; did you mean verify?"},
          {{"mkae", "--content", content, "-o", out}, 2, "unknown action \"mkae\"; did you mean make?", out},
          {{"-v", "verfiy", "x.ccert"}, 2, "unknown action \"verfiy\"; did you mean verify?"},
          {{"--bogus", "make"}, 2, "unknown option \"--bogus\""},
          // verify
          {{"verify", folder("dir.ccert")}, 2, "compact certificate \"" + temp_dir() + "dir.ccert\" is a directory"},
          {{"verify", fifo("fifo.ccert")}, 2, "is not a regular file"},
          {{"verify", huge("huge.ccert")}, 2, "has 5368709120 bytes, more than the 4095 a compact certificate may have"},
          {{"verify", temp_dir() + "none.ccert"}, 2, "does not exist"},
          {{"verify", file_of("odd.ccert", Bytes(12, 0))}, 1, "must be a non-zero multiple of 8 bytes, but has 12"},
          {{"verify"}, 2, "needs one compact certificate to verify"},
          {{"verify", content, content}, 2, "takes one compact certificate to verify; \"" + content + "\" is one too many"},
          {{"verify", "--bogus"}, 2, "unknown option \"--bogus\""},
      });

  // The key's own chain is carried, and the certificate verifies.
  run_result r = run({"ccert", "make", "--content", content, "--pem", pem, "--zky", own, "-o", out});
  // ASSERT, because verify below needs this certificate on disk.
  ASSERT_EQ(r.code, 0) << r.err;
  r = run({"ccert", "verify", out});
  EXPECT_EQ(r.code, 0) << r.err;
  // Success is reported on standard output, not on standard error.
  EXPECT_NE(r.out.find("velmar ccert: " + out + " verifies"), std::string::npos) << r.out;

  // Over an existing output, a write cut short keeps the old certificate.
  const std::string before = slurp(out);
  {
    // 100 bytes is below the 536 bytes that the ccert-db add refusal below names as the smallest
    // compact certificate, so this write is cut short.
    const awkward_files::file_size_limit limit(100);
    r = run({"ccert", "make", "--content", content, "--pem", pem, "--zky", own, "-o", out});
  }
  EXPECT_EQ(r.code, 1);
  // The message names the output and the system's error text, with exit 1 as for any refused file.
  EXPECT_NE(r.err.find("velmar ccert: cannot write \"" + out + "\": File too large"), std::string::npos) << r.err;
  // Byte for byte the certificate made before, so the failed run left the existing output whole.
  EXPECT_EQ(slurp(out), before);
}

// With -v (before or after the command), verify also shows the fuse text of
// the root of the chain the certificate carries, as fuse-info shows it for
// that chain's .zky, and not the root of a .zky the user may hold instead.
// A certificate whose chain cannot be read says so instead. The verdict is
// the same at every level.
TEST_F(VelmarCertificatesCli, VerboseVerifyShowsTheRootOfTheCarriedChain) {
  const std::string content = file_of("content.bin", Bytes(16, 3));
  const std::string sample_pem = velmar_cli_test::sample("keys/TEST_ONLY_signing_key.pem");
  const std::string sample_zky = velmar_cli_test::sample("keys/TEST_ONLY_key_chain.zky");
  // Each entry pairs a signing key with the chain that ends in its public key: the sample pair
  // from the test data, and this fixture's fresh key with the chain made beside it.
  const struct {
    const char* what;
    std::string pem, zky;
  } chains[] = {
      {"the sample chain", sample_pem, sample_zky},
      {"another root", pem, ccert_test::chain_of(pem)},
  };
  std::vector<std::string> roots;
  for (const auto& c : chains) {
    SCOPED_TRACE(c.what);
    const std::string cert = temp_dir() + "eng.ccert";
    // Both passes write to the same eng.ccert, so the second pass replaces the first certificate.
    ASSERT_EQ(run({"-q", "ccert", "make", "--content", content, "--zky", c.zky, "--pem", c.pem, "-o", cert}).code, 0);
    // The fuse-info output for the chain's .zky is the text that verbose verify must show after
    // "Fuse: ".
    const run_result fuse_info = run({"fuse-info", c.zky});
    ASSERT_EQ(fuse_info.code, 0) << fuse_info.err;
    roots.push_back(fuse_info.out);
    const run_result plain = run({"ccert", "verify", cert});
    EXPECT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.out, "velmar ccert: " + cert + " verifies\n");
    // Without -v, verify shows no fuse text at all.
    EXPECT_EQ(plain.err.find("Fuse:"), std::string::npos) << plain.err;
    // -v is placed before the command, between the command and its action, and after the action.
    // All three must give the plain run's standard output and exit code.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-v", "ccert", "verify", cert},
                                                 std::vector<std::string>{"ccert", "-v", "verify", cert},
                                                 std::vector<std::string>{"ccert", "verify", "-v", cert}}) {
      const run_result r = run(args);
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out, plain.out);
      // The newline put in front lets the search match "Fuse: " only at the start of a line,
      // including the first line of standard error.
      EXPECT_NE(("\n" + r.err).find("\nFuse: " + fuse_info.out), std::string::npos) << r.err;
    }
  }
  // The two roots differ, so matching each one shows that verify prints the carried chain's root
  // and not one fixed root.
  EXPECT_NE(roots[0], roots[1]);

  // No chain to read: one line says so, and the verdict is as before.
  const std::string unreadable = file_of("zero.ccert", Bytes(536, 0));
  const run_result plain = run({"ccert", "verify", unreadable});
  // Verification itself fails with exit 1; the verbose run below must give the same code and
  // standard output.
  EXPECT_EQ(plain.code, 1);
  const run_result r = run({"-v", "ccert", "verify", unreadable});
  EXPECT_EQ(r.code, plain.code);
  EXPECT_EQ(r.out, plain.out);
  // With -v, standard error is exactly this one line and nothing else.
  EXPECT_EQ(r.err, "velmar ccert: \"" + unreadable +
                       "\" carries no key chain that can be read: no root fuse text to show\n");
}

// The database commands against a test installation of their own, whose
// velmar.ini names the outbox and braskel's root-key value.
class VelmarCcertDbCli : public VelmarCertificatesCli {
 protected:
  void SetUp() override {
    VelmarCertificatesCli::SetUp();
    // SetUp does not create the db folder. Each test makes it, or leaves it missing on purpose.
    database = temp_dir() + "db/ccert.sqlite";
    std::string words;
    // Sixteen words of eight hexadecimal characters, separated by spaces, for the braskel root-key
    // setting of the installation.
    for (int i = 0; i < 16; ++i) words += (i == 0 ? "" : " ") + std::string("5C5C5C5C");
    // The connection setting is passed with --set, encoded by the library's
    // encode_string_data_string. The database path is its first comma-separated field.
    settings = {"--set", "VELMAR_CCERT_DB_CONNECTION=" + ZUL_COMMON_SECURITY::encode_string_data_string(
                                                             database + ",h,0,u,unused,CERT_DB"),
                "ccert-db"};
    // make_installation writes an installation with these settings. Through `environment`, every
    // expect_refusals run uses it. The outbox lies under temp_dir, so a test can check whether it
    // was ever made.
    environment = {"VELMAR_HOME=" + velmar_test::make_installation(temp_dir() + "installation",
                                                                    {{"VELMAR_MAIL_OUTBOX", temp_dir() + "outbox"},
                                                                     {"VELMAR_CCERT_DB_BRASKEL_ROOT_KEY", words}})};
  }
  // A database with its table and the rows given (family, UID, user, text).
  void make_database(const std::vector<std::vector<std::string>>& rows) const {
    // The folder is made first; the database file itself is created by sqlite3_open.
    std::filesystem::create_directories(temp_dir() + "db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    // uid is UNIQUE, so rows that repeat a UID make the whole exec fail.
    std::string sql = "CREATE TABLE CERT_TABLE (family TEXT NOT NULL, uid TEXT NOT NULL UNIQUE, user TEXT NOT NULL, "
                      "cert TEXT NOT NULL);";
    // Every statement goes into one text, so a single sqlite3_exec creates the table and inserts
    // each row. With no rows, only the table is made.
    for (const auto& row : rows) sql += "INSERT INTO CERT_TABLE VALUES ('" + row[0] + "','" + row[1] + "','" +
                                        row[2] + "','" + row[3] + "');";
    // EXPECT rather than ASSERT, so the handle is still closed when the exec fails.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  std::string database;
  std::vector<std::string> settings;
};

TEST_F(VelmarCcertDbCli, AMissingDatabaseIsRefusedAndNotMade) {
  const std::string missing = "the certificate database \"" + database + "\" does not exist";
  // list and read each refuse with exit 1 and leave no db folder. The third case runs read again
  // to show that it does not make its output file either.
  expect_refusals("ccert-db", settings,
                  {
                      {{"list"}, 1, missing, temp_dir() + "db"},
                      {{"read", kUid, "-o", temp_dir() + "out.ccert"}, 1, missing, temp_dir() + "db"},
                      {{"read", kUid, "-o", temp_dir() + "out.ccert"}, 1, missing, temp_dir() + "out.ccert"},
                  });
}

TEST_F(VelmarCcertDbCli, DatabasesThatCannotBeReadAreNamed) {
  struct form {
    std::string name;
    std::function<void()> make;
    std::string reason;
  };
  const std::string quoted = "\"" + database + "\"";
  // Four shapes at the database path that cannot be used: bytes that are not SQLite, a short text,
  // a folder and a FIFO. list, read and add must each name the path and the reason.
  const form forms[] = {
      {"random bytes", [&] { write_file("db/ccert.sqlite", std::string(8192, '\x5A')); },
       "cannot read the certificate database " + quoted + ": file is not a database"},
      {"text", [&] { write_file("db/ccert.sqlite", "family uid user\n"); },
       "cannot read the certificate database " + quoted + ": file is not a database"},
      {"directory", [&] { std::filesystem::create_directories(database); },
       "the certificate database " + quoted + " is a directory"},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(database.c_str(), 0600), 0); },
       "the certificate database " + quoted + " is not a regular file"},
  };
  // Made once, outside the db folder, because each pass of the loop deletes that folder.
  const std::string cert_file = file_of("eng.ccert", ccert_test::make(1, ccert_test::engineering_content(0x100, 1, 0x5C), pem));
  for (const auto& f : forms) {
    SCOPED_TRACE(f.name);
    // Each form starts from an empty db folder, so the folder or FIFO made in one pass does not
    // carry into the next.
    std::filesystem::remove_all(temp_dir() + "db");
    std::filesystem::create_directories(temp_dir() + "db");
    // An ASSERT inside the FIFO lambda returns only from the lambda when it fails; the refusals
    // below still run.
    f.make();
    expect_refusals("ccert-db", settings,
                    {{{"list"}, 1, f.reason},
                     {{"read", kUid, "-o", temp_dir() + "out.ccert"}, 1, f.reason},
                     {{"add", cert_file}, 1, f.reason}});
  }
  // Nobody was asked for a password: the database was refused first.
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "outbox"));
}

TEST_F(VelmarCcertDbCli, RefusalsOfTheCommandsInOneLine) {
  const std::string engineering =
      file_of("eng.ccert", ccert_test::make(1, ccert_test::engineering_content(0x100, 1, 0x5C), pem));
  // The same builder with flag 0x1 instead of 0x100. add refuses it as not an engineering ccert,
  // as its expected message says.
  const std::string rma = file_of("rma.ccert", ccert_test::make(1, ccert_test::engineering_content(0x1, 1, 0x5C), pem));
  Bytes content = ccert_test::engineering_content(0x100, 1, 0x5C);
  content[71] = 0x01;  // another UID than the stored one
  const std::string unstored = file_of("new.ccert", ccert_test::make(1, content, pem));
  const std::string stored = slurp(engineering);
  // The single stored row holds the engineering certificate as hex text from the library's
  // converter, under a UID other than kUid, so reading kUid finds nothing.
  make_database({{"BRASKEL", "A1A2A3A4A5A6A7A8", "first.last",
                  ZUL_COMMON::convert_byte_array_to_standard_hex_string(
                      reinterpret_cast<const uint8_t*>(stored.data()), static_cast<uint32_t>(stored.size()), true,
                      false)}});
  // Every case below must leave the database file byte for byte as it is now, including the add
  // and delete runs that reach the prompt.
  const std::string before = slurp(database);
  expect_refusals(
      "ccert-db", settings,
      {
          {{"add", temp_dir() + "none.ccert"}, 2, "compact certificate \"" + temp_dir() + "none.ccert\" does not exist"},
          {{"add", folder("dir.ccert")}, 2, "is a directory"},
          {{"add", fifo("fifo.ccert")}, 2, "is not a regular file"},
          {{"add", huge("huge.ccert")}, 2, "has 5368709120 bytes, more than the 4095 a compact certificate may have"},
          {{"add", file_of("small.ccert", Bytes(8, 0))}, 1,
           "has 8 bytes, but a compact certificate has 536 to 4095"},
          {{"add", file_of("eng.cert", Bytes(8, 0))}, 2, "must end in .ccert"},
          {{"add", rma}, 1, "The certificate flag is 0x00000001, which is not an engineering ccert"},
          // standard input ends at the prompt
          {{"add", unstored}, 1, "No mail user name was given: the input ended", "", false},
          {{"read", "0102"}, 2, "\"0102\" is not a UID of 16 hexadecimal digits"},
          {{"read", kUid, "-o", temp_dir() + "out.ccert"}, 1, "Cert not found", "", false},
          // A read that would write nowhere is not a silent success.
          {{"read", kUid}, 2, "read needs -o FILE (or -o - for standard output)"},
          {{"read", kUid, "-o", ""}, 2, "-o needs a file name, got an empty text"},
          {{"read", kUid, "-o", temp_dir() + "no/out.ccert"}, 2,
           "the folder of the output \"" + temp_dir() + "no/out.ccert\" does not exist", temp_dir() + "no"},
          {{"read", kUid, "-o", folder("out.d")}, 2, "the output \"" + temp_dir() + "out.d\" is a directory"},
          {{"read", kUid, "-o"}, 2, "-o needs a file name"},
          {{"read", "A1A2A3A4A5A6A7A8", "-o", database}, 1,
           "The certificate output " + database + " is the certificate database " + database + " itself"},
          {{"delete", "A1A2A3A4A5A6A7A8"}, 1, "No mail user name was given: the input ended", "", false},
          {{"list", "extra"}, 2, "list takes no operand"},
      });
  EXPECT_EQ(slurp(database), before);
  const std::string output = temp_dir() + "back.ccert";
  std::vector<std::string> read = settings;
  // The UID is given in lower case, yet it finds the row stored in upper case.
  read.insert(read.end(), {"read", "a1a2a3a4a5a6a7a8", "-o", output});
  const run_result back = run(read, environment);
  EXPECT_EQ(back.code, 0) << back.err;
  // The bytes read back equal the stored certificate, so the hex text in the table turns back into
  // the same file.
  EXPECT_EQ(slurp(output), stored);

  // The lines above that the library printed carry no prefix of ours; the
  // prompt goes to standard error, standard output stays empty.
  const run_result r = run(
      [&] {
        std::vector<std::string> args = settings;
        args.insert(args.end(), {"add", unstored});
        return args;
      }(),
      environment);
  // The prompt is split into prefix and part, because has_line needs the line to start with "Enter
  // your ".
  EXPECT_TRUE(has_line(r.err, "Enter your ", "email user name")) << r.err;
  EXPECT_TRUE(has_line(r.err, "Error: ", "No mail user name was given: the input ended")) << r.err;
  // The prompt and the error both go to standard error; nothing reaches standard output.
  EXPECT_EQ(r.out, "");
}

// "-o -" is standard output, with the data alone on it, or a usage error
// where only a file will do (a secret, the copy kept before a delete, an
// image the library writes only to a file); never a file named "-".
TEST_F(VelmarCcertDbCli, ADashOutputIsStandardOutputOrAUsageError) {
  using velmar_cli_test::sample;
  // make with -o - writes the certificate bytes to standard output and its closing summary to
  // standard error.
  run_result r = run({"ccert", "make", "--content", file_of("content.bin", Bytes(64, 0)), "--zky",
                      sample("keys/TEST_ONLY_key_chain.zky"), "--pem", sample("keys/TEST_ONLY_signing_key.pem"), "-o",
                      "-"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The byte count in the summary must equal the number of bytes standard output received.
  EXPECT_EQ(velmar_cli_test::last_line(r.err),
            "velmar ccert: wrote standard output (" + std::to_string(r.out.size()) + " bytes)");
  // The captured output, written to a file, must verify. That shows nothing but the certificate
  // was written to standard output.
  const run_result verified = run({"ccert", "verify", write_file("made.ccert", r.out)});
  EXPECT_EQ(verified.code, 0) << verified.out << verified.err;

  const std::string stored = slurp(
      file_of("eng.ccert", ccert_test::make(1, ccert_test::engineering_content(0x100, 1, 0x5C), pem)));
  make_database({{"BRASKEL", "A1A2A3A4A5A6A7A8", "first.last",
                  ZUL_COMMON::convert_byte_array_to_standard_hex_string(
                      reinterpret_cast<const uint8_t*>(stored.data()), static_cast<uint32_t>(stored.size()), true,
                      false)}});
  std::vector<std::string> read = settings;
  read.insert(read.end(), {"read", "A1A2A3A4A5A6A7A8", "-o", "-"});
  r = run(read, environment);
  EXPECT_EQ(r.code, 0) << r.err;
  // Exactly the stored bytes, with no summary line among them.
  EXPECT_TRUE(r.out == stored);

  // delete, cert and fuse-info each refuse -o - with exit 2. not_made "-" is a relative path, so
  // it checks that no file named "-" was made in the current folder.
  expect_refusals("ccert-db", settings,
                  {{{"delete", "A1A2A3A4A5A6A7A8", "-o", "-"}, 2,
                    "delete takes no -o -: the certificate is kept in a file before it is deleted", "-"}});
  expect_refusals("cert", {"cert"},
                  {{{"-o", "-", "--uid", kUid, "--flag", "1", "--device-id", kDeviceId}, 2,
                    "-o - is not taken: the CERT image is written only to a file", "-"}});
  expect_refusals("fuse-info", {"fuse-info"},
                  {{{"--password-file", sample("keys/TEST_ONLY_encryption_key.password"), "-o", "-",
                     sample("keys/TEST_ONLY_encryption_key.zek")},
                    2,
                    "-o - is not taken: the root key is a secret, written only to a new file of mode 0600",
                    "-"}});
  // Also none in the temporary folder, the other place a file named "-" could have appeared.
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "-"));
}

TEST_F(VelmarCcertDbCli, AnEmptyListSaysSo) {
  // First the empty table, which must give the one line saying so.
  make_database({});
  std::vector<std::string> args = settings;
  args.push_back("list");
  run_result r = run(args, environment);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "velmar ccert-db: the database holds no certificate\n");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  // A row added straight through SQLite, with "00" as its certificate text; list still succeeds
  // and shows the row.
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO CERT_TABLE VALUES ('BRASKEL','00000000000000A1','first.last','00');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  r = run(args, environment);
  EXPECT_EQ(r.code, 0) << r.err;
  // The columns are padded to fixed widths, which the expected text pins down.
  EXPECT_NE(r.out.find(" BRASKEL      | 00000000000000A1    | first.last"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("holds no certificate"), std::string::npos);
}

// A writer that died in the middle of a transaction left its journal: the
// next list rolls it back and shows the certificates stored before.
TEST_F(VelmarCcertDbCli, TheNextListRollsBackAJournalLeftByAWriterThatDied) {
  // Two rows, committed before the journal is left behind.
  make_database({{"BRASKEL", "00000000000000A1", "first.last", "00"}, {"HERONDALE", "00000000000000A2", "x", "00"}});
  // An empty text from leave is taken as success; anything else is shown as the reason the test
  // stops.
  ASSERT_EQ(hot_journal::leave(database), "");
  std::vector<std::string> args = settings;
  args.push_back("list");
  const run_result r = run(args, environment);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(" BRASKEL      | 00000000000000A1    | first.last"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" HERONDALE    | 00000000000000A2    | x"), std::string::npos) << r.out;
  // No "dead.writer" appears: only the two rows committed before are listed.
  EXPECT_EQ(r.out.find("dead.writer"), std::string::npos) << r.out;
  // The journal file is gone after list, so the rollback was carried out and not just read past.
  EXPECT_FALSE(std::filesystem::exists(hot_journal::journal_of(database)));
}

}  // namespace
