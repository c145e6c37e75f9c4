// velmar: the settings singleton, the memory tracker, the failure function
// `assertion`, the little-endian word helpers and zero-filling allocation.
//
// This is the module's first unit: its registration and the clean-up object
// that deletes the settings singleton carry initialisation priorities, so
// they are built before, and destroyed after, the global objects of every
// other unit.
#define VELMAR_FIRST_UNIT
#include "velmar/core/velmar.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "bytes.h"
#include "velmar/core/velmar_unit.h"
#include "wux_msg.h"
#include "wux_thr.h"
#include "zul_common.h"

namespace {

// Priority 101 is lower than the cleanup object's 102. So this initializer is built first and, in
// reverse order, destroyed after the settings singleton has been deleted.
__attribute__((init_priority(101))) MEM_INITIALIZER s_velmar_mem_initializer("VELMAR", __FILE__);

// Deletes the settings singleton when the module unloads.
struct VELMAR_SETTING_CLEANUP {
  // After this runs, m_setting_mgr is null again, and a later get_mgr call would build a fresh
  // instance.
  ~VELMAR_SETTING_CLEANUP() { VELMAR_SETTING_MGR::delete_mgr(); }
};
__attribute__((init_priority(102))) VELMAR_SETTING_CLEANUP s_velmar_setting_cleanup;

void print_line(uint32_t kind, uint32_t indentation, const std::string& text) {
  ZUL_COMMON_MSG::print_msg(kind, indentation, "%s", text.c_str());
}

uint32_t kind_for(uint32_t kind) {
  // Unit-test mode shifts warnings, leak reports and errors to 5, 6 and 7.
  return VELMAR_SETTING_MGR::is_unit_test() ? kind + 4 : kind;
}

}  // namespace

// ---------------------------------------------------------------------------
// Little-endian helpers.

uint16_t get_word(uint8_t* p) { return bytes::load_u16(p); }
uint16_t get_word(const uint8_t* p) { return bytes::load_u16(p); }
// Each helper delegates to the bytes library's little-endian load or store of the given width, so
// results do not depend on host byte order.
uint32_t get_dword(const uint8_t* p) { return bytes::load_u32(p); }
uint64_t get_qword(const uint8_t* p) { return bytes::load_u64(p); }
void put_word(uint8_t* p, uint16_t value) { bytes::store_u16(p, value); }
void put_dword(uint8_t* p, uint32_t value) { bytes::store_u32(p, value); }
void put_qword(uint8_t* p, uint64_t value) { bytes::store_u64(p, value); }

// ---------------------------------------------------------------------------
// Zero-filling allocation.

void* operator new(size_t size, VELMAR_ZERO_TAG) {
  // Allocates through the ordinary operator new, which reports failure by throwing, so memset only
  // ever sees a real block. Then it zeroes all size bytes.
  void* p = ::operator new(size);
  std::memset(p, 0, size);
  return p;
}

void* operator new[](size_t size, VELMAR_ZERO_TAG) {
  void* p = ::operator new[](size);
  std::memset(p, 0, size);
  return p;
}

// These matching deletes run only if a constructor throws inside a new (VELMAR_ZERO_TAG{})
// expression. They release through the plain form that did the allocating.
void operator delete(void* ptr, VELMAR_ZERO_TAG) noexcept { ::operator delete(ptr); }
void operator delete[](void* ptr, VELMAR_ZERO_TAG) noexcept { ::operator delete[](ptr); }

std::string velmar::demangle_type_name(const char* mangled) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, so unique_ptr frees it with std::free. On any
  // nonzero status the mangled name is returned unchanged.
  std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return (status == 0 && readable) ? std::string(readable.get()) : std::string(mangled);
}

// ---------------------------------------------------------------------------
// The settings singleton.

VELMAR_SETTING_MGR* VELMAR_SETTING_MGR::m_setting_mgr = nullptr;

VELMAR_SETTING_MGR::VELMAR_SETTING_MGR() = default;

