// velmar_cert: "velmar cert", an unsigned CERT image from its fields, and
// "velmar ccert", compact certificates made from a content file and checked
// again. The library (and its script bridge) builds and verifies; this front
// checks the command line and the files it names first (each input a
// regular file within its size bound, the output's folder there and the
// output none of the inputs), so that a mistake ends in one line naming the
// option or file: exit 2 for an option value that is not allowed, 1 for a
// file refused. Outputs are replaced in one step; a failed run keeps the old
// file and makes no folder.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar_cert_cli.h"
#include "velmar_commands.h"
#include "velmar/api/velmar_mgr.h"
#include "wux_fio.h"
#include "zul_common.h"

namespace velmar_tool {

const char* const kCertUsage =
    "Usage: velmar cert [options] -o OUTPUT --uid HEX --flag FLAG\n"
    "\n"
    "Writes an unsigned 8192-byte CERT image. The output's folder must exist.\n"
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
    "  -h, --help                 print this help and exit\n";

const char* const kCcertUsage =
    "Usage: velmar ccert make [options] --content FILE --pem KEY.pem -o OUTPUT\n"
    "       velmar ccert verify CCERT\n"
    "\n"
    "make: a compact certificate of the content file's bytes (a non-zero\n"
    "multiple of 8, at most 4080), with the key chain of a .zky file and signed\n"
    "with the private key of a .pem file; the key chain is read and verified\n"
    "first. The output's folder must exist.\n"
    "verify: exit code 0 when the certificate's key chain verifies, 1 when not.\n"
    "\n"
    "Options of make:\n"
    "  --content FILE             the certificate's content\n"
    "  --first N, --second N      the two header words (default 0; the second is the type)\n"
    "  --zky FILE                 the key chain (.zky) to carry\n"
    "  --pem FILE                 the signing key (.pem)\n"
    "  -o, --output FILE          the compact certificate to write\n"
    "  -h, --help                 print this help and exit\n";

namespace {

const command kCert{"cert", kCertUsage};
const command kCcert{"ccert", kCcertUsage};

// Size bounds of the files these commands read: a compact certificate stays
// below 4096 bytes, so its content (after the 16-byte header) has at most
// 4080; a key chain has at most 3744; a PEM key file is a short text.
constexpr uint64_t kLongestCcert = 4095;
constexpr uint64_t kLongestContent = 4080;
constexpr uint64_t kLongestKeyChain = 3744;
constexpr uint64_t kLongestPem = 65536;

// The flag words of CERT images, as the usage text lists them.
const char* const kFlagWords = "1, 2, 3 (RMA), 0x100 (ENGINEERING), 0x10000 (UNLOCKING), 0x1000000, 0x2000000, "
                               "0x3000000 (DEBUG)";

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

// An optional key file: empty, or a regular file of that extension within
// its size bound.
std::string check_key_file(const std::string& path, const std::string& extension, uint64_t bound,
                           const std::string& what) {
  if (path.empty()) return std::string();
  if (ZUL_COMMON::match_extension(path, {extension}) == 0) {
    return what + " " + in_quotes(path) + " must end in " + extension;
  }
  return FIO_FILE_SYSTEM::check_input(path, bound, what);
}

int ccert_make(const std::vector<std::string>& args) {
  std::string content_file, output, zky, pem;
  uint32_t first = 0, second = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string text;
    if (arg == "-h" || arg == "--help") {
      std::fputs(kCcertUsage, stdout);
      return kDone;
    } else if (arg == "--content") {
      if (!take_value(args, i, content_file) || content_file.empty()) return usage(kCcert, "--content needs a file");
    } else if (arg == "-o" || arg == "--output") {
      if (!take_value(args, i, output) || output.empty()) return usage(kCcert, arg + " needs a file name");
    } else if (arg == "--zky") {
      if (!take_value(args, i, zky) || zky.empty()) return usage(kCcert, "--zky needs a file");
    } else if (arg == "--pem") {
      if (!take_value(args, i, pem) || pem.empty()) return usage(kCcert, "--pem needs a file");
    } else if (arg == "--first" || arg == "--second") {
      uint32_t n = 0;
      if (!take_value(args, i, text) || !parse_number(text, n)) {
        return usage(kCcert, arg + " needs a 32-bit number (decimal or 0x hex), got " + in_quotes(text));
      }
      (arg == "--first" ? first : second) = n;
    } else {
      return usage(kCcert, "unknown argument " + in_quotes(arg));
    }
  }
  if (content_file.empty() || output.empty()) return usage(kCcert, "make needs --content FILE and -o OUTPUT");
  if (pem.empty()) return usage(kCcert, "make needs --pem FILE: the certificate is signed with its private key");

