// velmar_cert: "velmar cert", an unsigned CERT image from its fields, and
// "velmar ccert", compact certificates made from a content file and checked
// again. The library (and its script bridge) builds and verifies; this front
// checks the command line and the files it names.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "velmar_commands.h"
#include "velmar/api/velmar_mgr.h"
#include "wux_fio.h"
#include "zul_common.h"

namespace velmar_tool {

const char* const kCertUsage =
    "Usage: velmar cert [options] -o OUTPUT --uid HEX --flag FLAG\n"
    "\n"
    "Writes an unsigned 8192-byte CERT image.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE          the CERT image to write\n"
    "  --uid HEX                  the device UID, 8 bytes (16 hexadecimal digits)\n"
    "  --flag FLAG                the certificate flag word (decimal or 0x hex)\n"
    "  --challenge HEX            48 bytes of challenge data (unlocking and debug certificates)\n"
    "  --device-id HEX            a device identity of 32 bytes (repeatable, at most 8)\n"
    "  --family NAME              empty (default) or braskel\n"
    "  --public                   set the public flag\n"
    "  -h, --help                 print this help and exit\n";

const char* const kCcertUsage =
    "Usage: velmar ccert make [options] --content FILE -o OUTPUT\n"
    "       velmar ccert verify CCERT\n"
    "\n"
    "make: a compact certificate of the content file's bytes (a non-zero\n"
    "multiple of 8), with the key chain of a .zky file and signed with the\n"
    "private key of a .pem file.\n"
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

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (out) return true;
  std::remove(path.c_str());
  return false;
}

// An optional key file: empty, or an existing file of that extension.
std::string check_key_file(const std::string& path, const std::string& extension) {
  if (path.empty()) return std::string();
  if (ZUL_COMMON::match_extension(path, {extension}) == 0) return "\"" + path + "\" must end in " + extension;
  if (!FIO_FILE_SYSTEM::exists(path)) return "\"" + path + "\" does not exist";
  return std::string();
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
      if (!take_value(args, i, zky)) return usage(kCcert, "--zky needs a file");
    } else if (arg == "--pem") {
      if (!take_value(args, i, pem)) return usage(kCcert, "--pem needs a file");
    } else if (arg == "--first" || arg == "--second") {
      uint32_t n = 0;
      if (!take_value(args, i, text) || !parse_number(text, n)) {
        return usage(kCcert, arg + " needs a number, got \"" + text + "\"");
      }
      (arg == "--first" ? first : second) = n;
    } else {
      return usage(kCcert, "unknown argument \"" + arg + "\"");
    }
  }
  if (content_file.empty() || output.empty()) return usage(kCcert, "make needs --content FILE and -o OUTPUT");
  std::vector<uint8_t> content;
  if (!read_file(content_file, content)) return refuse(kCcert, "cannot read \"" + content_file + "\"");
  if (content.empty() || content.size() % 8 != 0 || content.size() > 0xFFFFFFFFu) {
    return refuse(kCcert, "the content of \"" + content_file + "\" must be a non-zero multiple of 8 bytes, but has " +
                              std::to_string(content.size()));
  }
  for (const auto& [path, extension] : {std::pair{zky, ".zky"}, std::pair{pem, ".pem"}}) {
    const std::string reason = check_key_file(path, extension);
    if (!reason.empty()) return refuse(kCcert, reason);
  }
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> cert(VELMAR_MGR::generate_compact_cert(
      size, first, second, content.data(), static_cast<uint32_t>(content.size()), zky, pem));
  if (cert == nullptr || size == 0) {
    return refuse(kCcert, "no compact certificate was made: a key file cannot be used, or it would reach 4096 bytes");
  }
  if (!write_file(output, cert.get(), size)) return refuse(kCcert, "cannot write \"" + output + "\"");
  std::printf("velmar ccert: wrote %s (%u bytes)\n", output.c_str(), size);
  return kDone;
}

int ccert_verify(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs(kCcertUsage, stdout);
    return kDone;
  }
  if (args.size() != 1 || (!args[0].empty() && args[0][0] == '-')) return usage(kCcert, "verify takes one certificate");
  const std::string& path = args[0];
  std::vector<uint8_t> cert;
  if (!read_file(path, cert)) return refuse(kCcert, "cannot read \"" + path + "\"");
  if (cert.empty() || cert.size() % 8 != 0 || cert.size() > 0xFFFFFFFFu) {
    return refuse(kCcert, "\"" + path + "\" must be a non-zero multiple of 8 bytes, but has " +
                              std::to_string(cert.size()));
  }
  if (!VELMAR_MGR::verify_compact_cert_keychain(cert.data(), static_cast<uint32_t>(cert.size()))) {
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
        return usage(kCert, "--uid needs 16 hexadecimal digits, got \"" + text + "\"");
      }
    } else if (arg == "--challenge") {
      if (!take_value(args, i, text) || !parse_hex_bytes(text, 48, challenge)) {
        return usage(kCert, "--challenge needs 96 hexadecimal digits, got \"" + text + "\"");
      }
    } else if (arg == "--device-id") {
      std::vector<uint8_t> id;
      if (!take_value(args, i, text) || !parse_hex_bytes(text, 32, id)) {
        return usage(kCert, "--device-id needs 64 hexadecimal digits, got \"" + text + "\"");
      }
      if (device_ids.size() == 8) return usage(kCert, "at most 8 device identities");
      device_ids.push_back(id);
    } else if (arg == "--flag") {
      if (!take_value(args, i, text) || !parse_number(text, flag)) {
        return usage(kCert, "--flag needs a number, got \"" + text + "\"");
      }
      flag_given = true;
    } else if (arg == "--family") {
      if (!take_value(args, i, family)) return usage(kCert, "--family needs a name");
    } else if (arg == "--public") {
      public_flag = true;
    } else {
      return usage(kCert, "unknown argument \"" + arg + "\"");
    }
  }
  if (output.empty() || uid.empty() || !flag_given) return usage(kCert, "needs -o OUTPUT, --uid HEX and --flag FLAG");
  std::vector<uint8_t*> ids;
  for (auto& id : device_ids) ids.push_back(id.data());
  VELMAR_MGR::gen_cert(output, uid.data(), 8, flag, challenge.empty() ? nullptr : challenge.data(), ids, 32, family,
                       public_flag);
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
  return usage(kCcert, "unknown action \"" + args[0] + "\"; give make or verify");
}

}  // namespace velmar_tool
