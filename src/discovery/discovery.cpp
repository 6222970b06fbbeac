/*
 * Builds the target list from the Windows browser registrations. registered_browsers walks the
 * StartMenuInternet client keys in three registry views and resolves each open command to an
 * existing executable. discover_targets matches the lower-cased executable file name to a family
 * row and asks the Chromium or Firefox reader for profile targets. It falls back to plain_target
 * when that yields none. The path helpers parse Windows paths by hand and treat both separators
 * alike.
 */
#include "discovery/discovery.h"

#include <cstdint>

#include "base/text.h"
#include "discovery/app_info.h"
#include "discovery/chromium_profiles.h"
#include "discovery/exe_icon.h"
#include "discovery/firefox_profiles.h"
#include "platform/platform.h"

namespace lw {
namespace {

using platform::RegRoot;

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The length of a path's prefix that names a drive, a share or a device, after which
// its components begin.
std::size_t path_prefix_length(std::string_view p) {
  // Both "C:" and drive-relative "C:x" have a two-character prefix.
  if (p.size() >= 2 && p[1] == ':' && is_ascii_alpha(p[0])) return 2;
  if (p.size() < 2 || !is_separator(p[0]) || !is_separator(p[1])) return 0;
  // \\?\C:, \\?\UNC\server\share, \\.\device, \\server\share
  std::size_t components = 2;
  // A plain share takes two components, the server and the share; a device form restarts the count
  // from index 4.
  std::size_t i = 2;
  if (p.size() > 3 && (p[2] == '?' || p[2] == '.') && is_separator(p[3])) {
    i = 4;
    std::size_t end = p.find_first_of("\\/", i);
    std::string_view first = p.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    // UNC takes three components (UNC, server, share); any other device form takes one, such as
    // "C:".
    components = equals_ignoring_ascii_case(first, "unc") ? 3 : 1;
  }
  // Each pass moves i past one more separator. Example "\\server\share\x": separators at 8 and 14
  // leave i at 15, so the prefix is the 14 characters "\\server\share". A component with no
  // separator after it makes the whole path the prefix.
  for (std::size_t k = 0; k < components && i <= p.size(); ++k) {
    std::size_t end = p.find_first_of("\\/", i);
    if (end == std::string_view::npos) return p.size();
    i = end + 1;
  }
  return i == 0 ? 0 : i - 1;
}

// The program's own client key, written by its browser registration.
bool is_own_client(std::string_view name) { return equals_ignoring_ascii_case(name, "linkward"); }

}  // namespace

std::string join_path(std::string_view a, std::string_view b) {
  // An empty a returns b unchanged, with no leading separator.
  if (a.empty()) return std::string(b);
  std::string out(a);
  char last = out.back();
  // Either separator already ending a counts, so no separator is doubled.
  if (last != platform::kPathSep && last != '/') out += platform::kPathSep;
  out += b;
  return out;
}

std::string exe_from_command(std::string_view command) {
  std::string_view text = trim_white_space(command);
  if (text.empty()) return {};
  // A quoted command yields the text up to the closing quote, or all the rest when the quote is
  // never closed.
  if (text.front() == '"') {
    std::string_view rest = text.substr(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  // Unquoted paths may contain spaces: "C:\Program Files\X\x.exe --flag" is cut just after the
  // first ".exe", found ignoring case. ASCII lower-casing keeps byte positions, so pos also
  // indexes text.
  if (auto pos = ascii_lower(text).find(".exe"); pos != std::string::npos) {
    return std::string(text.substr(0, pos + 4));
  }
  // Without ".exe" the path ends at the first white-space code point, decoded as UTF-8 so that
  // multi-byte white space counts too.
  std::size_t end = 0;
  while (end < text.size()) {
    Utf8Char c = decode_utf8(text, end);
    if (c.valid && is_white_space(c.code_point)) break;
    end += c.length;
  }
  return std::string(text.substr(0, end));
}

std::string browser_display_name(RegRoot root, const std::string& client_path, const std::string& key_name) {
  auto app_name = platform::read_registry_string(root, client_path + "\\Capabilities", "ApplicationName");
  // A value starting with '@' is an indirect resource reference rather than displayable text, so
  // it is passed over.
  if (app_name && (app_name->empty() || app_name->front() != '@')) return *app_name;
  if (auto def = platform::read_registry_string(root, client_path, std::nullopt)) return *def;
  return key_name;
}

std::vector<RegisteredBrowser> registered_browsers() {
  // The values of names enumerated in the 32-bit view of HKEY_LOCAL_MACHINE are read
  // through its default view: Windows shares Software\Clients between the two views.
  struct Walk {
    RegRoot names;
    RegRoot values;
  };
  // HKEY_CURRENT_USER is walked first, so a per-user registration wins over a machine-wide one for
  // the same executable.
  const Walk walks[] = {
      {RegRoot::kCurrentUser, RegRoot::kCurrentUser},
      {RegRoot::kLocalMachine, RegRoot::kLocalMachine},
      {RegRoot::kLocalMachine32, RegRoot::kLocalMachine},
  };
  const std::string base(kStartMenuInternet);
  std::vector<RegisteredBrowser> out;
  std::vector<std::string> seen;  // lower-cased exe paths
  for (const Walk& walk : walks) {
    auto names = platform::registry_subkeys(walk.names, base);
    if (!names) continue;
    for (const std::string& name : *names) {
      // The own client is skipped before any of its values are read.
      if (is_own_client(name)) continue;
      std::string client = base + "\\" + name;
      auto command =
          platform::read_registry_string(walk.values, client + "\\shell\\open\\command", std::nullopt);
      if (!command) continue;
      std::string exe = exe_from_command(*command);
      // A registration whose executable is missing on disk is dropped.
      if (exe.empty() || !platform::path_exists(exe)) continue;
      std::string key = ascii_lower(exe);
      bool duplicate = false;
      // The linear scan compares lower-cased paths, so a later registration of the same executable
      // in another view or key is skipped.
      for (const std::string& s : seen) duplicate = duplicate || s == key;
      if (duplicate) continue;
      seen.push_back(std::move(key));
      out.push_back({browser_display_name(walk.values, client, name), std::move(exe)});
    }
  }
  return out;
}

std::optional<FamilyMatch> family_row(std::string_view file_name) {
  // Chromium rows are searched first; the comparison is exact, so callers pass a lower-cased name.
  for (const FamilyRow& row : CHROMIUM_FAMILIES) {
    if (row.exe_name == file_name) return FamilyMatch{FamilyKind::kChromium, row};
  }
  for (const FamilyRow& row : FIREFOX_FAMILIES) {
    if (row.exe_name == file_name) return FamilyMatch{FamilyKind::kFirefox, row};
  }
  return std::nullopt;
}

std::string palette_color(std::string_view text) {
  std::uint32_t h = 0;
  // Unsigned 32-bit arithmetic wraps on overflow. Example "ab": 97 * 31 + 98 = 3105, and 3105 % 8
  // = 1 picks the second palette entry.
  for (unsigned char b : text) h = h * 31u + b;
  return std::string(TARGET_PALETTE[h % TARGET_PALETTE.size()]);
}

std::string exe_file_name_lower(std::string_view path) {
  // Skipping the prefix keeps "C:" or a share name from being taken as the file name.
  std::string_view rest = path.substr(path_prefix_length(path));
  std::string_view last;
  std::size_t i = 0;
  while (i <= rest.size()) {
    std::size_t end = i;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    std::string_view part = rest.substr(i, end - i);
    // Empty and "." components are skipped, so "C:\X\chrome.exe\" and "C:\X\chrome.exe\." both
    // give "chrome.exe".
    if (!part.empty() && part != ".") last = part;
    i = end + 1;
  }
  // A path whose last component is ".." names no file.
  if (last.empty() || last == "..") return {};
  return ascii_lower(last);
}

Target plain_target(const RegisteredBrowser& browser, const std::optional<FamilyRow>& row,
                    const std::optional<std::string>& icon) {
  Target t;
  // Lower-casing gives the same id however the registry spelled the path.
  t.id = "exe:" + ascii_lower(browser.exe);
  // The family "other" marks a browser that no row matches.
  t.family = row ? std::string(row->family) : "other";
  t.browserName = browser.display_name;
  t.exe = browser.exe;
  t.color = palette_color(browser.display_name);
  t.icon = icon;
  return t;
}

Result<std::vector<Target>> discover_targets(const std::string& own_exe, const DiscoverOptions& options) {
  if (std::optional<std::string> unreadable = platform::registry_unreadable()) return Error{*unreadable};
  std::string own_name = exe_file_name_lower(own_exe);
  std::vector<Target> out;
  for (const RegisteredBrowser& browser : registered_browsers()) {
    std::string file_name = exe_file_name_lower(browser.exe);
    // Only the file name is compared, so any browser whose executable shares this program's file
    // name is skipped as well.
    if (file_name.empty() || file_name == own_name) continue;
    std::optional<std::string> icon;
    // The icon is made once per browser and shared by all of its profile targets.
    if (options.icons) {
      if (auto png = exe_icon_png(browser.exe)) icon = png_data_url(*png);
    }
    auto match = family_row(file_name);
    std::size_t before = out.size();
    // A row with an empty profile_root skips profile reading and goes straight to the plain
    // target.
    if (match && !match->row.profile_root.empty()) {
      std::vector<Target> profiles = match->kind == FamilyKind::kChromium
                                         ? chromium_targets(match->row, browser, icon)
                                         : firefox_targets(match->row, browser, icon);
      for (Target& t : profiles) out.push_back(std::move(t));
    }
    // Comparing the size with before catches every case of no profile targets: no matching row, a
    // failed read, or a reader returning none.
    if (out.size() == before) {
      std::optional<FamilyRow> row;
      if (match) row = match->row;
      out.push_back(plain_target(browser, row, icon));
    }
  }
  return out;
}

}  // namespace lw
