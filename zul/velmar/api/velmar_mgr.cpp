// velmar_mgr: the bitstream creation entry points of VELMAR_MGR
// (create_bitstream, create_special_bitstream), the check that a reader
// handle belongs to the request, and the one place where a family assembler
// is run.
#include "velmar/api/velmar_mgr.h"
#include "velmar/api/velmar_mgr_internal.h"


#include "velmar/device/velmar_common_dev.h"
#include "velmar/assembler/velmar_family_manager.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/core/velmar_hidden_settings.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/image/velmar_sof_reader.h"
#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "wux_mem.h"
#include "zul_common.h"
#include "velmar/core/velmar_unit.h"

namespace {

// The bitstream conditions a request may name, in the order of their check,
// and whether the bitstream includes the core (the record's `rif`).
struct CONDITION {
  // Exact text a request's condition must equal; find_condition compares with ==, so case and the
  // '|' separators count.
  const char* text;
  // Copied into the assembler argument's `rif` flag by create_bitstream (1 when true, 0 when
  // false).
  bool core;
};
// Order matters three ways: find_condition returns the first match, condition_check_text builds
// its failure text in this order, and get_bitstream_conditions lists the names in this order.
const CONDITION kConditions[] = {
    {"FULL", true},
    {"FULL|CVP_CAPABLE", true},
    {"FULL|FPGA_FIRST|CVP_CAPABLE", true},
    {"PERIPH", false},
    {"PERIPH|CVP_CAPABLE", false},
    {"PR", true},
    {"HPS_FIRST_HPS_PHASE", false},
    {"HPS_FIRST_FPGA_PHASE", true},
    {"FPGA_FIRST", true},
};

// The text of the condition check as written: every comparison of the
// parameter with a condition, joined by " || ".
std::string condition_check_text() {
  // Builds the failure text used when no condition matches; the first two entries give:
  // if_continue_condition == "FULL" || if_continue_condition == "FULL|CVP_CAPABLE".
  std::string text;
  for (const CONDITION& c : kConditions) {
    // The separator goes only between comparisons, so the text neither starts nor ends with " ||
    // ".
    if (!text.empty()) text += " || ";
    text += std::string("if_continue_condition == \"") + c.text + "\"";
  }
  return text;
}

// Returns a pointer into the static table, valid for the whole program, or null when nothing
// matches.
const CONDITION* find_condition(const std::string& condition) {
  for (const CONDITION& c : kConditions) {
    if (condition == c.text) return &c;
  }
  return nullptr;
}

// The special type names a file: only letters, digits and underscores, so
// that it cannot reach another folder.
bool is_plain_name(const std::string& text) {
  // An empty type is rejected, so a file name can never collapse to just the family prefix.
  if (text.empty()) return false;
  for (char c : text) {
    // ASCII ranges only; '.', '/' and '\\' all fail, so a type such as "../x" cannot climb out of
    // the xml folder.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The value recorded in the patch log under `key`; cleared on a failed lookup so that a partly
// written value never leaks out.
std::string patch_log_value(const std::string& key) {
  std::string value;
  if (!ZUL_COMMON::check_patch_log(key, 0, true, &value, nullptr)) value.clear();
  return value;
}

// Frees the records' arrays unless the request completes.
class result_guard {
 public:
  // Keeps a reference only, so the vector must outlive the guard.
  explicit result_guard(std::vector<VELMAR_DATA>& records) : m_records(records) {}
  // Leaving the scope before done() frees every record's array, so a caller never receives arrays
  // from a request that stopped half way.
  ~result_guard() {
    if (!m_done) velmar::free_data_records(m_records);
  }
  void done() { m_done = true; }

 private:
  std::vector<VELMAR_DATA>& m_records;
  bool m_done = false;
};

// Function-local static, built on first use; it stays empty unless set_assembler_runner fills it,
// and run_family_assembler treats an empty runner as "use the assembler's own run".
velmar::assembler_runner& runner() {
  static velmar::assembler_runner r;
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Steps of create_bitstream.

velmar::mgr_detail::description_choice velmar::mgr_detail::choose_description_xml(
    const std::string& xml_override, const std::string& programmer, const std::string& unshipped,
    const std::string& device_pcf, const std::string& family_pcf, const std::string& suffix) {
  description_choice choice;
  // A hidden override wins over both the patch XML and the programmer XML; `customized` keeps the
  // default of description_choice here.
  if (!xml_override.empty()) {
    // Not tested for existence: the parse reports a missing file.
    choice.xml = xml_override;
    ZUL_COMMON_MSG::print_plain(0, "Customized INI XML: " + choice.xml);
    return choice;
  }
  choice.customized = false;
  std::string patch_xml;
  std::string value;
  // No separator is added before "xml/", so the unshipped folder text must already end in one.
  if (ZUL_COMMON::check_patch_log("velmar_patch_xml:", 0, true, &value, nullptr)) {
    patch_xml = MEM_DETAIL::stl_raw_sprintf("%sxml/%s", unshipped.c_str(), value.c_str());
  }
  // A patch entry naming a file that does not exist is ignored and the programmer XML is chosen
  // instead.
  if (!patch_xml.empty() && FIO_FILE_SYSTEM::exists(patch_xml)) {
    choice.xml = patch_xml;
    ZUL_COMMON_MSG::print_plain(0, "Customized Patch XML: " + choice.xml);
    choice.customized = true;
    choice.patch_in_use = true;
    // These three patch settings are read only when the patch XML is in use; otherwise they stay
    // empty.
    choice.patch_replacement = patch_log_value("velmar_patch_xml_replace:");
    choice.patch_skip = patch_log_value("velmar_patch_xml_skip:");
    choice.patch_data_source = patch_log_value("velmar_patch_xml_dat_source:");
    return choice;
  }
  // Device file first, family file as fallback: programmer "/p/", device_pcf "hd8", suffix ".xml"
  // tries "/p/xml/hd8.xml", then "/p/xml/" + family_pcf + ".xml".
  choice.xml = programmer + "xml/" + device_pcf + suffix;
  if (!FIO_FILE_SYSTEM::exists(choice.xml)) choice.xml = programmer + "xml/" + family_pcf + suffix;
  // Neither file exists: the request fails here instead of in the parser.
  VELMAR_CHECK(FIO_FILE_SYSTEM::exists(choice.xml), "FIO_FILE_SYSTEM::exists(xml.c_str())");
  return choice;
}

std::string velmar::mgr_detail::make_replacement_string(const std::string& prefix, const std::string& sof_file,
                                                        const std::string& patch_replacement,
                                                        const std::string& programmer, const std::string& family_pcf,
                                                        const std::string& device_pcf) {
  // Fields are joined by '|' in a fixed order; with no prefix, no patch, sof "a.sof", programmer
  // "/p/", family "x_family", device "hd8" the result is
  // VELMAR_XML_DESIGN_FILE=a.sof|VELMAR_PROGRAMMER_DEVINFO_PATH=/p/|VELMAR_FAMILY_PCF=x_family|VELMAR_DEVICE_PCF=hd8reva.
  std::string replacement = "VELMAR_XML_DESIGN_FILE=" + sof_file;
  if (!prefix.empty()) replacement = prefix + "|" + replacement;
  if (!patch_replacement.empty()) replacement += "|" + patch_replacement;
  replacement += "|VELMAR_PROGRAMMER_DEVINFO_PATH=" + programmer;
  replacement += "|VELMAR_FAMILY_PCF=" + family_pcf;
  // Only the parser sees the revision name; the record and the factory keep "hd8".
  replacement += "|VELMAR_DEVICE_PCF=" + (device_pcf == "hd8" ? std::string("hd8reva") : device_pcf);
  return replacement;
}

std::string velmar::mgr_detail::make_skip_list(const std::string& prefix, const description_choice& choice) {
  // Without a patch XML the skip list is just the hidden prefix, possibly empty.
  if (!choice.patch_in_use) return prefix;
  // The patch's data-source value being "1" is passed as the default of the VELMAR_PO_DAT_SOURCE
  // setting.
  const bool sof_source = cfg_is_on("VELMAR_PO_DAT_SOURCE", choice.patch_data_source == "1");
  const std::string skip = sof_source ? "SKIP_SOF" : "SKIP_DAT";
  const std::string patch_skip = choice.patch_skip.empty() ? skip : choice.patch_skip + "|" + skip;
  // With prefix "A", patch skip "B" and a SOF source this gives "A|B|SKIP_SOF"; empty parts get no
  // separator.
  return prefix.empty() ? patch_skip : prefix + "|" + patch_skip;
}

// Moving in an empty runner brings back the assembler's own run.
void velmar::set_assembler_runner(assembler_runner r) { runner() = std::move(r); }

// ---------------------------------------------------------------------------

void VELMAR_MGR::run_family_assembler(VELMAR_FAMILY_VAR1& assembler, std::vector<VELMAR_DATA>& result) {
  // An installed runner replaces the assembler's run completely; nothing else is run afterwards.
  if (runner()) {
    runner()(assembler, result);
    return;
  }
  assembler.run(&result, nullptr, false);
}

// Confirms the reader was opened for this request: same file path, device PCF and family PCF; the
// device name is not compared.
void VELMAR_MGR::check_setup_integrity(void* sof_reader, std::string sof_file, std::string /*device*/,
                                       std::string device_pcf, std::string family_pcf) {
  auto* reader = static_cast<VELMAR_SOF_READER*>(sof_reader);
  VELMAR_CHECK(reader != nullptr, "reader != nullptr");
  const std::string reader_file = reader->get_sof_input();
  VELMAR_CHECK_F(reader_file == sof_file, "Filepath: %s vs %s", reader_file.c_str(), sof_file.c_str());
  const VELMAR_SOF_BASIC_INFO& basic = reader->get_device_info()->basic_info;
  VELMAR_CHECK_F(basic.device_pcf == device_pcf, "Device PCF: %s vs %s", basic.device_pcf.c_str(),
                 device_pcf.c_str());
  // The reader keeps the family without its "_family" ending: a reader value "x" matches a request
  // of "x_family".
  VELMAR_CHECK_F(basic.family_pcf + "_family" == family_pcf, "Family PCF: %s vs %s", basic.family_pcf.c_str(),
                 family_pcf.c_str());
}

std::vector<VELMAR_DATA> VELMAR_MGR::create_bitstream(std::string device, std::string device_pcf,
                                                      std::string family_pcf, std::string sof_file,
                                                      std::string cmf_firmware_source, bool use_design_jtag,
                                                      uint32_t jtag_id, uint32_t jtag_mask,
                                                      std::string if_continue_condition,
                                                      VELMAR_SOF_DEVICE_INFO* device_info, void* sof_reader,
                                                      int thread_count, std::vector<VELMAR_MSG>& msgs) {
  // The condition is checked before anything else, and the failure text lists every accepted
  // value.
  const CONDITION* condition = find_condition(if_continue_condition);
  if (condition == nullptr) VELMAR_FAIL(condition_check_text().c_str());
  VELMAR_CHECK(sof_reader != nullptr, "sof_reader != nullptr");
  const bool rif = condition->core;

  // Hidden settings, read whatever the request.
  const std::string xml_override = velmar::hidden::description_xml_override();
  const std::string skip_prefix = velmar::hidden::skip_list_prefix();
  const std::string extra_labels = velmar::hidden::extra_labels();
  const std::string replacement_prefix = velmar::hidden::replacement_prefix();
  const bool ignore_firmware_in_sof = velmar::hidden::ignore_firmware_in_sof();

  std::vector<VELMAR_DATA> result;
  VELMAR_CHECK_F(VELMAR_COMMON_DEV::supported_family_base_flow(family_pcf, "braskel"),
                 "Unsupported Velmarizer family: %s", family_pcf.c_str());
  VELMAR_CHECK(!device.empty() && !device_pcf.empty() && !family_pcf.empty() && !sof_file.empty(),
               "!device.empty() && !device_pcf.empty() && !family_pcf.empty() && !sof_file.empty()");
  // The match index follows the list: 1 for ".sof" chooses ".xml", 2 for ".pmsf" chooses
  // "_pr.xml"; any other ending fails.
  const uint32_t extension_index = ZUL_COMMON::match_extension(sof_file, {".sof", ".pmsf"});
  VELMAR_CHECK(extension_index == 1 || extension_index == 2, "extension_index == 1 || extension_index == 2");
  const std::string suffix = extension_index == 1 ? ".xml" : "_pr.xml";
  check_setup_integrity(sof_reader, sof_file, device, device_pcf, family_pcf);

  VELMAR_BRASKEL_ARG argument;
  const std::string programmer = ZUL_COMMON::zul_get_common_programmer();
  const velmar::mgr_detail::description_choice choice = velmar::mgr_detail::choose_description_xml(
      xml_override, programmer, ZUL_COMMON::zul_get_unshipped_programmer(true), device_pcf, family_pcf, suffix);
  argument.customized_xml = choice.customized ? 1 : 0;
  const std::string replacement = velmar::mgr_detail::make_replacement_string(
      replacement_prefix, sof_file, choice.patch_replacement, programmer, family_pcf, device_pcf);
  const std::string skip_list = velmar::mgr_detail::make_skip_list(skip_prefix, choice);

  // A negative thread count becomes 0 before get_thread_count sees it; the value it leaves is what
  // the argument gets.
  uint32_t threads = thread_count < 0 ? 0 : static_cast<uint32_t>(thread_count);
  ZUL_COMMON::get_thread_count(threads, true);

  argument.xml_file = choice.xml;
  argument.output = sof_file;
  argument.condition = if_continue_condition;
  argument.skip_list = skip_list;
  argument.extra_labels = extra_labels;
  argument.default_value_replacement = replacement;
  argument.thread_count = static_cast<int32_t>(threads);
  argument.rif = rif ? 1 : 0;
  // The option is given an empty value when the hidden setting is off.
  argument.cmd_arg.set_argument_value("ignore_firmware_in_sof", ignore_firmware_in_sof ? "ON" : "");
  argument.setup_from_settings(device_pcf, family_pcf, use_design_jtag, jtag_id, jtag_mask, cmf_firmware_source,
                               if_continue_condition);

  // The guard is in place before the assembler is created, so any failure from here on frees what
  // was already produced.
  result_guard guard(result);
  velmar::tracked_ptr<VELMAR_FAMILY_VAR1> assembler(
      VELMAR_FAMILY_MANAGER::create_family_assembler(device_pcf, family_pcf, &argument, false, false));
  assembler->set_messages(&msgs);
  assembler->set_sof_reader(static_cast<VELMAR_SOF_READER*>(sof_reader));
  run_family_assembler(*assembler, result);
  if (device_info != nullptr) assembler->fill_sof_device_info(&device_info);
  // The assembler is released before the guard is told the request completed.
  assembler.reset();
  guard.done();
  return result;
}

// Returns the texts in the order they are checked.
std::vector<std::string> VELMAR_MGR::get_bitstream_conditions() {
  std::vector<std::string> names;
  for (const CONDITION& c : kConditions) names.emplace_back(c.text);
  return names;
}

std::vector<VELMAR_DATA> VELMAR_MGR::create_special_bitstream(std::string device, std::string device_pcf,
                                                              std::string family_pcf, std::string cmf_firmware_source,
                                                              uint32_t jtag_id, uint32_t jtag_mask, std::string type,
                                                              std::vector<VELMAR_MSG>& msgs,
                                                              std::string default_value_replacement,
                                                              std::vector<VELMAR_JTAG_CMD_DATA*> non_dimk_commands,
                                                              std::vector<VELMAR_JTAG_CMD_DATA*> dimk_commands) {
  // Messages must start empty; the assembler appends to this same vector.
  VELMAR_CHECK(msgs.size() == 0, "msgs.size() == 0");
  std::vector<VELMAR_DATA> result;
  VELMAR_CHECK_F(VELMAR_COMMON_DEV::supported_family_base_flow(family_pcf, "braskel"),
                 "Unsupported Velmarizer family: %s", family_pcf.c_str());
  VELMAR_CHECK(!device.empty() && !device_pcf.empty() && !family_pcf.empty(),
               "!device.empty() && !device_pcf.empty() && !family_pcf.empty()");
  // The type becomes part of both the XML path and the output name, so only plain names are
  // allowed.
  VELMAR_CHECK_F(is_plain_name(type), "Special bitstream type \"%s\" must be letters, digits and underscores",
                 type.c_str());

  VELMAR_BRASKEL_ARG argument;
  argument.customized_xml = 0;
  // Family "x_family" with type "asic_writeback" reads programmer +
  // "xml/x_family_asic_writeback.xml"; there is no device-specific file or patch choice here.
  const std::string xml = ZUL_COMMON::zul_get_common_programmer() + "xml/" + family_pcf + "_" + type + ".xml";
  VELMAR_CHECK(FIO_FILE_SYSTEM::exists(xml), "FIO_FILE_SYSTEM::exists(xml.c_str())");

  const std::string replacement_prefix = velmar::hidden::replacement_prefix();
  argument.xml_file = xml;
  argument.output = family_pcf + "_" + type + ".auto.rbf";
  // The hidden prefix always goes first; '|' is added only when both parts are non-empty.
  if (replacement_prefix.empty()) {
    argument.default_value_replacement = default_value_replacement;
  } else if (default_value_replacement.empty()) {
    argument.default_value_replacement = replacement_prefix;
  } else {
    argument.default_value_replacement = replacement_prefix + "|" + default_value_replacement;
  }
  argument.thread_count = 1;
  // Only the "asic_writeback" type is marked as including the core.
  argument.rif = type == "asic_writeback" ? 1 : 0;
  // Design JTAG is off and the condition is empty for every special bitstream.
  argument.setup_from_settings(device_pcf, family_pcf, false, jtag_id, jtag_mask, cmf_firmware_source, "");

  result_guard guard(result);
  velmar::tracked_ptr<VELMAR_FAMILY_VAR1> assembler(
      VELMAR_FAMILY_MANAGER::create_family_assembler(device_pcf, family_pcf, &argument, false, false));
  // The provisioning commands are handed over before the run, since the run produces the records.
  assembler->set_dev_prov_data(non_dimk_commands, dimk_commands);
  assembler->set_messages(&msgs);
  run_family_assembler(*assembler, result);
  assembler.reset();
  guard.done();
  return result;
}
