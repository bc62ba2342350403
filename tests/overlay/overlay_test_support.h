#pragma once
// What the overlay tests share: an empty overlay store per test, mouse events with
// explicit global positions, telemetry built from dotted paths, and an X server with openbox.
#include <functional>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QSettings>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <QWidget>

#include "app_test_support.h"
#include "ui/overlay/overlay_settings.h"

namespace overlay_testing {

inline void clear_stores() {
  for (const char* app : {halv::overlay::kTrackerApp, halv::overlay::kZorvikApp, halv::overlay::kHalvestaApp,
                          halv::overlay::kHalvestaProApp}) {
    QSettings s(halv::overlay::kOrg, app);
    s.clear();
    s.sync();
  }
}

inline void send_mouse(QWidget* w, QEvent::Type type, const QPoint& local, Qt::MouseButton button = Qt::LeftButton) {
  const QPointF global = QPointF(w->mapToGlobal(local));
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent ev(type, QPointF(local), global, type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &ev);
}

// A move to a global point (local derived from the widget's current place).
inline void send_move_global(QWidget* w, const QPoint& global) {
  const QPoint local = w->mapFromGlobal(global);
  QMouseEvent ev(QEvent::MouseMove, QPointF(local), QPointF(global), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &ev);
}

inline void send_release_global(QWidget* w, const QPoint& global) {
  const QPoint local = w->mapFromGlobal(global);
  QMouseEvent ev(QEvent::MouseButtonRelease, QPointF(local), QPointF(global), Qt::LeftButton, Qt::NoButton,
                 Qt::NoModifier);
  QCoreApplication::sendEvent(w, &ev);
}

// Nested telemetry from dotted paths: {"truck.speed", 80} -> {truck: {speed: 80}}.
inline QVariantMap tree(std::initializer_list<std::pair<QString, QVariant>> dotted) {
  QVariantMap root;
  for (const auto& [path, value] : dotted) {
    const QStringList parts = path.split('.');
    std::function<void(QVariantMap&, int)> put = [&](QVariantMap& m, int i) {
      if (i == parts.size() - 1) {
        m[parts[i]] = value;
        return;
      }
      QVariantMap child = m.value(parts[i]).toMap();
      put(child, i + 1);
      m[parts[i]] = child;
    };
    put(root, 0);
  }
  return root;
}

// The environment of a program started on the X server `display`.
inline QProcessEnvironment x_env(const QString& display) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.remove("WAYLAND_DISPLAY");
  return env;
}

// Runs `program` on `display`: true when it ended by itself with 0 within 5 s.
inline bool run_on(const QString& display, const QString& program, const QStringList& args,
                   QByteArray* out = nullptr) {
  QProcess p;
  p.setProcessEnvironment(x_env(display));
  p.start(program, args);
  const bool ok = p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  if (out) *out = p.readAllStandardOutput();
  return ok;
}

// Starts Xvfb with `args`; the display (":N"), or empty when it did not come up. The number
// comes back through a file descriptor, so no guessed number collides with another X server.
inline QString start_xvfb(QProcess*& xvfb, const QString& fd_name, const QString& args) {
  const QString fd_file = QDir::temp().filePath(fd_name);
  QFile::remove(fd_file);
  xvfb = new QProcess;
  xvfb->start("sh", {"-c", "exec Xvfb -displayfd 3 " + args + " 3>\"$1\"", "sh", fd_file});
  const bool up = app_testing::wait_until(
      [&] {
        QFile f(fd_file);
        return f.open(QIODevice::ReadOnly) && f.readAll().endsWith('\n');  // display 0 is a valid answer
      },
      10000);
  if (!up) return {};
  QFile f(fd_file);
  f.open(QIODevice::ReadOnly);
  return ":" + QString::fromLatin1(f.readAll().trimmed());
}

// Points Qt at `display` and starts openbox there, giving it `settle_ms` to come up.
inline QProcess* start_openbox(const QString& display, int settle_ms) {
  qputenv("DISPLAY", display.toLatin1());
  qputenv("QT_QPA_PLATFORM", "xcb");
  auto* wm = new QProcess;
  wm->start("openbox", {"--sm-disable"});
  QThread::msleep(settle_ms);
  return wm;
}

