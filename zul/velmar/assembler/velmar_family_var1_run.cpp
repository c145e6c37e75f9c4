// velmar_family_var1_run: the assembly run of the family assembler: the
// whole run, the partial run on a kept object, the section loop, merging,
// hashing, section addresses and the section output.
#include "velmar_family_var1.h"

void VELMAR_FAMILY_VAR1::run(std::vector<VELMAR_DATA>* /*results*/, ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* /*tree*/,
                             bool /*output_entire*/) {
  VELMAR_FAIL("not available");
}

void VELMAR_FAMILY_VAR1::run_partial(const std::string& /*input_file*/, const std::string& /*output_file*/,
                                     std::vector<VELMAR_DATA>* /*results*/,
                                     ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* /*tree*/, bool /*output_entire*/) {
  VELMAR_FAIL("not available");
}
