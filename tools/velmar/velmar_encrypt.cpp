// velmar_encrypt: "velmar encrypt", a copy of a bitstream whose main
// sections are encrypted under the user's key, and "velmar decrypt", the
// plain form of an encrypted bitstream: the library's encryption entry
// points (VELMAR_MGR::encrypt_bitstream, decrypt_bitstream) behind the
// checks of the command line.
//
// Keys are secrets and never come from the command line: a .zek file's
// password is the first line of a password file or is typed on the terminal
// with echo off; a key string on the command line may only name a key in a
// key file ("FILE.key:NAME", "FILE.key:NAME:auto"), while a key string that
// is the key itself (hexadecimal text) comes from a key-string file or the
// terminal. Every copy of a password or a key text made here is wiped.
//
// Everything the program can see is checked before the key is asked for:
// the key options, the key select and update ratio against the engine's
// rules (exit 2 naming the rule), each file a regular file within its bound,
// the output none of the inputs (the bitstream, the .zek file, which an
// encryption rewrites, the password and key files). The run works in
// memory; the output is replaced in one step, or goes to standard output
// with "-o -", and nothing is written when the run fails.
#include <string.h>

#include <cstdio>
#include <string>
#include <vector>

#include "velmar_commands.h"
#include "velmar/api/velmar_mgr.h"
#include "wux_fio.h"
#include "zul_common.h"

