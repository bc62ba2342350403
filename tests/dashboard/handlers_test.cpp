// The main window's break handlers over a real break recorder, job database and game clock:
// blocked starts and their warnings, a started break and rest, a stop, a skip across midnight,
// and the window's closing.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QFile>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QFrame>

#include "app/breaks/break_integration.h"
#include "app/breaks/clock_mode_manager.h"
#include "app/notifications.h"
#include "app/settings_manager.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "core/sdk_reader.h"
#include "breaks_test_support.h"
#include "ui/dashboard/breaks_panel.h"
#include "ui/dashboard/day_file.h"
#include "ui/dashboard/job_panel.h"
#include "ui/dashboard/main_window_handlers.h"

using namespace halv;
using breaks_testing::Frame;

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

// The fixture's QMainWindow is a data member, and Qt widgets need an application object before
// they are built. C++ constructs base classes ahead of data members, so having this as a base
// brings the application up first; a call in SetUp would come too late.
struct AppFirst {
  AppFirst() { app_testing::ensure_app(); }
};

// Member order matters here: destruction runs in reverse, so the handlers go before the recorder
// and clock they were given, the recorder goes before the clock it points to, and the job database
// outlives them all.
class Handlers : public ::testing::Test, AppFirst {
 protected:
  // Besides googletest's own call, the blocked-start test calls this again for each case, so it
  // has to work on a fixture that is already filled as well as on an empty one.
  void SetUp() override {
    set_language("pl");
    // On a repeated run the old handlers still hold the old panel, clock and status bar, and the
    // old recorder still points to the old clock. Both are dropped before any of those is
    // replaced.
    handlers.reset();
    recorder.reset();
    db = std::make_unique<breaks_testing::JobDatabase>();
    clock = std::make_unique<ClockModeManager>();
    // The main window takes ownership of the status bar and, below, of the central panel, so
    // neither needs deleting here.
    window.setStatusBar(new QStatusBar(&window));
    get_notifications().set_parent(&window);
    QFile::remove(day_file_path());  // each test's day starts empty
    panel = new JobPanel(&window);
    window.setCentralWidget(panel);
    clock->set_wait_function([](int) {});
    recorder = std::make_unique<BreakIntegration>(db->path());
    recorder->set_clock_mode_manager(clock.get());
    MainWindowHandlers::Services services;
    // The recorder is looked up at each call and not captured once, so a test can reset it after
    // the handlers exist. They then get a null pointer together with the error text.
    services.recorder = [this](QString* error) -> BreakIntegration* {
      if (!recorder && error) *error = "db_path required on first call";
      return recorder.get();
    };
    // Also read at call time: a test may fill time_status after SetUp, and until it does the
    // handlers receive an empty optional.
    services.time_control_status = [this] { return time_status; };
    time_status.reset();
    handlers = std::make_unique<MainWindowHandlers>(panel, clock.get(), window.statusBar(), nullptr, services);
  }
  // One snapshot, handed on as the start-up wiring does: the recorder, then the clock.
  void feed(Frame f) {
    const QVariantMap s = breaks_testing::snapshot(f);
    recorder->process_telemetry(s);
    clock->update_from_telemetry(s);
    // The second pass shows the recorder the same snapshot again once the clock has taken it in,
    // so it works with the updated clock.
    recorder->process_telemetry(s);
  }
  // Feeds one snapshot per game minute with both ends included, so stand(601, 607) gives seven.
  // The default frame has the engine off and the handbrake on, which lets a break start; the
  // frame's own game_minutes is overwritten.
  void stand(qint64 from, qint64 to, Frame f = {0.0, false, true}) {
    for (qint64 m = from; m <= to; ++m) {
      f.game_minutes = m;
      feed(f);
    }
  }
  QString toast() const { return get_notifications().toast()->text(); }
  QString status_bar() const { return window.statusBar()->currentMessage(); }
  // Asks the recorder and not the panel, so tests can check the real break state apart from what
  // is displayed.
  bool on_break() { return recorder->get_state().value("on_break").toBool(); }

  std::unique_ptr<breaks_testing::JobDatabase> db;
  QMainWindow window;
  JobPanel* panel = nullptr;
  std::unique_ptr<ClockModeManager> clock;
  std::unique_ptr<BreakIntegration> recorder;
  std::unique_ptr<MainWindowHandlers> handlers;
  std::optional<QVariantMap> time_status;  // what the plug-in's time control reports
};

