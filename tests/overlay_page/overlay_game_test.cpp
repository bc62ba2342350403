// The overlay as a player meets it, on an X server of its own (Xvfb with openbox): the program's
// launcher runs in this process, a helper window titled "Euro Truck Simulator 2" stands in for
// the game, and gamesim plays a job through the real plug-in. With the OVERLAY button on, the
// overlay's single-value widgets sit inside the game window and show the job's values; when
// the game window goes, the overlay says so in the log and goes on.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>

#include "app/launcher/launcher.h"
#include "app_test_support.h"
#include "test_support.h"
#include "tests/overlay/overlay_test_support.h"
#include "ui/main_window/modern_main_window.h"
#include "ui/overlay/atomic/base_atomic_widget.h"
#include "ui/overlay/overlay_manager.h"
#include "ui/overlay/visibility_manager.h"
#include "ui/overlay_page/overlay_panel.h"
#include "ui/overlay_page/overlay_widgets_tab.h"

using app_testing::LogCapture;
using app_testing::wait_until;
using halv::overlay::OverlayManager;
using halv::overlay::atomic::BaseAtomicWidget;

namespace {

QProcess* g_xvfb = nullptr;
QProcess* g_wm = nullptr;
QString g_display;

const QRect kGameRect(100, 80, 1000, 640);

QProcessEnvironment x_env() { return overlay_testing::x_env(g_display); }

QString xdotool(const QStringList& args) {
  QProcess p;
  p.setProcessEnvironment(x_env());
  p.start("xdotool", args);
  p.waitForFinished(5000);
  return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

QString shots_dir() { return app_testing::screenshots_dir("overlay_page"); }

// Where each widget sits inside the game window, and what it must show for the job played.
struct Expected {
  const char* type;
  QPoint at;
  const char* value;
};
const Expected kWidgets[] = {
    {"atomic_speed", {130, 110}, "72"},          {"atomic_gear", {350, 110}, "8"},
    {"atomic_fuel_level", {570, 110}, "50"},     {"atomic_job_destination", {130, 590}, "Berlin"},
    {"atomic_job_distance", {350, 590}, "150"},  {"atomic_job_cargo", {570, 590}, "Apples"},
};

class OverlayGame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"Xvfb", "openbox", "xdotool"})
      if (QStandardPaths::findExecutable(tool).isEmpty()) return;
    g_display = overlay_testing::start_xvfb(g_xvfb, "xvfb_display_overlay_game",
                                            "-screen 0 1280x800x24 -nolisten tcp -noreset");
    if (!g_display.isEmpty()) g_wm = overlay_testing::start_openbox(g_display, 700);
  }
  static void TearDownTestSuite() { overlay_testing::stop_x(g_wm, g_xvfb); }

  void SetUp() override {
    if (g_display.isEmpty()) GTEST_SKIP() << "no Xvfb, openbox or xdotool";
    app_testing::ensure_app_in_polish();  // the texts below are the Polish ones
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    overlay_testing::clear_stores();
    // A returning user: five widgets enabled, each with its place inside the game window;
    // the sixth (cargo) has a place but is switched on in the page during the test.
    QSettings tracker("Nimbrel", "Tracker");
    QStringList enabled;
    for (const Expected& e : kWidgets) {
      const QString id = QString(e.type) + "_1";
      if (QString(e.type) != "atomic_job_cargo") enabled << id;
      tracker.setValue("overlay/widgets/" + id + "/x", e.at.x());
      tracker.setValue("overlay/widgets/" + id + "/y", e.at.y());
      tracker.setValue("overlay/widgets/" + id + "/width", 200);
      tracker.setValue("overlay/widgets/" + id + "/height", 100);
      tracker.setValue("overlay/widgets/" + id + "/screen", 0);
    }
    tracker.setValue("overlay/enabled_widgets", enabled);
    tracker.sync();
  }

  void start_game_window() {
    game_.setProcessEnvironment(x_env());
    game_.start(FAKE_GAME_WINDOW, {"--rect", QString("%1,%2,%3,%4")
                                                 .arg(kGameRect.x())
                                                 .arg(kGameRect.y())
                                                 .arg(kGameRect.width())
                                                 .arg(kGameRect.height())});
    ASSERT_TRUE(wait_until(
        [&] {
          game_id_ = xdotool({"search", "--onlyvisible", "--name", "^Euro Truck Simulator 2$"}).section('\n', 0, 0);
          return !game_id_.isEmpty();
        },
        10000));
  }
  void end_game_window() {
    if (game_.state() == QProcess::NotRunning) return;
    game_.terminate();
    if (!game_.waitForFinished(3000)) game_.kill();
    game_.waitForFinished(1000);
  }
  void TearDown() override { end_game_window(); }

  QProcess game_;
  QString game_id_;
};

