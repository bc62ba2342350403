// Application time against the real plug-in on a game build whose clock it cannot locate (as on
// the native Linux game): snapshots over the real WebSocket connection, the plug-in's status
// through the block reader, and the program's own monotonic clock injected, so that real
// minutes pass at the test's word.
#include <gtest/gtest.h>

#include <atomic>

#include <QCoreApplication>

#include "app/breaks/break_integration.h"
#include "app/breaks/clock_mode_manager.h"
#include "app/settings_manager.h"
#include "app_test_support.h"
#include "breaks_test_support.h"
#include "core/sdk_reader.h"
#include "core/websocket_client.h"
#include "test_support.h"

using namespace halv;
using namespace testing_support;
namespace L = nimbrel::layout;

namespace {

std::atomic<uint64_t> g_tick{70'000'000};

}  // namespace

// No game image: the pointer chain leads nowhere, as it does on the Linux game build.
extern "C" __attribute__((visibility("default"))) uintptr_t nimbrel_platform_main_module_base(void) { return 0; }
extern "C" __attribute__((visibility("default"))) uint64_t nimbrel_platform_tick_override(void) { return g_tick; }

namespace {

class RealTime : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    get_settings().remove("clock.mode");
    get_settings().remove("clock.mode_chosen");
  }
  // The game, the reader, the clock and the recorder; `mode` is what settings.json holds.
  void start(std::optional<int> saved_mode = std::nullopt, bool chosen = false) {
    if (saved_mode) get_settings().set("clock.mode", *saved_mode);
    if (chosen) get_settings().set("clock.mode_chosen", true);
    ets2_dir();
    sim_ = make_sim();
    ASSERT_EQ(sim_->init(), SCS_RESULT_ok);
    sim_->set_channel("game.time", SCS_U32_NIL, 600);
    sim_->set_channel("truck.engine.enabled", SCS_U32_NIL, false);
    sim_->set_channel("truck.brake.parking", SCS_U32_NIL, true);
    frames(3);
    ASSERT_TRUE(block_.open());
    reader_ = std::make_unique<SDKReader>();
    ASSERT_TRUE(reader_->is_connected());
    clock_ = std::make_unique<ClockModeManager>();
    clock_->set_sdk_reader(reader_.get());
    clock_->set_wait_function([this](int ms) { frames(ms / 20 + 1); });
    clock_->set_monotonic_clock([this] { return now_ms_.load(); });
    recorder_ = std::make_unique<BreakIntegration>(db_.path());
    recorder_->set_clock_mode_manager(clock_.get());
    recorder_->set_on_violation([this](const QVariantMap& v) {
      violations_.push_back({v.value("type").toString(), clock_->get_current_game_minutes()});
    });
    client_ = std::make_unique<WebSocketClientSync>();
    client_->set_on_telemetry([this](QVariantMap& snapshot) {
      recorder_->process_telemetry(snapshot, false);
      clock_->update_from_telemetry(snapshot);
      ++snapshots_;
    });
    client_->start();
    ASSERT_TRUE(until([&] { return snapshots_ > 0 && clock_->get_current_game_minutes() == 600; }));
    QCoreApplication::processEvents();  // the saved mode arrives queued
  }
  void TearDown() override {
    if (client_) client_->stop();
    client_.reset();
    sim_.reset();
  }
  void frames(int n, uint64_t ms = 20) {
    for (int i = 0; i < n; ++i) {
      g_tick += ms;
      sim_->frames(1);
    }
  }
  bool until(const std::function<bool()>& done, int timeout_ms = 10000) {
    return app_testing::wait_until(
        [&] {
          frames(6);
          return done();
        },
        timeout_ms);
  }
  // Application time on the program's own switch, and the plug-in asked to pace the clock, as a
  // break start or a drive does; the clock learns from the plug-in's answer.
  void discover_unavailable_clock() {
    clock_->set_mode(ClockModeManager::APP_TIME, false);
    clock_->set_force_halv_time_control(true);
    clock_->tick();
    frames(3);
    clock_->tick();
    ASSERT_FALSE(clock_->game_clock_available()) << reader_->get_halv_time_status()->value("last_error").toString().toStdString();
  }
  // One real minute on the program's clock, and a snapshot that the recorder counts it from.
  void real_minute() {
    const qint64 expected = clock_->get_current_game_minutes() + 1;
    now_ms_ += 60'000;
    ASSERT_TRUE(until([&] { return recorder_->last_game_minutes() == expected; }))
        << recorder_->last_game_minutes().value_or(-1) << " != " << expected;
  }

  breaks_testing::JobDatabase db_;
  std::unique_ptr<gamesim::GameSim> sim_;
  BlockView block_;
  std::unique_ptr<SDKReader> reader_;
  std::unique_ptr<ClockModeManager> clock_;
  std::unique_ptr<BreakIntegration> recorder_;
  std::unique_ptr<WebSocketClientSync> client_;
  std::atomic<int> snapshots_{0};
  std::atomic<qint64> now_ms_{1'000'000};
  std::vector<std::pair<QString, qint64>> violations_;  // type, clock minute
};

}  // namespace

