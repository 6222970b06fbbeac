#include "program/setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#ifndef _WIN32
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "support/channel_server.h"
#include "routing/data_files.h"
#include "routing/state.h"
#include "platform/platform.h"
#include "support/fake_autostart.h"
#include "support/fake_shell.h"
#include "support/recording_host.h"
#include "support/sandbox.h"
#include "support/test_util.h"
#include "support/test_parts.h"

namespace lw {
namespace {

using testing::ScopedEnv;
using namespace std::chrono_literals;

class FailingTrayShell : public testing::FakeShell {
 public:
  Status create_tray(TrayDef) override { return Error{"no tray today"}; }
};

class Setup : public ::testing::Test {
 protected:
  Setup() { tmp_.write("registry.json", "{}"); }

  static SetupInputs inputs(bool hidden) {
    std::promise<void> scanned;
    scanned.set_value();
    return SetupInputs{hidden, scanned.get_future().share()};
  }

  testing::Sandbox tmp_;
  SharedState state_{AppState{}};
  testing::RecordingHost host_{&state_};
  testing::TestParts parts_;
  App app_{state_, host_, parts_.files, parts_.launcher};
  testing::FakeAutostart autostart_;
};

TEST_F(Setup, FirstStartSwitchesAutostartOnOnceAndShowsTheMainWindowLast) {
  testing::FakeShell shell;
  autostart_.change = Error{"refused"};
  ASSERT_TRUE(setup_app(shell, autostart_, app_, inputs(false)));
  EXPECT_EQ(autostart_.calls, std::vector<std::string>{"enable"});
  EXPECT_EQ(shell.calls,
            (std::vector<std::string>{"create_tray", "unminimize main", "show main", "focus main"}));
  // Recorded even though enabling failed: the next start must not switch it on again.
  EXPECT_TRUE(state_.state.config.autostartSet);
  EXPECT_TRUE(read_config(testing::read_all(data_dir() + "/config.json")).value().autostartSet);
}

TEST_F(Setup, LaterStartLeavesAutostartAloneAndAHiddenStartTheWindow) {
  state_.state.config.autostartSet = true;
  testing::FakeShell shell;
  ASSERT_TRUE(setup_app(shell, autostart_, app_, inputs(true)));
  EXPECT_TRUE(autostart_.calls.empty());
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"create_tray"}));
  EXPECT_FALSE(platform::path_exists(data_dir() + "/config.json"));
}

