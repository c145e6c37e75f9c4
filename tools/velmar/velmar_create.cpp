// velmar_create: "velmar create", the bitstream of one design image written
// as an RBF, encrypted when asked. It checks the command line and the files
// first (the condition, the numbers, the encryption values, the image, the
// output and the firmware source), opens the image into a reader handle,
// takes the device and family from it, asks the library for the bitstream
// and writes the records back to back, replacing the output in one step (or
// to standard output with "-o -"), then says so in one summary line (not
// with -q).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "velmar_commands.h"
#include "velmar/device/velmar_common_firmware.h"
#include "velmar/core/velmar_data.h"
#include "velmar/api/velmar_mgr.h"
#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "zul_common.h"
#include "zul_pof_container.h"

namespace velmar_tool {

const char* const kCreateUsage =
    "Usage: velmar create [options] DESIGN_IMAGE\n"
    "\n"
    "Makes the configuration bitstream of a design image (.sof, or .pmsf for\n"
    "partial reconfiguration) and writes it as an RBF, replacing the output in\n"
    "one step (a failed write keeps the old file). Ends with one line on\n"
    "standard output: the output, its sections and bytes, the warnings and the\n"
    "seconds taken (on standard error when the RBF itself goes there).\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE          the RBF to write, or - for standard output\n"
    "                             (default: the image's path with .rbf)\n"
    "  --condition CONDITION      bitstream condition of a .sof (default FULL; a .pmsf\n"
    "                             is built with PR and takes no other):\n"
    "                             FULL, FULL|CVP_CAPABLE, FULL|FPGA_FIRST|CVP_CAPABLE,\n"
    "                             PERIPH, PERIPH|CVP_CAPABLE, PR, HPS_FIRST_HPS_PHASE,\n"
    "                             HPS_FIRST_FPGA_PHASE, FPGA_FIRST\n"
    "  --threads N                worker threads (default 0: one per hardware thread)\n"
    "  --cmf-firmware-source SRC  CMF firmware: a .zip archive, or PROD, TEST, SECURE\n"
    "                             or DEBUG for the device's archive of that kind\n"
    "  --jtag-id ID               JTAG id (decimal or 0x hex; default: the design's)\n"
    "  --jtag-mask MASK           JTAG id mask (default: the design's)\n"
    "  --encrypt                  encrypt the sections with AES-256, as the description's\n"
    "                             SETTINGS encryption=\"ON\" would. The section keys are\n"
    "                             stored in the clear in the main descriptors: such a\n"
    "                             bitstream protects nothing by itself (velmar encrypt\n"
    "                             --key FILE.zek keeps the keys under a root key)\n"
    "  --key-select N             with --encrypt: the root key select written into the\n"
    "                             descriptors: 0, or at most 65535 with a low byte of 1, 2\n"
    "                             or 5 (default: the description's)\n"
    "  --update-ratio R           with --encrypt: the AES key update ratio, 0 (no key\n"
    "                             update) or one less than a power of 2 up to 255\n"
    "                             (default: the description's, 127 without one)\n"
    "  -q, -v, -vv                only errors / also Info lines / also detail\n"
    "  -h, --help                 print this help and exit\n"
    "\n"
    "Exit codes: 0 written; 1 the image or the run was refused, the output is the\n"
    "image itself, or it could not be written; 2 a usage error, or an image or\n"
    "output that cannot be used as named (missing, not a regular file, too large).\n";

namespace {

const command kCreate{"create", kCreateUsage};

// The configuration variables that stand in for the description's SETTINGS
// encryption attributes.
const char* const kEncryptionVariable = "VELMAR_ENCRYPTION";
const char* const kKeySelectVariable = "VELMAR_ENCRYPTION_KEY_SELECT";
const char* const kUpdateRatioVariable = "VELMAR_ENCRYPTION_UPDATE_RATIO";

// The encryption a run is asked for. --encrypt and its values set the three
// configuration variables for this run; whatever set them (these options,
// --set, the environment, velmar.ini), their values are checked here, since
// the library refuses a bad one only after the whole assembly. Nothing when
// the run may go on, else kUsage after the line naming the option or the
// variable and the rule.
std::optional<int> set_up_encryption(const command_line& line, bool encrypt, uint32_t key_select,
                                     uint32_t update_ratio) {
  if (!encrypt && (line.given("--key-select") || line.given("--update-ratio"))) {
    return usage(kCreate, "--key-select and --update-ratio belong to --encrypt");
  }
  if (encrypt) {
    cfg_set_value(kEncryptionVariable, "ON");
    if (line.given("--key-select")) cfg_set_value(kKeySelectVariable, std::to_string(key_select));
    if (line.given("--update-ratio")) cfg_set_value(kUpdateRatioVariable, std::to_string(update_ratio));
  }
  const std::string mode = cfg_get_value(kEncryptionVariable);
  if (!mode.empty() && !ZUL_COMMON::compare_strings(mode, {"ON", "OFF"}, false)) {
    return cannot_use(kCreate, std::string("configuration variable ") + kEncryptionVariable +
                                   " must be ON or OFF, got \"" + mode + "\"");
  }
  const bool on = ZUL_COMMON::compare_string(mode, "ON", false);
  for (const auto& [variable, option] : {std::pair{kKeySelectVariable, "--key-select"},
                                         std::pair{kUpdateRatioVariable, "--update-ratio"}}) {
    const std::string text = cfg_get_value(variable);
    if (text.empty()) continue;
    // A value of the command line points at the usage; one of a variable does not.
    const bool from_option = encrypt && line.given(option);
    // The bindings are captured as copies by name: clang before 16 cannot capture a structured binding.
    auto refuse_value = [&, variable = variable, option = option](const std::string& text) {
      return from_option ? usage(kCreate, std::string(option) + ": " + text)
                         : cannot_use(kCreate, std::string("configuration variable ") + variable + ": " + text);
    };
    uint32_t value = 0;
    if (!parse_number(text, value)) return refuse_value("must be a number, got \"" + text + "\"");
    if (!on) continue;
    // The pipeline stores each section key in its main descriptor, as a key string does.
    const bool is_select = variable == kKeySelectVariable;
    const std::string reason =
        VELMAR_MGR::check_encryption_request(false, is_select ? value : 0, is_select ? 0 : value);
    if (!reason.empty()) return refuse_value(reason);
  }
  return std::nullopt;
}

// Frees the reader handle and the records whatever way the command ends.
struct request_state {
  void* handle = nullptr;
  std::vector<VELMAR_DATA> records;
  ~request_state() {
    velmar::free_data_records(records);
    VELMAR_MGR::delete_sof_reader_ptr(handle);
  }
};

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

std::optional<int> check_firmware_source(const command& c, const std::string& source, const std::string& device_pcf,
                                         const std::string& family) {
  if (source.empty()) return std::nullopt;
  const std::string option = "--cmf-firmware-source \"" + source + "\"";
  if (ZUL_COMMON::match_extension(source, {".zip"}) != 0) {
    const std::string error =
        FIO_FILE_SYSTEM::check_input(source, ZUL_COMMON::kMaxInputFileSize, "CMF firmware archive");
    if (!error.empty()) return cannot_use(c, error);
    return std::nullopt;
  }
  std::string archive;
  std::string reason;
  try {
    archive = VELMAR_COMMON_FIRMWARE::get_cmf_firmware_source(source, device_pcf, family, false);
  } catch (const std::exception& e) {
    reason = e.what();
  }
  if (!archive.empty()) return std::nullopt;
  return cannot_use(c, option + " names no firmware archive for " + device_pcf + " (" + family + ")" +
                      (reason.empty() ? "" : ": " + reason) + "; give a .zip archive or one of PROD, TEST, SECURE, DEBUG");
}

std::optional<int> open_design_image(const command& c, const std::string& input, const char* unsupported,
                                     const std::string& cmf_firmware_source, void*& handle,
                                     VELMAR_SOF_DEVICE_INFO& info) {
  std::vector<VELMAR_DATA> full, io;
  std::vector<VELMAR_MSG> msgs;
  handle = VELMAR_MGR::get_sof_reader_ptr(input, "", &info, false, false, false, full, io, msgs, nullptr);
  if (!info.error_info.msg.empty()) {
    return refuse(c, "File " + input + " is " + info.error_info.reason + " - " + info.error_info.msg);
  }
  if (!info.basic_info.support_velmar) {
    return refuse(c, "File " + input + " with device " + info.metadata_info.device_name + " does not support " +
                         unsupported);
  }
  return check_firmware_source(c, cmf_firmware_source, info.basic_info.device_pcf, info.basic_info.family_pcf);
}

namespace {

// The RBF: every record's bytes, in order, with nothing between them, to the
// output file (replaced in one step) or to standard output ("-"). Empty on
// success, else the reason; `total` and `sections` count what was made.
std::string write_records(const std::vector<VELMAR_DATA>& records, const std::string& output, uint64_t& total,
                          uint32_t& sections) {
  for (const VELMAR_DATA& record : records) {
    total += record.size;
    // The first block of a section has its section's type; later blocks are DATA.
    if (record.type > VELMAR_DATA_TYPE_DATA) ++sections;
  }
  std::string error;
  if (output == "-") {
    for (const VELMAR_DATA& record : records) {
      if (error.empty()) error = write_answer_bytes(record.data, record.size);
    }
    return error;
  }
  std::vector<FIO_ATOMIC_FILE::piece> pieces;
  pieces.reserve(records.size());
  for (const VELMAR_DATA& record : records) pieces.push_back({record.data, record.size});
  FIO_ATOMIC_FILE file;
  error = file.open(output);
  if (error.empty()) error = file.write(pieces);
  if (error.empty()) error = file.commit();
  return error;
}

}  // namespace

int run_create(const std::vector<std::string>& args) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> inputs;
  std::string output, condition, cmf_firmware_source;
  uint32_t threads = 0, jtag_id = 0, jtag_mask = 0xFFFFFFFF;
  std::string jtag_id_text, jtag_mask_text;
  bool encrypt = false;
  uint32_t key_select = 0, update_ratio = 0;
  command_line line(kCreate, args);
  line.path("-o, --output", "a file name", output)
      .text("--condition", "a condition", condition)
      .number("--threads", 1024, threads)
      .path("--cmf-firmware-source", "a source", cmf_firmware_source)
      .text("--jtag-id", "a number", jtag_id_text)
      .text("--jtag-mask", "a number", jtag_mask_text)
      .flag("--encrypt", encrypt)
      .number("--key-select", 0xFFFFFFFF, key_select)
      .number("--update-ratio", 0xFFFFFFFF, update_ratio)
      .operands(1, 1, "one design image", inputs);
  if (auto code = line.parse()) return *code;
  const std::string& input = inputs.front();

