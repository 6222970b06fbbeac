#include "platform/posix/xcb_library.h"

#include <dlfcn.h>

#include "platform/posix/dl_symbol.h"

namespace lw::platform {
namespace {

constexpr const char* kSoname = "libxcb.so.1";

const XcbLibrary* load() {
  void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  static XcbLibrary x;
  bool complete = dl_symbol(handle, "xcb_connect", x.connect) &&
                  dl_symbol(handle, "xcb_connection_has_error", x.connection_has_error) &&
                  dl_symbol(handle, "xcb_disconnect", x.disconnect) &&
                  dl_symbol(handle, "xcb_get_setup", x.get_setup) &&
                  dl_symbol(handle, "xcb_setup_roots_iterator", x.setup_roots_iterator) &&
                  dl_symbol(handle, "xcb_screen_next", x.screen_next) &&
                  dl_symbol(handle, "xcb_intern_atom", x.intern_atom) &&
                  dl_symbol(handle, "xcb_intern_atom_reply", x.intern_atom_reply) &&
                  dl_symbol(handle, "xcb_get_property", x.get_property) &&
                  dl_symbol(handle, "xcb_get_property_reply", x.get_property_reply) &&
                  dl_symbol(handle, "xcb_get_property_value", x.get_property_value) &&
                  dl_symbol(handle, "xcb_get_property_value_length", x.get_property_value_length) &&
                  dl_symbol(handle, "xcb_get_input_focus", x.get_input_focus) &&
                  dl_symbol(handle, "xcb_get_input_focus_reply", x.get_input_focus_reply) &&
                  dl_symbol(handle, "xcb_query_tree", x.query_tree) &&
                  dl_symbol(handle, "xcb_query_tree_reply", x.query_tree_reply) &&
                  dl_symbol(handle, "xcb_query_tree_children", x.query_tree_children) &&
                  dl_symbol(handle, "xcb_query_tree_children_length", x.query_tree_children_length) &&
                  dl_symbol(handle, "xcb_get_window_attributes", x.get_window_attributes) &&
                  dl_symbol(handle, "xcb_get_window_attributes_reply", x.get_window_attributes_reply) &&
                  dl_symbol(handle, "xcb_query_pointer", x.query_pointer) &&
                  dl_symbol(handle, "xcb_query_pointer_reply", x.query_pointer_reply);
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
