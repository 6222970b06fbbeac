/*
 * Windows side of the helper-process pair: start_child builds a quoted command line and keeps the
 * process handle, and kill_child terminates the process, waits up to ten seconds and closes the
 * handle.
 */
#include <windows.h>

#include "child_process.h"
#include "platform/windows/wide.h"

namespace lw::testing {

std::optional<ChildProcess> start_child(const std::string& exe, const std::vector<std::string>& args) {
  // The fixtures' arguments hold no quotes or trailing backslashes.
  std::string line = "\"" + exe + "\"";
  for (const auto& a : args) line += " \"" + a + "\"";
  std::wstring wline = platform::to_wide(line);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets wline's mutable buffer rather than
  // a temporary.
  if (!CreateProcessW(platform::to_wide(exe).c_str(), wline.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &si, &pi))
    return std::nullopt;
  // Only the process handle is kept; the thread handle is closed at once so it does not stay open.
  CloseHandle(pi.hThread);
  return ChildProcess{pi.dwProcessId, reinterpret_cast<std::intptr_t>(pi.hProcess)};
}

void kill_child(ChildProcess& child) {
  if (!child.handle) return;
  HANDLE h = reinterpret_cast<HANDLE>(child.handle);
  TerminateProcess(h, 1);
  WaitForSingleObject(h, 10000);
  CloseHandle(h);
  child.handle = 0;
  child.pid = 0;
}

}  // namespace lw::testing
