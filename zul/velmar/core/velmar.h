// velmar: the base of the library. Export macro, the records every unit
// shares (VELMAR_MSG), little-endian word helpers, zero-filling allocation,
// the settings singleton with its memory tracker, and the failure function
// `assertion` with the check macros built on it.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

// VELMAR_EXPORT marks what a host of the shared module sees: the library is
// compiled with hidden symbols, and only the installed headers' declarations
// (and the few the stand-alone program calls) carry the mark. Of the family
// assembler, marked for its type information, velmar.map keeps all but the
// members a host calls local.
#if defined(_WIN32)
#define VELMAR_EXPORT __declspec(dllexport)
#else
#define VELMAR_EXPORT __attribute__((visibility("default")))
#endif

typedef uint32_t DWORD;

// ---------------------------------------------------------------------------
// A message for the caller's message vector: type 0 information, 1 warning.
struct VELMAR_EXPORT VELMAR_MSG {
  uint8_t type = 0;
  std::string text;
};

// ---------------------------------------------------------------------------
// Little-endian reads and writes, byte by byte, at any alignment. The caller
// guarantees that the width lies inside its buffer.
VELMAR_EXPORT uint16_t get_word(uint8_t* p);
VELMAR_EXPORT uint16_t get_word(const uint8_t* p);
VELMAR_EXPORT uint32_t get_dword(const uint8_t* p);
VELMAR_EXPORT uint64_t get_qword(const uint8_t* p);
VELMAR_EXPORT void put_word(uint8_t* p, uint16_t value);
VELMAR_EXPORT void put_dword(uint8_t* p, uint32_t value);
VELMAR_EXPORT void put_qword(uint8_t* p, uint64_t value);

// ---------------------------------------------------------------------------
// Zero-filling allocation: `new (VELMAR_ZERO_TAG{}) T(...)` and
// `new (VELMAR_ZERO_TAG{}) T[n]` return storage whose every byte is zero
// before construction. Free with the ordinary delete / delete[].
struct VELMAR_ZERO_TAG {};
VELMAR_EXPORT void* operator new(size_t size, VELMAR_ZERO_TAG);
VELMAR_EXPORT void* operator new[](size_t size, VELMAR_ZERO_TAG);
VELMAR_EXPORT void operator delete(void* ptr, VELMAR_ZERO_TAG) noexcept;
VELMAR_EXPORT void operator delete[](void* ptr, VELMAR_ZERO_TAG) noexcept;

// ---------------------------------------------------------------------------
// One block of the memory tracker. Each record knows how to free its block
// (`deleter`), so blocks freed by the tracker are freed with the right form
// and their destructors run.
using VELMAR_MEM_DELETER = void (*)(void*);

struct VELMAR_MEM_PTR_RECORD {
  std::string type_name;
  uint32_t file_index = 0;
  uint32_t line = 0;
  bool is_array = false;
  void* pointer = nullptr;
  VELMAR_MEM_DELETER deleter = nullptr;
};

namespace velmar {
// Readable (demangled) name of a type, as the tracker records it.
VELMAR_EXPORT std::string demangle_type_name(const char* mangled);
template <class T>
std::string type_name() {
  return demangle_type_name(typeid(T).name());
}
template <class T>
void delete_single(void* p) {
  delete static_cast<T*>(p);
}
template <class T>
void delete_array(void* p) {
  delete[] static_cast<T*>(p);
}
}  // namespace velmar

// ---------------------------------------------------------------------------
// The settings singleton: modes, levels, message indentation, the assertion
// policy, the memory tracker and the user key and IV of test runs. Its single
// instance is made on first use and deleted when the module unloads.
class VELMAR_EXPORT VELMAR_SETTING_MGR {
 public:
  VELMAR_SETTING_MGR(const VELMAR_SETTING_MGR& other) = default;
  VELMAR_SETTING_MGR& operator=(const VELMAR_SETTING_MGR& other) = default;

  static VELMAR_SETTING_MGR* m_setting_mgr;

  static void delete_mgr();

