// velmar_family_manager: the family factory, VELMAR_FAMILY_MANAGER. It turns
// a device PCF and a family PCF into the family assembler of that family
// (VELMAR_BRASKEL, VELMAR_HERONDALE or VELMAR_CINDERPEAK), registered in the
// memory tracker; the caller runs it, unregisters it and deletes it.
#pragma once

#include <string>

#include "velmar/core/velmar.h"
#include "velmar/assembler/velmar_braskel_arg.h"

class VELMAR_FAMILY_VAR1;

class VELMAR_EXPORT VELMAR_FAMILY_MANAGER {
 public:
  VELMAR_FAMILY_MANAGER() = delete;

  // The family is the simplified family PCF, or the device PCF's family when
  // the family PCF is empty; it must be one of the natively supported
  // families ("Family PCF \"%s\" is not supported" before anything is made).
  // owns_argument makes the assembler delete the record; read_device_info
  // makes it read the programmer's device information. The caller's record
  // is changed only by the assembler's constructor.
  static VELMAR_FAMILY_VAR1* create_family_assembler(std::string device_pcf, std::string family_pcf,
                                                     VELMAR_BRASKEL_ARG* argument, bool owns_argument,
                                                     bool read_device_info);
};
