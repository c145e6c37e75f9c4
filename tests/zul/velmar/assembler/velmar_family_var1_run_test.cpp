// The family assembler's run steps on hand-made sections: merging and
// hashing, section addresses, the output as records or an RBF file, the
// expanded description's name, the partial run's replacement text, and the
// early ends of a run (input errors, output kinds).
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <numeric>

#include "block_test_support.h"
#include "sof_image_test_support.h"
#include "velmar/image/velmar_sof_info.h"
#include "wux_cfg_ini.h"

namespace {

using velmar_test::BlockTest;
using velmar_test::Bytes;
using velmar_test::internal_error_of;
using velmar_test::make_element;

using Tracker = VELMAR_SECTION_TRACKER;
using List = std::vector<VELMAR_BITSTREAM_BLOCK>;

const auto MAIN = VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK;
const auto SIGNATURE = VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK;
const auto DC0 = VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK;
const auto CPU_DATA = VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK;

// Fixture that builds hand-made sections for the assembler's run steps. trackers[k] and lists[k]
// always belong to the same section, because section() pushes both together. Tests either release
// them with release_sections or let output_sections consume them.
class RunStepsTest : public BlockTest {
 protected:
  // Starts each test with no section current: the fixture's own tracker is released.
  // AFailedStepLeavesNoSectionCurrent asserts that get_tracker() is nullptr at this point.
  void SetUp() override {
    BlockTest::SetUp();
    // The steps make each section current in turn: the fixture's own tracker goes first.
    velmar_test::BlockAssembler::SECTION_TRACKERS own{assembler->get_tracker()};
    // release_sections takes parallel vectors, so the one tracker is paired with a single null
    // list entry.
    velmar_test::BlockAssembler::SECTION_BLOCK_LISTS none{nullptr};
    assembler->release_sections(own, none);
  }
  // Points the assembler back at the fixture's own block list first. Then it releases any sections
  // a test left in trackers and lists, before the base teardown runs.
  void TearDown() override {
    assembler->m_section_bitstream = &blocks;
    assembler->release_sections(trackers, lists);
    BlockTest::TearDown();
  }
  // A tracked section of 4 KB blocks of the types (block i filled with i + seed).
  void section(const std::string& kind, std::vector<VELMAR_BISTREAM_BLOCK_TYPE> types,
               ZUL_COMMON_XML_ENUM hash = ZUL_COMMON_XML_ENUM_SHA_256, uint32_t size = 4096) {
    // The tracker is created with VELMAR_ZERO_TAG and both it and the list are registered with
    // VELMAR_TRACK. Only the kind and hash are set here; found_main_descriptor is left for merge
    // to set (checked in the first test).
    auto* tracker = new (VELMAR_ZERO_TAG{}) Tracker();
    VELMAR_TRACK(tracker);
    tracker->bitstream_type_name = kind;
    tracker->hash = hash;
    auto* list = new List();
    VELMAR_TRACK(list);
    for (size_t i = 0; i < types.size(); ++i) {
      auto* data = new uint8_t[size];
      VELMAR_TRACK_ARRAY(data);
      // The seed depends on how many sections exist already. For example, with one section already
      // tracked, the new section's block 0 is filled with 17 and block 1 with 18. Contents
      // therefore differ between sections and between blocks.
      std::fill(data, data + size, static_cast<uint8_t>(trackers.size() * 16 + i + 1));
      list->emplace_back(types[i], size, data, false, "");
      // Only a SIGNATURE block marks the tracker; MAIN blocks leave found_main_descriptor for the
      // merge step to find.
      if (types[i] == SIGNATURE) tracker->found_signature_descriptor = true;
    }
    // Tracker and list are pushed together so their indexes match; merge refuses vectors of
    // different sizes, as MergeRefusals shows.
    trackers.push_back(tracker);
    lists.push_back(list);
  }
  // Copies each block's bytes so the snapshot survives the merge rewriting or replacing the list's
  // blocks.
  std::vector<Bytes> contents(const List& list) const {
    std::vector<Bytes> out;
    for (const auto& b : list) out.push_back(velmar_test::bytes_of(b));
    return out;
  }
  // Defaults to 15 preroutes and no firmware mode. The third argument is false here, where the
  // encrypted-packing tests pass true.
  void merge(uint32_t preroutes = 15, bool firmware = false) {
    assembler->merge_pack_hash_sections(trackers, lists, false, preroutes, 240, firmware);
  }
  std::vector<std::string> stand_alone_warnings() { return capture().texts(5); }
  // Sets the standalone-exe and unit-test settings; the tests that read warnings back with
  // stand_alone_warnings() call this first.
  void stand_alone() {
    VELMAR_SETTING_MGR::set_standalone_exe(true);
    VELMAR_SETTING_MGR::set_unit_test(true);
  }
  std::vector<uint32_t> section_types(size_t index) const {
    std::vector<uint32_t> out;
    for (const auto& b : *lists[index]) out.push_back(b.type);
    return out;
  }

