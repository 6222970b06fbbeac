#include <windows.h>

#include <vector>

#include "platform/launch.h"
#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace lw::platform {

namespace {

Error os_error(DWORD code) { return Error{system_error_text(static_cast<int>(code))}; }

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

// The program sets no variable of its own here: what a launch inherits is what the process
// started with.
void keep_launch_environment() {}

Status start_detached(const std::string& program, const std::vector<std::string>& args) {
  // A quote cannot be part of a Windows path and would end the quoted program name early;
  // an embedded NUL would cut the command line short.
  if (program.find('"') != std::string::npos || has_nul(program)) return os_error(ERROR_INVALID_NAME);
  for (const std::string& a : args) {
    if (has_nul(a)) return os_error(ERROR_INVALID_PARAMETER);
  }
  std::wstring app = to_wide(program);
  std::wstring cmd = to_wide(windows_command_line(program, args));

  // The null device is the one handle the child may inherit: it is made inheritable only
  // for this call and named in the child's handle list, so handles that other threads make
  // inheritable at the same moment never leak into the browser.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE null_dev = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (null_dev == INVALID_HANDLE_VALUE) return os_error(GetLastError());

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> buffer(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
    DWORD err = GetLastError();
    CloseHandle(null_dev);
    return os_error(err);
  }
  HANDLE inherit[] = {null_dev};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit,
                                 nullptr, nullptr)) {
    DWORD err = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    CloseHandle(null_dev);
    return os_error(err);
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_dev;
  si.StartupInfo.hStdOutput = null_dev;
  si.StartupInfo.hStdError = null_dev;
  si.lpAttributeList = attrs;

  PROCESS_INFORMATION pi{};
  DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT;
  BOOL ok = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                           &si.StartupInfo, &pi);
  DWORD err = ok ? ERROR_SUCCESS : GetLastError();
  DeleteProcThreadAttributeList(attrs);
  CloseHandle(null_dev);
  if (!ok) return os_error(err);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace lw::platform