BaseAtomicWidget* atomic(OverlayManager* overlay, const QString& type) {
  return qobject_cast<BaseAtomicWidget*>(overlay->widgets().value(type + "_1"));
}

}  // namespace

TEST_F(OverlayGame, OverTheGameWindowTheWidgetsShowTheJobAndTheGamesDepartureIsLogged) {
  start_game_window();
  LogCapture log;
  halv::Launcher launcher(QString(), nullptr, nullptr);
  ASSERT_EQ(launcher.start(), 0);
  halv::ModernMainWindow* window = launcher.main_window();
  auto* overlay = qobject_cast<OverlayManager*>(window->_overlay.data());
  ASSERT_TRUE(overlay);
  halv::OverlayWidgetsTab* tab = window->overlay_panel->widgets_tab;
  // The page's tiles show the widgets restored at start.
  EXPECT_TRUE(tab->tiles["atomic_speed"].button->isChecked());
  EXPECT_FALSE(tab->tiles["atomic_job_cargo"].button->isChecked());
  tab->tiles["atomic_job_cargo"].button->click();
  ASSERT_TRUE(atomic(overlay, "atomic_job_cargo"));
  ASSERT_TRUE(wait_until([&] { return window->isVisible(); }, 5000));
  // The start's last toast (the job list, 1 s in) takes the focus; then the player goes back
  // to the game. The desktop as it is before the overlay shows is the screenshot's background
  // (without a compositor the overlay's transparent pixels would grab black).
  ASSERT_TRUE(wait_until([&] { return log.contains("Toast notification shown: Załadowano zleceń: 0 "); }, 5000));
  app_testing::spin(300);
  xdotool({"windowactivate", "--sync", game_id_});
  app_testing::spin(300);
  const QImage desktop = overlay_testing::grab_desktop();
  window->overlay_btn->click();
  ASSERT_TRUE(overlay->visibility_manager->get_user_preference());

  QProcess sim;
  sim.start(QString::fromStdString(testing_support::bin_dir() + "/gamesim"),
            {"--plugin", QString::fromStdString(testing_support::plugin_path()), "--scenario",
             QStringLiteral(NIMBREL_SOURCE_DIR) + "/tests/overlay_page/fixtures/overlay_job.jsonl", "--frames", "3600",
             "--fps", "60"});
  ASSERT_TRUE(sim.waitForStarted());
  const auto all_shown = [&] {
    for (const Expected& e : kWidgets) {
      BaseAtomicWidget* w = atomic(overlay, e.type);
      if (!w || w->value_label()->text() != QLatin1String(e.value)) return false;
    }
    return overlay->isVisible() && overlay->game_window_foreground();
  };
  const bool shown = wait_until(all_shown, 20000);
  for (const Expected& e : kWidgets) {
    BaseAtomicWidget* w = atomic(overlay, e.type);
    ASSERT_TRUE(w) << e.type;
    EXPECT_EQ(w->value_label()->text(), QString::fromUtf8(e.value)) << e.type;
    EXPECT_TRUE(w->isVisible()) << e.type;
    // Pinned widgets stay inside the game window.
    const QRect on_screen(w->mapToGlobal(QPoint(0, 0)), w->size());
    EXPECT_TRUE(kGameRect.contains(on_screen)) << e.type << " at " << on_screen.x() << "," << on_screen.y();
  }
  ASSERT_TRUE(shown) << "overlay visible " << overlay->isVisible() << ", game in front "
                     << overlay->game_window_foreground() << "\n" << log.dump();
  ASSERT_TRUE(overlay_testing::compose_over(desktop, *overlay).save(shots_dir() + "/overlay_over_game.png"));

  // The game window goes while telemetry still flows: logged, the overlay goes on with the
  // user's wish; with auto-hide on it steps aside, as it would in the game's menu.
  end_game_window();
  EXPECT_TRUE(wait_until([&] { return !overlay->game_window_rect().has_value(); }, 5000));
  EXPECT_TRUE(wait_until([&] { return log.contains("[OVERLAY] 🎯 Game window foreground state changed: False"); }, 5000))
      << log.dump();
  EXPECT_TRUE(wait_until([&] { return log.contains("active=False"); }, 5000));
  EXPECT_TRUE(atomic(overlay, "atomic_speed")->isVisible());
  window->overlay_panel->general_tab->auto_hide_btn->click();
  EXPECT_TRUE(wait_until([&] { return log.contains("AUTO-HIDING overlay (game not active)"); }, 5000)) << log.dump();
  EXPECT_EQ(atomic(overlay, "atomic_job_destination")->value_label()->text(), "Berlin");

  sim.terminate();
  sim.waitForFinished(10000);
  window->close();
  EXPECT_EQ(launcher.shutdown(0), 0);
}
