// The real executable as a later start: it hands its link to an instance that this test
// runs with the real channel server and the real route handler, and leaves no trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "routing/routing.h"
#include "routing/state.h"
#include "program/program_files.h"
#include "program/single_instance.h"
#include "platform/module.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/channel_server.h"
#include "support/run_program.h"
#include "support/recorder_output.h"
#include "support/recording_host.h"
#include "support/sandbox.h"
#include "support/test_util.h"
#include "support/test_parts.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

using lw::testing::ScopedEnv;

const char* const kRegistrationCommand = "Software\\Classes\\LinkwardURL\\shell\\open\\command";

class Handover : public ::testing::Test {
 protected:
  Handover() : recorder_("LW_RECORDER_OUT", dir_.path("recorder.txt")) {}

  // A registration left by an earlier start is overwritten with a mark that a start
  // registering itself would replace.
  void mark_registration() {
    platform::RegValue mark{platform::RegValue::Type::kString, "mark", 0};
    ASSERT_FALSE(platform::write_registry_value(platform::RegRoot::kCurrentUser, kRegistrationCommand,
                                                std::nullopt, mark));
  }

  // Nothing in the data folder, the registration as it was.
  void expect_no_trace() {
    EXPECT_TRUE(std::filesystem::is_empty(data_));
    EXPECT_EQ(
        platform::read_registry_string(platform::RegRoot::kCurrentUser, kRegistrationCommand, std::nullopt),
        "mark");
  }

  lw::testing::Sandbox dir_;
  std::string data_ = dir_.app_data();
  ScopedEnv recorder_;
};

TEST_F(Handover, SendsItsMessageAndWritesNothing) {
  mark_registration();
  auto server = testing::serve_channel();
  struct Case {
    std::vector<std::string> args;
    IpcMessage::Type type;
    std::string url;
  };
  const Case cases[] = {
      {{}, IpcMessage::Type::kShow, ""},
      {{"--background"}, IpcMessage::Type::kShow, ""},
      {{"--background", "\"HTTPS://Example.COM\""}, IpcMessage::Type::kRoute, "https://example.com/"},
      {{"mailto:x@example.com", "C:\\Docs\\a b.html"},
       IpcMessage::Type::kRoute,
       "file:///C:/Docs/a%20b.html"},
      // A host beyond ASCII needs the IDNA tables.
      {{"https://B\xC3\xBC"
        "cher.example/x"},
       IpcMessage::Type::kRoute,
       "https://xn--bcher-kva.example/x"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(lw::testing::run_program(LW_LINKWARD_EXE, c.args), 0);
    // Taken before the start ended.
    std::optional<IpcMessage> taken = server->next(0ms);
    ASSERT_TRUE(taken);
    const IpcMessage& got = *taken;
    EXPECT_EQ(got.type, c.type);
    EXPECT_EQ(got.url, c.url);
    if (c.type == IpcMessage::Type::kRoute) {
      // This test started it, so this test is where its link came from.
      ASSERT_TRUE(got.source);
      EXPECT_EQ(got.source->path, platform::process_image_path(platform::current_process_id()));
    }
  }
  expect_no_trace();
}

// Where the channel's server queues a message, held until let go.
class TakeGate {
 public:
  IpcServer::TakeHook hook() {
    return [this](const IpcMessage& m) {
      std::unique_lock lock(mutex_);
      seen_.push_back(m);
      changed_.notify_all();
      // Not for ever: a test that fails must still end.
      changed_.wait_for(lock, 20s, [&] { return open_; });
    };
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // The message held there, once the server holds the n-th one.
  std::optional<IpcMessage> held(std::size_t n) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 60s, [&] { return seen_.size() >= n; })) return std::nullopt;
    return seen_[n - 1];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<IpcMessage> seen_;
  bool open_ = true;
};

