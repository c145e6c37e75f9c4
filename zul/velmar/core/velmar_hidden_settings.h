// velmar_hidden_settings: the numbered hidden installation settings
// (ZUL_COMMON_INI) that the library reads, one accessor per number, each with
// its default. The numbers live here only, so that every reader of a setting
// asks for the same number; what the settings hold is the installation's.
#pragma once

#include <cstdint>
#include <string>

#include "velmar/core/velmar.h"

namespace velmar::hidden {

// ----- encrypted strings (empty when unset) -----------------------------------
// 0: a description XML that replaces the installed one.
std::string description_xml_override();
// 1, 2: JTAG id and JTAG mask texts that replace the request's.
std::string jtag_id_override();
std::string jtag_mask_override();
// 3: prefix of the description parser's skip list.
std::string skip_list_prefix();
// 4: extra labels of the argument record.
std::string extra_labels();
// 5: CMF firmware source.
std::string cmf_firmware_source();
// 6: prefix of the replacement string.
std::string replacement_prefix();

// ----- encrypted booleans, integers, timed switches -----------------------------
// Boolean 1 (false): ignore the firmware held in the design image.
bool ignore_firmware_in_sof();
// Boolean 4 (the caller's default: true unless the design is an AS part):
// the main descriptor's NON_AS_DEVICE flag.
bool non_as_device(bool default_value);
// Integer 1 (0): debug-feature bits; 0 lets "VELMAR_DEBUG_FEATURE" decide.
int debug_features();
// Timed switch 3 (false): accept CMF firmware whose data-structure hash
// matches no database entry.
bool accept_unmatched_hash();

// ----- plain integers, strings and booleans (a numbering of their own) ---------
// Integer 0 (2): swizzle type of the first key of every AES operation.
int first_key_swizzle();
// Integer 1 (3): swizzle type of inserted keys.
int inserted_key_swizzle();
// Integer 2 (the caller's count): PBKDF2 iteration count.
int pbkdf2_iterations(int default_count);
// String 1 (empty): file whose content gives the base key of key derivation.
std::string base_key_file();
// String 2 (empty): byte-position pairs of key swizzle type 4.
std::string swizzle_pairs();
// Boolean 9 (false): the family assembler writes data-info blocks into hashed sections.
bool data_info_blocks();

}  // namespace velmar::hidden