namespace velmar_tool {

#define VELMAR_KEY_OPTIONS_TEXT                                                                       \
  "  --key FILE.zek             an encryption-key file (144 or 176 bytes); its password is\n"        \
  "                             the first line of --password-file FILE, or is asked on the\n"       \
  "                             terminal\n"                                                         \
  "  --password-file FILE       the file that holds the .zek password (at most 1024 bytes)\n"       \
  "  --key-string FILE.key:NAME a key named in a key file (lines \"NAME<TAB>hexadecimal\n"          \
  "                             key\"); FILE.key:NAME:auto takes NAME#0, NAME#1, ... for\n"         \
  "                             the sections in order. A key itself is never taken from the\n"      \
  "                             command line:\n"                                                    \
  "  --key-string-file FILE     the key string (hexadecimal key, or FILE.key:NAME) on the\n"        \
  "                             first line of FILE (at most 4096 bytes)\n"                          \
  "  --ask-key-string           the key string typed on the terminal (echo off)\n"

const char* const kEncryptUsage =
    "Usage: velmar encrypt [options] BITSTREAM -o OUTPUT KEY\n"
    "  KEY: --key FILE.zek [--password-file FILE] | --key-string FILE.key:NAME\n"
    "       | --key-string-file FILE | --ask-key-string\n"
    "\n"
    "Writes a copy of a plain bitstream (an RBF; - reads standard input) whose\n"
    "main sections are encrypted with AES-256 under section keys of their own. With\n"
    "a .zek file each section key is stored in its main descriptor encrypted under\n"
    "the file's key chain, which starts at the device's root key: only that key\n"
    "opens it. The file's use counter advances and the file is rewritten once per\n"
    "section, so work on a copy of a key file you keep. With a key string the\n"
    "section keys are stored in the clear in the main descriptors: such a\n"
    "bitstream protects nothing by itself. A plain bitstream of a large design\n"
    "may pack more region keys into an action block than the key blocks can\n"
    "give it; it is refused, naming the section and the block (nothing is\n"
    "touched): make it encrypted with velmar create --encrypt. A bitstream with\n"
    "a signed section is refused too, naming the section: encrypting would break\n"
    "its signature, so bitstreams are encrypted before they are signed.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE          the encrypted RBF (.rbf), or - for standard output;\n"
    "                             replaced in one step, never one of the inputs\n"
    VELMAR_KEY_OPTIONS_TEXT
    "  --key-select N             the root key select written into the descriptors: with\n"
    "                             a .zek file 0 (taken as 1) or at most 65535 with a low\n"
    "                             byte of 1 or 2; with a key string 0, or at most 65535\n"
    "                             with a low byte of 1, 2 or 5 (default 0)\n"
    "  --update-ratio R           the AES key update ratio: 0 (default, no key update) or\n"
    "                             one less than a power of 2 up to 255; key update needs\n"
    "                             a bitstream made with installation setting INI_BOOLEAN_9\n"
    "                             on (velmar --set INI_BOOLEAN_9=1 create ...) whose every\n"
    "                             main section has encrypted data regions (configuration,\n"
    "                             set-up or HPS data); velmar create --encrypt\n"
    "                             --update-ratio R makes any design with key update\n"
    "  --threads N                worker threads (default 0: one per hardware thread)\n"
    "  -q, -v, -vv                only errors / also Info lines / also detail\n"
    "  -h, --help                 print this help and exit\n"
    "\n"
    "Exit codes: 0 written; 1 the bitstream, the key or its password was refused,\n"
    "the output is one of the inputs, or it could not be written (nothing is\n"
    "written then); 2 a usage error (a key on the command line, a key select or\n"
    "update ratio the engine cannot take), or a file that cannot be used as named\n"
    "(missing, not a regular file, too large, a wrong extension).\n";

const char* const kDecryptUsage =
    "Usage: velmar decrypt [options] BITSTREAM -o OUTPUT [KEY]\n"
    "  KEY: --key FILE.zek [--password-file FILE] | --key-string FILE.key:NAME\n"
    "       | --key-string-file FILE | --ask-key-string\n"
    "\n"
    "Writes the plain form of an encrypted bitstream (an RBF; - reads standard\n"
    "input). A section encrypted under a .zek file's key chain opens only with\n"
    "that file (or its root key as a key string); a section whose key is stored\n"
    "in its main descriptor (velmar create --encrypt, or a key string) opens\n"
    "with no key, or with the key string that made it. An encrypted bitstream\n"
    "with a signed section is refused, naming the section: decrypting would\n"
    "break its signature.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE          the plain RBF (.rbf), or - for standard output;\n"
    "                             replaced in one step, never one of the inputs\n"
    VELMAR_KEY_OPTIONS_TEXT
    "  --threads N                worker threads (default 0: one per hardware thread)\n"
    "  -q, -v, -vv                only errors / also Info lines / also detail\n"
    "  -h, --help                 print this help and exit\n"
    "\n"
    "Exit codes: 0 written; 1 the bitstream, the key or its password was refused\n"
    "(a wrong password, another key), the output is one of the inputs, or it\n"
    "could not be written (nothing is written then); 2 a usage error, or a file\n"
    "that cannot be used as named (missing, not a regular file, too large, a\n"
    "wrong extension).\n";

#undef VELMAR_KEY_OPTIONS_TEXT

namespace {

const command kEncrypt{"encrypt", kEncryptUsage};
const command kDecrypt{"decrypt", kDecryptUsage};

// Bounds of the key files: a key-string file holds one line (a key of 64
// hexadecimal digits, or a key file's path and a key name); a key file one
// line per named key.
constexpr uint64_t kKeyStringFileMaxSize = 4096;
constexpr uint64_t kKeyFileMaxSize = 1 << 20;

const secret_line kPassword{"password", "password file", "--password-file", kPasswordFileMaxSize};
const secret_line kKeyString{"key string", "key-string file", "--key-string-file", kKeyStringFileMaxSize};

// The key a request names, as the command line gives it.
struct key_options {
  std::string zek_file;
  std::string password_file;
  std::string key_string;  // only "FILE.key:NAME" or "FILE.key:NAME:auto"
  std::string key_string_file;
  bool ask_key_string = false;
  std::string refused_secret;  // a --password or key on the command line, wiped after the check
};

// The key file a key string names ("FILE.key:NAME[:auto]"), or empty when
// the text has not that form (it is then a key itself).
std::string key_file_of(const std::string& key_string) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = key_string.find(':', from)) != std::string::npos; from = at + 1) {
    parts.push_back(key_string.substr(from, at - from));
  }
  parts.push_back(key_string.substr(from));
  const bool named = parts.size() == 2 || (parts.size() == 3 && parts[2] == "auto");
  if (!named || parts[1].empty() || ZUL_COMMON::match_extension(parts[0], {".key"}) == 0) return std::string();
  return parts[0];
}

