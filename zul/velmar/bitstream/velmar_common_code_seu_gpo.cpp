// velmar_common_code_seu_gpo: the option-bit expansions of
// VELMAR_COMMON_EXPANSION. The SEU schedule groups the design's sectors and
// spreads their option-bit CNOC sends over the scrubbing interval; the GPO
// set-up reads the sector managers' general-purpose outputs from the
// design's options and sends their transitions.
#include "velmar/bitstream/velmar_common_code.h"

#include <algorithm>
#include <memory>

#include "velmar/bitstream/velmar_common_code_detail.h"
#include "velmar/core/velmar_common.h"
#include "wux_gen.h"
#include "zul_common.h"
#include "zul_options.pb.h"
#include "velmar/core/velmar_unit.h"

using namespace velmar::code_detail;

// ---------------------------------------------------------------------------
// Option-bit (SEU schedule) and GPO expansions.

namespace {

using EXCEPT_ADDRESS = ZUL_COMMON_XML_FBGEN_ASSEMBLER_EXCEPT_ADDRESS;

// Integer division rounded up. For example, (10, 4) gives 3. b must not be zero.
uint32_t ceil_div(uint32_t a, uint32_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Clock cycles in `milliseconds` at `clock_mhz`. The product is formed in 64
// bits: a 32-bit product wraps at 400 MHz and 20 s into a wrong schedule, so
// a count above the 32-bit packet word is refused.
uint32_t clock_cycles_of(uint32_t clock_mhz, uint32_t milliseconds) {
  // For example, 100 MHz and 10 ms give 100·10·1000 = 1,000,000 cycles.
  const uint64_t cycles = uint64_t{clock_mhz} * milliseconds * 1000;
  VELMAR_CHECK_F(cycles <= 0xFFFFFFFFu,
                 "SEU time of %u ms at a clock of %u MHz is %llu clock cycles, more than a packet word holds "
                 "(0xFFFFFFFF)",
                 milliseconds, clock_mhz, static_cast<unsigned long long>(cycles));
  return static_cast<uint32_t>(cycles);
}
// `groups` times `cycles`, refused above a packet word like the product above.
uint32_t schedule_cycles_of(uint32_t groups, uint32_t cycles) {
  const uint64_t total = uint64_t{groups} * cycles;
  VELMAR_CHECK_F(total <= 0xFFFFFFFFu,
                 "SEU schedule of %u group(s) of %u clock cycles is %llu cycles, more than a packet word holds "
                 "(0xFFFFFFFF)",
                 groups, cycles, static_cast<unsigned long long>(total));
  return static_cast<uint32_t>(total);
}

// Moves the first address at grid (x, y) from `from` to the end of `to`;
// nothing when there is none.
void move_first_address(std::vector<uint32_t>& from, std::vector<uint32_t>& to, uint32_t x, uint32_t y) {
  // Only the first match moves, so a second address at the same grid point stays in from.
  auto i = std::find_if(from.begin(), from.end(),
                        [&](uint32_t packed) { return packed_x(packed) == x && packed_y(packed) == y; });
  if (i == from.end()) return;
  to.push_back(*i);
  from.erase(i);
}

// The usage of an output that the GPO set-up drives: compared exactly.
bool is_postuser_out(const PB::OPTIONS_GPIO& out) {
  // The has_ checks come first, so an unset enabled or usage field means the output is not driven.
  return out.has_enabled() && out.enabled() && out.has_usage() && out.usage() == "postuser";
}

// The largest number of outputs a sector manager has.
constexpr int MAX_GPO_OUTS = 20;

}  // namespace

// Deals the list round-robin into ceil(n/max) groups. With 10 sectors and max 4 there are 3
// groups: {0,3,6,9}, {1,4,7} and {2,5,8}. An empty list requires max 0 and leaves sectors empty.
void VELMAR_COMMON_EXPANSION::get_option_bits_group(std::vector<uint32_t> list, uint32_t max_seu_sectors,
                                                    sector_groups& sectors) {
  VELMAR_CHECK(sectors.size() == 0, "sectors.size() == 0");
  if (list.empty()) {
    VELMAR_CHECK(max_seu_sectors == 0, "max_seu_sectors == 0");
    return;
  }
  VELMAR_CHECK(max_seu_sectors, "max_seu_sectors");
  const uint32_t total_group = ceil_div(static_cast<uint32_t>(list.size()), max_seu_sectors);
  VELMAR_CHECK(total_group > 0, "total_group > 0");
  sectors.resize(total_group);
  VELMAR_CHECK(sectors.size() == total_group, "sectors.size() == total_group");
  for (size_t index = 0; index < list.size(); ++index) {
    std::vector<uint32_t>& group = sectors.at(index % total_group);
    group.push_back(list[index]);
    // Dealing round-robin into ceil(n/max) groups puts at most max in any group, so this check
    // holds for every group.
    VELMAR_CHECK(group.size() <= max_seu_sectors,
                 "DWORD(sectors.at(index % total_group).size()) <= max_seu_sectors");
  }
}

// Flattens the device sectors and drops the except addresses. It then splits the rest into
// regular, priority and blacklisted lists, sets how many of each kind one group holds, and deals
// each list into groups.
void VELMAR_COMMON_EXPANSION::get_option_bits_group(sector_groups full_address,
                                                    std::vector<EXCEPT_ADDRESS*>& except_addresses,
                                                    VELMAR_DATABASE* database, uint32_t max_seu_sectors,
                                                    const PB::OPTIONS* option, sector_groups& normal_sectors,
                                                    uint32_t& max_seu_normal_sectors, sector_groups& priority_sectors,
                                                    uint32_t& max_seu_priority_sectors,
                                                    sector_groups& blacklisted_sectors) {
  VELMAR_CHECK(database != nullptr, "database != nullptr");
  VELMAR_CHECK(full_address.size() > 0, "full_address.size() > 0");
  VELMAR_CHECK(normal_sectors.size() == 0, "normal_sectors.size() == 0");
  VELMAR_CHECK(priority_sectors.size() == 0, "priority_sectors.size() == 0");
  VELMAR_CHECK(blacklisted_sectors.size() == 0, "blacklisted_sectors.size() == 0");

  std::vector<uint32_t> linear_address;
  for (const std::vector<uint32_t>& address : full_address) {
    // Each input group must hold exactly one address, so the flattening keeps one per group.
    VELMAR_CHECK(address.size() == 1, "address.size() == 1");
    linear_address.push_back(address[0]);
  }
  VELMAR_CHECK(linear_address.size() > 0, "linear_address.size() > 0");

  for (EXCEPT_ADDRESS* except : except_addresses) {
    VELMAR_CHECK(except != nullptr, "except_address != nullptr");
    // database->get_xy_address_info is called with by_xy and xy. The x and y then read back from
    // xy are what get matched against the list.
    const bool by_xy = VELMAR_COMMON_ACTION::check_address_xy(except, __FILE__, __LINE__);
    auto& xy = except->attribute.xy_address;
    database->get_xy_address_info(by_xy, &xy, "SECTOR");
    auto i = std::find_if(linear_address.begin(), linear_address.end(),
                          [&](uint32_t packed) { return packed_x(packed) == xy.x && packed_y(packed) == xy.y; });
    // Only the first matching address is removed. An except address with no match is ignored.
    if (i != linear_address.end()) linear_address.erase(i);
  }

  // A max_seu_sectors of 0 means the database's limit is used.
  if (max_seu_sectors == 0) max_seu_sectors = database->get_max_seu_sectors();
  VELMAR_CHECK(max_seu_sectors, "max_seu_sectors");
  const uint32_t total_size = static_cast<uint32_t>(linear_address.size());
  // Counted after the exceptions, so the check fails when every sector was excepted.
  VELMAR_CHECK(total_size, "total_size");

  std::vector<uint32_t> priority_linear_address;
  std::vector<uint32_t> blacklisted_linear_address;
  if (option != nullptr) {
    for (const PB::OPTIONS_SECTOR& sector : option->sectors()) {
      VELMAR_CHECK(sector.has_type() && sector.has_x0() && sector.has_x1(),
                   "sector.has_type() && sector.has_x0() && sector.has_x1()");
      // Only sectors with type 0 can be blacklisted or given priority.
      if (sector.type() != 0) continue;
      // x1 is the grid x, x0 the grid y. Blacklisting wins over priority.
      if (sector.has_blacklisted() && sector.blacklisted()) {
        move_first_address(linear_address, blacklisted_linear_address, sector.x1(), sector.x0());
      } else if (sector.has_seu_priority() && sector.seu_priority()) {
        move_first_address(linear_address, priority_linear_address, sector.x1(), sector.x0());
      }
    }
  }
  // The moves only relocate addresses, so the three sizes still add up to the total.
  VELMAR_CHECK(
      linear_address.size() + priority_linear_address.size() + blacklisted_linear_address.size() == total_size,
      "DWORD(linear_address.size() + priority_linear_address.size() + blacklisted_linear_address.size()) == "
      "total_size");

  max_seu_normal_sectors = max_seu_sectors;
  max_seu_priority_sectors = 0;
  const uint32_t priority_count = static_cast<uint32_t>(priority_linear_address.size());
  if (priority_count > 0) {
    // With only priority sectors, or groups of one sector, no place is left for a regular sector
    // in a group.
    if (priority_count == total_size || max_seu_sectors == 1) {
      // Every group is a priority group: the regular sectors join the
      // priority list, taken from the back (so in reverse order).
      max_seu_normal_sectors = 0;
      max_seu_priority_sectors = max_seu_sectors;
      while (!linear_address.empty()) {
        priority_linear_address.push_back(linear_address.back());
        linear_address.pop_back();
      }
    } else {
      // Each group keeps at least one place for a regular sector.
      const uint32_t groups = ceil_div(priority_count, max_seu_sectors - 1);
      max_seu_priority_sectors = ceil_div(priority_count, groups);
      VELMAR_CHECK(max_seu_priority_sectors < max_seu_sectors, "max_seu_priority_sectors < max_seu_sectors");
      max_seu_normal_sectors = max_seu_sectors - max_seu_priority_sectors;
    }
  }
  get_option_bits_group(linear_address, max_seu_normal_sectors, normal_sectors);
  get_option_bits_group(priority_linear_address, max_seu_priority_sectors, priority_sectors);
  // Passing the list's own size puts all blacklisted sectors in one group. When the list is empty
  // this passes 0, which the empty case requires.
  get_option_bits_group(blacklisted_linear_address, static_cast<uint32_t>(blacklisted_linear_address.size()),
                        blacklisted_sectors);
}

uint32_t VELMAR_COMMON_EXPANSION::get_total_sector_count(const sector_groups& groups) {
  uint32_t total = 0;
  for (const std::vector<uint32_t>& group : groups) total += static_cast<uint32_t>(group.size());
  return total;
}

// Derives the SEU flags, repeat time and group interval in clock cycles from the SDM options. All
// three are zero when SEU is off. Every path that passes the checks returns true.
bool VELMAR_COMMON_EXPANSION::get_option_data(VELMAR_DATABASE* database, const PB::OPTIONS* option,
                                              uint32_t total_device_sector_count, uint32_t& flags,
                                              uint32_t& repeat_time, uint32_t& group_interval, uint32_t clock_mhz,
                                              uint32_t max_seu_sectors, bool skip_minimum) {
  VELMAR_CHECK(database != nullptr, "database != nullptr");
  VELMAR_CHECK(option != nullptr && option->has_device() && option->device().has_sdm() && total_device_sector_count > 0,
               "option != nullptr && option->has_device() && option->device().has_sdm() && "
               "total_device_sector_count > 0");
  const PB::OPTIONS_SDM& sdm = option->device().sdm();
  VELMAR_CHECK(sdm.has_seu_enable() && sdm.has_seu_auto_correction_enable() && sdm.has_seu_min_interval(),
               "option->device().sdm().has_seu_enable() && option->device().sdm().has_seu_auto_correction_enable() "
               "&& option->device().sdm().has_seu_min_interval()");
  const uint32_t lsm_seu_time = database->get_lsm_seu_time();
  flags = 0;
  repeat_time = 0;
  group_interval = 0;
  if (!sdm.seu_enable()) return true;

  flags = sdm.seu_auto_correction_enable() ? 1 : 0;
  if (max_seu_sectors == 0) max_seu_sectors = database->get_max_seu_sectors();
  VELMAR_CHECK(max_seu_sectors, "max_seu_sectors");
  // Example: 100 sectors with max 8 give 13 groups. With an lsm time of 1000 cycles, the repeat
  // time is 13,000. Raised to a minimum of 1,000,000 cycles, the interval becomes
  // ceil(1,000,000/13) = 76,924 and the repeat time 13·76,924 = 1,000,012.
  const uint32_t groups = ceil_div(total_device_sector_count, max_seu_sectors);
  repeat_time = schedule_cycles_of(groups, lsm_seu_time);
  if (!skip_minimum) {
    const uint32_t minimum = clock_cycles_of(clock_mhz, sdm.seu_min_interval());
    if (repeat_time < minimum) repeat_time = minimum;
  }
  group_interval = ceil_div(repeat_time, groups);
  // The repeat time is recomputed so that it is an exact multiple of the interval. It never falls
  // below the value before rounding.
  repeat_time = schedule_cycles_of(groups, group_interval);
  // This holds because the repeat time is at least groups times lsm_seu_time before it is divided.
  VELMAR_CHECK(group_interval >= lsm_seu_time, "seu_start_time_interval >= lsm_seu_time");
  return true;
}

// Builds one option-bit send per sector in the given groups, then a CNOC delay. Flags, repeat time
// and offsets come from the options or from the arguments, as chosen by the three *_from_options
// flags. Option values are used only when option is given.
std::vector<ZUL_COMMON_XML_ELEMENT*> VELMAR_COMMON_EXPANSION::create_option_bits_cnoc_send_action(
    sector_groups address, VELMAR_DATABASE* database, const PB::OPTIONS* option, bool flags_from_options,
    uint32_t flags, bool repeat_from_options, uint32_t repeat_time_ms, bool interval_from_options,
    uint32_t group_interval_ms, uint32_t clock_mhz, uint32_t max_seu_sectors, bool priority, bool blacklisted,
    std::vector<VELMAR_MSG>* messages) {
  VELMAR_CHECK(address.size() > 0, "address.size() > 0");
  const uint32_t total = get_total_sector_count(address);

  bool use_options = false;
  uint32_t option_flags = 0, option_repeat_time = 0, option_interval = 0;
  if (option == nullptr) {
    print_expansion_warning(
        "Either Input File element is not specified or SOF is not found, Option Data is not interpreted in "
        "create_option_bits_cnoc_send_action()");
  } else {
    // The priority groups run ahead of the schedule: no minimum for them.
    use_options = get_option_data(database, option, total, option_flags, option_repeat_time, option_interval,
                                  clock_mhz, max_seu_sectors, priority);
  }
  // The argument times are converted even when option values are used. This means they are
  // range-checked in every case.
  const uint32_t description_repeat_time = clock_cycles_of(clock_mhz, repeat_time_ms);
  // The blacklisted call takes no interval (its callers pass 0xFFFFFFFF ms).
  const uint32_t description_interval = blacklisted ? 0 : clock_cycles_of(clock_mhz, group_interval_ms);
  const uint32_t repeat_time = use_options && repeat_from_options ? option_repeat_time : description_repeat_time;
  const uint32_t chosen_flags = use_options && flags_from_options ? option_flags : flags;
  const bool offsets_from_options = use_options && interval_from_options;

  std::vector<std::unique_ptr<ZUL_COMMON_XML_ELEMENT>> result;
  // 64 bits: the offsets pass the last group before they are compared. A
  // start offset counts clock cycles in one 32-bit packet word, so a fixed
  // interval between groups (the description's) limits the number of groups
  // a schedule can hold; the options' interval divides a repeat time that
  // already fits, so their offsets always do.
  uint64_t option_offset = 0, description_offset = 0;
  for (const std::vector<uint32_t>& group : address) {
    for (uint32_t packed : group) {
      // Blacklisted sectors all get start offset 0xFFFFFFFF. All other sectors of one group share
      // that group's offset.
      const uint64_t offset = blacklisted ? 0xFFFFFFFFu : offsets_from_options ? option_offset : description_offset;
      const uint32_t interval = offsets_from_options ? option_interval : description_interval;
      // The group limit in the message is floor(0xFFFFFFFF/interval)+1. For an interval of
      // 1,000,000 this is 4295. The max with 1 avoids dividing by zero.
      VELMAR_CHECK_F(offset <= 0xFFFFFFFFu,
                     "SEU start offset %llu of sector (%u, %u) is more than a packet word holds (0xFFFFFFFF): the "
                     "design is too large for the SEU schedule (%zu groups of at most %u sector(s), %u clock cycles "
                     "apart at %u MHz; only the first %llu groups fit)",
                     static_cast<unsigned long long>(offset), packed_x(packed), packed_y(packed), address.size(),
                     max_seu_sectors, interval, clock_mhz,
                     static_cast<unsigned long long>(0xFFFFFFFFu / std::max<uint32_t>(interval, 1) + 1));
      std::unique_ptr<ZUL_COMMON_XML_ELEMENT> option_bit(create_option_bits_cnoc_send_action(
          packed_x(packed), packed_y(packed), true, chosen_flags, repeat_time, static_cast<uint32_t>(offset)));
      VELMAR_CHECK(option_bit != nullptr, "option_bit != nullptr");
      result.push_back(std::move(option_bit));
    }
    // Offsets advance once per group, not once per sector.
    option_offset += option_interval;
    description_offset += description_interval;
  }

  uint32_t schedule = description_repeat_time;
  // The label marks a schedule built from argument values. It is cleared for blacklisted sectors
  // and when the offsets come from the options.
  std::string label = "(hacked from XML) ";
  if (blacklisted) {
    schedule = 0;
    label.clear();
  } else if (offsets_from_options) {
    // After the last group, option_offset is the number of groups in address times
    // option_interval. This matches the repeat time only when address has as many groups as
    // get_option_data derived from total and max_seu_sectors.
    VELMAR_CHECK(option_offset == option_repeat_time, "final_seu_schedule == option_seu_schedule_repeat_time");
    schedule = option_repeat_time;
    label.clear();
  }
  // The reported time is the schedule converted to microseconds at clock_mhz. It is zero for
  // blacklisted sectors.
  record_message(messages, 0, 0, "%s SEU info %s=> %d sector(s), %d thread(s), %d interval time in microsecond(s)",
                 priority ? "Priority" : blacklisted ? "Blacklisted" : "Regular", label.c_str(),
                 static_cast<int>(total), static_cast<int>(max_seu_sectors),
                 static_cast<int>(VELMAR_COMMON::calculate_microseconds(clock_mhz, schedule, 1)));

  result.push_back(new_cnoc_delay(CNOC_SEND_DELAY_CYCLES));
  return hand_over_all<ZUL_COMMON_XML_ELEMENT>(result);
}

// Builds one SECTOR CNOC send carrying the OPTION_BITS command, the flags, the repeat time and the
// start offset, in that order. The caller owns the returned pointer.
ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION* VELMAR_COMMON_EXPANSION::create_option_bits_cnoc_send_action(
    uint32_t x, uint32_t y, bool unicast, uint32_t flags, uint32_t repeat_time, uint32_t start_offset) {
  // The command word is looked up on the first call only.
  static const uint32_t command = ipc_command_word("LSM", "LSM_IPC_COMMAND", "OPTION_BITS");
  auto send = new_cnoc_send(ZUL_COMMON_XML_ENUM_SECTOR, x, y,
                            unicast ? ZUL_COMMON_XML_ENUM_UNICAST : ZUL_COMMON_XML_ENUM_MULTICAST);
  add_ipc_text(send.get(), command);
  add_ipc_text(send.get(), flags);
  add_ipc_value(send.get(), repeat_time);
  add_ipc_value(send.get(), start_offset);
  return send.release();
}

// Returns one GPO entry for each type-0 sector whose LSM has at least one enabled "postuser"
// output. As with the option bits, x comes from x1 and y from x0. Each entry has a single
// transition at the timingseq cycle, and every postuser bit is set to state 0.
std::vector<velmar::tracked_ptr<VELMAR_SECTOR_GPO>> VELMAR_COMMON_EXPANSION::get_gpo_setup(const PB::OPTIONS* option,
                                                                                          uint32_t /*unused*/) {
  VELMAR_CHECK(option != nullptr, "option != nullptr");
  std::vector<velmar::tracked_ptr<VELMAR_SECTOR_GPO>> result;
  for (const PB::OPTIONS_SECTOR& sector : option->sectors()) {
    VELMAR_CHECK(sector.has_type() && sector.has_x0() && sector.has_x1(),
                 "sector.has_type() && sector.has_x0() && sector.has_x1()");
    // A sector with no LSM or no outputs produces no entry.
    if (sector.type() != 0 || !sector.has_lsm() || sector.lsm().outs_size() == 0) continue;
    VELMAR_CHECK(sector.lsm().outs_size() <= MAX_GPO_OUTS, "sector.lsm().outs_size() <= 20");
    const auto& outs = sector.lsm().outs();
    if (std::none_of(outs.begin(), outs.end(), is_postuser_out)) continue;

    auto gpo = velmar::make_tracked<VELMAR_SECTOR_GPO>();
    gpo->x = sector.x1();
    gpo->y = sector.x0();
    for (int bit_index = 0; bit_index < outs.size(); ++bit_index) {
      const PB::OPTIONS_GPIO& out = outs.Get(bit_index);
      if (!is_postuser_out(out)) continue;
      VELMAR_CHECK(bit_index < MAX_GPO_OUTS, "bit_index < 20");
      VELMAR_CHECK(out.has_timingseq() && out.timingseq() != "", "out.has_timingseq() && out.timingseq() != \"\"");
      const std::string timingseq = gen_remove_leading_and_trailing_white_spaces(out.timingseq());
      VELMAR_CHECK(!timingseq.empty(), "!timingseq.empty()");
      bool ok = false;
      // timingseq is trimmed and parsed as a number. All postuser outputs of one sector must name
      // the same cycle.
      const uint32_t cycle = ZUL_COMMON::convert_string_to_dword(timingseq, true, ok);
      VELMAR_CHECK_F(ok, "GPO out %d of sector (%u, %u): timingseq \"%s\" is not a number", bit_index, gpo->x,
                     gpo->y, timingseq.c_str());
      auto state = velmar::make_tracked<VELMAR_GPO_BIT_STATE>();
      state->bit_index = static_cast<uint32_t>(bit_index);
      state->state = 0;
      // The first postuser output creates the transition. Each later one must match its cycle and
      // only adds a bit state.
      if (gpo->transitions.empty()) {
        auto timestamp = velmar::make_tracked<VELMAR_GPO_TIMESTAMP>();
        timestamp->cycle = cycle;
        gpo->transitions.push_back(std::move(timestamp));
      } else {
        VELMAR_CHECK(gpo->transitions.front()->cycle == cycle, "Only 1 transition is supported in LSM GPO");
      }
      gpo->transitions.front()->bit_states.push_back(std::move(state));
    }
    VELMAR_CHECK(gpo->transitions.size() == 1, "gpo->transitions.size() == 1");
    for (size_t i = 1; i < gpo->transitions.size(); ++i) {
      VELMAR_CHECK(gpo->transitions.at(i - 1)->cycle < gpo->transitions.at(i)->cycle,
                   "temp < gpo->transitions.at(i)->cycle");
    }
    result.push_back(std::move(gpo));
  }
  return result;
}

// Sends one unicast GPO_SETUP_UNFREEZE command to each sector, then a CNOC delay and an interrupt
// wait. Each send carries the transition count and, for each transition, the cycle delta, the
// state mask and the pin mask.
std::vector<ZUL_COMMON_XML_ELEMENT*> VELMAR_COMMON_EXPANSION::create_gpo_cnoc_send_action(
    std::vector<VELMAR_SECTOR_GPO*> gpos) {
  VELMAR_CHECK(gpos.size(), "gpos.size()");
  static const uint32_t command = ipc_command_word("LSM", "LSM_IPC_COMMAND", "GPO_SETUP_UNFREEZE");
  std::vector<std::unique_ptr<ZUL_COMMON_XML_ELEMENT>> result;
  for (const VELMAR_SECTOR_GPO* gpo : gpos) {
    VELMAR_CHECK(gpo != nullptr, "gpo != nullptr");
    auto send = new_cnoc_send(ZUL_COMMON_XML_ENUM_SECTOR, gpo->x, gpo->y, ZUL_COMMON_XML_ENUM_UNICAST);
    add_ipc_text(send.get(), command);
    add_ipc_value(send.get(), static_cast<uint32_t>(gpo->transitions.size()));
    uint32_t previous = 0;
    for (const auto& transition : gpo->transitions) {
      uint32_t state = 0, pin = 0;
      for (const auto& s : transition->bit_states) {
        // Each bit index must be below 32 and appear only once within a transition.
        VELMAR_CHECK(s->bit_index < 32 && ((pin & (1u << s->bit_index)) == 0),
                     "s->bit_index < 32 && ((pin & (1 << s->bit_index)) == 0)");
        pin |= 1u << s->bit_index;
        if (s->state != 0) state |= 1u << s->bit_index;
      }
      // Cycles are sent relative to the previous transition, and the first one relative to 0. For
      // example, a transition at 500 with bits 2 and 5 set to 0 sends 500, 0 and 0x24.
      add_ipc_value(send.get(), transition->cycle - previous);
      add_ipc_value(send.get(), state);
      add_ipc_value(send.get(), pin);
      previous = transition->cycle;
    }
    result.push_back(std::move(send));
  }
  result.push_back(new_cnoc_delay(CNOC_SEND_DELAY_CYCLES));
  result.push_back(new_interrupt_wait(CNOC_SEND_INTERRUPT_WAIT));
  return hand_over_all<ZUL_COMMON_XML_ELEMENT>(result);
}
