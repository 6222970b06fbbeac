// The Windows shell (lw_shell.dll) with the program's real command handler, window-event
// handler, setup hook and tray, on the WebView2 test double: the test stands in for the
// embedded page of each view, raises the views' events and reads what the shell did to
// them. Runs under Wine on an X display; the shell's loop runs on a thread of its own.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <WebView2.h>
#include <dwmapi.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "commands/commands.h"
#include "commands/picker_flow.h"
#include "commands/window_labels.h"
#include "platform/platform.h"
#include "program/app_context.h"
#include "program/setup.h"
#include "program/shell_host.h"
#include "program/shell_loader.h"
#include "routing/state.h"
#include "shell/bridge.h"
#include "shell/webview2/channel.h"
#include "support/fake_autostart.h"
#include "support/import_redirect.h"
#include "support/shell_case.h"
#include "support/sandbox.h"
#include "support/shell_probe.h"
#include "support/test_parts.h"
#include "support/test_util.h"
#include "support/wait_until.h"
#include "support/webview2_double/double_control.h"
#include "support/webview2_double/double_folder.h"
#include "support/webview2_double/page_stand_in.h"

namespace lw {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::DoubleControl;
using testing::kDoubleLoader;
using testing::kDoubleShell;
using testing::PageStandIn;
using testing::wait_until;

struct NotifyCall {
  DWORD message;
  HWND hwnd;
  UINT id;
  UINT flags;
  UINT callback;
  std::wstring tip;
  UINT version;
  BOOL done = FALSE;  // what the system answered
};

std::mutex g_notify_mu;
std::vector<NotifyCall> g_notify_calls;
decltype(&Shell_NotifyIconW) g_real_notify = nullptr;
// The additions refused as by a taskbar that is not up yet, before the system is asked.
int g_refused_adds = 2;
// Every call refused, as while Explorer starts again.
bool g_taskbar_down = false;
// As on Windows, an icon that is there cannot be added again.
bool g_icon_there = false;

BOOL WINAPI recording_notify(DWORD message, PNOTIFYICONDATAW data) {
  NotifyCall call{message,
                  data->hWnd,
                  data->uID,
                  data->uFlags,
                  data->uCallbackMessage,
                  (data->uFlags & NIF_TIP) ? data->szTip : L"",
                  message == NIM_SETVERSION ? data->uVersion : 0};
  bool refused = false;
  {
    std::lock_guard lock(g_notify_mu);
    refused = g_taskbar_down ||
              (message == NIM_ADD && (g_icon_there || (g_refused_adds > 0 && g_refused_adds-- > 0)));
  }
  call.done = refused ? FALSE : g_real_notify(message, data);
  std::lock_guard lock(g_notify_mu);
  if (call.done && message == NIM_ADD) g_icon_there = true;
  if (call.done && message == NIM_DELETE) g_icon_there = false;
  g_notify_calls.push_back(call);
  return call.done;
}

// The icon taken away by the system, as when Explorer ends.
void lose_icon(HWND hwnd, UINT id) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd;
  data.uID = id;
  g_real_notify(NIM_DELETE, &data);
  std::lock_guard lock(g_notify_mu);
  g_icon_there = false;
}

// The messages of the calls made since the first `from`, and whether the last was done.
std::pair<std::vector<DWORD>, bool> notify_messages_since(std::size_t from) {
  std::lock_guard lock(g_notify_mu);
  std::vector<DWORD> messages;
  for (std::size_t i = from; i < g_notify_calls.size(); ++i) messages.push_back(g_notify_calls[i].message);
  return {messages, !g_notify_calls.empty() && g_notify_calls.back().done};
}

std::vector<NotifyCall> notify_calls() {
  std::lock_guard lock(g_notify_mu);
  return g_notify_calls;
}

struct Running {
  std::unique_ptr<testing::Sandbox> sandbox;
  testing::TestParts parts;
  testing::FakeAutostart autostart;
  std::unique_ptr<SharedState> state;
  std::unique_ptr<ShellHost> host;
  std::unique_ptr<Shell> shell;
  ShellProbe* probe = nullptr;
  DoubleControl control;
  PageStandIn main, picker;
  std::thread loop;
  std::future<int> exit_code;
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> calls;  // window, command
  std::atomic<int> unavailable{0};

  App app() { return App{*state, *host, parts.files, parts.launcher}; }
};

Running* g = nullptr;

class ShellEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g = new Running;
    g->sandbox = std::make_unique<testing::Sandbox>();
    g->control = DoubleControl::in_this_process(kDoubleLoader);
    auto loaded = load_shell(kDoubleShell);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    g->shell = std::move(*loaded);
    g_real_notify = reinterpret_cast<decltype(&Shell_NotifyIconW)>(
        testing::redirect_import(GetModuleHandleW(platform::to_wide(kDoubleShell).c_str()), "shell32.dll",
                                 "Shell_NotifyIconW", reinterpret_cast<void*>(&recording_notify)));
    ASSERT_NE(g_real_notify, nullptr) << "the shell does not call Shell_NotifyIconW";
    auto probe = testing::probe_shell(kDoubleShell, *g->shell);
    ASSERT_TRUE(probe.ok()) << probe.error();
    g->probe = *probe;
    g->state = std::make_unique<SharedState>(g->parts.files.load_app_state(platform::self_exe_path()));
    g->host = std::make_unique<ShellHost>(*g->shell);

    ShellApp app = to_shell_app(make_app_context());
    app.data_folder = g->sandbox->local_app_data();
    App a = g->app();
    app.on_command = [a](Shell& s, CommandCall& call) {
      {
        std::lock_guard lock(g->mu);
        g->calls.emplace_back(call.window, call.name);
      }
      return dispatch_command(a, s, g->autostart, call);
    };
    app.on_window_event = [a](Shell& s, const std::string& label, WindowEvent& event) {
      handle_window_event(a, s, label, event);
    };
    app.on_pages_unavailable = [](Shell&, const PagesUnavailable&) { ++g->unavailable; };
    auto set_up = std::make_shared<std::promise<Status>>();
    auto set_up_done = set_up->get_future();
    app.on_setup = [a, set_up](Shell& s) -> Status {
      Status st = setup_app(s, g->autostart, a, SetupInputs{true, {}});
      set_up->set_value(st);
      return st;
    };
    std::packaged_task<int()> run([app = std::move(app)]() mutable { return g->shell->run(std::move(app)); });
    g->exit_code = run.get_future();
    g->loop = std::thread(std::move(run));
    ASSERT_EQ(set_up_done.wait_for(60s), std::future_status::ready);
    Status st = set_up_done.get();
    ASSERT_TRUE(st.ok()) << st.error();

    auto pages = testing::pages_by_title(g->control, {"Linkward", "Open link with\u2026"});
    g->main = pages[0];
    g->picker = pages[1];
    for (PageStandIn* page : {&g->main, &g->picker}) {
      ASSERT_GE(page->view(), 0);
      ASSERT_FALSE(page->token().empty());
      ASSERT_EQ(page->load(), json::object());
    }
  }
  void TearDown() override {
    if (!g || !g->shell) return;
    if (!g->loop.joinable()) return;
    g->shell->exit(0);
    g->loop.join();
  }
};

