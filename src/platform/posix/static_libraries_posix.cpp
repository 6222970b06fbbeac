#include "platform/posix/icu_library.h"
#include "platform/posix/xcb_library.h"
#include "platform/posix/xcb_local_display.h"
#include "platform/static_program.h"

namespace lw::platform {

namespace {
bool icu_wanted = false;
}  // namespace

const XcbLibrary* xcb_library() {
  static const XcbLibrary x = [] {
    XcbLibrary linked;
    linked.connect = &connect_local_display;
#define LW_XCB_LINKED(name) linked.name = &xcb_##name;
    LW_XCB_FUNCTIONS(LW_XCB_LINKED)
#undef LW_XCB_LINKED
    return linked;
  }();
  return &x;
}

// Only a source application's name beyond ASCII asks for ICU, and the running instance
// finishes that.
const IcuLibrary* icu_library() {
  icu_wanted = true;
  return nullptr;
}

bool icu_was_wanted() { return icu_wanted; }

}  // namespace lw::platform
