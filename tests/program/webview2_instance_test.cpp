// The whole program on Windows, started as a click starts it: from the folder where it
// runs with the WebView2 test double (the test stands in for the pages through the
// double's pipe), and from the build folder with the real loader and no runtime, where
// links still open and the user is told why there are no windows. lw_recorder is the one
// registered browser.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/windows/wide.h"
#include "routing/records.h"
#include "run_program.h"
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

// The shell's tray callback message, which its icon reports clicks with.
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
    testing::Sandbox::load({{platform::RegRoot::CurrentUser, "Software\\Clients\\StartMenuInternet\\Recorder",
                             std::nullopt, platform::RegValue::string("Recorder")},
                            {platform::RegRoot::CurrentUser,
                             "Software\\Clients\\StartMenuInternet\\Recorder\\shell\\open\\command",
                             std::nullopt, platform::RegValue::string("\"" + exe + "\"")}});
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

  // Starts the running instance without waiting for it.
  void start_instance(const std::string& exe) {
    std::wstring line = L"\"" + platform::to_wide(exe) + L"\" --background";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    ASSERT_TRUE(
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &instance_));
  }

  bool running() const { return WaitForSingleObject(instance_.hProcess, 0) == WAIT_TIMEOUT; }

  std::vector<testing::Argv> launches(std::size_t count) {
    return testing::wait_for_launches(dir_.path("recorder.txt"), count, 60s);
  }

  std::vector<HistoryItem> history() {
    auto text = platform::read_file(dir_.data_file("history.json"));
    if (!text) return {};
    auto items = read_history(*text);
    return items ? *items : std::vector<HistoryItem>{};
  }

  // The registry's browser clients are the recorder's alone, and are gone afterwards.
  testing::Sandbox dir_{testing::Sandbox::Clients::Cleared};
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
  PostMessageW(hosts[0], kTrayCallback, 0, WM_RBUTTONUP);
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
}

}  // namespace
}  // namespace lw
