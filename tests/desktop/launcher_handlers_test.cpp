// The launcher's break, day-event, money, profile and refresh handlers against a real main
// window (job panel, reports database), a real break recorder and job database, and a job
// tracker fed by the snapshot replay.
#include <gtest/gtest.h>

#include <thread>

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>

#include "app/app_state.h"
#include "app/breaks/break_integration.h"
#include "app/breaks/clock_mode_manager.h"
#include "app/job_hash.h"
#include "app/jobs/job_state_file.h"
#include "app/launcher/job_callbacks.h"
#include "app/launcher/launcher_handlers.h"
#include "app/reports/daily_report_manager.h"
#include "app/signal_bridge.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "breaks_test_support.h"
#include "jobs_test_support.h"
#include "ui/dashboard/job_panel.h"
#include "ui/main_window/modern_main_window.h"

using namespace halv;

namespace {

// These tests call the launcher's handlers and read the effects back from the job panel's event
// list, the active day report and the bridge's status-log signal. The fixture points HOME at a
// temporary folder, builds the window, recorder and handlers there, and sets the game to 10:00
// with 1000 km on the odometer, which is where many expected values come from. Two kinds of delay
// matter: the day report is written by a worker, so it is read through daily_events(), and queued
// GUI work runs only when a test processes events. The last test stands outside the fixture and
// builds a window whose reports database cannot open.
QString u(const char* s) { return QString::fromUtf8(s); }

class Handlers : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    set_language("pl");
    old_home = qgetenv("HOME");
    // HOME has to change before the window and recorder are built, because the reports database
    // and the day file live under it.
    qputenv("HOME", home.path().toUtf8());
    // Clears settings an earlier test may have stored, so that the outcome does not depend on the
    // order in which tests run.
    QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).clear();
    world = std::make_unique<jobs_testing::TrackerWorld>();
    window = std::make_unique<ModernMainWindow>(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
    // A fatal failure here ends SetUp. GoogleTest then skips the test body but still runs
    // TearDown, where resetting the still empty handlers pointer does nothing.
    ASSERT_TRUE(window->daily_report_manager) << "the reports database opens under the home folder";
    bridge = new SignalBridge(window.get(), window.get());
    // The clock's wait becomes a function that returns at once, so no test spends real time in it.
    clock.set_wait_function([](int) {});
    recorder = std::make_unique<BreakIntegration>(db.path());
    recorder->set_clock_mode_manager(&clock);
    // Built last, because services() hands over raw pointers to the window, bridge, recorder,
    // tracker and report manager, which must all exist by now.
    handlers = std::make_unique<LauncherHandlers>(services());
    at(600, 1000.0);  // day 1, 10:00
  }
  // The order follows the raw pointers: the handlers go before the window and the tracker they
  // point to. HOME is put back last, so the window is still torn down against the temporary
  // folder.
  void TearDown() override {
    handlers.reset();
    window.reset();
    world.reset();
    qputenv("HOME", old_home);
  }
  // Both lambdas capture the fixture, not a value. A test can therefore set profile_id after the
  // handlers are built and they will read the new one. Status calls are kept as text and icon
  // joined by a bar, such as "Profil zmieniony: Ola|NONE".
  LauncherHandlers::Services services() {
    return {window.get(),
            bridge,
            recorder.get(),
            world->tracker.get(),
            &db.storage(),
            window->daily_report_manager,
            [this]() -> std::optional<QString> { return profile_id; },
            [this](const QString& text, const QString& icon) { status_calls << text + "|" + icon; }};
  }
  // The recorder at a game minute and odometer, as the snapshots bring them.
  void at(qint64 minutes, double odometer) {
    breaks_testing::Frame f{0.0, false, true, minutes};
    f.odometer = odometer;
    const QVariantMap s = breaks_testing::snapshot(f);
    // The same snapshot goes to the recorder before and after the clock takes it in. The recorder
    // uses this clock, so its second pass runs with the clock already at the new minute.
    recorder->process_telemetry(s);
    clock.update_from_telemetry(s);
    recorder->process_telemetry(s);
  }
  JobPanel& panel() { return *window->job_panel_page; }
  // The day report is written by the reports database's worker: read once it is through.
  QVariantList daily_events() {
    window->daily_report_manager->wait_for_writes();
    const auto report = window->daily_report_manager->get_active_report();
    // An empty list stands both for no open day and for a day without events. Tests that must tell
    // the two apart ask get_active_report() themselves.
    return report ? report->value("events").toList() : QVariantList();
  }
  // With no events this gives an empty map, so a check on a missing event fails on its value
  // instead of reading past the end of a list.
  QVariantMap last_daily() { return daily_events().isEmpty() ? QVariantMap() : daily_events().last().toMap(); }
  // Handling one event may queue another, hence several passes. The count is fixed and nothing
  // here waits for another thread; for that use wait_for_writes() or wait_until() first.
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  // Plays only the first 8 steps of the recording, which leaves the tracker with a job in the
  // IN_DELIVERY phase. The recording must hold at least 8 steps. The result is false when loading
  // or playing fails, so callers assert it.
  bool play_to_delivery() {
    std::vector<replay::Step> steps;
    std::string error;
    if (!replay::load(replay::replay_path("job_delivered.jsonl"), &steps, &error)) return false;
    return world->feed->play({steps.begin(), steps.begin() + 8}, &error);
  }

  // Members are destroyed in reverse order, so the folder declared first is deleted last, after
  // the objects that may keep files in it.
  QTemporaryDir home;
  QByteArray old_home;
  breaks_testing::JobDatabase db;
  std::unique_ptr<jobs_testing::TrackerWorld> world;
  std::unique_ptr<ModernMainWindow> window;
  // The fixture never deletes the bridge. It is built on the window, so treat it as gone once the
  // window is reset.
  SignalBridge* bridge = nullptr;
  // Declared before the recorder, which holds its address, so that the clock outlives it.
  ClockModeManager clock;
  std::unique_ptr<BreakIntegration> recorder;
  std::unique_ptr<LauncherHandlers> handlers;
  std::optional<QString> profile_id;
  QStringList status_calls;
};

