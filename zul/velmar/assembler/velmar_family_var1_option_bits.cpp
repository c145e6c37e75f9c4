// velmar_family_var1_option_bits: two placeholders of a main section that the
// family assembler turns into actions from the design image's options: the
// SEU option bits of the CRAM sectors (CNOC sends, all sectors split into
// priority, normal and blacklisted groups, or one addressed sector) and the
// burn-in test JTAG command. Serves the CNT, ASIC, PR and TEST expansions.
#include <memory>
#include <string>
#include <vector>

#include "velmar/assembler/velmar_child_rebuild.h"
#include "velmar/core/velmar_common.h"
#include "velmar/bitstream/velmar_common_code.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/image/velmar_sof_reader.h"
#include "velmar/description/velmar_xml_elements.h"
#include "zul_options.pb.h"

// Replaces an option-bits placeholder with CNOC send actions appended to new_childs. When x, y,
// cnoc_x and cnoc_y are all empty, every CRAM sector is covered through priority, normal and
// blacklisted groups. Otherwise one action is built for the single addressed sector.
void VELMAR_FAMILY_VAR1::auto_create_option_bits(ZUL_COMMON_XML_ELEMENT* element,
                                                 std::vector<ZUL_COMMON_XML_ELEMENT*>& new_childs) {
  // The unique_ptr deletes the placeholder on every exit, including a failed check. So new_childs
  // only ever receives newly created actions, never the element itself.
  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> placeholder(element);
  auto* option_bits = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_OPTION_BITS*>(element);
  VELMAR_CHECK(option_bits != nullptr, "option_bits != nullptr");
  // The SDM feature has to be resolved already. assemble does this through resolve_sdm_feature,
  // but only when it is given a factory.
  VELMAR_CHECK(m_sdm_feature == ZUL_COMMON_XML_ENUM_LITE || m_sdm_feature == ZUL_COMMON_XML_ENUM_FULL,
               "m_sdm_feature == ZUL_COMMON_XML_ENUM_LITE || m_sdm_feature == ZUL_COMMON_XML_ENUM_FULL");
  const auto& attribute = option_bits->attribute;
  // Only data_absent is passed on as-is. repeat_absent and start_absent decide whether the normal
  // group takes its repeat and interval times from the SOF options rather than from the
  // attributes.
  const bool data_absent = option_bits->is_attribute_empty("data");
  const bool repeat_absent = option_bits->is_attribute_empty("seu_schedule_repeat_time");
  const bool start_absent = option_bits->is_attribute_empty("seu_start_or_interval_time");
  if (option_bits->is_attribute_empty("x") && option_bits->is_attribute_empty("y") &&
      option_bits->is_attribute_empty("cnoc_x") && option_bits->is_attribute_empty("cnoc_y")) {
    // At least one CRAM sector group is required before the groups are split by priority,
    // blacklist and the except addresses.
    const std::vector<std::vector<uint32_t>> groups =
        auto_create_sector_groups(ZUL_COMMON_XML_ENUM_CRAM, false, false, false, false, 1, {}, 2, false);
    VELMAR_CHECK(groups.size() > 0, "groups.size() > 0");
    const PB::OPTIONS* option = get_option_data();
    VELMAR_COMMON_EXPANSION::sector_groups normal;
    VELMAR_COMMON_EXPANSION::sector_groups priority;
    VELMAR_COMMON_EXPANSION::sector_groups blacklisted;
    uint32_t normal_count = 0;
    uint32_t priority_count = 0;
    std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_EXCEPT_ADDRESS*> except = option_bits->except_address;
    // get_option_bits_group fills the three groups and the normal and priority counts.
    // attribute.max_seu_sector_per_group bounds the size of each group.
    VELMAR_COMMON_EXPANSION::get_option_bits_group(groups, except, m_database, attribute.max_seu_sector_per_group,
                                                   option, normal, normal_count, priority, priority_count, blacklisted);
    const uint32_t frequency = get_device_frequency();
    // Empty groups produce no actions. The actions are appended in call order: priority first,
    // then normal, then blacklisted.
    auto send = [&](const VELMAR_COMMON_EXPANSION::sector_groups& set, bool repeat_from_options,
                    bool interval_from_options, uint32_t interval, uint32_t count, bool is_priority,
                    bool is_blacklisted) {
      if (set.empty()) return;
      const std::vector<ZUL_COMMON_XML_ELEMENT*> actions = VELMAR_COMMON_EXPANSION::create_option_bits_cnoc_send_action(
          set, m_database, option, data_absent, attribute.data, repeat_from_options, attribute.seu_schedule_repeat_time,
          interval_from_options, interval, frequency, count, is_priority, is_blacklisted, m_messages);
      new_childs.insert(new_childs.end(), actions.begin(), actions.end());
    };
    // The priority group always takes both times from the options. The normal group does so only
    // for each attribute that is empty. The blacklisted group takes its interval from the options
    // with 0xFFFFFFFF passed as the interval value, and its count is the size of its first entry.
    send(priority, true, true, attribute.seu_start_or_interval_time, priority_count, true, false);
    send(normal, repeat_absent, start_absent, attribute.seu_start_or_interval_time, normal_count, false, false);
    send(blacklisted, repeat_absent, true, 0xFFFFFFFF,
         blacklisted.empty() ? 0 : static_cast<uint32_t>(blacklisted.front().size()), false, true);
  } else {
    VELMAR_CHECK(m_database != nullptr, "m_database != nullptr");
    // check_address_xy reports whether the placeholder is addressed by x/y or by cnoc_x/cnoc_y.
    // get_xy_address_info then fills attribute.xy_address in place, and the action below reads
    // that.
    const bool by_xy = VELMAR_COMMON_ACTION::check_address_xy(option_bits, __FILE__, __LINE__);
    m_database->get_xy_address_info(by_xy, &option_bits->attribute.xy_address, "SECTOR");
    const uint32_t frequency = get_device_frequency();
    // Both times are multiplied by 1000 before being converted to clock cycles at the device
    // frequency. Unicast is chosen when the message attribute is UNICAST.
    ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION* option_bit =
        VELMAR_COMMON_EXPANSION::create_option_bits_cnoc_send_action(
            attribute.xy_address.x, attribute.xy_address.y, attribute.message == ZUL_COMMON_XML_ENUM_UNICAST,
            attribute.data,
            VELMAR_COMMON::calculate_clock_cycle(frequency, attribute.seu_schedule_repeat_time * 1000, 0),
            VELMAR_COMMON::calculate_clock_cycle(frequency, attribute.seu_start_or_interval_time * 1000, 0));
    VELMAR_CHECK(option_bit != nullptr, "option_bit != nullptr");
    new_childs.push_back(option_bit);
  }
}

