// velmar_bitstream_readback: the one call the section encryption engine makes
// above its layer: a bitstream in memory read back into its 4 KB blocks.
//
// Upward call: crypto -> analysis. The engine (VELMAR_BITSTREAM_ENCRYPTION)
// encrypts a finished bitstream that it is given as bytes, so it needs the
// blocks, the hash kind and the checks that the analyser's memory entry point
// (VELMAR_BITSTREAM_ANALYZER::analyze_bitstream) makes; the analyser sits
// above crypto, as it reads signing and encryption records. The analyser
// registers that entry point here at start-up, by a static registration
// object in analysis/velmar_bitstream_analyzer.cpp; the static archive's
// users link that unit in through the symbol velmar_link_bitstream_readback
// (zul/velmar/CMakeLists.txt). A read-back with nothing registered is an
// internal error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar/core/velmar.h"
#include "zul_common_xml_export.h"

namespace velmar {

// The analyser's memory entry point as the engine calls it: moves the blocks
// of the bitstream at `data` into `blocks` (which must be empty), dropping
// the hash blocks unless keep_hash_blocks, and gives its hash kind; `quiet`
// switches stand-alone printing off.
using bitstream_readback_fn = void (*)(const uint8_t* data, uint32_t size, const std::string& family,
                                       uint32_t thread_count, std::vector<VELMAR_BITSTREAM_BLOCK>& blocks,
                                       ZUL_COMMON_XML_ENUM& hash, bool keep_hash_blocks, bool quiet);

// Registers the read-back (the analyser does, once, before any request) and
// returns the one registered before (tests put it back after a null one).
bitstream_readback_fn register_bitstream_readback(bitstream_readback_fn readback);

// Reads a bitstream back through the registered read-back; an internal error
// when none is registered.
void read_back_bitstream(const uint8_t* data, uint32_t size, const std::string& family,
                         uint32_t thread_count, std::vector<VELMAR_BITSTREAM_BLOCK>& blocks,
                         ZUL_COMMON_XML_ENUM& hash, bool keep_hash_blocks, bool quiet);

// The registration object of the registering unit.
struct bitstream_readback_registration {
  explicit bitstream_readback_registration(bitstream_readback_fn readback) { register_bitstream_readback(readback); }
};

}  // namespace velmar
