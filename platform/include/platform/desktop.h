#pragma once
// The desktop's top-level windows and monitors, for the overlay that follows the game window.
// All coordinates are physical screen pixels. Every call answers "nothing" (empty, false, 0)
// when the window system fails or the window has gone; none of them throws.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using NativeWindow = std::uint64_t;  // 0 = no window

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct NativeMonitor {
  std::uint64_t handle = 0;
  ScreenRect rect;
  std::string device;  // the output or monitor name the window system gives
};

class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;
  // The managed top-level windows, front to back.
  virtual std::vector<NativeWindow> top_level_windows() = 0;
  // UTF-8 title; empty when the window has none or is gone.
  virtual std::string window_title(NativeWindow window) = 0;
  virtual bool is_window_visible(NativeWindow window) = 0;
  // Outer rectangle, frame included.
  virtual std::optional<ScreenRect> window_rect(NativeWindow window) = 0;
  virtual NativeWindow foreground_window() = 0;
  virtual bool is_window_minimised(NativeWindow window) = 0;
  // Appends the monitors; false (with the reason in `error`) when the enumeration failed,
  // the monitors gathered so far stay in `out`.
  virtual bool enumerate_monitors(std::vector<NativeMonitor>& out, std::string& error) = 0;
  // Moves and resizes a window of this process.
  virtual bool set_window_rect(NativeWindow window, const ScreenRect& rect) = 0;
  // Keeps the window above all others and asks for it to become the active window.
  virtual bool make_topmost(NativeWindow window) = 0;
  virtual bool set_foreground_window(NativeWindow window) = 0;
};

// The window system of this session (X11 with EWMH and XRandR through $DISPLAY); null with
// the reason in `error` when there is none.
std::unique_ptr<DesktopWindows> open_desktop_windows(std::string* error = nullptr);

// Lets a window of this process take the mouse only inside `rects` (the window's own physical
// pixels); elsewhere clicks reach whatever lies below it. What is drawn is not clipped.
// `toolkit_connection` is the connection through which the toolkit drives the window (on X11
// its xcb connection), so the change keeps its order among the toolkit's own requests for the
// window. False when there is no connection or the window system cannot shape input.
bool set_window_input_region(void* toolkit_connection, NativeWindow window, const std::vector<ScreenRect>& rects);

// Whether a compositing manager draws the screen that `window` lies on (on X11: the screen's
// _NET_WM_CM_S<n> selection has an owner). Only a composited desktop shows a translucent
// window's transparent pixels as transparent; without one they are drawn black. Nothing when
// the window system cannot tell.
std::optional<bool> is_compositing(void* toolkit_connection, NativeWindow window);

// Limits what is drawn of a window of this process to `rects` (its own physical pixels); the
// windows below show everywhere else. An empty list draws nothing of it; null gives the window
// its whole rectangle back. False when there is no connection or the window system cannot shape.
bool set_window_visible_region(void* toolkit_connection, NativeWindow window, const std::vector<ScreenRect>* rects);

// Makes a running compositor look at a mapped window's translucency again, leaving the window
// as it was (on X11: it is made one pixel narrower and given its width back). xcompmgr decides
// whether a window casts a shadow from a configure event that comes before the window's first
// map, before it has read the window's visual, and keeps that shadow: under a translucent window
// as large as the desktop it darkens the whole screen. A change of size makes it decide again,
// from the visual, which casts none. False when there is no connection or window.
bool renew_window_translucency(void* toolkit_connection, NativeWindow window);

}  // namespace platform
