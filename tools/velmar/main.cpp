// velmar: the stand-alone program, a thin front over the library. It switches
// the library into stand-alone mode, takes configuration variables from the
// command line, hands the rest to a command (velmar_commands.h), and reports
// internal errors at its top. Exit codes: 0 done, 1 refused, 2 usage; an
// internal error ends the process with a non-zero code after the library has
// printed it on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar_commands.h"
#include "wux_cfg_ini.h"
#include "wux_gen.h"
#include "wux_msg.h"

namespace {

const char* kUsage =
    "Usage: velmar [options] [COMMAND [ARGS...]]\n"
    "\n"
    "Commands:\n"
    "  create             make the bitstream of a design image as an RBF (velmar create --help)\n"
    "  embed              embed the bitstream or a bootloader into a design image (velmar embed --help)\n"
    "  analyse            read an RBF back into its records (velmar analyse --help)\n"
    "  check              print the integrity verdict on a bitstream (velmar check --help)\n"
    "  fuse-info          the root-key fuse value of a .zky or the root key of a .zek (velmar fuse-info --help)\n"
    "  cert               write an unsigned CERT image (velmar cert --help)\n"
    "  ccert              make or verify a compact certificate (velmar ccert --help)\n"
    "  ccert-db           the engineering compact-certificate database (velmar ccert-db --help)\n"
    "\n"
    "Options:\n"
    "  --set NAME=VALUE   set a configuration variable for this run (repeatable)\n"
    "  --version          print the version and exit\n"
    "  --help             print this help and exit\n";

int usage_error(const std::string& text) {
  std::fprintf(stderr, "velmar: %s\n%s", text.c_str(), kUsage);
  return 2;
}

// An installed program takes the bundled installation below its prefix as
// its installation root unless VELMAR_HOME names another; in the build tree
// there is none, and the source tree's data/ stays the root.
void use_installed_root() {
#ifdef VELMAR_INSTALL_RELATIVE_DATADIR
  const char* home = std::getenv("VELMAR_HOME");
  if (home != nullptr && *home != '\0') return;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  const std::filesystem::path root = exe.parent_path() / VELMAR_INSTALL_RELATIVE_DATADIR;
  if (!std::filesystem::exists(root / "velmar.ini", ec)) return;
  gen_set_installation_root(std::filesystem::weakly_canonical(root, ec).string());
  cfg_reload_ini();
#endif
}

int run(int argc, char** argv) {
  use_installed_root();
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("velmar %s\n", VELMAR_VERSION);
      return 0;
    }
    if (arg == "--set" || arg.rfind("--set=", 0) == 0) {
      std::string assignment;
      if (arg == "--set") {
        if (i + 1 >= argc) return usage_error("--set needs NAME=VALUE");
        assignment = argv[++i];
      } else {
        assignment = arg.substr(6);
      }
      size_t eq = assignment.find('=');
      if (eq == std::string::npos || eq == 0) return usage_error("--set needs NAME=VALUE, got \"" + assignment + "\"");
      cfg_set_value(assignment.substr(0, eq), assignment.substr(eq + 1));
      continue;
    }
    using command_fn = int (*)(const std::vector<std::string>&);
    static const std::pair<const char*, command_fn> kCommands[] = {
        {"create", &velmar_tool::run_create}, {"embed", &velmar_tool::run_embed},
        {"analyse", &velmar_tool::run_analyse}, {"check", &velmar_tool::run_check},
        {"fuse-info", &velmar_tool::run_fuse_info}, {"cert", &velmar_tool::run_cert},
        {"ccert", &velmar_tool::run_ccert}, {"ccert-db", &velmar_tool::run_ccert_db},
    };
    for (const auto& [name, fn] : kCommands) {
      if (arg == name) return fn(std::vector<std::string>(argv + i + 1, argv + argc));
    }
    return usage_error("unknown argument \"" + arg + "\"");
  }
  std::puts("velmar: no command given; velmar --help lists the commands.");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    int code = run(argc, argv);
    VELMAR_SETTING_MGR::delete_all_mem_ptr(true);
    return code;
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    std::fprintf(stderr, "Internal Error: %s\n  at %s:%u\n", e.get_text().c_str(), e.get_file().c_str(), e.get_line());
    VELMAR_SETTING_MGR::delete_all_mem_ptr(false);
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Internal Error: %s\n", e.what());
    VELMAR_SETTING_MGR::delete_all_mem_ptr(false);
    return 1;
  }
}
