// velmar_family_var1_hps: the three callbacks through which the HPS download
// encoder fetches the design image's HPS handoff data, DDR data and
// bootloader records. Each checks that the image has the HPS feature and the
// data asked for; what they return stays the design-image reader's.
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/image/velmar_sof_reader.h"
#include "zul_npcf.h"

namespace {

VELMAR_FAMILY_VAR1* assembler_of(void* context) {
  auto* fbgen = static_cast<VELMAR_FAMILY_VAR1*>(context);
  VELMAR_CHECK(fbgen != nullptr, "fbgen != nullptr");
  return fbgen;
}

}  // namespace

uint8_t VELMAR_FAMILY_VAR1::get_sof_feature_byte(const std::string& name) {
  VELMAR_CHECK(m_zulio_sof_reader != nullptr, "Cannot locate ZULIO SOF Reader");
  const auto& bytes = m_zulio_sof_reader->get_device_info()->byte_values;
  auto found = bytes.find(name);
  VELMAR_CHECK_F(found != bytes.end(), "SOF device information has no byte named %s", name.c_str());
  return found->second;
}

const uint8_t* VELMAR_FAMILY_VAR1::hps_handoff_callback(uint32_t& size, void* context) {
  VELMAR_FAMILY_VAR1* fbgen = assembler_of(context);
  VELMAR_CHECK(fbgen->get_sof_feature_byte("hps_present") != 0, "SOF does not have HPS");
  size = 0;
  const uint8_t* data = fbgen->m_zulio_sof_reader->get_hps_handoff_raw_data(size);
  VELMAR_CHECK(size != 0, "SOF does not have any handoff data size");
  VELMAR_CHECK(data != nullptr, "SOF does not have any handoff data");
  return data;
}

const uint8_t* VELMAR_FAMILY_VAR1::hps_ddr_data_callback(uint32_t& size, void* context, const std::string& name) {
  VELMAR_FAMILY_VAR1* fbgen = assembler_of(context);
  VELMAR_CHECK(fbgen->get_sof_feature_byte("hps_ddr_present") != 0, "HPS DDR feature is not enabled in SOF");
  size = 0;
  const uint8_t* data = fbgen->m_zulio_sof_reader->get_ddr_handoff_data(size, name);
  VELMAR_CHECK(size != 0, "Size of HPS DDR data in SOF is 0");
  VELMAR_CHECK(data != nullptr, "SOF does not have any HPS DDR data");
  return data;
}

std::vector<ZUL_VELMAR_BOOTLOADER*>* VELMAR_FAMILY_VAR1::hps_bootloader_callback(void* context) {
  VELMAR_FAMILY_VAR1* fbgen = assembler_of(context);
  VELMAR_CHECK(fbgen->get_sof_feature_byte("hps_present") != 0, "SOF does not have HPS");
  std::vector<ZUL_VELMAR_BOOTLOADER*>* list = fbgen->m_zulio_sof_reader->get_bootloader_list();
  VELMAR_CHECK(list != nullptr && !list->empty(), "SOF does not have bootloader data");
  return list;
}
