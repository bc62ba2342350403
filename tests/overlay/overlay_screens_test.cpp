// The overlay under a real X server (Xvfb with openbox): the window lets clicks through to
// the window below outside edit mode, and in edit mode takes them over its widgets only;
// edit mode is not stored; screenshots of a widget in and out of edit mode.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QWindow>

#include <memory>

#include "overlay_test_support.h"
#include "ui/overlay/atomic/atomic_registry.h"
#include "ui/overlay/atomic/atomic_widgets.h"
#include "ui/overlay/overlay_manager.h"

using namespace halv::overlay;
using app_testing::wait_until;

namespace {

QProcess* g_xvfb = nullptr;
QProcess* g_wm = nullptr;
QString g_display;

// Counts the presses that reach a window.
class PressCounter : public QObject {
 public:
  int presses = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress) ++presses;
    return false;
  }
};

bool xdotool(const QStringList& args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", g_display);
  p.setProcessEnvironment(env);
  p.start("xdotool", args);
  return p.waitForFinished(5000) && p.exitCode() == 0;
}

QString shots_dir() { return app_testing::screenshots_dir("overlay"); }

// The widget as a player sees it: painted over a dark, game-like backdrop.
QImage over_backdrop(QWidget* w) {
  const QPixmap shot = w->grab();
  QImage img(shot.size() + QSize(40, 40), QImage::Format_ARGB32);
  QPainter p(&img);
  QLinearGradient g(0, 0, 0, img.height());
  g.setColorAt(0, QColor(70, 90, 110));
  g.setColorAt(1, QColor(40, 45, 40));
  p.fillRect(img.rect(), g);
  p.drawPixmap(20, 20, shot);
  return img;
}

class OverlayOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
      return;
    g_display = overlay_testing::start_xvfb(g_xvfb, "xvfb_display", "-screen 0 1280x800x24 -nolisten tcp");
    if (g_display.isEmpty()) return;
    g_wm = overlay_testing::start_openbox(g_display, 500);
  }
  static void TearDownTestSuite() { overlay_testing::stop_x(g_wm, g_xvfb); }
  void SetUp() override {
    if (g_display.isEmpty()) GTEST_SKIP() << "no Xvfb or xdotool";
    app_testing::ensure_app();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    overlay_testing::clear_stores();
  }
};

}  // namespace

TEST_F(OverlayOnX, ClicksPassThroughOutsideEditModeAndAreTakenInIt) {
  QWidget below;
  below.setWindowTitle("below");
  below.setGeometry(200, 200, 400, 300);
  PressCounter below_presses;
  below.installEventFilter(&below_presses);
  below.show();
  ASSERT_TRUE(wait_until([&] { return below.isVisible() && below.windowHandle()->isExposed(); }, 5000));

  QSettings store(kOrg, kTrackerApp);
  store.setValue("overlay/widgets/atomic_speed_1/x", 300);
  store.setValue("overlay/widgets/atomic_speed_1/y", 300);
  store.setValue("overlay/widgets/atomic_speed_1/width", 160);
  store.setValue("overlay/widgets/atomic_speed_1/height", 110);
  OverlayManager overlay;
  overlay.set_background_enabled(true);
  BaseOverlayWidget* speed = overlay.widgets_manager->add_widget("atomic_speed", "atomic_speed_1");
  ASSERT_NE(speed, nullptr);
  PressCounter widget_presses;
  speed->installEventFilter(&widget_presses);
  overlay.set_user_visibility_preference(true);
  ASSERT_TRUE(wait_until([&] { return overlay.windowHandle() && overlay.windowHandle()->isExposed(); }, 5000));
  app_testing::spin(300);
  EXPECT_EQ(overlay.geometry(), QGuiApplication::primaryScreen()->geometry());

  // A click on the painted widget, which lies over the window below, reaches that window.
  ASSERT_TRUE(xdotool({"mousemove", "--sync", "350", "340", "click", "1"}));
  EXPECT_TRUE(wait_until([&] { return below_presses.presses == 1; }, 3000));
  EXPECT_EQ(widget_presses.presses, 0);

  overlay.set_edit_mode(true);
  app_testing::spin(300);
  ASSERT_TRUE(xdotool({"mousemove", "--sync", "352", "342", "click", "1"}));
  EXPECT_TRUE(wait_until([&] { return widget_presses.presses == 1; }, 3000));
  app_testing::spin(200);
  EXPECT_EQ(below_presses.presses, 1);

  // Beside the widget the window below still takes the click: the overlay spans the whole
  // screen but takes the mouse only over its widgets.
  ASSERT_TRUE(xdotool({"mousemove", "--sync", "250", "250", "click", "1"}));
  EXPECT_TRUE(wait_until([&] { return below_presses.presses == 2; }, 3000));
  EXPECT_EQ(widget_presses.presses, 1);

  // The region follows the widget when it moves.
  speed->move(420, 220);
  app_testing::spin(300);
  ASSERT_TRUE(xdotool({"mousemove", "--sync", "350", "340", "click", "1"}));  // where it was
  EXPECT_TRUE(wait_until([&] { return below_presses.presses == 3; }, 3000));
  ASSERT_TRUE(xdotool({"mousemove", "--sync", "440", "240", "click", "1"}));  // where it is
  EXPECT_TRUE(wait_until([&] { return widget_presses.presses == 2; }, 3000));
  EXPECT_EQ(below_presses.presses, 3);

  overlay.set_edit_mode(false);
  app_testing::spin(300);
  ASSERT_TRUE(xdotool({"mousemove", "--sync", "444", "244", "click", "1"}));
  EXPECT_TRUE(wait_until([&] { return below_presses.presses == 4; }, 3000));
  EXPECT_EQ(widget_presses.presses, 2);
  overlay.close();
}

