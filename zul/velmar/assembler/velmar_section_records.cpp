// velmar_section_records: section blocks to result records
// (velmar_section_records.h).
#include "velmar/assembler/velmar_section_records.h"

#include <cstring>
#include <memory>

#include "velmar/device/velmar_common_dev.h"
#include "velmar/core/velmar_unit.h"

void velmar::append_section_records(const std::string& section_name,
                                    const std::vector<VELMAR_BITSTREAM_BLOCK>& blocks, std::vector<VELMAR_DATA>& out) {
  for (size_t index = 0; index < blocks.size(); ++index) {
    const VELMAR_BITSTREAM_BLOCK& block = blocks[index];
    const uint32_t data_size = block.size;
    VELMAR_CHECK(data_size > 0, "data_size > 0");
    VELMAR_CHECK(block.data != nullptr, "block.data != nullptr");
    const uint32_t type =
        VELMAR_COMMON_DEV::convert_section_name_to_zulio_data_type_map(section_name, static_cast<uint32_t>(index));
    std::unique_ptr<uint8_t[]> data(new (VELMAR_ZERO_TAG{}) uint8_t[data_size]);
    std::memcpy(data.get(), block.data, data_size);
    out.push_back(VELMAR_DATA{data_size, data.release(), type});
  }
}
