// The desktop on X11: top-level windows through the window manager's EWMH hints, monitors
// through XRandR. Our own connection, opened once; a broken connection answers nothing.
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/desktop.h"

namespace platform {
namespace {

// Owns one reply of libxcb (malloc'ed).
template <typename T>
struct Reply {
  T* p = nullptr;
  explicit Reply(T* r) : p(r) {}
  ~Reply() { std::free(p); }
  // A copy would free the same reply twice.
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  // Callers test operator bool first: a failed request leaves p null and nothing here checks it.
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Answers over its own connection, mostly by waiting for a reply. The overrides begin with alive()
// and treat window 0 as no window; a failed request turns into an empty, false, 0 or nullopt
// result.
class X11Desktop final : public DesktopWindows {
 public:
  // Takes over the connection, which the destructor closes. A constructor cannot return failure,
  // so usable() has to be asked before the first query.
  X11Desktop(xcb_connection_t* c, int screen_nbr) : c_(c), screen_nbr_(screen_nbr) {
    // Steps to the root of the screen the display name selects: for ":0.1" screen_nbr is 1, so one
    // step reaches the second root.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen_nbr && it.rem; ++i) xcb_screen_next(&it);
    root_ = it.data ? it.data->root : XCB_NONE;
    // The first call sends the atom requests, the second waits for the replies and fills ewmh_,
    // which the hint queries below depend on.
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(c_, &ewmh_);
    ewmh_ok_ = cookies && xcb_ewmh_init_atoms_replies(&ewmh_, cookies, nullptr);
  }
  ~X11Desktop() override {
    // Wiped only after a successful init, and before the connection it refers to is closed.
    if (ewmh_ok_) xcb_ewmh_connection_wipe(&ewmh_);
    xcb_disconnect(c_);
  }

  bool usable() const { return root_ != XCB_NONE && ewmh_ok_ && !xcb_connection_has_error(c_); }

  std::vector<NativeWindow> top_level_windows() override {
    std::vector<NativeWindow> out;
    if (!alive()) return out;
    // The stacking list runs bottom to top; the plain client list (mapping order) stands in
    // when the window manager keeps no stacking list.
    xcb_ewmh_get_windows_reply_t list;
    xcb_generic_error_t* err = nullptr;
    if (xcb_ewmh_get_client_list_stacking_reply(&ewmh_, xcb_ewmh_get_client_list_stacking(&ewmh_, screen_nbr_), &list,
                                                &err)) {
      // Reversed, so the topmost window comes first: a list A, B, C gives C, B, A. The index runs
      // from the length down to 1 because an unsigned counter could not stop below 0.
      for (uint32_t i = list.windows_len; i > 0; --i) out.push_back(list.windows[i - 1]);
      xcb_ewmh_get_windows_reply_wipe(&list);
      // An empty stacking list is an answer too; only a failed request goes on to the client list.
      return out;
    }
    std::free(err);
    // Cleared after the free, so that the free further down cannot release the same error twice.
    err = nullptr;
    if (xcb_ewmh_get_client_list_reply(&ewmh_, xcb_ewmh_get_client_list(&ewmh_, screen_nbr_), &list, &err)) {
      for (uint32_t i = list.windows_len; i > 0; --i) out.push_back(list.windows[i - 1]);
      xcb_ewmh_get_windows_reply_wipe(&list);
    }
    std::free(err);
    return out;
  }

  std::string window_title(NativeWindow w) override {
    if (!alive() || !w) return {};
    xcb_ewmh_get_utf8_strings_reply_t name;
    xcb_generic_error_t* err = nullptr;
    if (xcb_ewmh_get_wm_name_reply(&ewmh_, xcb_ewmh_get_wm_name(&ewmh_, win(w)), &name, &err)) {
      // The text carries no terminating zero, hence the explicit length; it is copied before the
      // wipe releases the reply it points into.
      std::string title(name.strings, name.strings_len);
      xcb_ewmh_get_utf8_strings_reply_wipe(&name);
      if (!title.empty()) return title;
    }
    std::free(err);
    // Older clients only set WM_NAME (Latin-1).
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, win(w), XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 1024), &err));
    std::free(err);
    // A missing property comes back as a reply with format 0 and ends here. The request asks for
    // 1024 units of four bytes, so a title is cut at 4096 bytes.
    if (!r || r->format != 8) return {};
    const auto* bytes = static_cast<const unsigned char*>(xcb_get_property_value(r.p));
    std::string out;
    for (int i = 0, n = xcb_get_property_value_length(r.p); i < n; ++i) {
      const unsigned char ch = bytes[i];
      if (ch < 0x80) {
        out += static_cast<char>(ch);
      } else {
        // Latin-1 codes equal the first 256 Unicode code points, so two UTF-8 bytes are enough:
        // 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
      }
    }
    return out;
  }

