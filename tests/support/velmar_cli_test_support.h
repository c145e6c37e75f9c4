// velmar_cli_test_support: the fixture of the stand-alone program's table
// tests: runs the program (or a shell line around it) with the bundled
// installation, no terminal, stdin from /dev/null and its temporary folder
// as the current one, and makes the bundled
// samples' bitstreams and the awkward inputs (a folder, a FIFO, a sparse
// 5 GB file) the refusal tables need. The test target defines
// VELMAR_PROGRAM and VELMAR_SOURCE_DATA_DIR.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "awkward_files_test_support.h"
#include "program_runner_test_support.h"
#include "velmar_test_support.h"

namespace velmar_cli_test {

using run_result = program_runner::outcome;

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The last line of a text (its final line feed dropped).
inline std::string last_line(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const size_t at = text.rfind('\n');
  return at == std::string::npos ? text : text.substr(at + 1);
}

inline std::string sample(const std::string& name) { return std::string(VELMAR_SOURCE_DATA_DIR) + "/samples/" + name; }

class VelmarCliTest : public velmar_test::VelmarTest {
 protected:
  // The program with the arguments, the bundled installation, no terminal
  // (and the environment variables given).
  run_result run(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) const {
    program_runner::options how;
    how.new_session = true;
    how.working_directory = temp_dir();
    how.environment = {"VELMAR_HOME=" VELMAR_SOURCE_DATA_DIR};
    how.environment.insert(how.environment.end(), environment.begin(), environment.end());
    return program_runner::run(VELMAR_PROGRAM, args, how);
  }
  // A shell line in which $VELMAR names the program (pipes, limits).
  run_result shell(const std::string& line) const {
    program_runner::options how;
    how.new_session = true;
    how.working_directory = temp_dir();
    how.environment = {"VELMAR_HOME=" VELMAR_SOURCE_DATA_DIR, "VELMAR=" VELMAR_PROGRAM};
    return program_runner::run("/bin/sh", {"-c", line}, how);
  }

  // A folder, a FIFO and a sparse 5 GB file under temp_dir(), named `name`.
  std::string folder(const std::string& name) const { return awkward_files::folder(temp_dir() + name); }
  std::string fifo(const std::string& name) const { return awkward_files::fifo(temp_dir() + name); }
  std::string sparse(const std::string& name) const {
    return awkward_files::sparse(temp_dir() + name, awkward_files::kHuge);
  }

  // The bitstream of a bundled sample image, made by the program once per
  // test under a folder of its own.
  std::string sample_rbf(const std::string& image, const std::string& condition = "") {
    auto found = m_rbfs.find(image);
    if (found != m_rbfs.end()) return found->second;
    const std::string out = temp_dir() + "samples/" + image + ".rbf";
    std::filesystem::create_directories(temp_dir() + "samples");
    std::vector<std::string> args = {"-q", "create", sample(image), "-o", out};
    if (!condition.empty()) args.insert(args.end(), {"--condition", condition});
    const run_result r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    m_rbfs[image] = out;
    return out;
  }

 private:
  std::map<std::string, std::string> m_rbfs;
};

}  // namespace velmar_cli_test
