// The overlay's decisions over a scripted desktop (offscreen): which window is the game,
// how screens pair with monitors, how physical rectangles map into the overlay and where a
// pinned widget may go, when the overlay is seen, and what edit mode does to the window.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>

#include "fake_desktop.h"
#include "overlay_test_support.h"
#include "ui/overlay/base_widget.h"
#include "ui/overlay/overlay_manager.h"
#include "ui/overlay/overlay_widget_factory.h"

using namespace halv::overlay;
using app_testing::LogCapture;
using app_testing::wait_until;
using overlay_testing::FakeDesktop;
using overlay_testing::FakeWindow;
using overlay_testing::ScopedFakeDesktop;

namespace {

// Every test starts from cleared settings, so a position, calibration or switch stored by one test
// cannot steer the next. The Qt application must exist before any widget is built, which is why it
// is ensured first.
class OverlayDecisions : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    overlay_testing::clear_stores();
    // The "probe" type builds a bare BaseOverlayWidget, so the tests of placement and edit mode
    // depend on no real widget's content or default size. It is registered before each test, and
    // the later add_widget("probe", ...) calls rely on it.
    OverlayWidgetFactory::register_composite("probe", [](const QString& id, const QString& type, QWidget* p) {
      return new BaseOverlayWidget(id, type, p);
    });
  }
};

// ---- detection -----------------------------------------------------------------------------

struct DetectCase {
  const char* name;
  // The order matters: among titles of equal rank the first one listed is expected to win.
  std::vector<FakeWindow> windows;  // front to back
  platform::NativeWindow foreground;
  std::optional<QRect> rect;
  bool is_foreground, is_minimised;
};

TEST_F(OverlayDecisions, DetectionFindsTheGameWindowAsTheTitlesDecide) {
  const platform::ScreenRect r1{10, 20, 800, 600}, r2{1400, 50, 1024, 768};
  // This title holds the keyword in mixed case and the window is not visible. It is listed before
  // the visible fan page, so getting r2 back rather than r1 shows both that case is ignored and
  // that hidden windows are considered.
  FakeWindow hidden_kw{5, "notes about euro TRUCK simulator", r2};
  hidden_kw.visible = false;
  FakeWindow minimised{1, "Euro Truck Simulator 2", {-32000, -32000, 160, 28}};
  minimised.minimised = true;
  // When the rectangle cannot be read the result must be empty as a whole: this window is also the
  // foreground one in its case, yet foreground is expected to be false.
  FakeWindow broken{1, "Euro Truck Simulator 2", r1};
  broken.rect_fails = true;
  const std::vector<DetectCase> cases = {
      {"both games: ETS2 wins though ATS is in front",
       {{2, "American Truck Simulator", r2}, {1, "Euro Truck Simulator 2", r1}}, 1, QRect(10, 20, 800, 600), true, false},
      {"exact title beats a keyword match in front",
       {{3, "Truck Simulator forum - Browser", r1}, {2, "American Truck Simulator", r2}}, 3, QRect(1400, 50, 1024, 768),
       false, false},
      {"exact title, other letter case", {{1, "euro truck simulator 2", r1}}, 1, QRect(10, 20, 800, 600), true, false},
      {"keyword in any case, hidden windows count, empty titles never",
       {{4, "", r1}, hidden_kw, {6, "Truck Simulator fan page", r1}}, 0, QRect(1400, 50, 1024, 768), false, false},
      {"no game window", {{7, "Terminal", r1}}, 7, std::nullopt, false, false},
      {"minimised game window", {minimised}, 0, QRect(-32000, -32000, 160, 28), false, true},
      {"window rectangle cannot be read", {broken}, 1, std::nullopt, false, false},
  };
  // One desktop and one monitor manager serve all the cases. Each case replaces both the window
  // list and the foreground id, so nothing of the previous case remains in the script.
  ScopedFakeDesktop desk;
  OverlayMonitorManager monitor(nullptr, nullptr);
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(c.name);
    desk->windows = c.windows;
    desk->foreground = c.foreground;
    const GameWindowInfo info = monitor.detect_game_window_rect();
    EXPECT_EQ(info.rect, c.rect);
    EXPECT_EQ(info.foreground, c.is_foreground);
    EXPECT_EQ(info.minimised, c.is_minimised);
  }
}

TEST_F(OverlayDecisions, WithoutAWindowSystemTheGameCountsAsInFront) {
  set_overlay_desktop(nullptr);  // offscreen Qt: no window system is opened
  OverlayMonitorManager monitor(nullptr, nullptr);
  const GameWindowInfo info = monitor.detect_game_window_rect();
  EXPECT_FALSE(info.rect);
  // With no window system nothing can be said about focus, and the answer is "in front" although
  // there is no rectangle. Code that asks for the foreground flag must therefore not assume that a
  // rectangle comes with it.
  EXPECT_TRUE(info.foreground);
  EXPECT_FALSE(info.minimised);
  EXPECT_TRUE(monitor.enumerate_native_monitors().isEmpty());
}