std::vector<std::pair<std::string, std::string>> calls() {
  std::lock_guard lock(g->mu);
  return g->calls;
}

bool visible(const char* label) {
  auto v = g->shell->is_visible(label);
  return v.ok() && *v;
}

TEST(ShellViews, EachWindowGetsOneViewOfTheEmbeddedPageWithTheBridgeBeforeIt) {
  struct Case {
    const char* label;
    PageStandIn* page;
    std::string url;
  } cases[] = {
      {"main", &g->main, std::string(testing::kPageOrigin) + "/index.html"},
      {"picker", &g->picker, std::string(testing::kPageOrigin) + "/index.html#picker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    json view = c.page->state();
    EXPECT_EQ(view["navigated"], json::array({c.url}));
    // WebView2 runs it in every document: it is the bridge script that keeps to the page's
    // own, as the bridge script's test shows it does in an engine.
    ASSERT_EQ(view["scripts"].size(), 1u);
    EXPECT_EQ(view["scripts"][0],
              bridge_script(c.label, c.page->token(), webview2_channel(), PageOrigin(kWebView2PageOrigin)));
    EXPECT_EQ(view["filters"], json::array({std::string(testing::kPageOrigin) + "/*"}));
    // No host objects reach the page; developer tools only in a debugging build.
    EXPECT_EQ(view["settings"]["AreHostObjectsAllowed"], false);
#ifdef NDEBUG
    EXPECT_EQ(view["settings"]["AreDevToolsEnabled"], false);
#endif
  }
  EXPECT_NE(g->main.token(), g->picker.token());
  EXPECT_EQ(g->unavailable.load(), 0);
  // The engine keeps its data where the program said, never beside the executable.
  json environments = g->control.call({{"do", "views"}})["environments"];
  ASSERT_EQ(environments.size(), 1u);
  EXPECT_EQ(environments[0]["user_data_folder"], g->sandbox->local_app_data() + "\\WebView2");
}

// An application's window, not a browser's tab: what a release build turns off in every
// view, each setting read back by value. The page's own keys are not among them: the
// runtime's switch for browser keys leaves the keys of movement and editing alone and
// hands every key to the page first.
TEST(ShellViews, EveryViewIsAnAppWindowNotABrowserTab) {
#ifndef NDEBUG
  GTEST_SKIP() << "a debugging build keeps the browser's tools";
#endif
  const std::pair<const char*, bool> settings[] = {
      {"AreHostObjectsAllowed", false},
      {"AreDevToolsEnabled", false},
      // Trimmed to a text field's editing commands; off where the runtime cannot trim it.
      {"AreDefaultContextMenusEnabled", true},
      {"IsStatusBarEnabled", false},
      {"IsZoomControlEnabled", false},
      {"AreBrowserAcceleratorKeysEnabled", false},
      {"IsGeneralAutofillEnabled", false},
      {"IsPasswordAutosaveEnabled", false},
      {"IsPinchZoomEnabled", false},
      {"IsSwipeNavigationEnabled", false},
      {"IsReputationCheckingRequired", false},
      {"IsWebMessageEnabled", true},
  };
  for (PageStandIn* page : {&g->main, &g->picker}) {
    json view = page->state();
    for (const auto& [name, value] : settings) {
      SCOPED_TRACE(std::string(name) + " of view " + std::to_string(page->view()));
      EXPECT_EQ(view["settings"][name], value);
    }
  }
  // The environment's options: no menu over selected text (nor SmartScreen, for runtimes
  // without the setting), the runtime version the SDK was built for, nothing more.
  json environments = g->control.call({{"do", "views"}})["environments"];
  ASSERT_EQ(environments.size(), 1u);
  json options = environments[0]["options"];
  ASSERT_TRUE(options.is_object()) << "the environment was made without options";
  EXPECT_EQ(options["AdditionalBrowserArguments"],
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection");
  EXPECT_EQ(options["Language"], "");
  EXPECT_NE(options["TargetCompatibleBrowserVersion"], "");
  EXPECT_TRUE(options["TargetCompatibleBrowserVersion"].is_string());
  EXPECT_EQ(options["AllowSingleSignOnUsingOSPrimaryAccount"], false);
  EXPECT_EQ(options["answers_later_versions"], false);
}

// A text field's menu has its editing commands alone, and nothing else has one.
TEST(ShellViews, OnlyTextFieldsHaveAMenuOfTheirEditingCommands) {
  const std::vector<std::string> offered = {"spellCheck",
                                            "spellCheck",
                                            "-",
                                            "emoji",
                                            "undo",
                                            "redo",
                                            "-",
                                            "cut",
                                            "copy",
                                            "paste",
                                            "pasteAndMatchStyle",
                                            "-",
                                            "selectAll",
                                            "-",
                                            "writingDirection",
                                            "-",
                                            "inspectElement",
                                            "saveAs"};
  struct Case {
    const char* target;
    bool editable;
    bool handled;  // no menu shows
    std::vector<std::string> shown;
  } cases[] = {
      {"a text field",
       true,
       false,
       {"spellCheck", "spellCheck", "-", "cut", "copy", "paste", "-", "selectAll"}},
      {"the page, a link or a selection", false, true, {}},
  };
  for (PageStandIn* page : {&g->main, &g->picker}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.target) + " in view " + std::to_string(page->view()));
      json answer = g->control.call(
          {{"do", "context_menu"}, {"view", page->view()}, {"editable", c.editable}, {"items", offered}});
      EXPECT_EQ(answer["handled"], c.handled) << answer;
      if (!c.handled) {
        EXPECT_EQ(answer["items"], c.shown);
      }
    }
  }
}

