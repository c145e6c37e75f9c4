// velmar_family_var1_sections: the section loop of the family assembler and
// the steps after it. The loop expands each child of the section parent and
// builds its block list in passes (generator blocks and data groups on worker
// threads); merging packs each list into 4 KB blocks and inserts the hash
// chain; the address step places the sections; the output step completes,
// encrypts and hands them out as records or as an RBF file. The run that
// calls these steps is in velmar_family_var1_run.cpp.
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <vector>

#include "velmar/core/velmar_common.h"
#include "velmar/core/velmar_main_descriptor_layout.h"
#include "velmar/crypto/velmar_bitstream_encryption.h"
#include "velmar/device/velmar_common_firmware.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/assembler/velmar_family_var1_detail.h"
#include "velmar/assembler/velmar_section_records.h"
#include "velmar/description/velmar_xml_elements.h"
#include "wux_mem.h"
#include "wux_thr.h"
#include "zul_common.h"
#include "zul_common_xml.h"

namespace {

// Golden dumps of the process so far: the first goes to the folder named,
// later ones to numbered subfolders. Requests on several host threads share it.
std::atomic<uint32_t> g_golden_folder_counter{0};

// Both values are passed to hash_and_route_data as the per-block route limit and the route
// alignment.
const uint32_t kMaxRoutePerBlock = 192;
const uint32_t kRouteAlignment = 16;

using velmar::assembler_detail::info;

using velmar::assembler_detail::warn;

// For these kinds, generate_section_data requires each pass to either set restart or consume every
// child.
bool is_one_pass_section(const std::string& kind) {
  return kind == "IO" || kind == "HPIO" || kind == "DCIO" || kind == "CORE";
}

// Frees one section: its blocks' data from the last block back, the list and
// the tracker. A list the tracker already freed (after an internal error) is
// not looked into.
void free_section(VELMAR_SECTION_TRACKER* tracker, std::vector<VELMAR_BITSTREAM_BLOCK>* list) {
  if (list != nullptr && VELMAR_SETTING_MGR::delete_mem_ptr(list, false, __FILE__, __LINE__)) {
    // The blocks' data arrays are freed from the last block back to the first.
    for (auto block = list->rbegin(); block != list->rend(); ++block) VELMAR_RELEASE_ARRAY(block->data);
    delete list;
  }
  VELMAR_RELEASE(tracker);
}

// Frees tracked arrays, newest first, and empties the list.
void free_arrays(std::vector<uint8_t*>& arrays) {
  // Each array is popped before it is freed, so the list never holds a freed pointer.
  while (!arrays.empty()) {
    uint8_t* array = arrays.back();
    arrays.pop_back();
    VELMAR_RELEASE_ARRAY(array);
  }
}

// The region keys the encryption of a section's action pieces would make
// (one per AES field it inserts), and the piece that needs the most: the
// packing can put pieces together but never split one.
struct section_keys {
  uint64_t total = 0;
  uint32_t largest = 0;       // of one piece
  size_t largest_piece = 0;   // its index among the section's action pieces
  uint32_t largest_size = 0;  // its bytes
};
// Only hashable action blocks count as pieces, and the piece index counts only those. Example:
// needs of 3, 5 and 5 give a total of 13 and a largest of 5 at piece 1. A tie keeps the first
// piece because the comparison is strict.
section_keys section_region_keys(std::vector<VELMAR_BITSTREAM_BLOCK>& section) {
  section_keys keys;
  size_t piece = 0;
  std::vector<VELMAR_BITSTREAM_AES_INFO> aes_info;
  for (VELMAR_BITSTREAM_BLOCK& block : section) {
    if (block.type != VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) continue;
    aes_info.clear();
    VELMAR_BITSTREAM_FORMAT::analyze_aes_info(block, false, &aes_info);
    const uint32_t needed = VELMAR_BITSTREAM_FORMAT::count_missing_aes_fields(aes_info);
    keys.total += needed;
    if (needed > keys.largest) {
      keys.largest = needed;
      keys.largest_piece = piece;
      keys.largest_size = block.size;
    }
    ++piece;
  }
  return keys;
}

uint32_t thread_count_of(const VELMAR_BRASKEL_ARG* argument) {
  // A negative thread count is read as 0, which every caller treats like a single thread.
  return argument->thread_count < 0 ? 0 : static_cast<uint32_t>(argument->thread_count);
}

// Threads for the block and group steps of a pass. Both copy each sector's
// data into new memory, about 15 ms of the large design's run; on helper
// threads that memory is new to each helper's allocator arena, and touching
// it first cost more than the parallel copies saved (with 8 threads the run
// took some 35 ms more CPU and was 5-30% slower in wall time, on a loaded
// machine). So they run on the calling thread, and the thread count goes to
// the digests of the hash chain, which pay.
constexpr uint32_t kCopyStepThreads = 1;

}  // namespace