TEST_F(OverlayDecisions, PollSignalsOnlyChangesInTheirOrder) {
  ScopedFakeDesktop desk;
  OverlayMonitorManager monitor(nullptr, nullptr);
  QStringList order;
  QObject::connect(&monitor, &OverlayMonitorManager::game_window_changed, [&](auto) { order << "rect"; });
  QObject::connect(&monitor, &OverlayMonitorManager::game_window_foreground_changed, [&](bool) { order << "fg"; });
  QObject::connect(&monitor, &OverlayMonitorManager::game_window_minimized_changed, [&](bool) { order << "min"; });
  monitor.update_game_window_rect();
  EXPECT_TRUE(order.isEmpty());  // (none, false, false) is where it starts
  desk->windows = {{1, "Euro Truck Simulator 2", {0, 0, 800, 600}}};
  // Rectangle, focus and minimised state all change before a single poll, so that one poll has to
  // send all three signals and their relative order can be checked. The poll after it sees the
  // same desktop and must add nothing.
  desk->windows[0].minimised = true;
  desk->foreground = 1;
  monitor.update_game_window_rect();
  EXPECT_EQ(order, QStringList({"rect", "fg", "min"}));
  monitor.update_game_window_rect();
  EXPECT_EQ(order.size(), 3);
  desk->windows.clear();  // the game closed
  // The capture starts after the game was found, and two polls follow the closing. One log line
  // for the two shows that the loss is reported on the change and not on each poll.
  LogCapture log;
  monitor.update_game_window_rect();
  monitor.update_game_window_rect();
  EXPECT_EQ(monitor.get_game_window_rect(), std::nullopt);
  EXPECT_EQ(log.count("[OverlayMonitorManager] Game window rect: None"), 1);
}

TEST_F(OverlayDecisions, MonitorEnumerationKeepsWhatItGatheredOnFailure) {
  ScopedFakeDesktop desk;
  desk->monitors = {{11, {0, 0, 1920, 1080}, "\\\\.\\DISPLAY1"}, {12, {1920, 0, 2560, 1440}, "dp-2"}};
  OverlayMonitorManager monitor(nullptr, nullptr);
  QVector<NativeMonitorRecord> all = monitor.enumerate_native_monitors();
  ASSERT_EQ(all.size(), 2);
  // The normalised name drops the "\\.\" prefix and is upper case: "\\.\DISPLAY1" becomes
  // "DISPLAY1" and "dp-2" becomes "DP-2".
  EXPECT_EQ(all[0].device_normalized, "DISPLAY1");
  EXPECT_EQ(all[1].device_normalized, "DP-2");
  EXPECT_EQ(all[1].rect, QRect(1920, 0, 2560, 1440));
  desk->monitors_fail = true;
  LogCapture log;
  all = monitor.enumerate_native_monitors();
  // The scripted failure comes after one of the two monitors was delivered. The caller gets that
  // partial list together with the log line, so a list that is not empty does not prove that the
  // enumeration succeeded.
  EXPECT_EQ(all.size(), 1);
  EXPECT_TRUE(log.contains("[OverlayMonitorManager] Failed to enumerate native monitors: scripted failure"));
}

// ---- screens and monitors ----------------------------------------------------------------

