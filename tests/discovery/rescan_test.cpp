/*
 * Tests the browser rescan: rescan_targets and its callers rebuild the target list from registered
 * clients, store it in SharedState, write targets.json and set targets_refreshed_at. The Rescan
 * fixture registers one client in the Sandbox registry, pointing at an executable the
 * DiscoveryFixture wrote, and builds an App around a RecordingHost that records what is announced.
 * The tests cover the start-up rule of rescan_if_no_targets, command answers as compact JSON,
 * error reporting that keeps the stored list, updates to the picker's pending request, concurrent
 * rescans, and the start-up thread held back by a shared future.
 */
#include "discovery/rescan.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include "routing/data_files.h"
#include "platform/platform.h"
#include "support/discovery_fixture.h"
#include "support/recording_host.h"
#include "support/test_parts.h"

namespace lw {
namespace {

using platform::RegRoot;
using platform::RegValue;
using testing::DiscoveryFixture;
using testing::RecordingHost;
using testing::Sandbox;

// Each browser is registered as a subkey here, and the default value of its shell\open\command
// names its executable.
const std::string kClients = "Software\\Clients\\StartMenuInternet\\";

// One registered browser on disk; the data folder under the fixture's APPDATA.
class Rescan : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = fx.write("apps/opera/opera.exe");
    register_client("Opera", exe);
  }

  static void register_client(const std::string& name, const std::string& exe) {
    // Stores the quoted executable path as the default value of the client's open command. A
    // second call adds a client without removing the first, as the two-target test shows.
    Sandbox::load({{RegRoot::kCurrentUser, kClients + name + "\\shell\\open\\command", std::nullopt,
                    RegValue::string("\"" + exe + "\"")}});
  }

  // Reads back what a rescan wrote. A missing or unparsable file counts as an empty list, so tests
  // can compare the result directly.
  std::vector<Target> stored_file() {
    auto text = platform::read_file(join_path(data_dir(), "targets.json"));
    if (!text) return {};
    auto list = read_targets(*text);
    return list ? *list : std::vector<Target>{};
  }

  // A target whose executable is neither written nor registered, so any rescan that replaces the
  // list drops it.
  Target old_target() {
    return plain_target({"Old", fx.path("apps/old/old.exe")}, std::nullopt, std::nullopt);
  }

  DiscoveryFixture fx;
  std::string exe;
  // Members are built in declaration order, so shared and parts exist before host and app, which
  // refer to them.
  SharedState shared{AppState{}};
  RecordingHost host{&shared};
  testing::TestParts parts;
  App app{shared, host, parts.files, parts.launcher};
};

TEST_F(Rescan, StoresWritesAndReturnsOneList) {
  shared.state.targets = {old_target()};
  // before and after bracket the call, so the stored timestamp must have been taken inside it.
  auto before = std::chrono::steady_clock::now();
  std::vector<Target> list = rescan_targets(app).value();
  auto after = std::chrono::steady_clock::now();

  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].exe, exe);
  EXPECT_EQ(shared.state.targets, list);
  EXPECT_EQ(stored_file(), list);
  ASSERT_TRUE(shared.state.targets_refreshed_at);
  EXPECT_GE(*shared.state.targets_refreshed_at, before);
  EXPECT_LE(*shared.state.targets_refreshed_at, after);
  EXPECT_TRUE(host.calls().empty());  // no rescan announces itself
}

TEST_F(Rescan, LeavesTheOwnExecutableOut) {
  // The app's own path differs from the registered one in folder and in case, yet the browser is
  // still excluded, so the match is made on the file name without regard to case.
  shared.state.exe_path = fx.path("elsewhere/Opera.EXE");
  EXPECT_TRUE(rescan_targets(app).value().empty());
}

TEST_F(Rescan, EmptyStoredListScansOnceAtStart) {
  // false means that nothing was stored, so a scan ran right here; it finds the one registered
  // browser.
  EXPECT_FALSE(rescan_if_no_targets(app));
  ASSERT_TRUE(shared.state.targets_refreshed_at);
  EXPECT_EQ(shared.state.targets.size(), 1u);
  auto first = *shared.state.targets_refreshed_at;
  // With targets stored the caller starts the background thread instead.
  EXPECT_TRUE(rescan_if_no_targets(app));
  // The timestamp is unchanged, which shows that the second call did not scan.
  EXPECT_EQ(shared.state.targets_refreshed_at, first);
}

TEST_F(Rescan, StoredTargetsAreNotScannedAtStart) {
  shared.state.targets = {old_target()};
  EXPECT_TRUE(rescan_if_no_targets(app));
  EXPECT_FALSE(shared.state.targets_refreshed_at);
  EXPECT_EQ(shared.state.targets, std::vector<Target>{old_target()});
  // Nothing was written either, since no scan ran.
  EXPECT_TRUE(stored_file().empty());
}

TEST_F(Rescan, UnwritableDataFolderStillStoresAndAnswers) {
  fx.write("roaming/Linkward");  // a file where the data folder should be
  // The failed write does not make the command fail: the state is still updated, and the answer is
  // the new list as compact JSON.
  auto answer = refresh_targets_command(app);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(shared.state.targets.size(), 1u);
  EXPECT_EQ(*answer, to_compact_json(shared.state.targets));
  EXPECT_TRUE(shared.state.targets_refreshed_at);
}