TEST_F(Handlers, ABreakStartReachesTheReportThePanelAndTheStatusLogOnce) {
  struct Case {
    int target;
    const char *panel_type, *panel_text, *report_text;
  };
  // The boundary for a rest is 660 minutes, 11 × 60: 660 is shown as an 11 h rest, 659 as a plain
  // break, and 2700 / 60 gives the 45 h rest. Only the panel has a separate type for a rest; the
  // report keeps "break_start" and tells the two apart in the description.
  const Case cases[] = {
      {660, "rest_start", "Odpoczynek dzienny (11h)", "Początek przerwy (Odpoczynek dzienny)"},
      {659, "break_start", "Przerwa 659 min", "Początek przerwy (Przerwa)"},
      {2700, "rest_start", "Odpoczynek dzienny (45h)", "Początek przerwy (Odpoczynek dzienny)"},
      {15, "break_start", "Przerwa 15 min", "Początek przerwy (Przerwa)"},
  };
  QSignalSpy status(bridge, &SignalBridge::add_status_log_signal);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    handlers->log_break_start(c.target);
    // The running count makes the size checks below prove that one call adds exactly one entry to
    // the panel, the report and the status log.
    ++n;
    const auto events = panel().day_events();
    ASSERT_EQ(events.size(), n);
    EXPECT_EQ(events.last().type, c.panel_type);
    EXPECT_EQ(events.last().description, u(c.panel_text));
    // Only the end of the panel's time is compared, while the report must hold exactly "10:00".
    EXPECT_TRUE(events.last().time.endsWith("10:00")) << events.last().time.toStdString();
    EXPECT_EQ(events.last().odometer, 1000.0);
    // No work day was started in this test, so the break itself has to open one. Money events
    // behave differently, see MoneyEvents.
    ASSERT_EQ(daily_events().size(), n);
    EXPECT_EQ(last_daily().value("type").toString(), "break_start");
    EXPECT_EQ(last_daily().value("description").toString(), u(c.report_text));
    EXPECT_EQ(last_daily().value("time").toString(), "10:00");
    EXPECT_EQ(last_daily().value("odometer").toDouble(), 1000.0);
    ASSERT_EQ(status.size(), n);
    EXPECT_EQ(status.last()[0].toString(), u("Rozpoczęto przerwę: %1 min").arg(c.target));
    EXPECT_EQ(status.last()[1].toString(), "break");
  }
}

