// velmar_embed: "velmar embed", a copy of a design image with its generated
// bitstream embedded, or (with --bootloader) with an HPS bootloader read
// from a HEX record file. The library checks the image and writes the copy;
// this front checks the command line and turns refusals into exit codes.
#include <cstdio>
#include <string>
#include <vector>

#include "velmar_commands.h"
#include "velmar/core/velmar_data.h"
#include "velmar/api/velmar_mgr.h"
#include "wux_fio.h"
#include "zul_common.h"

namespace velmar_tool {

const char* const kEmbedUsage =
    "Usage: velmar embed [options] DESIGN_IMAGE OUTPUT_IMAGE\n"
    "\n"
    "Writes OUTPUT_IMAGE, a copy of DESIGN_IMAGE with the configuration bitstream\n"
    "generated from it embedded (or, with --bootloader, an HPS bootloader). Both\n"
    "images end in .sof, or both in .pmsf.\n"
    "\n"
    "Options:\n"
    "  --bootloader FILE          embed the bootloader of a .hex/.ihex file instead\n"
    "  --threads N                worker threads (default 0: one per hardware thread)\n"
    "  --cmf-firmware-source SRC  CMF firmware: a .zip archive, PROD, TEST, SECURE or DEBUG\n"
    "  -h, --help                 print this help and exit\n";

namespace {

const command kEmbed{"embed", kEmbedUsage};

}  // namespace

int run_embed(const std::vector<std::string>& args) {
  std::vector<std::string> images;
  std::string bootloader;
  std::string cmf_firmware_source;
  uint32_t threads = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string text;
    if (arg == "-h" || arg == "--help") {
      std::fputs(kEmbedUsage, stdout);
      return kDone;
    } else if (arg == "--bootloader") {
      if (!take_value(args, i, bootloader) || bootloader.empty()) return usage(kEmbed, "--bootloader needs a file name");
    } else if (arg == "--cmf-firmware-source") {
      if (!take_value(args, i, cmf_firmware_source)) return usage(kEmbed, "--cmf-firmware-source needs a source");
    } else if (arg == "--threads") {
      bool ok = false;
      if (take_value(args, i, text)) threads = ZUL_COMMON::convert_string_to_dword(text, true, ok);
      if (!ok || threads > 1024) return usage(kEmbed, "--threads needs a number from 0 to 1024, got \"" + text + "\"");
    } else if (!arg.empty() && arg[0] == '-') {
      return usage(kEmbed, "unknown option \"" + arg + "\"");
    } else {
      images.push_back(arg);
    }
  }
  if (images.size() != 2) return usage(kEmbed, "needs a design image and an output image");
  const std::string& input = images[0];
  const std::string& output = images[1];

  // The library's own checks end in internal errors; a command line deserves a plain refusal.
  const uint32_t kind = ZUL_COMMON::match_extension(input, {".sof", ".pmsf"});
  if (kind == 0 || ZUL_COMMON::match_extension(output, {".sof", ".pmsf"}) != kind) {
    return refuse(kEmbed, "\"" + input + "\" and \"" + output + "\" must both end in .sof or both in .pmsf");
  }
  if (!FIO_FILE_SYSTEM::exists(input)) return refuse(kEmbed, "design image \"" + input + "\" does not exist");
  if (output == input) return refuse(kEmbed, "the output \"" + output + "\" would replace the design image");
  if (!bootloader.empty()) {
    if (ZUL_COMMON::match_extension(bootloader, {".hex", ".ihex"}) == 0) {
      return refuse(kEmbed, "bootloader \"" + bootloader + "\" must end in .hex or .ihex");
    }
    if (!FIO_FILE_SYSTEM::exists(bootloader)) return refuse(kEmbed, "bootloader \"" + bootloader + "\" does not exist");
    const std::string reason = VELMAR_MGR::embedded_bootloader_into_sof(input, output, bootloader);
    if (!reason.empty()) return refuse(kEmbed, reason);
    std::printf("velmar embed: wrote %s with the bootloader of %s\n", output.c_str(), bootloader.c_str());
    return kDone;
  }
  std::vector<VELMAR_MSG> msgs;
  // A refusal is printed by the library as an "Error: " line on standard output.
  if (!VELMAR_MGR::embedded_rbf_into_sof(input, output, cmf_firmware_source, false, false, threads, msgs)) {
    return refuse(kEmbed, "no bitstream was embedded into " + input);
  }
  std::printf("velmar embed: wrote %s with the bitstream of %s\n", output.c_str(), input.c_str());
  return kDone;
}

}  // namespace velmar_tool
