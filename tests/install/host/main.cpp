// A host of the installed library, built with find_package(velmar) and with
// pkg-config: checks that the library's version is that of its headers and
// that the library found its bundled installation by itself (run with
// VELMAR_HOME unset), opens a bundled sample design image through a reader handle, reads its
// device information, asks the parser's verdict, catches an internal error of
// a refused request, and makes the image's bitstream, which the analyser
// finds sound and reads back.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/assembler/velmar_braskel_arg.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar/velmar_version.h"
#include "wux_gen.h"
#include "wux_msg.h"

int main() {
  const std::string version = std::to_string(VELMAR_VERSION_MAJOR) + "." + std::to_string(VELMAR_VERSION_MINOR) + "." +
                              std::to_string(VELMAR_VERSION_PATCH);
  if (version != velmar_version() || version != VELMAR_VERSION_STRING) return 7;
  std::error_code ec;
  if (gen_get_installation_root() != std::filesystem::canonical(VELMAR_DATA_DIR, ec).string()) return 8;
  const std::string sof = std::string(VELMAR_DATA_DIR) + "/samples/bk4.sof";
  std::vector<VELMAR_DATA> full, io;
  std::vector<VELMAR_MSG> msgs;
  VELMAR_SOF_DEVICE_INFO info;
  void* handle = VELMAR_MGR::get_sof_reader_ptr(sof, "", &info, false, false, false, full, io, msgs, nullptr);
  if (handle == nullptr || info.basic_info.device_pcf != "bk4") return 1;
  if (!VELMAR_MGR::check_sof_integrity(sof).empty()) return 2;
  VELMAR_BRASKEL_ARG argument;
  if (argument.condition != "FULL") return 3;
  bool refused = false;
  try {
    VELMAR_MGR::create_bitstream("d", "bk4", "braskel_family", sof, "", true, 0, 0, "full", nullptr, handle, 1, msgs);
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    refused = e.get_text().find("if_continue_condition") == 0;
  }
  if (!refused) return 4;
  // A whole run on the installed data: the CMF comes first, and the
  // analyser finds the bitstream sound.
  std::vector<VELMAR_DATA> records = VELMAR_MGR::create_bitstream(
      info.metadata_info.device_name, "bk4", "braskel_family", sof, "", true, 0, 0, "FULL", nullptr, handle, 2, msgs);
  VELMAR_MGR::delete_sof_reader_ptr(handle);
  if (records.empty() || records.front().type != VELMAR_DATA_TYPE_CMF) return 5;
  const std::string rbf = (std::filesystem::temp_directory_path() / "velmar_host_bk4.rbf").string();
  if (FILE* out = std::fopen(rbf.c_str(), "wb")) {
    for (const VELMAR_DATA& record : records) std::fwrite(record.data, 1, record.size, out);
    std::fclose(out);
  }
  for (VELMAR_DATA& record : records) delete[] record.data;
  bool sound = VELMAR_MGR::check_bitstream_integrity(rbf, 0).empty();
  std::vector<VELMAR_DATA> read_back;
  VELMAR_BITSTREAM_INFO read_info;
  sound = sound && VELMAR_MGR::analyze_bitstream(rbf, read_back, read_info).empty() &&
          read_info.opn == info.metadata_info.device_name;
  for (VELMAR_DATA& record : read_back) delete[] record.data;
  std::filesystem::remove(rbf);
  if (!sound) return 6;
  std::printf("host: %s of %s, velmar %s\n", info.basic_info.device_pcf.c_str(), info.basic_info.family_pcf.c_str(),
              velmar_version());
  return 0;
}
