// velmar: the stand-alone program, a thin front over the library. It switches
// the library into stand-alone mode with failures that throw (never ending the
// process), takes the global options (configuration variables, the log
// level), hands the rest to a command (velmar_commands.h) and reports what
// reaches its top as one line. A command keeps the real standard output for
// its answers; the library's prints go to standard error. Exit codes: 0 done,
// 1 refused, 2 usage (velmar_commands.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/velmar_version.h"
#include "velmar_commands.h"
#include "velmar_heap.h"
#include "wux_cfg_ini.h"
#include "wux_msg.h"
#include "zul_common.h"

namespace {

using velmar_tool::kDone;
using velmar_tool::kRefused;
using velmar_tool::kUsage;

using command_fn = int (*)(const std::vector<std::string>&);

struct command_entry {
  const char* name;
  command_fn run;
  const char* summary;  // its line in the program's usage
};

const command_entry kCommands[] = {
    {"create", &velmar_tool::run_create, "make the bitstream of a design image as an RBF"},
    {"embed", &velmar_tool::run_embed, "embed the bitstream or a bootloader into a design image"},
    {"analyse", &velmar_tool::run_analyse, "the sections of a bitstream as a table or JSON"},
    {"check", &velmar_tool::run_check, "the integrity verdict on a bitstream"},
    {"dump", &velmar_tool::run_dump, "the annotated text dump (.dat) of a bitstream"},
    {"repair", &velmar_tool::run_repair, "a copy of a bitstream with its broken digests rebuilt"},
    {"encrypt", &velmar_tool::run_encrypt, "a copy of a bitstream encrypted under your key (.zek or key string)"},
    {"decrypt", &velmar_tool::run_decrypt, "the plain form of an encrypted bitstream"},
    {"fuse-info", &velmar_tool::run_fuse_info, "the root-key fuse value of a .zky or the root key of a .zek"},
    {"cert", &velmar_tool::run_cert, "write an unsigned CERT image"},
    {"ccert", &velmar_tool::run_ccert, "make or verify a compact certificate"},
    {"ccert-db", &velmar_tool::run_ccert_db, "the engineering compact-certificate database"},
};

const char* const kOptionsText =
    "(velmar COMMAND --help shows a command's usage.)\n"
    "\n"
    "Options (before the command; -q, -v and -vv also after it):\n"
    "  --set NAME=VALUE   set a configuration variable for this run (repeatable)\n"
    "  -q, --quiet        print only errors on standard error (a command's answers\n"
    "                     still come; no closing \"wrote\" line)\n"
    "  -v, --verbose      print the library's Info lines too (by default: its warnings,\n"
    "                     each text once with how many more came, and errors)\n"
    "  -vv                print the library's detail as well (also -v -v)\n"
    "  --version          print the version and exit\n"
    "  -h, --help         print this help and exit\n"
    "\n"
    "Standard output carries only what a command answers (verdicts, tables, JSON,\n"
    "-o - data); the library's log goes to standard error.\n"
    "\n"
    "Exit codes (every command):\n"
    "  0  done\n"
    "  1  refused: what a file holds was refused (for check: a defect found), an\n"
    "     output would replace an input, or an output could not be written\n"
    "  2  usage: an unknown command or option, a missing or bad value, or a file\n"
    "     named on the command line that cannot be read as that kind of file\n"
    "     (missing, a directory, a FIFO, too large, a wrong extension), or an\n"
    "     output whose folder is missing or cannot be written\n";

// The program's usage: the commands from the table, one line each.
void print_usage(FILE* out) {
  std::fputs("Usage: velmar [options] COMMAND [ARGS...]\n\nCommands:\n", out);
  for (const command_entry& c : kCommands) std::fprintf(out, "  %-18s %s\n", c.name, c.summary);
  std::fputs(kOptionsText, out);
}

// The command that runs, for the line a failure at the top prints.
std::string g_command_name;

int usage_error(const std::string& text) {
  std::fprintf(stderr, "velmar: %s (velmar --help lists the commands and options)\n", text.c_str());
  return kUsage;
}

// Keeps the real standard output for the answers and points descriptor 1
// at standard error, so that whatever the library prints (through any
// stream) lands in the log. False when the descriptors cannot be arranged.
bool keep_standard_output_private() {
  std::fflush(stdout);
  const int answer_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (answer_fd < 0) return false;
  FILE* answers = ::fdopen(answer_fd, "w");
  if (answers == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    if (answers != nullptr) std::fclose(answers);
    return false;
  }
  velmar_tool::set_answers(answers);
  return true;
}

// The answers must have reached standard output: a full disk or a closed
// pipe there is a failure of the command, not a success.
int finish_answers(int code) {
  FILE* answers = velmar_tool::answers();
  const bool written = std::fflush(answers) == 0 && !std::ferror(answers);
  if (!written && code == kDone) {
    std::fprintf(stderr, "velmar %s: cannot write to standard output: %s\n", g_command_name.c_str(),
                 std::strerror(errno));
    return kRefused;
  }
  return code;
}

int run(int argc, char** argv) {
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  // A failed check throws (std::runtime_error with its text) instead of
  // printing and ending the process; main() reports it.
  VELMAR_SETTING_MGR::set_assertion(false);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_usage(stdout);
      return kDone;
    }
    if (arg == "--version") {
      std::printf("velmar %s\n", velmar_version());
      return kDone;
    }
    std::string log_error;
    if (velmar_tool::take_log_option(arg, log_error)) {
      if (!log_error.empty()) return usage_error(log_error);
      continue;
    }
    if (arg == "--set" || arg.rfind("--set=", 0) == 0) {
      std::string assignment;
      if (arg == "--set") {
        if (i + 1 >= argc) return usage_error("--set needs NAME=VALUE");
        assignment = argv[++i];
      } else {
        assignment = arg.substr(6);
      }
      const size_t eq = assignment.find('=');
      if (eq == std::string::npos || eq == 0) return usage_error("--set needs NAME=VALUE, got \"" + assignment + "\"");
      cfg_set_value(assignment.substr(0, eq), assignment.substr(eq + 1));
      continue;
    }
    std::vector<std::string> names;
    for (const command_entry& c : kCommands) {
      names.emplace_back(c.name);
      if (arg != c.name) continue;
      g_command_name = c.name;
      ZUL_COMMON_MSG::set_log_to_stderr(true);
      velmar_tool::start_log();
      if (!keep_standard_output_private()) {
        std::fprintf(stderr, "velmar %s: cannot arrange the standard streams: %s\n", c.name, std::strerror(errno));
        return kRefused;
      }
      const int code = c.run(std::vector<std::string>(argv + i + 1, argv + argc));
      velmar_tool::finish_log();
      return finish_answers(code);
    }
    if (arg.size() > 1 && arg[0] == '-') return usage_error("unknown option \"" + arg + "\"");
    const std::string hint = velmar_tool::nearest_name(arg, names);
    return usage_error("unknown command \"" + arg + "\"" + (hint.empty() ? "" : "; did you mean " + hint + "?"));
  }
  return usage_error("no command given");
}

// One line for a failure that reached the top of the program.
int report(const std::string& text) {
  velmar_tool::finish_log();
  const std::string who = g_command_name.empty() ? "velmar" : "velmar " + g_command_name;
  std::fprintf(stderr, "%s: %s\n", who.c_str(), text.c_str());
  VELMAR_SETTING_MGR::delete_all_mem_ptr(false);
  return kRefused;
}

}  // namespace

int main(int argc, char** argv) {
  velmar_tool::prepare_heap();
  velmar_tool::handle_ending_signals();
  try {
    const int code = run(argc, argv);
    VELMAR_SETTING_MGR::delete_all_mem_ptr(true);
    return code;
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    return report("Internal Error: " + e.get_text() + " (at " + e.get_file() + ":" + std::to_string(e.get_line()) +
                  ")");
  } catch (const std::bad_alloc&) {
    return report("out of memory");
  } catch (const std::runtime_error& e) {
    // A check of the library, with its own text.
    return report(e.what());
  } catch (const std::exception& e) {
    return report(std::string("Internal Error: ") + e.what());
  }
}
