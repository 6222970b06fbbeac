/*
 * Tests the picker round trip. pend() leaves a request as the route handler would, then
 * picker_pending, picker_ready, picker_choose, cancel_pending_picker and handle_window_event run
 * against a CheckedShell and a RecordingHost. The shell records each window call as a string and
 * notes whether the state mutex was held at that moment. The host does the same for events, so
 * most tests end by asserting that nothing was called under the lock. Launches go to the recorder
 * executable through LW_RECORDER_OUT, and launches() reads them back. Fixture members are built in
 * declaration order, so tmp_ exists before out_env_ and state_ before host_, app_ and shell_,
 * which refer to it.
 */
#include "commands/picker_flow.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "routing/data_files.h"
#include "routing/picker_handoff.h"
#include "routing/routing.h"
#include "routing/state.h"
#include "platform/platform.h"
#include "support/fake_shell.h"
#include "support/recorder_output.h"
#include "support/recording_host.h"
#include "support/sandbox.h"
#include "support/test_util.h"
#include "support/test_parts.h"

namespace lw {
namespace {

using testing::recorder_exe;
using testing::ScopedEnv;

// Returns true when any thread holds the mutex: the helper's lambda answers true only when the
// lock was free, and the result is negated. A lock held by the test's own thread also counts,
// because the helper thread is a different owner.
bool locked_elsewhere(SharedState& state) {
  // Asked from another thread: a thread may not try a mutex it might own itself.
  return !std::async(std::launch::async, [&state] {
            if (!state.mutex.try_lock()) return false;
            state.mutex.unlock();
            return true;
          }).get();
}

// The recording shell, which also notes any window request or event made while the
// state lock is held, and whose picker is shown or hidden as the test says.
class CheckedShell : public testing::FakeShell {
 public:
  explicit CheckedShell(SharedState& state) : state_(state) {}
  // Sticky: check() only ever sets it, so a single call made under the lock is enough to fail a
  // test.
  bool under_lock = false;
  // Answer of is_visible for every label; WindowEvents sets it per case.
  bool picker_visible = true;

  Status show(const std::string& l) override { return check(), FakeShell::show(l); }
  Status hide(const std::string& l) override { return check(), FakeShell::hide(l); }
  Status focus(const std::string& l) override { return check(), FakeShell::focus(l); }
  Status set_always_on_top(const std::string& l, bool on) override {
    return check(), FakeShell::set_always_on_top(l, on);
  }
  Status center(const std::string& l) override { return check(), FakeShell::center(l); }
  Status set_size(const std::string& l, Size s, PixelUnit u) override {
    return check(), FakeShell::set_size(l, s, u);
  }
  Status set_position(const std::string& l, Point p, PixelUnit u) override {
    return check(), FakeShell::set_position(l, p, u);
  }
  Result<Point> cursor_position() override { return check(), FakeShell::cursor_position(); }
  // Not routed through check(), so visibility queries are never counted as made under the lock.
  Result<bool> is_visible(const std::string&) override { return picker_visible; }

 private:
  void check() { under_lock = under_lock || locked_elsewhere(state_); }
  SharedState& state_;
};

// By default every target shares the recorder executable, so a launch through any of them lands in
// launches.jsonl. test:gone gets a path that is never created, so its launch fails.
Target target(std::string id, std::string exe = recorder_exe()) {
  Target t;
  t.id = std::move(id);
  t.family = "test";
  t.browserName = "Recorder";
  t.profileName = "Work";
  t.exe = std::move(exe);
  t.color = "#123456";
  return t;
}

Rule site_rule(std::string id, std::string domain, std::string target, bool enabled = true) {
  return Rule{std::move(id), Condition::site(std::move(domain)), std::move(target), enabled};
}
Rule app_rule(std::string id, std::string exe, std::string name, std::string target) {
  return Rule{std::move(id), Condition::app(std::move(exe), std::move(name)), std::move(target), true};
}

class PickerFlow : public ::testing::Test {
 protected:
  // LW_RECORDER_OUT stays set for the fixture's lifetime through ScopedEnv. These three targets
  // are the only browsers known unless a test changes them.
  PickerFlow() : out_env_("LW_RECORDER_OUT", tmp_.path("launches.jsonl")) {
    state_.state.targets = {target("test:one"), target("test:two"),
                            target("test:gone", tmp_.path("missing.exe"))};
  }

