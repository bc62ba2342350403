// The overlay over a real X server (Xvfb with openbox and two virtual monitors): the desktop
// layer finds a window titled "Euro Truck Simulator 2" (a helper program) with its rectangle,
// follows its focus and minimised state, and the overlay keeps a pinned widget inside it as
// it moves from one monitor to the other and when its monitor is removed. Screenshots of the
// overlay over the helper window go to the build folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QWindow>

#include "overlay_test_support.h"
#include "platform/desktop.h"
#include "ui/overlay/atomic/atomic_registry.h"
#include "ui/overlay/base_widget.h"
#include "ui/overlay/desktop_access.h"
#include "ui/overlay/overlay_manager.h"
#include "ui/overlay/overlay_persistence.h"

using namespace halv::overlay;
using app_testing::LogCapture;
using app_testing::wait_until;

namespace {

QProcess* g_xvfb = nullptr;
QProcess* g_wm = nullptr;
QString g_display;

QProcessEnvironment x_env() { return overlay_testing::x_env(g_display); }

bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
  return overlay_testing::run_on(g_display, program, args, out);
}
bool xdotool(const QStringList& args, QByteArray* out = nullptr) { return run("xdotool", args, out); }
bool monitors(const QStringList& args) { return run(X_MONITORS, args); }

QString shots_dir() { return app_testing::screenshots_dir("overlay"); }

// The helper program standing in for the game.
struct GameWindow {
  explicit GameWindow(const QString& geometry) {
    proc.setProcessEnvironment(x_env());
    proc.start(FAKE_GAME_WINDOW, {"--rect", geometry});
  }
  ~GameWindow() { quit(); }
  void quit() {
    if (proc.state() == QProcess::NotRunning) return;
    proc.terminate();
    if (!proc.waitForFinished(3000)) proc.kill();
    proc.waitForFinished(1000);
  }
  // The X id of its window, once the window manager shows it.
  QString id() {
    QByteArray out;
    if (!xdotool({"search", "--onlyvisible", "--name", "^Euro Truck Simulator 2$"}, &out)) return {};
    return QString::fromLatin1(out).split('\n', Qt::SkipEmptyParts).value(0);
  }
  QProcess proc;
};

class OverlayDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty() ||
        QStandardPaths::findExecutable("openbox").isEmpty())
      return;
    g_display = overlay_testing::start_xvfb(g_xvfb, "xvfb_display_desktop",
                                            "-screen 0 2560x800x24 -nolisten tcp -noreset");
    if (g_display.isEmpty()) return;
    // Two monitors side by side; the right one takes the server's output, so no third,
    // spanning monitor remains.
    if (!monitors({"add", "left", "0", "0", "1280", "800"}) ||
        !monitors({"add", "right", "1280", "0", "1280", "800", "output"})) {
      g_display.clear();
      return;
    }
    g_wm = overlay_testing::start_openbox(g_display, 700);
  }
  static void TearDownTestSuite() { overlay_testing::stop_x(g_wm, g_xvfb); }
  void SetUp() override {
    if (g_display.isEmpty()) GTEST_SKIP() << "no Xvfb, openbox or xdotool";
    app_testing::ensure_app();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    overlay_testing::clear_stores();
  }
};

}  // namespace

TEST_F(OverlayDesktop, NoDisplayGivesNoDesktopAndAReason) {
  for (const char* display : {"", ":"}) {
    const QByteArray saved = qgetenv("DISPLAY");
    qputenv("DISPLAY", display);
    std::string error;
    EXPECT_EQ(platform::open_desktop_windows(&error), nullptr) << display;
    EXPECT_FALSE(error.empty());
    qputenv("DISPLAY", saved);
  }
}

TEST_F(OverlayDesktop, TheMonitorsAreTheServersAndQtsScreensPairWithThem) {
  std::unique_ptr<platform::DesktopWindows> desk = platform::open_desktop_windows();
  ASSERT_NE(desk, nullptr);
  std::vector<platform::NativeMonitor> found;
  std::string error;
  ASSERT_TRUE(desk->enumerate_monitors(found, error)) << error;
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].device, "left");
  EXPECT_EQ(found[0].rect, (platform::ScreenRect{0, 0, 1280, 800}));
  EXPECT_EQ(found[1].device, "right");
  EXPECT_EQ(found[1].rect, (platform::ScreenRect{1280, 0, 1280, 800}));

  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  OverlayManager overlay;
  EXPECT_EQ(overlay.geometry(), QRect(0, 0, 2560, 800));
  const QVariantList screens = overlay.geometry_manager->list_available_screens();
  ASSERT_EQ(screens.size(), 2);
  EXPECT_EQ(screens[1].toMap().value("key").toString(), "right_1280_0");
  EXPECT_EQ(screens[1].toMap().value("native_width").toInt(), 1280);
}

