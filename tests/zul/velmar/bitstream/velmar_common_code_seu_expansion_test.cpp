// The SEU option-bit expansions: the round-robin splitter of sector lists,
// the classifier into regular, priority and blacklisted groups (over the
// bundled bk4 device, whose braskel family allows SEU groups of 2 sectors and
// an LSM SEU time of 450000 cycles), the schedule read from the options, and
// the option-bit CNOC sends with their summary line; last, the marks of the
// bundled bk4 sample's options run through the classifier and the GPO set-up.
#include <google/protobuf/text_format.h>

#include <fstream>
#include <sstream>

#include "action_test_support.h"
#include "devdb_test_support.h"
#include "sofbuild.pb.h"
#include "zul_options.pb.h"

namespace {

using namespace velmar_test;
using Send = ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION;
using ExceptAddress = ZUL_COMMON_XML_FBGEN_ASSEMBLER_EXCEPT_ADDRESS;
using Expansion = VELMAR_COMMON_EXPANSION;
using Groups = VELMAR_COMMON_EXPANSION::sector_groups;
using Words = std::vector<uint32_t>;

constexpr uint32_t pos(uint32_t x, uint32_t y) { return y << 16 | x; }

// a0 .. a(n-1): distinct packed addresses (x = i, y = 1).
Words addresses(uint32_t n) {
  Words out;
  for (uint32_t i = 0; i < n; ++i) out.push_back(pos(i, 1));
  return out;
}
uint32_t a(uint32_t i) { return pos(i, 1); }

// One inner list per address, as the family assembler hands the device's sectors over.
Groups one_per_group(const Words& list) {
  Groups out;
  for (uint32_t w : list) out.push_back({w});
  return out;
}

// SEU settings of the options.
PB::OPTIONS seu_options(bool enable, bool auto_correction, uint32_t min_interval_ms) {
  PB::OPTIONS options;
  auto* sdm = options.mutable_device()->mutable_sdm();
  sdm->set_seu_enable(enable);
  sdm->set_seu_auto_correction_enable(auto_correction);
  sdm->set_seu_min_interval(min_interval_ms);
  return options;
}
// A core sector of the options at grid (x, y), marked as asked.
void add_sector(PB::OPTIONS& options, uint32_t x, uint32_t y, bool priority, bool blacklisted, uint32_t type = 0) {
  auto* sector = options.add_sectors();
  sector->set_type(type);
  sector->set_x0(y);
  sector->set_x1(x);
  if (priority) sector->set_seu_priority(true);
  if (blacklisted) sector->set_blacklisted(true);
}

class SeuExpansionTest : public ActionTest {
 protected:
  template <class T>
  std::vector<T*> keep_all(std::vector<T*> elements) {
    for (T* e : elements) keep(e);
    return elements;
  }
  // The sector and the four IPC data words of an option-bit send.
  struct SendRow {
    uint32_t x, y;
    Words words;
    bool operator==(const SendRow&) const = default;
  };
  static SendRow row_of(Element* e) {
    auto* send = as<Send>(e);
    EXPECT_EQ(send->attribute.type, ZUL_COMMON_XML_ENUM_SECTOR);
    EXPECT_EQ(send->command_header.size(), 1u);
    SendRow row{0, 0, {}};
    if (send->command_header.size() == 1) {
      row.x = send->command_header[0]->attribute.xy_address.x;
      row.y = send->command_header[0]->attribute.xy_address.y;
      EXPECT_EQ(send->command_header[0]->attribute.format, ZUL_COMMON_XML_ENUM_WRINCINT);
    }
    for (const auto* d : send->ipc_data) row.words.push_back(d->value);
    return row;
  }
  // The sends of an expansion (checking the closing CNOC delay of 1024 cycles).
  static std::vector<SendRow> rows_of(const std::vector<Element*>& made) {
    EXPECT_FALSE(made.empty());
    std::vector<SendRow> rows;
    if (made.empty()) return rows;
    auto* delay = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_DELAY_ACTION>(made.back());
    EXPECT_EQ(delay->delay_cycles.size(), 1u);
    if (delay->delay_cycles.size() == 1) {
      EXPECT_EQ(delay->delay_cycles[0]->value, 1024u);
    }
    for (size_t i = 0; i + 1 < made.size(); ++i) rows.push_back(row_of(made[i]));
    return rows;
  }
};

TEST_F(SeuExpansionTest, SplitterDealsRoundRobin) {
  struct Case {
    Words list;
    uint32_t limit;
    Groups groups;
  } cases[] = {
      {addresses(1), 3, {{a(0)}}},
      {addresses(6), 3, {{a(0), a(2), a(4)}, {a(1), a(3), a(5)}}},
      {addresses(10), 4, {{a(0), a(3), a(6), a(9)}, {a(1), a(4), a(7)}, {a(2), a(5), a(8)}}},
      {addresses(4), 1, {{a(0)}, {a(1)}, {a(2)}, {a(3)}}},
      {{}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list.size());
    Groups groups;
    Expansion::get_option_bits_group(c.list, c.limit, groups);
    EXPECT_EQ(groups, c.groups);
    EXPECT_EQ(Expansion::get_total_sector_count(groups), c.list.size());
  }
  Groups groups;
  EXPECT_EQ(internal_error_of([&] { Expansion::get_option_bits_group({}, 3, groups); }), "max_seu_sectors == 0");
  EXPECT_EQ(internal_error_of([&] { Expansion::get_option_bits_group(addresses(2), 0, groups); }), "max_seu_sectors");
  Groups filled = {{a(0)}};
  EXPECT_EQ(internal_error_of([&] { Expansion::get_option_bits_group(addresses(2), 2, filled); }),
            "sectors.size() == 0");
}

TEST_F(SeuExpansionTest, ClassifierSplitsRegularPriorityAndBlacklisted) {
  struct Mark {
    uint32_t index;
    bool priority, blacklisted;
  };
  struct Case {
    const char* name;
    uint32_t count;  // sectors a0 .. a(count-1)
    std::vector<Mark> marks;
    uint32_t max_seu_sectors;
    Groups normal;
    uint32_t normal_limit;
    Groups priority;
    uint32_t priority_limit;
    Groups blacklisted;
  } cases[] = {
      {"no marks, the database's limit", 3, {}, 0, {{a(0), a(2)}, {a(1)}}, 2, {}, 0, {}},
      {"every sector a priority sector",
       3,
       {{0, true, false}, {1, true, false}, {2, true, false}},
       2,
       {},
       0,
       {{a(0), a(2)}, {a(1)}},
       2,
       {}},
      // M = 1: the regular sectors follow the priority one, last first.
      {"limit 1 with one priority sector",
       4,
       {{2, true, false}},
       1,
       {},
       0,
       {{a(2)}, {a(3)}, {a(1)}, {a(0)}},
       1,
       {}},
      {"blacklisted wins over priority",
       3,
       {{1, true, true}},
       2,
       {{a(0), a(2)}},
       2,
       {},
       0,
       {{a(1)}}},
      // M = 4, P = 5: G = 2 groups, 3 priority and 1 regular place each.
      {"priority limit 3, regular 1",
       8,
       {{0, true, false}, {2, true, false}, {4, true, false}, {6, true, false}, {7, true, false}},
       4,
       {{a(1)}, {a(3)}, {a(5)}},
       1,
       {{a(0), a(4), a(7)}, {a(2), a(6)}},
       3,
       {}},
      {"two blacklisted sectors in one group", 4, {{3, false, true}, {0, false, true}}, 2, {{a(1), a(2)}}, 2, {}, 0,
       {{a(3), a(0)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PB::OPTIONS options;
    for (const Mark& m : c.marks) add_sector(options, m.index, 1, m.priority, m.blacklisted);
    std::vector<ExceptAddress*> none;
    Groups normal, priority, blacklisted;
    uint32_t normal_limit = 99, priority_limit = 99;
    Expansion::get_option_bits_group(one_per_group(addresses(c.count)), none, bk4(), c.max_seu_sectors, &options,
                                     normal, normal_limit, priority, priority_limit, blacklisted);
    EXPECT_EQ(normal, c.normal);
    EXPECT_EQ(normal_limit, c.normal_limit);
    EXPECT_EQ(priority, c.priority);
    EXPECT_EQ(priority_limit, c.priority_limit);
    EXPECT_EQ(blacklisted, c.blacklisted);
  }
}

TEST_F(SeuExpansionTest, ClassifierExceptionsAndIgnoredSectors) {
  // The grid sectors (0, 0), (1, 0), (2, 0), (0, 1) of bk4; (1, 0) is excepted
  // by its grid position and (0, 1) by its CNOC address.
  auto* by_xy = bare<ExceptAddress>(ZUL_COMMON_XML_ENUM_EXCEPT_ADDRESS);
  by_xy->write_attribute_value("x", 1);
  by_xy->write_attribute_value("y", 0);
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS probe;
  probe.x = 0;
  probe.y = 1;
  bk4()->get_xy_address_info(true, &probe, "SECTOR");
  auto* by_cnoc = bare<ExceptAddress>(ZUL_COMMON_XML_ENUM_EXCEPT_ADDRESS);
  by_cnoc->write_attribute_value("cnoc_x", probe.cnoc_x);
  by_cnoc->write_attribute_value("cnoc_y", probe.cnoc_y);
  std::vector<ExceptAddress*> except = {by_xy, by_cnoc};

  PB::OPTIONS options;
  add_sector(options, 2, 0, true, false, 1);  // a tile sector: not a core sector
  add_sector(options, 3, 2, true, false);     // no such address in the list
  add_sector(options, 1, 0, true, false);     // excepted already
  Groups normal, priority, blacklisted;
  uint32_t normal_limit = 0, priority_limit = 0;
  Expansion::get_option_bits_group(one_per_group({pos(0, 0), pos(1, 0), pos(2, 0), pos(0, 1)}), except, bk4(), 0,
                                   &options, normal, normal_limit, priority, priority_limit, blacklisted);
  EXPECT_EQ(normal, (Groups{{pos(0, 0), pos(2, 0)}}));
  EXPECT_EQ(normal_limit, 2u);
  EXPECT_TRUE(priority.empty());
  EXPECT_EQ(by_cnoc->attribute.xy_address.x, 0u);  // completed from the database
  EXPECT_EQ(by_cnoc->attribute.xy_address.y, 1u);

  // Refusals.
  auto classify = [&](Groups full, PB::OPTIONS* with, VELMAR_DATABASE* database, std::vector<ExceptAddress*> out) {
    Groups n, p, b;
    uint32_t nl = 0, pl = 0;
    Expansion::get_option_bits_group(std::move(full), out, database, 0, with, n, nl, p, pl, b);
  };
  PB::OPTIONS no_x0;
  no_x0.add_sectors()->set_type(0);
  no_x0.mutable_sectors(0)->set_x1(0);
  EXPECT_EQ(internal_error_of([&] { classify(one_per_group(addresses(2)), &no_x0, bk4(), {}); }),
            "sector.has_type() && sector.has_x0() && sector.has_x1()");
  EXPECT_EQ(internal_error_of([&] { classify({{a(0), a(1)}}, nullptr, bk4(), {}); }), "address.size() == 1");
  EXPECT_EQ(internal_error_of([&] { classify({}, nullptr, bk4(), {}); }), "full_address.size() > 0");
  EXPECT_EQ(internal_error_of([&] { classify(one_per_group(addresses(1)), nullptr, nullptr, {}); }),
            "database != nullptr");
  EXPECT_EQ(internal_error_of([&] { classify({{pos(1, 0)}}, nullptr, bk4(), {by_xy}); }), "total_size");
}

TEST_F(SeuExpansionTest, ScheduleFromTheOptions) {
  struct Case {
    const char* name;
    PB::OPTIONS options;
    uint32_t sectors, clock, max_seu_sectors;
    bool skip_minimum;
    uint32_t flags, repeat_time, interval;
  } cases[] = {
      // G = 3 groups of 450000 cycles.
      {"minimum skipped", seu_options(true, true, 20), 5, 100, 2, true, 1, 1350000, 450000},
      {"the database's limit", seu_options(true, false, 20), 5, 100, 0, true, 0, 1350000, 450000},
      // The minimum of 20 ms at 100 MHz is 2000000 cycles: 666667 per group.
      {"minimum applied", seu_options(true, true, 20), 5, 100, 2, false, 1, 2000001, 666667},
      {"minimum below the schedule", seu_options(true, true, 1), 5, 100, 2, false, 1, 1350000, 450000},
      {"SEU off", seu_options(false, true, 20), 5, 100, 2, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t flags = 77, repeat_time = 77, interval = 77;
    EXPECT_TRUE(Expansion::get_option_data(bk4(), &c.options, c.sectors, flags, repeat_time, interval, c.clock,
                                           c.max_seu_sectors, c.skip_minimum));
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(repeat_time, c.repeat_time);
    EXPECT_EQ(interval, c.interval);
  }

  uint32_t flags = 0, repeat_time = 0, interval = 0;
  // 400 MHz over 20 s is 8e9 cycles: a 32-bit product would wrap to 3705032704.
  const PB::OPTIONS long_minimum = seu_options(true, true, 20000);
  EXPECT_EQ(internal_error_of([&] {
              Expansion::get_option_data(bk4(), &long_minimum, 5, flags, repeat_time, interval, 400, 2, false);
            }),
            "SEU time of 20000 ms at a clock of 400 MHz is 8000000000 clock cycles, more than a packet word holds "
            "(0xFFFFFFFF)");
  // Skipping the minimum skips its product as well.
  EXPECT_TRUE(Expansion::get_option_data(bk4(), &long_minimum, 5, flags, repeat_time, interval, 400, 2, true));

  PB::OPTIONS no_minimum = seu_options(true, true, 0);
  no_minimum.mutable_device()->mutable_sdm()->clear_seu_min_interval();
  EXPECT_EQ(internal_error_of([&] {
              Expansion::get_option_data(bk4(), &no_minimum, 5, flags, repeat_time, interval, 100, 2, false);
            }),
            "option->device().sdm().has_seu_enable() && option->device().sdm().has_seu_auto_correction_enable() && "
            "option->device().sdm().has_seu_min_interval()");
  const PB::OPTIONS ok = seu_options(true, true, 1);
  const std::string no_options =
      "option != nullptr && option->has_device() && option->device().has_sdm() && total_device_sector_count > 0";
  EXPECT_EQ(internal_error_of([&] {
              Expansion::get_option_data(bk4(), nullptr, 5, flags, repeat_time, interval, 100, 2, false);
            }),
            no_options);
  EXPECT_EQ(internal_error_of([&] {
              Expansion::get_option_data(bk4(), &ok, 0, flags, repeat_time, interval, 100, 2, false);
            }),
            no_options);
}

TEST_F(SeuExpansionTest, OptionBitSends) {
  // Groups {a0, a2}, {a1}: with the options (SEU on, 1 ms minimum) at
  // 100 MHz the schedule is 900000 cycles, 450000 per group. The
  // description asks for 10 ms (1000000 cycles) and 2 ms per group (200000).
  const Groups groups = {{a(0), a(2)}, {a(1)}};
  const PB::OPTIONS options = seu_options(true, true, 1);
  struct Case {
    const char* name;
    bool from_options, priority, blacklisted, with_options;
    std::vector<SendRow> rows;
    std::string message;
  } cases[] = {
      {"regular, from the options", true, false, false, true,
       {{0, 1, {0x1002, 1, 900000, 0}}, {2, 1, {0x1002, 1, 900000, 0}}, {1, 1, {0x1002, 1, 900000, 450000}}},
       "Regular SEU info => 3 sector(s), 2 thread(s), 9000 interval time in microsecond(s)"},
      {"regular, from the description", false, false, false, true,
       {{0, 1, {0x1002, 0, 1000000, 0}}, {2, 1, {0x1002, 0, 1000000, 0}}, {1, 1, {0x1002, 0, 1000000, 200000}}},
       "Regular SEU info (hacked from XML) => 3 sector(s), 2 thread(s), 10000 interval time in microsecond(s)"},
      {"no options", true, false, false, false,
       {{0, 1, {0x1002, 0, 1000000, 0}}, {2, 1, {0x1002, 0, 1000000, 0}}, {1, 1, {0x1002, 0, 1000000, 200000}}},
       "Regular SEU info (hacked from XML) => 3 sector(s), 2 thread(s), 10000 interval time in microsecond(s)"},
      {"priority", true, true, false, true,
       {{0, 1, {0x1002, 1, 900000, 0}}, {2, 1, {0x1002, 1, 900000, 0}}, {1, 1, {0x1002, 1, 900000, 450000}}},
       "Priority SEU info => 3 sector(s), 2 thread(s), 9000 interval time in microsecond(s)"},
      {"blacklisted", true, false, true, true,
       {{0, 1, {0x1002, 1, 900000, 0xFFFFFFFF}},
        {2, 1, {0x1002, 1, 900000, 0xFFFFFFFF}},
        {1, 1, {0x1002, 1, 900000, 0xFFFFFFFF}}},
       "Blacklisted SEU info => 3 sector(s), 2 thread(s), 0 interval time in microsecond(s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<VELMAR_MSG> messages;
    auto made = keep_all(Expansion::create_option_bits_cnoc_send_action(
        groups, bk4(), c.with_options ? &options : nullptr, c.from_options, 0, c.from_options, 10, c.from_options, 2,
        100, 2, c.priority, c.blacklisted, &messages));
    EXPECT_EQ(rows_of(made), c.rows);
    for (size_t i = 0; i + 1 < made.size(); ++i) {
      EXPECT_EQ(as<Send>(made[i])->command_header[0]->attribute.message, ZUL_COMMON_XML_ENUM_UNICAST);
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, 0);
    EXPECT_EQ(messages[0].text, c.message);
  }
  // The priority groups skip the options' minimum: with 20 ms it would be 2000000.
  const PB::OPTIONS long_minimum = seu_options(true, true, 20);
  auto priority = keep_all(Expansion::create_option_bits_cnoc_send_action(
      groups, bk4(), &long_minimum, true, 0, true, 10, true, 2, 100, 2, true, false, nullptr));
  EXPECT_EQ(rows_of(priority)[0].words, (Words{0x1002, 1, 900000, 0}));
  auto regular = keep_all(Expansion::create_option_bits_cnoc_send_action(
      groups, bk4(), &long_minimum, true, 0, true, 10, true, 2, 100, 2, false, false, nullptr));
  EXPECT_EQ(rows_of(regular)[2].words, (Words{0x1002, 1, 2000000, 1000000}));

  // Without options a warning says the description's values are used.
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  capture().clear();
  keep_all(Expansion::create_option_bits_cnoc_send_action(groups, bk4(), nullptr, true, 0, true, 10, true, 2, 100, 2,
                                                         false, false, nullptr));
  EXPECT_EQ(capture().texts(1), (std::vector<std::string>{
                                    "Either Input File element is not specified or SOF is not found, Option Data is "
                                    "not interpreted in create_option_bits_cnoc_send_action()"}));
  VELMAR_SETTING_MGR::set_standalone_exe(false);

  // The one-sector send, multicast.
  std::unique_ptr<Element> one(Expansion::create_option_bits_cnoc_send_action(3, 2, false, 5, 6, 7));
  EXPECT_EQ(row_of(one.get()), (SendRow{3, 2, {0x1002, 5, 6, 7}}));
  EXPECT_EQ(as<Send>(one.get())->command_header[0]->attribute.message, ZUL_COMMON_XML_ENUM_MULTICAST);

  // The blacklisted call as the assembler makes it: a group interval of
  // 0xFFFFFFFF ms, which no send uses, is not converted into cycles.
  auto blacklisted = keep_all(Expansion::create_option_bits_cnoc_send_action(
      {{a(1)}}, bk4(), &options, true, 0, true, 10, true, 0xFFFFFFFF, 250, 1, false, true, nullptr));
  EXPECT_EQ(rows_of(blacklisted)[0].words, (Words{0x1002, 1, 450000, 0xFFFFFFFF}));

  // Refusals: the description's 20 s at 400 MHz, an empty list, and groups
  // that do not make the options' schedule.
  EXPECT_EQ(internal_error_of([&] {
              Expansion::create_option_bits_cnoc_send_action(groups, bk4(), nullptr, false, 0, false, 20000, false, 2,
                                                             400, 2, false, false, nullptr);
            }),
            "SEU time of 20000 ms at a clock of 400 MHz is 8000000000 clock cycles, more than a packet word holds "
            "(0xFFFFFFFF)");
  EXPECT_EQ(internal_error_of([&] {
              Expansion::create_option_bits_cnoc_send_action({}, bk4(), nullptr, false, 0, false, 1, false, 1, 100, 2,
                                                             false, false, nullptr);
            }),
            "address.size() > 0");
  // The description's groups start 5 s (1250000000 cycles at 250 MHz) apart:
  // the fourth would start at 3750000000, the fifth past the packet word.
  const Groups five = {{a(0)}, {a(1)}, {a(2)}, {a(3)}, {a(4)}};
  auto four_fit = keep_all(Expansion::create_option_bits_cnoc_send_action(
      Groups(five.begin(), five.begin() + 4), bk4(), nullptr, false, 0, false, 10, false, 5000, 250, 1, false, false,
      nullptr));
  EXPECT_EQ(rows_of(four_fit)[3].words, (Words{0x1002, 0, 2500000, 3750000000u}));
  EXPECT_EQ(internal_error_of([&] {
              Expansion::create_option_bits_cnoc_send_action(five, bk4(), nullptr, false, 0, false, 10, false, 5000,
                                                             250, 1, false, false, nullptr);
            }),
            "SEU start offset 5000000000 of sector (4, 1) is more than a packet word holds (0xFFFFFFFF): the design "
            "is too large for the SEU schedule (5 groups of at most 1 sector(s), 1250000000 clock cycles apart at "
            "250 MHz; only the first 4 groups fit)");
  EXPECT_EQ(internal_error_of([&] {
              Expansion::create_option_bits_cnoc_send_action({{a(0)}, {a(1)}, {a(2)}}, bk4(), &options, true, 0, true,
                                                             10, true, 2, 100, 2, false, false, nullptr);
            }),
            "final_seu_schedule == option_seu_schedule_repeat_time");
}

TEST_F(SeuExpansionTest, BundledSampleMarksItsSectors) {
  std::ifstream file(bundled_root() + "/samples/bk4.sofdesc");
  std::stringstream text;
  text << file.rdbuf();
  SOFBUILD::IMAGE description;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text.str(), &description));
  const PB::OPTIONS* options = nullptr;
  for (const auto& v : description.vsection()) {
    if (v.has_options()) options = &v.options();
  }
  ASSERT_NE(options, nullptr);

  // Its four core sectors: (1, 0) goes first, (1, 1) is left out of the
  // schedule, the other two share the regular groups' one place.
  std::vector<ExceptAddress*> none;
  Groups normal, priority, blacklisted;
  uint32_t normal_limit = 0, priority_limit = 0;
  Expansion::get_option_bits_group(one_per_group({pos(0, 0), pos(0, 1), pos(1, 0), pos(1, 1)}), none, bk4(), 0,
                                   options, normal, normal_limit, priority, priority_limit, blacklisted);
  EXPECT_EQ(normal, (Groups{{pos(0, 0)}, {pos(0, 1)}}));
  EXPECT_EQ(normal_limit, 1u);
  EXPECT_EQ(priority, (Groups{{pos(1, 0)}}));
  EXPECT_EQ(priority_limit, 1u);
  EXPECT_EQ(blacklisted, (Groups{{pos(1, 1)}}));

  // Outs 0 and 2 of sector (0, 0) switch after user mode at cycle 100.
  auto gpos = Expansion::get_gpo_setup(options, 0);
  ASSERT_EQ(gpos.size(), 1u);
  auto made = keep_all(Expansion::create_gpo_cnoc_send_action({gpos[0].get()}));
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(row_of(made[0]), (SendRow{0, 0, {0x1028, 1, 100, 0, 5}}));
}

}  // namespace
