// The overlay on an X server with and without a compositor (Xvfb with openbox, two monitors,
// xcompmgr started and stopped by the test): what the player really sees is read back from the
// root window. Without a compositor the game shows around the widgets, and a transparent or
// switched-off overlay leaves nothing on the screen; the window's shape follows the compositor
// as it comes and goes, and under one the desktop beside the widgets is not darkened.
#include <gtest/gtest.h>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QWindow>

#include "overlay_test_support.h"
#include "ui/overlay/atomic/atomic_registry.h"
#include "ui/overlay/atomic/base_atomic_widget.h"
#include "ui/overlay/base_widget.h"
#include "ui/overlay/overlay_manager.h"
#include "ui/overlay/visibility_manager.h"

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

QString shots_dir() { return app_testing::screenshots_dir("overlay"); }

// The test's own view of the X server, beside Qt's.
struct X {
  X() { c = xcb_connect(g_display.toLatin1().constData(), nullptr); }
  ~X() { xcb_disconnect(c); }
  bool compositor_running() {
    xcb_intern_atom_reply_t* a =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 13, "_NET_WM_CM_S0"), nullptr);
    if (!a) return false;
    xcb_get_selection_owner_reply_t* o = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a->atom), nullptr);
    const bool owned = o && o->owner != XCB_NONE;
    std::free(o);
    std::free(a);
    return owned;
  }
  bool mapped(WId w) {
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(w)), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return viewable;
  }
  // The window's bounding shape (its whole rectangle when it has none of its own).
  QRegion bounding(WId w) {
    QRegion out;
    xcb_shape_get_rectangles_reply_t* r = xcb_shape_get_rectangles_reply(
        c, xcb_shape_get_rectangles(c, static_cast<xcb_window_t>(w), XCB_SHAPE_SK_BOUNDING), nullptr);
    if (!r) return out;
    const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(r);
    for (int i = 0, n = xcb_shape_get_rectangles_rectangles_length(r); i < n; ++i)
      out += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    std::free(r);
    return out;
  }
  xcb_connection_t* c;
};

// The helper program standing in for the game.
struct GameWindow {
  explicit GameWindow(const QString& geometry) {
    proc.setProcessEnvironment(x_env());
    proc.start(FAKE_GAME_WINDOW, {"--rect", geometry});
  }
  ~GameWindow() {
    proc.terminate();
    if (!proc.waitForFinished(3000)) proc.kill();
    proc.waitForFinished(1000);
  }
  QString id() {
    QByteArray out;
    if (!run("xdotool", {"search", "--onlyvisible", "--name", "^Euro Truck Simulator 2$"}, &out)) return {};
    return QString::fromLatin1(out).split('\n', Qt::SkipEmptyParts).value(0);
  }
  QProcess proc;
};

// xcompmgr with client-side shadows, as a player's desktop would run it.
struct Compositor {
  Compositor() {
    proc.setProcessEnvironment(x_env());
    proc.start("xcompmgr", {"-c"});
  }
  ~Compositor() { stop(); }
  void stop() {
    if (proc.state() == QProcess::NotRunning) return;
    proc.terminate();
    if (!proc.waitForFinished(3000)) proc.kill();
    proc.waitForFinished(1000);
  }
  QProcess proc;
};

bool same_pixel(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8 && std::abs(qBlue(a) - qBlue(b)) <= 8;
}

