// velmar_commands: the commands of the stand-alone program and what they
// share. Each command takes the arguments that follow its name and returns
// the program's exit code: 0 done, 1 refused (the reason on standard error;
// for check, a verdict that is not empty), 2 a usage error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmar_tool {

enum exit_code : int { kDone = 0, kRefused = 1, kUsage = 2 };

// velmar create: the bitstream of a design image, written as an RBF.
int run_create(const std::vector<std::string>& args);
extern const char* const kCreateUsage;

// velmar embed: a copy of a design image with its bitstream (or, with
// --bootloader, an HPS bootloader) embedded.
int run_embed(const std::vector<std::string>& args);
extern const char* const kEmbedUsage;

// velmar analyse: an RBF read back into its records, with the values of its
// main descriptors, or the reason it cannot be.
int run_analyse(const std::vector<std::string>& args);
extern const char* const kAnalyseUsage;

// velmar check: the integrity verdict on a bitstream file.
int run_check(const std::vector<std::string>& args);
extern const char* const kCheckUsage;

// velmar fuse-info: the root-key fuse value of a key-chain file (printed) or
// the root key of an encryption-key file (written to a private file only).
int run_fuse_info(const std::vector<std::string>& args);
extern const char* const kFuseInfoUsage;

// velmar cert: an unsigned CERT image.
int run_cert(const std::vector<std::string>& args);
extern const char* const kCertUsage;

// velmar ccert: compact certificates, made or verified.
int run_ccert(const std::vector<std::string>& args);
extern const char* const kCcertUsage;

// ----- shared by the commands (velmar_cli_common.cpp) ---------------------------
// A command's name and usage text, for its messages.
struct command {
  const char* name;
  const char* usage;
};
// "velmar <name>: <text>" and the usage text on standard error; kUsage.
int usage(const command& c, const std::string& text);
// "velmar <name>: <text>" on standard error; kRefused.
int refuse(const command& c, const std::string& text);
// The argument after args[i] (i advances to it); false when there is none.
bool take_value(const std::vector<std::string>& args, size_t& i, std::string& out);
// A decimal or 0x-hexadecimal 32-bit number, the whole text.
bool parse_number(const std::string& text, uint32_t& value);
// Exactly `size` bytes written as 2 * size hexadecimal digits.
bool parse_hex_bytes(const std::string& text, size_t size, std::vector<uint8_t>& out);
// Writes `size` bytes to a file that only its owner may read or write (mode
// 0600, also when it existed before; a symbolic link is refused). Empty on
// success, else the reason; a file left half-written is removed.
std::string write_private_file(const std::string& path, const uint8_t* data, size_t size);

// velmar ccert-db: the engineering compact-certificate database (add,
// delete, read, list); add and delete run the access lock on the terminal.
int run_ccert_db(const std::vector<std::string>& args);
extern const char* const kCcertDbUsage;

}  // namespace velmar_tool