TEST_F(Handlers, ABreakEndCountsItsLengthOnce) {
  struct Case {
    const char* name;
    QVariantMap result;
    qint64 seconds;
    const char* minutes;
    const char *status_text, *entry_type;
  };
  // Seconds win over minutes when both are given: 125 s counts as 125 and is shown as 125 / 60 = 2
  // min, rounded down, and the 9 is ignored. Minutes alone are multiplied, 30 × 60 = 1800. An
  // empty result counts 0, and a text such as "yes" does not make a break valid.
  const Case cases[] = {
      {"minutes only", {{"actual_min", 30}, {"valid", true}}, 1800, "30", "Zakończono przerwę: 30 min (Poprawna)", "success"},
      {"seconds first", {{"actual_sec", 125}, {"actual_min", 9}, {"valid", false}}, 125, "2",
       "Zakończono przerwę: 2 min (Niepoprawna)", "violation"},
      {"nothing", {}, 0, "0", "Zakończono przerwę: 0 min (Niepoprawna)", "violation"},
      {"validity as text", {{"actual_sec", 60}, {"valid", "yes"}}, 60, "1", "Zakończono przerwę: 1 min (Niepoprawna)",
       "violation"},
  };
  QSignalSpy status(bridge, &SignalBridge::add_status_log_signal);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The panel's total grows from case to case, so the check is on the increase and not on the
    // total.
    const qint64 before = panel()._total_breaks_today_sec;
    handlers->log_break_end(c.result);
    EXPECT_EQ(panel()._total_breaks_today_sec, before + c.seconds);
    EXPECT_EQ(panel().day_events().last().type, "break_end");
    EXPECT_EQ(panel().day_events().last().description, u("Koniec przerwy (%1 min)").arg(c.minutes));
    EXPECT_EQ(last_daily().value("description").toString(), u("Koniec przerwy (Czas: %1 min)").arg(c.minutes));
    EXPECT_EQ(status.last()[0].toString(), u(c.status_text));
    EXPECT_EQ(status.last()[1].toString(), c.entry_type);
  }
  // Even the empty result leaves its entry, so the number of entries equals the number of cases.
  EXPECT_EQ(daily_events().size(), int(std::size(cases)));
  EXPECT_EQ(panel().day_events().size(), int(std::size(cases)));
}

TEST_F(Handlers, FromTheWebSocketThreadTheWindowsPartWaitsForTheGuiThreadTheDayReportForNoThread) {
  // The GUI thread sits in join() and processes no events, so whatever the handlers queue for it
  // is still waiting when the checks below begin.
  std::thread ws([this] {
    handlers->log_break_end({{"actual_sec", 900}, {"valid", true}});
    handlers->log_violation({{"type", "drive_limit"}, {"description", "Jazda ponad 4.5h"}});
  });
  ws.join();
  // Nothing of the window's part has run on the other thread; the day report is the reports
  // database worker's, which waits for no other thread.
  EXPECT_EQ(panel()._total_breaks_today_sec, 0);
  EXPECT_TRUE(panel().day_events().isEmpty());
  EXPECT_EQ(daily_events().size(), 2);
  ASSERT_TRUE(app_testing::wait_until([&] { return panel().day_events().size() == 2; }, 5000));
  settle();
  EXPECT_EQ(panel()._total_breaks_today_sec, 900);
  // Read again after the GUI part has run: still two events, so that part does not write to the
  // report a second time.
  const QVariantList events = daily_events();
  ASSERT_EQ(events.size(), 2);
  EXPECT_EQ(events[0].toMap().value("type").toString(), "break_end");
  EXPECT_EQ(events[1].toMap().value("description").toString(), u("Naruszenie: drive_limit (Jazda ponad 4.5h)"));
  EXPECT_EQ(panel().day_events()[1].description, u("Jazda ponad 4.5h"));
}

// With an empty map, the type falls back to "Nieznane" and the description to "Brak opisu". The
// report shows both, the panel and the status log only the description.
TEST_F(Handlers, AViolationWithoutItsFields) {
  QSignalSpy status(bridge, &SignalBridge::add_status_log_signal);
  app_testing::LogCapture log;
  handlers->log_violation({});
  EXPECT_EQ(last_daily().value("description").toString(), u("Naruszenie: Nieznane (Brak opisu)"));
  EXPECT_EQ(panel().day_events().last().description, u("Brak opisu"));
  EXPECT_EQ(status.last()[0].toString(), u("⚠️ NARUSZENIE: Brak opisu"));
  EXPECT_EQ(status.last()[1].toString(), "violation");
  EXPECT_FALSE(log.contains("Recorded VIOLATION")) << "no open journal, no journal entry";
}

