// The overlay on an X server with and without a compositor (Xvfb with two monitors, under the
// window manager named by NIMBREL_OVERLAY_WM: openbox, fluxbox or xfwm4; xcompmgr and picom
// started and stopped by the test): what the player really sees is read back from the root
// window. The game shows around the widgets after every show, a click outside edit mode reaches
// the game and leaves it the focus, the game shows where a widget paints nothing, and a
// transparent or switched-off overlay leaves nothing on the screen; the window's shape follows
// the compositor as it comes and goes, and under one the desktop beside the widgets is not
// darkened.
#include <gtest/gtest.h>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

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
QString g_set_up_failure;  // the tools are there, but the desktop did not come up

// The window manager of this run (CTest runs the program once for each).
QString window_manager() {
  const QString name = qEnvironmentVariable("NIMBREL_OVERLAY_WM");
  return name.isEmpty() ? QStringLiteral("openbox") : name;
}

QProcessEnvironment x_env() { return overlay_testing::x_env(g_display); }

bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
  return overlay_testing::run_on(g_display, program, args, out);
}

QString shots_dir() { return app_testing::screenshots_dir("overlay"); }

// The test's own view of the X server, beside Qt's.
struct X {
  X() {
    c = xcb_connect(g_display.toLatin1().constData(), nullptr);
    root = xcb_connection_has_error(c) ? XCB_NONE : xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  }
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
  QRegion bounding(WId w, xcb_shape_kind_t kind = XCB_SHAPE_SK_BOUNDING) {
    QRegion out;
    xcb_shape_get_rectangles_reply_t* r =
        xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, static_cast<xcb_window_t>(w), kind), nullptr);
    if (!r) return out;
    const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(r);
    for (int i = 0, n = xcb_shape_get_rectangles_rectangles_length(r); i < n; ++i)
      out += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    std::free(r);
    return out;
  }
  // The window's rectangle on the root window.
  QRect on_root(xcb_window_t w) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    xcb_translate_coordinates_reply_t* t =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr);
    const QRect r = g && t ? QRect(t->dst_x, t->dst_y, g->width, g->height) : QRect();
    std::free(g);
    std::free(t);
    return r;
  }
  // The window's ancestor just below the root: a window manager's frame, or the window itself.
  xcb_window_t outermost(WId w) {
    xcb_window_t at = static_cast<xcb_window_t>(w);
    for (;;) {
      xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, at), nullptr);
      if (!t) return XCB_NONE;
      const xcb_window_t parent = t->parent;
      std::free(t);
      if (parent == root || parent == XCB_NONE) return at;
      at = parent;
    }
  }
  // A desktop colour of its own, so a black monitor cannot pass for the bare desktop.
  void paint_root(uint32_t rgb) {
    xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXEL, &rgb);
    xcb_clear_area(c, 0, root, 0, 0, 0, 0);
    xcb_flush(c);
  }
  xcb_window_t input_focus() {
    xcb_get_input_focus_reply_t* f = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const xcb_window_t w = f ? f->focus : static_cast<xcb_window_t>(XCB_NONE);
    std::free(f);
    return w;
  }
  xcb_connection_t* c;
  xcb_window_t root;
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
  // Every press the game has received so far, as "press X Y" lines.
  QString presses() {
    seen += QString::fromLatin1(proc.readAllStandardOutput());
    return seen;
  }
  QProcess proc;
  QString seen;
};

