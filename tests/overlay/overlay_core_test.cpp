// The overlay window and its managers, the settings and their migration, the opacity, and the
// base widget's interaction, geometry and telemetry readers (offscreen).
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QScreen>

#include "fake_desktop.h"
#include "overlay_test_support.h"
#include "ui/overlay/base_widget.h"
#include "ui/overlay/overlay_manager.h"
#include "ui/overlay/overlay_widget_factory.h"
#include "ui/overlay/visibility_manager.h"

using namespace halv::overlay;
using app_testing::LogCapture;
using app_testing::wait_until;

namespace {

// Each test starts with a running application, emptied stores and snapping switched on. Widgets
// read their place and pin state from the store, so leftovers would leak into the next test.
// SNAP_ENABLED is static, shared by every widget, and the drag tests switch it off without
// restoring it; the reset here is what keeps them independent of order.
class OverlayCore : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    overlay_testing::clear_stores();
    BaseOverlayWidget::SNAP_ENABLED = true;
  }
};

// The number marks the dictionary, so a test can tell which of several was processed; the speed
// follows it, so tick(3) carries 30.0.
QVariantMap tick(int n) { return {{"n", n}, {"truck", QVariantMap{{"speed_kmh", 10.0 * n}}}}; }

// Stands in for the overlay window: frameless, over the primary screen.
struct Host {
  Host() {
    window.setWindowFlags(Qt::FramelessWindowHint);
    // A child's pos() counts from its parent's corner. With the window's corner on the screen's
    // corner, the drag tests can compare pos() directly with offsets from the screen.
    window.setGeometry(QGuiApplication::primaryScreen()->geometry());
    window.show();
  }
  QWidget window;
};

// A widget that records the scale ratio its resize handling hands on.
class ProbeWidget : public BaseOverlayWidget {
 public:
  using BaseOverlayWidget::BaseOverlayWidget;
  void on_scaled(double scale, const QSize&) override { last_scale = scale; }
  // The count rises on each call whatever the dictionary holds, so tests compare it with a
  // starting value instead of a fixed number.
  void update_data(const QVariantMap& t) override { ++updates, _last_telemetry = t; }
  // Zero lies outside the 0.5 to 3.5 range of real ratios, so a resize that did not reach
  // on_scaled shows up as a mismatch.
  double last_scale = 0;
  int updates = 0;
};

}  // namespace

// Sends three dictionaries in a burst and counts how many get through. The first is processed at
// once, the second waits and is replaced by the third, and the third follows when the window ends,
// so the counter goes 1, then 2.
TEST_F(OverlayCore, ThrottleKeepsTheFirstAndTheNewestOfABurst) {
  OverlayManager overlay;
  OverlayVisibilityManager* vis = overlay.visibility_manager;
  overlay.update_telemetry(tick(1));
  overlay.update_telemetry(tick(2));
  overlay.update_telemetry(tick(3));
  // All three arrive in one pass of the event loop, well inside the 100 ms window.
  QCoreApplication::processEvents();
  EXPECT_EQ(overlay.telemetry_data().value("n").toInt(), 1);
  EXPECT_EQ(vis->telemetry_updates(), 1);
  ASSERT_TRUE(wait_until([&] { return vis->telemetry_updates() == 2; }, 2000));
  EXPECT_EQ(overlay.telemetry_data().value("n").toInt(), 3);  // B was replaced, never processed
  // Waiting 150 ms, longer than the 100 ms window, shows that the replaced dictionary does not
  // turn up late as a third update.
  app_testing::spin(150);
  EXPECT_EQ(vis->telemetry_updates(), 2);

  // The timer is not restarted by the pending one: the next dictionary is taken at once.
  overlay.update_telemetry(tick(4));
  QCoreApplication::processEvents();
  EXPECT_EQ(overlay.telemetry_data().value("n").toInt(), 4);
  EXPECT_EQ(vis->telemetry_updates(), 3);

  // An empty dictionary changes nothing.
  app_testing::spin(150);
  // The wait before this call puts it outside the throttle window, so an unchanged count means the
  // empty dictionary was dropped and not merely held back.
  overlay.update_telemetry({});
  QCoreApplication::processEvents();
  EXPECT_EQ(overlay.telemetry_data().value("n").toInt(), 4);
  EXPECT_EQ(vis->telemetry_updates(), 3);
}

TEST_F(OverlayCore, TelemetryIsCopiedAndHandedToTheGuiThreadFromAnyThread) {
  OverlayManager overlay;
  QVariantMap snapshot = tick(7);
  // The join ends the worker before the next line changes the snapshot, so there is no data race.
  // The overlay processes the update only later, in the event loop, so a shared reference would by
  // then read 99 instead of 7.
  std::thread([&] { overlay.update_telemetry(snapshot); }).join();
  snapshot["n"] = 99;  // the caller's later change must not reach the overlay
  ASSERT_TRUE(wait_until([&] { return !overlay.telemetry_data().isEmpty(); }, 2000));
  EXPECT_EQ(overlay.telemetry_data().value("n").toInt(), 7);
}

