/*
 * Looks up facts about processes and executables: a running process's image path from its id, and
 * a file's FileDescription from its version resource. Version strings are searched by language and
 * code page, first the pairs the file lists, then three common fallbacks, and the first non-empty
 * trimmed text wins.
 */
#include <windows.h>

#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/process.h"
#include "platform/windows/wide.h"

namespace lw::platform {
namespace {

std::wstring hex4(WORD v) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  // Four lowercase hex digits, high nibble first: 0x04B0 gives "04b0", so language 0x0409 makes
  // the key "040904b0".
  return {kDigits[v >> 12 & 15], kDigits[v >> 8 & 15], kDigits[v >> 4 & 15], kDigits[v & 15]};
}

}  // namespace

std::optional<std::string> process_image_path(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return std::nullopt;
  std::vector<wchar_t> buf(1024, L'\0');
  DWORD size = static_cast<DWORD>(buf.size());
  // size goes in as the capacity in characters and comes back as the path length without
  // terminator; a path over 1024 characters fails and gives nullopt.
  BOOL ok = QueryFullProcessImageNameW(process, 0, buf.data(), &size);
  CloseHandle(process);
  if (!ok) return std::nullopt;
  return from_wide(std::wstring_view(buf.data(), size));
}

std::optional<std::string> file_description(const std::string& path) {
  std::wstring wpath = to_wide(path);
  DWORD size = GetFileVersionInfoSizeW(wpath.c_str(), nullptr);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> block(size, 0);
  if (!GetFileVersionInfoW(wpath.c_str(), 0, size, block.data())) return std::nullopt;

  std::vector<std::pair<WORD, WORD>> pairs;
  void* value = nullptr;
  UINT len = 0;
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &len) && value && len >= 4) {
    const auto* units = static_cast<const WORD*>(value);
    // len is in bytes, so len / 2 WORDs hold (language, code page) pairs; 8 bytes give two pairs.
    for (UINT i = 0; i + 1 < len / 2; i += 2) pairs.emplace_back(units[i], units[i + 1]);
  }
  // Many files list a language their string tables lack, or none at all.
  pairs.emplace_back(0x0409, 0x04B0);
  pairs.emplace_back(0x0409, 0x04E4);
  pairs.emplace_back(0x0000, 0x04B0);

  for (auto [lang, codepage] : pairs) {
    std::wstring sub_block = L"\\StringFileInfo\\" + hex4(lang) + hex4(codepage) + L"\\FileDescription";
    value = nullptr;
    len = 0;
    if (!VerQueryValueW(block.data(), sub_block.c_str(), &value, &len) || !value || len < 2) continue;
    std::wstring_view text(static_cast<const wchar_t*>(value), len);
    text = text.substr(0, text.find(L'\0'));
    std::string desc(trim_white_space(from_wide(text)));
    if (!desc.empty()) return desc;
  }
  return std::nullopt;
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

}  // namespace lw::platform