  // Sections owned by the test until release_sections frees them; output_sections empties both
  // vectors, as RecordsPerBlockCarryTheSectionCodeFirst checks.
  velmar_test::BlockAssembler::SECTION_TRACKERS trackers;
  velmar_test::BlockAssembler::SECTION_BLOCK_LISTS lists;
};

// Three sections hit three early outs. CORE has hashing set to SHA_NONE and HPS has it OFF; both
// give the "disabled" message. IO has only MAIN and SIGNATURE, so it has no data to hash. The
// warnings therefore come out as off, no data, off, in section order.
TEST_F(RunStepsTest, HashingOffOrNothingToHashLeavesThePackedBlocks) {
  stand_alone();
  section("CORE", {MAIN, DC0, DC0}, ZUL_COMMON_XML_ENUM_SHA_NONE);
  section("IO", {MAIN, SIGNATURE});
  section("HPS", {MAIN, DC0}, ZUL_COMMON_XML_ENUM_OFF);
  const auto core = contents(*lists[0]);
  const auto io = contents(*lists[1]);
  merge();
  EXPECT_EQ(contents(*lists[0]), core);
  EXPECT_EQ(contents(*lists[1]), io);
  // HPS keeps exactly its two blocks: no hash block is inserted when hashing is off.
  EXPECT_EQ(lists[2]->size(), 2u);
  const std::string off =
      "Data is not hashed/routed (Hash Block is not inserted) because the option had been disabled";
  EXPECT_EQ(stand_alone_warnings(), (std::vector<std::string>{off, "No data to be hashed/routed", off}));
  // Even without hashing, the merge records that CORE's MAIN block is its main descriptor, at
  // index 0.
  EXPECT_TRUE(trackers[0]->found_main_descriptor);
  EXPECT_EQ(trackers[0]->main_descriptor_index, 0u);
}

// The section is MAIN followed by 20 data blocks that alternate CPU_DATA (even i) and DC0 (odd i).
// Each preroute count gets a fresh section that is released at the end of its round.
TEST_F(RunStepsTest, HashedSectionCarriesTheFirstHashBlocksDigestAndRoutes) {
  std::vector<VELMAR_BISTREAM_BLOCK_TYPE> types{MAIN};
  for (int i = 0; i < 20; ++i) types.push_back(i % 2 ? DC0 : CPU_DATA);
  for (uint32_t preroutes : {15u, 4u}) {
    SCOPED_TRACE(preroutes);
    section("CORE", types);
    merge(preroutes);
    const List& list = *lists.back();
    // More than the 21 blocks put in shows that hash blocks were inserted, with the first right
    // after MAIN.
    ASSERT_GT(list.size(), 21u);
    EXPECT_EQ(list[1].type, VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK);
    // Independent check: the descriptor's digest at 192 is SHA-256 of the first hash block.
    uint8_t digest[32];
    SHA256(list[1].data, list[1].size, digest);
    EXPECT_EQ(Bytes(list[0].data + 192, list[0].data + 224), Bytes(digest, digest + 32));
    // Route word: 2, then one 2-bit route per preroute, block by block after the hash block.
    uint32_t expected = 2;
    // With 4 preroutes and routes r0..r3 of the blocks at indexes 2..5, the word is 2 | r0<<2 |
    // r1<<4 | r2<<6 | r3<<8.
    for (uint32_t j = 0; j < preroutes; ++j) expected |= uint32_t(list[2 + j].routing) << (2 * j + 2);
    EXPECT_EQ(get_dword(list[0].data + 188), expected);
    // Releasing inside the loop means the next round's lists.back() is the new section. It also
    // restarts its fill seed from zero sections.
    assembler->release_sections(trackers, lists);
  }
}

// An encrypted run packs a section whose region keys outrun its first key
// data block into action blocks of at most 31 keys, so that the key blocks
// can key every one; a section whose keys all fit, and a run that does not
// encrypt, are packed as ever (here all four pieces ahead of the set-up data
// blocks that keep the block open).
TEST_F(RunStepsTest, AnEncryptedSectionIsPackedSoThatEveryActionBlockCanBeKeyed) {
  // Ten plain SETUP_DECOMP_ACTIONs: ten region keys.
  Bytes ten_setups;
  // Each 24-byte action holds the words 21, 24 and 1 at offsets 0, 4 and 8, followed by zeros. Ten
  // of them make a 240-byte piece.
  for (uint32_t i = 0; i < 10; ++i) {
    Bytes action(24, 0);
    put_dword(action.data(), 21);
    put_dword(action.data() + 4, 24);
    put_dword(action.data() + 8, 1);
    ten_setups.insert(ten_setups.end(), action.begin(), action.end());
  }
  // Four pieces of ten give 40 keys. With 39 slots, 40 outruns the first key block, so the pieces
  // are regrouped. Three whole pieces make 30 keys, and adding the fourth would make 40, above 31.
  // That fourth piece therefore starts a second block, giving {30, 10}.
  const struct {
    const char* what;
    uint32_t slots;
    std::vector<uint32_t> keys;  // of each action block, in order
  } cases[] = {
      {"no encryption", velmar_test::BlockAssembler::NO_ENCRYPTION, {40}},
      {"40 keys for 40 slots", 40, {40}},
      {"40 keys for 39 slots", 39, {30, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    section("CORE", {MAIN, SIGNATURE}, ZUL_COMMON_XML_ENUM_SHA_NONE);
    List& list = *lists.back();
    for (int piece = 0; piece < 4; ++piece) {
      auto* data = new uint8_t[ten_setups.size()];
      VELMAR_TRACK_ARRAY(data);
      std::copy(ten_setups.begin(), ten_setups.end(), data);
      list.emplace_back(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, static_cast<uint32_t>(ten_setups.size()), data,
                        false, "");
      auto* setup_data = new uint8_t[4096]();
      VELMAR_TRACK_ARRAY(setup_data);
      list.emplace_back(VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK, 4096, setup_data, false, "");
    }
    // The last argument is the number of region keys the first key data block can take;
    // NO_ENCRYPTION is passed for the plain case.
    assembler->merge_pack_hash_sections(trackers, lists, true, 15, 240, false, c.slots);
    std::vector<uint32_t> keys;
    for (VELMAR_BITSTREAM_BLOCK& block : list) {
      if (block.type != VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) continue;
      std::vector<VELMAR_BITSTREAM_AES_INFO> info;
      VELMAR_BITSTREAM_FORMAT::analyze_aes_info(block, false, &info);
      // The missing AES fields of an action block's analysis are counted as the region keys that
      // block needs.
      keys.push_back(VELMAR_BITSTREAM_FORMAT::count_missing_aes_fields(info));
    }
    EXPECT_EQ(keys, c.keys);
    assembler->release_sections(trackers, lists);
  }
}

// The run's encryption decision hands the packing the region keys a
// section's first key data block takes: 126, 62 and 125 at update ratios 0,
// 1 and 127 (a later block, without the challenge key, takes one more). A
// section of exactly that many keys is packed as a plain one, with action
// blocks of more than 31 keys; one of a key more is packed so that none
// needs more than 31 (pieces of exactly 31 keys included), and one whose
// single piece needs more is refused.
TEST_F(RunStepsTest, TheFirstKeyBlocksSlotsDecideHowAnEncryptedSectionIsPacked) {
  // Root description that encryption_key_block_slots reads when asked for the first key block's
  // slots.
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN> root(
      make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN>(ZUL_COMMON_XML_ENUM_FBGEN));
  // A section of `keys` plain SETUP_DECOMP_ACTIONs, in pieces of `per_piece`,
  // each piece followed by its set-up data block; the region keys of each
  // action block after packing.
  auto packed = [&](uint32_t keys, uint32_t per_piece, uint32_t slots) {
    section("CORE", {MAIN, SIGNATURE}, ZUL_COMMON_XML_ENUM_SHA_NONE);
    List& list = *lists.back();
    for (uint32_t done = 0; done < keys; done += per_piece) {
      // The last piece takes whatever is left, so a total that is not a multiple of per_piece
      // still gives exactly `keys` actions.
      const uint32_t count = std::min(per_piece, keys - done);
      auto* data = new uint8_t[24 * count]();
      VELMAR_TRACK_ARRAY(data);
      for (uint32_t i = 0; i < count; ++i) {
        put_dword(data + 24 * i, 21);
        put_dword(data + 24 * i + 4, 24);
        put_dword(data + 24 * i + 8, 1);
      }
      list.emplace_back(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 24 * count, data, false, "");
      auto* setup_data = new uint8_t[4096]();
      VELMAR_TRACK_ARRAY(setup_data);
      list.emplace_back(VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK, 4096, setup_data, false, "");
    }
    std::vector<uint32_t> per_block;
    const std::string error =
        internal_error_of([&] { assembler->merge_pack_hash_sections(trackers, lists, true, 15, 240, false, slots); });
    for (VELMAR_BITSTREAM_BLOCK& block : list) {
      if (!error.empty() || block.type != VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) continue;
      std::vector<VELMAR_BITSTREAM_AES_INFO> info;
      VELMAR_BITSTREAM_FORMAT::analyze_aes_info(block, false, &info);
      per_block.push_back(VELMAR_BITSTREAM_FORMAT::count_missing_aes_fields(info));
    }
    assembler->release_sections(trackers, lists);
    return std::make_pair(error, per_block);
  };
  // most shows the largest action block after packing; total confirms that packing neither lost
  // nor duplicated a key.
  auto most = [](const std::vector<uint32_t>& keys) { return *std::max_element(keys.begin(), keys.end()); };
  auto total = [](const std::vector<uint32_t>& keys) { return std::accumulate(keys.begin(), keys.end(), 0u); };

  cfg_set_value("VELMAR_ENCRYPTION", "ON");
  for (const auto& [ratio, first] : {std::pair{0u, 126u}, {1u, 62u}, {127u, 125u}}) {
    SCOPED_TRACE("update ratio " + std::to_string(ratio));
    cfg_set_value("VELMAR_ENCRYPTION_UPDATE_RATIO", std::to_string(ratio));
    // Slots come from the assembler's own decision for the current ratio. The pairs in the loop
    // are the expected values, which the fit and bound cases below confirm.
    const uint32_t slots = assembler->encryption_key_block_slots(root.get(), false);
    // Exactly as many keys as slots: for example, at ratio 0, 126 keys in 13 pieces are packed
    // plainly, so some block holds more than 31.
    const auto [fit_error, fit] = packed(first, 10, slots);
    ASSERT_EQ(fit_error, "");
    EXPECT_EQ(total(fit), first);
    EXPECT_GT(most(fit), 31u);
    // One key more forces the bounded packing, so no block exceeds 31 and all first + 1 keys are
    // still present.
    const auto [bound_error, bound] = packed(first + 1, 10, slots);
    ASSERT_EQ(bound_error, "");
    EXPECT_EQ(total(bound), first + 1);
    EXPECT_LE(most(bound), 31u);
    // For example, at ratio 0, 127 keys in pieces of 31 make four full pieces and one of 3. Each
    // full piece sits alone at exactly 31 keys, so 31 itself is allowed.
    const auto [full_error, full] = packed(first + 1, 31, slots);
    ASSERT_EQ(full_error, "");
    EXPECT_EQ(total(full), first + 1);
    EXPECT_EQ(most(full), 31u);
    // A single piece of 32 actions is 32 × 24 = 768 bytes. It needs 32 keys, which no bounded
    // block can hold, so the whole section is refused.
    EXPECT_EQ(packed(first + 1, 32, slots).first,
              "section CORE cannot be keyed: its action piece #0 (768 bytes, counted from 0 among the section's action "
              "pieces) needs 32 region keys, but with the section's " + std::to_string(first + 1) +
                  " region keys outrunning its first key block (" + std::to_string(first) +
                  ") an action block may need at most 31; nothing was written");
  }
  // Removed so the encryption settings do not reach later tests.
  cfg_remove_value("VELMAR_ENCRYPTION");
  cfg_remove_value("VELMAR_ENCRYPTION_UPDATE_RATIO");
}

// Refusals in order: no sections at all; a section with no blocks; a second MAIN block; and
// firmware mode meeting a block that is not a fixed action block.
TEST_F(RunStepsTest, MergeRefusals) {
  EXPECT_EQ(internal_error_of([&] { merge(); }), "trackers.size() > 0 && trackers.size() == bitstreams.size()");
  section("CORE", {});
  EXPECT_EQ(internal_error_of([&] { merge(); }), "m_section_bitstream is empty");
  assembler->release_sections(trackers, lists);
  section("CORE", {MAIN, DC0, MAIN});
  EXPECT_EQ(internal_error_of([&] { merge(); }), "!m_tracker->found_main_descriptor");
  assembler->release_sections(trackers, lists);
  section("CORE", {MAIN, DC0});
  // rfind at position 0 checks only that the firmware refusal message starts with the block-type
  // check.
  EXPECT_EQ(internal_error_of([&] { merge(15, true); }).rfind("bitstream.type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK", 0),
            0u);
}

// A step that fails part-way puts back what was current before it (here no
// tracker and the fixture's block list): the run frees its sections next, and
// a kept assembler must not point into them.
TEST_F(RunStepsTest, AFailedStepLeavesNoSectionCurrent) {
  // Both values are captured before any step runs, so each case can check that they are exactly
  // restored.
  VELMAR_SECTION_TRACKER* const tracker_before = assembler->get_tracker();
  List* const blocks_before = assembler->m_section_bitstream;
  ASSERT_EQ(tracker_before, nullptr);
  struct Case {
    std::string kind;
    std::vector<VELMAR_BISTREAM_BLOCK_TYPE> types;
    bool addresses;
    std::string error;
  };
  // IO is always built first and merges cleanly, so each failure happens after another section was
  // already made current. The CMF case fails in assign_section_addresses, because CMF must be a
  // single block.
  const std::vector<Case> cases = {
      {"CORE", {}, false, "m_section_bitstream is empty"},
      {"CORE", {MAIN, DC0, MAIN}, false, "!m_tracker->found_main_descriptor"},
      {"CMF", {CPU_DATA, CPU_DATA}, true, "m_section_bitstream->size() == 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    section("IO", {MAIN, DC0});
    section(c.kind, c.types);
    std::vector<uint32_t> addresses;
    EXPECT_EQ(internal_error_of([&] {
                if (c.addresses) {
                  assembler->assign_section_addresses(addresses, trackers, lists, false);
                } else {
                  merge();
                }
              }),
              c.error);
    // The failed step must have put back both the tracker and the block list it found.
    EXPECT_EQ(assembler->get_tracker(), tracker_before);
    EXPECT_EQ(assembler->m_section_bitstream, blocks_before);
    assembler->release_sections(trackers, lists);
  }
  // Steps that succeed put back what was current before them too.
  section("IO", {MAIN, DC0});
  merge();
  EXPECT_EQ(assembler->get_tracker(), tracker_before);
  EXPECT_EQ(assembler->m_section_bitstream, blocks_before);
}

// In firmware mode the merge leaves the blocks' bytes untouched. Address assignment clears the
// vector it was given, which was prefilled with 7, instead of adding addresses.
TEST_F(RunStepsTest, FirmwareModeNeitherHashesNorPlaces) {
  section("FW", {CPU_DATA, CPU_DATA});
  const auto before = contents(*lists[0]);
  merge(15, true);
  EXPECT_EQ(contents(*lists[0]), before);
  std::vector<uint32_t> addresses{7};
  assembler->assign_section_addresses(addresses, trackers, lists, true);
  EXPECT_TRUE(addresses.empty());
}

// The CMF block's size decides where the other sections start. 8192 is refused because the address
// must exceed 2 × 4K, and 12289 because it is not 4K-aligned. With 12288, IO starts at 12288 and
// CORE starts after IO's three 4096-byte blocks, at 24576. CMF itself gets no address.
TEST_F(RunStepsTest, SectionAddressesFollowTheCmfImage) {
  struct Case {
    uint32_t cmf_size;
    std::string error;
    std::vector<uint32_t> addresses;
  };
  const std::string alignment = "address > (2 * _4K_SIZE_) && ((address % _4K_SIZE_) == 0)";
  for (const Case& c : {Case{8192, alignment, {}}, Case{12288, "", {12288, 12288 + 3 * 4096}},
                        Case{12289, alignment, {}}}) {
    SCOPED_TRACE(c.cmf_size);
    section("CMF", {CPU_DATA}, ZUL_COMMON_XML_ENUM_SHA_256, c.cmf_size);
    section("IO", {MAIN, DC0, DC0});
    section("CORE", {MAIN, DC0});
    std::vector<uint32_t> addresses;
    EXPECT_EQ(internal_error_of([&] { assembler->assign_section_addresses(addresses, trackers, lists, false); }),
              c.error);
    if (c.error.empty()) {
      EXPECT_EQ(addresses, c.addresses);
    }
    assembler->release_sections(trackers, lists);
  }
  // A CMF section of two blocks is refused before any address is placed.
  section("CMF", {CPU_DATA, CPU_DATA});
  std::vector<uint32_t> addresses;
  EXPECT_EQ(internal_error_of([&] { assembler->assign_section_addresses(addresses, trackers, lists, false); }),
            "m_section_bitstream->size() == 1");
}

// ---------------------------------------------------------------------------
// Output.

class OutputTest : public RunStepsTest {
 protected:
  // Each output test gets a bitstream description tree and an out.rbf path in the test's temporary
  // folder.
  void SetUp() override {
    RunStepsTest::SetUp();
    tree = velmar_test::make_bitstream_tree();
    argument->output = temp_dir() + "out.rbf";
  }
  void TearDown() override {
    // Record data handed back by output_sections is freed here with delete[].
    for (VELMAR_DATA& d : results) delete[] d.data;
    RunStepsTest::TearDown();
  }
  // The sections' bytes in order (taken before the output frees them).
  Bytes all_bytes() const {
    // Must be called before output, which frees the sections and empties lists.
    Bytes out;
    for (const auto* list : lists) {
      for (const auto& b : *list) out.insert(out.end(), b.data, b.data + b.size);
    }
    return out;
  }
    void output(std::vector<VELMAR_DATA>* into, bool entire) {
    // Always writes in non-firmware mode; the firmware refusal is tested with a direct call.
    assembler->output_sections(tree.get(), trackers, lists, false, into, entire);
  }
  static Bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN> tree;
  std::vector<VELMAR_DATA> results;
};

// Each block becomes one record. The first block of a section carries the section's code, 3 for IO
// and 4 for CORE, and every later block carries 1. Joined, the records equal the sections' bytes
// in order.
TEST_F(OutputTest, RecordsPerBlockCarryTheSectionCodeFirst) {
  section("IO", {MAIN, DC0, DC0});
  section("CORE", {MAIN, DC0});
  const Bytes expected = all_bytes();
  output(&results, false);
  std::vector<uint32_t> types;
  Bytes joined;
  for (const VELMAR_DATA& d : results) {
    types.push_back(d.type);
    joined.insert(joined.end(), d.data, d.data + d.size);
  }
  EXPECT_EQ(types, (std::vector<uint32_t>{3, 1, 1, 4, 1}));
  EXPECT_EQ(joined, expected);
  // Output consumes the sections: both vectors are emptied and no tracker is left current.
  EXPECT_TRUE(trackers.empty());
  EXPECT_TRUE(lists.empty());
  EXPECT_EQ(assembler->get_tracker(), nullptr);
}

// With entire set, all sections come back as one record of type 1. Since a vector is given, no
// file is written at the output path.
TEST_F(OutputTest, EntireOutputIsOneRecordOfType1) {
  section("IO", {MAIN, DC0, DC0});
  section("CORE", {MAIN, DC0});
  const Bytes expected = all_bytes();
  output(&results, true);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].type, 1u);
  EXPECT_EQ(Bytes(results[0].data, results[0].data + results[0].size), expected);
  EXPECT_FALSE(std::filesystem::exists(argument->output));
}

TEST_F(OutputTest, WithoutAVectorTheFirstSectionCreatesTheRbfAndTheOthersAppend) {
  for (bool entire : {false, true}) {
    SCOPED_TRACE(entire);
    // The file is exactly the sections' bytes afterwards, with no 'x' left over, in both the
    // entire and the per-record mode.
    write_file("out.rbf", std::string(100, 'x'));  // an old file is replaced, not extended
    section("IO", {MAIN, DC0});
    section("CORE", {MAIN, DC0, DC0});
    const Bytes expected = all_bytes();
    output(nullptr, entire);
    EXPECT_EQ(file_bytes(argument->output), expected);
  }
}

TEST_F(OutputTest, FirmwareModeNeedsAFirmwareFile) {
  section("IO", {MAIN, DC0});
  // Firmware mode with a result vector is refused with the "!is_fw" check.
  EXPECT_EQ(internal_error_of([&] { assembler->output_sections(tree.get(), trackers, lists, true, &results, false); }),
            "!is_fw");
}

// The folder name x.d contains a dot too, yet a.b.rbf gives a.auto.xml. So the name is the file
// name cut at its first dot, and the folder is kept. An empty output path only warns, and
// final_xml 0 writes nothing.
TEST_F(OutputTest, ExpandedDescriptionIsNamedAfterTheOutputStem) {
  stand_alone();
  const std::string folder = temp_dir() + "x.d/";
  std::filesystem::create_directories(folder);
  argument->final_xml = 1;
  argument->output = folder + "a.b.rbf";
  assembler->write_final_xml(tree.get(), false);
  EXPECT_TRUE(std::filesystem::exists(folder + "a.auto.xml"));
  argument->output.clear();
  assembler->write_final_xml(tree.get(), false);
  EXPECT_EQ(stand_alone_warnings(),
            (std::vector<std::string>{"Final XML is not generated because m_argument->output is empty"}));
  argument->final_xml = 0;
  argument->output = folder + "c.rbf";
  assembler->write_final_xml(tree.get(), false);
  EXPECT_FALSE(std::filesystem::exists(folder + "c.auto.xml"));
}

// ---------------------------------------------------------------------------
// The run and the partial run up to their early ends.

class RunTest : public velmar_test::VelmarTest {
 protected:
  // Makes the design-image error member public, so a test can see it after a partial run.
  class RunAssembler : public velmar_test::TestAssembler {
   public:
    using TestAssembler::TestAssembler;
    using VELMAR_FAMILY_VAR1::m_sof_pmsf_error;
  };
  // Each run test uses the bundled installation and a bk4 argument set, writing out.rbf in the
  // temporary folder.
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
    argument = velmar_test::make_argument("bk4");
    argument->output = temp_dir() + "out.rbf";
    argument->xml_file = "design.xml";
    assembler = std::make_unique<RunAssembler>(argument.get());
  }
  void TearDown() override {
    assembler.reset();
    VelmarTest::TearDown();
  }
  // A bitstream description whose only input is a design image with an input error.
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* faulty_tree() {
    // The faulty design image is built once per test, and its path is kept for every tree made
    // afterwards.
    if (faulty.empty()) {
      faulty = velmar_test::build_test_image(
          velmar_test::bk4_description("vsection { pr_options { prpof_id { rid: 1 } } }"), temp_dir() + "faulty.sof");
    }
    // The tree is an FBGEN root with an input-file element holding one SOF-file element labelled A
    // that names the faulty image. The tree is handed to the caller as a raw pointer.
    auto tree = velmar_test::make_bitstream_tree();
    ZUL_COMMON_XML_ELEMENT* input = make_element(ZUL_COMMON_XML_ENUM_INPUT_FILE);
    tree->add_child(input);
    ZUL_COMMON_XML_ELEMENT* sof = make_element(ZUL_COMMON_XML_ENUM_SOF_FILE);
    sof->write_attribute_string("label", "A");
    sof->write_string(faulty);
    input->add_child(sof);
    return tree.release();
  }
  // A description whose only child is an AIB firmware-file element; in firmware mode it passes the
  // shape check.
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* firmware_tree() {
    auto* root = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN>(ZUL_COMMON_XML_ENUM_FBGEN);
    auto* fw_file = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FW_FILE>(ZUL_COMMON_XML_ENUM_FW_FILE);
    fw_file->write_attribute_enum("type", ZUL_COMMON_XML_ENUM_AIB);
    root->add_child(fw_file);
    return root;
  }

  std::unique_ptr<VELMAR_BRASKEL_ARG> argument;
  std::unique_ptr<RunAssembler> assembler;
  std::string faulty;
};

// The image's input error ends the run without an exception, without results and without a
// generator. The message can still be read through fill_sof_device_info.
TEST_F(RunTest, AnInputErrorEndsTheRunQuietlyWithoutAGenerator) {
  std::vector<VELMAR_DATA> results;
  EXPECT_EQ(internal_error_of([&] { assembler->run(&results, faulty_tree(), false); }), "");
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(assembler->get_generator(), nullptr);
  VELMAR_SOF_DEVICE_INFO info;
  VELMAR_SOF_DEVICE_INFO* out = &info;
  assembler->fill_sof_device_info(&out);
  EXPECT_EQ(info.error_info.msg, "PRPOF ID Option exist but information is missing at ID index #0");
}

TEST_F(RunTest, OutputKindDecidesFirmwareModeExactly) {
  std::vector<VELMAR_DATA> results;
  // A result vector makes the kind ".rbf" whatever the path says.
  argument->output = temp_dir() + "out.fw";
  // The run ends quietly on the faulty image's input error instead of raising the ".rbf" check.
  EXPECT_EQ(internal_error_of([&] { assembler->assemble(nullptr, &results, faulty_tree(), false); }), "");
  // ".fw" is firmware mode: a firmware-file description passes the shape check.
  EXPECT_NE(internal_error_of([&] { assembler->assemble(nullptr, nullptr, firmware_tree(), false); }),
            "strcmp(output_file_extension, \".rbf\") == 0");
  // ".FW" is not: the bitstream shape is asked for.
  argument->output = temp_dir() + "out.FW";
  // The extension compare is case-sensitive, so ".FW" goes down the bitstream path and fails the
  // .rbf check.
  EXPECT_EQ(internal_error_of([&] { assembler->assemble(nullptr, nullptr, firmware_tree(), false); }),
            "strcmp(output_file_extension, \".rbf\") == 0");
}

// Only the value of a leading VELMAR_XML_DESIGN_FILE entry is replaced, up to the '|'; later
// entries are kept. With a result vector the output path is left alone; without one it becomes the
// given output name.
TEST_F(RunTest, PartialRunReplacesTheDesignFileOfTheReplacementText) {
  std::vector<VELMAR_DATA> results;
  argument->default_value_replacement = "VELMAR_XML_DESIGN_FILE=old.sof|VELMAR_FAMILY_PCF=x";
  EXPECT_EQ(internal_error_of([&] { assembler->run_partial("new.wbf", "", &results, faulty_tree(), false); }), "");
  EXPECT_EQ(argument->default_value_replacement, "VELMAR_XML_DESIGN_FILE=new.wbf|VELMAR_FAMILY_PCF=x");
  EXPECT_EQ(argument->output, temp_dir() + "out.rbf") << "with a result vector the output path stays";
  argument->default_value_replacement = "VELMAR_XML_DESIGN_FILE=a.sof";
  EXPECT_EQ(internal_error_of([&] { assembler->run_partial("b.sof", "c.rbf", nullptr, faulty_tree(), false); }), "");
  EXPECT_EQ(argument->default_value_replacement, "VELMAR_XML_DESIGN_FILE=b.sof");
  EXPECT_EQ(argument->output, "c.rbf");

  struct Case {
    std::string replacement, input, output, error;
  };
  const std::string prefix = "m_argument->default_value_replacement.find(\"VELMAR_XML_DESIGN_FILE=\") == 0";
  // The refusals are: the design-file key not being first; an empty design-file value; an empty
  // input name; and an empty output name when no result vector is given.
  for (const Case& c : {Case{"VELMAR_FAMILY_PCF=x|VELMAR_XML_DESIGN_FILE=a", "n", "o.rbf", prefix},
                        Case{"VELMAR_XML_DESIGN_FILE=|x", "n", "o.rbf", "file_size > 0"},
                        Case{"VELMAR_XML_DESIGN_FILE=a", "", "o.rbf", "input_file.size()"},
                        Case{"VELMAR_XML_DESIGN_FILE=a", "n", "", "output_file.size()"}}) {
    SCOPED_TRACE(c.replacement);
    argument->default_value_replacement = c.replacement;
    EXPECT_EQ(internal_error_of([&] { assembler->run_partial(c.input, c.output, nullptr, faulty_tree(), false); }),
              c.error);
  }
}

// The same assembler runs twice. Each partial run records the input error and still ends without
// an exception, so the first run's error does not block the second.
TEST_F(RunTest, AfterAPartialRunsInputErrorTheNextPartialRunRuns) {
  argument->default_value_replacement = "VELMAR_XML_DESIGN_FILE=old.sof";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::vector<VELMAR_DATA> results;
    EXPECT_EQ(internal_error_of([&] { assembler->run_partial("new.wbf", "", &results, faulty_tree(), false); }), "");
    EXPECT_FALSE(assembler->m_sof_pmsf_error.msg.empty());
  }
}

}  // namespace
