// velmar_mgr_internal: the steps of the bitstream creation entry points of
// VELMAR_MGR that tests reach one by one (choosing the description XML,
// building the parser's replacement string and skip list, the
// production-firmware check of a design image), the test seam that stands
// in for the family assembler's run, and the assertion-policy scope of the
// entry points that turn a file's defects into reason texts. Not a header
// for hosts.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/core/velmar_data.h"
#include "velmar/image/velmar_sof_info.h"

class VELMAR_FAMILY_VAR1;
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN;

namespace velmar::mgr_detail {

// Which description XML a bitstream request uses, and what came with it.
struct description_choice {
  std::string xml;
  bool customized = true;  // the record's customized_xml
  bool patch_in_use = false;
  std::string patch_replacement;
  std::string patch_skip;
  std::string patch_data_source;
};

// The hidden override (printed as "Customized INI XML: "), else a patch
// description named by the patch log below <unshipped>xml/ that exists
// (printed as "Customized Patch XML: ", with the patch replacement list,
// skip list and data source), else <programmer>xml/<device_pcf><suffix>, else
// <programmer>xml/<family_pcf><suffix>, which must exist. Both folders end
// with a separator.
description_choice choose_description_xml(const std::string& xml_override, const std::string& programmer,
                                          const std::string& unshipped, const std::string& device_pcf,
                                          const std::string& family_pcf, const std::string& suffix);
// "VELMAR_XML_DESIGN_FILE=<sof_file>" (behind the hidden prefix when set),
// the patch replacement list, the programmer folder, the family PCF and the
// device PCF ("hd8" written "hd8reva"), joined by "|".
std::string make_replacement_string(const std::string& prefix, const std::string& sof_file,
                                    const std::string& patch_replacement, const std::string& programmer,
                                    const std::string& family_pcf, const std::string& device_pcf);
// The hidden skip-list prefix; with a patch description in use, joined with
// its skip list and "SKIP_SOF" or "SKIP_DAT" ("VELMAR_PO_DAT_SOURCE", by
// default on exactly when the patch data source is "1").
std::string make_skip_list(const std::string& prefix, const description_choice& choice);
// Records reason type 9 "not enabled" in the device information when the
// family's production archive is missing or lists no "<device PCF>/SHA_256/"
// entry ("bk4p" searched as "bk4").
void check_production_firmware(VELMAR_SOF_DEVICE_INFO* device_info);

// Sets the assertion policy for the scope and restores the saved one when it
// ends, whichever way. With the policy off a failed check throws instead of
// ending the request, so an entry point can give the check's text back as
// the reason a file was refused.
class assertion_policy_scope {
 public:
  explicit assertion_policy_scope(bool during) : m_saved(VELMAR_SETTING_MGR::get_assertion()) {
    VELMAR_SETTING_MGR::set_assertion(during);
  }
  ~assertion_policy_scope() { VELMAR_SETTING_MGR::set_assertion(m_saved); }
  assertion_policy_scope(const assertion_policy_scope&) = delete;
  assertion_policy_scope& operator=(const assertion_policy_scope&) = delete;

 private:
  bool m_saved;
};

}  // namespace velmar::mgr_detail

namespace velmar {

// Test seam: while set, the entry points hand their family assembler (made
// and configured) to this function instead of running it; it may append
// records to the result. An empty function restores the run.
using assembler_runner = std::function<void(VELMAR_FAMILY_VAR1& assembler, std::vector<VELMAR_DATA>& result)>;
void set_assembler_runner(assembler_runner runner);

// Test seam of the writeback entry points: while set, every run of a
// writeback handle (whole or partial) is handed to this function instead of
// the assembler. It sees the assembler, the description built in memory (the
// entry point deletes it afterwards, as the run would), the result vector
// (null when the output goes to a file) and the whole-output flag, and may
// append records. An empty function restores the run.
struct writeback_run {
  VELMAR_FAMILY_VAR1& assembler;
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* tree;
  std::vector<VELMAR_DATA>* results;
  bool output_entire;
  bool partial;             // run_partial rather than run
  std::string input_file;   // partial runs: the new design input
  std::string output_file;  // partial runs: the output path
};
using writeback_runner = std::function<void(writeback_run& run)>;
void set_writeback_runner(writeback_runner runner);

// The description of a writeback run, built in memory around the writeback
// name (the caller deletes it).
ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* make_writeback_description(const std::string& writeback_name);

}  // namespace velmar
