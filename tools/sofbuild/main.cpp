// sofbuild: writes a design image, or a design-image template, from its text description.
//   sofbuild <description> <output.sof|.pmsf|.cpsf>
//   sofbuild --template <description> <sof_meta.pb>
#include <cstdio>
#include <cstring>
#include <string>

#include "sofbuild.h"

int main(int argc, char** argv) {
  const bool is_template = argc == 4 && std::strcmp(argv[1], "--template") == 0;
  if (argc != 3 && !is_template) {
    std::fprintf(stderr, "usage: %s <description> <output.sof|.pmsf|.cpsf>\n       %s --template <description> <sof_meta.pb>\n",
                 argv[0], argv[0]);
    return 2;
  }
  const char* description = argv[is_template ? 2 : 1];
  const char* output = argv[is_template ? 3 : 2];
  std::string error = is_template ? sofbuild::build_template_file(description, output)
                                  : sofbuild::build_image_file(description, output);
  if (!error.empty()) {
    std::fprintf(stderr, "sofbuild: %s\n", error.c_str());
    return 1;
  }
  std::printf("sofbuild: wrote %s\n", output);
  return 0;
}
