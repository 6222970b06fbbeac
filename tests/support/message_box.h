// Message boxes of this process, found as the user would see them: among its windows.
// Windows only.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "support/wait_until.h"

namespace lw::testing {

inline std::wstring text_of(HWND window) {
  wchar_t buffer[1024] = {};
  GetWindowTextW(window, buffer, 1024);
  return buffer;
}

inline std::wstring class_of(HWND window) {
  wchar_t buffer[256] = {};
  GetClassNameW(window, buffer, 256);
  return buffer;
}

// The dialog-class windows of this process with this title.
inline std::vector<HWND> find_boxes(const std::wstring& title) {
  struct Search {
    std::wstring title;
    std::vector<HWND> found;
  } search{title, {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (pid == GetCurrentProcessId() && class_of(window) == L"#32770" && text_of(window) == s.title) {
          s.found.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The first of them; null when there is none.
inline HWND find_box(const std::wstring& title) {
  std::vector<HWND> boxes = find_boxes(title);
  return boxes.empty() ? nullptr : boxes.front();
}

// The box's static controls: the texts (its message among them) and the icons shown.
struct Statics {
  std::vector<std::wstring> texts;
  std::vector<HICON> icons;
};

inline Statics statics_of(HWND box) {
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

}  // namespace lw::testing