class OverlayCompositor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xcompmgr"})
      if (QStandardPaths::findExecutable(tool).isEmpty()) return;
    g_display = overlay_testing::start_xvfb(g_xvfb, "xvfb_display_compositor",
                                            "-screen 0 2560x720x24 -nolisten tcp -noreset");
    if (g_display.isEmpty()) return;
    if (!run(X_MONITORS, {"add", "left", "0", "0", "1280", "720"}) ||
        !run(X_MONITORS, {"add", "right", "1280", "0", "1280", "720", "output"})) {
      g_display.clear();
      return;
    }
    g_wm = overlay_testing::start_openbox(g_display, 700);
  }
  static void TearDownTestSuite() { overlay_testing::stop_x(g_wm, g_xvfb); }
  void SetUp() override {
    if (g_display.isEmpty()) GTEST_SKIP() << "no Xvfb, openbox, xdotool or xcompmgr";
    app_testing::ensure_app();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    overlay_testing::clear_stores();
    atomic::set_icons_path(QStringLiteral(NIMBREL_BIN_DIR) + "/ui/assets/icons");
    ASSERT_FALSE(x.compositor_running());
  }

  // The game window, in front and drawn; `before` is the screen as it is without the overlay.
  void start_game() {
    game = std::make_unique<GameWindow>("100,100,1000,560");
    ASSERT_TRUE(wait_until([&] { return !(game_id = game->id()).isEmpty(); }, 8000));
    ASSERT_TRUE(run("xdotool", {"windowactivate", "--sync", game_id}));
    app_testing::spin(300);
    before = overlay_testing::grab_desktop();
  }

  // The overlay over the game with one widget, shown as the OVERLAY button shows it.
  BaseOverlayWidget* show_overlay(OverlayManager& overlay) {
    overlay.set_background_enabled(true);
    BaseOverlayWidget* speed = overlay.widgets_manager->add_widget("atomic_speed", "atomic_speed_1");
    if (!speed) return nullptr;
    speed->setGeometry(kWidget);
    speed->update_data({{"truck", QVariantMap{{"speed_kmh", 64.0}}}});
    overlay.set_user_visibility_preference(true);
    if (!wait_until([&] { return overlay.windowHandle() && overlay.windowHandle()->isExposed(); }, 5000)) return nullptr;
    run("xdotool", {"windowactivate", "--sync", game_id});
    speed->setGeometry(kWidget);  // wherever the placement put it, the test wants it here
    return speed;
  }

  QRgb on_screen(const QPoint& p) { return overlay_testing::grab_desktop().pixel(p); }

  static constexpr QRect kWidget{300, 250, 170, 110};
  static constexpr QPoint kBeside{250, 520};        // in the game, beside the widget
  static constexpr QPoint kInside{385, 305};        // the widget's middle
  static constexpr QPoint kDesktop{1900, 400};      // the right monitor's bare desktop
  X x;
  std::unique_ptr<GameWindow> game;
  QString game_id;
  QImage before;
};

}  // namespace

TEST_F(OverlayCompositor, WithoutACompositorTheGameShowsAroundTheWidgetsAndAnUnseenOverlayLeavesNothing) {
  ASSERT_NO_FATAL_FAILURE(start_game());
  OverlayManager overlay;
  BaseOverlayWidget* speed = show_overlay(overlay);
  ASSERT_TRUE(speed);
  EXPECT_EQ(overlay.compositing(), std::optional<bool>(false));
  // The window is cut down to its widget, so the game beside it and the desktop stay visible.
  EXPECT_TRUE(wait_until([&] { return x.bounding(overlay.winId()) == QRegion(kWidget); }, 5000))
      << x.bounding(overlay.winId()).boundingRect().width();
  EXPECT_TRUE(wait_until([&] { return same_pixel(on_screen(kBeside), before.pixel(kBeside)); }, 5000))
      << std::hex << on_screen(kBeside) << " instead of " << before.pixel(kBeside);
  EXPECT_TRUE(same_pixel(on_screen(kDesktop), before.pixel(kDesktop)));
  EXPECT_FALSE(same_pixel(on_screen(kInside), before.pixel(kInside))) << "the widget is drawn";
  ASSERT_TRUE(overlay_testing::grab_desktop().save(shots_dir() + "/no_compositor_over_game.png"));

  // Auto-hide makes it transparent (the game is paused): nothing of it remains on the screen.
  overlay.visibility_manager->set_auto_hide_enabled(true);
  overlay.visibility_manager->update_visibility_from_telemetry(
      QVariantMap{{"sdk_active", true}, {"speed_kmh", 0.0}, {"game_paused", true}});
  ASSERT_TRUE(overlay.isVisible());
  EXPECT_TRUE(wait_until([&] { return same_pixel(on_screen(kInside), before.pixel(kInside)); }, 5000));
  EXPECT_TRUE(x.bounding(overlay.winId()).isEmpty());
  // Seen again: the widget is back.
  overlay.visibility_manager->set_auto_hide_enabled(false);
  EXPECT_TRUE(wait_until([&] { return !same_pixel(on_screen(kInside), before.pixel(kInside)); }, 5000));

  // Switched off: the window is unmapped, the game shows where the widget was.
  overlay.set_user_visibility_preference(false);
  EXPECT_TRUE(wait_until([&] { return !x.mapped(overlay.winId()); }, 5000));
  EXPECT_FALSE(overlay.isVisible());
  EXPECT_TRUE(wait_until([&] { return same_pixel(on_screen(kInside), before.pixel(kInside)); }, 5000));
  ASSERT_TRUE(overlay_testing::grab_desktop().save(shots_dir() + "/no_compositor_switched_off.png"));
  overlay.close();
}