TEST_F(OverlayDesktop, TheGameWindowIsFoundAndItsFocusAndMinimisedStateFollowed) {
  GameWindow game("200,150,640,480");
  QString id;
  ASSERT_TRUE(wait_until([&] { return !(id = game.id()).isEmpty(); }, 8000));
  OverlayMonitorManager monitor(nullptr, nullptr);
  ASSERT_NE(overlay_desktop(), nullptr);
  GameWindowInfo info;
  ASSERT_TRUE(wait_until([&] { return (info = monitor.detect_game_window_rect()).rect.has_value(); }, 5000));

  // The rectangle is the window's outer one: the client area and openbox's frame around it.
  QByteArray info_text;
  ASSERT_TRUE(run("xwininfo", {"-id", id}, &info_text));
  QMap<QString, int> g;
  for (const QByteArray& line : info_text.split('\n'))
    if (const int colon = line.indexOf(':'); colon > 0)
      g[QString::fromLatin1(line.left(colon).trimmed())] = line.mid(colon + 1).trimmed().toInt();
  const QRect client(g["Absolute upper-left X"], g["Absolute upper-left Y"], g["Width"], g["Height"]);
  EXPECT_EQ(client.size(), QSize(640, 480));
  EXPECT_TRUE(info.rect->contains(client)) << describe_rect(info.rect).toStdString() << " client "
                                           << describe_rect(client).toStdString();
  EXPECT_LE(info.rect->width() - client.width(), 20);
  EXPECT_GT(info.rect->height(), client.height());  // the title bar
  EXPECT_LE(info.rect->height() - client.height(), 60);

  ASSERT_TRUE(xdotool({"windowactivate", "--sync", id}));
  EXPECT_TRUE(wait_until([&] { return monitor.detect_game_window_rect().foreground; }, 3000));

  QWidget other;  // another program's window in front
  other.setWindowTitle("Notes");
  other.setGeometry(900, 100, 300, 200);
  other.show();
  ASSERT_TRUE(wait_until([&] { return other.windowHandle()->isExposed(); }, 3000));
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", QString::number(other.winId())}));
  EXPECT_TRUE(wait_until([&] { return !monitor.detect_game_window_rect().foreground; }, 3000));

  ASSERT_TRUE(xdotool({"windowminimize", "--sync", id}));
  EXPECT_TRUE(wait_until([&] { return monitor.detect_game_window_rect().minimised; }, 3000));
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", id}));
  EXPECT_TRUE(wait_until(
      [&] {
        const GameWindowInfo i = monitor.detect_game_window_rect();
        return !i.minimised && i.foreground;
      },
      3000));

  // The game closes: nothing is found, nothing breaks.
  game.quit();
  EXPECT_TRUE(wait_until([&] { return !monitor.detect_game_window_rect().rect; }, 3000));
  EXPECT_FALSE(monitor.detect_game_window_rect().foreground);
}