  const bool jtag_given = !jtag_id_text.empty() || !jtag_mask_text.empty();
  if (!jtag_id_text.empty() && !parse_number(jtag_id_text, jtag_id)) {
    return usage(kCreate, "--jtag-id needs a number, got \"" + jtag_id_text + "\"");
  }
  if (!jtag_mask_text.empty() && !parse_number(jtag_mask_text, jtag_mask)) {
    return usage(kCreate, "--jtag-mask needs a number, got \"" + jtag_mask_text + "\"");
  }
  const uint32_t kind = ZUL_COMMON::match_extension(input, {".sof", ".pmsf"});
  if (kind == 0) return usage(kCreate, "design image \"" + input + "\" must end in .sof or .pmsf");
  if (!line.given("--condition")) condition = kind == 2 ? "PR" : "FULL";
  const std::vector<std::string> conditions = VELMAR_MGR::get_bitstream_conditions();
  if (std::find(conditions.begin(), conditions.end(), condition) == conditions.end()) {
    return usage(kCreate, "--condition \"" + condition + "\" is not a bitstream condition; give one of " +
                              joined(conditions));
  }
  // The library builds a .pmsf with PR whatever condition it is handed:
  // another is refused rather than dropped without a word.
  if (kind == 2 && condition != "PR") {
    return usage(kCreate, "--condition \"" + condition + "\" does not fit \"" + input + "\": a .pmsf is built with PR");
  }
  if (auto code = set_up_encryption(line, encrypt, key_select, update_ratio)) return *code;
  if (auto code = check_input(kCreate, input, zul_pof::kMaxImageSize, "design image")) return *code;
  if (output.empty()) output = ZUL_COMMON::change_extension(input, kind == 1 ? ".sof" : ".pmsf", ".rbf");
  if (auto code = check_output(kCreate, output, {{"input", input}})) return *code;

