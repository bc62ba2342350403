// Closing the real program while its overlay shows and gamesim feeds it, on an X server of its
// own (Xvfb with openbox): by the window's close and by SIGTERM, in edit mode and not, twenty
// times. Each time the process ends, and no frame queued before the close shows the overlay
// again after its clean-up.
#include <gtest/gtest.h>

#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include "app_test_support.h"
#include "test_support.h"
#include "tests/overlay/overlay_test_support.h"

using app_testing::wait_until;

namespace {

// Runs the program as a separate process and judges it from outside, by its stdout, its log file
// and its exit status. The X server and window manager are started once per suite and kept in
// these globals, and one simulator serves every run. A run waits until the overlay is shown and
// fed, closes the program in one of four ways, then reads the log for the order of clean-up and
// show lines.
QProcess* g_xvfb = nullptr;
QProcess* g_wm = nullptr;
// Stays empty when a tool is missing or the server did not start, which is what makes SetUp()
// skip.
QString g_display;

QProcessEnvironment x_env() { return overlay_testing::x_env(g_display); }

// Failure is not reported: a search without a match gives an empty string, and callers poll on
// that.
QString xdotool(const QStringList& args) {
  QProcess p;
  p.setProcessEnvironment(x_env());
  p.start("xdotool", args);
  p.waitForFinished(5000);
  return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

// The program inherits LOCALAPPDATA from this process through x_env(), so both sides mean the same
// file.
QString log_path() { return qEnvironmentVariable("LOCALAPPDATA") + "/Nimbrel/HalvestaPro/halvesta_pro.log"; }
// Gives an empty string while the file does not exist yet, so the waits simply go on.
QString read_log() {
  QFile f(log_path());
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class OverlayClose : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"Xvfb", "openbox", "xdotool"})
      if (QStandardPaths::findExecutable(tool).isEmpty()) return;
    g_display = overlay_testing::start_xvfb(g_xvfb, "xvfb_display_overlay_close",
                                            "-screen 0 1600x900x24 -nolisten tcp -noreset");
    if (!g_display.isEmpty()) g_wm = overlay_testing::start_openbox(g_display, 700);
  }
  static void TearDownTestSuite() { overlay_testing::stop_x(g_wm, g_xvfb); }
  void SetUp() override {
    if (g_display.isEmpty()) GTEST_SKIP() << "no Xvfb, openbox or xdotool";
    // Comes after the suite's set-up, which has put DISPLAY and the platform into the environment
    // that Qt reads when the application is created.
    app_testing::ensure_app();
    overlay_testing::clear_stores();
  }
};

}  // namespace

TEST_F(OverlayClose, ClosedWithTheOverlayShownTheProgramEndsEveryTime) {
  // The game plays for the whole test; the program reconnects to it at each start.
  QProcess sim;
  // 300000 frames at 60 per second last 5000 seconds, about 83 minutes.
  sim.start(QString::fromStdString(testing_support::bin_dir() + "/gamesim"),
            {"--plugin", QString::fromStdString(testing_support::plugin_path()), "--frames", "300000", "--fps", "60"});
  ASSERT_TRUE(sim.waitForStarted());
  struct Way {
    const char* name;
    bool edit_mode;
    bool by_signal;
  };
  const Way ways[] = {{"window close", false, false},
                      {"window close in edit mode", true, false},
                      {"SIGTERM", false, true},
                      {"SIGTERM in edit mode", true, true}};
  for (int run = 0; run < 20; ++run) {
    // Each way gets five of the twenty runs; run index 5 is 5 % 4 = 1, the window close in edit
    // mode.
    const Way& way = ways[run % 4];
    SCOPED_TRACE(std::string("run ") + std::to_string(run + 1) + ": " + way.name);
    QProcess program;
    program.setProcessEnvironment(x_env());
    program.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{"--launched-from-launcher"};
    if (way.edit_mode) args << "--edit-overlay";
    program.start(OVERLAY_PROGRAM, args);
    ASSERT_TRUE(program.waitForStarted());
    QByteArray output;
    const auto said = [&](const char* text) {
      // readAll() empties the pipe, so the pieces are collected; a text split over two reads is
      // still found.
      output += program.readAll();
      return output.contains(text);
    };
    // Shown and fed: the overlay's visibility logic has taken frames.
    ASSERT_TRUE(wait_until(
        [&] {
          return said("[TEST PLAYER] overlay on") && read_log().contains("[OVERLAY] Shown - ") &&
                 read_log().contains("[OverlayVisibilityManager] Game state change");
        },
        30000))
        << output.toStdString() << read_log().toStdString();
    if (way.by_signal) {
      ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    } else {
      QString id;
      ASSERT_TRUE(wait_until(
          [&] {
            // Several matches come one per line, and the first is taken.
            id = xdotool({"search", "--onlyvisible", "--name", "Nimbrel Halvesta"}).section('\n', 0, 0);
            return !id.isEmpty();
          },
          10000))
          << xdotool({"search", "--name", "."}).toStdString();
      // Waits for the activation, because the key press below goes to whichever window is active.
      xdotool({"windowactivate", "--sync", id});
      xdotool({"key", "--clearmodifiers", "alt+F4"});
    }
    const bool ended = wait_until([&] { return program.state() == QProcess::NotRunning; }, 20000);
    const QString log = read_log();
    // The log was read before the kill, so it shows where the program hung.
    if (!ended) {
      program.kill();
      program.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << log.toStdString();
    // Under SIGTERM this proves the program handled the signal: being ended by it would count as a
    // crash exit.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << log.toStdString();
    // Finds the first clean-up line, so the check after it relies on the log holding this run
    // alone.
    const qsizetype cleaned = log.indexOf("[OVERLAY] ✅ Cleanup completed");
    ASSERT_GE(cleaned, 0) << log.toStdString();
    EXPECT_EQ(log.indexOf("[OVERLAY] Shown - ", cleaned), -1) << "shown again after the close:\n" << log.toStdString();
    EXPECT_TRUE(log.contains("[LAUNCHER] Application closed")) << log.toStdString();
  }
  // A failed ASSERT above skips this, and the QProcess destructor then kills the simulator.
  sim.terminate();
  if (!sim.waitForFinished(10000)) sim.kill();
}
