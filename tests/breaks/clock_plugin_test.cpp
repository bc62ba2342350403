// The game clock against the real plug-in run by the game simulator: snapshots over the real
// WebSocket connection, requests through the block reader, the game's clock a fake image of
// game memory in this program and the plug-in's tick clock this program's own.
#include <gtest/gtest.h>

#include <atomic>

#include "app/breaks/break_integration.h"
#include "app/breaks/clock_mode_manager.h"
#include "app/settings_manager.h"
#include "app_test_support.h"
#include "breaks_test_support.h"
#include "core/sdk_reader.h"
#include "core/websocket_client.h"
#include "fake_game_image.h"
#include "test_support.h"

using namespace halv;
using namespace testing_support;
namespace L = nimbrel::layout;

namespace {

FakeGameImage g_clock;
std::atomic<uint64_t> g_tick{50'000'000};

}  // namespace

extern "C" __attribute__((visibility("default"))) uintptr_t nimbrel_platform_main_module_base(void) {
  return g_clock.module_base();
}
extern "C" __attribute__((visibility("default"))) uint64_t nimbrel_platform_tick_override(void) { return g_tick; }

namespace {

class ClockPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    get_settings().set("clock.mode", ClockModeManager::GAME_TIME);
    g_clock = FakeGameImage{};
    g_clock.link();
    g_clock.counter = 5000;
    ets2_dir();
    sim_ = make_sim();
    ASSERT_EQ(sim_->init(), SCS_RESULT_ok);
    sim_->set_channel("game.time", SCS_U32_NIL, 5000);
    sim_->set_channel("truck.engine.enabled", SCS_U32_NIL, true);
    frames(3);
    ASSERT_TRUE(block_.open());
    reader_ = std::make_unique<SDKReader>();
    ASSERT_TRUE(reader_->is_connected());
    clock_ = std::make_unique<ClockModeManager>();
    clock_->set_sdk_reader(reader_.get());
    // While set_time waits, the game runs on.
    clock_->set_wait_function([this](int ms) { frames(ms / 20 + 1); });
    recorder_ = std::make_unique<BreakIntegration>(db_.path());
    recorder_->set_clock_mode_manager(clock_.get());
    client_ = std::make_unique<WebSocketClientSync>();
    client_->set_on_telemetry([this](QVariantMap& snapshot) {
      recorder_->process_telemetry(snapshot, false);
      clock_->update_from_telemetry(snapshot);
      ++snapshots_;
    });
    client_->start();
    ASSERT_TRUE(until([&] { return snapshots_ > 0; }));
  }
  void TearDown() override {
    client_->stop();
    client_.reset();
    sim_.reset();
  }
  // Frames 20 ms of tick time apart (a snapshot every 6th while the client is connected).
  void frames(int n, uint64_t ms = 20) {
    for (int i = 0; i < n; ++i) {
      g_tick += ms;
      sim_->frames(1);
    }
  }
  bool until(const std::function<bool()>& done, int timeout_ms = 5000) {
    return app_testing::wait_until(
        [&] {
          frames(6);
          return done();
        },
        timeout_ms);
  }
  // The speed channel (m/s) until the clock has read it from a snapshot.
  void set_speed_kmh(double kmh) {
    sim_->set_channel("truck.speed", SCS_U32_NIL, kmh / 3.6);
    ASSERT_TRUE(until([&] { return std::abs(clock_->current_speed_kmh() - kmh) < 0.01; })) << kmh;
  }
  float written_multiplier() { return block_.get<float>(L::kHtcTimeMultiplier); }
  bool written_enabled() { return block_.get<uint8_t>(L::kHtcEnabled) != 0; }

  breaks_testing::JobDatabase db_;
  std::unique_ptr<gamesim::GameSim> sim_;
  BlockView block_;
  std::unique_ptr<SDKReader> reader_;
  std::unique_ptr<ClockModeManager> clock_;
  std::unique_ptr<BreakIntegration> recorder_;
  std::unique_ptr<WebSocketClientSync> client_;
  std::atomic<int> snapshots_{0};
};

}  // namespace

TEST_F(ClockPlugin, TheSpeedPacedModeWritesTheMultiplierForTheSpeed) {
  clock_->set_mode(ClockModeManager::APP_TIME);
  const struct {
    const char* name;
    double kmh;
    bool force;
    bool enabled;
    float multiplier;  // when enabled
  } cases[] = {
      {"motorway", 90.0, false, true, 0.5263f},
      {"town", 45.0, false, true, 0.3158f},
      {"standing: the game keeps its own clock", 0.0, false, false, 0.0f},
      {"standing during a break", 0.0, true, true, 0.1579f},
      {"crawling during a break", 3.0, true, true, 0.1684f},
  };
  for (const auto& c : cases) {
    set_speed_kmh(c.kmh);
    clock_->set_force_halv_time_control(c.force);
    clock_->tick();
    frames(2);
    EXPECT_EQ(written_enabled(), c.enabled) << c.name;
    if (c.enabled) {
      EXPECT_NEAR(written_multiplier(), c.multiplier, 1e-4) << c.name;
    }
    EXPECT_EQ(reader_->get_halv_time_status()->value("enabled").toBool(), c.enabled) << c.name;
  }
  // Back to game time: the plug-in's control is switched off.
  clock_->set_mode(ClockModeManager::GAME_TIME);
  frames(2);
  EXPECT_FALSE(written_enabled());
}

