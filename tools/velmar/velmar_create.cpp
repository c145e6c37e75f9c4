// velmar_create: "velmar create", the bitstream of one design image written
// as an RBF. It opens the image into a reader handle, takes the device and
// family from it, asks the library for the bitstream and writes the records
// back to back.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "velmar_commands.h"
#include "velmar/core/velmar_data.h"
#include "velmar/api/velmar_mgr.h"
#include "wux_fio.h"
#include "zul_common.h"

namespace velmar_tool {

const char* const kCreateUsage =
    "Usage: velmar create [options] DESIGN_IMAGE\n"
    "\n"
    "Makes the configuration bitstream of a design image (.sof, or .pmsf for\n"
    "partial reconfiguration) and writes it as an RBF.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE          the RBF to write (default: the image's path with .rbf)\n"
    "  --condition CONDITION      bitstream condition (default FULL; also FULL|CVP_CAPABLE,\n"
    "                             FULL|FPGA_FIRST|CVP_CAPABLE, PERIPH, PERIPH|CVP_CAPABLE, PR,\n"
    "                             HPS_FIRST_HPS_PHASE, HPS_FIRST_FPGA_PHASE, FPGA_FIRST)\n"
    "  --threads N                worker threads (default 0: one per hardware thread)\n"
    "  --cmf-firmware-source SRC  CMF firmware: a .zip archive, PROD, TEST, SECURE or DEBUG\n"
    "  --jtag-id ID               JTAG id (decimal or 0x hex; default: the design's)\n"
    "  --jtag-mask MASK           JTAG id mask (default: the design's)\n"
    "  -h, --help                 print this help and exit\n";

namespace {

const command kCreate{"create", kCreateUsage};

struct options {
  std::string input;
  std::string output;
  std::string condition = "FULL";
  std::string cmf_firmware_source;
  int threads = 0;
  bool jtag_given = false;
  uint32_t jtag_id = 0;
  uint32_t jtag_mask = 0xFFFFFFFF;
};

// Frees the reader handle and the records whatever way the command ends.
struct request_state {
  void* handle = nullptr;
  std::vector<VELMAR_DATA> records;
  ~request_state() {
    velmar::free_data_records(records);
    VELMAR_MGR::delete_sof_reader_ptr(handle);
  }
};

}  // namespace

int run_create(const std::vector<std::string>& args) {
  options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string text;
    if (arg == "-h" || arg == "--help") {
      std::fputs(kCreateUsage, stdout);
      return kDone;
    } else if (arg == "-o" || arg == "--output") {
      if (!take_value(args, i, o.output) || o.output.empty()) return usage(kCreate, arg + " needs a file name");
    } else if (arg == "--condition") {
      if (!take_value(args, i, o.condition)) return usage(kCreate, "--condition needs a condition");
    } else if (arg == "--cmf-firmware-source") {
      if (!take_value(args, i, o.cmf_firmware_source)) return usage(kCreate, "--cmf-firmware-source needs a source");
    } else if (arg == "--threads") {
      uint32_t n = 0;
      if (!take_value(args, i, text) || !parse_number(text, n) || n > 1024) {
        return usage(kCreate, "--threads needs a number from 0 to 1024, got \"" + text + "\"");
      }
      o.threads = static_cast<int>(n);
    } else if (arg == "--jtag-id" || arg == "--jtag-mask") {
      uint32_t n = 0;
      if (!take_value(args, i, text) || !parse_number(text, n)) return usage(kCreate, arg + " needs a number, got \"" + text + "\"");
      (arg == "--jtag-id" ? o.jtag_id : o.jtag_mask) = n;
      o.jtag_given = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return usage(kCreate, "unknown option \"" + arg + "\"");
    } else if (o.input.empty()) {
      o.input = arg;
    } else {
      return usage(kCreate, "one design image only, got \"" + o.input + "\" and \"" + arg + "\"");
    }
  }
  if (o.input.empty()) return usage(kCreate, "needs a design image");

  const uint32_t kind = ZUL_COMMON::match_extension(o.input, {".sof", ".pmsf"});
  if (kind == 0) return refuse(kCreate, "design image \"" + o.input + "\" must end in .sof or .pmsf");
  if (!FIO_FILE_SYSTEM::exists(o.input)) return refuse(kCreate, "design image \"" + o.input + "\" does not exist");
  if (o.output.empty()) o.output = ZUL_COMMON::change_extension(o.input, kind == 1 ? ".sof" : ".pmsf", ".rbf");
  if (o.output == o.input) return refuse(kCreate, "the output \"" + o.output + "\" would replace the design image");

  request_state state;
  std::vector<VELMAR_DATA> full, io;
  std::vector<VELMAR_MSG> msgs;
  VELMAR_SOF_DEVICE_INFO info;
  state.handle = VELMAR_MGR::get_sof_reader_ptr(o.input, "", &info, false, false, false, full, io, msgs, nullptr);
  if (!info.error_info.msg.empty()) {
    return refuse(kCreate, "File " + o.input + " is " + info.error_info.reason + " - " + info.error_info.msg);
  }
  if (!info.basic_info.support_velmar) {
    return refuse(kCreate, "File " + o.input + " with device " + info.metadata_info.device_name +
                  " does not support bitstream generation");
  }
  state.records = VELMAR_MGR::create_bitstream(
      info.metadata_info.device_name, info.basic_info.device_pcf, info.basic_info.family_pcf + "_family", o.input,
      o.cmf_firmware_source, !o.jtag_given, o.jtag_id, o.jtag_mask, o.condition, &info, state.handle, o.threads, msgs);
  if (!info.error_info.msg.empty()) {
    return refuse(kCreate, "File " + o.input + " is " + info.error_info.reason + " - " + info.error_info.msg);
  }
  if (state.records.empty()) return refuse(kCreate, "no bitstream was made for " + o.input);

  // The RBF: every record's bytes, in order, with nothing between them.
  std::ofstream out(o.output, std::ios::binary | std::ios::trunc);
  uint64_t total = 0;
  for (const VELMAR_DATA& record : state.records) {
    out.write(reinterpret_cast<const char*>(record.data), record.size);
    total += record.size;
  }
  out.close();
  if (!out) {
    std::remove(o.output.c_str());
    return refuse(kCreate, "cannot write \"" + o.output + "\"");
  }
  std::printf("velmar create: wrote %s (%llu bytes, %zu records)\n", o.output.c_str(),
              static_cast<unsigned long long>(total), state.records.size());
  return kDone;
}

}  // namespace velmar_tool
