// Windows as the window manager shows them, on a real X server (Xvfb with openbox), with and
// without a compositor (xcompmgr): what the window asks the manager for, and what is on screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QWindow>

#include "app/translations.h"
#include "app_test_support.h"
#include "tests/overlay/overlay_test_support.h"
#include "app/notifications.h"
#include "ui/update_dialog.h"

namespace {

QProcess* g_xvfb = nullptr;
QProcess* g_wm = nullptr;
QString g_display;

QString run_tool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The top-level X window of `w` once the window manager has mapped it.
bool wait_mapped(QWidget& w) {
  return app_testing::wait_until(
      [&] {
        if (!w.windowHandle() || !w.windowHandle()->isExposed()) return false;
        return run_tool("xprop", {"-id", QString::number(w.winId()), "_NET_FRAME_EXTENTS"}).contains("=");
      },
      10000);
}

// The window manager's frame around `w`: left, right, top, bottom.
QString frame_extents(QWidget& w) {
  return run_tool("xprop", {"-id", QString::number(w.winId()), "_NET_FRAME_EXTENTS"}).section(" = ", 1);
}

QString shot_dir() {
  const QString dir = QStringLiteral(NIMBREL_BIN_DIR) + "/../screenshots/look";
  QDir().mkpath(dir);
  return dir;
}

// The screen's picture of the rectangle `r` (global coordinates).
QImage grab_screen(const QRect& r) {
  return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

// A running xcompmgr on the test's display, ended when this goes.
struct Compositor {
  QProcess process;
  Compositor() {
    process.start("xcompmgr", {});
    process.waitForStarted(5000);
    // It owns the compositing selection once it runs; Qt sees that as a composited screen.
    app_testing::wait_until([] { return run_tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).size() > 0; }, 2000);
    QThread::msleep(300);
  }
  ~Compositor() {
    process.terminate();
    if (!process.waitForFinished(3000)) process.kill();
    QThread::msleep(200);
  }
};

class XWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (g_display.isEmpty()) GTEST_SKIP() << "no Xvfb or openbox";
    app_testing::ensure_app();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  }
};

halv::UpdateInfo mandatory_offer() {
  halv::UpdateInfo info;
  info.version = "1.2.0";
  info.url = "https://example.invalid/u.zip";
  info.changelog = "• Faster start";
  info.size = 5242880;
  info.mandatory = true;
  return info;
}

// A plain window in a known colour to show things over.
struct Backdrop : QWidget {
  Backdrop() {
    setWindowTitle("Backdrop");
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    setPalette(p);
    setAutoFillBackground(true);
    resize(830, 600);
    move(100, 100);
  }
};

bool near(QColor a, QColor b, int tolerance = 40) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string name_of(QColor c) { return c.name().toStdString(); }

}  // namespace

TEST_F(XWindows, AToastShowsItsRoundedBoxWithAndWithoutACompositor) {
  Backdrop backdrop;
  backdrop.show();
  ASSERT_TRUE(wait_mapped(backdrop));
  halv::ToastNotification toast(&backdrop);
  for (bool composited : {false, true}) {
    SCOPED_TRACE(composited ? "with a compositor" : "without a compositor");
    std::unique_ptr<Compositor> compositor;
    if (composited) compositor = std::make_unique<Compositor>();
    toast.show_message("Zlecenie ręcznie zakończone", "success", 60000);
    ASSERT_TRUE(app_testing::wait_until([&] { return toast.isVisible() && toast.graphicsEffect() == nullptr; }, 5000));
    ASSERT_TRUE(wait_mapped(toast));
    app_testing::spin(300);
    const QRect at(toast.mapToGlobal(QPoint(0, 0)), toast.size());
    const QImage shot = grab_screen(at.adjusted(-10, -10, 10, 10));
    EXPECT_TRUE(shot.save(shot_dir() + (composited ? "/toast_composited.png" : "/toast_plain.png")));
    const int h = at.height();
    // Inside: the kind's background; the edge: its border; the corner: the window beneath.
    EXPECT_TRUE(near(shot.pixelColor(10 + 8, 10 + h / 2), QColor("#2d5016"))) << name_of(shot.pixelColor(18, 10 + h / 2));
    EXPECT_TRUE(near(shot.pixelColor(10, 10 + h / 2), QColor("#52c41a"), 90)) << name_of(shot.pixelColor(10, 10 + h / 2));
    EXPECT_TRUE(near(shot.pixelColor(10, 10), QColor(0x80, 0x80, 0x80))) << name_of(shot.pixelColor(10, 10));
    EXPECT_TRUE(near(shot.pixelColor(10 + at.width() - 1, 10 + h - 1), QColor(0x80, 0x80, 0x80)))
        << name_of(shot.pixelColor(10 + at.width() - 1, 10 + h - 1));
    toast.hide();
    app_testing::spin(100);
  }
}

TEST_F(XWindows, AMandatoryUpdateDialogAsksTheWindowManagerForNoCloseButton) {
  for (const char* language : {"pl", "en"}) {
    halv::set_language(QString::fromLatin1(language));
    halv::UpdateDialog dialog(mandatory_offer());
    dialog.show();
    ASSERT_TRUE(wait_mapped(dialog));
    // No title bar drawn by the manager, so no close button in it (openbox draws the button
    // whenever it draws a title, whatever the close function says).
    EXPECT_EQ(frame_extents(dialog), "0, 0, 0, 0");
    app_testing::spin(200);
    QRect framed = dialog.frameGeometry();
    EXPECT_TRUE(grab_screen(framed).save(shot_dir() + QStringLiteral("/update_dialog_mandatory_%1.png").arg(language)));
  }
  // An optional offer keeps its close button.
  halv::UpdateInfo optional = mandatory_offer();
  optional.mandatory = false;
  halv::UpdateDialog dialog(optional);
  dialog.show();
  ASSERT_TRUE(wait_mapped(dialog));
  EXPECT_NE(frame_extents(dialog), "0, 0, 0, 0");
  EXPECT_TRUE(run_tool("xprop", {"-id", QString::number(dialog.winId()), "_NET_WM_ALLOWED_ACTIONS"})
                  .contains("_NET_WM_ACTION_CLOSE"));
  EXPECT_TRUE(grab_screen(dialog.frameGeometry()).save(shot_dir() + "/update_dialog_optional_en.png"));
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!QStandardPaths::findExecutable("Xvfb").isEmpty() && !QStandardPaths::findExecutable("openbox").isEmpty()) {
    g_display = overlay_testing::start_xvfb(g_xvfb, "xvfb_display_x_windows", "-screen 0 1920x1080x24 -nolisten tcp");
    if (!g_display.isEmpty()) g_wm = overlay_testing::start_openbox(g_display, 500);
  }
  const int result = RUN_ALL_TESTS();
  overlay_testing::stop_x(g_wm, g_xvfb);
  return result;
}