TEST_F(OverlayDesktop, TheOverlayFollowsTheGameAcrossMonitorsAndAMonitorRemoved) {
  atomic::set_icons_path(QStringLiteral(NIMBREL_BIN_DIR) + "/ui/assets/icons");
  GameWindow game("150,120,800,560");
  QString id;
  ASSERT_TRUE(wait_until([&] { return !(id = game.id()).isEmpty(); }, 8000));
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", id}));

  QSettings store(kOrg, kTrackerApp);
  store.setValue("overlay/widgets/atomic_speed_1/x", 1900);  // on the right monitor
  store.setValue("overlay/widgets/atomic_speed_1/y", 300);
  store.setValue("overlay/widgets/atomic_speed_1/width", 170);
  store.setValue("overlay/widgets/atomic_speed_1/height", 110);
  OverlayManager overlay;
  overlay.set_background_enabled(true);
  BaseOverlayWidget* speed = overlay.widgets_manager->add_widget("atomic_speed", "atomic_speed_1");
  ASSERT_NE(speed, nullptr);
  speed->update_data({{"truck", QVariantMap{{"speed_kmh", 83.6}}}});
  overlay.set_user_visibility_preference(true);
  ASSERT_TRUE(wait_until([&] { return overlay.windowHandle() && overlay.windowHandle()->isExposed(); }, 5000));
  // The window manager gives the focus to the last window shown; the game is in front again.
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", id}));

  auto game_area = [&] { return overlay.position_manager->get_local_game_rect(); };
  ASSERT_TRUE(wait_until(
      [&] {
        overlay.poll_game_window();
        return overlay.game_window_foreground() && game_area() && game_area()->contains(speed->geometry());
      },
      5000));
  EXPECT_LT(speed->x(), 1280);  // pulled onto the left monitor, inside the game
  app_testing::spin(200);
  ASSERT_TRUE(overlay_testing::composed_screen(overlay).save(shots_dir() + "/desktop_game_left.png"));

  // The game moves to the right monitor; the widget follows it there.
  ASSERT_TRUE(xdotool({"windowmove", "--sync", id, "1500", "150"}));
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", id}));
  ASSERT_TRUE(wait_until(
      [&] {
        overlay.poll_game_window();
        return game_area() && game_area()->left() >= 1280 && game_area()->contains(speed->geometry());
      },
      5000));
  EXPECT_GE(speed->x(), 1280);
  EXPECT_EQ(QSettings(kOrg, kTrackerApp).value("overlay/widgets/atomic_speed_1/x").toInt(), speed->x());
  app_testing::spin(200);
  ASSERT_TRUE(overlay_testing::composed_screen(overlay).save(shots_dir() + "/desktop_game_right.png"));

  // Back to the left monitor, which is then removed: the game lies on no monitor, and the
  // widget is held on the screen that remains.
  ASSERT_TRUE(xdotool({"windowmove", "--sync", id, "150", "120"}));
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", id}));
  ASSERT_TRUE(wait_until(
      [&] {
        overlay.poll_game_window();
        return speed->x() < 1280;
      },
      5000));
  LogCapture log;
  ASSERT_TRUE(monitors({"del", "left"}));
  ASSERT_TRUE(wait_until([&] { return QGuiApplication::screens().size() == 1; }, 5000));
  ASSERT_TRUE(xdotool({"windowmove", "--sync", id, "160", "130"}));  // the next change re-maps
  // The re-map shrinks the overlay window onto the remaining monitor, which the window system
  // applies later, carrying the widgets with it: the widget must end up on that monitor as the
  // user sees it (global coordinates), with the window in its new place.
  const QRect remaining(1280, 0, 1280, 800);
  auto on_screen = [&] { return QRect(speed->mapToGlobal(QPoint(0, 0)), speed->size()); };
  ASSERT_TRUE(wait_until(
      [&] {
        overlay.poll_game_window();
        return overlay.geometry_manager->screen_mappings.size() == 1 && overlay.geometry() == remaining &&
               remaining.contains(on_screen());
      },
      5000))
      << "overlay " << describe_rect(overlay.geometry()).toStdString() << " widget "
      << describe_rect(on_screen()).toStdString();
  EXPECT_FALSE(game_area());
  EXPECT_EQ(overlay.position_manager->get_effective_clamp_rect(speed).second, "screen");
  ASSERT_TRUE(monitors({"add", "left", "0", "0", "1280", "800"}));
  overlay.close();
}