// A compositor as a player's desktop runs it: xcompmgr with client-side shadows, picom as it
// comes without a configuration file.
struct Compositor {
  explicit Compositor(const QString& kind = QStringLiteral("xcompmgr")) {
    proc.setProcessEnvironment(x_env());
    if (kind == "picom")
      proc.start("picom", QStringList{});
    else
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

std::string hex(QRgb c) { return QColor(c).name().toStdString(); }

// One X server with its window manager for the whole program: Qt's connection to it lives as
// long as the program.
class XDesktop : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const QString& tool : {QStringLiteral("Xvfb"), window_manager(), QStringLiteral("xdotool"),
                                QStringLiteral("xprop"), QStringLiteral("xcompmgr")})
      if (QStandardPaths::findExecutable(tool).isEmpty()) return;
    g_display = overlay_testing::start_xvfb(g_xvfb, "xvfb_display_compositor",
                                            "-screen 0 2560x720x24 -nolisten tcp -noreset");
    if (g_display.isEmpty()) return;
    if (!run(X_MONITORS, {"add", "left", "0", "0", "1280", "720"}) ||
        !run(X_MONITORS, {"add", "right", "1280", "0", "1280", "720", "output"})) {
      g_set_up_failure = "the X server took no second monitor";
    } else if (!(g_wm = overlay_testing::start_window_manager(g_display, window_manager()))) {
      g_set_up_failure = window_manager() + " did not come up";
    } else {
      X().paint_root(0x3a6ea5);
    }
    qputenv("DISPLAY", g_display.toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
  void TearDown() override { overlay_testing::stop_x_server_first(g_wm, g_xvfb); }
};
const auto* const g_desktop = ::testing::AddGlobalTestEnvironment(new XDesktop);

class OverlayCompositor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_set_up_failure.isEmpty()) << g_set_up_failure.toStdString();
    if (g_display.isEmpty()) GTEST_SKIP() << "no Xvfb, " << window_manager().toStdString() << ", xdotool or xcompmgr";
    app_testing::ensure_app();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    overlay_testing::clear_stores();
    atomic::set_icons_path(QStringLiteral(NIMBREL_BIN_DIR) + "/ui/assets/icons");
    ASSERT_FALSE(x.compositor_running());
  }

  // The game window, in front and drawn; `before` is the screen as it is without the overlay.
  // On the right monitor: xfwm4 keeps every window partly on it on this desktop.
  void start_game(const QString& rect = QStringLiteral("1380,100,900,560")) {
    game = std::make_unique<GameWindow>(rect);
    ASSERT_TRUE(wait_until([&] { return !(game_id = game->id()).isEmpty(); }, 8000));
    // Where it asked to be: some window managers place a new window by their own rules.
    const QStringList r = rect.split(',');
    const QPoint wanted(r[0].toInt(), r[1].toInt());
    const auto placed = [&] { return (x.on_root(game_id.toUInt()).topLeft() - wanted).manhattanLength() <= 4; };
    for (int attempt = 0; attempt < 5 && !wait_until(placed, 1000); ++attempt)
      run("xdotool", {"windowmove", game_id, r[0], r[1]});
    ASSERT_TRUE(placed()) << describe_rect(x.on_root(game_id.toUInt())).toStdString();
    ASSERT_TRUE(run("xdotool", {"windowactivate", "--sync", game_id}));
    // Once drawn: a compositor that has just started paints the desktop a moment later.
    before = overlay_testing::grab_desktop();
    ASSERT_TRUE(wait_until(
        [&] {
          app_testing::spin(200);
          const QImage now = overlay_testing::grab_desktop();
          const bool same = now == before;
          before = now;
          return same;
        },
        8000));
  }

  // The overlay over the game with one widget at `where`, shown as the OVERLAY button shows it.
  BaseOverlayWidget* show_overlay(OverlayManager& overlay, const QRect& where = kWidget) {
    overlay.set_background_enabled(true);
    BaseOverlayWidget* speed = overlay.widgets_manager->add_widget("atomic_speed", "atomic_speed_1");
    if (!speed) return nullptr;
    speed->setGeometry(where);
    speed->update_data({{"truck", QVariantMap{{"speed_kmh", 64.0}}}});
    overlay.set_user_visibility_preference(true);
    if (!wait_until([&] { return overlay.windowHandle() && overlay.windowHandle()->isExposed(); }, 5000)) return nullptr;
    run("xdotool", {"windowactivate", "--sync", game_id});
    speed->setGeometry(where);  // wherever the placement put it, the test wants it here
    return speed;
  }

  QRgb on_screen(const QPoint& p) { return overlay_testing::grab_desktop().pixel(p); }

  static constexpr QRect kWidget{1530, 250, 170, 110};
  static constexpr QPoint kBeside{1480, 520};       // in the game, beside the widget
  static constexpr QPoint kInside{1615, 305};       // the widget's middle
  static constexpr QPoint kDesktop{400, 400};       // the left monitor's bare desktop
  X x;
  std::unique_ptr<GameWindow> game;
  QString game_id;
  QImage before;
};