TEST_F(OverlayDecisions, ScreensPairWithMonitorsByNameThenNearestCentre) {
  // The expected native rectangles and scales are listed in the order of the screens, not of the
  // monitors, because the result has one mapping per screen, in input order, even for a screen
  // that found no monitor.
  struct Case {
    const char* name;
    QVector<ScreenInput> screens;
    QVector<MonitorCandidate> monitors;
    QMap<QString, QSize> manual;
    QVector<QRect> native;
    QVector<double> scale_x;
  };
  // The scale is native width over logical width, such as 2560 / 1707, which is slightly under
  // 1.5, so the quotient itself is expected. For the nearest centre, screen X is centred on (640,
  // 400): "right" is 0 away and "left" 1300, so X takes "right" and Y is left with "left". In the
  // tie both centres lie 100 from (150, 50), and the first monitor is kept.
  const QVector<Case> cases = {
      {"100 % and 150 %: names match whatever the order",
       {{"A_0_0", "\\\\.\\DISPLAY1", {0, 0, 1920, 1080}}, {"B_1920_0", "\\\\.\\DISPLAY2", {1920, 0, 1707, 960}}},
       {{{1920, 0, 2560, 1440}, "\\\\.\\DISPLAY2"}, {{0, 0, 1920, 1080}, "\\\\.\\display1"}},
       {},
       {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}},
       {1.0, 2560.0 / 1707}},
      {"unknown name takes the nearest centre, which is then gone",
       {{"X_0_0", "HDMI-1", {0, 0, 1280, 800}}, {"Y_1280_0", "HDMI-2", {1280, 0, 1280, 800}}},
       {{{1300, 0, 1280, 800}, "left"}, {{0, 0, 1280, 800}, "right"}},
       {},
       {{0, 0, 1280, 800}, {1300, 0, 1280, 800}},
       {1.0, 1.0}},
      {"a tie keeps the earlier monitor",
       {{"X_0_0", "X", {100, 0, 100, 100}}},
       {{{0, 0, 100, 100}, "m1"}, {{200, 0, 100, 100}, "m2"}},
       {},
       {{0, 0, 100, 100}},
       {1.0}},
      {"more screens than monitors: the rest keep their logical geometry",
       {{"A_0_0", "A", {0, 0, 1000, 500}}, {"B_1000_0", "B", {1000, 0, 800, 600}}},
       {{{0, 0, 2000, 1000}, "A"}},
       {},
       {{0, 0, 2000, 1000}, {1000, 0, 800, 600}},
       {2.0, 1.0}},
      {"a manual size counts only with both sides non-zero",
       {{"A_0_0", "A", {0, 0, 1000, 500}}, {"B_1000_0", "B", {1000, 0, 800, 600}}},
       {{{0, 0, 1000, 500}, "A"}, {{1000, 0, 800, 600}, "B"}},
       {{"A_0_0", QSize(2000, 1000)}, {"B_1000_0", QSize(1600, 0)}},
       {{0, 0, 2000, 1000}, {1000, 0, 800, 600}},
       {2.0, 1.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QVector<ScreenMapping> m = match_screens_to_monitors(c.screens, c.monitors, c.manual);
    ASSERT_EQ(m.size(), c.native.size());
    for (int i = 0; i < m.size(); ++i) {
      EXPECT_EQ(m[i].native, c.native[i]) << i;
      EXPECT_DOUBLE_EQ(m[i].scale_x, c.scale_x[i]) << i;
      EXPECT_EQ(m[i].key, c.screens[i].key);
    }
  }
}

TEST_F(OverlayDecisions, StoredCalibrationAndMonitorSizesLoadOnlyWhenWellFormed) {
  {
    // One well-formed entry stands beside each kind of broken one: too few numbers, a fraction, a
    // missing height, a wrong separator. A broken entry is dropped by itself and does not stop the
    // good one from loading.
    QSettings s(kOrg, kTrackerApp);
    s.setValue("overlay_calibration/good_0_0", "1,2,3,-4");
    s.setValue("overlay_calibration/three_0_0", "1,2,3");
    s.setValue("overlay_calibration/frac_0_0", "1,2.5,3,4");
    s.setValue("overlay_native_overrides/good_0_0", "2560x1440");
    s.setValue("overlay_native_overrides/noheight_0_0", "2560x");
    s.setValue("overlay_native_overrides/star_0_0", "2560*1440");
    s.setValue("overlay_native_override_manual", true);
  }
  QWidget overlay;
  QSettings store(kOrg, kTrackerApp);
  {
    // This manager lives in its own block so that it is gone before a second one is built on the
    // same store. What the second one knows can then only have come from the stored entries.
    OverlayGeometryManager geo(&overlay, &store);
    EXPECT_EQ(geo.calibration_overrides.keys(), QStringList{"good_0_0"});
    EXPECT_EQ(geo.calibration_for_key("good_0_0"), (Calibration{1, 2, 3, -4}));
    EXPECT_EQ(geo.native_overrides().keys(), QStringList{"good_0_0"});
    EXPECT_TRUE(geo.is_native_override_manual());
    // Screen names with backslashes read back as the same key.
    geo.set_calibration_for_screen("\\\\.\\DISPLAY1_0_0", 10, 10, 10, 10);
    geo.set_native_override("\\\\.\\DISPLAY1_0_0", 3840, 2160);
    // The two resets differ in the store: a calibration is overwritten with zeros and keeps its
    // key, while a monitor size is removed. Resetting a size that was never stored must pass
    // without effect.
    geo.reset_calibration_for_screen("good_0_0");
    geo.reset_native_override("good_0_0");
    geo.reset_native_override("never_stored");
  }
  QSettings s(kOrg, kTrackerApp);
  EXPECT_EQ(s.value("overlay_calibration/good_0_0").toString(), "0,0,0,0");  // the entry stays
  EXPECT_FALSE(s.contains("overlay_native_overrides/good_0_0"));
  OverlayGeometryManager again(&overlay, &store);
  EXPECT_EQ(again.calibration_for_key("\\\\.\\DISPLAY1_0_0"), (Calibration{10, 10, 10, 10}));
  EXPECT_EQ(again.native_overrides().value("\\\\.\\DISPLAY1_0_0"), QSize(3840, 2160));
}

TEST_F(OverlayDecisions, NativeResizeWaitsForTheNativeWindowThenCoversTheMonitors) {
  ScopedFakeDesktop desk;
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The monitor's name does not match the screen's, so the pair is made by the nearest centre. It
  // is twice as large in both directions, which gives the scale of 2.0 expected below.
  desk->monitors = {{1, {0, 0, screen.width() * 2, screen.height() * 2}, "other"}};
  OverlayManager overlay;
  app_testing::spin(120);
  EXPECT_EQ(desk->resize_calls, 0);  // never shown: no native window yet, retrying
  // internalWinId() is used because it only reports the native window. winId() would create one,
  // and the check that none exists yet would destroy its own condition.
  EXPECT_EQ(overlay.internalWinId(), WId(0));
  overlay.show();
  ASSERT_TRUE(wait_until([&] { return desk->resize_calls > 0; }, 2000));
  EXPECT_EQ(desk->last_resize, (platform::ScreenRect{0, 0, screen.width() * 2, screen.height() * 2}));
  ASSERT_EQ(overlay.geometry_manager->screen_mappings.size(), 1);
  EXPECT_DOUBLE_EQ(overlay.geometry_manager->screen_mappings[0].scale_x, 2.0);
  overlay.close();
}

// ---- position mapping ------------------------------------------------------------------------

// Two monitors: 1920x1080 at 100 % and, right of it, 3840x2160 at 200 % (1920x1080 logical).
PositionContext two_monitors() {
  // The overlay works in logical units and the game rectangle in physical ones. Monitor B begins
  // at 1920 in both, but its 3840 physical pixels cover only 1920 logical ones, so physical x runs
  // to 5759 while the overlay is 3840 wide. No game rectangle or calibration is set; the callers
  // add what they need.
  PositionContext ctx;
  ScreenMapping a{nullptr, "A_0_0", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0, 1.0};
  ScreenMapping b{nullptr, "B_1920_0", {1920, 0, 1920, 1080}, {1920, 0, 3840, 2160}, 2.0, 2.0};
  ctx.mappings = {a, b};
  ctx.overlay_origin = QPoint(0, 0);
  ctx.overlay_size = QSize(3840, 1080);
  return ctx;
}

TEST_F(OverlayDecisions, PhysicalPointsRoundHalvesToEven) {
  PositionContext ctx = two_monitors();
  ctx.overlay_origin = QPoint(1920, 0);  // the 200 % monitor's left edge is the overlay's left edge
  struct Case {
    int x, y;
    std::optional<QPoint> want;
  };
  // On the 200 % monitor an odd offset gives a half: 1921 is 0.5 and goes to 0, 1923 is 1.5 and
  // goes to 2, 1925 is 2.5 and goes to 2, 1927 is 3.5 and goes to 4. Rounding halves upwards would
  // give 1, 2, 3, 4. The last pixel 5759 is 1919.5 and goes to 1920; 5760 and -1 lie on no
  // monitor.
  const std::vector<Case> cases = {
      {1921, 0, QPoint(0, 0)}, {1923, 1, QPoint(2, 0)}, {1925, 3, QPoint(2, 2)}, {1927, 5, QPoint(4, 2)},
      {5759, 2159, QPoint(1920, 1080)}, {5760, 0, std::nullopt}, {-1, 0, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(physical_to_overlay_point(ctx, c.x, c.y), c.want) << c.x << "," << c.y;
  // Edges belong to the first monitor that contains them.
  EXPECT_EQ(screen_mapping_for_physical_point(ctx, 1919, 1079)->key, "A_0_0");
  // A monitor's right edge is not part of it: 1919 is the last column of A and 1920 already
  // belongs to B, so neighbouring monitors do not both claim a point.
  EXPECT_EQ(screen_mapping_for_physical_point(ctx, 1920, 0)->key, "B_1920_0");
}

TEST_F(OverlayDecisions, GameRectangleSnapsToItsMonitorAndTakesTheCalibration) {
  struct Case {
    const char* name;
    QRect game;
    Calibration calibration;  // of every screen
    std::optional<QRect> want;
  };
  // The size is the distance between the mapped first and last pixels, so it is one less than the
  // pixel count at 100 %: 250 to 1669 gives 1419, not 1420. On the 200 % monitor the last pixel
  // 5759 maps to 3839.5, which rounds to 3840, and 3840 - 1920 gives 1920. The off-monitor case
  // ends at y = 2499, too far from the edge at 1079 to snap, so its corner has no mapping.
  const std::vector<Case> cases = {
      {"maximised, 8 px beyond each edge", {-8, -8, 1936, 1096}, {}, QRect(0, 0, 1919, 1079)},
      {"edges 150 px inside snap", {150, 150, 1620, 780}, {}, QRect(0, 0, 1919, 1079)},
      {"edges 250 px inside stay", {250, 250, 1420, 580}, {}, QRect(250, 250, 1419, 579)},
      {"on the 200 % monitor, the last pixel rounds half to even", {1920, 0, 3840, 2160}, {}, QRect(1920, 0, 1920, 1080)},
      {"calibration 10 widens", {250, 250, 1420, 580}, {10, 10, 10, 10}, QRect(240, 240, 1439, 599)},
      {"calibration -10 narrows", {250, 250, 1420, 580}, {-10, -10, -10, -10}, QRect(260, 260, 1399, 559)},
      {"corner off every monitor after snapping", {500, 500, 1000, 2000}, {}, std::nullopt},
      {"calibration that eats the rectangle", {250, 250, 1420, 580}, {-300, -300, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PositionContext ctx = two_monitors();
    ctx.game_rect = c.game;
    // Calibration is looked up by screen key through this callback. The test ignores the key, so
    // the result does not depend on which monitor the rectangle was assigned to.
    ctx.calibration = [&](const QString&) { return c.calibration; };
    EXPECT_EQ(local_game_rect(ctx), c.want);
  }
}

TEST_F(OverlayDecisions, ClampRectangleFollowsEditModeThenTheGameInFrontThenTheScreen) {
  struct Case {
    const char* name;
    bool edit, foreground, minimised;
    std::optional<QRect> game;
    std::optional<QRect> screen;
    std::optional<QRect> want;
    const char* source;
  };
  const QRect screen(0, 0, 1920, 1080);
  // Each row takes away one condition for using the game: edit mode goes before it, then it must
  // be in front, not minimised and mappable. Otherwise the widget's screen is used. The last row
  // shows that the source reads "screen" even when there is no rectangle, so callers must check
  // the rectangle and not the source.
  const std::vector<Case> cases = {
      {"edit mode: the whole overlay", true, true, false, QRect(250, 250, 1420, 580), screen, QRect(0, 0, 3840, 1080),
       "overlay"},
      {"game in front", false, true, false, QRect(250, 250, 1420, 580), screen, QRect(250, 250, 1419, 579), "game"},
      {"game behind another window", false, false, false, QRect(250, 250, 1420, 580), screen, screen, "screen"},
      {"game minimised", false, true, true, QRect(250, 250, 1420, 580), screen, screen, "screen"},
      {"game off every monitor", false, true, false, QRect(500, 500, 1000, 2000), screen, screen, "screen"},
      {"no game, no screen", false, true, false, std::nullopt, std::nullopt, std::nullopt, "screen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PositionContext ctx = two_monitors();
    ctx.edit_mode = c.edit;
    ctx.game_foreground = c.foreground;
    ctx.game_minimised = c.minimised;
    ctx.game_rect = c.game;
    const auto [rect, source] = effective_clamp_rect(ctx, c.screen, "A_0_0");
    EXPECT_EQ(rect, c.want);
    EXPECT_EQ(source, c.source);
  }
  // The screen takes its own calibration.
  PositionContext ctx = two_monitors();
  // Only A has a calibration here, so the result shows that it is looked up with the key passed
  // in. Five units on each side turn (0, 0, 1920, 1080) into (-5, -5, 1930, 1090).
  ctx.calibration = [](const QString& key) { return key == "A_0_0" ? Calibration{5, 5, 5, 5} : Calibration{}; };
  EXPECT_EQ(effective_clamp_rect(ctx, screen, "A_0_0").first, QRect(-5, -5, 1930, 1090));

  struct Pos {
    QPoint in;
    QSize size;
    QPoint want;
  };
  // The area spans x 100 to 500 and y 100 to 400. A 100 x 50 widget asked to go to (900, 900)
  // stops at (500 - 100, 400 - 50) = (400, 350). A widget 600 wide cannot fit, and then the left
  // edge wins: x becomes 100 and the widget sticks out on the right.
  const QRect area(100, 100, 400, 300);
  for (const Pos& p : std::vector<Pos>{{{150, 150}, {100, 50}, {150, 150}},
                                       {{0, 0}, {100, 50}, {100, 100}},
                                       {{900, 900}, {100, 50}, {400, 350}},
                                       {{300, 300}, {600, 50}, {100, 300}}})
    EXPECT_EQ(clamp_position(area, p.size, p.in), p.want);
  // Without an area there is no limit, and the position comes back unchanged, even a negative one.
  EXPECT_EQ(clamp_position(std::nullopt, {10, 10}, {-5, -5}), QPoint(-5, -5));
}

TEST_F(OverlayDecisions, PinnedWidgetsAreShownInsideTheGameWhileTheirStoredPlaceStays) {
  ScopedFakeDesktop desk;
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  desk->monitors = {{1, {screen.x(), screen.y(), screen.width(), screen.height()}, "m"}};
  OverlayManager overlay;
  BaseOverlayWidget* pinned = overlay.widgets_manager->add_widget("probe", "probe_1");
  BaseOverlayWidget* loose = overlay.widgets_manager->add_widget("probe", "probe_2");
  BaseOverlayWidget* inside = overlay.widgets_manager->add_widget("probe", "probe_3");
  loose->set_pinned_to_game(false, false);
  for (BaseOverlayWidget* w : {pinned, loose, inside}) w->setGeometry(0, 0, 100, 60);
  inside->move(400, 300);
  // The stores are emptied once the widgets have their start positions, so a position key found
  // later can only come from what the polls or the explicit save do.
  overlay_testing::clear_stores();

  desk->windows = {{9, "Euro Truck Simulator 2", {300, 250, 500, 300}}};
  desk->foreground = 9;
  // The slower poll of the geometry manager sees the window first; the overlay's own poll
  // must still act on the change.
  overlay.geometry_manager->poll_game_window_slow();
  EXPECT_EQ(overlay.game_window_rect(), QRect(300, 250, 500, 300));
  // The game covers x from 300 and y from 250, so the pinned widget moves from (0, 0) to its top
  // left corner. The third widget already lies inside at (400, 300) and must not move, and the
  // unpinned one is left alone.
  overlay.poll_game_window();
  EXPECT_EQ(pinned->pos(), QPoint(300, 250));
  EXPECT_EQ(loose->pos(), QPoint(0, 0));
  EXPECT_EQ(inside->pos(), QPoint(400, 300));
  // Moved for display only: the player's place is kept, and it is what a save stores.
  EXPECT_EQ(pinned->layout_position(), QPoint(0, 0));
  QSettings s(kOrg, kTrackerApp);
  EXPECT_FALSE(s.contains("overlay/widgets/probe_1/x"));
  EXPECT_FALSE(s.contains("overlay/widgets/probe_2/x"));
  EXPECT_FALSE(s.contains("overlay/widgets/probe_3/x"));
  pinned->save_position();
  // The widget is displayed at x = 300 at this moment, but the save writes 0, the layout position.
  // Storing the displayed position would lose the player's layout as soon as the game window
  // moved.
  EXPECT_EQ(QSettings(kOrg, kTrackerApp).value("overlay/widgets/probe_1/x").toInt(), 0);

  // Behind another window the widget is held on its screen, not in the game window.
  desk->foreground = 0;
  overlay.poll_game_window();
  pinned->move(-50, -50);
  overlay.ensure_widget_within_game_rect(pinned);
  // With the game no longer in front, the limit is the screen, so (-50, -50) becomes (0, 0). Had
  // the game still been the limit, the result would be (300, 250).
  EXPECT_EQ(pinned->pos(), QPoint(0, 0));
}

// ---- visibility ------------------------------------------------------------------------------

struct Clock {
  // Time in seconds that moves only when a test adds to it, so timeouts can be checked at their
  // exact limit without waiting.
  double now = 1000.0;
};

// The overlay window shown, with a main window that has the OVERLAY button.
struct VisibilityRig {
  // The overlay receives only the main window, never the button, so the button has to be a child
  // of main with its object name set. Members are destroyed in reverse order, which keeps main and
  // its button alive until the overlay is gone.
  VisibilityRig() : overlay(&main) {
    button = new QPushButton("OVERLAY", &main);
    button->setObjectName("OverlayToggleButton");
    button->setCheckable(true);
    vis = overlay.visibility_manager;
    // The clock function holds a pointer to this rig, so a rig must stay where it was built and
    // must not be copied or moved.
    vis->set_clock([this] { return clock.now; });
    overlay.show();
    overlay.setWindowOpacity(1.0);
  }
  // Writes the monitor manager's state directly, with no detection and no change signals. The new
  // state takes effect only when the test next calls into the visibility manager.
  void game(bool foreground, bool minimised, std::optional<QRect> rect = QRect(0, 0, 800, 600)) {
    overlay.monitor_manager->game_is_foreground = foreground;
    overlay.monitor_manager->game_is_minimized = minimised;
    overlay.monitor_manager->game_window_rect = rect;
  }
  // Both conditions are needed: switching the overlay off unshows the window, while automatic
  // hiding leaves it shown with an opacity of 0.
  bool seen() const { return overlay.isVisible() && overlay.windowOpacity() > 0; }
  QWidget main;
  QPushButton* button;
  OverlayManager overlay;
  OverlayVisibilityManager* vis;
  Clock clock;
};

TEST_F(OverlayDecisions, FrameRuleDecidesWhenTheOverlayIsSeen) {
  struct Case {
    const char* name;
    bool auto_hide, wish, edit;
    QVariantMap frame;
    bool foreground, minimised, seen_before;
    bool seen_after, wish_after;
  };
  const QVariantMap driving{{"sdk_active", true}, {"speed_kmh", 30.0}};
  const QVariantMap paused_still{{"sdk_active", true}, {"speed_kmh", 0.0}, {"game_paused", true}};
  const QVariantMap paused_moving{{"sdk_active", true}, {"speed_kmh", 30.0}, {"game_paused", true}};
  const QVariantMap paused_key_wins{{"sdk_active", true}, {"paused", false}, {"game_paused", true}};
  const QVariantMap no_data{{"other", 1}};
  const QVariantMap minutes_only{{"game_minutes", 600}};
  // The wish is an output too: with auto-hide on, an active game reveals an overlay the user had
  // hidden and turns the wish to true, while hiding leaves the wish as it was. With auto-hide off,
  // a frame can only reveal what is wished for and never hides. In paused_moving the speed of 30
  // outweighs the pause flag.
  const std::vector<Case> cases = {
      {"auto-hide, paused and still: transparent", true, true, false, paused_still, true, false, true, false, true},
      {"auto-hide, moving counts as not paused", true, false, false, paused_moving, true, false, false, true, true},
      {"auto-hide, the paused key wins when present", true, false, false, paused_key_wins, true, false, false, true,
       true},
      {"auto-hide, another window in front", true, true, false, driving, false, false, true, false, true},
      {"auto-hide, game minimised", true, true, false, driving, true, true, true, false, true},
      {"auto-hide, active game overrides a hide wish", true, false, false, driving, true, false, false, true, true},
      {"auto-hide, game minutes alone are data", true, false, false, minutes_only, true, false, false, true, true},
      {"auto-hide, nothing of a game", true, true, false, no_data, true, false, true, false, true},
      {"auto-hide, edit mode keeps it seen", true, true, true, no_data, true, false, true, true, true},
      {"auto-hide off, wish false: never revealed", false, false, false, driving, true, false, false, false, false},
      {"auto-hide off, wish true: repaired while active", false, true, false, driving, true, false, false, true, true},
      {"auto-hide off, wish true: repaired while inactive", false, true, false, no_data, false, false, false, true,
       true},
      {"auto-hide off, wish true: inactive does not hide", false, true, false, no_data, false, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VisibilityRig rig;
    rig.vis->set_user_visibility_preference(c.wish);
    rig.vis->set_auto_hide_enabled(c.auto_hide);
    const bool shown_before = rig.overlay.isVisible();  // switched off means hidden
    EXPECT_EQ(shown_before, c.wish);
    // The opacity is set after both switches, because they may reveal or hide the overlay
    // themselves. From here on the single frame below decides the outcome.
    rig.overlay.setWindowOpacity(c.seen_before ? 1.0 : 0.0);
    rig.game(c.foreground, c.minimised);
    rig.vis->update_visibility_from_telemetry(c.frame, c.edit);
    EXPECT_EQ(rig.seen(), c.seen_after);
    EXPECT_EQ(rig.vis->get_user_preference(), c.wish_after);
    if (shown_before) {
      EXPECT_TRUE(rig.overlay.isVisible());  // frames never unshow it, only make it transparent
    }
  }
}

TEST_F(OverlayDecisions, FrameRuleKeepsTheButtonOnTheWishAndIgnoresNonDictionaries) {
  VisibilityRig rig;
  rig.vis->set_auto_hide_enabled(true);
  rig.vis->set_user_visibility_preference(false);  // the user hides it while the game runs
  EXPECT_FALSE(rig.button->isChecked());
  EXPECT_EQ(rig.button->toolTip(), "Show Overlay");
  rig.game(true, false);
  // The spy counts toggled signals. The button has to be checked again silently, since a signal
  // would look like a click by the user and could run the toggle action a second time.
  QSignalSpy clicks(rig.button, &QPushButton::toggled);
  LogCapture log;
  rig.vis->update_visibility_from_telemetry(QVariantMap{{"sdk_active", true}});
  EXPECT_TRUE(rig.seen());
  EXPECT_TRUE(rig.button->isChecked());  // checked again, without the button's signal
  EXPECT_EQ(rig.button->toolTip(), "Hide Overlay");
  EXPECT_EQ(clicks.count(), 0);
  EXPECT_TRUE(log.contains("🟢 AUTO-SHOWING overlay (game started)"));
  // Auto-hiding leaves the button showing the wish.
  rig.game(false, false);
  rig.vis->update_visibility_from_telemetry(QVariantMap{{"sdk_active", true}});
  EXPECT_FALSE(rig.seen());
  EXPECT_TRUE(rig.button->isChecked());
  // Two changes are logged for the two frames: the game became active, then inactive when it lost
  // the foreground.
  EXPECT_EQ(log.count("Game state change: "), 2);

  const std::optional<double> before = rig.vis->last_telemetry_time();
  rig.clock.now += 10;
  rig.vis->update_visibility_from_telemetry(QVariant(QStringList{"not", "a", "map"}));
  // A payload that is not a map must not count as a sign of life. The clock moved on by 10 s, so
  // an unchanged time shows that the frame was not recorded.
  EXPECT_EQ(rig.vis->last_telemetry_time(), before);

  // Switching auto-hide off with the wish true reveals at once.
  rig.vis->set_auto_hide_enabled(false);
  EXPECT_TRUE(rig.seen());
  EXPECT_TRUE(QSettings(kOrg, kTrackerApp).value("overlay/auto_hide_enabled").toBool() == false);
}

TEST_F(OverlayDecisions, WatchdogHidesWhenTelemetryStopsOrNoGameRuns) {
  {  // frames stop: transparent after more than 3 s, whatever auto-hide says
    VisibilityRig rig;
    rig.vis->set_user_visibility_preference(true);
    rig.game(true, false);
    rig.vis->update_visibility_from_telemetry(QVariantMap{{"sdk_active", true}, {"speed_kmh", 20.0}});
    // Exactly 3.0 s is still within the limit; the further half second makes it 3.5 s and hides
    // the overlay. Both steps are exact in binary, so the comparison at the limit does not depend
    // on rounding.
    rig.clock.now += 3.0;
    rig.vis->_check_telemetry_timeout();
    EXPECT_TRUE(rig.seen());
    LogCapture log;
    rig.clock.now += 0.5;
    rig.vis->_check_telemetry_timeout();
    EXPECT_FALSE(rig.seen());
    EXPECT_TRUE(log.contains("🔴 Telemetry timeout (3.5s) - hiding overlay (game closed)"));
    // The timeout also forgets the last frame time. Without that, each later check would find the
    // same old time and report the timeout again.
    EXPECT_FALSE(rig.vis->last_telemetry_time());
    rig.vis->_check_telemetry_timeout();  // with auto-hide off, no frame: nothing more
    EXPECT_EQ(log.count("[OverlayVisibilityManager]"), 1);
    // The next frame repairs it (wish true).
    rig.vis->update_visibility_from_telemetry(QVariantMap{{"sdk_active", true}});
    EXPECT_TRUE(rig.seen());
  }
  {  // in edit mode the watchdog does nothing
    VisibilityRig rig;
    rig.vis->set_user_visibility_preference(true);
    rig.vis->update_visibility_from_telemetry(QVariantMap{{"sdk_active", true}});
    rig.overlay.set_edit_mode(true);
    rig.clock.now += 60;
    rig.vis->_check_telemetry_timeout();
    EXPECT_TRUE(rig.seen());
    rig.overlay.set_edit_mode(false);
  }
  struct NoFrame {
    const char* name;
    bool auto_hide;
    std::optional<QRect> rect;
    bool minimised;
    bool seen_after;
  };
  // These rows run without any frame having arrived, so the decision rests on the window state
  // alone. A left edge of -30000 already counts as off screen and -29999 does not. The game is
  // never in front here, yet the running one stays seen: focus plays no part in this check.
  for (const NoFrame& c : std::vector<NoFrame>{
           {"no game window", true, std::nullopt, false, false},
           {"minimised far off screen", true, QRect(-32000, -32000, 160, 28), false, false},
           {"phantom limit itself", true, QRect(-30000, 0, 160, 28), false, false},
           {"minimised flag", true, QRect(0, 0, 800, 600), true, false},
           {"running game", true, QRect(-29999, 0, 800, 600), false, true},
           {"auto-hide off keeps it seen", false, std::nullopt, false, true},
       }) {
    SCOPED_TRACE(c.name);
    VisibilityRig rig;
    rig.vis->set_user_visibility_preference(true);
    rig.vis->set_auto_hide_enabled(c.auto_hide);
    rig.game(false, c.minimised, c.rect);
    rig.vis->_check_telemetry_timeout();
    EXPECT_EQ(rig.seen(), c.seen_after);
  }
}

TEST_F(OverlayDecisions, WishWithoutAButtonAndBeforeTheFirstShow) {
  OverlayManager overlay;  // no main window: every sync is a silent no-op
  overlay.set_user_visibility_preference(false);
  EXPECT_FALSE(overlay.isVisible());  // a window never shown stays unshown
  overlay.visibility_manager->sync_toggle_button_with_visibility(true);
  overlay.set_user_visibility_preference(true);
  EXPECT_TRUE(overlay.isVisible());
  // The overlay reappears with the opacity kept by the animation manager, not with a fixed full
  // opacity.
  EXPECT_DOUBLE_EQ(overlay.windowOpacity(), overlay.animation_manager->get_opacity());
  overlay.close();
}

// ---- edit mode -------------------------------------------------------------------------------

TEST_F(OverlayDecisions, EditModeSwitchesOnceAndStoresGeometryOnlyWhenLeaving) {
  ScopedFakeDesktop desk;
  OverlayManager overlay;
  BaseOverlayWidget* w = overlay.widgets_manager->add_widget("probe", "probe_1");
  w->setGeometry(50, 60, 120, 80);
  // Placing the widget may already have stored something, so the store is emptied to make the edit
  // mode switches the only possible source of the keys checked below.
  overlay_testing::clear_stores();

  overlay.edit_manager->set_edit_mode(false);  // leaving when not in edit mode saves nothing
  EXPECT_FALSE(QSettings(kOrg, kTrackerApp).contains("overlay/widgets/probe_1/x"));
  EXPECT_FALSE(overlay.isVisible());

  overlay.edit_manager->set_edit_mode(true);
  overlay.edit_manager->set_edit_mode(true);
  // The second request for the same mode must do nothing. Otherwise the window would be raised and
  // take the foreground again, and both counters would read 2.
  EXPECT_EQ(desk->topmost_calls, 1);
  EXPECT_EQ(desk->foreground_calls, 1);
  EXPECT_TRUE(overlay.isVisible());  // entering while hidden shows the window
  EXPECT_FALSE(overlay.is_input_transparent());
  EXPECT_FALSE(overlay.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(w->edit_mode);
  // Custom cursor preference off: tracking runs, the painted cursor stays hidden.
  EXPECT_TRUE(overlay.custom_cursor->is_tracking());
  EXPECT_FALSE(overlay.custom_cursor->isVisible());

  // A guideline is left showing on purpose: leaving edit mode must both hide the layer and empty
  // its lines, or the old line would return the next time the layer is shown.
  overlay.edit_manager->update_guidelines({100}, {});
  EXPECT_TRUE(overlay.edit_overlay->isVisible());
  overlay.edit_manager->set_edit_mode(false);
  EXPECT_FALSE(overlay.edit_overlay->isVisible());
  EXPECT_TRUE(overlay.edit_overlay->horizontal_lines().isEmpty());
  EXPECT_FALSE(overlay.custom_cursor->is_tracking());
  EXPECT_TRUE(overlay.is_input_transparent());
  EXPECT_TRUE(overlay.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(QSettings(kOrg, kTrackerApp).value("overlay/widgets/probe_1/x").toInt(), 50);
  EXPECT_FALSE(w->edit_mode);
  overlay.close();
}

TEST_F(OverlayDecisions, EditModeGoesOnWhenTheNativeCallsFail) {
  ScopedFakeDesktop desk;
  desk->native_calls_fail = true;
  OverlayManager overlay;
  BaseOverlayWidget* w = overlay.widgets_manager->add_widget("probe", "probe_1");
  overlay.set_edit_mode(true);
  EXPECT_TRUE(overlay.edit_mode());
  EXPECT_TRUE(w->edit_mode);
  set_overlay_desktop(nullptr);  // and with no window system at all
  // Edit mode has to be left first, because entering it while it is on does nothing and the
  // foreground attempt, with its log line, would not take place.
  overlay.set_edit_mode(false);
  LogCapture log;
  overlay.set_edit_mode(true);
  EXPECT_TRUE(log.contains("[OverlayEdit] Failed to force foreground: no window system"));
  EXPECT_TRUE(w->edit_mode);
  overlay.close();
}

TEST_F(OverlayDecisions, GuidelineLayerDrawsOneDashedLineAcrossTheOverlay) {
  QWidget parent;
  parent.resize(200, 100);
  EditModeOverlay layer(&parent);
  parent.show();
  // Asking for no lines at all keeps the layer hidden; it appears only once there is something to
  // draw.
  layer.show_guidelines({}, {});
  EXPECT_FALSE(layer.isVisible());
  layer.show_guidelines({40}, {});
  EXPECT_TRUE(layer.isVisible());
  const QImage img = layer.grab().toImage();
  int lit_on_line = 0, lit_elsewhere = 0;
  for (int x = 0; x < img.width(); ++x) {
    // A pixel counts as lit when it is not fully transparent, so the test holds for whatever
    // colour the line has. Row 40 is the line; rows 10 and 70 are samples above and below it that
    // must stay empty.
    lit_on_line += qAlpha(img.pixel(x, 40)) > 0;
    for (int y : {10, 70}) lit_elsewhere += qAlpha(img.pixel(x, y)) > 0;
  }
  EXPECT_GT(lit_on_line, img.width() / 3);    // dashed, across the whole width
  EXPECT_LT(lit_on_line, img.width());        // with gaps
  EXPECT_EQ(lit_elsewhere, 0);
  layer.clear_guidelines();
  EXPECT_FALSE(layer.isVisible());
}

}  // namespace
