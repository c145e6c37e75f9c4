// record_message and the little-endian word helpers.
#include <gtest/gtest.h>

#include "velmar/core/velmar_common.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::VelmarTest;

class MessagesTest : public VelmarTest {};

// Each call appends its type and formatted text to the list; with stand-alone mode left off the
// capture stays empty, so nothing is printed.
TEST_F(MessagesTest, AppendsInEveryModePrintsOnlyStandalone) {
  std::vector<VELMAR_MSG> list;
  record_message(&list, 0, 1, "Step %s ...", "one");
  // "%%" becomes one percent sign, so the text is always formatted even with no arguments.
  record_message(&list, 1, 0, "50%% done");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].type, 0);
  EXPECT_EQ(list[0].text, "Step one ...");
  EXPECT_EQ(list[1].type, 1);
  EXPECT_EQ(list[1].text, "50% done");
  EXPECT_TRUE(capture().records().empty());
}

TEST_F(MessagesTest, PrintKindsAndIndentation) {
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  VELMAR_SETTING_MGR::set_info_offset(2);
  // The "%d" argument is inserted as plain text and is not formatted a second time.
  record_message(nullptr, 0, 1, "info with 100%% literal %s", "%d");
  record_message(nullptr, 1, 7, "warning");
  VELMAR_SETTING_MGR::set_unit_test(true);
  record_message(nullptr, 0, 0, "unit info");
  record_message(nullptr, 1, 3, "unit warning");
  std::vector<VELMAR_MSG> list;
  record_message(&list, 0, 0xFFFFFFFFu, "recorded only");
  const auto& r = capture().records();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].kind, 0u);
  // Indentation is the info offset plus the given value (2 + 1 = 3); the warning is printed with 0
  // whatever value it is given.
  EXPECT_EQ(r[0].indentation, 3u);
  EXPECT_EQ(r[0].text, "info with 100% literal %d");
  EXPECT_EQ(r[1].kind, 1u);
  EXPECT_EQ(r[1].indentation, 0u);
  EXPECT_EQ(r[2].kind, 0u);
  EXPECT_EQ(r[2].indentation, 2u);
  // In unit-test mode an info keeps kind 0 and indentation 2 (offset 2 + 0), while a warning is
  // printed as kind 5 with indentation 0.
  EXPECT_EQ(r[3].kind, 5u);
  EXPECT_EQ(r[3].indentation, 0u);
  // A list with indentation 0xFFFFFFFF records the message but prints nothing, so the capture
  // still holds four records.
  EXPECT_EQ(list.size(), 1u);
}

TEST_F(MessagesTest, BadTypeIsAnInternalErrorUnlessNothingToDo) {
  std::vector<VELMAR_MSG> list;
  // Type 2 with a list fails the type check; with no list and indentation 0xFFFFFFFF there is
  // nothing to do, the check is not reached and no error text is produced.
  EXPECT_EQ(velmar_test::internal_error_of([&] { record_message(&list, 2, 0, "x"); }), "type == 0 || type == 1");
  EXPECT_EQ(velmar_test::internal_error_of([] { record_message(nullptr, 2, 0xFFFFFFFFu, "x"); }), "");
  EXPECT_TRUE(list.empty());
}

// Each put writes the least significant byte first, and each get reads it back from an unaligned
// address.
TEST(WordHelpers, LittleEndianAtOddOffsets) {
  uint8_t buffer[16] = {0};
  put_dword(buffer + 1, 0x12345678);
  EXPECT_EQ(buffer[1], 0x78);
  EXPECT_EQ(buffer[2], 0x56);
  EXPECT_EQ(buffer[3], 0x34);
  EXPECT_EQ(buffer[4], 0x12);
  EXPECT_EQ(get_dword(buffer + 1), 0x12345678u);

  put_word(buffer + 7, 0xABCD);
  EXPECT_EQ(buffer[7], 0xCD);
  EXPECT_EQ(buffer[8], 0xAB);
  EXPECT_EQ(get_word(buffer + 7), 0xABCD);

  const uint8_t q[9] = {0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0x80};
  // From q + 1 the bytes are 0x01, six zeros and 0x80, so only bit 0 and bit 63 are set.
  EXPECT_EQ(get_qword(q + 1), (1ull << 63) | 1ull);
  put_qword(buffer + 3, 0x0102030405060708ull);
  EXPECT_EQ(buffer[3], 0x08);
  EXPECT_EQ(buffer[10], 0x01);
  EXPECT_EQ(get_qword(buffer + 3), 0x0102030405060708ull);
}

}  // namespace
