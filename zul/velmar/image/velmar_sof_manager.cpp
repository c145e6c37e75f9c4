// velmar_sof_manager: the labelled design-image set and its SOF equations.
// Registration and the checks of each definition, the lookups, the opening
// of image files with their device checks, the two sector-table queries of
// the data-register mask term, the four data terms, and the expression
// language (labels, "|" "&" "^" and their negated forms, "~", brackets)
// evaluated strictly from left to right.
#include "velmar/image/velmar_sof_manager.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "velmar/core/velmar_common.h"
#include "velmar/device/velmar_common_dev.h"
#include "velmar/device/velmar_database.h"
#include "velmar/device/velmar_sector_table.h"
#include "velmar/image/velmar_sof_reader.h"
#include "velmar/image/velmar_sof_writer.h"
#include "velmar/image/velmar_writeback_mgr.h"
#include "wux_fio.h"
#include "wux_gen.h"
#include "wux_mem.h"
#include "zul_common.h"
#include "zul_npcf.h"

namespace {

// Parameter and argument selectors of the two sector tables.
constexpr uint32_t kSectorGridSelector = 41;
// Selector given to every sector-table query of get_cram_dr_masks (parameters 5, 6 and 20,
// argument 8), as kSectorGridSelector is given to the grid queries of get_sector_counts.
constexpr uint32_t kSectorTableSelector = 37;
// Marker that get_sector_counts stores for a grid place without a sector. load_writeback_reader
// refuses a buffer at such a place, and evaluate_mask_term makes no block for it.
constexpr uint32_t kNoSector = 0xFFFFFFFF;

// The two register names that open a mask term. A bare name builds "cram" blocks only; "NAME:a:b"
// builds blocks named a and b, each with the mask of that register.
const char* const kDr0Name = "FULLCHIP_CRAM_DR0_SET";
const char* const kDr1Name = "FULLCHIP_CRAM_DR1_SET";

// Writeback buffers by data kind, walked in key order: the kind names the SOF
// key, the buffer name the data block.
const std::map<std::string, std::vector<std::string>> kWritebackDataKinds = {
    {"cram", {"cram", "cram_clear", "region_mask_lutram"}},
    {"eram", {"eram", "region_mask_eram"}},
    {"regscan", {"regscan"}},
};

// rfind with start position 0 can only match at the front, so "@cram=pmsf:x" starts with "@cram="
// but "x@cram=" does not.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// True when the text begins with one of the prefixes and has at least one
// character more.
bool has_prefix_and_more(const std::string& text, const std::vector<std::string>& prefixes) {
  for (const std::string& prefix : prefixes) {
    // A prefix alone is not enough: "@cram=pmsf:" by itself is false, while "@cram=pmsf:blk" is
    // true.
    if (starts_with(text, prefix) && text.size() > prefix.size()) return true;
  }
  return false;
}

// A PMSF term names a data kind and a block of a PMSF entry, as "@cram=pmsf:blk" or
// "@cram=pmsf:LABEL:blk"; evaluate_pmsf_term reads both forms.
bool is_pmsf_term(const std::string& value) {
  return has_prefix_and_more(value, {"@cram=pmsf:", "@eram=pmsf:", "@cram_hipi=pmsf:"});
}

// A writeback term names a buffer of the writeback entry, as "@eram=writeback:region_mask_eram".
bool is_writeback_term(const std::string& value) {
  return has_prefix_and_more(value, {"@cram=writeback:", "@eram=writeback:", "@regscan=writeback:"});
}

// A combined term has the form "@base=A+@cram=B". It needs exactly one '+', so "@base=A+B+@cram=C"
// is false. The prefix after it may stand anywhere in the rest; evaluate_combined_term later
// requires it at the front once blanks are trimmed.
bool is_combined_term(const std::string& value) {
  if (!starts_with(value, "@base=")) return false;
  const size_t plus = value.find('+');
  if (plus == std::string::npos || value.find('+', plus + 1) != std::string::npos) return false;
  for (const char* prefix : {"@eram=", "@cram=", "@cram_hipi="}) {
    if (value.find(prefix, plus + 1) != std::string::npos) return true;
  }
  return false;
}

// The value must be a register name alone, or a register name with ':' and at least one more
// character, as "FULLCHIP_CRAM_DR1_SET:cram".
bool is_mask_term(const std::string& value) {
  return value == kDr0Name || value == kDr1Name ||
         has_prefix_and_more(value, {std::string(kDr0Name) + ":", std::string(kDr1Name) + ":"});
}

// Warnings of the set: kind 1 (5 in unit-test mode), depth 0, stand-alone mode
// only.
void print_warning(const std::string& text) {
  // Outside the stand-alone program warnings are dropped silently.
  if (!VELMAR_SETTING_MGR::is_standalone_exe()) return;
  ZUL_COMMON_MSG::print_msg(VELMAR_SETTING_MGR::is_unit_test() ? 5 : 1, 0, "%s", text.c_str());
}

// Debug lines of the set: kind 2 (6 in unit-test mode) at the information
// depth.
void print_debug(uint32_t depth, const std::string& text) {
  if (!VELMAR_SETTING_MGR::is_standalone_exe()) return;
  // The given depth is added to the configured information offset, so depth 3 prints one level
  // below depth 2.
  ZUL_COMMON_MSG::print_msg(VELMAR_SETTING_MGR::is_unit_test() ? 6 : 2, VELMAR_SETTING_MGR::get_info_offset() + depth,
                            "%s", text.c_str());
}

// The SOF_OPERATION code of a character; false when it is no operator.
bool operation_code(char c, uint32_t& code) {
  // found reports whether the one-character text is a SOF_OPERATION name; code is only meaningful
  // when it is true.
  bool found = false;
  code = get_category_enum_value("SOF_OPERATION", std::string(1, c), true, &found);
  return found;
}

// Moves every block of `data_name` from `source` into `target`, renamed to
// `kind` with its key made anew. Only core blocks may move.
void move_blocks(VELMAR_SOF_READER* source, VELMAR_SOF_READER* target, const std::string& data_name,
                 const std::string& kind) {
  // take_data hands out one block per call until it returns null. Each block is adopted at once,
  // so if a check below fails the block is freed rather than lost.
  while (VELMAR_SOF_DATA* taken = source->take_data(data_name)) {
    velmar::tracked_ptr<VELMAR_SOF_DATA> data = velmar::adopt_tracked(taken);
    VELMAR_CHECK(data->cnt_name == "core", "data->cnt_name == \"core\"");
    data->data_name = kind;
    // The key is built from the container name, the data name and x, y. The data name has just
    // changed, so the old key would no longer find the block.
    data->sof_key = VELMAR_DATABASE::get_cnt_data_key(data->cnt_name, kind, static_cast<int32_t>(data->x),
                                                      static_cast<int32_t>(data->y));
    // Ownership passes to target; the tracked pointer gives it up.
    target->add_data(data.release());
  }
}

// An image read with an error keeps it for whoever asks for its own label
// (reading runs with error mode 2). Feeding another label, or read only to be
// written out, the error has no one to reach: it ends the request with the
// text reading gives in mode 1, rather than letting faulty data pass as sound.
void require_sound_image(VELMAR_SOF_READER* sof) {
  // Fails with "File <input> is <reason> - <message>" when the reader holds any recorded image
  // error; a reader without one passes unchanged.
  const VELMAR_SOF_ERROR_INFO& error = sof->get_device_info()->error_info;
  VELMAR_CHECK_F(error.msg.empty(), "File %s is %s - %s", sof->get_sof_input().c_str(), error.reason.c_str(),
                 error.msg.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
// The entry.

VELMAR_SOF_INFO::VELMAR_SOF_INFO(std::string label_, std::string value_, bool is_equation_, bool swizzle_sof_,
                                 VELMAR_SOF_READER* reader_, bool delete_after_used_, std::string output_,
                                 VELMAR_SOF_READER* external_reader_)
    : label(std::move(label_)),
      value(std::move(value_)),
      is_equation(is_equation_),
      swizzle_sof(swizzle_sof_),
      reader(reader_),
      delete_after_used(delete_after_used_),
      output(std::move(output_)),
      external_reader(external_reader_) {}

VELMAR_SOF_INFO::~VELMAR_SOF_INFO() {
  // An external reader belongs to whoever supplied it. Only an image this entry made, by opening,
  // evaluating or loading, is released here.
  if (reader != nullptr && reader != external_reader) VELMAR_RELEASE(reader);
  reader = nullptr;
}

// ---------------------------------------------------------------------------
// The set.

VELMAR_SOF_MANAGER::VELMAR_SOF_MANAGER(std::string xml_input, std::string device_pcf, bool swizzle_sof)
    : m_device_pcf(std::move(device_pcf)), m_swizzle_sof(swizzle_sof) {
  // The set needs a device PCF before any definition, since opening files, the grid queries and
  // the mask terms all compare against or query m_device_pcf.
  VELMAR_CHECK(!m_device_pcf.empty(), "!m_device_pcf.empty()");
  VELMAR_CHECK(gen_strcmp(ZUL_COMMON::get_extension(xml_input), ".xml") == 0,
               "gen_strcmp(ZUL_COMMON::get_extension(xml_input.c_str()), "
               "\".xml\") == 0");
}

// Entries are released last first without writing outputs; clear() is the path that writes them
// first.
VELMAR_SOF_MANAGER::~VELMAR_SOF_MANAGER() {
  // The tracker may have freed the entries after a failure: release only
  // through it, without reading them.
  while (!m_info.empty()) {
    VELMAR_SOF_INFO* info = m_info.back();
    m_info.pop_back();
    VELMAR_RELEASE(info);
  }
}

// Checks a definition and registers it with no image. The file or equation is read only when
// evaluate first needs the label.
void VELMAR_SOF_MANAGER::check_sof_definition(const std::string& label, const std::string& value, bool is_equation,
                                              VELMAR_SOF_READER* external_reader, bool delete_after_used,
                                              const std::string& output) {
  VELMAR_CHECK_F(!label.empty() && !value.empty(), "Label: %s, Value: %s", label.c_str(), value.c_str());
  // Equation entries may not take the PMSF label. Their value must be one of the four special
  // terms or contain an operator character; "A|B" passes, while "A" alone fails.
  if (is_equation) {
    VELMAR_CHECK(label != velmar::kSofPmsfLabel, "label != \"I AM PMSF\"");
    const bool term = is_pmsf_term(value) || is_writeback_term(value) || is_combined_term(value) || is_mask_term(value);
    VELMAR_CHECK_F(term || value.find_first_of("~|&^") != std::string::npos,
                   "Missing operator '~', '|', '&' and/or '^' in sof operation \"%s\"", value.c_str());
  } else {
    // File entries are told apart by extension. ".pmsf" and ".cpsf" may use the PMSF label but not
    // the writeback label; ".sof" may use neither. Any other extension fails.
    const std::string extension = ZUL_COMMON::get_extension(value);
    if (extension == ".pmsf" || extension == ".cpsf") {
      VELMAR_CHECK(label != velmar::kSofWritebackLabel, "label != \"I AM WRITEBACK\"");
    } else if (extension == ".sof") {
      VELMAR_CHECK(label != velmar::kSofPmsfLabel && label != velmar::kSofWritebackLabel,
                   "label != \"I AM PMSF\" && label != \"I AM WRITEBACK\"");
    } else {
      VELMAR_FAIL_F("File %s must have extension \".sof\"", value.c_str());
    }
  }
  // Labels are unique across the set, including the writeback entry added by add_sof.
  for (const VELMAR_SOF_INFO* info : m_info) {
    VELMAR_CHECK_F(info->label != label, "Found duplicated SOF label %s", label.c_str());
  }
  // The entry stays tracked until it is in m_info, so a failure while building it does not leak
  // it.
  velmar::tracked_ptr<VELMAR_SOF_INFO> info = velmar::make_tracked<VELMAR_SOF_INFO>(
      label, value, is_equation, m_swizzle_sof, nullptr, delete_after_used, output, external_reader);
  m_info.push_back(info.release());
}

// Unlike check_sof_definition, the writeback entry gets its image at once. Its reader is filled
// here and is never opened from a file by evaluate.
void VELMAR_SOF_MANAGER::add_sof(const std::string& device_pcf, const std::string& writeback_file,
                                 ZUL_DEV_INFO* dev_info) {
  // The duplicate is refused before the writeback is read: the outcome is the
  // same, and a refused label costs no image.
  for (const VELMAR_SOF_INFO* info : m_info) {
    VELMAR_CHECK_F(info->label != velmar::kSofWritebackLabel, "Found duplicated SOF label \"%s\"",
                   velmar::kSofWritebackLabel);
  }
  velmar::tracked_ptr<VELMAR_SOF_INFO> info = velmar::make_tracked<VELMAR_SOF_INFO>(
      velmar::kSofWritebackLabel, writeback_file, false, false, nullptr, false, "", nullptr);
  // The reader is attached before loading. If loading fails, the tracked entry is destroyed, and
  // its destructor releases the reader because no external reader is set.
  info->reader = velmar::make_tracked<VELMAR_SOF_READER>().release();
  load_writeback_reader(device_pcf, writeback_file, dev_info, info->reader);
  m_info.push_back(info.release());
}

void VELMAR_SOF_MANAGER::load_writeback_reader(const std::string& device_pcf, const std::string& writeback_file,
                                               ZUL_DEV_INFO* dev_info, VELMAR_SOF_READER* reader) {
  VELMAR_WRITEBACK_MGR writeback;
  writeback.init(device_pcf, writeback_file, dev_info);
  // The database supplies the sector type names that go with the grid types.
  const std::string family_pcf = VELMAR_COMMON_DEV::get_pcf_family_pcf(device_pcf, true);
  VELMAR_DATABASE database(family_pcf, device_pcf, "sector");
  const uint32_t xcount = writeback.get_sector_x_count();
  const uint32_t ycount = writeback.get_sector_y_count();
  // A buffer's type byte is its sector's location (x * 16 + y); the sector
  // type whose name the image data carries comes from the device's grid.
  uint32_t grid_x = 0;
  uint32_t grid_y = 0;
  // Grid types are stored row by row (index y * grid_x + x), matching the indexing below.
  const std::vector<uint32_t> grid_types = get_sector_counts(grid_x, grid_y);
  reader->set_device_name(writeback.get_device());
  // std::map walks the kinds in key order, "cram", "eram", "regscan", and each kind's buffer names
  // in the listed order. Within a name, x is the outer loop and y the inner.
  for (const auto& [kind, names] : kWritebackDataKinds) {
    for (const std::string& name : names) {
      for (uint32_t x = 0; x < xcount; ++x) {
        for (uint32_t y = 0; y < ycount; ++y) {
          uint32_t size = 0;
          uint32_t type = 0;
          uint32_t col = 0;
          uint32_t row = 0;
          velmar::tracked_ptr<uint8_t[]> data =
              velmar::adopt_tracked_array(writeback.get_data(name, x, y, size, type, col, row, false));
          // A missing buffer must be missing entirely. Data with size 0, or a size with no data,
          // is refused instead of skipped.
          if (data == nullptr || size == 0) {
            VELMAR_CHECK(data == nullptr && size == 0, "data == NULL && size == 0");
            continue;
          }
          // The location byte is x in the high nibble and y in the low, cut to seven bits. Sector
          // x=2, y=3 must carry 0x23; x=8, y=0 gives 0x80 & 0x7F = 0x00.
          VELMAR_CHECK_F(type == ((x << 4 | y) & 0x7Fu),
                         "Writeback buffer %s_x%u_y%u carries location byte 0x%02X, expected 0x%02X", name.c_str(), x,
                         y, type, (x << 4 | y) & 0x7Fu);
          // The writeback's own counts may exceed the device grid, and a grid place may be empty.
          // Both are refused here rather than indexing past grid_types or naming no type.
          VELMAR_CHECK_F(x < grid_x && y < grid_y && grid_types[y * grid_x + x] != kNoSector,
                         "Writeback buffer %s_x%u_y%u lies outside the sectors of device %s (grid %u x %u)",
                         name.c_str(), x, y, m_device_pcf.c_str(), grid_x, grid_y);
          // Blocks are filed under the container "core", with the buffer name as data name but the
          // kind in the key. move_blocks later renames them to the kind when a writeback term
          // takes them.
          reader->create_data(
              "core", name,
              VELMAR_DATABASE::get_cnt_data_key("core", kind, static_cast<int32_t>(x), static_cast<int32_t>(y)),
              database.get_cnt_type_name("", grid_types[y * grid_x + x]), static_cast<int>(x), static_cast<int>(y), static_cast<int>(col),
              static_cast<int>(row), size, data.get());
        }
      }
    }
  }
}

void VELMAR_SOF_MANAGER::write_output_image(const VELMAR_SOF_INFO& info) {
  // The writer takes the image's device name, device PCF and family PCF, together with the
  // reader's blocks, the output path and the entry's swizzle flag.
  VELMAR_SOF_DEVICE_INFO* device = info.reader->get_device_info();
  // The writer does its work while it is built.
  VELMAR_SOF_WRITER writer(device->metadata_info.device_name, device->basic_info.device_pcf,
                           device->basic_info.family_pcf, info.reader->get_data_list(), nullptr, info.output,
                           info.swizzle_sof);
}

// ---------------------------------------------------------------------------
// Lookups.

VELMAR_SOF_INFO* VELMAR_SOF_MANAGER::find_sof_info(const std::string& label, bool allow_empty) {
  // An empty label is allowed only when the caller accepts the fallback to the first entry.
  VELMAR_CHECK(label.size() || allow_empty, "label.size() || allow_empty");
  if (!label.empty()) {
    for (VELMAR_SOF_INFO* info : m_info) {
      if (info->label == label) return info;
    }
  }
  // Without allow_empty an unknown label ends the request. With it, a warning is printed and the
  // first registered entry is used, which m_info must hold.
  VELMAR_CHECK_F(allow_empty, "Label %s cannot be found to complete the SOF operation", label.c_str());
  if (label.empty()) {
    print_warning("SOF label is not specified, use the first defined SOF file");
  } else {
    print_warning("Cannot match SOF label " + label + " in database, use the first defined SOF file");
  }
  VELMAR_CHECK(m_info.size(), "m_info.size()");
  return m_info.front();
}

// With no entries at all this returns null, and only allow_null_sof permits that. Otherwise a
// label is required, an unknown one falls back to the first entry, and the entry is evaluated,
// which may open files.
VELMAR_SOF_READER* VELMAR_SOF_MANAGER::get_sof_reader(const std::string& label, bool allow_null_sof) {
  VELMAR_SOF_READER* sof = nullptr;
  if (!m_info.empty()) {
    VELMAR_CHECK(label.size(), "label.size()");
    VELMAR_SOF_INFO* info = find_sof_info(label, true);
    VELMAR_CHECK(info != nullptr, "info != NULL");
    evaluate(info);
    // Debug level 2 shows which label was actually used, since it can differ after the fallback.
    if (VELMAR_SETTING_MGR::is_debug_enable(2)) print_debug(2, "SOF Label: " + info->label);
    sof = info->reader;
  }
  VELMAR_CHECK(sof != nullptr || allow_null_sof, "sof != NULL || allow_null_sof");
  return sof;
}

// The writeback entry is not evaluated: add_sof filled its reader when it was registered, and this
// fails if add_sof was never called.
VELMAR_SOF_READER* VELMAR_SOF_MANAGER::get_writeback_reader() {
  VELMAR_SOF_INFO* info = find_sof_info(velmar::kSofWritebackLabel, false);
  VELMAR_CHECK(info != nullptr, "info != NULL");
  VELMAR_CHECK(info->reader != nullptr, "info->reader != NULL");
  return info->reader;
}

// Unlike get_sof_reader there is no fallback: the label must exist, and its entry is evaluated.
VELMAR_SOF_READER* VELMAR_SOF_MANAGER::get_label_reader(const std::string& label) {
  VELMAR_SOF_INFO* info = find_sof_info(label, false);
  VELMAR_CHECK(info != nullptr, "info != NULL");
  evaluate(info);
  VELMAR_CHECK(info->reader != nullptr, "info->reader != NULL");
  return info->reader;
}

// ---------------------------------------------------------------------------
// Opening image files.

VELMAR_SOF_READER* VELMAR_SOF_MANAGER::open_sof_file(const std::string& path) {
  // A missing file fails with its own message before the reader is built.
  VELMAR_CHECK_F(FIO_FILE_SYSTEM::exists(path), "SOF file %s does not exist", path.c_str());
  // Error mode 2: an image error stays in the reader for the caller instead
  // of ending the request, so a faulty image reaches the run's error record.
  velmar::tracked_ptr<VELMAR_SOF_READER> sof =
      velmar::make_tracked<VELMAR_SOF_READER>(path, m_device_pcf, "", m_swizzle_sof, false, false, 2, nullptr);
  VELMAR_CHECK(sof != nullptr, "sof != NULL");
  VELMAR_SOF_DEVICE_INFO* device = sof->get_device_info();
  // A faulty image skips every device check and leaves m_sof_device_name unchanged. It returns
  // with its error so that the one who asked for its label sees it.
  if (!device->error_info.msg.empty()) return sof.release();
  // Mode 2 reads an unsupported device quietly; it is refused as mode 1 refuses
  // it.
  VELMAR_CHECK_F(device->basic_info.support_velmar, "Device %s from SOF %s is not supported by VELMAR",
                 device->metadata_info.device_name.c_str(), path.c_str());

  const std::string& image_pcf = device->basic_info.device_pcf;
  const std::string& image_name = device->metadata_info.device_name;
  // Device consistency across opened images: a CPSF must match the device PCF. A CPSF opened
  // before any image with a name sets m_cpsf_pending, and then the next non-CPSF image is checked
  // by PCF and clears the flag. Otherwise each non-CPSF image must carry the same device name as
  // before.
  const bool cpsf = ZUL_COMMON::get_extension(path) == ".cpsf";
  if (cpsf) {
    VELMAR_CHECK_F(m_device_pcf.empty() || m_device_pcf == image_pcf,
                   "Previous device PCF is \"%s\", current device PCF is \"%s\"", m_device_pcf.c_str(),
                   image_pcf.c_str());
    if (m_sof_device_name.empty()) m_cpsf_pending = true;
  } else if (m_cpsf_pending) {
    VELMAR_CHECK_F(m_device_pcf == image_pcf, "Previous device PCF is \"%s\", current device PCF is \"%s\"",
                   m_device_pcf.c_str(), image_pcf.c_str());
    m_cpsf_pending = false;
  } else {
    VELMAR_CHECK_F(m_sof_device_name.empty() || m_sof_device_name == image_name,
                   "Previous device name is \"%s\", current device name is \"%s\"", m_sof_device_name.c_str(),
                   image_name.c_str());
  }
  // The recorded name comes from a non-CPSF image, or from a CPSF only while none is recorded.
  // Opening a.cpsf, then b.sof, then c.sof records a's name, then b's, and c must match b.
  if (!cpsf || m_sof_device_name.empty()) m_sof_device_name = image_name;
  VELMAR_CHECK(!m_sof_device_name.empty(), "!m_sof_device_name.empty()");

  // With a device PCF known from the image, it must match the PCF of the set and its family must
  // be supported. Without one, only a warning is given and the set's PCF is used.
  if (!image_pcf.empty()) {
    VELMAR_CHECK_F(ZUL_COMMON::compare_string(image_pcf, m_device_pcf, false),
                   "Device you specify \"%s\" does not match the SOF (%s) "
                   "device PCF \"%s\"",
                   m_device_pcf.c_str(), path.c_str(), image_pcf.c_str());
    VELMAR_CHECK_F(VELMAR_COMMON_DEV::natural_supported_family(device->basic_info.family_pcf),
                   "SOF (%s) family PCF \"%s\" is not supported", path.c_str(), device->basic_info.family_pcf.c_str());
  } else {
    print_warning("Cannot figure PCFs for part \"" + m_sof_device_name + "\", skip the PCF checking and use \"" +
                  m_device_pcf + "\" as PCF. Consult Velmarizer owner to figure which device to use");
  }

  // A CPSF's part name must match the device PCF; for "hd8" the expected name is "hd8reva", and a
  // warning says so.
  if (cpsf) {
    std::string expected = m_device_pcf;
    if (ZUL_COMMON::compare_string(m_device_pcf, "hd8", false)) {
      print_warning(image_name + " CPSF file is in used for " + m_device_pcf +
                    " bitstream generation due to Keldran device remapping.");
      expected = "hd8reva";
    }
    VELMAR_CHECK_F(ZUL_COMMON::compare_string(image_name, expected, false),
                   "CPSF (%s) should have part naming same as device PCF "
                   "\"%s\", but found \"%s\"",
                   path.c_str(), expected.c_str(), image_name.c_str());
  }
  return sof.release();
}

// ---------------------------------------------------------------------------
// Sector-table queries.

std::vector<uint32_t> VELMAR_SOF_MANAGER::get_sector_counts(uint32_t& xcount, uint32_t& ycount) {
  // The PCF information is owned by unique_ptr and freed on return or on a failed check.
  std::unique_ptr<NPCF_INFO> pcf_info(NPCF_DATA_SERVER::keldran_get_npcf_info(m_device_pcf, false, true, true));
  VELMAR_CHECK(pcf_info != nullptr && pcf_info->get_device_info() != nullptr,
               "pcf_info != NULL && pcf_info->get_device_info() != NULL");
  const NPCF_DEVICE_INFO* device = pcf_info->get_device_info();

  // Parameter 55 holds two constants, at offsets 0 and 1: the grid's x count and y count. Each
  // must lie in 1..255.
  const NPCF_PARAMETER* count_parameter =
      NPCF_MANAGER::search_parameter_from_list(55, device->get_parameter_list(), kSectorGridSelector);
  VELMAR_CHECK(count_parameter != nullptr, "count_parameter != NULL");
  VELMAR_CHECK(count_parameter->get_length() == 2, "count_parameter->get_length() == 2");
  VELMAR_CHECK(count_parameter->get_const_offset(0) == 0, "count_parameter->get_const_offset(0) == 0");
  VELMAR_CHECK(count_parameter->get_const_offset(1) == 1, "count_parameter->get_const_offset(1) == 1");
  VELMAR_CHECK(count_parameter->get_const_value(0) > 0, "count_parameter->get_const_value(0) > 0");
  VELMAR_CHECK(count_parameter->get_const_value(1) > 0, "count_parameter->get_const_value(1) > 0");
  xcount = count_parameter->get_const_value(0);
  ycount = count_parameter->get_const_value(1);
  VELMAR_CHECK(xcount > 0 && xcount < 256 && ycount > 0 && ycount < 256,
               "xcount > 0 && xcount < 256 && ycount > 0 && ycount < 256");

  // Parameter 56 holds one sector type per grid place, xcount * ycount of them.
  const NPCF_PARAMETER* type_parameter =
      NPCF_MANAGER::search_parameter_from_list(56, device->get_parameter_list(), kSectorGridSelector);
  VELMAR_CHECK(type_parameter != nullptr, "type_parameter != NULL");
  VELMAR_CHECK(type_parameter->get_length() == (xcount * ycount), "type_parameter->get_length() == (xcount * ycount)");

  // Argument 30 holds one row per grid place. The count returned must be at least 4, and rows [0]
  // and [1] must both be below 64.
  const NPCF_ARG* cnoc_arg =
      NPCF_MANAGER::search_argument_from_list(30, device->get_argument_list(), kSectorGridSelector);
  VELMAR_CHECK(cnoc_arg != nullptr, "cnoc_arg != NULL");
  std::vector<std::vector<uint32_t>> list;
  const uint32_t temp = NPCF_MANAGER::get_uint_arg_list(cnoc_arg, list);
  VELMAR_CHECK(temp >= 4 && DWORD(list.size()) == (xcount * ycount),
               "temp >= 4 && DWORD(list.size()) == (xcount * ycount)");

  std::vector<uint32_t> types;
  // y is the outer loop, so the vector is row by row: with xcount 4, place x=1, y=2 is entry 9.
  // Both load_writeback_reader and evaluate_mask_term index it this way.
  for (uint32_t y = 0; y < ycount; ++y) {
    for (uint32_t x = 0; x < xcount; ++x) {
      const uint32_t linear = y * xcount + x;
      VELMAR_CHECK(list.at(linear)[0] < 64 && list.at(linear)[1] < 64,
                   "list.at(linear)[0] < 64 && list.at(linear)[1] < 64");
      // CNOC column 63 marks a grid place without a sector.
      types.push_back(list.at(linear)[0] == 63 ? kNoSector : type_parameter->get_const_value(linear));
    }
  }
  return types;
}

velmar::tracked_ptr<uint32_t[]> VELMAR_SOF_MANAGER::get_cram_dr_masks(const std::string& family_pcf,
                                                                      const std::string& type_name,
                                                                      uint32_t& frame_count, uint32_t& frame_bit,
                                                                      uint32_t& dr0, uint32_t& dr1) {
  VELMAR_CHECK(m_device_pcf.size(), "m_device_pcf.size()");
  // The sector table is looked up by family and sector type name. Parameters 5 and 6 give the
  // frame count and the bits per frame.
  const velmar::sector_table table(family_pcf, type_name, "Unsupported family %s");
  const NPCF_DEVICE_INFO* device_info = &table.device();
  frame_count = table.single_value(5, kSectorTableSelector);
  frame_bit = table.single_value(6, kSectorTableSelector);
  // Parameter 20 holds, at offsets 0 and 1, the widths of the two data registers within a frame.
  const NPCF_PARAMETER* parameter =
      NPCF_MANAGER::search_parameter_from_list(20, device_info->get_parameter_list(), kSectorTableSelector);
  VELMAR_CHECK(parameter != nullptr, "parameter != NULL");
  VELMAR_CHECK(parameter->get_length() >= 2, "parameter->get_length() >= 2");
  VELMAR_CHECK(parameter->get_const_offset(0) == 0, "parameter->get_const_offset(0) == 0");
  VELMAR_CHECK(parameter->get_const_offset(1) == 1, "parameter->get_const_offset(1) == 1");
  dr0 = parameter->get_const_value(0);
  dr1 = parameter->get_const_value(1);

  // The widths must fill the frame and fall on 32-bit boundaries. For example frame_bit 64 with
  // dr0 32 and dr1 32 passes; dr0 16 would fail.
  VELMAR_CHECK(frame_count != 0 && frame_bit != 0, "frame_count != 0 && frame_bit != 0");
  VELMAR_CHECK((frame_bit % 32) == 0, "(frame_bit % 32) == 0");
  VELMAR_CHECK(dr0 != 0 && dr1 != 0, "dr0 != 0 && dr1 != 0");
  VELMAR_CHECK((dr0 + dr1) == frame_bit, "(dr0 + dr1) == frame_bit");
  VELMAR_CHECK((dr0 % 32) == 0, "(dr0 % 32) == 0");

  // Argument 8 must be a single row of exactly frame_bit values: for each frame position, the bit
  // it takes within the frame of the image.
  const NPCF_ARG* arg =
      NPCF_MANAGER::search_argument_from_list(8, device_info->get_argument_list(), kSectorTableSelector);
  VELMAR_CHECK(arg != nullptr, "arg != NULL");
  std::vector<std::vector<uint32_t>> list;
  const uint32_t temp = NPCF_MANAGER::get_uint_arg_list(arg, list);
  VELMAR_CHECK(temp == frame_bit && DWORD(list.size()) == 1, "temp == frame_bit && DWORD(list.size()) == 1");

  // The caller owns the returned map of frame_bit entries.
  velmar::tracked_ptr<uint32_t[]> map = velmar::make_tracked_array<uint32_t>(frame_bit);
  std::memcpy(map.get(), list.front().data(), sizeof(uint32_t) * frame_bit);
  return map;
}

// ---------------------------------------------------------------------------
// Teardown.

void VELMAR_SOF_MANAGER::write_outputs() {
  // Entries with an output and no image are evaluated first, in registration order, before
  // anything is written. A label's image is then complete whichever entry asks for it.
  for (VELMAR_SOF_INFO* info : m_info) {
    if (info->reader != nullptr || info->output.empty()) continue;
    print_warning("Evaluate SOF Label " + info->label + " because SOF need to be outputted");
    evaluate(info);
  }
  // Outputs are written in reverse registration order. An image with a recorded error ends the
  // request here instead of being written out.
  for (auto i = m_info.rbegin(); i != m_info.rend(); ++i) {
    VELMAR_SOF_INFO* info = *i;
    if (info->output.empty()) continue;
    if (info->reader != nullptr) {
      require_sound_image(info->reader);
      write_output_image(*info);
    } else {
      // An entry can still lack an image after evaluate, such as a PMSF term whose PMSF is faulty;
      // its output is skipped with a warning.
      print_warning("Skip writing SOF " + info->output + " because equation is not evaluated");
    }
    // Each output is written (or skipped) once.
    info->output.clear();
  }
}

void VELMAR_SOF_MANAGER::clear() {
  // Outputs are written before the entries are released, unlike the destructor.
  write_outputs();
  while (!m_info.empty()) {
    VELMAR_SOF_INFO* info = m_info.back();
    m_info.pop_back();
    VELMAR_RELEASE(info);
  }
}

// ---------------------------------------------------------------------------
// Evaluation.

void VELMAR_SOF_MANAGER::evaluate(VELMAR_SOF_INFO* info) {
  VELMAR_CHECK(info != nullptr, "info != NULL");
  // An entry with an external reader is never computed: that reader becomes its image and is not
  // released with the entry.
  if (info->external_reader != nullptr) {
    VELMAR_CHECK(!info->processing, "!info->processing");
    if (info->reader == nullptr) info->reader = info->external_reader;
    return;
  }
  if (info->reader != nullptr) {
    VELMAR_CHECK(!info->processing, "!info->processing");
    return;
  }
  // processing catches a label that needs itself. For A = "A|B", evaluating A opens A's operand A
  // again, finds A has no image and is still processing, and fails here.
  VELMAR_CHECK(!info->processing, "!info->processing");
  info->processing = true;
  // The term kinds are recognised by prefix before the general expression parser, so
  // "@base=A+@cram=B" is never read as operators and labels.
  if (!info->is_equation) {
    info->reader = open_sof_file(info->value);
    VELMAR_CHECK(info->reader != nullptr, "info->reader != NULL");
  } else if (is_pmsf_term(info->value)) {
    evaluate_pmsf_term(info);
  } else if (is_writeback_term(info->value)) {
    evaluate_writeback_term(info);
  } else if (is_combined_term(info->value)) {
    evaluate_combined_term(info);
  } else if (is_mask_term(info->value)) {
    evaluate_mask_term(info);
  } else {
    evaluate_expression(info);
  }
  info->processing = false;
}

void VELMAR_SOF_MANAGER::evaluate_pmsf_term(VELMAR_SOF_INFO* info) {
  // With the value split at ':', "@cram=pmsf:P:blk" gives the kind text "cram=pmsf", PMSF label P
  // and block "blk". Two parts use the PMSF label instead.
  const std::vector<std::string> strings = ZUL_COMMON::split_string(info->value, ":");
  VELMAR_CHECK(strings.size() == 2 || strings.size() == 3, "strings.size() == 2 || strings.size() == 3");
  std::string data_string = strings.front().substr(1);
  VELMAR_CHECK(ZUL_COMMON::compare_strings(data_string, {"cram=pmsf", "eram=pmsf", "cram_hipi=pmsf"}),
               "ZUL_COMMON::compare_strings(data_string, { \"cram=pmsf\", "
               "\"eram=pmsf\", \"cram_hipi=pmsf\" })");
  // Dropping the five characters "=pmsf" leaves "cram", "eram" or "cram_hipi"; the last is stored
  // under the data name "hipi".
  data_string.resize(data_string.size() - 5);
  if (data_string == "cram_hipi") data_string = "hipi";
  const std::string pmsf_label = strings.size() == 3 ? strings[1] : std::string(velmar::kSofPmsfLabel);
  const std::string& data_name = strings.back();

  // The PMSF entry is evaluated here, which opens its file on first use.
  VELMAR_SOF_READER* pmsf = get_label_reader(pmsf_label);
  VELMAR_CHECK(pmsf != nullptr, "pmsf != NULL");
  // A faulty PMSF leaves the entry without an image; its error reaches the
  // caller through the PMSF.
  if (!pmsf->get_device_info()->error_info.msg.empty()) return;
  // The new image starts from the PMSF's device information. The named blocks are moved out of the
  // PMSF, so a later term asking for the same block finds none left.
  velmar::tracked_ptr<VELMAR_SOF_READER> sof = velmar::make_tracked<VELMAR_SOF_READER>(*pmsf->get_device_info());
  move_blocks(pmsf, sof.get(), data_name, data_string);
  info->reader = sof.release();
}

void VELMAR_SOF_MANAGER::evaluate_writeback_term(VELMAR_SOF_INFO* info) {
  VELMAR_SOF_READER* writeback = get_writeback_reader();
  VELMAR_CHECK(writeback != nullptr, "writeback != NULL");
  // After the '@', "regscan=writeback:" is 18 characters and "cram=writeback:" or
  // "eram=writeback:" 15. So "@eram=writeback:region_mask_eram" gives kind "eram" and buffer
  // "region_mask_eram".
  const std::string rest = info->value.substr(1);
  std::string data_string;
  std::string buffer_name;
  if (starts_with(rest, "regscan=writeback:")) {
    data_string = "regscan";
    buffer_name = rest.substr(18);
  } else {
    data_string = rest.substr(0, 4);
    buffer_name = rest.substr(15);
  }
  VELMAR_CHECK(data_string == "cram" || data_string == "eram" || data_string == "regscan",
               "data_string == \"cram\" || data_string == \"eram\" || "
               "data_string == \"regscan\"");
  // The image gets only the writeback's device name, plus the moved blocks renamed to the kind;
  // the buffers leave the writeback entry.
  velmar::tracked_ptr<VELMAR_SOF_READER> sof = velmar::make_tracked<VELMAR_SOF_READER>();
  sof->set_device_name(writeback->get_device_info()->metadata_info.device_name);
  move_blocks(writeback, sof.get(), buffer_name, data_string);
  info->reader = sof.release();
}

void VELMAR_SOF_MANAGER::evaluate_combined_term(VELMAR_SOF_INFO* info) {
  const std::string& value = info->value;
  const size_t plus = value.find('+');
  // "@base=" is 6 characters, so for "@base= A +@cram= B" the base label is "A" and the rest,
  // trimmed, is "@cram= B", giving label "B".
  const std::string base_label = gen_remove_leading_and_trailing_white_spaces(value.substr(6, plus - 6));
  VELMAR_CHECK_F(!base_label.empty(), "Based SOF cannot be empty, \"%s\"", value.c_str());
  const std::string combined = gen_remove_leading_and_trailing_white_spaces(value.substr(plus + 1));
  std::string data_name;
  std::string prefix;
  if (starts_with(combined, "@eram=")) {
    data_name = "eram";
    prefix = "@eram=";
  } else if (starts_with(combined, "@cram=")) {
    data_name = "cram";
    prefix = "@cram=";
  } else if (starts_with(combined, "@cram_hipi=")) {
    data_name = "hipi";
    prefix = "@cram_hipi=";
  } else {
    // The prefix must open the part after '+'. is_combined_term accepted it anywhere, so
    // "@base=A+x@cram=B" reaches this failure.
    VELMAR_FAIL_F(
        "Combined SOF must start with \"@cram=\" or \"@eram=\" or "
        "\"@cram_hipi=\", but found \"%s\"",
        value.c_str());
  }
  const std::string combined_label = gen_remove_leading_and_trailing_white_spaces(combined.substr(prefix.size()));
  VELMAR_CHECK_F(!combined_label.empty(), "Combined SOF cannot be empty, \"%s\"", value.c_str());

  // Both images must be error-free. The base is copied so its entry keeps its own blocks.
  VELMAR_SOF_INFO* base_info = find_sof_info(base_label, false);
  VELMAR_CHECK(base_info != nullptr, "base_info != NULL");
  evaluate(base_info);
  VELMAR_CHECK(base_info->reader != nullptr, "base_info->reader != NULL");
  require_sound_image(base_info->reader);
  velmar::tracked_ptr<VELMAR_SOF_READER> sof = velmar::make_tracked<VELMAR_SOF_READER>(*base_info->reader);

  VELMAR_SOF_INFO* combined_info = find_sof_info(combined_label, false);
  VELMAR_CHECK(combined_info != nullptr, "combined_info != NULL");
  evaluate(combined_info);
  VELMAR_CHECK(combined_info->reader != nullptr, "combined_info->reader != NULL");
  require_sound_image(combined_info->reader);
  std::vector<VELMAR_SOF_DATA*>* combined_sof_data = combined_info->reader->get_data_list();
  VELMAR_CHECK(combined_sof_data != nullptr, "combined_sof_data != NULL");
  // Each block of the combined image with the selected data name overwrites the copy's block under
  // the same key, whose size must be equal, or is added when the base has none. All other blocks
  // of the base stay.
  for (const VELMAR_SOF_DATA* combined_data : *combined_sof_data) {
    if (combined_data->data_name != data_name) continue;
    VELMAR_CHECK(combined_data->cnt_name == "core", "combined_data->cnt_name == \"core\"");
    VELMAR_SOF_DATA* data = sof->get_data(combined_data->sof_key, combined_data->data_name);
    if (data != nullptr) {
      VELMAR_CHECK(data->cnt_name == "core", "data->cnt_name == \"core\"");
      VELMAR_CHECK(data->data_name == data_name, "data->data_name == data_name");
      VELMAR_CHECK(combined_data->size == data->size, "combined_data->size == data->size");
      std::memcpy(data->data, combined_data->data, data->size);
    } else {
      sof->create_data(combined_data->cnt_name, combined_data->data_name, combined_data->sof_key,
                       combined_data->tile_type, static_cast<int>(combined_data->x), static_cast<int>(combined_data->y),
                       static_cast<int>(combined_data->col), static_cast<int>(combined_data->row), combined_data->size,
                       combined_data->data);
    }
  }
  info->reader = sof.release();
}

void VELMAR_SOF_MANAGER::evaluate_mask_term(VELMAR_SOF_INFO* info) {
  std::vector<std::string> data_names;
  std::string register_name = info->value;
  // "FULLCHIP_CRAM_DR1_SET:cram:eram" selects register 1 and builds "cram" and "eram" blocks; a
  // bare register name builds "cram" only.
  if (info->value == kDr0Name || info->value == kDr1Name) {
    data_names = {"cram"};
  } else {
    data_names = ZUL_COMMON::split_string(info->value, ":");
    VELMAR_CHECK(data_names.size() >= 2, "data_names.size() >= 2");
    VELMAR_CHECK(data_names.front() == kDr0Name || data_names.front() == kDr1Name,
                 "data_names.front() == \"FULLCHIP_CRAM_DR0_SET\" || "
                 "data_names.front() == \"FULLCHIP_CRAM_DR1_SET\"");
    register_name = data_names.front();
    data_names.erase(data_names.begin());
  }
  const bool register1 = register_name == kDr1Name;

  const std::string family_pcf = VELMAR_COMMON_DEV::get_pcf_family_pcf(m_device_pcf, true);
  VELMAR_DATABASE database(family_pcf, m_device_pcf, "sector");
  // The mask image carries the mask device name with the set's device and family PCF.
  velmar::tracked_ptr<VELMAR_SOF_READER> sof = velmar::make_tracked<VELMAR_SOF_READER>();
  sof->set_device_name(velmar::kSofDrMaskDeviceName);
  sof->get_device_info()->basic_info.device_pcf = m_device_pcf;
  sof->get_device_info()->basic_info.family_pcf = family_pcf;

  uint32_t xcount = 0;
  uint32_t ycount = 0;
  const std::vector<uint32_t> types = get_sector_counts(xcount, ycount);
  for (const std::string& data_name : data_names) {
    for (uint32_t y = 0; y < ycount; ++y) {
      for (uint32_t x = 0; x < xcount; ++x) {
        const uint32_t type = types[y * xcount + x];
        if (type == kNoSector) continue;
        const std::string type_name = database.get_cnt_type_name("", type);
        const VELMAR_SOF_DATA* known = nullptr;
        // Every block made so far is searched by tile type, whatever its data name, so the
        // sector-table query runs once per sector type for the whole term.
        for (const VELMAR_SOF_DATA* data : *sof->get_data_list()) {
          if (data->tile_type == type_name) {
            known = data;
            break;
          }
        }
        if (known != nullptr) {
          // The mask of a sector type is computed once; later sectors copy it.
          sof->create_data(known->cnt_name, data_name,
                           VELMAR_DATABASE::get_cnt_data_key(known->cnt_name, data_name, static_cast<int32_t>(x),
                                                             static_cast<int32_t>(y)),
                           known->tile_type, static_cast<int>(x), static_cast<int>(y), static_cast<int>(known->col),
                           static_cast<int>(known->row), known->size, known->data);
          continue;
        }
        uint32_t frame_count = 0;
        uint32_t frame_bit = 0;
        uint32_t dr0 = 0;
        uint32_t dr1 = 0;
        velmar::tracked_ptr<uint32_t[]> map =
            get_cram_dr_masks(family_pcf, type_name, frame_count, frame_bit, dr0, dr1);
        // Register 0 covers frame positions [0, dr0) and register 1 covers [dr0, frame_bit).
        // Position j of frame f sets bit f * frame_bit + map[j]. With frame_count 2, frame_bit 64
        // and dr0 32, register 1 sets bits map[32..63] and 64 + map[32..63] of a 16-byte block.
        const uint64_t data_size = static_cast<uint64_t>(frame_count) * frame_bit;
        velmar::tracked_ptr<uint8_t[]> bytes = velmar::make_tracked_array<uint8_t>(data_size / 8);
        const uint32_t first = register1 ? dr0 : 0;
        const uint32_t last = register1 ? frame_bit : dr0;
        for (uint32_t f = 0; f < frame_count; ++f) {
          for (uint32_t j = 0; j < frame_bit; ++j) {
            VELMAR_CHECK(map[j] < frame_bit, "map[j] < frame_bit");
            const uint64_t sof_bit = static_cast<uint64_t>(f) * frame_bit + map[j];
            VELMAR_CHECK(sof_bit < data_size, "sof_bit < data_size");
            if (j >= first && j < last) bytes[sof_bit / 8] |= static_cast<uint8_t>(1u << (sof_bit % 8));
          }
        }
        // The block's column is frame_bit and its row frame_count, which later copies of the same
        // type reuse.
        sof->create_data(
            "core", data_name,
            VELMAR_DATABASE::get_cnt_data_key("core", data_name, static_cast<int32_t>(x), static_cast<int32_t>(y)),
            type_name, static_cast<int>(x), static_cast<int>(y), static_cast<int>(frame_bit),
            static_cast<int>(frame_count), static_cast<uint32_t>(data_size / 8), bytes.get());
      }
    }
  }
  info->reader = sof.release();
}

void VELMAR_SOF_MANAGER::evaluate_expression(VELMAR_SOF_INFO* info) {
  std::string equation = info->value;
  // Characters are checked before the debug text is built and the brackets are split.
  const std::string character_error = check_label_expression_characters(equation);
  VELMAR_CHECK_F(character_error.empty(), "%s", character_error.c_str());

  std::string display = "Label " + info->label + " equation => ";
  for (char c : equation) {
    uint32_t code = 0;
    if (!operation_code(c, code)) {
      display += c;
      continue;
    }
    std::string name;
    VELMAR_CHECK(get_sof_operation_string(code, name).empty(),
                 "get_sof_operation_string(get_enum_from_string(\"SOF_"
                 "OPERATION\", operation_string), "
                 "operation).empty()");
    display += " " + name + " ";
  }
  if (VELMAR_SETTING_MGR::is_debug_enable(1)) print_debug(0, display);

  std::vector<std::string> originals;
  std::vector<std::string> replacements;
  // Each bracket group comes back as its inner text with a replacement label, which
  // copy_sof_operand resolves through local_sofs when it begins with '#'.
  const std::string bracket_error = split_label_expression_brackets(equation, originals, replacements);
  VELMAR_CHECK_F(bracket_error.empty(), "%s", bracket_error.c_str());

  // The temporary entries of the bracket groups, each with its image.
  std::vector<velmar::tracked_ptr<VELMAR_SOF_INFO>> temporaries;
  std::vector<VELMAR_SOF_INFO*> local_sofs;
  // Groups are parsed in order. A group can use earlier groups through local_sofs, and its text
  // may not equal an earlier group's label.
  for (size_t i = 0; i < originals.size(); ++i) {
    for (const VELMAR_SOF_INFO* local : local_sofs) {
      VELMAR_CHECK(originals[i] != local->label, "*o != (*l)->label");
    }
    std::string text = "Temp SOF label " + info->label + " " + replacements[i] + " : ";
    velmar::tracked_ptr<VELMAR_SOF_READER> sof(parse_sof_equation(local_sofs, originals[i], text));
    if (VELMAR_SETTING_MGR::is_debug_enable(0)) print_debug(3, text);
    VELMAR_CHECK(sof != nullptr, "sof != NULL");
    // The temporary entries own the group images. The final image is built from copies of them, so
    // all are released once it exists, last first.
    temporaries.push_back(velmar::make_tracked<VELMAR_SOF_INFO>(replacements[i], originals[i], true, m_swizzle_sof,
                                                                sof.release(), false, "", nullptr));
    local_sofs.push_back(temporaries.back().get());
  }
  std::string text = "SOF label " + info->label + " : ";
  info->reader = parse_sof_equation(local_sofs, equation, text);
  if (VELMAR_SETTING_MGR::is_debug_enable(0)) print_debug(1, text);
  VELMAR_CHECK(info->reader != nullptr, "info->reader != NULL");
  while (!temporaries.empty()) temporaries.pop_back();
}

// Reads labels and operators strictly from left to right with no precedence: "A|B&C" is (A|B)&C. A
// '~' applies to the single label that follows it and must be followed directly by a letter or
// '#'.
VELMAR_SOF_READER* VELMAR_SOF_MANAGER::parse_sof_equation(std::vector<VELMAR_SOF_INFO*> local_sofs,
                                                          const std::string& equation, std::string& text) {
  VELMAR_CHECK(m_info.size() && equation.size(), "m_info.size() && equation.size()");
  std::string label;
  uint32_t label_count = 0;
  uint32_t opeation_count = 0;
  bool must_be_label = false;
  bool must_not_be_operation = false;
  bool inverted = false;
  int32_t operation = -1;
  // The accumulator is owned here until it is handed back.
  VELMAR_SOF_READER* sof = nullptr;
  velmar::tracked_ptr<VELMAR_SOF_READER> owner;
  // The accumulator leaves the owner only while apply_sof_step may set or change it. It goes back
  // to the owner even when the step throws, so a failure frees it.
  auto step = [&] {
    sof = owner.release();
    try {
      apply_sof_step(local_sofs, label, inverted, sof, operation, text);
    } catch (...) {
      owner.reset(sof);
      throw;
    }
    owner.reset(sof);
  };
  for (auto i = equation.begin(); i != equation.end(); ++i) {
    uint32_t code = 0;
    if (must_be_label) {
      VELMAR_CHECK(((*i) >= 'a' && (*i) <= 'z') || ((*i) >= 'A' && (*i) <= 'Z') || (*i) == '#',
                   "((*i) >= 'a' && (*i) <= 'z') || ((*i) >= 'A' && (*i) <= "
                   "'Z') || (*i) == '#'");
      // A '~' may not follow an operator's position check loosely: the letter after it must begin
      // a fresh label.
      VELMAR_CHECK(!must_not_be_operation && label.empty(), "!must_not_be_operation && label.empty()");
      ++label_count;
      label += *i;
      must_be_label = false;
      must_not_be_operation = false;
    } else if (*i == '~') {
      VELMAR_CHECK(!inverted, "!inverted");
      inverted = true;
      must_be_label = true;
      must_not_be_operation = false;
      VELMAR_CHECK(label.empty(), "label.empty()");
    } else if (operation_code(*i, code)) {
      ++opeation_count;
      // At an operator, labels and operators must be equal in number, so "|A" and "A||B" fail
      // here.
      VELMAR_CHECK(label_count == opeation_count, "label_count == opeation_count");
      VELMAR_CHECK(!must_be_label && !must_not_be_operation && !label.empty(),
                   "!must_be_label && !must_not_be_operation && !label.empty()");
      step();
      operation = static_cast<int32_t>(code);
      label.clear();
      inverted = false;
      must_not_be_operation = true;
    } else {
      if (label.empty()) ++label_count;
      label += *i;
      must_not_be_operation = false;
    }
  }
  // The text must end with a label: one more label than operators, and no dangling '~'.
  VELMAR_CHECK(label_count == (opeation_count + 1), "label_count == (opeation_count + 1)");
  VELMAR_CHECK(!must_be_label && !must_not_be_operation && !label.empty(),
               "!must_be_label && !must_not_be_operation && !label.empty()");
  step();
  return owner.release();
}

void VELMAR_SOF_MANAGER::apply_sof_step(std::vector<VELMAR_SOF_INFO*> local_sofs, const std::string& label,
                                        bool inverted, VELMAR_SOF_READER*& sof, int32_t operation, std::string& text) {
  VELMAR_CHECK(m_info.size() && !label.empty(), "m_info.size() && !label.empty()");
  // The first step only copies its operand into the empty accumulator. Each later one combines a
  // copy of its operand into the accumulator in place and frees the copy.
  if (operation == -1) {
    VELMAR_CHECK(sof == nullptr, "*sof == NULL");
    text += (inverted ? "~" : "") + label;
    sof = copy_sof_operand(local_sofs, label, inverted);
    return;
  }
  // Operation codes run from 0 to 5. A non-empty accumulator is required, which the first step
  // guarantees.
  VELMAR_CHECK(operation >= 0 && operation < 6 && sof != nullptr, "operation < 6 && *sof != NULL");
  std::string name;
  VELMAR_CHECK(get_sof_operation_string(static_cast<uint32_t>(operation), name).empty(),
               "get_sof_operation_string(operation, operation_string).empty()");
  text += " " + name + " " + (inverted ? "~" : "") + label;
  velmar::tracked_ptr<VELMAR_SOF_READER> temp_sof(copy_sof_operand(local_sofs, label, inverted));
  VELMAR_CHECK(temp_sof != nullptr, "temp_sof != NULL");
  sof->apply_operation(static_cast<uint32_t>(operation), temp_sof.get(), false, false);
}

VELMAR_SOF_READER* VELMAR_SOF_MANAGER::copy_sof_operand(std::vector<VELMAR_SOF_INFO*> local_sofs,
                                                        const std::string& label, bool inverted) {
  VELMAR_CHECK(m_info.size() && !label.empty(), "m_info.size() && !label.empty()");
  VELMAR_SOF_READER* source = nullptr;
  // Labels beginning with '#' are bracket groups of the current expression. All others are
  // registered entries, evaluated on demand and required to be error-free.
  if (label.front() == '#') {
    auto i = std::find_if(local_sofs.begin(), local_sofs.end(),
                          [&](const VELMAR_SOF_INFO* local) { return local->label == label; });
    VELMAR_CHECK(i != local_sofs.end(), "i != local_sofs.end()");
    VELMAR_CHECK((*i)->reader != nullptr, "(*i)->reader != NULL");
    source = (*i)->reader;
  } else {
    VELMAR_SOF_INFO* info = find_sof_info(label, false);
    VELMAR_CHECK(info != nullptr, "info != NULL");
    evaluate(info);
    VELMAR_CHECK(info->reader != nullptr, "info->reader != NULL");
    require_sound_image(info->reader);
    source = info->reader;
  }
  // The operand is always copied, so inverting it or combining into it never changes the entry's
  // own image.
  velmar::tracked_ptr<VELMAR_SOF_READER> sof = velmar::make_tracked<VELMAR_SOF_READER>(*source);
  VELMAR_CHECK(sof != nullptr, "sof != NULL");
  if (inverted) sof->invert_data();
  return sof.release();
}
