/*
 * Turns a Chromium-family browser's "Local State" file into launch targets, one per profile.
 * chromium_targets reads and parses the file, and chromium_profile_dirs orders the profile folder
 * names. chromium_profiles reads each name's info_cache entry into a ChromiumProfile.
 * chromium_profile_target checks the folder on disk and builds the Target. A failure before the
 * profile loop yields an empty list, while a later one drops a single profile.
 */
#include "discovery/chromium_profiles.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "discovery/app_info.h"
#include "platform/platform.h"

namespace lw {
namespace {

using json = nlohmann::json;

// The member "profile" of the document, then its member key; nullptr when either is missing.
const json* profile_member(const json& doc, const char* key) {
  if (!doc.is_object()) return nullptr;
  auto profile = doc.find("profile");
  if (profile == doc.end() || !profile->is_object()) return nullptr;
  auto it = profile->find(key);
  // The returned pointer points into doc and is valid only while doc lives.
  return it == profile->end() ? nullptr : &*it;
}

std::optional<std::string> non_empty_text(const json& entry, const char* key) {
  auto it = entry.find(key);
  // get_ref tests emptiness without a copy; a non-string value or "" counts as absent.
  if (it == entry.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// Only integers in the signed 64-bit range count; fractions and exponents do not.
std::optional<std::int64_t> signed_integer(const json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end()) return std::nullopt;
  // The unsigned test comes first because nlohmann stores parsed non-negative integers as
  // unsigned. One above the int64 maximum, such as 18446744073709551615, is refused rather than
  // wrapped.
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  // Negative integers such as -16777216 take this branch; floating-point numbers fail both tests.
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::string color_from_int(std::int64_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Converting to unsigned keeps the two's-complement bits, so -1 gives "#ffffff" and -16777216
  // (0xFF000000) gives "#000000"; bits above 23 are dropped.
  auto bits = static_cast<std::uint64_t>(value);
  std::string out = "#";
  // Six shifts from 20 down to 0 emit six hex digits, most significant first.
  for (int shift = 20; shift >= 0; shift -= 4) out += kHex[(bits >> shift) & 0xF];
  return out;
}

std::optional<json> parse_local_state(std::string_view text) {
  // The parser would skip a byte-order mark, which the browsers never write.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  // The last argument turns off exceptions, so a parse error shows up as a discarded value instead
  // of throwing.
  json doc = json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

std::vector<std::string> chromium_profile_dirs(const json& local_state) {
  std::vector<std::string> dirs;
  if (const json* order = profile_member(local_state, "profiles_order"); order && order->is_array()) {
    for (const json& item : *order) {
      // Non-string entries in profiles_order are skipped; a name listed there but absent from
      // info_cache is dropped later by chromium_profiles.
      if (item.is_string()) dirs.push_back(item.get<std::string>());
    }
  }
  const json* cache = profile_member(local_state, "info_cache");
  if (!cache || !cache->is_object()) return dirs;
  std::vector<std::string> rest;
  for (const auto& member : cache->items()) {
    const std::string& name = member.key();
    // Names already taken from profiles_order are not added a second time.
    if (std::find(dirs.begin(), dirs.end(), name) == dirs.end()) rest.push_back(name);
  }
  // Byte order, whatever order the parser keeps members in.
  std::sort(rest.begin(), rest.end(), [](const std::string& a, const std::string& b) {
    // Comparing as unsigned char puts bytes above 0x7F after ASCII. Example: order ["Profile 1"]
    // with info_cache {"Default", "Profile 1", "Profile 2"} gives ["Profile 1", "Default",
    // "Profile 2"].
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  });
  dirs.insert(dirs.end(), rest.begin(), rest.end());
  return dirs;
}

std::vector<ChromiumProfile> chromium_profiles(const std::vector<std::string>& dirs, const json& info_cache) {
  std::vector<ChromiumProfile> out;
  for (const std::string& dir : dirs) {
    auto it = info_cache.find(dir);
    if (it == info_cache.end()) continue;
    const json& entry = *it;
    // The folder name doubles as the display name until the entry supplies one.
    ChromiumProfile p{dir, dir, std::nullopt, std::nullopt};
    // A non-object or empty entry still yields a profile named after its folder, with no account
    // or colour.
    if (!entry.is_object() || entry.empty()) {
      out.push_back(std::move(p));
      continue;
    }
    auto def = entry.find("is_using_default_name");
    bool using_default = def != entry.end() && def->is_boolean() && def->get<bool>();
    auto given = non_empty_text(entry, "gaia_given_name");
    auto plain = non_empty_text(entry, "name");
    // When the entry says Chromium's own default name is in use, the account's given name wins.
    // Otherwise "name" is used, then gaia_given_name, then the folder name.
    if (using_default && given) {
      p.name = *given;
    } else if (plain) {
      p.name = *plain;
    } else if (given) {
      p.name = *given;
    }
    p.account = non_empty_text(entry, "user_name");
    // The highlight colour wins over the avatar fill colour. With neither, colour stays unset and
    // the target later takes palette_color of the folder name.
    auto color = signed_integer(entry, "profile_highlight_color");
    if (!color) color = signed_integer(entry, "default_avatar_fill_color");
    if (color) p.color = color_from_int(*color);
    out.push_back(std::move(p));
  }
  return out;
}

bool is_plain_folder_name(std::string_view dir) {
  if (dir.empty() || dir == "." || dir == "..") return false;
  // The explicit length 4 keeps the NUL in the set, since a plain literal would end at it. The
  // colon rules out drive-relative names such as "C:x".
  return dir.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::optional<Target> chromium_profile_target(const ChromiumProfile& profile, const std::string& user_data,
                                              std::string_view family, const RegisteredBrowser& browser,
                                              const std::optional<std::string>& icon) {
  if (!is_plain_folder_name(profile.dir)) return std::nullopt;
  std::string folder = join_path(user_data, profile.dir);
  // A profile listed in Local State whose folder no longer exists yields no target.
  if (!platform::is_dir(folder)) return std::nullopt;
  Target t;
  t.id = std::string(family) + ":" + profile.dir;
  t.family = std::string(family);
  t.browserName = browser.display_name;
  t.profileName = profile.name;
  t.account = profile.account;
  t.exe = browser.exe;
  // Chromium's --profile-directory switch takes the folder name, not the display name.
  t.args = {"--profile-directory=" + profile.dir};
  t.color = profile.color ? *profile.color : palette_color(profile.dir);
  // A missing or unreadable picture leaves avatar unset.
  if (auto picture = platform::read_file(join_path(folder, "Google Profile Picture.png"))) {
    t.avatar = png_data_url(*picture);
  }
  t.icon = icon;
  return t;
}

std::vector<Target> chromium_targets(const FamilyRow& row, const RegisteredBrowser& browser,
                                     const std::optional<std::string>& icon) {
  auto local_app_data = platform::get_env("LOCALAPPDATA");
  // With LOCALAPPDATA unset no targets are returned, and discover_targets falls back to the
  // browser's plain target.
  if (!local_app_data) return {};
  std::string user_data = join_path(*local_app_data, row.profile_root);
  auto text = platform::read_file(join_path(user_data, "Local State"));
  if (!text) return {};
  auto doc = parse_local_state(*text);
  if (!doc) return {};
  const json* cache = profile_member(*doc, "info_cache");
  // Without an info_cache object there are no profiles to read, even if profiles_order is present.
  if (!cache || !cache->is_object()) return {};
  std::vector<Target> out;
  for (const ChromiumProfile& p : chromium_profiles(chromium_profile_dirs(*doc), *cache)) {
    if (auto t = chromium_profile_target(p, user_data, row.family, browser, icon))
      out.push_back(std::move(*t));
  }
  return out;
}

}  // namespace lw
