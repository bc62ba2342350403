// The update program: updater <zip> <dir> <exe>.
#include "update_steps.h"
#include "updater_log.h"
#include "updater_texts.h"
#include "updater_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

using namespace updater;

namespace {

QString rule(char c, int n) { return QString(n, QLatin1Char(c)); }

QString quoted_list(int argc, char** argv) {
  QStringList items;
  for (int i = 0; i < argc; ++i) items << u'\'' + QString::fromLocal8Bit(argv[i]) + u'\'';
  return u'[' + items.join(QStringLiteral(", ")) + u']';
}

int run_without_window(const QString& zip, const QString& dir, const QString& exe) {
  log_info(QStringLiteral("Falling back to non-GUI mode..."));
  Updater updater{WindowPoster(nullptr)};
  return updater.run_update(zip, dir, exe);
}

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

int main(int argc, char** argv) {
  init_log();
  log_info(rule('=', 50));
  log_info(QStringLiteral("Nimbrel Tracker Updater (GUI)"));
  log_info(rule('=', 50));
  if (argc < 4) {
    log_error(QStringLiteral("Usage: updater.exe <zip> <dir> <exe>"));
    log_error(QStringLiteral("Args: ") + quoted_list(argc, argv));
    return 1;
  }
  const QString zip = QString::fromLocal8Bit(argv[1]);
  const QString dir = QString::fromLocal8Bit(argv[2]);
  const QString exe = QString::fromLocal8Bit(argv[3]);
  log_info(QStringLiteral("ZIP: ") + zip);
  log_info(QStringLiteral("Dir: ") + dir);
  log_info(QStringLiteral("EXE: ") + exe);
  // Before anything is unpacked: the update may replace the language files.
  load_texts(dir);

  // Qt ends the process when no platform can be opened, so the window is only tried where one
  // may exist, and with the offscreen platform as the last resort that tells us there was none.
  // Our own arguments never reach Qt: a path must not be read as one of its options.
  const bool platform_chosen = env_set("QT_QPA_PLATFORM");
  if (!platform_chosen && !env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) {
    log_error(QStringLiteral("GUI error: no display to open the window on"));
    return run_without_window(zip, dir, exe);
  }
  char program[] = "updater";
  char platform_option[] = "-platform";
  char platform_list[] = "wayland;xcb;offscreen";
  char* qt_argv[] = {program, platform_option, platform_list, nullptr};
  int qt_argc = platform_chosen ? 1 : 3;
  if (!env_set("WAYLAND_DISPLAY")) std::strcpy(platform_list, "xcb;offscreen");
  QApplication app(qt_argc, qt_argv);
  if (!platform_chosen && QGuiApplication::platformName() == QLatin1String("offscreen")) {
    log_error(QStringLiteral("GUI error: the display could not be opened"));
    return run_without_window(zip, dir, exe);
  }

  int code = 1;
  {
    auto window = std::make_unique<UpdaterWindow>();
    Updater updater{WindowPoster(window.get())};
    std::thread worker([&] { code = updater.run_update(zip, dir, exe); });
    const int loop = window->mainloop();
    worker.join();
    if (loop != 0) log_warning(QStringLiteral("GUI error: the window's event loop ended with %1").arg(loop));
  }
  return code;
}
