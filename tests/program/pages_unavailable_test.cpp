// The running instance without pages: links go on being opened, none waits for a picker
// that cannot be shown, and the user is told once why.
#include "program/pages_unavailable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "platform/platform.h"
#include "routing/routing.h"
#include "support/fake_shell.h"
#include "support/sandbox.h"
#include "support/test_parts.h"

namespace lw {
namespace {

using testing::Argv;

Rule site_rule(std::string domain, std::string target) {
  return Rule{"r-" + domain, Condition::site(domain), std::move(target), true};
}

const PagesUnavailable kMissing{true, "The system cannot find the file specified."};
const SourceApp kSlack{"slack.exe", "C:\\Slack\\slack.exe", "Slack"};

class NoPages : public ::testing::Test {
 protected:
  NoPages() {
    for (const char* id : {"a", "b", "c"}) {
      Target t;
      t.id = id;
      t.browserName = std::string("Browser ") + id;
      t.exe = sandbox.write(std::string(id) + ".exe", "MZ");
      targets.push_back(t);
    }
  }

  // The shell's report, as the running instance handles it.
  void pages_gone(App a, ShellHost& h, const PagesUnavailable& why, const std::string& folder) {
    handle_pages_unavailable(a, h, why, folder, [this](const UserMessage& m) { told.push_back(m); });
  }

  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : shell.emitted) out.push_back(e.label + ":" + e.event);
    return out;
  }

  testing::Sandbox sandbox;
  std::vector<Target> targets;
  SharedState state{AppState{}};
  testing::FakeShell shell;
  ShellHost host{shell};
  testing::TestParts parts;
  testing::RecordingLauncher launcher;
  App app{state, host, parts.files, launcher};
  std::vector<UserMessage> told;
};

TEST_F(NoPages, LinksOpenWithoutThePickerAndTheUserIsToldOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> fallback;
    std::vector<std::string> hidden;
    bool has_targets;
    const char* link;
    bool shift;
    std::optional<std::string> opened;  // the target both links open in; nullopt: none
    std::string via;
  };
  // A site rule sends kRuled to "c"; the links come from Slack.
  const char* kRuled = "https://rule.example/x";
  const char* kOther = "https://other.example/x";
  // clang-format off
  const Case cases[] = {
      {"the fallback is set", "b", {}, true, kOther, false, "b", "fallback"},
      {"no fallback: the first target the picker would list", std::nullopt, {"a"}, true, kOther, false, "b", "fallback"},
      {"no target at all: nothing opens", std::nullopt, {}, false, kOther, false, std::nullopt, ""},
      {"a rule matches: it decides as always", "b", {}, true, kRuled, false, "c", "site"},
      {"Shift held over a rule: the fallback rather than the picker", "a", {}, true, kRuled, true, "a", "fallback"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      StateLock lock(state.mutex);
      AppState fresh;
      fresh.config.fallback = c.fallback;
      fresh.config.hiddenTargets = c.hidden;
      fresh.config.rules = {site_rule("rule.example", "c")};
      if (c.has_targets) fresh.targets = targets;
      state.state = std::move(fresh);
    }
    ShellHost fresh_host{shell};
    testing::RecordingLauncher fresh_launcher;
    App a{state, fresh_host, parts.files, fresh_launcher};
    shell.emitted.clear();
    told.clear();
    const std::string link = c.link;

    ::testing::internal::CaptureStderr();
    pages_gone(a, fresh_host, kMissing, sandbox.data_dir());
    handle_incoming_link(a, link, kSlack, c.shift);
    // A second report comes from a shell that tried its engine again for the user's
    // request of a window: told again, and the links open as before.
    pages_gone(a, fresh_host, kMissing, sandbox.data_dir());
    handle_incoming_link(a, link, kSlack, c.shift);
    std::string errors = ::testing::internal::GetCapturedStderr();

    const AppState& s = state.state;
    EXPECT_EQ(told.size(), 2u);
    EXPECT_EQ(s.pending, std::nullopt);
    std::vector<std::string> seen = events();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "picker:picker-request"), 0);
    if (c.opened) {
      const Target& t =
          *std::find_if(targets.begin(), targets.end(), [&](const Target& t) { return t.id == *c.opened; });
      EXPECT_EQ(fresh_launcher.starts(), (std::vector<Argv>{{t.exe, link}, {t.exe, link}}));
      ASSERT_EQ(s.history.size(), 2u);
      for (const HistoryItem& item : s.history) {
        EXPECT_EQ(item.target, *c.opened);
        EXPECT_EQ(item.via, c.via);
        EXPECT_EQ(item.source, kSlack);
        EXPECT_EQ(item.url, link);
      }
      EXPECT_EQ(seen, (std::vector<std::string>{"main:state-changed", "main:state-changed"}));
      EXPECT_EQ(errors, "");
    } else {
      EXPECT_TRUE(fresh_launcher.starts().empty());
      EXPECT_TRUE(s.history.empty());
      EXPECT_TRUE(seen.empty());
      EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
    }
  }
}

