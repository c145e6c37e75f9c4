// velmar_cinderpeak: the cinderpeak family assembler (velmar_cinderpeak.h).
#include "velmar/assembler/velmar_cinderpeak.h"

#include "velmar/assembler/velmar_family_sectors.h"
#include "velmar/core/velmar_unit.h"

// The base constructor checks the record, fills in or simplifies its family PCF, lower-cases the
// device PCF and reads the device information when asked. The family tag is set only after that
// base work has finished.
VELMAR_CINDERPEAK::VELMAR_CINDERPEAK(VELMAR_BRASKEL_ARG* argument, int32_t owns_argument, bool read_device_info)
    : VELMAR_FAMILY_VAR1(argument, owns_argument, read_device_info) {
  m_family_tag = "cp";
}

VELMAR_CINDERPEAK::~VELMAR_CINDERPEAK() = default;

std::vector<std::vector<uint32_t>> VELMAR_CINDERPEAK::auto_create_sector_groups(
    ZUL_COMMON_XML_ENUM data_type, bool /*fine_grouping*/, bool cnoc_only, bool tile_die_only, bool /*split_test*/,
    uint32_t /*style*/, std::vector<uint32_t> sector_filter, uint32_t /*group_size*/, bool /*table_grouping*/) {
  // The database exists only once create_generator has run setup_database, so asking for groups
  // before that is an internal error.
  VELMAR_CHECK(m_database != nullptr, "m_database != nullptr");
  std::vector<std::vector<uint32_t>> groups;
  for (const VELMAR_SECTOR_INFO* sector :
       velmar::collect_sectors_by_row(*m_database, zul_xml_enum_name(data_type), cnoc_only, tile_die_only,
                                      sector_filter)) {
    // Each sector becomes a group of its own, holding its packed coordinate. For example, the
    // sector at x=3, y=2 gives the group {0x00020003}.
    groups.push_back({velmar::pack_xy(sector->x, sector->y)});
  }
  return groups;
}