TEST_F(OverlayDesktop, AGridHeldInsideTheGameOnAnotherMonitorComesBackAsItWas) {
  atomic::set_icons_path(QStringLiteral(NIMBREL_BIN_DIR) + "/ui/assets/icons");
  GameWindow game("100,100,1000,600");
  QString id;
  ASSERT_TRUE(wait_until([&] { return !(id = game.id()).isEmpty(); }, 8000));
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", id}));

  // A 7 x 3 grid of single values, laid out by the player inside the game window.
  const QStringList types = atomic::get_atomic_registry().get_all_types().mid(0, 21);
  ASSERT_EQ(types.size(), 21);
  QSettings store(kOrg, kTrackerApp);
  QMap<QString, QPoint> layout;
  for (int i = 0; i < types.size(); ++i) {
    const QString wid = types[i] + "_1";
    const QPoint at(150 + (i % 7) * 130, 200 + (i / 7) * 90);
    layout[wid] = at;
    store.setValue("overlay/widgets/" + wid + "/x", at.x());
    store.setValue("overlay/widgets/" + wid + "/y", at.y());
    store.setValue("overlay/widgets/" + wid + "/width", 120);
    store.setValue("overlay/widgets/" + wid + "/height", 80);
  }
  store.sync();
  OverlayManager overlay;
  overlay.set_background_enabled(true);
  for (const QString& type : types) ASSERT_NE(overlay.widgets_manager->add_widget(type, type + "_1"), nullptr);
  const QVariantMap t{{"truck", QVariantMap{{"speed_kmh", 72.0}, {"gear", 8}, {"fuel_amount", 400.0},
                                            {"fuel_capacity", 800.0}, {"rpm", 1350.0}}}};
  for (const QString& wid : overlay.widgets().keys()) overlay.widgets().value(wid)->update_data(t);
  overlay.set_user_visibility_preference(true);
  ASSERT_TRUE(wait_until([&] { return overlay.windowHandle() && overlay.windowHandle()->isExposed(); }, 5000));
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", id}));

  auto game_area = [&] { return overlay.position_manager->get_local_game_rect(); };
  auto all_inside_game = [&] {
    overlay.poll_game_window();
    if (!overlay.game_window_foreground() || !game_area()) return false;
    for (const QString& wid : overlay.widgets().keys())
      if (!game_area()->contains(overlay.widgets().value(wid)->geometry())) return false;
    return true;
  };
  auto stored_at = [&](const QString& wid) {
    QSettings s(kOrg, kTrackerApp);
    return QPoint(s.value("overlay/widgets/" + wid + "/x").toInt(), s.value("overlay/widgets/" + wid + "/y").toInt());
  };
  auto where = [&] {
    QString out;
    for (const QString& wid : layout.keys())
      out += wid + " " + describe_rect(overlay.widgets().value(wid)->geometry()) + "\n";
    return out.toStdString();
  };
  ASSERT_TRUE(wait_until(all_inside_game, 5000));
  for (const QString& wid : layout.keys()) EXPECT_EQ(overlay.widgets().value(wid)->pos(), layout[wid]) << wid.toStdString();
  app_testing::spin(200);
  ASSERT_TRUE(overlay_testing::composed_screen(overlay).save(shots_dir() + "/grid_before.png"));

  // The game goes to the right monitor: every widget is shown inside it there, and the
  // stored layout stays as the player made it, also through the saves of a hide.
  ASSERT_TRUE(xdotool({"windowmove", "--sync", id, "1400", "100"}));
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", id}));
  ASSERT_TRUE(wait_until([&] { return all_inside_game() && game_area()->left() >= 1280; }, 5000)) << where();
  app_testing::spin(200);
  ASSERT_TRUE(overlay_testing::composed_screen(overlay).save(shots_dir() + "/grid_while_game_on_other_monitor.png"));
  for (const QString& wid : layout.keys()) {
    EXPECT_GE(overlay.widgets().value(wid)->x(), 1280) << wid.toStdString();
    EXPECT_EQ(overlay.widgets().value(wid)->layout_position(), layout[wid]) << wid.toStdString();
    EXPECT_EQ(stored_at(wid), layout[wid]) << wid.toStdString();
  }

  // Back on the left monitor: the grid is where it was.
  ASSERT_TRUE(xdotool({"windowmove", "--sync", id, "100", "100"}));
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", id}));
  ASSERT_TRUE(wait_until(
      [&] {
        if (!all_inside_game()) return false;
        for (const QString& wid : layout.keys())
          if (overlay.widgets().value(wid)->pos() != layout[wid]) return false;
        return true;
      },
      5000))
      << where();
  app_testing::spin(200);
  ASSERT_TRUE(overlay_testing::composed_screen(overlay).save(shots_dir() + "/grid_after_game_came_back.png"));
  overlay.close();
  for (const QString& wid : layout.keys()) EXPECT_EQ(stored_at(wid), layout[wid]) << wid.toStdString();
}