// Replaces the burn-in placeholder with at most one test JTAG action. The placeholder is deleted
// in every case. When the SOF option is missing or burn-in mode is off, a message is recorded and
// nothing is added.
void VELMAR_FAMILY_VAR1::auto_create_test_burnin(ZUL_COMMON_XML_ELEMENT* element,
                                                 std::vector<ZUL_COMMON_XML_ELEMENT*>& new_childs) {
  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> placeholder(element);
  auto* test_burnin = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_BURNIN*>(element);
  VELMAR_CHECK(test_burnin != nullptr, "test_burnin != nullptr");
  const PB::OPTIONS* option = nullptr;
  // A missing SOF reader leaves option null, so the message below is recorded too and the method
  // skips.
  if (m_zulio_sof_reader == nullptr) {
    record_message(nullptr, 1, 0, "Cannot locate ZULIO SOF Reader to get the option data");
  } else {
    option = m_zulio_sof_reader->get_option_data();
  }
  if (option == nullptr) {
    record_message(nullptr, 1, 0, "Skip TEST_BURNIN because SOF option does not exist");
    return;
  }
  // Once option data exists, a device entry is required. When burn-in mode is on, both arguments
  // are also required.
  VELMAR_CHECK(option->has_device(), "option->has_device()");
  const PB::OPTIONS::DEVICE& device = option->device();
  if (device.has_test_burnin_mode() && device.test_burnin_mode()) {
    VELMAR_CHECK(device.has_test_burnin_argument0() && device.has_test_burnin_argument1(),
                 "device.has_test_burnin_argument0() && device.has_test_burnin_argument1()");
    ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION* action = VELMAR_COMMON_EXPANSION::create_burnin_test_jtag(
        test_burnin, device.test_burnin_argument0(), device.test_burnin_argument1());
    VELMAR_CHECK(action != nullptr, "action != nullptr");
    new_childs.push_back(action);
  } else {
    record_message(nullptr, 1, 0, "Skip TEST_BURNIN because it is not turned on in SOF option");
  }
}
