#include "ui/overlay/desktop_access.h"

#include <QGuiApplication>

#include "ui/overlay/overlay_log.h"

namespace halv::overlay {
namespace {
std::shared_ptr<platform::DesktopWindows> g_desktop;
bool g_opened = false;
}  // namespace

platform::DesktopWindows* overlay_desktop() {
  if (!g_opened) {
    g_opened = true;
    // Only the X11 platform shares its windows with us; an offscreen Qt must not look at
    // whatever display the environment happens to name.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
      std::string error;
      g_desktop = platform::open_desktop_windows(&error);
      if (!g_desktop)
        qCWarning(lc_overlay).noquote() << "[OVERLAY] No window system for game-window detection: " +
                                               QString::fromStdString(error);
    } else {
      qCInfo(lc_overlay).noquote() << "[OVERLAY] No window system for game-window detection on platform " +
                                          QGuiApplication::platformName();
    }
  }
  return g_desktop.get();
}

void set_overlay_desktop(std::shared_ptr<platform::DesktopWindows> desktop) {
  g_desktop = std::move(desktop);
  g_opened = g_desktop != nullptr;
}

}  // namespace halv::overlay
