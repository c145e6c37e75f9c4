// velmar_section_records: section blocks to result records
// (velmar_section_records.h).
#include "velmar/assembler/velmar_section_records.h"

#include "velmar/device/velmar_common_dev.h"
#include "velmar/core/velmar_unit.h"

void velmar::append_section_records(const std::string& section_name, std::vector<VELMAR_BITSTREAM_BLOCK>& blocks,
                                    std::vector<VELMAR_DATA>& out) {
  out.reserve(out.size() + blocks.size());
  for (size_t index = 0; index < blocks.size(); ++index) {
    VELMAR_BITSTREAM_BLOCK& block = blocks[index];
    const uint32_t data_size = block.size;
    VELMAR_CHECK(data_size > 0, "data_size > 0");
    VELMAR_CHECK(block.data != nullptr, "block.data != nullptr");
    const uint32_t type =
        VELMAR_COMMON_DEV::convert_section_name_to_zulio_data_type_map(section_name, static_cast<uint32_t>(index));
    // Unregistering answers false only for an array the tracker has freed
    // after a failure: that block has nothing left to hand over.
    const bool ours = VELMAR_SETTING_MGR::delete_mem_ptr(block.data, true, __FILE__, __LINE__);
    uint8_t* data = block.data;
    block.data = nullptr;
    VELMAR_CHECK(ours, "block.data != nullptr");
    out.push_back(VELMAR_DATA{data_size, data, type});
  }
}
