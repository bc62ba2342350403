/*
 * Runs the start of the desktop program, from the one-program lock to the launcher or the login
 * window. main_entry is the spine: it takes the lock, opens the log, settles the command token,
 * checks the settings stores, reads the arguments, and then creates the Qt application and loads
 * the style sheet. The order matters, because a second start must leave before the log is deleted,
 * and the display is tested before any Qt application exists. The lock file and the local socket
 * sit in the same data folder, and a second start reaches the first one through that socket.
 */
#include "halvpro/entry.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QWidget>

#include "app/file_writer.h"
#include "app/launcher/launcher.h"
#include "app/launcher/update_offer.h"
#include "app/logging.h"
#include "halvpro/login.h"
#include "platform/app_paths.h"
#include "platform/command_token.h"
#include "platform/instance_lock.h"
#include "platform/system.h"
#include "ui/resource_paths.h"
#include "ui/splash_screen.h"

Q_LOGGING_CATEGORY(lc_main, "halvpro.main")

namespace halv {

// Last resort of load_stylesheet when none of the files can be read. The extern declaration in the
// header gives this constant external linkage; a namespace-level const is otherwise private to its
// source file.
const char* const BUILTIN_STYLESHEET = R"(QMainWindow {
    background-color: #1a1a2e;
}
QWidget {
    color: #e0e0e0;
    font-family: "Segoe UI", sans-serif;
}
QPushButton {
    background-color: #4a4a6a;
    border: none;
    padding: 8px 16px;
    border-radius: 4px;
}
QPushButton:hover {
    background-color: #5a5a7a;
}
QTabWidget::pane {
    border: 1px solid #3a3a5a;
    background-color: #1a1a2e;
}
QTabBar::tab {
    background-color: #2a2a4a;
    padding: 8px 16px;
    margin-right: 2px;
}
QTabBar::tab:selected {
    background-color: #4a4a6a;
}
)";

namespace {

// noquote keeps QDebug from wrapping the text in quotation marks and escaping its special
// characters.
void info(const QString& line) { qCInfo(lc_main).noquote() << line; }

// Local time in ISO 8601 with microseconds.
QString now_iso_micro() {
  // The clock is read once, so the seconds and the fraction belong to the same instant. With us =
  // 5000042, the date part is built from 5000 ms, which is second 5, and the fraction is 5000042 %
  // 1000000 = 42, padded to "000042".
  const auto now = std::chrono::system_clock::now();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(us / 1000);
  return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.")) + QStringLiteral("%1").arg(us % 1000000, 6, 10, QChar('0'));
}

QString front_request_path() { return program_data_dir() + QStringLiteral("/NimbrelHalvPro.front"); }

// The running program's windows come to the front when a second start asks for it.
void listen_for_front_requests() {
  // A socket file left behind by a crashed run would make listen fail because the address is in
  // use.
  QLocalServer::removeServer(front_request_path());  // only the lock's holder gets here
  // The application object owns the server, so it must exist before this call and the server ends
  // with it.
  auto* server = new QLocalServer(QCoreApplication::instance());
  // Socket options take effect when listening starts, so they have to be set before listen.
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(front_request_path())) {
    qCWarning(lc_main).noquote() << "[HALV] A second start cannot bring this window to the front: " +
                                        server->errorString();
    return;
  }
  QObject::connect(server, &QLocalServer::newConnection, server, [server] {
    // The connection itself is the request: nothing is read from the socket. The loop empties the
    // queue, since several starts may be waiting by the time the signal is handled.
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      socket->deleteLater();
      info(QStringLiteral("[HALV] Another start of the program was ended - this window comes to the front"));
      for (QWidget* w : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = w->windowType();
        // Hidden windows stay hidden, and tool tips, popups and similar top-level widgets are
        // passed over.
        if (!w->isVisible() || (type != Qt::Window && type != Qt::Dialog)) continue;
        // Raising does not restore a minimised window, so it is brought back first.
        if (w->isMinimized()) w->showNormal();
        w->raise();
        w->activateWindow();
      }
    }
  });
}

