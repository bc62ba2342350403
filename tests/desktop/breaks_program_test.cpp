// A break through the program on a game build whose clock the plug-in cannot find (as on the
// native Linux game): gamesim with the real plug-in as a process, the launcher with its real
// services in this process, and real minutes passed on the program's injected clock. The break
// buttons, the skip button and the breaks tab are the window's own.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include "app/assistant/ai_copilot.h"
#include "app/notifications.h"
#include "breaks_program.h"

using app_testing::LogCapture;
using app_testing::wait_until;
using namespace halv;
using namespace breaks_program;

TEST_F(BreaksProgram, AFortyFiveMinuteBreakCountsRealMinutesWhenTheGameClockCannotBePaced) {
  LogCapture log;
  start_game("parked.jsonl");
  ASSERT_TRUE(wait_until([&] { return state().value("game_time_raw").toLongLong() == 600; }, 15000)) << log.dump();
  ASSERT_TRUE(wait_until([&] { return get_state().vehicle().parking_brake; }, 10000));

  panel_->sub_tabs->setCurrentIndex(2);
  panel_->btn_45->click();
  ASSERT_TRUE(on_break()) << log.dump();
  EXPECT_EQ(clock_->get_mode(), ClockModeManager::APP_TIME);
  // The plug-in answers that it cannot find the game's clock; the player is told once.
  ASSERT_TRUE(wait_until([&] { return !clock_->game_clock_available(); }, 10000)) << log.dump();
  ASSERT_TRUE(wait_until([&] { return panel_->break_clock_note->isVisible(); }, 5000));
  EXPECT_EQ(panel_->break_clock_note->text(),
            QString::fromUtf8("⏱️ Zegara gry nie da się sterować w tej wersji gry: przerwy liczą się w czasie rzeczywistym."));
  EXPECT_EQ(clock_->status_text(), QString::fromUtf8("⏱️ Czas rzeczywisty (zegar gry niesterowalny)"));
  // The program's switch to application time is no choice of the player's.
  EXPECT_NE(get_settings().get("clock.mode", ClockModeManager::GAME_TIME).toInt(), ClockModeManager::APP_TIME);

  for (int minute = 1; minute <= 45; ++minute) {
    now_ms_ += 60'000;
    if (minute < 45) {
      ASSERT_TRUE(wait_until([&] { return break_sec() == minute * 60; }, 10000))
          << "minute " << minute << ": " << break_sec() << " s";
    }
    if (minute == 10) {
      // Skipping would credit minutes the game's clock never had: refused, the break goes on.
      panel_->skip_break_btn->click();
      EXPECT_TRUE(log.contains("[WINDOW] Skip refused: the game's clock cannot be set on this game build"));
      EXPECT_FALSE(log.contains("[CLOCK_MODE_V2] ✅ Synced to DLL"));
      EXPECT_EQ(get_notifications().toast()->text(),
                QString::fromUtf8("⚠️ Nie można przewinąć czasu: zegar gry nie daje się ustawić w tej wersji gry. "
                                  "Przerwa trwa w czasie rzeczywistym."));
      EXPECT_TRUE(on_break());
      EXPECT_EQ(break_sec(), 600);
    }
    if (minute == 15) {
      ASSERT_TRUE(wait_until([&] { return panel_->break_timer_label->text() == "00:15 / 00:45"; }, 5000))
          << panel_->break_timer_label->text().toStdString();
      // The whole window, as the player sees the tab on the window's own background.
      window_->resize(1280, 860);
      window_->show();
      app_testing::spin(100);
      EXPECT_TRUE(window_->grab().save(screenshot_dir() + "/real_time_break_window.png"));
      EXPECT_TRUE(panel_->grab().save(screenshot_dir() + "/real_time_break_tab.png"));
      EXPECT_TRUE(panel_->break_clock_note->grab().save(screenshot_dir() + "/real_time_status_line.png"));
    }
  }
  ASSERT_TRUE(wait_until([&] { return !on_break(); }, 10000)) << break_sec();
  EXPECT_TRUE(log.contains("[BREAK_V2] Break target reached: 45/45 min")) << log.dump();
  EXPECT_TRUE(log.contains("[BREAKS] Break ended: 45 min (2700s)"));
  EXPECT_EQ(state().value("since_break_sec").toLongLong(), 0);
  EXPECT_EQ(log.count("[CLOCK_MODE_V2] ⚠️ The game's clock cannot be paced on this game build"), 1);
  // Standing all along: the time control's state is logged when it changes, not every second.
  EXPECT_LE(log.count("[SDK-READER] ⏱️ Halv Time Control disabled"), 1);

  // The game gone, the tracker still holds its last snapshot: the assistant gives no tip about
  // the truck or the job (no "no job" tip either).
  AICopilot* copilot = window_->ai_copilot;
  ASSERT_NE(copilot, nullptr);
  copilot->evaluate();
  QStringList held;
  for (const Suggestion& tip : copilot->get_active_suggestions()) held << tip.id;
  EXPECT_TRUE(held.contains("no_job_suggestion")) << held.join(',').toStdString();
  game_.kill();
  ASSERT_TRUE(game_.waitForFinished(10000));
  ASSERT_TRUE(wait_until([&] { return !get_state().connected() && !copilot->game_connected(); }, 15000));
  copilot->evaluate();
  for (const Suggestion& tip : copilot->get_active_suggestions()) {
    EXPECT_NE(tip.category, SuggestionCategory::JOB) << tip.id.toStdString();
    EXPECT_NE(tip.category, SuggestionCategory::FUEL) << tip.id.toStdString();
    EXPECT_NE(tip.category, SuggestionCategory::SPEED) << tip.id.toStdString();
  }
}