// The key options checked against each other and the files they name
// checked as files; nothing when the request may go on.
std::optional<int> check_key_options(const command& c, const command_line& line, key_options& key, bool required) {
  if (line.given("--password") || (line.given("--key-string") && key_file_of(key.key_string).empty())) {
    const bool password = line.given("--password");
    explicit_bzero(key.refused_secret.data(), key.refused_secret.size());
    explicit_bzero(key.key_string.data(), key.key_string.size());
    if (password) {
      return usage(c, "a password is never taken from the command line; give --password-file FILE or answer on "
                      "the terminal");
    }
    return usage(c, "--key-string takes only a key named in a key file (FILE.key:NAME or FILE.key:NAME:auto): a key "
                    "on the command line would show in the process list and the shell's history; give "
                    "--key-string-file FILE or --ask-key-string");
  }
  const int sources = (line.given("--key") ? 1 : 0) + (line.given("--key-string") ? 1 : 0) +
                      (line.given("--key-string-file") ? 1 : 0) + (key.ask_key_string ? 1 : 0);
  if (sources > 1) {
    return usage(c, "give one key: --key, --key-string, --key-string-file or --ask-key-string");
  }
  if (sources == 0 && required) {
    return usage(c, "needs a key: --key FILE.zek, --key-string FILE.key:NAME, --key-string-file FILE or "
                    "--ask-key-string");
  }
  if (line.given("--password-file") && !line.given("--key")) return usage(c, "--password-file belongs to --key FILE.zek");
  if (line.given("--key")) {
    if (ZUL_COMMON::match_extension(key.zek_file, {".zek"}) == 0) {
      return usage(c, "encryption-key file \"" + key.zek_file + "\" must end in .zek");
    }
    uint64_t size = 0;
    const std::string unusable = FIO_FILE_SYSTEM::check_input(key.zek_file, kZekSizeWithChallenge, ".zek file", &size);
    if (!unusable.empty()) return cannot_use(c, unusable);
    if (size != kZekSize && size != kZekSizeWithChallenge) {
      return refuse(c, ".zek file \"" + key.zek_file + "\" has " + std::to_string(size) +
                           " bytes; a .zek file has 144 or 176");
    }
    if (line.given("--password-file")) {
      if (auto code = check_input(c, key.password_file, kPasswordFileMaxSize, "password file")) return code;
    }
  }
  if (line.given("--key-string")) {
    if (auto code = check_input(c, key_file_of(key.key_string), kKeyFileMaxSize, "key file")) return code;
  }
  if (line.given("--key-string-file")) {
    if (auto code = check_input(c, key.key_string_file, kKeyStringFileMaxSize, "key-string file")) return code;
  }
  return std::nullopt;
}

// The library's key source: the password or key string read now, from a
// file or the terminal. Nothing when read, else the exit code.
std::optional<int> take_key(const command& c, key_options& options, VELMAR_ENCRYPTION_KEY_SOURCE& key) {
  key.zek_file = options.zek_file;
  if (!options.zek_file.empty()) {
    secret password;
    if (auto code = read_secret_line(c, kPassword, options.password_file, "Password of " + options.zek_file + ": ",
                                     password)) {
      return code;
    }
    key.password = password.text();
  } else if (!options.key_string.empty()) {
    key.key_string = options.key_string;
  } else if (!options.key_string_file.empty() || options.ask_key_string) {
    secret text;
    if (auto code = read_secret_line(c, kKeyString, options.key_string_file, "Key string: ", text)) return code;
    key.key_string = text.text();
  }
  return std::nullopt;
}

