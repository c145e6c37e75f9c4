// velmar_embed: "velmar embed", a copy of a design image with its generated
// bitstream embedded, or (with --bootloader) with an HPS bootloader read
// from a HEX record file. This front checks the command line and the files
// (and, for a bitstream, the image and the firmware source) first; the
// library checks the image again, makes the bitstream and writes the copy in
// one step.
#include <cstdio>
#include <string>
#include <vector>

#include "velmar_commands.h"
#include "velmar/core/velmar_data.h"
#include "velmar/api/velmar_mgr.h"
#include "wux_fio.h"
#include "zul_common.h"
#include "zul_pof_container.h"

namespace velmar_tool {

const char* const kEmbedUsage =
    "Usage: velmar embed [options] DESIGN_IMAGE OUTPUT_IMAGE\n"
    "\n"
    "Writes OUTPUT_IMAGE, a copy of DESIGN_IMAGE with the configuration bitstream\n"
    "generated from it embedded (or, with --bootloader, an HPS bootloader). Both\n"
    "images end in .sof, or both in .pmsf. The output is replaced in one step\n"
    "(a failed write keeps the old file) and may not be the input itself.\n"
    "\n"
    "Options:\n"
    "  --bootloader FILE          embed the bootloader of a .hex/.ihex file instead\n"
    "  --threads N                worker threads (default 0: one per hardware thread)\n"
    "  --cmf-firmware-source SRC  CMF firmware: a .zip archive, or PROD, TEST, SECURE\n"
    "                             or DEBUG for the device's archive of that kind\n"
    "  -q, -v, -vv                only errors / also Info lines / also detail\n"
    "  -h, --help                 print this help and exit\n"
    "\n"
    "Exit codes: 0 written; 1 the image or the run was refused, the output is the\n"
    "input itself, or it could not be written; 2 a usage error, or a file that\n"
    "cannot be used as named (missing, not a regular file, too large).\n";

namespace {

const command kEmbed{"embed", kEmbedUsage};

// Frees the reader handle whatever way the command ends.
struct handle_guard {
  void* handle = nullptr;
  ~handle_guard() { VELMAR_MGR::delete_sof_reader_ptr(handle); }
};

}  // namespace

int run_embed(const std::vector<std::string>& args) {
  std::vector<std::string> images;
  std::string bootloader;
  std::string cmf_firmware_source;
  uint32_t threads = 0;
  command_line line(kEmbed, args);
  line.path("--bootloader", "a file name", bootloader)
      .path("--cmf-firmware-source", "a source", cmf_firmware_source)
      .number("--threads", 1024, threads)
      .operands(2, 2, "a design image and an output image", images);
  if (auto code = line.parse()) return *code;
  const std::string& input = images[0];
  const std::string& output = images[1];

  const uint32_t kind = ZUL_COMMON::match_extension(input, {".sof", ".pmsf"});
  if (kind == 0 || ZUL_COMMON::match_extension(output, {".sof", ".pmsf"}) != kind) {
    return usage(kEmbed, "\"" + input + "\" and \"" + output + "\" must both end in .sof or both in .pmsf");
  }
  if (auto code = check_input(kEmbed, input, zul_pof::kMaxImageSize, "design image")) return *code;
  if (!bootloader.empty()) {
    if (ZUL_COMMON::match_extension(bootloader, {".hex", ".ihex"}) == 0) {
      return usage(kEmbed, "bootloader \"" + bootloader + "\" must end in .hex or .ihex");
    }
    if (!cmf_firmware_source.empty()) return usage(kEmbed, "--cmf-firmware-source belongs to a bitstream, not to --bootloader");
    if (auto code = check_input(kEmbed, bootloader, kMaxBootloaderHexSize, "bootloader HEX file")) return *code;
  }
  if (auto code = check_output(kEmbed, output, {{"input", input}, {"bootloader", bootloader}})) return *code;

  if (!bootloader.empty()) {
    const std::string reason = VELMAR_MGR::embedded_bootloader_into_sof(input, output, bootloader);
    if (!reason.empty()) return refuse(kEmbed, reason);
    std::fprintf(summary_stream(output), "velmar embed: wrote %s with the bootloader of %s\n", output.c_str(),
                 bootloader.c_str());
    return kDone;
  }

  // The image is opened once here, so that its refusal and a firmware source
  // that leads nowhere are told before the run.
  {
    handle_guard reader;
    VELMAR_SOF_DEVICE_INFO info;
    if (auto code = open_design_image(kEmbed, input, "bitstream embedded in SOF", cmf_firmware_source, reader.handle,
                                      info)) {
      return *code;
    }
  }
  std::vector<VELMAR_MSG> msgs;
  // A refusal is printed by the library as an "Error: " line on the log.
  if (!VELMAR_MGR::embedded_rbf_into_sof(input, output, cmf_firmware_source, false, false, threads, msgs)) {
    return refuse(kEmbed, "no bitstream was embedded into " + input);
  }
  std::fprintf(summary_stream(output), "velmar embed: wrote %s with the bitstream of %s\n", output.c_str(),
               input.c_str());
  return kDone;
}

}  // namespace velmar_tool
