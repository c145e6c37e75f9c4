// Debug text dumps read back into bytes: words stored little-endian, comments
// and blank lines passed over, anything else refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "velmar_test_support.h"
#include "zul_common.h"

namespace {

class DatFile : public velmar_test::VelmarTest {};

TEST_F(DatFile, WordsComeBackLittleEndian) {
  const std::string path = write_file("dump.dat",
                                      "62294895 // { Block #0 (CMF) - Routing: CPU }\r\n"
                                      "\n"
                                      "  0000ABCD // size + name\n"
                                      "FFFFFFFF\n");
  uint32_t size = 0;
  // Each eight-digit hex word comes back lowest byte first, so 62294895 gives 95 48 29 62. Leading
  // spaces, the CRLF ending, text after // and the blank line add no bytes, so three words give 12
  // bytes.
  std::unique_ptr<uint8_t[]> data(ZUL_COMMON::convert_dat_to_rbf(path, size));
  ASSERT_NE(data, nullptr);
  const std::vector<uint8_t> expected = {0x95, 0x48, 0x29, 0x62, 0xCD, 0xAB, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(data.get(), data.get() + size), expected);
}

TEST_F(DatFile, RefusesWhatIsNotADump) {
  // Each text is refused in its own way: empty, only blank lines, seven or nine digits, a non-hex
  // digit, text after the word without //, or only a comment. Size starts at 7, so a refusal must
  // visibly reset it to 0.
  for (const char* text : {"", "\n\n", "1234567\n", "123456789\n", "1234567G\n", "12345678x\n", "// only a comment\n"}) {
    SCOPED_TRACE(text);
    uint32_t size = 7;
    EXPECT_EQ(ZUL_COMMON::convert_dat_to_rbf(write_file("bad.dat", text), size), nullptr);
    EXPECT_EQ(size, 0u);
  }
  uint32_t size = 7;
  // A missing file is refused in the same way.
  EXPECT_EQ(ZUL_COMMON::convert_dat_to_rbf(temp_dir() + "missing.dat", size), nullptr);
}

}  // namespace
