// The launcher with every real service, logged in to the local HTTPS backend, while gamesim
// plays a whole delivery through the real plug-in: two fines, a ferry, a toll and a refuel.
// Afterwards the reports database holds the job with each cost and its profit; on the way the
// assistant spoke about the running job, the update checker asked the backend, and the chat
// badge showed the backend's unread count. The start-up log keeps the launcher's order.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <sqlite3.h>

#include "app/assistant/ai_copilot.h"
#include "app/launcher/launcher.h"
#include "app/settings_manager.h"
#include "app_test_support.h"
#include "backend_fixture.h"
#include "desktop_program.h"
#include "core/update_checker.h"
#include "storage/report_storage.h"
#include "storage/wordpress_client.h"
#include "test_support.h"
#include "ui/dashboard/job_panel.h"
#include "ui/dashboard/job_report_dialog.h"
#include "ui/dashboard/report_history.h"
#include "ui/history/stats_enhanced_panel.h"
#include "ui/main_window/modern_main_window.h"

using namespace halv;

namespace {

QString shot_path(const QString& name) {
  return QString::fromStdString(testing_support::bin_dir()) + "/../" + name;
}

void save_shot(QWidget* widget, const QString& name) {
  app_testing::spin(100);
  EXPECT_TRUE(widget->grab().save(shot_path(name))) << shot_path(name).toStdString();
}

// Each fragment appears after the one before.
::testing::AssertionResult in_order(const QStringList& lines, const QStringList& fragments) {
  qsizetype at = 0;
  for (const QString& f : fragments) {
    qsizetype found = -1;
    for (qsizetype i = at; i < lines.size(); ++i)
      if (lines[i].contains(f)) {
        found = i;
        break;
      }
    if (found < 0) return ::testing::AssertionFailure() << "missing after line " << at << ": " << f.toStdString();
    at = found + 1;
  }
  return ::testing::AssertionSuccess();
}

struct ReportRow {
  int rows = 0;
  QString status;
  double revenue = 0, fuel = 0, toll = 0, ferry = 0, fines = 0, total = 0, profit = 0, driven_km = 0;
};

ReportRow read_report(const QString& path) {
  ReportRow r;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return r;
  }
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT status, revenue_total, cost_fuel, cost_toll, cost_ferry, cost_fines, cost_total, "
                         "profit, distance_driven_km FROM job_reports WHERE source_city = 'Praha'",
                         -1, &s, nullptr) == SQLITE_OK) {
    while (sqlite3_step(s) == SQLITE_ROW) {
      ++r.rows;
      r.status = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
      r.revenue = sqlite3_column_double(s, 1);
      r.fuel = sqlite3_column_double(s, 2);
      r.toll = sqlite3_column_double(s, 3);
      r.ferry = sqlite3_column_double(s, 4);
      r.fines = sqlite3_column_double(s, 5);
      r.total = sqlite3_column_double(s, 6);
      r.profit = sqlite3_column_double(s, 7);
      r.driven_km = sqlite3_column_double(s, 8);
    }
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return r;
}

}  // namespace

