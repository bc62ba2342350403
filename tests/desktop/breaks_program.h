#pragma once
// What the break tests of the program share: the launcher with its real services in this
// process, logged out, in Polish, with the program's monotonic clock injected so that real
// minutes pass at the test's word; and gamesim with the real plug-in as a process of its own.
// The recorder is the process's one and is shut down with the launcher: one launcher per test
// program.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStatusBar>

#include "app/app_state.h"
#include "app/breaks/break_integration.h"
#include "app/breaks/clock_mode_manager.h"
#include "app/launcher/launcher.h"
#include "app/settings_manager.h"
#include "app_test_support.h"
#include "core/websocket_client.h"
#include "test_support.h"
#include "ui/dashboard/job_panel.h"
#include "ui/main_window/modern_main_window.h"

namespace breaks_program {

using namespace halv;

inline QString scenario(const char* name) {
  return QString::fromStdString(testing_support::source_dir()) + "/tests/desktop/scenarios/" + name;
}

inline QString screenshot_dir() { return app_testing::screenshots_dir("breaks"); }

class BreaksProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app_in_polish();
    get_settings().remove("clock.mode");
    get_settings().remove("clock.mode_chosen");
    launcher_ = std::make_unique<Launcher>(QString(), nullptr, nullptr);
    ASSERT_EQ(launcher_->start(), 0);
    window_ = launcher_->main_window();
    ASSERT_NE(window_, nullptr);
    clock_ = window_->clock_mode_manager;
    ASSERT_NE(clock_, nullptr);
    clock_->set_monotonic_clock([this] { return now_ms_.load(); });
    panel_ = window_->job_panel_page;
    breaks_ = launcher_->break_integration();
    ASSERT_NE(breaks_, nullptr);
  }
  void TearDown() override {
    if (game_.state() != QProcess::NotRunning) {
      game_.kill();
      game_.waitForFinished(10000);
    }
    if (window_) window_->close();
    if (launcher_) {
      launcher_->ws_client()->stop();
      launcher_->shutdown(0);
    }
  }
  // gamesim with the real plug-in: the scenario, then the truck as it was left for minutes.
  void start_game(const char* name) {
    game_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    game_.start(QString::fromStdString(testing_support::bin_dir() + "/gamesim"),
               {"--plugin", QString::fromStdString(testing_support::plugin_path()), "--scenario", scenario(name),
                "--frames", "60000", "--fps", "60"});
    ASSERT_TRUE(game_.waitForStarted());
  }
  QVariantMap state() { return breaks_->get_state(); }
  bool on_break() { return state().value("on_break").toBool(); }
  qint64 break_sec() { return state().value("current_break_sec").toLongLong(); }
  QString status_bar() { return window_->statusBar()->currentMessage(); }

  std::atomic<qint64> now_ms_{5'000'000};
  std::unique_ptr<Launcher> launcher_;
  ModernMainWindow* window_ = nullptr;
  ClockModeManager* clock_ = nullptr;
  JobPanel* panel_ = nullptr;
  BreakIntegration* breaks_ = nullptr;
  QProcess game_;
};

// The same with the game simulator and the real plug-in in this process, so that every frame
// is played at the test's word and reaches the program before the next is made. The test
// program defines the plug-in's hook for the game image (none: no game clock is found).
class BreaksWithGame : public BreaksProgram {
 protected:
  void SetUp() override {
    BreaksProgram::SetUp();
    if (HasFatalFailure()) return;
    testing_support::ets2_dir();
    start_sim();
  }
  void TearDown() override {
    BreaksProgram::TearDown();
    sim_.reset();
  }
  // The game started (again) and the program connected to it.
  void start_sim() {
    sim_ = testing_support::make_sim();
    ASSERT_EQ(sim_->init(), SCS_RESULT_ok);
    ASSERT_TRUE(app_testing::wait_until(
        [&] {
          sim_->frames(1);
          return get_state().connected();
        },
        30000));
  }
  // N frames, then more until the program has taken in a snapshot made after them. The plug-in
  // sends every few frames and the client reads in order, so a snapshot that carries a value
  // set after the frames means every earlier one was taken in too; a mere change of the last
  // update can be a snapshot still queued from before. The marker is the engine's rpm, which
  // only the displays read.
  void frames(int n) {
    for (int i = 0; i < n; ++i) sim_->frames(1);
    const double marker = ++marker_ % 1000 + 0.5;
    sim_->set_channel("truck.engine.rpm", SCS_U32_NIL, marker);
    ASSERT_TRUE(app_testing::wait_until(
        [&] {
          sim_->frames(1);
          return get_state().vehicle().rpm == marker;
        },
        30000))
        << "no snapshot with the marker " << marker << " taken in";
  }
  // Real time passing while the game runs on unchanged (a walk to the trailer): its frames and
  // snapshots go on, as the client counts a silent connection as dead.
  void keep_running(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
      sim_->frames(1);
      app_testing::spin(16);
    }
  }
  // Standing: two snapshots taken in, the second made after the first was handled.
  void stand() {
    frames(1);
    if (!HasFatalFailure()) frames(1);
  }
  std::unique_ptr<gamesim::GameSim> sim_;
  int marker_ = 0;
};

}  // namespace breaks_program