// unregister_quietly returns false when the tracker has already freed the block, which stops the
// buffer from being deleted a second time. The 64 and 16 byte counts match the sizes
// store_user_bytes allocates.
VELMAR_SETTING_MGR::~VELMAR_SETTING_MGR() {
  // Key material is wiped before it is freed; the tracking list is left to delete_all_mem_ptr.
  if (m_user_base_key != nullptr) {
    std::memset(m_user_base_key, 0, 64);
    if (unregister_quietly(m_user_base_key)) delete[] m_user_base_key;
    m_user_base_key = nullptr;
  }
  if (m_user_iv != nullptr) {
    std::memset(m_user_iv, 0, 16);
    if (unregister_quietly(m_user_iv)) delete[] m_user_iv;
    m_user_iv = nullptr;
  }
  wux_mem_lifecycle_event("settings-deleted");
}

// Creates the instance lazily on first use, zero-filled. Until delete_mgr runs, every caller gets
// the same pointer.
VELMAR_SETTING_MGR* VELMAR_SETTING_MGR::get_mgr() {
  // Not locked: the host makes the instance before any worker thread starts.
  if (m_setting_mgr == nullptr) m_setting_mgr = new (VELMAR_ZERO_TAG{}) VELMAR_SETTING_MGR();
  return m_setting_mgr;
}

namespace {
VELMAR_SETTING_MGR* checked_mgr(VELMAR_SETTING_MGR* mgr, const char* file, uint32_t line) {
  if (mgr == nullptr) velmar::fail(file, line, "%s", "mgr != NULL");
  return mgr;
}
}  // namespace

// Every public static member reaches the instance through this accessor.
#define MGR() checked_mgr(get_mgr(), __FILE__, __LINE__)

// A second call finds null and does nothing.
void VELMAR_SETTING_MGR::delete_mgr() {
  if (m_setting_mgr != nullptr) {
    delete m_setting_mgr;
    m_setting_mgr = nullptr;
  }
}

void VELMAR_SETTING_MGR::set_debug_level(int32_t level) { MGR()->m_debug_level = level; }
bool VELMAR_SETTING_MGR::is_debug_enable(int32_t level) { return MGR()->m_debug_level >= level; }

// Returns the previous level so a caller can restore it afterwards.
int32_t VELMAR_SETTING_MGR::set_print_level(int32_t level) {
  VELMAR_SETTING_MGR* mgr = MGR();
  int32_t previous = mgr->m_print_level;
  mgr->m_print_level = level;
  return previous;
}

// The comparison is strict. With a print level of 3, levels 0 to 2 print and level 3 does not.
bool VELMAR_SETTING_MGR::is_print_enabled(int32_t level) { return level < MGR()->m_print_level; }
void VELMAR_SETTING_MGR::set_standalone_exe(bool on) { MGR()->m_standalone_exe = on; }
bool VELMAR_SETTING_MGR::is_standalone_exe() { return MGR()->m_standalone_exe; }
void VELMAR_SETTING_MGR::set_one_use_images(bool on) { MGR()->m_one_use_images = on; }
bool VELMAR_SETTING_MGR::is_one_use_images() { return MGR()->m_one_use_images; }
void VELMAR_SETTING_MGR::set_unit_test(bool on) { MGR()->m_unit_test = on; }
bool VELMAR_SETTING_MGR::is_unit_test() { return MGR()->m_unit_test; }

// Upper-cases and splits on "|", so "abc|Def" is stored as ABC and DEF. An empty string leaves the
// list empty.
void VELMAR_SETTING_MGR::set_unit_test_feature(const std::string& features) {
  VELMAR_SETTING_MGR* mgr = MGR();
  mgr->m_unit_test_features.clear();
  if (!features.empty()) {
    mgr->m_unit_test_features = ZUL_COMMON::split_string(MEM_DETAIL::stl_toupper(features), "|");
  }
}