  // A request as the route handler leaves it.
  void pend(std::uint64_t id, std::string url, std::string host, std::optional<SourceApp> source,
            std::optional<CursorPos> cursor = CursorPos{500, 400}) {
    AppState& s = state_.state;
    PickerRequest r;
    r.id = id;
    r.url = std::move(url);
    r.host = std::move(host);
    // The request shown to the picker carries the source app without an icon. The full SourceApp
    // is kept apart in pending_source, which ChooseOpens finds again in the history record.
    if (source) r.source = AppInfo{source->exe, source->name, std::nullopt};
    r.targets = s.targets;
    s.pending = r;
    s.pending_source = std::move(source);
    s.pending_cursor = cursor;
    // Set one past the id, which AFailedLaunchOffersTheLinkAgain relies on: re-offering request 9
    // yields request 10.
    s.next_request_id = id + 1;
  }

  // Waits for count recorded launches and returns their argument lists.
  std::vector<testing::Argv> launches(std::size_t count) {
    return testing::wait_for_launches(tmp_.path("launches.jsonl"), count);
  }

  testing::Sandbox tmp_;
  ScopedEnv out_env_;
  SharedState state_{AppState{}};
  testing::RecordingHost host_{&state_};
  testing::TestParts parts_;
  App app_{state_, host_, parts_.files, parts_.launcher};
  CheckedShell shell_{state_};
  const SourceApp slack_{"slack.exe", "C:\\Apps\\slack.exe", "Slack"};
};

TEST_F(PickerFlow, PendingIsTheRequestOrNull) {
  EXPECT_EQ(picker_pending(app_), "null");
  pend(3, "https://example.com/", "example.com", slack_);
  // The pending request comes back as its compact JSON, and reading it leaves it pending.
  EXPECT_EQ(picker_pending(app_), to_compact_json(*state_.state.pending));
  EXPECT_TRUE(state_.state.pending);
}

TEST_F(PickerFlow, ReadyPlacesShowsAndFocusesInOrder) {
  pend(4, "https://example.com/", "example.com", slack_, CursorPos{1900, 1000});
  shell_.monitor = Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1};
  picker_ready(app_, shell_, 4, 300);
  // Worked: a 400 wide window centred on x 1900 starts at 1700, clamped to 1920-12-400 = 1508.
  // Below the cursor it would end at 1018+300, past 1040-12, so it goes above at 1000-18-300 =
  // 682. Position and size come before show, and topmost before focus.
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"set_position picker 1508,682 physical",
                                                    "set_size picker 400x300 physical", "show picker",
                                                    "always_on_top picker on", "focus picker"}));
  EXPECT_FALSE(shell_.under_lock);
  // The stored cursor stays the anchor for every later rendering of the same request.
  EXPECT_EQ(state_.state.pending_cursor, (CursorPos{1900, 1000}));
}

