// Every command against the same bad inputs and outputs: an input that is a
// FIFO, a folder, missing or far past its bound is refused with exit 2 before
// any work (a FIFO never hangs the program); an output that is an input under
// another spelling, a symbolic link or a hard link is refused with exit 1
// and the input stays as it was; an output that is a FIFO or a folder, or
// one in a folder that cannot be written, is refused with exit 2. Each refusal names the file, and nothing
// is written. "-" as an output is standard output or a usage error, never a
// file; an empty output name or one longer than its folder takes is a usage
// error; an installation that is missing or incomplete or whose settings
// file cannot be used ends every command first.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ccert_test_support.h"
#include "velmar_cli_test_support.h"

namespace {

using velmar_cli_test::run_result;
using velmar_cli_test::slurp;
using args_of = std::function<std::vector<std::string>(const std::string& input, const std::string& output)>;

// One command: the extension its input needs, a sound input of that kind,
// the extension of its output ("" when it writes none) and its arguments.
struct command_case {
  std::string name;
  std::string input_extension;
  std::string sound_input;
  std::string output_extension;
  args_of args;
};

class VelmarCliBadInput : public velmar_cli_test::VelmarCliTest {
 protected:
  void SetUp() override {
    VelmarCliTest::SetUp();
    const std::string keys = velmar_cli_test::sample("keys/");
    zek = copy(keys + "TEST_ONLY_encryption_key.zek", "key.zek");
    password = copy(keys + "TEST_ONLY_encryption_key.password", "key.password");
    pem = temp_dir() + "key.pem";
    ccert_test::write_pem_key(pem);
    const std::string rbf = copy(sample_rbf("bk4.sof"), "sound.rbf");
    const std::string sof = copy(velmar_cli_test::sample("bk4.sof"), "sound.sof");
    const std::string content = write_file("sound.bin", std::string(16, '\3'));
    const std::string ccert = write_file("sound.ccert", std::string(536, '\0'));
    const std::string zky = copy(keys + "TEST_ONLY_key_chain.zky", "sound.zky");
    const std::string uid = "0102030405060708";
    commands = {
        {"create", ".sof", sof, ".rbf", [](auto in, auto out) { return std::vector<std::string>{"create", in, "-o", out}; }},
        {"embed", ".sof", sof, ".sof", [](auto in, auto out) { return std::vector<std::string>{"embed", in, out}; }},
        {"analyse", ".rbf", rbf, "", [](auto in, auto) { return std::vector<std::string>{"analyse", in}; }},
        {"check", ".rbf", rbf, "", [](auto in, auto) { return std::vector<std::string>{"check", in}; }},
        {"dump", ".rbf", rbf, ".dat", [](auto in, auto out) { return std::vector<std::string>{"dump", in, "-o", out}; }},
        {"repair", ".rbf", rbf, ".rbf",
         [](auto in, auto out) { return std::vector<std::string>{"repair", in, "-o", out}; }},
        {"encrypt", ".rbf", rbf, ".rbf",
         [this](auto in, auto out) {
           return std::vector<std::string>{"encrypt", in, "-o", out, "--key", zek, "--password-file", password};
         }},
        {"decrypt", ".rbf", rbf, ".rbf",
         [](auto in, auto out) { return std::vector<std::string>{"decrypt", in, "-o", out}; }},
        {"fuse-info", ".zek", zek, ".txt",
         [this](auto in, auto out) {
           return std::vector<std::string>{"fuse-info", in, "-o", out, "--password-file", password};
         }},
        {"fuse-info", ".zky", zky, "", [](auto in, auto) { return std::vector<std::string>{"fuse-info", in}; }},
        {"ccert", ".bin", content, ".ccert",
         [this](auto in, auto out) {
           return std::vector<std::string>{"ccert", "make", "--content", in, "--zky", ccert_test::chain_of(pem),
                                           "--pem", pem, "-o", out};
         }},
        {"ccert", ".ccert", ccert, "", [](auto in, auto) { return std::vector<std::string>{"ccert", "verify", in}; }},
        {"ccert-db", ".ccert", ccert, "",
         [](auto in, auto) { return std::vector<std::string>{"ccert-db", "add", in}; }},
        // Commands whose only file is their output.
        {"cert", "", "", ".cert",
         [uid](auto, auto out) {
           return std::vector<std::string>{"cert", "-o", out, "--uid", uid, "--flag", "1", "--device-id",
                                           std::string(64, 'A')};
         }},
        {"ccert-db", "", "", ".ccert",
         [uid](auto, auto out) { return std::vector<std::string>{"ccert-db", "read", uid, "-o", out}; }},
    };
  }
  std::string copy(const std::string& from, const std::string& name) const {
    const std::string to = temp_dir() + name;
    std::filesystem::copy_file(from, to);
    return to;
  }
  // Runs one case; the refusal is `code` with one line that names `file`.
  void expect_refused(const command_case& c, const std::vector<std::string>& args, int code, const std::string& file,
                      const std::string& not_made, bool by_modes = false) const {
    std::string shown;
    for (const auto& a : args) shown += " " + a;
    SCOPED_TRACE(shown);
    const run_result r = by_modes ? run_by_modes(args) : run(args);
    EXPECT_EQ(r.code, code) << r.err;
    EXPECT_NE(r.err.find("velmar " + c.name + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"" + file + "\""), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("File: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    if (!not_made.empty()) {
      EXPECT_FALSE(std::filesystem::exists(not_made)) << not_made;
    }
  }
  // The program as a process that folders' modes bind. Root writes into any
  // folder, so its runs go through setpriv without CAP_DAC_OVERRIDE, still as
  // root: they reach the build tree and the inputs wherever the checkout
  // lives (CAP_DAC_READ_SEARCH stays, for reads and searches).
  static run_result without_override(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--inh-caps=-dac_override", "--bounding-set=-dac_override", program};
    all.insert(all.end(), args.begin(), args.end());
    program_runner::options how;
    how.new_session = true;
    how.environment = {"VELMAR_HOME=" VELMAR_SOURCE_DATA_DIR};
    return program_runner::run("/usr/bin/setpriv", all, how);
  }
  run_result run_by_modes(const std::vector<std::string>& args) const {
    return m_bypasses_modes ? without_override(VELMAR_PROGRAM, args) : run(args);
  }
  bool m_bypasses_modes = false;
  std::vector<command_case> commands;
  std::string zek, password, pem;
};

TEST_F(VelmarCliBadInput, AnInputThatIsNoRegularFileWithinItsBoundIsRefusedFirst) {
  int n = 0;
  for (const command_case& c : commands) {
    if (c.input_extension.empty()) continue;
    const std::string out = c.output_extension.empty() ? "" : temp_dir() + "out" + std::to_string(n) + c.output_extension;
    const std::string stem = temp_dir() + "bad" + std::to_string(n++);
    for (const std::string& input : {fifo("fifo" + std::to_string(n) + c.input_extension),
                                     folder("folder" + std::to_string(n) + c.input_extension),
                                     stem + "missing" + c.input_extension,
                                     sparse("huge" + std::to_string(n) + c.input_extension)}) {
      expect_refused(c, c.args(input, out), 2, input, out);
    }
  }
}

TEST_F(VelmarCliBadInput, AnOutputThatIsAnInputIsRefusedAndTheInputKept) {
  int n = 0;
  for (const command_case& c : commands) {
    if (c.input_extension.empty() || c.output_extension.empty()) continue;
    // A copy of its own for each command, so that every refusal is seen to keep it.
    const std::string input = copy(c.sound_input, "in" + std::to_string(n) + c.input_extension);
    const std::string name = std::filesystem::path(input).filename().string();
    const std::string before = slurp(input);
    const std::string symbolic = temp_dir() + "symbolic" + std::to_string(n) + c.output_extension;
    const std::string hard = temp_dir() + "hard" + std::to_string(n++) + c.output_extension;
    std::filesystem::create_symlink(input, symbolic);
    std::filesystem::create_hard_link(input, hard);
    std::vector<std::string> outputs = {symbolic, hard};
    // The same path and another spelling of it, where the output may have the input's extension.
    if (c.output_extension == c.input_extension) outputs.insert(outputs.end(), {input, temp_dir() + "./" + name});
    for (const std::string& out : outputs) {
      expect_refused(c, c.args(input, out), 1, out, "");
      EXPECT_EQ(slurp(input), before) << c.name;
    }
  }
}

TEST_F(VelmarCliBadInput, AnOutputThatIsNoRegularFileIsRefusedFirst) {
  int n = 0;
  for (const command_case& c : commands) {
    if (c.output_extension.empty()) continue;
    const std::string name = "out" + std::to_string(n++) + c.output_extension;
    // A FIFO would hang a writer that opened it; a folder cannot be replaced.
    for (const std::string& out : {fifo("fifo_" + name), folder("folder_" + name)}) {
      expect_refused(c, c.args(c.sound_input, out), 2, out, "");
    }
  }
}

TEST_F(VelmarCliBadInput, AnOutputFolderThatCannotBeWrittenIsRefusedFirst) {
  const std::string locked = folder("locked");
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  // Whoever may write there all the same (root) runs the program without that power.
  m_bypasses_modes = ::access(locked.c_str(), W_OK) == 0;
  if (m_bypasses_modes) {
    const run_result probe = without_override("/bin/true", {});
    if (probe.code != 0) {
      GTEST_SKIP() << "this process writes into a folder of mode 0555, and setpriv cannot run a program without "
                      "that power: " << probe.err;
    }
  }
  int n = 0;
  for (const command_case& c : commands) {
    if (c.output_extension.empty()) continue;
    const std::string out = locked + "/out" + std::to_string(n++) + c.output_extension;
    expect_refused(c, c.args(c.sound_input, out), 2, out, out, true);
  }
  EXPECT_TRUE(std::filesystem::is_empty(locked));
}

// "-" as the output is standard output (the data alone on it, exit 0) or a
// usage error; no command writes a file named "-".
TEST_F(VelmarCliBadInput, ADashOutputIsStandardOutputOrAUsageError) {
  for (const command_case& c : commands) {
    if (c.output_extension.empty()) continue;
    const std::vector<std::string> args = c.args(c.sound_input, "-");
    SCOPED_TRACE(c.name + " " + args[1]);
    const run_result r = run(args);
    if (r.code == 0) {
      EXPECT_NE(r.out, "");
      EXPECT_EQ(r.out.find("velmar "), std::string::npos) << "no summary line among the data";
    } else {
      // Here ccert-db read finds no database and decrypt a plain bitstream:
      // refused for that, before any output.
      EXPECT_EQ(r.code, c.name == "ccert-db" || c.name == "decrypt" ? 1 : 2) << r.err;
      EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(temp_dir() + "-"));
  }
}

// An output name that is empty, or longer than its folder can hold, or a
// path too long once the output's temporary name (22 bytes more) stands in
// it, is a usage error before any work: no default output beside the input,
// no run that fails only at its rename (and no key file advanced by then).
// The longest name a folder holds is written, and so is the longest path
// whose temporary name still fits.
TEST_F(VelmarCliBadInput, AnOutputNameTheFolderCannotHoldIsRefusedFirst) {
  const std::string default_output = temp_dir() + "sound.rbf";  // create's default for sound.sof
  const std::string before = slurp(default_output);
  const std::string key_before = slurp(zek);
  // A folder deep enough that a name of 100 to 200 bytes makes a path of 4089
  // (and one of 84 to 184 bytes a path of 4073).
  std::string deep = temp_dir() + "deep";
  while (deep.size() + 1 + 100 + 1 + 100 <= 4089) deep += "/" + std::string(100, 'd');
  std::filesystem::create_directories(deep);
  const auto deep_output = [&deep](size_t length, const std::string& extension) {
    return deep + "/" + std::string(length - deep.size() - 1 - extension.size(), 'o') + extension;
  };
  for (const command_case& c : commands) {
    if (c.output_extension.empty()) continue;
    const std::string name = std::string(256 - c.output_extension.size(), 'n') + c.output_extension;
    const std::vector<std::string> too_long = c.args(c.sound_input, temp_dir() + name);
    SCOPED_TRACE(c.name + " " + too_long[1]);
    run_result r = run(too_long);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.err, "velmar " + c.name + ": the output name \"" + name +
                         "\" has 256 bytes, more than the 255 a name in its folder may have\n");
    EXPECT_EQ(r.out, "");
    r = run(c.args(c.sound_input, ""));
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.rfind("velmar " + c.name + ": ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    // 4074 bytes is the shortest refused: its temporary would have 4096.
    for (const size_t length : {size_t{4089}, size_t{4074}}) {
      const std::string output = deep_output(length, c.output_extension);
      r = run(c.args(c.sound_input, output));
      EXPECT_EQ(r.code, 2) << r.err;
      EXPECT_EQ(r.err, "velmar " + c.name + ": the output path has " + std::to_string(length) +
                           " bytes; the file written beside it first would have " + std::to_string(length + 22) +
                           ", more than the 4095 a path may have\n");
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(std::filesystem::exists(output));
    }
  }
  EXPECT_TRUE(slurp(default_output) == before);
  EXPECT_TRUE(slurp(zek) == key_before);
  EXPECT_TRUE(std::filesystem::is_empty(deep));
  for (const command_case& c : commands) {
    if (c.output_extension.empty()) continue;
    // The longest name, and the longest path (its temporary has 4095 bytes).
    const std::string longest_name =
        temp_dir() + std::string(255 - c.output_extension.size(), 'w') + c.output_extension;
    for (const std::string& longest : {longest_name, deep_output(4073, c.output_extension)}) {
      std::filesystem::remove(longest);
      const run_result r = run(c.args(c.sound_input, longest));
      SCOPED_TRACE(c.name + " " + longest);
      // Some refuse what this input holds (a sound bitstream needs no repair,
      // nor a plain one decrypting, and ccert-db read finds no database); none
      // for the name.
      EXPECT_EQ(r.err.find(" may have"), std::string::npos) << r.err;
      if (r.code == 0 || c.name == "create") {
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(std::filesystem::exists(longest));
      }
    }
  }
}

// An installation that is not there (VELMAR_HOME naming a missing or an
// empty folder, or one with settings but no device database) ends every
// command before any work, in one line naming it, with no source file of
// the program in it.
TEST_F(VelmarCliBadInput, AMissingInstallationIsRefusedFirst) {
  std::filesystem::create_directories(temp_dir() + "empty");
  write_file("no_devdb/velmar.ini", slurp(VELMAR_SOURCE_DATA_DIR "/velmar.ini"));
  const struct {
    std::string home;
    std::string reason;
  } installations[] = {
      {temp_dir() + "missing", "does not exist or is not a folder"},
      {temp_dir() + "empty", "holds no velmar.ini: it is not an installation"},
      {temp_dir() + "no_devdb", "holds no device database folder devdb: it is not a whole installation"},
  };
  int n = 0;
  for (const auto& installation : installations) {
    for (const command_case& c : commands) {
      const std::string out =
          c.output_extension.empty() ? "" : temp_dir() + "out" + std::to_string(n++) + c.output_extension;
      const std::vector<std::string> args = c.args(c.sound_input, out);
      SCOPED_TRACE(installation.home + ": " + c.name + " " + args[1]);
      const run_result r = run(args, {"VELMAR_HOME=" + installation.home});
      EXPECT_EQ(r.code, 2) << r.err;
      EXPECT_EQ(r.err, "velmar " + c.name + ": The installation folder " + installation.home + " (VELMAR_HOME) " +
                           installation.reason + "\n");
      EXPECT_EQ(r.out, "");
      if (!out.empty()) {
        EXPECT_FALSE(std::filesystem::exists(out));
      }
    }
  }
}

// An installation settings file that cannot be used (here 3 GB) ends every
// command before any work, in one line naming it, without being read.
TEST_F(VelmarCliBadInput, ASettingsFileThatCannotBeUsedIsRefusedFirst) {
  std::filesystem::create_directories(temp_dir() + "home");
  const std::string settings = awkward_files::sparse(temp_dir() + "home/velmar.ini", uint64_t{3} << 30);
  int n = 0;
  for (const command_case& c : commands) {
    const std::string out = c.output_extension.empty() ? "" : temp_dir() + "out" + std::to_string(n++) + c.output_extension;
    const std::vector<std::string> args = c.args(c.sound_input, out);
    SCOPED_TRACE(c.name + " " + args[1]);
    const run_result r = run(args, {"VELMAR_HOME=" + temp_dir() + "home"});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.err, "velmar " + c.name + ": Settings file " + settings +
                         " has 3221225472 bytes, more than the 1048576 a settings file may have\n");
    EXPECT_EQ(r.out, "");
    if (!out.empty()) {
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

}  // namespace
