// velmar_bench_designs: the designs of the benchmarks that grow with their
// data. The large bundled design (bk6, data/samples/large/bk6.sofdesc) has
// 256 CRAM frames in each sector of the kinds only the device BK6 uses; a
// design with more frames there needs an installation whose device database
// and sector tables give those kinds that shape. scripts/make-devdb-bk6 makes
// such an installation with the design's text, and the image builder makes
// the design image from it, both in a temporary folder of their own.
#pragma once

#include <cstdint>
#include <string>

namespace velmar_bench {

// The CRAM frames of BK6's own sector kinds in the bundled large design.
constexpr uint32_t kLargeCramFrames = 256;
// Those of the 4x design of the scaling benchmark: 4.2x the large design's
// image (97 MB) and 3.8x its bitstream (80 MB), in the same 383 sectors.
constexpr uint32_t kScaledCramFrames = 1152;

// A bk6 design image with `cram_frames` CRAM frames in BK6's own sector kinds
// and the installation its runs need (VELMAR_HOME, or the installation root
// set by the host). The folder it makes is removed with it.
class BK6_DESIGN {
 public:
  explicit BK6_DESIGN(uint32_t cram_frames);
  ~BK6_DESIGN();
  BK6_DESIGN(const BK6_DESIGN&) = delete;
  BK6_DESIGN& operator=(const BK6_DESIGN&) = delete;

  // Empty when the design was made; else what failed.
  const std::string& error() const { return m_error; }
  // The installation root: the source tree's data/ for the bundled shape.
  const std::string& installation() const { return m_installation; }
  // The design image.
  const std::string& sof() const { return m_sof; }

 private:
  std::string m_folder;  // the temporary folder made here
  std::string m_installation;
  std::string m_sof;
  std::string m_error;
};

}  // namespace velmar_bench