TEST_F(PickerFlow, ReadyFallsBackToThePrimaryMonitorThenToCentring) {
  // With no stored cursor, the live pointer 100,100 and the primary monitor at scale 1.5 are used:
  // width 400*1.5 = 600, height 420*1.5 = 630, x clamped to the 18 pixel margin, y = 100+27 = 127.
  pend(4, "https://example.com/", "example.com", std::nullopt, std::nullopt);
  shell_.cursor = Point{100, 100};
  shell_.primary = Monitor{{0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 1.5};
  picker_ready(app_, shell_, 4, 420);
  EXPECT_EQ(shell_.calls.at(0), "set_position picker 18,127 physical");
  EXPECT_EQ(shell_.calls.at(1), "set_size picker 600x630 physical");

  shell_.calls.clear();
  shell_.primary.reset();
  // Without a monitor or a pointer, the picker is sized in logical units, the 1000 high content is
  // capped at 760, and the window is centred instead of positioned.
  shell_.cursor = Error{"no pointer"};
  picker_ready(app_, shell_, 4, 1000);
  EXPECT_EQ(shell_.calls,
            (std::vector<std::string>{"set_size picker 400x760 logical", "center picker", "show picker",
                                      "always_on_top picker on", "focus picker"}));
}

TEST_F(PickerFlow, ReadyForAnotherRequestLeavesTheWindowAlone) {
  // A ready signal with nothing pending, or one for an id other than the pending 5, moves no
  // window, and the pending request survives.
  picker_ready(app_, shell_, 1, 300);
  pend(5, "https://example.com/", "example.com", std::nullopt);
  picker_ready(app_, shell_, 4, 300);
  EXPECT_TRUE(shell_.calls.empty());
  EXPECT_TRUE(state_.state.pending);
}

TEST_F(PickerFlow, ChooseAnswersAStaleIdAndDropsTheRequest) {
  // An id with nothing pending, an id below the pending one, and the pending id after a stale
  // answer all get the same reply. The stale answer at 6 also drops request 7.
  EXPECT_EQ(picker_choose(app_, shell_, 1, "test:one", "once").error(), "This link was already handled");
  pend(7, "https://example.com/", "example.com", slack_);
  EXPECT_EQ(picker_choose(app_, shell_, 6, "test:one", "once").error(), "This link was already handled");
  EXPECT_FALSE(state_.state.pending);
  EXPECT_EQ(picker_choose(app_, shell_, 7, "test:one", "once").error(), "This link was already handled");
  EXPECT_TRUE(shell_.calls.empty());
  EXPECT_TRUE(state_.state.history.empty());
}

// An unknown target clears the request but makes no window call, leaving the picker as it is, and
// saves no rule even for "site".
TEST_F(PickerFlow, ChooseAnUnknownTargetDropsTheRequestAndKeepsThePicker) {
  pend(7, "https://example.com/", "example.com", slack_);
  EXPECT_EQ(picker_choose(app_, shell_, 7, "test:nope", "site").error(), "Browser not found");
  EXPECT_FALSE(state_.state.pending);
  EXPECT_FALSE(state_.state.pending_source);
  EXPECT_TRUE(shell_.calls.empty());
  EXPECT_TRUE(state_.state.config.rules.empty());
}

TEST_F(PickerFlow, ChooseOpensTheLinkRecordsItAndTellsTheMainWindow) {
  // A hidden target can still be chosen from a request that already lists it.
  state_.state.config.hiddenTargets = {"test:two"};
  pend(7, "https://example.com/a?b=c", "example.com", slack_);
  ASSERT_TRUE(picker_choose(app_, shell_, 7, "test:two", "once"));
  // The recorder sees only the URL as its argument list.
  EXPECT_EQ(launches(1), (std::vector<testing::Argv>{{"https://example.com/a?b=c"}}));
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"hide picker"}));
  ASSERT_EQ(state_.state.history.size(), 1u);
  const HistoryItem& h = state_.state.history[0];
  EXPECT_EQ(h.url, "https://example.com/a?b=c");
  EXPECT_EQ(h.source, slack_);
  EXPECT_EQ(h.target, "test:two");
  EXPECT_EQ(h.via, "picked");
  // Only the main window gets an event; the picker is hidden rather than told.
  EXPECT_EQ(host_.events(), (std::vector<std::string>{"main:state-changed"}));
  EXPECT_FALSE(host_.called_under_lock());
  EXPECT_FALSE(shell_.under_lock);
  EXPECT_FALSE(state_.state.pending);
  // "once" writes no configuration.
  EXPECT_FALSE(platform::path_exists(data_dir() + "/config.json"));
}

