/*
 * Asks the X server, over a connection opened and closed within the call, whether a client owns
 * the default screen's compositing manager selection.
 */
#include "platform/compositor.h"

#include <string>

#include <xcb/xcb.h>

namespace platform {

bool compositing_active() {
  int screen_nbr = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_nbr);
  if (!c) return false;
  bool active = false;
  if (!xcb_connection_has_error(c)) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen_nbr);
    // With only_if_exists set, a selection name no client has interned gives XCB_ATOM_NONE, which
    // already means no compositor.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (atom && atom->atom != XCB_ATOM_NONE) {
      xcb_get_selection_owner_reply_t* owner =
          xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
      active = owner && owner->owner != XCB_NONE;
      free(owner);
    }
    free(atom);
  }
  xcb_disconnect(c);
  return active;
}

}  // namespace platform
