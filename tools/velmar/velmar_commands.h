// velmar_commands: the commands of the stand-alone program. Each takes the
// arguments that follow its name and returns the program's exit code: 0 done,
// 1 refused (the reason on standard error), 2 a usage error.
#pragma once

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

// velmar ccert-db: the engineering compact-certificate database (add,
// delete, read, list); add and delete run the access lock on the terminal.
int run_ccert_db(const std::vector<std::string>& args);
extern const char* const kCcertDbUsage;

}  // namespace velmar_tool
