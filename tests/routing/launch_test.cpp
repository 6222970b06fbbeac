/*
 * Tests how a browser target is launched and recorded. `windows_command_line` quoting is checked
 * case by case. `SystemLauncher` runs a recorder executable that writes the arguments it received
 * as JSON lines to the file named by `LW_RECORDER_OUT`, and `wait_for_launches` reads those back.
 * `RecordingLauncher` and `RecordingHost` capture calls without starting anything. On Linux,
 * further tests check what a launched child inherits and that ended children are reaped. The rest
 * covers `target_label`, `record_history`'s ordering, trimming and file writes, and
 * `emit_state_changed`.
 */
#include "routing/launch.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "routing/data_files.h"
#include "platform/launch.h"
#include "platform/platform.h"
#include "support/recorder_output.h"
#include "support/recording_host.h"
#include "support/test_parts.h"
#include "support/sandbox.h"
#include "support/test_util.h"
#include "support/wait_until.h"

#ifdef __linux__
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#endif

namespace lw {
namespace {

using testing::Argv;
using testing::recorder_exe;
using testing::ScopedEnv;
using testing::TempDir;

// The id is "test:" plus the browser name, so `target("Firefox", ...)` gets the id "test:Firefox",
// which the history tests check. The default exe is the recorder, so a launch leaves a line in the
// recorder output.
Target target(std::string browser, std::optional<std::string> profile, std::string exe = recorder_exe(),
              std::vector<std::string> args = {}) {
  Target t;
  t.id = "test:" + browser;
  t.family = "test";
  t.browserName = std::move(browser);
  t.profileName = std::move(profile);
  t.exe = std::move(exe);
  t.args = std::move(args);
  t.color = "#123456";
  return t;
}

// An argument is quoted only when it is empty or holds a space or tab. Backslashes are doubled
// only where they come before a quote or close a quoted argument. So an unquoted `C:\dir\` stays
// as it is, while `C:\my dir\` becomes `"C:\my dir\\"`.
TEST(WindowsCommandLine, QuotesOnlyWhatCommandLineToArgvWNeeds) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // For `a\\"b`, the two backslashes before the quote become four and the quote gets its own
  // backslash, giving `a\\\\\"b`. Characters such as `&` and `?` in a URL are never quoted.
  const Case cases[] = {
      {{}, R"("C:\b\x.exe")"},
      {{"plain"}, R"("C:\b\x.exe" plain)"},
      {{""}, R"("C:\b\x.exe" "")"},
      {{"a b", "c\td"}, "\"C:\\b\\x.exe\" \"a b\" \"c\td\""},
      {{R"(say "hi")"}, R"("C:\b\x.exe" "say \"hi\"")"},
      {{R"(a"b)"}, R"("C:\b\x.exe" "a\"b")"},
      {{R"(C:\dir\)"}, R"("C:\b\x.exe" C:\dir\)"},
      {{R"(C:\my dir\)"}, R"("C:\b\x.exe" "C:\my dir\\")"},
      {{R"(a\\"b)"}, R"("C:\b\x.exe" "a\\\\\"b")"},
      {{R"(a\b c)"}, R"("C:\b\x.exe" "a\b c")"},
      {{"-P", "Work", "https://x.example/?q=1&r=2"}, R"("C:\b\x.exe" -P Work https://x.example/?q=1&r=2)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::windows_command_line(R"(C:\b\x.exe)", c.args), c.line);
  }
}

// Every argument reaches the browser exactly as one argument, whatever it holds.
TEST(LaunchTarget, ArgumentsArriveUnchanged) {
  // Setting `LW_RECORDER_OUT` makes every recorder started below append its arguments to this
  // file.
  SystemLauncher launcher;
  TempDir tmp;
  std::string out = tmp.file("launches.jsonl");
  ScopedEnv env("LW_RECORDER_OUT", out);
  // Each case mixes empty strings, backslashes, quotes, non-ASCII text, tabs, newlines and edge
  // spaces, any of which would split or alter an argument if quoted wrongly.
  const std::vector<Argv> cases = {
      {"--profile-directory=Profile 1", "https://example.com/a b?c=\"d\""},
      {"", "-P", "", "file:///C:/My%20Files/x.html"},
      {R"(C:\dir\)", R"(C:\my dir\)", R"(trail\\)", "https://example.com/"},
      {R"(quote"in)", R"("whole")", R"(\")", R"(a\\"b)", "x"},
      {"caf\u00e9", "\u65e5\u672c", "\U0001F600 emoji", "https://b\u00fccher.example/\u00e4"},
      {"tab\there", "line\nbreak", "  lead and trail  "},
  };
  for (const Argv& args : cases) {
    // All but the last element become the target's own arguments, and the last is passed as the
    // URL. The recorder should therefore see exactly the whole case, in order.
    Target t = target("Recorder", std::nullopt, recorder_exe(), Argv(args.begin(), args.end() - 1));
    Status s = launch_target(launcher, t, args.back());
    ASSERT_TRUE(s) << s.error();
  }
  // Detached launches may finish in any order.
  std::vector<Argv> got = testing::wait_for_launches(out, cases.size());
  ASSERT_EQ(got.size(), cases.size());
  for (const Argv& args : cases) {
    // Membership is tested rather than position because launches are not ordered. On failure the
    // case is dumped as JSON so invisible characters show.
    EXPECT_NE(std::find(got.begin(), got.end(), args), got.end()) << nlohmann::json(args).dump();
  }
}

TEST(LaunchTarget, MissingBrowserNamesItAndTheSystemError) {
  TempDir tmp;
  // The exe path lies inside a fresh temporary folder and was never created, so starting it must
  // fail.
  Target t = target("Chrome", "Work", tmp.file("gone.exe"));
  SystemLauncher launcher;
  Status s = launch_target(launcher, t, "https://example.com/");
  ASSERT_FALSE(s);
  // `rfind(..., 0) == 0` is a prefix test. The message names the browser only, not the profile
  // "Work", and must end with the system error in parentheses.
  EXPECT_EQ(s.error().rfind("Couldn't start Chrome: ", 0), 0u) << s.error();
  EXPECT_NE(s.error().find(" (os error "), std::string::npos) << s.error();
  EXPECT_EQ(s.error().back(), ')');
}

TEST(LaunchTarget, GoesThroughTheLauncher) {
  testing::RecordingLauncher launcher;
  // The recording launcher answers every start with this error, so no process is started.
  launcher.answer = Error{"refused"};
  Status s =
      launch_target(launcher, target("Zen", std::nullopt, "/bin/zen", {"-P", "a"}), "https://x.example/");
  // The launcher receives a single argv: the exe, then the target's arguments, then the URL.
  EXPECT_EQ(launcher.starts(), (std::vector<Argv>{{"/bin/zen", "-P", "a", "https://x.example/"}}));
  EXPECT_EQ(s.error(), "Couldn't start Zen: refused");
}

#ifdef __linux__
// Child processes of this process, running or ended. A child the router never waits for
// must not stay behind as a zombie once it has ended.
int child_processes() {
  int count = 0;
  std::string me = std::to_string(::getpid());
  for (const std::string& name : platform::list_dir("/proc")) {
    // Skips `/proc` entries such as `self` that are not process ids.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = platform::read_file("/proc/" + name + "/stat");
    if (!stat) continue;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    auto close = stat->rfind(')');
    // Field 2 is the command name in parentheses, and the state field follows the last ')'. At
    // `close` is ')', then a space, the state letter and a space, so the parent pid starts at
    // `close + 4`. The size check drops a line cut short.
    if (close == std::string::npos || close + 4 > stat->size()) continue;
    std::string rest = stat->substr(close + 4);
    // Ended children still have `/proc` entries until they are waited for, so zombies are counted
    // too.
    if (rest.substr(0, rest.find(' ')) == me) ++count;
  }
  return count;
}

// The browser gets the null device for its standard streams and nothing else of ours: no
// descriptor opened without close-on-exec, no ignored or blocked signal, and a session
// of its own.
TEST(LaunchTarget, TheBrowserInheritsNothingButTheNullDevice) {
  TempDir tmp;
  std::string out = tmp.file("inherited.txt");
  // Descriptors 0 to 2 are taken, so the leak must land at 3 or above to be distinguishable in the
  // child's listing.
  int leak = ::open("/dev/null", O_RDONLY);  // without close-on-exec, as a library might
  ASSERT_GE(leak, 3);
  // Ignoring SIGPIPE and blocking SIGUSR1 in this thread would pass on to the child unless the
  // launcher resets them. The old settings are kept so they can be restored.
  struct sigaction ignore {};
  struct sigaction old_pipe {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t usr1;
  sigset_t old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);

  // With `sh -c`, the first argument after the script becomes `$0`, and `launch_target` appends
  // `out` there as the URL. The script lists open descriptors with their targets, copies the
  // blocked and ignored signal masks, and prints 1 when field 6 of `/proc/$$/stat` (the session
  // id) equals the shell's pid.
  const std::string script =
      "ls -l /proc/$$/fd | awk 'NR > 1 {print $9, $11}' > \"$0\"; "
      "grep -E '^(SigBlk|SigIgn):' /proc/$$/status >> \"$0\"; "
      "echo session $(( $(cut -d' ' -f6 /proc/$$/stat) == $$ )) >> \"$0\"";
  SystemLauncher launcher;
  Status s = launch_target(launcher, target("Shell", std::nullopt, "/bin/sh", {"-c", script}), out);
  ::close(leak);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ASSERT_TRUE(s) << s.error();

  std::string text;
  // The session line is written last, so its presence means the file is complete. The wait polls
  // every 10 ms for up to 20 s.
  testing::wait_until(
      [&] {
        text = testing::read_all(out);
        return text.find("session") != std::string::npos;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(10));
  // Only 0, 1 and 2 may appear, each pointing at the null device. The leaked descriptor must not
  // appear, and both masks must be all zeros.
  EXPECT_EQ(text,
            "0 /dev/null\n"
            "1 /dev/null\n"
            "2 /dev/null\n"
            "SigBlk:\t0000000000000000\n"
            "SigIgn:\t0000000000000000\n"
            "session 1\n");
}

// The router never waits for these recorders itself. The child count can reach 0 only if the
// launcher reaps each one after it ends, since zombies are counted.
TEST(LaunchTarget, LaunchedChildrenAreReaped) {
  TempDir tmp;
  std::string out = tmp.file("launches.jsonl");
  ScopedEnv env("LW_RECORDER_OUT", out);
  SystemLauncher launcher;
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(launch_target(launcher, target("R", std::nullopt), std::to_string(i)));
  ASSERT_EQ(testing::wait_for_launches(out, 5).size(), 5u);
  // A recorder that has written its line may not have ended yet: wait for all to be gone.
  testing::wait_until([] { return child_processes() == 0; }, std::chrono::seconds(20),
                      std::chrono::milliseconds(10));
  EXPECT_EQ(child_processes(), 0);
}
#endif

TEST(TargetLabel, JoinsBrowserAndProfile) {
  // The separator is a middle dot between spaces. Only an absent profile drops it: an empty
  // profile name still gets the separator.
  EXPECT_EQ(target_label(target("Chrome", "Work")), "Chrome \u00b7 Work");
  EXPECT_EQ(target_label(target("Chrome", std::nullopt)), "Chrome");
  EXPECT_EQ(target_label(target("Chrome", "")), "Chrome \u00b7 ");
}

class RecordHistory : public ::testing::Test {
 protected:
  // The written history is read back from this sandbox's data folder.
  testing::Sandbox sandbox;
  testing::TestParts parts;
};

TEST_F(RecordHistory, NewestFirstAndWritten) {
  std::vector<HistoryItem> history;
  SourceApp src{"slack.exe", R"(C:\Slack\slack.exe)", "Slack"};
  std::uint64_t before = platform::unix_now();
  // `before` brackets the timestamp from below, and a second `unix_now` afterwards bounds it from
  // above.
  record_history(parts.files, history, "https://a.example/", src, target("Chrome", "Work"), "site");
  record_history(parts.files, history, "https://b.example/", std::nullopt, target("Firefox", std::nullopt),
                 "fallback");
  ASSERT_EQ(history.size(), 2u);
  // The later call lands at index 0, so the list runs newest first.
  EXPECT_EQ(history[0].url, "https://b.example/");
  EXPECT_EQ(history[0].source, std::nullopt);
  EXPECT_EQ(history[0].target, "test:Firefox");
  EXPECT_EQ(history[0].targetLabel, "Firefox");
  EXPECT_EQ(history[0].via, "fallback");
  EXPECT_EQ(history[1].source, src);
  EXPECT_EQ(history[1].targetLabel, "Chrome \u00b7 Work");
  EXPECT_GE(history[1].ts, before);
  EXPECT_LE(history[1].ts, platform::unix_now());

  // The file holds the whole list in the same order and round-trips to an equal vector.
  auto on_disk = read_history(testing::read_all(sandbox.data_file("history.json")));
  ASSERT_TRUE(on_disk) << on_disk.error();
  EXPECT_EQ(*on_disk, history);
}

TEST_F(RecordHistory, KeepsTheNewest200) {
  // A starting size of 199 grows to 200, while 200 and 250 both end at the limit. With 250, the
  // new entry goes in front and old0 to old198 follow, so `back()` is "old198" and old199 to
  // old249 are dropped.
  for (std::size_t start : {199u, 200u, 250u}) {
    std::vector<HistoryItem> history;
    for (std::size_t i = 0; i < start; ++i)
      history.push_back(HistoryItem{i, "old" + std::to_string(i), std::nullopt, "t", "T", "app"});
    record_history(parts.files, history, "new", std::nullopt, target("Chrome", std::nullopt), "app");
    ASSERT_EQ(history.size(), std::min<std::size_t>(start + 1, kHistoryLimit)) << start;
    EXPECT_EQ(history.front().url, "new");
    EXPECT_EQ(history.back().url, "old" + std::to_string(history.size() - 2));
  }
}

TEST_F(RecordHistory, UnwritableFileKeepsTheEntryInMemory) {
  // A file where the data folder should be makes every write fail.
  ASSERT_TRUE(platform::write_file(sandbox.data_dir(), "not a folder", false));
  std::vector<HistoryItem> history;
  record_history(parts.files, history, "https://a.example/", std::nullopt, target("Chrome", std::nullopt),
                 "app");
  ASSERT_EQ(history.size(), 1u);
  // The failed write must leave the new entry in memory.
  EXPECT_EQ(history[0].url, "https://a.example/");
}

TEST(EmitStateChanged, GoesToTheMainWindowWithoutData) {
  SharedState state{AppState{}};
  testing::RecordingHost host(&state);
  testing::TestParts parts;
  emit_state_changed(App{state, host, parts.files, parts.launcher});
  // Each recorded call is window, event, payload. The event goes only to "main" and carries JSON
  // null as its payload.
  EXPECT_EQ(host.calls(), (std::vector<testing::RecordingHost::Call>{{"main", "state-changed", "null"}}));
}

}  // namespace
}  // namespace lw
