/*
 * Tests the state commands against a sandboxed data directory: the get_state_json snapshot,
 * normalize_domain, save_config, test_target, clear_history and set_autostart. The fixture wires
 * an App to a RecordingHost and test parts, and SetUp creates an empty browser.exe so that targets
 * built on exe point at an existing file. Failures are provoked by putting a directory where a
 * data file's .tmp would be written, and the tests then check what memory and disk keep.
 */
#include "commands/state_commands.h"

#include <gtest/gtest.h>

#include "routing/data_files.h"
#include "commands/default_browser.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "support/fake_autostart.h"
#include "support/recording_host.h"
#include "support/sandbox.h"
#include "support/test_util.h"
#include "support/test_parts.h"

namespace lw {
namespace {

using testing::FakeAutostart;
using testing::read_all;
using testing::RecordingHost;

// A Chrome target whose profile name and profile-directory argument come from the id.
Target target(const std::string& id, const std::string& exe) {
  return Target{
      id,        "chrome",     "Chrome",    "P " + id, std::nullopt, exe, {"--profile-directory=" + id},
      "#112233", std::nullopt, std::nullopt};
}

class StateCommands : public ::testing::Test {
 protected:
  testing::Sandbox tmp;
  std::string exe = tmp.path("browser.exe");
  SharedState shared{AppState{}};
  RecordingHost host{&shared};
  testing::TestParts parts;
  App app{shared, host, parts.files, parts.launcher};
  FakeAutostart autostart;

