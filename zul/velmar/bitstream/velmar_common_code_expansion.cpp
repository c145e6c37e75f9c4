// velmar_common_code_expansion: the element factories of
// VELMAR_COMMON_EXPANSION for data elements per sector group, device
// provisioning and burn-in JTAG tests, operation actions, multicast filters
// and the firmware they guard, the AIB-ignore CNOC sends, and the ordering
// and setting of CNOC addresses.
#include "velmar/bitstream/velmar_common_code.h"

#include <algorithm>
#include <memory>

#include "velmar/bitstream/velmar_common_code_detail.h"
#include "velmar/core/velmar_common.h"
#include "wux_mem.h"
#include "zul_common.h"
#include "velmar/core/velmar_unit.h"

using namespace velmar::code_detail;

// ---------------------------------------------------------------------------
// Description expansion factories.

std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA*> VELMAR_COMMON_EXPANSION::create_datas(
    std::vector<std::vector<uint32_t>> list_list, ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data) {
  // Each inner list of packed coordinates becomes one clone of `data` with the same sub-class
  // type. Its attributes are copied from the template, and each coordinate becomes one INFO child.
  // For example, {{a, b}, {c}} gives two DATA elements with two and one INFO children. An empty
  // inner list gives a clone with no INFO children. At least one inner list is required.
  VELMAR_CHECK(data != nullptr, "data != nullptr");
  VELMAR_CHECK(list_list.size(), "list_list.size()");
  std::vector<std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA>> result;
  for (const std::vector<uint32_t>& list : list_list) {
    auto clone = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA>(data->get_sub_class_type());
    const auto& from = data->attribute;
    clone->attribute.interleave = from.interleave;  // the value only: the attribute stays unwritten
    // Both labels are written whether or not they were set on the template. The attributes below
    // are copied only when the template has them set, so an unset attribute stays unset on every
    // clone.
    clone->write_attribute_string("sof_label", from.sof_label);
    clone->write_attribute_string("second_sof_label", from.second_sof_label);
    if (!data->is_attribute_empty("enable_s4")) clone->write_attribute_enum("enable_s4", from.enable_s4);
    if (!data->is_attribute_empty("compression")) {
      // The template holds a bool here, but the clone receives the text "ON" or "OFF".
      clone->write_attribute_string("compression", from.compression ? "ON" : "OFF");
    }
    if (!data->is_attribute_empty("two_d_compression")) {
      clone->write_attribute_enum("two_d_compression", from.two_d_compression);
    }
    if (!data->is_attribute_empty("startup")) clone->write_attribute_enum("startup", from.startup);
    if (!data->is_attribute_empty("cnoc4")) {
      // This maps the three-state value to text: TRISTATE gives "tristate", TRUE gives "ON", and
      // anything else gives "OFF".
      clone->write_attribute_string("cnoc4", from.cnoc4 == ZUL_XML_BOOL_TRISTATE ? "tristate"
                                             : from.cnoc4 == ZUL_XML_BOOL_TRUE   ? "ON"
                                                                                 : "OFF");
    }
    for (uint32_t packed : list) {
      auto info = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO>(ZUL_COMMON_XML_ENUM_INFO);
      // Every INFO child under this clone gets the template's data source. set_data_source writes
      // nothing when the source has no pattern.
      set_data_source(info.get(), from.data_source);
      // The packed value is split into x and y. set_address writes them both as attributes and
      // into the INFO's xy_address, so the two agree.
      set_address(info.get(), info->attribute.xy_address, packed_x(packed), packed_y(packed));
      clone->add_child(info.release());
    }
    result.push_back(std::move(clone));
  }
  return hand_over_all<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA>(result);
}

std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION*> VELMAR_COMMON_EXPANSION::create_dev_prov_data(
    std::vector<VELMAR_JTAG_CMD_DATA*> commands) {
  std::vector<std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION>> result;
  for (const VELMAR_JTAG_CMD_DATA* command : commands) {
    VELMAR_CHECK(command != nullptr, "command != nullptr");
    // arguments_size counts bytes. For example, 10 bytes give 2 arguments, and the last 2 bytes
    // are ignored.
    const uint32_t count = command->arguments_size / 4;  // a partial word is not an argument
    // A null argument array is accepted only when there is no whole word to read.
    VELMAR_CHECK(count == 0 || command->arguments != nullptr, "command->arguments != nullptr");
    auto jtag = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION>(ZUL_COMMON_XML_ENUM_TEST_JTAG_ACTION);
    jtag->write_attribute_value("command", command->command);
    // Arguments become ARGUMENT children in array order, one word each.
    for (uint32_t i = 0; i < count; ++i) {
      auto argument = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_ARGUMENT>(ZUL_COMMON_XML_ENUM_ARGUMENT);
      argument->write_value(command->arguments[i]);
      jtag->add_child(argument.release());
    }
    result.push_back(std::move(jtag));
  }
  return hand_over_all<ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION>(result);
}

