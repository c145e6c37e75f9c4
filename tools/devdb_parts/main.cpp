// devdb_parts: writes the parts list of the module folder ("zul_parts.txt")
// from the device database, so that the list and the database cannot drift
// apart. Usage: devdb_parts <device database folder> <output file>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "devdb.h"
#include "wux_msg.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: devdb_parts <device database folder> <output file>\n";
    return 2;
  }
  try {
    auto database = devdb::load_folder(argv[1]);
    std::ofstream out(argv[2], std::ios::binary);
    out << devdb::format_parts_list(*database);
    if (!out) {
      std::cerr << "cannot write " << argv[2] << "\n";
      return 1;
    }
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    std::cerr << "Internal Error: " << e.get_text() << "\n";
    return 1;
  }
  return 0;
}