// The bounding shape cut to what a widget at `widget` paints: inside it, without its corners.
::testing::AssertionResult cut_to_card(const QRegion& shape, const QRect& widget) {
  if (shape.isEmpty()) return ::testing::AssertionFailure() << "no shape";
  if (!widget.contains(shape.boundingRect()))
    return ::testing::AssertionFailure() << "the shape reaches " << shape.boundingRect().width() << "x"
                                         << shape.boundingRect().height();
  if (shape.contains(widget.topLeft()) || shape.contains(widget.bottomRight()))
    return ::testing::AssertionFailure() << "the shape holds the card's square corners";
  if (!shape.contains(widget.center())) return ::testing::AssertionFailure() << "the card's middle is cut away";
  return ::testing::AssertionSuccess();
}

// The same overlay with no compositor, under xcompmgr and under picom.
class OverlayOverTheGame : public OverlayCompositor, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    OverlayCompositor::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (QStandardPaths::findExecutable(GetParam()).isEmpty() && QString(GetParam()) != "none")
      GTEST_SKIP() << "no " << GetParam();
    if (QString(GetParam()) != "none") {
      compositor = std::make_unique<Compositor>(GetParam());
      ASSERT_TRUE(wait_until([&] { return x.compositor_running(); }, 10000));
    }
  }
  void TearDown() override {
    compositor.reset();
    ASSERT_TRUE(wait_until([&] { return !x.compositor_running(); }, 10000));
  }
  bool composited() const { return compositor != nullptr; }
  QString shot(const QString& what) const {
    return shots_dir() + QStringLiteral("/%1_%2_%3.png").arg(window_manager(), GetParam(), what);
  }
  std::unique_ptr<Compositor> compositor;
};

}  // namespace

TEST_F(OverlayCompositor, WithoutACompositorTheGameShowsAroundTheWidgetsAndAnUnseenOverlayLeavesNothing) {
  ASSERT_NO_FATAL_FAILURE(start_game());
  OverlayManager overlay;
  BaseOverlayWidget* speed = show_overlay(overlay);
  ASSERT_TRUE(speed);
  EXPECT_EQ(overlay.compositing(), std::optional<bool>(false));
  // The window is cut down to its widget, so the game beside it and the desktop stay visible.
  EXPECT_TRUE(wait_until([&] { return bool(cut_to_card(x.bounding(overlay.winId()), kWidget)); }, 5000))
      << cut_to_card(x.bounding(overlay.winId()), kWidget).message();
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
  EXPECT_TRUE(wait_until([&] { return bool(cut_to_card(x.bounding(overlay.winId()), kWidget)); }, 5000));
  EXPECT_TRUE(wait_until([&] { return same_pixel(on_screen(kBeside), before.pixel(kBeside)); }, 5000));
  EXPECT_TRUE(log.contains("[OVERLAY] Compositor: none"));
  compositor = std::make_unique<Compositor>();
  ASSERT_TRUE(wait_until([&] { return x.compositor_running(); }, 10000));
  EXPECT_TRUE(wait_until([&] { return x.bounding(overlay.winId()) == whole; }, 5000));
  overlay.close();
}

// Each show maps the window anew: it must cover both monitors exactly, in no window manager's
// frame, with the widget where it was and the game around it.
TEST_P(OverlayOverTheGame, TheGameShowsAroundTheWidgetsAfterAShowAHideAndASecondShow) {
  // The game on the right monitor, so a window placed anywhere but at the union's corner moves
  // the widget off it.
  ASSERT_NO_FATAL_FAILURE(start_game("1380,100,1000,560"));
  const QRect widget(1700, 250, 170, 110);
  const QPoint inside = widget.center(), beside(1600, 520), left_desktop(400, 300);
  const QRect both_monitors(0, 0, 2560, 720);
  OverlayManager overlay;
  BaseOverlayWidget* speed = show_overlay(overlay, widget);
  ASSERT_TRUE(speed);
  for (const char* round : {"first show", "second show"}) {
    SCOPED_TRACE(round);
    if (std::string(round) == "second show") {
      overlay.set_user_visibility_preference(true);
      ASSERT_TRUE(wait_until([&] { return x.mapped(overlay.winId()); }, 5000));
      run("xdotool", {"windowactivate", "--sync", game_id});
    }
    EXPECT_TRUE(wait_until([&] { return x.on_root(overlay.winId()) == both_monitors; }, 5000))
        << describe_rect(x.on_root(overlay.winId())).toStdString();
    EXPECT_EQ(x.outermost(overlay.winId()), overlay.winId()) << "the window manager framed the overlay";
    EXPECT_EQ(overlay.geometry(), both_monitors);
    EXPECT_EQ(speed->geometry(), widget);
    const auto as_before = [&](const QPoint& p) { return same_pixel(on_screen(p), before.pixel(p)); };
    EXPECT_TRUE(wait_until([&] { return as_before(beside) && as_before(left_desktop) && !as_before(inside); }, 5000))
        << "beside " << hex(on_screen(beside)) << " for " << hex(before.pixel(beside)) << ", left monitor "
        << hex(on_screen(left_desktop)) << " for " << hex(before.pixel(left_desktop)) << ", widget "
        << hex(on_screen(inside));
    ASSERT_TRUE(overlay_testing::grab_desktop().save(shot(std::string(round) == "first show" ? "shown" : "shown_again")));

    // Switched off: nothing of it stays on either monitor.
    overlay.set_user_visibility_preference(false);
    ASSERT_TRUE(wait_until([&] { return !x.mapped(overlay.winId()); }, 5000));
    EXPECT_TRUE(wait_until([&] { return as_before(inside) && as_before(beside) && as_before(left_desktop); }, 5000))
        << hex(on_screen(inside));
  }
  overlay.close();
}

