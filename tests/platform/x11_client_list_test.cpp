// The X11 window list under a window manager: the manager's _NET_CLIENT_LIST decides which
// windows are application windows. No window manager runs under the tests' Xvfb, so this
// test plays one by setting the root window's property itself.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/window_list.h"
#include "platform/platform.h"

namespace lw::platform {
namespace {

// Holds one xcb connection per test and plays the window manager's part. TearDown removes the
// _NET_CLIENT_LIST property set on the root window before disconnecting.
class FakeWindowManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here leaves c_ null, which is why TearDown returns early when it is null.
    if (!get_env("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    c_ = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c_));
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  void TearDown() override {
    if (!c_) return;
    xcb_delete_property(c_, root_, atom("_NET_CLIENT_LIST"));
    sync();
    xcb_disconnect(c_);
  }

  // only_if_exists is 0, so the server creates the atom if it lacks it. A failed reply gives 0.
  // The reply is allocated by xcb and must be freed.
  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  }
  // The reply can only arrive after the server has handled every request sent before it. So once
  // this returns, all earlier properties and windows exist on the server.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  void set_atoms(xcb_window_t w, const char* prop, xcb_atom_t type, std::vector<std::uint32_t> values) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom(prop), type, 32, values.size(), values.data());
  }

  // Creates a 50x50 top-level window carrying a pid and the title Managed. override_redirect marks
  // it as a window a window manager leaves alone.
  xcb_window_t window(std::uint32_t pid, bool mapped, bool override_redirect = false) {
    xcb_window_t w = xcb_generate_id(c_);
    std::uint32_t values[] = {override_redirect ? 1u : 0u};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
    set_atoms(w, "_NET_WM_PID", XCB_ATOM_CARDINAL, {pid});
    const char* title = "Managed";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        std::strlen(title), title);
    if (mapped) xcb_map_window(c_, w);
    return w;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
};

// Results follow the order of _NET_CLIENT_LIST. Utility type, skip-taskbar state and
// override-redirect each make a tool window, and WM_TRANSIENT_FOR makes the dialog owned but not a
// tool window. The unmapped first window still counts as visible.
TEST_F(FakeWindowManager, ClientListDecides) {
  xcb_window_t minimised = window(4001, false);
  xcb_window_t palette = window(4002, true);
  set_atoms(palette, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {atom("_NET_WM_WINDOW_TYPE_UTILITY")});
  xcb_window_t skipper = window(4003, true);
  set_atoms(skipper, "_NET_WM_STATE", XCB_ATOM_ATOM,
            {atom("_NET_WM_STATE_ABOVE"), atom("_NET_WM_STATE_SKIP_TASKBAR")});
  xcb_window_t dialog = window(4004, true);
  set_atoms(dialog, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {atom("_NET_WM_WINDOW_TYPE_DIALOG")});
  set_atoms(dialog, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW, {minimised});
  xcb_window_t popup = window(4005, true, true);
  window(4006, true);  // mapped, but not managed: not listed
  set_atoms(root_, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, {minimised, palette, skipper, dialog, popup});
  // Without this round trip, top_level_windows could look before the server has handled the
  // requests above.
  sync();

  auto windows = top_level_windows();
  ASSERT_TRUE(windows.ok()) << windows.error();
  ASSERT_EQ(windows->size(), 5u);
  auto w = *windows;
  EXPECT_EQ(w[0].pid, 4001u);
  EXPECT_TRUE(w[0].visible && w[0].has_title && !w[0].owned && !w[0].tool_window);
  EXPECT_TRUE(w[1].tool_window);
  EXPECT_TRUE(w[2].tool_window);
  EXPECT_TRUE(w[3].owned && !w[3].tool_window);
  EXPECT_TRUE(w[4].tool_window);
}

}  // namespace
}  // namespace lw::platform