// A config.json that is there but cannot be read tells nothing of a first start: the
// entry the user removed is not made again. The file is kept aside as any unreadable one.
TEST_F(Setup, AConfigThatCannotBeReadIsNoFirstStart) {
  struct Case {
    const char* name;
    void (*make)(const testing::Sandbox&);
  };
  const Case cases[] = {
      {"not JSON",
       [](const testing::Sandbox& s) { s.write("roaming/Linkward/config.json", "{\"autostartSet\": tr"); }},
      {"a folder", [](const testing::Sandbox& s) { s.mkdir("roaming/Linkward/config.json"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Sandbox sandbox;
    c.make(sandbox);
    testing::TestParts parts;
    SharedState state{parts.files.load_app_state("")};
    testing::RecordingHost host{&state};
    testing::FakeAutostart autostart;
    testing::FakeShell shell;
    ASSERT_TRUE(setup_app(shell, autostart, App{state, host, parts.files, parts.launcher}, inputs(true)));
    EXPECT_TRUE(autostart.calls.empty());
    EXPECT_TRUE(read_config(testing::read_all(sandbox.data_file("config.json"))).value().autostartSet);
    EXPECT_TRUE(platform::path_exists(sandbox.data_file("config.json.bad")));
  }
}

// The main window of a first start opens with the targets its first scan finds.
TEST_F(Setup, MainWindowWaitsForTheFirstTargets) {
  state_.state.config.autostartSet = true;
  testing::FakeShell shell;
  std::promise<void> scanned;
  auto done = std::async(std::launch::async, [&] {
    return setup_app(shell, autostart_, app_, SetupInputs{false, scanned.get_future().share()});
  });
  auto calls = [&] {
    std::lock_guard lock(shell.mutex);
    return shell.calls;
  };
  while (calls().empty()) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(calls(), (std::vector<std::string>{"create_tray"}));
  scanned.set_value();
  ASSERT_TRUE(done.get());
  EXPECT_EQ(calls(), (std::vector<std::string>{"create_tray", "unminimize main", "show main", "focus main"}));
}

TEST_F(Setup, ATrayThatCannotBeMadeEndsSetupWithoutTheMainWindow) {
  state_.state.config.autostartSet = true;
  FailingTrayShell shell;
  Status s = setup_app(shell, autostart_, app_, inputs(false));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "no tray today");
  EXPECT_TRUE(shell.calls.empty());
}

// The picker requests the router made, by their links, in the order made.
std::vector<std::string> requested(testing::RecordingHost& host) {
  std::vector<std::string> urls;
  for (const auto& call : host.calls()) {
    if (call.event != "picker-request") continue;
    auto start = call.payload.find("\"url\":\"") + 7;
    urls.push_back(call.payload.substr(start, call.payload.find('"', start) - start));
  }
  return urls;
}

// Without any window: the first scan, then the own link, then what the channel took, even
// when that came first; and `show` is passed on.
TEST_F(Setup, RouterTakesTheOwnLinkFirstAndThenTheChannel) {
  auto server = testing::serve_channel();
  ASSERT_TRUE(server);
  ASSERT_TRUE(send_to_running_instance(IpcMessage::route("https://handed.example/", std::nullopt, false)));

  RouterInputs router;
  router.launch = LaunchRequest{"https://own.example/", std::nullopt, false};
  router.server = std::move(server);
  std::promise<void> shown;
  router.show_main_window = [&shown] { shown.set_value(); };
  std::shared_future<void> scanned = router.targets_ready.get_future().share();
  auto running = start_router(app_, std::move(router));
  ASSERT_TRUE(running) << running.error();

  ASSERT_EQ(scanned.wait_for(10s), std::future_status::ready);
  {
    StateLock lock(state_.mutex);
    EXPECT_TRUE(state_.state.targets_refreshed_at) << "no targets were stored: scanned first";
  }
  ASSERT_TRUE(send_to_running_instance(IpcMessage::show()));
  ASSERT_EQ(shown.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(requested(host_), (std::vector<std::string>{"https://own.example/", "https://handed.example/"}));
  EXPECT_FALSE(host_.called_under_lock());
}

// Stopped, the router closes the channel, still routes what it took, and ends with its
// start-up rescan: nothing it started is left to use the state afterwards.
TEST_F(Setup, StoppedRouterRoutesWhatTheChannelTookAndEnds) {
  auto server = testing::serve_channel();
  ASSERT_TRUE(server);
  state_.state.targets.push_back(Target{});
  IpcServer& channel = *server;
  RouterInputs router;
  router.server = std::move(server);
  std::promise<void> own_link_routed;
  router.own_link_routed = [&own_link_routed] { own_link_routed.set_value(); };
  // Held until the router stops: the message waits, taken and answered, to be read.
  std::promise<void> hold;
  std::shared_future<void> held = hold.get_future().share();
  router.show_main_window = [held] { held.wait(); };
  auto running = start_router(app_, std::move(router));
  ASSERT_TRUE(running) << running.error();
  ASSERT_EQ(own_link_routed.get_future().wait_for(10s), std::future_status::ready);

  ASSERT_TRUE(send_to_running_instance(IpcMessage::show()));
  ASSERT_TRUE(send_to_running_instance(IpcMessage::route("https://taken.example/", std::nullopt, false)));
  auto stopped = std::async(std::launch::async, [&] { (*running)->stop(); });
  EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout) << "stopped amid a message";
  hold.set_value();
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(requested(host_), std::vector<std::string>{"https://taken.example/"});
  EXPECT_EQ(channel.next(0ms), std::nullopt);
  {
    StateLock lock(state_.mutex);
    EXPECT_TRUE(state_.state.targets_refreshed_at) << "the start-up rescan did not end first";
  }
  EXPECT_FALSE(send_to_running_instance(IpcMessage::route("https://late.example/", std::nullopt, false),
                                        IpcClientLimits{500ms, 500ms, 500ms}));
  (*running)->stop();
}

#ifndef _WIN32
// Loads LW_SLOW_LIBRARY on a thread of its own and holds the load, and with it the dynamic
// loader's lock, until destroyed: what loading the desktop shell does for its duration.
class SlowLoad {
 public:
  SlowLoad() {
    if (::pipe(entered_) != 0 || ::pipe(release_) != 0) return;
    ScopedEnv entered("LW_SLOW_LOAD_ENTERED", std::to_string(entered_[1]));
    ScopedEnv release("LW_SLOW_LOAD_RELEASE", std::to_string(release_[0]));
    // Unloaded again, so that the next test's load runs its constructor once more.
    loader_ = std::thread([] {
      if (void* library = ::dlopen(LW_SLOW_LIBRARY, RTLD_NOW | RTLD_LOCAL)) ::dlclose(library);
    });
    char byte = 0;
    holding_ = ::read(entered_[0], &byte, 1) == 1;
  }
  ~SlowLoad() {
    char byte = 1;
    (void)!::write(release_[1], &byte, 1);
    if (loader_.joinable()) loader_.join();
    for (int fd : {entered_[0], entered_[1], release_[0], release_[1]}) ::close(fd);
  }
  bool holding() const { return holding_; }

 private:
  int entered_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  std::thread loader_;
  bool holding_ = false;
};

// Links are routed while the desktop shell is still loading: nothing the router does
// waits for the dynamic loader's lock.
TEST_F(Setup, RouterRoutesWhileTheShellLoads) {
  auto server = testing::serve_channel();
  ASSERT_TRUE(server);
  state_.state.targets.push_back(Target{});
  RouterInputs router;
  router.server = std::move(server);
  auto running = start_router(app_, std::move(router));
  ASSERT_TRUE(running) << running.error();

  SlowLoad load;
  ASSERT_TRUE(load.holding());
  ASSERT_TRUE(send_to_running_instance(IpcMessage::route("https://handed.example/", std::nullopt, false)));
  auto routed = [&] { return requested(host_) == std::vector<std::string>{"https://handed.example/"}; };
  for (int i = 0; i < 1000 && !routed(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(routed()) << "the router waited for the library to load";
}
#endif

}  // namespace
}  // namespace lw