TEST_F(Handlers, BlockedStartsShowTheirWarningAndLeaveTheClockAsItWas) {
  struct Case {
    const char* name;
    Frame vehicle;
    int minutes;
    bool run_45_first;  // a 45 min break taken (and ended short) before
    const char* toast;
    const char* status;
  };
  // The first three cases fail on the vehicle's state, and the 660 minute one shows that an 11
  // hour rest is held to the handbrake rule too. The last has a properly parked vehicle, so only
  // the button lock can refuse it.
  const Case cases[] = {
      {"engine on", {0.0, true, true}, 45, false, "⚠️ Wyłącz silnik aby rozpocząć przerwę!", "⚠️ Wyłącz silnik!"},
      {"engine on, brake off", {0.0, true, false}, 45, false, "⚠️ Wyłącz silnik i zaciągnij hamulec ręczny!",
       "⚠️ Wymagane: silnik OFF + hamulec ręczny ON"},
      {"brake off", {0.0, false, false}, 660, false, "⚠️ Zaciągnij hamulec ręczny!", "⚠️ Zaciągnij hamulec ręczny!"},
      // The 30 of a split before its 15 (a 45 used and ended opens the buttons again).
      {"button locked", {0.0, false, true}, 30, true, "⚠️ Przycisk zablokowany (EU 561/2006)",
       "⚠️ Button 30 min is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder, database and clock for each case, so that a break used in one cannot lock
    // or unlock buttons in the next.
    SetUp();
    if (c.run_45_first) {
      stand(600, 600);
      handlers->on_start_break_requested(45);
      ASSERT_TRUE(on_break());
      handlers->on_stop_break_requested();
      ASSERT_FALSE(on_break());
    }
    Frame f = c.vehicle;
    // One minute after the 600 fed for the earlier break, so game time moves forward in that case
    // as well.
    f.game_minutes = 601;
    feed(f);
    app_testing::LogCapture log;
    const int mode_before = clock->get_mode();
    handlers->on_start_break_requested(c.minutes);
    EXPECT_FALSE(on_break());
    EXPECT_EQ(toast(), u(c.toast));
    EXPECT_EQ(status_bar(), u(c.status));
    EXPECT_TRUE(log.contains("[WINDOW] Failed to start break:")) << log.dump();
    // No break, so the clock was never asked for the break's mode.
    EXPECT_EQ(clock->get_mode(), mode_before) << "the clock's mode as it was";
    EXPECT_FALSE(clock->force_halv_time_control());
    EXPECT_FALSE(clock->break_running());
    if (c.run_45_first) continue;
    // The picture's name comes from the case name: "engine on, brake off" becomes
    // break_refused_engine_on_brake_off.png, as spaces turn into underscores and the comma is
    // dropped.
    window.show();
    app_testing::spin(100);
    EXPECT_TRUE(window.grab().save(QStringLiteral(NIMBREL_BIN_DIR) + "/../break_refused_" +
                                   QString::fromUtf8(c.name).replace(' ', '_').remove(',') + ".png"));
  }
}

TEST_F(Handlers, ASecondStartWhileABreakRunsIsRefusedWithTheReason) {
  stand(600, 600);
  handlers->on_start_break_requested(15);
  ASSERT_TRUE(on_break());
  // The vehicle is still parked correctly, so the running break is the reason for the refusal. The
  // toast puts the recorder's reason code after a general sentence, while the status bar shows the
  // code alone.
  handlers->on_start_break_requested(30);
  EXPECT_EQ(toast(), u("⚠️ Nie można rozpocząć przerwy: already_on_break"));
  EXPECT_EQ(status_bar(), u("⚠️ already_on_break"));
}

TEST_F(Handlers, AStartedBreakIsShownAndItsStopAddsNoDayEvent) {
  stand(600, 600);
  handlers->on_start_break_requested(45);
  ASSERT_TRUE(on_break());
  EXPECT_EQ(toast(), u("✅ Przerwa rozpoczęta: 45 min"));
  EXPECT_FALSE(panel->stop_break_btn->isHidden());
  EXPECT_FALSE(panel->break_timer_frame->isHidden());
  // Elapsed and planned time are written as hours and minutes, so 45 minutes reads 00:45.
  EXPECT_EQ(panel->break_timer_label->text(), "00:00 / 00:45");

  stand(601, 607);
  handlers->on_stop_break_requested();
  EXPECT_FALSE(on_break());
  EXPECT_TRUE(panel->stop_break_btn->isHidden());
  EXPECT_TRUE(panel->break_timer_frame->isHidden());
  EXPECT_TRUE(panel->day_events().isEmpty()) << "the break's own events come from the recorder's callbacks";

  app_testing::LogCapture log;
  // Stopping with nothing running is harmless and leaves just a log line.
  handlers->on_stop_break_requested();
  EXPECT_TRUE(log.contains("[WINDOW] No active break to stop"));
}

TEST_F(Handlers, ADailyRestReportsTheDayAndItsEndOpensANewDay) {
  stand(600, 600);
  // An event and 900 seconds of breaks are put in beforehand, so that the emptied list and the
  // zero total after the rest prove a reset.
  panel->add_event("job_start", "Praha", "10:00", 1000.0);
  panel->_total_breaks_today_sec = 900;
  handlers->on_start_break_requested(660);
  ASSERT_TRUE(on_break());
  EXPECT_EQ(toast(), u("📋 Raport dzienny wygenerowany!"));
  // Without the plug-in's time control the game's own minutes drive the rest.
  clock->set_mode(ClockModeManager::GAME_TIME);
  stand(601, 630);
  // Read before the stop, while the rest is still current. Whole minutes are kept, and the check
  // for more than zero makes sure the rest really advanced before its length is compared with the
  // event's text.
  const qint64 break_min = recorder->get_state().value("current_break_sec").toLongLong() / 60;
  ASSERT_GT(break_min, 0);
  handlers->on_stop_break_requested();
  EXPECT_FALSE(on_break());
  const auto events = panel->day_events();
  // The single event left is the end of the rest, so the earlier job_start went with the old day.
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events[0].type, "rest_end");
  EXPECT_EQ(events[0].description, QString("Koniec odpoczynku (%1 min)").arg(break_min));
  EXPECT_EQ(events[0].time, recorder->get_state().value("game_time").toString());
  EXPECT_EQ(panel->_total_breaks_today_sec, 0);
  EXPECT_EQ(toast(), u("🌅 Nowy dzień pracy rozpoczęty!"));
}

