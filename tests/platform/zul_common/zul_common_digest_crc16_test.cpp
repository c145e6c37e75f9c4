// The design image's CRC-16 computed two ways: by the slicing tables (every
// processor) and by carry-less folding (processors with PCLMULQDQ). The two
// must agree on every length, start alignment, register and complement, and
// the tables must keep the known values on their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "velmar_test_support.h"
#include "zul_common.h"
#include "zul_common_digest_detail.h"

namespace {

using zul_common_detail::sof_crc16_by_folding;
using zul_common_detail::sof_crc16_by_table;

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Runs on the tables whatever the processor has: the check value of
// "123456789", and inputs long enough that the public function would fold them.
TEST(ZulCommonCrc16, TablesAloneKeepTheKnownValues) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(sof_crc16_by_table(check, 9, 0xFFFF, false), 0x29B1);
  EXPECT_EQ(sof_crc16_by_table(check, 9, 0xFFFF, true), static_cast<uint16_t>(~0x29B1));
  std::vector<uint8_t> counted(1000);
  for (size_t i = 0; i < counted.size(); ++i) counted[i] = static_cast<uint8_t>(i * 37 + 11);
  const std::vector<uint8_t> zeros(1000, 0x00), ones(1000, 0xFF);
  EXPECT_EQ(sof_crc16_by_table(counted.data(), 1000, 0xFFFF, false), 0x4B3F);
  EXPECT_EQ(sof_crc16_by_table(zeros.data(), 1000, 0xFFFF, false), 0x05A3);
  EXPECT_EQ(sof_crc16_by_table(ones.data(), 1000, 0xFFFF, false), 0xF2F7);
}

class ZulCommonCrc16Folding : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    if (!zul_common_detail::sof_crc16_can_fold()) GTEST_SKIP() << "this processor has no carry-less multiplication";
  }
};

// Every length from 0 to 600 (below the 64-byte step, each tail length, one
// to nine steps) at every start alignment, each with a random register and
// both complements; the public function gives the same.
TEST_F(ZulCommonCrc16Folding, AgreesWithTheTablesOnEveryShortLengthAndAlignment) {
  const std::vector<uint8_t> bytes = random_bytes(600 + 16, 1);
  std::mt19937 random(2);
  for (size_t start = 0; start < 16; ++start) {
    for (size_t size = 0; size <= 600; ++size) {
      const auto running = static_cast<uint16_t>(random());
      for (const bool complement : {false, true}) {
        const uint8_t* data = bytes.data() + start;
        const uint16_t expected = sof_crc16_by_table(data, size, running, complement);
        ASSERT_EQ(sof_crc16_by_folding(data, size, running, complement), expected)
            << size << " bytes from offset " << start << ", register " << running << ", complement " << complement;
        ASSERT_EQ(ZUL_COMMON::calculate_sof_crc16(data, size, running, complement), expected)
            << size << " bytes from offset " << start << ", register " << running << ", complement " << complement;
      }
    }
  }
}

// Long inputs of random lengths and alignments, including registers whose
// bits all matter (0xFFFF, 0x8000, 0x0001) and the container's own form.
TEST_F(ZulCommonCrc16Folding, AgreesWithTheTablesOnLongRandomInputs) {
  const std::vector<uint8_t> bytes = random_bytes((3u << 20) + 16, 3);
  std::mt19937 random(4);
  std::vector<uint16_t> registers = {0x0000, 0xFFFF, 0x8000, 0x0001};
  for (int i = 0; i < 8; ++i) registers.push_back(static_cast<uint16_t>(random()));
  for (const uint16_t running : registers) {
    const size_t start = random() % 16;
    const size_t size = 601 + random() % (3u << 20);
    for (const bool complement : {false, true}) {
      const uint8_t* data = bytes.data() + start;
      ASSERT_EQ(sof_crc16_by_folding(data, size, running, complement),
                sof_crc16_by_table(data, size, running, complement))
          << size << " bytes from offset " << start << ", register " << running << ", complement " << complement;
    }
  }
  // Continuing from a running value across a split equals one pass.
  const uint16_t whole = sof_crc16_by_folding(bytes.data(), 1u << 20, 0xFFFF, true);
  const uint16_t part = sof_crc16_by_folding(bytes.data(), 12345, 0xFFFF, false);
  EXPECT_EQ(sof_crc16_by_folding(bytes.data() + 12345, (1u << 20) - 12345, part, true), whole);
}

}  // namespace