TEST_F(PickerFlow, RememberMakesAtMostOneRuleOfTheRightKind) {
  // r1 and r4 share the chosen domain, though r4 is disabled and points elsewhere. r3 is a
  // subdomain, r2 shares the source exe under another name, and r5 is another app.
  const std::vector<Rule> before = {
      site_rule("r1", "example.com", "test:two"),       app_rule("r2", "slack.exe", "Old Slack", "test:two"),
      site_rule("r3", "docs.example.com", "test:two"),  site_rule("r4", "example.com", "test:one", false),
      app_rule("r5", "teams.exe", "Teams", "test:two"),
  };
  struct Case {
    const char* remember;
    std::string host;
    std::optional<SourceApp> source;
    std::vector<std::string> kept;  // ids of the rules still there, in order
    std::optional<Condition> added;
    bool written;
  };
  // Reading the table: "site" replaces every site rule with exactly that domain, and "app" every
  // app rule with that exe. An empty host, a missing source, or an unrecognised or wrongly cased
  // mode adds nothing, yet every mode except "once" writes the file.
  const Case cases[] = {
      {"once", "example.com", slack_, {"r1", "r2", "r3", "r4", "r5"}, std::nullopt, false},
      {"site", "example.com", slack_, {"r2", "r3", "r5"}, Condition::site("example.com"), true},
      {"site", "", slack_, {"r1", "r2", "r3", "r4", "r5"}, std::nullopt, true},
      {"app", "example.com", slack_, {"r1", "r3", "r4", "r5"}, Condition::app("slack.exe", "Slack"), true},
      {"app", "example.com", std::nullopt, {"r1", "r2", "r3", "r4", "r5"}, std::nullopt, true},
      {"always", "example.com", slack_, {"r1", "r2", "r3", "r4", "r5"}, std::nullopt, true},
      {"Site", "example.com", slack_, {"r1", "r2", "r3", "r4", "r5"}, std::nullopt, true},
  };
  // Each case takes a fresh request id from 1234 up, so no answer is stale and each made rule id
  // differs.
  std::uint64_t request = 1233;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.remember) + " host=" + c.host + (c.source ? " with source" : ""));
    state_.state.config.rules = before;
    (void)std::remove((data_dir() + "/config.json").c_str());
    ++request;
    // An empty host still needs some URL, hence the host x.
    pend(request, "https://" + (c.host.empty() ? std::string("x") : c.host) + "/", c.host, c.source);
    std::uint64_t start = platform::unix_now();
    ASSERT_TRUE(picker_choose(app_, shell_, request, "test:one", c.remember));
    std::uint64_t end = platform::unix_now();

    const auto& rules = state_.state.config.rules;
    std::vector<std::string> ids;
    for (const Rule& r : rules) ids.push_back(r.id);
    std::size_t kept = c.kept.size();
    // Kept rules stay in their order, and the new rule, if any, is appended last.
    ASSERT_EQ(rules.size(), kept + (c.added ? 1 : 0));
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + kept), c.kept);
    if (c.added) {
      const Rule& made = rules.back();
      EXPECT_EQ(made.when, *c.added);
      EXPECT_EQ(made.target, "test:one");
      EXPECT_TRUE(made.enabled);
      // Made at some second of the call, however many it took.
      bool made_during = false;
      // The clock may tick during picker_choose, so every second from start to end is tried.
      for (std::uint64_t t = start; t <= end; ++t)
        made_during = made_during || made.id == picked_rule_id(t, request);
      EXPECT_TRUE(made_during) << made.id;
    }
    EXPECT_EQ(platform::path_exists(data_dir() + "/config.json"), c.written);
    if (c.written) {
      // The file must parse back to exactly the in-memory configuration.
      EXPECT_EQ(read_config(testing::read_all(data_dir() + "/config.json")).value(), state_.state.config);
    }
    // History is newest first, so index 0 is this case's record.
    EXPECT_EQ(state_.state.history.at(0).via, "picked");
  }
}

