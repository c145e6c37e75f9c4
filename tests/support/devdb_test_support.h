// Test support for the device database: small databases made from text
// snippets, and the bundled installation as a fixture.
#pragma once

#include <string>

namespace velmar_test {

// The bundled installation of the source tree (its data/ folder).
std::string bundled_root();
// Points the installation root at the bundled installation.
void use_bundled_installation();

// Writes the snippet (DeviceDatabase text) as <root>/devdb/test.textproto,
// with with_bundled also a copy of the bundled database files beside it,
// points the installation root at `root` and makes the next device-database
// query read the folder again. `root` is usually the test's temp_dir().
void use_device_database(const std::string& root, const std::string& snippet, bool with_bundled = false);

}  // namespace velmar_test
