// The per-user XDG autostart entry that starts the program with the desktop session.
// Only ever the user's own entry: the system-wide folders are never written.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace lw {

// $XDG_CONFIG_HOME/autostart/linkward.desktop, or ~/.config/autostart/linkward.desktop
// when that variable is unset, empty or not an absolute path. Empty when no home is known.
std::string autostart_entry_path();

// The Exec value that runs argv[0] with the rest of argv as arguments, quoted and
// escaped as desktop entries require.
std::string desktop_exec_line(const std::vector<std::string>& argv);

// Writes the entry (replacing any previous one) so that it runs exe with args.
Status enable_autostart(const std::string& exe, const std::vector<std::string>& args,
                        const std::string& name, const std::string& comment);

// Removes the entry; a missing entry is no error.
Status disable_autostart();

// Whether the entry exists and is not switched off inside (Hidden or
// X-GNOME-Autostart-enabled=false, as the desktop's session settings write it).
Result<bool> autostart_enabled();

}  // namespace lw
