// Tests of the hidden installation settings: each accessor reads its own
// number and kind, and an unset setting gives its default.
#include <functional>
#include <string>

#include "velmar/core/velmar_hidden_settings.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"

namespace {

using velmar_test::VelmarTest;

// One row per accessor: the name and text the test stores, a reader that turns the accessor's
// result into text, and the text expected with the value stored and with nothing stored.
struct HiddenCase {
  const char* store_name;  // the name the setting is stored under
  const char* value;       // what the test stores
  // Text lets string, boolean and integer accessors share one field: booleans go through text_of,
  // integers through std::to_string, and string accessors are used as they are.
  std::function<std::string()> read;
  const char* when_set;
  // For the rows that pass an argument the unset text equals that argument, e.g.
  // pbkdf2_iterations(2000000) reads 2000000 and non_as_device(true) reads true until "OFF" is
  // stored.
  const char* when_unset;
};

std::string text_of(bool b) { return b ? "true" : "false"; }

class HiddenSettingsTest : public VelmarTest {};

TEST_F(HiddenSettingsTest, EachAccessorReadsItsNumberAndDefaultsWhenUnset) {
  namespace h = velmar::hidden;
  const HiddenCase cases[] = {
      {"INI_ENCRYPTED_STRING_0", "o.xml", h::description_xml_override, "o.xml", ""},
      {"INI_ENCRYPTED_STRING_1", "0x1", h::jtag_id_override, "0x1", ""},
      {"INI_ENCRYPTED_STRING_2", "0x2", h::jtag_mask_override, "0x2", ""},
      {"INI_ENCRYPTED_STRING_3", "A|B", h::skip_list_prefix, "A|B", ""},
      {"INI_ENCRYPTED_STRING_4", "L", h::extra_labels, "L", ""},
      {"INI_ENCRYPTED_STRING_5", "TEST", h::cmf_firmware_source, "TEST", ""},
      {"INI_ENCRYPTED_STRING_6", "X=1", h::replacement_prefix, "X=1", ""},
      {"INI_ENCRYPTED_BOOLEAN_1", "ON", [] { return text_of(h::ignore_firmware_in_sof()); }, "true", "false"},
      {"INI_ENCRYPTED_BOOLEAN_4", "OFF", [] { return text_of(h::non_as_device(true)); }, "false", "true"},
      {"INI_ENCRYPTED_INTEGER_1", "5", [] { return std::to_string(h::debug_features()); }, "5", "0"},
      {"INI_ENCRYPTED_TIMING_BOOLEAN_3", "ON", [] { return text_of(h::accept_unmatched_hash()); }, "true", "false"},
      {"INI_INTEGER_0", "1", [] { return std::to_string(h::first_key_swizzle()); }, "1", "2"},
      {"INI_INTEGER_1", "4", [] { return std::to_string(h::inserted_key_swizzle()); }, "4", "3"},
      {"INI_INTEGER_2", "10", [] { return std::to_string(h::pbkdf2_iterations(2000000)); }, "10", "2000000"},
      {"INI_STRING_1", "k.bin", h::base_key_file, "k.bin", ""},
      {"INI_STRING_2", "0 1", h::swizzle_pairs, "0 1", ""},
      {"INI_BOOLEAN_9", "ON", [] { return text_of(h::data_info_blocks()); }, "true", "false"},
  };
  // Each row is read twice, unset and then set, so both the default and the stored number are
  // checked for every accessor.
  for (const HiddenCase& c : cases) {
    SCOPED_TRACE(c.store_name);
    // Clearing first keeps a value stored by the previous row from hiding this row's default.
    cfg_clear_values();
    EXPECT_EQ(c.read(), c.when_unset);
    cfg_set_value(c.store_name, c.value);
    EXPECT_EQ(c.read(), c.when_set);
  }
}

// The numbering of the plain settings is separate from the encrypted one.
TEST_F(HiddenSettingsTest, EncryptedAndPlainNumbersDoNotMix) {
  // Encrypted string 1 and plain string 1 share the number but not the store name, so each write
  // must reach only its own accessor, and the later encrypted write must leave the plain value in
  // place.
  cfg_set_value("INI_STRING_1", "plain");
  EXPECT_EQ(velmar::hidden::jtag_id_override(), "");
  cfg_set_value("INI_ENCRYPTED_STRING_1", "encrypted");
  EXPECT_EQ(velmar::hidden::base_key_file(), "plain");
}

}  // namespace
