// What the program's arguments ask for: start in the background, and the link to open.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lw {

struct StartupOptions {
  bool background = false;
  // An http, https or file URL in the URL parser's serialisation.
  std::optional<std::string> link;
  bool operator==(const StartupOptions&) const = default;
};

// The link one argument carries: an http, https or file URL, or an absolute Windows
// path as a file URL. Switches ("--..."), other schemes and relative paths carry none.
std::optional<std::string> link_from_argument(std::string_view argument);

// `background` when any argument is exactly "--background"; the link of the first
// argument that carries one. Arguments come without the program name.
StartupOptions parse_command_line(const std::vector<std::string>& arguments);

}  // namespace lw
