// The general-purpose-output set-up of the sector managers: the records read
// from the options' "postuser" outputs (tracked, owned by the caller) and the
// GPO CNOC sends made from records.
#include "action_test_support.h"
#include "zul_options.pb.h"

namespace {

using namespace velmar_test;
using Send = ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION;
using Expansion = VELMAR_COMMON_EXPANSION;
using Words = std::vector<uint32_t>;

// One manager output as gpo_options writes it; an empty timingseq leaves the field unset instead
// of set to "", which is how SetupRefusals reaches the has_timingseq check.
struct Out {
  bool enabled;
  std::string usage;
  std::string timingseq;
};

// Options with one core sector at grid (x, y) whose manager has the outs.
PB::OPTIONS gpo_options(uint32_t x, uint32_t y, const std::vector<Out>& outs, uint32_t type = 0) {
  PB::OPTIONS options;
  auto* sector = options.add_sectors();
  // Type 0 is the core sector that get_gpo_setup reads; SetupFromPostuserOuts passes 1 to show
  // that a tile sector gives no record.
  sector->set_type(type);
  // The grid y goes into x0 and x goes into x1: gpo_options(2, 1, ...) comes back as a record with
  // x == 2 and y == 1.
  sector->set_x0(y);
  sector->set_x1(x);
  auto* lsm = sector->mutable_lsm();
  for (const Out& o : outs) {
    auto* out = lsm->add_outs();
    out->set_enabled(o.enabled);
    out->set_usage(o.usage);
    if (!o.timingseq.empty()) out->set_timingseq(o.timingseq);
  }
  return options;
}

// A record built by hand: transitions of (cycle, [(bit, state)]).
velmar::tracked_ptr<VELMAR_SECTOR_GPO> record(
    uint32_t x, uint32_t y, const std::vector<std::pair<uint32_t, std::vector<std::pair<uint32_t, uint8_t>>>>& steps) {
  // Each part is made with make_tracked, so with memory tracking on, a hand-built record counts
  // one sector, one per transition and one per bit state, like the records from get_gpo_setup.
  auto gpo = velmar::make_tracked<VELMAR_SECTOR_GPO>();
  gpo->x = x;
  gpo->y = y;
  // Each (cycle, states) step becomes one transition, and its bit states are kept in the order
  // given; the sends take their masks from that order.
  for (const auto& [cycle, states] : steps) {
    auto t = velmar::make_tracked<VELMAR_GPO_TIMESTAMP>();
    t->cycle = cycle;
    for (const auto& [bit, state] : states) {
      auto s = velmar::make_tracked<VELMAR_GPO_BIT_STATE>();
      s->bit_index = bit;
      s->state = state;
      t->bit_states.push_back(std::move(s));
    }
    gpo->transitions.push_back(std::move(t));
  }
  return gpo;
}

class GpoTest : public ActionTest {
 protected:
  // Passes each made element to the fixture's keep and returns the list unchanged, so a test can
  // index into it.
  template <class T>
  std::vector<T*> keep_all(std::vector<T*> elements) {
    for (T* e : elements) keep(e);
    return elements;
  }
  // The IPC data words of a send (checking its sector and header).
  static Words words_of(Element* e, uint32_t x, uint32_t y) {
    auto* send = as<Send>(e);
    EXPECT_EQ(send->attribute.type, ZUL_COMMON_XML_ENUM_SECTOR);
    EXPECT_EQ(send->command_header.size(), 1u);
    // The header is read only when there is exactly one, so a failed expectation above does not go
    // on to index an empty vector.
    if (send->command_header.size() == 1) {
      const auto& header = send->command_header[0]->attribute;
      EXPECT_EQ(header.xy_address.x, x);
      EXPECT_EQ(header.xy_address.y, y);
      EXPECT_EQ(header.message, ZUL_COMMON_XML_ENUM_UNICAST);
      EXPECT_EQ(header.format, ZUL_COMMON_XML_ENUM_WRINCINT);
    }
    Words words;
    for (const auto* d : send->ipc_data) words.push_back(d->value);
    return words;
  }
};

TEST_F(GpoTest, SetupFromPostuserOuts) {
  // Outs 0 and 1 at cycle 100 (written two ways), out 2 disabled, out 3 of another use.
  const PB::OPTIONS options =
      gpo_options(2, 1, {{true, "postuser", "100"}, {true, "postuser", " 0x64 "}, {false, "postuser", "7"},
                         {true, "user", "9"}});
  auto gpos = Expansion::get_gpo_setup(&options, 0);
  ASSERT_EQ(gpos.size(), 1u);
  EXPECT_EQ(gpos[0]->x, 2u);
  EXPECT_EQ(gpos[0]->y, 1u);
  // The two postuser outs give the same cycle ("100" and the trimmed hex " 0x64 "), so they merge
  // into one transition with two bit states.
  ASSERT_EQ(gpos[0]->transitions.size(), 1u);
  const VELMAR_GPO_TIMESTAMP& t = *gpos[0]->transitions[0];
  EXPECT_EQ(t.cycle, 100u);
  ASSERT_EQ(t.bit_states.size(), 2u);
  EXPECT_EQ(t.bit_states[0]->bit_index, 0u);
  EXPECT_EQ(t.bit_states[1]->bit_index, 1u);
  EXPECT_EQ(t.bit_states[1]->state, 0);
  // Its send: one transition, 100 cycles from 0, every output low, pins 0 and 1.
  auto made = keep_all(Expansion::create_gpo_cnoc_send_action({gpos[0].get()}));
  // One record gives its send, then the CNOC delay and the interrupt wait that SendsFromRecords
  // checks.
  ASSERT_EQ(made.size(), 3u);
  // Traced: 1 transition, 100 cycles, state mask 0 because both outputs stay low, pin mask 0b11 =
  // 3 for bits 0 and 1.
  EXPECT_EQ(words_of(made[0], 2, 1), (Words{0x1028, 1, 100, 0, 3}));

  // Sectors that give no record: usage not exactly "postuser", tile sectors,
  // managers without outs.
  const struct {
    const char* name;
    PB::OPTIONS options;
  } skipped[] = {
      {"letter case", gpo_options(0, 0, {{true, "Postuser", "1"}})},
      {"trailing blank", gpo_options(0, 0, {{true, "postuser ", "1"}})},
      {"disabled", gpo_options(0, 0, {{false, "postuser", "1"}})},
      {"tile sector", gpo_options(0, 0, {{true, "postuser", "1"}}, 1)},
      {"no outs", gpo_options(0, 0, {})},
  };
  for (const auto& s : skipped) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(Expansion::get_gpo_setup(&s.options, 0).empty());
  }
}

