#include <windows.h>

#include "platform/window_list.h"
#include "platform/platform.h"

namespace lw::platform {
namespace {

BOOL CALLBACK enum_windows_proc(HWND window, LPARAM param) {
  auto& out = *reinterpret_cast<std::vector<TopLevelWindow>*>(param);
  TopLevelWindow w;
  w.visible = IsWindowVisible(window) != 0;
  // Cheap checks first: reading another process's title sends it a message.
  if (w.visible) {
    w.has_title = GetWindowTextLengthW(window) != 0;
    w.owned = GetWindow(window, GW_OWNER) != nullptr;
    w.tool_window = (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    w.pid = pid;
  }
  out.push_back(w);
  // Always go on: every top-level window is looked at.
  return TRUE;
}

}  // namespace

Result<std::vector<TopLevelWindow>> top_level_windows() {
  std::vector<TopLevelWindow> out;
  if (!EnumWindows(enum_windows_proc, reinterpret_cast<LPARAM>(&out)))
    return Error{"Could not list the windows: " + last_error_text()};
  return out;
}

}  // namespace lw::platform