TEST_F(Handlers, SkipAcrossMidnightMovesTheClockAndEndsTheBreak) {
  stand(1424, 1424);  // day 1 23:44
  handlers->on_start_break_requested(45);
  ASSERT_TRUE(on_break());
  clock->set_time(1, 23, 45, false);
  // 23:45 on day 1 is game minute 1425, and 30 more make 1455. That is 15 past the 1440 minutes of
  // a day, hence day 2 at 00:15. The break ends although the skip is shorter than its 45 minutes.
  handlers->_on_skip_break_requested(30);
  EXPECT_EQ(clock->get_current_time(), std::make_tuple(2, 0, 15));
  EXPECT_EQ(recorder->last_game_minutes(), std::optional<qint64>(1455));
  EXPECT_FALSE(on_break());
  EXPECT_TRUE(panel->break_timer_frame->isHidden());
  EXPECT_TRUE(panel->stop_break_btn->isHidden());
}

TEST_F(Handlers, SkipIsRefusedWhileThePlugInCannotSetTheGameClock) {
  stand(600, 600);
  handlers->on_start_break_requested(45);
  ASSERT_TRUE(on_break());
  // The plug-in was asked to pace the clock and could not locate it.
  time_status = QVariantMap{{"enabled", true},
                            {"offset_found", false},
                            {"actively_controlling", false},
                            {"last_error", "Game time offset not found - check memory_offsets.json"}};
  // Clock and break length are noted before the refused skip, to show that neither moved and that
  // the break goes on.
  const qint64 clock_before = clock->get_current_game_minutes();
  const qint64 break_before = recorder->get_state().value("current_break_sec").toLongLong();
  app_testing::LogCapture log;
  handlers->_on_skip_break_requested(40);
  EXPECT_TRUE(log.contains("[WINDOW] Skip refused: the game's clock cannot be set on this game build")) << log.dump();
  EXPECT_FALSE(log.contains("Synced to DLL"));
  EXPECT_TRUE(on_break());
  EXPECT_EQ(recorder->get_state().value("current_break_sec").toLongLong(), break_before);
  EXPECT_EQ(clock->get_current_game_minutes(), clock_before);
  EXPECT_EQ(toast(), u("⚠️ Nie można przewinąć czasu: zegar gry nie daje się ustawić w tej wersji gry. "
                       "Przerwa trwa w czasie rzeczywistym."));
}

