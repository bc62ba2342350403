// Breaks through the program on a game build whose clock the plug-in cannot find (as on the
// native Linux game): the launcher with its real services and the real plug-in loaded by the
// game simulator in this process, breaks pressed on the Breaks tab, real minutes passed on the
// program's injected clock while the game runs its own clock at its own pace.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include "breaks_program.h"

using app_testing::LogCapture;
using app_testing::wait_until;
using namespace halv;
using namespace breaks_program;

namespace {

const QString kGameTimeStatus = QString::fromUtf8("🎮 Aktywny: czas z gry");
const QString kRealTimeStatus = QString::fromUtf8("⏱️ Czas rzeczywisty (zegar gry niesterowalny)");
const QString kAwayStatus = QString::fromUtf8("❌ Gra rozłączona");

class LinuxBreaks : public BreaksWithGame {
 protected:
  void vehicle(double speed_kmh, bool engine, bool brake) {
    sim_->set_channel("truck.speed", SCS_U32_NIL, speed_kmh / 3.6);
    sim_->set_channel("truck.engine.enabled", SCS_U32_NIL, engine);
    sim_->set_channel("truck.brake.parking", SCS_U32_NIL, brake);
  }
  void game_clock(qint64 minute) {
    game_minute_ = minute;
    sim_->set_channel("game.time", SCS_U32_NIL, minute);
  }
  // Parked with the engine off and the brake on, as the program sees it.
  void park() {
    vehicle(0.0, false, true);
    game_clock(game_minute_);
    stand();
    ASSERT_TRUE(wait_until([&] { return get_state().vehicle().parking_brake && !get_state().vehicle().engine_on; },
                           10000));
  }
  // The plug-in asked to pace the game's clock answers that it cannot.
  void until_clock_found_uncontrollable() {
    ASSERT_TRUE(wait_until(
        [&] {
          frames(1);
          return !clock_->game_clock_available();
        },
        15000));
  }
  // One real minute: the program's clock a minute on, the game's own clock as the game runs it.
  void real_minute() {
    now_ms_ += 60'000;
    game_clock(game_minute_ + kGameMinutesPerRealMinute);
    frames(1);
  }
  // Frames until `done`, with a generous deadline.
  bool until(const std::function<bool()>& done) {
    return wait_until(
        [&] {
          frames(1);
          return done();
        },
        15000);
  }
  void shoot(const char* name) {
    window_->resize(1280, 860);
    window_->show();
    app_testing::spin(100);
    EXPECT_TRUE(window_->grab().save(screenshot_dir() + "/" + name + ".png"));
  }

  static constexpr qint64 kGameMinutesPerRealMinute = 19;
  qint64 game_minute_ = 600;
};

}  // namespace

// No game image in this process: the plug-in's pointer chain to the game clock leads nowhere.
NIMBREL_TEST_HOOK uintptr_t nimbrel_platform_main_module_base(void) { return 0; }

