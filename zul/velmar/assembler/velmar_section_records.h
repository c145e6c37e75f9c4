// velmar_section_records: how the family assembler hands an assembled section
// back as VELMAR_DATA records: one record per block, in order, the first of
// the section's own type (2 to 13) and every later one of type 1, so that a
// caller can cut a result vector back into sections.
#pragma once

#include <string>
#include <vector>

#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar/core/velmar_data.h"

namespace velmar {

// Appends one record per block of the section. Each record takes over its
// block's array (made with array new, as every block list holds them): the
// array leaves the memory tracker, the block's `data` becomes null, and the
// caller frees the record with array delete. No byte is copied, so a section
// costs no second buffer on its way out. A block of size 0 is
// "data_size > 0"; a section name outside the type table "Unsupported main
// section descriptor type %s"; a block whose array the tracker freed already
// "block.data != nullptr". Records appended before a failure stay in `out`
// for their owner to free; the blocks not yet taken stay with the list.
void append_section_records(const std::string& section_name, std::vector<VELMAR_BITSTREAM_BLOCK>& blocks,
                            std::vector<VELMAR_DATA>& out);

}  // namespace velmar
