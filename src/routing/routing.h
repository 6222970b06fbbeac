// The route handler: where one incoming link goes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routing/host.h"
#include "routing/records.h"
#include "routing/rule_index.h"
#include "url/url.h"

namespace lw {

// The first enabled app rule whose exe equals the source's, ignoring ASCII case.
std::optional<RouteMatch> app_rule_match(const std::optional<SourceApp>& source,
                                         const std::vector<Rule>& rules);

// The first enabled site rule with a non-empty domain that is the host or a parent
// domain of it (byte for byte: hosts are lower case, and so are stored domains).
std::optional<RouteMatch> site_rule_match(const std::vector<Rule>& rules, std::string_view host);

// The rules in the configured order, then the fallback; nullopt means the picker decides.
// The first form looks at every rule; the second asks the index built from config.rules,
// with the same answer.
std::optional<RouteMatch> route_decision(const Config& config, const std::optional<SourceApp>& source,
                                         std::string_view link);
std::optional<RouteMatch> route_decision(const RuleIndex& rules, const Config& config,
                                         const std::optional<SourceApp>& source, std::string_view link);
// The second form for a link parsed already.
std::optional<RouteMatch> route_decision(const RuleIndex& rules, const Config& config,
                                         const std::optional<SourceApp>& source, const Url& link);

// The state's rule index, built first when it has none. The caller holds the state lock.
const RuleIndex& rule_index(AppState& state);

// Whether a link may be handed to a browser at all: an absolute http, https or file URL.
// Anything else, such as a text that a browser would read as a command-line switch, is not.
bool is_routable_link(std::string_view link);
bool is_routable_link(const Url& link);

// Routes one link: cleans it, learns its source application, and launches the target the
// rules or the fallback choose, recording it in the history; otherwise the link waits in
// the picker. Takes the state lock itself; any thread. A link that is not routable is
// dropped with one line on the standard error stream. Whether the link waits in the
// picker, kept in the journal under journal_id (see hand_off_to_picker).
bool handle_incoming_link(App app, std::string link, std::optional<SourceApp> source, bool shift,
                          std::string journal_id = {});

}  // namespace lw
