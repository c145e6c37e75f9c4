// Tests of the option tree and its editor: text form in and out, overrides
// by field path and the reasons of refused overrides; and the patch log's
// fallback to the configuration store.
#include <gtest/gtest.h>

#include <memory>

#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "zul_common.h"

namespace {

using velmar_test::VelmarTest;

// Canonical text form, compared byte for byte with the writer's output: two-space indents, one
// field or brace per line and a final newline. It holds two pinmux entries, so overrides may
// address pinmux[0] and pinmux[1], but pinmux[2] is out of range.
const char kOptions[] =
    "device {\n  cvp_capable: false\n  sdm {\n    pinmux {\n      usage: \"NA\"\n    }\n    pinmux {\n"
    "      usage: \"NA\"\n    }\n    rsu_max_retry_count: 1\n  }\n}\nfeatures {\n  id: 0\n  name: \"BASE\"\n}\n";

class ZulProtobufTest : public VelmarTest {};

TEST_F(ZulProtobufTest, TextFormRoundTrip) {
  std::unique_ptr<ZUL_PROTOBUF> tree(ZUL_COMMON::convert_string_to_zul_protobuf(kOptions));
  ASSERT_NE(tree, nullptr);
  std::string text;
  // The converter returns an error text, empty on success, and puts the text form in its output
  // argument; reading kOptions and writing it again must reproduce it exactly.
  EXPECT_EQ(ZUL_COMMON::convert_zul_protobuf_to_string(tree.get(), text), "");
  EXPECT_EQ(text, kOptions);
  // The short form reads the same.
  std::unique_ptr<ZUL_PROTOBUF> compact(
      ZUL_COMMON::convert_string_to_zul_protobuf("a: 1; b < c: \"x\\\"y\" > d { } # note\n e: -2.5e3"));
  ASSERT_NE(compact, nullptr);
  // Writing normalises the short form: semicolons and blanks between fields become line breaks,
  // angle brackets become braces and the # comment is dropped, while the escaped quote and the
  // number text -2.5e3 are kept as read.
  EXPECT_EQ(ZUL_COMMON::convert_zul_protobuf_to_string(compact.get(), text), "");
  EXPECT_EQ(text, "a: 1\nb {\n  c: \"x\\\"y\"\n}\nd {\n}\ne: -2.5e3\n");

  std::string deep;  // nested deeper than the parser follows
  for (int i = 0; i < 100; ++i) deep += "a { ";
  // Each text must be refused with a reason: an unclosed brace, a field without a value, an
  // unterminated string, a name starting with a digit, two names without a separator, and 100
  // nested levels even though every one is closed.
  const std::vector<std::string> bad_texts = {"a {", "a: ", "a: \"open", "1a: 2", "a b", deep + std::string(100, '}')};
  for (const std::string& bad : bad_texts) {
    SCOPED_TRACE(bad);
    std::string error;
    EXPECT_EQ(ZUL_COMMON::convert_string_to_zul_protobuf(bad, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(ZulProtobufTest, Overrides) {
  struct override_case {
    std::string text;
    std::string option, value, reason;  // reason empty: applied
  };
  // Each case gives the override text, the field path and value the editor reads from it, and the
  // refusal reason. The second case shows that blanks around path and value are trimmed, and the
  // third that the value keeps its quotes.
  const std::vector<override_case> cases = {
      {"device.cvp_capable=true", "device.cvp_capable", "true", ""},
      {" device.sdm.pinmux[1].usage = nLOADFACTORY ", "device.sdm.pinmux[1].usage", "nLOADFACTORY", ""},
      {"features.name=\"EXTRA\"", "features.name", "\"EXTRA\"", ""},
      {"device.sdm.pinmux[2].usage=X", "device.sdm.pinmux[2].usage", "X", "the options have no field pinmux[2]"},
      {"device.hps.hps_present=true", "device.hps.hps_present", "true", "the options have no field hps"},
      {"device.sdm=1", "device.sdm", "1", "field sdm is a message, not a value"},
      {"device.cvp_capable.x=1", "device.cvp_capable.x", "1", "field cvp_capable holds a value, not fields"},
      {"device.cvp_capable", "device.cvp_capable", "", "the override has no '='"},
      {"device.cvp_capable=", "device.cvp_capable", "", "the override needs a field path and a value"},
      {"device.sdm.rsu_max_retry_count=1 }", "device.sdm.rsu_max_retry_count", "1 }",
       "value 1 } is not a number or a name"},
      {"features.name=a\"b", "features.name", "a\"b", "a string value may not hold quotes, backslashes or line breaks"},
      {"device.[0]=1", "device.[0]", "1", "\"[0]\" is not a field name"},
  };
  std::unique_ptr<ZUL_PROTOBUF> tree(ZUL_COMMON::convert_string_to_zul_protobuf(kOptions));
  for (const override_case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string option, value, reason;
    // The result is true only when the override was applied; path and value are filled even for a
    // refusal, as far as the text could be split, e.g. "device.cvp_capable=" gives the path and an
    // empty value.
    EXPECT_EQ(ZUL_COMMON::overwrite_zul_protobuf(tree.get(), c.text, option, value, reason), c.reason.empty());
    EXPECT_EQ(option, c.option);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(reason, c.reason);
  }
  std::string text;
  ZUL_COMMON::convert_zul_protobuf_to_string(tree.get(), text);
  EXPECT_NE(text.find("cvp_capable: true"), std::string::npos);
  // The second pinmux took the override while the first kept NA; the bare name nLOADFACTORY comes
  // out quoted, like the other usage values.
  EXPECT_NE(text.find("usage: \"NA\"\n    }\n    pinmux {\n      usage: \"nLOADFACTORY\""), std::string::npos);
  EXPECT_NE(text.find("name: \"EXTRA\""), std::string::npos);
}

TEST_F(ZulProtobufTest, PatchLogFallsBackToTheConfigurationStore) {
  std::string value;
  uint32_t count = 9;
  // count starts at 9, so the check shows that a miss writes 0 rather than leaving it untouched.
  EXPECT_FALSE(ZUL_COMMON::check_patch_log("velmar_patch_xml:", 0, false, &value, &count));
  EXPECT_EQ(count, 0u);
  cfg_set_value("velmar_patch_xml:", "from_settings.xml");
  EXPECT_TRUE(ZUL_COMMON::check_patch_log("velmar_patch_xml:", 0, false, &value, &count));
  EXPECT_EQ(value, "from_settings.xml");
  EXPECT_EQ(count, 1u);
  ZUL_COMMON::set_patch_log({{"velmar_patch_xml:", "from_host.xml"}});  // the host's list wins
  EXPECT_TRUE(ZUL_COMMON::check_patch_log("velmar_patch_xml:", 0, false, &value, &count));
  EXPECT_EQ(value, "from_host.xml");
  // Clearing the host list again leaves later tests with the configuration store as the only
  // source.
  ZUL_COMMON::set_patch_log({});
}

}  // namespace
