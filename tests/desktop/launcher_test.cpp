// The launcher in this process: a job database of another user or one that cannot be
// checked ends the start with exit code 1 before any window; logged out, the game link's
// state shown follows the real plug-in in gamesim, and the close runs the exit clean-up.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include "app/app_state.h"
#include "app/launcher/launcher.h"
#include "app_test_support.h"
#include "core/websocket_client.h"
#include "storage/jobs_storage.h"
#include "test_support.h"
#include "ui/main_window/modern_main_window.h"
#include "ui/dashboard/job_panel.h"
#include "ui/main_window/page_shells.h"
#include "ui/overlay/overlay_manager.h"
#include "ui/overlay/visibility_manager.h"

using app_testing::LogCapture;
using halv::BackendSession;
using halv::Launcher;

namespace {

struct SeenMessage {
  QString title, text, informative;
};

class MessageWatcher {
 public:
  MessageWatcher() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        seen_ = {box->windowTitle(), box->text(), box->informativeText()};
        ++count_;
        box->accept();
      }
    });
    timer_.start(20);
  }
  SeenMessage seen_;
  int count_ = 0;

 private:
  QTimer timer_;
};

void exec_sql(const QString& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override { app_testing::ensure_app_in_polish(); }
};

}  // namespace

TEST_F(LauncherTest, DatabaseOfAnotherUserOrUncheckableEndsTheStartWithCode1) {
  {
    halv::JobsStorage first;
    ASSERT_TRUE(first.initialize());
    ASSERT_EQ(halv::check_user_binding(*first.connection(), 1, "https://backend.example"),
              halv::UserBindingResult::allowed);
    first.close();
  }
  const BackendSession other{2, "Other", "other", "https://backend.example", true, nullptr, {}};
  {
    LogCapture log;
    MessageWatcher watcher;
    Launcher launcher(QString(), &other, nullptr);
    EXPECT_EQ(launcher.start(), 1);
    EXPECT_EQ(launcher.main_window(), nullptr);
    EXPECT_EQ(watcher.count_, 1);
    EXPECT_EQ(watcher.seen_.title, "Database Access Denied");
    EXPECT_EQ(watcher.seen_.text, "This database belongs to another user!");
    // The player is told whose it is, and never to delete it.
    EXPECT_EQ(watcher.seen_.informative,
              "The job database on this computer belongs to user 1; you are logged in as user 2.\n\nLog in with the "
              "account it belongs to. Its jobs were left untouched.\n\nDatabase location: " +
                  halv::default_db_path());
    EXPECT_FALSE(watcher.seen_.informative.contains("delete"));
    EXPECT_TRUE(log.contains("[STORAGE] ❌ DATABASE ACCESS DENIED - This database belongs to another user!"));
    EXPECT_TRUE(log.contains("[STORAGE] It belongs to user 1; logged in as user 2. The file was left untouched."));
  }
  // The owner gets in, also when the backend's address is spelt otherwise than at the binding
  // (another port, its name for its IP).
  {
    LogCapture log;
    const BackendSession owner{1, "Owner", "owner", "https://localhost:8443/wp-json/nimbrel/v1", true, nullptr, {}};
    Launcher launcher(QString(), &owner, nullptr);
    // Only the binding step is of interest here: the start goes on to the window.
    EXPECT_EQ(launcher.start(), 0);
    EXPECT_TRUE(log.contains("[STORAGE] ✅ Database access authorized for user 1")) << log.dump();
    launcher.main_window()->close();
    launcher.ws_client()->stop();
  }
  // A login without a usable user id is never let in as "user 0".
  {
    LogCapture log;
    MessageWatcher watcher;
    const BackendSession nobody{0, "Other O", "other", "https://backend.example", true, nullptr, {}};
    Launcher launcher(QString(), &nobody, nullptr);
    EXPECT_EQ(launcher.start(), 1);
    EXPECT_EQ(watcher.count_, 1);
    EXPECT_FALSE(log.contains("authorized for user 0"));
  }
  // A binding record the check cannot read is an unusable file, not another user's.
  exec_sql(halv::default_db_path(), "DROP TABLE user_binding; CREATE TABLE user_binding (x INTEGER);");
  {
    LogCapture log;
    MessageWatcher watcher;
    Launcher launcher(QString(), &other, nullptr);
    EXPECT_EQ(launcher.start(), 1);
    EXPECT_EQ(watcher.seen_.title, "Database Error");
    EXPECT_FALSE(log.contains("belongs to another user")) << log.dump();
  }
}

