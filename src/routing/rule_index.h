// The rules arranged for the route handler, so that one decision costs the same with ten
// rules as with a hundred thousand.
//
// Matching every rule in turn reads each Rule whole: 176 bytes in three cache lines, for
// the dozen bytes that decide. Up to a few thousand rules that stays in the core's cache;
// beyond it every decision streams the whole list from memory, and its cost per rule
// grows several times over. The index keeps, for each domain and each executable, the
// first enabled rule that names it, so a decision looks up the host's few parent domains
// and one executable name instead.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "routing/records.h"

namespace lw {

// A target chosen for a link, and why: "app", "site" or "fallback".
struct RouteMatch {
  std::string target;
  std::string via;
  bool operator==(const RouteMatch&) const = default;
};

class RuleIndex {
 public:
  explicit RuleIndex(const std::vector<Rule>& rules);

  // The same answers as site_rule_match and app_rule_match over the rules it was built
  // from (routing.h).
  std::optional<RouteMatch> site_match(std::string_view host) const;
  std::optional<RouteMatch> app_match(const std::optional<SourceApp>& source) const;

  // How many rules it was built from.
  std::size_t rule_count() const { return rule_count_; }

 private:
  struct First {
    std::size_t position;
    std::string target;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, First, Hash, std::equal_to<>>;

  Map sites_;  // by domain, exactly as written
  Map apps_;   // by executable name, ASCII letters in lower case
  std::size_t rule_count_;
};

}  // namespace lw
