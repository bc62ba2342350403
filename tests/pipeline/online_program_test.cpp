// The launcher in this process, logged in to the local HTTPS backend, while gamesim plays a
// whole job through the real plug-in: the job reaches the rankings with its row's uuid, the row
// is marked as sent and the delivery notice shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QTimer>

#include "app/job_hash.h"
#include "app/launcher/delivery_handlers.h"
#include "app/launcher/launcher.h"
#include "app/notifications.h"
#include "app/online/live_job_tracker.h"
#include "app/online/rankings_service.h"
#include "app_test_support.h"
#include "backend_fixture.h"
#include "storage/jobs_storage.h"
#include "test_support.h"
#include "ui/dashboard/job_report_dialog.h"
#include "ui/main_window/modern_main_window.h"

using namespace halv;

// Plays one job from start to delivery and follows it through the program's outer effects: the
// ranking request, the mark on the row, the notice and the report dialog. The launcher has to be
// running before the simulator starts, or the job would have nobody to record it. The effects come
// at their own pace, so each is waited for with a time limit. The database row is the reference
// against which the submitted data is compared.
TEST(OnlineProgram, LoggedInAPlayedJobReachesTheRankingsFromTheProgram) {
  app_testing::LogCapture log;
  const auto backend = backend_testing::start_backend();
  ASSERT_TRUE(backend);
  backend_testing::trust(*backend);
  const BackendSession session = BackendSession::from_client(backend_testing::logged_in_client(*backend));
  // The same user id must come back later as the authorized database user and as the driver_id of
  // the submission.
  ASSERT_EQ(session.user_id, 42);
  Launcher launcher(QString(), &session, nullptr);
  ASSERT_EQ(launcher.start(), 0) << log.dump();
  for (const char* line : {"[STORAGE] ✅ Database access authorized for user 42", "[LAUNCHER] ✅ Heartbeat service started",
                           "[LAUNCHER] ✅ Rankings system initialized", "[LAUNCHER] ✅ Live job tracking initialized",
                           "[LAUNCHER] ✅ Job sync service initialized (will sync in 3s)"})
    EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line;
  EXPECT_TRUE(get_rankings_service());
  EXPECT_TRUE(get_job_completed_callback());

  // The post-job report opens modally after the delivery, as for a player: the test closes it
  // as a player would, from inside its own event loop.
  bool report_dialog_shown = false;
  // A modal dialog runs its own event loop, in which this timer still fires. Without it the dialog
  // would stay open and hold up the steps behind it.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      // Kept once true, so that a later modal window of another kind cannot wipe out the sighting
      // of the report.
      report_dialog_shown = report_dialog_shown || qobject_cast<JobReportDialog*>(modal);
      modal->close();
    }
  });
  closer.start(50);

  QProcess sim;
  sim.start(QString::fromStdString(testing_support::bin_dir() + "/gamesim"),
            {"--plugin", QString::fromStdString(testing_support::plugin_path()), "--scenario",
             QString::fromStdString(testing_support::scenario_path("job_tracked.jsonl")), "--fps", "60"});
  ASSERT_TRUE(sim.waitForStarted());
  ASSERT_TRUE(app_testing::wait_until([&] { return !backend->requests_to("/rankings/zorvik/submit").isEmpty(); }, 60000))
      << log.dump();
  const QString hash = build_job_hash_from_data("Praha", "Berlin", "Apples", 12500);
  std::optional<DbRow> row;
  // The request arriving does not mean the row is marked yet, so the row is read again until it
  // is. The last one read stays in row for the checks below.
  EXPECT_TRUE(app_testing::wait_until(
      [&] {
        row = launcher.storage()->get_completed_job_by_hash(hash);
        return row && row->value("synced_to_wordpress").toInt() == 1;
      },
      10000))
      << log.dump();
  ASSERT_TRUE(row);
  const QVariantMap sent = backend->requests_to("/rankings/zorvik/submit").front().json();
  EXPECT_EQ(sent.value("job_uuid").toString(), row->value("job_uuid").toString());
  EXPECT_EQ(sent.value("driver_id").toString(), "42");
  EXPECT_NEAR(sent.value("distance_km").toDouble(), 8.0, 0.01);
  EXPECT_TRUE(app_testing::wait_until(
      [] {
        // The toast may not exist yet while polling, so the pointer is tested before its text.
        ToastNotification* toast = get_notifications().toast();
        return toast && toast->text() == QStringLiteral("Job completed!\nPraha → Berlin");
      },
      5000));
  EXPECT_TRUE(log.contains("[DRIVER_STATS] Stats incremented: 8 km, ranking=True")) << log.dump();
  EXPECT_TRUE(app_testing::wait_until([&] { return report_dialog_shown; }, 10000)) << log.dump();
  // The simulator ends by itself before the launcher is shut down, so no snapshots arrive during
  // the shutdown.
  EXPECT_TRUE(app_testing::wait_until([&] { return sim.state() == QProcess::NotRunning; }, 30000));

  launcher.main_window()->close();
  EXPECT_EQ(launcher.shutdown(0), 0);
  EXPECT_TRUE(log.contains("[LAUNCHER] WordPress client session closed"));
}
