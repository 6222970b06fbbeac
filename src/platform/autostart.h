// The per-user start-with-the-system entry. Windows: the value "Linkward" under
// HKEY_CURRENT_USER's Run key; never a machine-wide entry. (The Linux desktop shell keeps
// its XDG autostart entry itself.)
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace lw::platform {

// The command line Windows runs at sign-in: the quoted executable and its arguments.
std::string autostart_command_line(const std::string& exe, const std::vector<std::string>& args);

// Writes (or replaces) the entry that starts exe with args.
Status enable_autostart_entry(const std::string& exe, const std::vector<std::string>& args);

// Removes the entry; a missing entry is no error.
Status disable_autostart_entry();

// Whether the entry exists.
Result<bool> autostart_entry_enabled();

}  // namespace lw::platform
