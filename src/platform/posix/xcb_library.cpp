#include "platform/posix/xcb_library.h"

#include <dlfcn.h>

namespace lw::platform {
namespace {

constexpr const char* kSoname = "libxcb.so.1";

template <class Fn>
bool find(void* handle, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(dlsym(handle, name));
  return out != nullptr;
}

const XcbLibrary* load() {
  void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  static XcbLibrary x;
  bool complete =
      find(handle, "xcb_connect", x.connect) &&
      find(handle, "xcb_connection_has_error", x.connection_has_error) &&
      find(handle, "xcb_disconnect", x.disconnect) &&
      find(handle, "xcb_get_setup", x.get_setup) &&
      find(handle, "xcb_setup_roots_iterator", x.setup_roots_iterator) &&
      find(handle, "xcb_screen_next", x.screen_next) &&
      find(handle, "xcb_intern_atom", x.intern_atom) &&
      find(handle, "xcb_intern_atom_reply", x.intern_atom_reply) &&
      find(handle, "xcb_get_property", x.get_property) &&
      find(handle, "xcb_get_property_reply", x.get_property_reply) &&
      find(handle, "xcb_get_property_value", x.get_property_value) &&
      find(handle, "xcb_get_property_value_length", x.get_property_value_length) &&
      find(handle, "xcb_get_input_focus", x.get_input_focus) &&
      find(handle, "xcb_get_input_focus_reply", x.get_input_focus_reply) &&
      find(handle, "xcb_query_tree", x.query_tree) &&
      find(handle, "xcb_query_tree_reply", x.query_tree_reply) &&
      find(handle, "xcb_query_tree_children", x.query_tree_children) &&
      find(handle, "xcb_query_tree_children_length", x.query_tree_children_length) &&
      find(handle, "xcb_get_window_attributes", x.get_window_attributes) &&
      find(handle, "xcb_get_window_attributes_reply", x.get_window_attributes_reply) &&
      find(handle, "xcb_query_pointer", x.query_pointer) &&
      find(handle, "xcb_query_pointer_reply", x.query_pointer_reply);
  // Stays mapped for the life of the process: connections opened through it may outlive
  // any one caller.
  return complete ? &x : nullptr;
}

}  // namespace

const XcbLibrary* xcb_library() {
  static const XcbLibrary* x = load();
  return x;
}

}  // namespace lw::platform
