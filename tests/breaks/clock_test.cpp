// The game clock without a plug-in: the speed-to-scale table, the snapshot readings, the time
// setting, the modes and the status lines.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/breaks/clock_mode_manager.h"
#include "app/settings_manager.h"
#include "core/sdk_reader.h"
#include "app_test_support.h"

using namespace halv;

namespace {

// Runs each test on an application object with game time as the stored mode. The tests feed
// hand-made snapshots to a ClockModeManager and check its getters and signals.
class Clock : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    // The settings are shared and some tests leave APP_TIME in them, while new managers here are
    // expected to start in game time.
    get_settings().set("clock.mode", ClockModeManager::GAME_TIME);
  }
};

}  // namespace

// Up to 50 km/h the scale is 3 + speed / 15, so 45 gives 6.0. It then climbs faster, to 8.5 at 70,
// and stays at 10 from 80 on. The multiplier is the scale divided by 19: 10 / 19 = 0.5263.
TEST_F(Clock, SpeedToScaleAndMultiplier) {
  const struct {
    double speed, scale, multiplier;
  } cases[] = {
      {0, 3.0, 0.1579},  {3, 3.2, 0.1684},   {15, 4.0, 0.2105},  {30, 5.0, 0.2632},  {40, 5.6667, 0.2982},
      {40.3, 5.6867, 0.2993}, {44, 5.9333, 0.3123}, {45, 6.0, 0.3158}, {46, 6.0667, 0.3193}, {47, 6.1333, 0.3228},
      {50, 6.3333, 0.3333}, {70, 8.5, 0.4474}, {80, 10.0, 0.5263}, {120, 10.0, 0.5263},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(ClockModeManager::speed_to_scale(c.speed), c.scale, 1e-4) << c.speed;
    EXPECT_NEAR(ClockModeManager::multiplier_for(c.speed), c.multiplier, 1e-4) << c.speed;
  }
  EXPECT_NEAR(ClockModeManager::multiplier_for(80, 2.0), 1.0526, 1e-4) << "the user multiplier scales it";
}

// The sign is dropped, so reversing at -12.5 reads as 12.5, and the result is capped at 500. Text
// or a missing speed gives 0 rather than an error.
TEST_F(Clock, SpeedIsReadFromTheSnapshot) {
  const struct {
    const char* name;
    QVariantMap frame;
    double speed;
  } cases[] = {
      {"truck km/h", {{"truck", QVariantMap{{"speed_kmh", 72.0}, {"speed", 20.0}}}, {"speed", 72.0}}, 72.0},
      {"truck km/h of 0 falls back to its speed", {{"truck", QVariantMap{{"speed_kmh", 0.0}, {"speed", 3.0}}}}, 3.0},
      {"reversing", {{"truck", QVariantMap{{"speed_kmh", -12.5}}}}, 12.5},
      {"vehicle object", {{"vehicle", QVariantMap{{"speed", 33.0}}}}, 33.0},
      {"flat key", {{"speed_kmh", 44.0}}, 44.0},
      {"clamped", {{"speed_kmh", 9000.0}}, 500.0},
      {"text is no speed", {{"speed_kmh", "fast"}}, 0.0},
      {"no speed at all", {}, 0.0},
  };
  for (const auto& c : cases) {
    // A new manager for each case, so that a speed from the case before cannot pass for a reading
    // of this one.
    ClockModeManager clock;
    clock.update_from_telemetry(c.frame);
    EXPECT_DOUBLE_EQ(clock.current_speed_kmh(), c.speed) << c.name;
  }
}