TEST_F(Handlers, RawGameMinutesAsClockTime) {
  // Minutes are cut to whole ones and wrapped into a day of 1440. So 1500 gives 60, or 01:00, and
  // 754.9 stays 12:34. Negative values count back from midnight: -61 becomes 1379, which is 22:59,
  // and -1441 becomes 1439, which is 23:59.
  const std::pair<std::optional<double>, const char*> cases[] = {
      {1500, "01:00"}, {754.0, "12:34"}, {754.9, "12:34"}, {0, "00:00"},      {1439, "23:59"}, {1440, "00:00"},
      {-1, "23:59"},   {-60, "23:00"},   {-61, "22:59"},   {-1441, "23:59"}, {std::nullopt, "--:--"}};
  // The -999999 only marks the case without a value in a failure message.
  for (const auto& [minutes, text] : cases)
    EXPECT_EQ(LauncherHandlers::format_game_minutes(minutes), text) << (minutes ? *minutes : -999999);
}

TEST_F(Handlers, AJobEventsTimeOdometerAndDay) {
  struct Case {
    const char* name;
    std::optional<QString> time;
    std::optional<double> odometer_km, minutes, odometer;
    QVariantMap extra;
    const char* want_time;
    double want_odometer;
    QString want_day;
  };
  // The day expected wherever the event brings none or an empty one. It is read from the recorder,
  // so the test does not fix the weekday's name.
  const QString state_day = recorder->get_state().value("game_day").toString();
  ASSERT_FALSE(state_day.isEmpty());
  // The order of preference: a given time unless it is "--:--", then the raw minutes, then the
  // break state. For the odometer, odometer_km counts only above zero, so 0.0 falls through to the
  // state's 1000 and -5.0 to the other odometer's 777.
  const Case cases[] = {
      {"given", QString("08:15"), 1200.0, std::nullopt, std::nullopt, {{"day", "Wt"}}, "08:15", 1200.0, "Wt"},
      {"dashes and raw minutes", QString("--:--"), 1200.0, 1500.0, std::nullopt, {}, "01:00", 1200.0, state_day},
      {"nothing: the break state", std::nullopt, 0.0, std::nullopt, std::nullopt, {{"day", ""}}, "10:00", 1000.0, state_day},
      {"the other odometer", std::nullopt, -5.0, std::nullopt, 777.0, {}, "10:00", 777.0, state_day},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handlers->daily_report_job_event("job_start", c.name, c.time, c.odometer_km, c.minutes, c.odometer, c.extra);
    const QVariantMap e = last_daily();
    EXPECT_EQ(e.value("description").toString(), c.name);
    EXPECT_EQ(e.value("time").toString(), c.want_time);
    EXPECT_EQ(e.value("odometer").toDouble(), c.want_odometer);
    EXPECT_EQ(e.value("day").toString(), c.want_day);
    EXPECT_TRUE(panel().day_events().last().time.endsWith(c.want_time));
    EXPECT_EQ(panel().day_events().last().odometer, c.want_odometer);
  }

  // Through the bridge's signal the third value is a count of game minutes.
  handlers->connect_bridge();
  // 754 minutes are 12 × 60 + 34, hence "12:34" below.
  emit bridge->daily_report_event_signal("fine", "Mandat", 754.0, 1234.0);
  settle();
  EXPECT_EQ(last_daily().value("time").toString(), "12:34");
  EXPECT_EQ(last_daily().value("odometer").toDouble(), 1234.0);
  // The job callbacks' named values.
  handlers->daily_report_job_event_args("job_end", "Berlin", {{"game_time", "15:00"}, {"odometer_km", 1351.0}, {"status", "x"}});
  EXPECT_EQ(last_daily().value("time").toString(), "15:00");
  EXPECT_EQ(last_daily().value("status").toString(), "x");
  // The odometer is taken out of the named values for its own field, while a key such as "status"
  // travels on into the event.
  EXPECT_FALSE(last_daily().contains("odometer_km"));
}