// Outside edit mode the overlay takes no click and no focus: a click on the widget or beside it
// reaches the game, which keeps the focus, after every show; edit mode takes the mouse over the
// widget and gives the focus back when it ends.
TEST_P(OverlayOverTheGame, AClickOutsideEditModeReachesTheGameAndTheFocusStaysThere) {
  ASSERT_NO_FATAL_FAILURE(start_game());
  OverlayManager overlay;
  BaseOverlayWidget* speed = show_overlay(overlay);
  ASSERT_TRUE(speed);
  const xcb_window_t game_window = game_id.toUInt();
  const auto game_has_focus = [&] {
    QByteArray active;
    run("xdotool", {"getactivewindow"}, &active);
    return active.trimmed().toUInt() == game_window && x.input_focus() == game_window;
  };
  // Clicks at `p`: whether the game's next press is this click.
  const auto click_reaches_game = [&](const QPoint& p) {
    app_testing::spin(50);
    const qsizetype seen = game->presses().size();
    // (A synchronous move to where the pointer already is would wait for ever.)
    run("xdotool", {"mousemove", "0", "0", "mousemove", "--sync", QString::number(p.x()), QString::number(p.y()), "click", "1"});
    const QString line = QStringLiteral("press %1 %2\n").arg(p.x()).arg(p.y());
    return wait_until([&] { return game->presses().mid(seen).startsWith(line); }, 5000);
  };
  for (const char* round : {"first show", "second show"}) {
    SCOPED_TRACE(round);
    if (std::string(round) == "second show") {
      overlay.set_user_visibility_preference(false);
      ASSERT_TRUE(wait_until([&] { return !x.mapped(overlay.winId()); }, 5000));
      overlay.set_user_visibility_preference(true);
      ASSERT_TRUE(wait_until([&] { return x.mapped(overlay.winId()); }, 5000));
      app_testing::spin(300);
    }
    ASSERT_TRUE(wait_until(game_has_focus, 5000)) << "the overlay took the focus when shown";
    for (const QPoint p : {kInside, kBeside, kInside + QPoint(30, 20)}) {
      EXPECT_TRUE(click_reaches_game(p)) << p.x() << "," << p.y() << ": " << game->presses().toStdString()
                                         << " input shape " << x.bounding(overlay.winId(), XCB_SHAPE_SK_INPUT).rectCount();
      app_testing::spin(100);
      EXPECT_TRUE(game_has_focus()) << p.x() << "," << p.y();
      EXPECT_NE(QGuiApplication::focusWindow(), overlay.windowHandle());
    }
  }

  // Edit mode: the widget takes the mouse and is dragged; the game gets none of it.
  const QString presses_before = game->presses();
  overlay.set_edit_mode(true);
  ASSERT_TRUE(wait_until(
      [&] { return x.input_focus() == overlay.winId() && QGuiApplication::focusWindow() == overlay.windowHandle(); },
      5000));
  app_testing::spin(300);
  run("xdotool", {"mousemove", "0", "0", "mousemove", "--sync", QString::number(kInside.x()), QString::number(kInside.y()),
                  "mousedown", "1"});
  for (int step = 1; step <= 4; ++step)
    run("xdotool", {"mousemove", "--sync", QString::number(kInside.x() + 15 * step), QString::number(kInside.y() + 10 * step)});
  run("xdotool", {"mouseup", "1"});
  EXPECT_TRUE(wait_until([&] { return speed->pos() == kWidget.topLeft() + QPoint(60, 40); }, 5000))
      << speed->x() << "," << speed->y();
  EXPECT_EQ(game->presses(), presses_before);
  overlay.set_edit_mode(false);
  EXPECT_TRUE(wait_until(game_has_focus, 5000)) << "the focus went back to the game";
  const QPoint moved = kInside + QPoint(60, 40);
  EXPECT_TRUE(click_reaches_game(moved)) << game->presses().toStdString() << " input shape "
                                         << x.bounding(overlay.winId(), XCB_SHAPE_SK_INPUT).rectCount();
  EXPECT_TRUE(game_has_focus());
  overlay.close();
}

