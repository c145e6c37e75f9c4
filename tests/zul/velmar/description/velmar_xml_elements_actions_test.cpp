// The description element classes of the CNOC send and delay, casting, wait,
// operation, test-JTAG and hash-verification actions: parsing against the
// bundled schema, typed values, defaults, child rules and their failures.
#include "velmar/description/velmar_xml_elements.h"

#include <functional>
#include <memory>

#include "description_test_support.h"

namespace {

using velmar_test::as;
using velmar_test::Element;
using velmar_test::in_section;

// Builds an element of the given kind through make_element; the result may be null, and the
// defaults test skips those kinds.
std::unique_ptr<Element> make(ZUL_COMMON_XML_ENUM kind) { return velmar_test::make_element(kind); }

class DescriptionElementsTest : public velmar_test::DescriptionTest {};

// 96 hex digits, two per byte, for a 48-byte hash whose byte i is i*5: byte 1 is 5 and byte 47 is
// 235.
std::string hash_hex() {
  std::string hex;
  for (int i = 0; i < 48; ++i) hex += ZUL_COMMON::convert_dword_to_hex_string(static_cast<uint32_t>(i * 5), 2, false);
  return hex;
}

// Each snippet is parsed inside a section with schema validation and checked, then written out and
// parsed again; the copy must match the tree and pass the same checks.
TEST_F(DescriptionElementsTest, SnippetsParseIntoTypedElementsAndRoundTrip) {
  struct Case {
    std::string xml;
    std::function<void(Element*)> check;
  } cases[] = {
      {"<CNOC_SEND_ACTION sync_after=\"1\" direction=\"WEST|EAST\" type=\"SECTOR\" iossm_branch=\"true\">\n"
       "  <COMMAND_HEADER format=\"WR\" message=\"UNICAST\" x=\"2\" y=\"3\" tlen=\"4\" address=\"0x100\" "
       "type=\"ESRAM\"/>\n"
       "  <IPC_DATA>0x11</IPC_DATA>\n"
       "  <IPC_DATA>34</IPC_DATA>\n"
       "</CNOC_SEND_ACTION>\n",
       [](Element* root) {
         // addr_reg, source and linear_index are not in the snippet; the checks below see their
         // defaults, 1, SDM and 0xFFFFFFFF.
         auto* send = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION>(root);
         EXPECT_EQ(send->attribute.sync_after, 1u);
         EXPECT_EQ(send->attribute.direction, "WEST|EAST");
         EXPECT_EQ(send->attribute.type, ZUL_COMMON_XML_ENUM_SECTOR);
         EXPECT_TRUE(send->attribute.iossm_branch);
         ASSERT_EQ(send->command_header.size(), 1u);
         const auto& header = send->command_header[0]->attribute;
         EXPECT_EQ(header.format, ZUL_COMMON_XML_ENUM_WR);
         EXPECT_EQ(header.message, ZUL_COMMON_XML_ENUM_UNICAST);
         EXPECT_EQ(header.addr_reg, 1u);
         EXPECT_EQ(header.source, ZUL_COMMON_XML_ENUM_SDM);
         EXPECT_EQ(header.tlen, 4u);
         EXPECT_EQ(header.address, 0x100u);
         // x, y and type of COMMAND_HEADER are filed under xy_address, not directly in the
         // attribute set.
         EXPECT_EQ(header.xy_address.x, 2u);
         EXPECT_EQ(header.xy_address.y, 3u);
         EXPECT_EQ(header.xy_address.type, ZUL_COMMON_XML_ENUM_ESRAM);
         EXPECT_EQ(header.xy_address.linear_index, 0xFFFFFFFFu);
         ASSERT_EQ(send->ipc_data.size(), 2u);
         // IPC_DATA text is read as hex with the 0x prefix and as decimal without it.
         EXPECT_EQ(send->ipc_data[0]->value, 0x11u);
         EXPECT_EQ(send->ipc_data[1]->value, 34u);
         EXPECT_TRUE(send->ipc_hdr0.empty() && send->ipc_hdr1.empty() && send->ipc_hdr2.empty() &&
                     send->ipc_hdr3.empty());
       }},
      {"<CNOC_SEND_ACTION>\n"
       "  <IPC_HDR3 operation=\"1\" id=\"2\" data=\"3\"/>\n"
       "  <IPC_HDR2>0xABCD</IPC_HDR2>\n"
       "  <IPC_HDR1 format=\"RDINC\" tlen=\"8\" addr_reg=\"2\"/>\n"
       "  <IPC_HDR0 message=\"BROADCAST\" source=\"LSM\" cnoc_x=\"5\" cnoc_y=\"6\" info=\"7\"/>\n"
       "</CNOC_SEND_ACTION>\n",
       [](Element* root) {
         // The four IPC headers come in reverse order, and each is filed in its own list.
         auto* send = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION>(root);
         ASSERT_TRUE(send->ipc_hdr0.size() == 1 && send->ipc_hdr1.size() == 1 && send->ipc_hdr2.size() == 1 &&
                     send->ipc_hdr3.size() == 1);
         EXPECT_EQ(send->ipc_hdr0[0]->attribute.message, ZUL_COMMON_XML_ENUM_BROADCAST);
         EXPECT_EQ(send->ipc_hdr0[0]->attribute.source, ZUL_COMMON_XML_ENUM_LSM);
         EXPECT_EQ(send->ipc_hdr0[0]->attribute.info, 7u);
         EXPECT_EQ(send->ipc_hdr0[0]->attribute.xy_address.cnoc_x, 5u);
         EXPECT_EQ(send->ipc_hdr0[0]->attribute.xy_address.cnoc_y, 6u);
         EXPECT_EQ(send->ipc_hdr1[0]->attribute.format, ZUL_COMMON_XML_ENUM_RDINC);
         EXPECT_EQ(send->ipc_hdr1[0]->attribute.tlen, 8u);
         EXPECT_EQ(send->ipc_hdr1[0]->attribute.addr_reg, 2u);
         EXPECT_EQ(send->ipc_hdr2[0]->value, 0xABCDu);
         EXPECT_EQ(send->ipc_hdr3[0]->attribute.operation, 1u);
         EXPECT_EQ(send->ipc_hdr3[0]->attribute.id, 2u);
         EXPECT_EQ(send->ipc_hdr3[0]->attribute.data, 3u);
         // An absent enum attribute reads as _INVALID_.
         EXPECT_EQ(send->attribute.type, ZUL_COMMON_XML_ENUM__INVALID__);
         EXPECT_EQ(send->get_childs()[0], send->ipc_hdr3[0]);  // document order is kept
       }},
      {"<CNOC_DELAY_ACTION type=\"IO\"><DELAY_CYCLES>1024</DELAY_CYCLES></CNOC_DELAY_ACTION>",
       [](Element* root) {
         auto* delay = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_DELAY_ACTION>(root);
         EXPECT_EQ(delay->attribute.type, "IO");
         ASSERT_EQ(delay->delay_cycles.size(), 1u);
         EXPECT_EQ(delay->delay_cycles[0]->value, 1024u);
       }},
      {"<MULTICAST_ACTION type=\"SECTOR|IO\">\n"
       "  <ADDRESS x=\"1\" y=\"2\" cnoc=\"EAST\"/>\n"
       "  <EXCEPT_ADDRESS x=\"3\" y=\"4\"/>\n"
       "  <ADDRESS cnoc_x=\"9\" cnoc_y=\"10\" type=\"AIB\"/>\n"
       "</MULTICAST_ACTION>\n",
       [](Element* root) {
         // MULTICAST_ACTION parses into the shared CASTING_ACTION class; class_type names the
         // shared class and get_sub_class_type the tag as written.
         auto* cast = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CASTING_ACTION>(root);
         EXPECT_EQ(cast->info.class_type, ZUL_COMMON_XML_ENUM_CASTING_ACTION);
         EXPECT_EQ(cast->get_sub_class_type(), ZUL_COMMON_XML_ENUM_MULTICAST_ACTION);
         EXPECT_EQ(cast->attribute.type, "SECTOR|IO");
         ASSERT_EQ(cast->address.size(), 2u);
         ASSERT_EQ(cast->except_address.size(), 1u);
         EXPECT_EQ(cast->address[0]->attribute.cnoc, ZUL_COMMON_XML_ENUM_EAST);
         EXPECT_EQ(cast->address[0]->attribute.xy_address.x, 1u);
         // The second ADDRESS has no cnoc, so it reads as _INVALID_, and x, absent too, reports
         // empty.
         EXPECT_EQ(cast->address[1]->attribute.cnoc, ZUL_COMMON_XML_ENUM__INVALID__);
         EXPECT_EQ(cast->address[1]->attribute.xy_address.cnoc_x, 9u);
         EXPECT_EQ(cast->address[1]->attribute.xy_address.type, ZUL_COMMON_XML_ENUM_AIB);
         EXPECT_TRUE(cast->address[1]->is_attribute_empty("x"));
         EXPECT_EQ(cast->except_address[0]->attribute.xy_address.y, 4u);
       }},
      {"<MCAST_FILTER_ACTION/>",
       [](Element* root) {
         // MCAST_FILTER_ACTION uses the same class, and with no children both address lists stay
         // empty.
         auto* cast = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CASTING_ACTION>(root);
         EXPECT_EQ(cast->get_sub_class_type(), ZUL_COMMON_XML_ENUM_MCAST_FILTER_ACTION);
         EXPECT_TRUE(cast->address.empty() && cast->except_address.empty());
       }},
      {"<INTERRUPT_WAIT_ACTION max_wait_time=\"40\"/>",
       [](Element* root) {
         // The wait time can come as attribute or as child element; each form leaves the other
         // empty.
         auto* wait = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INTERRUPT_WAIT_ACTION>(root);
         EXPECT_EQ(wait->attribute.max_wait_time, 40u);
         EXPECT_TRUE(wait->max_wait_time_ms.empty());
       }},
      {"<INTERRUPT_WAIT_ACTION><MAX_WAIT_TIME_MS>3</MAX_WAIT_TIME_MS></INTERRUPT_WAIT_ACTION>",
       [](Element* root) {
         auto* wait = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INTERRUPT_WAIT_ACTION>(root);
         EXPECT_TRUE(wait->is_attribute_empty("max_wait_time"));
         ASSERT_EQ(wait->max_wait_time_ms.size(), 1u);
         EXPECT_EQ(wait->max_wait_time_ms[0]->value, 3u);
       }},
      {"<OPERATION_ACTION><OPERATION> 5 </OPERATION></OPERATION_ACTION>",
       [](Element* root) {
         auto* action = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_OPERATION_ACTION>(root);
         ASSERT_EQ(action->operation.size(), 1u);
         // The spaces around the OPERATION text are dropped before the number is read.
         EXPECT_EQ(action->operation[0]->value, 5u);
       }},
      {"<TEST_JTAG_ACTION command=\"0x2A\"><ARGUMENT>1</ARGUMENT><ARGUMENT>2</ARGUMENT>"
       "<ARGUMENT>-1</ARGUMENT></TEST_JTAG_ACTION>",
       [](Element* root) {
         auto* jtag = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION>(root);
         EXPECT_EQ(jtag->attribute.command, 0x2Au);
         ASSERT_EQ(jtag->argument.size(), 3u);
         EXPECT_EQ(jtag->argument[1]->value, 2u);
         // "-1" is stored as 0xFFFFFFFF in the unsigned value.
         EXPECT_EQ(jtag->argument[2]->value, 0xFFFFFFFFu);
       }},
      {"<VERIFY_HASH_ACTION target=\"CORE\">\n  <DATA_HASH>" + hash_hex() +
           "</DATA_HASH>\n  <TOTAL_DATA_SIZE>4096</TOTAL_DATA_SIZE>\n</VERIFY_HASH_ACTION>\n",
       [](Element* root) {
         auto* verify = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_VERIFY_HASH_ACTION>(root);
         EXPECT_EQ(verify->attribute.target, "CORE");
         ASSERT_EQ(verify->data_hash.size(), 1u);
         const auto& hash = verify->data_hash[0]->value;
         // length counts bytes, so the 96 hex digits give 48.
         ASSERT_EQ(hash.length, 48u);
         EXPECT_EQ(hash.bytes[0], 0u);
         EXPECT_EQ(hash.bytes[1], 5u);
         EXPECT_EQ(hash.bytes[47], 235u);
         ASSERT_EQ(verify->total_data_size.size(), 1u);
         EXPECT_EQ(verify->total_data_size[0]->value, 4096u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    std::string error;
    std::unique_ptr<Element> root = parse(in_section(c.xml), true, &error);
    ASSERT_TRUE(root) << error;
    c.check(velmar_test::first_section_child(root.get()));
    std::unique_ptr<Element> again = round_trip(*root);
    ASSERT_TRUE(again);
    expect_same_tree(*root, *again);
    c.check(velmar_test::first_section_child(again.get()));
  }
}

// Every kind that make() can build must list at least three attributes, the third named
// __hidden__, and report each attribute empty while unwritten.
TEST_F(DescriptionElementsTest, FreshElementsHoldDefaultsWithEmptyAttributes) {
  for (uint32_t kind = 1; kind < ZUL_COMMON_XML_ENUM__MAX__; ++kind) {
    auto element = make(static_cast<ZUL_COMMON_XML_ENUM>(kind));
    if (!element) continue;
    ASSERT_GE(element->attribute_info.size(), 3u);
    EXPECT_EQ(element->attribute_info[2].name, "__hidden__") << xml_enum_names[kind];
    for (const auto& attribute : element->attribute_info) {
      EXPECT_TRUE(element->is_attribute_empty(attribute.name.str())) << xml_enum_names[kind] << " " << attribute.name;
    }
  }
  // Defaults show in the typed fields though the attributes count as empty: COMMAND_HEADER starts
  // with addr_reg 1, source SDM and linear_index 0xFFFFFFFF.
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_COMMAND_HEADER header(ZUL_COMMON_XML_ENUM_COMMAND_HEADER);
  EXPECT_EQ(header.attribute.addr_reg, 1u);
  EXPECT_EQ(header.attribute.source, ZUL_COMMON_XML_ENUM_SDM);
  EXPECT_EQ(header.attribute.format, ZUL_COMMON_XML_ENUM__INVALID__);
  EXPECT_EQ(header.attribute.message, ZUL_COMMON_XML_ENUM__INVALID__);
  EXPECT_EQ(header.attribute.xy_address.linear_index, 0xFFFFFFFFu);
  EXPECT_EQ(header.attribute.xy_address.type, ZUL_COMMON_XML_ENUM__INVALID__);
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_ADDRESS address(ZUL_COMMON_XML_ENUM_ADDRESS);
  EXPECT_EQ(address.attribute.cnoc, ZUL_COMMON_XML_ENUM__INVALID__);
  EXPECT_EQ(address.attribute.xy_address.linear_index, 0xFFFFFFFFu);
  EXPECT_EQ(address.attribute.xy_address.x, 0u);
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION send(ZUL_COMMON_XML_ENUM_CNOC_SEND_ACTION);
  EXPECT_EQ(send.attribute.sync_after, 0u);
  EXPECT_FALSE(send.attribute.iossm_branch);
  EXPECT_EQ(send.attribute.type, ZUL_COMMON_XML_ENUM__INVALID__);
  EXPECT_TRUE(send.attribute.direction.empty());
  // A fresh DATA_HASH holds no bytes: length 0 and a null pointer.
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA_HASH hash(ZUL_COMMON_XML_ENUM_DATA_HASH);
  EXPECT_EQ(hash.value.length, 0u);
  EXPECT_EQ(hash.value.bytes, nullptr);
  // An element the system makes takes what it writes, and keeps defaults for the rest.
  header.write_attribute_enum("format", ZUL_COMMON_XML_ENUM_WR);
  // Writing x reaches xy_address.x and marks x as written; source, never written, stays empty
  // while keeping its SDM default.
  header.write_attribute_value("x", 4);
  EXPECT_EQ(header.attribute.format, ZUL_COMMON_XML_ENUM_WR);
  EXPECT_EQ(header.attribute.xy_address.x, 4u);
  EXPECT_FALSE(header.is_attribute_empty("x"));
  EXPECT_TRUE(header.is_attribute_empty("source"));
  EXPECT_EQ(header.attribute.source, ZUL_COMMON_XML_ENUM_SDM);
}

// Children are added without parsing, so validate() alone applies the count rules, with "0 to 1"
// for optional children and "1" for a required one.
TEST_F(DescriptionElementsTest, ChildCountRules) {
  struct Case {
    ZUL_COMMON_XML_ENUM parent;
    std::vector<ZUL_COMMON_XML_ENUM> children;
    std::string error;
  } cases[] = {
      {ZUL_COMMON_XML_ENUM_CNOC_SEND_ACTION,
       {ZUL_COMMON_XML_ENUM_COMMAND_HEADER, ZUL_COMMON_XML_ENUM_COMMAND_HEADER},
       "Element \"CNOC_SEND_ACTION\": has 2 child element(s) \"COMMAND_HEADER\", allowed: 0 to 1"},
      {ZUL_COMMON_XML_ENUM_CNOC_SEND_ACTION,
       {ZUL_COMMON_XML_ENUM_IPC_HDR3, ZUL_COMMON_XML_ENUM_IPC_HDR3},
       "Element \"CNOC_SEND_ACTION\": has 2 child element(s) \"IPC_HDR3\", allowed: 0 to 1"},
      {ZUL_COMMON_XML_ENUM_CNOC_SEND_ACTION,
       {ZUL_COMMON_XML_ENUM_COMMAND_HEADER, ZUL_COMMON_XML_ENUM_IPC_DATA, ZUL_COMMON_XML_ENUM_IPC_DATA,
        ZUL_COMMON_XML_ENUM_IPC_DATA, ZUL_COMMON_XML_ENUM_IPC_DATA, ZUL_COMMON_XML_ENUM_IPC_DATA},
       ""},
      {ZUL_COMMON_XML_ENUM_CNOC_DELAY_ACTION,
       {},
       "Element \"CNOC_DELAY_ACTION\": has 0 child element(s) \"DELAY_CYCLES\", allowed: 1"},
      {ZUL_COMMON_XML_ENUM_CNOC_DELAY_ACTION,
       {ZUL_COMMON_XML_ENUM_DELAY_CYCLES, ZUL_COMMON_XML_ENUM_DELAY_CYCLES},
       "Element \"CNOC_DELAY_ACTION\": has 2 child element(s) \"DELAY_CYCLES\", allowed: 1"},
      {ZUL_COMMON_XML_ENUM_CNOC_DELAY_ACTION, {ZUL_COMMON_XML_ENUM_DELAY_CYCLES}, ""},
      {ZUL_COMMON_XML_ENUM_OPERATION_ACTION,
       {},
       "Element \"OPERATION_ACTION\": has 0 child element(s) \"OPERATION\", allowed: 1"},
      {ZUL_COMMON_XML_ENUM_OPERATION_ACTION,
       {ZUL_COMMON_XML_ENUM_OPERATION, ZUL_COMMON_XML_ENUM_OPERATION},
       "Element \"OPERATION_ACTION\": has 2 child element(s) \"OPERATION\", allowed: 1"},
      {ZUL_COMMON_XML_ENUM_VERIFY_HASH_ACTION,
       {ZUL_COMMON_XML_ENUM_DATA_HASH, ZUL_COMMON_XML_ENUM_DATA_HASH},
       "Element \"VERIFY_HASH_ACTION\": has 2 child element(s) \"DATA_HASH\", allowed: 0 to 1"},
      {ZUL_COMMON_XML_ENUM_VERIFY_HASH_ACTION, {}, ""},
      {ZUL_COMMON_XML_ENUM_INTERRUPT_WAIT_ACTION,
       {ZUL_COMMON_XML_ENUM_MAX_WAIT_TIME_MS, ZUL_COMMON_XML_ENUM_MAX_WAIT_TIME_MS},
       "Element \"INTERRUPT_WAIT_ACTION\": has 2 child element(s) \"MAX_WAIT_TIME_MS\", allowed: 0 to 1"},
      {ZUL_COMMON_XML_ENUM_MULTICAST_ACTION, {}, ""},
      {ZUL_COMMON_XML_ENUM_MCAST_FILTER_ACTION,
       {ZUL_COMMON_XML_ENUM_ADDRESS, ZUL_COMMON_XML_ENUM_EXCEPT_ADDRESS, ZUL_COMMON_XML_ENUM_ADDRESS,
        ZUL_COMMON_XML_ENUM_EXCEPT_ADDRESS, ZUL_COMMON_XML_ENUM_ADDRESS},
       ""},
      {ZUL_COMMON_XML_ENUM_TEST_JTAG_ACTION,
       {ZUL_COMMON_XML_ENUM_ARGUMENT, ZUL_COMMON_XML_ENUM_ARGUMENT, ZUL_COMMON_XML_ENUM_ARGUMENT},
       ""},
      {ZUL_COMMON_XML_ENUM_TEST_JTAG_ACTION, {}, ""},
  };
  for (const auto& c : cases) {
    auto parent = make(c.parent);
    // release() hands each child to the parent, which then owns it.
    for (ZUL_COMMON_XML_ENUM kind : c.children) parent->add_child(make(kind).release());
    // internal_error_of returns the error text, so an empty expectation means validate() raised
    // none.
    EXPECT_EQ(velmar_test::internal_error_of([&] { parent->validate(); }), c.error) << xml_enum_names[c.parent];
  }
}

// add_child of a kind the parent does not accept fails with a message naming both kinds and leaves
// the parent without children.
TEST_F(DescriptionElementsTest, RefusedChildrenNameBothKinds) {
  struct Case {
    ZUL_COMMON_XML_ENUM parent;
    ZUL_COMMON_XML_ENUM child;
  } cases[] = {
      {ZUL_COMMON_XML_ENUM_CNOC_DELAY_ACTION, ZUL_COMMON_XML_ENUM_IPC_DATA},
      {ZUL_COMMON_XML_ENUM_COMMAND_HEADER, ZUL_COMMON_XML_ENUM_ADDRESS},
      {ZUL_COMMON_XML_ENUM_MCAST_FILTER_ACTION, ZUL_COMMON_XML_ENUM_OPERATION},
      {ZUL_COMMON_XML_ENUM_OPERATION_ACTION, ZUL_COMMON_XML_ENUM_MULTICAST_ACTION},
  };
  for (const auto& c : cases) {
    auto parent = make(c.parent);
    auto child = make(c.child);
    // The child is lent with get() and stays owned by its unique_ptr.
    EXPECT_EQ(velmar_test::internal_error_of([&] { parent->add_child(child.get()); }),
              std::string("Element \"") + xml_enum_names[c.parent] + "\" does not support child element \"" +
                  xml_enum_names[c.child] + "\"");
    EXPECT_EQ(parent->get_child_count(), 0u);
  }
  // The same failure ends a parse; the tree made so far is freed.
  EXPECT_EQ(velmar_test::internal_error_of(
                [&] { parse(in_section("<CNOC_DELAY_ACTION><IPC_DATA>1</IPC_DATA></CNOC_DELAY_ACTION>"), false); }),
            "Element \"CNOC_DELAY_ACTION\" does not support child element \"IPC_DATA\"");
}

// Opens the filing operation of a class to the test.
struct DelayProbe : ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_DELAY_ACTION {
  DelayProbe() : ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_DELAY_ACTION(ZUL_COMMON_XML_ENUM_CNOC_DELAY_ACTION) {}
  using ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_DELAY_ACTION::group_child;
};

// group_child must keep the typed list and the child list in step: taking out from an empty list
// fails on the condition delay_cycles.size(), and taking out a child that is not first in its list
// fails by name.
TEST_F(DescriptionElementsTest, FilingKeepsListsAndChildrenInStep) {
  DelayProbe delay;
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_DELAY_CYCLES lonely(ZUL_COMMON_XML_ENUM_DELAY_CYCLES);
  // lonely lives on the stack and is never added, so only the test owns it.
  EXPECT_EQ(velmar_test::internal_error_of([&] { delay.group_child(&lonely, true, false); }), "delay_cycles.size()");

  // first and second are heap objects handed to delay by add_child.
  auto* first = new ZUL_COMMON_XML_FBGEN_ASSEMBLER_DELAY_CYCLES(ZUL_COMMON_XML_ENUM_DELAY_CYCLES);
  auto* second = new ZUL_COMMON_XML_FBGEN_ASSEMBLER_DELAY_CYCLES(ZUL_COMMON_XML_ENUM_DELAY_CYCLES);
  delay.add_child(second);
  delay.add_child(first, second);  // filed at the front of its list
  // With second already filed, adding first before it puts it ahead in delay_cycles.
  EXPECT_EQ(delay.delay_cycles, (std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DELAY_CYCLES*>{first, second}));
  // Taking out by position must take out the child asked for.
  EXPECT_EQ(velmar_test::internal_error_of([&] { delay.group_child(second, true, false); }),
            "Element \"CNOC_DELAY_ACTION\": the child element \"DELAY_CYCLES\" to take out is not the first entry of "
            "delay_cycles");
  // The refused take-out leaves both entries in the list.
  EXPECT_EQ(delay.delay_cycles.size(), 2u);
  delay.remove_child(second, true);
  EXPECT_EQ(delay.delay_cycles, (std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DELAY_CYCLES*>{first}));
  // With one DELAY_CYCLES left the element meets its rule of exactly one and validates.
  delay.validate();
}

// Each faulty snippet must fail both with and without the schema; only the wording of the error
// differs.
TEST_F(DescriptionElementsTest, DescriptionFaultsAreRefused) {
  struct Case {
    std::string xml;
    std::string error;
  } cases[] = {
      {"<CNOC_SEND_ACTION type=\"ESRAM\"/>",
       "element <CNOC_SEND_ACTION>: attribute \"type\": \"ESRAM\" is not one of SECTOR|LSM|CBSSM|AIB|IO|UIB|DIB"},
      {"<CNOC_SEND_ACTION><COMMAND_HEADER message=\"UNICAST\"/></CNOC_SEND_ACTION>",
       "element <COMMAND_HEADER> misses its required attribute \"format\""},
      {"<CNOC_SEND_ACTION><COMMAND_HEADER format=\"WR\"/></CNOC_SEND_ACTION>",
       "element <COMMAND_HEADER> misses its required attribute \"message\""},
      {"<VERIFY_HASH_ACTION/>", "element <VERIFY_HASH_ACTION> misses its required attribute \"target\""},
      {"<TEST_JTAG_ACTION/>", "element <TEST_JTAG_ACTION> misses its required attribute \"command\""},
      {"<VERIFY_HASH_ACTION target=\"CORE\"><DATA_HASH/></VERIFY_HASH_ACTION>", "element <DATA_HASH> misses its text"},
      {"<CASTING_ACTION/>", "element <CASTING_ACTION> is not an element of this kind of description"},
  };
  for (const auto& c : cases) {
    for (bool validate : {false, true}) {
      std::string error;
      EXPECT_FALSE(parse(in_section(c.xml), validate, &error)) << c.xml;
      // Without the schema the parser names the fault itself; the schema names it in its own words.
      std::string expected = validate ? std::string("does not follow the schema") : c.error;
      EXPECT_NE(error.find(expected), std::string::npos) << error;
    }
  }
  // A computed attribute is not read from a file, but its value must still
  // be a number for the schema.
  const std::string xml =
      in_section("<MULTICAST_ACTION><ADDRESS x=\"1\" y=\"1\" linear_index=\"abc\"/></MULTICAST_ACTION>");
  // linear_index="abc" is accepted without the schema and leaves the default 0xFFFFFFFF; with the
  // schema the parse fails and names the attribute.
  std::string error;
  auto root = parse(xml, false, &error);
  ASSERT_TRUE(root) << error;
  EXPECT_EQ(as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CASTING_ACTION>(velmar_test::first_section_child(root.get()))
                ->address[0]
                ->attribute.xy_address.linear_index,
            0xFFFFFFFFu);
  EXPECT_FALSE(parse(xml, true, &error));
  EXPECT_NE(error.find("linear_index"), std::string::npos) << error;
}

}  // namespace