// The remembered rule takes the place of the one it replaces, leaving as many rules as
// before: the route handler must not keep deciding by the old one.
TEST_F(PickerFlow, ARememberedRuleRoutesTheNextLinkOfItsSite) {
  state_.state.config.rules = {site_rule("r1", "example.com", "test:two")};
  // Routed by r1 to test:two without the picker.
  handle_incoming_link(app_, "https://example.com/first", std::nullopt, false);
  pend(5, "https://example.com/second", "example.com", std::nullopt);
  ASSERT_TRUE(picker_choose(app_, shell_, 5, "test:one", "site"));
  // History lists newest first, so the third link heads the expected list.
  handle_incoming_link(app_, "https://example.com/third", std::nullopt, false);
  std::vector<std::string> targets;
  for (const HistoryItem& h : state_.state.history) targets.push_back(h.url + " " + h.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"https://example.com/third test:one",
                                               "https://example.com/second test:one",
                                               "https://example.com/first test:two"}));
}

TEST_F(PickerFlow, RuleIdsAddTheRequestIdBelowAThousand) {
  // The id is the seconds times 1000 plus the request id modulo 1000: 1700000000*1000 + 234 gives
  // r1700000000234, and request 1000 adds 0.
  EXPECT_EQ(picked_rule_id(1700000000, 1234), "r1700000000234");
  EXPECT_EQ(picked_rule_id(1700000000, 7), "r1700000000007");
  EXPECT_EQ(picked_rule_id(0, 999), "r999");
  EXPECT_EQ(picked_rule_id(0, 1000), "r0");
}

TEST_F(PickerFlow, AFailedConfigWriteKeepsTheRuleInMemoryAndRecordsNothing) {
  // APPDATA names a plain file, and the asserts expect the configuration write to fail.
  ScopedEnv appdata("APPDATA", tmp_.write("not-a-folder", "x"));
  pend(8, "https://example.com/", "example.com", slack_);
  Status s = picker_choose(app_, shell_, 8, "test:one", "site");
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.error().empty());
  // The browser is still launched, and the new site rule still replaces any old one in memory.
  EXPECT_EQ(launches(1).size(), 1u);
  ASSERT_EQ(state_.state.config.rules.size(), 1u);
  EXPECT_EQ(state_.state.config.rules[0].when, Condition::site("example.com"));
  // Nothing is recorded or announced when the save fails.
  EXPECT_TRUE(state_.state.history.empty());
  EXPECT_TRUE(host_.events().empty());
}

TEST_F(PickerFlow, AFailedLaunchOffersTheLinkAgain) {
  pend(9, "https://example.com/x", "example.com", slack_);
  Status s = picker_choose(app_, shell_, 9, "test:gone", "site");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("Couldn't start Recorder: ", 0), 0u) << s.error();
  // The link is re-offered under the next request id, 10, with its host and source, and the picker
  // is told first.
  ASSERT_TRUE(state_.state.pending);
  const PickerRequest& again = *state_.state.pending;
  EXPECT_EQ(again.id, 10u);
  EXPECT_EQ(again.url, "https://example.com/x");
  EXPECT_EQ(again.host, "example.com");
  EXPECT_EQ(state_.state.pending_source, slack_);
  // No rule is kept for "site" when the browser did not start.
  EXPECT_TRUE(state_.state.config.rules.empty());
  EXPECT_TRUE(state_.state.history.empty());
  auto events = host_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], "picker:picker-request");
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"hide picker"}));
  EXPECT_FALSE(host_.called_under_lock());
}

TEST_F(PickerFlow, CancelDropsTheRequestAndHidesThePicker) {
  // Cancelling with nothing pending still hides the picker.
  cancel_pending_picker(app_, shell_);
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"hide picker"}));
  pend(11, "https://example.com/", "example.com", slack_);
  cancel_pending_picker(app_, shell_);
  EXPECT_FALSE(state_.state.pending);
  EXPECT_FALSE(state_.state.pending_source);
  // Cancelling does not clear the stored cursor.
  EXPECT_EQ(state_.state.pending_cursor, (CursorPos{500, 400}));
  EXPECT_FALSE(shell_.under_lock);
}

