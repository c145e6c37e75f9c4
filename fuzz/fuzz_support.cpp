// fuzz_support: the per-input frame, the refusal test, the scratch folder.
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "velmar/core/velmar.h"
#include "wux_msg.h"
#include "zul_common.h"

namespace velmar_fuzz {

namespace {

// Messages the library prints while an input runs are kept here, not shown.
std::vector<ZUL_COMMON_MSG_RECORD> g_messages;

std::string make_scratch_dir() {
  const char* base = std::getenv("VELMAR_TEST_TMP");
  std::error_code ec;
  // Targets rewrite small files on every input: a memory file system keeps
  // that fast (some disk file systems flush a file that is truncated and rewritten).
  std::string root = (base != nullptr && *base != '\0') ? base
                     : (access("/dev/shm", W_OK) == 0) ? "/dev/shm"
                                                       : std::filesystem::temp_directory_path(ec).string();
  std::filesystem::create_directories(root, ec);
  std::string pattern = root + "/velmar-fuzz-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) finding("cannot make a scratch folder under %s", root.c_str());
  return std::string(buffer.data()) + "/";
}

void remove_scratch_dir() {
  std::error_code ec;
  std::filesystem::remove_all(scratch_dir(), ec);
}

}  // namespace

void finding(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("FINDING: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::abort();
}

namespace detail {

void begin_input() {
  VELMAR_SETTING_MGR::delete_all_mem_ptr(false);
  VELMAR_SETTING_MGR::delete_mgr();
  VELMAR_SETTING_MGR::set_memory_track(true);
  g_messages.clear();
  ZUL_COMMON_MSG::set_capture(&g_messages);
}

void end_input(bool completed) {
  if (completed && VELMAR_SETTING_MGR::get_mem_ptr_count() != 0) {
    finding("%zu tracked blocks were not released by work that completed",
            VELMAR_SETTING_MGR::get_mem_ptr_count());
  }
  VELMAR_SETTING_MGR::delete_all_mem_ptr(false);
  VELMAR_SETTING_MGR::delete_mgr();
  ZUL_COMMON_MSG::set_capture(nullptr);
}

void classify(std::exception_ptr failure, bool refusals_allowed) {
  try {
    std::rethrow_exception(failure);
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    if (refusals_allowed) {
      // VELMAR_FUZZ_VERBOSE shows what refused each input (to see what a corpus reaches).
      if (std::getenv("VELMAR_FUZZ_VERBOSE") != nullptr) std::fprintf(stderr, "  refused: %s\n", e.get_text().c_str());
      return;
    }
    finding("valid input refused with internal error: %s (%s:%u)", e.get_text().c_str(), e.get_file().c_str(),
            e.get_line());
  } catch (const velmar::worker_failure& e) {
    if (refusals_allowed) return;
    finding("valid input refused on a worker: %s", e.what());
  } catch (const std::runtime_error& e) {
    // Only the policy's own plain runtime_error; its subclasses (system and
    // file-system errors, ...) come from elsewhere.
    if (typeid(e) == typeid(std::runtime_error) && refusals_allowed) {
      if (std::getenv("VELMAR_FUZZ_VERBOSE") != nullptr) std::fprintf(stderr, "  refused: %s\n", e.what());
      return;
    }
    finding("unexpected %s: %s", typeid(e).name(), e.what());
  } catch (const std::exception& e) {
    finding("unexpected %s: %s", typeid(e).name(), e.what());
  } catch (...) {
    finding("unexpected exception of unknown type");
  }
}

}  // namespace detail

const std::string& scratch_dir() {
  // Never destroyed: the exit handler that removes the folder still needs the name.
  static const std::string* dir = [] {
    auto* made = new std::string(make_scratch_dir());
    std::atexit(remove_scratch_dir);
    return made;
  }();
  return *dir;
}

std::string write_scratch(const std::string& name, const void* data, size_t size) {
  std::string path = scratch_dir() + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) finding("cannot write scratch file %s", path.c_str());
  return path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace velmar_fuzz