TEST_F(Handlers, AResumedJobStart) {
  app_testing::LogCapture log;
  // A resume is checked against the day's report on its worker, which then tells the panel.
  const auto written = [&] {
    // The order matters: first the worker finishes its check, then settle() delivers what it
    // queued for the panel. The other way round, the panel could be read too early.
    window->daily_report_manager->wait_for_writes();
    settle();
  };
  // No day open: a resume does not open one, the panel still shows it.
  handlers->daily_report_job_event("job_start", u("Praha → Berlin"), QString("10:00"), 1000.0, std::nullopt,
                                   std::nullopt, {{"status", "RESUME"}});
  written();
  EXPECT_FALSE(window->daily_report_manager->get_active_report());
  EXPECT_TRUE(log.contains("[LAUNCHER] Resume detected for job_start - disabling report auto-start"));
  EXPECT_EQ(panel().day_events().size(), 1);

  // The same start without the resume status does open the day. The panel now has two entries,
  // since the earlier resume had no report to be compared with.
  handlers->daily_report_job_event("job_start", u("Praha → Berlin"), QString("10:00"), 1000.0, std::nullopt,
                                   std::nullopt, {});
  ASSERT_EQ(daily_events().size(), 1);
  // The same start again as a resume is dropped everywhere.
  handlers->daily_report_job_event("job_start", u("Praha → Berlin"), QString("10:05"), 1001.0, std::nullopt,
                                   std::nullopt, {{"status", "RESUME"}});
  // The repeat came five minutes and one kilometre later than the stored start and is still a
  // duplicate. A difference of that size does not make it a new event.
  written();
  EXPECT_TRUE(log.contains("[LAUNCHER] Duplicate resume event detected - skipping"));
  EXPECT_EQ(daily_events().size(), 1);
  EXPECT_EQ(panel().day_events().size(), 2);
  // Another job's resume is kept.
  handlers->daily_report_job_event("job_start", u("Brno → Wien"), QString("10:05"), 1001.0, std::nullopt,
                                   std::nullopt, {{"status", "RESUME"}});
  written();
  EXPECT_EQ(daily_events().size(), 2);
  EXPECT_EQ(panel().day_events().size(), 3);
}

TEST_F(Handlers, MoneyEvents) {
  struct Case {
    void (LauncherHandlers::*handler)(qint64);
    const char *type, *description, *log_line;
  };
  const Case cases[] = {
      {&LauncherHandlers::on_fine_event, "fine", "Mandat (€300)", "[LAUNCHER] 🚨 Fine event: 300€"},
      {&LauncherHandlers::on_toll_event, "toll", "Opłata drogowa (€300)", "[LAUNCHER] 💳 Toll event: 300€"},
      {&LauncherHandlers::on_fuel_event, "refuel", "Tankowanie (€300)", "[LAUNCHER] ⛽ Fuel event: 300€"},
  };
  // Without an open day the report skips them (auto-start off); the panel has them.
  for (const Case& c : cases) {
    // A fresh capture per case, so a log line from an earlier handler cannot satisfy the check.
    app_testing::LogCapture log;
    (handlers.get()->*c.handler)(300);
    EXPECT_TRUE(log.contains(u(c.log_line)));
    EXPECT_EQ(panel().day_events().last().type, c.type);
    EXPECT_EQ(panel().day_events().last().description, u(c.description));
    EXPECT_EQ(panel().day_events().last().odometer, 1000.0);
  }
  EXPECT_FALSE(window->daily_report_manager->get_active_report());
  // With a day opened by hand, the same three calls must now reach the report as well, amount
  // included.
  window->daily_report_manager->start_work_day("09:00", 990.0);
  for (const Case& c : cases) {
    (handlers.get()->*c.handler)(300);
    EXPECT_EQ(last_daily().value("type").toString(), c.type);
    EXPECT_EQ(last_daily().value("description").toString(), u(c.description));
    EXPECT_EQ(last_daily().value("amount").toInt(), 300);
    EXPECT_EQ(last_daily().value("time").toString(), "10:00");
  }
  // A break state without game time and odometer gives "--:--" and 0.
  LauncherHandlers::Services bare = services();
  bare.breaks = nullptr;
  // A second set of handlers on the same window and report manager, so its event lands in the day
  // opened above and can be read with the same helpers.
  LauncherHandlers without(bare);
  without.on_toll_event(7);
  EXPECT_EQ(last_daily().value("time").toString(), "--:--");
  EXPECT_EQ(last_daily().value("odometer").toDouble(), 0.0);
  EXPECT_TRUE(panel().day_events().last().time.endsWith("--:--"));
  EXPECT_EQ(panel().day_events().last().odometer, 0.0);
}

