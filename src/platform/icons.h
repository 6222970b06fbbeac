// The picture an executable file carries, as PNG bytes.
#pragma once

#include <optional>
#include <string>

namespace lw::platform {

// The file's first icon extracted at 64x64, else the icon the shell shows for the file;
// nullopt when neither can be made into a PNG (always on systems whose executables
// carry no icons).
std::optional<std::string> executable_icon_png(const std::string& path);

}  // namespace lw::platform