  static void set_debug_level(int32_t level);
  // True when the stored debug level is at least the given one.
  static bool is_debug_enable(int32_t level);
  // Stores the print level and returns the previous one.
  static int32_t set_print_level(int32_t level);
  // True when the given level is below the stored print level.
  static bool is_print_enabled(int32_t level);
  static void set_standalone_exe(bool on);
  static bool is_standalone_exe();
  // For a host that makes one bitstream from each design image it opens
  // and then frees it (the program's create): images opened from now on
  // are read one section at a time, each into an array of its own, and
  // their data blocks let those arrays go once the bitstream has taken them
  // in (a block asked for again is read back from the file and checked).
  // Other hosts keep the default: the whole file read at once, which opens
  // faster, and every block kept.
  static void set_one_use_images(bool on);
  static bool is_one_use_images();
  static void set_unit_test(bool on);
  static bool is_unit_test();
  // Replaces the feature list with the upper-cased "|"-separated names.
  static void set_unit_test_feature(const std::string& features);
  static bool is_unit_test_feature(const std::string& name);
  // Keeps the given ","-separated families that are supported (all when empty); returns them.
  static std::vector<std::string> get_unit_test_families(const std::string& families,
                                                         const std::vector<std::string>& supported);
  static bool is_family_support_unit_test(const std::string& family, const std::vector<std::string>& list);
  static void set_test_assertion(bool on);
  static bool get_test_assertion();
  static void set_assertion(bool on);
  static bool get_assertion();
  static void set_assertion_error(const std::string& text);
  static std::string get_assertion_error();
  static void set_info_offset(uint32_t offset);
  static void modify_info_offset(int32_t delta);
  static uint32_t get_info_offset();
  static void set_memory_track(bool on);
  // With print_mgr, first writes "MGR: %p\n" to standard output.
  static bool get_memory_track(bool print_mgr);
  // Stored only in stand-alone unit-test runs (64 bytes of hex text).
  static void set_user_base_key(const std::string& hex);
  static bool get_user_base_key_if_any(uint8_t*& buffer, uint32_t length);
  static void set_user_iv(const std::string& hex);
  static bool get_user_iv_if_any(uint8_t*& buffer);

  // ----- memory tracker -----------------------------------------------------
  // Registers a block (tracking on only). `deleter` frees it when the tracker
  // must (null: released as raw bytes).
  static void store_mem_ptr(const std::string& type_name, bool is_array, void* pointer, const std::string& file,
                            uint32_t line, VELMAR_MEM_DELETER deleter = nullptr);
  // Typed form: records the demangled type name and the matching deleter.
  // The name is made only when there is something to record: every block
  // the library makes passes here, and demangling costs allocations.
  template <class T>
  static void store_mem_ptr(T* pointer, bool is_array, const char* file, uint32_t line) {
    using U = std::remove_cv_t<T>;
    store_typed_mem_ptr(&velmar::type_name<U>, is_array, static_cast<void*>(const_cast<U*>(pointer)), file, line,
                        is_array ? &velmar::delete_array<U> : &velmar::delete_single<U>);
  }
  static void store_typed_mem_ptr(std::string (*type_name)(), bool is_array, void* pointer, const char* file,
                                  uint32_t line, VELMAR_MEM_DELETER deleter);
  // Unregisters a block the caller is about to free. Returns whether the
  // caller still owns the block and must free it: true with tracking off or
  // when the block was registered; false when the tracker has already freed
  // it (after an internal error), so it is never freed twice.
  static bool delete_mem_ptr(const void* pointer, bool is_array, const std::string& file, uint32_t line);
  // The same for a caller's __FILE__, which is made into no text.
  static bool delete_mem_ptr(const void* pointer, bool is_array, const char* file, uint32_t line);
  // Unregisters a block whose ownership passes elsewhere; nothing is freed.
  static void getrid_mem_ptr_from_list(const void* pointer, const std::string& file, uint32_t line);
  // Frees every registered block, oldest first (before an internal error, or
  // at the host's close with a leak report).
  static void delete_all_mem_ptr(bool closing);
  // Number of registered blocks (0 without a list).
  static size_t get_mem_ptr_count();

 protected:
  VELMAR_SETTING_MGR();
  ~VELMAR_SETTING_MGR();
  static VELMAR_SETTING_MGR* get_mgr();

 private:
  // Removes the block's record if there is one, without any check; true when
  // the caller must free the block.
  bool unregister_quietly(const void* pointer);
  static void free_record(const VELMAR_MEM_PTR_RECORD& record);