TEST_F(Clock, GameTimeFollowsTheSnapshots) {
  ClockModeManager clock;
  QSignalSpy time(&clock, &ClockModeManager::time_updated);
  QSignalSpy game(&clock, &ClockModeManager::game_time_updated);
  QSignalSpy weekday(&clock, &ClockModeManager::weekday_updated);
  // Game minutes count from Monday 00:00 with days numbered from 1: 1500 = 1440 + 60, which is day
  // 2 at 01:00.
  clock.update_from_telemetry({{"game_minutes", 1500}});
  EXPECT_EQ(clock.get_current_game_minutes(), 1500);
  EXPECT_EQ(clock.get_current_time(), std::make_tuple(2, 1, 0));
  EXPECT_EQ(clock.get_current_weekday(), "Tue");
  ASSERT_EQ(time.size(), 1);
  EXPECT_EQ(time[0], (QList<QVariant>{2, 1, 0}));
  EXPECT_EQ(game[0], (QList<QVariant>{2, 1, 0}));
  EXPECT_EQ(weekday[0][0].toString(), "Tue");
  // Snapshots without game minutes, or with a value that is no number, leave the time alone.
  clock.update_from_telemetry({});
  clock.update_from_telemetry({{"game_minutes", "soon"}});
  clock.update_from_telemetry({{"game_minutes", -5}});
  EXPECT_EQ(clock.get_current_game_minutes(), 1500);
  // Snapshots of the same minute tell the panels nothing new; the next minute does.
  clock.update_from_telemetry({{"game_minutes", 1500}});
  // The counts include the signals of the first snapshot, so 1 here means that neither the ignored
  // values nor the repeated minute emitted anything.
  EXPECT_EQ(time.size(), 1);
  EXPECT_EQ(weekday.size(), 1);
  // The last minute of the week: 6 * 1440 + 23 * 60 + 59 = 10079, still day 7 and not yet wrapped
  // to Monday.
  clock.update_from_telemetry({{"game_minutes", 10079}});  // Sunday 23:59
  EXPECT_EQ(clock.get_current_weekday(), "Sun");
  ASSERT_EQ(time.size(), 2);
  EXPECT_EQ(time[1], (QList<QVariant>{7, 23, 59}));
  EXPECT_EQ(weekday[1][0].toString(), "Sun");
  // A clock set by hand is told even when the minute is the same.
  clock.set_time(7, 23, 59, false);
  EXPECT_EQ(time.size(), 3);
}

TEST_F(Clock, SetTimeClampsAndSetsBothClocks) {
  ClockModeManager clock;
  QSignalSpy time(&clock, &ClockModeManager::time_updated);
  // Each part is clamped on its own with no carry: day 0 becomes 1, hour 25 becomes 23 and minute
  // 61 becomes 59, which makes 23 * 60 + 59 = 1439.
  clock.set_time(0, 25, 61);
  EXPECT_EQ(clock.get_current_time(), std::make_tuple(1, 23, 59));
  EXPECT_EQ(clock.get_current_game_minutes(), 1439);
  ASSERT_EQ(time.size(), 1);
  // The negative hour becomes 0 while the minute is kept, which leaves 30.
  clock.set_game_time(-3, 30);
  EXPECT_EQ(clock.get_current_game_minutes(), 30);
}

TEST_F(Clock, SetModeWithTheCurrentModeOnlyRepeatsTheSignal) {
  ClockModeManager clock;
  QSignalSpy mode(&clock, &ClockModeManager::mode_changed);
  QSignalSpy time(&clock, &ClockModeManager::time_updated);
  clock.set_mode(ClockModeManager::GAME_TIME);
  EXPECT_EQ(mode.size(), 1);
  EXPECT_EQ(time.size(), 0);
  clock.set_mode(7);
  EXPECT_EQ(clock.get_mode(), ClockModeManager::GAME_TIME) << "an unknown mode is ignored";
  clock.set_mode(ClockModeManager::APP_TIME);
  EXPECT_EQ(get_settings().get("clock.mode").toInt(), ClockModeManager::APP_TIME);
  // The one time signal comes from the real change of mode; the repeated mode emitted none.
  EXPECT_EQ(time.size(), 1);
}

TEST_F(Clock, ASavedModeIsAppliedOnTheFirstSnapshotNotBefore) {
  get_settings().set("clock.mode", ClockModeManager::APP_TIME);
  ClockModeManager clock;
  // Gives the event loop time to deliver anything the constructor may have queued, so the check
  // below shows that nothing is applied before a snapshot.
  app_testing::spin(50);
  EXPECT_EQ(clock.get_mode(), ClockModeManager::GAME_TIME);
  clock.update_from_telemetry({{"game_minutes", 600}});
  // The first snapshot only queues the saved mode; it takes effect once the event loop runs.
  app_testing::spin(50);
  EXPECT_EQ(clock.get_mode(), ClockModeManager::APP_TIME);
  // A mode chosen before the saved one arrives is newer and stays.
  get_settings().set("clock.mode", ClockModeManager::APP_TIME);
  ClockModeManager chosen;
  chosen.update_from_telemetry({{"game_minutes", 600}});
  // Has to come before the spin: the saved mode is still on its way, and the choice made meanwhile
  // must win over it.
  chosen.set_mode(ClockModeManager::GAME_TIME);
  app_testing::spin(50);
  EXPECT_EQ(chosen.get_mode(), ClockModeManager::GAME_TIME);
  // Without a reader it took the game's time once and stands still from then on.
  clock.update_from_telemetry({{"game_minutes", 700}});
  clock.tick();
  // Still 600, not 700: in application time the minutes of a snapshot no longer set the clock.
  EXPECT_EQ(clock.get_current_game_minutes(), 600);
}