  void SetUp() override { ASSERT_TRUE(platform::write_file(exe, "", false).ok()); }
};

TEST_F(StateCommands, SnapshotOfAFixtureState) {
  AppState& s = shared.state;
  s.config.fallback = std::nullopt;
  s.config.hiddenTargets = {"b"};
  s.config.knownApps = {{"gone.exe", "Gone", tmp.path("gone.exe")}};
  s.targets = {target("a", exe), target("b", exe)};
  s.history = {
      {2, "https://new.example/", std::nullopt, "a", "Chrome · P a", "site"},
      {1, "https://old.example/", SourceApp{"x.exe", "C:\\x.exe", "X"}, "b", "Chrome · P b", "picked"}};
  // A failing autostart query is reported as false, not as an error.
  autostart.enabled = Error{"no facility"};

  // The snapshot joins config, targets and history as their own compact JSON, then the known apps
  // with icons resolved, the default-browser and autostart flags, and the platform, in this key
  // order.
  std::string expected = std::string("{\"config\":") + to_compact_json(s.config) +
                         ",\"targets\":" + to_compact_json(s.targets) +
                         ",\"history\":" + to_compact_json(s.history) +
                         ",\"apps\":[{\"exe\":\"gone.exe\",\"name\":\"Gone\",\"icon\":null}]"
                         ",\"isDefault\":false,\"autostart\":false,\"platform\":\"windows\"}";
  EXPECT_EQ(get_state_json(app, autostart), expected);
  EXPECT_NE(expected.find("\"fallback\":null"), std::string::npos);
  EXPECT_EQ(s.icon_cache.count(tmp.path("gone.exe")), 1u);  // the miss is cached

  autostart.enabled = true;
  EXPECT_NE(get_state_json(app, autostart).find("\"autostart\":true,\"platform\":\"windows\"}"),
            std::string::npos);
}

TEST(NormalizeDomain, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"  WWW.Example.COM \t", "example.com"},
      {"\xe2\x80\x83"
       "Example.com"
       "\xc2\xa0",
       "example.com"},  // Unicode white space
      {"https://www.example.com/path?q=1#f", "example.com"},
      {"example.com:8080/some/path", "example.com"},
      {"user@example.com", "example.com"},
      {"user:pw@mail.example.com", "mail.example.com"},
      {"www.www.example.com", "example.com"},
      {"..example.com..", "example.com"},
      {"example.com.", "example.com"},
      {"www.", ""},
      {"", ""},
      {"   ", ""},
      {"b\xc3\xbc"
       "cher.de",
       "xn--bcher-kva.de"},
      {"0x7f.1", "127.0.0.1"},
      {"[::1]", "[::1]"},
      {"http://[2001:db8::1]:80/", "[2001:db8::1]"},
      {"foo/bar?u=https://x.com", "foo/bar?u=https://x.com"},
      {"/x?u=https://a", "/x?u=https://a"},
      {"file:///C:/x", "file:///c:/x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_domain(in), out) << in;
}

TEST_F(StateCommands, SaveConfigNormalisesStoresAndSurvivesARestart) {
  Config c;
  c.rules.push_back({"r1", Condition::site(" WWW.Example.com/x "), "a", true});
  c.rules.push_back({"r2", Condition::app("Slack.EXE", "Slack"), "a", false});
  c.rules.push_back({"r3", Condition::site("www."), "a", true});
  c.rules.push_back({"r4", Condition::site("example.com"), "b", true});
  ASSERT_TRUE(save_config(app, c).ok());

  Config expected = c;
  expected.rules[0].when.domain = "example.com";
  expected.rules[2].when.domain = "";
  EXPECT_EQ(shared.state.config, expected);
  EXPECT_TRUE(host.calls().empty());  // saving emits nothing by itself

  // What the page saved is what a new run shows.
  testing::TestParts restarted_parts;
  // A second set of parts loads the state from disk, as a new run would.
  SharedState restarted{restarted_parts.files.load_app_state("")};
  App app2{restarted, host, restarted_parts.files, restarted_parts.launcher};
  EXPECT_NE(get_state_json(app2, autostart).find(to_compact_json(expected)), std::string::npos);
}

TEST_F(StateCommands, FailedSaveKeepsTheOldConfigurationEverywhere) {
  Config old;
  old.onboarded = true;
  ASSERT_TRUE(save_config(app, old).ok());
  const std::string on_disk = read_all(tmp.data_file("config.json"));
  // A directory where the temporary file goes makes the next save fail.
  ASSERT_TRUE(platform::create_dirs(tmp.data_file("config.json.tmp")).ok());

  Config next;
  next.cleanLinks = false;
  Status s = save_config(app, next);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("(os error "), std::string::npos);
  EXPECT_EQ(shared.state.config, old);
  EXPECT_EQ(read_all(tmp.data_file("config.json")), on_disk);
}

TEST_F(StateCommands, HidingAListedTargetReannouncesThePendingRequest) {
  shared.state.targets = {target("a", exe), target("b", exe)};
  shared.state.pending =
      PickerRequest{7, "https://x.example/", "x.example", std::nullopt, shared.state.targets};

  Config same;
  ASSERT_TRUE(save_config(app, same).ok());
  EXPECT_TRUE(host.calls().empty());  // nothing the picker shows changed

  Config hide_b;
  hide_b.hiddenTargets = {"b"};
  // Hiding b, which the pending request lists, re-sends that request to the picker under the same
  // id with b removed.
  ASSERT_TRUE(save_config(app, hide_b).ok());
  PickerRequest expected{7, "https://x.example/", "x.example", std::nullopt, {target("a", exe)}};
  EXPECT_EQ(host.calls(),
            (std::vector<RecordingHost::Call>{{"picker", "picker-request", to_compact_json(expected)}}));
  EXPECT_FALSE(host.called_under_lock());
}

TEST_F(StateCommands, TestTargetAndClearHistory) {
  shared.state.targets = {target("a", tmp.path("missing.exe")), target("a", exe)};
  // Target ids are matched exactly, so "A" finds nothing.
  EXPECT_EQ(test_target(app, "A").error(), "Browser not found");
  EXPECT_EQ(test_target(app, "").error(), "Browser not found");
  // The first target of that id is the one tried, even when its executable is gone.
  Status s = test_target(app, "a");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("Couldn't start Chrome: ", 0), 0u) << s.error();
  // A failed test launch adds no history.
  EXPECT_TRUE(shared.state.history.empty());

  shared.state.history = {{1, "u", std::nullopt, "a", "A", "site"}};
  clear_history(app);
  EXPECT_TRUE(shared.state.history.empty());
  // The emptied history is written to disk as an empty JSON array.
  EXPECT_EQ(read_all(tmp.data_file("history.json")), "[]");

  // A refused write still empties the history in memory.
  shared.state.history = {{1, "u", std::nullopt, "a", "A", "site"}};
  ASSERT_TRUE(platform::create_dirs(tmp.data_file("history.json.tmp")).ok());
  clear_history(app);
  EXPECT_TRUE(shared.state.history.empty());
}

TEST_F(StateCommands, SetAutostartAnswersTheStateQueriedAfresh) {
  autostart.enabled = true;
  // set_autostart returns the state queried after the change. An error from the query counts as
  // false, while an error from the change itself is returned.
  EXPECT_TRUE(*set_autostart(autostart, true));
  autostart.enabled = Error{"query failed"};
  EXPECT_FALSE(*set_autostart(autostart, true));
  autostart.change = Error{"cannot write the entry"};
  auto r = set_autostart(autostart, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cannot write the entry");
  // The failed query did not stop the second enable from being attempted.
  EXPECT_EQ(autostart.calls, (std::vector<std::string>{"enable", "enable", "disable"}));
}

}  // namespace
}  // namespace lw