TEST_F(OverlayOnX, TheEditModeButtonBesideTheWidgetsLeavesEditModeAndTheStateIsNotStored) {
  atomic::set_icons_path(QStringLiteral(NIMBREL_BIN_DIR) + "/ui/assets/icons");
  // The main window's edit-mode button, under the overlay and beside its widgets.
  auto button = std::make_unique<QPushButton>("Enable Edit Mode");
  button->setCheckable(true);
  button->setGeometry(200, 200, 420, 320);
  button->show();
  ASSERT_TRUE(wait_until([&] { return button->windowHandle() && button->windowHandle()->isExposed(); }, 5000));

  auto overlay = std::make_unique<OverlayManager>();
  QObject::connect(button.get(), &QPushButton::toggled, overlay.get(), [&](bool on) { overlay->set_edit_mode(on); });
  overlay->set_background_enabled(true);
  BaseOverlayWidget* speed = overlay->widgets_manager->add_widget("atomic_speed", "atomic_speed_1");
  BaseOverlayWidget* gear = overlay->widgets_manager->add_widget("atomic_gear", "atomic_gear_1");
  ASSERT_TRUE(speed && gear);
  speed->setGeometry(300, 400, 150, 100);
  gear->setGeometry(460, 400, 120, 100);
  speed->update_data({{"truck", QVariantMap{{"speed_kmh", 64.0}, {"gear", 9}}}});
  gear->update_data({{"truck", QVariantMap{{"speed_kmh", 64.0}, {"gear", 9}}}});
  overlay->set_user_visibility_preference(true);
  ASSERT_TRUE(wait_until([&] { return overlay->windowHandle() && overlay->windowHandle()->isExposed(); }, 5000));
  app_testing::spin(300);

  ASSERT_TRUE(xdotool({"mousemove", "--sync", "260", "250", "click", "1"}));
  ASSERT_TRUE(wait_until([&] { return overlay->edit_mode(); }, 3000));
  app_testing::spin(300);
  ASSERT_TRUE(overlay_testing::composed_screen(*overlay).save(shots_dir() + "/edit_mode_button_beside_widgets.png"));
  app_testing::spin(300);
  // In edit mode the button beside the widgets still takes the click, and leaves edit mode.
  ASSERT_TRUE(xdotool({"mousemove", "--sync", "262", "252", "click", "1"}));
  EXPECT_TRUE(wait_until([&] { return !button->isChecked() && !overlay->edit_mode(); }, 3000));
  app_testing::spin(300);
  ASSERT_TRUE(overlay_testing::composed_screen(*overlay).save(shots_dir() + "/edit_mode_left_by_button.png"));

  // Closed while in edit mode: nothing of the runtime state is stored, and at the next start
  // the first click on the button enters edit mode.
  button->click();
  ASSERT_TRUE(overlay->edit_mode());
  overlay->close();
  overlay.reset();
  EXPECT_FALSE(read_stored_flag(QSettings(kOrg, kTrackerApp).value("overlay/edit_mode", false)));
  auto next = std::make_unique<OverlayManager>();
  auto next_button = std::make_unique<QPushButton>("Enable Edit Mode");
  next_button->setCheckable(true);
  QObject::connect(next_button.get(), &QPushButton::toggled, next.get(), [&](bool on) { next->set_edit_mode(on); });
  EXPECT_FALSE(next->edit_mode());
  next_button->click();
  EXPECT_TRUE(next->edit_mode());
  next_button->click();
  EXPECT_FALSE(next->edit_mode());
  next->close();
}

TEST_F(OverlayOnX, WidgetInAndOutOfEditMode) {
  atomic::set_icons_path(QStringLiteral(NIMBREL_BIN_DIR) + "/ui/assets/icons");
  OverlayManager overlay;
  overlay.set_background_enabled(true);
  auto* speed = overlay.widgets_manager->add_widget("atomic_speed", "atomic_speed_1");
  ASSERT_NE(speed, nullptr);
  speed->setGeometry(100, 100, 160, 110);
  overlay.set_user_visibility_preference(true);
  ASSERT_TRUE(wait_until([&] { return overlay.windowHandle() && overlay.windowHandle()->isExposed(); }, 5000));
  speed->update_data({{"truck", QVariantMap{{"speed_kmh", 83.6}}}});
  app_testing::spin(200);
  const QImage normal = over_backdrop(speed);
  ASSERT_TRUE(normal.save(shots_dir() + "/widget_normal.png"));
  overlay.set_edit_mode(true);
  app_testing::spin(200);
  const QImage editing = over_backdrop(speed);
  ASSERT_TRUE(editing.save(shots_dir() + "/widget_edit_mode.png"));
  EXPECT_NE(normal, editing);  // the edit frame, handles and pin box show
  // The whole screen as the X server composes it.
  ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(shots_dir() + "/screen_edit_mode.png"));
  overlay.close();
}
