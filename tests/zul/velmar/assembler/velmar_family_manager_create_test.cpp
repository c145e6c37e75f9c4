// Tests of the family factory: which family assembler a device and family
// PCF give, and what is refused before anything is made.
#include <memory>
#include <string>

#include "velmar/assembler/velmar_braskel.h"
#include "velmar/assembler/velmar_cinderpeak.h"
#include "velmar/assembler/velmar_family_manager.h"
#include "velmar/assembler/velmar_herondale.h"
#include "velmar/core/velmar_owner.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::VelmarTest;

// make() builds an assembler through the factory and wraps the raw pointer in a tracked_ptr.
// Calling reset() on it releases the assembler and lowers the tracked-pointer count.
class FamilyManagerTest : public VelmarTest {
 protected:
  // Both PCF names are written into m_argument before the call, because the factory is handed its
  // address and the constructor may rewrite family_pcf.
  velmar::tracked_ptr<VELMAR_FAMILY_VAR1> make(const std::string& device_pcf, const std::string& family_pcf) {
    m_argument.device_pcf = device_pcf;
    m_argument.family_pcf = family_pcf;
    return velmar::tracked_ptr<VELMAR_FAMILY_VAR1>(
        VELMAR_FAMILY_MANAGER::create_family_assembler(device_pcf, family_pcf, &m_argument, false, false));
  }
  // This lives as long as the fixture, because each assembler built by make() is given its
  // address.
  VELMAR_BRASKEL_ARG m_argument;
};

TEST_F(FamilyManagerTest, TheFamilyPcfOrElseTheDevicesFamilyChoosesTheAssembler) {
  auto herondale = make("hd1", "herondale_family");
  EXPECT_NE(dynamic_cast<VELMAR_HERONDALE*>(herondale.get()), nullptr);
  EXPECT_EQ(herondale->get_family_tag(), "hd");

  // With an empty family PCF the device bk4 decides the family. The braskel constructor then
  // writes "braskel" back into the argument.
  auto braskel = make("bk4", "");
  EXPECT_NE(dynamic_cast<VELMAR_BRASKEL*>(braskel.get()), nullptr);
  EXPECT_EQ(braskel->get_family_tag(), "bk");
  EXPECT_EQ(m_argument.family_pcf, "braskel");  // the constructor's doing

  // The test expects an upper-case spelling of the family name to select cinderpeak too.
  auto cinderpeak = make("cp1", "CINDERPEAK_family");
  EXPECT_NE(dynamic_cast<VELMAR_CINDERPEAK*>(cinderpeak.get()), nullptr);
  EXPECT_EQ(cinderpeak->get_family_tag(), "cp");
}

// With memory tracking on, creating the assembler adds exactly one tracked pointer, and reset()
// takes it away again.
TEST_F(FamilyManagerTest, TheAssemblerIsTrackedUntilTheCallerUnregistersIt) {
  VELMAR_SETTING_MGR::set_memory_track(true);
  const size_t before = VELMAR_SETTING_MGR::get_mem_ptr_count();
  auto assembler = make("bk4", "braskel_family");
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), before + 1);
  assembler.reset();
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), before);
}

TEST_F(FamilyManagerTest, AFamilyOutsideTheThreeIsRefusedBeforeAnythingIsMade) {
  VELMAR_SETTING_MGR::set_memory_track(true);
  const size_t before = VELMAR_SETTING_MGR::get_mem_ptr_count();
  EXPECT_EQ(internal_error_of([&] { make("bk4", "other"); }), "Family PCF \"other\" is not supported");
  // The unchanged count shows that the refusal happens before any assembler is allocated.
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), before);
}

}  // namespace
