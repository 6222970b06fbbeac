#include <windows.h>

#include <cwchar>

#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace lw::platform {

namespace {

// The variable's UTF-16 value; nullopt when unset.
std::optional<std::wstring> get_env_wide(std::string_view name) {
  std::wstring wname = to_wide(name);
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  std::wstring buf(n, L'\0');
  buf.resize(GetEnvironmentVariableW(wname.c_str(), buf.data(), n));
  return buf;
}

}  // namespace

std::optional<std::string> get_env(std::string_view name) {
  auto value = get_env_wide(name);
  if (!value) return std::nullopt;
  return from_wide(*value);
}

std::optional<std::string> get_env_unicode(std::string_view name) {
  auto buf = get_env_wide(name);
  if (!buf) return std::nullopt;
  for (std::size_t i = 0; i < buf->size(); ++i) {
    wchar_t c = (*buf)[i];
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == buf->size() || (*buf)[i + 1] < 0xDC00 || (*buf)[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    }
  }
  return from_wide(*buf);
}

void set_env(std::string_view name, const std::optional<std::string>& value) {
  std::wstring wname = to_wide(name);
  if (value) {
    SetEnvironmentVariableW(wname.c_str(), to_wide(*value).c_str());
  } else {
    SetEnvironmentVariableW(wname.c_str(), nullptr);
  }
}

std::string temp_dir() {
  using GetTempPath2WFn = DWORD(WINAPI*)(DWORD, LPWSTR);
  wchar_t buf[MAX_PATH + 2];
  DWORD n = 0;
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto get2 = kernel ? reinterpret_cast<GetTempPath2WFn>(
                           reinterpret_cast<void*>(GetProcAddress(kernel, "GetTempPath2W")))
                     : nullptr;
  n = get2 ? get2(MAX_PATH + 1, buf) : GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH + 1) return {};
  return from_wide(std::wstring_view(buf, n));
}

std::optional<std::string> app_data_dir() { return get_env("APPDATA"); }

Status create_dirs(const std::string& path) {
  if (path.empty() || is_dir(path)) return {};
  std::string::size_type pos = 0;
  while (true) {
    pos = path.find_first_of("\\/", pos + 1);
    std::string part = path.substr(0, pos);
    // "C:" and "\\server\share" prefixes are not folders to create.
    bool is_prefix = (part.size() == 2 && part[1] == ':') || part.rfind("\\\\", 0) == 0;
    if (!part.empty() && !is_prefix && !is_dir(part)) {
      if (!CreateDirectoryW(to_wide(part).c_str(), nullptr)) {
        DWORD err = GetLastError();
        if (err != ERROR_ALREADY_EXISTS || !is_dir(part))
          return Error{system_error_text(static_cast<int>(err))};
      }
    }
    if (pos == std::string::npos) return {};
  }
}

Status create_private_dirs(const std::string& path, bool) { return create_dirs(path); }

Result<std::string> read_file(const std::string& path) {
  HANDLE h =
      CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error{last_error_text()};
  std::string out;
  char buf[65536];
  while (true) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      std::string err = last_error_text();
      CloseHandle(h);
      return Error{err};
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  return out;
}

namespace {

Status write_all(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD n = 0;
    if (!WriteFile(h, data.data(), chunk, &n, nullptr)) return Error{last_error_text()};
    data.remove_prefix(n);
  }
  return {};
}

}  // namespace

Status write_file(const std::string& path, std::string_view data, bool flush) {
  HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error{last_error_text()};
  Status written = write_all(h, data);
  if (written && flush && !FlushFileBuffers(h)) written = Error{last_error_text()};
  CloseHandle(h);
  return written;
}

Status write_private_file(const std::string& path, std::string_view data, bool flush) {
  return write_file(path, data, flush);
}

struct AppendFile {
  std::wstring path;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

void AppendFileClose::operator()(AppendFile* f) const {
  if (f->handle != INVALID_HANDLE_VALUE) CloseHandle(f->handle);
  delete f;
}

// FILE_APPEND_DATA alone: every write goes to the end of the file. Shared, so that
// empty_append_file can cut it while it is open.
Result<AppendFileHandle> open_append_file(const std::string& path) {
  AppendFileHandle file(new AppendFile{to_wide(path)});
  file->handle = CreateFileW(file->path.c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file->handle == INVALID_HANDLE_VALUE) return Error{last_error_text()};
  return file;
}

Status append_to_file(AppendFile& file, std::string_view data) { return write_all(file.handle, data); }

// A handle that may only append cannot cut the file: one that may write does it.
Status empty_append_file(AppendFile& file) {
  HANDLE h =
      CreateFileW(file.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error{last_error_text()};
  CloseHandle(h);
  return {};
}

Status replace_file(const std::string& from, const std::string& to) {
  if (!MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return Error{last_error_text()};
  }
  return {};
}

Status remove_file(const std::string& path) {
  if (!DeleteFileW(to_wide(path).c_str())) {
    DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
      return Error{system_error_text(static_cast<int>(err))};
  }
  return {};
}

bool path_exists(const std::string& path) {
  return GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_dir(const std::string& path) {
  DWORD a = GetFileAttributesW(to_wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> out;
  std::string pattern = path;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(to_wide(pattern).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    if (std::wcscmp(fd.cFileName, L".") == 0 || std::wcscmp(fd.cFileName, L"..") == 0) continue;
    out.push_back(from_wide(fd.cFileName));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return out;
}

std::uint64_t unix_now() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  constexpr std::uint64_t kEpochDiff = 116444736000000000ULL;  // 1601 to 1970 in 100 ns
  if (t.QuadPart < kEpochDiff) return 0;
  return (t.QuadPart - kEpochDiff) / 10000000ULL;
}

std::string self_exe_path() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return from_wide(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string system_error_text(int code) {
  wchar_t* msg = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&msg), 0, nullptr);
  std::string text;
  if (n && msg) {
    std::wstring_view w(msg, n);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) w.remove_suffix(1);
    text = from_wide(w);
  }
  if (msg) LocalFree(msg);
  if (text.empty()) text = "Unknown error";
  return text + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text() { return system_error_text(static_cast<int>(GetLastError())); }

}  // namespace lw::platform
