// The description factories: cloned data elements per sector group, JTAG
// test and operation actions, multicast filters and filtered firmware over
// the bundled bk4 device, the AIB ignore sends (encoded back through the CNOC
// send encoder), the CNOC address sorter and the two setters.
//
// bk4 AIB sectors used here (grid x, y -> CNOC x, y): (0, 0) -> (2, 28),
// (1, 0) -> (60, 28), (0, 1) -> (2, 32).
#include "action_test_support.h"

namespace {

using namespace velmar_test;
using Data = ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA;
using Info = ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO;
using Address = ZUL_COMMON_XML_FBGEN_ASSEMBLER_ADDRESS;
using Casting = ZUL_COMMON_XML_FBGEN_ASSEMBLER_CASTING_ACTION;
using TestJtag = ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION;
using Expansion = VELMAR_COMMON_EXPANSION;

constexpr uint32_t pos(uint32_t x, uint32_t y) { return y << 16 | x; }

// The attribute's text as written ("" while not given).
std::string text_of(const Element* e, const std::string& name) {
  // get_attribute_index returns 0xFFFFFFFF for a name the element does not declare. The
  // expectation then fails, and "?" is returned so the caller's comparison fails too instead of
  // reading attribute_info at that index.
  uint32_t index = e->get_attribute_index(name);
  EXPECT_NE(index, 0xFFFFFFFFu) << name;
  return index == 0xFFFFFFFFu ? std::string("?") : e->attribute_info[index].text;
}

// The names of the attributes the element was given, in declaration order.
std::vector<std::string> given(const Element* e) {
  // Only attributes with non-empty text count as given. An attribute set as a value alone, like
  // interleave in the first test, is left out.
  std::vector<std::string> names;
  for (const auto& a : e->attribute_info) {
    if (!a.text.empty()) names.emplace_back(a.name);
  }
  return names;
}

class ExpansionTest : public ActionTest {
 protected:
  // Hands each created element to the fixture's keep and returns the list unchanged, so a factory
  // call can be wrapped in place.
  template <class T>
  std::vector<T*> keep_all(std::vector<T*> elements) {
    for (T* e : elements) keep(e);
    return elements;
  }
};

TEST_F(ExpansionTest, DataClonesPerSectorGroup) {
  // The template sets many attributes, but the clone keeps only sof_label, compression, startup,
  // enable_s4 and cnoc4 as text. mcast and mask_label are dropped. data_pattern, value and incr go
  // to each INFO child instead.
  auto* templ = section_child_as<Data>(
      "<ERAM sof_label=\"L1\" compression=\"false\" enable_s4=\"FULL\" startup=\"OFF\" cnoc4=\"tristate\" "
      "interleave=\"true\" mcast=\"true\" mask_label=\"M\" data_pattern=\"FIX\" value=\"0x55\" incr=\"2\"/>",
      false);
  ASSERT_NE(templ, nullptr);
  // Two sector groups: the first holds grid positions (1, 2) and (3, 0), the second none. Each
  // group becomes one cloned data element, in group order.
  auto clones = keep_all(Expansion::create_datas({{pos(1, 2), pos(3, 0)}, {}}, templ));
  ASSERT_EQ(clones.size(), 2u);
  const Data* first = clones[0];
  EXPECT_EQ(first->get_sub_class_type(), ZUL_COMMON_XML_ENUM_ERAM);
  // given reports declaration order, so startup comes before enable_s4 even though the template
  // wrote enable_s4 first.
  EXPECT_EQ(given(first), (std::vector<std::string>{"sof_label", "compression", "startup", "enable_s4", "cnoc4"}));
  // The template's compression="false" reads back as the text "OFF".
  EXPECT_EQ(text_of(first, "compression"), "OFF");
  EXPECT_EQ(text_of(first, "cnoc4"), "tristate");
  EXPECT_EQ(text_of(first, "enable_s4"), "FULL");
  // interleave travels as a value only.
  EXPECT_EQ(first->attribute.interleave, ZUL_XML_BOOL_TRUE);
  EXPECT_EQ(text_of(first, "interleave"), "");
  // One INFO per sector, addressed and carrying the template's source.
  ASSERT_EQ(first->info.size(), 2u);
  const Info* info = first->info[0];
  // The INFO child gets the source attributes in declaration order, followed by its y and x
  // address.
  EXPECT_EQ(given(info), (std::vector<std::string>{"incr", "value", "data_pattern", "y", "x"}));
  EXPECT_EQ(info->attribute.xy_address.x, 1u);
  EXPECT_EQ(info->attribute.xy_address.y, 2u);
  // The template's value 0x55 is written back in decimal, as "85".
  EXPECT_EQ(text_of(info, "value"), "85");
  EXPECT_EQ(first->info[1]->attribute.xy_address.x, 3u);
  // An empty group gives a data element without INFO children.
  EXPECT_TRUE(clones[1]->info.empty());

  // A template without compression, labels or source: the clones carry none.
  auto* plain = section_child_as<Data>("<CRAM/>", false);
  // The single group holds only (0, 0), so exactly one clone with one INFO child is expected.
  auto again = keep_all(Expansion::create_datas({{pos(0, 0)}}, plain));
  EXPECT_TRUE(given(again[0]).empty());
  EXPECT_TRUE(given(again[0]->info[0]) == (std::vector<std::string>{"y", "x"}));

  // An empty group list and a null template are both refused, each with an internal error whose
  // text is the failed condition.
  EXPECT_EQ(internal_error_of([&] { Expansion::create_datas({}, plain); }), "list_list.size()");
  EXPECT_EQ(internal_error_of([&] { Expansion::create_datas({{}}, nullptr); }), "data != nullptr");
}

TEST_F(ExpansionTest, JtagAndOperationActions) {
  uint32_t words[] = {0xA, 0xB};
  // Each entry is a command, a word pointer and a count. A count of 6 yields one argument and 8
  // yields two, both read from the same words array. A count of 0 with a null pointer yields none.
  VELMAR_JTAG_CMD_DATA six{0x101, words, 6}, none{0x102, nullptr, 0}, eight{0x103, words, 8};
  auto actions = keep_all(Expansion::create_dev_prov_data({&six, &none, &eight}));
  ASSERT_EQ(actions.size(), 3u);
  const struct {
    uint32_t command;
    std::vector<uint32_t> arguments;
  } expected[] = {{0x101, {0xA}}, {0x102, {}}, {0x103, {0xA, 0xB}}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(actions[i]->attribute.command, expected[i].command);
    std::vector<uint32_t> arguments;
    for (auto* a : actions[i]->argument) arguments.push_back(a->value);
    EXPECT_EQ(arguments, expected[i].arguments) << i;
  }

  // A single operation value becomes one action holding exactly one operation child with that
  // value.
  auto operation = keep_all(Expansion::create_operation_action(0x1234));
  ASSERT_EQ(operation.size(), 1u);
  ASSERT_EQ(operation[0]->operation.size(), 1u);
  EXPECT_EQ(operation[0]->operation[0]->value, 0x1234u);

  // Burn-in: the element's values, each falling back to the caller's.
  struct Case {
    std::string xml;
    uint32_t command, arg0, arg1;
  } cases[] = {
      {"<TEST_BURNIN/>", 0x614, 7, 8},
      {"<TEST_BURNIN command=\"0x7FF\" arg0=\"1\" arg1=\"2\"/>", 0x7FF, 1, 2},
      {"<TEST_BURNIN arg1=\"0\"/>", 0x614, 7, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    auto* burnin = section_child_as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_BURNIN>(c.xml, false);
    TestJtag* jtag = keep(Expansion::create_burnin_test_jtag(burnin, 7, 8));
    EXPECT_EQ(jtag->attribute.command, c.command);
    ASSERT_EQ(jtag->argument.size(), 2u);
    EXPECT_EQ(jtag->argument[0]->value, c.arg0);
    EXPECT_EQ(jtag->argument[1]->value, c.arg1);
  }
  // Command 0x7FF is accepted above, but 0x800 is refused: the command must stay below 0x800.
  auto* too_big = section_child_as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_BURNIN>("<TEST_BURNIN command=\"0x800\"/>", false);
  EXPECT_EQ(internal_error_of([&] { Expansion::create_burnin_test_jtag(too_big, 0, 0); }),
            "test_burnin->attribute.command < 0x800");
}

TEST_F(ExpansionTest, FilteredFirmwareTable) {
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  const std::string on_or_all = "All CNTs are bypassed - Active Or all mode. Create a empty mcast filter action";
  const std::string nothing = "All CNTs are bypassed. No firmware is created";
  // The positions are given out of order. On bk4, (1, 0) and (0, 0) sit at CNOC x 60 and 2, so an
  // expected filter of {2, 60} shows the addresses are sorted into CNOC order.
  const std::vector<uint32_t> active = {pos(1, 0), pos(0, 0)};
  struct Case {
    bool filter;
    ZUL_COMMON_XML_ENUM mode;
    std::vector<uint32_t> addresses;
    std::string warning_in;
    bool made;
    std::vector<uint32_t> filter_cnoc_x;  // CNOC x of the filter's addresses, in order
    std::vector<std::string> warnings;
  } cases[] = {
      {true, ZUL_COMMON_XML_ENUM_ACTIVE_ONLY, active, "", true, {2, 60}, {}},
      {true, ZUL_COMMON_XML_ENUM_ACTIVE_OR_ALL, active, "", true, {2, 60}, {}},
      {true, ZUL_COMMON_XML_ENUM_LOAD_ALL_IF_ANY_ACTIVE, active, "", true, {}, {}},
      {true, ZUL_COMMON_XML_ENUM_ACTIVE_OR_ALL, {}, "", true, {}, {on_or_all}},
      {true, ZUL_COMMON_XML_ENUM_ACTIVE_ONLY, {}, "", false, {}, {nothing}},
      {true, ZUL_COMMON_XML_ENUM_LOAD_ALL_IF_ANY_ACTIVE, {}, "", false, {}, {nothing}},
      {false, ZUL_COMMON_XML_ENUM_ACTIVE_ONLY, active, "caller's warning", true, {}, {"caller's warning"}},
      {false, ZUL_COMMON_XML_ENUM_ACTIVE_OR_ALL, {}, "", true, {}, {}},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(k);
    // The capture is cleared per case so each case compares only the warnings it produced.
    capture().clear();
    auto made = keep_all(Expansion::create_filtered_firmware(c.filter, c.mode, c.addresses, bk4(), "AIB", "USER",
                                                             "fw.bin", "SOF", "fw2.bin", c.warning_in));
    EXPECT_EQ(capture().texts(1), c.warnings);
    if (!c.made) {
      EXPECT_TRUE(made.empty());
      continue;
    }
    // A made result is always the multicast filter followed by the firmware element.
    ASSERT_EQ(made.size(), 2u);
    auto* filter = as<Casting>(made[0]);
    EXPECT_EQ(filter->get_sub_class_type(), ZUL_COMMON_XML_ENUM_MCAST_FILTER_ACTION);
    EXPECT_EQ(filter->attribute.type, "AIB");
    std::vector<uint32_t> cnoc_x;
    for (auto* a : filter->address) cnoc_x.push_back(a->attribute.xy_address.cnoc_x);
    EXPECT_EQ(cnoc_x, c.filter_cnoc_x);
    auto* firmware = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIRMWARE>(made[1]);
    // All four firmware attributes are given, in declaration order, with the caller's strings.
    EXPECT_EQ(given(firmware), (std::vector<std::string>{"filepath", "filepath_if_fail", "source", "source_if_fail"}));
    EXPECT_EQ(firmware->attribute.source, "USER");
    EXPECT_EQ(firmware->attribute.filepath, "fw.bin");
    EXPECT_EQ(firmware->attribute.source_if_fail, "SOF");
    EXPECT_EQ(firmware->attribute.filepath_if_fail, "fw2.bin");
  }
  // Stand-alone mode would end the process at the refusals below.
  VELMAR_SETTING_MGR::set_standalone_exe(false);
  // The filter's addresses moved into CNOC order with their grid positions.
  auto made = keep_all(Expansion::create_filtered_firmware(true, ZUL_COMMON_XML_ENUM_ACTIVE_ONLY, active, bk4(), "AIB",
                                                           "USER", "f", "", "", ""));
  // After sorting, the first address is grid (0, 0), which sits at CNOC (2, 28), and its grid x
  // text "0" stays with it.
  const Address* first = as<Casting>(made[0])->address[0];
  EXPECT_EQ(text_of(first, "x"), "0");
  EXPECT_EQ(first->attribute.xy_address.cnoc_y, 28u);

  // Modes other than the three filter modes are refused, as is a null device database.
  EXPECT_EQ(internal_error_of([&] {
              Expansion::create_filtered_firmware(true, ZUL_COMMON_XML_ENUM_ON, active, bk4(), "AIB", "", "", "", "",
                                                  "");
            }),
            "mode == ZUL_COMMON_XML_ENUM_ACTIVE_ONLY || mode == ZUL_COMMON_XML_ENUM_ACTIVE_OR_ALL || mode == "
            "ZUL_COMMON_XML_ENUM_LOAD_ALL_IF_ANY_ACTIVE");
  EXPECT_EQ(internal_error_of([&] {
              Expansion::create_filtered_firmware(true, ZUL_COMMON_XML_ENUM_ACTIVE_ONLY, active, nullptr, "AIB", "",
                                                  "", "", "", "");
            }),
            "database != nullptr");
}

TEST_F(ExpansionTest, AibIgnoreSendsEncodeTheIgnoreCommand) {
  // Two ignored positions give three elements. made[0] is the send and made[2] is the delay;
  // made[1] is not inspected here.
  auto made = keep_all(Expansion::create_aib_ignore_taskel_fwd_data_cnoc_send_action({pos(1, 0), pos(0, 1)}));
  ASSERT_EQ(made.size(), 3u);
  // The IPC data word travels as text and reads back as AIB (2) << 12 | 0x2A.
  auto* send = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION>(made[0]);
  ASSERT_EQ(send->ipc_data.size(), 1u);
  // The data word's text is eight upper-case hex digits after 0x.
  EXPECT_EQ(send->ipc_data[0]->get_value_text(), "0x0000202A");
  EXPECT_EQ(send->ipc_data[0]->value, 0x202Au);
  // Unicast to the AIB sector at CNOC (60, 28), on the east side.
  expect_one_block(
      [&] {
        // The send is encoded again through the CNOC send encoder. In the expected words, 28u <<
        // 26 | 60u << 20 carries CNOC y 28 and x 60 of grid (1, 0), and the last word is the IPC
        // data 0x202A.
        VELMAR_COMMON_ACTION::create_cnoc_send_action(send, blocks, bk4(), ZUL_COMMON_XML_ENUM__INVALID__, false,
                                                      false);
      },
      le({22, 32, 2, 0, 28u << 26 | 60u << 20, 1u << 16 | 6, 0, 0x202A}));
  auto* delay = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_DELAY_ACTION>(made[2]);
  ASSERT_EQ(delay->delay_cycles.size(), 1u);
  // The delay that follows the sends waits 1024 cycles.
  EXPECT_EQ(delay->delay_cycles[0]->value, 1024u);
  // An empty ignore list is refused.
  EXPECT_EQ(internal_error_of([&] { Expansion::create_aib_ignore_taskel_fwd_data_cnoc_send_action({}); }),
            "ignored_list.size()");
}

TEST_F(ExpansionTest, CnocOrderIsStableAndMovesOnlyAddressValues) {
  // Builds a bare address whose grid x is given as text, while CNOC x, CNOC y and linear index are
  // set as values only.
  auto make = [&](uint32_t x, uint32_t cnoc_x, uint32_t cnoc_y, uint32_t index) {
    auto* a = bare<Address>(ZUL_COMMON_XML_ENUM_ADDRESS);
    a->write_attribute_value("x", x);
    a->attribute.xy_address.cnoc_x = cnoc_x;
    a->attribute.xy_address.cnoc_y = cnoc_y;
    a->attribute.xy_address.linear_index = index;
    return a;
  };
  struct Row {
    uint32_t cnoc_x, cnoc_y, index;
  };
  // Reads each address's (cnoc_x, cnoc_y, linear_index) so the order can be compared as plain
  // tuples.
  auto rows = [](const std::vector<Address*>& list) {
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> out;
    for (auto* a : list) {
      out.emplace_back(a->attribute.xy_address.cnoc_x, a->attribute.xy_address.cnoc_y,
                       a->attribute.xy_address.linear_index);
    }
    return out;
  };
  using R = std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>;
  // (0, 1), (5, 0), (0, 0) -> (0, 0), (5, 0), (0, 1); two (5, 0) keep their order.
  std::vector<Address*> list = {make(10, 0, 1, 0), make(11, 5, 0, 1), make(12, 0, 0, 2), make(13, 5, 0, 3)};
  const std::vector<Address*> elements = list;
  // The sort orders by CNOC y, then CNOC x, and is stable: the two (5, 0) entries keep indexes 1
  // before 3. The vector still holds the same elements in the same slots; only their address
  // values are moved.
  Expansion::reorder_cnoc_address(list, false);
  EXPECT_EQ(list, elements);  // the elements stay in place
  EXPECT_EQ(rows(list), (R{{0, 0, 2}, {5, 0, 1}, {5, 0, 3}, {0, 1, 0}}));
  // The switch clear: x stays with the element.
  EXPECT_EQ(text_of(list[0], "x"), "10");
  // With the switch the grid x moves with the address.
  std::vector<Address*> again = {make(10, 0, 1, 0), make(11, 5, 0, 1), make(12, 0, 0, 2)};
  // With the switch set, grid x moves with the address. The (0, 0) entry, created with x 12, lands
  // first, and x 10 ends up on the last element.
  Expansion::reorder_cnoc_address(again, true);
  EXPECT_EQ(text_of(again[0], "x"), "12");
  EXPECT_EQ(again[2]->attribute.xy_address.x, 10u);

  std::vector<Address*> empty;
  // An empty address list is refused.
  EXPECT_EQ(internal_error_of([&] { Expansion::reorder_cnoc_address(empty, false); }), "addresses.size()");
}

TEST_F(ExpansionTest, DataSourceWritesValuesOnlyForFixedPatterns) {
  struct Case {
    ZUL_COMMON_XML_ENUM pattern;
    std::vector<std::string> given;
  } cases[] = {
      {ZUL_COMMON_XML_ENUM_RANDOM, {"data_pattern"}},
      {ZUL_COMMON_XML_ENUM_DAT, {"data_pattern"}},
      {ZUL_COMMON_XML_ENUM_FIX, {"incr", "value", "data_pattern"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(zul_xml_enum_name(c.pattern));
    auto* info = bare<Info>(ZUL_COMMON_XML_ENUM_INFO);
    // Only the FIX pattern writes incr and value. RANDOM and DAT write only data_pattern, whatever
    // the other two source fields hold.
    ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA_SOURCE source{3, 4, c.pattern};
    Expansion::set_data_source(info, source);
    EXPECT_EQ(given(info), c.given);
  }
  auto* info = bare<Info>(ZUL_COMMON_XML_ENUM_INFO);
  // set_address writes x as the text "4" and sets y to the value 5. A null element is refused.
  Expansion::set_address(info, info->attribute.xy_address, 4, 5);
  EXPECT_EQ(text_of(info, "x"), "4");
  EXPECT_EQ(info->attribute.xy_address.y, 5u);
  EXPECT_EQ(internal_error_of([&] { Expansion::set_address(nullptr, info->attribute.xy_address, 0, 0); }),
            "element != nullptr");
}

}  // namespace
