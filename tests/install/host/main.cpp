// A host of the installed library: opens a bundled sample design image
// through a reader handle, reads its device information, asks the parser's
// verdict, and catches an internal error of a refused request.
#include <cstdio>
#include <string>
#include <vector>

#include "velmar_braskel_arg.h"
#include "velmar_mgr.h"
#include "wux_gen.h"
#include "wux_msg.h"

int main() {
  gen_set_installation_root(VELMAR_DATA_DIR);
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
  VELMAR_MGR::delete_sof_reader_ptr(handle);
  if (!refused) return 4;
  std::printf("host: %s of %s\n", info.basic_info.device_pcf.c_str(), info.basic_info.family_pcf.c_str());
  return 0;
}
