// velmar_ccert_db: "velmar ccert-db", the engineering compact-certificate
// database of the installation. add and delete run the library's access
// lock on this terminal: the operator types a mail user name and then the
// one-time password mailed to that user. This front checks the command line,
// the certificate file, the output and the mail set-up before it calls the
// library, and turns the outcome into exit codes: the library prints what
// happened, and a database that cannot be used is named here with the
// database's own reason. read and list never create the database.
#include <cstdio>
#include <string>
#include <vector>

#include "velmar_cert_cli.h"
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
    "read and list never create the database: a missing one is refused.\n"
    "add and delete ask on this terminal for your mail user name and then for\n"
    "the one-time password mailed to you (valid for 2 minutes); the mail goes\n"
    "to the outbox file named by VELMAR_MAIL_OUTBOX, which must be set.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE  where delete and read write the certificate\n"
    "  -h, --help         print this help and exit\n"
    "\n"
    "Exit codes: 0 done, 1 refused (the reason on standard error), 2 usage.\n";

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

// A compact certificate has 536 to 4095 bytes.
constexpr uint64_t kSmallestCcert = 536;
constexpr uint64_t kLongestCcert = 4095;

// The end of a request the library ran: 0 when it did what was asked; else
// the library's failed check or the database's reason, when there is one,
// on a line of ours (the library has printed its own messages), and 1.
int outcome(bool done, const std::string& failed_check, const std::string& database_error) {
  if (!failed_check.empty()) return refuse(failed_check);
  if (!database_error.empty()) return refuse(database_error);
  return done ? kDone : kRefused;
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
    std::vector<uint8_t> cert;
    const std::string reason = FIO_FILE_SYSTEM::read_file(file, kLongestCcert, "compact certificate", cert);
    if (!reason.empty()) return refuse(reason);
    if (cert.size() < kSmallestCcert) {
      return refuse("compact certificate \"" + file + "\" has " + std::to_string(cert.size()) +
                    " bytes, but a compact certificate has 536 to 4095");
    }
    bool stored = false;
    std::string error;
    const std::string failed = cert_cli::library_call([&] {
      stored = VELMAR_MGR::add_ccert_database(cert.data(), static_cast<uint32_t>(cert.size()), "", &error);
    });
    return outcome(stored, failed, error);
  }
  if (action == "list") {
    bool listed = false;
    uint32_t count = 0;
    std::string error;
    const std::string failed = cert_cli::library_call([&] { listed = VELMAR_MGR::query_ccert_database(&count, &error); });
    if (listed && failed.empty() && count == 0) std::puts("velmar ccert-db: the database holds no certificate");
    return outcome(listed, failed, error);
  }
  const std::string& uid = words[1];
  if (!is_uid(uid)) return refuse("\"" + uid + "\" is not a UID of 16 hexadecimal digits");
  if (!output.empty()) {
    const std::string reason = cert_cli::check_output(output, {});
    if (!reason.empty()) return refuse(reason);
  }
  bool done = false;
  std::string error;
  const std::string failed = cert_cli::library_call([&] {
    done = action == "read" ? VELMAR_MGR::read_cert_database(uid, output, true, nullptr, nullptr, &error)
                            : VELMAR_MGR::delete_ccert_database(uid, output, &error);
  });
  return outcome(done, failed, error);
}

}  // namespace velmar_tool
