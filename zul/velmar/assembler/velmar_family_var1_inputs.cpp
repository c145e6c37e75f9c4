// velmar_family_var1_inputs: the family assembler's loading steps: the
// schema path of the description, the shape checks of the parsed tree, the
// design-image swizzle choice, the opening of the INPUT_FILE images through
// the labelled image set, the reader lookup by label, and the two rules of
// the section loop (the section parent and a section's first child). Image
// errors are kept in m_sof_pmsf_error for the caller instead of ending the
// request.
#include <string>

#include "velmar/device/velmar_common_dev.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/image/velmar_sof_manager.h"
#include "velmar/image/velmar_sof_reader.h"
#include "zul_common.h"
#include "zul_common_xml.h"

namespace {

// Warnings of the loading steps: kind 1 (5 in unit-test mode), depth 0, stand-alone mode only.
void print_warning(const std::string& text) {
  // Outside the stand-alone executable the warning is dropped silently.
  if (!VELMAR_SETTING_MGR::is_standalone_exe()) return;
  ZUL_COMMON_MSG::print_msg(VELMAR_SETTING_MGR::is_unit_test() ? 5 : 1, 0, "%s", text.c_str());
}

// The caller's reader names itself so in messages.
const char* const kZulioReaderName = "ZULIO SOF Reader";

}  // namespace

// Builds "<common programmer>xsd/<family>_bitstream_asm_fw.xsd", or the "_rbf" variant. The family
// comes from family_pcf when that is set and otherwise from the device PCF.
std::string VELMAR_FAMILY_VAR1::get_xsd_path(bool firmware_mode) const {
  const std::string family = !m_argument->family_pcf.empty()
                                 ? VELMAR_COMMON_DEV::simplify_family_name(m_argument->family_pcf)
                                 : VELMAR_COMMON_DEV::get_pcf_family_pcf(m_argument->device_pcf, true);
  std::string path = ZUL_COMMON::zul_get_common_programmer() + "xsd/" + family +
                     (firmware_mode ? "_bitstream_asm_fw.xsd" : "_bitstream_asm_rbf.xsd");
  // A nonzero skip_xsd turns the path into an empty string.
  if (m_argument->skip_xsd != 0) path.clear();
  return path;
}

// Validates the parsed tree's shape and sets m_one_cnoc_mode, m_input_file and, in firmware mode,
// m_fw_file_value.
void VELMAR_FAMILY_VAR1::check_description_structure(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen, bool firmware_mode,
                                                     const std::string& output_file_extension) {
  VELMAR_CHECK(fbgen != nullptr, "fbgen != NULL");
  // One CNOC mode is taken only from exactly one settings element. Zero or several settings
  // elements leave it false.
  m_one_cnoc_mode = fbgen->settings.size() == 1 && fbgen->settings.front()->attribute.one_cnoc_mode;
  // At most one INPUT_FILE element is allowed. With none, m_input_file stays null and the
  // image-loading steps do nothing.
  VELMAR_CHECK(fbgen->input_file.size() == 0 || fbgen->input_file.size() == 1,
               "fbgen->input_file.size() == 0 || fbgen->input_file.size() == 1");
  m_input_file = fbgen->input_file.empty() ? nullptr : fbgen->input_file.front();
  if (firmware_mode) {
    // A firmware-mode description may hold exactly one fw_file and none of the other parts listed.
    VELMAR_CHECK(fbgen->sblock_info.size() == 0 && m_input_file == nullptr && fbgen->bitstream.size() == 0 &&
                     fbgen->ssblock_info.size() == 0 && fbgen->fw_file.size() == 1,
                 "fbgen->sblock_info.size() == 0 && m_input_file == nullptr && fbgen->bitstream.size() == 0 && "
                 "fbgen->ssblock_info.size() == 0 && fbgen->fw_file.size() == 1");
    m_fw_file_value = fbgen->fw_file.front()->attribute.type;
  } else {
    // The output kind is compared exactly: ".RBF" is refused.
    VELMAR_CHECK(output_file_extension == ".rbf", "strcmp(output_file_extension, \".rbf\") == 0");
    // An RBF description needs exactly one bitstream element and no fw_file.
    VELMAR_CHECK(fbgen->fw_file.size() == 0 && fbgen->bitstream.size() == 1,
                 "fbgen->fw_file.size() == 0 && fbgen->bitstream.size() == 1");
  }
}