uint32_t VELMAR_FAMILY_VAR1::get_golden_folder_counter() { return g_golden_folder_counter.load(); }

// Pops from the back of both lists together until both are empty, so lists of different lengths
// are still freed completely. m_tracker and m_section_bitstream are cleared when they point at a
// section being freed, so they are never left pointing at freed memory.
void VELMAR_FAMILY_VAR1::release_sections(SECTION_TRACKERS& trackers, SECTION_BLOCK_LISTS& bitstreams) {
  while (!trackers.empty() || !bitstreams.empty()) {
    VELMAR_SECTION_TRACKER* tracker = nullptr;
    std::vector<VELMAR_BITSTREAM_BLOCK>* list = nullptr;
    if (!trackers.empty()) {
      tracker = trackers.back();
      trackers.pop_back();
    }
    if (!bitstreams.empty()) {
      list = bitstreams.back();
      bitstreams.pop_back();
    }
    if (tracker == m_tracker) m_tracker = nullptr;
    if (list == m_section_bitstream) m_section_bitstream = nullptr;
    free_section(tracker, list);
  }
}

// ---------------------------------------------------------------------------
// The section loop.

void VELMAR_FAMILY_VAR1::build_sections(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* tree, SECTION_TRACKERS& trackers,
                                        SECTION_BLOCK_LISTS& bitstreams, bool firmware_mode) {
  // Expands each child of the section parent and builds its block list. Each section that is kept
  // is appended to trackers and bitstreams in pairs at the same index. Sections that expand to
  // nothing, and CMF sections that create_cmf_section rejects, are freed.
  ZUL_COMMON_XML_ELEMENT* parent = get_section_parent(tree);
  VELMAR_CHECK(parent != nullptr, "element != nullptr");
  const ZUL_COMMON_XML_FBGEN_ASSEMBLER_DEVELOPER* developer =
      tree->developer.empty() ? nullptr : tree->developer.front();
  // Both sector-group flags are false when the description has no developer element.
  const bool mix_sector_group = developer != nullptr && developer->attribute.mix_sector_group;
  const bool pr_sector_group = developer != nullptr && developer->attribute.pr_sector_group;
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* tree_settings = tree->settings.empty() ? nullptr : tree->settings.front();

  // A tracker left from outside the loop is freed before the first section.
  VELMAR_RELEASE(m_tracker);  // a tracker left by a step outside the loop
  // The child list is read again for each child: the expansion may add children.
  for (size_t index = 0; index < parent->get_childs().size(); ++index) {
    ZUL_COMMON_XML_ELEMENT* child = parent->get_childs()[index];
    // Each tracker is zero-initialized and both allocations are registered with VELMAR_TRACK,
    // which free_section's delete_mem_ptr call checks.
    auto* tracker = new (VELMAR_ZERO_TAG{}) VELMAR_SECTION_TRACKER();
    VELMAR_TRACK(tracker);
    auto* list = new std::vector<VELMAR_BITSTREAM_BLOCK>();
    VELMAR_TRACK(list);
    // Makes this tracker and list the current section for the calls in this loop body. The
    // m_tracker reads below refer to this section.
    const CURRENT_SECTION current(*this, tracker, list);
    // handed_over tells the catch whether the lists already own the section. indented tells it how
    // much info indentation to undo.
    bool handed_over = false;
    int32_t indented = 0;
    try {
      CHILD_ITERATOR first;
      CHILD_ITERATOR end;
      std::vector<ZUL_COMMON_XML_ATTRIBUTE_INFO> section_attributes;
      // A child that expands to no section is freed and skipped. index == 0 marks the parent's
      // first child.
      if (!expand_section(child, first, end, section_attributes, index == 0, pr_sector_group, mix_sector_group)) {
        free_section(tracker, list);
        continue;
      }
      // When a final XML is requested, the expanded tree is rewritten after each expansion without
      // an announcement. The announced write comes at the end of output_sections.
      write_final_xml(tree, false);
      std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS> settings(
          new ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS(ZUL_COMMON_XML_ENUM_SETTINGS));
      std::vector<std::pair<std::string, std::string>> overrides;
      // The section's own attributes are passed as name/text overrides on top of the tree's
      // settings.
      for (const ZUL_COMMON_XML_ATTRIBUTE_INFO& attribute : section_attributes) {
        overrides.emplace_back(attribute.name, attribute.text);
      }
      apply_compression_settings(settings.get(), tree_settings, overrides, firmware_mode);

      // CMF sections take their own path and skip the indentation and pass loop below. They are
      // kept only when create_cmf_section succeeds.
      if (m_tracker->bitstream_type_name == "CMF") {
        if (create_cmf_section(tree)) {
          trackers.push_back(tracker);
          bitstreams.push_back(list);
          handed_over = true;
        } else {
          free_section(tracker, list);
          handed_over = true;
        }
        continue;
      }
      info(0, "Create %s section", m_tracker->bitstream_type_name.c_str());
      // Marks the start of a new section in the encryption data info and resets the position
      // within it.
      m_encryption_data_info.emplace_back(VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK, 0);
      m_encryption_data_info_pointer = nullptr;
      m_encryption_data_info_index = 0;
      VELMAR_SETTING_MGR::modify_info_offset(1);
      indented = 1;
      // The section is kept even when the first-child rule rejects generation; only the data
      // passes are skipped.
      if (check_first_child_rule(first == end, firmware_mode, first == end ? nullptr : *first)) {
        generate_section_data(firmware_mode, tree, settings.get(), first, end);
        if (firmware_mode) {
          info(1, "Finalize and optimize firmware");
          VELMAR_BITSTREAM_FORMAT::finalize_firmware(*m_section_bitstream, 0, m_tracker->hash, false);
          VELMAR_CHECK(!tree->fw_file.empty(), "fw_file != nullptr");
          group_fw_file_if_actions(tree->fw_file.front());
        }
        m_encryption_data_info_pointer = nullptr;
        m_encryption_data_info_index = 0;
      }
      VELMAR_SETTING_MGR::modify_info_offset(-1);
      indented = 0;
      trackers.push_back(tracker);
      bitstreams.push_back(list);
      handed_over = true;
    } catch (...) {
      // Undoes only the indentation that was added, then frees the section if the lists do not own
      // it yet.
      if (indented != 0) VELMAR_SETTING_MGR::modify_info_offset(-indented);
      if (!handed_over) free_section(tracker, list);
      throw;
    }
  }
}

