// file_modes_test_support: lets a test that runs as root see a file's mode
// refuse it. Root passes permission checks through two capabilities; without
// them it meets a mode as the file's owner does. Keeping root's own user
// (rather than switching to another) keeps every folder of the build tree
// reachable wherever the checkout lives.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace file_modes {

// While alive, the calling thread lacks CAP_DAC_OVERRIDE (writes anywhere,
// reads and runs anything) and, when `reads_too`, CAP_DAC_READ_SEARCH (reads
// any file, searches any folder); it gets them back at the end. Capabilities
// belong to a thread: work the code under test hands to other threads keeps
// them. For a user who holds neither (anyone but root) it changes nothing.
class owner_only {
 public:
  explicit owner_only(bool reads_too) {
    if (::syscall(SYS_capget, &m_header, m_saved) != 0) {
      m_error = std::string("capget: ") + std::strerror(errno);
      return;
    }
    __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3];
    std::memcpy(reduced, m_saved, sizeof(reduced));
    reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    if (reads_too) reduced[0].effective &= ~(1u << CAP_DAC_READ_SEARCH);
    if (::syscall(SYS_capset, &m_header, reduced) != 0) {
      m_error = std::string("capset: ") + std::strerror(errno);
      return;
    }
    m_reduced = true;
  }
  ~owner_only() {
    if (m_reduced) ::syscall(SYS_capset, &m_header, m_saved);
  }
  owner_only(const owner_only&) = delete;
  owner_only& operator=(const owner_only&) = delete;
  // Why the capabilities could not be set aside ("" when they were).
  const std::string& error() const { return m_error; }

 private:
  __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct m_saved[_LINUX_CAPABILITY_U32S_3]{};
  bool m_reduced = false;
  std::string m_error;
};

}  // namespace file_modes
