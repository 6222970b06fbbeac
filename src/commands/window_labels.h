// The program's two windows as the core addresses them.
#pragma once

#include "shell/shell.h"

namespace lw {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kPickerWindow = "picker";

// Restores, shows and focuses the main window, from any thread; every failure is
// ignored, and nothing happens before the window exists.
void show_main_window(Shell& shell);

}  // namespace lw
