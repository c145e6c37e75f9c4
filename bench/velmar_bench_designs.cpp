// velmar_bench_designs: makes the bk6 designs of the benchmarks (see the
// header): the installation through scripts/make-devdb-bk6, run as a child
// process, and the image through the image builder.
#include "velmar_bench_designs.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "program_runner_test_support.h"
#include "sofbuild.h"

namespace velmar_bench {

BK6_DESIGN::BK6_DESIGN(uint32_t cram_frames) {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmar_bench_bk6_XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy of
  // the pattern.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    m_error = "cannot make a temporary folder from " + pattern;
    return;
  }
  // Set only after mkdtemp succeeds, so the destructor removes nothing when no folder was made.
  m_folder = name.data();
  m_sof = m_folder + "/bk6.sof";

  std::string description;
  // The bundled shape (256 frames) reads the source tree's data directly and runs no script; only
  // the image goes into the temporary folder.
  if (cram_frames == kLargeCramFrames) {
    m_installation = VELMAR_SOURCE_DATA_DIR;
    description = m_installation + "/samples/large/bk6.sofdesc";
  } else {
    m_installation = m_folder + "/installation";
    description = m_installation + "/samples/large/bk6.sofdesc";
    const program_runner::outcome made =
        program_runner::run(VELMAR_PYTHON3, {VELMAR_SOURCE_DIR "/scripts/make-devdb-bk6", "--cram-frames",
                                             std::to_string(cram_frames), "--installation", m_installation});
    // On a nonzero exit, m_sof names an image that was never built, so callers must check error()
    // first.
    if (made.code != 0) {
      m_error = "scripts/make-devdb-bk6 --cram-frames " + std::to_string(cram_frames) + " failed (exit code " +
                std::to_string(made.code) + "): " + made.err;
      return;
    }
  }
  // An empty string from the builder means the image was written, which leaves error() empty.
  m_error = sofbuild::build_image_file(description, m_sof);
}

BK6_DESIGN::~BK6_DESIGN() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
}

}  // namespace velmar_bench