// The name must be non-empty. It is upper-cased to match the stored features, and an empty feature
// list answers false without comparing.
bool VELMAR_SETTING_MGR::is_unit_test_feature(const std::string& name) {
  VELMAR_SETTING_MGR* mgr = MGR();
  VELMAR_CHECK(name.size(), "debug_feature.size()");
  if (mgr->m_unit_test_features.empty()) return false;
  return ZUL_COMMON::compare_strings(MEM_DETAIL::stl_toupper(name), mgr->m_unit_test_features, false);
}

// An empty families string selects every supported family. Otherwise each comma-separated name is
// kept only if compare_strings finds it in supported. The result is both stored and returned.
std::vector<std::string> VELMAR_SETTING_MGR::get_unit_test_families(const std::string& families,
                                                                    const std::vector<std::string>& supported) {
  VELMAR_SETTING_MGR* mgr = MGR();
  mgr->m_unit_test_families.clear();
  VELMAR_CHECK(supported.size(), "SUPPORTED_FAMILIES.size()");
  if (families.empty()) {
    mgr->m_unit_test_families = supported;
  } else {
    for (const auto& family : ZUL_COMMON::split_string(families, ",")) {
      if (ZUL_COMMON::compare_strings(family, supported, false)) mgr->m_unit_test_families.push_back(family);
    }
  }
  return mgr->m_unit_test_families;
}

// An empty list falls back to the stored unit-test families, and if those are empty too the answer
// is false.
bool VELMAR_SETTING_MGR::is_family_support_unit_test(const std::string& family, const std::vector<std::string>& list) {
  VELMAR_SETTING_MGR* mgr = MGR();
  const std::vector<std::string>& families = list.empty() ? mgr->m_unit_test_families : list;
  if (families.empty()) return false;
  return ZUL_COMMON::compare_strings(family, families, false);
}

void VELMAR_SETTING_MGR::set_test_assertion(bool on) { MGR()->m_test_assertion = on; }
bool VELMAR_SETTING_MGR::get_test_assertion() { return MGR()->m_test_assertion; }
void VELMAR_SETTING_MGR::set_assertion(bool on) { MGR()->m_assertion = on; }
bool VELMAR_SETTING_MGR::get_assertion() { return MGR()->m_assertion; }
void VELMAR_SETTING_MGR::set_assertion_error(const std::string& text) { MGR()->m_assertion_error = text; }
std::string VELMAR_SETTING_MGR::get_assertion_error() { return MGR()->m_assertion_error; }
void VELMAR_SETTING_MGR::set_info_offset(uint32_t offset) { MGR()->m_info_offset = offset; }

// The sum is computed in 64 bits and then truncated. Offset 2 with delta -1 gives 1, while offset
// 0 with delta -1 wraps to 0xFFFFFFFF.
void VELMAR_SETTING_MGR::modify_info_offset(int32_t delta) {
  VELMAR_SETTING_MGR* mgr = MGR();
  mgr->m_info_offset = static_cast<uint32_t>(static_cast<int64_t>(mgr->m_info_offset) + delta);
}

uint32_t VELMAR_SETTING_MGR::get_info_offset() { return MGR()->m_info_offset; }
void VELMAR_SETTING_MGR::set_memory_track(bool on) { MGR()->m_memory_track = on; }

bool VELMAR_SETTING_MGR::get_memory_track(bool print_mgr) {
  VELMAR_SETTING_MGR* mgr = MGR();
  if (print_mgr) {
    std::printf("MGR: %p\n", static_cast<void*>(mgr));
    std::fflush(stdout);
  }
  return mgr->m_memory_track;
}

