/*
 * Tests the hand-off of a link to the picker window. `hand_off_to_picker` is entered with the
 * state lock held and must release it. It stores a numbered `PickerRequest` with the visible
 * targets in the shared `AppState`, and sends it as "picker-request". It asks the host for the
 * cursor and icon outside the lock, and starts a rescan when `picker_rescan_due` says the target
 * list is stale. `update_pending_picker` rebuilds the pending request's target list after config
 * or rescan changes, and resends it only when the list differs. `RecordingHost` logs every call
 * and whether the lock was held during it.
 */
#include "routing/picker_handoff.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/recording_host.h"
#include "support/sandbox.h"
#include "support/test_util.h"
#include "support/test_parts.h"

namespace lw {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::RecordingHost;

class PickerHandOff : public ::testing::Test {
 protected:
  // Each target's exe is created on disk because targets whose file is missing are not offered.
  PickerHandOff() {
    for (const char* name : {"a", "b", "c"}) {
      EXPECT_TRUE(platform::write_file(tmp.path(std::string(name) + ".exe"), "MZ", false));
      state.state.targets.push_back(target(name));
    }
  }

  // Points the target at a file in this fixture's sandbox, so tests can add or remove it.
  Target target(const std::string& name) {
    Target t;
    t.id = "test:" + name;
    t.family = "test";
    t.browserName = name;
    t.exe = tmp.path(name + ".exe");
    t.color = "#000000";
    return t;
  }

  // Hands a link to the picker the way the route handler does: with the lock held.
  void hand_off(std::string link, std::optional<SourceApp> source) {
    // Locked the way the route handler does it.
    StateLock lock(state.mutex);
    hand_off_to_picker(app, std::move(link), std::move(source), lock);
    // The hand-off must release the lock before returning, so host calls such as the cursor query
    // run unlocked.
    EXPECT_FALSE(lock.owns_lock());
  }

  std::vector<std::string> pending_ids() {
    std::vector<std::string> ids;
    // Dereferences `pending` unchecked, so it may only be called after a hand-off.
    for (const Target& t : state.state.pending->targets) ids.push_back(t.id);
    return ids;
  }

  // The payload of the last "picker-request".
  std::string last_payload() {
    std::string payload;
    for (const auto& c : host.calls()) {
      // Keeps overwriting, so the latest request wins. The result is empty if none was sent.
      if (c.event == "picker-request") payload = c.payload;
    }
    return payload;
  }

