// velmar_braskel_arg: the argument record of one family-assembler run,
// VELMAR_BRASKEL_ARG. The entry points fill it, the family factory hands it
// to the new assembler, and the assembler reads it (and rewrites a few of its
// fields: the device PCF is lower-cased, the family PCF simplified, the
// condition and the symbol list completed) for the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/core/velmar_common.h"
#include "velmar/core/velmar_tables.h"

struct VELMAR_EXPORT VELMAR_BRASKEL_ARG {
  // The default state: condition "FULL", customized_xml, rif and write_opn
  // set, the other switches clear, 8 threads, no SETTINGS overrides, and the
  // named arguments of firmware_setting_keys, all empty.
  VELMAR_BRASKEL_ARG()
      : cmd_arg(std::vector<std::string>(std::begin(firmware_setting_keys), std::end(firmware_setting_keys))) {}

  // Completes the record from the request and the installation: the PCFs,
  // the debug-feature switches (hidden integer 1, else "VELMAR_DEBUG_FEATURE";
  // not read for conditions beginning "PERIPH" or equal to
  // "HPS_FIRST_HPS_PHASE"), accept_unmatched_hash, and the named arguments
  // "jtagid", "jtagmask" (hidden overrides first; left to the design with
  // use_design_jtag) and "cmf_firmware_source" (the request's source, else
  // hidden string 5, else "VELMAR_CMF_FIRMWARE_SOURCE", resolved; a
  // request's source that leads to no archive is an internal error). Also
  // sets the settings' information offset and debug level, and switches
  // stand-alone mode on for debug-feature bit 2 (never off).
  void setup_from_settings(std::string device_pcf, std::string family_pcf, bool use_design_jtag, uint32_t jtag_id,
                           uint32_t jtag_mask, std::string cmf_firmware_source, std::string condition);

  std::string device_pcf;
  std::string family_pcf;
  std::string xml_file;    // the assembly description
  std::string output;      // output path (its extension selects RBF or firmware file)
  std::string condition = "FULL";
  std::string skip_list;   // names for the description parser's __if_skip__
  std::string extra_labels;
  std::string default_value_replacement;  // "NAME=value" pairs joined by "|"
  uint8_t debug_bitstream = 0;
  uint8_t skip_xsd = 0;
  uint8_t final_xml = 0;
  uint8_t customized_xml = 1;
  uint8_t rif = 1;                    // the bitstream includes the core
  uint8_t accept_unmatched_hash = 0;
  uint8_t write_opn = 1;
  int32_t thread_count = 8;
  // Overrides of the description's SETTINGS element: one text per entry of a
  // SETTINGS element's attribute_info, in that order (so the list can be
  // applied with ZUL_COMMON_XML::overwrite_attribute_string); a non-empty
  // text replaces the attribute's value. Borrowed, never freed by the record.
  const std::vector<std::string>* settings_override = nullptr;
  VELMAR_CMD_ARG cmd_arg;
};
