// velmar_cert: "velmar cert", an unsigned CERT image from its fields, and
// "velmar ccert", compact certificates made from a content file and checked
// again. The library (and its script bridge) builds and verifies; this front
// checks the command line and the files it names first (each input a
// regular file within its size bound, the output's folder there and the
// output none of the inputs), so that a mistake ends in one line naming the
// option or file, with the exit codes every command has. Outputs are
// replaced in one step; a failed run keeps the old file and makes no folder.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar_commands.h"
#include "velmar/api/velmar_mgr.h"
#include "wux_fio.h"
#include "zul_common.h"

namespace velmar_tool {

const char* const kCertUsage =
    "Usage: velmar cert [options] -o OUTPUT --uid HEX --flag FLAG\n"
    "\n"
    "Writes an unsigned 8192-byte CERT image to a file (not to standard output).\n"
    "The output's folder must exist; the output is replaced in one step.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE          the CERT image to write\n"
    "  --uid HEX                  the device UID, 8 bytes (16 hexadecimal digits)\n"
    "  --flag FLAG                the certificate flag word (decimal or 0x hex): 1, 2 or 3 (RMA),\n"
    "                             0x100 (ENGINEERING), 0x10000 (UNLOCKING), 0x1000000, 0x2000000\n"
    "                             or 0x3000000 (DEBUG)\n"
    "  --challenge HEX            48 bytes of challenge data (UNLOCKING and DEBUG certificates only,\n"
    "                             which need it)\n"
    "  --device-id HEX            a device identity of 32 bytes (repeatable, 1 to 8; every\n"
    "                             certificate but DEBUG needs one, DEBUG takes none)\n"
    "  --family NAME              empty (default) or braskel\n"
    "  --public                   set the public flag\n"
    "  -h, --help                 print this help and exit\n"
    "\n"
    "Exit codes: 0 written; 1 the library refused the certificate, or the output\n"
    "could not be written; 2 a usage error, or an output that cannot be used as\n"
    "named (its folder missing, a directory).\n";

const char* const kCcertUsage =
    "Usage: velmar ccert make [options] --content FILE --zky CHAIN.zky --pem KEY.pem\n"
    "                         -o OUTPUT\n"
    "       velmar ccert verify [options] CCERT\n"
    "\n"
    "make: a compact certificate of the content file's bytes (a non-zero\n"
    "multiple of 8, at most 4080), carrying the key chain of a .zky file and\n"
    "signed with the private key of a .pem file, whose public key must be the\n"
    "chain's last key; the key chain is read and verified first. The output's\n"
    "folder must exist; the output is replaced in one step (- writes the\n"
    "certificate to standard output).\n"
    "verify: prints whether the certificate verifies: it carries a key chain,\n"
    "the chain's own signatures verify, and the certificate's signature\n"
    "verifies under the chain's last key. It cannot tell whether the chain's\n"
    "root is one a device trusts: the device's fuses decide. With -v it also\n"
    "prints a Fuse: line, the fuse text of the root of the chain the\n"
    "certificate carries, to compare with the device's.\n"
    "\n"
    "Options of make:\n"
    "  --content FILE             the certificate's content\n"
    "  --first N, --second N      the two header words (default 0; the second is the type)\n"
    "  --zky FILE                 the key chain (.zky, at most 3744 bytes) to carry\n"
    "  --pem FILE                 the signing key (.pem): the chain's last key\n"
    "  -o, --output FILE          the compact certificate to write, or - for standard\n"
    "                             output\n"
    "\n"
    "Options of both:\n"
    "  -q, -v, -vv                only errors / also Info lines (and verify's Fuse:\n"
    "                             line) / also detail\n"
    "  -h, --help                 print this help and exit\n"
    "\n"
    "Exit codes: 0 made, or the certificate verifies; 1 it does not verify, a file\n"
    "was refused (a content of the wrong size, a key chain or key that cannot be\n"
    "read, a key that is not the chain's last), the output is one of the inputs,\n"
    "or it could not be written; 2 a usage error, or a file that cannot be used\n"
    "as named (missing, not a regular file, too large, a wrong extension).\n";

namespace {

const command kCert{"cert", kCertUsage};
const command kCcert{"ccert", kCcertUsage};

// Size bounds of the files these commands read: a compact certificate stays
// below 4096 bytes, so its content (after the 16-byte header) has at most
// 4080; a PEM key file is a short text.
constexpr uint64_t kLongestCcert = 4095;
constexpr uint64_t kLongestContent = 4080;
constexpr uint64_t kLongestPem = 65536;

// The flag words of CERT images, as the usage text lists them.
const char* const kFlagWords = "1, 2, 3 (RMA), 0x100 (ENGINEERING), 0x10000 (UNLOCKING), 0x1000000, 0x2000000, "
                               "0x3000000 (DEBUG)";

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

// A key file of that extension that can be used as named (a regular file
// within its size bound).
std::optional<int> check_key_file(const std::string& path, const std::string& extension, uint64_t bound,
                                  const char* what) {
  if (ZUL_COMMON::match_extension(path, {extension}) == 0) {
    return usage(kCcert, std::string(what) + " " + in_quotes(path) + " must end in " + extension);
  }
  return check_input(kCcert, path, bound, what);
}

int ccert_make(const std::vector<std::string>& args) {
  std::string content_file, output, zky, pem;
  uint32_t first = 0, second = 0;
  command_line line(kCcert, args);
  line.path("--content", "a file", content_file)
      .path("-o, --output", "a file name", output)
      .path("--zky", "a file", zky)
      .path("--pem", "a file", pem)
      .number("--first", 0xFFFFFFFF, first)
      .number("--second", 0xFFFFFFFF, second);
  if (auto code = line.parse()) return *code;
  if (content_file.empty() || output.empty()) return usage(kCcert, "make needs --content FILE and -o OUTPUT");
  if (pem.empty()) return usage(kCcert, "make needs --pem FILE: the certificate is signed with its private key");
  if (zky.empty()) {
    return usage(kCcert, "make needs --zky FILE: a certificate without a key chain never verifies");
  }

  if (auto code = check_key_file(zky, ".zky", kZkyMaxSize, "key chain")) return *code;
  if (auto code = check_key_file(pem, ".pem", kLongestPem, "signing key")) return *code;
  if (auto code = check_input(kCcert, content_file, kLongestContent, "content file")) return *code;
  if (auto code = check_output(kCcert, output,
                               {{"content file", content_file}, {"key chain", zky}, {"signing key", pem}})) {
    return *code;
  }
  std::vector<uint8_t> content;
  std::string reason = FIO_FILE_SYSTEM::read_file(content_file, kLongestContent, "content file", content);
  if (!reason.empty()) return refuse(kCcert, reason);
  if (content.empty() || content.size() % 8 != 0) {
    return refuse(kCcert, "the content of " + in_quotes(content_file) + " must be a non-zero multiple of 8 bytes, but has " +
                              std::to_string(content.size()));
  }

  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> cert;
  std::string bridge_error;
  reason = library_refusal([&] {
    cert.reset(VELMAR_MGR::generate_compact_cert(size, first, second, content.data(),
                                                 static_cast<uint32_t>(content.size()), zky, pem, &bridge_error));
  });
  if (!reason.empty()) {
    // Past the checks above, only the key chain's own checks fail here.
    if (reason.find(zky) == std::string::npos) {
      reason = "key chain " + in_quotes(zky) + " cannot be read: " + reason;
    }
    return refuse(kCcert, reason);
  }
  if (cert == nullptr || size == 0) {
    return refuse(kCcert, "no compact certificate was made: " +
                              (bridge_error.empty() ? std::string("the script bridge gave no reason") : bridge_error));
  }
  reason = write_output(output, cert.get(), size);
  if (!reason.empty()) return refuse(kCcert, reason);
  std::fprintf(summary_stream(output), "velmar ccert: wrote %s (%u bytes)\n", output_name(output).c_str(), size);
  return kDone;
}

int ccert_verify(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  command_line line(kCcert, args);
  line.operands(1, 1, "one compact certificate to verify", files);
  if (auto code = line.parse()) return *code;
  const std::string& path = files.front();
  if (auto code = check_input(kCcert, path, kLongestCcert, "compact certificate")) return *code;
  std::vector<uint8_t> cert;
  const std::string reason = FIO_FILE_SYSTEM::read_file(path, kLongestCcert, "compact certificate", cert);
  if (!reason.empty()) return refuse(kCcert, reason);
  if (cert.empty() || cert.size() % 8 != 0) {
    return refuse(kCcert, "compact certificate " + in_quotes(path) + " must be a non-zero multiple of 8 bytes, but has " +
                              std::to_string(cert.size()));
  }
  bool verifies = false;
  const std::string failed = library_refusal(
      [&] { verifies = VELMAR_MGR::verify_compact_cert_keychain(cert.data(), static_cast<uint32_t>(cert.size())); });
  if (!failed.empty()) return refuse(kCcert, failed);
  if (get_log_level() >= log_level::verbose) {
    // The verdict cannot say whether the root is one a device trusts: the
    // root's fuse text, of the chain this certificate carries (not of some
    // .zky at hand), is what to compare with the device's fuses.
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> fuse;
    const std::string unread = library_refusal([&] {
      fuse.reset(VELMAR_MGR::get_compact_cert_fuse_info(cert.data(), static_cast<uint32_t>(cert.size()), size));
    });
    finish_log();
    if (unread.empty() && fuse != nullptr) {
      std::fprintf(stderr, "Fuse: %s\n", fuse_text(fuse.get(), size).c_str());
    } else {
      std::fprintf(stderr, "velmar ccert: %s carries no key chain that can be read: no root fuse text to show\n",
                   in_quotes(path).c_str());
    }
  }
  std::fprintf(answers(), "velmar ccert: %s %s\n", path.c_str(), verifies ? "verifies" : "does not verify");
  return verifies ? kDone : kRefused;
}

}  // namespace

int run_cert(const std::vector<std::string>& args) {
  std::string output, family, uid_text, challenge_text, flag_text;
  std::vector<std::string> device_id_texts;
  bool public_flag = false;
  command_line line(kCert, args);
  line.path("-o, --output", "a file name", output)
      .text("--uid", "16 hexadecimal digits", uid_text)
      .text("--challenge", "96 hexadecimal digits", challenge_text)
      .texts("--device-id", "64 hexadecimal digits", device_id_texts)
      .text("--flag", "a flag word", flag_text)
      .text("--family", "a name: braskel, or empty", family)
      .flag("--public", public_flag);
  if (auto code = line.parse()) return *code;

  std::vector<uint8_t> uid, challenge;
  std::vector<std::vector<uint8_t>> device_ids;
  uint32_t flag = 0;
  if (line.given("--uid") && !parse_hex_bytes(uid_text, 8, uid)) {
    return usage(kCert, "--uid needs 16 hexadecimal digits, got " + in_quotes(uid_text));
  }
  if (line.given("--challenge") && !parse_hex_bytes(challenge_text, 48, challenge)) {
    return usage(kCert, "--challenge needs 96 hexadecimal digits, got " + in_quotes(challenge_text));
  }
  for (const std::string& text : device_id_texts) {
    std::vector<uint8_t> id;
    if (!parse_hex_bytes(text, 32, id)) return usage(kCert, "--device-id needs 64 hexadecimal digits, got " + in_quotes(text));
    device_ids.push_back(id);
  }
  if (device_ids.size() > 8) return usage(kCert, "at most 8 --device-id, got " + std::to_string(device_ids.size()));
  if (line.given("--flag") && !parse_number(flag_text, flag)) {
    return usage(kCert, "--flag needs a number, got " + in_quotes(flag_text) + "; the flags are " + kFlagWords);
  }
  // The library takes the name in any case but writes the engineering
  // root-key hash only for "braskel" itself.
  if (!family.empty() && !ZUL_COMMON::compare_string(family, "braskel")) {
    return usage(kCert, "--family must be braskel or empty, got " + in_quotes(family));
  }
  if (!family.empty()) family = "braskel";
  if (output.empty() || uid.empty() || !line.given("--flag")) {
    return usage(kCert, "needs -o OUTPUT, --uid HEX and --flag FLAG");
  }
  if (output == "-") return usage(kCert, "-o - is not taken: the CERT image is written only to a file");
  const std::string name = VELMAR_BITSTREAM_ANALYZER::get_cert_name(flag);
  char flag_hex[16];
  std::snprintf(flag_hex, sizeof(flag_hex), "0x%X", flag);
  if (name.empty()) {
    return usage(kCert, std::string("--flag ") + flag_hex + " is not a CERT flag; the flags are " + kFlagWords);
  }
  const bool is_debug = name == "DEBUG";
  const bool needs_challenge = is_debug || name == "UNLOCKING";
  const std::string certificate = std::string("--flag ") + flag_hex + " (" + name + ")";
  if (!is_debug && device_ids.empty()) return usage(kCert, certificate + " needs 1 to 8 --device-id");
  if (is_debug && !device_ids.empty()) return usage(kCert, certificate + " carries no --device-id");
  if (needs_challenge && challenge.empty()) return usage(kCert, certificate + " needs --challenge");
  if (!needs_challenge && !challenge.empty()) return usage(kCert, certificate + " carries no --challenge");
  if (auto code = check_output(kCert, output, {})) return *code;

  std::vector<uint8_t*> ids;
  for (auto& id : device_ids) ids.push_back(id.data());
  const std::string failed = library_refusal([&] {
    VELMAR_MGR::gen_cert(output, uid.data(), 8, flag, challenge.empty() ? nullptr : challenge.data(), ids, 32, family,
                         public_flag);
  });
  if (!failed.empty()) return refuse(kCert, failed);
  std::fprintf(summary_stream(output), "velmar cert: wrote %s\n", output.c_str());
  return kDone;
}

int run_ccert(const std::vector<std::string>& args) {
  // The action is the first word; only the help and the log level may come
  // before it.
  size_t at = 0;
  while (at < args.size() && args[at].size() > 1 && args[at][0] == '-') ++at;
  if (at > 0) {
    const std::vector<std::string> before(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(at));
    command_line line(kCcert, before);
    if (auto code = line.parse()) return *code;
  }
  if (at == args.size()) return usage(kCcert, "needs make or verify");
  const std::string& action = args[at];
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
  if (action == "make") return ccert_make(rest);
  if (action == "verify") return ccert_verify(rest);
  // A mistyped action is named before what follows it is read: its options
  // and operands would be refused as the wrong action's.
  const std::string hint = nearest_name(action, {"make", "verify"});
  return usage(kCcert, "unknown action " + in_quotes(action) +
                           (hint.empty() ? "; give make or verify" : "; did you mean " + hint + "?"));
}

}  // namespace velmar_tool
