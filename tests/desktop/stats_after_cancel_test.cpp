// The Statistics page after a cancelled job, as a player meets it: the launcher runs in this
// process on the test's own Xvfb with openbox and gamesim plays a job that is taken, driven and
// given up through the real plug-in. The page's unfinished jobs list the cancelled job as soon
// as the cancellation is stored, without waiting for the next start or delivery.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>

#include "app/launcher/launcher.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "desktop_program.h"
#include "test_support.h"
#include "ui/main_window/modern_main_window.h"
#include "ui/stats/stats_panel.h"

using namespace halv;

namespace {

// The scripted job (Praha -> Berlin) driven up to its ferry, then given up.
QString cancelled_job_scenario() {
  QFile in(QString::fromStdString(testing_support::scenario_path("job_tracked.jsonl")));
  EXPECT_TRUE(in.open(QIODevice::ReadOnly));
  QStringList lines = QString::fromUtf8(in.readAll()).split('\n');
  const qsizetype ferry = lines.indexOf("# A ferry: the odometer jumps 5 km that were not driven.");
  EXPECT_GT(ferry, 0);
  lines = lines.mid(0, ferry);
  lines << "{\"gameplay\": \"job.cancelled\", \"attrs\": [[\"cancel.penalty\", null, \"s64\", 2400]]}"
        << "{\"frames\": 6}" << "{\"config\": \"trailer\", \"attrs\": []}" << "{\"config\": \"job\", \"attrs\": []}"
        << "{\"frames\": 600}";
  const QString path = QDir::tempPath() + "/cancelled_job.jsonl";
  QFile out(path);
  EXPECT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(lines.join('\n').toUtf8());
  return path;
}

QStringList incomplete_routes(const StatsPanel* page) {
  QStringList out;
  for (int r = 0; r < page->incomplete_table->rowCount(); ++r)
    if (const QTableWidgetItem* item = page->incomplete_table->item(r, 0)) out << item->text();
  return out;
}

TEST(StatsAfterCancel, TheUnfinishedJobsShowTheCancelledJobAtOnce) {
  QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).clear();
  set_language(QStringLiteral("pl"));
  app_testing::LogCapture log;
  Launcher launcher(QString(), nullptr, nullptr);
  ASSERT_EQ(launcher.start(), 0) << log.dump();
  ModernMainWindow* window = launcher.main_window();
  ASSERT_TRUE(window && window->stats_panel);
  window->show();
  // The pages behind the other tabs join them after the window's first paint.
  ASSERT_TRUE(app_testing::wait_until([&] { return window->pages_placed(); }, 20000));
  window->tabs->setCurrentWidget(window->stats_panel);
  // The start's own load: nothing unfinished yet.
  ASSERT_TRUE(app_testing::wait_until([&] { return log.contains("[STATS-INCOMPLETE] Found 0 incomplete jobs"); }, 20000))
      << log.dump();
  EXPECT_TRUE(incomplete_routes(window->stats_panel).isEmpty());

  QProcess sim;
  sim.start(desktop_testing::bin("gamesim"),
            {"--plugin", QString::fromStdString(testing_support::plugin_path()), "--scenario",
             cancelled_job_scenario(), "--fps", "60"});
  ASSERT_TRUE(sim.waitForStarted());
  ASSERT_TRUE(app_testing::wait_until([&] { return log.contains("[STORAGE] ✅ Job cancelled in database"); }, 60000))
      << log.dump();
  EXPECT_TRUE(app_testing::wait_until(
      [&] {
        const QStringList routes = incomplete_routes(window->stats_panel);
        return routes.size() == 1 && routes[0].contains("Praha") && routes[0].contains("Berlin");
      },
      20000))
      << incomplete_routes(window->stats_panel).join('|').toStdString();
  EXPECT_TRUE(window->stats_panel->empty_note->isHidden());
  if (auto* sub = window->stats_panel->findChild<QTabWidget*>()) sub->setCurrentIndex(1);
  app_testing::spin(100);
  EXPECT_TRUE(window->grab().save(app_testing::screenshots_dir("stats_after_cancel") + "/unfinished_jobs.png"));

  sim.waitForFinished(30000);
  window->close();
  EXPECT_EQ(launcher.shutdown(0), 0);
}

}  // namespace

int main(int argc, char** argv) { return desktop_testing::run_tests_on_display(argc, argv); }
