// A message to the user: a box of its own on Windows that the caller does not wait for,
// one line on the standard error stream elsewhere.
#include "platform/message.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/wide.h"
#endif

namespace lw::platform {
namespace {

#ifdef _WIN32
std::wstring text_of(HWND window) {
  wchar_t buffer[1024] = {};
  GetWindowTextW(window, buffer, 1024);
  return buffer;
}

std::wstring class_of(HWND window) {
  wchar_t buffer[256] = {};
  GetClassNameW(window, buffer, 256);
  return buffer;
}

// The first dialog-class window of this process with this title.
HWND find_box(const std::wstring& title) {
  struct Search {
    std::wstring title;
    HWND found = nullptr;
  } search{title};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (pid != GetCurrentProcessId() || class_of(window) != L"#32770" || text_of(window) != s.title) {
          return TRUE;
        }
        s.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The texts of the box's static controls: its message among them.
std::vector<std::wstring> static_texts(HWND box) {
  std::vector<std::wstring> texts;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM data) -> BOOL {
        if (_wcsicmp(class_of(child).c_str(), L"Static") == 0) {
          reinterpret_cast<std::vector<std::wstring>*>(data)->push_back(text_of(child));
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

template <class F>
bool wait_until(F done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(ShowMessage, AMessageBoxTheCallerDoesNotWaitFor) {
  const std::string title = "Linkward \xe2\x80\x94 test";
  const std::string text = "The first paragraph.\n\nThe second, with \xc3\xa9 and \xe2\x82\xac.";
  ASSERT_TRUE(show_message(title, text).ok());
  // Back here while the box is still open: the box has a thread of its own.
  HWND box = nullptr;
  ASSERT_TRUE(wait_until([&] { return (box = find_box(to_wide(title))) != nullptr; }));
  EXPECT_TRUE(IsWindowVisible(box));
  std::vector<std::wstring> texts = static_texts(box);
  EXPECT_NE(std::find(texts.begin(), texts.end(), to_wide(text)), texts.end());

  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(wait_until([&] { return !IsWindow(box); }));
}
#else
TEST(ShowMessage, OneLineOnTheStandardErrorStream) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(show_message("Linkward", "The first paragraph.\n\nThe second,\r\nin two lines.").ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Linkward: The first paragraph. The second, in two lines.\n");
}
#endif

}  // namespace
}  // namespace lw::platform
