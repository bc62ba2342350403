// Adds or removes a virtual monitor on the X server (RandR 1.5), as `xrandr --setmonitor` and
// `--delmonitor` would; the X tests use it to give Xvfb two monitors and take one away.
// Usage: x_monitors add NAME X Y WIDTH HEIGHT [output] | x_monitors del NAME
// "output" gives the monitor the server's first output, which retires the automatic monitor
// that output had (so Qt does not see a third screen spanning both).
#include <xcb/randr.h>
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const bool add = (argc == 7 || argc == 8) && std::strcmp(argv[1], "add") == 0;
  const bool del = argc == 3 && std::strcmp(argv[1], "del") == 0;
  if (!add && !del) {
    std::fprintf(stderr, "usage: x_monitors add NAME X Y W H | del NAME\n");
    return 2;
  }
  int screen_nbr = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_nbr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_nbr; ++i) xcb_screen_next(&it);
  const xcb_window_t root = it.data->root;
  std::free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(argv[2]), argv[2]), nullptr);
  if (!atom) return 1;
  xcb_generic_error_t* err = nullptr;
  if (add) {
    // Sent by hand: libxcb's generated SetMonitor request miscounts its own length (the
    // server then drops the connection).
    struct {
      uint8_t major, minor;
      uint16_t length;
      uint32_t window;
      uint32_t name;
      uint8_t primary, automatic;
      uint16_t noutput;
      int16_t x, y;
      uint16_t width, height;
      uint32_t width_mm, height_mm;
      uint32_t output;
    } req{};
    static_assert(sizeof(req) == 36);
    const bool with_output = argc == 8;
    if (with_output) {
      xcb_randr_get_screen_resources_current_reply_t* res = xcb_randr_get_screen_resources_current_reply(
          c, xcb_randr_get_screen_resources_current(c, root), nullptr);
      if (res && xcb_randr_get_screen_resources_current_outputs_length(res) > 0)
        req.output = xcb_randr_get_screen_resources_current_outputs(res)[0];
      std::free(res);
      req.noutput = 1;
    }
    req.window = root;
    req.name = atom->atom;
    req.primary = std::string(argv[2]) == "left";
    req.x = static_cast<int16_t>(std::atoi(argv[3]));
    req.y = static_cast<int16_t>(std::atoi(argv[4]));
    req.width = static_cast<uint16_t>(std::atoi(argv[5]));
    req.height = static_cast<uint16_t>(std::atoi(argv[6]));
    req.width_mm = req.width / 4u;
    req.height_mm = req.height / 4u;
    struct iovec parts[3];
    parts[2].iov_base = &req;
    parts[2].iov_len = with_output ? sizeof(req) : sizeof(req) - 4;
    xcb_protocol_request_t proto{1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    xcb_void_cookie_t cookie{xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &proto)};
    err = xcb_request_check(c, cookie);
  } else {
    err = xcb_request_check(c, xcb_randr_delete_monitor_checked(c, root, atom->atom));
  }
  std::free(atom);
  const bool ok = !err && !xcb_connection_has_error(c);
  const int code = err ? err->error_code : -1;
  std::free(err);
  xcb_disconnect(c);
  if (!ok) std::fprintf(stderr, "the X server refused the monitor change (%d)\n", code);
  return ok ? 0 : 1;
}