TEST_F(LinuxBreaks, TheBreaksClockModeEndsWithItAndHoldsWhileTheGameIsAwayOrHangs) {
  LogCapture log;
  park();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(until([&] { return state().value("game_time_raw").toLongLong() == 600; })) << log.dump();
  EXPECT_EQ(clock_->get_mode(), ClockModeManager::GAME_TIME);

  // A 15 on the Breaks tab: real minutes, whatever the game's own clock does meanwhile.
  panel_->sub_tabs->setCurrentIndex(2);
  panel_->btn_15->click();
  ASSERT_TRUE(on_break()) << log.dump();
  EXPECT_EQ(clock_->get_mode(), ClockModeManager::APP_TIME);
  until_clock_found_uncontrollable();
  ASSERT_FALSE(HasFatalFailure());
  for (int minute = 1; minute < 15; ++minute) {
    real_minute();
    ASSERT_TRUE(until([&] { return break_sec() == minute * 60; })) << "minute " << minute << ": " << break_sec();
  }
  real_minute();
  ASSERT_TRUE(until([&] { return !on_break(); })) << break_sec();
  // The break's mode ended with it: the player's game time again, the time control released.
  ASSERT_TRUE(until([&] { return clock_->get_mode() == ClockModeManager::GAME_TIME; })) << log.dump();
  EXPECT_FALSE(clock_->force_halv_time_control());
  EXPECT_EQ(clock_->status_text(), kGameTimeStatus);
  EXPECT_TRUE(log.contains("[CLOCK_MODE_V2] Break over: back to GAME_TIME")) << log.dump();
  EXPECT_NE(get_settings().get("clock.mode", ClockModeManager::GAME_TIME).toInt(), ClockModeManager::APP_TIME);

  // 180 game minutes of driving count 180 minutes, and the Times tab shows the game's clock.
  stand();
  const qint64 driven_before = state().value("daily_drive_sec").toLongLong();
  vehicle(80.0, true, false);
  for (int minute = 1; minute <= 180; ++minute) {
    game_clock(game_minute_ + 1);
    frames(1);
    ASSERT_FALSE(HasFatalFailure());
  }
  ASSERT_TRUE(until([&] { return state().value("game_time_raw").toLongLong() == game_minute_; }));
  EXPECT_EQ(state().value("daily_drive_sec").toLongLong() - driven_before, 180 * 60);
  const QString game_time = QStringLiteral("%1:%2")
                                .arg(game_minute_ % 1440 / 60, 2, 10, QLatin1Char('0'))
                                .arg(game_minute_ % 60, 2, 10, QLatin1Char('0'));
  EXPECT_EQ(panel_->clock_label->text(), game_time);
  EXPECT_EQ(panel_->clock_status_label->text(), kGameTimeStatus);
  panel_->sub_tabs->setCurrentIndex(1);
  shoot("linux_after_break_times_tab");

  // The 30 that completes the split; the game quits five minutes in.
  park();
  ASSERT_FALSE(HasFatalFailure());
  panel_->sub_tabs->setCurrentIndex(2);
  ASSERT_TRUE(panel_->btn_30->isEnabled());
  panel_->btn_30->click();
  ASSERT_TRUE(on_break()) << log.dump();
  EXPECT_EQ(clock_->get_mode(), ClockModeManager::APP_TIME);
  for (int minute = 1; minute <= 5; ++minute) {
    real_minute();
    ASSERT_TRUE(until([&] { return break_sec() == minute * 60; })) << "minute " << minute << ": " << break_sec();
  }
  sim_.reset();
  ASSERT_TRUE(wait_until([&] { return !get_state().connected() && clock_->status_text() == kAwayStatus; }, 15000))
      << clock_->status_text().toStdString();
  EXPECT_EQ(panel_->clock_status_label->text(), kAwayStatus);
  panel_->sub_tabs->setCurrentIndex(1);
  shoot("linux_game_away_times_tab");
  const qint64 clock_away = clock_->get_current_game_minutes();
  now_ms_ += 10 * 60'000;  // ten real minutes away
  app_testing::spin(1500);  // a pacing tick would have counted them
  EXPECT_EQ(clock_->get_current_game_minutes(), clock_away);
  EXPECT_TRUE(on_break());

  // Back: the break goes on from where it held, and completes the 45.
  start_sim();
  ASSERT_FALSE(HasFatalFailure());
  game_minute_ += 10 * kGameMinutesPerRealMinute;
  park();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(until([&] { return clock_->status_text() == kRealTimeStatus; })) << clock_->status_text().toStdString();
  EXPECT_EQ(break_sec(), 5 * 60) << "the time away is not counted";
  for (int minute = 6; minute < 30; ++minute) {
    real_minute();
    ASSERT_TRUE(until([&] { return break_sec() == minute * 60; })) << "minute " << minute << ": " << break_sec();
    if (minute != 10) continue;
    // The game hangs: no frame, its socket still open. Its frame tick stands, so the clock
    // counts it as away and holds; the next frames bring it back.
    ASSERT_TRUE(wait_until([&] { return clock_->status_text() == kAwayStatus; }, 20000))
        << clock_->status_text().toStdString();
    const qint64 clock_hung = clock_->get_current_game_minutes();
    now_ms_ += 5 * 60'000;
    app_testing::spin(1500);  // a pacing tick would have counted them
    EXPECT_EQ(clock_->get_current_game_minutes(), clock_hung);
    ASSERT_TRUE(until([&] { return clock_->status_text() == kRealTimeStatus; })) << clock_->status_text().toStdString();
    EXPECT_EQ(break_sec(), 10 * 60);
  }
  real_minute();
  ASSERT_TRUE(until([&] { return !on_break(); })) << break_sec();
  EXPECT_EQ(state().value("since_break_sec").toLongLong(), 0) << "15 + 30 complete the 45";
  ASSERT_TRUE(until([&] { return clock_->get_mode() == ClockModeManager::GAME_TIME; }));
  const QVariantMap buttons = state().value("button_states").toMap();
  EXPECT_TRUE(buttons.value("btn_15_enabled").toBool());
  EXPECT_TRUE(buttons.value("btn_45_enabled").toBool());
}