  for (const std::string& reason : {check_key_file(zky, ".zky", kLongestKeyChain, "key chain"),
                                    check_key_file(pem, ".pem", kLongestPem, "signing key")}) {
    if (!reason.empty()) return refuse(kCcert, reason);
  }
  std::vector<uint8_t> content;
  std::string reason = FIO_FILE_SYSTEM::read_file(content_file, kLongestContent, "content file", content);
  if (!reason.empty()) return refuse(kCcert, reason);
  if (content.empty() || content.size() % 8 != 0) {
    return refuse(kCcert, "the content of " + in_quotes(content_file) + " must be a non-zero multiple of 8 bytes, but has " +
                              std::to_string(content.size()));
  }
  reason = cert_cli::check_output(output, {{"content file", content_file}, {"key chain", zky}, {"signing key", pem}});
  if (!reason.empty()) return refuse(kCcert, reason);

  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> cert;
  std::string bridge_error;
  reason = cert_cli::library_call([&] {
    cert.reset(VELMAR_MGR::generate_compact_cert(size, first, second, content.data(),
                                                 static_cast<uint32_t>(content.size()), zky, pem, &bridge_error));
  });
  if (!reason.empty()) {
    // Past the checks above, only the key chain's own checks fail here.
    if (!zky.empty() && reason.find(zky) == std::string::npos) {
      reason = "key chain " + in_quotes(zky) + " cannot be read: " + reason;
    }
    return refuse(kCcert, reason);
  }
  if (cert == nullptr || size == 0) {
    return refuse(kCcert, "no compact certificate was made: " +
                              (bridge_error.empty() ? std::string("the script bridge gave no reason") : bridge_error));
  }
  reason = fio_write_file_atomically(output, cert.get(), size);
  if (!reason.empty()) return refuse(kCcert, reason);
  std::printf("velmar ccert: wrote %s (%u bytes)\n", output.c_str(), size);
  return kDone;
}

int ccert_verify(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs(kCcertUsage, stdout);
    return kDone;
  }
  if (args.empty()) return usage(kCcert, "verify needs a compact certificate");
  if (args.size() != 1) return usage(kCcert, "verify takes one compact certificate, got " + std::to_string(args.size()));
  if (args[0].empty() || args[0][0] == '-') return usage(kCcert, "unknown option " + in_quotes(args[0]));
  const std::string& path = args[0];
  std::vector<uint8_t> cert;
  const std::string reason = FIO_FILE_SYSTEM::read_file(path, kLongestCcert, "compact certificate", cert);
  if (!reason.empty()) return refuse(kCcert, reason);
  if (cert.empty() || cert.size() % 8 != 0) {
    return refuse(kCcert, "compact certificate " + in_quotes(path) + " must be a non-zero multiple of 8 bytes, but has " +
                              std::to_string(cert.size()));
  }
  bool verifies = false;
  const std::string failed = cert_cli::library_call(
      [&] { verifies = VELMAR_MGR::verify_compact_cert_keychain(cert.data(), static_cast<uint32_t>(cert.size())); });
  if (!failed.empty()) return refuse(kCcert, failed);
  if (!verifies) {
    std::printf("velmar ccert: %s does not verify\n", path.c_str());
    return kRefused;
  }
  std::printf("velmar ccert: %s verifies\n", path.c_str());
  return kDone;
}

}  // namespace