  bool is_window_visible(NativeWindow w) override {
    if (!alive() || !w) return false;
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, win(w)), &err));
    std::free(err);
    // Viewable means that the window and all its ancestors are mapped; it may still be covered by
    // others or lie off the screen.
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
  }

  // Size comes from the geometry, position from a translation to the root: a window manager
  // usually puts the window inside a frame, and the geometry's own x and y are then relative to
  // that frame.
  std::optional<ScreenRect> window_rect(NativeWindow w) override {
    if (!alive() || !w) return std::nullopt;
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, win(w)), &err));
    std::free(err);
    err = nullptr;
    if (!g) return std::nullopt;
    Reply<xcb_translate_coordinates_reply_t> t(
        xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, win(w), root_, 0, 0), &err));
    std::free(err);
    err = nullptr;
    if (!t) return std::nullopt;
    ScreenRect r{t->dst_x, t->dst_y, g->width, g->height};
    // The outer rectangle, as a player sees the window: add the window manager's frame.
    xcb_ewmh_get_extents_reply_t ext;
    if (xcb_ewmh_get_frame_extents_reply(&ewmh_, xcb_ewmh_get_frame_extents(&ewmh_, win(w)), &ext, &err)) {
      // A client area at 110,130 of 800x600 with a frame of 5 left, 5 right, 25 top and 5 bottom
      // becomes 105,105 of 810x630. Without the hint the client area is returned unchanged.
      r.x -= static_cast<int>(ext.left);
      r.y -= static_cast<int>(ext.top);
      r.width += static_cast<int>(ext.left + ext.right);
      r.height += static_cast<int>(ext.top + ext.bottom);
    }
    std::free(err);
    return r;
  }

  // Relies on the window manager's active window hint; 0 means no active window, no such hint or a
  // broken connection.
  NativeWindow foreground_window() override {
    if (!alive()) return 0;
    xcb_window_t active = XCB_NONE;
    xcb_generic_error_t* err = nullptr;
    if (!xcb_ewmh_get_active_window_reply(&ewmh_, xcb_ewmh_get_active_window(&ewmh_, screen_nbr_), &active, &err))
      active = XCB_NONE;
    std::free(err);
    return active;
  }

  bool is_window_minimised(NativeWindow w) override {
    if (!alive() || !w) return false;
    xcb_ewmh_get_atoms_reply_t state;
    xcb_generic_error_t* err = nullptr;
    bool hidden = false;
    // The window manager sets the hidden state on minimised windows. A window without a state list
    // counts as not minimised.
    if (xcb_ewmh_get_wm_state_reply(&ewmh_, xcb_ewmh_get_wm_state(&ewmh_, win(w)), &state, &err)) {
      hidden = std::find(state.atoms, state.atoms + state.atoms_len, ewmh_._NET_WM_STATE_HIDDEN) !=
               state.atoms + state.atoms_len;
      xcb_ewmh_get_atoms_reply_wipe(&state);
    }
    std::free(err);
    return hidden;
  }

  // Appends to out without clearing it. The identifier is the name atom when the monitor list
  // answers and the output id in the fallback, so the two kinds must not be compared.
  bool enumerate_monitors(std::vector<NativeMonitor>& out, std::string& error) override {
    if (!alive()) {
      error = "no connection to the X server";
      return false;
    }
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_randr_query_version_reply_t> v(
        xcb_randr_query_version_reply(c_, xcb_randr_query_version(c_, 1, 5), &err));
    std::free(err);
    err = nullptr;
    if (!v) {
      error = "the X server has no RandR extension";
      return false;
    }
    if (v->major_version > 1 || v->minor_version >= 5) {
      // Monitors as the server arranges them (virtual ones made with --setmonitor included).
      Reply<xcb_randr_get_monitors_reply_t> m(
          xcb_randr_get_monitors_reply(c_, xcb_randr_get_monitors(c_, root_, 1), &err));
      std::free(err);
      err = nullptr;
      // A failed monitor request is not the end: the outputs below are tried instead.
      if (m) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(m.p); it.rem; xcb_randr_monitor_info_next(&it))
          out.push_back({it.data->name, {it.data->x, it.data->y, it.data->width, it.data->height},
                         atom_name(it.data->name)});
        return true;
      }
    }
    // The "current" request returns what the server already knows; the plain one may probe the
    // hardware again, which can take noticeably long.
    Reply<xcb_randr_get_screen_resources_current_reply_t> res(xcb_randr_get_screen_resources_current_reply(
        c_, xcb_randr_get_screen_resources_current(c_, root_), &err));
    std::free(err);
    err = nullptr;
    if (!res) {
      error = "RandR gave no screen resources";
      return false;
    }
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res.p);
    for (int i = 0, n = xcb_randr_get_screen_resources_current_outputs_length(res.p); i < n; ++i) {
      Reply<xcb_randr_get_output_info_reply_t> o(
          xcb_randr_get_output_info_reply(c_, xcb_randr_get_output_info(c_, outputs[i], res->config_timestamp), &err));
      std::free(err);
      err = nullptr;
      if (!o || o->crtc == XCB_NONE) continue;  // a disconnected output is no monitor
      Reply<xcb_randr_get_crtc_info_reply_t> crtc(
          xcb_randr_get_crtc_info_reply(c_, xcb_randr_get_crtc_info(c_, o->crtc, res->config_timestamp), &err));
      std::free(err);
      err = nullptr;
      if (!crtc || !crtc->width || !crtc->height) continue;
      // The name is not zero-terminated, so its length must come from the reply.
      const auto* name = reinterpret_cast<const char*>(xcb_randr_get_output_info_name(o.p));
      out.push_back({outputs[i],
                     {crtc->x, crtc->y, crtc->width, crtc->height},
                     std::string(name, xcb_randr_get_output_info_name_length(o.p))});
    }
    return true;
  }

  // Refuses empty sizes before sending anything, as X does not allow a window of zero width or
  // height.
  bool set_window_rect(NativeWindow w, const ScreenRect& r) override {
    if (!alive() || !w || r.width <= 0 || r.height <= 0) return false;
    // The values must follow the order of the mask bits: x, y, width, height. A negative position
    // survives the cast, since the server takes the low 16 bits as a signed number.
    const uint32_t values[] = {static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y), static_cast<uint32_t>(r.width),
                               static_cast<uint32_t>(r.height)};
    const uint16_t mask =
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
    return checked(xcb_configure_window_checked(c_, win(w), mask, values));
  }

  // Asks the window manager for the lasting "above" state, then raises the window once. The result
  // covers the raise only; whether the manager honours the state is not known here.
  bool make_topmost(NativeWindow w) override {
    if (!alive() || !w) return false;
    xcb_ewmh_request_change_wm_state(&ewmh_, screen_nbr_, win(w), XCB_EWMH_WM_STATE_ADD, ewmh_._NET_WM_STATE_ABOVE,
                                     XCB_NONE, XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL);
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    return checked(xcb_configure_window_checked(c_, win(w), XCB_CONFIG_WINDOW_STACK_MODE, &above));
  }

  bool set_foreground_window(NativeWindow w) override {
    if (!alive() || !w) return false;
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, win(w)), &err));
    std::free(err);
    // No attributes means the window is gone or the connection broke, so there is nothing to
    // activate.
    if (!a) return false;
    // A window past the window manager (override-redirect) is no manager's to activate: it
    // takes the keyboard itself, as of now (a toolkit's own request carries the time of its
    // last input event, which the server refuses once another window got the focus later).
    if (a->override_redirect)
      return checked(xcb_set_input_focus_checked(c_, XCB_INPUT_FOCUS_PARENT, win(w), XCB_CURRENT_TIME));
    // Sent as a pager would: the user asked for it, so focus-stealing prevention must not refuse it.
    return checked(xcb_ewmh_request_change_active_window(&ewmh_, screen_nbr_, win(w), XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                                         XCB_CURRENT_TIME, XCB_NONE));
  }

 private:
  static xcb_window_t win(NativeWindow w) { return static_cast<xcb_window_t>(w); }

  bool alive() {
    // An xcb connection never recovers from an error, so from then on the methods that start here
    // give their failure result.
    if (xcb_connection_has_error(c_)) return false;
    // Nothing is selected on this connection, but drop whatever the server queued anyway.
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) std::free(ev);
    return true;
  }

  // Waits until the server has handled the request, so its error, such as one for a window that
  // has just closed, turns into false. Success means the server took the request; a window manager
  // may still decide otherwise.
  bool checked(xcb_void_cookie_t cookie) {
    xcb_generic_error_t* err = xcb_request_check(c_, cookie);
    std::free(err);
    xcb_flush(c_);
    return !err && !xcb_connection_has_error(c_);
  }

  // Gives an empty name on failure, so a monitor whose name cannot be read is still listed.
  std::string atom_name(xcb_atom_t atom) {
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, atom), &err));
    std::free(err);
    if (!r) return {};
    return std::string(xcb_get_atom_name_name(r.p), xcb_get_atom_name_name_length(r.p));
  }

  // Owned from construction on; also the connection that ewmh_ works through.
  xcb_connection_t* c_;
  int screen_nbr_;
  xcb_window_t root_ = XCB_NONE;
  xcb_ewmh_connection_t ewmh_{};
  bool ewmh_ok_ = false;
};

}  // namespace

