#include "program/setup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "routing/data_files.h"
#include "routing/state.h"
#include "platform/platform.h"
#include "support/fake_autostart.h"
#include "support/fake_shell.h"
#include "support/recording_host.h"
#include "support/test_util.h"
#include "support/test_parts.h"

namespace lw {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using namespace std::chrono_literals;

class FailingTrayShell : public testing::FakeShell {
 public:
  Status create_tray(TrayDef) override { return Error{"no tray today"}; }
};

class Setup : public ::testing::Test {
 protected:
  Setup() : appdata_("APPDATA", tmp_.str()), registry_("LINKWARD_REGISTRY", tmp_.file("registry.json")) {
    EXPECT_TRUE(platform::write_file(tmp_.file("registry.json"), "{}", false));
  }

  // Inputs whose pipe server reports, once it runs, whether the own link was routed by then.
  SetupInputs inputs(bool hidden, bool with_link) {
    SetupInputs in;
    in.hidden = hidden;
    if (with_link) in.launch = LaunchRequest{"https://example.com/own", std::nullopt, false};
    in.serve_pipe = [this](platform::PipeListener) {
      StateLock lock(state_.mutex);
      served_->set_value(state_.state.pending.has_value() || !state_.state.history.empty());
    };
    return in;
  }

  // Whether the pipe server ran, and saw the own link already routed. Every test waits for
  // it: the thread reads this fixture's state.
  std::string pipe_server() {
    if (served_future_.wait_for(10s) != std::future_status::ready) return "never ran";
    return served_future_.get() ? "ran after the own link" : "ran with nothing routed";
  }

  TempDir tmp_;
  ScopedEnv appdata_;
  ScopedEnv registry_;
  SharedState state_{AppState{}};
  testing::RecordingHost host_{&state_};
  testing::TestParts parts_;
  App app_{state_, host_, parts_.files, parts_.launcher};
  testing::FakeAutostart autostart_;
  std::shared_ptr<std::promise<bool>> served_ = std::make_shared<std::promise<bool>>();
  std::future<bool> served_future_ = served_->get_future();
};

TEST_F(Setup, FirstStartSwitchesAutostartOnOnceAndShowsTheMainWindowLast) {
  testing::FakeShell shell;
  autostart_.change = Error{"refused"};
  ASSERT_TRUE(setup_app(shell, autostart_, app_, inputs(false, false)));
  EXPECT_EQ(autostart_.calls, std::vector<std::string>{"enable"});
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"create_tray", "unminimize main", "show main", "focus main"}));
  // Recorded even though enabling failed: the next start must not switch it on again.
  EXPECT_TRUE(state_.state.config.autostartSet);
  EXPECT_TRUE(read_config(testing::read_all(data_dir() + "/config.json")).value().autostartSet);
  EXPECT_EQ(pipe_server(), "ran with nothing routed");
  // The first scan ran right here.
  EXPECT_TRUE(state_.state.targets_refreshed_at);
}

TEST_F(Setup, LaterStartLeavesAutostartAloneAndRoutesTheOwnLinkFirst) {
  state_.state.config.autostartSet = true;
  testing::FakeShell shell;
  ASSERT_TRUE(setup_app(shell, autostart_, app_, inputs(true, true)));
  EXPECT_TRUE(autostart_.calls.empty());
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"create_tray"}));
  EXPECT_FALSE(platform::path_exists(data_dir() + "/config.json"));
  EXPECT_EQ(pipe_server(), "ran after the own link");
  ASSERT_TRUE(state_.state.pending);
  EXPECT_EQ(state_.state.pending->url, "https://example.com/own");
}

TEST_F(Setup, ATrayThatCannotBeMadeEndsSetupWithoutTheMainWindow) {
  state_.state.config.autostartSet = true;
  FailingTrayShell shell;
  Status s = setup_app(shell, autostart_, app_, inputs(false, false));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "no tray today");
  EXPECT_TRUE(shell.calls.empty());
  // Started before the tray, and left running.
  EXPECT_EQ(pipe_server(), "ran with nothing routed");
}

}  // namespace
}  // namespace lw
