// The top-level windows of the user's desktop, with what tells an application's main
// window from dialogs, tool palettes and hidden helper windows.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"

namespace lw::platform {

struct TopLevelWindow {
  std::uint32_t pid = 0;  // owning process; 0 when unknown
  bool visible = false;
  bool has_title = false;
  bool owned = false;        // has an owner window (dialogs; X11: transient for another)
  bool tool_window = false;  // kept out of the taskbar (Windows: WS_EX_TOOLWINDOW)
};

// Every top-level window in the system's enumeration order. Windows: EnumWindows.
// X11: the window manager's _NET_CLIENT_LIST, or without a window manager the root
// window's children, topmost first. The error's text when the windows cannot be listed
// at all (on X11: no display to connect to).
Result<std::vector<TopLevelWindow>> top_level_windows();

}  // namespace lw::platform
