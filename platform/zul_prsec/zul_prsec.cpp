// zul_prsec: the PMSF security check stand-in (see zul_prsec.h).
#include "zul_prsec.h"

#include <deque>

namespace {

class prsec_factory : public PRSEC_IFACTORY {
 public:
  // Always passes. It drops earlier texts and adds none, so get_error_count is zero after every
  // check.
  bool check_pmsf(const POF_ISECTORS* /*sectors*/, const std::string& /*smsf_path*/) override {
    m_errors.clear();
    return true;
  }
  uint32_t get_error_count() const override { return static_cast<uint32_t>(m_errors.size()); }
  // Hands out texts oldest first, each only once, and an empty string when none are left.
  std::string get_next_error() override {
    if (m_errors.empty()) return std::string();
    std::string text = m_errors.front();
    m_errors.pop_front();
    return text;
  }

 private:
  std::deque<std::string> m_errors;
};

}  // namespace

PRSEC_IFACTORY* prsec_get_factory() {
  // thread_local gives each thread its own factory and its own held texts.
  thread_local prsec_factory factory;
  return &factory;
}
