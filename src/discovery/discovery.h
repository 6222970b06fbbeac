// The target list: the browsers registered with Windows under
// Software\Clients\StartMenuInternet, each turned into its profiles or, when none are
// known, into one target standing for the browser as a whole.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "routing/records.h"
#include "platform/registry.h"

namespace lw {

struct RegisteredBrowser {
  std::string display_name;
  // As taken from the registered command, letter case kept.
  std::string exe;
  bool operator==(const RegisteredBrowser&) const = default;
};

enum class FamilyKind { kChromium, kFirefox };

struct FamilyRow {
  std::string_view family;
  // The lower-case executable file name that selects the row.
  std::string_view exe_name;
  // Below LOCALAPPDATA (Chromium) or APPDATA (Firefox); empty: no profiles are read.
  std::string_view profile_root;
};

inline constexpr std::array<FamilyRow, 7> CHROMIUM_FAMILIES = {{
    {"chrome", "chrome.exe", "Google/Chrome/User Data"},
    {"chrome", "google-chrome", ""},
    {"edge", "msedge.exe", "Microsoft/Edge/User Data"},
    {"brave", "brave.exe", "BraveSoftware/Brave-Browser/User Data"},
    {"vivaldi", "vivaldi.exe", "Vivaldi/User Data"},
    {"chromium", "chromium.exe", "Chromium/User Data"},
    {"chromium", "chromium", ""},
}};

inline constexpr std::array<FamilyRow, 5> FIREFOX_FAMILIES = {{
    {"firefox", "firefox.exe", "Mozilla/Firefox"},
    {"firefox", "firefox", ""},
    {"zen", "zen.exe", "zen"},
    {"librewolf", "librewolf.exe", "librewolf"},
    {"waterfox", "waterfox.exe", "Waterfox"},
}};

inline constexpr std::array<std::string_view, 8> TARGET_PALETTE = {
    "#6366f1", "#0ea5e9", "#10b981", "#f59e0b", "#ef4444", "#ec4899", "#8b5cf6", "#14b8a6",
};

inline constexpr std::string_view kStartMenuInternet = "Software\\Clients\\StartMenuInternet";

struct FamilyMatch {
  FamilyKind kind;
  FamilyRow row;
};

struct DiscoverOptions {
  // Off only where the pictures do not matter (the benchmark).
  bool icons = true;
};

// Every registered browser in discovery order, each turned into its profile targets or
// its plain target. The own executable's file name is never listed. A problem leaves out
// one client, one browser's profiles or one profile; only a registry that cannot be read
// at all (the stand-in's file is malformed) fails, with the reason, rather than passing
// for one without browsers.
Result<std::vector<Target>> discover_targets(const std::string& own_exe, const DiscoverOptions& options = {});

// The registry walk: HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE, then its 32-bit view;
// each executable once (first registration wins, compared ignoring ASCII case), only
// executables that exist, and never the client key named Linkward.
std::vector<RegisteredBrowser> registered_browsers();

// The executable path of a registered open command; empty when there is none.
std::string exe_from_command(std::string_view command);

// Capabilities\ApplicationName unless it is an indirect "@" resource, else the client
// key's default value, else the key's name.
std::string browser_display_name(platform::RegRoot root, const std::string& client_path,
                                 const std::string& key_name);

// The row whose exe_name equals the lower-case file name exactly.
std::optional<FamilyMatch> family_row(std::string_view file_name);

// The target that stands for a whole browser: launched without profile arguments.
Target plain_target(const RegisteredBrowser& browser, const std::optional<FamilyRow>& row,
                    const std::optional<std::string>& icon);

// A stable colour for a name: a 31-multiplier hash of its UTF-8 bytes picks the entry.
std::string palette_color(std::string_view text);

// The final component of a Windows path, lower-cased with ASCII rules; empty when the
// path has none (it ends in "..", or is only a root or a drive).
std::string exe_file_name_lower(std::string_view path);

// a and b joined by this system's path rules.
std::string join_path(std::string_view a, std::string_view b);

}  // namespace lw
