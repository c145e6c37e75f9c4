// velmar_ccert_db: "velmar ccert-db", the engineering compact-certificate
// database of the installation. add and delete run the library's access
// lock on this terminal: the operator types a mail user name and then the
// one-time password mailed to that user. This front checks the command line
// and the mail set-up and turns the outcome into exit codes; the library
// prints what happened.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar_commands.h"
#include "velmar/api/velmar_mgr.h"
#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "zul_common.h"

namespace velmar_tool {

const char* const kCcertDbUsage =
    "Usage: velmar ccert-db add CERT.ccert\n"
    "       velmar ccert-db delete UID [-o OUTPUT]\n"
    "       velmar ccert-db read UID [-o OUTPUT]\n"
    "       velmar ccert-db list\n"
    "\n"
    "The engineering compact-certificate database of the installation, one\n"
    "certificate per device UID (16 hexadecimal digits).\n"
    "  add     store a signed engineering certificate (exit code 1 when it is\n"
    "          not stored afterwards)\n"
    "  delete  remove a certificate (writing it to OUTPUT first); only its owner\n"
    "          or the root user may\n"
    "  read    check a stored certificate and write it to OUTPUT\n"
    "  list    print the family, UID and owner of every certificate\n"
    "add and delete ask on this terminal for your mail user name and then for\n"
    "the one-time password mailed to you (valid for 2 minutes); the mail goes\n"
    "to the outbox file named by VELMAR_MAIL_OUTBOX, which must be set.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE  where delete and read write the certificate\n"
    "  -h, --help         print this help and exit\n";

namespace {

int usage(const std::string& text) {
  std::fprintf(stderr, "velmar ccert-db: %s\n%s", text.c_str(), kCcertDbUsage);
  return kUsage;
}

int refuse(const std::string& text) {
  std::fprintf(stderr, "velmar ccert-db: %s\n", text.c_str());
  return kRefused;
}

bool is_uid(const std::string& text) {
  if (text.size() != 16) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Whether the database now holds exactly the certificate of `file` (the
// library tells a refused lock or a failed statement only in its messages).
bool is_stored(const std::string& file) {
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> bytes(ZUL_COMMON::zul_open_input_bin_file(file, size));
  if (!bytes) return false;
  VELMAR_CERT_INFO info;
  VELMAR_BITSTREAM_ANALYZER::analyze_ccert(bytes.get(), size, "braskel", info, true);
  uint32_t stored_size = 0;
  std::unique_ptr<uint8_t[]> stored(VELMAR_MGR::read_cert_database(info.uid, false, nullptr, nullptr, &stored_size));
  return stored && stored_size == size && std::memcmp(stored.get(), bytes.get(), size) == 0;
}

}  // namespace

int run_ccert_db(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  std::string output;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kCcertDbUsage, stdout);
      return kDone;
    } else if (arg == "-o" || arg == "--output") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return usage(arg + " needs a file name");
      output = args[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return usage("unknown option \"" + arg + "\"");
    } else {
      words.push_back(arg);
    }
  }
  if (words.empty()) return usage("needs add, delete, read or list");
  const std::string& action = words[0];
  const size_t operands = action == "list" ? 1 : 2;
  if (action != "add" && action != "delete" && action != "read" && action != "list") {
    return usage("unknown action \"" + action + "\"");
  }
  if (words.size() != operands) {
    return usage(action == "list" ? "list takes no operand" : action + " needs one " + (action == "add" ? "certificate file" : "UID"));
  }
  if (!output.empty() && action != "delete" && action != "read") return usage("-o belongs to delete and read");

  // The library's own checks end in internal errors; a command line deserves a plain refusal.
  if (action == "add" || action == "delete") {
    if (cfg_get_value("VELMAR_MAIL_OUTBOX").empty()) {
      return refuse("VELMAR_MAIL_OUTBOX is not set: the one-time password would reach nobody");
    }
  }
  if (action == "add") {
    const std::string& file = words[1];
    if (ZUL_COMMON::match_extension(file, {".ccert"}) == 0) return refuse("\"" + file + "\" must end in .ccert");
    if (!FIO_FILE_SYSTEM::exists(file) || FIO_FILE_SYSTEM::is_directory(file)) {
      return refuse("\"" + file + "\" does not exist");
    }
    VELMAR_MGR::add_ccert_database(file, "");
    return is_stored(file) ? kDone : kRefused;
  }
  if (action == "list") {
    VELMAR_MGR::query_ccert_database();
    return kDone;
  }
  const std::string& uid = words[1];
  if (!is_uid(uid)) return refuse("\"" + uid + "\" is not a UID of 16 hexadecimal digits");
  if (action == "read") return VELMAR_MGR::read_cert_database(uid, output, true, nullptr, nullptr) ? kDone : kRefused;
  return VELMAR_MGR::delete_ccert_database(uid, output) ? kDone : kRefused;
}

}  // namespace velmar_tool
