#pragma once
// The overlay's one view of the desktop's windows and monitors (the platform layer). It is
// opened on first use when Qt runs on X11; elsewhere (offscreen, Wayland) there is none and
// every caller takes its "no window system" path.
#include <memory>

#include "platform/desktop.h"

namespace halv::overlay {

// Null when there is no window system.
platform::DesktopWindows* overlay_desktop();
// Tests put a scripted desktop in place (null again forgets it and reopens on next use).
void set_overlay_desktop(std::shared_ptr<platform::DesktopWindows> desktop);

}  // namespace halv::overlay
