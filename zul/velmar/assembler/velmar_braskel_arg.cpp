// velmar_braskel_arg: completing an argument record from the request and the
// installation's settings (velmar_braskel_arg.h).
#include "velmar/assembler/velmar_braskel_arg.h"

#include "velmar/device/velmar_common_dev.h"
#include "velmar/device/velmar_common_firmware.h"
#include "velmar/core/velmar_hidden_settings.h"
#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "wux_mem.h"
#include "zul_common.h"
#include "velmar/core/velmar_unit.h"

namespace {

// The id (or mask) text: the hidden override when set (use_design_jtag then
// does not apply), else the request's value; `left_to_design` tells the
// caller to keep what the list holds.
std::string jtag_text(const std::string& override_text, uint32_t value, bool use_design_jtag, bool& left_to_design) {
  if (!override_text.empty()) {
    left_to_design = false;
    return override_text;
  }
  left_to_design = use_design_jtag;
  return MEM_DETAIL::stl_raw_sprintf("0x%08X", value);
}

}  // namespace

void VELMAR_BRASKEL_ARG::setup_from_settings(std::string device_pcf_in, std::string family_pcf_in,
                                             bool use_design_jtag, uint32_t jtag_id, uint32_t jtag_mask,
                                             std::string cmf_firmware_source, std::string condition_in) {
  // 1. Debug features; the periphery conditions and the HPS phase of
  // HPS-first never read them.
  int debug_features = 0;
  if (condition_in.find("PERIPH") != 0 && condition_in != "HPS_FIRST_HPS_PHASE") {
    debug_features = velmar::hidden::debug_features();
    if (debug_features == 0) debug_features = cfg_get_int_value("VELMAR_DEBUG_FEATURE", 0);
  }

  // 2. JTAG overrides.
  const std::string id_override = velmar::hidden::jtag_id_override();
  const std::string mask_override = velmar::hidden::jtag_mask_override();

  // 3. Firmware source: the request's own (an archive, a keyword, a release
  // share or a folder), which must lead to an archive: a source that leads
  // nowhere is refused rather than replaced by another. Without one, the
  // installation's settings name it.
  const bool requested = !cmf_firmware_source.empty();
  if (requested && ZUL_COMMON::match_extension(cmf_firmware_source, {".zip"}) != 0) {
    const std::string unreadable =
        FIO_FILE_SYSTEM::check_input(cmf_firmware_source, ZUL_COMMON::kMaxInputFileSize, "CMF firmware source");
    VELMAR_CHECK_F(unreadable.empty(), "%s", unreadable.c_str());
  }
  if (cmf_firmware_source.empty()) cmf_firmware_source = velmar::hidden::cmf_firmware_source();
  if (cmf_firmware_source.empty()) cmf_firmware_source = cfg_get_value("VELMAR_CMF_FIRMWARE_SOURCE");

  // 4. Id and mask texts.
  bool id_left_to_design = false;
  bool mask_left_to_design = false;
  const std::string id_text = jtag_text(id_override, jtag_id, use_design_jtag, id_left_to_design);
  const std::string mask_text = jtag_text(mask_override, jtag_mask, use_design_jtag, mask_left_to_design);

  // 5.-7.
  device_pcf = device_pcf_in;
  family_pcf = family_pcf_in;
  debug_bitstream = (debug_features & 1) != 0 ? 1 : 0;
  final_xml = (debug_features & 2) != 0 ? 1 : 0;
  accept_unmatched_hash = velmar::hidden::accept_unmatched_hash() ? 1 : 0;

  // 8.-9. Settings of the singleton: stand-alone mode is only ever switched on here.
  if ((debug_features & 4) != 0) VELMAR_SETTING_MGR::set_standalone_exe(true);
  VELMAR_SETTING_MGR::set_info_offset(1);
  VELMAR_SETTING_MGR::set_debug_level(cfg_get_int_value("VELMAR_DEBUG_LEVEL", 0));

  // 10.-11. Named arguments.
  if (!id_left_to_design) cmd_arg.set_argument_value("jtagid", id_text);
  if (!mask_left_to_design) cmd_arg.set_argument_value("jtagmask", mask_text);
  const std::string family = VELMAR_COMMON_DEV::simplify_family_name(family_pcf);
  const std::string resolved =
      VELMAR_COMMON_FIRMWARE::get_cmf_firmware_source(cmf_firmware_source, device_pcf, family, true);
  VELMAR_CHECK_F(!requested || !resolved.empty(),
                 "CMF firmware source \"%s\" names no firmware archive for device %s of family %s: give a .zip "
                 "archive, PROD, TEST, SECURE or DEBUG",
                 cmf_firmware_source.c_str(), device_pcf.c_str(), family.c_str());
  cmd_arg.set_argument_value("cmf_firmware_source", resolved);
}
