// The WebView2 shell's engine on the test double: its start and the retries of a creation
// that fails, the restart after the browser process has gone, the renewal to a newer
// runtime, and each window's view made again. Each case runs the shell in a process of its
// own, under Wine on an X display.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <WebView2.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/window_labels.h"
#include "platform/platform.h"
#include "program/app_context.h"
#include "program/shell_loader.h"
#include "support/import_redirect.h"
#include "support/run_program.h"
#include "support/shell_case.h"
#include "support/shell_probe.h"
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

// Every wait between two tries of a creation, in the cases' processes: the shell's own
// schedule waits thirteen seconds in all.
constexpr int kRetryMs = 10;

long hr_of(DWORD win32_error) { return static_cast<long>(HRESULT_FROM_WIN32(win32_error)); }

json outcome(const char* o, long hresult) {
  return {{"do", "set_outcome"}, {"outcome", o}, {"hresult", hresult}};
}

struct StartUpCase {
  const char* name;
  bool loader;                 // false: the shell's folder has no loader
  json requests;               // to the double before the shell starts
  int reports;                 // on_pages_unavailable calls
  bool engine_missing;         // as reported
  int environments;            // creations of an environment asked for
  int min_controllers;         // creations of a view asked for, at least
  bool shipped_waits = false;  // the shell's own waits between the tries, not the cases' short ones
  const char* detail = "";     // words the report's detail holds
};

// The first try and every retry: nine more.
constexpr int kAllTries = 10;

// clang-format off
const StartUpCase kStartUpCases[] = {
    {"no loader in the shell's folder", false, json::array(), 1, true, 0, 0},
    {"creation answers file not found at once", true, {outcome("fail_at_once", hr_of(ERROR_FILE_NOT_FOUND))}, 1, true, 1, 0},
    {"completion brings file not found", true, {outcome("fail_in_completion", hr_of(ERROR_FILE_NOT_FOUND))}, 1, true, 1, 0},
    {"completion brings product uninstalled", true, {outcome("fail_in_completion", hr_of(ERROR_PRODUCT_UNINSTALLED))}, 1, true, 1, 0},
    {"the folder is in use for a while", true,
     {{{"do", "script"}, {"environment", json::array({json{{"outcome", "fail_at_once"}, {"hresult", hr_of(ERROR_INVALID_STATE)}},
                                                      json{{"outcome", "fail_in_completion"}, {"hresult", hr_of(ERROR_BUSY)}},
                                                      json{{"outcome", "fail_in_completion"}, {"hresult", static_cast<long>(E_FAIL)}}})}}},
     0, false, 4, 2},
    // A view that cannot be made is made again from a new environment.
    {"one view fails for a while", true,
     {{{"do", "script"}, {"controller", json::array({static_cast<long>(E_FAIL), static_cast<long>(E_ABORT)})}}}, 0, false, 2, 4},
    {"a page cannot be prepared once", true,
     {{{"do", "script"}, {"page_script", json::array({static_cast<long>(E_FAIL)})}}}, 0, false, 2, 4},
    {"a view's creation answers that the runtime was uninstalled, once", true,
     {{{"do", "script"}, {"controller", json::array({hr_of(ERROR_PRODUCT_UNINSTALLED)})}}}, 0, false, 2, 4},
    {"a view's creation answers that the runtime was uninstalled, and it has gone", true,
     {{{"do", "script"}, {"controller", json::array({hr_of(ERROR_PRODUCT_UNINSTALLED)})},
       {"environment", json::array({json{{"outcome", "success"}}, json{{"outcome", "fail_in_completion"}, {"hresult", hr_of(ERROR_PRODUCT_UNINSTALLED)}}})}}},
     1, true, 2, 1, false, "not installed"},
    {"a view's creation answers that the engine runs with other settings", true, {outcome("controller_fails", hr_of(ERROR_INVALID_STATE))}, 1, false, 1, 2, false, "with other settings"},
    {"the folder stays in use", true, {outcome("fail_in_completion", hr_of(ERROR_INVALID_STATE))}, 1, false, kAllTries, 0},
    // Told at once, in their own words: no wait cures them.
    {"completion brings access denied", true, {outcome("fail_in_completion", static_cast<long>(E_ACCESSDENIED))}, 1, false, 1, 0, false, "cannot be made or written"},
    {"a file stands where the data folder goes", true, {outcome("fail_in_completion", hr_of(ERROR_FILE_EXISTS))}, 1, false, 1, 0, false, "a file stands where"},
    {"too many earlier runtimes are kept", true, {outcome("fail_in_completion", hr_of(ERROR_DISK_FULL))}, 1, false, 1, 0, false, "earlier versions"},
    {"the runtime's folder is not supported", true, {outcome("fail_at_once", hr_of(ERROR_NOT_SUPPORTED))}, 1, false, 1, 0, false, "not supported"},
    {"COM is set up in another mode", true, {outcome("fail_at_once", static_cast<long>(RPC_E_CHANGED_MODE))}, 1, false, 1, 0, false, "another mode"},
    {"the views cannot be made", true, {outcome("controller_fails", static_cast<long>(E_FAIL))}, 1, false, kAllTries, 2 * kAllTries},
    // Only the environment's creation tells that the runtime is missing.
    {"the views keep answering file not found", true, {outcome("controller_fails", hr_of(ERROR_FILE_NOT_FOUND))}, 1, false, kAllTries, 2 * kAllTries, false, "could not be made"},
    // Views made whose pages are never prepared are no end to the tries.
    {"the pages can never be prepared", true,
     {{{"do", "script"}, {"page_script", json(std::vector<long>(4 * kAllTries, static_cast<long>(E_FAIL)))}}},
     1, false, kAllTries, 2 * kAllTries, false, "could not be made"},
    {"the engine starts", true, json::array(), 0, false, 1, 2},
    {"the tries go on for thirteen seconds", true, {outcome("fail_in_completion", hr_of(ERROR_INVALID_STATE))}, 1, false, kAllTries, 0, true},
    // A setting or an interface the runtime lacks is left out, and nothing fails.
    {"a runtime without the later interfaces starts",
     true,
     {{{"do", "set_runtime"}, {"settings", 1}, {"controller2", false}}},
     0,
     false,
     1,
     2},
};
// clang-format on

