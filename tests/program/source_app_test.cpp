#include "program/source_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#endif

#include "discovery/process_identity.h"
#include "program/program_files.h"
#include "program/single_instance.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/source_detect.h"
#include "support/channel_server.h"
#include "support/run_program.h"
#include "support/sandbox.h"
#include "support/test_util.h"
#include "support/wait_until.h"
#ifndef _WIN32
#include "support/own_x_server.h"
#endif

namespace lw {
namespace {

// A made-up process tree: pid 100 is us; each case lists our ancestors from the parent
// up, as image paths ("" for one whose path cannot be read), and the foreground owner.
struct TreeCase {
  const char* what;
  std::vector<std::string> ancestors;
  std::optional<std::string> foreground;  // image path of its owner; "self" for us
  std::optional<std::string> expected;
};

class FakeTree : public ProcessView {
 public:
  std::optional<std::uint32_t> parent_of(std::uint32_t pid) override {
    for (const auto& e : table) {
      if (e.pid == pid) return e.parent;
    }
    return std::nullopt;
  }
  std::uint32_t self() override { return 100; }
  std::optional<std::string> image_path(std::uint32_t pid) override {
    ++opened;
    auto it = paths.find(pid);
    if (it == paths.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::uint32_t> foreground_process() override { return foreground; }

  std::vector<platform::ProcessEntry> table;
  std::map<std::uint32_t, std::string> paths;
  std::optional<std::uint32_t> foreground;
  int opened = 0;
};

void build(FakeTree& t, const TreeCase& c) {
  std::uint32_t child = t.self();
  for (std::size_t i = 0; i < c.ancestors.size(); ++i) {
    std::uint32_t pid = 200 + static_cast<std::uint32_t>(i);
    t.table.push_back({child, pid});
    if (!c.ancestors[i].empty()) t.paths[pid] = c.ancestors[i];
    child = pid;
  }
  t.table.push_back({child, 1});
  if (c.foreground == "self") {
    t.foreground = t.self();
    t.paths[t.self()] = "C:\\Tools\\linkward-dev.exe";
  } else if (c.foreground) {
    t.foreground = 900;
    t.paths[900] = *c.foreground;
  }
}

TEST(FindSourcePath, WalksParentsThenTheForegroundWindow) {
  const std::string slack = "C:\\Apps\\Slack\\slack.exe";
  const std::string word = "C:\\Office\\WINWORD.EXE";
  const TreeCase cases[] = {
      {"ordinary parent", {slack}, word, slack},
      {"rundll32 passed through", {"C:\\Windows\\System32\\rundll32.exe", slack}, word, slack},
      {"openwith passed through", {"C:\\Windows\\OpenWith.exe", slack}, std::nullopt, slack},
      {"letter case of the list", {"C:\\PS\\PowerShell.EXE", slack}, std::nullopt, slack},
      {"whole names only", {"C:\\x\\xcmd.exe", slack}, std::nullopt, "C:\\x\\xcmd.exe"},
      {"no suffix match", {"C:\\x\\cmd.exe.bak"}, std::nullopt, "C:\\x\\cmd.exe.bak"},
      {"forward slashes", {"C:/Apps/cmd.exe", slack}, std::nullopt, slack},
      {"explorer stops the walk",
       {"C:\\Windows\\System32\\cmd.exe", "C:\\Windows\\explorer.exe", slack},
       word,
       word},
      {"our own name stops it", {"D:\\Other\\LinkWard.exe", slack}, word, word},
      {"four launchers in a row",
       {"C:\\cmd.exe", "C:\\conhost.exe", "C:\\pwsh.exe", "C:\\dllhost.exe", slack},
       word,
       word},
      {"four launchers, no window",
       {"C:\\cmd.exe", "C:\\conhost.exe", "C:\\pwsh.exe", "C:\\dllhost.exe", slack},
       std::nullopt,
       std::nullopt},
      {"unreadable parent, its parent never looked at", {"", slack}, word, word},
      {"no parents known", {}, word, word},
      {"foreground explorer counts",
       {"C:\\Windows\\explorer.exe"},
       "C:\\Windows\\explorer.exe",
       "C:\\Windows\\explorer.exe"},
      {"foreground cmd counts",
       {"C:\\Windows\\explorer.exe"},
       "C:\\Windows\\System32\\cmd.exe",
       "C:\\Windows\\System32\\cmd.exe"},
      {"foreground frame host",
       {"C:\\Windows\\explorer.exe"},
       "C:\\Windows\\System32\\ApplicationFrameHost.exe",
       std::nullopt},
      {"foreground linkward", {"C:\\Windows\\explorer.exe"}, "E:\\linkward.exe", std::nullopt},
      {"foreground is us", {"C:\\Windows\\explorer.exe"}, "self", std::nullopt},
      {"no foreground window", {"C:\\Windows\\explorer.exe"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeTree t;
    build(t, c);
    EXPECT_EQ(find_source_path(t), c.expected) << c.what;
    EXPECT_LE(t.opened, 5) << c.what;
  }
}

TEST(FindSourcePath, UsMissingFromTheSnapshotLeavesTheForegroundWindow) {
  FakeTree t;
  build(t, {"", {"C:\\Apps\\slack.exe"}, "C:\\Apps\\teams.exe", std::nullopt});
  t.table.erase(t.table.begin());
  EXPECT_EQ(find_source_path(t), "C:\\Apps\\teams.exe");
}

// The real system: a probe started by this test finds this test as its source.
class Probe : public ::testing::Test {
 protected:
  std::optional<SourceApp> run(const std::string& program, const std::vector<std::string>& args) {
    EXPECT_EQ(lw::testing::run_program(program, args), 0);
    auto text = platform::read_file(out_);
    if (!text || *text == "null") return std::nullopt;
    auto value = parse_json_strict(*text);
    if (!value) return std::nullopt;
    auto source = read_source_app(*value);
    return source ? std::optional<SourceApp>(*source) : std::nullopt;
  }
  lw::testing::TempDir dir_;
  std::string out_ = dir_.file("source.json");
};

TEST_F(Probe, DirectChildFindsItsParent) {
  auto source = run(LW_SOURCE_PROBE_EXE, {out_});
  ASSERT_TRUE(source);
  EXPECT_EQ(source->path, platform::process_image_path(platform::current_process_id()));
  EXPECT_EQ(source->exe, name_after_last_separator_lower(platform::self_exe_path()));
}

#ifndef _WIN32
// The X server as the desktop: the focused window's process and the Shift key.
TEST(Desktop, FocusedWindowAndShiftKey) {
  auto display = platform::get_env("DISPLAY");
  if (!display || display->empty()) GTEST_SKIP() << "needs an X display";
  xcb_connection_t* c = xcb_connect(display->c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t outer = xcb_generate_id(c), inner = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, outer, screen->root, 0, 0, 50, 50, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, inner, outer, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  auto* pid_atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
  const std::uint32_t fake_pid = 424242;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, outer, pid_atom->atom, XCB_ATOM_CARDINAL, 32, 1, &fake_pid);
  std::free(pid_atom);
  xcb_map_window(c, outer);
  xcb_map_window(c, inner);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  // Without a window manager the focus decides; it sits on the child of the window
  // that carries the process id.
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, inner, XCB_CURRENT_TIME);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  EXPECT_EQ(platform::foreground_window_process(), fake_pid);

  // Read here, and as the running instance reads it for a start, on that start's display.
  EXPECT_EQ(lw::testing::run_program("/usr/bin/xdotool", {"keydown", "shift"}), 0);
  EXPECT_TRUE(shift_held());
  EXPECT_TRUE(platform::shift_key_down(*display));
  EXPECT_FALSE(platform::shift_key_down(":65000"));
  EXPECT_EQ(lw::testing::run_program("/usr/bin/xdotool", {"keyup", "shift"}), 0);
  EXPECT_FALSE(shift_held());
  EXPECT_FALSE(platform::shift_key_down(*display));
  xcb_disconnect(c);
}

// The front program leaves the Shift key to the running instance, which reads it on the
// start's display as it takes the link.
TEST(Desktop, ShiftOfAHandOverIsReadAsTheLinkIsTaken) {
  if (!platform::get_env("DISPLAY")) GTEST_SKIP() << "needs an X display";
  lw::testing::Sandbox sandbox;
  auto server = lw::testing::serve_channel();
  ASSERT_TRUE(server);
  for (bool held : {true, false}) {
    EXPECT_EQ(lw::testing::run_program("/usr/bin/xdotool", {held ? "keydown" : "keyup", "shift"}), 0);
    ASSERT_EQ(lw::testing::run_program(LW_LINKWARD_EXE, {"https://example.com/"}), 0);
    auto taken = server->next(std::chrono::seconds(0));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->shift, held);
  }
}

// An X server of the test's own, on that display number or on a free one, that ends by
// itself once its last client has gone, so that a test that crashes leaves none behind.
std::unique_ptr<testing::OwnXServer> own_x_server(const std::string& number = "") {
  return std::make_unique<testing::OwnXServer>(std::vector<std::string>{"-terminate"}, number);
}

// The instance keeps a connection per display and reads the key from several threads:
// when the server goes away under them and another takes its place, no thread uses a
// connection another one closed, and the key is read from the new server.
TEST(Desktop, ShiftKeyOfADisplayWhoseServerWasReplaced) {
  using namespace std::chrono_literals;
  if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "needs Xvfb";
  // A number far above those a server started on a free one takes (Xvfb counts up from 0,
  // xvfb-run from 99), so that no test running beside this one takes it while it is free.
  std::unique_ptr<testing::OwnXServer> first;
  for (int n = 7200; n < 7300 && (!first || first->number().empty()); ++n)
    first = own_x_server(std::to_string(n));
  ASSERT_FALSE(first->number().empty());
  const std::string display = ":" + first->number();
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        (void)platform::shift_key_down(display);
        ++reads;
      }
    });
  }
  // Each step lasts until the readers have asked a few more times.
  auto asked_more = [&] {
    const int before = reads;
    return testing::wait_until([&] { return reads >= before + 8; }, 60s);
  };
  EXPECT_TRUE(asked_more());
  first->stop();
  EXPECT_TRUE(asked_more());
  auto second = own_x_server(first->number());
  // The test's own client keeps the new server from ending after xdotool's: a question
  // that missed its deadline on a busy machine keeps the instance away for a while.
  xcb_connection_t* held = xcb_connect(display.c_str(), nullptr);
  EXPECT_TRUE(asked_more());
  done = true;
  for (auto& r : readers) r.join();
  ASSERT_EQ(second->number(), first->number());
  ASSERT_FALSE(xcb_connection_has_error(held));