// A link already waiting in the picker when the pages go opens then, and the pages
// stay gone for the next one.
TEST_F(NoPages, TheWaitingLinkOpensWhenThePagesGo) {
  state.state.targets = targets;
  // Targets fresh from a rescan: the picker starts none that would outlive the test.
  state.state.targets_refreshed_at = std::chrono::steady_clock::now();
  handle_incoming_link(app, "https://waiting.example/", kSlack, false);
  ASSERT_TRUE(state.state.pending);
  EXPECT_TRUE(launcher.starts().empty());

  pages_gone(app, host, kMissing, sandbox.data_dir());
  EXPECT_FALSE(host.pages_available());
  EXPECT_EQ(state.state.pending, std::nullopt);
  EXPECT_EQ(state.state.pending_source, std::nullopt);
  EXPECT_EQ(launcher.starts(), (std::vector<Argv>{{targets[0].exe, "https://waiting.example/"}}));
  ASSERT_EQ(state.state.history.size(), 1u);
  EXPECT_EQ(state.state.history[0].via, "fallback");
  EXPECT_EQ(state.state.history[0].source, kSlack);
  EXPECT_EQ(told.size(), 1u);

  // The engine started when tried again: the picker takes the next link.
  host.pages_back();
  EXPECT_TRUE(host.pages_available());
  handle_incoming_link(app, "https://next.example/", kSlack, false);
  ASSERT_TRUE(state.state.pending);
  EXPECT_EQ(state.state.pending->url, "https://next.example/");
  EXPECT_EQ(launcher.starts().size(), 1u);
}

// What the user reads: what is missing or failed and what to do about it, with the
// system's detail, and what happens to links meanwhile.
TEST_F(NoPages, TheMessageSaysWhatFailedAndWhatLinkwardDoes) {
#ifdef _WIN32
  const std::string engine = "Microsoft Edge WebView2 Runtime";
  const std::string where = "https://developer.microsoft.com/microsoft-edge/webview2/";
#else
  const std::string engine = "WebKitGTK";
  const std::string where = "your system's packages";
#endif
  // A file where the data folder should be: nothing can be written there.
  const std::string blocked = sandbox.write("blocked");
  struct Case {
    const char* name;
    bool engine_missing;
    std::string detail;
    std::string folder;
    std::vector<std::string> says;
    std::vector<std::string> not_says;
  };
  const std::string denied = "Access is denied. (0x80070005)";
  const std::string failed = "The runtime did not start (0x8007139f)";
  // clang-format off
  const Case cases[] = {
      {"missing", true, kMissing.detail, "", {"is not installed", where}, {"failed", kMissing.detail}},
      {"unwritable", false, denied, blocked, {"cannot keep its data in " + blocked, denied}, {"failed", "not installed"}},
      {"failed", false, failed, "", {"failed to start", failed, where}, {"not installed", "cannot keep"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellHost fresh{shell};
    told.clear();
    pages_gone(App{state, fresh, parts.files, launcher}, fresh, PagesUnavailable{c.engine_missing, c.detail},
               c.folder.empty() ? sandbox.data_dir() : c.folder);
    ASSERT_EQ(told.size(), 1u);
    const std::string& text = told[0].text;
    EXPECT_EQ(told[0].title, "Linkward");
    for (const std::string& part : c.says)
      EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    for (const std::string& part : c.not_says)
      EXPECT_EQ(text.find(part), std::string::npos) << part << "\n" << text;
    EXPECT_NE(text.find(engine), std::string::npos) << text;
    EXPECT_NE(text.find("opens in your fallback browser"), std::string::npos) << text;
  }
  // The probe of a writable folder leaves nothing behind.
  EXPECT_TRUE(platform::list_dir(sandbox.data_dir()).empty());
}

}  // namespace
}  // namespace lw
