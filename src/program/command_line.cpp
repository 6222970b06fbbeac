/*
 * Finds the link and the background switch in the program's arguments. Each argument is trimmed of
 * white space and surrounding quotes. It is then read as a URL, or else as a Windows path turned
 * into a file URL.
 */
#include "program/command_line.h"

#include "base/text.h"
#include "url/url.h"
#include "url/windows_path.h"

namespace lw {

std::optional<std::string> link_from_argument(std::string_view argument) {
  if (argument.starts_with("--")) return std::nullopt;
  std::string_view text = trim_white_space(argument);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;

  // A drive path parses as a URL whose scheme is its drive letter.
  if (auto url = parse_url(text); url && url->scheme().size() != 1) {
    std::string_view scheme = url->scheme();
    // Only these three schemes survive, in the parser's serialisation; for example, mailto:x
    // carries no link.
    if (scheme == "http" || scheme == "https" || scheme == "file") return url->href();
    return std::nullopt;
  }
  // Text that is not a URL goes to the path conversion, as does a drive path such as C:\a.txt, and
  // that conversion decides whether it carries a link.
  return windows_path_to_file_url(text);
}

StartupOptions parse_command_line(const std::vector<std::string>& arguments) {
  StartupOptions options;
  for (const std::string& arg : arguments) {
    if (arg == "--background") options.background = true;
    // The first argument with a link wins, but later arguments are still checked for the switch.
    if (!options.link) options.link = link_from_argument(arg);
  }
  return options;
}

}  // namespace lw
