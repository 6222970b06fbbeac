/*
 * Reads process and input state for telling where a link came from: a snapshot of each process's
 * parent, the process that owns the foreground window, and whether Shift is held.
 */
#include "platform/source_detect.h"

#include <windows.h>

#include <tlhelp32.h>

namespace lw::platform {

ParentLookup process_parents() {
  std::vector<ProcessEntry> table;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap != INVALID_HANDLE_VALUE) {
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
      table.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
    }
    CloseHandle(snap);
  }
  // The lookup scans the snapshot taken when process_parents was called, so it never sees later
  // processes; a failed snapshot gives a lookup that finds nothing.
  return [table = std::move(table)](std::uint32_t pid) -> std::optional<std::uint32_t> {
    for (const ProcessEntry& e : table) {
      if (e.pid == pid) return e.parent;
    }
    return std::nullopt;
  };
}

std::optional<std::uint32_t> foreground_window_process() {
  HWND window = GetForegroundWindow();
  if (!window) return std::nullopt;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

// The high bit of GetAsyncKeyState's result is set while the key is down.
bool shift_key_down() { return (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0; }

bool shift_key_down(const std::string&) { return shift_key_down(); }

std::function<bool()> ask_shift_key_down(const std::string&) {
  // The key is read once, here; the returned function gives back that reading rather than reading
  // the key again.
  const bool down = shift_key_down();
  return [down] { return down; };
}

}  // namespace lw::platform