  request_state state;
  VELMAR_SOF_DEVICE_INFO info;
  // One bitstream per run: the image's memory goes as the bitstream takes it in.
  VELMAR_SETTING_MGR::set_one_use_images(true);
  if (auto code = open_design_image(kCreate, input, "bitstream generation", cmf_firmware_source, state.handle, info)) {
    return *code;
  }
  std::vector<VELMAR_MSG> msgs;
  state.records = VELMAR_MGR::create_bitstream(
      info.metadata_info.device_name, info.basic_info.device_pcf, info.basic_info.family_pcf + "_family", input,
      cmf_firmware_source, !jtag_given, jtag_id, jtag_mask, condition, &info, state.handle, static_cast<int>(threads),
      msgs);
  if (!info.error_info.msg.empty()) {
    return refuse(kCreate, "File " + input + " is " + info.error_info.reason + " - " + info.error_info.msg);
  }
  if (state.records.empty()) return refuse(kCreate, "no bitstream was made for " + input);

  uint64_t total = 0;
  uint32_t sections = 0;
  const std::string error = write_records(state.records, output, total, sections);
  if (!error.empty()) return refuse(kCreate, error);

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const uint64_t warnings = ZUL_COMMON_MSG::get_warning_count();  // those of this run: one run per process
  std::fprintf(summary_stream(output), "velmar create: wrote %s: %u section%s, %llu bytes, %llu warning%s, %.1f s\n",
               output_name(output).c_str(), sections, sections == 1 ? "" : "s",
               static_cast<unsigned long long>(total), static_cast<unsigned long long>(warnings),
               warnings == 1 ? "" : "s", seconds);
  return kDone;
}

}  // namespace velmar_tool