// Chooses the design-image swizzle, defaulting to ON, and then opens the input images. It returns
// before opening anything when there is no INPUT_FILE or a manager already exists.
void VELMAR_FAMILY_VAR1::apply_sof_swizzle_settings(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen) {
  m_swizzle_sof = ZUL_COMMON_XML_ENUM_ON;
  if (m_input_file == nullptr || m_sof_manager != nullptr) return;
  // An override of "OFF" or "BA_ON" selects that mode. Any other non-empty override leaves the
  // swizzle ON.
  const std::string text = get_settings_override("swizzle_sof");
  if (!text.empty()) {
    if (ZUL_COMMON::compare_string(text, "OFF", false)) {
      m_swizzle_sof = ZUL_COMMON_XML_ENUM_OFF;
    } else if (ZUL_COMMON::compare_string(text, "BA_ON", false)) {
      m_swizzle_sof = ZUL_COMMON_XML_ENUM_BA_ON;
    }
  } else if (fbgen != nullptr && !fbgen->settings.empty()) {
    m_swizzle_sof = fbgen->settings.front()->attribute.swizzle_sof;
  } else if (m_argument->settings_override == nullptr) {
    m_swizzle_sof = ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS(ZUL_COMMON_XML_ENUM_SETTINGS).attribute.swizzle_sof;
  }
  open_input_files(m_swizzle_sof);
}