TEST(WholeJobProgram, ADeliveryLeavesItsReportAndTheServicesRunOnTheirOwn) {
  app_testing::LogCapture log;
  const auto backend = backend_testing::start_backend();
  ASSERT_TRUE(backend);
  backend_testing::trust(*backend);
  backend->with_store([](backend_testing::Store& s) { s.unread = QVariantMap{{"total_unread", 3}}; });
  backend->script("GET", "/wp-json/nimbrel/v3/check",
                  backend_testing::Script::json(200, QVariantMap{{"update_available", false}}));
  // The update checker asks the backend host of the settings, a moment after the start.
  get_settings().set(QString::fromLatin1(WordPressClient::kHostSetting), backend->origin());
  get_update_checker().set_check_delays(300, UpdateChecker::kCheckIntervalMs);
  const BackendSession session = BackendSession::from_client(backend_testing::logged_in_client(*backend));
  ASSERT_EQ(session.user_id, 42);

  Launcher launcher(QString(), &session, nullptr);
  ASSERT_EQ(launcher.start(), 0) << log.dump();
  ModernMainWindow* window = launcher.main_window();
  ASSERT_TRUE(window && window->job_report_manager && window->report_storage);
  QStringList start_lines;
  for (const app_testing::LogLine& line : log.lines()) start_lines << line.message;
  EXPECT_TRUE(in_order(start_lines,
                       {"[LAUNCHER] Overlay module available", "[LAUNCHER] Reusing existing QApplication from login",
                        "[LAUNCHER] Global font set: Segoe UI 10pt (+1pt for readability)", "[STORAGE] Database initialized",
                        "[STORAGE] ✅ Database access authorized for user 42",
                        "[LAUNCHER] ✅ Break system initialized early (EU 561/2006)",
                        "[LAUNCHER] ✅ Job report manager V2 injected into tracker",
                        "[LAUNCHER] ✅ Job tracker connected to storage",
                        "[LAUNCHER] ✅ Job resume blacklist initialized from database",
                        "[LAUNCHER] ✅ Job event logger initialized (Main Memory JSON)",
                        "[LAUNCHER] ✅ Sync Manager initialized and scanning",
                        "[LAUNCHER] ✅ Break system initialized (EU 561/2006 compliance)",
                        "[LAUNCHER] ✅ UI updated - logged in as ", "[LAUNCHER] ✅ Heartbeat service started",
                        "[LAUNCHER] ✅ Rankings system initialized", "[LAUNCHER] ✅ Live job tracking initialized",
                        "[LAUNCHER] ✅ Job sync service initialized (will sync in 3s)",
                        "[LAUNCHER] ✅ Anti-cheat system initialized (100 km/h limit)",
                        "[LAUNCHER] ✅ Profile manager initialized",
                        "[LAUNCHER] ✅ Profile change detection timer started (5s interval)",
                        "[LAUNCHER] ✅ Job callbacks daily report connected",
                        "[LAUNCHER] ✅ SignalBridge daily report events connected",
                        "[LAUNCHER] ✅ Break callbacks registered",
                        "[LAUNCHER] ✅ Fine/Toll/Fuel event callbacks registered for daily report",
                        "[LAUNCHER] ✅ Manual job control signals connected", "[LAUNCHER] WebSocket client started",
                        "[LAUNCHER] ✅ Periodic state persistence enabled (60s interval)",
                        "[LAUNCHER] ✅ Stats refresh signal connected", "[UPDATE] Started periodic checks (every 60 minutes)",
                        "[LAUNCHER] ✅ Auto-update system started"}))
      << log.dump();

  // The checker's first check reaches the backend on its own.
  EXPECT_TRUE(app_testing::wait_until(
      [&] { return !backend->requests_to("/wp-json/nimbrel/v3/check").isEmpty(); }, 20000))
      << log.dump();
  EXPECT_TRUE(app_testing::wait_until([&] { return log.contains("[UPDATE] No update available"); }, 20000));
  // The badge shows the backend's count from its own poll.
  EXPECT_TRUE(app_testing::wait_until(
      [&] { return window->chat_unread_badge->isVisibleTo(window) && window->chat_unread_badge->text() == "3"; },
      20000));
  ASSERT_FALSE(backend->requests_to("/chat/unread").isEmpty());

  QStringList tips;
  QObject::connect(window->ai_copilot, &AICopilot::suggestion_added, window,
                   [&](const Suggestion& s) { tips << s.id; });
  // The post-job report opens modally after the delivery: the test closes it as a player would.
  QTimer closer;
  QStringList report_dialog_texts;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      if (qobject_cast<JobReportDialog*>(modal))
        for (const QLabel* label : modal->findChildren<QLabel*>()) report_dialog_texts << label->text();
      modal->close();
    }
  });
  closer.start(50);

  window->show();
  // The history page is looked for by its tab below: the pages join their tabs after the first paint.
  ASSERT_TRUE(app_testing::wait_until([&] { return window->pages_placed(); }, 20000));
  QProcess sim;
  sim.start(QString::fromStdString(testing_support::bin_dir() + "/gamesim"),
            {"--plugin", QString::fromStdString(testing_support::plugin_path()), "--scenario",
             desktop_testing::whole_job_scenario(), "--fps", "60"});
  ASSERT_TRUE(sim.waitForStarted());
  // On the road: the assistant speaks about the running job.
  EXPECT_TRUE(app_testing::wait_until(
      [&] { return tips.contains("job_arriving") || tips.contains("job_close"); }, 90000))
      << tips.join(',').toStdString() << log.dump();
  EXPECT_FALSE(tips.contains("no_job_suggestion")) << tips.join(',').toStdString();
  // The dashboard while the job runs: on the road, after the first fine.
  EXPECT_TRUE(app_testing::wait_until([&] { return log.contains("[JobEvents] 🚨 FINE: "); }, 60000));
  save_shot(window, "whole_job_dashboard.png");
  const QString reports = window->report_storage->db_path();
  ReportRow report;
  EXPECT_TRUE(app_testing::wait_until(
      [&] {
        report = read_report(reports);
        return report.status == "COMPLETED";
      },
      90000))
      << log.dump();
  EXPECT_EQ(report.rows, 1);
  EXPECT_DOUBLE_EQ(report.revenue, 12500);
  EXPECT_DOUBLE_EQ(report.fines, 450);
  EXPECT_DOUBLE_EQ(report.ferry, 120);
  EXPECT_DOUBLE_EQ(report.toll, 42);
  EXPECT_DOUBLE_EQ(report.fuel, 250);
  EXPECT_DOUBLE_EQ(report.total, 450 + 120 + 42 + 250);
  EXPECT_DOUBLE_EQ(report.profit, 12500 - (450 + 120 + 42 + 250));
  EXPECT_GT(report.driven_km, 1.0);
  // The dashboard's report history lists the stored report as soon as it is stored, with the
  // distance the report holds.
  ReportHistory* history = window->job_panel_page->report_history;
  const QString distance = QString::number(report.driven_km, 'f', 1) + " km";
  EXPECT_TRUE(app_testing::wait_until(
      [&] {
        // The day's report is listed beside the job's.
        for (const QFrame* entry : history->entries())
          if (const auto* summary = entry->findChild<QLabel*>("EntrySummary");
              summary && summary->text().contains("Apples") && summary->text().endsWith(distance))
            return true;
        return false;
      },
      20000))
      << distance.toStdString() << " " << history->entries().size() << " "
      << (history->entries().isEmpty()
              ? std::string("no entries")
              : history->entries()[0]->findChild<QLabel*>("EntrySummary")->text().toStdString());
  EXPECT_TRUE(history->placeholder->isHidden());
  // The post-job dialog showed the refuel the job paid for.
  EXPECT_TRUE(app_testing::wait_until([&] { return !report_dialog_texts.isEmpty(); }, 20000));
  EXPECT_TRUE(report_dialog_texts.contains(QString::fromUtf8("-250 €"))) << report_dialog_texts.join('|').toStdString();
  EXPECT_TRUE(app_testing::wait_until([&] { return sim.state() == QProcess::NotRunning; }, 60000));
  closer.stop();
  // The dashboard's reports tab and the history after the delivery.
  window->tabs->setCurrentIndex(0);
  window->job_panel_page->sub_tabs->setCurrentIndex(3);
  save_shot(window, "whole_job_reports_tab.png");
  for (int i = 0; i < window->tabs->count(); ++i)
    if (window->tabs->widget(i) == static_cast<QWidget*>(window->stats_enhanced)) window->tabs->setCurrentIndex(i);
  save_shot(window, "whole_job_history_tab.png");
  window->close();
  EXPECT_EQ(launcher.shutdown(0), 0);
  EXPECT_TRUE(log.contains("[UPDATE] Stopped update checker"));
}

// The badge's display rules: above 99 "99+", hidden at 0, and while the chat window is open
// nothing changes.
TEST(WholeJobProgram, TheBadgeFollowsTheCountAndWaitsWhileTheChatIsOpen) {
  app_testing::ensure_app();
  ModernMainWindow window(QString(), false);
  window.show();
  // The poll's own answers stay out of the cases below.
  window.chat_unread_timer->stop();
  ASSERT_TRUE(app_testing::wait_until([&] { return !window.unread_request_running(); }, 20000));
  QLabel* badge = window.chat_unread_badge;
  struct Case {
    int count;
    bool shown;
    QString text;
  };
  for (const Case& c : {Case{100, true, "99+"}, Case{7, true, "7"}, Case{0, false, ""}, Case{99, true, "99"}}) {
    window.show_unread_count(c.count);
    EXPECT_EQ(badge->isVisibleTo(&window), c.shown) << c.count;
    if (c.shown) {
      EXPECT_EQ(badge->text(), c.text) << c.count;
    }
  }
  save_shot(&window, "whole_job_badge.png");
  window.chat_btn->click();  // the chat window opens
  window.show_unread_count(5);
  EXPECT_EQ(badge->text(), "99");
}
