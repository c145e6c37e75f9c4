// velmar fuse-info, each case one run of the program on files built here:
// the fuse text of a key chain, the root key of an encryption-key file going
// only to a new private file (never seen through a descriptor opened on the
// old output), and every bad input ending in one readable line with exit 1
// (a refused file or key) or 2 (usage), never an internal error. The program
// runs in a new session, so it has no terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "awkward_files_test_support.h"
#include "program_runner_test_support.h"
#include "signing_test_keys.h"
#include "velmar_test_support.h"
#include "zek_test_file.h"

namespace {

using Bytes = std::vector<uint8_t>;
using run_result = program_runner::outcome;

// Fixture for the fuse-info runs: each test builds its inputs in the fixture's temporary folder,
// and run() gives back the exit code and both output streams of one run.
class VelmarCliFuseInfo : public velmar_test::VelmarTest {
 protected:
  // Runs the program with the arguments, with the bundled installation and
  // few PBKDF2 iterations, stdin from /dev/null and no controlling terminal.
  run_result run(std::vector<std::string> args) const {
    // The inserted words go in front of the caller's arguments, so the global --set comes before
    // the command name; run({zky}) becomes --set INI_INTEGER_2=…, fuse-info, zky.
    args.insert(args.begin(), {"--set", "INI_INTEGER_2=" + std::to_string(zek_test::kIterations), "fuse-info"});
    program_runner::options how;
    // Without a terminal, the row that gives no --password-file gets its error line instead of
    // waiting at a password prompt.
    how.new_session = true;
    how.environment = {"VELMAR_HOME=" VELMAR_SOURCE_DATA_DIR};
    return program_runner::run(VELMAR_PROGRAM, args, how);
  }
  // Writes the bytes unchanged under `name` and returns the path that write_file gives back, which
  // the runs then use as an argument.
  std::string file_of(const std::string& name, const Bytes& bytes) const {
    return write_file(name, std::string(bytes.begin(), bytes.end()));
  }
  // Upper-case hex, high nibble first, two characters per byte: a byte 0x3A gives "3A". The
  // root-key file is compared against this form followed by a newline.
  static std::string hex_of(const Bytes& key) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t b : key) {
      hex += kDigits[b >> 4];
      hex += kDigits[b & 0xF];
    }
    return hex;
  }
};

// One good .zky run, then two usage errors: -o is refused for a .zky, and a name ending in neither
// .zky nor .zek is refused.
TEST_F(VelmarCliFuseInfo, FuseTextOfAKeyChain) {
  const signing_test::test_key root(NID_secp384r1);
  const std::string zky = file_of("root.zky", signing_test::single_root_entry(root));
  run_result r = run({zky});
  EXPECT_EQ(r.code, 0) << r.err;
  // Takes only the last line of stdout: rfind starts before the final newline, so it finds the
  // newline that ends the line before. If there is none, npos + 1 wraps to 0 and the whole output
  // is compared.
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1),
            signing_test::fuse_text(signing_test::digest(root.xy(), 48)) + "\n");
  EXPECT_EQ(run({zky, "-o", temp_dir() + "x.txt"}).code, 2);
  // The eight zero bytes are never looked at; the .key ending alone makes this a usage error (exit
  // 2).
  r = run({file_of("root.key", Bytes(8, 0))});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("must end in .zky or .zek"), std::string::npos) << r.err;
}

TEST_F(VelmarCliFuseInfo, RootKeyGoesOnlyToANewPrivateFileThatNoEarlierReaderSees) {
  const zek_test::ZekFile shape;
  const std::string zek = file_of("k.zek", shape.build());
  // Only the first line of a password file counts as the password, so the trailing newline is not
  // part of it.
  const std::string password = write_file("password.txt", zek_test::kPassword + "\n");
  const std::string hex = hex_of(shape.root_key);
  // An output that exists, world-readable, and that another process holds
  // open: the key goes to a new file that replaces it, so that process
  // reads the old text only.
  const std::string output = write_file("root.txt", "old");
  // A 0644 output makes the 0600 check below prove a new file was created rather than the old one
  // being re-permissioned.
  ASSERT_EQ(chmod(output.c_str(), 0644), 0);
  const int earlier = ::open(output.c_str(), O_RDONLY);
  ASSERT_GE(earlier, 0);
  run_result r = run({"--password-file", password, "-o", output, zek});
  char seen[256] = {};
  // The read goes through the descriptor opened before the run. If the program had truncated and
  // rewritten the same file, this would see the hex key; a replacing file leaves the old inode
  // holding "old".
  const ssize_t n = ::pread(earlier, seen, sizeof(seen), 0);
  ::close(earlier);
  EXPECT_EQ(r.code, 0) << r.err;
  // pread returns -1 on failure; that is turned into an empty string so the comparison fails
  // cleanly.
  EXPECT_EQ(std::string(seen, n > 0 ? static_cast<size_t>(n) : 0), "old");
  EXPECT_EQ(awkward_files::contents(output), hex + "\n");
  struct stat st {};
  ASSERT_EQ(stat(output.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(r.out.find(hex), std::string::npos);
  EXPECT_EQ(r.err.find(hex), std::string::npos);
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp_dir()), std::filesystem::directory_iterator()), 3);
}

