// The whole program on the desktop: the real executable as the running instance with its
// GTK shell under an X display, and a second start of it with a link. The link must reach
// the browser (the recorder program, registered as the only browser and set as the
// fallback) and the history file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "routing/records.h"
#include "program/ipc.h"
#include "program/link_journal.h"
#include "platform/pipe.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "support/run_program.h"
#include "support/recorder_output.h"
#include "support/sandbox.h"
#include "support/test_util.h"
#include "support/wait_until.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

// Discovery names a browser without profiles "exe:" and its path in lower case, wherever
// the checkout lives.
std::string recorder_target_id() {
  std::string id = "exe:" + std::string(LW_RECORDER_EXE);
  for (char& c : id) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return id;
}
using lw::testing::ScopedEnv;

class Instance : public ::testing::Test {
 protected:
  Instance() : recorder_("LW_RECORDER_OUT", dir_.path("recorder.txt")) {}

  void SetUp() override {
    if (!platform::get_env("DISPLAY")) GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(platform::create_dirs(dir_.data_dir()));
    // The recorder is the one browser registered, and the fallback.
    const std::string client = "Software\\Clients\\StartMenuInternet\\Recorder";
    platform::RegValue name{platform::RegValue::Type::kString, "Recorder", 0};
    platform::RegValue command{platform::RegValue::Type::kString, std::string("\"") + LW_RECORDER_EXE + "\"",
                               0};
    ASSERT_FALSE(platform::write_registry_value(platform::RegRoot::kCurrentUser, client, std::nullopt, name));
    ASSERT_FALSE(platform::write_registry_value(platform::RegRoot::kCurrentUser,
                                                client + "\\shell\\open\\command", std::nullopt, command));
    write_config(true);
  }

  void write_config(bool fallback) {
    Config config;
    if (fallback) config.fallback = recorder_target_id();
    config.onboarded = true;
    config.autostartSet = true;
    ASSERT_TRUE(platform::write_file(dir_.data_file("config.json"), to_pretty_json(config), false));
  }

  void TearDown() override {
    for (pid_t pid : {pid_, later_pid_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Starts the program in the background with these arguments; with stderr_path, what it
  // writes to its standard error stream goes to that file.
  static pid_t spawn(std::vector<std::string> args, const std::string& stderr_path = {}) {
    args.insert(args.begin(), LW_LINKWARD_EXE);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stderr_path.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, LW_LINKWARD_EXE, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Starts the running instance and waits until its channel exists.
  void start_instance(std::vector<std::string> args = {"--background"}) {
    pid_ = spawn(std::move(args));
    std::string socket = platform::pipe_path(instance_pipe_name());
    for (int i = 0; i < 600 && !std::filesystem::exists(socket); ++i) {
      std::this_thread::sleep_for(50ms);
      int status = 0;
      ASSERT_EQ(::waitpid(pid_, &status, WNOHANG), 0) << "the instance ended";
    }
    ASSERT_TRUE(std::filesystem::exists(socket));
  }

  // Stops the running instance and waits until the system has stopped it: a signal
  // reaches a busy process's threads some time after kill() returns.
  void stop_instance() {
    ASSERT_EQ(::kill(pid_, SIGSTOP), 0);
    const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
    EXPECT_TRUE(lw::testing::wait_until([&] {
      auto text = platform::read_file(stat);
      auto close = text ? text->rfind(')') : std::string::npos;
      return close != std::string::npos && text->size() > close + 2 && (*text)[close + 2] == 'T';
    }));
  }

  // Whether the instance shows the picker, asked again and again rather than waited for by
  // xdotool, which gives up when another test's window goes away on the shared display
  // while it looks.
  bool picker_shown() {
    std::string shown = "xdotool search --all --onlyvisible --pid " + std::to_string(pid_) +
                        " --name 'Open link with' >/dev/null 2>&1";
    return lw::testing::wait_until([&] { return std::system(shown.c_str()) == 0; }, 60s);
  }

  std::vector<HistoryItem> history() {
    auto text = platform::read_file(dir_.data_file("history.json"));
    if (!text) return {};
    auto items = read_history(*text);
    return items ? *items : std::vector<HistoryItem>{};
  }

  lw::testing::Sandbox dir_;
  ScopedEnv recorder_;
  pid_t pid_ = -1;
  pid_t later_pid_ = -1;
};

TEST_F(Instance, SecondStartHandsItsLinkToTheRunningInstance) {
  start_instance();
  const std::string link = "https://example.com/a?utm_medium=x&b=2";
  ASSERT_EQ(lw::testing::run_program(LW_LINKWARD_EXE, {link}), 0);

  auto launches = lw::testing::wait_for_launches(dir_.path("recorder.txt"), 1, 60s);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0], lw::testing::Argv{"https://example.com/a?b=2"});
  // The instance registered the program a click starts, not the one that start became.
  // It registers once its shell has loaded, which may come after the link is routed.
  auto command = [] {
    return platform::read_registry_string(platform::RegRoot::kCurrentUser,
                                          "Software\\Classes\\LinkwardURL\\shell\\open\\command",
                                          std::nullopt);
  };
  for (int i = 0; i < 600 && !command(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(command(), "\"" LW_LINKWARD_EXE "\" \"%1\"");

  std::vector<HistoryItem> items;
  lw::testing::wait_until([&] { return !(items = history()).empty(); }, 60s);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].url, "https://example.com/a?b=2");
  EXPECT_EQ(items[0].via, "fallback");
  EXPECT_EQ(items[0].target, recorder_target_id());
  ASSERT_TRUE(items[0].source);
  EXPECT_EQ(items[0].source->path, platform::self_exe_path());

  // The instance is still the one: a third start is handed over as well.
  ASSERT_EQ(lw::testing::run_program(LW_LINKWARD_EXE, {"https://example.org/"}), 0);
  launches = lw::testing::wait_for_launches(dir_.path("recorder.txt"), 2, 60s);
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[1], lw::testing::Argv{"https://example.org/"});
  int status = 0;
  EXPECT_EQ(::waitpid(pid_, &status, WNOHANG), 0) << "the instance ended";
}

TEST_F(Instance, FirstStartRoutesItsOwnLinkAndServesTheNext) {
  start_instance({"https://example.com/own?utm_source=x"});
  auto launches = lw::testing::wait_for_launches(dir_.path("recorder.txt"), 1, 60s);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0], lw::testing::Argv{"https://example.com/own"});
  ASSERT_EQ(lw::testing::run_program(LW_LINKWARD_EXE, {"https://example.org/next"}), 0);
  launches = lw::testing::wait_for_launches(dir_.path("recorder.txt"), 2, 60s);
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[1], lw::testing::Argv{"https://example.org/next"});
}

