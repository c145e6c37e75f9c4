// velmar_ccert_db: "velmar ccert-db", the engineering compact-certificate
// database of the installation. add and delete run the library's access
// lock on this terminal: the operator types a mail user name and then the
// one-time password mailed to that user; the prompts go to standard error
// (standard output is kept for answers) and the answers are read from
// standard input. This front checks the command line, the certificate file,
// the output and the mail set-up before it calls the library, and turns the
// outcome into exit codes: the library prints what happened, and a database
// that cannot be used is named here with the database's own reason. list
// answers with the table on standard output, read with "-o -" the
// certificate; read and list never create the database. The settings that
// decide who may change the database (the root user, the mail outbox and
// domain) and what it accepts (each family's root key) are the
// installation's alone: given in the environment or with --set they are a
// usage error, before anything is asked.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmar_commands.h"
#include "velmar/api/velmar_mgr.h"
#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "wux_gen.h"
#include "zul_common.h"

namespace velmar_tool {

const char* const kCcertDbUsage =
    "Usage: velmar ccert-db add CERT.ccert\n"
    "       velmar ccert-db delete UID [-o OUTPUT]\n"
    "       velmar ccert-db read UID -o OUTPUT\n"
    "       velmar ccert-db list\n"
    "\n"
    "The engineering compact-certificate database of the installation, one\n"
    "certificate per device UID (16 hexadecimal digits).\n"
    "  add     store a signed engineering certificate\n"
    "  delete  remove a certificate (writing it to the file OUTPUT first); only\n"
    "          its owner or the root user may\n"
    "  read    check a stored certificate and write it to OUTPUT (- for standard\n"
    "          output)\n"
    "  list    print the family, UID and owner of every certificate\n"
    "read and list never create the database: a missing one is refused. The\n"
    "first add makes it (mode 0600), and its missing folder with mode 0700.\n"
    "The database file and its folder must belong to the account that runs\n"
    "velmar (or root) and be writable by their owner alone; otherwise, or when\n"
    "the file is a symbolic link, every action is refused before anything is\n"
    "asked (links in the folders above the file are followed).\n"
    "add and delete ask on this terminal (prompts on standard error, answers on\n"
    "standard input) for your mail user name and then for the one-time password\n"
    "mailed to you (valid for 2 minutes); the mail goes to the outbox file that\n"
    "the installation's velmar.ini names as VELMAR_MAIL_OUTBOX (a relative path\n"
    "is taken from the installation folder), addressed to your user name at\n"
    "VELMAR_MAIL_DOMAIN when that is set. These two settings,\n"
    "VELMAR_CCERT_DB_ROOT_USER (who may delete any certificate) and each\n"
    "family's root key, VELMAR_CCERT_DB_BRASKEL_ROOT_KEY and\n"
    "VELMAR_CCERT_DB_HERONDALE_ROOT_KEY (the only certificates stored carry one\n"
    "of them), are read from velmar.ini only: given in the environment or with\n"
    "--set they are refused.\n"
    "A delete removes the certificate only as it was when read: if it was\n"
    "deleted or stored again while the password was asked, nothing is deleted.\n"
    "Its -o file is written only when the certificate is deleted: a delete\n"
    "refused or failed leaves it as it was.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE  where read writes the certificate, and delete the one\n"
    "                     it deleted\n"
    "  -h, --help         print this help and exit\n"
    "\n"
    "Exit codes: 0 done (for add also: the same certificate was stored already,\n"
    "which a line says; nothing was added); 1 refused (the certificate, the\n"
    "lock or the database; the reason on standard error), or nothing stored,\n"
    "found or deleted (add of another certificate for a UID that has one); 2 a\n"
    "usage error, a setting given outside velmar.ini that belongs there, or a\n"
    "file that cannot be used as named.\n";

namespace {

const command kCcertDb{"ccert-db", kCcertDbUsage};

bool is_uid(const std::string& text) {
  if (text.size() != 16) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The settings that decide who may change the database and what it
// accepts: the installation names them, never the caller.
const struct {
  const char* name;
  const char* decides;
} kInstallationOnlySettings[] = {
    {"VELMAR_CCERT_DB_ROOT_USER", "who may change the database"},
    {"VELMAR_MAIL_OUTBOX", "who may change the database"},
    {"VELMAR_MAIL_DOMAIN", "who may change the database"},
    {"VELMAR_CCERT_DB_BRASKEL_ROOT_KEY", "which certificates the database accepts"},
    {"VELMAR_CCERT_DB_HERONDALE_ROOT_KEY", "which certificates the database accepts"},
};

// A usage error for such a setting given in the environment or with --set.
std::optional<int> check_installation_only_settings() {
  for (const auto& [name, decides] : kInstallationOnlySettings) {
    const char* where = std::getenv(name) != nullptr ? "in the environment"
                        : cfg_has_host_value(name)  ? "with --set"
                                                    : nullptr;
    if (where == nullptr) continue;
    return usage(kCcertDb, std::string(name) + " was given " + where + ": it decides " + decides +
                               " and belongs in the installation's velmar.ini (" + gen_get_installation_root() +
                               "/velmar.ini)");
  }
  return std::nullopt;
}

// The one-time password needs somewhere to go.
std::optional<int> check_outbox() {
  if (!cfg_get_installation_value("VELMAR_MAIL_OUTBOX").empty()) return std::nullopt;
  return refuse(kCcertDb, "VELMAR_MAIL_OUTBOX is not set in the installation's velmar.ini (" +
                              gen_get_installation_root() + "/velmar.ini): the one-time password would reach nobody");
}

// The start of the library's refusal of a certificate that does not verify.
const char* const kUnsigned = "Cannot store unsigned certificate with UID of ";

// A compact certificate has 536 to 4095 bytes.
constexpr uint64_t kSmallestCcert = 536;
constexpr uint64_t kLongestCcert = 4095;

// The end of a request the library ran: 0 when it did what was asked; else
// the library's failed check or the database's reason, when there is one,
// on a line of ours (the library has printed its own messages), and 1.
int outcome(bool done, const std::string& failed_check, const std::string& database_error) {
  if (!failed_check.empty()) return refuse(kCcertDb, failed_check);
  if (!database_error.empty()) return refuse(kCcertDb, database_error);
  return done ? kDone : kRefused;
}

int add(const std::string& file) {
  if (ZUL_COMMON::match_extension(file, {".ccert"}) == 0) return usage(kCcertDb, "\"" + file + "\" must end in .ccert");
  if (auto code = check_input(kCcertDb, file, kLongestCcert, "compact certificate")) return *code;
  if (auto code = check_outbox()) return *code;
  std::vector<uint8_t> cert;
  const std::string reason = FIO_FILE_SYSTEM::read_file(file, kLongestCcert, "compact certificate", cert);
  if (!reason.empty()) return refuse(kCcertDb, reason);
  if (cert.size() < kSmallestCcert) {
    return refuse(kCcertDb, "compact certificate \"" + file + "\" has " + std::to_string(cert.size()) +
                                " bytes, but a compact certificate has 536 to 4095");
  }
  bool stored = false;
  bool stored_already = false;
  std::string error;
  const std::string failed = library_refusal([&] {
    stored = VELMAR_MGR::add_ccert_database(cert.data(), static_cast<uint32_t>(cert.size()), "", &error,
                                            &stored_already);
  });
  // The library says so in an information line, which only -v shows.
  if (stored && stored_already && failed.empty() && get_log_level() != log_level::quiet) {
    finish_log();
    std::fprintf(stderr, "velmar ccert-db: \"%s\" is stored already, with the same bytes: nothing was added\n",
                 file.c_str());
  }
  // The library's line says the certificate counts as unsigned; the next
  // says why, as ccert verify would.
  if (failed.rfind(kUnsigned, 0) == 0) {
    const int code = refuse(kCcertDb, failed);
    std::fprintf(stderr,
                 "velmar ccert-db: \"%s\" does not verify: it carries no key chain, or the chain's signatures or "
                 "its own signature under the chain's last key do not verify (see velmar ccert verify)\n",
                 file.c_str());
    return code;
  }
  return outcome(stored, failed, error);
}

int list() {
  bool listed = false;
  uint32_t count = 0;
  std::string error;
  std::vector<std::string> table;
  const std::string failed =
      library_refusal([&] { listed = VELMAR_MGR::query_ccert_database(&count, &error, &table); });
  if (listed && failed.empty()) {
    if (count == 0) {
      std::fputs("velmar ccert-db: the database holds no certificate\n", answers());
    } else {
      for (const std::string& row : table) std::fprintf(answers(), "%s\n", row.c_str());
    }
  }
  return outcome(listed, failed, error);
}

}  // namespace

int run_ccert_db(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  std::string output;
  command_line line(kCcertDb, args);
  line.path("-o, --output", "a file name", output)
      .operands(0, 2, "an action (add, delete, read or list) and its operand", words);
  if (auto code = line.parse()) return *code;
  if (auto code = check_installation_only_settings()) return *code;
  if (words.empty()) return usage(kCcertDb, "needs add, delete, read or list");
  const std::string& action = words[0];
  if (action != "add" && action != "delete" && action != "read" && action != "list") {
    return usage(kCcertDb, "unknown action \"" + action + "\"; give add, delete, read or list");
  }
  const size_t operands = action == "list" ? 1 : 2;
  if (words.size() != operands) {
    return usage(kCcertDb, action == "list" ? "list takes no operand"
                                            : action + " needs one " + (action == "add" ? "certificate file" : "UID"));
  }
  if (line.given("-o") && action != "delete" && action != "read") return usage(kCcertDb, "-o belongs to delete and read");
  if (action == "add") return add(words[1]);
  if (action == "list") return list();

  const std::string& uid = words[1];
  if (!is_uid(uid)) return usage(kCcertDb, "\"" + uid + "\" is not a UID of 16 hexadecimal digits");
  const bool to_standard_output = line.given("-o") && output == "-";
  // The copy a delete keeps must be safely in a file before the row goes.
  if (to_standard_output && action == "delete") {
    return usage(kCcertDb, "delete takes no -o -: the certificate is kept in a file before it is deleted");
  }
  // A read that writes nowhere would do nothing and say nothing.
  if (action == "read" && !line.given("-o")) {
    return usage(kCcertDb, "read needs -o FILE (or -o - for standard output)");
  }
  if (line.given("-o")) {
    if (auto code = check_output(kCcertDb, output, {})) return *code;
  }
  // The library's own checks end in internal errors; a command line deserves a plain refusal.
  if (action == "delete") {
    if (auto code = check_outbox()) return *code;
  }
  bool done = false;
  std::string error;
  if (to_standard_output) {
    std::unique_ptr<uint8_t[]> cert;
    uint32_t size = 0;
    const std::string failed = library_refusal(
        [&] { cert.reset(VELMAR_MGR::read_cert_database(uid, true, nullptr, nullptr, &size, &error)); });
    if (failed.empty() && cert != nullptr) {
      const std::string unwritten = write_answer_bytes(cert.get(), size);
      if (!unwritten.empty()) return refuse(kCcertDb, unwritten);
    }
    return outcome(cert != nullptr, failed, error);
  }
  const std::string failed = library_refusal([&] {
    done = action == "read" ? VELMAR_MGR::read_cert_database(uid, output, true, nullptr, nullptr, &error)
                            : VELMAR_MGR::delete_ccert_database(uid, output, &error);
  });
  return outcome(done, failed, error);
}

}  // namespace velmar_tool
