// zul_prsec: our stand-in of the suite's partial-reconfiguration security
// library. Its factory checks a PMSF design image against the SMSF of its
// base design; on a failure it holds the failure's texts, which the caller
// counts and takes one by one. The stand-in passes every check: callers that
// need a failing check are given another factory (the design-image reader
// takes one).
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
