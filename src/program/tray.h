// The tray icon, the running instance's lasting presence on the desktop: a left click
// brings the main window back, and its menu is the only way to end the program.
#pragma once

#include <string>

#include "shell/shell.h"

namespace lw {

inline constexpr const char* kTrayId = "linkward";
inline constexpr const char* kTrayTooltip = "Linkward \u2014 link router";
inline constexpr const char* kOpenItem = "open";
inline constexpr const char* kQuitItem = "quit";

// The icon with its two items, "Open Linkward" and "Quit", and both handlers.
TrayDef make_tray();

// Shows the main window when the left button is released over the icon.
void handle_tray_event(Shell& shell, const TrayEvent& event);

// "open" shows the main window; "quit" ends the program with exit code 0.
void handle_menu_event(Shell& shell, const std::string& item_id);

}  // namespace lw
