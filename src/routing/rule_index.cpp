/*
 * Builds two hash maps from the rule list: one from domain to the first enabled site rule, and one
 * from lower-cased exe name to the first enabled app rule. Each entry keeps the rule's list
 * position and target. site_match looks up the host and each of its parent domains and keeps the
 * lowest position, so it agrees with the linear scan; app_match is a single lookup.
 */
#include "routing/rule_index.h"

#include "base/text.h"

namespace lw {

RuleIndex::RuleIndex(const std::vector<Rule>& rules) : rule_count_(rules.size()) {
  std::size_t sites = 0;
  for (const Rule& rule : rules) sites += rule.when.type == Condition::Type::kSite ? 1 : 0;
  sites_.reserve(sites);
  apps_.reserve(rules.size() - sites);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const Rule& rule = rules[i];
    if (!rule.enabled) continue;
    // try_emplace keeps the first rule of each key: list order decides.
    if (rule.when.type == Condition::Type::kSite) {
      if (!rule.when.domain.empty()) sites_.try_emplace(rule.when.domain, First{i, rule.target});
    } else {
      // The key is lower-cased, and app_match lowers the source exe the same way, which gives the
      // case-insensitive comparison the linear scan uses.
      apps_.try_emplace(ascii_lower(rule.when.exe), First{i, rule.target});
    }
  }
}

std::optional<RouteMatch> RuleIndex::site_match(std::string_view host) const {
  // The host itself and every text after one of its dots: the domains it lies in.
  const First* best = nullptr;
  auto consider = [&](std::string_view domain) {
    auto it = sites_.find(domain);
    // For rules "example.com" at position 0 and "a.example.com" at position 3, host
    // "a.example.com" finds both and keeps position 0. The linear scan returns that same rule
    // first.
    if (it != sites_.end() && (!best || it->second.position < best->position)) best = &it->second;
  };
  if (sites_.empty()) return std::nullopt;
  consider(host);
  // For host "a.b.c" this considers "a.b.c", then "b.c", then "c".
  for (std::size_t dot = host.find('.'); dot != std::string_view::npos; dot = host.find('.', dot + 1)) {
    consider(host.substr(dot + 1));
  }
  if (!best) return std::nullopt;
  return RouteMatch{best->target, "site"};
}

std::optional<RouteMatch> RuleIndex::app_match(const std::optional<SourceApp>& source) const {
  if (!source || apps_.empty()) return std::nullopt;
  auto it = apps_.find(ascii_lower(source->exe));
  if (it == apps_.end()) return std::nullopt;
  return RouteMatch{it->second.target, "app"};
}

}  // namespace lw
