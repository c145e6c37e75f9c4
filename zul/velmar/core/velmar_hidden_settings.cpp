// velmar_hidden_settings: the accessors of velmar_hidden_settings.h over the
// suite's INI functions.
#include "velmar/core/velmar_hidden_settings.h"

#include "velmar/core/velmar_unit.h"
#include "zul_common.h"

namespace velmar::hidden {

// The seven string settings each read one encrypted index with false as the second argument. The
// header gives what each index means.
std::string description_xml_override() { return ZUL_COMMON_INI::get_encrypted_string(0, false); }
std::string jtag_id_override() { return ZUL_COMMON_INI::get_encrypted_string(1, false); }
std::string jtag_mask_override() { return ZUL_COMMON_INI::get_encrypted_string(2, false); }
std::string skip_list_prefix() { return ZUL_COMMON_INI::get_encrypted_string(3, false); }
std::string extra_labels() { return ZUL_COMMON_INI::get_encrypted_string(4, false); }
std::string cmf_firmware_source() { return ZUL_COMMON_INI::get_encrypted_string(5, false); }
std::string replacement_prefix() { return ZUL_COMMON_INI::get_encrypted_string(6, false); }

// The caller cannot change the fixed default here; a missing setting reads as false.
bool ignore_firmware_in_sof() { return ZUL_COMMON_INI::get_encrypted_boolean(1, false, false); }
// Unlike its neighbours, this passes the caller's default through instead of a fixed value.
bool non_as_device(bool default_value) { return ZUL_COMMON_INI::get_encrypted_boolean(4, default_value, true); }
int debug_features() { return ZUL_COMMON_INI::get_encrypted_integer(1, 0, false); }
bool accept_unmatched_hash() {
  // The timed switch has its own getter, and every extra argument is fixed here, so callers cannot
  // vary them.
  return ZUL_COMMON_INI::get_encrypted_timing_boolean(3, false, true, true, nullptr, nullptr);
}

// The plain getters take the default as the second argument: 2 here, 3 for inserted keys, and the
// caller's count for PBKDF2.
int first_key_swizzle() { return ZUL_COMMON_INI::get_integer(0, 2); }
int inserted_key_swizzle() { return ZUL_COMMON_INI::get_integer(1, 3); }
int pbkdf2_iterations(int default_count) { return ZUL_COMMON_INI::get_integer(2, default_count); }
// The default is an empty string, so an unset setting and an empty one read alike.
std::string base_key_file() { return ZUL_COMMON_INI::get_string(1, ""); }
std::string swizzle_pairs() { return ZUL_COMMON_INI::get_string(2, ""); }
bool data_info_blocks() { return ZUL_COMMON_INI::get_boolean(9, false); }

}  // namespace velmar::hidden