namespace {

// A pass's data groups and the shared state of the threads that collect
// them: the next group to take and whether one of them failed.
struct group_share {
  const std::vector<FBGEN_IGROUP*>* groups = nullptr;
  // next is shared by every thread, so fetch_add hands out each group index exactly once.
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
};

}  // namespace

uint32_t VELMAR_FAMILY_VAR1::collect_group_data_thread(void* share) {
  VELMAR_CHECK(share != nullptr, "share != nullptr");
  group_share& work = *static_cast<group_share*>(share);
  try {
    // stopped is checked only before a group is taken, so a group already being collected still
    // finishes after another thread fails.
    for (size_t i = work.next.fetch_add(1); i < work.groups->size() && !work.stopped;
         i = work.next.fetch_add(1)) {
      FBGEN_IGROUP* group = (*work.groups)[i];
      VELMAR_CHECK(group != nullptr, "group != nullptr");
      group->collect(true);
    }
  } catch (...) {
    // The exception still propagates, and the caller rethrows it through run.failure.
    work.stopped = true;  // the others take no further group
    throw;
  }
  return 0;
}

void VELMAR_FAMILY_VAR1::collect_data_groups(const std::vector<FBGEN_IGROUP*>& groups, uint32_t thread_count) {
  // With fewer than 2 threads or groups, every group is collected on the calling thread with
  // collect(false). The threaded path uses collect(true).
  if (thread_count < 2 || groups.size() < 2) {
    for (FBGEN_IGROUP* group : groups) group->collect(false);
    return;
  }
  // The calling thread and at most thread_count - 1 helpers take the groups
  // one at a time until none is left: one thread per group would cost more
  // to start and join than most groups take, and the calling thread never
  // waits for a helper that has not started (it is taken back).
  group_share share;
  share.groups = &groups;
  // Example: 8 threads and 3 groups start 2 helpers, and the calling thread is the third worker.
  // The lambda sets stopped on the shared state.
  const THR_SHARED_RUN run = thr_run_shared(
      &VELMAR_FAMILY_VAR1::collect_group_data_thread, &share,
      static_cast<uint32_t>(std::min<size_t>(thread_count, groups.size()) - 1),
      [](void* work) { static_cast<group_share*>(work)->stopped = true; });
  if (!run.all_started) VELMAR_FAIL("threads[active] != 0");
  if (run.failure) velmar::reraise_worker_failure(run.failure);
}