// Where the widget paints nothing, the game shows: in the card's rounded corners, and around
// the text and icon once the background is switched off. Without a compositor the window's
// shape holds what is painted at least half covered; under one, the painting is blended over
// the game.
TEST_P(OverlayOverTheGame, TheGameShowsWhereAWidgetPaintsNothingWithAndWithoutItsBackground) {
  ASSERT_NO_FATAL_FAILURE(start_game());
  OverlayManager overlay;
  BaseOverlayWidget* speed = show_overlay(overlay);
  ASSERT_TRUE(speed);
  for (const bool background : {true, false}) {
    SCOPED_TRACE(background ? "background on" : "background off");
    overlay.set_background_enabled(background);
    app_testing::spin(500);
    const QImage painted = speed->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The screen against what the widget painted, on a grid over the widget. A compositor
    // blends the painted pixel over the game at the window's opacity; without one, the pixels
    // at least half covered show as painted, the others show the game.
    const double opacity = overlay.windowOpacity();
    const auto expected = [&](QRgb painted_pixel, QRgb game_pixel) -> std::optional<QRgb> {
      if (composited()) {
        const double keep = 1.0 - opacity * qAlpha(painted_pixel) / 255.0;
        const auto blend = [&](int src, int dst) { return std::clamp(int(std::lround(opacity * src + keep * dst)), 0, 255); };
        return qRgb(blend(qRed(painted_pixel), qRed(game_pixel)), blend(qGreen(painted_pixel), qGreen(game_pixel)),
                    blend(qBlue(painted_pixel), qBlue(game_pixel)));
      }
      return qAlpha(painted_pixel) >= 128 ? qRgb(qRed(painted_pixel), qGreen(painted_pixel), qBlue(painted_pixel))
                                          : game_pixel;
    };
    const auto matches = [&](std::string* why) {
      const QImage screen = overlay_testing::grab_desktop();
      int game_seen = 0;
      for (int y = 1; y < kWidget.height(); y += 3)
        for (int x_ = 1; x_ < kWidget.width(); x_ += 3) {
          const QRgb w = painted.pixel(x_, y);
          const QPoint at = kWidget.topLeft() + QPoint(x_, y);
          const QRgb want = *expected(w, before.pixel(at));
          if (!same_pixel(screen.pixel(at), want)) {
            *why = "at " + std::to_string(x_) + "," + std::to_string(y) + " " + hex(screen.pixel(at)) + " for " +
                   hex(want) + " (painted " + hex(w) + " alpha " + std::to_string(qAlpha(w)) + " over the game's " +
                   hex(before.pixel(at)) + ")";
            return false;
          }
          game_seen += qAlpha(w) < 128;
        }
      if (game_seen < 20) {
        *why = "the widget paints nearly everything";
        return false;
      }
      return true;
    };
    std::string why;
    EXPECT_TRUE(wait_until([&] { return matches(&why); }, 5000)) << why;
    // Without a compositor the card's corner shows the game (under one, its shadow darkens it).
    if (!composited()) {
      EXPECT_TRUE(same_pixel(on_screen(kWidget.topLeft() + QPoint(1, 1)), before.pixel(kWidget.topLeft() + QPoint(1, 1))))
          << hex(on_screen(kWidget.topLeft() + QPoint(1, 1)));
    }
    ASSERT_TRUE(overlay_testing::grab_desktop()
                    .copy(kWidget.adjusted(-40, -40, 40, 40))
                    .save(shot(background ? "widget_with_background" : "widget_without_background")));
  }
  overlay.close();
}

INSTANTIATE_TEST_SUITE_P(Compositors, OverlayOverTheGame, ::testing::Values("none", "xcompmgr", "picom"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
