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
  bool complete = dl_symbol(handle, "xcb_connect", x.connect);
#define LW_XCB_LOAD(name) complete = complete && dl_symbol(handle, "xcb_" #name, x.name);
  LW_XCB_FUNCTIONS(LW_XCB_LOAD)
#undef LW_XCB_LOAD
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
