// velmar_build_tree_root: the source tree's data/ as the default
// installation root of a program run from the build tree, registered when
// the program starts. VELMAR_HOME, a host's own root and an installation
// beside the library still come first (wux_gen.h).
#include "wux_gen.h"

namespace {
int register_source_data() {
  gen_set_default_installation_root(VELMAR_SOURCE_DATA_DIR);
  return 1;
}
}  // namespace

// The symbol that programs ask the linker for, so that this unit is linked.
extern "C" {
extern const int velmar_build_tree_root;
const int velmar_build_tree_root = register_source_data();
}
