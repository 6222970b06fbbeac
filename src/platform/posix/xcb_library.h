// The X client library, opened only when a process first talks to an X server: a link
// handed over without a display, and every process before it asks, maps nothing of it.
#pragma once

#include <xcb/xcb.h>

namespace lw::platform {

// The XCB functions the program calls, each named as in libxcb without its "xcb_".
struct XcbLibrary {
  decltype(&xcb_connect) connect = nullptr;
  decltype(&xcb_connection_has_error) connection_has_error = nullptr;
  decltype(&xcb_disconnect) disconnect = nullptr;
  decltype(&xcb_get_setup) get_setup = nullptr;
  decltype(&xcb_setup_roots_iterator) setup_roots_iterator = nullptr;
  decltype(&xcb_screen_next) screen_next = nullptr;
  decltype(&xcb_intern_atom) intern_atom = nullptr;
  decltype(&xcb_intern_atom_reply) intern_atom_reply = nullptr;
  decltype(&xcb_get_property) get_property = nullptr;
  decltype(&xcb_get_property_reply) get_property_reply = nullptr;
  decltype(&xcb_get_property_value) get_property_value = nullptr;
  decltype(&xcb_get_property_value_length) get_property_value_length = nullptr;
  decltype(&xcb_get_input_focus) get_input_focus = nullptr;
  decltype(&xcb_get_input_focus_reply) get_input_focus_reply = nullptr;
  decltype(&xcb_query_tree) query_tree = nullptr;
  decltype(&xcb_query_tree_reply) query_tree_reply = nullptr;
  decltype(&xcb_query_tree_children) query_tree_children = nullptr;
  decltype(&xcb_query_tree_children_length) query_tree_children_length = nullptr;
  decltype(&xcb_get_window_attributes) get_window_attributes = nullptr;
  decltype(&xcb_get_window_attributes_reply) get_window_attributes_reply = nullptr;
  decltype(&xcb_query_pointer) query_pointer = nullptr;
  decltype(&xcb_query_pointer_reply) query_pointer_reply = nullptr;
};

// The library, loaded on the first call; null when it or any of those functions cannot
// be found, then and on every later call.
const XcbLibrary* xcb_library();

}  // namespace lw::platform
