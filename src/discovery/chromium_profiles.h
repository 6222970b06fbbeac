// The profiles of a Chromium-family browser, read from "Local State" in its user-data
// folder under LOCALAPPDATA.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "discovery/discovery.h"
#include "routing/records.h"

namespace lw {

struct ChromiumProfile {
  std::string dir;
  std::string name;
  std::optional<std::string> account;
  std::optional<std::string> color;
  bool operator==(const ChromiumProfile&) const = default;
};

// One target per listed profile whose folder exists, in the browser's own order; empty
// when LOCALAPPDATA is unset or "Local State" is missing, unreadable or malformed.
std::vector<Target> chromium_targets(const FamilyRow& row, const RegisteredBrowser& browser,
                                     const std::optional<std::string>& icon);

// "Local State" parsed: exactly one JSON value, UTF-8 without a byte-order mark; nullopt
// otherwise.
std::optional<nlohmann::json> parse_local_state(std::string_view text);

// profiles_order's texts in order, then the other info_cache names in byte order.
std::vector<std::string> chromium_profile_dirs(const nlohmann::json& local_state);

// One profile per folder name that info_cache lists, in the given order.
std::vector<ChromiumProfile> chromium_profiles(const std::vector<std::string>& dirs,
                                               const nlohmann::json& info_cache);

// Only a folder name that is one plain path component may be joined to the user-data
// folder: anything else would point outside it.
bool is_plain_folder_name(std::string_view dir);

// nullopt when the profile folder is not an existing folder or its name is not plain.
std::optional<Target> chromium_profile_target(const ChromiumProfile& profile, const std::string& user_data,
                                              std::string_view family, const RegisteredBrowser& browser,
                                              const std::optional<std::string>& icon);

// "#rrggbb" from bits 23..0 of a signed integer (negative values included).
std::string color_from_int(std::int64_t value);

}  // namespace lw