int run_cert(const std::vector<std::string>& args) {
  std::string output, family;
  std::vector<uint8_t> uid, challenge;
  std::vector<std::vector<uint8_t>> device_ids;
  uint32_t flag = 0;
  bool flag_given = false, public_flag = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string text;
    if (arg == "-h" || arg == "--help") {
      std::fputs(kCertUsage, stdout);
      return kDone;
    } else if (arg == "-o" || arg == "--output") {
      if (!take_value(args, i, output) || output.empty()) return usage(kCert, arg + " needs a file name");
    } else if (arg == "--uid") {
      if (!take_value(args, i, text) || !parse_hex_bytes(text, 8, uid)) {
        return usage(kCert, "--uid needs 16 hexadecimal digits, got " + in_quotes(text));
      }
    } else if (arg == "--challenge") {
      if (!take_value(args, i, text) || !parse_hex_bytes(text, 48, challenge)) {
        return usage(kCert, "--challenge needs 96 hexadecimal digits, got " + in_quotes(text));
      }
    } else if (arg == "--device-id") {
      std::vector<uint8_t> id;
      if (!take_value(args, i, text) || !parse_hex_bytes(text, 32, id)) {
        return usage(kCert, "--device-id needs 64 hexadecimal digits, got " + in_quotes(text));
      }
      if (device_ids.size() == 8) return usage(kCert, "at most 8 --device-id");
      device_ids.push_back(id);
    } else if (arg == "--flag") {
      if (!take_value(args, i, text) || !parse_number(text, flag)) {
        return usage(kCert, "--flag needs a number, got " + in_quotes(text) + "; the flags are " + kFlagWords);
      }
      flag_given = true;
    } else if (arg == "--family") {
      if (!take_value(args, i, family)) return usage(kCert, "--family needs a name: braskel, or empty");
      // The library takes the name in any case but writes the engineering
      // root-key hash only for "braskel" itself.
      if (!family.empty() && !ZUL_COMMON::compare_string(family, "braskel")) {
        return usage(kCert, "--family must be braskel or empty, got " + in_quotes(family));
      }
      if (!family.empty()) family = "braskel";
    } else if (arg == "--public") {
      public_flag = true;
    } else {
      return usage(kCert, "unknown argument " + in_quotes(arg));
    }
  }
  if (output.empty() || uid.empty() || !flag_given) return usage(kCert, "needs -o OUTPUT, --uid HEX and --flag FLAG");
  const std::string name = VELMAR_BITSTREAM_ANALYZER::get_cert_name(flag);
  char flag_text[16];
  std::snprintf(flag_text, sizeof(flag_text), "0x%X", flag);
  if (name.empty()) {
    return usage(kCert, std::string("--flag ") + flag_text + " is not a CERT flag; the flags are " + kFlagWords);
  }
  const bool is_debug = name == "DEBUG";
  const bool needs_challenge = is_debug || name == "UNLOCKING";
  const std::string certificate = std::string("--flag ") + flag_text + " (" + name + ")";
  if (!is_debug && device_ids.empty()) return usage(kCert, certificate + " needs 1 to 8 --device-id");
  if (is_debug && !device_ids.empty()) return usage(kCert, certificate + " carries no --device-id");
  if (needs_challenge && challenge.empty()) return usage(kCert, certificate + " needs --challenge");
  if (!needs_challenge && !challenge.empty()) return usage(kCert, certificate + " carries no --challenge");
  const std::string reason = cert_cli::check_output(output, {});
  if (!reason.empty()) return refuse(kCert, reason);

  std::vector<uint8_t*> ids;
  for (auto& id : device_ids) ids.push_back(id.data());
  const std::string failed = cert_cli::library_call([&] {
    VELMAR_MGR::gen_cert(output, uid.data(), 8, flag, challenge.empty() ? nullptr : challenge.data(), ids, 32, family,
                         public_flag);
  });
  if (!failed.empty()) return refuse(kCert, failed);
  std::printf("velmar cert: wrote %s\n", output.c_str());
  return kDone;
}

int run_ccert(const std::vector<std::string>& args) {
  if (args.empty()) return usage(kCcert, "needs make or verify");
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "make") return ccert_make(rest);
  if (args[0] == "verify") return ccert_verify(rest);
  if (args[0] == "-h" || args[0] == "--help") {
    std::fputs(kCcertUsage, stdout);
    return kDone;
  }
  return usage(kCcert, "unknown action " + in_quotes(args[0]) + "; give make or verify");
}

}  // namespace velmar_tool
