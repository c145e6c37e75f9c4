// velmar_analyse: "velmar analyse", an RBF read back into its records with
// the values its main descriptors carry, and "velmar check", the integrity
// verdict on a bitstream file. The library does the analysis; this front
// checks the command line and turns results into exit codes.
#include <cstdio>
#include <string>
#include <vector>

#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar_commands.h"
#include "velmar/core/velmar_data.h"
#include "velmar/api/velmar_mgr.h"
#include "wux_fio.h"
#include "zul_common.h"

namespace velmar_tool {

const char* const kAnalyseUsage =
    "Usage: velmar analyse BITSTREAM.rbf\n"
    "\n"
    "Reads an RBF back into its records (CMF, CERT, and every 4 KB block of each\n"
    "section) and prints them with the part number, family and the values of the\n"
    "main descriptors; a bitstream that cannot be read is refused with the reason.\n"
    "\n"
    "Options:\n"
    "  -h, --help                 print this help and exit\n";

const char* const kCheckUsage =
    "Usage: velmar check [options] BITSTREAM\n"
    "\n"
    "Prints the integrity verdict on a bitstream file. Exit code 0 when the\n"
    "bitstream is sound, 1 when the verdict names a defect.\n"
    "\n"
    "Options:\n"
    "  --level N                  verdict level handed to the check (default 0)\n"
    "  -h, --help                 print this help and exit\n";

namespace {

const command kAnalyse{"analyse", kAnalyseUsage};
const command kCheck{"check", kCheckUsage};

// Frees the records whatever way the command ends.
struct records {
  std::vector<VELMAR_DATA> list;
  ~records() { velmar::free_data_records(list); }
};

}  // namespace

int run_analyse(const std::vector<std::string>& args) {
  std::string input;
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help") {
      std::fputs(kAnalyseUsage, stdout);
      return kDone;
    } else if (!arg.empty() && arg[0] == '-') {
      return usage(kAnalyse, "unknown option \"" + arg + "\"");
    } else if (!input.empty()) {
      return usage(kAnalyse, "one bitstream only, got \"" + input + "\" and \"" + arg + "\"");
    }
    input = arg;
  }
  if (input.empty()) return usage(kAnalyse, "needs a bitstream");
  // The library's path check ends in an internal error; a command line deserves a plain refusal.
  if (ZUL_COMMON::match_extension(input, {".rbf"}) == 0) return refuse(kAnalyse, "\"" + input + "\" must end in .rbf");
  if (!FIO_FILE_SYSTEM::exists(input)) return refuse(kAnalyse, "\"" + input + "\" does not exist");

  records data;
  VELMAR_BITSTREAM_INFO info;
  const std::string reason = VELMAR_MGR::analyze_bitstream(input, data.list, info);
  if (!reason.empty()) return refuse(kAnalyse, input + ": " + reason);
  std::printf("velmar analyse: %s holds %zu records\n", input.c_str(), data.list.size());
  std::printf("  part %s, family %s\n", info.opn.c_str(), info.family.c_str());
  std::printf("  usercode 0x%08X, checksum 0x%08X, programming mode 0x%08X, HPS DAP split mode %u, %s\n",
              info.usercode, info.checksum, info.prog_mode, info.hps_dap_split_mode,
              info.skip_conf_done_check ? "CONF_DONE check skipped" : "CONF_DONE checked");
  uint64_t offset = 0;
  for (size_t i = 0; i < data.list.size(); ++i) {
    std::printf("  record %zu: type %u, %u bytes at 0x%llX\n", i, data.list[i].type, data.list[i].size,
                static_cast<unsigned long long>(offset));
    offset += data.list[i].size;
  }
  return kDone;
}

int run_check(const std::vector<std::string>& args) {
  std::string input;
  int level = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string text;
    if (arg == "-h" || arg == "--help") {
      std::fputs(kCheckUsage, stdout);
      return kDone;
    } else if (arg == "--level") {
      uint32_t n = 0;
      if (!take_value(args, i, text) || !parse_number(text, n) || n > 1000) {
        return usage(kCheck, "--level needs a number from 0 to 1000, got \"" + text + "\"");
      }
      level = static_cast<int>(n);
    } else if (!arg.empty() && arg[0] == '-') {
      return usage(kCheck, "unknown option \"" + arg + "\"");
    } else if (!input.empty()) {
      return usage(kCheck, "one bitstream only, got \"" + input + "\" and \"" + arg + "\"");
    } else {
      input = arg;
    }
  }
  if (input.empty()) return usage(kCheck, "needs a bitstream");
  if (!FIO_FILE_SYSTEM::exists(input)) return refuse(kCheck, "\"" + input + "\" does not exist");
  const std::string verdict = VELMAR_MGR::check_bitstream_integrity(input, level);
  if (verdict.empty()) {
    std::printf("velmar check: %s is sound\n", input.c_str());
    return kDone;
  }
  std::printf("velmar check: %s: %s\n", input.c_str(), verdict.c_str());
  return kRefused;
}

}  // namespace velmar_tool