// A start ends, counting its link delivered, only on the instance's answer, and that
// comes only once the message is queued for routing: while the queuing is held the start
// waits; let go, the start ends with 0 and its message is there to route.
TEST_F(Handover, EndsOnlyOnceItsMessageIsQueued) {
  const std::optional<std::string> display = platform::get_env("DISPLAY");
  TakeGate gate;
  auto server = testing::serve_channel({}, gate.hook());
  ASSERT_TRUE(server);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // On Linux a start leaves the Shift key to the instance only when it has a display.
    bool with_display;
    IpcMessage::Type type;
  };
  const Case cases[] = {
      {"show", {}, false, IpcMessage::Type::kShow},
      {"route without a display", {"https://a.example/"}, false, IpcMessage::Type::kRoute},
      {"route with a display", {"https://a.example/"}, true, IpcMessage::Type::kRoute},
  };
  std::size_t held = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
#ifndef _WIN32
    if (c.with_display && !display) GTEST_SKIP() << "no display (run under xvfb-run)";
    ScopedEnv env("DISPLAY", c.with_display ? display : std::nullopt);
#endif
    gate.close();
    auto start =
        std::async(std::launch::async, [&] { return lw::testing::run_program(LW_LINKWARD_EXE, c.args); });
    std::optional<IpcMessage> holding = gate.held(++held);
    ASSERT_TRUE(holding) << "the message never came";
#ifndef _WIN32
    EXPECT_EQ(holding->shift_display, c.with_display ? display : std::nullopt);
#endif
    EXPECT_EQ(start.wait_for(500ms), std::future_status::timeout)
        << "the start ended before its message was queued";
    EXPECT_EQ(server->next(0ms), std::nullopt);
    gate.open();
    EXPECT_EQ(start.get(), 0);
    std::optional<IpcMessage> got = server->next(0ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->type, c.type);
    EXPECT_EQ(got->url, c.type == IpcMessage::Type::kRoute ? "https://a.example/" : "");
    EXPECT_FALSE(got->shift);
    EXPECT_EQ(got->shift_display, std::nullopt);
  }
}

TEST_F(Handover, LinkReachesTheBrowserThroughTheRouteHandler) {
  auto server = testing::serve_channel();

  Target recorder;
  recorder.id = "exe:recorder";
  recorder.family = "other";
  recorder.browserName = "Recorder";
  recorder.exe = LW_RECORDER_EXE;
  recorder.args = {"--profile-directory=Default"};
  recorder.color = "#123456";
  AppState initial;
  initial.targets = {recorder};
  initial.config.fallback = recorder.id;
  SharedState state(std::move(initial));
  lw::testing::RecordingHost host(&state);
  lw::testing::TestParts parts;
  App app{state, host, parts.files, parts.launcher};

  const std::string link = "https://example.com/page?utm_source=mail&id=7";
  ASSERT_EQ(lw::testing::run_program(LW_LINKWARD_EXE, {link}), 0);
  // The start has ended once its link was taken; it is routed after.
  std::optional<IpcMessage> m = server->next(0ms);
  ASSERT_TRUE(m);
  handle_incoming_link(app, std::move(m->url), std::move(m->source), m->shift);

  auto launches = lw::testing::wait_for_launches(dir_.path("recorder.txt"), 1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0], (lw::testing::Argv{"--profile-directory=Default", "https://example.com/page?id=7"}));
  StateLock lock(state.mutex);
  ASSERT_EQ(state.state.history.size(), 1u);
  const HistoryItem& item = state.state.history[0];
  EXPECT_EQ(item.url, "https://example.com/page?id=7");
  EXPECT_EQ(item.via, "fallback");
  EXPECT_EQ(item.target, "exe:recorder");
  ASSERT_TRUE(item.source);
  EXPECT_EQ(item.source->path, platform::process_image_path(platform::current_process_id()));
}