TEST_F(LauncherTest, LoggedOutTheShownGameLinkFollowsThePlugin) {
  LogCapture log;
  QElapsedTimer since_start;
  since_start.start();
  Launcher launcher(QString(), nullptr, nullptr);
  ASSERT_EQ(launcher.start(), 0);
  halv::ModernMainWindow* window = launcher.main_window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(log.contains("[LAUNCHER] ⚠️  UI updated - WordPress disconnected"));
  EXPECT_TRUE(log.contains("[LAUNCHER] WordPress client not available - rankings disabled"));
  EXPECT_EQ(window->settings_panel->wordpress_status()->text(), "Serwer WordPress: ❌ Rozłączony");

  qint64 first_shown_ms = -1;
  QObject::connect(window->job_panel_page, &halv::JobPanel::first_state_shown,
                   [&] { first_shown_ms = since_start.elapsed(); });
  // The longest gap of a 10 ms timer on the GUI thread while snapshots arrive.
  // Two figures: from the first state shown on, and in the steady run (window shown, 1 s on).
  qint64 longest_gap = 0, steady_gap = 0, last_tick = -1, visible_ms = -1;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = since_start.elapsed();
    if (visible_ms < 0 && window->isVisible()) visible_ms = now;
    if (last_tick >= 0 && first_shown_ms >= 0) longest_gap = std::max(longest_gap, now - last_tick);
    if (last_tick >= 0 && visible_ms >= 0 && now > visible_ms + 1000) steady_gap = std::max(steady_gap, now - last_tick);
    last_tick = now;
  });
  probe.start(10);

  QProcess sim;
  sim.start(QString::fromStdString(testing_support::bin_dir() + "/gamesim"),
            {"--plugin", QString::fromStdString(testing_support::plugin_path()), "--scenario",
             QString::fromStdString(testing_support::scenario_path("telemetry_drive.jsonl")), "--frames", "300",
             "--fps", "60"});
  ASSERT_TRUE(sim.waitForStarted());
  QLabel* game = window->settings_panel->game_status();
  EXPECT_TRUE(app_testing::wait_until([&] { return game->text() == "Gra: ✅ Połączona"; }, 10000)) << log.dump();
  EXPECT_TRUE(app_testing::wait_until([&] { return first_shown_ms >= 0; }, 5000));
  // The overlay was never shown: the snapshots taken in so far gave it nothing. The client
  // takes a snapshot into the state before its callbacks run, so once a third one is there,
  // whatever the first two posted to the GUI thread is queued, and one pass delivers it. Shown,
  // the overlay is fed.
  halv::OverlayManager* overlay = launcher.overlay();
  ASSERT_NE(overlay, nullptr);
  std::optional<QDateTime> last_taken;
  int snapshots_taken = 0;
  EXPECT_TRUE(app_testing::wait_until(
      [&] {
        const std::optional<QDateTime> taken = halv::get_state().last_update();
        if (taken && taken != last_taken) {
          last_taken = taken;
          ++snapshots_taken;
        }
        return snapshots_taken >= 3;
      },
      10000));
  QCoreApplication::processEvents();
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_EQ(overlay->visibility_manager->telemetry_updates(), 0);
  overlay->set_user_visibility_preference(true);
  EXPECT_TRUE(app_testing::wait_until([&] { return overlay->visibility_manager->telemetry_updates() > 0; }, 10000));
  overlay->set_user_visibility_preference(false);
  EXPECT_TRUE(app_testing::wait_until([&] { return window->isVisible(); }, 2000));
  EXPECT_TRUE(app_testing::wait_until([&] { return sim.state() == QProcess::NotRunning; }, 30000));
  EXPECT_EQ(sim.exitCode(), 0);
  EXPECT_TRUE(app_testing::wait_until([&] { return game->text() == "Gra: ❌ Rozłączona"; }, 5000));
  std::printf(
      "[figure] start to first snapshot shown: %lld ms; longest gap of a 10 ms GUI timer at 10 snapshots/s: %lld ms "
      "(window showing included), %lld ms (steady run)\n",
      static_cast<long long>(first_shown_ms), static_cast<long long>(longest_gap), static_cast<long long>(steady_gap));

  window->close();
  EXPECT_TRUE(log.contains("[LAUNCHER] Stopping WebSocket client..."));
  EXPECT_TRUE(log.contains("[LAUNCHER] Cleanup complete"));
  EXPECT_FALSE(launcher.ws_client()->is_running());
  EXPECT_EQ(launcher.shutdown(0), 0);
  EXPECT_TRUE(log.contains("[LAUNCHER] Application closed"));
}