// build_pass_bitstream passes at most kCopyStepThreads, which is 1. So blocks are run through the
// thread manager only when some are already queued. Every remaining block is then processed on
// this thread, and the manager's block list must end up empty.
void VELMAR_FAMILY_VAR1::process_pass_blocks(uint32_t thread_count) {
  info(0, "Do all blocks ...");
  // Blocks are queued whenever the run's thread count is above 1.
  if (thread_count > 1 || m_thread_mgr.get_queued_count() > 0) {
    m_thread_mgr.run_blocks(std::max<uint32_t>(thread_count, 1));
    m_generator->finish_queued_blocks();
  }
  m_generator->process_all_blocks();
  m_thread_mgr.check_block_list_empty();
}

// Dumps golden data only outside firmware mode, when dump_golden is set to something other than
// "OFF". The first dump of the process uses the folder as named; counter 2, for example, uses
// "<dump>/2/". Every golden block is then reset and its 2D compression turned off, whether or not
// a dump was started.
void VELMAR_FAMILY_VAR1::dump_golden_blocks(bool firmware_mode, ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings) {
  if (m_golden_blocks.empty()) return;
  const std::string& dump = settings->attribute.dump_golden;
  if (!firmware_mode && !dump.empty() && dump != "OFF") {
    const uint32_t counter = g_golden_folder_counter.fetch_add(1);
    const std::string folder =
        counter == 0 ? dump : MEM_DETAIL::stl_raw_sprintf("%s/%d/", dump.c_str(), static_cast<int>(counter));
    if (counter != 0) {
      warn("Dumping golden data at folder %s ...", folder.c_str());
    } else {
      info(0, "Dumping golden data ...");
    }
    m_generator->start_golden_dump(folder);
  }
  while (!m_golden_blocks.empty()) {
    const VELMAR_GOLDEN_BLOCK& golden = m_golden_blocks.back();
    FBGEN_IGEN* owner = golden.block->get_owner();
    VELMAR_CHECK(owner != nullptr, "block->get_owner() != nullptr");
    FBGEN_IBLOCK* data_block = owner->get_block(golden.name, 0);
    VELMAR_CHECK(data_block != nullptr, "iblock != nullptr");
    data_block->set_data(golden.type, nullptr, 0, nullptr);
    FBGEN_MGR_PARAM* param = owner->get_mgr_param();
    VELMAR_CHECK(param != nullptr, "param != nullptr");
    param->bk_2d_compression = 0;
    m_golden_blocks.pop_back();
  }
  m_generator->end_golden_dump(0);
}

// Runs one generator pass from first, which setup_data_groups advances and which may set restart.
// The bitstream and CRAM startup records are built for the children in [pass_first, first). The
// pass's kept arrays, image uses and channel buffers are cleared before it returns.
void VELMAR_FAMILY_VAR1::build_pass_bitstream(bool firmware_mode, ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* tree,
                                              ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings,
                                              CHILD_ITERATOR& first, CHILD_ITERATOR end, uint32_t thread_count,
                                              bool& restart) {
  std::vector<FBGEN_IGROUP*> groups;
  // The groups are the pass's, also when a step fails.
  struct group_owner {
    std::vector<FBGEN_IGROUP*>& groups;
    ~group_owner() {
      while (!groups.empty()) {
        delete groups.back();
        groups.pop_back();
      }
    }
  } owner{groups};
  const CHILD_ITERATOR pass_first = first;
  clear_image_uses();
  setup_data_groups(groups, first, end, tree, settings, restart);
  process_pass_blocks(std::min(thread_count, kCopyStepThreads));
  if (!groups.empty()) {
    info(0, "Collecting all groups data ...");
    collect_data_groups(groups, std::min(thread_count, kCopyStepThreads));
  }
  // The generator's pass state goes before the blocks are cut; the groups
  // still read the sector data handed to the blocks, which goes after them.
  m_generator->end_pass();
  CHILD_ITERATOR child = pass_first;
  if (firmware_mode) {
    create_section_bitstream(child, first, tree, groups, settings, nullptr, nullptr);
  } else {
    std::vector<STARTUP_RECORD> startup;
    // CRAM startup records are built only outside firmware mode, from the children this pass
    // consumed.
    add_cram_startup(startup, pass_first, first, settings->attribute.group_descriptor);
    create_section_bitstream(child, first, tree, groups, settings, nullptr, &startup);
  }
  // These are cleared only after create_section_bitstream has copied what it needs from the pass.
  free_arrays(m_kept_arrays);
  m_kept_image_bytes.clear();
  end_image_uses();
  for (CHANNEL_BUFFER& buffer : m_channel_buffers) buffer = {};
}