TEST_F(OverlayCompositor, SwitchedOffTheOverlayTakesNoFramesAndRedrawsNothing) {
  ASSERT_NO_FATAL_FAILURE(start_game());
  OverlayManager overlay;
  auto* speed = qobject_cast<atomic::BaseAtomicWidget*>(show_overlay(overlay));
  ASSERT_TRUE(speed);
  ASSERT_TRUE(overlay.visibility_manager->wants_telemetry());
  overlay.update_telemetry({{"truck", QVariantMap{{"speed_kmh", 50.0}}}});
  ASSERT_TRUE(wait_until([&] { return speed->value_label()->text() == "50"; }, 5000)) << speed->value_label()->text().toStdString();

  overlay.set_user_visibility_preference(false);
  EXPECT_FALSE(overlay.visibility_manager->wants_telemetry()) << "the snapshots are not mapped for it";
  EXPECT_FALSE(overlay.game_window_search_running());
  EXPECT_TRUE(wait_until([&] { return !x.mapped(overlay.winId()); }, 5000));
  // A frame queued before the switch still arrives; nothing is redrawn from it while off.
  overlay.update_telemetry({{"truck", QVariantMap{{"speed_kmh", 90.0}}}});
  ASSERT_TRUE(wait_until([&] { return overlay.telemetry_data().value("truck").toMap().value("speed_kmh") == 90.0; },
                         5000));
  app_testing::spin(2500);  // more than two refresh periods
  EXPECT_EQ(speed->value_label()->text(), "50");
  // Switched on again, the widgets follow the frames once more.
  overlay.set_user_visibility_preference(true);
  EXPECT_TRUE(wait_until([&] { return speed->value_label()->text() == "90"; }, 5000));
  overlay.close();
}

TEST_F(OverlayCompositor, UnderACompositorTheWindowKeepsItsWholeRectangleAndItsComingAndGoingIsFollowed) {
  auto compositor = std::make_unique<Compositor>();
  ASSERT_TRUE(wait_until([&] { return x.compositor_running(); }, 10000));
  ASSERT_NO_FATAL_FAILURE(start_game());  // `before`: the composited desktop without the overlay
  LogCapture log;
  OverlayManager overlay;
  ASSERT_TRUE(show_overlay(overlay));
  EXPECT_TRUE(log.contains("[OVERLAY] Compositor: running"));
  // The compositor blends the transparent pixels itself: the window keeps its whole rectangle.
  const QRegion whole(overlay.rect());
  EXPECT_EQ(x.bounding(overlay.winId()), whole);
  EXPECT_FALSE(same_pixel(on_screen(kInside), before.pixel(kInside))) << "the widget is drawn";
  // No shadow of the desktop-wide window: the game beside the widget and the bare desktop keep
  // their brightness, also after the overlay was switched off and on (a new frame each time).
  const auto undimmed = [&] {
    return same_pixel(on_screen(kBeside), before.pixel(kBeside)) && same_pixel(on_screen(kDesktop), before.pixel(kDesktop));
  };
  EXPECT_TRUE(wait_until(undimmed, 5000)) << std::hex << on_screen(kBeside) << " instead of " << before.pixel(kBeside);
  ASSERT_TRUE(overlay_testing::grab_desktop().save(shots_dir() + "/compositor_desktop_beside_overlay.png"));
  for (int round = 0; round < 2; ++round) {
    overlay.set_user_visibility_preference(false);
    ASSERT_TRUE(wait_until([&] { return !x.mapped(overlay.winId()); }, 5000));
    overlay.set_user_visibility_preference(true);
    ASSERT_TRUE(wait_until([&] { return x.mapped(overlay.winId()) && !same_pixel(on_screen(kInside), before.pixel(kInside)); }, 5000));
    EXPECT_TRUE(wait_until(undimmed, 5000)) << "shown again, round " << round << ": " << std::hex << on_screen(kDesktop);
  }

  // The compositor goes: the window is cut down to its widget; it comes back: whole again.
  compositor->stop();
  EXPECT_TRUE(wait_until([&] { return x.bounding(overlay.winId()) == QRegion(kWidget); }, 5000));
  EXPECT_TRUE(wait_until([&] { return same_pixel(on_screen(kBeside), before.pixel(kBeside)); }, 5000));
  EXPECT_TRUE(log.contains("[OVERLAY] Compositor: none"));
  compositor = std::make_unique<Compositor>();
  ASSERT_TRUE(wait_until([&] { return x.compositor_running(); }, 10000));
  EXPECT_TRUE(wait_until([&] { return x.bounding(overlay.winId()) == whole; }, 5000));
  overlay.close();
}