// Builds the image manager and registers each SOF and PMSF child, then each SOF operation, then an
// optional writeback image. It must run only once, and it stops registering at the first recorded
// image error.
void VELMAR_FAMILY_VAR1::open_input_files(ZUL_COMMON_XML_ENUM swizzle) {
  if (m_input_file == nullptr) return;
  VELMAR_CHECK(m_sof_pmsf_error.msg.empty(), "m_sof_pmsf_error.msg.empty()");
  VELMAR_CHECK(m_sof_manager == nullptr, "m_sof_manager == nullptr");
  // The manager is released from tracking into a raw member. Its swizzle flag is true only for ON,
  // so BA_ON passes false.
  m_sof_manager = velmar::make_tracked<VELMAR_SOF_MANAGER>(m_argument->xml_file, m_argument->device_pcf,
                                                           swizzle == ZUL_COMMON_XML_ENUM_ON)
                      .release();

  // The caller's reader is lent to the first entry whose file is the reader's own.
  VELMAR_SOF_READER* caller_reader = m_reader_given ? m_zulio_sof_reader : nullptr;
  bool caller_reader_lent = false;
  bool unlabelled_pmsf = false;
  for (ZUL_COMMON_XML_ELEMENT* child : m_input_file->get_childs()) {
    // Stops at the first recorded image error, leaving it in m_sof_pmsf_error for the caller.
    if (!m_sof_pmsf_error.msg.empty()) break;
    const ZUL_COMMON_XML_ENUM kind = child->info.class_type;
    std::string label;
    std::string file;
    if (kind == ZUL_COMMON_XML_ENUM_SOF_FILE) {
      auto* element = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_SOF_FILE*>(child);
      VELMAR_CHECK(element != nullptr, "element != nullptr");
      label = element->attribute.label;
      file = element->value;
      // A SOF entry must carry a label and a ".sof" file.
      VELMAR_CHECK(!label.empty(), "!label.empty()");
      VELMAR_CHECK(!file.empty() && ZUL_COMMON::match_extension(file, {".sof"}) != 0,
                   "!file.empty() && ZUL_COMMON::match_extension(file, {\".sof\"}) != 0");
    } else if (kind == ZUL_COMMON_XML_ENUM_PMSF_FILE) {
      auto* element = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_PMSF_FILE*>(child);
      VELMAR_CHECK(element != nullptr, "element != nullptr");
      label = element->attribute.label;
      file = element->value;
      VELMAR_CHECK(!file.empty() && ZUL_COMMON::match_extension(file, {".pmsf", ".cpsf"}) != 0,
                   "!file.empty() && ZUL_COMMON::match_extension(file, {\".pmsf\", \".cpsf\"}) != 0");
      // Only one PMSF entry may be unlabelled, and it takes kSofPmsfLabel. A second unlabelled
      // entry fails the check.
      if (label.empty()) {
        VELMAR_CHECK(!unlabelled_pmsf, "!pmsf_label.empty()");
        unlabelled_pmsf = true;
        label = velmar::kSofPmsfLabel;
      }
    } else {
      continue;
    }
    VELMAR_SOF_READER* external_reader = nullptr;
    // The caller's reader is lent at most once, to the first entry whose file string equals the
    // reader's input exactly.
    if (caller_reader != nullptr && !caller_reader_lent && caller_reader->get_sof_input() == file) {
      external_reader = caller_reader;
      caller_reader_lent = true;
    }
    m_sof_manager->check_sof_definition(label, file, false, external_reader, false, "");
    // When the caller supplied a reader, every entry is looked up to copy its error. Otherwise
    // only entries up to the first error-free reader are looked up, and that reader becomes
    // m_zulio_sof_reader.
    if (m_reader_given || m_zulio_sof_reader == nullptr) {
      VELMAR_SOF_READER* sof = get_sof_reader_by_label(label, "", false, true);
      VELMAR_CHECK(sof != nullptr, "sof != nullptr");
      VELMAR_SOF_ERROR_INFO::copy_to(sof->get_device_info()->error_info, m_sof_pmsf_error);
      if (m_zulio_sof_reader == nullptr && m_sof_pmsf_error.msg.empty()) m_zulio_sof_reader = sof;
    }
  }

  for (ZUL_COMMON_XML_FBGEN_ASSEMBLER_SOF_OPERATION* operation : m_input_file->sof_operation) {
    if (!m_sof_pmsf_error.msg.empty()) break;
    // Operations are registered with the operation flag set and no external reader.
    m_sof_manager->check_sof_definition(operation->attribute.label, operation->value, true, nullptr,
                                        operation->attribute.delete_after_used, operation->attribute.output);
  }

  VELMAR_CHECK(m_input_file->writeback_file.size() == 0 || m_input_file->writeback_file.size() == 1,
               "m_input_file->writeback_file.size() == 0 || m_input_file->writeback_file.size() == 1");
  // The writeback image is added only when no error is recorded. It becomes the run's reader only
  // if no earlier entry supplied one and it loaded without error.
  if (m_input_file->writeback_file.size() == 1 && m_sof_pmsf_error.msg.empty()) {
    m_sof_manager->add_sof(m_argument->device_pcf, m_input_file->writeback_file.front()->value, m_dev_info);
    if (m_zulio_sof_reader == nullptr) {
      VELMAR_SOF_READER* sof = get_sof_reader_by_label(velmar::kSofWritebackLabel, "", false, true);
      VELMAR_CHECK(sof != nullptr, "sof != nullptr");
      VELMAR_SOF_ERROR_INFO::copy_to(sof->get_device_info()->error_info, m_sof_pmsf_error);
      if (m_sof_pmsf_error.msg.empty()) m_zulio_sof_reader = sof;
    }
  }
}

