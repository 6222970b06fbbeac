// The Windows shell module under Wine, where no WebView2 Runtime exists: loaded from a
// folder of its own, it runs its loop, makes both windows hidden with their styles and
// sizes, tells the program once that the pages cannot be shown, and goes on serving
// posted work, window requests and the exit.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "program/app_context.h"
#include "program/shell_loader.h"
#include "shell/shell_probe.h"
#include "support/shell_probe.h"
#include "support/test_util.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

// What the loop's thread and the test's driver saw, read after run() returned.
struct Seen {
  std::mutex mu;
  std::vector<PagesUnavailable> unavailable;
  std::vector<std::pair<std::string, WindowEventKind>> events;
  std::vector<int> posted;  // in the order the main thread ran them
  bool posted_on_main = true;
  std::map<std::string, bool> visible;
  std::map<std::string, Rect> rect;
  std::map<std::string, LONG_PTR> style, ex_style;
  double scale = 0;
  RECT work{};
  Rect main_after_shrink{};
  Rect picker_after_resize{};
};

struct Case {
  const char* name;
  bool loader_beside;  // the SDK's real loader, which finds no runtime
  const char* detail;  // part of what the program is told
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class WebView2ShellWithoutRuntime : public ::testing::TestWithParam<Case> {};

TEST_P(WebView2ShellWithoutRuntime, RunsWithoutTheEngine) {
  const Case& c = GetParam();
  testing::TempDir dir;
  // A folder of the module's own, so that only the case decides what lies beside it.
  std::string module = dir.file(std::string("lw_shell_") + c.name + ".dll");
  std::filesystem::copy_file(LW_SHELL_MODULE, module);
  if (c.loader_beside) {
    std::filesystem::copy_file(std::string(LW_BINARY_DIR) + "/WebView2Loader.dll",
                               dir.file("WebView2Loader.dll"));
  }
  Result<std::unique_ptr<Shell>> loaded = load_shell(module);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  Shell& shell = **loaded;
  Result<ShellProbe*> found = testing::probe_shell(module, shell);
  ASSERT_TRUE(found.ok()) << found.error();
  ShellProbe* probe = *found;

  Seen seen;
  std::promise<void> told;
  std::thread driver;
  DWORD main_thread = GetCurrentThreadId();

  ShellApp app;
  app.identifier = "app.linkward.test";
  app.name = "Linkward";
  // The program's own window definitions, so the shell is tested with what it is given.
  app.windows = make_app_context().windows;
  app.data_folder = dir.file("data");
  app.on_window_event = [&](Shell& s, const std::string& label, WindowEvent& event) {
    std::lock_guard lock(seen.mu);
    seen.events.emplace_back(label, event.kind);
    if (event.kind == WindowEventKind::kCloseRequested) event.prevent_close = true;
  };
  app.on_pages_unavailable = [&](Shell&, const PagesUnavailable& why) {
    std::lock_guard lock(seen.mu);
    seen.unavailable.push_back(why);
    if (seen.unavailable.size() == 1) told.set_value();
  };
  app.on_setup = [&](Shell& s) -> Status {
    // Everything from here on is asked from another thread, as the program's threads do.
    driver = std::thread([&] {
      auto finish = [&] { s.exit(0); };
      if (told.get_future().wait_for(20s) != std::future_status::ready) return finish();
      for (const char* label : {"main", "picker"}) {
        Result<bool> visible = s.is_visible(label);
        Result<Rect> rect = probe->window_rect(label);
        std::lock_guard lock(seen.mu);
        seen.visible[label] = visible.ok() ? *visible : true;
        if (rect.ok()) seen.rect[label] = *rect;
      }
      for (int i = 0; i < 3; ++i) {
        s.post([&seen, i, main_thread] {
          std::lock_guard lock(seen.mu);
          seen.posted.push_back(i);
          seen.posted_on_main = seen.posted_on_main && GetCurrentThreadId() == main_thread;
        });
      }
      (void)s.set_size("main", Size{100, 100}, PixelUnit::kLogical);
      (void)s.set_size("picker", Size{300, 200}, PixelUnit::kPhysical);
      (void)probe->close("main");
      Result<Rect> shrunk = probe->window_rect("main");
      Result<Rect> resized = probe->window_rect("picker");
      {
        std::lock_guard lock(seen.mu);
        if (shrunk.ok()) seen.main_after_shrink = *shrunk;
        if (resized.ok()) seen.picker_after_resize = *resized;
      }
      finish();
    });
    for (const wchar_t* title : {L"Linkward", L"Open link with\u2026"}) {
      HWND hwnd = FindWindowW(nullptr, title);
      if (!hwnd) continue;
      std::string label = title[0] == L'L' ? "main" : "picker";
      seen.style[label] = GetWindowLongPtrW(hwnd, GWL_STYLE);
      seen.ex_style[label] = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
      if (label == "main") {
        seen.scale = GetDpiForWindow(hwnd) / 96.0;
        MONITORINFO info{};
        info.cbSize = sizeof info;
        GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &info);
        seen.work = info.rcWork;
      }
    }
    return {};
  };

