// Test support for the device database.
#include "devdb_test_support.h"

#include <filesystem>
#include <fstream>

#include "devdb.h"
#include "wux_gen.h"

namespace fs = std::filesystem;

namespace velmar_test {

std::string bundled_root() { return VELMAR_SOURCE_DATA_DIR; }

void use_bundled_installation() {
  gen_set_installation_root(bundled_root());
  devdb::reset();
}

// Rewrites test.textproto on every call, so a second call on the same root replaces the earlier
// snippet, while overwrite_existing lets the bundled copy be made again over files already there.
void use_device_database(const std::string& root, const std::string& snippet, bool with_bundled) {
  fs::path folder = fs::path(root) / "devdb";
  fs::create_directories(folder);
  if (with_bundled) {
    fs::copy(fs::path(bundled_root()) / "devdb", folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  std::ofstream(folder / "test.textproto", std::ios::binary) << snippet;
  // The root is set before devdb::reset, so the next query reads this folder.
  gen_set_installation_root(root);
  devdb::reset();
}

}  // namespace velmar_test