namespace {
// Shared body of the user key and IV setters.
void store_user_bytes(uint8_t*& slot, const std::string& hex, uint32_t size, const char* file, uint32_t line) {
  // The previous value is zeroed before release. delete_mem_ptr answers false when the tracker has
  // already freed it, and then only the pointer is cleared.
  if (slot != nullptr) {
    std::memset(slot, 0, size);
    if (VELMAR_SETTING_MGR::delete_mem_ptr(slot, true, file, line)) delete[] slot;
    slot = nullptr;
  }
  // Nothing new is stored unless unit-test and standalone modes are both on and hex is non-empty.
  // In every other case the slot stays null after the old value is cleared.
  if (!(VELMAR_SETTING_MGR::is_unit_test() && VELMAR_SETTING_MGR::is_standalone_exe()) || hex.empty()) return;
  uint8_t* temp = ZUL_COMMON::convert_standard_hex_string_to_byte_array(hex, size, nullptr, false, nullptr);
  if (temp == nullptr) velmar::fail(file, line, "%s", "temp != NULL");
  auto* bytes = new (VELMAR_ZERO_TAG{}) uint8_t[size];
  // Registered as an array so the later delete_mem_ptr(slot, true, ...) and delete[] match the
  // allocation.
  VELMAR_SETTING_MGR::store_mem_ptr(bytes, true, file, line);
  std::memcpy(bytes, temp, size);
  // The conversion's temporary copy is wiped before it is freed, so only the tracked buffer keeps
  // the bytes.
  std::memset(temp, 0, size);
  delete[] temp;
  slot = bytes;
}
}  // namespace

void VELMAR_SETTING_MGR::set_user_base_key(const std::string& hex) {
  store_user_bytes(MGR()->m_user_base_key, hex, 64, __FILE__, __LINE__);
}

// Copies min(length, 64) bytes. Length 32 copies the first 32, while 100 copies only 64, so the
// buffer must hold at least that many. It answers false outside unit-test standalone mode or when
// no key is set.
bool VELMAR_SETTING_MGR::get_user_base_key_if_any(uint8_t*& buffer, uint32_t length) {
  VELMAR_SETTING_MGR* mgr = MGR();
  if (!(mgr->m_unit_test && mgr->m_standalone_exe) || mgr->m_user_base_key == nullptr) return false;
  std::memcpy(buffer, mgr->m_user_base_key, std::min<uint32_t>(length, 64));
  return true;
}

void VELMAR_SETTING_MGR::set_user_iv(const std::string& hex) {
  store_user_bytes(MGR()->m_user_iv, hex, 16, __FILE__, __LINE__);
}

bool VELMAR_SETTING_MGR::get_user_iv_if_any(uint8_t*& buffer) {
  VELMAR_SETTING_MGR* mgr = MGR();
  if (!(mgr->m_unit_test && mgr->m_standalone_exe) || mgr->m_user_iv == nullptr) return false;
  std::memcpy(buffer, mgr->m_user_iv, 16);
  return true;
}

// ---------------------------------------------------------------------------
// Memory tracker.