std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_OPERATION_ACTION*> VELMAR_COMMON_EXPANSION::create_operation_action(
    uint32_t operation) {
  // This always returns a single OPERATION_ACTION holding one OPERATION child whose value is
  // `operation`.
  auto action = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_OPERATION_ACTION>(ZUL_COMMON_XML_ENUM_OPERATION_ACTION);
  auto child = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_OPERATION>(ZUL_COMMON_XML_ENUM_OPERATION);
  child->write_value(operation);
  action->add_child(child.release());
  return {action.release()};
}

ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION* VELMAR_COMMON_EXPANSION::create_burnin_test_jtag(
    ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_BURNIN* test_burnin, uint32_t arg0, uint32_t arg1) {
  VELMAR_CHECK(test_burnin != nullptr, "test_burnin != nullptr");
  // The element's own command replaces the default only when it is set, and then it must be below
  // 0x800.
  uint32_t command = DEFAULT_BURNIN_COMMAND;
  if (!test_burnin->is_attribute_empty("command")) {
    VELMAR_CHECK(test_burnin->attribute.command < 0x800, "test_burnin->attribute.command < 0x800");
    command = test_burnin->attribute.command;
  }
  auto jtag = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION>(ZUL_COMMON_XML_ENUM_TEST_JTAG_ACTION);
  jtag->write_attribute_value("command", command);
  // Each argument comes from the element's own attribute when that is set; otherwise the caller's
  // value is used. The action always gets exactly two ARGUMENT children, arg0 first.
  const uint32_t values[] = {test_burnin->is_attribute_empty("arg0") ? arg0 : test_burnin->attribute.arg0,
                             test_burnin->is_attribute_empty("arg1") ? arg1 : test_burnin->attribute.arg1};
  for (uint32_t value : values) {
    auto argument = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_ARGUMENT>(ZUL_COMMON_XML_ENUM_ARGUMENT);
    argument->write_value(value);
    jtag->add_child(argument.release());
  }
  return jtag.release();
}

ZUL_COMMON_XML_FBGEN_ASSEMBLER_CASTING_ACTION* VELMAR_COMMON_EXPANSION::create_mcast_filter_action(
    const std::string& type, std::vector<uint32_t> addresses, VELMAR_DATABASE* database) {
  // `type` names the filter and is also passed to the database when it looks up each address.
  auto filter = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CASTING_ACTION>(ZUL_COMMON_XML_ENUM_MCAST_FILTER_ACTION);
  filter->write_attribute_string("type", type);
  std::vector<std::unique_ptr<ADDRESS>> owned;
  for (uint32_t packed : addresses) {
    auto address = new_element<ADDRESS>(ZUL_COMMON_XML_ENUM_ADDRESS);
    address->write_attribute_value("x", packed_x(packed));
    address->write_attribute_value("y", packed_y(packed));
    // Without a database, each address carries only its x and y attributes. No xy_address lookup
    // and no reordering take place.
    if (database != nullptr) database->get_xy_address_info(true, &address->attribute.xy_address, type);
    owned.push_back(std::move(address));
  }
  // reorder_cnoc_address rejects an empty list, so it is skipped when there are no addresses. An
  // empty list yields a filter with no ADDRESS children, which create_iossm_firmwares uses as its
  // closing filter.
  if (!owned.empty() && database != nullptr) {
    std::vector<ADDRESS*> view;
    for (auto& address : owned) view.push_back(address.get());
    // Reordering does not move the elements. It moves their looked-up values among them, so after
    // it the first child holds the smallest CNOC key. With write_xy set, x and y are rewritten to
    // match.
    reorder_cnoc_address(view, true);
  }
  for (auto& address : owned) filter->add_child(address.release());
  return filter.release();
}

