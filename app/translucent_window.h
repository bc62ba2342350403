#pragma once
// Translucent top-level windows under a compositor.
class QWidget;

namespace halv {

// Once the translucent top-level `window` is next mapped, lets a running compositor decide
// again whether it casts a shadow. xcompmgr gives such a window the shadow of an opaque one
// when the window manager placed it before the map: the shadow darkens what lies beneath its
// transparent parts (under a desktop-wide window, the whole screen) and part of it stays on the
// screen after the window is gone. Call it from the window's showEvent; each show is a new map
// (the window manager's frame is made anew). Nothing without X11 or a compositor.
void renew_translucency_after_map(QWidget* window);

}  // namespace halv