void VELMAR_SETTING_MGR::store_mem_ptr(const std::string& type_name, bool is_array, void* pointer,
                                       const std::string& file, uint32_t line, VELMAR_MEM_DELETER deleter) {
  // Clearing the address from m_released_blocks first means a later delete of this new block is
  // not mistaken for one the tracker already freed.
  VELMAR_SETTING_MGR* mgr = MGR();
  // The address is in use again: it no longer names a block the tracker
  // freed, whether or not this block is tracked.
  if (!mgr->m_released_blocks.empty()) {
    auto released = std::find(mgr->m_released_blocks.begin(), mgr->m_released_blocks.end(), pointer);
    if (released != mgr->m_released_blocks.end()) mgr->m_released_blocks.erase(released);
  }
  if (!mgr->m_memory_track) return;
  // The list is created on the first tracked pointer and again after delete_all_mem_ptr has
  // deleted it.
  if (mgr->m_memory_list == nullptr) mgr->m_memory_list = new std::vector<VELMAR_MEM_PTR_RECORD>();
  // A pointer may be registered only once. A duplicate fails with both the earlier and the new
  // place.
  for (const auto& record : *mgr->m_memory_list) {
    if (record.pointer == pointer) {
      velmar::fail(file.c_str(), line,
                   "Memory pointer %p already exists.%44s\nExisting at File: %s, Line: %d, Type: %s%44s\nNew at File: "
                   "%s, Line: %d, Type: %s",
                   pointer, "", mgr->m_memory_files[record.file_index].c_str(), static_cast<int>(record.line),
                   record.type_name.c_str(), "", file.c_str(), static_cast<int>(line), type_name.c_str());
    }
  }
  // File names are kept once each, by base name. A record holds the index, so two pointers from
  // the same file share one entry.
  std::string base = ZUL_COMMON::get_filename(file);
  auto it = std::find(mgr->m_memory_files.begin(), mgr->m_memory_files.end(), base);
  uint32_t index = static_cast<uint32_t>(it - mgr->m_memory_files.begin());
  if (it == mgr->m_memory_files.end()) mgr->m_memory_files.push_back(base);
  VELMAR_MEM_PTR_RECORD record;
  record.type_name = type_name;
  record.file_index = index;
  record.line = line;
  record.is_array = is_array;
  record.pointer = pointer;
  record.deleter = deleter;
  // New records go to the front, so delete_all_mem_ptr, which pops from the back, frees the oldest
  // block first.
  mgr->m_memory_list->insert(mgr->m_memory_list->begin(), std::move(record));
}

// type_name is only called when there is something to record or forget, so no name string is built
// in the common untracked case.
void VELMAR_SETTING_MGR::store_typed_mem_ptr(std::string (*type_name)(), bool is_array, void* pointer,
                                             const char* file, uint32_t line, VELMAR_MEM_DELETER deleter) {
  VELMAR_SETTING_MGR* mgr = MGR();
  // Tracking off and no block freed by the tracker: nothing to record or forget.
  if (!mgr->m_memory_track && mgr->m_released_blocks.empty()) return;
  store_mem_ptr(type_name(), is_array, pointer, file, line, deleter);
}

bool VELMAR_SETTING_MGR::delete_mem_ptr(const void* pointer, bool is_array, const std::string& file, uint32_t line) {
  return delete_mem_ptr(pointer, is_array, file.c_str(), line);
}

// The return value tells the caller whether to free the block itself. It is false only when the
// tracker freed it earlier.
bool VELMAR_SETTING_MGR::delete_mem_ptr(const void* pointer, bool is_array, const char* file, uint32_t line) {
  VELMAR_SETTING_MGR* mgr = MGR();
  if (!mgr->m_memory_track || mgr->m_memory_list == nullptr) {
    // Without a list a block the tracker freed is still remembered.
    auto released = std::find(mgr->m_released_blocks.begin(), mgr->m_released_blocks.end(), pointer);
    if (released != mgr->m_released_blocks.end()) {
      mgr->m_released_blocks.erase(released);
      return false;
    }
    return true;
  }
  auto& list = *mgr->m_memory_list;
  auto it = std::find_if(list.begin(), list.end(), [pointer](const VELMAR_MEM_PTR_RECORD& r) { return r.pointer == pointer; });
  // A block registered as an array must be deleted as an array, and the reverse. A mismatch fails
  // with both places.
  if (it != list.end() && it->is_array != is_array) {
    velmar::fail(file, line,
                 "Invalid memory deletion.%60s\nCreation at File: %s, Line: %d, Type: %s%60s\nDeletion at FIle: %s, "
                 "Line: %d",
                 "", mgr->m_memory_files[it->file_index].c_str(), static_cast<int>(it->line), it->type_name.c_str(), "",
                 file, static_cast<int>(line));
  }
  // An address that is neither tracked nor remembered as tracker-freed fails.
  if (it == list.end()) {
    auto released = std::find(mgr->m_released_blocks.begin(), mgr->m_released_blocks.end(), pointer);
    if (released != mgr->m_released_blocks.end()) {
      mgr->m_released_blocks.erase(released);
      return false;
    }
    velmar::fail(file, line, "Not able to find memory delete at File: %s, Line: %d", file,
                 static_cast<int>(line));
  }
  list.erase(it);
  // store_mem_ptr rejects duplicates, so a second record of the same address here breaks that
  // invariant and fails.
  if (std::any_of(list.begin(), list.end(), [pointer](const VELMAR_MEM_PTR_RECORD& r) { return r.pointer == pointer; })) {
    velmar::fail(file, line, "Still exist delete ptr for File: %s, Line: %d, %p", file,
                 static_cast<int>(line), pointer);
  }
  return true;
}