  int code = shell.run(std::move(app));
  if (driver.joinable()) driver.join();
  EXPECT_EQ(code, 0);

  ASSERT_EQ(seen.unavailable.size(), 1u);
  EXPECT_TRUE(seen.unavailable[0].engine_missing);
  EXPECT_NE(seen.unavailable[0].detail.find(c.detail), std::string::npos) << seen.unavailable[0].detail;

  EXPECT_EQ(seen.posted, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(seen.posted_on_main);
  EXPECT_EQ(
      seen.events,
      (std::vector<std::pair<std::string, WindowEventKind>>{{"main", WindowEventKind::kCloseRequested}}));

  // Both hidden; the main window framed, resizable and in the taskbar; the picker a
  // frameless tool window above the others.
  EXPECT_FALSE(seen.visible["main"]);
  EXPECT_FALSE(seen.visible["picker"]);
  ASSERT_TRUE(seen.style.count("main") && seen.style.count("picker"));
  EXPECT_EQ(seen.style["main"] & (WS_CAPTION | WS_THICKFRAME | WS_VISIBLE), WS_CAPTION | WS_THICKFRAME);
  EXPECT_EQ(seen.ex_style["main"] & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST), 0);
  EXPECT_EQ(seen.style["picker"] & (WS_POPUP | WS_CAPTION | WS_THICKFRAME), WS_POPUP);
  EXPECT_EQ(seen.ex_style["picker"] & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST), WS_EX_TOOLWINDOW | WS_EX_TOPMOST);

  // Sizes of the content, at the monitor's scale; the main window centred on the work area.
  double s = seen.scale;
  ASSERT_GT(s, 0);
  Rect main = seen.rect["main"];
  Rect picker = seen.rect["picker"];
  EXPECT_EQ(main.width, static_cast<std::uint32_t>(std::lround(980 * s)));
  EXPECT_EQ(main.height, static_cast<std::uint32_t>(std::lround(680 * s)));
  EXPECT_EQ(picker.width, static_cast<std::uint32_t>(std::lround(400 * s)));
  EXPECT_EQ(picker.height, static_cast<std::uint32_t>(std::lround(420 * s)));
  EXPECT_NEAR(main.x + main.width / 2.0, (seen.work.left + seen.work.right) / 2.0, 16);
  EXPECT_NEAR(main.y + main.height / 2.0, (seen.work.top + seen.work.bottom) / 2.0, 32);

  // The main window never gets smaller than its minimum; the picker takes any size.
  EXPECT_EQ(seen.main_after_shrink.width, static_cast<std::uint32_t>(std::lround(820 * s)));
  EXPECT_EQ(seen.main_after_shrink.height, static_cast<std::uint32_t>(std::lround(560 * s)));
  EXPECT_EQ(seen.picker_after_resize.width, 300u);
  EXPECT_EQ(seen.picker_after_resize.height, 200u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Loader, WebView2ShellWithoutRuntime, ::testing::Values(
    Case{"alone", false, "WebView2Loader.dll: "},
    Case{"with_loader", true, "WebView2 Runtime is not installed"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace lw