// The views not closed, of the double's answer to "views", each sent to its page.
int loaded_views(const json& all) {
  int open = 0;
  for (const json& v : all.value("views", json::array())) {
    if (!v["closed"].get<bool>() && !v["navigated"].empty()) ++open;
  }
  return open;
}

// Runs the shell in this process as a start-up case asks, and writes what the program
// heard to out: {"unavailable": [{"engine_missing", "detail"}...], "windows": [bool, bool],
// "environments": n, "controllers": n, "loaded_views": n, "told_after_ms": from the start to
// the first report}.
int run_start_up_case(std::size_t index, const std::string& shell_path, const std::string& out) {
  const StartUpCase& c = kStartUpCases[index];
  // Without a loader for the shell, the double is not loaded here either.
  DoubleControl control;
  if (c.loader) {
    control = DoubleControl::in_this_process(kDoubleLoader);
    control.call({{"do", "set_exits"}, {"by_themselves", true}});
    for (const json& request : c.requests) control.call(request);
  }
  auto loaded = load_shell(shell_path);
  if (!loaded) return 2;
  Shell& shell = **loaded;
  auto probe = testing::probe_shell(shell_path, shell);
  if (!probe) return 2;
  if (!c.shipped_waits) {
    (*probe)->set_engine_retry_ms(kRetryMs);
    (*probe)->set_engine_exit_wait_ms(kRetryMs);
  }
  json heard = {{"unavailable", json::array()}};
  auto start = std::chrono::steady_clock::now();
  testing::TempDir data;
  ShellApp app = to_shell_app(make_app_context());
  app.data_folder = data.str();
  app.on_command = [](Shell&, CommandCall&) { return false; };
  app.on_pages_unavailable = [&](Shell& s, const PagesUnavailable& why) {
    heard["unavailable"].push_back({{"engine_missing", why.engine_missing}, {"detail", why.detail}});
    heard["told_after_ms"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    // Told at most once: a second report would come with the next posted work.
    s.post([&s] { s.exit(0); });
  };
  app.on_setup = [&](Shell& s) -> Status {
    heard["windows"] = {s.has_window(kMainWindow), s.has_window(kPickerWindow)};
    return {};
  };
  // Without a failure the views come, and with them the pages: then it is over, as it is
  // when they do not come in time.
  std::atomic<int> views_loaded{0};
  std::thread watch([&] {
    wait_until([&] { return (views_loaded = loaded_views(control.call({{"do", "views"}}))) == 2; }, 30s);
    shell.exit(0);
  });
  int code = shell.run(std::move(app));
  if (watch.joinable()) watch.detach();
  json all = control.call({{"do", "views"}});
  heard["environments"] = all.value("environments", json::array()).size();
  heard["controllers"] = all.value("controllers", json::array()).size();
  heard["loaded_views"] = views_loaded.load();
  std::ofstream(out) << heard.dump();
  std::fflush(nullptr);
  std::_Exit(code);
}

json run_start_up(std::size_t index) {
  testing::TempDir dir;
  std::string shell = kDoubleShell;
  if (!kStartUpCases[index].loader) {
    shell = dir.file("lw_shell.dll");
    std::filesystem::copy_file(kDoubleShell, shell);
  }
  std::string out = dir.file("heard.json");
  testing::run_program(platform::self_exe_path(), {"--start-up", std::to_string(index), shell, out});
  std::ifstream in(out);
  return json::parse(in, nullptr, false);
}

// A creation that fails is tried again for a while, unless the runtime is not installed;
// the program hears once, when the tries are spent.
TEST(StartUp, TheProgramHearsOnceWhenThePagesCannotBeShown) {
  for (std::size_t i = 0; i < std::size(kStartUpCases); ++i) {
    const StartUpCase& c = kStartUpCases[i];
    SCOPED_TRACE(c.name);
    json heard = run_start_up(i);
    ASSERT_TRUE(heard.is_object()) << "the case wrote nothing";
    EXPECT_EQ(heard["windows"], json::array({true, true}));
    ASSERT_EQ(heard["unavailable"].size(), static_cast<std::size_t>(c.reports));
    if (c.reports) {
      EXPECT_EQ(heard["unavailable"][0]["engine_missing"], c.engine_missing);
      EXPECT_NE(heard["unavailable"][0]["detail"], "");
      EXPECT_NE(heard["unavailable"][0]["detail"].get<std::string>().find(c.detail), std::string::npos)
          << heard["unavailable"][0]["detail"];
    } else {
      EXPECT_EQ(heard["loaded_views"], 2);
    }
    EXPECT_EQ(heard["environments"], c.environments);
    EXPECT_GE(heard["controllers"].get<int>(), c.min_controllers);
    // The waits add up to 13.1 s; timers may fire a tick early.
    if (c.shipped_waits) {
      EXPECT_GE(heard.value("told_after_ms", 0), 12500);
    }
  }
}

// The shell's registration to be started again, as the system got it.
std::mutex g_restart_mu;
std::pair<std::wstring, DWORD> g_restart;

HRESULT WINAPI recording_register_restart(PCWSTR arguments, DWORD flags) {
  std::lock_guard lock(g_restart_mu);
  g_restart = {arguments ? arguments : L"", flags};
  return S_OK;
}

void record_restart_registration() {
  testing::redirect_import(GetModuleHandleW(platform::to_wide(kDoubleShell).c_str()), "kernel32.dll",
                           "RegisterApplicationRestart",
                           reinterpret_cast<void*>(&recording_register_restart));
}

std::pair<std::wstring, DWORD> restart_registered() {
  std::lock_guard lock(g_restart_mu);
  return g_restart;
}

// The tray icon's calls, as the system got them; the notification area takes every one.
std::vector<DWORD> g_notify_calls;

BOOL WINAPI recording_notify_icon(DWORD message, PNOTIFYICONDATAW) {
  std::lock_guard lock(g_restart_mu);
  g_notify_calls.push_back(message);
  return TRUE;
}

void record_tray_icon() {
  testing::redirect_import(GetModuleHandleW(platform::to_wide(kDoubleShell).c_str()), "shell32.dll",
                           "Shell_NotifyIconW", reinterpret_cast<void*>(&recording_notify_icon));
}

bool tray_icon_removed() {
  std::lock_guard lock(g_restart_mu);
  return std::find(g_notify_calls.begin(), g_notify_calls.end(), DWORD{NIM_DELETE}) != g_notify_calls.end();
}

const std::vector<std::string> kBothPages = {"Linkward", "Open link with\u2026"};

// The running shell of a lifecycle case, driven from a thread of its own; what went
// wrong goes into failures, for the test's process to report.
struct Lifecycle {
  Shell& shell;
  DoubleControl control;
  std::atomic<int> unavailable{0};
  std::atomic<int> available{0};  // the pages are back, after they were unavailable
  std::mutex told_mu{};
  std::vector<std::string> told_windows{};  // each report's window, "" for the pages
  std::atomic<bool> loop_ended{false};
  json failures = json::array();

  void check(bool ok, const std::string& what) {
    if (!ok) failures.push_back(what);
  }
  json call(const json& request) { return control.call(request); }
  json views() { return control.views(); }
  json environments() { return control.call({{"do", "views"}})["environments"]; }
  // Every piece of work the shell had queued before now has run.
  void settle() { (void)shell.is_visible(kMainWindow); }
  // Waits for n views, each with its page sent.
  bool views_loaded(std::size_t n) {
    return wait_until([&] {
      json all = views();
      if (all.size() < n) return false;
      for (const json& v : all) {
        if (!v["closed"].get<bool>() && v["navigated"].empty()) return false;
      }
      return true;
    });
  }
  // Waits for each window to have one open view, with its page sent.
  bool both_pages_open() {
    return wait_until([&] { return open_views() == kBothPages; }) && views_loaded(0);
  }
  // The open views, each as its window's title.
  std::vector<std::string> open_views() {
    std::vector<std::string> out;
    for (const json& v : views()) {
      if (!v["closed"].get<bool>())
        out.push_back(testing::window_title(reinterpret_cast<HWND>(v["hwnd"].get<std::uintptr_t>())));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Makes view index's page hang until the shell gives it a new view.
void hang(Lifecycle& l, int index) {
  json report = {{"do", "process_failed"},
                 {"view", index},
                 {"kind", static_cast<int>(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)}};
  l.call(report);
  l.call(report);
  l.settle();
}

const std::string kMainTitle = "Linkward";
const std::string kPickerTitle = "Open link with\u2026";

std::string title_of(const json& view_or_creation) {
  return testing::window_title(reinterpret_cast<HWND>(view_or_creation["hwnd"].get<std::uintptr_t>()));
}

// The open view of the window of title, or -1.
int open_view_of(Lifecycle& l, const std::string& title) {
  json all = l.views();
  for (int i = static_cast<int>(all.size()) - 1; i >= 0; --i) {
    if (!all[i]["closed"].get<bool>() && title_of(all[i]) == title) return i;
  }
  return -1;
}

// The creations of views in the window of title that have failed so far.
std::size_t failed_creations(Lifecycle& l, const std::string& title) {
  std::size_t failed = 0;
  json all = l.call({{"do", "views"}});
  for (const json& c : all["controllers"]) {
    if (c["result"] != 0 && title_of(c) == title) ++failed;
  }
  return failed;
}

// The next `failures` creations of views in the window of title fail.
void fail_creations(Lifecycle& l, const std::string& title, int failures) {
  json script = json::array();
  for (int i = 0; i < failures; ++i) script.push_back(static_cast<long>(E_FAIL));
  l.call({{"do", "script"}, {"controller", script}, {"window", title}});
}

// Makes view index's page hang, and the creations of its window's views then fail
// `failures` times; returns once the last of them has been answered. Each failure makes
// the engine anew, whose old processes tell of their end by themselves meanwhile unless
// the case is to tell it.
bool hang_then_fail_creations(Lifecycle& l, int index, int failures, bool exits_by_themselves = true) {
  std::string title = title_of(l.views()[index]);
  std::size_t before = failed_creations(l, title);
  fail_creations(l, title, failures);
  l.call({{"do", "set_exits"}, {"by_themselves", exits_by_themselves}});
  hang(l, index);
  bool answered =
      wait_until([&] { return failed_creations(l, title) >= before + static_cast<std::size_t>(failures); });
  l.settle();
  l.call({{"do", "set_exits"}, {"by_themselves", false}});
  return answered;
}

// The old environment's processes are gone: one new environment, made at the first try,
// gives every window its view, and the program never hears of it.
void exit_makes_new_engine(Lifecycle& l) {
  l.call({{"do", "browser_exited"}});
  l.check(l.both_pages_open(), "the new environment makes every window's view");
  json environments = l.environments();
  l.check(environments.size() == 2 && environments[1]["result"] == 0,
          "one new environment, made at the first try: " + environments.dump());
  l.check(l.unavailable == 0, "the program never hears of it");
}

// The environments made, of those asked for.
std::size_t made_environments(Lifecycle& l) {
  std::size_t made = 0;
  for (const json& e : l.environments()) made += e["result"] == 0 ? 1 : 0;
  return made;
}

struct LifecycleCase {
  const char* name;
  std::function<void(Lifecycle&)> drive;
  int retry_ms = kRetryMs;
  int exit_wait_ms = 0;  // the longest wait for an engine's processes to end; 0: the shell's own
};

// Longer than any case: only the engine's word that its processes are gone ends the wait.
constexpr int kNoExitWait = 600000;

// Sends a message of the session's end to a window, as Windows does.
LRESULT session(Lifecycle& l, UINT message, WPARAM wp) {
  auto main = reinterpret_cast<HWND>(l.views()[0]["hwnd"].get<std::uintptr_t>());
  return SendMessageW(main, message, wp, ENDSESSION_CLOSEAPP);
}

const LifecycleCase kLifecycleCases[] = {
    {"a crashed browser is made anew once its processes are gone",
     [](Lifecycle& l) {
       l.check(l.call({{"do", "browser_crash"}}) == json({{"views", 2}}), "both views hear of the crash");
       l.settle();
       l.check(l.environments().size() == 1, "no new environment while the old one's processes run");
       l.check(l.open_views().empty(), "the crashed views are closed");
       l.check(l.call({{"do", "browser_exited"}, {"kind", 1}}) == json({{"handlers", 1}}),
               "the shell listens for the processes' exit");
       l.check(l.views_loaded(4), "new views load the pages");
       json environments = l.environments();
       l.check(environments.size() == 2 && environments[1]["result"] == 0,
               "one new environment, made at the first try: " + environments.dump());
       l.check(l.open_views() == kBothPages, "each window has one open view");
     },
     kRetryMs, kNoExitWait},
    {"a crashed browser whose exit is never told is made anew after a while",
     [](Lifecycle& l) {
       l.call({{"do", "browser_crash"}});
       l.check(wait_until([&] { return l.environments().size() > 1; }), "a new environment is asked for");
       l.call({{"do", "browser_exited"}, {"environment", 0}});
       l.check(l.views_loaded(4) && l.open_views() == kBothPages, "new views load the pages");
       l.check(l.unavailable == 0, "the program never hears of it");
     },
     // Time enough to tell of the exit while the new one is tried.
     500},
    {"a page that stays hung gets a new view after the second report",
     [](Lifecycle& l) {
       json hang = {{"do", "process_failed"},
                    {"view", 0},
                    {"kind", static_cast<int>(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)}};
       l.call(hang);
       l.settle();
       l.check(l.views().size() == 2 && !l.views()[0]["closed"].get<bool>(), "one report is waited out");
       l.call(hang);
       l.check(l.views_loaded(3), "a new view loads the page");
       json all = l.views();
       l.check(all[0]["closed"] == true, "the hung view is closed");
       l.check(all.size() == 3 && all[2]["hwnd"] == all[0]["hwnd"], "the new view is in the same window");
       l.check(l.environments().size() == 1, "the engine stays");
       // A page that answers in between starts the count again.
       PageStandIn page(&l.control, 2);
       (void)page.load();
       l.call({{"do", "process_failed"}, {"view", 2}, {"kind", hang["kind"]}});
       (void)page.send({{"kind", "ready"}});
       l.call({{"do", "process_failed"}, {"view", 2}, {"kind", hang["kind"]}});
       l.settle();
       l.check(l.views().size() == 3 && !l.views()[2]["closed"].get<bool>(), "an answering page is kept");
     }},
    {"a newer runtime is taken at once while no window shows",
     [](Lifecycle& l) {
       l.check(l.call({{"do", "new_version"}}) == json({{"handlers", 1}}),
               "the shell listens for new versions");
       l.check(wait_until([&] { return l.open_views().empty(); }), "the views are closed");
       l.settle();
       l.check(l.environments().size() == 1, "no new environment while the old one's processes run");
       l.call({{"do", "browser_exited"}});
       l.check(l.views_loaded(4) && l.open_views() == kBothPages, "new views load the pages");
       l.check(l.environments().size() == 2, "one new environment");
     }},
    {"a newer runtime waits until the window shown is hidden",
     [](Lifecycle& l) {
       show_main_window(l.shell);
       l.check(wait_until([&] {
                 auto v = l.shell.is_visible(kMainWindow);
                 return v.ok() && *v;
               }),
               "main shows");
       l.call({{"do", "new_version"}});
       l.settle();
       l.settle();
       l.check(l.open_views() == kBothPages, "the views stay while main shows");
       (void)l.shell.hide(kMainWindow);
       l.check(wait_until([&] { return l.open_views().empty(); }), "hidden, the views are closed");
       l.call({{"do", "browser_exited"}});
       l.check(l.views_loaded(4) && l.open_views() == kBothPages, "new views load the pages");
     }},
    {"a browser that ends with the session is made anew only when the end is cancelled",
     [](Lifecycle& l) {
       auto main = reinterpret_cast<HWND>(l.views()[0]["hwnd"].get<std::uintptr_t>());
       l.check(SendMessageW(main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF) == TRUE, "the session may end");
       l.call({{"do", "browser_crash"}});
       l.call({{"do", "browser_exited"}});
       l.settle();
       l.settle();
       l.check(l.environments().size() == 1, "no new environment while the session ends");
       SendMessageW(main, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
       l.check(l.views_loaded(4) && l.open_views() == kBothPages, "cancelled, new views load the pages");
       l.check(l.environments().size() == 2, "one new environment");
     }},
    {"a newer runtime waits while the session ends",
     [](Lifecycle& l) {
       auto main = reinterpret_cast<HWND>(l.views()[0]["hwnd"].get<std::uintptr_t>());
       SendMessageW(main, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP);
       l.call({{"do", "new_version"}});
       l.settle();
       l.settle();
       l.check(l.open_views() == kBothPages, "the views stay while the session ends");
       SendMessageW(main, WM_ENDSESSION, FALSE, ENDSESSION_CLOSEAPP);
       l.check(wait_until([&] { return l.open_views().empty(); }), "cancelled, the views are closed");
       l.call({{"do", "browser_exited"}});
       l.check(l.views_loaded(4) && l.open_views() == kBothPages, "new views load the pages");
     }},
    {"the end of the session ends the shell, which the system is to start again after an update",
     [](Lifecycle& l) {
       l.check(restart_registered() ==
                   std::make_pair(std::wstring(L"--background"),
                                  DWORD{RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT}),
               "registered to be started again in the background, not after a crash, a hang or the "
               "system's restart");
       l.check(session(l, WM_QUERYENDSESSION, 0) == TRUE, "the session may end");
       l.check(!tray_icon_removed(), "the icon is there");
       // Told on the main thread, whose loop cannot end before the message is answered.
       std::promise<bool> removed;
       l.shell.post([&] {
         session(l, WM_ENDSESSION, TRUE);
         removed.set_value(tray_icon_removed());
       });
       l.check(removed.get_future().get(), "the icon is gone when the session's end is answered");
       l.check(wait_until([&] { return l.loop_ended.load(); }), "the shell ends with the session");
     }},
    {"an exit wait that ends while the session ends starts the engine only once the end is cancelled",
     [](Lifecycle& l) {
       l.call({{"do", "browser_crash"}});
       session(l, WM_QUERYENDSESSION, 0);
       // Several times the exit wait.
       std::this_thread::sleep_for(1500ms);
       l.settle();
       l.check(l.environments().size() == 1, "the exit wait starts no engine while the session ends");
       l.call({{"do", "browser_exited"}});
       l.settle();
       l.check(l.environments().size() == 1, "nor does the end of the processes");
       session(l, WM_ENDSESSION, FALSE);
       l.check(l.views_loaded(4) && l.open_views() == kBothPages, "cancelled, new views load the pages");
       l.check(l.environments().size() == 2, "one new environment");
     },
     kRetryMs, 300},
    {"a try that comes due while the session ends is made only once the end is cancelled",
     [](Lifecycle& l) {
       l.call({{"do", "script"}, {"environment", json::array({json{{"outcome", "fail_in_completion"}}})}});
       l.call({{"do", "browser_crash"}});
       l.call({{"do", "browser_exited"}});
       l.check(wait_until([&] { return l.environments().size() == 2; }), "the first try fails");
       session(l, WM_QUERYENDSESSION, 0);
       // Longer than the wait before the next try.
       std::this_thread::sleep_for(3000ms);
       l.settle();
       l.check(l.environments().size() == 2, "no try while the session ends");
       session(l, WM_ENDSESSION, FALSE);
       l.check(l.views_loaded(4) && l.open_views() == kBothPages, "cancelled, the next try makes the engine");
       l.check(l.environments().size() == 3, "one more try");
     },
     2000},
    {"a handler that throws fails its call and the next message is served",
     [](Lifecycle& l) {
       PageStandIn main(&l.control, 0);
       (void)main.load();
       for (const char* cmd : {"lw_throw", "lw_throw_int"}) {
         json thrown = main.send(
             {{"kind", "invoke"}, {"id", PageStandIn::next_id()}, {"cmd", cmd}, {"args", json::object()}});
         l.check(thrown.contains("failed"),
                 std::string(cmd) + ": the runtime sees a failure: " + thrown.dump());
       }
       json next = main.invoke("lw_answer");
       l.check(next.value("ok", false) && next["value"] == "answered",
               "the next call is answered: " + next.dump());
     }},
    {"main's view given up leaves the picker its view and the pages, and main's show tries again",
     [](Lifecycle& l) {
       l.check(hang_then_fail_creations(l, 0, kAllTries), "main's tries are made");
       l.check(l.unavailable == 0, "the program still has its pages");
       l.check(l.open_views() == std::vector<std::string>{"Open link with\u2026"},
               "the picker keeps its view");
       show_main_window(l.shell);
       l.check(l.both_pages_open(), "shown, main gets its view again");
       l.check(wait_until([&] {
                 auto v = l.shell.is_visible(kMainWindow);
                 return v.ok() && *v;
               }),
               "main shows with its page");
     }},
    {"the picker's view given up takes the pages away from the program",
     [](Lifecycle& l) {
       l.check(hang_then_fail_creations(l, 1, kAllTries), "the picker's tries are made");
       l.check(wait_until([&] { return l.unavailable == 1; }), "the program hears the pages are gone");
       l.check(l.open_views() == std::vector<std::string>{"Linkward"}, "main keeps its view");
     }},
    {"a given-up picker is tried again whichever window is asked for, and the pages are back with it",
     [](Lifecycle& l) {
       l.check(hang_then_fail_creations(l, 1, kAllTries), "the picker's tries are made");
       l.check(wait_until([&] { return l.unavailable == 1; }), "the program hears the pages are gone");
       show_main_window(l.shell);
       l.check(l.both_pages_open(), "main asked for, the picker gets its view again");
       l.check(wait_until([&] { return l.available == 1; }), "the program hears the pages are back");
     }},
    {"a new environment makes every window's view, and the pages are back only with the picker's",
     [](Lifecycle& l) {
       l.check(hang_then_fail_creations(l, 1, kAllTries), "the picker's tries are made");
       l.check(wait_until([&] { return l.unavailable == 1; }), "the program hears the pages are gone");
       // After a crash main's view is made and every try of the picker's fails again: the
       // crash gives the picker all its tries anew.
       std::size_t before = failed_creations(l, kPickerTitle);
       fail_creations(l, kPickerTitle, kAllTries);
       l.call({{"do", "set_exits"}, {"by_themselves", true}});
       l.call({{"do", "browser_crash"}});
       l.check(wait_until([&] { return failed_creations(l, kPickerTitle) >= before + kAllTries; }),
               "the picker's view is tried in the new environments");
       l.settle();
       l.call({{"do", "set_exits"}, {"by_themselves", false}});
       l.check(l.available == 0, "without the picker's view the pages are not back");
       l.call({{"do", "browser_crash"}});
       l.call({{"do", "browser_exited"}});
       l.check(l.both_pages_open(), "the next environment makes both views");
       l.check(wait_until([&] { return l.available == 1; }), "with the picker's view the pages are back");
     }},
    {"main asked for while its views cannot be made is told to the program, which keeps its pages",
     [](Lifecycle& l) {
       l.check(hang_then_fail_creations(l, 0, kAllTries), "main's tries are made");
       l.check(l.unavailable == 0, "main given up unasked is not told");
       std::size_t before = failed_creations(l, kMainTitle);
       fail_creations(l, kMainTitle, kAllTries);
       l.call({{"do", "set_exits"}, {"by_themselves", true}});
       show_main_window(l.shell);
       l.check(wait_until([&] { return failed_creations(l, kMainTitle) >= before + kAllTries; }),
               "asked for, main's tries are made again");
       l.check(wait_until([&] { return l.unavailable == 1; }), "the program hears that main cannot be shown");
       {
         std::lock_guard lock(l.told_mu);
         l.check(l.told_windows == std::vector<std::string>{kMainWindow}, "of main alone");
       }
       l.check(wait_until([&] { return l.open_views() == std::vector<std::string>{kPickerTitle}; }),
               "the picker keeps its view");
       auto shown = l.shell.is_visible(kMainWindow);
       l.check(shown.ok() && !*shown, "main is not shown empty");
     }},
    {"a browser that keeps crashing is left after its fourth crash within a minute, until a window is asked "
     "for",
     [](Lifecycle& l) {
       l.call({{"do", "set_exits"}, {"by_themselves", true}});
       for (std::size_t crash = 1; crash <= 3; ++crash) {
         l.check(wait_until([&] { return made_environments(l) == crash; }) && l.both_pages_open(),
                 "both pages open before crash " + std::to_string(crash));
         l.call({{"do", "browser_crash"}});
       }
       l.check(wait_until([&] { return made_environments(l) == 4; }) && l.both_pages_open(),
               "both pages open before the fourth crash");
       l.call({{"do", "set_exits"}, {"by_themselves", false}});
       std::size_t asked = l.environments().size();
       l.call({{"do", "browser_crash"}});
       l.check(wait_until([&] { return l.unavailable == 1; }), "the program hears that the pages are gone");
       l.call({{"do", "browser_exited"}});
       l.settle();
       l.settle();
       l.check(l.environments().size() == asked, "no new environment once its processes are gone");
       l.check(l.open_views().empty(), "no view is left");
       show_main_window(l.shell);
       l.check(wait_until([&] { return made_environments(l) == 5; }) && l.both_pages_open(),
               "asked for main, the engine is made anew with both views");
       l.check(wait_until([&] { return l.available == 1; }), "the program hears the pages are back");
     }},
    {"a picker page that keeps hanging takes the pages away, and a window asked for brings it back",
     [](Lifecycle& l) {
       for (int hangs = 0; hangs < 4; ++hangs) {
         int picker = open_view_of(l, kPickerTitle);
         hang(l, picker);
         if (hangs < 3) {
           l.check(wait_until([&] { return open_view_of(l, kPickerTitle) > picker; }) && l.views_loaded(0),
                   "the picker gets a new view");
         }
       }
       l.check(wait_until([&] { return l.unavailable == 1; }), "the program hears that the pages are gone");
       l.check(wait_until([&] { return l.open_views() == std::vector<std::string>{kMainTitle}; }),
               "the picker's page is given up, main keeps its view");
       show_main_window(l.shell);
       l.check(wait_until([&] { return l.open_views() == kBothPages; }) && l.views_loaded(0),
               "asked for main, the picker gets its view again");
       l.check(wait_until([&] { return l.available == 1; }), "the program hears the pages are back");
       l.check(l.unavailable == 1, "told once");
     }},
    {"a view made without its web view is made again",
     [](Lifecycle& l) {
       l.call({{"do", "set_exits"}, {"by_themselves", true}});
       l.call({{"do", "script"}, {"core_webview", json::array({static_cast<long>(E_NOINTERFACE)})}});
       hang(l, 0);
       l.check(wait_until([&] { return l.environments().size() == 2; }) && l.both_pages_open(),
               "both windows get whole views from a new environment");
       json controllers = l.call({{"do", "views"}})["controllers"];
       l.check(controllers.size() == 5, "main's and then both again: " + controllers.dump());
       l.check(l.unavailable == 0, "the program never hears of it");
     }},
    {"a view that cannot be made takes the others with it, and a new environment makes them all once the old "
     "one's processes are gone",
     [](Lifecycle& l) {
       l.check(hang_then_fail_creations(l, 0, 1, false), "main's new view fails once");
       l.check(wait_until([&] { return l.open_views().empty(); }),
               "the picker's view goes with the environment");
       l.settle();
       l.check(l.environments().size() == 1, "no new environment while the old one's processes run");
       exit_makes_new_engine(l);
     },
     kRetryMs, kNoExitWait},
    {"a new browser process of the environment is waited for after its crash, whatever the one before told",
     [](Lifecycle& l) {
       // Main's page hangs until it is no longer loaded again: the picker's view is left.
       for (int hangs = 0; hangs < 4; ++hangs) {
         int main = open_view_of(l, kMainTitle);
         hang(l, main);
         if (hangs < 3) {
           l.check(wait_until([&] { return open_view_of(l, kMainTitle) > main; }) && l.views_loaded(0),
                   "main gets a new view");
         }
       }
       l.check(wait_until([&] { return l.open_views() == std::vector<std::string>{kPickerTitle}; }),
               "main's page is given up");
       // The picker's view replaced ends the environment's browser process; the new view
       // waits for its end and is served by a new one.
       int picker = open_view_of(l, kPickerTitle);
       json first = l.views()[picker]["browser_pid"];
       hang(l, picker);
       l.check(wait_until([&] { return l.open_views().empty(); }), "the last view is closed");
       l.check(l.call({{"do", "browser_exited"}}) == json({{"handlers", 1}}), "its processes are gone");
       l.check(wait_until([&] { return open_view_of(l, kPickerTitle) > picker; }) && l.views_loaded(0),
               "the picker gets a new view from the same environment");
       l.check(l.views()[open_view_of(l, kPickerTitle)]["browser_pid"] != first,
               "from a new browser process");
       l.check(l.environments().size() == 1, "the engine stays");
       // That process crashes: its own end is waited for.
       l.call({{"do", "browser_crash"}});
       l.settle();
       l.settle();
       l.check(l.environments().size() == 1, "no new environment while the new process's processes run");
       exit_makes_new_engine(l);
     },
     kRetryMs, kNoExitWait},
    {"what the runtime completes for a view since replaced is not taken for the view after it",
     [](Lifecycle& l) {
       // The preparation of main's next page fails, and is told only once a view has
       // replaced that one, in the same memory.
       l.call({{"do", "hold_page_scripts"}, {"hold", true}});
       l.call({{"do", "script"}, {"page_script", json::array({static_cast<long>(E_FAIL)})}});
       hang(l, 0);
       l.check(wait_until([&] { return l.views().size() == 3; }), "main gets a new view");
       hang(l, 2);
       l.check(wait_until([&] { return l.views().size() == 4; }), "and another");
       l.call({{"do", "hold_page_scripts"}, {"hold", false}});
       l.check(l.both_pages_open(), "both pages are open");
       l.settle();
       json all = l.views();
       l.check(all.size() == 4 && !all[3]["closed"].get<bool>() && all[3]["navigated"].size() == 1,
               "main's latest view stays, its page loaded once: " + all.dump());
       l.check(l.environments().size() == 1, "the engine stays");
     }},
    {"work posted to the main thread that throws is reported, and the next work runs",
     [](Lifecycle& l) {
       std::promise<void> ran;
       l.shell.post([] { throw std::runtime_error("a fault in posted work"); });
       l.shell.post([] { throw 42; });
       l.shell.post([&ran] { ran.set_value(); });
       l.check(ran.get_future().wait_for(10s) == std::future_status::ready, "the work after it runs");
       PageStandIn main(&l.control, 0);
       (void)main.load();
       json next = main.invoke("lw_answer");
       l.check(next.value("ok", false), "the shell still serves its page: " + next.dump());
     }},
};

int run_lifecycle_case(std::size_t index, const std::string& out) {
  auto loaded = load_shell(kDoubleShell);
  if (!loaded) return 2;
  auto probe = testing::probe_shell(kDoubleShell, **loaded);
  if (!probe) return 2;
  (*probe)->set_engine_retry_ms(kLifecycleCases[index].retry_ms);
  if (int wait = kLifecycleCases[index].exit_wait_ms) (*probe)->set_engine_exit_wait_ms(wait);
  record_restart_registration();
  record_tray_icon();
  Lifecycle l{**loaded, DoubleControl::in_this_process(kDoubleLoader)};
  testing::TempDir data;
  ShellApp app = to_shell_app(make_app_context());
  app.data_folder = data.str();
  app.on_command = [](Shell&, CommandCall& call) {
    if (call.name == "lw_throw") throw std::runtime_error("a malformed message");
    if (call.name == "lw_throw_int") throw 42;
    if (call.name != "lw_answer") return false;
    call.reply(std::string("\"answered\""));
    return true;
  };
  app.on_pages_unavailable = [&](Shell&, const PagesUnavailable& why) {
    {
      std::lock_guard lock(l.told_mu);
      l.told_windows.push_back(why.window);
    }
    ++l.unavailable;
  };
  app.on_pages_available = [&](Shell&) { ++l.available; };
  app.on_setup = [](Shell& s) {
    TrayDef tray;
    tray.id = "linkward";
    tray.tooltip = "Linkward";
    return s.create_tray(std::move(tray));
  };
  testing::run_shell_case(
      l.shell, std::move(app),
      [&] {
        if (l.views_loaded(2)) {
          kLifecycleCases[index].drive(l);
        } else {
          l.check(false, "the views were never made");
        }
      },
      l.failures, out, l.loop_ended);
}

TEST(Lifecycle, TheEngineRecoversAndRenewsItselfAndNoCallEndsTheShell) {
  for (std::size_t i = 0; i < std::size(kLifecycleCases); ++i) {
    SCOPED_TRACE(kLifecycleCases[i].name);
    EXPECT_EQ(testing::failures_of_case("--lifecycle", i), json::array());
  }
}
}  // namespace
}  // namespace lw

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--start-up") {
    return lw::run_start_up_case(std::stoul(argv[2]), argv[3], argv[4]);
  }
  if (argc == 4 && std::string(argv[1]) == "--lifecycle") {
    return lw::run_lifecycle_case(std::stoul(argv[2]), argv[3]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
