/*
 * Thin Win32 wrappers for the shell. They look up the program id registered for a URL protocol,
 * open a URI with its default handler, and tell the shell that file associations changed.
 */
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "platform/shell_calls.h"
#include "platform/windows/wide.h"

namespace lw::platform {

std::optional<std::string> assoc_protocol_progid(const std::string& protocol) {
  wchar_t buf[260] = {};
  DWORD count = 260;
  HRESULT hr =
      AssocQueryStringW(ASSOCF_IS_PROTOCOL, ASSOCSTR_PROGID, to_wide(protocol).c_str(), nullptr, buf, &count);
  // Any result other than S_OK yields no program id, including a buffer too small for it.
  if (hr != S_OK) return std::nullopt;
  std::wstring_view text(buf, wcsnlen(buf, 260));
  return from_wide(text);
}

void shell_open_uri(const std::string& uri) {
  ShellExecuteW(nullptr, L"open", to_wide(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void notify_associations_changed() { SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); }

}  // namespace lw::platform