// A link waiting in the picker stays in the journal for as long as it waits, and leaves it
// once the picker is done with it, whichever way: answered, dismissed, replaced by a newer
// link or opened without the picker.
TEST_F(PickerFlow, TheJournalKeepsTheWaitingLinkUntilThePickerIsDoneWithIt) {
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> done;
    std::string still_waiting;
  };
  // Each case starts from request 9 with journal id j1. done lists the payloads of
  // picker-link-done events, and still_waiting is the journal id left pending.
  const Case cases[] = {
      {"answered", [&] { ASSERT_TRUE(picker_choose(app_, shell_, 9, "test:one", "once")); }, {"j1"}, ""},
      {"answered too late",
       [&] { ASSERT_FALSE(picker_choose(app_, shell_, 8, "test:one", "once")); },
       {"j1"},
       ""},
      {"answered with a browser that is gone",
       [&] { ASSERT_FALSE(picker_choose(app_, shell_, 9, "test:unknown", "once")); },
       {"j1"},
       ""},
      {"dismissed", [&] { cancel_pending_picker(app_, shell_); }, {"j1"}, ""},
      {"a browser that does not start",
       [&] { (void)picker_choose(app_, shell_, 9, "test:gone", "once"); },
       {},
       "j1"},
      {"replaced",
       [&] {
         // hand_off_to_picker takes a held StateLock, so one is held for the lambda's scope and
         // released before the checks that follow.
         StateLock lock(state_.mutex);
         ASSERT_TRUE(hand_off_to_picker(app_, "https://newer.example/", std::nullopt, lock, "j2"));
       },
       {"j1"},
       "j2"},
      {"the pages went", [&] { open_pending_without_picker(app_); }, {"j1"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears events from the previous case; pend and the journal id reset the state.
    host_.clear();
    pend(9, "https://example.com/x", "example.com", slack_);
    state_.state.pending_journal_id = "j1";
    c.act();
    std::vector<std::string> done;
    for (const auto& call : host_.calls()) {
      if (call.event == "picker-link-done") done.push_back(call.payload);
    }
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(state_.state.pending_journal_id, c.still_waiting);
    EXPECT_FALSE(host_.called_under_lock());
  }
}

TEST_F(PickerFlow, WindowEvents) {
  struct Case {
    const char* label;
    WindowEventKind kind;
    bool focused;
    bool picker_visible;
    bool prevented;
    bool dropped;
    std::vector<std::string> calls;
  };
  using K = WindowEventKind;
  // Columns: label, event, focused, picker visible, close prevented, request dropped, window
  // calls. Closing the picker becomes hiding it and drops the request, closing main only hides it,
  // and other windows are left alone.
  const Case cases[] = {
      {"picker", K::kCloseRequested, false, true, true, true, {"hide picker"}},
      {"picker", K::kFocusChanged, false, true, false, true, {"hide picker"}},
      {"picker", K::kFocusChanged, true, true, false, false, {}},
      // Hiding the picker for a choice takes its focus; a newer request must survive that.
      {"picker", K::kFocusChanged, false, false, false, false, {}},
      {"main", K::kCloseRequested, false, true, true, false, {"hide main"}},
      {"main", K::kFocusChanged, false, true, false, false, {}},
      {"main", K::kFocusChanged, true, true, false, false, {}},
      {"other", K::kCloseRequested, false, true, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + (c.kind == K::kCloseRequested ? " close" : " focus"));
    pend(12, "https://example.com/", "example.com", slack_);
    shell_.calls.clear();
    shell_.picker_visible = c.picker_visible;
    WindowEvent event;
    event.kind = c.kind;
    event.focused = c.focused;
    handle_window_event(app_, shell_, c.label, event);
    EXPECT_EQ(event.prevent_close, c.prevented);
    // dropped means no request is pending after the event.
    EXPECT_EQ(!state_.state.pending, c.dropped);
    EXPECT_EQ(shell_.calls, c.calls);
  }
  // Checked once after all cases, since under_lock is sticky.
  EXPECT_FALSE(shell_.under_lock);
}

}  // namespace
}  // namespace lw
