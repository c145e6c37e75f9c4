// velmar_dump: "velmar dump", the annotated text dump (.dat) of a bitstream
// (to standard output with "-o -"), and "velmar repair", a copy of a bitstream whose broken digests are
// rebuilt: the analyser's file tool (analyze_file) behind the checks of the
// command line. Repair writes nothing for a sound bitstream and nothing that
// is still damaged afterwards, and answers with what it rebuilt.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar_commands.h"
#include "zul_common.h"

namespace velmar_tool {

// Help text for "velmar dump". The .dat rule and the block count it promises are kept by
// run_dump's extension check and the bytes/4096 in its summary line.
const char* const kDumpUsage =
    "Usage: velmar dump [options] BITSTREAM\n"
    "\n"
    "Writes the annotated text dump of a bitstream (.rbf, .cmf or .cert): every\n"
    "4 KB block as words with what they mean, the blocks numbered from 0 over the\n"
    "whole file. The output is replaced in one step.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE          the dump to write, ending in .dat, or - for standard\n"
    "                             output (default: the bitstream's path with .dat)\n"
    "  -q, -v, -vv                only errors / also Info lines / also detail\n"
    "  -h, --help                 print this help and exit\n"
    "\n"
    "Exit codes: 0 written; 1 the bitstream is damaged (the reason follows), the\n"
    "output is the input itself, or it could not be written; 2 a usage error or a\n"
    "file that cannot be used as named.\n";

// Help text for "velmar repair". The dump "beside it" is the path run_repair derives from -o, and
// the "sound bitstream" refusal comes from the integrity check made before analyze_file runs.
const char* const kRepairUsage =
    "Usage: velmar repair [options] BITSTREAM.rbf -o OUTPUT.rbf\n"
    "\n"
    "Writes a copy of an RBF whose main sections have their hash chains rebuilt\n"
    "where an action block no longer matches its digest, with their main and\n"
    "signature descriptors renewed, and the annotated dump of the copy beside it\n"
    "(OUTPUT.dat). Both files are replaced together: when either cannot be\n"
    "written, neither changes. Prints one line per section it rebuilt (with -q,\n"
    "nothing). A sound bitstream is not rewritten, and a copy that would still\n"
    "be damaged is not written.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE          the repaired RBF to write (.rbf)\n"
    "  -q, -v, -vv                only errors / also Info lines / also detail\n"
    "  -h, --help                 print this help and exit\n"
    "\n"
    "Exit codes: 0 repaired and written; 1 nothing written: the bitstream is sound,\n"
    "its defect cannot be repaired (the reason follows), the output is the input\n"
    "itself, or it could not be written; 2 a usage error or a file that cannot be\n"
    "used as named.\n";

namespace {

// Each subcommand's name with its help text, passed to the parser and to every exit helper below
// so that messages name the right command.
const command kDump{"dump", kDumpUsage};
const command kRepair{"repair", kRepairUsage};

// The family of the bitstream in `path`, read within its bound; nothing when
// found, else the exit code after the reason.
std::optional<int> family_of(const command& c, const std::string& path, std::vector<uint8_t>& bytes,
                             std::string& family) {
  // read_input enforces kMaxBitstreamSize and hands back its own exit code; bytes keeps the whole
  // file for the caller.
  if (auto code = read_input(c, path, kMaxBitstreamSize, "bitstream", bytes)) return code;
  std::string reason;
  // An empty family means the analyser recognised no bitstream, with reason saying why. That is a
  // refusal of the file, not a usage error.
  family = VELMAR_BITSTREAM_ANALYZER::find_bitstream_family(bytes.data(), bytes.size(), reason);
  if (family.empty()) return refuse(c, path + " is not a bitstream this program reads: " + reason);
  return std::nullopt;
}

// The analyser's own detail is printed only with -v.
bool quiet_analysis() { return get_log_level() < log_level::verbose; }

}  // namespace

// Cheap checks on names and extensions come first, then the files. The bitstream is read only
// after the output has passed check_output, so a refused output costs no read.
int run_dump(const std::vector<std::string>& args) {
  std::vector<std::string> inputs;
  std::string output;
  command_line line(kDump, args);
  line.path("-o, --output", "a file name", output).operands(1, 1, "one bitstream", inputs);
  if (auto code = line.parse()) return *code;
  const std::string& input = inputs.front();

  // The analyser opens the bitstream by its path, so there is no stream to read from.
  if (input == "-") return usage(kDump, "reads a bitstream file by its name, not standard input (-)");
  const uint32_t kind = ZUL_COMMON::match_extension(input, {".rbf", ".cmf", ".cert"});
  if (kind == 0) return usage(kDump, "bitstream \"" + input + "\" must end in .rbf, .cmf or .cert");
  // The default keeps the input's own extension to replace, e.g. design.cmf becomes design.dat.
  if (output.empty()) output = ZUL_COMMON::change_extension(input, ZUL_COMMON::get_extension(input), ".dat");
  const bool to_standard_output = output == "-";
  if (!to_standard_output && ZUL_COMMON::match_extension(output, {".dat"}) == 0) {
    return usage(kDump, "the dump \"" + output + "\" must end in .dat");
  }
  if (auto code = check_input(kDump, input, kMaxBitstreamSize, "bitstream")) return *code;
  // Listing the input makes check_output refuse a dump that would replace the bitstream it
  // describes.
  if (auto code = check_output(kDump, output, {{"input", input}}, output_kind::text)) return *code;

  std::vector<uint8_t> bytes;
  std::string family;
  // These bytes serve only the family lookup and the block count; the analyser reads the file
  // again by path.
  if (auto code = family_of(kDump, input, bytes, family)) return *code;
  try {
    if (to_standard_output) {
      // For "-", dump_file writes to answers(). Otherwise analyze_file writes the .dat, with false
      // where repair passes true.
      VELMAR_BITSTREAM_ANALYZER::dump_file(input, answers(), family, 1, quiet_analysis(), 0);
    } else {
      VELMAR_BITSTREAM_ANALYZER::analyze_file(input, output, family, 1, false, quiet_analysis(), 0);
    }
  } catch (const std::runtime_error& e) {
    return refuse(kDump, input + " cannot be dumped: " + e.what());
  }
  // Whole 4 KB blocks, rounded down: a 10000-byte file reports 2 blocks.
  std::fprintf(summary_stream(output), "velmar dump: wrote %s (%zu blocks of %s)\n", output_name(output).c_str(),
               bytes.size() / 4096, input.c_str());
  return kDone;
}

int run_repair(const std::vector<std::string>& args) {
  std::vector<std::string> inputs;
  std::string output;
  command_line line(kRepair, args);
  line.path("-o, --output", "a file name", output).operands(1, 1, "one bitstream", inputs);
  if (auto code = line.parse()) return *code;
  const std::string& input = inputs.front();

  // analyze_file takes the input by path, so standard input cannot be repaired.
  if (input == "-") return usage(kRepair, "reads a bitstream file by its name, not standard input (-)");
  if (ZUL_COMMON::match_extension(input, {".rbf"}) == 0) return usage(kRepair, "bitstream \"" + input + "\" must end in .rbf");
  // There is no default output: the copy must be named.
  if (output.empty()) return usage(kRepair, "needs -o OUTPUT.rbf");
  if (output == "-") return usage(kRepair, "-o - is not taken: a repair writes two files, the copy and its dump");
  if (ZUL_COMMON::match_extension(output, {".rbf"}) == 0) return usage(kRepair, "the output \"" + output + "\" must end in .rbf");
  // The dump's path follows the output's, e.g. fixed.rbf gives fixed.dat; it is checked as an
  // output too.
  const std::string dump = ZUL_COMMON::change_extension(output, ".rbf", ".dat");
  if (auto code = check_input(kRepair, input, kMaxBitstreamSize, "bitstream")) return *code;
  if (auto code = check_output(kRepair, output, {{"input", input}})) return *code;
  // Both outputs are checked against the input before anything is read, so neither can replace the
  // bitstream being repaired.
  if (auto code = check_output(kRepair, dump, {{"input", input}})) return *code;

  std::vector<uint8_t> bytes;
  std::string family;
  if (auto code = family_of(kRepair, input, bytes, family)) return *code;
  // An empty result from the integrity check means no defect was found. The run then stops with
  // exit 1, and neither file is written.
  if (VELMAR_BITSTREAM_ANALYZER::check_bitstream_integrity(bytes.data(), bytes.size()).empty()) {
    return refuse(kRepair, input + " is sound: nothing to repair; nothing was written");
  }
  std::vector<std::string> repaired;
  try {
    // true asks analyze_file to rebuild the digests and write the copy and its dump. The rebuilt
    // sections' names are gathered in repaired.
    VELMAR_BITSTREAM_ANALYZER::analyze_file(input, output, family, 1, true, quiet_analysis(), 0, &repaired);
  } catch (const std::runtime_error& e) {
    return refuse(kRepair, input + " cannot be repaired: " + e.what());
  }
  // One line for the files, then one indented line for each rebuilt section, in the order
  // analyze_file reported them.
  FILE* summary = summary_stream(output);
  std::fprintf(summary, "velmar repair: wrote %s (and its dump %s)\n", output.c_str(), dump.c_str());
  for (const std::string& what : repaired) std::fprintf(summary, "  repaired %s\n", what.c_str());
  return kDone;
}

}  // namespace velmar_tool