  int32_t m_debug_level = 0;
  int32_t m_print_level = 0;
  std::vector<std::string> m_unit_test_features;
  bool m_unit_test = false;
  bool m_standalone_exe = false;
  bool m_one_use_images = false;
  bool m_test_assertion = false;
  uint32_t m_info_offset = 0;
  bool m_memory_track = false;
  bool m_assertion = true;
  std::string m_assertion_error;
  uint8_t* m_user_base_key = nullptr;
  uint8_t* m_user_iv = nullptr;
  std::vector<VELMAR_MEM_PTR_RECORD>* m_memory_list = nullptr;
  std::vector<std::string> m_memory_files;
  std::vector<std::string> m_unit_test_families;
  // Blocks the tracker freed before an internal error; their owners' later
  // unregistering is answered "already freed" instead of failing.
  std::vector<const void*> m_released_blocks;
};

// ---------------------------------------------------------------------------
// The failure function: formats the text and applies the assertion policy of
// VELMAR_SETTING_MGR (print in stand-alone mode, free tracked blocks, end the
// process in stand-alone mode, return the text or throw std::runtime_error).
VELMAR_EXPORT std::string assertion(const char* file, uint32_t line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
VELMAR_EXPORT std::string vassertion(const char* file, uint32_t line, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

namespace velmar {

// The std::runtime_error thrown by `assertion` on a worker thread when the
// policy is off; it carries the place so that the requesting thread can
// raise the failure again.
class VELMAR_EXPORT worker_failure : public std::runtime_error {
 public:
  worker_failure(const std::string& text, std::string file, uint32_t line)
      : std::runtime_error(text), m_file(std::move(file)), m_line(line) {}
  const std::string& file() const { return m_file; }
  uint32_t line() const { return m_line; }

 private:
  std::string m_file;
  uint32_t m_line;
};

// A failed check: `assertion`, then MSG_INTERNAL_ERROR::report with the tag "VELMAR".
[[noreturn]] VELMAR_EXPORT void fail(const char* file, uint32_t line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
[[noreturn]] VELMAR_EXPORT void vfail(const char* file, uint32_t line, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Raises again, on the requesting thread, a failure that a worker thread
// carried to its join, so that the policy (printing, freeing tracked blocks,
// the last failure text, ending the process) applies where the request runs.
// Any other exception is rethrown unchanged.
[[noreturn]] VELMAR_EXPORT void reraise_worker_failure(std::exception_ptr failure);

}  // namespace velmar

// Checks. The text is the condition as the check states it (used literally)
// or a printf format with its arguments.
#define VELMAR_CHECK(cond, text)                       \
  do {                                                 \
    if (!(cond)) velmar::fail(__FILE__, __LINE__, "%s", text); \
  } while (0)
#define VELMAR_CHECK_F(cond, ...)                            \
  do {                                                       \
    if (!(cond)) velmar::fail(__FILE__, __LINE__, __VA_ARGS__); \
  } while (0)
#define VELMAR_FAIL(text) velmar::fail(__FILE__, __LINE__, "%s", text)
#define VELMAR_FAIL_F(...) velmar::fail(__FILE__, __LINE__, __VA_ARGS__)

// Tracker helpers: register a new block, unregister and free it.
#define VELMAR_TRACK(ptr) VELMAR_SETTING_MGR::store_mem_ptr((ptr), false, __FILE__, __LINE__)
#define VELMAR_TRACK_ARRAY(ptr) VELMAR_SETTING_MGR::store_mem_ptr((ptr), true, __FILE__, __LINE__)
#define VELMAR_RELEASE(ptr)                                                                             \
  do {                                                                                                  \
    if ((ptr) != nullptr && VELMAR_SETTING_MGR::delete_mem_ptr((ptr), false, __FILE__, __LINE__)) delete (ptr); \
    (ptr) = nullptr;                                                                                    \
  } while (0)
#define VELMAR_RELEASE_ARRAY(ptr)                                                                          \
  do {                                                                                                     \
    if ((ptr) != nullptr && VELMAR_SETTING_MGR::delete_mem_ptr((ptr), true, __FILE__, __LINE__)) delete[] (ptr); \
    (ptr) = nullptr;                                                                                       \
  } while (0)
