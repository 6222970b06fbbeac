// What only the GTK shell does, beyond what every shell does (shell_contract_test.cpp):
// the bridge script in the real page on WebKitGTK, its channel and its guard, focus
// reports and the tray. Both windows and the real embedded page on the contract's stage
// (gtk_stage.h), with the fake program's handlers. Needs an X display (scripts/test
// provides Xvfb).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "shell/gtk_stage.h"
#include "support/fake_program.h"
#include "support/wait_until.h"

namespace lw {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::wait_until;

fake::Program g_program;
std::unique_ptr<testing::GtkStage> g_stage;
Status g_tray_first = Error{"not made"};
Status g_tray_second;
std::atomic<int> g_pages_unavailable{0};
std::atomic<int> g_pages_available{0};

Shell& shell() { return g_stage->shell(); }

// The page's answer to an async function body, as JSON text, or "error: <text>".
std::string eval(const std::string& label, const std::string& body) {
  Result<json> r = g_stage->eval(label, body);
  return r.ok() ? r->dump() : "error: " + r.error();
}

json eval_json(const std::string& label, const std::string& body) {
  Result<json> r = g_stage->eval(label, body);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : json();
}

class StageEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ShellApp app = g_program.app();
    app.on_setup = [](Shell& shell) -> Status {
      TrayDef tray;
      tray.id = "linkward";
      tray.tooltip = "Linkward \u2014 link router";
      tray.menu = {{"open", "Open Linkward"}, {"quit", "Quit"}};
      g_tray_first = shell.create_tray(tray);
      g_tray_second = shell.create_tray(tray);
      return {};
    };
    app.on_pages_unavailable = [](Shell&, const PagesUnavailable&) { ++g_pages_unavailable; };
    app.on_pages_available = [](Shell&) { ++g_pages_available; };
    auto stage = std::make_unique<testing::GtkStage>();
    Status started = stage->start(std::move(app));
    if (!started) {
      ADD_FAILURE() << "the shell did not start: " << started.error();
      return;
    }
    g_stage = std::move(stage);
  }
  void TearDown() override { g_stage.reset(); }
};

class GtkShell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_stage) GTEST_SKIP() << "the shell did not start";
  }
};

using ShellPage = GtkShell;
using ShellBridge = GtkShell;
using ShellWindows = GtkShell;
using ShellTray = GtkShell;