// Removes the record without freeing the block, so the caller becomes responsible for it. With no
// list this does nothing, but an address missing from an existing list fails.
void VELMAR_SETTING_MGR::getrid_mem_ptr_from_list(const void* pointer, const std::string& file, uint32_t line) {
  VELMAR_SETTING_MGR* mgr = MGR();
  if (mgr->m_memory_list == nullptr) return;
  auto& list = *mgr->m_memory_list;
  auto it = std::find_if(list.begin(), list.end(), [pointer](const VELMAR_MEM_PTR_RECORD& r) { return r.pointer == pointer; });
  if (it == list.end()) {
    velmar::fail(file.c_str(), line, "Not able to find memory to remove at File: %s, Line: %d, Pointer: %p",
                 file.c_str(), static_cast<int>(line), pointer);
  }
  list.erase(it);
}

// Works on the members directly instead of through MGR(), since the destructor calls it on this
// instance. It never fails, and returns false only for a tracker-freed address.
bool VELMAR_SETTING_MGR::unregister_quietly(const void* pointer) {
  if (m_memory_list != nullptr) {
    auto& list = *m_memory_list;
    auto it = std::find_if(list.begin(), list.end(), [pointer](const VELMAR_MEM_PTR_RECORD& r) { return r.pointer == pointer; });
    if (it != list.end()) {
      list.erase(it);
      return true;
    }
  }
  auto released = std::find(m_released_blocks.begin(), m_released_blocks.end(), pointer);
  if (released != m_released_blocks.end()) {
    m_released_blocks.erase(released);
    return false;
  }
  return true;
}

// A custom deleter takes precedence. Otherwise arrays go through delete[] as bytes, and single
// blocks through the raw operator delete, so no destructor runs.
void VELMAR_SETTING_MGR::free_record(const VELMAR_MEM_PTR_RECORD& record) {
  if (record.deleter != nullptr) {
    record.deleter(record.pointer);
  } else if (record.is_array) {
    delete[] static_cast<uint8_t*>(record.pointer);
  } else {
    ::operator delete(record.pointer);
  }
}

void VELMAR_SETTING_MGR::delete_all_mem_ptr(bool closing) {
  VELMAR_SETTING_MGR* mgr = MGR();
  if (mgr->m_memory_list == nullptr) return;
  bool standalone = mgr->m_standalone_exe;
  bool announce_end = false;
  // Leak lines are printed only when closing in standalone mode with debug level 0 enabled. An
  // internal error in standalone mode (closing false) gets the start and end notices instead.
  bool report_leaks = closing && standalone && is_debug_enable(0);
  if (!mgr->m_memory_list->empty()) {
    if (report_leaks) {
      print_line(kind_for(2), mgr->m_info_offset, "Closing application but detected memory leak ...");
    } else if (!closing && standalone) {
      print_line(kind_for(1), 0, "Deleting memory before internal error");
      announce_end = true;
    }
  }
  // The list is taken away first: destructors run by the deleters may unregister
  // blocks of their own, which are then freed by their owner, not here.
  while (mgr->m_memory_list != nullptr && !mgr->m_memory_list->empty()) {
    // Each record is moved out and popped before its block is freed, so a deleter that removes
    // other records cannot disturb this one.
    VELMAR_MEM_PTR_RECORD record = std::move(mgr->m_memory_list->back());
    mgr->m_memory_list->pop_back();
    if (record.pointer == nullptr) continue;
    if (report_leaks) {
      ZUL_COMMON_MSG::print_msg(kind_for(2), mgr->m_info_offset + 1, "Leak at File: %s, Line: %d, Type: %s (%p)",
                                mgr->m_memory_files[record.file_index].c_str(), static_cast<int>(record.line),
                                record.type_name.c_str(), record.pointer);
    }
    // Outside closing, the freed address is remembered so the owner's later delete_mem_ptr or
    // unregister_quietly answers false and the block is not freed twice.
    if (!closing) mgr->m_released_blocks.push_back(record.pointer);
    free_record(record);
  }
  // The next tracked pointer makes a new list.
  delete mgr->m_memory_list;
  mgr->m_memory_list = nullptr;
  if (announce_end && standalone) print_line(kind_for(1), 0, "Successfully delete memory");
}