// The own link of a start that no rule takes was routed before the windows existed; the
// picker shows it once they do.
TEST_F(Instance, OwnLinkForThePickerIsShownOnceTheWindowsExist) {
  write_config(false);
  start_instance({"https://example.com/choose"});
  EXPECT_TRUE(picker_shown());
}

// A link waiting in the picker when the instance is ended (a sign-out, SIGTERM) is not
// lost: the next instance offers it again.
TEST_F(Instance, LinkWaitingInThePickerIsOfferedAgainByTheNextInstance) {
  write_config(false);
  start_instance();
  ASSERT_EQ(lw::testing::run_program(LW_LINKWARD_EXE, {"https://example.com/waiting"}), 0);
  ASSERT_TRUE(picker_shown());
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  // Started without a link of its own: only the journal can bring the picker up.
  start_instance();
  EXPECT_TRUE(picker_shown());
  auto journal = platform::read_file(dir_.data_file("links.journal"));
  ASSERT_TRUE(journal);
  EXPECT_NE(journal->find("https://example.com/waiting"), std::string::npos) << *journal;
}

// An instance that journalled a start's link and ended before answering: the start, which
// then becomes the instance itself, opens its link once, not once as its own and once
// from the journal.
TEST_F(Instance, LinkJournalledByAnInstanceThatEndedUnansweredOpensOnce) {
  auto listener = platform::pipe_listen_first(instance_pipe_name());
  ASSERT_TRUE(listener) << listener.error();
  later_pid_ = spawn({"https://example.com/journalled"});
  auto conn = platform::pipe_accept(**listener);
  ASSERT_TRUE(conn) << conn.error();
  auto line =
      read_line([&](std::span<char> buf,
                    std::chrono::milliseconds wait) { return platform::pipe_read_some(**conn, buf, wait); },
                1 << 20, 60s);
  ASSERT_TRUE(line && !line->timed_out);
  auto message = decode_ipc_message(line->line);
  ASSERT_TRUE(message) << message.error();
  {
    LinkJournal journal(dir_.data_dir());
    ASSERT_TRUE(journal.start());
    ASSERT_TRUE(journal.add(*message));
  }
  conn->reset();
  listener->reset();
  // The start is the instance once it has opened its link; a link sent then is routed
  // behind whatever else the start had to open.
  pid_ = std::exchange(later_pid_, -1);
  ASSERT_EQ(lw::testing::wait_for_launches(dir_.path("recorder.txt"), 1, 60s).size(), 1u);
  ASSERT_EQ(lw::testing::run_program(LW_LINKWARD_EXE, {"https://example.com/after"}), 0);
  EXPECT_TRUE(lw::testing::wait_until(
      [&] {
        auto all = lw::testing::recorded_launches(dir_.path("recorder.txt"));
        return !all.empty() && all.back() == lw::testing::Argv{"https://example.com/after"};
      },
      60s));
  EXPECT_EQ(
      lw::testing::recorded_launches(dir_.path("recorder.txt")),
      (std::vector<lw::testing::Argv>{{"https://example.com/journalled"}, {"https://example.com/after"}}));
}

