/*
 * Implements the Win32 helpers behind the shell's windows: DPI awareness and scale, window styles
 * and outer sizes, the first rectangle, the title bar's theme, cloaking, the app icon and the
 * monitor list. The DPI entry points are looked up once and cached in a static table, so every
 * scale query passes through monitor_dpi and system_dpi. Where a newer call is missing, these fall
 * back to older ones and finally to 96 DPI, a scale of 1.
 */
#include "shell/webview2/win32_desktop.h"

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <cmath>

#include "platform/registry.h"

namespace lw::win32 {
namespace {

constexpr UINT kBaseDpi = USER_DEFAULT_SCREEN_DPI;  // 96: a scale of 1

// The DPI functions of Windows 10 and 8.1, looked up at run time so that the shell runs
// (unscaled) where they are missing.
struct DpiCalls {
  BOOL(WINAPI* set_process_context)(DPI_AWARENESS_CONTEXT) = nullptr;
  UINT(WINAPI* for_window)(HWND) = nullptr;
  UINT(WINAPI* for_system)() = nullptr;
  BOOL(WINAPI* adjust_rect)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
  HRESULT(WINAPI* set_process_awareness)(PROCESS_DPI_AWARENESS) = nullptr;
  HRESULT(WINAPI* for_monitor)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*) = nullptr;
};

template <class F>
void look_up(HMODULE module, const char* name, F& fn) {
  // A missing module or export leaves fn null; callers test each pointer before calling it.
  if (module) fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const DpiCalls& dpi_calls() {
  // A function-local static runs this lambda once. The shcore handle is not freed here, so its
  // looked-up pointers stay valid while the table is used.
  static const DpiCalls calls = [] {
    DpiCalls c;
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    look_up(user32, "SetProcessDpiAwarenessContext", c.set_process_context);
    look_up(user32, "GetDpiForWindow", c.for_window);
    look_up(user32, "GetDpiForSystem", c.for_system);
    look_up(user32, "AdjustWindowRectExForDpi", c.adjust_rect);
    HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    look_up(shcore, "SetProcessDpiAwareness", c.set_process_awareness);
    look_up(shcore, "GetDpiForMonitor", c.for_monitor);
    return c;
  }();
  return calls;
}

// Tries GetDpiForSystem, then the screen's LOGPIXELSX. If neither yields a positive value, it
// returns 96.
UINT system_dpi() {
  if (dpi_calls().for_system) return dpi_calls().for_system();
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kBaseDpi;
}

UINT monitor_dpi(HMONITOR monitor) {
  UINT x = 0, y = 0;
  // Only the x DPI is used. A null monitor, a missing call, a failed call or a zero result all
  // fall back to the system DPI.
  if (monitor && dpi_calls().for_monitor &&
      SUCCEEDED(dpi_calls().for_monitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x > 0) {
    return x;
  }
  return system_dpi();
}

// Rounds to the nearest pixel with halves away from zero: 333 logical at scale 1.5 is 499.5, which
// becomes 500.
int scaled(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

HMONITOR primary() { return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY); }

Rect to_rect(const RECT& r) {
  // An inverted RECT is clamped to 0 before the unsigned cast, so it cannot turn into a huge
  // width.
  return Rect{r.left, r.top, static_cast<std::uint32_t>(std::max(0L, r.right - r.left)),
              static_cast<std::uint32_t>(std::max(0L, r.bottom - r.top))};
}

}  // namespace

void enable_per_monitor_dpi() {
  const DpiCalls& calls = dpi_calls();
  // Tries per-monitor V2, then V1, then the 8.1 shcore call, then plain system awareness. A call
  // that fails, for example because awareness is already set, falls through to the next.
  if (calls.set_process_context && (calls.set_process_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ||
                                    calls.set_process_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE))) {
    return;
  }
  if (calls.set_process_awareness && SUCCEEDED(calls.set_process_awareness(PROCESS_PER_MONITOR_DPI_AWARE))) {
    return;
  }
  SetProcessDPIAware();
}

double window_scale(HWND hwnd) {
  // GetDpiForWindow returns 0 when it cannot answer; the nearest monitor's DPI is used instead.
  // For example, 144 DPI gives a scale of 1.5.
  UINT dpi = dpi_calls().for_window ? dpi_calls().for_window(hwnd) : 0;
  if (dpi == 0) dpi = monitor_dpi(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST));
  return static_cast<double>(dpi) / kBaseDpi;
}

double monitor_scale(HMONITOR monitor) { return static_cast<double>(monitor_dpi(monitor)) / kBaseDpi; }