// Runs passes until every child from first to end has been consumed. Each pass starts with cleared
// data flags. After each pass the golden blocks are handled, the generator's pass ends and the
// database's sector data marks are cleared for the next pass.
void VELMAR_FAMILY_VAR1::generate_section_data(bool firmware_mode, ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* tree,
                                               ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings,
                                               CHILD_ITERATOR& first, CHILD_ITERATOR end) {
  VELMAR_CHECK(m_generator != nullptr && m_database != nullptr && m_tracker != nullptr && settings != nullptr,
               "m_generator != nullptr && m_database != nullptr && m_tracker != nullptr && settings != nullptr");
  const uint32_t thread_count = thread_count_of(m_argument);
  while (first != end) {
    bool restart = false;
    m_tracker->data_flags = 0;
    build_pass_bitstream(firmware_mode, tree, settings, first, end, thread_count, restart);
    dump_golden_blocks(firmware_mode, settings);
    if (is_one_pass_section(m_tracker->bitstream_type_name)) {
      VELMAR_CHECK(restart || first == end, "restart || start_child == end_child");
    }
    m_generator->end_pass();
    m_database->clear_sector_data_marks();
  }
}

// ---------------------------------------------------------------------------
// Merging, hashing and section addresses.

void VELMAR_FAMILY_VAR1::check_block_types_for_packing(bool optimize_bitstream_action, bool firmware_mode,
                                                       uint32_t key_block_region_slots) {
  VELMAR_CHECK(m_tracker != nullptr && m_section_bitstream != nullptr,
               "m_tracker != nullptr && m_section_bitstream != nullptr");
  if (!firmware_mode) {
    // A section whose region keys outrun its first key data block is keyed
    // action block by action block, and the encryption refuses an action
    // block that needs too many; one whose keys all fit is packed as ever.
    uint32_t max_aes_fields = VELMAR_BITSTREAM_FORMAT::NO_AES_FIELD_LIMIT;
    if (key_block_region_slots != NO_ENCRYPTION) {
      const section_keys keys = section_region_keys(*m_section_bitstream);
      // Example: with 10 slots and 13 region keys, each action block may need at most
      // ACTION_BLOCK_KEY_BOUND - 1 keys, and a piece needing more fails the check. When the total
      // fits in the slots, the limit stays NO_AES_FIELD_LIMIT.
      if (keys.total > key_block_region_slots) {
        max_aes_fields = VELMAR_BITSTREAM_ENCRYPTION::ACTION_BLOCK_KEY_BOUND - 1;
        info(2, "Region keys: %d, more than the %d of the first key block; at most %d per action block",
             static_cast<int>(keys.total), static_cast<int>(key_block_region_slots), static_cast<int>(max_aes_fields));
        // Such a piece would get an action block of its own that the key
        // blocks cannot key: refused here, before the run goes on.
        VELMAR_CHECK_F(keys.largest <= max_aes_fields,
                       "section %s cannot be keyed: its action piece #%llu (%u bytes, counted from 0 among the "
                       "section's action pieces) needs %u region keys, but with the section's %llu region keys "
                       "outrunning its first key block (%u) an action block may need at most %u; nothing was written",
                       m_tracker->bitstream_type_name.c_str(), static_cast<unsigned long long>(keys.largest_piece),
                       keys.largest_size, keys.largest, static_cast<unsigned long long>(keys.total),
                       key_block_region_slots, max_aes_fields);
      }
    }
    VELMAR_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(*m_section_bitstream, optimize_bitstream_action,
                                                              _4K_SIZE_, false, max_aes_fields);
  }
  for (uint32_t index = 0; index < m_section_bitstream->size(); ++index) {
    const VELMAR_BITSTREAM_BLOCK& bitstream = (*m_section_bitstream)[index];
    VELMAR_CHECK(bitstream.size == _4K_SIZE_, "bitstream.size == _4K_SIZE_");
    const uint32_t type = bitstream.type;
    if (firmware_mode) {
      VELMAR_CHECK(type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK || type == VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK ||
                       type == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK || type == VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK ||
                       type == VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK,
                   "bitstream.type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK || bitstream.type == "
                   "VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK || bitstream.type == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK || "
                   "bitstream.type == VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK || bitstream.type == "
                   "VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK");
    } else {
      VELMAR_CHECK(
          type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK || type == VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK ||
              type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK || type == VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK ||
              type == VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK || type == VELMAR_CPU_BISTREAM_UPGRADE_DATA_BLOCK ||
              type == VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK ||
              type == VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK ||
              type == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK || type == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK ||
              type == VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK || type == VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK ||
              type == VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK || type == VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK ||
              type == VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK || type == VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK,
          "bitstream.type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK || bitstream.type == "
          "VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK || bitstream.type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK "
          "|| bitstream.type == VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK || bitstream.type == "
          "VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK || bitstream.type == VELMAR_CPU_BISTREAM_UPGRADE_DATA_BLOCK || "
          "bitstream.type == VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK || bitstream.type == "
          "VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK || bitstream.type == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK "
          "|| bitstream.type == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK || bitstream.type == "
          "VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK || bitstream.type == VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK || "
          "bitstream.type == VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK || bitstream.type == "
          "VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK || bitstream.type == VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK || "
          "bitstream.type == VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK");
    }
    // found_main_descriptor and main_descriptor_index are read by merge_pack_hash_sections to
    // place the hash chain.
    if (type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK) {
      VELMAR_CHECK(!m_tracker->found_main_descriptor, "!m_tracker->found_main_descriptor");
      m_tracker->found_main_descriptor = true;
      m_tracker->main_descriptor_index = index;
    }
  }
}

