// Tests of the PMSF security check stand-in: every check passes and leaves
// no error text to take.
#include <gtest/gtest.h>

#include "zul_prsec.h"

namespace {

TEST(ZulPrsec, EveryCheckPassesWithoutTexts) {
  PRSEC_IFACTORY* factory = prsec_get_factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(prsec_get_factory(), factory);  // one per thread
  for (const char* smsf : {"base.smsf", ""}) {
    EXPECT_TRUE(factory->check_pmsf(nullptr, smsf));
    EXPECT_EQ(factory->get_error_count(), 0u);
    EXPECT_EQ(factory->get_next_error(), "");
  }
}

}  // namespace
