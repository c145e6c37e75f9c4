// zul_fbgen: the generator's factory and the empty answers of the block base.
#include "zul_fbgen.h"

#include "zul_fbgen_generator.h"

uint32_t FBGEN_IBLOCK::get_arg(const std::string& name, uint32_t /*index*/) {
  zul_fbgen::fail("FBGEN block has no argument " + name, __FILE__, __LINE__);
}

uint32_t FBGEN_IBLOCK::get_arg_2d(const std::string& name, uint32_t /*row*/, uint32_t /*index*/) {
  zul_fbgen::fail("FBGEN block has no argument " + name, __FILE__, __LINE__);
}

bool FBGEN_IBLOCK::locate_option(const std::string& /*option*/, const std::string& /*block_name*/, uint32_t& ob_index,
                                 uint32_t& ob_offset, uint32_t& ob_size) {
  ob_index = ob_offset = ob_size = 0;
  return false;
}

FBGEN_IGEN* FBGEN_IGEN_FACTORY::create_generator() { return new zul_fbgen::Generator(); }

FBGEN_IGEN_FACTORY* fbgen_get_factory() { return new FBGEN_IGEN_FACTORY(); }

void FBGEN_IBLOCK::set_data(uint32_t /*data_type*/, const uint8_t* /*data*/, uint32_t /*bits*/,
                            const uint8_t* /*secondary*/) {
  zul_fbgen::fail("FBGEN block takes no data", __FILE__, __LINE__);
}