  // Members are built in declaration order, so state, host and parts exist before `app` takes
  // references to them.
  testing::Sandbox tmp;
  SharedState state{AppState{}};
  RecordingHost host{&state};
  testing::TestParts parts;
  App app{state, host, parts.files, parts.launcher};
};

TEST_F(PickerHandOff, StoresAndAnnouncesTheRequest) {
  SourceApp src{"slack.exe", tmp.path("slack.exe"), "Slack"};
  // The icon comes from the host as it is, not from the source app's path.
  host.source_icon = "data:image/png;base64,AAAA";
  hand_off("https://WWW.Example.com/x", src);
  const AppState& s = state.state;
  ASSERT_TRUE(s.pending);
  EXPECT_EQ(s.pending->id, 1u);
  EXPECT_EQ(s.pending->url, "https://WWW.Example.com/x");
  EXPECT_EQ(s.pending->host, "example.com");
  ASSERT_TRUE(s.pending->source);
  EXPECT_EQ(s.pending->source->exe, "slack.exe");
  EXPECT_EQ(s.pending->source->name, "Slack");
  EXPECT_EQ(s.pending->source->icon, host.source_icon);  // as the host gives it
  EXPECT_EQ(s.pending->targets, s.targets);
  EXPECT_EQ(s.pending_source, src);
  // The recording host reports the cursor at {100, 200} unless a test clears it.
  EXPECT_EQ(s.pending_cursor, (CursorPos{100, 200}));
  // Ids start at 1, and `next_request_id` already points at the one the next hand-off will use.
  EXPECT_EQ(s.next_request_id, 2u);
  // The cursor is asked outside the lock, then the request goes out, then (no rescan has
  // finished in this run) a rescan starts.
  EXPECT_EQ(host.events(), (std::vector<std::string>{"picker:picker-request", ":rescan"}));
  EXPECT_EQ(host.calls().front().event, "cursor");
  EXPECT_FALSE(host.called_under_lock());
  EXPECT_EQ(last_payload(), to_compact_json(*s.pending));
  // The prefix pins the key order: id, url, host, then the source object.
  EXPECT_EQ(
      last_payload().rfind(
          R"({"id":1,"url":"https://WWW.Example.com/x","host":"example.com","source":{"exe":"slack.exe")", 0),
      0u)
      << last_payload();
}

TEST_F(PickerHandOff, LaterLinkReplacesThePendingOneWithTheNextId) {
  hand_off("https://a.example/", SourceApp{"slack.exe", "p", "Slack"});
  // With no cursor from the host, the pending cursor becomes absent rather than keeping the
  // earlier one.
  host.cursor = std::nullopt;
  hand_off("file:///C:/docs/a%20b.html", std::nullopt);
  const AppState& s = state.state;
  EXPECT_EQ(s.pending->id, 2u);
  EXPECT_EQ(s.pending->url, "file:///C:/docs/a%20b.html");
  // A file URL has no host, so the field is an empty string.
  EXPECT_EQ(s.pending->host, "");
  EXPECT_EQ(s.pending->source, std::nullopt);
  EXPECT_EQ(s.pending_source, std::nullopt);
  EXPECT_EQ(s.pending_cursor, std::nullopt);
  EXPECT_EQ(last_payload().rfind(R"({"id":2,"url":"file:///C:/docs/a%20b.html","host":"","source":null,)", 0),
            0u)
      << last_payload();
}

TEST_F(PickerHandOff, OffersOnlyVisibleTargets) {
  // "test:b" is hidden and "gone" has had its exe removed. Both are filtered out while a and c
  // keep their order.
  state.state.config.hiddenTargets = {"test:b"};
  state.state.targets.push_back(target("gone"));
  ASSERT_TRUE(platform::remove_file(state.state.targets.back().exe));
  hand_off("https://a.example/", std::nullopt);
  EXPECT_EQ(pending_ids(), (std::vector<std::string>{"test:a", "test:c"}));

  state.state.config.hiddenTargets = {"test:a", "test:b", "test:c"};
  hand_off("https://a.example/", std::nullopt);
  // With every target hidden, the request still goes out, with an empty list.
  EXPECT_TRUE(state.state.pending->targets.empty());
}

TEST_F(PickerHandOff, RescanOnlyWhenTheTargetsAreStale) {
  // A list refreshed just now is fresh, so no rescan follows the request.
  state.state.targets_refreshed_at = std::chrono::steady_clock::now();
  hand_off("https://a.example/", std::nullopt);
  EXPECT_EQ(host.events(), (std::vector<std::string>{"picker:picker-request"}));

  host.clear();
  // 62 s is past the 60 s limit, so a rescan follows.
  state.state.targets_refreshed_at = std::chrono::steady_clock::now() - seconds(62);
  hand_off("https://a.example/", std::nullopt);
  EXPECT_EQ(host.events(), (std::vector<std::string>{"picker:picker-request", ":rescan"}));
}

TEST(PickerRescanDue, AfterMoreThan60WholeSeconds) {
  auto now = std::chrono::steady_clock::now();
  struct Case {
    std::optional<std::chrono::steady_clock::time_point> at;
    bool due;
  };
  // Only the whole seconds of age count. At 60.999 s the list is not due, at 61 s it is. A
  // never-refreshed list (nullopt) is due, and a time in the future is never due.
  const Case cases[] = {
      {std::nullopt, true},
      {now, false},
      {now - seconds(30), false},
      {now - seconds(60), false},
      {now - seconds(60) - milliseconds(999), false},
      {now - seconds(61), true},
      {now - seconds(3600), true},
      {now + seconds(120), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(picker_rescan_due(c.at, now), c.due)
        << (c.at ? std::chrono::duration_cast<milliseconds>(now - *c.at).count() : -1);
  }
}

TEST_F(PickerHandOff, UpdateReannouncesOnlyAChangedList) {
  update_pending_picker(app);
  // Nothing is pending yet, so there is nothing to update or announce.
  EXPECT_TRUE(host.events().empty()) << "nothing pending";

  hand_off("https://a.example/", std::nullopt);
  host.clear();
  update_pending_picker(app);
  EXPECT_TRUE(host.events().empty()) << "same targets";

  // A saved configuration hides a listed target.
  state.state.config.hiddenTargets = {"test:b"};
  update_pending_picker(app);
  EXPECT_EQ(pending_ids(), (std::vector<std::string>{"test:a", "test:c"}));
  EXPECT_EQ(host.events(), (std::vector<std::string>{"picker:picker-request"}));
  EXPECT_EQ(last_payload(), to_compact_json(*state.state.pending));
  EXPECT_EQ(state.state.pending->id, 1u);

  // A rescan finds a new browser, and a changed icon of a known one.
  host.clear();
  // The new exe must exist, or the new target would be filtered out.
  ASSERT_TRUE(platform::write_file(tmp.path("d.exe"), "MZ", false));
  state.state.targets.push_back(target("d"));
  update_pending_picker(app);
  EXPECT_EQ(pending_ids(), (std::vector<std::string>{"test:a", "test:c", "test:d"}));
  state.state.targets[0].icon = "data:image/png;base64,AAAA";
  update_pending_picker(app);
  EXPECT_EQ(state.state.pending->targets[0].icon, state.state.targets[0].icon);
  // The new browser and the icon change each cause one resend. The URL, id and cursor stay as
  // first handed off.
  EXPECT_EQ(host.events(), (std::vector<std::string>{"picker:picker-request", "picker:picker-request"}));
  EXPECT_EQ(state.state.pending->id, 1u);
  EXPECT_EQ(state.state.pending->url, "https://a.example/");
  EXPECT_EQ(state.state.pending_cursor, (CursorPos{100, 200}));
  EXPECT_FALSE(host.called_under_lock());
}

}  // namespace
}  // namespace lw
