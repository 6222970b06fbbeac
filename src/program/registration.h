// The browser registration under HKEY_CURRENT_USER that lets Windows offer us as a web
// browser and start us for links and HTML files.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace lw {

// Creates the key under HKEY_CURRENT_USER when missing and sets one REG_SZ value (the
// default value when name is nullopt). "Could not create registry key {} (error {})" or
// "Could not write registry value in {} (error {})" on failure.
Status write_registry_string(const std::string& key, const std::optional<std::string>& name,
                             const std::string& data);

// Writes the whole registration for the executable, stopping silently at the first
// failed write; the shell hears of the change only when every write succeeded. Returns
// whether it did.
bool register_browser(const std::string& exe_path);

}  // namespace lw
