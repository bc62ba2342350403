// The times and breaks tabs and the breaks panel fed BreakState dictionaries: the limit
// colours at their boundaries, the verdict line, the break timer, the button states, the skip
// request, the clock's mode switch and weekday, and bad states.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>

#include "app/breaks/clock_mode_manager.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "ui/dashboard/breaks_panel.h"
#include "ui/dashboard/job_panel.h"

using namespace halv;

namespace {

// Feeds break states to the panels as dictionaries holding just the keys a case needs, then reads
// texts and colours back from the labels. A state that is not empty counts as complete: a value
// left out falls back to its default, except that missing button_states leave the buttons alone,
// while an empty state changes nothing. In the other direction, clicks are observed as signals
// through QSignalSpy. JobPanel and BreaksPanel take the same kind of dictionary, and the clock
// test links a ClockModeManager to the panel in both directions.
QString u(const char* s) { return QString::fromUtf8(s); }

// Takes what stands between the first "color: " and the next semicolon. In "color: #FFD700;" the
// match is at 0 and the semicolon at 14, so 14 - 0 - 7 = 7 characters are returned. A style
// without a colour gives an empty string, which equals none of the expected values.
QString colour_of(QLabel* label) {
  const QString s = label->styleSheet();
  const int at = s.indexOf("color: ");
  return at < 0 ? QString() : s.mid(at + 7, s.indexOf(';', at) - at - 7);
}

// The panel is held by pointer and built in SetUp, because a direct member would be constructed
// before ensure_app() has run.
class BreaksTabs : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    // The texts below are the Polish ones.
    set_language("pl");
    panel = std::make_unique<JobPanel>();
  }
  std::unique_ptr<JobPanel> panel;
};

