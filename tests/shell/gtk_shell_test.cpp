// What only the GTK shell does, beyond what every shell does (shell_contract_test.cpp):
// the bridge script in the real page on WebKitGTK, its channel and its guard, focus
// reports and the tray. Both windows and the real embedded page, driven from the test's
// thread while the shell's event loop runs on a thread of its own. Needs an X display
// (scripts/test provides Xvfb).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "program/app_context.h"
#include "program/shell_loader.h"
#include "support/fake_program.h"
#include "support/shell_probe.h"
#include "support/wait_until.h"

namespace lw {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::wait_until;

struct Recorded {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> calls;   // window, command
  std::vector<std::pair<std::string, WindowEvent>> events;  // label, event
};

Recorded g_rec;
Status g_tray_first = Error{"not made"};
Status g_tray_second;
Shell* g_shell = nullptr;
ShellProbe* g_probe = nullptr;
std::thread g_loop;

// Commands of a fake program: an answer and an error for the bridge script.
bool fake_commands(Shell&, CommandCall& call) {
  {
    std::lock_guard lock(g_rec.mu);
    g_rec.calls.emplace_back(call.window, call.name);
  }
  if (call.name == "echo") {
    call.reply(json{{"window", call.window}, {"args", json::parse(call.args_json)}}.dump());
  } else if (call.name == "fail") {
    call.reply(Error{"it failed: \"quoted\""});
  } else if (std::string sample = fake::sample_answer(call.name); !sample.empty()) {
    call.reply(sample);
  } else {
    return false;
  }
  return true;
}

void fake_window_events(Shell& shell, const std::string& label, WindowEvent& event) {
  {
    std::lock_guard lock(g_rec.mu);
    g_rec.events.emplace_back(label, event);
  }
  if (event.kind == WindowEventKind::kCloseRequested) {
    event.prevent_close = true;
    (void)shell.hide(label);
  }
}

// Runs fn on the shell's thread and waits for what it hands to its callback.
template <class T>
T on_loop(std::function<void(std::function<void(T)>)> fn) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  g_shell->post([fn, promise] { fn([promise](T v) { promise->set_value(std::move(v)); }); });
  if (future.wait_for(20s) != std::future_status::ready) throw std::runtime_error("loop timed out");
  return future.get();
}

// The page's answer to an async function body, as JSON text, or "error: <text>".
std::string eval(const std::string& label, const std::string& body) {
  return on_loop<std::string>([label, body](std::function<void(std::string)> done) {
    g_probe->run_script(label, body,
                        [done](Result<std::string> r) { done(r.ok() ? r.value() : "error: " + r.error()); });
  });
}

json eval_json(const std::string& label, const std::string& body) {
  std::string text = eval(label, body);
  json value = json::parse(text, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << text;
  return value;
}

class ShellEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    auto loaded = load_shell(LW_SHELL_MODULE);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    g_shell = loaded.value().release();
    auto probe = testing::probe_shell(LW_SHELL_MODULE, *g_shell);
    ASSERT_TRUE(probe.ok()) << probe.error();
    g_probe = *probe;
    std::promise<void> ready;
    auto started = ready.get_future();
    ShellApp app = to_shell_app(make_app_context());
    app.on_command = fake_commands;
    app.on_window_event = fake_window_events;
    app.on_setup = [&ready](Shell& shell) -> Status {
      TrayDef tray;
      tray.id = "linkward";
      tray.tooltip = "Linkward \u2014 link router";
      tray.menu = {{"open", "Open Linkward"}, {"quit", "Quit"}};
      g_tray_first = shell.create_tray(tray);
      g_tray_second = shell.create_tray(tray);
      ready.set_value();
      return {};
    };
    g_loop = std::thread([app = std::move(app)]() mutable { g_shell->run(std::move(app)); });
    ASSERT_EQ(started.wait_for(30s), std::future_status::ready);
    for (const char* label : {kMainWindow, kPickerWindow}) {
      // The view's first document is about:blank, complete at once: wait for the page's own.
      ASSERT_TRUE(wait_until(
          [&] { return eval(label, "return location.protocol + document.readyState") == "\"lw:complete\""; },
          30s))
          << label << " never finished loading";
    }
  }
  void TearDown() override {
    if (!g_shell) return;
    g_shell->exit(0);
    if (g_loop.joinable()) g_loop.join();
  }
};