// The break's mode lasts as long as the break: stopped by hand, the clock is back in the
// player's game time, and nothing of the switch was saved.
TEST_F(Handlers, TheSwitchToApplicationTimeForABreakIsNotSaved) {
  // With both keys removed first, an invalid value later on means that nothing was written, not
  // that an old entry happened to match.
  get_settings().remove("clock.mode");
  get_settings().remove("clock.mode_chosen");
  SDKReader reader;  // no plug-in runs: the clock has a time control to ask, that never answers
  clock->set_sdk_reader(&reader);
  stand(600, 600);
  handlers->on_start_break_requested(15);
  ASSERT_TRUE(on_break());
  EXPECT_EQ(clock->get_mode(), ClockModeManager::APP_TIME);
  EXPECT_TRUE(clock->force_halv_time_control());
  EXPECT_FALSE(get_settings().get("clock.mode").isValid());
  handlers->on_stop_break_requested();
  EXPECT_EQ(clock->get_mode(), ClockModeManager::GAME_TIME);
  EXPECT_FALSE(clock->force_halv_time_control());
  // A refused start leaves the mode alone, and saves nothing either.
  stand(601, 601, Frame{0.0, true, true});
  handlers->on_start_break_requested(45);
  EXPECT_FALSE(on_break());
  EXPECT_EQ(clock->get_mode(), ClockModeManager::GAME_TIME);
  EXPECT_FALSE(get_settings().get("clock.mode").isValid());
  // The reader is local to this test while the clock belongs to the fixture and lives longer, so
  // the clock must let go of it here.
  clock->set_sdk_reader(nullptr);
}

TEST_F(Handlers, WithoutARecorderTheStartShowsTheError) {
  recorder.reset();
  app_testing::LogCapture log;
  handlers->on_start_break_requested(45);
  EXPECT_EQ(toast(), u("Błąd: db_path required on first call"));
  EXPECT_TRUE(log.contains("[WINDOW] Error starting break: db_path required on first call"));
  // Stop and skip meet the same missing recorder and log an error each instead of using the null
  // pointer.
  handlers->on_stop_break_requested();
  handlers->_on_skip_break_requested(5);
  EXPECT_TRUE(log.contains("[WINDOW] Error stopping break:"));
  EXPECT_TRUE(log.contains("[WINDOW] Error skipping break:"));
}

TEST_F(Handlers, TheBreaksPanelAsksTheSameHandlers) {
  BreaksPanel breaks_panel;
  handlers->connect_panels(&breaks_panel);
  stand(600, 600);
  breaks_panel.break_buttons[0]->click();
  EXPECT_TRUE(on_break());
  // The panel is handed the recorder's state directly. A click on a disabled Qt button does
  // nothing, so the stop button has to be enabled by the time it is pressed.
  breaks_panel.update_break_state(recorder->get_state());
  breaks_panel.stop_button->click();
  EXPECT_FALSE(on_break());
}

// A bare window whose close event goes straight to close_main_window, so closing can be tested
// without building the whole main window.
class ClosingWindow : public QMainWindow {
 public:
  std::function<void()> on_closing;
  QWidget* overlay = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override { close_main_window(this, event, on_closing, overlay); }
};

TEST(Closing, StoresTheGeometryBeforeClosingIsEmittedAndClosesTheOverlay) {
  app_testing::ensure_app();
  // Clears geometry left by an earlier run, which could otherwise pass for a value stored during
  // this close.
  QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).remove("window/geometry");
  QByteArray stored_at_closing;
  {
    ClosingWindow window;
    QWidget overlay;
    overlay.show();
    window.overlay = &overlay;
    window.setGeometry(120, 80, 640, 480);
    window.show();
    window.on_closing = [&] {
      // Reads the settings from inside the closing callback, so the captured bytes show what was
      // already stored at that moment; geometry written after the callback would leave them empty.
      stored_at_closing =
          QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).value("window/geometry").toByteArray();
    };
    const QByteArray expected = window.saveGeometry();
    EXPECT_TRUE(window.close());
    EXPECT_EQ(stored_at_closing, expected);
    EXPECT_FALSE(overlay.isVisible());
  }
  // A new window takes the stored bytes after the first one is gone, which shows they can be
  // restored and not merely that they are equal. Only the size is compared, not the position.
  QMainWindow next;
  ASSERT_TRUE(next.restoreGeometry(stored_at_closing));
  EXPECT_EQ(next.geometry().size(), QSize(640, 480));
}

}  // namespace