std::vector<ZUL_COMMON_XML_ELEMENT*> VELMAR_COMMON_EXPANSION::create_filtered_firmware(
    bool filter, ZUL_COMMON_XML_ENUM mode, std::vector<uint32_t> addresses, VELMAR_DATABASE* database,
    const std::string& filter_type, const std::string& source, const std::string& filepath,
    const std::string& source_if_fail, const std::string& filepath_if_fail, const std::string& warning) {
  VELMAR_CHECK(database != nullptr, "database != nullptr");
  VELMAR_CHECK(mode == ZUL_COMMON_XML_ENUM_ACTIVE_ONLY || mode == ZUL_COMMON_XML_ENUM_ACTIVE_OR_ALL ||
                   mode == ZUL_COMMON_XML_ENUM_LOAD_ALL_IF_ANY_ACTIVE,
               "mode == ZUL_COMMON_XML_ENUM_ACTIVE_ONLY || mode == ZUL_COMMON_XML_ENUM_ACTIVE_OR_ALL || mode == "
               "ZUL_COMMON_XML_ENUM_LOAD_ALL_IF_ANY_ACTIVE");
  // Which sectors the filter lets through:
  //   filter on, active sectors, ACTIVE_ONLY or ACTIVE_OR_ALL: those sectors;
  //   filter on, active sectors, LOAD_ALL_IF_ANY_ACTIVE: no address (all);
  //   filter on, no active sector, ACTIVE_OR_ALL: no address, with a warning;
  //   filter on, no active sector, otherwise: no firmware at all, with a warning;
  //   filter off: no address, with the caller's warning when it has one.
  std::vector<uint32_t> filtered;
  if (filter) {
    if (!addresses.empty()) {
      // In LOAD_ALL_IF_ANY_ACTIVE mode, active sectors are dropped on purpose. `filtered` stays
      // empty, so the filter carries no address.
      if (mode != ZUL_COMMON_XML_ENUM_LOAD_ALL_IF_ANY_ACTIVE) filtered = std::move(addresses);
    } else if (mode == ZUL_COMMON_XML_ENUM_ACTIVE_OR_ALL) {
      print_expansion_warning("All CNTs are bypassed - Active Or all mode. Create a empty mcast filter action");
    } else {
      print_expansion_warning("All CNTs are bypassed. No firmware is created");
      // Returning empty here means the caller gets neither a filter nor a firmware element.
      return {};
    }
  } else if (!warning.empty()) {
    print_expansion_warning(warning);
  }
  // The database is known to be non-null here, so any addresses are looked up and put in CNOC
  // order. The unique_ptr holds the filter while the firmware is built.
  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> mcast_filter(create_mcast_filter_action(filter_type, filtered, database));
  VELMAR_CHECK(mcast_filter != nullptr, "mcast_filter_action != nullptr");
  auto firmware = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIRMWARE>(ZUL_COMMON_XML_ENUM_FIRMWARE);
  firmware->write_attribute_string("source", source);
  firmware->write_attribute_string("filepath", filepath);
  firmware->write_attribute_string("source_if_fail", source_if_fail);
  firmware->write_attribute_string("filepath_if_fail", filepath_if_fail);
  // The result is always the filter followed by its firmware.
  return {mcast_filter.release(), firmware.release()};
}

std::vector<ZUL_COMMON_XML_ELEMENT*> VELMAR_COMMON_EXPANSION::create_aib_ignore_taskel_fwd_data_cnoc_send_action(
    std::vector<uint32_t> ignored_list) {
  VELMAR_CHECK(ignored_list.size(), "ignored_list.size()");
  // The command word is looked up once, on the first call, and reused afterwards.
  static const uint32_t ignore_word = ipc_command_word("AIB", "AIB_IPC_COMMAND", "IGNORE_TSK_FWD_DATA");
  std::vector<std::unique_ptr<ZUL_COMMON_XML_ELEMENT>> result;
  for (uint32_t packed : ignored_list) {
    // One unicast AIB send is made per ignored sector, each carrying the same IPC word.
    auto send = new_cnoc_send(ZUL_COMMON_XML_ENUM_AIB, packed_x(packed), packed_y(packed), ZUL_COMMON_XML_ENUM_UNICAST);
    add_ipc_text(send.get(), ignore_word);
    result.push_back(std::move(send));
  }
  // A single delay follows all the sends. For example, three sectors give four elements: three
  // sends and then the delay.
  result.push_back(new_cnoc_delay(CNOC_SEND_DELAY_CYCLES));
  return hand_over_all<ZUL_COMMON_XML_ELEMENT>(result);
}