TEST_F(RealTime, TheClockCountsRealMinutesAndTellsThePlayerOnce) {
  start();
  QStringList told;
  QObject::connect(clock_.get(), &ClockModeManager::game_clock_unavailable, [&](const QString& t) { told << t; });
  app_testing::LogCapture log;
  discover_unavailable_clock();
  // The plug-in is told to leave the game clock alone; the game's own minutes stay where they were.
  clock_->tick();
  frames(3);
  EXPECT_FALSE(block_.get<uint8_t>(L::kHtcEnabled));
  EXPECT_EQ(clock_->status_text(), "⏱️ Real time (game clock not controllable)");
  const qint64 start_minutes = clock_->get_current_game_minutes();
  EXPECT_EQ(start_minutes, 600);
  for (int minute = 1; minute <= 20; ++minute) {
    now_ms_ += 60'000;
    clock_->tick();
    EXPECT_EQ(clock_->get_current_game_minutes(), start_minutes + minute);
  }
  // Paused: the clock holds, as the paced clock does.
  sim_->pause(true);
  ASSERT_TRUE(until([&] { return clock_->game_paused(); }));
  now_ms_ += 10 * 60'000;
  clock_->tick();
  EXPECT_EQ(clock_->get_current_game_minutes(), start_minutes + 20);
  sim_->pause(false);
  ASSERT_TRUE(until([&] { return !clock_->game_paused(); }));
  now_ms_ += 60'000;
  clock_->tick();
  EXPECT_EQ(clock_->get_current_game_minutes(), start_minutes + 21);
  // The game away for ten minutes: not counted either.
  clock_->on_game_disconnected();
  now_ms_ += 10 * 60'000;
  const int seen = snapshots_;
  ASSERT_TRUE(until([&] { return snapshots_ > seen + 1; }));
  EXPECT_EQ(clock_->get_current_game_minutes(), start_minutes + 21);
  now_ms_ += 60'000;
  clock_->tick();
  EXPECT_EQ(clock_->get_current_game_minutes(), start_minutes + 22);
  QCoreApplication::processEvents();
  ASSERT_EQ(told.size(), 1);
  EXPECT_EQ(told[0], "⏱️ The game's clock cannot be paced on this game build: breaks count in real time.");
  EXPECT_EQ(log.count("[CLOCK_MODE_V2] ⚠️ The game's clock cannot be paced on this game build"), 1) << log.dump();
  // Each request while standing is written, the log hears of a change only.
  EXPECT_LE(log.count("[SDK-READER] ⏱️ Halv Time Control disabled"), 1) << log.dump();
}

TEST_F(RealTime, ADriveCountsRealDrivingTimeWithTheSameViolations) {
  start();
  sim_->set_channel("truck.engine.enabled", SCS_U32_NIL, true);
  sim_->set_channel("truck.brake.parking", SCS_U32_NIL, false);
  sim_->set_channel("truck.speed", SCS_U32_NIL, 80.0 / 3.6);
  ASSERT_TRUE(until([&] { return std::abs(clock_->current_speed_kmh() - 80.0) < 0.01; }));
  discover_unavailable_clock();
  clock_->set_force_halv_time_control(false);
  ASSERT_TRUE(until([&] { return recorder_->last_game_minutes() == clock_->get_current_game_minutes(); }));
  const qint64 before = recorder_->get_state().value("total_drive_sec").toLongLong();
  for (int minute = 1; minute <= 596; ++minute) {
    real_minute();
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(recorder_->get_state().value("total_drive_sec").toLongLong() - before, 596 * 60);
  ASSERT_EQ(violations_.size(), 2u);
  EXPECT_EQ(violations_[0].first, "drive_time_continuous");
  EXPECT_EQ(violations_[0].second, 600 + 271);
  EXPECT_EQ(violations_[1].first, "drive_time_daily");
  EXPECT_EQ(violations_[1].second, 600 + 541);
}

TEST_F(RealTime, TheModeTheProgramChoseIsNotKeptTheModeThePlayerChoseIs) {
  const struct {
    const char* name;
    std::optional<int> saved;
    bool chosen;
    int kept;
  } cases[] = {
      {"switched by a break: nothing saved", std::nullopt, false, ClockModeManager::GAME_TIME},
      {"saved before, never picked by the player", ClockModeManager::APP_TIME, false, ClockModeManager::GAME_TIME},
      {"picked by the player", ClockModeManager::APP_TIME, true, ClockModeManager::APP_TIME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    start(c.saved, c.chosen);
    discover_unavailable_clock();
    QCoreApplication::processEvents();  // the settings are written on the clock's thread
    EXPECT_EQ(get_settings().get("clock.mode", ClockModeManager::GAME_TIME).toInt(), c.kept);
    TearDown();
    recorder_.reset();
    clock_.reset();
    reader_.reset();
    block_.close();
  }
  // The player's own pick is saved.
  SetUp();
  start();
  clock_->set_mode(ClockModeManager::APP_TIME);
  EXPECT_EQ(get_settings().get("clock.mode").toInt(), ClockModeManager::APP_TIME);
  EXPECT_TRUE(get_settings().get("clock.mode_chosen").toBool());
}
