// X11 through XCB rather than Xlib: every request answers with its own error, so a
// window that closes mid-listing costs nothing and no process-wide error handler is
// touched while a toolkit on another thread uses its own connection.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/window_list.h"
#include "platform/posix/xcb_library.h"

namespace lw::platform {
namespace {

// Only reached once top_level_windows has found the library.
const XcbLibrary& xcb() { return *xcb_library(); }

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> owned(T* reply) {
  return Reply<T>(reply, &std::free);
}

xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  auto reply = owned(xcb().intern_atom_reply(
      c, xcb().intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_get_property_cookie_t ask(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop,
                              std::uint32_t max_words = 64) {
  return xcb().get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, max_words);
}

// The property's 32-bit items; empty when it is missing or of another format.
std::vector<std::uint32_t> words(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  auto reply = owned(xcb().get_property_reply(c, cookie, nullptr));
  if (!reply || reply->format != 32) return {};
  auto* data = static_cast<const std::uint32_t*>(xcb().get_property_value(reply.get()));
  int n = xcb().get_property_value_length(reply.get()) / 4;
  return std::vector<std::uint32_t>(data, data + n);
}

bool has_bytes(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  auto reply = owned(xcb().get_property_reply(c, cookie, nullptr));
  return reply && reply->type != XCB_ATOM_NONE && xcb().get_property_value_length(reply.get()) > 0;
}

struct Atoms {
  xcb_atom_t client_list, pid, net_name, window_type, type_normal, type_dialog, state, skip_taskbar;
};

struct Pending {
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_property_cookie_t pid, net_name, name, transient_for, type, state;
};

}  // namespace

Result<std::vector<TopLevelWindow>> top_level_windows() {
  if (!xcb_library()) return Error{"Could not load the X client library"};
  int screen_number = 0;
  std::unique_ptr<xcb_connection_t, decltype(XcbLibrary::disconnect)> conn(
      xcb().connect(nullptr, &screen_number), xcb().disconnect);
  xcb_connection_t* c = conn.get();
  if (xcb().connection_has_error(c)) return Error{"Could not connect to the X display"};
  xcb_screen_iterator_t screens = xcb().setup_roots_iterator(xcb().get_setup(c));
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb().screen_next(&screens);
  if (!screens.rem) return Error{"Could not find the X screen"};
  xcb_window_t root = screens.data->root;

  Atoms a{intern(c, "_NET_CLIENT_LIST"),
          intern(c, "_NET_WM_PID"),
          intern(c, "_NET_WM_NAME"),
          intern(c, "_NET_WM_WINDOW_TYPE"),
          intern(c, "_NET_WM_WINDOW_TYPE_NORMAL"),
          intern(c, "_NET_WM_WINDOW_TYPE_DIALOG"),
          intern(c, "_NET_WM_STATE"),
          intern(c, "_NET_WM_STATE_SKIP_TASKBAR")};

  // With a window manager its client list holds the managed windows, minimised ones
  // included (as Windows counts them visible). Without one, the root's mapped children
  // are the application windows; the query lists them bottom first.
  std::vector<std::uint32_t> clients;
  bool managed = false;
  if (auto list = owned(xcb().get_property_reply(c, ask(c, root, a.client_list, 1 << 16), nullptr));
      list && list->type != XCB_ATOM_NONE && list->format == 32) {
    managed = true;
    auto* data = static_cast<const std::uint32_t*>(xcb().get_property_value(list.get()));
    clients.assign(data, data + xcb().get_property_value_length(list.get()) / 4);
  }
  if (!managed) {
    auto tree = owned(xcb().query_tree_reply(c, xcb().query_tree(c, root), nullptr));
    if (!tree) return Error{"Could not list the X windows"};
    xcb_window_t* children = xcb().query_tree_children(tree.get());
    clients.assign(children, children + xcb().query_tree_children_length(tree.get()));
    std::reverse(clients.begin(), clients.end());
  }

  // Send every request first, then collect the answers: one round trip in all.
  std::vector<Pending> pending;
  pending.reserve(clients.size());
  for (xcb_window_t w : clients) {
    pending.push_back({xcb().get_window_attributes(c, w), ask(c, w, a.pid), ask(c, w, a.net_name, 1),
                       ask(c, w, XCB_ATOM_WM_NAME, 1), ask(c, w, XCB_ATOM_WM_TRANSIENT_FOR),
                       ask(c, w, a.window_type), ask(c, w, a.state)});
  }
  std::vector<TopLevelWindow> out;
  out.reserve(clients.size());
  for (const Pending& p : pending) {
    TopLevelWindow w;
    auto attributes = owned(xcb().get_window_attributes_reply(c, p.attributes, nullptr));
    bool override_redirect = attributes && attributes->override_redirect;
    w.visible = attributes && (managed || attributes->map_state == XCB_MAP_STATE_VIEWABLE);
    std::vector<std::uint32_t> pid = words(c, p.pid);
    w.pid = pid.empty() ? 0 : pid[0];
    bool net_name = has_bytes(c, p.net_name);
    bool name = has_bytes(c, p.name);
    w.has_title = net_name || name;
    std::vector<std::uint32_t> owner = words(c, p.transient_for);
    w.owned = !owner.empty() && owner[0] != XCB_WINDOW_NONE;
    std::vector<std::uint32_t> types = words(c, p.type);
    std::vector<std::uint32_t> states = words(c, p.state);
    // Menus, tooltips and palettes declare a type of their own or stay out of the
    // taskbar; unmanaged override-redirect windows are popups.
    bool special_type = !types.empty() && types[0] != a.type_normal && types[0] != a.type_dialog;
    bool skip_taskbar = std::find(states.begin(), states.end(), a.skip_taskbar) != states.end();
    w.tool_window = override_redirect || special_type || skip_taskbar;
    out.push_back(w);
  }
  return out;
}

}  // namespace lw::platform