TEST_F(Clock, StatusLines) {
  ClockModeManager clock;
  QSignalSpy status(&clock, &ClockModeManager::clock_status_changed);
  clock.update_from_telemetry({{"game_minutes", 600}, {"speed_kmh", 3.0}});
  clock.set_mode(ClockModeManager::APP_TIME);
  // 3 km/h is below the 5.0 threshold, so the line shows the clock as stopped instead of a scale.
  EXPECT_EQ(clock.status_text(), "📱 Stopped (< 5.0 km/h)");
  clock.update_from_telemetry({{"game_minutes", 600}, {"speed_kmh", 50.0}});
  clock.tick();
  // The scale at 50 km/h is 6.3333, shown with one decimal.
  EXPECT_EQ(clock.status_text(), "📱 Active: 1:6.3");
  clock.update_from_telemetry({{"game_minutes", 600}, {"speed_kmh", 50.0}, {"paused", true}});
  // The pause reaches the status line through the snapshot itself, with no tick in between.
  EXPECT_EQ(status.last()[0].toString(), "⏸️ Game paused");
  EXPECT_TRUE(clock.game_paused());
  clock.update_from_telemetry({{"game_minutes", 600}, {"speed_kmh", 50.0}, {"paused", false}});
  EXPECT_EQ(status.last()[0].toString(), "📱 Active: 1:6.3") << "resuming recomputes the line";
  clock.on_game_disconnected();
  EXPECT_EQ(clock.status_text(), "❌ Game disconnected");
  clock.set_mode(ClockModeManager::GAME_TIME);
  EXPECT_EQ(clock.status_text(), "🎮 Active: game time");
  // The user multiplier is capped at 10, so 50 is stored as 10.
  clock.set_user_multiplier(50.0);
  EXPECT_DOUBLE_EQ(clock.get_user_multiplier(), 10.0);
}

// A disconnect stops the pacing but keeps the mode, so the next snapshot is enough to start it
// again without another set_mode.
TEST_F(Clock, PacingStopsWhileTheGameIsAwayAndResumesWhenItIsBack) {
  ClockModeManager clock;
  clock.update_from_telemetry({{"game_minutes", 600}});
  clock.set_mode(ClockModeManager::APP_TIME);
  EXPECT_TRUE(clock.pacing_active());
  clock.on_game_disconnected();
  EXPECT_FALSE(clock.pacing_active());
  clock.update_from_telemetry({{"game_minutes", 601}});
  // Lets queued work run before the check, as the restart need not happen inside the snapshot
  // call.
  app_testing::spin(20);
  EXPECT_TRUE(clock.pacing_active());
  EXPECT_EQ(clock.get_mode(), ClockModeManager::APP_TIME);
}

TEST_F(Clock, AMultiplierThatCouldNotBeWrittenIsTriedAgain) {
  SDKReader reader;  // no plug-in runs: every request fails
  ASSERT_FALSE(reader.is_connected());
  ClockModeManager clock;
  clock.set_sdk_reader(&reader);
  clock.update_from_telemetry({{"game_minutes", 600}, {"speed_kmh", 50.0}});
  clock.set_mode(ClockModeManager::APP_TIME);
  // Capturing starts after set_mode, so only the failures of the two ticks are counted.
  app_testing::LogCapture log;
  clock.tick();
  clock.tick();
  EXPECT_FALSE(clock.time_control_enabled());
  // Still -1, as no multiplier was written. Had the failed value been remembered, the second tick
  // at the same speed would count as no change and send nothing, and the log would show one
  // failure instead of two.
  EXPECT_EQ(clock.last_multiplier(), -1.0);
  EXPECT_EQ(log.count("[SDK-READER] Failed to enable halv time control"), 2) << log.dump();
  EXPECT_EQ(clock.get_current_game_minutes(), 600) << "the clock keeps its last time";
}