#ifndef _WIN32
// A start that cannot hand its link over and cannot become the instance either (the
// channel's folder is a file) says so and fails: the message the user sees, which on Linux
// is one line on standard error, names the link and gives the reason once.
TEST_F(Handover, UndeliveredLinkIsSaidAndFails) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  dir_.write("state/linkward");
  const std::string err = dir_.path("stderr.txt");
  EXPECT_EQ(lw::testing::run_program(LW_LINKWARD_EXE, {"https://example.com/lost"}, err), 1);
  std::string said = lw::testing::read_all(err);
  EXPECT_EQ(said, "Linkward: Linkward could not open this link: https://example.com/lost (" +
                      dir_.path("state/linkward") + " is not a folder)\n");
}

// What needs ICU (a host beyond ASCII, an application whose name begins beyond it) the
// front program hands over as given, without becoming the whole program: alone in a
// folder, it could not.
TEST_F(Handover, FrontHandsOverWhatNeedsIcuAsGiven) {
  auto server = testing::serve_channel();
  const std::string front = dir_.path("linkward");
  const std::string shell = dir_.path("\xc3\xa9sh");
  std::filesystem::copy_file(LW_LINKWARD_EXE, front);
  std::filesystem::copy_file("/bin/sh", shell);
  std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
  // Started by that shell, which waits for it: the shell is where the link came from.
  ASSERT_EQ(lw::testing::run_program(shell, {"-c", "\"$0\" \"$1\"; exit $?", front,
                                             "https://B\xc3\xbc"
                                             "cher.example/x"}),
            0);
  std::optional<IpcMessage> got = server->next(0ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->url, "https://xn--bcher-kva.example/x");
  ASSERT_TRUE(got->source);
  EXPECT_EQ(got->source->exe, "\xc3\xa9sh");
  EXPECT_EQ(got->source->path, shell);
  EXPECT_EQ(got->source->name, "\xc3\x89sh");
}

// The front program alone, without the whole program beside it: it cannot become the
// instance, and says so with the build error.
TEST_F(Handover, FrontWithoutTheWholeProgramEndsWithTheBuildError) {
  std::string front = dir_.path("linkward");
  std::filesystem::copy_file(LW_LINKWARD_EXE, front);
  const std::string err = dir_.path("stderr.txt");
  EXPECT_EQ(lw::testing::run_program(front, {"https://example.com/"}, err), 101);
  EXPECT_EQ(lw::testing::read_all(err), "error while building Linkward: Could not start " +
                                            dir_.path(kAppProgram) + ": " +
                                            platform::system_error_text(ENOENT) + "\n");
}
#endif

// A program folder without the desktop shell: a start that would become the running
// instance ends with the build error in one line, before it takes its link, writes a data
// file or registers itself for links it could not serve.
TEST_F(Handover, StartWithoutItsShellEndsBeforeTakingAnything) {
  mark_registration();
  const std::filesystem::path built(LW_LINKWARD_EXE);
  const std::filesystem::path folder = dir_.mkdir("program");
  std::filesystem::copy_file(built, folder / built.filename());
#ifndef _WIN32
  // The whole program the front one becomes.
  std::filesystem::copy_file(built.parent_path() / kAppProgram, folder / kAppProgram);
#endif
  const std::string err = dir_.path("stderr.txt");
  EXPECT_EQ(lw::testing::run_program((folder / built.filename()).string(), {"https://example.com/"}, err),
            101);
  // The line names the shell where the program looked for it, in the system's spelling.
  std::string said = lw::testing::read_all(err);
  // Windows ends the lines of a program's standard error with CR LF.
  std::erase(said, '\r');
  const std::string head = "error while building Linkward: the desktop shell ";
  const std::string tail = " is missing: this build of Linkward is incomplete\n";
  ASSERT_TRUE(said.starts_with(head) && said.ends_with(tail)) << said;
  const std::filesystem::path named(said.substr(head.size(), said.size() - head.size() - tail.size()));
  EXPECT_EQ(named.filename(), platform::module_file_name("lw_shell")) << said;
  EXPECT_TRUE(std::filesystem::equivalent(named.parent_path(), folder)) << said;
  expect_no_trace();
}

}  // namespace
}  // namespace lw