// The colour under the page, before it draws: the theme's, never the runtime's white in
// a dark theme. Set before the first navigation, and again when the theme changes.
TEST(ShellViews, TheViewsBackgroundIsTheThemesBeforeTheFirstPageAndAfterAChange) {
  const char* const kPersonalize = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  std::optional<platform::RegValue> was =
      platform::read_registry_value(platform::RegRoot::kCurrentUser, kPersonalize, "AppsUseLightTheme");
  bool dark_now = was && was->type == platform::RegValue::Type::kNumber && was->number == 0;
  auto colour = [](bool dark) { return dark ? "#18181bff" : "#ffffffff"; };
  for (PageStandIn* page : {&g->main, &g->picker}) {
    SCOPED_TRACE(page->view());
    json first = page->state()["backgrounds"];
    ASSERT_FALSE(first.empty()) << "no background was set";
    EXPECT_EQ(first[0]["after_navigations"], 0);
    EXPECT_EQ(first[0]["color"], colour(dark_now));
  }
  // The user switches the applications' theme, and back.
  for (bool dark : {!dark_now, dark_now}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    std::vector<std::size_t> before;
    for (PageStandIn* page : {&g->main, &g->picker}) before.push_back(page->state()["backgrounds"].size());
    ASSERT_FALSE(platform::write_registry_value(platform::RegRoot::kCurrentUser, kPersonalize,
                                                std::string("AppsUseLightTheme"),
                                                platform::RegValue::dword(dark ? 0 : 1)));
    // Windows tells every top-level window.
    for (PageStandIn* page : {&g->main, &g->picker}) {
      SendMessageW(page->hwnd(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    }
    for (std::size_t i = 0; i < 2; ++i) {
      PageStandIn* page = i == 0 ? &g->main : &g->picker;
      json now = page->state()["backgrounds"];
      ASSERT_GT(now.size(), before[i]);
      EXPECT_EQ(now.back()["color"], colour(dark));
    }
  }
  if (!was) {
    (void)platform::delete_registry_value(platform::RegRoot::kCurrentUser, kPersonalize,
                                          std::string("AppsUseLightTheme"));
  }
}

// Only the embedded page's own origin, parsed, may call the program.
TEST(ShellViews, MessagesAreTakenOnlyFromTheEmbeddedPagesOrigin) {
  struct Case {
    const char* source;
    bool taken;
  } cases[] = {
      {"https://app.linkward.invalid/index.html", true},
      {"https://app.linkward.invalid/index.html#picker", true},
      {"https://APP.linkward.invalid:443/other.html?x=1", true},
      {"https://app.linkward.invalid.evil.com/", false},
      {"https://evilapp.linkward.invalid/", false},
      {"https://app.linkward.invalid@evil.com/", false},
      {"http://app.linkward.invalid/index.html", false},
      {"https://app.linkward.invalid:8443/index.html", false},
      {"about:blank", false},
      {"file:///C:/users/x/index.html", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::size_t before = calls().size();
    json answer = g->main.invoke("picker_pending", json::object(), std::string(c.source));
    if (c.taken) {
      EXPECT_EQ(answer["ok"], true);
      EXPECT_EQ(calls().size(), before + 1);
    } else {
      // Refused by the bridge, or dropped: the program never hears of it.
      EXPECT_NE(answer.value("ok", false), true);
      EXPECT_EQ(calls().size(), before);
    }
  }
  // Nor is a message from our origin taken without the view's secret.
  std::size_t before = calls().size();
  std::uint64_t id = PageStandIn::next_id();
  g->main.send({{"kind", "invoke"},
                {"id", id},
                {"cmd", "picker_pending"},
                {"args", json::object()},
                {"token", g->picker.token()}});
  EXPECT_EQ(g->main.answer(id)["ok"], false);
  EXPECT_EQ(calls().size(), before);
}

// A frame of the page is held to its origin as the page is; its navigation is not the page
// loading anew, which would hold the page's events until it says it listens again.
TEST(ShellViews, FramesAreHeldToTheEmbeddedPagesOrigin) {
  struct Case {
    const char* uri;
    bool cancelled;
  } cases[] = {
      {"https://app.linkward.invalid/index.html#frame", false},
      {"https://example.com/", true},
      {"http://app.linkward.invalid/index.html", true},
      {"file:///C:/users/x/index.html", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    json r =
        g->control.call({{"do", "frame_navigation_starting"}, {"view", g->picker.view()}, {"uri", c.uri}});
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["cancelled"], c.cancelled);
  }
  std::size_t before = g->picker.events("lw-test").size();
  g->shell->emit(kPickerWindow, "lw-test", R"({"n":5})");
  EXPECT_TRUE(wait_until([&] { return g->picker.events("lw-test").size() == before + 1; }));
}

// Only the page's own origin is the shell's to answer: the engine goes on with any other.
TEST(ShellViews, RequestsForOtherOriginsAreLeftToTheEngine) {
  json r = g->control.call({{"do", "resource"},
                            {"view", g->main.view()},
                            {"uri", "https://example.com/index.html"},
                            {"method", "GET"}});
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_FALSE(r.value("responded", false));
}

// While Windows ends the session the runtime's processes end with it: a page whose
// process ends then is not loaded again, unless the end is cancelled.
TEST(ShellViews, NoPageIsLoadedAgainWhileTheSessionEnds) {
  HWND main = g->main.hwnd();
  auto loads = [] { return g->main.state()["navigated"].size(); };
  auto page_ends = [] {
    return g->control.call(
        {{"do", "process_failed"},
         {"view", g->main.view()},
         {"kind", static_cast<int>(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)}});
  };
  std::size_t before = loads();
  struct Step {
    const char* name;
    UINT message;
    WPARAM wp;
    bool loaded_again;
  } steps[] = {
      {"the session is to end", WM_QUERYENDSESSION, 0, false},
      {"the end is cancelled", WM_ENDSESSION, FALSE, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    LRESULT answer = SendMessageW(main, step.message, step.wp, ENDSESSION_LOGOFF);
    if (step.message == WM_QUERYENDSESSION) {
      // The shell lets the session end; the page's process ends with it.
      EXPECT_EQ(answer, TRUE);
      ASSERT_EQ(page_ends(), json::object());
    }
    if (step.loaded_again) {
      EXPECT_TRUE(wait_until([&] { return loads() == before + 1; }));
    } else {
      // Queued behind anything the end set off.
      (void)g->shell->is_visible(kMainWindow);
      EXPECT_EQ(loads(), before);
    }
  }
  ASSERT_EQ(g->main.load(), json::object());
  // Once it goes on, a page that ends is loaded again at once.
  ASSERT_EQ(page_ends(), json::object());
  EXPECT_TRUE(wait_until([&] { return loads() == before + 2; }));
  ASSERT_EQ(g->main.load(), json::object());
}

// A page whose process ended is loaded again, and says again when it listens; until then
// its events wait.
TEST(ShellViews, APageWhoseProcessEndedIsLoadedAgain) {
  std::size_t loads = g->main.state()["navigated"].size();
  json r =
      g->control.call({{"do", "process_failed"},
                       {"view", g->main.view()},
                       {"kind", static_cast<int>(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)}});
  ASSERT_EQ(r, json::object());
  EXPECT_TRUE(wait_until([&] { return g->main.state()["navigated"].size() == loads + 1; }));
  EXPECT_EQ(g->main.state()["navigated"].back(), std::string(testing::kPageOrigin) + "/index.html");
  ASSERT_EQ(g->main.load(), json::object());
}

TEST(ShellCommands, EachCommandAnswersThroughAPageMessage) {
  // clang-format off
  struct Case {
    const char* cmd;
    json args;
    bool ok;
    const char* error;  // nullptr: not checked
  } cases[] = {
      {"get_state", json::object(), true, nullptr},
      {"save_config", {{"config", {{"onboarded", true}}}}, true, nullptr},
      {"save_config", json::object(), false, "invalid args `config` for command `save_config`: command save_config missing required key config"},
      {"test_target", {{"id", "exe:c:\\no\\such.exe"}}, false, nullptr},
      {"clear_history", json::object(), true, nullptr},
      {"is_default_browser", json::object(), true, nullptr},
      {"open_default_settings", json::object(), true, nullptr},
      {"set_autostart", {{"enabled", false}}, true, nullptr},
      {"picker_pending", json::object(), true, nullptr},
      {"picker_ready", {{"id", 424242}, {"height", 300}}, true, nullptr},
      {"picker_choose", {{"id", 424242}, {"target", "x"}, {"remember", "none"}}, false, "This link was already handled"},
      {"picker_cancel", json::object(), true, nullptr},
      {"show_main_window", json::object(), true, nullptr},
      {"running_apps", json::object(), true, nullptr},
      {"refresh_targets", json::object(), true, nullptr},
      {"no_such_command", json::object(), false, "Command no_such_command not found"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    json answer = g->picker.invoke(c.cmd, c.args);
    ASSERT_TRUE(answer.is_object()) << "no answer";
    EXPECT_EQ(answer["ok"], c.ok) << answer.dump();
    if (c.error) {
      EXPECT_EQ(answer["error"], c.error);
    }
  }
  EXPECT_TRUE(wait_until([] { return visible(kMainWindow); }));
  (void)g->shell->hide(kMainWindow);
  EXPECT_TRUE(wait_until([] { return !visible(kMainWindow); }));
}

// A page that began a new document waits for its bridge to listen before it gets events.
TEST(ShellEvents, APageThatBeganANewDocumentGetsItsEventsOnceItListens) {
  std::size_t before = g->picker.events("lw-test").size();
  json started =
      g->control.call({{"do", "navigation_starting"}, {"view", g->picker.view()}, {"uri", g->picker.url()}});
  ASSERT_EQ(started["cancelled"], false);
  g->shell->emit(kPickerWindow, "lw-test", R"({"n":4})");
  // Queued behind the emit: once this answers, the emit has been handled.
  (void)g->shell->is_visible(kPickerWindow);
  EXPECT_EQ(g->picker.events("lw-test").size(), before);
  g->picker.send({{"kind", "ready"}});
  EXPECT_TRUE(wait_until([&] { return g->picker.events("lw-test").size() == before + 1; }));
  EXPECT_EQ(g->picker.events("lw-test").back()["payload"], json({{"n", 4}}));
}

HWND hwnd_of(const PageStandIn& page) { return page.hwnd(); }

LONG_PTR style_of(HWND hwnd, int which) { return GetWindowLongPtrW(hwnd, which); }

// The picker has no shadow of the system's: that is a window of its own, which would stay
// on the screen while the picker is cloaked.
TEST(ShellWindows, MainIsAFramedWindowAndThePickerABareToolWindowOnTop) {
  // clang-format off
  struct Case {
    const char* label;
    HWND hwnd;
    LONG_PTR present, absent, ex_present, ex_absent, class_absent;
  } cases[] = {
      {kMainWindow, hwnd_of(g->main), WS_CAPTION | WS_THICKFRAME | WS_SYSMENU, WS_POPUP, 0, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, 0},
      {kPickerWindow, hwnd_of(g->picker), WS_POPUP, WS_CAPTION | WS_THICKFRAME, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, 0, CS_DROPSHADOW},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LONG_PTR style = style_of(c.hwnd, GWL_STYLE), ex = style_of(c.hwnd, GWL_EXSTYLE);
    EXPECT_EQ(style & c.present, c.present);
    EXPECT_EQ(style & c.absent, 0);
    EXPECT_EQ(ex & c.ex_present, c.ex_present);
    EXPECT_EQ(ex & c.ex_absent, 0);
    EXPECT_EQ(static_cast<LONG_PTR>(GetClassLongPtrW(c.hwnd, GCL_STYLE)) & c.class_absent, 0);
  }
}

Rect rect_of(const char* label) {
  auto r = g->probe->window_rect(label);
  return r.ok() ? *r : Rect{};
}

bool rect_is(const char* label, Rect want) {
  Rect r = rect_of(label);
  return r.x == want.x && r.y == want.y && r.width == want.width && r.height == want.height;
}

std::string describe(Rect r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

// Main's first size, before anything asked for another, is its definition's at the
// monitor's scale: at 144 DPI (a run with its own prefix) one and a half times as large.
TEST(ShellWindows, MainsFirstSizeIsAtTheMonitorsScale) {
  auto monitor = g->shell->primary_monitor();
  ASSERT_TRUE(monitor.ok() && monitor->has_value());
  double s = (*monitor)->scale;
  if (const char* expected = std::getenv("LW_EXPECT_SCALE")) {
    EXPECT_EQ(s, std::atof(expected));
  }
  auto upx = [s](double logical) { return static_cast<std::uint32_t>(std::lround(logical * s)); };
  // At 1.5 this needs a screen taller than 1,000 pixels.
  for (const WindowDef& def : make_app_context().windows) {
    if (def.label != kMainWindow) continue;
    Rect first = rect_of(kMainWindow);
    EXPECT_EQ(first.width, upx(def.size.width)) << describe(first);
    EXPECT_EQ(first.height, upx(def.size.height)) << describe(first);
  }
}

// The view fills the window at whatever size it is given, and at 144 DPI (a run with its
// own prefix) as well.
TEST(ShellViews, TheViewFillsItsWindow) {
  const Rect want{120, 90, 400, 300};
  ASSERT_TRUE(g->shell->set_position(kPickerWindow, {120, 90}, PixelUnit::kPhysical).ok());
  ASSERT_TRUE(g->shell->set_size(kPickerWindow, {400, 300}, PixelUnit::kPhysical).ok());
  EXPECT_TRUE(wait_until([&] { return rect_is(kPickerWindow, want); })) << describe(rect_of(kPickerWindow));
  EXPECT_EQ(g->picker.state()["bounds"], json::array({0, 0, want.width, want.height}));
}

// A top-level window of the test's own, to take the foreground from the shell's.
struct OtherWindow {
  HWND hwnd = CreateWindowExW(0, L"STATIC", L"lw test: another window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50,
                              50, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ~OtherWindow() { DestroyWindow(hwnd); }
  void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
};

TEST(ShellWindows, ShowMainWindowBringsItBackFromEveryState) {
  HWND main = hwnd_of(g->main);
  OtherWindow other;
  struct Case {
    const char* state;
    std::function<bool()> make;  // puts main in that state; whether it got there
  } cases[] = {
      {"hidden",
       [&] {
         (void)g->shell->hide(kMainWindow);
         return wait_until([] { return !visible(kMainWindow); });
       }},
      {"minimized",
       [&] {
         ShowWindow(main, SW_MINIMIZE);
         return wait_until([&] { return IsIconic(main) != FALSE; });
       }},
      {"behind another window",
       [&] {
         SetForegroundWindow(other.hwnd);
         return wait_until([&] {
           other.pump();
           return GetForegroundWindow() == other.hwnd;
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    show_main_window(*g->shell);
    ASSERT_TRUE(wait_until([&] { return visible(kMainWindow) && GetForegroundWindow() == main; }));
    ASSERT_TRUE(c.make());
    int focused = g->main.state()["move_focus"];
    int moved = g->main.state()["parent_moved"];
    show_main_window(*g->shell);
    EXPECT_TRUE(wait_until([&] {
      other.pump();
      return visible(kMainWindow) && !IsIconic(main) && GetForegroundWindow() == main;
    }));
    // A view made while its window was hidden can stay blank when the window shows: after
    // every show the view fits the window and has heard where its parent is.
    EXPECT_TRUE(wait_until([&] { return g->main.state()["parent_moved"].get<int>() > moved; }));
    RECT client{};
    GetClientRect(main, &client);
    EXPECT_EQ(g->main.state()["bounds"], json::array({0, 0, client.right, client.bottom}));
    // The keyboard goes on to the page, which draws again.
    EXPECT_GT(g->main.state()["move_focus"].get<int>(), focused);
    EXPECT_EQ(g->main.state()["visible"], true);
  }
  (void)g->shell->hide(kMainWindow);
  EXPECT_TRUE(wait_until([] { return !visible(kMainWindow); }));
}

// The picker waits for its page to draw before it shows, and hides when it loses the focus.
TEST(ShellWindows, PickerShowsOnceDrawnAndHidesOnFocusLoss) {
  HWND picker = hwnd_of(g->picker);
  auto show_picker = [&] {
    std::size_t asked = 0;
    for (const json& m : g->picker.posted()) asked += m.value("kind", "") == "frame" ? 1 : 0;
    ASSERT_TRUE(g->shell->show(kPickerWindow).ok());
    ASSERT_TRUE(g->shell->focus(kPickerWindow).ok());
    json frame;
    ASSERT_TRUE(wait_until([&] {
      std::size_t seen = 0;
      for (const json& m : g->picker.posted()) {
        if (m.value("kind", "") == "frame" && ++seen > asked) frame = m;
      }
      return frame.is_object();
    }));
    EXPECT_FALSE(visible(kPickerWindow));
    g->picker.send({{"kind", "frame"}, {"id", frame["id"]}});
    ASSERT_TRUE(wait_until([&] { return visible(kPickerWindow) && GetForegroundWindow() == picker; }));
  };
  show_picker();
  // An activation is no loss, a click on the picker's page included; only losing the
  // activation hides it.
  struct Activation {
    const char* name;
    WORD state;
    bool stays;
  } activations[] = {
      {"activated by a click", WA_CLICKACTIVE, true},
      {"activated otherwise", WA_ACTIVE, true},
      {"another window activated", WA_INACTIVE, false},
  };
  for (const Activation& c : activations) {
    SCOPED_TRACE(c.name);
    SendMessageW(picker, WM_ACTIVATE, MAKEWPARAM(c.state, 0), 0);
    if (c.stays) {
      // Queued behind what the message set off: once this answers, that has been handled.
      (void)g->shell->is_visible(kPickerWindow);
      EXPECT_TRUE(visible(kPickerWindow));
    } else {
      EXPECT_TRUE(wait_until([] { return !visible(kPickerWindow); }));
    }
  }
  // And the loss when another window of ours takes the foreground.
  show_picker();
  show_main_window(*g->shell);
  EXPECT_TRUE(wait_until([] { return !visible(kPickerWindow); }));
  (void)g->shell->hide(kMainWindow);
  EXPECT_TRUE(wait_until([] { return !visible(kMainWindow); }));
}

// The shell's menu window of this process, once it is open.
HWND open_menu() {
  HWND found = nullptr;
  wait_until([&] {
    found = nullptr;
    for (HWND w = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); w;
         w = FindWindowExW(nullptr, w, L"#32768", nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid == GetCurrentProcessId() && IsWindowVisible(w)) found = w;
    }
    return found != nullptr;
  });
  return found;
}

std::vector<std::wstring> menu_items(HWND menu_window) {
  std::vector<std::wstring> items;
  auto menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
  for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
    wchar_t text[128] = {};
    GetMenuStringW(menu, i, text, 128, MF_BYPOSITION);
    items.push_back(text);
  }
  return items;
}

void press(HWND window, UINT key) {
  PostMessageW(window, WM_KEYDOWN, key, 0);
  PostMessageW(window, WM_KEYUP, key, 0xC0000000);
}

TEST(ShellTray, TheIconsCallsAndItsCallbackWindow) {
  // Added once the taskbar takes it: the additions it refused while starting are tried
  // again.
  std::vector<NotifyCall> adds;
  ASSERT_TRUE(wait_until([&] {
    adds.clear();
    for (const NotifyCall& c : notify_calls()) {
      if (c.message == NIM_ADD) adds.push_back(c);
    }
    return adds.size() >= 3;
  })) << adds.size()
      << " additions";
  ASSERT_EQ(adds.size(), 3u);
  EXPECT_FALSE(adds[0].done);
  EXPECT_FALSE(adds[1].done);
  EXPECT_TRUE(adds[2].done);
  const NotifyCall add = adds[2];
  EXPECT_EQ(add.flags & (NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP),
            static_cast<UINT>(NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP));
  EXPECT_EQ(add.tip, L"Linkward \u2014 link router");
  ASSERT_TRUE(IsWindow(add.hwnd));
  // The current behaviour, in which the keyboard works the icon too.
  std::vector<NotifyCall> versions;
  for (const NotifyCall& c : notify_calls()) {
    if (c.message == NIM_SETVERSION) versions.push_back(c);
  }
  ASSERT_FALSE(versions.empty());
  EXPECT_EQ(versions.back().version, static_cast<UINT>(NOTIFYICON_VERSION_4));
  EXPECT_EQ(versions.back().hwnd, add.hwnd);

  // Explorer's TaskbarCreated: after a restart, which took the icon away, it is added anew;
  // after a change of the screen's scale, which kept it, it is brought up to date. Either
  // way it speaks version 4 again.
  const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  struct Restart {
    const char* name;
    bool icon_kept;
    std::vector<DWORD> calls;
  } restarts[] = {
      {"Explorer restarted", false, {NIM_ADD, NIM_SETVERSION}},
      {"the scale changed", true, {NIM_ADD, NIM_MODIFY, NIM_SETVERSION}},
  };
  for (const Restart& c : restarts) {
    SCOPED_TRACE(c.name);
    std::size_t before = notify_calls().size();
    if (!c.icon_kept) lose_icon(add.hwnd, add.id);
    SendMessageW(add.hwnd, taskbar_created, 0, 0);
    EXPECT_EQ(notify_messages_since(before), std::make_pair(c.calls, true));
    EXPECT_EQ(notify_calls().back().version, static_cast<UINT>(NOTIFYICON_VERSION_4));
  }

  // While the taskbar is not up again the icon is gone, and what comes is read in the
  // older versions' terms, where the right button's release opens the menu.
  lose_icon(add.hwnd, add.id);
  {
    std::lock_guard lock(g_notify_mu);
    g_taskbar_down = true;
  }
  SendMessageW(add.hwnd, taskbar_created, 0, 0);
  PostMessageW(add.hwnd, add.callback, add.id, WM_RBUTTONUP);
  HWND older = open_menu();
  ASSERT_NE(older, nullptr);
  press(older, VK_ESCAPE);
  EXPECT_TRUE(wait_until([&] { return !IsWindowVisible(older); }));
  std::size_t down = notify_calls().size();
  {
    std::lock_guard lock(g_notify_mu);
    g_taskbar_down = false;
  }
  EXPECT_TRUE(wait_until([&] {
    auto [messages, done] = notify_messages_since(down);
    return !messages.empty() && messages.back() == NIM_SETVERSION && done;
  }));

  // Selecting the icon shows the main window: a click (whose release comes before the
  // selection), or Enter or Space on it. Each message is the icon's as version 4 sends
  // them: the event, then the icon's id, and the anchor's position.
  struct Selection {
    const char* name;
    std::vector<UINT> events;
  } selections[] = {
      {"a click", {WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT}},
      {"the keyboard", {NIN_KEYSELECT}},
  };
  for (const Selection& c : selections) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(visible(kMainWindow));
    for (UINT event : c.events) {
      PostMessageW(add.hwnd, add.callback, MAKEWPARAM(100, 100), MAKELPARAM(event, add.id));
    }
    EXPECT_TRUE(wait_until([] { return visible(kMainWindow); }));
    (void)g->shell->hide(kMainWindow);
    ASSERT_TRUE(wait_until([] { return !visible(kMainWindow); }));
  }

  // The menu comes with the context-menu event (the right button's release, Shift+F10,
  // the menu key); Escape closes it unchosen, "Open Linkward" shows
  // the main window, "Quit" ends the loop with 0.
  struct Case {
    std::vector<UINT> keys;
    std::function<bool()> done;
  } cases[] = {
      {{VK_ESCAPE},
       [] { return !visible(kMainWindow) && g->exit_code.wait_for(0s) != std::future_status::ready; }},
      {{VK_DOWN, VK_RETURN}, [] { return visible(kMainWindow); }},
      {{VK_UP, VK_RETURN}, [] { return g->exit_code.wait_for(0s) == std::future_status::ready; }},
  };
  // The menu opens above the icon's anchor, which is not where the cursor is.
  const POINT anchor{310, 420};
  SetCursorPos(700, 150);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.size());
    for (UINT event : {UINT{WM_RBUTTONDOWN}, UINT{WM_RBUTTONUP}, UINT{WM_CONTEXTMENU}}) {
      PostMessageW(add.hwnd, add.callback, MAKEWPARAM(anchor.x, anchor.y), MAKELPARAM(event, add.id));
    }
    HWND menu = open_menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu_items(menu), (std::vector<std::wstring>{L"Open Linkward", L"Quit"}));
    RECT at{};
    GetWindowRect(menu, &at);
    EXPECT_EQ(GetSystemMetrics(SM_MENUDROPALIGNMENT) ? at.right : at.left, anchor.x);
    EXPECT_EQ(at.bottom, anchor.y);
    for (UINT key : c.keys) press(menu, key);
    EXPECT_TRUE(wait_until([&] { return !IsWindowVisible(menu); }));
    EXPECT_TRUE(wait_until(c.done));
  }
  ASSERT_EQ(g->exit_code.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(g->exit_code.get(), 0);
  g->loop.join();
  // An icon the system took leaves with the loop (Wine without a notification area takes
  // none).
  if (notify_calls().back().message == NIM_ADD && notify_calls().back().done) {
    ADD_FAILURE() << "the icon stayed";
  }
}

// What Wine does not have, played for a shell of its own: cloaking, which is the
// compositor's, the virtual-desktop manager, which Explorer serves, and the show state a
// launcher asks for in STARTUPINFO, which Windows puts in place of the first show.
struct PlayedDesktop {
  std::mutex mu;
  std::set<HWND> cloaked;
  std::set<HWND> elsewhere;  // on another virtual desktop than the user's
  int managers = 0;          // desktop managers made
  int failing_calls = 0;     // the manager's next calls that fail, as when its Explorer has gone
  int moves = 0;             // of a window to another desktop
  int launcher_show = -1;    // the launcher's show state, until the first show takes it
  struct Shown {
    HWND hwnd;
    int command;
    bool cloaked;
  };
  std::vector<Shown> shows;
};
PlayedDesktop g_desktop;

decltype(&DwmSetWindowAttribute) g_real_set_attribute = nullptr;
decltype(&DwmGetWindowAttribute) g_real_get_attribute = nullptr;
decltype(&CoCreateInstance) g_real_create = nullptr;
decltype(&ShowWindow) g_real_show = nullptr;

class PlayedDesktopManager final : public IVirtualDesktopManager {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IVirtualDesktopManager)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE IsWindowOnCurrentVirtualDesktop(HWND hwnd, BOOL* here) override {
    std::lock_guard lock(g_desktop.mu);
    if (g_desktop.failing_calls > 0 && g_desktop.failing_calls-- > 0) return RPC_E_DISCONNECTED;
    *here = !g_desktop.elsewhere.count(hwnd);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetWindowDesktopId(HWND, GUID* desktop) override {
    *desktop = GUID{0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveWindowToDesktop(HWND hwnd, REFGUID) override {
    std::lock_guard lock(g_desktop.mu);
    ++g_desktop.moves;
    g_desktop.elsewhere.erase(hwnd);
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

HRESULT WINAPI played_set_attribute(HWND hwnd, DWORD attribute, LPCVOID value, DWORD size) {
  if (attribute != DWMWA_CLOAK) return g_real_set_attribute(hwnd, attribute, value, size);
  std::lock_guard lock(g_desktop.mu);
  if (*static_cast<const BOOL*>(value)) {
    g_desktop.cloaked.insert(hwnd);
  } else {
    g_desktop.cloaked.erase(hwnd);
  }
  return S_OK;
}

HRESULT WINAPI played_get_attribute(HWND hwnd, DWORD attribute, PVOID value, DWORD size) {
  if (attribute != DWMWA_CLOAKED) return g_real_get_attribute(hwnd, attribute, value, size);
  std::lock_guard lock(g_desktop.mu);
  *static_cast<DWORD*>(value) = g_desktop.cloaked.count(hwnd) ? DWM_CLOAKED_APP : 0;
  return S_OK;
}

HRESULT WINAPI played_create(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* out) {
  if (!IsEqualCLSID(clsid, CLSID_VirtualDesktopManager))
    return g_real_create(clsid, outer, context, iid, out);
  {
    std::lock_guard lock(g_desktop.mu);
    ++g_desktop.managers;
  }
  auto* manager = new PlayedDesktopManager;
  HRESULT hr = manager->QueryInterface(iid, out);
  manager->Release();
  return hr;
}

// Windows gives a captioned window's first plain show the launcher's state instead.
BOOL WINAPI played_show(HWND hwnd, int command) {
  bool plain = command == SW_SHOW || command == SW_SHOWNORMAL || command == SW_SHOWDEFAULT;
  {
    std::lock_guard lock(g_desktop.mu);
    if (plain && (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION) == WS_CAPTION &&
        g_desktop.launcher_show >= 0) {
      command = std::exchange(g_desktop.launcher_show, -1);
    }
    g_desktop.shows.push_back({hwnd, command, g_desktop.cloaked.count(hwnd) > 0});
  }
  return g_real_show(hwnd, command);
}

template <class F>
void play(HMODULE shell, const char* dll, const char* name, F& real, F played) {
  real = reinterpret_cast<F>(testing::redirect_import(shell, dll, name, reinterpret_cast<void*>(played)));
}

void play_the_desktop(HMODULE shell) {
  play(shell, "dwmapi.dll", "DwmSetWindowAttribute", g_real_set_attribute, &played_set_attribute);
  play(shell, "dwmapi.dll", "DwmGetWindowAttribute", g_real_get_attribute, &played_get_attribute);
  play(shell, "ole32.dll", "CoCreateInstance", g_real_create, &played_create);
  play(shell, "user32.dll", "ShowWindow", g_real_show, &played_show);
}

// A shell of a case's own, in this process, on the played desktop, with the test standing
// in for its pages; what went wrong goes into failures, for the test's process to report.
struct OwnShell {
  Shell& shell;
  DoubleControl control;
  std::vector<PageStandIn> pages;  // main's, the picker's
  json failures = json::array();
  std::atomic<bool> loop_ended{false};

  void check(bool ok, const std::string& what) {
    if (!ok) failures.push_back(what);
  }
  HWND hwnd(int page) const { return pages[page].hwnd(); }
  bool visible(const char* label) {
    auto v = shell.is_visible(label);
    return v.ok() && *v;
  }
};

// The calls of ShowWindow for hwnd since the first `from`.
std::vector<PlayedDesktop::Shown> shows_since(HWND hwnd, std::size_t from) {
  std::lock_guard lock(g_desktop.mu);
  std::vector<PlayedDesktop::Shown> out;
  for (std::size_t i = from; i < g_desktop.shows.size(); ++i) {
    if (g_desktop.shows[i].hwnd == hwnd) out.push_back(g_desktop.shows[i]);
  }
  return out;
}

// Shows the picker, which is on another desktop, and tells whether it came to the user's
// by hiding and showing again while cloaked, never moved to the foreground window's.
bool picker_comes_to_this_desktop(OwnShell& l) {
  HWND picker = l.hwnd(1);
  std::size_t from = 0;
  {
    std::lock_guard lock(g_desktop.mu);
    g_desktop.elsewhere.insert(picker);
    from = g_desktop.shows.size();
  }
  (void)l.shell.show(kPickerWindow);
  bool shown = wait_until([&] { return l.visible(kPickerWindow); });
  std::vector<PlayedDesktop::Shown> calls = shows_since(picker, from);
  bool hidden_and_shown_cloaked =
      calls.size() >= 2 && calls[0].command == SW_HIDE && calls[0].cloaked && calls[1].cloaked;
  (void)l.shell.hide(kPickerWindow);
  std::lock_guard lock(g_desktop.mu);
  return shown && hidden_and_shown_cloaked && g_desktop.moves == 0;
}

struct OwnShellCase {
  const char* name;
  json requests;  // to the double before the shell starts
  std::function<void(OwnShell&)> drive;
};

const OwnShellCase kOwnShellCases[] = {
    {"the picker comes to the desktop the user is on, with a new manager when its Explorer went",
     json::array(),
     [](OwnShell& l) {
       l.check(picker_comes_to_this_desktop(l), "on another desktop");
       {
         std::lock_guard lock(g_desktop.mu);
         g_desktop.failing_calls = 1;
       }
       l.check(picker_comes_to_this_desktop(l), "after the manager's call failed");
       HWND host = FindWindowExW(nullptr, nullptr, L"LinkwardHost", nullptr);
       SendMessageW(host, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
       std::lock_guard lock(g_desktop.mu);
       l.check(g_desktop.managers == 3,
               "one manager at the start, one after the failed call, one for the new taskbar: " +
                   std::to_string(g_desktop.managers));
     }},
    {"a hidden picker gives up the keyboard and stays shown, cloaked", json::array(),
     [](OwnShell& l) {
       HWND picker = l.hwnd(1);
       (void)l.shell.show(kPickerWindow);
       (void)l.shell.focus(kPickerWindow);
       l.check(wait_until([&] { return l.visible(kPickerWindow) && GetForegroundWindow() == picker; }),
               "the picker shows in front");
       (void)l.shell.hide(kPickerWindow);
       l.check(wait_until([&] { return !l.visible(kPickerWindow); }), "the picker hides");
       l.check(GetForegroundWindow() != picker, "the picker gave up the keyboard");
       std::lock_guard lock(g_desktop.mu);
       l.check(IsWindowVisible(picker) && g_desktop.cloaked.count(picker), "the picker stays shown, cloaked");
     }},
    {"main's first show, which its launcher asked to be maximized, comes up restored", json::array(),
     [](OwnShell& l) {
       HWND main = l.hwnd(0);
       {
         std::lock_guard lock(g_desktop.mu);
         g_desktop.launcher_show = SW_SHOWMAXIMIZED;
       }
       show_main_window(l.shell);
       l.check(wait_until([&] { return l.visible(kMainWindow) && !IsIconic(main) && !IsZoomed(main); }),
               "main comes up restored");
       std::lock_guard lock(g_desktop.mu);
       l.check(g_desktop.launcher_show == -1, "the first show took the launcher's state");
     }},
    {"a runtime that cannot trim the context menu shows none",
     {{{"do", "set_runtime"}, {"webview11", false}}},
     [](OwnShell& l) {
       for (const PageStandIn& page : l.pages) {
         json view = page.state();
         l.check(view["settings"]["AreDefaultContextMenusEnabled"] == false, "the menus are off");
         l.check(view["handlers"]["ContextMenuRequested"] == 0, "nothing waits for a menu");
       }
     }},
};

int run_own_shell_case(std::size_t index, const std::string& out) {
  const OwnShellCase& c = kOwnShellCases[index];
  DoubleControl control = DoubleControl::in_this_process(kDoubleLoader);
  for (const json& request : c.requests) control.call(request);
  auto loaded = load_shell(kDoubleShell);
  if (!loaded) return 2;
  play_the_desktop(GetModuleHandleW(platform::to_wide(kDoubleShell).c_str()));
  OwnShell l{**loaded, control, {}};
  testing::TempDir data;
  ShellApp app = to_shell_app(make_app_context());
  app.data_folder = data.str();
  app.on_pages_unavailable = [&](Shell&, const PagesUnavailable& why) { l.check(false, why.detail); };
  testing::run_shell_case(
      l.shell, std::move(app),
      [&] {
        l.pages = testing::pages_by_title(l.control, {"Linkward", "Open link with\u2026"});
        if (l.pages[0].view() >= 0 && l.pages[1].view() >= 0) {
          c.drive(l);
        } else {
          l.check(false, "the pages were never loaded");
        }
      },
      l.failures, out, l.loop_ended);
}

// Each case in a process of its own, where Wine cannot show it: the picker on the user's
// virtual desktop, the keyboard given up by a hidden picker, main's first show whatever
// its launcher asked, and the context menu of a runtime that cannot trim it.
TEST(OwnShell, BehavesAsOnTheWindowsDesktop) {
  for (std::size_t i = 0; i < std::size(kOwnShellCases); ++i) {
    SCOPED_TRACE(kOwnShellCases[i].name);
    EXPECT_EQ(testing::failures_of_case("--own-shell", i), json::array());
  }
}

}  // namespace
}  // namespace lw

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--own-shell") {
    return lw::run_own_shell_case(std::stoul(argv[2]), argv[3]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new lw::ShellEnvironment);
  return RUN_ALL_TESTS();
}
