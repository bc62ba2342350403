#pragma once
// A scripted desktop for the overlay's decision logic: windows front to back, monitors, and a
// count of the native calls made on it. Real window-system behaviour is tested under Xvfb.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "ui/overlay/desktop_access.h"

namespace overlay_testing {

struct FakeWindow {
  platform::NativeWindow id;
  std::string title;
  platform::ScreenRect rect;
  bool visible = true;
  bool minimised = false;
  bool rect_fails = false;
};

class FakeDesktop : public platform::DesktopWindows {
 public:
  std::vector<FakeWindow> windows;  // front to back
  platform::NativeWindow foreground = 0;
  std::vector<platform::NativeMonitor> monitors;
  bool monitors_fail = false;
  bool native_calls_fail = false;
  int topmost_calls = 0, foreground_calls = 0, resize_calls = 0;
  int listings = 0;     // window-list requests: one per game-window search
  int title_reads = 0;  // each a round trip on X11
  platform::ScreenRect last_resize;

  const FakeWindow* find(platform::NativeWindow w) const {
    for (const FakeWindow& f : windows)
      if (f.id == w) return &f;
    return nullptr;
  }
  std::vector<platform::NativeWindow> top_level_windows() override {
    ++listings;
    std::vector<platform::NativeWindow> out;
    for (const FakeWindow& f : windows) out.push_back(f.id);
    return out;
  }
  std::string window_title(platform::NativeWindow w) override {
    ++title_reads;
    return find(w) ? find(w)->title : std::string();
  }
  bool is_window_visible(platform::NativeWindow w) override { return find(w) && find(w)->visible; }
  std::optional<platform::ScreenRect> window_rect(platform::NativeWindow w) override {
    if (!find(w) || find(w)->rect_fails) return std::nullopt;
    return find(w)->rect;
  }
  platform::NativeWindow foreground_window() override { return foreground; }
  bool is_window_minimised(platform::NativeWindow w) override { return find(w) && find(w)->minimised; }
  bool enumerate_monitors(std::vector<platform::NativeMonitor>& out, std::string& error) override {
    if (monitors_fail) {
      if (!monitors.empty()) out.push_back(monitors.front());
      error = "scripted failure";
      return false;
    }
    out.insert(out.end(), monitors.begin(), monitors.end());
    return true;
  }
  bool set_window_rect(platform::NativeWindow, const platform::ScreenRect& r) override {
    ++resize_calls;
    last_resize = r;
    return !native_calls_fail;
  }
  bool make_topmost(platform::NativeWindow) override {
    ++topmost_calls;
    return !native_calls_fail;
  }
  bool set_foreground_window(platform::NativeWindow) override {
    ++foreground_calls;
    return !native_calls_fail;
  }
};

// Installs a fresh fake as the overlay's desktop for the scope of a test.
struct ScopedFakeDesktop {
  ScopedFakeDesktop() : desk(std::make_shared<FakeDesktop>()) { halv::overlay::set_overlay_desktop(desk); }
  ~ScopedFakeDesktop() { halv::overlay::set_overlay_desktop(nullptr); }
  FakeDesktop* operator->() const { return desk.get(); }
  std::shared_ptr<FakeDesktop> desk;
};

}  // namespace overlay_testing
