// velmar_family_manager: the family factory (velmar_family_manager.h).
#include "velmar/assembler/velmar_family_manager.h"

#include "velmar/assembler/velmar_braskel.h"
#include "velmar/assembler/velmar_cinderpeak.h"
#include "velmar/device/velmar_common_dev.h"
#include "velmar/assembler/velmar_herondale.h"
#include "zul_common.h"
#include "velmar/core/velmar_unit.h"

namespace {

// Makes the object zero-filled, as the assemblers expect, and registers it
// under its own type name.
template <class T>
VELMAR_FAMILY_VAR1* make_assembler(VELMAR_BRASKEL_ARG* argument, bool owns_argument, bool read_device_info) {
  // The constructors take the ownership flag as an int32_t, so the bool becomes 1 or 0 here.
  // Registering the new object with store_mem_ptr is what the caller later has to undo before
  // deleting it.
  T* assembler = new (VELMAR_ZERO_TAG{}) T(argument, owns_argument ? 1 : 0, read_device_info);
  VELMAR_SETTING_MGR::store_mem_ptr(assembler, false, __FILE__, __LINE__);
  return assembler;
}

}  // namespace

// The family name is resolved here only to pick the class. The constructor resolves it again and
// writes the resolved form into the record, so this function leaves the record's fields alone.
VELMAR_FAMILY_VAR1* VELMAR_FAMILY_MANAGER::create_family_assembler(std::string device_pcf, std::string family_pcf,
                                                                   VELMAR_BRASKEL_ARG* argument, bool owns_argument,
                                                                   bool read_device_info) {
  const std::string family = !family_pcf.empty() ? VELMAR_COMMON_DEV::simplify_family_name(family_pcf)
                                                 : VELMAR_COMMON_DEV::get_pcf_family_pcf(device_pcf, true);
  // An unsupported family fails here with the "not supported" text. A supported family that none
  // of the three branches below names falls through to the final failure instead.
  VELMAR_CHECK_F(VELMAR_COMMON_DEV::natural_supported_family(family, nullptr), "Family PCF \"%s\" is not supported",
                 family.c_str());
  // The names are tried in a fixed order. The first match creates, registers and returns the
  // assembler, so at most one object is made per call.
  if (ZUL_COMMON::compare_string(family, "braskel", false)) {
    return make_assembler<VELMAR_BRASKEL>(argument, owns_argument, read_device_info);
  }
  if (ZUL_COMMON::compare_string(family, "herondale", false)) {
    return make_assembler<VELMAR_HERONDALE>(argument, owns_argument, read_device_info);
  }
  if (ZUL_COMMON::compare_string(family, "cinderpeak", false)) {
    return make_assembler<VELMAR_CINDERPEAK>(argument, owns_argument, read_device_info);
  }
  // This is reached only by a family that passes the support check but is none of braskel,
  // herondale or cinderpeak; no assembler is created for it.
  VELMAR_FAIL_F("Fail to create family assembler for family PCF %s", family.c_str());
}
