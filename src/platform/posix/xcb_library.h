// The X client library, opened only when a process first talks to an X server: a link
// handed over without a display, and every process before it asks, maps nothing of it.
#pragma once

#include <xcb/xcb.h>

namespace lw::platform {

// The XCB functions the program calls besides xcb_connect, each named as in libxcb
// without its "xcb_": the one list that the library's members, its loader and the static
// program's provider (static_libraries_posix.cpp) are made from.
#define LW_XCB_FUNCTIONS(X)      \
  X(connection_has_error)        \
  X(disconnect)                  \
  X(get_setup)                   \
  X(setup_roots_iterator)        \
  X(screen_next)                 \
  X(intern_atom)                 \
  X(intern_atom_reply)           \
  X(get_property)                \
  X(get_property_reply)          \
  X(get_property_value)          \
  X(get_property_value_length)   \
  X(get_input_focus)             \
  X(get_input_focus_reply)       \
  X(query_tree)                  \
  X(query_tree_reply)            \
  X(query_tree_children)         \
  X(query_tree_children_length)  \
  X(get_window_attributes)       \
  X(get_window_attributes_reply) \
  X(query_pointer)               \
  X(query_pointer_reply)

struct XcbLibrary {
  // xcb_connect's contract; the static program provides a connection of its own.
  decltype(&xcb_connect) connect = nullptr;
#define LW_XCB_MEMBER(name) decltype(&xcb_##name) name = nullptr;
  LW_XCB_FUNCTIONS(LW_XCB_MEMBER)
#undef LW_XCB_MEMBER
};

// The library, loaded on the first call; null when it or any of those functions cannot
// be found, then and on every later call.
const XcbLibrary* xcb_library();

}  // namespace lw::platform