// For each section except CMF, packs the blocks and then, outside firmware mode, inserts the hash
// and route blocks. It also writes their hash and route into the main descriptor. Sections with
// hashing off, or with no blocks after the descriptors, are packed but not hashed.
void VELMAR_FAMILY_VAR1::merge_pack_hash_sections(SECTION_TRACKERS& trackers, SECTION_BLOCK_LISTS& bitstreams,
                                                  bool optimize_bitstream_action, uint32_t preroutes,
                                                  uint32_t route_buffer_count, bool firmware_mode,
                                                  uint32_t key_block_region_slots) {
  VELMAR_CHECK(trackers.size() > 0 && trackers.size() == bitstreams.size(),
               "trackers.size() > 0 && trackers.size() == bitstreams.size()");
  info(0, "Merging section(s) ...");
  for (size_t section = 0; section < trackers.size(); ++section) {
    const CURRENT_SECTION current(*this, trackers[section], bitstreams[section]);
    VELMAR_CHECK(m_tracker != nullptr && m_section_bitstream != nullptr, "bitstream != nullptr");
    info(1, "Section %s", m_tracker->bitstream_type_name.c_str());
    if (m_tracker->bitstream_type_name == "CMF") continue;
    VELMAR_CHECK(!m_section_bitstream->empty(), "m_section_bitstream is empty");
    const size_t before_packing = m_section_bitstream->size();
    check_block_types_for_packing(optimize_bitstream_action, firmware_mode, key_block_region_slots);
    info(2, "Packing %d block(s) to become %d 4K-Block(s)", static_cast<int>(before_packing),
         static_cast<int>(m_section_bitstream->size()));
    // Hashing starts after the main descriptor, or at block 0 when the section has none.
    const uint32_t hashed_first = m_tracker->found_main_descriptor ? m_tracker->main_descriptor_index + 1 : 0;
    if (firmware_mode) continue;
    const ZUL_COMMON_XML_ENUM hash = m_tracker->hash;
    if (hash == ZUL_COMMON_XML_ENUM_OFF || hash == ZUL_COMMON_XML_ENUM_SHA_NONE) {
      warn("Data is not hashed/routed (Hash Block is not inserted) because the option had been disabled");
      continue;
    }
    // Example: a main descriptor at index 0 followed by a signature descriptor gives an insertion
    // point of 2. A section of only those 2 blocks has nothing to hash.
    const uint32_t insertion = hashed_first + (m_tracker->found_signature_descriptor ? 1 : 0);
    if (insertion >= m_section_bitstream->size()) {
      warn("No data to be hashed/routed");
      continue;
    }
    const size_t before_hashing = m_section_bitstream->size();
    // Unlike the copy steps, this step gets the full thread count for its digests.
    std::vector<FBGEN_BK_BLOCK_ROUTING> routes = VELMAR_BITSTREAM_FORMAT::hash_and_route_data(
        *m_section_bitstream, hash, thread_count_of(m_argument), insertion, preroutes, _4K_SIZE_, kMaxRoutePerBlock,
        route_buffer_count, kRouteAlignment, false);
    VELMAR_BITSTREAM_FORMAT::insert_main_descriptor_hash_and_route(*m_section_bitstream, hash, routes,
                                                                  m_tracker->main_descriptor_index, insertion,
                                                                  velmar::main_descriptor::first_hash_at,
                                                                  velmar::main_descriptor::route_word_at);
    info(2, "Hashing and routing %d 4K-Block(s) to become %d 4K-Block(s)", static_cast<int>(before_hashing),
         static_cast<int>(m_section_bitstream->size()));
  }
}

