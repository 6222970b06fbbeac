// A test's end of the WebView2 test double (webview2_double.h): its requests sent to the
// double in this process, or in another process through that process's control pipe.
#pragma once

#include <windows.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/windows/wide.h"
#include "support/wait_until.h"
#include "support/webview2_double/webview2_double.h"

namespace lw::testing {

class DoubleControl {
 public:
  using json = nlohmann::json;

  // The double that this process loads from dll_path, loaded now when it is not yet.
  static DoubleControl in_this_process(const std::string& dll_path) {
    DoubleControl c;
    if (HMODULE m = LoadLibraryW(platform::to_wide(dll_path).c_str())) {
      c.control_ =
          reinterpret_cast<lwd_control_fn>(reinterpret_cast<void*>(GetProcAddress(m, LWD_CONTROL_NAME)));
    }
    return c;
  }

  // The double in the process of this id.
  static DoubleControl in_process(DWORD pid) {
    DoubleControl c;
    c.pipe_ = LWD_PIPE_PREFIX + std::to_wstring(pid);
    return c;
  }

  // The answer, or {"error": text} when the double could not be asked.
  json call(const json& request) const {
    std::string text = request.dump();
    std::string answer;
    if (control_) {
      control_(
          text.c_str(),
          [](void* out, const char* data, size_t size) {
            static_cast<std::string*>(out)->assign(data, size);
          },
          &answer);
    } else if (!pipe_.empty()) {
      answer = call_pipe(text);
    } else {
      return {{"error", "the double is not loaded"}};
    }
    json parsed = json::parse(answer, nullptr, false);
    return parsed.is_object() ? parsed : json{{"error", answer.empty() ? "no answer" : answer}};
  }

  // Every view so far, oldest first (empty when the double cannot be asked).
  json views() const { return call({{"do", "views"}}).value("views", json::array()); }

  // The view once there are more than index views, or null at the deadline.
  json wait_view(std::size_t index, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    json found;
    wait_until(
        [&] {
          json all = views();
          if (all.size() <= index) return false;
          found = all[index];
          return true;
        },
        limit);
    return found;
  }

 private:
  std::string call_pipe(const std::string& request) const {
    HANDLE h = INVALID_HANDLE_VALUE;
    // Every instance of the pipe may be busy with another client for a moment.
    for (int tries = 0; tries < 10; ++tries) {
      h = CreateFileW(pipe_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) break;
      WaitNamedPipeW(pipe_.c_str(), 2000);
    }
    if (h == INVALID_HANDLE_VALUE) return "the double's pipe is not open";
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
    DWORD written = 0;
    std::string answer;
    if (WriteFile(h, request.data(), static_cast<DWORD>(request.size()), &written, nullptr)) {
      char buf[65536];
      for (;;) {
        DWORD got = 0;
        BOOL ok = ReadFile(h, buf, sizeof buf, &got, nullptr);
        answer.append(buf, got);
        if (ok || GetLastError() != ERROR_MORE_DATA) break;
      }
    }
    CloseHandle(h);
    return answer;
  }

  lwd_control_fn control_ = nullptr;
  std::wstring pipe_;
};

}  // namespace lw::testing