size_t VELMAR_SETTING_MGR::get_mem_ptr_count() {
  VELMAR_SETTING_MGR* mgr = MGR();
  return mgr->m_memory_list == nullptr ? 0 : mgr->m_memory_list->size();
}

// ---------------------------------------------------------------------------
// The failure function.

std::string vassertion(const char* file, uint32_t line, const char* format, va_list args) {
  std::string text = MEM_DETAIL::stl_vsprintf(format, args);
  if (thr_is_worker_thread()) {
    // On a worker thread nothing is printed, freed or ended and the last
    // failure text is not written: the requesting thread does that when it
    // joins the worker (velmar::reraise_worker_failure).
    if (VELMAR_SETTING_MGR::get_assertion()) return text;
    throw velmar::worker_failure(text, file, line);
  }
  // With test_assertion set, nothing is printed or freed. Otherwise tracked memory is freed and,
  // under policy in standalone mode, the message is printed first.
  bool test_assertion = VELMAR_SETTING_MGR::get_test_assertion();
  bool policy = VELMAR_SETTING_MGR::get_assertion();
  bool standalone = VELMAR_SETTING_MGR::is_standalone_exe();
  if (!test_assertion) {
    if (policy && standalone) {
      std::string line_text = MEM_DETAIL::stl_raw_sprintf("File: %s, Line: %d\n%s", ZUL_COMMON::get_filename(file).c_str(),
                                                          static_cast<int>(line), text.c_str());
      print_line(kind_for(3), 0, line_text);
    }
    VELMAR_SETTING_MGR::delete_all_mem_ptr(false);
  }
  // Under policy in standalone mode (with test_assertion off) the process ends with status -1.
  // Policy without those conditions returns the text, and no policy records it and throws.
  if (standalone && !test_assertion && policy) std::exit(-1);
  if (policy) return text;
  VELMAR_SETTING_MGR::set_assertion_error(text);
  throw std::runtime_error(text);
}

// va_end runs on both the returning and the throwing path before control leaves.
std::string assertion(const char* file, uint32_t line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text;
  try {
    text = vassertion(file, line, format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
  return text;
}

// Reached only when vassertion returns, meaning the policy is set. The formatted text is then
// handed to MSG_INTERNAL_ERROR::report under "VELMAR".
void velmar::vfail(const char* file, uint32_t line, const char* format, va_list args) {
  std::string text = vassertion(file, line, format, args);
  MSG_INTERNAL_ERROR::report(text, "VELMAR", file, line);
}

void velmar::fail(const char* file, uint32_t line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    vfail(file, line, format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
}

// Rethrows a failure captured on a worker thread and passes it to fail with the worker's file and
// line, so printing, freeing and the last failure text happen on this thread. Exceptions of any
// other type propagate from the rethrow unchanged.
void velmar::reraise_worker_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    fail(e.get_file().c_str(), e.get_line(), "%s", e.get_text().c_str());
  } catch (const velmar::worker_failure& e) {
    fail(e.file().c_str(), e.line(), "%s", e.what());
  }
}
