// The cargo-mass bridge from the plug-in's load on, without another telemetry block: the mass
// is taken from the truck's own data on every 10th frame, and 0 until the first fetch. The
// tick it stamps into the block each frame is the one the frame's stamped dump writes take.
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

// The dump entries of one frame's values that the write counter stamps carry the tick the
// frame began with, frame after frame.
TEST(DumpStamps, StampedEntriesCarryTheirFramesTick) {
  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  BlockView block;
  ASSERT_TRUE(block.open());
  for (int frame = 1; frame <= 4; ++frame) {
    // New values: the game sends these channels only when they change.
    for (scs_u32_t i = 0; i < 14; ++i) sim->set_channel("truck.wheel.rotation", i, frame + 0.5 * i);
    for (scs_u32_t i = 0; i < 6; ++i) sim->set_channel("truck.wheel.lift", i, frame + 0.25 * i);
    g_tick += 16;
    sim->frames(1);
    ASSERT_EQ(block.get<uint32_t>(L::kChannelDumpCount), 20u);
    int stamped_now = 0;
    for (uint32_t i = 0; i < 20; ++i) {
      if (block.get<uint64_t>(L::channel_entry(i) + L::kEntryLastUpdate) == g_tick) ++stamped_now;
    }
    EXPECT_EQ(stamped_now, 2) << frame;  // 20 writes: every 10th stamped
    EXPECT_EQ(block.get<uint64_t>(L::kStatusLastUpdateTick), g_tick) << frame;
  }
}

// Values that come before a new block's first frame take the clock's tick, not the tick of a
// frame of the block the plug-in had before its restart.
TEST(DumpStamps, ValuesBeforeTheFirstFrameOfANewBlockTakeTheClocksTick) {
  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  sim->set_channel("truck.speed", SCS_U32_NIL, 10.0);
  g_tick += 16;
  sim->frames(3);
  const uint64_t old_frame = g_tick;
  sim->shutdown();
  g_tick += 60'000;
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  BlockView block;
  ASSERT_TRUE(block.open());
  const gamesim::RegisteredChannel* rotation = nullptr;
  for (const auto& c : sim->channels()) {
    if (c.name == "truck.wheel.rotation" && c.index == 0) rotation = &c;
  }
  ASSERT_NE(rotation, nullptr);
  scs_value_t value{};
  value.type = SCS_VALUE_TYPE_float;
  for (int i = 0; i < 10; ++i) {  // ten writes: one of them is stamped
    value.value_float.value = static_cast<float>(i);
    rotation->callback(rotation->name.c_str(), rotation->index, &value, rotation->context);
  }
  ASSERT_GE(block.get<uint32_t>(L::kChannelDumpCount), 1u);
  const uint64_t stamp = block.get<uint64_t>(L::channel_entry(0) + L::kEntryLastUpdate);
  EXPECT_NE(stamp, old_frame);
  EXPECT_EQ(stamp, g_tick);
}

}  // namespace