// Records the start address of every section after the first, so three sections yield two
// addresses. Example: a 3-block section followed by a 5-block one gives 3 × _4K_SIZE_ and then 8 ×
// _4K_SIZE_. In firmware mode the list stays empty.
void VELMAR_FAMILY_VAR1::assign_section_addresses(std::vector<uint32_t>& addresses, SECTION_TRACKERS& trackers,
                                                  SECTION_BLOCK_LISTS& bitstreams, bool firmware_mode) {
  VELMAR_CHECK(trackers.size() > 0 && trackers.size() == bitstreams.size(),
               "trackers.size() > 0 && trackers.size() == bitstreams.size()");
  addresses.clear();
  if (firmware_mode) return;
  uint32_t address = 0;
  for (size_t section = 0; section < trackers.size(); ++section) {
    const CURRENT_SECTION current(*this, trackers[section], bitstreams[section]);
    VELMAR_CHECK(m_tracker != nullptr && m_section_bitstream != nullptr, "bitstream != nullptr");
    if (address != 0) addresses.push_back(address);
    if (m_tracker->bitstream_type_name == "CMF") {
      // A CMF section is one block of any size. The running address after it must exceed 2 ×
      // _4K_SIZE_ and stay 4K aligned.
      VELMAR_CHECK(m_section_bitstream->size() == 1, "m_section_bitstream->size() == 1");
      address += m_section_bitstream->front().size;
      VELMAR_CHECK(address > (2 * _4K_SIZE_) && ((address % _4K_SIZE_) == 0),
                   "address > (2 * _4K_SIZE_) && ((address % _4K_SIZE_) == 0)");
    } else {
      VELMAR_CHECK(m_section_bitstream->size(), "m_section_bitstream->size()");
      address += static_cast<uint32_t>(m_section_bitstream->size()) * _4K_SIZE_;
    }
  }
}

// ---------------------------------------------------------------------------
// Output.

void VELMAR_FAMILY_VAR1::output_section_blocks(std::vector<VELMAR_DATA>& results) {
  VELMAR_CHECK(m_tracker != nullptr && m_section_bitstream != nullptr,
               "m_tracker != nullptr && m_section_bitstream != nullptr");
  velmar::append_section_records(m_tracker->bitstream_type_name, *m_section_bitstream, results);
}

void VELMAR_FAMILY_VAR1::write_final_xml(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* tree, bool announce) {
  // Does nothing unless a final XML is requested, and warns instead of writing when there is no
  // output path.
  if (m_argument->final_xml == 0) return;
  if (m_argument->output.empty()) {
    warn("Final XML is not generated because m_argument->output is empty");
    return;
  }
  std::string path = m_argument->output;
  // Strips every extension, not just the last. Example: "out/a.b.rbf" becomes "out/a.auto.xml".
  for (std::string extension = ZUL_COMMON::get_extension(path); !extension.empty();
       extension = ZUL_COMMON::get_extension(path)) {
    VELMAR_CHECK(extension.size() > 1, "temp.size() > 1");
    path.resize(path.size() - extension.size());
  }
  path += ".auto.xml";
  if (announce) info(0, "Writing final XML to %s", path.c_str());
  ZUL_COMMON_XML::write_xml(tree, path);
}

// Updates each section's main descriptor or CMF data with the addresses of the sections after it,
// then sets up encryption and outputs. Example: with addresses [A1, A2], section 0 sees [A1, A2],
// section 1 sees [A2] and section 2 sees [].
void VELMAR_FAMILY_VAR1::update_and_output_sections(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* tree,
                                                    SECTION_TRACKERS& trackers, SECTION_BLOCK_LISTS& bitstreams,
                                                    bool firmware_mode, std::vector<uint32_t>& addresses,
                                                    std::vector<VELMAR_DATA>* results, bool output_entire) {
  VELMAR_CHECK(trackers.size() > 0 && trackers.size() == bitstreams.size(),
               "trackers.size() > 0 && trackers.size() == bitstreams.size()");
  // The description's sblock_info elements are passed to every main descriptor update as
  // option-bit overrides.
  const std::vector<ZUL_COMMON_XML_ELEMENT*> option_bit_overrides(tree->sblock_info.begin(), tree->sblock_info.end());
  std::vector<uint32_t> remaining = addresses;
  for (size_t section = 0; section < trackers.size(); ++section) {
    const CURRENT_SECTION current(*this, trackers[section], bitstreams[section]);
    VELMAR_CHECK(m_section_bitstream != nullptr, "bitstream != nullptr");
    info(0, "Update %s section", m_tracker->bitstream_type_name.c_str());
    VELMAR_SETTING_MGR::modify_info_offset(1);
    try {
      if (m_tracker->bitstream_type_name != "CMF") {
        update_main_descriptor(m_tracker->hash, remaining, option_bit_overrides);
      } else {
        // A CMF section needs at least one following section, because its update reads the next
        // address.
        VELMAR_CHECK(remaining.size(), "addresses.size()");
        update_cmf_section(remaining);
      }
    } catch (...) {
      // Restores the indentation before rethrowing, so a failure leaves the info offset as it was.
      VELMAR_SETTING_MGR::modify_info_offset(-1);
      throw;
    }
    VELMAR_SETTING_MGR::modify_info_offset(-1);
    if (!remaining.empty()) remaining.erase(remaining.begin());
  }

  setup_section_encryption(tree, bitstreams, firmware_mode);
  output_sections(tree, trackers, bitstreams, firmware_mode, results, output_entire);
  addresses.clear();
}