TEST_F(Handlers, AProfileChangeStartsAfresh) {
  ASSERT_TRUE(play_to_delivery());
  handlers->update_ui_from_state();
  ASSERT_EQ(panel().route_label->text(), u("Praha → Berlin"));
  // Gives the switch something to remove: load_job_state() further down must find nothing.
  ASSERT_TRUE(save_job_state("hash", "IN_DELIVERY", {{"cargo", "Apples"}}));
  profile_id = "0123456789abcdef";
  QSignalSpy history(bridge, &SignalBridge::refresh_history_signal);
  QSignalSpy stats(bridge, &SignalBridge::refresh_stats_signal);
  app_testing::LogCapture log;
  handlers->on_profile_changed("Jan", "Ola");
  EXPECT_EQ(get_state().profile_id(), "0123456789abcdef");
  // The log carries only the first eight characters of the profile id.
  EXPECT_TRUE(log.contains("[LAUNCHER] Global state updated: profile_id=01234567..."));
  EXPECT_TRUE(log.contains(u("[LAUNCHER] 🔄 PROFILE SWITCH DETECTED: Jan → Ola")));
  EXPECT_FALSE(world->tracker->get_current_job());
  EXPECT_EQ(panel().route_label->text(), u("Brak aktywnego zlecenia"));
  EXPECT_FALSE(load_job_state());
  EXPECT_EQ(history.size(), 1);
  EXPECT_EQ(stats.size(), 1);
  EXPECT_EQ(status_calls, QStringList{u("Profil zmieniony: Ola|NONE")});
  EXPECT_TRUE(log.contains(u("[LAUNCHER] ✅ Profile switch complete: Ola")));
}

// Snapshots that pause hold a job in delivery as it is; a job that ended is cleared.
TEST_F(Handlers, MenuModeHoldsAJobInDeliveryAndClearsAnEndedOne) {
  ASSERT_TRUE(play_to_delivery());
  handlers->update_ui_from_state();
  ASSERT_EQ(panel().route_label->text(), u("Praha → Berlin"));
  // The two fallbacks differ on purpose. Were the distance missing both before and after, -1 and
  // -2 would not match and the test would fail instead of passing on two absent values.
  const double driven = world->tracker->get_driven_distance_km().value_or(-1.0);
  handlers->on_menu_mode_detected();
  ASSERT_TRUE(world->tracker->get_current_job());
  EXPECT_EQ(world->tracker->get_phase(), JobPhase::IN_DELIVERY);
  EXPECT_EQ(world->tracker->get_driven_distance_km().value_or(-2.0), driven);
  EXPECT_EQ(panel().route_label->text(), u("Praha → Berlin"));

  // Only the delivery lies between the two calls, so the different outcome comes from the job's
  // phase.
  world->tracker->on_job_delivered();
  handlers->on_menu_mode_detected();
  EXPECT_FALSE(world->tracker->get_current_job());
  EXPECT_EQ(panel().route_label->text(), u("Brak aktywnego zlecenia"));
}

