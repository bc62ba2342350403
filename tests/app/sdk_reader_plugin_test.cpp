// The block reader against the real plug-in: the layout it stamps, the time-control region,
// and a sync request that the plug-in serves. The game's clock lives in a small image of
// game memory in this program, reached through the plug-in's main-module-base hook.
#include <gtest/gtest.h>

#include <cstring>

#include "app_test_support.h"
#include "core/sdk_reader.h"
#include "fake_game_image.h"
#include "test_support.h"

using namespace halv;
using namespace testing_support;
namespace L = nimbrel::layout;

namespace {

// These are globals because the two C hooks below take no arguments and have no other way to the
// state. SetUp replaces the image for each test, while the tick is not reset and runs on from one
// test to the next.
FakeGameImage g_clock;
uint64_t g_tick = 50'000'000;

}  // namespace

// C linkage keeps the name unmangled and default visibility keeps the symbol exportable even in a
// build that hides symbols, so code in another module can bind to it.
extern "C" __attribute__((visibility("default"))) uintptr_t nimbrel_platform_main_module_base(void) {
  return g_clock.module_base();
}
extern "C" __attribute__((visibility("default"))) uint64_t nimbrel_platform_tick_override(void) { return g_tick; }

namespace {

class SdkReaderPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    g_clock = FakeGameImage{};
    g_clock.link();
    // The same 5000 goes to the channel below, so the memory image and the game's reported time
    // agree before the first frame.
    g_clock.counter = 5000;
    ets2_dir();
    sim_ = make_sim();
    // A fatal failure here leaves SetUp, and GoogleTest then skips the test body.
    ASSERT_EQ(sim_->init(), SCS_RESULT_ok);
    sim_->set_channel("game.time", SCS_U32_NIL, 5000);
    frames(3);
  }
  // The tick moves before each frame, so no two frames share one: frames(3) adds 300 to it.
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      g_tick += 100;
      sim_->frames(1);
    }
  }
  std::unique_ptr<gamesim::GameSim> sim_;
};

}  // namespace

TEST_F(SdkReaderPlugin, FindsTheStampedLayoutAndTimeControl) {
  app_testing::LogCapture log;
  SDKReader reader;
  ASSERT_TRUE(reader.is_connected());
  EXPECT_TRUE(reader.is_writable());
  EXPECT_TRUE(log.contains("[SDK-READER] ✅ Connected to SDK shared memory (LayoutInfo version=1)")) << log.dump();
  EXPECT_EQ(reader.halv_time_control_offset(), std::optional<std::size_t>(L::kHalvTimeControl));
  EXPECT_TRUE(log.contains("[SDK-READER] ✅ Accepting canonical offset at Index 40 (offset 37544)"));
  EXPECT_EQ(reader.read_sdk_active(), std::optional<bool>(true));
  EXPECT_EQ(reader.read_game_paused(), std::optional<bool>(false));
  const auto economy = reader.read_economy_data();
  ASSERT_TRUE(economy.has_value());
  EXPECT_EQ(economy->size(), 5);
  const auto status = reader.get_halv_time_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->value("enabled").toBool());
  EXPECT_EQ(status->value("game_minutes").toLongLong(), 5000) << "the plug-in reports the game's clock";
}

TEST_F(SdkReaderPlugin, ASyncRequestIsServedAndShowsInTheStatus) {
  SDKReader reader;
  ASSERT_TRUE(reader.enable_halv_time_control(1.0));
  // A request lies in shared memory until the plug-in runs, so frames follow each one before its
  // effect is checked.
  frames(3);
  ASSERT_TRUE(reader.sync_game_time(600));
  frames(3);
  const auto status = reader.get_halv_time_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->value("enabled").toBool());
  EXPECT_FALSE(status->value("cmd_sync_now").toBool()) << "the plug-in clears the request it served";
  EXPECT_TRUE(status->value("offset_found").toBool());
  EXPECT_TRUE(status->value("actively_controlling").toBool());
  EXPECT_GE(status->value("virtual_minutes").toLongLong(), 600);
  EXPECT_LT(status->value("virtual_minutes").toLongLong(), 605);
  EXPECT_GE(status->value("last_synced_minutes").toLongLong(), 600);
  EXPECT_LT(status->value("last_synced_minutes").toLongLong(), 605);
  EXPECT_EQ(status->value("last_error").toString(), "");
  // The counter started at 5000, so a value near 600 shows that the game's own memory was written
  // and not just the status fields. The room up to 604 lets the clock run on during the frames.
  EXPECT_GE(g_clock.counter, 600u);
  EXPECT_LT(g_clock.counter, 605u);

  ASSERT_TRUE(reader.disable_halv_time_control());
  frames(2);
  const auto after = reader.get_halv_time_status();
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->value("enabled").toBool());
  EXPECT_FALSE(after->value("actively_controlling").toBool());
}

TEST_F(SdkReaderPlugin, TheConnectionSurvivesAGameRestart) {
  SDKReader reader;
  ASSERT_TRUE(reader.is_connected());
  sim_.reset();  // the plug-in clears its active flag; the reader still holds the block
  EXPECT_TRUE(block_exists());
  // The block can still be read, so the answer is a plain false and not an empty optional.
  EXPECT_EQ(reader.read_sdk_active(), std::optional<bool>(false));
  sim_ = make_sim();
  ASSERT_EQ(sim_->init(), SCS_RESULT_ok);  // reuses the held block
  frames(2);
  EXPECT_EQ(reader.read_sdk_active(), std::optional<bool>(true));
  EXPECT_TRUE(reader.is_connected());
  EXPECT_EQ(reader.halv_time_control_offset(), std::optional<std::size_t>(L::kHalvTimeControl));
}
