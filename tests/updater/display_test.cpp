// The update program's window on a real X server (Xvfb with openbox), screenshots kept in the
// build folder.
#include "updater_test_support.h"

#include <QImage>
#include <QRegularExpression>
#include <QSettings>

#include <fcntl.h>
#include <unistd.h>

using namespace updater_test;

namespace {

// Xvfb on a display it picks itself (-displayfd), so parallel test programs never collide.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    xvfb_.setProgram("Xvfb");
    xvfb_.setArguments({"-displayfd", QString::number(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    xvfb_.setChildProcessModifier([fd = fds[1]] { fcntl(fd, F_SETFD, 0); });
    xvfb_.start();
    close(fds[1]);
    QByteArray number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.isEmpty()) return;
    display = ":" + QString::fromLatin1(number);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.remove("QT_QPA_PLATFORM");
    wm_.setProcessEnvironment(env);
    wm_.start("openbox", {});
    wm_.waitForStarted();
    QThread::msleep(300);
  }
  ~XServer() {
    wm_.kill();
    wm_.waitForFinished();
    xvfb_.terminate();
    if (!xvfb_.waitForFinished(3000)) xvfb_.kill();
  }
  QString display;

 private:
  QProcess xvfb_, wm_;
};

QString run_tool(const QString& program, const QStringList& args, const QString& display, int timeout_ms = 15000) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  env.remove("QT_QPA_PLATFORM");
  p.setProcessEnvironment(env);
  p.start(program, args);
  p.waitForFinished(timeout_ms);
  return QString::fromUtf8(p.readAllStandardOutput());
}

QString wait_in_log(const Sandbox& box, const QString& needle) {
  QElapsedTimer t;
  t.start();
  QString log;
  while (t.elapsed() < 20000) {
    log = QString::fromUtf8(read_file(box.log_path()));
    if (log.contains(needle)) break;
    QThread::msleep(20);
  }
  return log;
}

}  // namespace

TEST(UpdaterDisplay, WindowShowsTheProgressCentredAndOnTopThenCloses) {
  XServer x;
  ASSERT_FALSE(x.display.isEmpty()) << "Xvfb did not start";
  QDir().mkpath(SCREENSHOT_DIR);
  struct Case {
    const char* what;
    bool good;
    const char* screenshot;
    const char* language;  // the program's language and its file in the installation; none: the Polish texts
    const char* title;
  };
  for (const Case& c : {Case{"success", true, "updater_success.png", nullptr, "Nimbrel Halv Pro - Aktualizacja"},
                        Case{"failure", false, "updater_failure.png", "en", "Nimbrel Halv Pro - Update"}}) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    QSettings language_store(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro"));
    if (c.language) {
      QDir().mkpath(box.install + "/locales");
      const QString file = QStringLiteral("/locales/%1.json").arg(c.language);
      ASSERT_TRUE(QFile::copy(QStringLiteral(SOURCE_DIR) + file, box.install + file));
      language_store.setValue("ui/language", c.language);
    } else {
      language_store.remove("ui/language");
    }
    language_store.sync();
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 6; ++i) entries.push_back({QStringLiteral("files/file%1.txt").arg(i), "x"});
    entries.push_back({app_name, box.dummy});
    make_zip(box.zip, entries);
    if (!c.good) QFile::remove(box.zip);
    QProcessEnvironment env = box.environment(1.0);
    env.insert("DISPLAY", x.display);
    QProcess* p = box.start({box.zip, box.install, app_name}, env);

    const QString id = run_tool("xdotool", {"search", "--sync", "--name", c.title}, x.display)
                           .split('\n', Qt::SkipEmptyParts)
                           .value(0);
    ASSERT_FALSE(id.isEmpty()) << "window never appeared";
    // Alt+F4 asks the window to close through the window manager: it stays.
    run_tool("xdotool", {"windowactivate", "--sync", id, "key", "alt+F4"}, x.display);
    // The final state stays up for 2 s after the outcome is known (6 s after a failure, whose
    // reason the screenshot shows, after the installed program was started again).
    const QString log = wait_in_log(box, c.good ? "Deleted: " : "✅ Application started!");
    QThread::msleep(500);
    const QString geometry = run_tool("xwininfo", {"-id", id}, x.display);
    const QString shot = QStringLiteral(SCREENSHOT_DIR "/") + c.screenshot;
    run_tool(QStringLiteral(GRAB_SCREEN_PATH), {shot}, x.display);
    const RunResult r = box.finish(p);

    EXPECT_EQ(r.exit_code, c.good ? 0 : 1) << r.log.toStdString();
    EXPECT_FALSE(r.log.contains("Falling back")) << r.log.toStdString();
    const auto field = [&](const char* name) {
      const QRegularExpressionMatch m = QRegularExpression(QString(name) + ":\\s+(-?\\d+)").match(geometry);
      return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    const int left = field("Absolute upper-left X"), top = field("Absolute upper-left Y");
    EXPECT_EQ(field("Width"), 450) << geometry.toStdString();
    EXPECT_EQ(field("Height"), 200);
    // Centred on the 1280x800 screen: the window with its frame starts at 640 - 225, 400 - 100;
    // the frame adds a border and the title bar.
    EXPECT_NEAR(left, 415, 2) << geometry.toStdString();
    EXPECT_GE(top, 300);
    EXPECT_LT(top, 300 + 40);

    const QImage image(shot);
    ASSERT_FALSE(image.isNull()) << shot.toStdString();
    EXPECT_EQ(image.pixelColor(left + 5, top + 5), QColor(0x1a, 0x1a, 0x2e)) << "window background";
    // The bar, below the status line: full after success, empty trough after a failure before
    // any entry.
    QColor bar;
    for (int y = top + 60; y < top + 200 && bar != QColor(0x4a, 0x9e, 0xff) && bar != QColor(0x16, 0x21, 0x3e); ++y)
      bar = image.pixelColor(left + 225, y);
    EXPECT_EQ(bar, c.good ? QColor(0x4a, 0x9e, 0xff) : QColor(0x16, 0x21, 0x3e)) << bar.name().toStdString();
    if (c.good) {
      EXPECT_TRUE(r.log.contains("✅ UPDATE COMPLETED SUCCESSFULLY"));
      EXPECT_EQ(box.started(1).size(), 1);
    } else {
      EXPECT_TRUE(box.restarted_after_failure());
    }
    // Closed by the program itself once done.
    EXPECT_TRUE(run_tool("xdotool", {"search", "--name", c.title}, x.display).trimmed().isEmpty());
  }
}
