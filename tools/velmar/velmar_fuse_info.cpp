// velmar_fuse_info: "velmar fuse-info", the root-key fuse value of a key
// file. A key-chain file (".zky") holds only public keys: its fuse text (the
// root-key digest as little-endian words "%08X") is the answer on standard
// output. An encryption-key file (".zek") holds a secret root key: its
// password is read from a file or from the terminal with echo off, never
// from the command line, and the key is written only to a new file of mode
// 0600 that replaces the output in one step (no descriptor opened on the
// old output ever sees it), never printed. Every copy of the password and
// the key this program makes is wiped before its memory is given back.
//
// What the program can see is checked before the library is called: each
// input is a regular file within its format's bound (a FIFO is refused, not
// waited on), the output is none of the inputs and can be written. A refusal
// of the library (a damaged key file, a wrong password) is one line after
// "velmar fuse-info: " with exit 1.
#include <string.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "velmar_commands.h"
#include "velmar/api/velmar_mgr.h"
#include "wux_fio.h"
#include "zul_common.h"

namespace velmar_tool {

const char* const kFuseInfoUsage =
    "Usage: velmar fuse-info KEY.zky\n"
    "       velmar fuse-info [--password-file FILE] -o OUTPUT KEY.zek\n"
    "\n"
    "For a key-chain file (.zky), prints the fuse text of its root key.\n"
    "For an encryption-key file (.zek), writes its root key as 64 hexadecimal\n"
    "digits to OUTPUT, a new file only its owner may read (mode 0600) that\n"
    "replaces the output in one step; the key is never printed. The password is\n"
    "the first line of the password file, or is asked on the terminal; it is\n"
    "never taken from the command line.\n"
    "A .zky has at most 3744 bytes, a .zek 144 or 176, a password file at most\n"
    "1024; each must be a regular file.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE          where the root key of a .zek goes\n"
    "  --password-file FILE       read the .zek password from the file's first line\n"
    "  -h, --help                 print this help and exit\n"
    "\n"
    "Exit codes: 0 done; 1 the key file or its password was refused, the output\n"
    "is one of the inputs, or it could not be written; 2 a usage error, or a file\n"
    "that cannot be used as named (missing, not a regular file, too large).\n";

namespace {

const command kFuseInfo{"fuse-info", kFuseInfoUsage};

const secret_line kPassword{"password", "password file", "--password-file", kPasswordFileMaxSize};

int zky_fuse_info(const std::string& key_file) {
  if (auto code = check_input(kFuseInfo, key_file, kZkyMaxSize, ".zky file")) return *code;
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> fuse;
  const std::string failure = library_refusal([&] { fuse.reset(VELMAR_MGR::get_zky_fuse_info(key_file, size)); });
  if (!failure.empty()) return refuse(kFuseInfo, "\"" + key_file + "\": " + failure);
  if (fuse == nullptr) return refuse(kFuseInfo, "\"" + key_file + "\" holds no key chain that can be read");
  std::fprintf(answers(), "%s\n", fuse_text(fuse.get(), size).c_str());
  return kDone;
}

// The one line for a refusal of the library while it opened a ".zek": its
// own text, except for a wrong password, whose text carries two digests.
std::string zek_refusal(const std::string& key_file, const std::string& failure) {
  if (failure.rfind("Fail to challenge ZEK", 0) == 0) {
    return "the password does not open \"" + key_file + "\" (its challenge does not match)";
  }
  return "\"" + key_file + "\": " + failure;
}

int zek_root_key(const std::string& key_file, const std::string& output, const std::string& password_file) {
  uint64_t key_size = 0;
  const std::string unusable = FIO_FILE_SYSTEM::check_input(key_file, kZekSizeWithChallenge, ".zek file", &key_size);
  if (!unusable.empty()) return cannot_use(kFuseInfo, unusable);
  if (key_size != kZekSize && key_size != kZekSizeWithChallenge) {
    return refuse(kFuseInfo, ".zek file \"" + key_file + "\" has " + std::to_string(key_size) +
                                 " bytes; a .zek file has 144 or 176");
  }
  if (!password_file.empty()) {
    if (auto code = check_input(kFuseInfo, password_file, kPasswordFileMaxSize, "password file")) return *code;
  }
  if (auto code = check_output(kFuseInfo, output, {{"key file", key_file}, {"password file", password_file}})) {
    return *code;
  }
  secret password;
  if (auto code = read_secret_line(kFuseInfo, kPassword, password_file, "Password of " + key_file + ": ", password)) {
    return *code;
  }
  // The key goes to a new file created for this run alone (mode 0600) that
  // replaces the output only when it is whole: a process that opened the
  // old output beforehand never sees the key. Made once the password is in
  // (nothing is left beside the output when the prompt is abandoned), before
  // the key is opened.
  FIO_ATOMIC_FILE file;
  std::string refused = file.open(output, 0600, true);
  if (!refused.empty()) return refuse(kFuseInfo, refused);
  uint32_t size = 0;
  uint8_t* key = nullptr;
  // The library wipes the password text it is handed.
  const std::string failure =
      library_refusal([&] { key = VELMAR_MGR::get_zek_fuse_info(key_file, password.text(), size); });
  struct wiped_key {
    uint8_t* data;
    uint32_t size;
    ~wiped_key() {
      if (data != nullptr) explicit_bzero(data, size);
      delete[] data;
    }
  } owner{key, size};
  if (!failure.empty()) return refuse(kFuseInfo, zek_refusal(key_file, failure));
  if (key == nullptr || size == 0) return refuse(kFuseInfo, "\"" + key_file + "\" gave no root key");
  secret hex;
  static const char kDigits[] = "0123456789ABCDEF";
  for (uint32_t i = 0; i < size; ++i) {
    hex.push(static_cast<uint8_t>(kDigits[key[i] >> 4]));
    hex.push(static_cast<uint8_t>(kDigits[key[i] & 0xF]));
  }
  hex.push('\n');
  refused = file.write(hex.data(), hex.size());
  if (refused.empty()) refused = file.commit();
  if (!refused.empty()) return refuse(kFuseInfo, refused);
  std::fprintf(summary_stream(output), "velmar fuse-info: wrote the root key of %s to %s (mode 0600)\n",
               key_file.c_str(), output.c_str());
  return kDone;
}

}  // namespace

int run_fuse_info(const std::vector<std::string>& args) {
  std::vector<std::string> key_files;
  std::string output, password_file, password_given;
  command_line line(kFuseInfo, args);
  line.path("-o, --output", "a file name", output)
      .path("--password-file", "a file name", password_file)
      .text("--password", "a password", password_given)
      .operands(1, 1, "one key file", key_files);
  if (auto code = line.parse()) return *code;
  if (line.given("--password")) {
    explicit_bzero(password_given.data(), password_given.size());
    return usage(kFuseInfo, "a password is never taken from the command line; give --password-file FILE or "
                            "answer on the terminal");
  }
  if (line.given("--password-file") && password_file.empty()) return usage(kFuseInfo, "--password-file needs a file name");
  const std::string& key_file = key_files.front();
  const uint32_t kind = ZUL_COMMON::match_extension(key_file, {".zky", ".zek"});
  if (kind == 0) return usage(kFuseInfo, "key file \"" + key_file + "\" must end in .zky or .zek");
  if (kind == 1) {
    if (line.given("-o") || line.given("--password-file")) {
      return usage(kFuseInfo, "a .zky takes neither -o nor --password-file: its fuse text is printed");
    }
    return zky_fuse_info(key_file);
  }
  if (!line.given("-o")) return usage(kFuseInfo, "a .zek needs -o FILE: its root key is written only to a file");
  if (output == "-") {
    return usage(kFuseInfo, "-o - is not taken: the root key is a secret, written only to a new file of mode 0600");
  }
  return zek_root_key(key_file, output, password_file);
}

}  // namespace velmar_tool
