// Fuzz target: the parts list and parts database of the module folder
// (bin/zul_parts.txt of a scratch installation with the bundled device
// database). The first line is a part name, the second a device PCF, the
// rest the file. Every '@' in the three becomes a name of this input's own,
// so that the lookups' lifetime caches, which keep every answer, do not
// answer for an earlier input. The lookups either answer or refuse with an
// internal error; the PCFs of a part that no line names stay as they were.
#include <filesystem>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "velmar/device/velmar_common_dev.h"
#include "wux_gen.h"
#include "zul_common.h"

namespace {

std::string with_own_names(std::string text, const std::string& name) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + name.size())) {
    text.replace(at, 1, name);
  }
  return text;
}

// True when a line of the parts list starts with the part's name (ignoring case).
bool names(const std::string& text, const std::string& part) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string first;
    if (fields >> first && ZUL_COMMON::compare_string(first, part, false)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = [] {
    const std::string made = velmar_fuzz::scratch_dir() + "install";
    std::filesystem::create_directories(made + "/bin");
    std::filesystem::copy(gen_get_installation_root() + "/devdb", made + "/devdb",
                          std::filesystem::copy_options::recursive);
    return made;
  }();
  static uint64_t inputs = 0;
  const std::string own = "U" + std::to_string(++inputs) + "Z";

  velmar_fuzz::input in(data, size);
  const std::string part = with_own_names(in.line(), own);
  const std::string pcf = with_own_names(in.line(), own);
  const std::string text = with_own_names(in.rest(), own);
  velmar_fuzz::write_scratch("install/bin/zul_parts.txt", text);
  gen_set_installation_root(root);

  velmar_fuzz::run([&] {
    std::string device_pcf = "keep", family_pcf = "keep";
    VELMAR_COMMON_DEV::read_pcf_from_zul_parts(part, device_pcf, family_pcf);
    if (!names(text, part)) FUZZ_CHECK(device_pcf == "keep" && family_pcf == "keep");
  });
  velmar_fuzz::run([&] {
    if (part.empty()) return;
    std::string device_pcf, family_pcf;
    VELMAR_COMMON_DEV::get_device_pcfs(part, device_pcf, family_pcf);
  });
  velmar_fuzz::run([&] {
    uint32_t id = 1, mask = 1;
    VELMAR_COMMON_DEV::get_part_jtag_info(part, pcf, id, mask);
  });
  velmar_fuzz::run([&] {
    uint32_t id = 1, mask = 1, base_id = 1, base_mask = 1;
    VELMAR_COMMON_DEV::get_jtag_info(part, pcf, id, mask, base_id, base_mask);
  });
  return 0;
}
