/*
 * Decides where one incoming link goes and carries the decision out. handle_incoming_link parses
 * the text once and cleans it if configured. It drops anything that is not http, https or file,
 * and records the source application among the known apps. It then asks route_decision for a
 * target. The link goes to the picker when shift is pressed with shiftToPick, when nothing
 * matches, when the target id is unknown, or when the launch fails. route_decision has a linear
 * form over config.rules and indexed forms over the RuleIndex kept in AppState; both share decide,
 * which applies siteRulesFirst and then the fallback.
 */
#include "routing/routing.h"

#include "base/report.h"
#include "base/text.h"
#include "routing/clean.h"
#include "routing/data_files.h"
#include "routing/launch.h"
#include "routing/picker_handoff.h"
#include "url/url.h"

namespace lw {

namespace {

// A host lies in a domain when it equals it or ends with "." plus the domain. So "a.example.com"
// lies in "example.com", while "badexample.com" does not, because the byte before the suffix must
// be a dot. The size check keeps that index in range.
bool host_in_domain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// Adds the source to the known applications or refreshes its path and name; whether the
// list changed.
bool learn_known_app(std::vector<KnownApp>& known, const SourceApp& source) {
  // Known apps are matched by exe exactly, case included. Returning false when nothing changed
  // lets the caller skip the configuration write.
  for (KnownApp& app : known) {
    if (app.exe != source.exe) continue;
    if (app.path == source.path && app.name == source.name) return false;
    app.path = source.path;
    app.name = source.name;
    return true;
  }
  known.push_back(KnownApp{source.exe, source.name, source.path});
  return true;
}

void report_dropped_link(std::string_view link) {
  // The text came from anywhere: keep the line one line, and free of terminal controls.
  std::string shown;
  // At most 200 bytes are shown, with bytes below 0x20 and DEL replaced by '?'. A 250-byte link
  // shows its first 200 bytes followed by "...".
  for (char c : link.substr(0, 200)) {
    auto u = static_cast<unsigned char>(c);
    shown += u < 0x20 || u == 0x7f ? '?' : c;
  }
  if (link.size() > 200) shown += "...";
  report_failure("route the link \"" + shown + "\"", "it is not an http, https or file URL");
}

}  // namespace

std::optional<RouteMatch> app_rule_match(const std::optional<SourceApp>& source,
                                         const std::vector<Rule>& rules) {
  // Without a source application no app rule can match.
  if (!source) return std::nullopt;
  for (const Rule& rule : rules) {
    // Disabled rules and other condition types are skipped, so the first enabled app rule in list
    // order wins.
    if (!rule.enabled || rule.when.type != Condition::Type::kApp) continue;
    if (equals_ignoring_ascii_case(rule.when.exe, source->exe)) return RouteMatch{rule.target, "app"};
  }
  return std::nullopt;
}

std::optional<RouteMatch> site_rule_match(const std::vector<Rule>& rules, std::string_view host) {
  for (const Rule& rule : rules) {
    // A rule with an empty domain is skipped, so it never matches any host.
    if (!rule.enabled || rule.when.type != Condition::Type::kSite || rule.when.domain.empty()) continue;
    if (host_in_domain(host, rule.when.domain)) return RouteMatch{rule.target, "site"};
  }
  return std::nullopt;
}

namespace {

// The configured order of the two kinds of rules, then the fallback.
template <class SiteMatch, class AppMatch>
std::optional<RouteMatch> decide(const Config& config, const std::string& host, SiteMatch site,
                                 AppMatch app) {
  std::optional<RouteMatch> match;
  // The second kind of rule is asked only when the first finds nothing, and the fallback only when
  // neither does. Because the lookups are lambdas, the one not needed is never run.
  if (config.siteRulesFirst) {
    match = site(host);
    if (!match) match = app();
  } else {
    match = app();
    if (!match) match = site(host);
  }
  if (!match && config.fallback) match = RouteMatch{*config.fallback, "fallback"};
  return match;
}

}  // namespace

std::optional<RouteMatch> route_decision(const Config& config, const std::optional<SourceApp>& source,
                                         std::string_view link) {
  return decide(
      config, host_of(link), [&](std::string_view host) { return site_rule_match(config.rules, host); },
      [&] { return app_rule_match(source, config.rules); });
}

namespace {

std::optional<RouteMatch> indexed_decision(const RuleIndex& rules, const Config& config,
                                           const std::optional<SourceApp>& source, const std::string& host) {
  return decide(
      config, host, [&](std::string_view host) { return rules.site_match(host); },
      [&] { return rules.app_match(source); });
}

}  // namespace

std::optional<RouteMatch> route_decision(const RuleIndex& rules, const Config& config,
                                         const std::optional<SourceApp>& source, std::string_view link) {
  return indexed_decision(rules, config, source, host_of(link));
}

std::optional<RouteMatch> route_decision(const RuleIndex& rules, const Config& config,
                                         const std::optional<SourceApp>& source, const Url& link) {
  return indexed_decision(rules, config, source, host_of(link));
}

// An edit that keeps the rule count is not seen here; it relies on the editor resetting the index,
// as set_config does.
const RuleIndex& rule_index(AppState& state) {
  // A rule added without dropping the index still shows in the count.
  if (!state.rule_index || state.rule_index->rule_count() != state.config.rules.size()) {
    state.rule_index.emplace(state.config.rules);
  }
  return *state.rule_index;
}

bool is_routable_link(std::string_view link) {
  // Text that does not parse as a URL is not routable.
  std::optional<Url> url = parse_url(link);
  return url && is_routable_link(*url);
}

bool is_routable_link(const Url& link) {
  std::string_view scheme = link.scheme();
  return scheme == "http" || scheme == "https" || scheme == "file";
}

bool handle_incoming_link(App app, std::string text, std::optional<SourceApp> source, bool shift,
                          std::string journal_id) {
  // Parsed once, before the lock is taken; cleaning, the check and the site rules all read
  // this parse.
  ParsedLink parsed = parse_link(std::move(text));
  StateLock lock(app.state.mutex);
  AppState& state = app.state.state;
  // Cleaning runs under the lock because it reads config.cleanLinks. The routable check comes
  // after it, so the cleaned URL is the one checked and launched.
  if (state.config.cleanLinks) parsed = clean_parsed_link(std::move(parsed));
  if (!parsed.url || !is_routable_link(*parsed.url)) {
    // The lock is released before writing to standard error. Returning false means nothing waits
    // in the picker.
    lock.unlock();
    report_dropped_link(parsed.text);
    return false;
  }
  std::string& link = parsed.text;
  // The picker's request names the host too, read from the same parse.
  auto to_picker = [&] {
    return hand_off_to_picker(app, std::move(link), host_of(*parsed.url), std::move(source), lock,
                              std::move(journal_id));
  };

  // The source is learned before any decision, so links sent to the picker also record it.
  if (source && learn_known_app(state.config.knownApps, *source)) {
    // A failed write keeps the change in memory; the next save of the configuration
    // carries it.
    (void)app.files.write_config(state.config);
  }

  // With shiftToPick on, shift sends the link to the picker without consulting any rule.
  if (shift && state.config.shiftToPick) {
    return to_picker();
  }

  std::optional<RouteMatch> match = route_decision(rule_index(state), state.config, source, *parsed.url);
  if (!match) {
    return to_picker();
  }

  // A match names its target only by id. A match whose id is not among the state's targets goes to
  // the picker instead.
  const Target* target = nullptr;
  for (const Target& t : state.targets) {
    if (t.id == match->target) {
      target = &t;
      break;
    }
  }
  if (!target) {
    return to_picker();
  }

  // A failed launch writes its error and falls back to the picker, so the link is not lost.
  if (Status launched = launch_target(app.launcher, *target, link); !launched) {
    write_error_line(launched.error());
    return to_picker();
  }
  // History is recorded only after a successful launch, still under the lock. The lock is then
  // released before the change is announced, and false means the link does not wait.
  record_history(app.files, state.history, link, std::move(source), *target, match->via);
  lock.unlock();
  emit_state_changed(app);
  return false;
}

}  // namespace lw
