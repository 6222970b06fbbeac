/*
 * Reads Firefox-family profiles from profiles.ini under APPDATA. firefox_targets reads the file
 * and checks its encoding. firefox_profile_names collects the Name= value of each [Profile...]
 * section. firefox_profile_target turns each name into a target launched with -P.
 */
#include "discovery/firefox_profiles.h"

#include "base/text.h"
#include "platform/platform.h"

namespace lw {

std::vector<std::string> firefox_profile_names(std::string_view text) {
  std::vector<std::string> names;
  bool in_profile = false;
  std::size_t start = 0;
  // Using "<=" lets a last line without a trailing newline be read; start then moves past the end
  // and the loop stops.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // CRLF line endings lose their carriage return before trimming.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.empty()) continue;
    if (line.front() == '[') {
      // Every section header resets the state, and only headers starting "[Profile" turn
      // collection on, so a Name= line in any other section is ignored.
      in_profile = line.size() >= 8 && line.substr(0, 8) == "[Profile";
    } else if (in_profile && line.size() >= 5 && line.substr(0, 5) == "Name=") {
      names.emplace_back(line.substr(5));
    }
  }
  return names;
}

Target firefox_profile_target(const std::string& name, std::string_view family,
                              const RegisteredBrowser& browser, const std::optional<std::string>& icon) {
  Target t;
  t.id = std::string(family) + ":" + name;
  t.family = std::string(family);
  t.browserName = browser.display_name;
  // "default-release" and "default" get friendly labels; other names are shown as written.
  t.profileName = name == "default-release" ? "Default" : name == "default" ? "Default (legacy)" : name;
  t.exe = browser.exe;
  t.args = {"-P", name};
  t.color = palette_color(name);
  t.icon = icon;
  return t;
}

std::vector<Target> firefox_targets(const FamilyRow& row, const RegisteredBrowser& browser,
                                    const std::optional<std::string>& icon) {
  auto app_data = platform::get_env("APPDATA");
  if (!app_data) return {};
  auto text = platform::read_file(join_path(join_path(*app_data, row.profile_root), "profiles.ini"));
  if (!text || !is_valid_utf8(*text)) return {};
  std::vector<std::string> names = firefox_profile_names(*text);
  // With fewer than two profiles no targets are made, so the caller falls back to the browser's
  // single plain target.
  if (names.size() < 2) return {};
  std::vector<Target> out;
  for (const std::string& name : names)
    out.push_back(firefox_profile_target(name, row.family, browser, icon));
  return out;
}

}  // namespace lw
