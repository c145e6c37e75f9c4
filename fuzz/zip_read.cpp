// Fuzz target: the zip reader on raw archive bytes. The input is the archive.
// Every entry read whole must read the same alone (by name, the first of
// its name), and through the firmware reader of a customised archive.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "velmar/device/velmar_common_firmware.h"
#include "zul_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = velmar_fuzz::write_scratch("input.zip", data, size);
  velmar_fuzz::run([&] {
    std::vector<ZUL_COMMON_ZIP_FILE*> files;
    const std::string error = ZUL_COMMON_ZIP::get_files(path, files);
    if (!error.empty()) {
      ZUL_COMMON_ZIP::delete_files(files);
      return;
    }
    std::vector<std::string> seen;
    for (const ZUL_COMMON_ZIP_FILE* file : files) {
      FUZZ_CHECK(file->data != nullptr && file->data[file->size] == 0);
      FUZZ_CHECK(file->name.empty() || file->name.back() != '/');
      bool first = true;
      for (const std::string& name : seen) first = first && name != file->name;
      seen.push_back(file->name);
      if (!first) continue;
      const std::string whole(reinterpret_cast<const char*>(file->data), file->size);

      velmar_fuzz::require([&] {
        ZUL_COMMON_ZIP_FILE alone(file->name);
        const std::string alone_error = ZUL_COMMON_ZIP::get_file(path, alone);
        if (!alone_error.empty()) {
          velmar_fuzz::finding("entry %s read whole but not alone: %s", file->name.c_str(), alone_error.c_str());
        }
        FUZZ_CHECK(std::string(reinterpret_cast<const char*>(alone.data), alone.size) == whole);
        // The firmware reader refuses empty entries and empty names; any other must come through.
        if (whole.empty() || file->name.empty()) return;
        velmar::firmware_files_maps maps;
        uint32_t fw_size = 0;
        uint8_t* copy = VELMAR_COMMON_FIRMWARE::get_zip_firmware(maps, "", "braskel", path, file->name, fw_size);
        FUZZ_CHECK(copy != nullptr && std::string(reinterpret_cast<const char*>(copy), fw_size) == whole);
        FUZZ_CHECK(copy[fw_size] == 0);
        VELMAR_RELEASE_ARRAY(copy);
      });
    }
    ZUL_COMMON_ZIP::delete_files(files);
  });
  return 0;
}
