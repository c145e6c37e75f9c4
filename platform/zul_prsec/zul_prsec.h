// zul_prsec: our stand-in of the suite's partial-reconfiguration security
// library. Its factory checks a PMSF design image against the SMSF of its
// base design. The stand-in passes every check unless a test has set the
// texts of a failure with prsec_set_test_failure; the factory then fails each
// check and holds those texts, which the caller counts and takes one by one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class POF_ISECTORS;

class PRSEC_IFACTORY {
 public:
  virtual ~PRSEC_IFACTORY() = default;
  // Checks a PMSF's sector set against an SMSF file; false on failure, with
  // the failure's texts held (previous texts are dropped).
  virtual bool check_pmsf(const POF_ISECTORS* sectors, const std::string& smsf_path) = 0;
  // Number of held error texts not yet taken.
  virtual uint32_t get_error_count() const = 0;
  // Takes the next held error text (empty when none is left).
  virtual std::string get_next_error() = 0;
};

// The factory (a per-thread singleton, never deleted by the caller).
PRSEC_IFACTORY* prsec_get_factory();

// Test hook: with `fail` set, every later check fails holding `texts` (which
// may be empty); with it clear, checks pass again.
void prsec_set_test_failure(bool fail, const std::vector<std::string>& texts = {});