// An instance that stops answering and is then killed takes no link with it: the start
// that was handing its link over becomes the running instance and routes the link itself.
TEST_F(Instance, StartOutlivesAnInstanceKilledWithItsLinkUnanswered) {
  start_instance();
  stop_instance();
  later_pid_ = spawn({"https://example.com/survivor"});
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(::kill(pid_, SIGKILL), 0);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  auto launches = lw::testing::wait_for_launches(dir_.path("recorder.txt"), 1, 60s);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0], lw::testing::Argv{"https://example.com/survivor"});
  int status = 0;
  EXPECT_EQ(::waitpid(later_pid_, &status, WNOHANG), 0) << "the start is the instance now";
}

// Without a display the application cannot be built, while the start's own link waits
// for the picker: the start says so and ends, the link's routing notwithstanding.
TEST_F(Instance, StartWithoutADisplayEndsWithTheBuildErrorWhileItsLinkWaits) {
  write_config(false);
  ScopedEnv no_display("DISPLAY", std::nullopt);
  ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  const std::string err = dir_.path("stderr.txt");
  pid_ = spawn({"https://example.com/waiting"}, err);
  int status = 0;
  ASSERT_TRUE(lw::testing::wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 60s))
      << "the start does not end";
  pid_ = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_EQ(lw::testing::read_all(err), "error while building Linkward: Could not open the display\n");
}

// A start whose instance is stalled (a machine swapping or suspended) for longer than a
// start once waited for its answer: the start waits on, and once the instance goes on,
// the link opens once and the start ends with 0, saying nothing.
TEST_F(Instance, StalledInstanceOpensTheLinkOnceAndTheStartSucceeds) {
  start_instance();
  stop_instance();
  const std::string err = dir_.path("stderr.txt");
  auto start = std::async(std::launch::async, [&] {
    return lw::testing::run_program(LW_LINKWARD_EXE, {"https://example.com/stalled"}, err);
  });
  std::this_thread::sleep_for(5s);
  ASSERT_EQ(::kill(pid_, SIGCONT), 0);
  EXPECT_EQ(start.get(), 0);
  EXPECT_EQ(lw::testing::read_all(err), "");
  ASSERT_EQ(lw::testing::wait_for_launches(dir_.path("recorder.txt"), 1).size(), 1u);
  // A copy sent again would be routed right behind the first.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(lw::testing::recorded_launches(dir_.path("recorder.txt")),
            std::vector<lw::testing::Argv>{{"https://example.com/stalled"}});
}

// Starts that ended with 0 have their links safe: the instance killed right after them,
// the next instance opens what it had not, and each link opens once (one of them twice
// at most, when the kill fell between its launch and its leaving the journal).
TEST_F(Instance, AnsweredLinksSurviveTheInstanceKilled) {
  start_instance();
  constexpr int kStarts = 100;
  std::vector<pid_t> starts;
  for (int i = 0; i < kStarts; ++i) starts.push_back(spawn({"https://example.com/" + std::to_string(i)}));
  for (pid_t start : starts) {
    int status = -1;
    ASSERT_EQ(::waitpid(start, &status, 0), start);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ASSERT_EQ(::kill(pid_, SIGKILL), 0);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;

  start_instance();
  const std::string journal = dir_.data_file("links.journal");
  // Emptied once nothing in it is left to route.
  EXPECT_TRUE(lw::testing::wait_until(
      [&] {
        std::error_code absent;
        return std::filesystem::file_size(journal, absent) == 0 && !absent;
      },
      60s));
  std::map<std::string, int> opened;
  lw::testing::wait_until(
      [&] {
        opened.clear();
        for (const auto& argv : lw::testing::recorded_launches(dir_.path("recorder.txt")))
          ++opened[argv.at(0)];
        return opened.size() >= kStarts;
      },
      60s);
  int twice = 0;
  for (int i = 0; i < kStarts; ++i) {
    int n = opened["https://example.com/" + std::to_string(i)];
    EXPECT_GE(n, 1) << i;
    EXPECT_LE(n, 2) << i;
    twice += n == 2;
  }
  EXPECT_LE(twice, 1);
}

// The process's parent, from /proc; -1 when it is gone.
pid_t parent_of(pid_t pid) {
  auto stat = platform::read_file("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat ? stat->rfind(')') : std::string::npos;
  if (close == std::string::npos) return -1;
  // ") <state> <ppid> ..."
  return static_cast<pid_t>(std::atoi(stat->c_str() + close + 4));
}

// The WebKit web process below pid (its child, or within a sandbox it started), once the
// shell has loaded and its first view is under way.
std::optional<pid_t> web_process_below(pid_t pid) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (error || exe.filename() != "WebKitWebProcess") continue;
    pid_t found = std::atoi(name.c_str());
    for (pid_t p = found, up = 0; p > 1 && up < 4; ++up) {
      p = parent_of(p);
      if (p == pid) return found;
    }
  }
  return std::nullopt;
}