TEST_F(Handlers, TheOneSecondRefreshWritesProgressOnlyInDelivery) {
  QSignalSpy history(bridge, &SignalBridge::refresh_history_signal);
  handlers->update_ui_from_state();
  handlers->refresh_history_periodically();
  EXPECT_EQ(handlers->progress_writes_started(), 0) << "no job: no worker";
  EXPECT_EQ(history.size(), 0);
  // The break displays follow the recorder all the same.
  EXPECT_EQ(panel().day_drive_label->text(), u("🚛 Jazda: 00:00"));

  ASSERT_TRUE(play_to_delivery());
  ASSERT_EQ(world->tracker->get_phase(), JobPhase::IN_DELIVERY);
  const Job job = *world->tracker->get_current_job();
  // The row is stored under a hash of the two cities and the cargo. The refresh has to reach the
  // same hash from the tracker's job, or its progress would miss this row.
  const QString hash = build_job_hash_from_data(job.from_city, job.to_city, job.cargo);
  ASSERT_TRUE(db.storage().start_active_job({{"source_city", job.from_city},
                                             {"destination_city", job.to_city},
                                             {"cargo", job.cargo}},
                                            hash, 999.9));
  handlers->update_ui_from_state();
  // The write runs on a worker, so the row may be read only after this wait.
  handlers->wait_for_progress_writes();
  EXPECT_EQ(handlers->progress_writes_started(), 1);
  const auto row = db.storage().get_active_job(hash);
  ASSERT_TRUE(row);
  EXPECT_NEAR(row->value("distance_driven_km").toDouble(), *world->tracker->get_driven_distance_km(), 0.01)
      << QJsonDocument::fromVariant(*row).toJson().toStdString();
  EXPECT_EQ(panel().route_label->text(), u("Praha → Berlin"));
  EXPECT_EQ(panel().day_route_label->text(), u("🟢 Praha → Berlin"));
  handlers->refresh_history_periodically();
  EXPECT_EQ(history.size(), 1);

  // A job whose speed rule is broken is shown but not written.
  world->tracker->mark_speed_violated("speed_130kmh");
  handlers->update_ui_from_state();
  handlers->wait_for_progress_writes();
  // Still the one write from before: the second refresh started none.
  EXPECT_EQ(handlers->progress_writes_started(), 1);
}

TEST_F(Handlers, TheMinuteSaveWritesTheBreakState) {
  // Removed first, so that the file's existence afterwards proves this call wrote it.
  QFile::remove(recorder->state_file_path());
  handlers->save_break_state_periodically();
  EXPECT_TRUE(QFile::exists(recorder->state_file_path()));
}

// A whole replayed job through the job callbacks, a break on the way, and the day card shown
// as the driver sees it.
TEST_F(Handlers, TheDayCardOfAReplayedJob) {
  JobCallbacks callbacks(world->tracker.get(), &db.storage(), world->bridge.get());
  callbacks.set_daily_report_callback([this](const QString& type, const QString& description, const QVariantMap& args) {
    handlers->daily_report_job_event_args(type, description, args);
  });
  // The callbacks have to be registered before the replay starts, or the job's start would pass
  // unseen.
  callbacks.register_with_tracker();
  // The job callbacks were given the tracker world's own bridge, not the fixture's, so its signal
  // is connected to the handler by hand here.
  QObject::connect(world->bridge.get(), &SignalBridge::daily_report_event_signal, window.get(),
                   [this](const QString& t, const QString& d, double m, double o) {
                     handlers->on_daily_report_event_signal(t, d, m, o);
                   });
  handlers->connect_break_recorder();
  panel().update_weekday("Monday");
  std::vector<replay::Step> steps;
  std::string error;
  ASSERT_TRUE(replay::load(replay::replay_path("job_delivered.jsonl"), &steps, &error)) << error;
  ASSERT_TRUE(world->feed->play(steps, &error)) << error;
  settle();
  // Delivered at 13:00; then 4 h 30 min at the wheel make a 45 min break one the rules ask for.
  for (qint64 m = 781; m <= 1050; ++m) {
    breaks_testing::Frame f{82.0, true, false, m};
    // 270 frames, minutes 781 to 1050, make the 4 h 30 min. At 1.3 km a minute the last one stands
    // at 1003.6 + 269 × 1.3 = 1353.3 km, just under the 1355 used next, so the odometer never runs
    // backwards.
    f.odometer = 1003.6 + (m - 781) * 1.3;
    const QVariantMap s = breaks_testing::snapshot(f);
    recorder->process_telemetry(s);
    clock.update_from_telemetry(s);
    recorder->process_telemetry(s);
  }
  at(1051, 1355.0);
  // The recorder's own start and end are used, not the handlers' methods, so the break reaches the
  // panel through connect_break_recorder(). From 1051 to 1096 is 45 game minutes, the 2700 s
  // checked below.
  recorder->start_break(45);
  at(1096, 1355.0);
  recorder->end_break();
  handlers->on_toll_event(40);
  settle();
  handlers->update_ui_from_state();
  settle();

  QStringList types;
  for (const auto& e : panel().day_events()) types << e.type;
  EXPECT_TRUE(types.contains("job_start")) << types.join(",").toStdString();
  EXPECT_TRUE(types.contains("break_start"));
  EXPECT_TRUE(types.contains("break_end"));
  EXPECT_TRUE(types.contains("toll"));
  EXPECT_TRUE(types.contains("job_end"));
  EXPECT_EQ(panel()._total_breaks_today_sec, 45 * 60);
  QStringList report_types;
  for (const QVariant& e : daily_events()) report_types << e.toMap().value("type").toString();
  EXPECT_TRUE(report_types.contains("job_start")) << report_types.join(",").toStdString();
  EXPECT_TRUE(report_types.contains("job_end"));

  // Every event is in the day file, and a restart shows them again.
  QFile day(home.filePath(".zorviktracker/history/current_day_live.json"));
  ASSERT_TRUE(day.open(QIODevice::ReadOnly));
  // Compared with the panel's own number of events, so the check holds however many the replay
  // produces.
  EXPECT_EQ(QJsonDocument::fromJson(day.readAll()).object().value("events").toArray().size(), types.size());
  // Nothing feeds this second panel, so the events it shows can only come from what was stored.
  JobPanel again;
  EXPECT_EQ(again.day_events().size(), types.size());

  window->show();
  window->resize(830, 1000);
  panel().sub_tabs->setCurrentIndex(3);
  settle();
  const QString dir = app_testing::screenshots_dir("dashboard");
  EXPECT_TRUE(window->grab().save(dir + "/5_day_card_window.png"));
  // The panel as it stands in the window, over the window's backdrop.
  EXPECT_TRUE(window->grab(QRect(panel().mapTo(window.get(), QPoint(0, 0)), panel().size())).save(dir + "/5_day_card.png"));
  for (QLabel* label : panel().sub_tabs->currentWidget()->findChildren<QLabel*>()) {
    // Hidden and empty labels have nothing to cut, and a label that wraps may be narrower than its
    // size hint. The others must fit their hint, with one pixel allowed.
    if (!label->isVisible() || label->text().isEmpty() || label->wordWrap()) continue;
    EXPECT_LE(label->sizeHint().width(), label->width() + 1) << label->text().toStdString() << " is cut";
  }
}

}  // namespace

