// An executable's icon as PNG bytes.
#pragma once

#include <optional>
#include <string>

namespace lw {

// The packaged application's logo for paths inside a WindowsApps folder, else the icon
// the executable carries; nullopt when no picture can be made.
std::optional<std::string> exe_icon_png(const std::string& path);

}  // namespace lw