std::vector<std::string> entries_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t begin = 0, end; (end = text.find('\0', begin)) != std::string::npos; begin = end + 1) {
    out.push_back(text.substr(begin, end - begin));
  }
  return out;
}

// The instance gives its toolkit and web engine settings of their own through its
// environment: the web process runs without the JIT, and gets neither of the settings
// that keep OpenGL out of the instance. Every browser gets the environment the instance
// was started with, exactly: the one launched before the shell loads, those launched
// while it loads, from another thread than the one that loads it, and those launched
// after. None of those launches fails.
TEST_F(Instance, BrowsersGetTheEnvironmentTheInstanceStartedWith) {
  const std::string folder = dir_.path("environments");
  ASSERT_TRUE(platform::create_dirs(folder));
  ScopedEnv recorded("LW_RECORDER_ENV", folder);
  std::vector<std::string> started;
  for (char** entry = environ; *entry; ++entry) started.emplace_back(*entry);
  pid_ = spawn({"https://example.com/own"});
  const std::string socket = platform::pipe_path(instance_pipe_name());
  ASSERT_TRUE(lw::testing::wait_until([&] { return std::filesystem::exists(socket); }, 60s));

  // Handed over one after the other while the shell loads (as many as a slow machine may
  // take to load it, at most), then a few more once it has loaded.
  int sent = 0;
  auto send = [&] {
    ASSERT_EQ(lw::testing::run_program(LW_LINKWARD_EXE, {"https://example.com/" + std::to_string(sent)}), 0);
    ++sent;
  };
  for (int i = 0; i < 300 && !web_process_below(pid_); ++i) {
    send();
    if (HasFatalFailure()) return;
  }
  std::optional<pid_t> web_process;
  ASSERT_TRUE(
      lw::testing::wait_until([&] { return (web_process = web_process_below(pid_)).has_value(); }, 120s))
      << "the shell never loaded";
  // What it was started with.
  auto web_environment = platform::read_file("/proc/" + std::to_string(*web_process) + "/environ");
  ASSERT_TRUE(web_environment);
  std::vector<std::string> web = entries_of(*web_environment);
  auto has = [&](const char* entry) { return std::find(web.begin(), web.end(), entry) != web.end(); };
  EXPECT_TRUE(has("JSC_useJIT=false"));
  EXPECT_FALSE(has("GDK_GL=disable"));
  EXPECT_FALSE(has("__EGL_VENDOR_LIBRARY_FILENAMES=/dev/null"));
  for (int i = 0; i < 5; ++i) {
    send();
    if (HasFatalFailure()) return;
  }

  // A launch that failed would record nothing.
  auto launches = lw::testing::wait_for_launches(dir_.path("recorder.txt"), sent + 1, 60s);
  EXPECT_EQ(launches.size(), static_cast<std::size_t>(sent + 1));
  std::size_t environments = 0;
  std::size_t other = 0;
  std::string first_difference;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++environments;
    auto text = platform::read_file(entry.path().string());
    ASSERT_TRUE(text);
    std::vector<std::string> got = entries_of(*text);
    if (got == started) continue;
    if (other++ > 0) continue;
    for (const std::string& e : got) {
      if (std::find(started.begin(), started.end(), e) == started.end()) first_difference += " +" + e;
    }
    for (const std::string& e : started) {
      if (std::find(got.begin(), got.end(), e) == got.end()) first_difference += " -" + e;
    }
  }
  EXPECT_EQ(environments, launches.size());
  EXPECT_EQ(other, 0u) << "browsers with another environment, of " << environments
                       << "; the first:" << first_difference;
}

}  // namespace
}  // namespace lw
