// The NPCF block-type list knows every data kind of the assembly description,
// so that the codebook lookup of each data element finds its block type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devdb_test_support.h"
#include "velmar_test_support.h"
#include "zul_common_xml_fbgen_assembler_auto_export.h"
#include "zul_npcf.h"

namespace {

class NpcfTypeNames : public velmar_test::VelmarTest {};

TEST_F(NpcfTypeNames, EveryDataKindHasABlockType) {
  velmar_test::use_bundled_installation();
  std::vector<std::string> data_kinds;
#define DATA_KIND_NAME(CLASS, KIND) \
  if (std::string(#CLASS) == "DATA") data_kinds.push_back(#KIND);
  ZUL_XML_FBGEN_ASSEMBLER_SHARED_KINDS(DATA_KIND_NAME)
#undef DATA_KIND_NAME
  ASSERT_EQ(data_kinds.size(), 18u);
  for (const std::string& kind : data_kinds) {
    uint32_t code = 0;
    EXPECT_TRUE(NPCF_MANAGER::check_type_name_supported(NPCF_TYPE_NAME_LIST_BLOCK, kind, code)) << kind;
    EXPECT_NE(code, static_cast<uint32_t>(NPCF_BLOCK_INVALID)) << kind;
  }
  uint32_t code = 0;
  EXPECT_FALSE(NPCF_MANAGER::check_type_name_supported(NPCF_TYPE_NAME_LIST_BLOCK, "NO_SUCH_DATA", code));
}

}  // namespace