// Tells the program that holds the lock to come to the front; false when it does not answer.
bool ask_running_program_to_front() {
  QLocalSocket socket;
  socket.connectToServer(front_request_path());
  // Blocks for up to 3 seconds without needing an event loop, as no Qt application exists yet at
  // this point. True means that the connection was made, not that a window has already moved.
  if (!socket.waitForConnected(3000)) return false;
  socket.disconnectFromServer();
  return true;
}

}  // namespace

QString get_log_path() { return program_log_path(); }

void setup_logging() {
  const QString path = get_log_path();
  QFile::remove(path);  // a failure is fine: opening empties the file
  init_logging(path, LogLevel::info);
}

void setup_environment() {
  // A token given to this process is used as it is. Otherwise the plug-in client reads the
  // installation's token file itself, so the token never enters the environment that
  // started programs inherit.
  if (qEnvironmentVariableIsSet("NIMBREL_WS_TOKEN")) {
    info(QStringLiteral("[HALV] Command token taken from NIMBREL_WS_TOKEN"));
    return;
  }
  const platform::CommandToken token = platform::load_command_token();
  if (token.value.empty())
    qCWarning(lc_main).noquote() << "[HALV] No command token configured: " + QString::fromStdString(token.error);
  else
    info(QStringLiteral("[HALV] Command token of this installation: ") + QString::fromStdString(token.path));
}

QString get_app_dir() {
  // The address of this very function tells module_path which loaded module to look up. For a
  // program at /opt/x/prog the result is /opt/x; with no path found, the current folder stands in.
  const QString program = QString::fromStdString(platform::module_path(reinterpret_cast<const void*>(&get_app_dir)));
  return program.isEmpty() ? QDir::currentPath() : QFileInfo(program).absolutePath();
}

QStringList stylesheet_paths(const QString& app_dir) {
  const QString styles = app_dir + QStringLiteral("/ui/styles/");
  return {styles + QStringLiteral("glass_premium.qss"), styles + QStringLiteral("classic_dark.qss"),
          styles + QStringLiteral("zorvik_theme.qss"), app_dir + QStringLiteral("/ui/zorvik_theme.qss")};
}

QString load_stylesheet(const QString& app_dir) {
  halv::use_pictures_in_style_sheets(app_dir + QStringLiteral("/ui"));
  const QStringList paths = stylesheet_paths(app_dir);
  for (const QString& path : paths) {
    // A missing file is passed over quietly, while one that exists but cannot be read is warned
    // about below. Either way the next path gets its turn.
    if (!QFileInfo::exists(path)) continue;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = file.readAll();
      // readAll reports a failed read through error() and may return part of the file, so the
      // bytes count only after this check. An empty file that reads without error is accepted as
      // the style sheet.
      if (file.error() == QFileDevice::NoError) {
        info(QStringLiteral("[STYLE] Loaded stylesheet: ") + path);
        return QString::fromUtf8(bytes);
      }
    }
    qCWarning(lc_main).noquote() << QStringLiteral("Failed to load stylesheet %1: %2").arg(path, file.errorString());
  }
  qCWarning(lc_main).noquote() << QStringLiteral("[STYLE] No stylesheet found! Tried: ['%1']")
                                      .arg(paths.join(QStringLiteral("', '")));
  return QString::fromUtf8(BUILTIN_STYLESHEET);
}

// Qt ends the process when it cannot start its platform plug-in, so this is asked before the
// application object is made. With QT_QPA_PLATFORM=xcb and only WAYLAND_DISPLAY set, the answer is
// false.
bool display_available() {
  const QString platform_name = qEnvironmentVariable("QT_QPA_PLATFORM");
  const bool x11 = !qEnvironmentVariable("DISPLAY").isEmpty();
  const bool wayland = !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty();
  if (platform_name.isEmpty()) return x11 || wayland;
  if (platform_name.startsWith(QStringLiteral("xcb"))) return x11;
  if (platform_name.startsWith(QStringLiteral("wayland"))) return wayland;
  return true;  // offscreen, minimal, vnc ...
}