  EXPECT_FALSE(platform::shift_key_down(display));
  lw::testing::ScopedEnv on_second("DISPLAY", display);
  EXPECT_EQ(lw::testing::run_program("/usr/bin/xdotool", {"keydown", "shift"}), 0);
  // Past the pause of a display that missed its deadline, should one have been missed.
  EXPECT_TRUE(testing::wait_until([&] { return platform::shift_key_down(display); }, 60s));
  EXPECT_EQ(lw::testing::run_program("/usr/bin/xdotool", {"keyup", "shift"}), 0);
  EXPECT_FALSE(platform::shift_key_down(display));
  xcb_disconnect(held);
}

// A display that takes every connection and never says a word, as a hung X server would
// (or any process of the user listening on its socket), at /tmp/.X11-unix/X<n> of its
// own, each one of the process on a number of its own. It counts the connections.
class SilentDisplay {
 public:
  SilentDisplay() {
    static std::atomic<int> next{7300};
    ::mkdir("/tmp/.X11-unix", 01777);
    while (listening_ < 0 && next < 7400) {
      const int n = next++;
      path_ = "/tmp/.X11-unix/X" + std::to_string(n);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 64) == 0) {
        listening_ = fd;
        name = ":" + std::to_string(n);
      } else {
        ::close(fd);
      }
    }
    accepting_ = std::thread([this] {
      for (int c; (c = ::accept(listening_, nullptr, nullptr)) >= 0;) {
        std::lock_guard lock(mutex_);
        taken_.push_back(c);
      }
    });
  }
  SilentDisplay(const SilentDisplay&) = delete;
  SilentDisplay& operator=(const SilentDisplay&) = delete;
  ~SilentDisplay() {
    ::shutdown(listening_, SHUT_RDWR);
    accepting_.join();
    ::close(listening_);
    ::unlink(path_.c_str());
    for (int c : taken_) ::close(c);
  }
  std::size_t connections() {
    std::lock_guard lock(mutex_);
    return taken_.size();
  }
  // Ends the connections taken so far, as a server that hangs up does; whether their
  // other ends were closed in turn.
  bool hang_up() {
    std::vector<int> taken;
    {
      std::lock_guard lock(mutex_);
      taken = taken_;
    }
    for (int c : taken) ::shutdown(c, SHUT_WR);
    return testing::wait_until([&] {
      for (int c : taken) {
        char bytes[256];
        ssize_t n;
        while ((n = ::recv(c, bytes, sizeof bytes, MSG_DONTWAIT)) > 0) {
        }
        if (n != 0) return false;
      }
      return true;
    });
  }

  std::string name;

 private:
  std::string path_;
  int listening_ = -1;
  std::thread accepting_;
  std::mutex mutex_;
  std::vector<int> taken_;
};

