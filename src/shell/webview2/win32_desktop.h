// The Win32 side of the shell's windows, apart from the web views: DPI awareness and
// scale, window styles and frame sizes, the title bar's theme, cloaking, the default
// icons and the monitors.
#pragma once

#include <windows.h>

#include <vector>

#include "shell/shell.h"

namespace lw::win32 {

// Makes the process per-monitor DPI aware (version 2 where the system has it), with the
// older calls as fallbacks; a manifest that set it already wins. Once, before any window.
void enable_per_monitor_dpi();

// Physical pixels per logical pixel for a window, a monitor, and the system.
double window_scale(HWND hwnd);
double monitor_scale(HMONITOR monitor);

struct WindowStyle {
  DWORD style = 0;
  DWORD ex_style = 0;
};
WindowStyle style_for(const WindowDef& def);

// The outer size of a window of that style whose client area is width x height physical
// pixels, at this scale.
SIZE frame_size(const WindowStyle& style, int width, int height, double scale);

// The window's rectangle when it is first made: its size from the definition at the scale
// of the primary monitor, at the corner of that monitor's work area (the core centres a
// window whose definition asks for it).
RECT initial_rect(const WindowDef& def, const WindowStyle& style);

// Whether the user chose dark colours for applications (HKCU ...\Themes\Personalize,
// AppsUseLightTheme 0); light when the value is missing.
bool apps_use_dark_theme();
// The colour under the page in its theme, which shows before the page has drawn.
COLORREF theme_background(bool dark);
// Gives the window's title bar the light or dark colours of the system.
void apply_title_bar_theme(HWND hwnd, bool dark);

// Cloaks or uncloaks the window: a cloaked window is shown as far as the system and its
// web view know, and draws, but is kept off the screen. False when the system does not
// cloak it (Wine, or no desktop composition).
bool set_cloaked(HWND hwnd, bool cloaked);

// The executable's icon resource 32512 at the system's large and small icon sizes;
// nullptr when it has none. Owned by the caller (DestroyIcon).
HICON load_app_icon(bool small);

// Every monitor, the primary one first, in physical pixels.
std::vector<Monitor> monitors();

}  // namespace lw::win32