int main_entry(int argc, char** argv) {
  // One program per user: a second start leaves the first one's log and files alone, asks
  // it to the front and ends.
  static platform::InstanceLock lock;
  std::string lock_error;
  const QString lock_path = program_data_dir() + QStringLiteral("/NimbrelHalvPro.lock");
  const platform::InstanceLock::Result locked = lock.acquire(lock_path.toStdString(), &lock_error);
  if (locked == platform::InstanceLock::Result::held_elsewhere) {
    const bool answered = ask_running_program_to_front();
    // Goes to stderr because the log is not open yet and belongs to the running program.
    std::fprintf(stderr, "[HALV] Nimbrel Halvesta Pro is already running%s\n",
                 answered ? " - its window comes to the front" : "");
    return 0;
  }
  setup_logging();
  const QString rule(50, QChar('='));
  info(rule);
  info(QStringLiteral("Nimbrel Halvesta Pro starting..."));
  info(QStringLiteral("Time: ") + now_iso_micro());
  info(rule);

  // A lock that failed, unlike one held elsewhere, does not stop the start. The warning waits
  // until here because the log has only just been opened.
  if (locked == platform::InstanceLock::Result::failed)
    qCWarning(lc_main).noquote() << "[HALV] The one-program lock could not be taken (" + lock_path +
                                        "): " + QString::fromStdString(lock_error);
  setup_environment();
  // Before anything opens the stores: a damaged one is moved aside, not rewritten unseen.
  for (const char* application : {"HalvestaPro", "HalvPro", "Zorvik", "Halvesta", "Tracker"})
    check_settings_store(QStringLiteral("Nimbrel"), QString::fromLatin1(application));

  bool launcher_mode = false;
  for (int i = 1; i < argc; ++i) {
    // QByteArray compares the characters; comparing the raw pointers would not match.
    if (QByteArray(argv[i]) == "--launched-from-launcher") launcher_mode = true;
    // The update program started this installation again after an update that failed.
    if (QByteArray(argv[i]) == "--update-failed") UpdateOffer::note_failed_update();
  }

  try {
    if (!display_available()) {
      qCCritical(lc_main).noquote()
          << "[HALV] No display: the window needs an X11 or Wayland session (DISPLAY or WAYLAND_DISPLAY is not set)";
      return 1;
    }
    // Without the lock another running program may own the socket, and listening would remove it.
    // The application is created first because the server becomes its child.
    if (lock.held()) {
      ensure_application(argc, argv);
      listen_for_front_requests();
    }
    QSplashScreen* splash = nullptr;
    if (launcher_mode) {
      splash = show_splash(&argc, argv);
      info(QStringLiteral("[SPLASH] Startup splash screen shown (launcher mode)"));
    }
    update_splash(QStringLiteral("Ładowanie stylów..."));
    const QString stylesheet = load_stylesheet(get_app_dir());
    if (launcher_mode) {
      info(QStringLiteral("[HALV] Launched from launcher - skipping login"));
      update_splash(QStringLiteral("Inicjalizacja aplikacji..."));
      return run_application(stylesheet, nullptr, splash);
    }
    info(QStringLiteral("[HALV] Direct launch - showing login window"));
    update_splash(QStringLiteral("Ładowanie okna logowania..."));
    return run_with_login(stylesheet, nullptr);
  } catch (const std::exception& e) {
    qCCritical(lc_main).noquote() << QStringLiteral("Fatal error: %1").arg(QString::fromUtf8(e.what()));
    hide_splash();
    return 1;
  } catch (...) {
    qCCritical(lc_main).noquote() << "Fatal error: unknown error";
    hide_splash();
    return 1;
  }
}

}  // namespace halv