// Starts the window manager `name` (openbox, fluxbox or xfwm4) on `display` and waits until it
// manages the screen (it has set its EWMH check window); null when it did not come up.
// xfwm4 reads its settings over D-Bus, so it runs in a session bus of its own, which ends with
// it. Stop it with stop_x_server_first: every one of them ends when its display goes.
inline QProcess* start_window_manager(const QString& display, const QString& name) {
  auto* wm = new QProcess;
  QProcessEnvironment env = x_env(display);
  env.insert("NO_AT_BRIDGE", "1");
  wm->setProcessEnvironment(env);
  if (name == "xfwm4") {
    wm->start("dbus-run-session", {"--", "xfwm4", "--compositor=off", "--sm-client-disable"});
  } else if (name == "fluxbox") {
    // Its style would have the desktop's background set by a helper that is not installed,
    // which says so in a message window over the screen.
    QDir().mkpath(QDir::home().filePath(".fluxbox"));
    QFile overlay_style(QDir::home().filePath(".fluxbox/overlay"));
    if (overlay_style.open(QIODevice::WriteOnly)) overlay_style.write("background: none\n");
    overlay_style.close();
    wm->start("fluxbox", QStringList{});
  } else {
    wm->start(name, {"--sm-disable"});
  }
  const bool up = wm->waitForStarted(5000) && app_testing::wait_until(
                                                  [&] {
                                                    QByteArray out;
                                                    return wm->state() != QProcess::NotRunning &&
                                                           run_on(display, "xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, &out) &&
                                                           out.contains("window id");
                                                  },
                                                  15000);
  if (!up) {
    wm->kill();
    wm->waitForFinished(3000);
    delete wm;
    return nullptr;
  }
  return wm;
}

// The X screens as one picture of the virtual desktop.
inline QImage grab_desktop() {
  QRect desktop;
  for (QScreen* s : QGuiApplication::screens()) desktop = desktop.united(s->geometry());
  QImage img(desktop.size(), QImage::Format_ARGB32);
  img.fill(Qt::black);
  QPainter p(&img);
  for (QScreen* s : QGuiApplication::screens()) p.drawPixmap(s->geometry().topLeft() - desktop.topLeft(), s->grabWindow(0));
  return img;
}

// The overlay's own translucent rendering over `desktop` (a grab without the overlay).
inline QImage compose_over(QImage desktop, QWidget& overlay) {
  QRect whole;
  for (QScreen* s : QGuiApplication::screens()) whole = whole.united(s->geometry());
  QPainter p(&desktop);
  p.drawImage(overlay.geometry().topLeft() - whole.topLeft(), overlay.grab().toImage());
  return desktop;
}

// What a compositing desktop would show: the X screen without the overlay, the overlay's own
// translucent rendering on top (Xvfb has no compositor, which would paint the overlay's
// transparent pixels black).
inline QImage composed_screen(QWidget& overlay) {
  const QImage widgets = overlay.grab().toImage();
  overlay.hide();
  app_testing::spin(300);
  const QImage desktop = grab_desktop();
  overlay.show();
  QImage img = desktop;
  QRect whole;
  for (QScreen* s : QGuiApplication::screens()) whole = whole.united(s->geometry());
  QPainter p(&img);
  p.drawImage(overlay.geometry().topLeft() - whole.topLeft(), widgets);
  return img;
}

// Ends the X server, then waits for the window manager that it takes along.
inline void stop_x_server_first(QProcess*& wm, QProcess*& xvfb) {
  if (xvfb) {
    xvfb->terminate();
    if (!xvfb->waitForFinished(3000)) xvfb->kill();
    xvfb->waitForFinished(1000);
  }
  if (wm && !wm->waitForFinished(5000)) {
    wm->kill();
    wm->waitForFinished(1000);
  }
  delete wm;
  delete xvfb;
  wm = xvfb = nullptr;
}

inline void stop_x(QProcess*& wm, QProcess*& xvfb) {
  for (QProcess* p : {wm, xvfb})
    if (p) {
      p->terminate();
      if (!p->waitForFinished(3000)) p->kill();
      p->waitForFinished(1000);
      delete p;
    }
  wm = xvfb = nullptr;
}

}  // namespace overlay_testing