TEST(ShellPage, EachPageKnowsItsWindowAndIsLaidOutWhileHidden) {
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

// A hidden main window's page knows it is hidden, so it can leave work it would only
// show. The picker's page goes on drawing while hidden, so that each showing puts its
// current picture on the screen at once.
TEST(ShellPage, OnlyThePickersPageDrawsWhileHidden) {
  auto visibility = [](const char* label) { return eval_json(label, "return document.visibilityState"); };
  EXPECT_EQ(visibility(kMainWindow), "hidden");
  EXPECT_EQ(visibility(kPickerWindow), "visible");
  show_main_window(*g_shell);
  EXPECT_TRUE(wait_until([&] { return visibility(kMainWindow) == "visible"; }));
  (void)g_shell->hide(kMainWindow);
  EXPECT_TRUE(wait_until([&] { return visibility(kMainWindow) == "hidden"; }));
  EXPECT_FALSE(g_shell->is_visible(kPickerWindow).value());
}

// What the page's script itself decides: a call without arguments sends an empty object,
// and a rejection is the error's text itself.
TEST(ShellBridge, TheScriptSendsAnObjectAndIsRejectedWithText) {
  EXPECT_EQ(eval_json(kMainWindow, "return await __LINKWARD__.invoke('echo')"),
            json({{"window", "main"}, {"args", json::object()}}));
  EXPECT_EQ(eval_json(kMainWindow, "try { await __LINKWARD__.invoke('fail', {}); } catch (e) { return e; }"),
            "it failed: \"quoted\"");
}

// A listener hears its event until it stops; one stopped before it began hears nothing.
TEST(ShellBridge, ListenersHearTheirEventUntilTheyStop) {
  eval(kPickerWindow,
       "window.got = [];"
       "window.stop = await __LINKWARD__.listen('picker-request', (p) => window.got.push(p));"
       "const early = __LINKWARD__.listen('picker-request', () => window.got.push('early'));"
       "early.then((unlisten) => unlisten());"
       "return true");
  // From another thread, as the program's pipe server would.
  std::thread([] {
    g_shell->emit(kPickerWindow, "picker-request", R"({"id":7,"url":"https://a.example/"})");
  }).join();
  ASSERT_TRUE(wait_until([] { return eval_json(kPickerWindow, "return window.got.length") == 1; }));
  EXPECT_EQ(eval_json(kPickerWindow, "return window.got"),
            json::parse(R"([{"id":7,"url":"https://a.example/"}])"));

  eval(kPickerWindow, "window.stop(); return true");
  g_shell->emit(kPickerWindow, "picker-request", "1");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(eval_json(kPickerWindow, "return window.got.length"), 1);
}

TEST(ShellWindows, FocusLossIsReported) {
  auto focus_event = [](const char* label, bool focused) {
    std::lock_guard lock(g_rec.mu);
    for (auto& [l, e] : g_rec.events) {
      if (l == label && e.kind == WindowEventKind::kFocusChanged && e.focused == focused) return true;
    }
    return false;
  };
  (void)g_shell->show(kPickerWindow);
  (void)g_shell->focus(kPickerWindow);
  ASSERT_TRUE(wait_until([&] { return focus_event(kPickerWindow, true); }));
  {
    std::lock_guard lock(g_rec.mu);
    g_rec.events.clear();
  }
  show_main_window(*g_shell);
  EXPECT_TRUE(wait_until([&] { return focus_event(kPickerWindow, false); }));
  (void)g_shell->hide(kPickerWindow);
  (void)g_shell->hide(kMainWindow);
}

// A page from anywhere else never gets to run in a window: navigations to it are refused
// in the main frame and in frames, so it can neither load nor call the program.
TEST(ShellBridge, PagesOutsideTheSchemeCannotLoadOrInvoke) {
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
  {
    std::lock_guard lock(g_rec.mu);
    g_rec.calls.clear();
  }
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
  {
    std::lock_guard lock(g_rec.mu);
    for (auto& [window, name] : g_rec.calls) EXPECT_NE(name, "echo") << window;
  }
  shutdown(server, SHUT_RDWR);
  ::close(server);
  serve.join();
}

TEST(ShellTray, MadeOnceFromTheSetupHook) {
  EXPECT_TRUE(g_tray_first.ok()) << g_tray_first.error();
  EXPECT_FALSE(g_tray_second.ok());
  // Off the main thread the tray is refused rather than made behind the toolkit's back.
  EXPECT_FALSE(g_shell->create_tray(TrayDef{}).ok());
}

TEST(ShellBridge, StartDraggingIsGrantedToBothWindows) {
  for (const char* label : {kMainWindow, kPickerWindow}) {
    EXPECT_EQ(eval(label, "await __LINKWARD__.startDragging(); return true"), "true") << label;
  }
}

}  // namespace
}  // namespace lw

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new lw::ShellEnvironment);
  return RUN_ALL_TESTS();
}