// Returns null on failure, with the reason in error if the caller passed one. An empty DISPLAY
// counts as unset.
std::unique_ptr<DesktopWindows> open_desktop_windows(std::string* error) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    if (error) *error = "no X display (DISPLAY is not set)";
    return nullptr;
  }
  int screen_nbr = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_nbr);
  if (!c || xcb_connection_has_error(c)) {
    // xcb_connect hands back an object even when it fails, and that object has to be released as
    // well.
    if (c) xcb_disconnect(c);
    if (error) *error = std::string("cannot connect to the X display ") + display;
    return nullptr;
  }
  auto desktop = std::make_unique<X11Desktop>(c, screen_nbr);
  // The desktop already owns the connection, so returning null destroys it and closes the
  // connection with it.
  if (!desktop->usable()) {
    if (error) *error = "the X server gave no window manager hints";
    return nullptr;
  }
  return desktop;
}

namespace {

// Drops empty rectangles and limits the rest to the protocol's 16-bit fields. Dropping can leave
// an empty list, which the shape callers send as an empty region.
std::vector<xcb_rectangle_t> to_xcb_rects(const std::vector<ScreenRect>& rects) {
  std::vector<xcb_rectangle_t> out;
  out.reserve(rects.size());
  for (const ScreenRect& r : rects) {
    if (r.width <= 0 || r.height <= 0) continue;
    // Limited before the cast, which would wrap: an x of 40000 would turn into -25536 and a width
    // of 70000 into 4464, instead of 32767 and 65535.
    out.push_back({static_cast<int16_t>(std::clamp(r.x, -32768, 32767)),
                   static_cast<int16_t>(std::clamp(r.y, -32768, 32767)),
                   static_cast<uint16_t>(std::min(r.width, 65535)), static_cast<uint16_t>(std::min(r.height, 65535))});
  }
  return out;
}

// Returns the toolkit's connection if shape requests can be sent on it, else null. The connection
// stays the toolkit's: it must not be closed here, nor its events read.
xcb_connection_t* shape_connection(void* toolkit_connection, NativeWindow window) {
  auto* c = static_cast<xcb_connection_t*>(toolkit_connection);
  if (!c || window == 0 || xcb_connection_has_error(c)) return nullptr;
  // This reply belongs to xcb's own cache and must not be freed, unlike those held in a Reply.
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
  return shape && shape->present ? c : nullptr;
}

// With only_if_exists, a name unknown to the server gives XCB_ATOM_NONE, the same result as a
// failed request; the caller has to tell them apart.
xcb_atom_t intern_atom(xcb_connection_t* c, const std::string& name, bool only_if_exists) {
  xcb_generic_error_t* err = nullptr;
  Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, only_if_exists ? 1 : 0, static_cast<uint16_t>(name.size()), name.data()), &err));
  std::free(err);
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace

// Only clicks are affected, not what is drawn. Rectangles are relative to the window and replace
// the earlier region.
bool set_window_input_region(void* toolkit_connection, NativeWindow window, const std::vector<ScreenRect>& rects) {
  xcb_connection_t* c = shape_connection(toolkit_connection, window);
  if (!c) return false;
  const std::vector<xcb_rectangle_t> out = to_xcb_rects(rects);
  // No rectangle at all is an empty region: the whole window lets clicks through.
  xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                       static_cast<xcb_window_t>(window), 0, 0, static_cast<uint32_t>(out.size()), out.data());
  // True means the request was sent, not that the server accepted it: an error would arrive later
  // among the toolkit's events.
  return xcb_flush(c) > 0;
}

// Has three answers: true or false when the server could tell, nullopt when the window or the
// connection gave no reply.
std::optional<bool> is_compositing(void* toolkit_connection, NativeWindow window) {
  auto* c = static_cast<xcb_connection_t*>(toolkit_connection);
  if (!c || window == 0 || xcb_connection_has_error(c)) return std::nullopt;
  xcb_generic_error_t* err = nullptr;
  Reply<xcb_get_geometry_reply_t> g(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, static_cast<xcb_window_t>(window)), &err));
  std::free(err);
  err = nullptr;
  if (!g) return std::nullopt;
  int screen = 0;
  // The selection name needs the screen's number, so the window's root is looked up among the
  // roots: a match on the second gives 1 and "_NET_WM_CM_S1".
  for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), ++screen)
    if (it.data->root == g->root) break;
  // The selection's atom is only made once a compositor has asked for it; until then nobody
  // owns it. Kept once known: this runs every second while the overlay shows.
  static xcb_connection_t* cached_connection = nullptr;
  static int cached_screen = -1;
  static xcb_atom_t cached_atom = XCB_ATOM_NONE;
  // A missing atom is not kept as an answer: the lookup repeats on each call until the atom
  // exists, so a compositor started later is noticed.
  if (cached_connection != c || cached_screen != screen || cached_atom == XCB_ATOM_NONE) {
    cached_connection = c;
    cached_screen = screen;
    cached_atom = intern_atom(c, "_NET_WM_CM_S" + std::to_string(screen), true);
  }
  // No atom on a working connection means no compositor; on a broken one it means nothing.
  if (cached_atom == XCB_ATOM_NONE) return xcb_connection_has_error(c) ? std::nullopt : std::optional<bool>(false);
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, cached_atom), &err));
  std::free(err);
  if (!owner) return std::nullopt;
  return owner->owner != XCB_NONE;
}