TEST_F(ShellPage, EachPageKnowsItsWindowAndIsLaidOutWhileHidden) {
  struct Case {
    const char* label;
    json size;
  } cases[] = {
      {kMainWindow, {980, 680}},
      {kPickerWindow, {400, 420}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(eval_json(c.label, "return window.__LINKWARD__.label"), c.label);
    // Laid out at its own size while it waits hidden, so showing it costs no layout.
    EXPECT_EQ(eval_json(c.label, "return [innerWidth, innerHeight]"), c.size);
    // The page's module script ran: importing it again resolves from the loaded module.
    EXPECT_EQ(eval(c.label,
                   "const s = document.querySelector('script[type=module]');"
                   "await import(s.src); return true"),
              "true");
  }
}

// What the page's script itself decides: a call without arguments sends an empty object,
// and a rejection is the error's text itself.
TEST_F(ShellBridge, TheScriptSendsAnObjectAndIsRejectedWithText) {
  EXPECT_EQ(eval_json(kMainWindow, "return await __LINKWARD__.invoke('echo')"),
            json({{"window", "main"}, {"args", json::object()}}));
  EXPECT_EQ(eval_json(kMainWindow, "try { await __LINKWARD__.invoke('fail', {}); } catch (e) { return e; }"),
            "it failed: \"quoted\"");
}

// A listener hears its event until it stops; one stopped before it began hears nothing.
TEST_F(ShellBridge, ListenersHearTheirEventUntilTheyStop) {
  eval(kPickerWindow,
       "window.got = [];"
       "window.stop = await __LINKWARD__.listen('picker-request', (p) => window.got.push(p));"
       "const early = __LINKWARD__.listen('picker-request', () => window.got.push('early'));"
       "early.then((unlisten) => unlisten());"
       "return true");
  // From another thread, as the program's pipe server would.
  std::thread([] {
    shell().emit(kPickerWindow, "picker-request", R"({"id":7,"url":"https://a.example/"})");
  }).join();
  ASSERT_TRUE(wait_until([] { return eval_json(kPickerWindow, "return window.got.length") == 1; }));
  EXPECT_EQ(eval_json(kPickerWindow, "return window.got"),
            json::parse(R"([{"id":7,"url":"https://a.example/"}])"));

  eval(kPickerWindow, "window.stop(); return true");
  shell().emit(kPickerWindow, "picker-request", "1");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(eval_json(kPickerWindow, "return window.got.length"), 1);
}

TEST_F(ShellWindows, FocusLossIsReported) {
  auto focus_event = [](const char* label, bool focused) {
    for (auto& [l, e] : g_program.events()) {
      if (l == label && e.kind == WindowEventKind::kFocusChanged && e.focused == focused) return true;
    }
    return false;
  };
  (void)shell().show(kPickerWindow);
  (void)shell().focus(kPickerWindow);
  ASSERT_TRUE(wait_until([&] { return focus_event(kPickerWindow, true); }));
  g_program.forget();
  show_main_window(shell());
  EXPECT_TRUE(wait_until([&] { return focus_event(kPickerWindow, false); }));
  (void)shell().hide(kPickerWindow);
  (void)shell().hide(kMainWindow);
}

// A page from anywhere else never gets to run in a window: navigations to it are refused
// in the main frame and in frames, so it can neither load nor call the program.
TEST_F(ShellBridge, PagesOutsideTheSchemeCannotLoadOrInvoke) {
  int server = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(server, 8), 0);
  socklen_t len = sizeof addr;
  getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string origin = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  std::atomic<int> requests{0};
  std::thread serve([&] {
    static const char kPage[] =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
        "<script>window.webkit.messageHandlers.linkward.postMessage("
        "JSON.stringify({kind:'invoke',cmd:'echo',args:{}}))</script>";
    for (;;) {
      int c = accept(server, nullptr, nullptr);
      if (c < 0) return;
      ++requests;
      char buf[2048];
      (void)read(c, buf, sizeof buf);
      (void)write(c, kPage, sizeof kPage - 1);
      ::close(c);
    }
  });
  g_program.forget();
  eval(kMainWindow, "const f = document.createElement('iframe'); f.src = '" + origin +
                        "/frame'; document.body.appendChild(f); return true");
  eval(kMainWindow, "location.href = '" + origin + "/page'; return true");
  eval(kPickerWindow, "window.open('" + origin + "/popup'); return true");
  // What a frame from elsewhere could do: post to the channel without the bridge's secret.
  eval(kMainWindow,
       "window.webkit.messageHandlers.linkward.postMessage("
       "JSON.stringify({kind: 'invoke', id: 1, cmd: 'echo', args: {}, token: 'guess'})); return true");
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(requests.load(), 0);
  EXPECT_EQ(eval_json(kMainWindow, "return location.href"), "lw://app/index.html");
  for (auto& [window, name] : g_program.calls()) EXPECT_NE(name, "echo") << window;
  shutdown(server, SHUT_RDWR);
  ::close(server);
  serve.join();
}

TEST_F(ShellTray, MadeOnceFromTheSetupHook) {
  EXPECT_TRUE(g_tray_first.ok()) << g_tray_first.error();
  EXPECT_FALSE(g_tray_second.ok());
  // Off the main thread the tray is refused rather than made behind the toolkit's back.
  EXPECT_FALSE(shell().create_tray(TrayDef{}).ok());
}

TEST_F(ShellBridge, StartDraggingIsGrantedToBothWindows) {
  for (const char* label : {kMainWindow, kPickerWindow}) {
    EXPECT_EQ(eval(label, "await __LINKWARD__.startDragging(); return true"), "true") << label;
  }
}

// The live web processes of this one, its children.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && state != 'Z' && name.starts_with("WebKitWebProc")) {
      found.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
    }
  }
  return found;
}

bool page_listens(const char* label) {
  Result<json> state = g_stage->eval(label, "return location.protocol + document.readyState");
  return state && *state == "lw:complete";
}

// A web process that keeps crashing has the picker's page given up: the program hears that
// the pages are gone, and that they are back once a window asked for has loaded it again.
TEST_F(ShellPage, APickerPageWhoseProcessKeepsCrashingIsGivenUpUntilAWindowIsAskedFor) {
  ASSERT_EQ(g_pages_unavailable.load(), 0);
  std::set<pid_t> crashed;
  for (int crash = 0; crash < 4; ++crash) {
    std::vector<pid_t> serving;
    ASSERT_TRUE(wait_until(
        [&] {
          serving.clear();
          for (pid_t pid : web_processes()) {
            if (!crashed.count(pid)) serving.push_back(pid);
          }
          // One ended before it has told the shell its id ends the shell with it.
          return !serving.empty() && page_listens(kPickerWindow);
        },
        30s))
        << "no web process serves the pages after crash " << crash;
    // Ended by the system, as it ends a process out of memory.
    for (pid_t pid : serving) {
      ASSERT_EQ(kill(pid, SIGKILL), 0);
      crashed.insert(pid);
    }
  }
  EXPECT_TRUE(wait_until([] { return g_pages_unavailable.load() == 1; }, 30s))
      << "the program hears that the pages are gone";
  EXPECT_EQ(g_pages_available.load(), 0);
  ASSERT_TRUE(shell().show(kMainWindow).ok());
  EXPECT_TRUE(wait_until([] { return page_listens(kPickerWindow) && page_listens(kMainWindow); }, 30s))
      << "asked for main, both pages load again";
  EXPECT_TRUE(wait_until([] { return g_pages_available.load() == 1; }, 30s))
      << "the program hears that the pages are back";
  EXPECT_EQ(g_pages_unavailable.load(), 1) << "told once";
  (void)shell().hide(kMainWindow);
}

}  // namespace
}  // namespace lw

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new lw::StageEnvironment);
  return RUN_ALL_TESTS();
}