WindowStyle style_for(const WindowDef& def) {
  WindowStyle s;
  if (def.decorations) {
    s.style = WS_OVERLAPPEDWINDOW;
    // A fixed-size framed window keeps its caption and minimize box but loses its sizing border
    // and maximize box.
    if (!def.resizable) s.style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  } else {
    // No caption and no frame: the page draws all of the window.
    s.style = WS_POPUP;
  }
  if (def.always_on_top) s.ex_style |= WS_EX_TOPMOST;
  // A tool window has no taskbar button and no place in Alt+Tab.
  if (def.skip_taskbar) s.ex_style |= WS_EX_TOOLWINDOW;
  return s;
}

SIZE frame_size(const WindowStyle& style, int width, int height, double scale) {
  RECT r{0, 0, width, height};
  // The scale is turned back into DPI, so 1.25 gives 120, for the per-DPI adjustment.
  UINT dpi = static_cast<UINT>(std::lround(scale * kBaseDpi));
  if (dpi_calls().adjust_rect) {
    dpi_calls().adjust_rect(&r, style.style, FALSE, style.ex_style, dpi);
  } else {
    // Without the per-DPI call, the frame is measured at the system's DPI metrics.
    AdjustWindowRectEx(&r, style.style, FALSE, style.ex_style);
  }
  return SIZE{r.right - r.left, r.bottom - r.top};
}

RECT initial_rect(const WindowDef& def, const WindowStyle& style) {
  HMONITOR monitor = primary();
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // Used only when the primary monitor's info cannot be read.
  RECT work{0, 0, 1024, 768};
  if (GetMonitorInfoW(monitor, &info)) work = info.rcWork;
  double scale = monitor_scale(monitor);
  SIZE size = frame_size(style, scaled(def.size.width, scale), scaled(def.size.height, scale), scale);
  return RECT{work.left, work.top, work.left + size.cx, work.top + size.cy};
}

bool apps_use_dark_theme() {
  std::optional<platform::RegValue> light = platform::read_registry_value(
      platform::RegRoot::kCurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      "AppsUseLightTheme");
  // Only a numeric 0 counts as dark; a missing value or one of another type means light.
  return light && light->type == platform::RegValue::Type::kNumber && light->number == 0;
}

COLORREF theme_background(bool dark) { return dark ? RGB(0x18, 0x18, 0x1b) : RGB(0xff, 0xff, 0xff); }

void apply_title_bar_theme(HWND hwnd, bool dark) {
  // DWMWA_USE_IMMERSIVE_DARK_MODE: 20 since Windows 10 20H1, 19 on the builds before it.
  constexpr DWORD kDarkMode = 20;
  constexpr DWORD kDarkModeBefore20H1 = 19;
  BOOL value = dark ? TRUE : FALSE;
  // If the newer attribute id is refused, the older one is tried.
  if (FAILED(DwmSetWindowAttribute(hwnd, kDarkMode, &value, sizeof value))) {
    DwmSetWindowAttribute(hwnd, kDarkModeBefore20H1, &value, sizeof value);
  }
}

bool set_cloaked(HWND hwnd, bool cloaked) {
  BOOL value = cloaked ? TRUE : FALSE;
  if (FAILED(DwmSetWindowAttribute(hwnd, DWMWA_CLOAK, &value, sizeof value))) return false;
  // Systems that take the request without doing it are told apart by reading it back.
  DWORD state = 0;
  if (FAILED(DwmGetWindowAttribute(hwnd, DWMWA_CLOAKED, &state, sizeof state))) return false;
  // Succeeds only when the reported cloak state matches the one asked for.
  return (state != 0) == cloaked;
}

HICON load_app_icon(bool small) {
  int width = GetSystemMetrics(small ? SM_CXSMICON : SM_CXICON);
  int height = GetSystemMetrics(small ? SM_CYSMICON : SM_CYICON);
  int fallback = small ? 16 : 32;
  // Zero system metrics fall back to 16 or 32 pixels.
  if (width <= 0) width = fallback;
  if (height <= 0) height = fallback;
  // Without LR_SHARED, each call loads a new icon, which the caller must destroy.
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON, width,
                                       height, LR_DEFAULTCOLOR));
}

std::vector<Monitor> monitors() {
  std::vector<Monitor> found;
  // The capture-less lambda converts to the callback pointer; the result vector travels through
  // the LPARAM.
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        // A monitor whose info cannot be read is skipped, and enumeration goes on.
        if (!GetMonitorInfoW(monitor, &info)) return TRUE;
        auto& list = *reinterpret_cast<std::vector<Monitor>*>(data);
        Monitor m{to_rect(info.rcMonitor), to_rect(info.rcWork), monitor_scale(monitor)};
        // The primary monitor goes to the front, whatever order the system enumerates in.
        if (info.dwFlags & MONITORINFOF_PRIMARY) {
          list.insert(list.begin(), m);
        } else {
          list.push_back(m);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

}  // namespace lw::win32