TEST_F(GpoTest, SetupRefusals) {
  // Twenty-one disabled outs with no usage: the count limit of 20 fires before any out is
  // filtered.
  std::vector<Out> twenty_one(21, Out{false, "", ""});
  const struct {
    const char* name;
    PB::OPTIONS options;
    std::string error;
  } cases[] = {
      {"two transitions", gpo_options(0, 0, {{true, "postuser", "100"}, {true, "postuser", "200"}}),
       "Only 1 transition is supported in LSM GPO"},
      {"21 outs", gpo_options(0, 0, twenty_one), "sector.lsm().outs_size() <= 20"},
      {"no timingseq", gpo_options(0, 0, {{true, "postuser", ""}}), "out.has_timingseq() && out.timingseq() != \"\""},
      {"blank timingseq", gpo_options(0, 0, {{true, "postuser", "  "}}), "!timingseq.empty()"},
      {"not a number", gpo_options(3, 1, {{false, "", ""}, {true, "postuser", "1O0"}}),
       "GPO out 1 of sector (3, 1): timingseq \"1O0\" is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(internal_error_of([&] { Expansion::get_gpo_setup(&c.options, 0); }), c.error);
  }
  // This sector has a type and x1 but no x0, so the has-check refuses it.
  PB::OPTIONS no_x0;
  no_x0.add_sectors()->set_type(0);
  no_x0.mutable_sectors(0)->set_x1(0);
  EXPECT_EQ(internal_error_of([&] { Expansion::get_gpo_setup(&no_x0, 0); }),
            "sector.has_type() && sector.has_x0() && sector.has_x1()");
  EXPECT_EQ(internal_error_of([&] { Expansion::get_gpo_setup(nullptr, 0); }), "option != nullptr");
}

TEST_F(GpoTest, RecordsAreTrackedAndFreedByTheCaller) {
  // Tracking has to be on before the baseline is read, or the count would not cover the records.
  VELMAR_SETTING_MGR::set_memory_track(true);
  const size_t before = VELMAR_SETTING_MGR::get_mem_ptr_count();
  PB::OPTIONS options = gpo_options(0, 0, {{true, "postuser", "5"}, {true, "postuser", "5"}});
  // MergeFrom appends the second sector to the repeated sectors, giving two managers in one
  // options message.
  options.MergeFrom(gpo_options(1, 0, {{true, "postuser", "6"}}));
  {
    auto gpos = Expansion::get_gpo_setup(&options, 0);
    ASSERT_EQ(gpos.size(), 2u);
    // Two sectors, two transitions and three bit states.
    EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), before + 7);
  }
  // Dropping the vector of tracked_ptrs at the end of the block frees all seven counted parts.
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), before);
}

