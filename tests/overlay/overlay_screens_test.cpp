// The overlay under a real X server (Xvfb with openbox): the window lets clicks through to
// the window below outside edit mode and takes them in edit mode; screenshots of a widget in
// and out of edit mode.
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

QString shots_dir() {
  const QString dir = QStringLiteral(NIMBREL_BIN_DIR) + "/../screenshots/overlay";
  QDir().mkpath(dir);
  return QDir(dir).absolutePath();
}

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

  overlay.set_edit_mode(false);
  app_testing::spin(300);
  ASSERT_TRUE(xdotool({"mousemove", "--sync", "354", "344", "click", "1"}));
  EXPECT_TRUE(wait_until([&] { return below_presses.presses == 2; }, 3000));
  EXPECT_EQ(widget_presses.presses, 1);
  overlay.close();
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