TEST_F(Rescan, NoBrowserGivesAnEmptyListEverywhere) {
  // With no clients registered, the empty result replaces the old target both in memory and on
  // disk, where it is written as [].
  Sandbox::clear_clients();
  shared.state.targets = {old_target()};
  auto answer = refresh_targets_command(app);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "[]");
  EXPECT_TRUE(shared.state.targets.empty());
  EXPECT_EQ(testing::read_all(join_path(data_dir(), "targets.json")), "[]");
}

#ifndef _WIN32
// A registry file with one comma too many once gave no browser and no word of why: the
// stored browsers vanished with the next start's rescan.
TEST_F(Rescan, AnUnreadableRegistryIsToldAndKeepsTheStoredList) {
  // The trailing comma makes the JSON invalid; the exact error text, with line and column, is
  // checked below.
  ASSERT_TRUE(platform::write_file(fx.registry_file(), "{\"HKEY_CURRENT_USER\": {\"keys\": [],}}", false));
  shared.state.targets = {old_target()};
  // Writes the old list to disk first, so the test can show that the failed rescan left it
  // untouched.
  ASSERT_TRUE(parts.files.write_targets(shared.state.targets));

  ::testing::internal::CaptureStderr();
  auto answer = refresh_targets_command(app);
  std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Could not read the registry file " + fx.registry_file() +
                                ": parse error at line 1, column 35: syntax error while parsing object key - "
                                "unexpected '}'; expected string literal");
  EXPECT_EQ(errors, "Linkward: Could not rescan the browsers: " + answer.error() + "\n");

  EXPECT_EQ(shared.state.targets, std::vector<Target>{old_target()});
  EXPECT_EQ(stored_file(), std::vector<Target>{old_target()});
  // No timestamp is set, since no rescan completed.
  EXPECT_FALSE(shared.state.targets_refreshed_at);

  // The background rescans say it too, once each.
  ::testing::internal::CaptureStderr();
  // refresh_targets_thread prints the same message and also keeps the list.
  refresh_targets_thread(app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Linkward: Could not rescan the browsers: " + answer.error() + "\n");
  EXPECT_EQ(shared.state.targets, std::vector<Target>{old_target()});
}
#endif

TEST(RefreshTargetsAnswer, AFailedRescanIsAnErrorNotAnEmptyList) {
  // A scan that throws becomes an error carrying the exception's text, while a successful empty
  // scan answers []. Callers can therefore tell a failure apart from a system with no browsers.
  auto failed = refresh_targets_answer(
      []() -> Result<std::vector<Target>> { throw std::runtime_error("out of handles"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not refresh the browsers: out of handles");
  auto none = refresh_targets_answer([] { return Result<std::vector<Target>>(std::vector<Target>{}); });
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "[]");
}

TEST_F(Rescan, PickerRescanUpdatesThePendingRequest) {
  // The pending request with id 7 has no targets yet. After the picker rescan, its targets equal
  // the new state, and a single picker event is sent outside the state lock.
  shared.state.pending = PickerRequest{7, "https://example.com/", "example.com", std::nullopt, {}};
  refresh_picker_targets_thread(app);
  ASSERT_TRUE(shared.state.pending);
  EXPECT_EQ(shared.state.pending->id, 7u);
  EXPECT_EQ(shared.state.pending->targets, shared.state.targets);
  EXPECT_EQ(host.events(), std::vector<std::string>{"picker:picker-request"});
  EXPECT_FALSE(host.called_under_lock());

  // The same targets found again announce nothing.
  host.clear();
  // The second run finds the same list, so no event is sent when nothing has changed.
  refresh_picker_targets_thread(app);
  EXPECT_TRUE(host.events().empty());
}

TEST_F(Rescan, RefreshCommandLeavesThePendingRequestAlone) {
  shared.state.pending = PickerRequest{3, "https://example.com/", "example.com", std::nullopt, {}};
  ASSERT_TRUE(refresh_targets_command(app));
  // The command updates state.targets, but the pending request keeps its empty list and nothing is
  // announced.
  EXPECT_TRUE(shared.state.pending->targets.empty());
  EXPECT_TRUE(host.calls().empty());
}

TEST_F(Rescan, SimultaneousRescansLeaveOneCompleteFile) {
  register_client("Second", fx.write("apps/second/second.exe"));
  std::vector<std::thread> threads;
  // Four simultaneous rescans must still leave both browsers in memory and a targets.json that
  // parses to the same list.
  for (int i = 0; i < 4; ++i) threads.emplace_back([this] { (void)rescan_targets(app); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shared.state.targets.size(), 2u);
  EXPECT_EQ(stored_file(), shared.state.targets);
}

TEST_F(Rescan, StartUpThreadRescansInTheBackgroundOnceLetGo) {
  std::promise<void> go;
  // The thread waits on the shared future. The 50 ms sleep gives it time to scan early if it
  // ignored that gate.
  std::optional<std::thread> rescan = start_refresh_targets_thread(app, go.get_future().share());
  ASSERT_TRUE(rescan);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard lock(shared.mutex);
    EXPECT_FALSE(shared.state.targets_refreshed_at) << "rescanned before it was let go";
  }
  go.set_value();
  // Polls up to 1000 times at 10 ms, about ten seconds in all, and holds the mutex only while
  // reading.
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(shared.mutex);
      if (shared.state.targets_refreshed_at) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  rescan->join();
  // The lock is taken after join, so this read comes after all of the thread's writes.
  std::lock_guard lock(shared.mutex);
  EXPECT_EQ(shared.state.targets.size(), 1u);
}

}  // namespace
}  // namespace lw
