// The CNOC send encoder over the bundled bk4 device: packet words in child
// order, the direction mask (given, from the addressed sector, or over a
// whole CNT for broadcasts), the IOSSM branch bit, the address-form check and
// the refusals.
//
// bk4 core sectors used here (grid x, y -> CNOC x, y; side):
//   (0, 0) -> (8, 4) west, test west    (0, 1) -> (8, 12) west
//   (2, 1) -> (40, 12) east             (3, 2) is the SDM
// IO sectors: (1, 0) -> (22, 0) west.
#include "action_test_support.h"

namespace {

using namespace velmar_test;
using CnocSend = ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION;

constexpr uint32_t CNOC_SEND = 22;

// Header word: cnoc_y << 26 | cnoc_x << 20 | message << 16 | info << 4 | source.
constexpr uint32_t header(uint32_t cy, uint32_t cx, uint32_t msg, uint32_t info, uint32_t src) {
  return cy << 26 | cx << 20 | msg << 16 | info << 4 | src;
}
// Transfer word: addr_reg << 16 | tlen << 5 | format.
constexpr uint32_t transfer(uint32_t addr_reg, uint32_t tlen, uint32_t format) {
  return addr_reg << 16 | tlen << 5 | format;
}

class CnocSendTest : public ActionTest {
 protected:
  void encode(CnocSend* action, bool test_mode = false) {
    VELMAR_COMMON_ACTION::create_cnoc_send_action(action, blocks, bk4(), ZUL_COMMON_XML_ENUM_SECTOR, false, test_mode);
  }
};

TEST_F(CnocSendTest, PacketWordsAndDestination) {
  struct Case {
    std::string name;
    std::string xml;
    bool validate;
    bool test_mode;
    Bytes expected;
  } cases[] = {
      // x/y resolved to CNOC (40, 12) before the header word; an east sector.
      {"header and two data words",
       "<CNOC_SEND_ACTION sync_after=\"7\"><COMMAND_HEADER x=\"2\" y=\"1\" message=\"UNICAST\" format=\"WRINC\" "
       "info=\"5\" tlen=\"3\" address=\"0x1000\"/><IPC_DATA>0x11</IPC_DATA><IPC_DATA>0x22</IPC_DATA>"
       "</CNOC_SEND_ACTION>",
       true, false,
       le({CNOC_SEND, 36, 2, 7, header(12, 40, 0, 5, 0), transfer(1, 3, 4), 0x1000, 0x11, 0x22})},
      // The given direction wins over the (west) sector's.
      {"direction given",
       "<CNOC_SEND_ACTION direction=\"WEST|TEST_EAST\"><COMMAND_HEADER cnoc_x=\"8\" cnoc_y=\"12\" "
       "message=\"MULTICAST\" format=\"WR\" source=\"LSM\"/></CNOC_SEND_ACTION>",
       true, false, le({CNOC_SEND, 28, 9, 0, header(12, 8, 2, 0, 1), transfer(1, 0, 3), 0})},
      // A broadcast goes to every side of the CNT: west and east, and in test
      // mode the two test sides as well.
      {"broadcast",
       "<CNOC_SEND_ACTION><COMMAND_HEADER x=\"0\" y=\"0\" message=\"BROADCAST\" format=\"WRINCINT\"/>"
       "</CNOC_SEND_ACTION>",
       true, false, le({CNOC_SEND, 28, 3, 0, header(4, 8, 1, 0, 0), transfer(1, 0, 6), 0})},
      {"broadcast in test mode",
       "<CNOC_SEND_ACTION><COMMAND_HEADER x=\"0\" y=\"0\" message=\"BROADCAST\" format=\"WRINCINT\"/>"
       "</CNOC_SEND_ACTION>",
       true, true, le({CNOC_SEND, 28, 15, 0, header(4, 8, 1, 0, 0), transfer(1, 0, 6), 0})},
      // An IO header sets the IOSSM branch unless the element says otherwise.
      {"IO header",
       "<CNOC_SEND_ACTION type=\"IO\"><COMMAND_HEADER x=\"1\" y=\"0\" message=\"UNICAST\" format=\"WR\"/>"
       "</CNOC_SEND_ACTION>",
       true, false, le({CNOC_SEND, 28, 1u << 24 | 1, 0, header(0, 22, 0, 0, 0), transfer(1, 0, 3), 0})},
      {"IO header, branch off",
       "<CNOC_SEND_ACTION type=\"IO\" iossm_branch=\"false\"><COMMAND_HEADER x=\"1\" y=\"0\" message=\"UNICAST\" "
       "format=\"WR\"/></CNOC_SEND_ACTION>",
       true, false, le({CNOC_SEND, 28, 1, 0, header(0, 22, 0, 0, 0), transfer(1, 0, 3), 0})},
      {"core header, branch on",
       "<CNOC_SEND_ACTION iossm_branch=\"true\"><COMMAND_HEADER x=\"2\" y=\"1\" message=\"UNICAST\" format=\"WR\"/>"
       "</CNOC_SEND_ACTION>",
       true, false, le({CNOC_SEND, 28, 1u << 24 | 2, 0, header(12, 40, 0, 0, 0), transfer(1, 0, 3), 0})},
      // The single header words, in document order; the direction follows IPC_HDR0.
      {"single header words",
       "<CNOC_SEND_ACTION><IPC_HDR0 cnoc_x=\"40\" cnoc_y=\"20\" message=\"UNICAST\" info=\"0xABC\" source=\"LSM\"/>"
       "<IPC_HDR1 format=\"RD\" addr_reg=\"2\" tlen=\"5\"/><IPC_HDR2>0xDEADBEEF</IPC_HDR2>"
       "<IPC_HDR3 operation=\"0x123\" id=\"4\" data=\"0xBEEF\"/><IPC_DATA>7</IPC_DATA></CNOC_SEND_ACTION>",
       false, false,
       le({CNOC_SEND, 36, 2, 0, header(20, 40, 0, 0xABC, 1), transfer(2, 5, 1), 0xDEADBEEF, 0xBEEF4123, 7})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* e = action_as<CnocSend>(c.xml, c.validate);
    ASSERT_NE(e, nullptr);
    expect_one_block([&] { encode(e, c.test_mode); }, c.expected);
  }
  // The header's CNOC address was filled from the database.
  auto* e = action_as<CnocSend>(
      "<CNOC_SEND_ACTION><COMMAND_HEADER x=\"2\" y=\"1\" message=\"UNICAST\" format=\"WR\"/></CNOC_SEND_ACTION>");
  encode(e);
  EXPECT_EQ(e->command_header[0]->attribute.xy_address.cnoc_x, 40u);
  EXPECT_EQ(e->command_header[0]->attribute.xy_address.cnoc_y, 12u);
}

TEST_F(CnocSendTest, RefusedElements) {
  const std::string address_text = "Invalid address input at file ";
  const std::string address_tail = ": You must either define { \"x\", \"y\" } or { \"cnoc_x\", \"cnoc_y\" }";
  auto two_hdr3 = [&] {
    auto* e = bare<CnocSend>(ZUL_COMMON_XML_ENUM_CNOC_SEND_ACTION);
    e->write_attribute_string("direction", "WEST");
    e->add_child(loose<ZUL_COMMON_XML_FBGEN_ASSEMBLER_IPC_HDR3>(ZUL_COMMON_XML_ENUM_IPC_HDR3));
    e->add_child(loose<ZUL_COMMON_XML_FBGEN_ASSEMBLER_IPC_HDR3>(ZUL_COMMON_XML_ENUM_IPC_HDR3));
    return e;
  };
  struct Case {
    std::string name;
    std::function<CnocSend*()> element;
    std::string error;  // a text ending in "..." is compared as a prefix
  } cases[] = {
      {"x with cnoc_x",
       [&] {
         return action_as<CnocSend>(
             "<CNOC_SEND_ACTION><COMMAND_HEADER x=\"1\" y=\"0\" cnoc_x=\"8\" message=\"UNICAST\" format=\"WR\"/>"
             "</CNOC_SEND_ACTION>");
       },
       "address"},
      {"x alone",
       [&] {
         return action_as<CnocSend>(
             "<CNOC_SEND_ACTION><COMMAND_HEADER x=\"1\" message=\"UNICAST\" format=\"WR\"/></CNOC_SEND_ACTION>");
       },
       "address"},
      {"header with IPC_HDR1",
       [&] {
         return action_as<CnocSend>(
             "<CNOC_SEND_ACTION><COMMAND_HEADER x=\"1\" y=\"0\" message=\"UNICAST\" format=\"WR\"/>"
             "<IPC_HDR1 format=\"RD\"/></CNOC_SEND_ACTION>",
             false);
       },
       "action->ipc_hdr0.size() == 0 && action->ipc_hdr1.size() == 0 && action->ipc_hdr2.size() == 0"},
      {"two IPC_HDR3", two_hdr3, "action->ipc_hdr3.size() == 1"},
      {"no packet child", [&] { return bare<CnocSend>(ZUL_COMMON_XML_ENUM_CNOC_SEND_ACTION); }, "size != 16"},
      {"no header to take the direction from",
       [&] { return action_as<CnocSend>("<CNOC_SEND_ACTION><IPC_DATA>1</IPC_DATA></CNOC_SEND_ACTION>"); },
       "Not able to auto-determine CNOC_SEND's direction. You need to manually define it"},
      // 12 bits: 0x1000 would run into the message and the CNOC address.
      {"info above 12 bits",
       [&] {
         return action_as<CnocSend>(
             "<CNOC_SEND_ACTION><COMMAND_HEADER x=\"1\" y=\"0\" message=\"UNICAST\" format=\"WR\" info=\"0x1000\"/>"
             "</CNOC_SEND_ACTION>");
       },
       "COMMAND_HEADER info 0x1000 does not fit its 12 bits (at most 0xFFF)"},
      {"IPC_HDR0 info above 12 bits",
       [&] {
         return action_as<CnocSend>(
             "<CNOC_SEND_ACTION direction=\"EAST\"><IPC_HDR0 type=\"SECTOR\" x=\"1\" y=\"0\" message=\"UNICAST\" info=\"0xFFFF\"/>"
             "</CNOC_SEND_ACTION>",
             false);
       },
       "IPC_HDR0 info 0xFFFF does not fit its 12 bits (at most 0xFFF)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CnocSend* e = c.element();
    ASSERT_NE(e, nullptr);
    std::string error = internal_error_of([&] { encode(e); });
    if (c.error == "address") {
      EXPECT_EQ(error.rfind(address_text, 0), 0u) << error;
      EXPECT_TRUE(error.size() > address_tail.size() &&
                  error.compare(error.size() - address_tail.size(), address_tail.size(), address_tail) == 0)
          << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    release_blocks();
  }
}

TEST_F(CnocSendTest, AddressFormNamesTheCaller) {
  auto* header = bare<ZUL_COMMON_XML_FBGEN_ASSEMBLER_COMMAND_HEADER>(ZUL_COMMON_XML_ENUM_COMMAND_HEADER);
  header->write_attribute_value("cnoc_x", 8);
  header->write_attribute_value("cnoc_y", 12);
  EXPECT_FALSE(VELMAR_COMMON_ACTION::check_address_xy(header, "caller.cpp", 42));
  header->write_attribute_value("x", 0);
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ACTION::check_address_xy(header, "caller.cpp", 42); }),
            "Invalid address input at file caller.cpp line 42: You must either define { \"x\", \"y\" } or "
            "{ \"cnoc_x\", \"cnoc_y\" }");
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ACTION::check_address_xy(nullptr, "caller.cpp", 42); }),
            "element != nullptr");
}

}  // namespace