// What a display gives as a question's answer within this, or never (nullopt).
template <class Ask>
auto answered_within(std::chrono::seconds limit, Ask ask) -> std::optional<decltype(ask())> {
  auto answer = std::make_shared<std::promise<decltype(ask())>>();
  auto future = answer->get_future();
  // Left running when it never answers, so that the test fails rather than hangs.
  std::thread([answer, ask] { answer->set_value(ask()); }).detach();
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// The key on the display a start names, and the active window on the start's own one: a
// display that never answers gets no answer out of either, holds up neither another
// display nor the caller, and is not connected to again for every question, not even once
// it has hung up: each question would wait the whole deadline again.
TEST(Displays, OneThatNeverAnswersIsGivenUpOnAndLeftAlone) {
  SilentDisplay key_display, window_display;
  ASSERT_FALSE(key_display.name.empty());
  ASSERT_FALSE(window_display.name.empty());
  struct Case {
    const char* what;
    SilentDisplay& display;
    std::function<bool()> ask;  // whether the display told anything
  };
  const Case cases[] = {
      {"the Shift key", key_display, [&] { return platform::shift_key_down(key_display.name); }},
      {"the active window", window_display,
       [&] {
         testing::ScopedEnv on_silent("DISPLAY", window_display.name);
         return platform::foreground_window_process().has_value();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(answered_within(std::chrono::seconds(20), c.ask), false);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(answered_within(std::chrono::seconds(20), c.ask), false);
    EXPECT_TRUE(testing::wait_until([&] { return c.display.connections() > 0; }));
    EXPECT_EQ(c.display.connections(), 1u);
    ASSERT_TRUE(c.display.hang_up());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(answered_within(std::chrono::seconds(20), c.ask), false);
    // Left alone for 30 s from the miss: a machine that slowed the test past that proves
    // nothing either way.
    if (std::chrono::steady_clock::now() - asked < std::chrono::seconds(25)) {
      EXPECT_EQ(c.display.connections(), 1u);
    }
  }
}

// One start names a display that never answers, hundreds name displays that are not
// there: every link still comes out of the channel, none with the key held, and a start
// whose own display never answers hands its link over and ends.
TEST(Displays, NoLinkWaitsForADisplayThatNeverAnswersOrIsNotThere) {
  testing::Sandbox sandbox;
  SilentDisplay silent;
  ASSERT_FALSE(silent.name.empty());
  auto server = testing::serve_channel();
  ASSERT_TRUE(server);
  std::vector<IpcMessage> sent;
  auto route = [&](const std::string& url, std::optional<std::string> display) {
    IpcMessage m = IpcMessage::route(url, std::nullopt, false);
    m.shift_display = std::move(display);
    sent.push_back(std::move(m));
  };
  route("https://example.com/silent", silent.name);
  for (int i = 0; i < 300; ++i) {
    const std::string number = std::to_string(5000 + i);
    route("https://example.com/missing/" + number, std::string(":").append(number));
  }
  route("https://example.com/last", std::nullopt);
  for (const IpcMessage& m : sent) ASSERT_TRUE(send_to_running_instance(m)) << m.url;
  for (const IpcMessage& m : sent) {
    auto taken = server->next(std::chrono::seconds(20));
    ASSERT_TRUE(taken) << m.url;
    EXPECT_EQ(taken->url, m.url);
    EXPECT_FALSE(taken->shift) << m.url;
  }

  SilentDisplay own;
  testing::ScopedEnv on_silent("DISPLAY", own.name);
  const std::string app = std::filesystem::path(LW_LINKWARD_EXE).replace_filename(kAppProgram).string();
  auto ended = answered_within(std::chrono::seconds(60),
                               [&] { return testing::run_program(app, {"https://example.com/own"}); });
  ASSERT_EQ(ended, 0);
  auto taken = server->next(std::chrono::seconds(20));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->url, "https://example.com/own");
  EXPECT_FALSE(taken->shift);
}

// A burst of starts can fill the X server with clients: the one it refuses goes on
// without a source and without a word on the standard error stream.
TEST(Displays, AServerFullOfClientsIsPassedOverQuietly) {
  if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "needs Xvfb";
  testing::OwnXServer server({"-maxclients", "64"});
  ASSERT_FALSE(server.number().empty());
  const std::string display = ":" + server.number();
  std::vector<xcb_connection_t*> clients;
  ::testing::internal::CaptureStderr();  // the refusal of the test's own last client
  for (int i = 0; i < 1000; ++i) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    clients.push_back(c);
    if (xcb_connection_has_error(c)) break;
  }
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(xcb_connection_has_error(clients.back())) << "the server took every client";
  testing::ScopedEnv on_full("DISPLAY", display);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(platform::foreground_window_process(), std::nullopt);
  EXPECT_FALSE(platform::shift_key_down(display));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  for (xcb_connection_t* c : clients) xcb_disconnect(c);
}
#endif

#ifdef _WIN32
TEST_F(Probe, CmdInBetweenIsPassedThrough) {
  std::string cmd = platform::get_env("COMSPEC").value_or("C:\\windows\\system32\\cmd.exe");
  auto source = run(cmd, {"/c", LW_SOURCE_PROBE_EXE, out_});
  ASSERT_TRUE(source);
  EXPECT_EQ(source->exe, name_after_last_separator_lower(platform::self_exe_path()));
}
#endif

}  // namespace
}  // namespace lw
