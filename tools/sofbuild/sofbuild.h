// sofbuild: the sample-image builder. It makes a design image from a text
// description (SOFBUILD.IMAGE of sofbuild.proto in protocol-buffer text form)
// through the design-image structure library, the way the system's own
// writer does: the description becomes a template, the template a sector
// set, and the set is written to the output path. Used by the tests and by
// the scripts that rebuild the bundled sample images and the design-image
// templates of the device database.
#pragma once

#include <string>

namespace POF_PB {
class IMAGE;
}
namespace SOFBUILD {
class IMAGE;
}

namespace sofbuild {

// Writes the image of a description to output_path (".sof", ".pmsf" or
// ".cpsf"); the error text, empty on success. base_folder: where the paths
// of file payloads start (empty: the current folder).
std::string build_image(const std::string& description, const std::string& output_path,
                        const std::string& base_folder = "");
// The same with the description read from a file.
std::string build_image_file(const std::string& description_path, const std::string& output_path);
// Writes the design-image template of a description (one POF_PB::IMAGE in
// binary form, the "sof_meta.pb" of the device database) to output_path; the
// error text, empty on success.
std::string build_template(const std::string& description, const std::string& output_path);
std::string build_template_file(const std::string& description_path, const std::string& output_path);
// The template of a parsed description; the error text, empty on success.
std::string make_template(const SOFBUILD::IMAGE& description, POF_PB::IMAGE& image,
                          const std::string& base_folder = "");

}  // namespace sofbuild
