// velmar_cert_cli: what the certificate commands (velmar_cert.cpp,
// velmar_ccert_db.cpp) check before they call the library and how they call
// it: an output whose folder exists and that is none of the inputs, and a
// library call whose failed check comes back as a text for one refusal line
// instead of ending the program.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "velmar/core/velmar.h"
#include "wux_fio.h"
#include "wux_msg.h"

namespace velmar_tool::cert_cli {

// An input file of a command: what it is ("content file") and its path.
using named_input = std::pair<std::string, std::string>;

// Why `output` cannot be written, or empty. Its folder must exist already
// (nothing is made for it) and be writable; the output must not be a
// directory or another kind of special file, nor the same file as any of
// `inputs` (by device and inode: another spelling, a symbolic or a hard link).
inline std::string check_output(const std::string& output, const std::vector<named_input>& inputs) {
  const std::filesystem::path path(output);
  const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return "the folder \"" + folder + "\" of the output \"" + output + "\" does not exist";
    }
    return "cannot use the folder \"" + folder + "\" of the output \"" + output + "\": " + std::strerror(errno);
  }
  if (!S_ISDIR(status.st_mode)) return "\"" + folder + "\" in the output \"" + output + "\" is not a folder";
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return "cannot write in the folder \"" + folder + "\" of the output \"" + output + "\": " + std::strerror(errno);
  }
  if (::stat(output.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return "the output \"" + output + "\" is a directory";
    if (!S_ISREG(status.st_mode)) return "the output \"" + output + "\" is not a regular file";
  }
  for (const auto& [what, input] : inputs) {
    if (FIO_FILE_SYSTEM::same_file(output, input)) {
      return "the output \"" + output + "\" is the " + what + " \"" + input + "\"; it would be overwritten";
    }
  }
  return std::string();
}

// Runs a library call with the assertion policy off, so that a failed check
// comes back as an exception instead of ending the process. Returns the
// check's text (the library's own), empty when the call returned.
template <typename Call>
std::string library_call(Call&& call) {
  const bool policy = VELMAR_SETTING_MGR::get_assertion();
  VELMAR_SETTING_MGR::set_assertion(false);
  std::string error;
  bool failed = true;
  try {
    call();
    failed = false;
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    error = e.get_text();
  } catch (const std::exception& e) {
    error = e.what();
  }
  VELMAR_SETTING_MGR::set_assertion(policy);
  if (!failed) return std::string();
  while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
  return error.empty() ? std::string("the library ended the request without a reason") : error;
}

}  // namespace velmar_tool::cert_cli