void VELMAR_COMMON_EXPANSION::reorder_cnoc_address(std::vector<ADDRESS*>& addresses, bool write_xy) {
  // This is a selection sort over the CNOC key, O(n²) in the number of addresses. It permutes the
  // address values among the given elements rather than reordering the vector.
  VELMAR_CHECK(addresses.size(), "addresses.size()");
  // The address values, taken out in CNOC order: smallest key
  // (cnoc_y << 8 | cnoc_x) first, the earlier entry first on equal keys.
  struct address_values {
    ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS xy;
    ZUL_COMMON_XML_ENUM cnoc;
  };
  const size_t n = addresses.size();
  std::vector<address_values> sorted;
  sorted.reserve(n);
  std::vector<bool> taken(n, false);
  for (size_t k = 0; k < n; ++k) {
    // A key of 0xFFFFFFFF can never be chosen, so an entry with that key makes the following check
    // fail.
    uint32_t smallest = 0xFFFFFFFF;
    size_t smallest_index = n;
    for (size_t i = 0; i < n; ++i) {
      VELMAR_CHECK(addresses[i] != nullptr, "addresses[i] != nullptr");
      const auto& xy = addresses[i]->attribute.xy_address;
      // The key puts cnoc_y above cnoc_x. For example, (cnoc_x 3, cnoc_y 1) gives 0x103, and
      // (cnoc_x 5, cnoc_y 0) gives 5, so the second one comes first.
      const uint32_t key = xy.cnoc_y << 8 | xy.cnoc_x;
      // The strict comparison keeps the earliest untaken entry among equal keys, which makes the
      // sort stable.
      if (!taken[i] && key < smallest) {
        smallest = key;
        smallest_index = i;
      }
    }
    VELMAR_CHECK(smallest_index < n && smallest != 0xFFFFFFFF,
                 "smallest_index < DWORD(addresses.size()) && smallest != DWORD(-1)");
    taken[smallest_index] = true;
    // The values are copied out before any write-back. Writing in place would let later picks read
    // values that had already been overwritten.
    sorted.push_back({addresses[smallest_index]->attribute.xy_address, addresses[smallest_index]->attribute.cnoc});
  }
  VELMAR_CHECK(sorted.size() == n, "small_index == DWORD(addresses.size())");
  // The i-th element receives the i-th smallest values. xy.x and xy.y reach the element only as
  // the "x" and "y" attributes, and only when write_xy is set.
  for (size_t i = 0; i < n; ++i) {
    auto& to = addresses[i]->attribute;
    const address_values& from = sorted[i];
    to.xy_address.cnoc_x = from.xy.cnoc_x;
    to.xy_address.cnoc_y = from.xy.cnoc_y;
    to.xy_address.type = from.xy.type;
    to.xy_address.linear_index = from.xy.linear_index;
    to.cnoc = from.cnoc;
    if (write_xy) {
      addresses[i]->write_attribute_value("x", from.xy.x);
      addresses[i]->write_attribute_value("y", from.xy.y);
    }
  }
}

void VELMAR_COMMON_EXPANSION::set_address(ZUL_COMMON_XML_ELEMENT* element,
                                          ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS& address, uint32_t x, uint32_t y) {
  VELMAR_CHECK(element != nullptr, "element != nullptr");
  element->write_attribute_value("x", x);
  element->write_attribute_value("y", y);
  // The struct is updated along with the attributes, so later readers of xy_address see the same
  // coordinates.
  address.x = x;
  address.y = y;
}

void VELMAR_COMMON_EXPANSION::set_data_source(ZUL_COMMON_XML_ELEMENT* element,
                                              ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA_SOURCE source) {
  VELMAR_CHECK(element != nullptr, "element != nullptr");
  // A source without a pattern (a template that names none) leaves the
  // element's own default: there is no pattern to write.
  if (source.data_pattern == ZUL_COMMON_XML_ENUM__INVALID__) return;
  element->write_attribute_enum("data_pattern", source.data_pattern);
  // Only a FIX pattern carries a start value and an increment. Other patterns write the pattern
  // alone.
  if (source.data_pattern == ZUL_COMMON_XML_ENUM_FIX) {
    element->write_attribute_value("value", source.value);
    element->write_attribute_value("incr", source.incr);
  }
}
