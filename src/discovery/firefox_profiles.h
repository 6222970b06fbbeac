// The profiles of a Firefox-family browser, read from "profiles.ini" in its folder under
// APPDATA. A profile is known by its name alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/discovery.h"
#include "routing/records.h"

namespace lw {

// One target per profile name in file order; empty when APPDATA is unset, the file is
// missing, unreadable or not UTF-8, or it names fewer than two profiles (a single
// profile is what the browser starts anyway).
std::vector<Target> firefox_targets(const FamilyRow& row, const RegisteredBrowser& browser,
                                    const std::optional<std::string>& icon);

// The "Name=" values of the sections whose header starts with "[Profile", in file
// order, duplicates and empty names kept.
std::vector<std::string> firefox_profile_names(std::string_view text);

Target firefox_profile_target(const std::string& name, std::string_view family,
                              const RegisteredBrowser& browser, const std::optional<std::string>& icon);

}  // namespace lw
