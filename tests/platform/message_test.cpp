// A message to the user: a box of its own on Windows that the caller does not wait for,
// one line on the standard error stream elsewhere.
#include "platform/message.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/windows/wide.h"
#include "support/wait_until.h"
#endif

namespace lw::platform {
namespace {

#ifdef _WIN32
using lw::testing::wait_until;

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

// The box's static controls: the texts (its message among them) and the icons shown.
struct Statics {
  std::vector<std::wstring> texts;
  std::vector<HICON> icons;
};

Statics statics_of(HWND box) {
  Statics found;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM data) -> BOOL {
        if (_wcsicmp(class_of(child).c_str(), L"Static") != 0) return TRUE;
        auto& f = *reinterpret_cast<Statics*>(data);
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
          f.icons.push_back(reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0)));
        } else {
          f.texts.push_back(text_of(child));
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

TEST(ShowMessage, AMessageBoxTheCallerDoesNotWaitFor) {
  const std::string title = "Linkward \xe2\x80\x94 test";
  const std::string text = "The first paragraph.\n\nThe second, with \xc3\xa9 and \xe2\x82\xac.";
  ASSERT_TRUE(show_message(title, text).ok());
  // Back here while the box is still open: the box has a thread of its own.
  HWND box = nullptr;
  ASSERT_TRUE(wait_until([&] { return (box = find_box(to_wide(title))) != nullptr; }));
  EXPECT_TRUE(IsWindowVisible(box));
  Statics statics = statics_of(box);
  EXPECT_NE(std::find(statics.texts.begin(), statics.texts.end(), to_wide(text)), statics.texts.end());
  // The system's warning icon, which is shared: the box shows that very handle.
  EXPECT_EQ(statics.icons, std::vector<HICON>{LoadIconW(nullptr, IDI_WARNING)});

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