TEST_F(GpoTest, SendsFromRecords) {
  // Bits 0 and 3 both low at cycle 500: state mask 0, pin mask 1 | 8 = 9.
  auto one = record(4, 2, {{500, {{0, 0}, {3, 0}}}});
  // Two transitions: cycles count from the previous one; the state mask has
  // the outputs that go high.
  auto two = record(1, 0, {{100, {{1, 1}}}, {250, {{2, 0}, {31, 1}}}});
  auto made = keep_all(Expansion::create_gpo_cnoc_send_action({one.get(), two.get()}));
  ASSERT_EQ(made.size(), 4u);
  EXPECT_EQ(words_of(made[0], 4, 2), (Words{0x1028, 1, 500, 0, 9}));
  // Traced: 2 transitions; first 100 cycles, mask 2 (bit 1 high), pins 2; second 250 - 100 = 150
  // cycles, mask 0x80000000 (bit 31 high), pins 0x80000004 (bits 2 and 31). So the pin mask covers
  // only the bits of its own transition.
  EXPECT_EQ(words_of(made[1], 1, 0), (Words{0x1028, 2, 100, 2, 2, 150, 0x80000000u, 0x80000004u}));
  // After all the sends, one 1024-cycle CNOC delay and one interrupt wait of 4096 close the list.
  auto* delay = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_DELAY_ACTION>(made[2]);
  ASSERT_EQ(delay->delay_cycles.size(), 1u);
  EXPECT_EQ(delay->delay_cycles[0]->value, 1024u);
  EXPECT_EQ(as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INTERRUPT_WAIT_ACTION>(made[3])->attribute.max_wait_time, 4096u);

  // One message covers both refusals: a bit index of 32 or more, and a bit named twice in one
  // transition.
  const std::string bad_bit = "s->bit_index < 32 && ((pin & (1 << s->bit_index)) == 0)";
  auto twice = record(0, 0, {{1, {{5, 0}, {5, 0}}}});
  EXPECT_EQ(internal_error_of([&] { Expansion::create_gpo_cnoc_send_action({twice.get()}); }), bad_bit);
  auto wide = record(0, 0, {{1, {{32, 0}}}});
  EXPECT_EQ(internal_error_of([&] { Expansion::create_gpo_cnoc_send_action({wide.get()}); }), bad_bit);
  // An empty record list is refused before any send is made.
  EXPECT_EQ(internal_error_of([&] { Expansion::create_gpo_cnoc_send_action({}); }), "gpos.size()");
}

}  // namespace
