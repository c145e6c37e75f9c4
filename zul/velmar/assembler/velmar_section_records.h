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

// Appends one record per block of the section: a fresh zero-filled array of
// the block's size holding its bytes (untracked; the caller frees it with
// array delete). A block of size 0 is "data_size > 0"; a section name outside
// the type table "Unsupported main section descriptor type %s". Records
// appended before a failure stay in `out` for their owner to free.
void append_section_records(const std::string& section_name,
                            const std::vector<VELMAR_BITSTREAM_BLOCK>& blocks,
                            std::vector<VELMAR_DATA>& out);

}  // namespace velmar
