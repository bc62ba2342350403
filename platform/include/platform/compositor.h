#pragma once
// Whether the desktop composites translucent windows: without a compositor their transparent
// pixels show black, so windows that rely on translucency shape themselves instead.

namespace platform {

// True while a compositing manager runs on the default screen of the display (X11: the
// owner of _NET_WM_CM_S<screen>); false without one, without X11, or when it cannot tell.
bool compositing_active();

}  // namespace platform
