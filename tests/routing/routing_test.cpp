/*
 * Tests the link router, mainly through handle_incoming_link. Each call gets an App built from a
 * SharedState, a RecordingHost and the test file and launcher parts. The table-driven test checks
 * one of three outcomes. The link either launches one target (its args plus the link, with one
 * history entry), leaves a picker request in the state, or is dropped with a single stderr line.
 * Every target runs the recorder executable, and the file named by LW_RECORDER_OUT shows which
 * process actually started. Further tests cover history trimming, the order rules are tried in,
 * RuleIndex agreeing with linear matching, config changes between links, and is_routable_link.
 */
#include "routing/routing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "routing/data_files.h"
#include "routing/launch.h"
#include "platform/platform.h"
#include "support/recorder_output.h"
#include "support/recording_host.h"
#include "support/test_parts.h"
#include "support/sandbox.h"
#include "support/test_util.h"

namespace lw {
namespace {

using testing::Argv;
using testing::recorder_exe;
using testing::RecordingHost;
using testing::Sandbox;
using testing::ScopedEnv;

// The rule id is "r-" followed by the exe, so rules built from the same exe share an id; site_rule
// below does the same with the domain.
Rule app_rule(std::string exe, std::string target, bool enabled = true) {
  return Rule{"r-" + exe, Condition::app(exe, exe), std::move(target), enabled};
}
Rule site_rule(std::string domain, std::string target, bool enabled = true) {
  return Rule{"r-" + domain, Condition::site(domain), std::move(target), enabled};
}

// Every target starts the recorder; the arguments tell which one ran.
// clang-format off
Target target(std::string id, std::vector<std::string> args, std::string exe = recorder_exe()) {
  // The display name "Browser <id>" is the text the failed launch of kGone quotes in its error,
  // which the picker case checks word for word.
  return Target{id, "test", "Browser " + id, std::nullopt, std::nullopt, std::move(exe), std::move(args), "#000000",
                std::nullopt, std::nullopt};
}
// clang-format on

const Target kChrome = target("chrome", {"--profile-directory=Default"});
const Target kFirefox = target("firefox", {"-P", "work"});
// config() lists "hidden" in hiddenTargets, so the picker's offer leaves this target out while
// rules and the fallback can still launch it.
const Target kHidden = target("hidden", {"--hidden"});
// Its executable path does not exist, so launching it fails; it is used only as the fallback of
// the failed-launch case.
const Target kGone = target("gone", {"--gone"}, "/no/such/folder/browser.exe");

// kSlack is the source app handed to the router; kSlackKnown holds the same three texts in
// KnownApp's field order and is what the router is expected to learn into config.knownApps.
const SourceApp kSlack{"slack.exe", R"(C:\Slack\slack.exe)", "Slack"};
const KnownApp kSlackKnown{"slack.exe", "Slack", R"(C:\Slack\slack.exe)"};

// Every test config hides the "hidden" target; with no fallback given, a link that no rule matches
// goes to the picker.
Config config(std::vector<Rule> rules, std::optional<std::string> fallback = std::nullopt) {
  Config c;
  c.rules = std::move(rules);
  c.fallback = std::move(fallback);
  c.hiddenTargets = {"hidden"};
  return c;
}
// The Config is taken by value, so the base passed in is not changed; the captureless lambdas in
// the table convert to the function pointer.
Config with(Config c, void (*edit)(Config&)) {
  edit(c);
  return c;
}

struct Case {
  const char* name;
  Config config;
  std::string link;
  std::optional<SourceApp> source;
  // Whether shift was held when the link arrived; with shiftToPick left on it forces the picker.
  bool shift;
  // Expected: the target launched with its via text, or a picker request for the host
  // (nullopt for both: the link was dropped).
  std::optional<std::pair<std::string, std::string>> launched;
  // The host the picker request must carry; file links give an empty host.
  std::optional<std::string> picker_host;
  std::vector<KnownApp> known_apps;
  // Whether config.json exists in the sandbox afterwards. Only cases that learn or update a known
  // app expect it.
  bool config_written;
  // Empty means the link is expected to reach the target, history or picker unchanged.
  std::string routed_link = "";  // when cleaning changed it
};

// The host is a subdomain, mail.example.com, so an example.com site rule must match at a label
// boundary, and picker requests carry the full host.
const char* kUrl = "https://mail.example.com/inbox";

// clang-format off
std::vector<Case> cases() {
  using P = std::pair<std::string, std::string>;
  // Both rules match kUrl coming from kSlack but name different targets, so the winner shows the
  // effect of siteRulesFirst.
  const std::vector<Rule> both = {app_rule("slack.exe", "firefox"), site_rule("example.com", "chrome")};
  // Fields in order: name, config, link, source, shift, launched (target id and via), picker host,
  // expected known apps, config written, and an optional routed link. Dropped links leave both
  // launched and picker host empty.
  return {
      {"shift opens the picker even though a rule matches, and still learns the app",
       config(both), kUrl, kSlack, true, {}, "mail.example.com", {kSlackKnown}, true},
      {"shift without shiftToPick routes as usual",
       with(config(both), [](Config& c) { c.shiftToPick = false; }), kUrl, kSlack, true, P{"chrome", "site"}, {},
       {kSlackKnown}, true},
      {"site rules first: the site rule wins", config(both), kUrl, kSlack, false, P{"chrome", "site"}, {},
       {kSlackKnown}, true},
      {"app rules first: the app rule wins", with(config(both), [](Config& c) { c.siteRulesFirst = false; }), kUrl,
       kSlack, false, P{"firefox", "app"}, {}, {kSlackKnown}, true},
      {"disabled rules are skipped",
       config({app_rule("slack.exe", "chrome", false), site_rule("example.com", "chrome", false),
               app_rule("slack.exe", "firefox")}),
       kUrl, kSlack, false, P{"firefox", "app"}, {}, {kSlackKnown}, true},
      {"an app rule written in capitals matches", config({app_rule("SLACK.EXE", "chrome")}), kUrl, kSlack, false,
       P{"chrome", "app"}, {}, {kSlackKnown}, true},
      {"a site rule matches its domain itself", config({site_rule("example.com", "chrome")}), "https://example.com/",
       {}, false, P{"chrome", "site"}, {}, {}, false},
      {"a site rule does not match a host that merely ends with its letters",
       config({site_rule("example.com", "chrome")}, "firefox"), "https://notexample.com/", {}, false,
       P{"firefox", "fallback"}, {}, {}, false},
      {"a site rule with an empty domain matches nothing", config({site_rule("", "chrome")}), kUrl, {}, false, {},
       "mail.example.com", {}, false},
      {"a site rule in capitals matches nothing", config({site_rule("Example.com", "chrome")}), kUrl, {}, false, {},
       "mail.example.com", {}, false},
      {"a file link matches no site rule", config({site_rule("example.com", "chrome")}),
       "file:///C:/My%20Docs/a.html", {}, false, {}, "", {}, false},
      {"a site rule with an empty domain takes no file link", config({site_rule("", "chrome")}),
       "file:///C:/My%20Docs/a.html", {}, false, {}, "", {}, false},
      {"without a source no app rule matches and nothing is learnt",
       config({app_rule("slack.exe", "chrome")}, "firefox"), kUrl, {}, false, P{"firefox", "fallback"}, {}, {},
       false},
      {"a known app seen from another path is updated",
       with(config({}, "chrome"), [](Config& c) { c.knownApps = {{"slack.exe", "Old", R"(D:\old\slack.exe)"}}; }),
       kUrl, kSlack, false, P{"chrome", "fallback"}, {}, {kSlackKnown}, true},
      {"a known app seen unchanged writes nothing",
       with(config({}, "chrome"), [](Config& c) { c.knownApps = {kSlackKnown}; }), kUrl, kSlack, false,
       P{"chrome", "fallback"}, {}, {kSlackKnown}, false},
      {"a rule naming a hidden target launches it", config({site_rule("example.com", "hidden")}), kUrl, {}, false,
       P{"hidden", "site"}, {}, {}, false},
      {"a fallback naming a hidden target launches it", config({}, "hidden"), kUrl, {}, false,
       P{"hidden", "fallback"}, {}, {}, false},
      {"a rule naming an unknown target opens the picker, not later rules or the fallback",
       config({site_rule("example.com", "uninstalled"), site_rule("example.com", "chrome")}, "firefox"), kUrl, {},
       false, {}, "mail.example.com", {}, false},
      {"no rule and no fallback opens the picker", config({}), kUrl, {}, false, {}, "mail.example.com", {}, false},
      {"a failed launch opens the picker and records nothing", config({}, "gone"), kUrl, {}, false, {},
       "mail.example.com", {}, false},
      {"cleaning removes tracking parameters before matching",
       config({site_rule("example.com", "chrome")}), "https://www.example.com/a?utm_source=x&id=7", {}, false,
       P{"chrome", "site"}, {}, {}, false, "https://www.example.com/a?id=7"},
      {"without cleaning a wrapped link is routed exactly as received",
       with(config({site_rule("safelinks.protection.outlook.com", "firefox"), site_rule("example.com", "chrome")}),
            [](Config& c) { c.cleanLinks = false; }),
       "https://eur01.safelinks.protection.outlook.com/?url=https%3A%2F%2Fexample.com%2F&data=1", {}, false,
       P{"firefox", "site"}, {}, {}, false},
      {"with cleaning the wrapped link is unwrapped",
       config({site_rule("safelinks.protection.outlook.com", "firefox"), site_rule("example.com", "chrome")}),
       "https://eur01.safelinks.protection.outlook.com/?url=https%3A%2F%2Fexample.com%2F&data=1", {}, false,
       P{"chrome", "site"}, {}, {}, false, "https://example.com/"},
      // Only absolute http, https and file URLs may reach a browser's command line.
      {"a command-line switch is dropped", config({}, "chrome"), "--renderer-cmd-prefix=calc.exe", kSlack, false,
       {}, {}, {}, false},
      {"a javascript link is dropped", config({}, "chrome"), "javascript:alert(1)", {}, false, {}, {}, {}, false},
      {"a relative text is dropped even unclean", with(config({}, "chrome"), [](Config& c) { c.cleanLinks = false; }),
       "-P evil", {}, true, {}, {}, {}, false},
      {"an empty link is dropped", config({}, "chrome"), "", {}, false, {}, {}, {}, false},
  };
}
// clang-format on

TEST(HandleIncomingLink, RoutesByRulesFallbackAndPicker) {
  // Each case gets its own sandbox and recorder file, so launches, config and history from one
  // case cannot leak into the next.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    std::string out = sandbox.path("launches.jsonl");
    // Each recorder process started during this case appends its argv to launches.jsonl for as
    // long as this object lives.
    ScopedEnv recorder("LW_RECORDER_OUT", out);

    AppState initial;
    initial.config = c.config;
    // All four targets exist in every case; the picker offer at 195 shows which of them are
    // offered.
    initial.targets = {kChrome, kFirefox, kHidden, kGone};
    SharedState state{std::move(initial)};
    RecordingHost host(&state);
    ::testing::internal::CaptureStderr();
    testing::TestParts parts;
    handle_incoming_link(App{state, host, parts.files, parts.launcher}, c.link, c.source, c.shift);
    std::string errors = ::testing::internal::GetCapturedStderr();

    const AppState& s = state.state;
    // Cases that clean the link supply the cleaned text; otherwise the link must pass through as
    // received.
    const std::string routed = c.routed_link.empty() ? c.link : c.routed_link;
    EXPECT_EQ(s.config.knownApps, c.known_apps);
    EXPECT_EQ(platform::path_exists(sandbox.data_file("config.json")), c.config_written);
    // The router must not call the host while it holds the shared state's lock.
    EXPECT_FALSE(host.called_under_lock());

    if (c.launched) {
      // The launched id always names one of the targets listed at 162, so the dereference finds a
      // real element.
      const Target& t = *std::find_if(s.targets.begin(), s.targets.end(),
                                      [&](const Target& t) { return t.id == c.launched->first; });
      // The recorder must see the target's own args followed by the link as the last argument, for
      // example {"-P", "work", kUrl} for kFirefox.
      Argv want = t.args;
      want.push_back(routed);
      EXPECT_EQ(testing::wait_for_launches(out, 1), std::vector<Argv>{want});
      ASSERT_EQ(s.history.size(), 1u);
      EXPECT_EQ(s.history[0].url, routed);
      EXPECT_EQ(s.history[0].target, c.launched->first);
      EXPECT_EQ(s.history[0].via, c.launched->second);
      EXPECT_EQ(s.history[0].source, c.source);
      // A launch sends exactly one event, state-changed, to the main window, and no picker
      // request.
      EXPECT_EQ(host.events(), std::vector<std::string>{"main:state-changed"});
      EXPECT_EQ(s.pending, std::nullopt);
      EXPECT_EQ(errors, "");
    } else if (c.picker_host) {
      EXPECT_TRUE(s.history.empty());
      ASSERT_TRUE(s.pending);
      EXPECT_EQ(s.pending->url, routed);
      EXPECT_EQ(s.pending->host, *c.picker_host);
      // The offer leaves out kHidden, which hiddenTargets names, and also kGone.
      EXPECT_EQ(s.pending->targets, (std::vector<Target>{kChrome, kFirefox}));
      EXPECT_EQ(s.pending_source, c.source);
      // A picker request goes to the picker window, followed by a rescan addressed to an empty
      // label.
      EXPECT_EQ(host.events(), (std::vector<std::string>{"picker:picker-request", ":rescan"}));
      // Launching kGone again directly gives the exact error the router printed; stderr must hold
      // that text alone plus a newline.
      if (c.config.fallback == "gone") {
        // The launch's own error, word for word, alone on its line.
        Status again = launch_target(parts.launcher, kGone, routed);
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error().rfind("Couldn't start Browser gone: ", 0), 0u) << again.error();
        EXPECT_EQ(errors, again.error() + "\n");
      } else {
        EXPECT_EQ(errors, "");
      }
    } else {
      EXPECT_TRUE(s.history.empty());
      EXPECT_EQ(s.pending, std::nullopt);
      EXPECT_TRUE(host.calls().empty());
      // A dropped link gets no host calls, and exactly one stderr line that starts with this
      // prefix and ends with the reason.
      EXPECT_EQ(errors.rfind("Linkward: Could not route the link \"", 0), 0u) << errors;
      EXPECT_TRUE(errors.ends_with("\": it is not an http, https or file URL\n")) << errors;
      EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
    // A launch nobody expected would show here, as would a second one.
    EXPECT_EQ(testing::recorded_launches(out).size(), c.launched ? 1u : 0u);
  }
}

// 200 old items with ts 0 to 199 fill the history. The new link goes to the front and the last
// item (ts 199) is dropped, so ts 198 ends up at the back.
TEST(HandleIncomingLink, HistoryIsWrittenAndKeepsTheNewest200) {
  Sandbox sandbox;
  AppState initial;
  initial.config = config({}, "chrome");
  initial.targets = {kChrome};
  for (std::uint64_t i = 0; i < 200; ++i)
    initial.history.push_back(HistoryItem{i, "old", {}, "chrome", "C", "app"});
  SharedState state{std::move(initial)};
  RecordingHost host;
  testing::TestParts parts;
  // The recording launcher counts starts without running a process, so exactly one start can be
  // checked without the recorder file.
  testing::RecordingLauncher launcher;
  handle_incoming_link(App{state, host, parts.files, launcher}, "https://new.example/", kSlack, false);
  EXPECT_EQ(launcher.starts().size(), 1u);
  ASSERT_EQ(state.state.history.size(), 200u);
  EXPECT_EQ(state.state.history.front().url, "https://new.example/");
  EXPECT_EQ(state.state.history.back().ts, 198u);
  // The file on disk must parse and hold the same trimmed list as memory.
  auto on_disk = read_history(testing::read_all(sandbox.data_file("history.json")));
  ASSERT_TRUE(on_disk) << on_disk.error();
  EXPECT_EQ(*on_disk, state.state.history);
}

// "b.a.example" is matched by both "a.example" and "b.a.example"; the earlier rule ("one") wins.
// "ba.example" is not under "a.example" because a domain matches only itself or hosts ending in
// "." plus it, so it falls to "example". App rules ignore case, so "x.exe" finds "two" before
// "five".
TEST(RuleMatch, FirstEnabledRuleOfItsKindInListOrder) {
  std::vector<Rule> rules = {site_rule("a.example", "one"), app_rule("x.exe", "two"),
                             site_rule("example", "three"), site_rule("b.a.example", "four"),
                             app_rule("X.exe", "five")};
  EXPECT_EQ(site_rule_match(rules, "b.a.example"), (RouteMatch{"one", "site"}));
  EXPECT_EQ(site_rule_match(rules, "a.example"), (RouteMatch{"one", "site"}));
  EXPECT_EQ(site_rule_match(rules, "example"), (RouteMatch{"three", "site"}));
  EXPECT_EQ(site_rule_match(rules, "ba.example"), (RouteMatch{"three", "site"}));
  EXPECT_EQ(site_rule_match(rules, "xample"), std::nullopt);
  EXPECT_EQ(site_rule_match(rules, ""), std::nullopt);
  EXPECT_EQ(site_rule_match({site_rule("", "empty")}, ""), std::nullopt);
  EXPECT_EQ(app_rule_match(SourceApp{"x.exe", "", ""}, rules), (RouteMatch{"two", "app"}));
  EXPECT_EQ(app_rule_match(SourceApp{"x.ex", "", ""}, rules), std::nullopt);
  EXPECT_EQ(app_rule_match(std::nullopt, rules), std::nullopt);
}

// The index must answer as the rules matched one by one do, whatever the rules hold.
TEST(RuleIndex, DecidesAsEveryRuleLookedAtInTurn) {
  // The list mixes empty domains and exes, a disabled duplicate, capitals, a leading dot, and
  // repeated domains pointing at different targets, so first-match order matters.
  const std::vector<Rule> rules = {
      site_rule("", "empty domain"),
      site_rule("b.example", "disabled", false),
      app_rule("Slack.EXE", "slack in capitals"),
      site_rule("a.b.example", "deeper first"),
      site_rule("b.example", "b"),
      app_rule("slack.exe", "slack again"),
      site_rule("B.example", "capital domain"),
      site_rule("example", "top"),
      site_rule("b.example", "b again"),
      app_rule("", "empty exe"),
      site_rule(".example", "leading dot"),
      app_rule("teams.exe", "teams", false),
  };
  // The hosts probe boundary cases: empty, a trailing dot, doubled dots, capitals, a leading dot
  // and a near-miss "ab.example".
  const std::string hosts[] = {"",           "b.example", "a.b.example", "x.a.b.example",
                               "ab.example", "example",   "b.example.",  "x..example",
                               "B.example",  "other",     ".example",    "a..b.example"};
  const std::optional<SourceApp> sources[] = {std::nullopt, SourceApp{"slack.exe", "", ""},
                                              SourceApp{"SLACK.exe", "", ""}, SourceApp{"teams.exe", "", ""},
                                              SourceApp{"", "", ""}};
  // Each prefix of the rules, from none to all twelve, is indexed, so results are compared for
  // every list length.
  for (std::size_t take = 0; take <= rules.size(); ++take) {
    std::vector<Rule> some(rules.begin(), rules.begin() + static_cast<std::ptrdiff_t>(take));
    RuleIndex index(some);
    for (const std::string& host : hosts) {
      EXPECT_EQ(index.site_match(host), site_rule_match(some, host)) << take << " rules, host " << host;
    }
    for (const auto& source : sources) {
      EXPECT_EQ(index.app_match(source), app_rule_match(source, some))
          << take << " rules, " << (source ? source->exe : "none");
    }
    for (bool site_first : {true, false}) {
      // Odd prefixes get a fallback and even ones none, and each is tried with both rule orders,
      // so route_decision's whole choice is compared.
      Config c = config(some, take % 2 ? std::optional<std::string>("fallback") : std::nullopt);
      c.siteRulesFirst = site_first;
      for (const char* link : {"https://x.a.b.example/p", "file:///C:/a.html", "http://other/"}) {
        EXPECT_EQ(route_decision(index, c, kSlack, link), route_decision(c, kSlack, link))
            << take << " " << link;
      }
    }
  }
}

// The route handler keeps its index in the state: a configuration saved in between must
// not be routed by the rules it replaced.
TEST(HandleIncomingLink, NewRulesRouteTheNextLink) {
  Sandbox sandbox;
  AppState initial;
  initial.config = config({site_rule("example.com", "chrome")});
  initial.targets = {kChrome, kFirefox};
  SharedState state{std::move(initial)};
  RecordingHost host;
  testing::TestParts parts;
  testing::RecordingLauncher launcher;
  App app{state, host, parts.files, launcher};
  // This link is routed by the site rule to chrome; set_config then swaps that rule for one that
  // routes the same link to firefox.
  handle_incoming_link(app, kUrl, std::nullopt, false);
  set_config(state.state, config({site_rule("example.com", "firefox")}));
  handle_incoming_link(app, kUrl, std::nullopt, false);
  // History is newest first: [0] is the second link, which must follow the new rule.
  ASSERT_EQ(state.state.history.size(), 2u);
  EXPECT_EQ(state.state.history[1].target, "chrome");
  EXPECT_EQ(state.state.history[0].target, "firefox");
}

TEST(RoutableLink, OnlyAbsoluteWebAndFileUrls) {
  for (const char* ok :
       {"https://example.com/", "HTTP://example.com", "file:///C:/a.html", "  https://x.example/"}) {
    EXPECT_TRUE(is_routable_link(ok)) << ok;
  }
  for (const char* bad : {"", "--flag", "-P x", "/tmp/a.html", "example.com", "javascript:alert(1)",
                          "mailto:a@example.com", "ftp://example.com/", "data:text/html,hi", "https://"}) {
    EXPECT_FALSE(is_routable_link(bad)) << bad;
  }
}

}  // namespace
}  // namespace lw
