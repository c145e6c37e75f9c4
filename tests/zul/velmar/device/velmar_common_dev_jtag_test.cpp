// JTAG ids of devices, PCFs and ordering parts from the parts database: the
// four passes of a PCF lookup, zero JTAG flags, the name lookups of a part
// and the caches that keep every answer for the module's lifetime.
//
// The caches outlive a test, so every test here reads the same parts
// database and the devices and parts it names are used by no other test.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "devdb_test_support.h"
#include "velmar/device/velmar_common_dev.h"
#include "velmar_test_support.h"
#include "wux_gen.h"

namespace {

using velmar_test::internal_error_of;

// JX1S, JXDER and JX2S have base devices; display names and device PCFs
// differ in case only where a pass compares them.
const char* const kDatabase = R"(
device { id: 700 name: "JX1" family: "braskel" pcf: "jx1" }
device { id: 701 name: "JX1S" family: "braskel" pcf: "jx1s" base_device: "JX1" }
device { id: 702 name: "JXBASE" family: "braskel" pcf: "jxb" }
device { id: 703 name: "JXDER" family: "braskel" pcf: "jxd" base_device: "JXBASE" }
device { id: 704 name: "JXC" family: "braskel" pcf: "jxc" }
device { id: 706 name: "JX2" family: "braskel" pcf: "jx2" }
device { id: 707 name: "JX2S" family: "braskel" pcf: "jx2s" base_device: "JX2" }
device { id: 708 name: "JXZERO" family: "braskel" pcf: "jxzero" }
device { id: 709 name: "JXBAD" family: "braskel" pcf: "jxbad" }
device { id: 710 name: "JXCACHE" family: "braskel" pcf: "jxcache" }
device { id: 711 name: "JXGONE" family: "braskel" pcf: "jxgone" }
part { id: 920 name: "JXPART-1" device: "JX1S" }
part { id: 921 name: "JXPART-2" device: "JX1S" package: "JXPKG-2" }
part { id: 922 name: "JXPART-3" device: "JX1S" zul_name: "JXZUL3" }
part { id: 923 name: "JXPART-4" device: "JX2S" }
part { id: 924 name: "JXPART-5" device: "JXC" }
part { id: 925 name: "JXPART-6" device: "JXGONE" }
)";

std::string line(const std::string& name, uint32_t device, const std::string& pcf, uint32_t flag,
                 const std::string& id, const std::string& mask) {
  return name + " " + std::to_string(device) + " 0 0 0 0 " + pcf + " 0 0 0 0 " + std::to_string(flag) + " " + id +
         " " + mask + "\n";
}

// Ids tell the lines apart: a PCF lookup that took the wrong line ends at
// another device, and so at another (base) id.
std::string parts_database() {
  return "# JTAG test parts database\n" +
         line("#X700", 700, "jx1", 1, "0xBAD", "0xBAD") +
         "LONG 799 0 0 0 0 nomatch 0 0 0 0 0 0 0 " + std::string(2000, 'x') + "\n" +  // longer than 1024
         line("X700", 700, "other", 1, "0x1700", "0xFFF") +  // device 700's answer
         line("A701", 701, "jx1:braskel_family", 1, "0x101", "0xFFF") +  // jx1, pass 1
         line("A700", 700, "jx1", 1, "0x100", "0xFFF") +                 // jx1, pass 0
         line("B703", 703, "jx2", 1, "0x203", "0xFFF") +                 // jx2, pass 3
         line("B707", 707, "jx2:NONE", 1, "0x207", "0xFFF") +            // jx2, pass 1
         line("B706", 706, "jx2s", 1, "0x206", "0xFFF") +
         line("C701", 701, "jxb", 1, "0x301", "0xFFF") +                 // jxb, pass 3
         line("C703", 703, "jxb", 1, "0x303", "0xFFF") +                 // jxb, pass 2
         line("C702", 702, "jxbase", 1, "0x202", "0xFFF") +
         line("Q701", 701, "jxq", 1, "0x501", "0xFFF") +                 // jxq, pass 3 only
         line("Z799A", 799, "jxzz", 1, "0x498", "0xFFF") +
         line("Z799B", 799, "jxz:braskel_family", 1, "0x499", "0xFFF") +  // jxz, pass 1 (no base)
         line("D704A", 704, "jxc", 0, "0", "0") +
         line("D704B", 704, "jxc", 1, "4660", "65535") +
         line("E708", 708, "jxzero", 0, "0", "0") +
         line("F709", 709, "jxbad", 1, "0xZZ", "0xFFF") +
         line("G710", 710, "jxcache", 1, "0x710", "0xFFF") +
         line("G711", 711, "jxgone", 1, "0x711", "0xFFF") +
         line("JXPART-1", 701, "jx1s", 1, "0x901", "0xFFFF") +
         line("JXPART-2", 701, "jx1s", 0, "0", "0") +
         line("JXPART-2", 701, "jx1s", 1, "0x902", "0xFFFF") +
         line("JXPKG-2", 701, "jx1s", 1, "0x912", "0xFFFF") +
         line("JXZUL3", 701, "jx1s", 1, "0x913", "0xFFFF");
}

struct Answer {
  uint32_t id, mask, base_id, base_mask;
  bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& a, std::ostream* os) {
  *os << std::hex << "{0x" << a.id << ", 0x" << a.mask << ", 0x" << a.base_id << ", 0x" << a.base_mask << "}";
}

class JtagTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_device_database(temp_dir(), kDatabase, true);
    m_parts = write_file("bin/zul_parts.txt", parts_database());
  }
  void remove_parts_database() { std::remove(m_parts.c_str()); }

  static Answer jtag_info(const std::string& device, const std::string& pcf) {
    Answer a{1, 1, 1, 1};
    VELMAR_COMMON_DEV::get_jtag_info(device, pcf, a.id, a.mask, a.base_id, a.base_mask);
    return a;
  }
  static std::pair<uint32_t, uint32_t> part_info(const std::string& part, const std::string& pcf) {
    uint32_t id = 1, mask = 1;
    VELMAR_COMMON_DEV::get_part_jtag_info(part, pcf, id, mask);
    return {id, mask};
  }

 private:
  std::string m_parts;
};

TEST_F(JtagTest, PcfLookupsTryThePassesInOrder) {
  const struct {
    const char* pcf;
    Answer answer;  // through a PCF every output is the base device's id and mask
  } cases[] = {
      {"jx1", {0x100, 0xFFF, 0x100, 0xFFF}},  // pass 0 before pass 1, although later in the file
      {"JX2", {0x206, 0xFFF, 0x206, 0xFFF}},  // pass 1 (JX2S, base JX2) before pass 3 (JXDER)
      {"jxb", {0x202, 0xFFF, 0x202, 0xFFF}},  // pass 2 (JXDER, base JXBASE) before pass 3 (JX1S)
      {"jxq", {0x1700, 0xFFF, 0x1700, 0xFFF}},  // pass 3 alone (JX1S, base JX1)
      {"jxz", {0x499, 0xFFF, 0x499, 0xFFF}},  // a field with ":" matches by its part before the ":"
  };
  for (const auto& c : cases) EXPECT_EQ(jtag_info("", c.pcf), c.answer) << c.pcf;
  EXPECT_EQ(internal_error_of([] { jtag_info("", "jxnone"); }),
            "read_jtag_from_zul_parts(device_enum, device_pcf, id, mask)");
  EXPECT_EQ(internal_error_of([] { jtag_info("NOSUCH", "jxnone"); }),
            "read_jtag_from_zul_parts(device_enum, device_pcf, id, mask)");
  EXPECT_EQ(internal_error_of([] { jtag_info("JXC", ""); }), "!device_pcf.empty()");
}

TEST_F(JtagTest, DeviceLookups) {
  const struct {
    const char* device;
    Answer answer;
  } cases[] = {
      {"JX1S", {0x101, 0xFFF, 0x1700, 0xFFF}},      // device and base device
      {"jxpart-4", {0x207, 0xFFF, 0x206, 0xFFF}},   // a part name: its device
      {"JXC", {0x1234, 0xFFFF, 0x1234, 0xFFFF}},    // a zero flag line first; decimal id and mask
  };
  for (const auto& c : cases) EXPECT_EQ(jtag_info(c.device, "ignored"), c.answer) << c.device;
  EXPECT_EQ(internal_error_of([] { jtag_info("JXZERO", "jxzero"); }),
            "read_jtag_from_zul_parts(device_enum, \"\", id, mask)");
  EXPECT_EQ(internal_error_of([] { jtag_info("JXBAD", "jxbad"); }), "valid");
}

TEST_F(JtagTest, PartLookups) {
  const struct {
    const char* part;
    const char* pcf;
    std::pair<uint32_t, uint32_t> answer;
  } cases[] = {
      {"JXPART-1", "jx1s", {0x901, 0xFFFF}},  // by name
      {"jxpart-2", "jx1s", {0x912, 0xFFFF}},  // first line without id: by package name
      {"JXPART-3", "jx1s", {0x913, 0xFFFF}},  // by programming name
      {"JXPART-4", "jx2s", {0x207, 0xFFF}},   // through the device
      {"", "jx2", {0x206, 0xFFF}},            // through the PCF
      {"NOPE", "jxq", {0x1700, 0xFFF}},
  };
  for (const auto& c : cases) EXPECT_EQ(part_info(c.part, c.pcf), c.answer) << c.part;
  EXPECT_EQ(internal_error_of([] { part_info("JXPART-1", ""); }),
            "Missing PCF to get_part_jtag_info() for device \"JXPART-1\"");
}

TEST_F(JtagTest, AnswersAreKeptForTheModulesLifetime) {
  EXPECT_EQ(jtag_info("JXCACHE", "jxcache"), (Answer{0x710, 0xFFF, 0x710, 0xFFF}));
  EXPECT_EQ(part_info("JXPART-5", "jxc"), (std::pair<uint32_t, uint32_t>{0x1234, 0xFFFF}));
  remove_parts_database();
  // Cached: no file is read.
  EXPECT_EQ(jtag_info("JXCACHE", "jxcache"), (Answer{0x710, 0xFFF, 0x710, 0xFFF}));
  EXPECT_EQ(part_info("jxpart-5", "jxc"), (std::pair<uint32_t, uint32_t>{0x1234, 0xFFFF}));
  EXPECT_EQ(internal_error_of([] { part_info("JXPART-5", ""); }),
            "Missing PCF to get_part_jtag_info() for device \"JXPART-5\"");
  // Not cached: the missing database fails the lookups.
  EXPECT_EQ(internal_error_of([] { jtag_info("JXGONE", "jxgone"); }),
            "read_jtag_from_zul_parts(device_enum, \"\", id, mask)");
  EXPECT_EQ(internal_error_of([] { part_info("JXPART-6", "jxgone"); }), "Bad " + gen_get_module_path() + "zul_parts.txt");
}

}  // namespace
