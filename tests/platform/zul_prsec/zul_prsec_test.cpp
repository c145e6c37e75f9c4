// Tests of the PMSF security check stand-in: it passes until the test hook
// makes it fail, then holds the hook's texts for the caller to take in order.
#include <gtest/gtest.h>

#include "zul_prsec.h"

namespace {

TEST(ZulPrsec, PassesUnlessTheHookMakesItFail) {
  PRSEC_IFACTORY* factory = prsec_get_factory();
  EXPECT_TRUE(factory->check_pmsf(nullptr, "base.smsf"));
  EXPECT_EQ(factory->get_error_count(), 0u);
  prsec_set_test_failure(true, {"first", "second"});
  EXPECT_FALSE(factory->check_pmsf(nullptr, "base.smsf"));
  ASSERT_EQ(factory->get_error_count(), 2u);
  EXPECT_EQ(factory->get_next_error(), "first");
  EXPECT_EQ(factory->get_error_count(), 1u);
  EXPECT_EQ(factory->get_next_error(), "second");
  EXPECT_EQ(factory->get_next_error(), "");
  prsec_set_test_failure(false);
  EXPECT_TRUE(factory->check_pmsf(nullptr, "base.smsf"));
}

}  // namespace