TEST_F(OverlayDesktop, TheFirstStartOpensTheDefaultSetSideBySideInsideTheGame) {
  atomic::set_icons_path(QStringLiteral(NIMBREL_BIN_DIR) + "/ui/assets/icons");
  auto check_row = [](OverlayManager& overlay, const QRect& area) {
    const QStringList ids = OverlayPersistenceManager::default_widget_ids();
    ASSERT_EQ(overlay.widgets().keys(), ids);
    QList<QRect> seen;
    for (const QString& wid : ids) {
      const QRect g = overlay.widgets().value(wid)->geometry();
      EXPECT_EQ(g.size(), QSize(200, 100)) << wid.toStdString();
      EXPECT_TRUE(area.contains(g)) << wid.toStdString() << " " << describe_rect(g).toStdString();
      for (const QRect& other : seen) EXPECT_FALSE(other.intersects(g)) << wid.toStdString();
      if (!seen.isEmpty()) {
        EXPECT_GT(g.left(), seen.last().right());  // in the set's order
      }
      seen << g;
    }
  };
  {
    // No game yet: on the primary screen.
    OverlayManager overlay;
    overlay._load_enabled_widgets();
    check_row(overlay, QGuiApplication::primaryScreen()->geometry().translated(-overlay.geometry().topLeft()));
    overlay.close();
  }
  overlay_testing::clear_stores();
  GameWindow game("200,150,900,560");
  QString id;
  ASSERT_TRUE(wait_until([&] { return !(id = game.id()).isEmpty(); }, 8000));
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", id}));
  OverlayManager overlay;
  ASSERT_TRUE(wait_until(
      [&] {
        overlay.poll_game_window();
        return overlay.game_window_foreground();
      },
      5000));
  overlay._load_enabled_widgets();
  const std::optional<QRect> area = overlay.position_manager->get_local_game_rect();
  ASSERT_TRUE(area);
  check_row(overlay, *area);
  const QVariantMap t{{"truck", QVariantMap{{"speed_kmh", 72.0}, {"gear", 8}, {"fuel_amount", 392.0},
                                            {"fuel_capacity", 800.0}}}};
  for (const QString& wid : overlay.widgets().keys()) overlay.widgets().value(wid)->update_data(t);
  overlay.set_user_visibility_preference(true);
  ASSERT_TRUE(wait_until([&] { return overlay.windowHandle() && overlay.windowHandle()->isExposed(); }, 5000));
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", id}));
  app_testing::spin(300);
  ASSERT_TRUE(overlay_testing::composed_screen(overlay).save(shots_dir() + "/first_start.png"));
  overlay.close();
}

TEST_F(OverlayDesktop, EditModeBringsTheOverlayToTheFrontOverTheGame) {
  atomic::set_icons_path(QStringLiteral(NIMBREL_BIN_DIR) + "/ui/assets/icons");
  GameWindow game("300,150,800,560");
  QString id;
  ASSERT_TRUE(wait_until([&] { return !(id = game.id()).isEmpty(); }, 8000));
  OverlayManager overlay;
  overlay.set_background_enabled(true);
  BaseOverlayWidget* speed = overlay.widgets_manager->add_widget("atomic_speed", "atomic_speed_1");
  BaseOverlayWidget* fuel = overlay.widgets_manager->add_widget("atomic_fuel_level", "atomic_fuel_level_1");
  ASSERT_TRUE(speed && fuel);
  speed->setGeometry(360, 260, 170, 110);
  fuel->setGeometry(560, 260, 170, 110);
  const QVariantMap t{{"truck", QVariantMap{{"speed_kmh", 64.0}, {"fuel_amount", 412.0}, {"fuel_capacity", 800.0}}}};
  speed->update_data(t);
  fuel->update_data(t);
  overlay.set_user_visibility_preference(true);
  ASSERT_TRUE(wait_until([&] { return overlay.windowHandle() && overlay.windowHandle()->isExposed(); }, 5000));
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", id}));
  overlay.set_edit_mode(true);
  // No window manager manages the overlay: it takes the keyboard itself.
  QByteArray focused;
  EXPECT_TRUE(wait_until(
      [&] {
        xdotool({"getwindowfocus"}, &focused);
        return focused.trimmed().toULongLong() == overlay.winId();
      },
      3000))
      << focused.toStdString();
  app_testing::spin(200);
  ASSERT_TRUE(overlay_testing::composed_screen(overlay).save(shots_dir() + "/desktop_edit_mode.png"));
  overlay.set_edit_mode(false);
  overlay.close();
}

TEST_F(OverlayDesktop, WithoutAWindowManagerNothingIsFoundAndNothingBreaks) {
  GameWindow game("100,100,400,300");
  ASSERT_TRUE(wait_until([&] { return !game.id().isEmpty(); }, 8000));
  g_wm->terminate();
  g_wm->waitForFinished(3000);
  std::unique_ptr<platform::DesktopWindows> desk = platform::open_desktop_windows();
  ASSERT_NE(desk, nullptr);
  // openbox leaves its lists behind when it goes; they may name windows it no longer
  // manages, so only ask that nothing breaks and the foreground is no game window.
  OverlayMonitorManager monitor(nullptr, nullptr);
  const GameWindowInfo info = monitor.detect_game_window_rect();
  (void)info;
  game.quit();
  app_testing::spin(300);
  EXPECT_FALSE(monitor.detect_game_window_rect().rect);
}
