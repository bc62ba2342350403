/*
 * Checks that the block exists after init and is gone after shutdown, with ten frames run between
 * them.
 */
#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;

TEST(Smoke, InitAndShutdown) {
  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  EXPECT_TRUE(block_exists());
  sim->frames(10);
  sim->shutdown();
  EXPECT_FALSE(block_exists());
}