namespace {

// A reports database that cannot be opened leaves the window without reports; the day events
// still reach the job panel.
TEST(HandlersWithoutReports, DayEventsReachOnlyThePanel) {
  app_testing::ensure_app();
  QTemporaryDir home;
  const QByteArray old_home = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());
  // SQLite cannot open a directory as a database file, which makes the reports fail while the rest
  // of the window still comes up.
  ASSERT_TRUE(QDir().mkpath(home.filePath(".zorviktracker/history/reports_v2.db")));  // a folder in its place
  {
    // The capture starts before the window, because the failure is logged while the window is
    // being constructed. The block ends the window's life before HOME is restored.
    app_testing::LogCapture log;
    ModernMainWindow window(home.filePath("no-ui"));
    EXPECT_TRUE(log.contains("[WINDOW] Failed to initialize reports system: ")) << log.dump();
    EXPECT_FALSE(window.report_storage);
    EXPECT_FALSE(window.job_report_manager);
    EXPECT_FALSE(window.daily_report_manager);
    EXPECT_FALSE(window.report_exporter);
    // Only the window is set. The bridge, recorder, tracker and storage stay unset, so the
    // handlers must also cope without them.
    LauncherHandlers::Services services;
    services.window = &window;
    LauncherHandlers handlers(services);
    handlers.log_break_start(30);
    handlers.log_break_end({{"actual_min", 30}, {"valid", true}});
    handlers.on_fine_event(100);
    handlers.daily_report_job_event("job_start", "Praha", QString("08:00"), 1.0, std::nullopt, std::nullopt, {});
    // Four calls give four entries in call order, and the 30 min break still counts as 30 × 60 =
    // 1800 s.
    const auto events = window.job_panel_page->day_events();
    ASSERT_EQ(events.size(), 4);
    EXPECT_EQ(events[0].type, "break_start");
    EXPECT_EQ(events[3].type, "job_start");
    EXPECT_EQ(window.job_panel_page->_total_breaks_today_sec, 1800);
  }
  qputenv("HOME", old_home);
}

}  // namespace
