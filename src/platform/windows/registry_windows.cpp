/*
 * Reads and writes the Windows registry under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE, the latter
 * optionally through its 32-bit view. Each function converts key and value names to UTF-16 and
 * opens or creates the key into a KeyHandle that closes it on every return. Failures come back as
 * nullopt, a RegWriteError naming the failed step, or the raw Win32 status code, where 0 means
 * success. An absent value name addresses the key's default value.
 */
#include <windows.h>

#include <vector>

#include "platform/registry.h"
#include "platform/windows/wide.h"

namespace lw::platform {
namespace {

HKEY root_handle(RegRoot root) {
  // Every root other than kCurrentUser, kLocalMachine32 included, maps to HKEY_LOCAL_MACHINE;
  // view_flag then picks the 32-bit view.
  return root == RegRoot::kCurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

REGSAM view_flag(RegRoot root) { return root == RegRoot::kLocalMachine32 ? KEY_WOW64_32KEY : 0; }

// A NULL name reads or writes the default value.
const wchar_t* name_ptr(const std::optional<std::wstring>& wname) { return wname ? wname->c_str() : nullptr; }

std::optional<std::wstring> wide_name(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  return to_wide(*name);
}

struct KeyHandle {
  HKEY h = nullptr;
  ~KeyHandle() {
    if (h) RegCloseKey(h);
  }
};

// Stops at the first NUL or the end of the buffer, whichever comes first.
std::string text_of(const std::vector<wchar_t>& units) {
  std::size_t n = 0;
  while (n < units.size() && units[n] != L'\0') ++n;
  return from_wide(std::wstring_view(units.data(), n));
}

}  // namespace

std::optional<std::string> registry_unreadable() { return std::nullopt; }

std::optional<std::vector<std::string>> registry_subkeys(RegRoot root, const std::string& key) {
  std::vector<std::string> names;
  {
    KeyHandle k;
    if (RegOpenKeyExW(root_handle(root), to_wide(key).c_str(), 0, KEY_READ | view_flag(root), &k.h) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    // Enumeration ends at the first non-success result, the usual ERROR_NO_MORE_ITEMS or any
    // error, keeping the names read so far; 256 characters fit the longest key name plus its
    // terminator.
    for (DWORD index = 0;; ++index) {
      wchar_t buf[256] = {};
      DWORD len = 256;
      if (RegEnumKeyExW(k.h, index, buf, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.push_back(from_wide(std::wstring_view(buf, len)));
    }
  }
  return names;
}

std::optional<std::string> read_registry_string(RegRoot root, const std::string& key,
                                                const std::optional<std::string>& name) {
  std::wstring wkey = to_wide(key);
  std::optional<std::wstring> wname = wide_name(name);
  // RegGetValueW has no view of its own: the 32-bit view is reached through a key
  // opened in it.
  KeyHandle view;
  HKEY base = root_handle(root);
  const wchar_t* sub = wkey.c_str();
  if (view_flag(root)) {
    if (RegOpenKeyExW(base, sub, 0, KEY_QUERY_VALUE | view_flag(root), &view.h) != ERROR_SUCCESS)
      return std::nullopt;
    base = view.h;
    sub = nullptr;
  }
  DWORD size = 0;
  // RRF_RT_REG_SZ accepts only REG_SZ data, so any other type gives nullopt.
  if (RegGetValueW(base, sub, name_ptr(wname), RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Room for a terminator the stored value may lack; a value that grew since the size
  // was learnt fails the second read.
  DWORD bytes = (size & ~DWORD{1}) + 2;
  std::vector<wchar_t> buf(bytes / 2, L'\0');
  if (RegGetValueW(base, sub, name_ptr(wname), RRF_RT_REG_SZ, nullptr, buf.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return text_of(buf);
}

std::optional<RegValue> read_registry_value(RegRoot root, const std::string& key,
                                            const std::optional<std::string>& name) {
  KeyHandle k;
  if (RegOpenKeyExW(root_handle(root), to_wide(key).c_str(), 0, KEY_QUERY_VALUE | view_flag(root), &k.h) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::wstring> wname = wide_name(name);
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(k.h, name_ptr(wname), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  // Two spare zero bytes beyond the reported size.
  std::vector<BYTE> data(size + 2, 0);
  DWORD got = size;
  if (RegQueryValueExW(k.h, name_ptr(wname), nullptr, &type, data.data(), &got) != ERROR_SUCCESS)
    return std::nullopt;
  if (type == REG_DWORD) {
    // A REG_DWORD value must be exactly four bytes.
    if (got != sizeof(DWORD)) return std::nullopt;
    DWORD n = 0;
    memcpy(&n, data.data(), sizeof n);
    return RegValue::dword(n);
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  // An odd byte count drops its last byte, and one stored trailing NUL is removed; REG_EXPAND_SZ
  // text stays unexpanded, marked through RegValue::expand.
  std::size_t units = got / 2;
  std::wstring text(units, L'\0');
  memcpy(text.data(), data.data(), units * 2);
  if (!text.empty() && text.back() == L'\0') text.pop_back();
  std::string utf8 = from_wide(text);
  return type == REG_SZ ? RegValue::string(std::move(utf8)) : RegValue::expand(std::move(utf8));
}

std::uint32_t create_registry_key(RegRoot root, const std::string& key) {
  KeyHandle k;
  // Opens the key, creating any missing parts, and returns the status code.
  LSTATUS s = RegCreateKeyExW(root_handle(root), to_wide(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE | view_flag(root), nullptr, &k.h, nullptr);
  return static_cast<std::uint32_t>(s);
}

std::optional<RegWriteError> write_registry_value(RegRoot root, const std::string& key,
                                                  const std::optional<std::string>& name,
                                                  const RegValue& value) {
  using Step = RegWriteError::Step;
  KeyHandle k;
  LSTATUS s = RegCreateKeyExW(root_handle(root), to_wide(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE | view_flag(root), nullptr, &k.h, nullptr);
  if (s != ERROR_SUCCESS) return RegWriteError{Step::kCreateKey, static_cast<std::uint32_t>(s)};
  std::optional<std::wstring> wname = wide_name(name);
  if (value.type == RegValue::Type::kNumber) {
    DWORD n = value.number;
    s = RegSetValueExW(k.h, name_ptr(wname), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
  } else {
    std::wstring data = to_wide(value.text);
    DWORD type = value.type == RegValue::Type::kString ? REG_SZ : REG_EXPAND_SZ;
    s = RegSetValueExW(k.h, name_ptr(wname), 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  }
  if (s != ERROR_SUCCESS) return RegWriteError{Step::kSetValue, static_cast<std::uint32_t>(s)};
  return std::nullopt;
}

std::uint32_t delete_registry_value(RegRoot root, const std::string& key,
                                    const std::optional<std::string>& name) {
  KeyHandle k;
  LSTATUS s =
      RegOpenKeyExW(root_handle(root), to_wide(key).c_str(), 0, KEY_SET_VALUE | view_flag(root), &k.h);
  if (s != ERROR_SUCCESS) return static_cast<std::uint32_t>(s);
  std::optional<std::wstring> wname = wide_name(name);
  return static_cast<std::uint32_t>(RegDeleteValueW(k.h, name_ptr(wname)));
}

std::uint32_t delete_registry_tree(RegRoot root, const std::string& key) {
  // "Software\Foo" splits into parent "Software" and leaf "Foo"; with no backslash the empty
  // parent opens the root itself, and a trailing backslash leaves an empty leaf, reported as
  // kRegNotFound.
  auto slash = key.find_last_of('\\');
  std::string parent = slash == std::string::npos ? std::string() : key.substr(0, slash);
  std::string leaf = slash == std::string::npos ? key : key.substr(slash + 1);
  if (leaf.empty()) return kRegNotFound;
  KeyHandle p;
  LSTATUS s =
      RegOpenKeyExW(root_handle(root), to_wide(parent).c_str(), 0, KEY_ALL_ACCESS | view_flag(root), &p.h);
  if (s != ERROR_SUCCESS) return static_cast<std::uint32_t>(s);
  // RegDeleteTreeW removes the leaf with all its subkeys and values, using the parent handle
  // opened with KEY_ALL_ACCESS.
  return static_cast<std::uint32_t>(RegDeleteTreeW(p.h, to_wide(leaf).c_str()));
}

}  // namespace lw::platform
