// The whole program on Windows, started as a click starts it: from the folder where it
// runs with the WebView2 test double (the test stands in for the pages through the
// double's pipe), and from the build folder with the real loader and no runtime, where
// links still open and the user is told why there are no windows. lw_recorder is the one
// registered browser.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/windows/wide.h"
#include "routing/records.h"
#include "support/run_program.h"
#include "support/recorder_output.h"
#include "support/sandbox.h"
#include "support/test_util.h"
#include "support/wait_until.h"
#include "support/webview2_double/double_control.h"
#include "support/webview2_double/page_stand_in.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::backslashed;
using testing::DoubleControl;
using testing::PageStandIn;
using testing::wait_until;

const std::string kWithDouble = backslashed(LW_WEBVIEW2_DOUBLE_DIR "/linkward.exe");
const std::string kWithRealLoader = backslashed(LW_LINKWARD_EXE);

// The shell's tray callback message, which its icon (id 1) reports clicks with.
constexpr UINT kTrayCallback = WM_APP + 2;

std::string lower(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}

// The top-level windows of a process with this class (any, when empty) and
// title (any, when empty).
std::vector<HWND> windows_of(DWORD pid, const std::wstring& cls, const std::wstring& title) {
  struct Search {
    DWORD pid;
    std::wstring cls, title;
    std::vector<HWND> found;
  } search{pid, cls, title, {}};
  EnumWindows(
      [](HWND w, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        wchar_t cls[256] = {}, title[512] = {};
        GetClassNameW(w, cls, 256);
        GetWindowTextW(w, title, 512);
        if (owner == s.pid && (s.cls.empty() || s.cls == cls) && (s.title.empty() || s.title == title)) {
          s.found.push_back(w);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The texts of a dialog's static controls.
std::wstring dialog_text(HWND box) {
  std::wstring all;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM data) -> BOOL {
        wchar_t text[2048] = {};
        GetWindowTextW(child, text, 2048);
        *reinterpret_cast<std::wstring*>(data) += std::wstring(text) + L"\n";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

class WindowsInstance : public ::testing::Test {
 protected:
  WindowsInstance() : recorder_("LW_RECORDER_OUT", dir_.path("recorder.txt")) {}

  void SetUp() override {
    // The recorder is the one browser registered; links to ruled.example go to it by a
    // rule, others to the picker.
    const std::string exe = testing::recorder_exe();
    recorder_id_ = "exe:" + lower(exe);
    testing::Sandbox::load(
        {{platform::RegRoot::kCurrentUser, "Software\\Clients\\StartMenuInternet\\Recorder", std::nullopt,
          platform::RegValue::string("Recorder")},
         {platform::RegRoot::kCurrentUser,
          "Software\\Clients\\StartMenuInternet\\Recorder\\shell\\open\\command", std::nullopt,
          platform::RegValue::string("\"" + exe + "\"")}});
    Config config;
    config.rules.push_back(Rule{"r1", Condition::site("ruled.example"), recorder_id_, true});
    config.onboarded = true;
    config.autostartSet = true;
    ASSERT_TRUE(platform::create_dirs(dir_.data_dir()));
    ASSERT_TRUE(platform::write_file(dir_.data_file("config.json"), to_pretty_json(config), false));
  }

  void TearDown() override {
    if (instance_.hProcess) {
      TerminateProcess(instance_.hProcess, 1);
      WaitForSingleObject(instance_.hProcess, 10000);
      CloseHandle(instance_.hProcess);
      CloseHandle(instance_.hThread);
    }
  }

  // Starts the running instance without waiting for it; with a show state, the way a
  // launcher asks for its children's first window to be shown. With err, its standard
  // error goes there.
  void start_instance(const std::string& exe, bool background = true, std::optional<WORD> show = std::nullopt,
                      HANDLE err = nullptr) {
    std::wstring line = L"\"" + platform::to_wide(exe) + L"\"" + (background ? L" --background" : L"");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (show) {
      si.dwFlags = STARTF_USESHOWWINDOW;
      si.wShowWindow = *show;
    }
    if (err) {
      si.dwFlags |= STARTF_USESTDHANDLES;
      si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
      si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
      si.hStdError = err;
    }
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, err != nullptr, 0, nullptr, nullptr,
                               &si, &instance_));
  }

  // Starts the instance with the double, whose every creation of an environment fails with
  // hresult until the test says otherwise, tried again on the shipped schedule; the
  // double's control once the first has been asked for.
  DoubleControl start_failing(long hresult, bool background) {
    testing::ScopedEnv requests(
        "LWD_REQUESTS",
        json::array({{{"do", "set_outcome"}, {"outcome", "fail_in_completion"}, {"hresult", hresult}}})
            .dump());
    start_instance(kWithDouble, background);
    DoubleControl control = DoubleControl::in_process(instance_.dwProcessId);
    EXPECT_TRUE(wait_until([&] {
      return !control.call({{"do", "views"}}).value("environments", json::array()).empty();
    }));
    return control;
  }

  bool running() const { return WaitForSingleObject(instance_.hProcess, 0) == WAIT_TIMEOUT; }

  // Whether the picker's page is asked to offer url before the wait ends.
  static bool picker_offers(const PageStandIn& picker, const std::string& url) {
    return wait_until([&] {
      auto requests = picker.events("picker-request");
      return !requests.empty() && requests.back()["payload"]["url"] == url;
    });
  }

  std::vector<testing::Argv> launches(std::size_t count) {
    return testing::wait_for_launches(dir_.path("recorder.txt"), count, 60s);
  }

  // The instance's message boxes now.
  std::vector<HWND> boxes() { return windows_of(instance_.dwProcessId, L"#32770", L"Linkward"); }

  // The instance's one message box, once it is there; its text. Closed with OK when asked.
  std::wstring await_box(bool close = true) {
    HWND box = nullptr;
    if (!wait_until([&] {
          auto all = boxes();
          box = all.empty() ? nullptr : all[0];
          return box != nullptr;
        })) {
      return L"";
    }
    // A second box for the same request would come with the first.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(boxes().size(), 1u);
    std::wstring text = dialog_text(box);
    if (close) {
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      EXPECT_TRUE(wait_until([&] { return !IsWindow(box); }));
    }
    return text;
  }

  // Whether the instance shows its main window.
  bool main_shown() {
    for (HWND w : windows_of(instance_.dwProcessId, L"LinkwardWindow", L"Linkward")) {
      if (IsWindowVisible(w)) return true;
    }
    return false;
  }

  std::vector<HistoryItem> history() {
    auto text = platform::read_file(dir_.data_file("history.json"));
    if (!text) return {};
    auto items = read_history(*text);
    return items ? *items : std::vector<HistoryItem>{};
  }

  // The registry's browser clients are the recorder's alone, and are gone afterwards.
  testing::Sandbox dir_{testing::Sandbox::Clients::kCleared};
  testing::ScopedEnv recorder_;
  std::string recorder_id_;
  PROCESS_INFORMATION instance_{};
};

TEST_F(WindowsInstance, WithItsPagesTheInstanceRoutesPicksAndQuits) {
  start_instance(kWithDouble);
  DoubleControl control = DoubleControl::in_process(instance_.dwProcessId);
  auto pages = testing::pages_by_title(control, {"Linkward", "Open link with\u2026"});
  ASSERT_GE(pages[1].view(), 0) << "the instance made no views";
  ASSERT_TRUE(running()) << "the first start did not become the running instance";
  for (PageStandIn& page : pages) ASSERT_EQ(page.load(), json::object());
  PageStandIn& picker = pages[1];

  // A later start hands its link over; a rule sends it to the recorder, cleaned.
  EXPECT_EQ(testing::run_program(kWithDouble, {"https://ruled.example/a?utm_source=x&b=2"}), 0);
  auto got = launches(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], testing::Argv{"https://ruled.example/a?b=2"});

  // A link no rule takes goes to the picker's page, which shows the window when ready.
  EXPECT_EQ(testing::run_program(kWithDouble, {"https://other.example/page"}), 0);
  ASSERT_TRUE(wait_until([&] { return !picker.events("picker-request").empty(); }, 60s));
  json request = picker.events("picker-request").back()["payload"];
  EXPECT_EQ(request["url"], "https://other.example/page");
  EXPECT_EQ(picker.invoke("picker_ready", {{"id", request["id"]}, {"height", 320}})["ok"], true);
  EXPECT_TRUE(wait_until(
      [&] {
        return !windows_of(instance_.dwProcessId, L"", L"Open link with\u2026").empty() &&
               IsWindowVisible(windows_of(instance_.dwProcessId, L"", L"Open link with\u2026")[0]);
      },
      60s));

  // The choice, made in the page, launches the target and goes into the history.
  json chosen =
      picker.invoke("picker_choose", {{"id", request["id"]}, {"target", recorder_id_}, {"remember", "none"}});
  EXPECT_EQ(chosen["ok"], true) << chosen.dump();
  got = launches(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], testing::Argv{"https://other.example/page"});
  EXPECT_TRUE(wait_until(
      [&] {
        for (const HistoryItem& item : history()) {
          if (item.url == "https://other.example/page" && item.target == recorder_id_) return true;
        }
        return false;
      },
      60s));

  // "Quit" from the tray icon's menu ends the instance with 0.
  std::vector<HWND> hosts = windows_of(instance_.dwProcessId, L"LinkwardHost", L"");
  ASSERT_EQ(hosts.size(), 1u);
  // As the icon reports a right click in version 4: the button, then the menu's event.
  for (UINT event : {UINT{WM_RBUTTONUP}, UINT{WM_CONTEXTMENU}}) {
    PostMessageW(hosts[0], kTrayCallback, MAKEWPARAM(100, 100), MAKELPARAM(event, 1));
  }
  HWND menu = nullptr;
  ASSERT_TRUE(wait_until(
      [&] {
        auto menus = windows_of(instance_.dwProcessId, L"#32768", L"");
        for (HWND m : menus) {
          if (IsWindowVisible(m)) menu = m;
        }
        return menu != nullptr;
      },
      60s));
  for (UINT key : {VK_UP, VK_RETURN}) {
    PostMessageW(menu, WM_KEYDOWN, key, 0);
    PostMessageW(menu, WM_KEYUP, key, 0xC0000000);
  }
  ASSERT_EQ(WaitForSingleObject(instance_.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(instance_.hProcess, &code);
  EXPECT_EQ(code, 0u);
}

// The system's end of the session (a close by the Restart Manager, which leaves the process
// to end itself) ends the instance as "Quit" does: through the end of its loop, with 0.
TEST_F(WindowsInstance, TheEndOfTheSessionEndsTheInstanceAsQuitDoes) {
  start_instance(kWithDouble);
  DoubleControl control = DoubleControl::in_process(instance_.dwProcessId);
  auto pages = testing::pages_by_title(control, {"Linkward", "Open link with\u2026"});
  ASSERT_GE(pages[1].view(), 0) << "the instance made no views";
  std::vector<HWND> hosts = windows_of(instance_.dwProcessId, L"LinkwardHost", L"");
  ASSERT_EQ(hosts.size(), 1u);
  DWORD_PTR answer = 0;
  ASSERT_TRUE(SendMessageTimeoutW(hosts[0], WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG,
                                  60000, &answer));
  EXPECT_EQ(answer, TRUE);
  ASSERT_TRUE(SendMessageTimeoutW(hosts[0], WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, 60000,
                                  &answer));
  ASSERT_EQ(WaitForSingleObject(instance_.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(instance_.hProcess, &code);
  EXPECT_EQ(code, 0u);
}

std::string state_of(HWND window) {
  if (!window) return "no window";
  if (!IsWindowVisible(window)) return "hidden";
  if (IsIconic(window)) return "minimized";
  if (IsZoomed(window)) return "maximized";
  return GetForegroundWindow() == window ? "restored, in front" : "restored, behind another";
}

// Windows gives the first show of a captioned window the launcher's show state instead
// of the one asked for: the main window opens restored and in front all the same.
TEST_F(WindowsInstance, TheMainWindowOpensRestoredWhateverTheLauncherAsked) {
  struct Case {
    const char* name;
    WORD show;
  } cases[] = {
      {"hidden", SW_HIDE},
      {"minimized", SW_MINIMIZE},
      {"minimized without activation", SW_SHOWMINNOACTIVE},
      {"maximized", SW_MAXIMIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_instance(kWithDouble, false, c.show);
    HWND main = nullptr;
    EXPECT_TRUE(wait_until([&] {
      auto found = windows_of(instance_.dwProcessId, L"LinkwardWindow", L"Linkward");
      main = found.empty() ? nullptr : found[0];
      return main && IsWindowVisible(main) && !IsIconic(main) && !IsZoomed(main) &&
             GetForegroundWindow() == main;
    })) << state_of(main);
    TearDown();
    instance_ = {};
  }
}

// A GUI program's C library holds a redirected standard error back until the program
// ends: a failure line must be there while the instance runs, which may yet be killed.
TEST_F(WindowsInstance, EachFailureLineIsWrittenAtOnce) {
  ASSERT_TRUE(platform::write_file(dir_.data_file("history.json"), "[", false));
  const std::string err_path = dir_.path("stderr.txt");
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE err =
      CreateFileW(platform::to_wide(err_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(err, INVALID_HANDLE_VALUE);
  start_instance(kWithDouble, true, std::nullopt, err);
  CloseHandle(err);
  const std::string line = "Linkward: Could not read " + dir_.data_file("history.json");
  std::string written;
  EXPECT_TRUE(wait_until([&] {
    auto text = platform::read_file(err_path);
    written = text ? *text : "";
    return written.find(line) != std::string::npos && written.ends_with("\n");
  })) << written;
  EXPECT_TRUE(running());
}

TEST_F(WindowsInstance, WithoutTheRuntimeLinksStillOpenAndTheUserIsTold) {
  start_instance(kWithRealLoader);
  // The message: a box of the instance's own, which the user closes.
  HWND box = nullptr;
  ASSERT_TRUE(wait_until(
      [&] {
        auto boxes = windows_of(instance_.dwProcessId, L"#32770", L"Linkward");
        box = boxes.empty() ? nullptr : boxes[0];
        return box != nullptr;
      },
      60s));
  std::wstring text = dialog_text(box);
  EXPECT_NE(text.find(L"WebView2"), std::wstring::npos) << platform::from_wide(text);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(wait_until([&] { return !IsWindow(box); }, 60s));
  ASSERT_TRUE(running());

  // A link with a rule opens as ever; one the picker would take opens in the only target.
  struct Case {
    const char* link;
    const char* opened;
  } cases[] = {
      {"https://ruled.example/b?utm_medium=y", "https://ruled.example/b"},
      {"https://other.example/c", "https://other.example/c"},
  };
  std::size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(testing::run_program(kWithRealLoader, {c.link}), 0);
    auto got = launches(++count);
    ASSERT_EQ(got.size(), count);
    EXPECT_EQ(got.back(), testing::Argv{c.opened});
  }
  // The windows never showed.
  EXPECT_TRUE(windows_of(instance_.dwProcessId, L"", L"Open link with\u2026").empty() ||
              !IsWindowVisible(windows_of(instance_.dwProcessId, L"", L"Open link with\u2026")[0]));

  // A start without a link tries the engine again and, still without it, says so again
  // rather than show an empty window.
  EXPECT_EQ(testing::run_program(kWithRealLoader, {}), 0);
  text = await_box();
  EXPECT_NE(text.find(L"developer.microsoft.com/microsoft-edge/webview2"), std::wstring::npos)
      << platform::from_wide(text);
  EXPECT_FALSE(main_shown());
  ASSERT_TRUE(running());
}

// The double fails as a machine without the runtime does, until the runtime is "installed".
TEST_F(WindowsInstance, WithoutTheRuntimeNoEmptyWindowShowsAndAskingAgainTriesTheEngineAgain) {
  // A start without a link, which shows the main window.
  DoubleControl control = start_failing(static_cast<long>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), false);
  std::wstring text = await_box();
  EXPECT_NE(text.find(L"not installed"), std::wstring::npos) << platform::from_wide(text);
  EXPECT_FALSE(main_shown());

  // Asked again, it is told again, once, and no window shows.
  EXPECT_EQ(testing::run_program(kWithDouble, {}), 0);
  text = await_box();
  EXPECT_NE(text.find(L"not installed"), std::wstring::npos) << platform::from_wide(text);
  EXPECT_FALSE(main_shown());
  EXPECT_EQ(control.call({{"do", "views"}})["environments"].size(), 2u);

  // Installed since: the next request finds the engine, with no restart.
  ASSERT_EQ(control.call({{"do", "set_outcome"}, {"outcome", "success"}}), json::object());
  EXPECT_EQ(testing::run_program(kWithDouble, {}), 0);
  auto pages = testing::pages_by_title(control, {"Linkward", "Open link with\u2026"});
  ASSERT_GE(pages[0].view(), 0) << "no view for the main window";
  EXPECT_TRUE(wait_until([&] { return main_shown(); }));
  EXPECT_TRUE(boxes().empty());

  // The picker takes links again.
  for (PageStandIn& page : pages) ASSERT_EQ(page.load(), json::object());
  EXPECT_EQ(testing::run_program(kWithDouble, {"https://other.example/after"}), 0);
  EXPECT_TRUE(picker_offers(pages[1], "https://other.example/after"));
  EXPECT_TRUE(launches(0).empty());
}

// The engine cannot start for a while, as when an earlier instance's processes still hold
// its data folder: links go on opening meanwhile, and one for the picker waits for it.
TEST_F(WindowsInstance, WhileTheEngineIsTriedAgainLinksOpenAndAPickerLinkWaitsForIt) {
  // The tries go on for thirteen seconds: the links come while it tries.
  DoubleControl control = start_failing(static_cast<long>(HRESULT_FROM_WIN32(ERROR_INVALID_STATE)), true);

  EXPECT_EQ(testing::run_program(kWithDouble, {"https://ruled.example/d?utm_source=x"}), 0);
  auto got = launches(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], testing::Argv{"https://ruled.example/d"});
  EXPECT_EQ(testing::run_program(kWithDouble, {"https://other.example/waits"}), 0);

  ASSERT_EQ(control.call({{"do", "set_outcome"}, {"outcome", "success"}}), json::object());
  auto pages = testing::pages_by_title(control, {"Linkward", "Open link with\u2026"});
  ASSERT_GE(pages[1].view(), 0) << "the instance made no views";
  for (PageStandIn& page : pages) ASSERT_EQ(page.load(), json::object());
  EXPECT_TRUE(picker_offers(pages[1], "https://other.example/waits"));
  EXPECT_EQ(launches(1).size(), 1u);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(WindowsInstance, WhenTheTriesAreSpentTheWaitingLinkOpensAndTheUserIsToldOnce) {
  DoubleControl control = start_failing(static_cast<long>(HRESULT_FROM_WIN32(ERROR_INVALID_STATE)), true);
  EXPECT_EQ(testing::run_program(kWithDouble, {"https://other.example/late"}), 0);

  // Opened by the rule for a machine without pages, only once the tries are spent.
  auto got = launches(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], testing::Argv{"https://other.example/late"});
  EXPECT_EQ(control.call({{"do", "views"}})["environments"].size(), 10u)
      << "opened before the tries were spent";
  std::wstring text = await_box();
  EXPECT_NE(text.find(L"failed to start"), std::wstring::npos) << platform::from_wide(text);
  EXPECT_TRUE(boxes().empty());
  ASSERT_TRUE(running());
}

// The picker's view cannot be made at the start: the user is told to choose "Open
// Linkward". That tries the picker again, and so does the engine made anew after a crash:
// a link for the picker then reaches its page.
TEST_F(WindowsInstance, AGivenUpPickerIsTriedAgainAndAfterACrashALinkReachesIt) {
  // Main's view is made, and every try of the picker's fails; each try is made by a new
  // environment once the old one's processes are gone.
  json controllers = json::array();
  for (int i = 0; i < 10; ++i) controllers.push_back(static_cast<long>(E_FAIL));
  testing::ScopedEnv requests(
      "LWD_REQUESTS",
      json::array({{{"do", "script"}, {"controller", controllers}, {"window", "Open link with\u2026"}},
                   {{"do", "set_exits"}, {"by_themselves", true}}})
          .dump());
  start_instance(kWithDouble);
  DoubleControl control = DoubleControl::in_process(instance_.dwProcessId);
  // Once the picker's tries are spent.
  ASSERT_TRUE(wait_until([&] { return !boxes().empty(); }, 60s));
  std::wstring text = await_box();
  EXPECT_NE(text.find(L"Open Linkward"), std::wstring::npos) << platform::from_wide(text);

  // As "Open Linkward" does: main is shown, and the picker gets its view.
  std::size_t made = control.views().size();
  EXPECT_EQ(testing::run_program(kWithDouble, {}), 0);
  EXPECT_TRUE(wait_until([&] { return main_shown(); }));
  EXPECT_TRUE(wait_until([&] { return control.views().size() > made; })) << "the picker was not tried again";

  std::size_t before_crash = control.views().size();
  ASSERT_EQ(control.call({{"do", "set_exits"}, {"by_themselves", false}}), json::object());
  EXPECT_EQ(control.call({{"do", "browser_crash"}}).value("views", 0), 2);
  ASSERT_EQ(control.call({{"do", "browser_exited"}}), json({{"handlers", 1}}));
  ASSERT_TRUE(wait_until([&] { return control.views().size() >= before_crash + 2; }))
      << "no new views after the crash";
  auto pages = testing::pages_by_title(control, {"Linkward", "Open link with\u2026"});
  ASSERT_GE(pages[1].view(), static_cast<int>(before_crash)) << "the picker has no view of the new engine";
  for (PageStandIn& page : pages) ASSERT_EQ(page.load(), json::object());
  const std::string link = "https://other.example/after-the-crash";
  EXPECT_EQ(testing::run_program(kWithDouble, {link}), 0);
  EXPECT_TRUE(picker_offers(pages[1], link));
  EXPECT_TRUE(launches(0).empty());
}

}  // namespace
}  // namespace lw