TEST_F(ClockPlugin, SmallChangesOfTheMultiplierAreNotResent) {
  clock_->set_mode(ClockModeManager::APP_TIME);
  const struct {
    double kmh;
    float written;
  } steps[] = {{40.0, 0.2982f}, {40.3, 0.2982f}, {44.0, 0.3123f}, {46.0, 0.3123f}, {47.0, 0.3228f}};
  for (const auto& s : steps) {
    set_speed_kmh(s.kmh);
    clock_->tick();
    EXPECT_NEAR(written_multiplier(), s.written, 1e-4) << s.kmh;
  }
}

TEST_F(ClockPlugin, PausingWritesZeroAndResumingThePacedMultiplier) {
  clock_->set_mode(ClockModeManager::APP_TIME);
  set_speed_kmh(90.0);
  clock_->tick();
  sim_->pause(true);
  ASSERT_TRUE(until([&] { return clock_->game_paused(); })) << "the pause is read from the block";
  clock_->tick();
  EXPECT_TRUE(written_enabled());
  EXPECT_EQ(written_multiplier(), 0.0f);
  EXPECT_EQ(clock_->status_text(), "⏸️ Game paused");
  // The plug-in's virtual clock stands still while paused.
  const uint32_t before = g_clock.counter;
  frames(50, 100);
  EXPECT_EQ(g_clock.counter, before);

  sim_->pause(false);
  sim_->set_channel("truck.speed", SCS_U32_NIL, 50.0 / 3.6);
  ASSERT_TRUE(until([&] { return !clock_->game_paused() && std::abs(clock_->current_speed_kmh() - 50.0) < 0.01; }));
  clock_->tick();
  EXPECT_NEAR(written_multiplier(), 0.3333f, 1e-4);
}

TEST_F(ClockPlugin, ASyncMovesThePluginsVirtualClock) {
  clock_->set_mode(ClockModeManager::APP_TIME);
  // Driving before the sync: the clock's own pacing timer may tick while the test waits, and
  // a tick at a standstill hands the clock back to the game, dropping the synced time.
  set_speed_kmh(90.0);
  clock_->set_time(2, 8, 0);  // Tuesday 08:00
  frames(3);
  EXPECT_EQ(block_.get<uint32_t>(L::kHtcVirtualMinutes), 1920u);
  EXPECT_EQ(g_clock.counter, 1920u);
  // The clock takes the plug-in's time from the next snapshot it handles, which comes over the
  // connection on the client's own thread; the game stands still while it is waited for.
  EXPECT_TRUE(app_testing::wait_until([&] { return clock_->get_current_game_minutes() == 1920; }, 5000))
      << clock_->get_current_game_minutes();
  EXPECT_FALSE(block_.get<uint8_t>(L::kHtcCmdSyncNow)) << "the request was served";
  // The clock shows the plug-in's time from then on.
  clock_->tick();
  frames(60, 1000);  // one real minute at 10 game minutes per real minute
  clock_->tick();
  EXPECT_NEAR(static_cast<double>(clock_->get_current_game_minutes()), 1930.0, 1.0);
}

TEST_F(ClockPlugin, TheRecorderCountsThePacedMinutes) {
  clock_->set_mode(ClockModeManager::APP_TIME);
  set_speed_kmh(90.0);
  clock_->tick();
  ASSERT_TRUE(until([&] { return recorder_->last_game_minutes().has_value(); }));
  const qint64 start = clock_->get_current_game_minutes();
  // One real minute of driving at 10 game minutes per real minute, the clock paced each second.
  for (int second = 0; second < 60; ++second) {
    frames(50, 20);
    clock_->tick();
  }
  ASSERT_TRUE(until([&] { return recorder_->last_game_minutes() == clock_->get_current_game_minutes(); }));
  const qint64 paced = clock_->get_current_game_minutes() - start;
  EXPECT_NEAR(static_cast<double>(paced), 10.0, 1.5);
  EXPECT_EQ(recorder_->get_state().value("total_drive_sec").toLongLong(), paced * 60)
      << "every paced minute is a minute of driving, the game's own clock plays no part";
}