TEST_F(BreaksTabs, LimitColoursAtTheirBoundaries) {
  struct Case {
    const char* key;
    qint64 value;
    // A pointer to member lets the table name a label without a panel at hand; the loop resolves
    // it against the current one.
    QLabel* JobPanel::*label;
    const char* text;
    const char* colour;
  };
  // Most limits come as a value one second below and the value itself, which shows that they are
  // inclusive: 10799 s is 02:59 and still green, 10800 s is 03:00 and yellow. Seconds are dropped,
  // not rounded. Hours do not wrap at 24, so 360000 s reads 100:00, and 3725 s, being 1 h 2 min 5
  // s, reads 01:02.
  const Case cases[] = {
      {"since_break_sec", 10799, &JobPanel::since_break_value, "02:59", "#00FF41"},
      {"since_break_sec", 10800, &JobPanel::since_break_value, "03:00", "#FFD700"},
      {"since_break_sec", 14400, &JobPanel::since_break_value, "04:00", "#FF4444"},
      {"daily_drive_sec", 28799, &JobPanel::daily_drive_value, "07:59 / 09:00", "#FFFFFF"},
      {"daily_drive_sec", 28800, &JobPanel::daily_drive_value, "08:00 / 09:00", "#FFD700"},
      {"daily_drive_sec", 32400, &JobPanel::daily_drive_value, "09:00 / 09:00", "#FF4444"},
      {"daily_work_sec", 43199, &JobPanel::daily_work_value, "11:59 / 13:00", "#FFFFFF"},
      {"daily_work_sec", 43200, &JobPanel::daily_work_value, "12:00 / 13:00", "#FFD700"},
      {"daily_work_sec", 46800, &JobPanel::daily_work_value, "13:00 / 13:00", "#FF4444"},
      {"week_drive_sec", 179999, &JobPanel::week_drive_value, "49:59 / 56:00", "#FFFFFF"},
      {"week_drive_sec", 180000, &JobPanel::week_drive_value, "50:00 / 56:00", "#FFD700"},
      {"week_drive_sec", 201600, &JobPanel::week_drive_value, "56:00 / 56:00", "#FF4444"},
      {"fortnight_drive_sec", 287999, &JobPanel::fortnight_drive_value, "79:59 / 90:00", "#FFFFFF"},
      {"fortnight_drive_sec", 288000, &JobPanel::fortnight_drive_value, "80:00 / 90:00", "#FFD700"},
      {"fortnight_drive_sec", 324000, &JobPanel::fortnight_drive_value, "90:00 / 90:00", "#FF4444"},
      {"since_daily_rest_sec", 360000, &JobPanel::since_daily_rest_value, "100:00", "#FFFFFF"},
      {"since_weekly_rest_sec", 3725, &JobPanel::since_weekly_rest_value, "01:02", "#FFFFFF"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as the assertions in the loop share their source lines.
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
    panel->update_breaks({{c.key, c.value}});
    QLabel* label = (*panel).*c.label;
    EXPECT_EQ(label->text(), u(c.text));
    EXPECT_EQ(colour_of(label), c.colour);
  }
}

TEST_F(BreaksTabs, VerdictLine) {
  struct Case {
    QVariantMap state;
    const char* line;
    const char* colour;
  };
  const Case cases[] = {
      {{{"daily_drive_sec", 32400}}, "🚫 PRZEKROCZONO LIMIT DZIENNY!", "#FF4444"},
      {{{"daily_work_sec", 46800}}, "🚫 PRZEKROCZONO LIMIT DZIENNY!", "#FF4444"},
      {{{"daily_drive_sec", 32400}, {"week_drive_sec", 201600}}, "🚫 PRZEKROCZONO LIMIT DZIENNY!", "#FF4444"},
      {{{"week_drive_sec", 201600}, {"daily_drive_sec", 32399}}, "🚫 PRZEKROCZONO LIMIT TYGODNIOWY!", "#FF4444"},
      {{{"fortnight_drive_sec", 324000}}, "🚫 PRZEKROCZONO LIMIT TYGODNIOWY!", "#FF4444"},
      {{{"required_break_min", 30}}, "⚠️ WYMAGANA PRZERWA!", "#FF4444"},
      {{{"since_break_sec", 100}}, "✅ Zgodny z EU 561/2006", "#00FF41"},
      {{{"on_break", true}, {"current_break_sec", 605}, {"required_break_min", 45}, {"daily_drive_sec", 40000}},
       "🛑 Przerwa: 10/45 min", "#FFD700"},
      {{{"on_break", true}, {"current_break_sec", 300}, {"required_break_min", 0}, {"target_break_min", 15}},
       "🛑 Przerwa: 5/15 min", "#FFD700"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // One panel goes through the rows, so a verdict left over from the row before would show up
    // here.
    panel->update_breaks(c.state);
    EXPECT_EQ(panel->eu_status_label->text(), u(c.line));
    EXPECT_EQ(colour_of(panel->eu_status_label), c.colour);
  }
  panel->update_breaks({{"required_break_min", 30}});
  EXPECT_EQ(panel->required_break_value->text(), "30 min");
  EXPECT_EQ(colour_of(panel->required_break_value), "#FF4444");
}

TEST_F(BreaksTabs, BreakTimerTargetAndCompletion) {
  struct Case {
    QVariantMap state;
    const char* timer;
    const char* colour;
    const char* status;
  };
  // A target of 0 falls back to the required minutes, and with neither key given the timer counts
  // towards 45. If both are 0 the break is complete at once. Completion includes the exact end:
  // 2700 min is 45 h, and so is 162000 s. Both halves are hours and minutes, so 1800 s of 660 min
  // reads 00:30 / 11:00.
  const Case cases[] = {
      {{{"target_break_min", 0}, {"required_break_min", 45}, {"current_break_sec", 60}}, "00:01 / 00:45", "#FFD700",
       "☕ PRZERWA AKTYWNA"},
      {{{"current_break_sec", 60}}, "00:01 / 00:45", "#FFD700", "☕ PRZERWA AKTYWNA"},
      {{{"target_break_min", 0}, {"required_break_min", 0}}, "00:00 / 00:00", "#00FF41", "✅ PRZERWA ZAKOŃCZONA"},
      {{{"target_break_min", 660}, {"current_break_sec", 1800}}, "00:30 / 11:00", "#FFD700", "☕ PRZERWA AKTYWNA"},
      {{{"target_break_min", 2700}, {"current_break_sec", 162000}}, "45:00 / 45:00", "#00FF41",
       "✅ PRZERWA ZAKOŃCZONA"},
      {{{"target_break_min", 15}, {"current_break_sec", 60}}, "00:01 / 00:15", "#FFD700", "☕ PRZERWA AKTYWNA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timer);
    QVariantMap state = c.state;
    // The rows leave out on_break, which they share; without it the timer frame would stay hidden.
    state.insert("on_break", true);
    panel->update_breaks(state);
    EXPECT_FALSE(panel->break_timer_frame->isHidden());
    EXPECT_FALSE(panel->stop_break_btn->isHidden());
    EXPECT_EQ(panel->break_timer_label->text(), c.timer);
    EXPECT_EQ(colour_of(panel->break_timer_label), c.colour);
    EXPECT_EQ(panel->break_status_label->text(), u(c.status));
  }
  panel->update_breaks({{"on_break", false}});
  EXPECT_TRUE(panel->break_timer_frame->isHidden());
  EXPECT_TRUE(panel->stop_break_btn->isHidden());
}

TEST_F(BreaksTabs, ButtonStatesAndBadStates) {
  // The 11 h button is not mentioned in the map and is expected to be enabled.
  panel->update_breaks({{"button_states", QVariantMap{{"btn_15_enabled", false}, {"btn_30_enabled", true},
                                                      {"btn_45_enabled", false}}}});
  EXPECT_FALSE(panel->btn_15->isEnabled());
  EXPECT_TRUE(panel->btn_30->isEnabled());
  EXPECT_FALSE(panel->btn_45->isEnabled());
  EXPECT_TRUE(panel->btn_11h->isEnabled());
  panel->update_breaks({{"since_break_sec", 60}});  // no button_states: buttons unchanged
  EXPECT_TRUE(panel->btn_30->isEnabled());
  EXPECT_FALSE(panel->btn_15->isEnabled());
  panel->update_break_button_states({{"btn_30_enabled", "no"}});  // wrong types read as the defaults
  EXPECT_TRUE(panel->btn_15->isEnabled());
  // The two buttons have different defaults: the text "no" is not a bool and leaves the 30-minute
  // button disabled, while the 15-minute one, missing from the map, becomes enabled.
  EXPECT_FALSE(panel->btn_30->isEnabled());

  // Sets up a running break and non-zero times, so that both the empty state and the bad one below
  // have something to preserve or to replace.
  panel->update_breaks({{"since_break_sec", 16200}, {"daily_drive_sec", 30000}, {"on_break", true}});
  panel->update_breaks({});  // empty: nothing changes
  EXPECT_EQ(panel->since_break_value->text(), "04:30");
  EXPECT_FALSE(panel->break_timer_frame->isHidden());

  // Wrong types and impossible values read as their defaults, never as the last good state.
  panel->update_breaks({{"since_break_sec", "lots"}, {"daily_drive_sec", QVariantList{1}}, {"on_break", "true"},
                        {"required_break_min", -5}, {"week_drive_sec", std::nan("")},
                        {"button_states", "all"}});
  EXPECT_EQ(panel->since_break_value->text(), "00:00");
  EXPECT_EQ(panel->daily_drive_value->text(), "00:00 / 09:00");
  EXPECT_EQ(panel->week_drive_value->text(), "00:00 / 56:00");
  // The string "true" is not accepted as a bool, so no break is running, although one was before
  // this state.
  EXPECT_TRUE(panel->break_timer_frame->isHidden());
  EXPECT_EQ(panel->required_break_value->text(), get_tr("breaks_not_required", "Brak"));
  EXPECT_EQ(panel->eu_status_label->text(), u("✅ Zgodny z EU 561/2006"));
}

TEST_F(BreaksTabs, SkipAsksForTheRemainingMinutesOfTheRunningBreak) {
  QSignalSpy spy(panel.get(), &JobPanel::skip_break_requested);
  QVariantMap state;
  QString source_error;
  // The panel asks this function for the state at each click. It captures by reference, so a row
  // takes effect by assigning to state; nullopt together with an error text stands for a state
  // that cannot be read.
  panel->set_break_state_source([&](QString* error) -> std::optional<QVariantMap> {
    if (!source_error.isEmpty()) {
      *error = source_error;
      return std::nullopt;
    }
    return state;
  });
  struct Case {
    QVariantMap state;
    int emitted;  // 0: nothing
  };
  // The request is the target minus the elapsed minutes, and at least 1. A target of 45 after 2400
  // s leaves 45 - 40 = 5; after 3000 s the break is overdue and 1 is asked for. Without a target
  // 45 is assumed, so 600 s leaves 35. With 59 s elapsed the full 660 still remain. The number 1
  // for on_break is not a bool and counts as no break.
  const Case cases[] = {
      {{{"on_break", true}, {"target_break_min", 45}, {"current_break_sec", 2400}}, 5},
      {{{"on_break", true}, {"target_break_min", 45}, {"current_break_sec", 3000}}, 1},
      {{{"on_break", true}, {"current_break_sec", 600}}, 35},
      {{{"on_break", true}, {"target_break_min", 660}, {"current_break_sec", 59}}, 660},
      {{{"on_break", false}, {"target_break_min", 45}}, 0},
      {{{"on_break", 1}, {"target_break_min", 45}}, 0},
  };
  for (const Case& c : cases) {
    state = c.state;
    spy.clear();
    // Created anew for each row, so a message logged for one row cannot satisfy the check of
    // another.
    app_testing::LogCapture log;
    panel->skip_break_btn->click();
    if (c.emitted) {
      ASSERT_EQ(spy.count(), 1);
      EXPECT_EQ(spy.at(0).at(0).toInt(), c.emitted);
    } else {
      EXPECT_EQ(spy.count(), 0);
      EXPECT_TRUE(log.contains("[JOB_PANEL] Skip break clicked but no break is active"));
    }
  }
  // From here on the source fails, and the click must log the reason it was given instead of
  // emitting a request.
  source_error = "db_path required on first call";
  spy.clear();
  app_testing::LogCapture log;
  panel->skip_break_btn->click();
  EXPECT_EQ(spy.count(), 0);
  EXPECT_TRUE(log.contains("db_path required on first call")) << log.dump();
}

TEST_F(BreaksTabs, BreakButtonsAskForTheirMinutes) {
  QSignalSpy start(panel.get(), &JobPanel::start_break_requested);
  QSignalSpy stop(panel.get(), &JobPanel::stop_break_requested);
  for (QPushButton* b : {panel->btn_15, panel->btn_30, panel->btn_45, panel->btn_11h, panel->btn_24h, panel->btn_45h}) {
    // click() does nothing on a disabled button, so the starting states must not decide the
    // outcome.
    b->setEnabled(true);
    b->click();
  }
  panel->stop_break_btn->click();
  QList<int> minutes;
  for (const auto& args : start) minutes << args.at(0).toInt();
  // The long rests are in minutes too: 11 h is 660, 24 h is 1440 and 45 h is 2700.
  EXPECT_EQ(minutes, (QList<int>{15, 30, 45, 660, 1440, 2700}));
  EXPECT_EQ(stop.count(), 1);
}

TEST_F(BreaksTabs, ModeSwitchAndClockSignals) {
  ClockModeManager clock;
  QSignalSpy modes(&clock, &ClockModeManager::mode_changed);
  panel->set_clock_mode_manager(&clock);
  EXPECT_EQ(panel->mode_switch->value(), 0);
  // Moving the switch changes the clock's mode, and the clock answers with mode_changed, which the
  // panel also follows. A count of 1 shows that the circle ends there.
  panel->mode_switch->setValue(1);  // the user moves the switch
  EXPECT_EQ(clock.get_mode(), ClockModeManager::APP_TIME);
  EXPECT_EQ(modes.count(), 1) << "the answering mode_changed does not ask again";
  EXPECT_EQ(panel->mode_switch->value(), 1);

  emit clock.time_updated(3, 7, 5);
  EXPECT_EQ(panel->clock_label->text(), "07:05");
  panel->update_weekday("Wed");
  EXPECT_EQ(panel->current_weekday(), get_tr("ui.days.wed", "Wed"));
  // An empty weekday is ignored, so the label keeps Wednesday.
  panel->update_weekday(QString());
  EXPECT_EQ(panel->weekday_label->text(), get_tr("ui.days.wed", "Wed"));
  emit clock.clock_status_changed(u("⏸️ Pauza w grze"));
  EXPECT_EQ(panel->clock_status_label->text(), u("⏸️ Pauza w grze"));
  // Passing null detaches the old clock: its next time, 09:00, must no longer reach the label.
  panel->set_clock_mode_manager(nullptr);
  emit clock.time_updated(3, 9, 0);
  EXPECT_EQ(panel->clock_label->text(), "07:05");
}

// This test has no fixture, so it prepares the application and the language itself before it
// builds the panel.
TEST(BreaksPanelTest, FollowsTheBreakState) {
  app_testing::ensure_app();
  set_language("pl");
  BreaksPanel panel;
  QSignalSpy start(&panel, &BreaksPanel::start_break_requested);
  ASSERT_EQ(panel.break_buttons.size(), 6);
  EXPECT_FALSE(panel.stop_button->isEnabled());
  // Yellow is the colour before any state has arrived. Once a state without a break comes in, the
  // label turns to the blue checked further down.
  EXPECT_EQ(colour_of(panel.status_label), "#FFD700");

  panel.update_break_state({{"since_break_sec", 16200}, {"required_break_min", 15}});
  EXPECT_EQ(panel.since_break_value->text(), "04:30");
  EXPECT_EQ(panel.required_value->text(), "15 min");
  EXPECT_EQ(colour_of(panel.required_value), "#FF4444");

  // This state has no required_break_min, so the 15 minutes shown before must give way to the
  // default text. 125 s is 2 min 5 s and reads 00:02.
  panel.update_break_state({{"on_break", true}, {"current_break_sec", 125}});
  EXPECT_EQ(panel.status_label->text(), get_tr("breaks_status_active", u("🛑 Przerwa w toku")));
  EXPECT_EQ(panel.timer_label->text(), "00:02");
  EXPECT_FALSE(panel.timer_label->isHidden());
  // Starting and stopping exclude each other: while a break runs the six start buttons are off and
  // the stop button is on, and the other way round once it ends.
  for (QPushButton* b : panel.break_buttons) EXPECT_FALSE(b->isEnabled());
  EXPECT_TRUE(panel.stop_button->isEnabled());
  EXPECT_EQ(panel.required_value->text(), get_tr("breaks_not_required", "Brak"));

  panel.update_break_state({});
  EXPECT_FALSE(panel.timer_label->isHidden()) << "an empty state changes nothing";
  panel.update_break_state({{"on_break", false}, {"current_break_sec", "x"}});
  EXPECT_TRUE(panel.timer_label->isHidden());
  for (QPushButton* b : panel.break_buttons) EXPECT_TRUE(b->isEnabled());
  EXPECT_FALSE(panel.stop_button->isEnabled());
  EXPECT_EQ(colour_of(panel.status_label), "#00D4FF");

  // The list runs from the shortest break to the longest, so index 3 is the 11 h rest and index 5
  // the 45 h one.
  panel.break_buttons[3]->click();
  panel.break_buttons[5]->click();
  ASSERT_EQ(start.count(), 2);
  EXPECT_EQ(start.at(0).at(0).toInt(), 660);
  EXPECT_EQ(start.at(1).at(0).toInt(), 2700);
}

}  // namespace
