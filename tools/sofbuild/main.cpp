// sofbuild: writes a design image from its text description.
//   sofbuild <description> <output.sof|.pmsf|.cpsf>
#include <cstdio>
#include <string>

#include "sofbuild.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <description> <output.sof|.pmsf|.cpsf>\n", argv[0]);
    return 2;
  }
  std::string error = sofbuild::build_image_file(argv[1], argv[2]);
  if (!error.empty()) {
    std::fprintf(stderr, "sofbuild: %s\n", error.c_str());
    return 1;
  }
  std::printf("sofbuild: wrote %s\n", argv[2]);
  return 0;
}