// Looks up a reader by second_label if that is set, otherwise by label. With both empty it returns
// the run's own reader, named "ZULIO SOF Reader" in messages. allow_missing turns a missing reader
// into a null return, and allow_error returns a reader whose image has an error.
VELMAR_SOF_READER* VELMAR_FAMILY_VAR1::get_sof_reader_by_label(const std::string& label,
                                                               const std::string& second_label, bool allow_missing,
                                                               bool allow_error) {
  // Requires an INPUT_FILE even when only the run's own reader is wanted.
  VELMAR_CHECK(m_input_file != nullptr, "m_input_file != nullptr");
  std::string name = second_label.empty() ? label : second_label;
  VELMAR_SOF_READER* sof = nullptr;
  if (!name.empty()) {
    VELMAR_CHECK(m_sof_manager != nullptr, "m_sof_manager != nullptr");
    sof = m_sof_manager->get_sof_reader(name, allow_missing);
  } else {
    name = kZulioReaderName;
    sof = m_zulio_sof_reader;
  }
  if (sof == nullptr) {
    VELMAR_CHECK_F(allow_missing, "Cannot locate SOF file with label %s", name.c_str());
    return nullptr;
  }
  const VELMAR_SOF_ERROR_INFO& error = sof->get_device_info()->error_info;
  VELMAR_CHECK_F(allow_error || error.msg.empty(), "SOF (%s) file (%s) is %s - %s", name.c_str(),
                 sof->get_sof_input().c_str(), error.reason.c_str(), error.msg.c_str());
  return sof;
}

// Returns the element whose children form the section loop. That is the description itself when
// there is no bitstream element, and otherwise the first bitstream element, which must hold one to
// four main sections.
ZUL_COMMON_XML_ELEMENT* VELMAR_FAMILY_VAR1::get_section_parent(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen) {
  VELMAR_CHECK(fbgen != nullptr, "fbgen != NULL");
  if (fbgen->bitstream.empty()) return fbgen;
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_BITSTREAM* bitstream = fbgen->bitstream.front();
  const size_t sections = bitstream->main_section.size();
  VELMAR_CHECK(sections >= 1 && sections <= 4, "Incorrect main section for RBF generation");
  const std::vector<ZUL_COMMON_XML_ELEMENT*>& childs = bitstream->get_childs();
  // A first child that is not a CMF section only triggers a warning; the bitstream is still
  // returned.
  if (!childs.empty() && childs.front()->info.class_type != ZUL_COMMON_XML_ENUM_CMF_SECTION) {
    print_warning(
        "You must always define CMF section as first child of bitstream element.\n"
        "If you do not intend to load CMF into bitstream, you can use attribute \"include_in_bitstream=OFF\"\n"
        "For example: <cmf_section source=\"???\" filepath=\"???\" include_in_bitstream=\"OFF\"/>");
  }
  return bitstream;
}

// Returns false only when there are no children. Otherwise it warns if the first child is not
// FIXED_ACTION in firmware mode, or not MAIN_DESCRIPTOR in RBF mode, and returns true either way.
bool VELMAR_FAMILY_VAR1::check_first_child_rule(bool no_children, bool firmware_mode,
                                                ZUL_COMMON_XML_ELEMENT* first_child) {
  if (no_children) return false;
  const ZUL_COMMON_XML_ENUM expected =
      firmware_mode ? ZUL_COMMON_XML_ENUM_FIXED_ACTION : ZUL_COMMON_XML_ENUM_MAIN_DESCRIPTOR;
  if (first_child == nullptr || first_child->info.class_type != expected) {
    print_warning(firmware_mode ? "Firmware file (.fw) should start with FIXED action"
                                : "In bitstream file (.rbf), main section should start with main descriptor");
  }
  return true;
}

// Writes the manager's image outputs when a manager was created. With no manager it does nothing.
void VELMAR_FAMILY_VAR1::write_input_outputs() {
  // The images stay: the entry points read the run's reader after the run.
  if (m_sof_manager != nullptr) m_sof_manager->write_outputs();
}
