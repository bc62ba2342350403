// The cargo-mass bridge from the plug-in's load on, without another telemetry block: the mass
// is taken from the truck's own data on every 10th frame, and 0 until the first fetch.
#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;
namespace L = nimbrel::layout;

namespace {
uint64_t g_tick = 5'000'000;
}

NIMBREL_TEST_HOOK uint64_t nimbrel_platform_tick_override(void) { return g_tick; }

namespace {

TEST(CargoBridgeOwnMass, FirstFetchOnTheTenthFrame) {
  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  sim->configuration("job", nlohmann::json::array({
                                nlohmann::json::array({"cargo", nullptr, "string", "Steel"}),
                                nlohmann::json::array({"cargo.mass", nullptr, "float", 18000.0}),
                                nlohmann::json::array({"income", nullptr, "u64", 5000}),
                            }));
  sim->set_channel("trailer.connected", SCS_U32_NIL, true);
  BlockView block;
  ASSERT_TRUE(block.open());
  for (int frame = 1; frame <= 12; ++frame) {
    g_tick += 16;
    sim->frames(1);
    const float expected = frame < 10 ? 0.0f : 18000.0f;
    EXPECT_EQ(block.get<float>(L::kVehicleCargoMass), 18000.0f) << frame;  // the own data, all along
    EXPECT_EQ(block.get<float>(L::kJobCargoMass), expected) << frame;
    EXPECT_EQ(block.get<float>(L::kCargoMassMirror), expected) << frame;
    EXPECT_EQ(block.get<uint8_t>(L::kJobCargoLoaded), frame < 10 ? 0u : 1u) << frame;
    EXPECT_EQ(block.get<uint64_t>(L::kStatusLastUpdateTick), g_tick) << frame;
  }
}

}  // namespace