TEST_F(VelmarCliFuseInfo, EveryBadInputEndsInOneReadableLine) {
  zek_test::ZekFile challenged;
  // A 176-byte .zek, one of the two sizes the messages allow (144 or 176); the wrong-password row
  // expects its challenge to be checked.
  challenged.size = 176;
  const std::string zek = file_of("k.zek", challenged.build());
  zek_test::ZekFile damaged_shape;
  // Every other field stays as built, so only the magic-number message can come out.
  damaged_shape.magic = 0x12345678;
  const std::string damaged = file_of("damaged.zek", damaged_shape.build());
  const std::string short_zek = file_of("short.zek", Bytes(100, 0));
  const std::string zek_fifo = awkward_files::fifo(temp_dir() + "pipe.zek");
  const std::string zek_folder = awkward_files::folder(temp_dir() + "folder.zek");
  // Sparse, so the huge size in the expected text costs no disk space.
  const std::string zek_huge = awkward_files::sparse(temp_dir() + "huge.zek", awkward_files::kHuge);
  const std::string zky_fifo = awkward_files::fifo(temp_dir() + "pipe.zky");
  const std::string zky_huge = awkward_files::sparse(temp_dir() + "huge.zky", awkward_files::kHuge);
  const std::string zky_junk = file_of("junk.zky", Bytes(100, 0));

  const std::string password = write_file("password.txt", zek_test::kPassword + "\n");
  const std::string wrong = write_file("wrong.txt", "not the password at all\n");
  const std::string short_password = write_file("short.txt", "abcde\n");
  const std::string empty_line = write_file("empty.txt", "\nsecond line\n");
  const std::string long_password = write_file("long.txt", std::string(2048, 'p'));
  const std::string password_fifo = awkward_files::fifo(temp_dir() + "pipe.txt");
  const std::string password_folder = awkward_files::folder(temp_dir() + "passwords");

  const std::string out = temp_dir() + "out.txt";
  // The symbolic link and the hard link both reach the key file by another name. The row for each
  // expects the output to be recognised as the key file itself.
  ASSERT_EQ(::symlink(zek.c_str(), (temp_dir() + "link.zek").c_str()), 0);
  ASSERT_EQ(::link(zek.c_str(), (temp_dir() + "hard.zek").c_str()), 0);
  // link.txt points at out.txt, which never exists, so the link dangles. The program must refuse
  // it rather than create out.txt through it.
  ASSERT_EQ(::symlink(out.c_str(), (temp_dir() + "link.txt").c_str()), 0);
  // Kept so that the end of the test can show that no row, including those aiming -o at the key
  // file, changed it.
  const std::string key_before = awkward_files::contents(zek);

  const struct {
    std::vector<std::string> args;
    int code;
    std::string text;
  } rows[] = {
      // The key file.
      {{"--password-file", password, "-o", out, zek_fifo}, 2, ".zek file \"" + zek_fifo + "\" is not a regular file"},
      {{"--password-file", password, "-o", out, zek_folder}, 2, ".zek file \"" + zek_folder + "\" is a directory"},
      {{"--password-file", password, "-o", out, zek_huge}, 2,
       ".zek file \"" + zek_huge + "\" has 5368709120 bytes, more than the 176 a .zek file may have"},
      {{"--password-file", password, "-o", out, short_zek}, 1,
       ".zek file \"" + short_zek + "\" has 100 bytes; a .zek file has 144 or 176"},
      {{"--password-file", password, "-o", out, temp_dir() + "none.zek"}, 2,
       ".zek file \"" + temp_dir() + "none.zek\" does not exist"},
      {{"--password-file", password, "-o", out, damaged}, 1,
       "\"" + damaged + "\": AES entry magic number must be 0x367336E4, but found 0x12345678"},
      {{zky_fifo}, 2, ".zky file \"" + zky_fifo + "\" is not a regular file"},
      {{zky_huge}, 2, ".zky file \"" + zky_huge + "\" has 5368709120 bytes, more than the 3744 a .zky file may have"},
      {{zky_junk}, 1, "\"" + zky_junk + "\" holds no key chain that can be read"},
      // The password.
      {{"--password-file", wrong, "-o", out, zek}, 1,
       "the password does not open \"" + zek + "\" (its challenge does not match)"},
      {{"--password-file", short_password, "-o", out, zek}, 1,
       "\"" + zek + "\": ZEK password size must be at least 13 characters, but found 5 characters"},
      {{"--password-file", empty_line, "-o", out, zek}, 1,
       "password file \"" + empty_line + "\" holds no password on its first line"},
      {{"--password-file", long_password, "-o", out, zek}, 2,
       "password file \"" + long_password + "\" has 2048 bytes, more than the 1024 a password file may have"},
      {{"--password-file", password_fifo, "-o", out, zek}, 2,
       "password file \"" + password_fifo + "\" is not a regular file"},
      {{"--password-file", password_folder, "-o", out, zek}, 2,
       "password file \"" + password_folder + "\" is a directory"},
      {{"-o", out, zek}, 2, "no terminal to ask the password on; give --password-file FILE"},
      // The output.
      {{"--password-file", password, "-o", temp_dir() + "./k.zek", zek}, 1,
       "the output \"" + temp_dir() + "./k.zek\" is the key file \"" + zek + "\" (the same file); nothing was written"},
      {{"--password-file", password, "-o", temp_dir() + "link.zek", zek}, 1,
       "the output \"" + temp_dir() + "link.zek\" is the key file \"" + zek + "\" (the same file); nothing was written"},
      {{"--password-file", password, "-o", temp_dir() + "hard.zek", zek}, 1,
       "the output \"" + temp_dir() + "hard.zek\" is the key file \"" + zek + "\" (the same file); nothing was written"},
      {{"--password-file", password, "-o", password, zek}, 1,
       "the output \"" + password + "\" is the password file \"" + password + "\" (the same file); nothing was written"},
      {{"--password-file", password, "-o", temp_dir(), zek}, 2, "the output \"" + temp_dir() + "\" is a directory"},
      {{"--password-file", password, "-o", temp_dir() + "no/out.txt", zek}, 2,
       "the folder of the output \"" + temp_dir() + "no/out.txt\" does not exist"},
      {{"--password-file", password, "-o", temp_dir() + "link.txt", zek}, 1,
       "\"" + temp_dir() + "link.txt\" is a symbolic link; a private file is not written through one"},
      // Usage.
      {{"--password-file", password, zek}, 2, "a .zek needs -o FILE"},
      {{"--password", zek_test::kPassword, "-o", out, zek}, 2, "a password is never taken from the command line"},
      {{"--password-file"}, 2, "--password-file needs a file name"},
      {{zek, zek}, 2, "takes one key file; \"" + zek + "\" is one too many"},
  };
  // Each row runs on its own; SCOPED_TRACE names the expected text in any failure inside this
  // loop.
  for (const auto& row : rows) {
    const run_result r = run(row.args);
    SCOPED_TRACE(row.text);
    EXPECT_EQ(r.code, row.code) << r.err;
    // Beside the library's log, one line: "velmar fuse-info: " and the
    // reason (a usage error adds where the usage is shown).
    std::vector<std::string> lines;
    std::istringstream err(r.err);
    for (std::string l; std::getline(err, l);) {
      // rfind(…, 0) == 0 is a prefix test, so only lines that begin with "Info:" are dropped.
      if (l.rfind("Info:", 0) != 0) lines.push_back(l);
    }
    // Exactly one line must remain; an empty stderr or two error lines both fail here.
    ASSERT_EQ(lines.size(), 1u) << r.err;
    // Only a prefix match, because a usage error (exit 2) adds where the usage is shown.
    EXPECT_EQ(lines[0].rfind("velmar fuse-info: " + row.text, 0), 0u) << lines[0];
    if (row.code == 1) {
      // Refused files and keys (exit 1) must match the whole line.
      EXPECT_EQ(lines[0], "velmar fuse-info: " + row.text);
    }
    // Neither stream may hold the "File: " text, in any row.
    EXPECT_EQ(r.err.find("File: "), std::string::npos);
    EXPECT_EQ(r.out.find("File: "), std::string::npos) << r.out;
  }
  // No row, the dangling-link row included, may leave out.txt behind.
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(awkward_files::contents(zek), key_before);
}

}  // namespace