bool renew_window_translucency(void* toolkit_connection, NativeWindow window) {
  auto* c = static_cast<xcb_connection_t*>(toolkit_connection);
  if (!c || window == 0 || xcb_connection_has_error(c)) return false;
  const auto w = static_cast<xcb_window_t>(window);
  xcb_generic_error_t* err = nullptr;
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), &err));
  std::free(err);
  // A width of 1 would shrink to 0, which X refuses.
  if (!g || g->width < 2) return false;
  // A size change is what makes the compositor drop the shadow and decide again, now from the
  // visual; it reaches the compositor through the window manager's frame as well, and after
  // the map, whatever the compositor's own pace. The second request puts the size back.
  const uint16_t mask = XCB_CONFIG_WINDOW_WIDTH;
  const uint32_t narrower = g->width - 1u;
  const uint32_t width = g->width;
  // A width of 800 goes to 799 and back to 800. Both requests leave in this order on one
  // connection, so the window ends at the width just read.
  xcb_configure_window(c, w, mask, &narrower);
  xcb_configure_window(c, w, mask, &width);
  return xcb_flush(c) > 0;
}

// A null pointer and an empty list are opposites: null removes the shape and shows the whole
// window, an empty list leaves nothing of it visible.
bool set_window_visible_region(void* toolkit_connection, NativeWindow window, const std::vector<ScreenRect>* rects) {
  xcb_connection_t* c = shape_connection(toolkit_connection, window);
  if (!c) return false;
  if (!rects) {
    // A mask of XCB_NONE takes the bounding shape away, so the window follows its own size again.
    xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, static_cast<xcb_window_t>(window), 0, 0, XCB_NONE);
  } else {
    const std::vector<xcb_rectangle_t> out = to_xcb_rects(*rects);
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED,
                         static_cast<xcb_window_t>(window), 0, 0, static_cast<uint32_t>(out.size()), out.data());
  }
  return xcb_flush(c) > 0;
}

}  // namespace platform
