// velmar_bitstream_readback: the slot of the analyser's memory entry point
// that the section encryption engine reads bitstreams back through (see the
// header for why the call goes up and who fills the slot).
#include "velmar/crypto/velmar_bitstream_readback.h"

#include <atomic>

#include "velmar/core/velmar_unit.h"

namespace {

// Constant-initialised, so a registration object of any unit may fill it
// during start-up whatever the order of the units.
std::atomic<velmar::bitstream_readback_fn> g_readback{nullptr};

}  // namespace

velmar::bitstream_readback_fn velmar::register_bitstream_readback(bitstream_readback_fn readback) {
  return g_readback.exchange(readback);
}

void velmar::read_back_bitstream(const uint8_t* data, uint32_t size, const std::string& family, uint32_t thread_count,
                                 std::vector<VELMAR_BITSTREAM_BLOCK>& blocks, ZUL_COMMON_XML_ENUM& hash,
                                 bool keep_hash_blocks, bool quiet) {
  const bitstream_readback_fn readback = g_readback.load();
  if (readback == nullptr) {
    VELMAR_FAIL("No bitstream read-back is registered: the encryption engine needs the analyser "
                "(analysis/velmar_bitstream_analyzer.cpp), which this program was linked without");
  }
  readback(data, size, family, thread_count, blocks, hash, keep_hash_blocks, quiet);
}