// With records and output_entire, all sections are concatenated into one record of type 1.
// Otherwise each section is written to the RBF file or handed out as records. Each section is
// removed from the front of both lists and freed as soon as it is done.
void VELMAR_FAMILY_VAR1::output_sections(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* tree, SECTION_TRACKERS& trackers,
                                         SECTION_BLOCK_LISTS& bitstreams, bool firmware_mode,
                                         std::vector<VELMAR_DATA>* results, bool output_entire) {
  VELMAR_CHECK(trackers.size() == bitstreams.size(), "trackers.size() == bitstreams.size()");
  const bool entire = output_entire && results != nullptr;
  if (entire) {
    info(0, "Output entire data");
    uint64_t total = 0;
    for (const auto* list : bitstreams) {
      for (const VELMAR_BITSTREAM_BLOCK& block : *list) {
        VELMAR_CHECK(block.size, "block.size");
        total += block.size;
      }
    }
    // The single record's size field is 32 bits, so the sum of all block sizes must fit in it.
    VELMAR_CHECK(total <= 0xFFFFFFFFu, "total <= 0xFFFFFFFF");
    // The buffer is zero-initialized and then filled block by block in section order. The record
    // takes over the array.
    std::unique_ptr<uint8_t[]> data(new uint8_t[total]());
    uint64_t at = 0;
    for (const auto* list : bitstreams) {
      for (const VELMAR_BITSTREAM_BLOCK& block : *list) {
        std::copy(block.data, block.data + block.size, data.get() + at);
        at += block.size;
      }
    }
    VELMAR_DATA record;
    record.size = static_cast<uint32_t>(total);
    record.data = data.release();
    record.type = 1;
    results->push_back(record);
  }

  const uint32_t base_offset = VELMAR_SETTING_MGR::get_info_offset();
  for (uint32_t i = 0; !trackers.empty(); ++i) {
    {
      const CURRENT_SECTION current(*this, trackers.front(), bitstreams.front());
      if (!entire) {
        info(0, "Output %s section", m_tracker->bitstream_type_name.c_str());
        info(1, "Writing %d data block(s) ...", static_cast<int>(m_section_bitstream->size()));
        // The first section creates the file and later sections are appended, as write_rbf's last
        // argument is i > 0.
        if (results == nullptr) VELMAR_BITSTREAM_FORMAT::write_rbf(m_argument->output, *m_section_bitstream, i > 0);
      }
      if (m_argument->debug_bitstream != 0) {
        // The debug bitstream is written with 32 for SHA_256 and 48 for any other hash setting.
        write_debug_bitstream(m_tracker->hash == ZUL_COMMON_XML_ENUM_SHA_256 ? 32 : 48, i > 0);
      }
      // A fw_file element requires firmware mode and writes the firmware manifest. Without one,
      // firmware mode is rejected.
      if (!tree->fw_file.empty()) {
        VELMAR_CHECK(firmware_mode, "is_fw");
        std::string text;
        write_firmware_ini(text);
        VELMAR_COMMON_FIRMWARE::write_out_mfest(m_argument->output, text);
      } else {
        VELMAR_CHECK(!firmware_mode, "!is_fw");
      }
      // Last: the records take the blocks' arrays over, which leaves the list
      // without data for the dumps above.
      if (!entire && results != nullptr) output_section_blocks(*results);
    }
    VELMAR_SECTION_TRACKER* tracker = trackers.front();
    std::vector<VELMAR_BITSTREAM_BLOCK>* list = bitstreams.front();
    trackers.erase(trackers.begin());
    bitstreams.erase(bitstreams.begin());
    free_section(tracker, list);
    // Any indentation left over from this section's output is undone, so each section starts at
    // the base offset.
    const int32_t drift =
        static_cast<int32_t>(VELMAR_SETTING_MGR::get_info_offset()) - static_cast<int32_t>(base_offset);
    if (drift != 0) VELMAR_SETTING_MGR::modify_info_offset(-drift);
  }
  // Written last, after every section has been output, and announced, unlike the writes made
  // during the section loop.
  write_final_xml(tree, true);
}