int run(const command& c, const std::vector<std::string>& args, bool encrypting) {
  std::vector<std::string> inputs;
  std::string output;
  key_options options;
  uint32_t key_select = 0, update_ratio = 0, threads = 0;
  command_line line(c, args);
  line.path("-o, --output", "a file name", output)
      .path("--key", "a .zek file", options.zek_file)
      .path("--password-file", "a file name", options.password_file)
      .text("--password", "a password", options.refused_secret)
      .text("--key-string", "FILE.key:NAME", options.key_string)
      .path("--key-string-file", "a file name", options.key_string_file)
      .flag("--ask-key-string", options.ask_key_string)
      .number("--threads", 1024, threads)
      .operands(1, 1, "one bitstream", inputs);
  if (encrypting) line.number("--key-select", 0xFFFFFFFF, key_select).number("--update-ratio", 0xFFFFFFFF, update_ratio);
  if (auto code = line.parse()) return *code;
  const std::string& input = inputs.front();

  if (auto code = check_key_options(c, line, options, encrypting)) return *code;
  if (encrypting) {
    const std::string reason =
        VELMAR_MGR::check_encryption_request(!options.zek_file.empty(), key_select, update_ratio);
    if (!reason.empty()) {
      return usage(c, (line.given("--update-ratio") && reason.rfind("update ratio", 0) == 0 ? "--update-ratio: "
                                                                                            : "--key-select: ") +
                          reason);
    }
  }
  if (!line.given("-o")) return usage(c, "needs -o OUTPUT (a .rbf file, or - for standard output)");
  if (input != "-" && ZUL_COMMON::match_extension(input, {".rbf"}) == 0) {
    return usage(c, "bitstream \"" + input + "\" must end in .rbf");
  }
  if (output != "-" && ZUL_COMMON::match_extension(output, {".rbf"}) == 0) {
    return usage(c, "the output \"" + output + "\" must end in .rbf");
  }
  if (input != "-") {
    if (auto code = check_input(c, input, kMaxBitstreamSize, "bitstream")) return *code;
  }
  if (auto code = check_output(c, output,
                               {{"input", input},
                                {"encryption-key file", options.zek_file},
                                {"password file", options.password_file},
                                {"key file", key_file_of(options.key_string)},
                                {"key-string file", options.key_string_file}})) {
    return *code;
  }

  std::vector<uint8_t> bytes;
  if (auto code = read_input(c, input, kMaxBitstreamSize, "bitstream", bytes)) return *code;
  VELMAR_ENCRYPTION_KEY_SOURCE key;
  if (auto code = take_key(c, options, key)) return *code;
  std::vector<uint8_t> result;
  std::string reason;
  const std::string failed = library_refusal([&] {
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    reason = encrypting ? VELMAR_MGR::encrypt_bitstream(bytes.data(), size, result, key, key_select, update_ratio,
                                                        static_cast<int>(threads))
                        : VELMAR_MGR::decrypt_bitstream(bytes.data(), size, result, key, static_cast<int>(threads));
  });
  if (reason.empty()) reason = failed;
  const std::string name = input == "-" ? "standard input" : input;
  if (!reason.empty()) return refuse(c, name + ": " + reason + "; nothing was written");
  reason = write_output(output, result.data(), result.size());
  if (!reason.empty()) return refuse(c, reason);
  std::fprintf(summary_stream(output), "velmar %s: wrote %s (%zu bytes, %s of %s)\n", c.name,
               output_name(output).c_str(), result.size(),
               encrypting ? "encrypted form" : "plain form", name.c_str());
  return kDone;
}

}  // namespace

int run_encrypt(const std::vector<std::string>& args) { return run(kEncrypt, args, true); }

int run_decrypt(const std::vector<std::string>& args) { return run(kDecrypt, args, false); }

}  // namespace velmar_tool