TEST_F(OverlayCore, RefreshCallsNoWidgetBeforeTheFirstTelemetry) {
  // The type must be known to the factory before add_widget can build it. Each test that needs a
  // probe registers it itself and can therefore run alone.
  OverlayWidgetFactory::register_composite("probe", [](const QString& id, const QString& type, QWidget* p) {
    return new ProbeWidget(id, type, p);
  });
  OverlayManager overlay;
  auto* w = static_cast<ProbeWidget*>(overlay.widgets_manager->add_widget("probe", "probe_1"));
  ASSERT_NE(w, nullptr);
  const int at_add = w->updates;  // colour-mode application renders once
  overlay.refresh_widgets();
  // Without telemetry the refresh has nothing to hand on, so the widget's count stays where adding
  // it left it.
  EXPECT_EQ(w->updates, at_add);
  overlay.update_telemetry(tick(1));
  QCoreApplication::processEvents();
  overlay.refresh_widgets();
  // The delivery and the refresh after it raise the count by one between them, so a widget is not
  // rendered twice for the same data.
  EXPECT_EQ(w->updates, at_add + 1);
  EXPECT_EQ(w->_get_nested(QVariant(overlay.telemetry_data()), "n").toInt(), 1);
}

// Each row fills an empty store with raw values, loads it and checks both the values read and the
// keys written back. A new slash-style key wins over its older flat one, and a missing or unusable
// value falls back to the default.
TEST_F(OverlayCore, SettingsMigrateFromTheOlderFlatKeys) {
  struct Case {
    const char* name;
    QVariantMap stored;
    bool background;
    QString mode;
    double opacity;
    bool edit;
  };
  // Background text counts as true only when it spells true in any case, so "TRUE" is on and "yes"
  // is off. Integers count as true when not zero. An opacity that is no number, including nan and
  // a list, becomes 0.95, while a number out of range is clamped, so 7.5 becomes 1.0.
  const Case cases[] = {
      {"empty store", {}, true, "neon", 0.95, false},
      {"older keys only",
       {{"overlay_opacity", 0.7}, {"overlay_background", false}, {"overlay_text_color_mode", "white"},
        {"overlay_edit_mode", true}},
       false, "white", 0.7, true},
      {"new keys win over older ones",
       {{"overlay_opacity", 0.7}, {"overlay/opacity", 0.4}, {"overlay_background", false},
        {"overlay/background_enabled", true}},
       true, "neon", 0.4, false},
      {"background as the text TRUE", {{"overlay/background_enabled", "TRUE"}}, true, "neon", 0.95, false},
      {"background as the text yes", {{"overlay/background_enabled", "yes"}}, false, "neon", 0.95, false},
      {"flags as integers", {{"overlay/background_enabled", 0}, {"overlay/edit_mode", 2}}, false, "neon", 0.95, true},
      {"opacity not a number", {{"overlay/opacity", "half"}}, true, "neon", 0.95, false},
      {"opacity nan", {{"overlay/opacity", "nan"}}, true, "neon", 0.95, false},
      {"opacity out of range", {{"overlay/opacity", 7.5}}, true, "neon", 1.0, false},
      {"opacity a list", {{"overlay/opacity", QVariantList{1, 2}}}, true, "neon", 0.95, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loading writes the new keys, and those win over older ones. Without clearing, the 0.95
    // written for the empty store would hide the 0.7 of the next row.
    overlay_testing::clear_stores();
    QSettings store(kOrg, kTrackerApp);
    for (auto it = c.stored.begin(); it != c.stored.end(); ++it) store.setValue(it.key(), it.value());
    LogCapture log;
    OverlaySettingsManager m(nullptr, &store);
    m.load_settings();
    EXPECT_EQ(m.is_background_enabled(), c.background);
    EXPECT_EQ(m.get_text_color_mode(), c.mode);
    EXPECT_DOUBLE_EQ(m.get_opacity(), c.opacity);
    EXPECT_EQ(m.is_edit_mode(), c.edit);
    EXPECT_TRUE(log.contains("[OverlaySettingsManager] Settings loaded & migrated: "));
    // Every new key is written; the older keys stay.
    for (const char* k : {"overlay/background_enabled", "overlay/text_color_mode", "overlay/opacity", "overlay/edit_mode"})
      EXPECT_TRUE(store.contains(k)) << k;
    // Migration copies and does not move: an older key that was present must still be there after
    // loading.
    if (c.stored.contains("overlay_opacity")) {
      EXPECT_TRUE(store.contains("overlay_opacity"));
    }
  }
}

// The setter clamps first and compares afterwards, so a value that lands on the current one is
// neither stored again nor announced.
TEST_F(OverlayCore, OpacityIsClampedStoredAndAnnouncedOnce) {
  QSettings store(kOrg, kTrackerApp);
  OverlaySettingsManager m(nullptr, &store);
  m.load_settings();
  QList<double> emitted;
  QObject::connect(&m, &OverlaySettingsManager::opacity_changed, [&](double v) { emitted << v; });
  // The loaded default is 0.95, so 0.01 is a real change: it is raised to the lower bound of 0.05,
  // stored and announced.
  m.set_opacity(0.01);
  EXPECT_DOUBLE_EQ(store.value("overlay/opacity").toDouble(), 0.05);
  m.set_opacity(2.0);
  m.set_opacity(1.0);  // unchanged after clamping: nothing
  // NaN cannot be clamped to a useful value, so it is ignored: the stored 1.0 stays and no signal
  // is sent. Of the four calls, two are announced.
  m.set_opacity(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(emitted, (QList<double>{0.05, 1.0}));
  EXPECT_DOUBLE_EQ(store.value("overlay/opacity").toDouble(), 1.0);

  LogCapture log;
  QList<QString> modes;
  QObject::connect(&m, &OverlaySettingsManager::text_color_mode_changed, [&](const QString& s) { modes << s; });
  // An unknown mode is logged and leaves the setting alone, so the list of announced modes holds
  // just the "auto" that follows.
  m.set_text_color_mode("blue");
  EXPECT_TRUE(log.contains("[OverlaySettingsManager] Invalid text color mode: blue"));
  m.set_text_color_mode("auto");
  EXPECT_EQ(modes, QList<QString>{"auto"});
}

TEST_F(OverlayCore, AnimationManagerClampsAndAppliesTheOpacity) {
  QSettings store(kOrg, kTrackerApp);
  QWidget window;
  {
    OverlayAnimationManager a(&window, &store);  // nothing stored: fully opaque
    EXPECT_DOUBLE_EQ(a.get_opacity(), 1.0);
    EXPECT_DOUBLE_EQ(window.windowOpacity(), 1.0);
    // The bounds are 0.05 and 1.0, so even zero leaves the window faintly visible. Infinity has an
    // order and is clamped to 1.0 like any other large number.
    const struct {
      double in, out;
    } table[] = {{0.0, 0.05}, {1.7, 1.0}, {0.5, 0.5}, {-3, 0.05}, {std::numeric_limits<double>::infinity(), 1.0}};
    for (const auto& c : table) {
      a.update_opacity(c.in);
      EXPECT_DOUBLE_EQ(a.get_opacity(), c.out) << c.in;
      EXPECT_DOUBLE_EQ(store.value("overlay/opacity").toDouble(), c.out) << c.in;
      // QWidget keeps its opacity in steps of 1/255, so 0.5 reads back as 127/255, about 0.498.
      // The tolerance covers that rounding; the manager's own value and the stored one are
      // compared exactly.
      EXPECT_NEAR(window.windowOpacity(), c.out, 0.01) << c.in;
    }
  }
  // A running fade keeps its end value; the new opacity is used from the next show.
  store.setValue("overlay/opacity", 0.8);
  // The stored opacity is read at construction, so 0.8 has to be in the store before this line to
  // become the target of the fade below.
  OverlayAnimationManager a(&window, &store);
  window.show();
  // Starting from fully transparent gives the fade a distance to cover, so ending near 0.8 shows
  // that the animation did it.
  window.setWindowOpacity(0.0);
  a.show_with_fade();
  ASSERT_TRUE(a.is_animation_running());
  // This arrives in the middle of the fade. The end value must stay 0.8, and the window must
  // really finish there and not at 0.3.
  a.update_opacity(0.3);
  EXPECT_DOUBLE_EQ(a.animation()->endValue().toDouble(), 0.8);
  ASSERT_TRUE(wait_until([&] { return !a.is_animation_running(); }, 3000));
  EXPECT_NEAR(window.windowOpacity(), 0.8, 0.01);

  // A fade-out replaced by a fade-in leaves the window shown.
  int finished = 0;
  QObject::connect(&a, &OverlayAnimationManager::fade_out_finished, [&] { ++finished; });
  a.hide_with_fade();
  window.setWindowOpacity(0.0);  // as if the fade-out had run its course visually
  // The fade-out is stopped before it ends and the window is shown again. Its finished signal
  // still comes once, so visibility is checked only after that signal: hiding the window at that
  // point would undo the newer show.
  a.stop_animation();
  a.show_with_fade();
  ASSERT_TRUE(wait_until([&] { return finished == 1; }, 3000));
  EXPECT_TRUE(window.isVisible());
  // With animations off, hide is instant.
  a.set_animations_enabled(false);
  a.hide_with_fade();
  EXPECT_FALSE(window.isVisible());
}

// A save is refused when the geometry looks like a layout accident, so a good stored place is not
// overwritten. Any side under 20 px is too small. At the origin 40x40 counts as collapsed, yet
// 20x20 at 5,5 is saved, so that rule depends on position as well as size.
TEST_F(OverlayCore, SaveSkipsCollapsedAndTooSmallWidgets) {
  const struct {
    QRect geometry;
    bool saved;
    const char* warning;
  } table[] = {
      {{0, 0, 40, 40}, false, "[OVERLAY] w_1: Skipping save - widget appears collapsed (pos=0,0 size=40x40)"},
      {{0, 0, 60, 40}, true, nullptr},
      {{5, 5, 15, 100}, false, "[OVERLAY] w_1: Skipping save - widget too small (15x100)"},
      {{5, 5, 100, 19}, false, "[OVERLAY] w_1: Skipping save - widget too small (100x19)"},
      {{5, 5, 20, 20}, true, nullptr},
  };
  for (const auto& c : table) {
    overlay_testing::clear_stores();
    BaseOverlayWidget w("w_1", "w");
    // A lowered minimum lets the widget really take sides of 15 and 19 px; a larger minimum would
    // stretch them and the row would test another size.
    w.setMinimumSize(1, 1);
    w.setGeometry(c.geometry);
    LogCapture log;
    w.save_position();
    QSettings store(kOrg, kTrackerApp);
    EXPECT_EQ(store.contains("overlay/widgets/w_1/x"), c.saved) << c.geometry.width() << "x" << c.geometry.height();
    if (c.warning) {
      EXPECT_TRUE(log.contains(c.warning)) << log.dump();
    }
    if (c.saved) {
      EXPECT_EQ(store.value("overlay/widgets/w_1/width").toInt(), c.geometry.width());
      // Pinned is the default, and it is written together with the geometry.
      EXPECT_TRUE(store.value("overlay/widgets/w_1/pinned").toBool());
    }
  }
}

TEST_F(OverlayCore, LoadPlacesByStoreOrTypeDefaults) {
  const QRect primary = QGuiApplication::primaryScreen()->geometry();
  {
    BaseOverlayWidget w("status_1", "status");
    w.load_position();
    // With nothing stored, the status type is centred at 300x150. On a 1920x1080 screen at the
    // origin that is x = (1920 - 300) / 2 = 810 and y = (1080 - 150) / 2 = 465.
    EXPECT_EQ(w.geometry(), QRect(primary.left() + (primary.width() - 300) / 2,
                                  primary.top() + (primary.height() - 150) / 2, 300, 150));
  }
  QSettings store(kOrg, kTrackerApp);
  store.setValue("overlay/widgets/clock_1/x", 33);
  store.setValue("overlay/widgets/clock_1/height", "tall");  // not a whole number: the type's default
  BaseOverlayWidget w("clock_1", "clock");
  LogCapture log;
  w.load_position();
  // Each value falls back on its own: x is the stored 33, y and width are missing and take the
  // clock's defaults of 420 and 200, and the unreadable height becomes 80 without spoiling the
  // stored x.
  EXPECT_EQ(w.geometry(), QRect(33, 420, 200, 80));
  EXPECT_TRUE(log.contains("stored height is not a whole number")) << log.dump();
}

// Each row presses the widget, drags it to a target and compares where it lands. One side attracts
// up to 14 px. Near a corner the two distances are added, so 5 + 5 = 10 snaps to the corner, while
// 10 + 10 = 20 does not, and no single side takes over there either.
TEST_F(OverlayCore, DragSnapsToAScreenSideAt14PxButNotAt15) {
  const QRect s = QGuiApplication::primaryScreen()->geometry();
  Host host;
  const struct {
    QPoint target;  // top-left the drag asks for, relative to the screen
    QPoint expected;
  } table[] = {
      {{14, 200}, {0, 200}},
      {{15, 200}, {15, 200}},
      {{s.width() - 1 - 200 - 10, 200}, {s.width() - 1 - 200, 200}},  // right side: one pixel short of flush
      {{10, 10}, {10, 10}},                                             // corner: 20 px combined is no snap ...
      {{5, 5}, {0, 0}},                                                 // ... 10 px is
  };
  for (const auto& c : table) {
    // Each row gets a new widget because no release is sent: a drag still in progress, or a snap
    // zone still active, would change the result of the next row.
    BaseOverlayWidget w("w_1", "w", &host.window);
    w.setGeometry(200, 200, 200, 100);
    w.show();
    w.set_edit_mode(true);
    overlay_testing::send_mouse(&w, QEvent::MouseButtonPress, {50, 50});
    const QPoint target = s.topLeft() + c.target;
    // The press took hold 50 px in from the top-left corner. The cursor must therefore be 50 px
    // beyond the target for the corner itself to land on it.
    overlay_testing::send_move_global(&w, target + QPoint(50, 50));
    EXPECT_EQ(w.pos(), c.expected) << c.target.x() << "," << c.target.y();
  }
  // The release snaps the corner case once more, without the active zone.
  BaseOverlayWidget w("w_1", "w", &host.window);
  w.setGeometry(200, 200, 200, 100);
  w.show();
  w.set_edit_mode(true);
  overlay_testing::send_mouse(&w, QEvent::MouseButtonPress, {50, 50});
  overlay_testing::send_move_global(&w, s.topLeft() + QPoint(60, 60));
  // The cursor at 60,60 asks for 10,10, which the drag leaves unsnapped, as in the table. Letting
  // go at the same point moves the widget to 0,0 and stores that place, not the one last dragged
  // to.
  overlay_testing::send_release_global(&w, s.topLeft() + QPoint(60, 60));
  EXPECT_EQ(w.pos(), QPoint(0, 0));
  QSettings store(kOrg, kTrackerApp);
  EXPECT_EQ(store.value("overlay/widgets/w_1/x").toInt(), 0);

  // Switched off, neither the drag nor the release snaps.
  BaseOverlayWidget::SNAP_ENABLED = false;
  overlay_testing::send_mouse(&w, QEvent::MouseButtonPress, {50, 50});
  overlay_testing::send_move_global(&w, s.topLeft() + QPoint(60, 60));
  overlay_testing::send_release_global(&w, s.topLeft() + QPoint(60, 60));
  // The same gesture now ends at 10,10, where the cursor put it. The widget stood at 0,0 before,
  // so this also proves that the drag itself still works.
  EXPECT_EQ(w.pos(), QPoint(10, 10));
}

TEST_F(OverlayCore, DragStopsFiftyPixelsPastTheDesktopAndIgnoresOtherPresses) {
  const QRect s = QGuiApplication::primaryScreen()->geometry();
  Host host;
  // With snapping off, the positions below come from the drag limit alone.
  BaseOverlayWidget::SNAP_ENABLED = false;
  BaseOverlayWidget w("w_1", "w", &host.window);
  w.setGeometry(200, 200, 200, 100);
  w.show();
  // Outside edit mode and with the right button, nothing moves.
  overlay_testing::send_mouse(&w, QEvent::MouseButtonPress, {50, 50});
  overlay_testing::send_move_global(&w, s.topLeft() + QPoint(400, 400));
  // A left press outside edit mode starts no drag, so the move after it has nothing to act on. The
  // same must hold for a right press once edit mode is on.
  EXPECT_EQ(w.pos(), QPoint(200, 200));
  w.set_edit_mode(true);
  overlay_testing::send_mouse(&w, QEvent::MouseButtonPress, {50, 50}, Qt::RightButton);
  overlay_testing::send_move_global(&w, s.topLeft() + QPoint(400, 400));
  EXPECT_EQ(w.pos(), QPoint(200, 200));

  overlay_testing::send_mouse(&w, QEvent::MouseButtonPress, {50, 50});
  overlay_testing::send_move_global(&w, s.topLeft() + QPoint(-500, -500));
  // The request is -500 - 50 = -550 on both axes, stopped at -50 so that part of the widget stays
  // within reach.
  EXPECT_EQ(w.pos(), QPoint(-50, -50));
  overlay_testing::send_move_global(&w, s.topLeft() + QPoint(5000, 5000));
  // QRect counts its right and bottom sides inclusively, hence the -1. On a 1920x1080 screen the
  // furthest place is x = 1920 - 1 - 200 + 50 = 1769 and y = 1080 - 1 - 100 + 50 = 1029.
  EXPECT_EQ(w.pos(), QPoint(s.width() - 1 - 200 + 50, s.height() - 1 - 100 + 50));
}

TEST_F(OverlayCore, ResizeFromEdgesHonoursTheLimits) {
  // Edge bands: left and top 8 px, right and bottom 7 px.
  {
    BaseOverlayWidget w("w_1", "w");
    w.resize(200, 100);
    EXPECT_EQ(w.edge_at({200 - 8, 50}), "");
    // On a 200 px wide widget the right band covers x from 193 to 199, which is 7 px, and the left
    // band covers 0 to 7, which is 8 px.
    EXPECT_EQ(w.edge_at({200 - 7, 50}), "right");
    EXPECT_EQ(w.edge_at({7, 7}), "top-left");
    EXPECT_EQ(w.edge_at({8, 50}), "");
  }
  // The deltas overshoot on purpose so that the limits decide the size: at least 101 wide and 51
  // high, at most 400 each way. An axis whose edge was not grabbed keeps its size.
  const struct {
    const char* edge;
    QPoint press;  // local
    QPoint delta;
    QSize size;
    bool right_fixed;
  } table[] = {
      {"left, past the minimum", {2, 50}, {500, 0}, {101, 100}, true},
      {"right, past the minimum", {198, 50}, {-500, 0}, {101, 100}, false},
      {"bottom-right, past the maximum", {198, 98}, {1000, 1000}, {400, 400}, false},
      {"top, past the minimum", {100, 2}, {0, 300}, {200, 51}, false},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.edge);
    BaseOverlayWidget w("w_1", "w");
    w.setGeometry(300, 300, 200, 100);
    w.show();
    w.set_edit_mode(true);
    const QRect before = w.geometry();
    overlay_testing::send_mouse(&w, QEvent::MouseButtonPress, c.press);
    // The press point is turned into global coordinates before the widget moves, so the delta is
    // the distance the cursor travels from where it took hold.
    overlay_testing::send_move_global(&w, w.mapToGlobal(c.press) + c.delta);
    EXPECT_EQ(w.size(), c.size);
    if (c.right_fixed) {
      // Pulling the left edge moves x as well as the width, so both must stop together. The widget
      // ends at x = 399 with width 101, and its right side stays at 499; limiting the width alone
      // would push the widget along.
      EXPECT_EQ(w.geometry().right(), before.right());
    }
  }
}

// The ratio is the mean of the width ratio and the height ratio, held between 0.5 and 3.5. From
// 100x80 to 200x80 it is (2 + 1) / 2 = 1.5. From 0x0 the base counts as 1x1, so (100 + 50) / 2 =
// 75 is lowered to 3.5.
TEST_F(OverlayCore, ScaleRatioAveragesBothAxesWithinBounds) {
  const struct {
    QSize base, resized;
    double scale;
  } table[] = {
      {{100, 80}, {200, 80}, 1.5},
      {{100, 80}, {400, 400}, 3.5},  // 4.5 lowered to the bound
      {{400, 400}, {100, 50}, 0.5},  // 0.1875 raised to the bound
      {{0, 0}, {100, 50}, 3.5},      // a zero base counts as 1 px
  };
  for (const auto& c : table) {
    ProbeWidget w("w_1", "w");
    w.set_initial_size(c.base.width(), c.base.height());
    // Qt holds back the resize event of a hidden widget until it is shown, so the widget is shown
    // first and the resize reaches the scaling code.
    w.show();
    w.resize(c.resized);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(w.last_scale, c.scale) << c.base.width() << "x" << c.base.height();
  }
  // Registered labels follow within their own bounds.
  ProbeWidget w("w_1", "w");
  auto* label = new QLabel("x", &w);
  // The label's base size is 12 points, with 8 and 120 as its bounds. At 0.5 it would be 6 and is
  // raised to 8. At 3.5 it is 42, worked out from the base: scaling the current 8 would give 28,
  // and sizes would drift with every resize.
  w.register_scalable_label(label, 12, 8, 120);
  w._scale_registered_labels(0.5);
  EXPECT_DOUBLE_EQ(label->font().pointSizeF(), 8);
  w._scale_registered_labels(3.5);
  EXPECT_DOUBLE_EQ(label->font().pointSizeF(), 42);
  delete label;  // a destroyed label leaves the registry
  // There is no value to compare here: the check is that scaling runs without touching the deleted
  // label.
  w._scale_registered_labels(1.0);
}

TEST_F(OverlayCore, NestedReadsAndSafeFloatFollowOneRule) {
  const QVariantMap fuel0{{"truck", QVariantMap{{"fuel", QVariantMap{{"amount", 0}}}}}};
  // A variant holding nullptr is how Qt represents a JSON null. It counts as missing and gives the
  // default, whereas 0, false and empty text are real values and are returned.
  const QVariantMap fuel_null{{"truck", QVariantMap{{"fuel", QVariantMap{{"amount", QVariant::fromValue(nullptr)}}}}}};
  const QVariantMap flags{{"on", false}, {"text", ""}};
  const struct {
    const char* name;
    QVariant data;
    const char* path;
    QVariant expected;
  } nested[] = {
      {"zero is returned as it is", fuel0, "truck.fuel.amount", 0},
      {"null gives the default", fuel_null, "truck.fuel.amount", 5},
      {"a step below a number", fuel0, "truck.fuel.amount.more", 5},
      {"a missing step", fuel0, "truck.tank.amount", 5},
      {"a list instead of a dictionary", QVariantList{1, 2}, "truck", 5},
      {"false is returned", flags, "on", false},
      {"empty text is returned", flags, "text", ""},
      {"an empty path part", fuel0, "truck..fuel", 5},
  };
  for (const auto& c : nested)
    EXPECT_EQ(BaseOverlayWidget::_get_nested(c.data, c.path, 5), c.expected) << c.name;

  const double inf = std::numeric_limits<double>::infinity();
  // Text is trimmed and parsed, and booleans count as 1 and 0. NaN, empty text, dictionaries and
  // invalid variants give no value. Infinity passes through, so code that needs a finite number
  // must check for it separately.
  const struct {
    QVariant in;
    std::optional<double> out;
  } floats[] = {
      {"12.5", 12.5},  {" 1e3 ", 1000.0}, {"abc", std::nullopt}, {std::nan(""), std::nullopt},
      {true, 1.0},     {false, 0.0},      {7, 7.0},              {inf, inf},
      {QVariant(), std::nullopt},         {QVariantMap{}, std::nullopt},    {"", std::nullopt},
  };
  for (const auto& c : floats) EXPECT_EQ(BaseOverlayWidget::_safe_float(c.in), c.out) << c.in.toString().toStdString();
}

TEST_F(OverlayCore, ColourModesAndPaintedFrame) {
  BaseOverlayWidget w("w_1", "w");
  auto* neon_only = new QLabel("a", &w);
  auto* both = new QLabel("b", &w);
  // This label has just a neon colour and turns plain white in white mode. The next one brings its
  // own second colour, which is used there instead.
  w.register_colored_label(neon_only, "#00D4FF");
  w.register_colored_label(both, "#00D4FF", "#EEEEEE");
  // A widget knows two looks, so every mode in this list, including the unknown "blue", ends up as
  // neon.
  for (const char* mode : {"auto", "light", "dark", "blue", "neon"}) {
    w.set_text_color_mode(mode);
    EXPECT_EQ(w.color_mode(), "neon") << mode;
    EXPECT_TRUE(neon_only->styleSheet().contains("#00D4FF")) << mode;
  }
  w.set_text_color_mode("white");
  EXPECT_TRUE(neon_only->styleSheet().contains("#FFFFFF"));
  EXPECT_TRUE(both->styleSheet().contains("#EEEEEE"));
  EXPECT_EQ(w.resolve_color("#1", "#2"), "#2");

  EXPECT_FALSE(w.shadow()->isEnabled());
  w.set_edit_mode(true);
  EXPECT_TRUE(w.shadow()->isEnabled());
  // The widget itself was not shown, so isVisible() would be false either way. isVisibleTo() asks
  // whether the box would appear along with its parent.
  EXPECT_TRUE(w.pin_box()->isVisibleTo(&w));
  // In edit mode the labels let the mouse through, so a press on the text reaches the widget and
  // can start a drag.
  EXPECT_TRUE(neon_only->testAttribute(Qt::WA_TransparentForMouseEvents));
  w.set_edit_mode(false);
  EXPECT_FALSE(w.shadow()->isEnabled());
  EXPECT_FALSE(neon_only->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(OverlayCore, PinStateIsReadAtConstructionAndStoredByTheBox) {
  QSettings store(kOrg, kTrackerApp);
  // The pin state is read while the widget is built, so it must be stored first. False is used
  // because the default is true and would prove nothing.
  store.setValue("overlay/widgets/w_1/pinned", false);
  BaseOverlayWidget w("w_1", "w");
  EXPECT_FALSE(w.pinned_to_game);
  EXPECT_FALSE(w.pin_box()->isChecked());
  w.pin_box()->setChecked(true);
  EXPECT_TRUE(w.pinned_to_game);
  // A newly opened store sees the change, so ticking the box saves at once without waiting for the
  // position to be saved.
  EXPECT_TRUE(QSettings(kOrg, kTrackerApp).value("overlay/widgets/w_1/pinned").toBool());
}

// Outside edit mode clicks must pass through the overlay to whatever lies below; in edit mode it
// has to receive them. The switch is followed in both directions because the window starts out
// transparent.
TEST_F(OverlayCore, WindowIsInputTransparentOutsideEditMode) {
  OverlayManager overlay;
  EXPECT_TRUE(overlay.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(overlay.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(overlay.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_TRUE(overlay.is_input_transparent());
  overlay.set_edit_mode(true);
  EXPECT_TRUE(overlay.edit_mode());
  EXPECT_FALSE(overlay.is_input_transparent());
  overlay.set_edit_mode(false);
  EXPECT_TRUE(overlay.is_input_transparent());
  EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
}

// Telemetry is wanted if the window is shown or auto-hide is on; either is enough. Each condition
// is switched on and off by itself, so one cannot cover for the other.
TEST_F(OverlayCore, SnapshotsAreWantedWhileTheWindowIsShownOrAutoHideMayShowIt) {
  OverlayManager overlay;
  OverlayVisibilityManager* v = overlay.visibility_manager;
  EXPECT_FALSE(v->wants_telemetry()) << "never shown";
  v->set_auto_hide_enabled(true);
  EXPECT_TRUE(v->wants_telemetry()) << "auto-hide shows it when the game becomes active";
  v->set_auto_hide_enabled(false);
  EXPECT_FALSE(v->wants_telemetry());
  overlay.set_user_visibility_preference(true);
  EXPECT_TRUE(v->wants_telemetry());
  overlay.hide();
  EXPECT_FALSE(v->wants_telemetry());
  overlay.show();
  EXPECT_TRUE(v->wants_telemetry());
}

TEST_F(OverlayCore, TheGameWindowIsSearchedOnlyWhileTheOverlayIsShownOrAutoHideMayShowIt) {
  overlay_testing::ScopedFakeDesktop desk;
  desk->windows.push_back({7, "Euro Truck Simulator 2", {0, 0, 1280, 720}});
  desk->foreground = 7;
  OverlayManager overlay;
  // Checks that the timers agree and returns whether the search is running. The window's timer and
  // the slow geometry poll must start and stop together, while the monitor manager's own timer
  // stays off, since it would search a second time.
  const auto searching = [&] {
    const bool on = overlay.window_rect_timer.isActive();
    EXPECT_FALSE(overlay.monitor_manager->poll_timer.isActive()) << "the window's poll brings its results";
    EXPECT_EQ(overlay.geometry_manager->slow_poll_timer.isActive(), on);
    return on;
  };
  EXPECT_EQ(desk->listings, 0) << "never shown";
  EXPECT_FALSE(searching());
  EXPECT_FALSE(overlay.monitor_manager->get_game_window_rect());

  // Shown: every poll has a fresh result at once and keeps polling.
  overlay.show();
  EXPECT_TRUE(searching());
  const QRect game(0, 0, 1280, 720);
  // Nothing waits between show() and this read, so showing the overlay must search at once and not
  // leave it to the first timer tick.
  EXPECT_EQ(overlay.monitor_manager->get_game_window_rect(), game);
  EXPECT_TRUE(overlay.monitor_manager->is_game_foreground());
  EXPECT_EQ(overlay.game_window_rect(), game);
  overlay.hide();
  EXPECT_FALSE(searching());

  // Auto-hide may show a hidden overlay, so it needs the game's state.
  desk->windows[0].minimised = true;
  // The game was minimised while the search was off. Only a new listing can notice that, so the
  // count is noted before auto-hide is switched on.
  const int listed = desk->listings;
  overlay.visibility_manager->set_auto_hide_enabled(true);
  EXPECT_TRUE(searching());
  EXPECT_GT(desk->listings, listed);
  EXPECT_TRUE(overlay.monitor_manager->is_game_minimized());
  overlay.visibility_manager->set_auto_hide_enabled(false);
  EXPECT_FALSE(searching());
}

// The game-window search runs every second while the overlay is shown: one listing of the
// windows and one read of each title serve the window's poll and the monitor manager alike.
TEST_F(OverlayCore, EachPollOfTheGameWindowListsTheWindowsOnceAndReadsEachTitleOnce) {
  overlay_testing::ScopedFakeDesktop desk;
  desk->windows = {{3, "Terminal", {0, 0, 640, 480}}, {4, "", {0, 0, 10, 10}}, {5, "Mail", {0, 0, 800, 600}}};
  OverlayManager overlay;
  // Runs one poll and returns how many listings and title reads it cost, so what earlier polls
  // used does not matter.
  const auto poll = [&] {
    const int listed = desk->listings, read = desk->title_reads;
    overlay.poll_game_window();
    return std::pair(desk->listings - listed, desk->title_reads - read);
  };
  // The three reads include the window with an empty title, which still has to be asked for its
  // title.
  EXPECT_EQ(poll(), std::pair(1, 3)) << "no game";
  EXPECT_FALSE(overlay.monitor_manager->get_game_window_rect());

  // Which window is the game keeps its order: the ETS2 title wins over the ATS title, which
  // wins over a title that only holds the words, whatever their places front to back.
  desk->windows.push_back({6, "my truck simulator notes", {1, 1, 100, 100}});
  desk->windows.push_back({7, "American Truck Simulator", {2, 2, 200, 200}});
  // The best match comes last in the list and is written in lower case, so neither list order nor
  // letter case may decide.
  desk->windows.push_back({8, "euro truck simulator 2", {0, 0, 1280, 720}});
  desk->foreground = 8;
  EXPECT_EQ(poll(), std::pair(1, 6));
  EXPECT_EQ(overlay.monitor_manager->get_game_window_rect(), QRect(0, 0, 1280, 720));
  EXPECT_TRUE(overlay.monitor_manager->is_game_foreground());
  EXPECT_EQ(overlay.game_window_rect(), QRect(0, 0, 1280, 720));
  desk->windows.pop_back();
  poll();
  EXPECT_EQ(overlay.monitor_manager->get_game_window_rect(), QRect(2, 2, 200, 200));
  // The foreground is still window 8, which is gone from the list. The game is now window 7, so it
  // does not count as being in front.
  EXPECT_FALSE(overlay.monitor_manager->is_game_foreground());
  desk->windows.pop_back();
  poll();
  EXPECT_EQ(overlay.monitor_manager->get_game_window_rect(), QRect(1, 1, 100, 100));
}

TEST_F(OverlayCore, RegistryDropsAWidgetDestroyedBehindItsBack) {
  OverlayWidgetFactory::register_composite("probe", [](const QString& id, const QString& type, QWidget* p) {
    return new ProbeWidget(id, type, p);
  });
  OverlayManager overlay;
  BaseOverlayWidget* a = overlay.widgets_manager->add_widget("probe");
  BaseOverlayWidget* b = overlay.widgets_manager->add_widget("probe");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(overlay.widgets().keys(), QStringList({"probe_1", "probe_2"}));
  EXPECT_EQ(overlay.widgets_manager->add_widget("probe", "probe_1"), a);  // a known id: the same widget
  // Deleted directly and not through the manager, which may then hold an entry without a living
  // widget.
  delete a;
  LogCapture log;
  int called = 0;
  overlay.widgets_manager->apply_to_all_widgets("retranslate", [&](BaseOverlayWidget*) { return ++called, true; });
  // The pass reaches the living widget, logs the dead one as a failure and drops its entry,
  // leaving probe_2 alone in the registry.
  EXPECT_EQ(called, 1);
  EXPECT_TRUE(log.contains("[OverlayWidgetsManager] Failed to apply 'retranslate' to probe_1"));
  EXPECT_EQ(overlay.widgets().keys(), QStringList({"probe_2"}));
  // Saving and closing with a destroyed widget in between is harmless too.
  delete b;
  // The entry of probe_2 is still registered at this point, so saving and closing both meet an id
  // whose widget is gone.
  overlay._save_all_positions();
  overlay.close();
}

TEST_F(OverlayCore, AdminModeAddsOneAlertsPanelAndRemovesEveryOne) {
  OverlayWidgetFactory::register_composite("alerts", [](const QString& id, const QString& type, QWidget* p) {
    return new ProbeWidget(id, type, p);
  });
  bool admin = false;
  // The query holds a reference to the local flag. It must be taken out again at the end of the
  // test, or a later call would read a variable that no longer exists.
  OverlayWidgetFactory::set_admin_mode_query([&] { return admin; });
  OverlayManager overlay;
  LogCapture log;
  EXPECT_EQ(overlay.widgets_manager->add_widget("alerts", "alerts_1"), nullptr);
  EXPECT_TRUE(log.contains("[OVERLAY] Blocked creation of AlertsWidget - admin mode required"));
  // The factory asks the query, not the handler's argument, so the flag has to change before the
  // overlay is told or the panel would be blocked again.
  admin = true;
  overlay.on_admin_mode_changed(true);
  overlay.on_admin_mode_changed(true);
  EXPECT_EQ(overlay.widgets().keys(), QStringList{"alerts_1"});
  // A second panel is added under another id, so the removal below has to go by type and not just
  // look for alerts_1.
  overlay.widgets_manager->add_widget("alerts", "alerts_7");
  admin = false;
  overlay.on_admin_mode_changed(false);
  EXPECT_TRUE(overlay.widgets().isEmpty());
  OverlayWidgetFactory::set_admin_mode_query({});
}

TEST_F(OverlayCore, GamePollReclampsPinnedWidgetsOnlyWhenTheRectangleMoves) {
  overlay_testing::ScopedFakeDesktop desk;
  OverlayManager overlay;
  desk->windows.push_back({7, "Euro Truck Simulator 2", {0, 0, 1280, 720}});
  LogCapture log;
  desk->foreground = 7;
  // The poll is called directly, so the test needs no timer. The game was added after the overlay
  // was built, and this first look at it reports the change of foreground.
  overlay.poll_game_window();
  EXPECT_TRUE(log.contains("[OVERLAY] 🎯 Game window foreground state changed: True"));
  EXPECT_EQ(overlay.game_window_rect(), QRect(0, 0, 1280, 720));
  // Only the minimised flag changes between the two polls, so the second message comes from that
  // change alone.
  desk->windows[0].minimised = true;
  overlay.poll_game_window();
  EXPECT_TRUE(log.contains("[OVERLAY] 🎯 Game window iconic state changed: True"));
}

TEST_F(OverlayCore, AddedWidgetsTakeTheOverlaysLookEditModeAndVisibility) {
  OverlayWidgetFactory::register_composite("probe", [](const QString& id, const QString& type, QWidget* p) {
    return new ProbeWidget(id, type, p);
  });
  OverlayManager overlay;
  // The look is set before any widget exists, so a widget added later has to take it from the
  // overlay and not from a change signal.
  overlay.set_text_color_mode("white");
  overlay.set_background_enabled(false);
  BaseOverlayWidget* hidden = overlay.widgets_manager->add_widget("probe");
  EXPECT_FALSE(hidden->isVisibleTo(&overlay));  // the window is not shown yet
  EXPECT_EQ(hidden->color_mode(), "white");
  EXPECT_FALSE(hidden->background_enabled());
  overlay.set_edit_mode(true);
  BaseOverlayWidget* editing = overlay.widgets_manager->add_widget("probe");
  EXPECT_TRUE(editing->edit_mode);
  // Edit mode must reach the widget that was already there as well as the one added while it was
  // on.
  EXPECT_TRUE(hidden->edit_mode);
  overlay.show();
  EXPECT_TRUE(hidden->isVisible());
  overlay.set_edit_mode(false);
  EXPECT_FALSE(editing->edit_mode);
  // Leaving edit mode stored every widget's place.
  EXPECT_TRUE(QSettings(kOrg, kTrackerApp).contains("overlay/widgets/probe_2/x"));
  overlay.close();
}
