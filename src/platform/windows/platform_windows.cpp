/*
 * Windows implementation of the platform layer: environment variables, temp and app-data folders,
 * whole-file reads and writes, an append-only file that rolls back failed additions, folder
 * queries, the clock and system error text. Paths and values arrive as UTF-8 and go through
 * to_wide/from_wide around each wide Win32 call. Failures become Error values built from
 * last_error_text, so that text must be taken before any other call can reset the thread's last
 * error. An AppendFile is opened once, then read, appended to or emptied through the functions
 * that take it, which keep its size and cut_owed in step with the file.
 */
#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace lw::platform {

namespace {

// The variable's UTF-16 value; nullopt when unset.
std::optional<std::wstring> get_env_wide(std::string_view name) {
  std::wstring wname = to_wide(name);
  // Cleared first so a zero return can be told apart: only ERROR_ENVVAR_NOT_FOUND means unset, and
  // any other zero result gives an empty string.
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  std::wstring buf(n, L'\0');
  // The first call counted the terminator (4 for "abc"), this one returns the length without it
  // (3), so the resize drops the trailing NUL.
  buf.resize(GetEnvironmentVariableW(wname.c_str(), buf.data(), n));
  return buf;
}

}  // namespace

std::optional<std::string> get_env(std::string_view name) {
  auto value = get_env_wide(name);
  if (!value) return std::nullopt;
  return from_wide(*value);
}

// Unlike get_env, gives nullopt for text that is not valid UTF-16: a low surrogate (DC00–DFFF)
// with no high one before it, or a high surrogate (D800–DBFF) not followed by a low one.
// L"a\xD800b" fails at index 1, while a proper pair is stepped over as one unit by the extra ++i.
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
  // A value sets or replaces the variable; nullopt passes a null pointer, which deletes it.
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
  // GetTempPath2W is looked up at run time because kernel32 may not export it; GetTempPathW is the
  // fallback.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto get2 = kernel ? reinterpret_cast<GetTempPath2WFn>(
                           reinterpret_cast<void*>(GetProcAddress(kernel, "GetTempPath2W")))
                     : nullptr;
  n = get2 ? get2(MAX_PATH + 1, buf) : GetTempPathW(MAX_PATH + 1, buf);
  // A count above MAX_PATH + 1 is the size a longer path would need, so too long a path, like a
  // failed call, gives an empty string.
  if (n == 0 || n > MAX_PATH + 1) return {};
  return from_wide(std::wstring_view(buf, n));
}

std::optional<std::string> app_data_dir() { return get_env("APPDATA"); }

// Creates each folder along the path, shortest prefix first: "C:\a\b" tries "C:", "C:\a", then
// "C:\a\b". The search starts after index 0, so a leading separator never yields an empty first
// part.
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
        // Losing a race to another creator is accepted, but only if a folder, not a file, now
        // holds the name.
        if (err != ERROR_ALREADY_EXISTS || !is_dir(part))
          return Error{system_error_text(static_cast<int>(err))};
      }
    }
    // With npos the part was the whole path, so the loop ends only after the full path is handled.
    if (pos == std::string::npos) return {};
  }
}

// The bool is ignored; private folders are created like any other.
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
      // Taken before CloseHandle, which could overwrite the thread's last error.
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

// WriteFile may write fewer bytes than asked, so the rest is retried; each call is capped at 1 GiB
// (0x40000000), so a 3 GiB buffer takes at least three calls.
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
  // CREATE_ALWAYS empties or creates the file; share mode 0 keeps others out until CloseHandle.
  HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error{last_error_text()};
  Status written = write_all(h, data);
  // Flushing is tried only after a full write, and the handle is closed on every path.
  if (written && flush && !FlushFileBuffers(h)) written = Error{last_error_text()};
  CloseHandle(h);
  return written;
}

Status write_private_file(const std::string& path, std::string_view data, bool flush) {
  return write_file(path, data, flush);
}

Status write_new_private_file(const std::string& path, std::string_view data, bool flush) {
  // An old file at the name is removed first, a missing one counting as success, so CREATE_NEW can
  // succeed.
  if (Status removed = remove_file(path); !removed) return removed;
  // CREATE_NEW fails on whatever took the name, a reparse point included.
  HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error{last_error_text()};
  Status written = write_all(h, data);
  if (written && flush && !FlushFileBuffers(h)) written = Error{last_error_text()};
  CloseHandle(h);
  return written;
}

namespace {

// A regular file on a disk with no other name: no folder, no reparse point (a symbolic
// link or junction, opened as itself), no device.
bool own_file(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) return false;
  return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
         info.nNumberOfLinks == 1;
}

}  // namespace

// FILE_FLAG_BACKUP_SEMANTICS lets folders open so own_file can reject them, and
// FILE_FLAG_OPEN_REPARSE_POINT examines a link itself rather than its target.
bool own_file_or_nothing(const std::string& path) {
  HANDLE h = CreateFileW(to_wide(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // Only a missing file or missing folder on the way counts as nothing; other errors, such as
    // access denied, give false.
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
  }
  bool own = own_file(h);
  CloseHandle(h);
  return own;
}

struct AppendFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  // The length at open plus every fully written addition; a failed addition is cut back to it.
  std::uint64_t size = 0;
  // A failed addition's bytes are still at the end: cut them before the next one.
  bool cut_owed = false;
};

void AppendFileClose::operator()(AppendFile* f) const {
  if (f->handle != INVALID_HANDLE_VALUE) CloseHandle(f->handle);
  delete f;
}

// Shared, so that the file can be replaced by name while it is open.
Result<AppendFileHandle> open_append_file(const std::string& path) {
  AppendFileHandle file(new AppendFile);
  file->handle = CreateFileW(to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file->handle == INVALID_HANDLE_VALUE) return Error{last_error_text()};
  // A link at the path is opened as itself and refused here, as are folders, devices and files
  // with more than one name.
  if (!own_file(file->handle)) return Error{"it is not a file of this user's own"};
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file->handle, &size)) return Error{last_error_text()};
  file->size = static_cast<std::uint64_t>(size.QuadPart);
  return file;
}

// Reads up to most bytes from the start of the file; each read's offset is the count already
// gathered, given through OVERLAPPED, so the handle's file position does not matter.
Result<std::string> read_append_file(AppendFile& file, std::uint64_t most) {
  std::string out;
  char buf[65536];
  while (out.size() < most) {
    DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(sizeof buf, most - out.size()));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(out.size());
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(out.size()) >> 32);
    DWORD n = 0;
    if (!ReadFile(file.handle, buf, want, &n, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return Error{last_error_text()};
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

// The tracked size, not queried again from the disk.
std::uint64_t append_file_size(const AppendFile& file) { return file.size; }

namespace {

// Only on success are size recorded and cut_owed cleared, so a failed cut stays owed.
Status cut_to(AppendFile& file, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(file.handle, FileEndOfFileInfo, &end, sizeof end)) {
    return Error{last_error_text()};
  }
  file.size = size;
  file.cut_owed = false;
  return {};
}

}  // namespace

// Each write goes to the end of the file, as one through a handle that may only append.
Status append_to_file(AppendFile& file, std::string_view data) {
  // While an owed cut keeps failing, nothing new is appended after the stray bytes.
  if (file.cut_owed) {
    if (Status cut = cut_to(file, file.size); !cut) return cut;
  }
  std::string_view left = data;
  Status written;
  while (!left.empty()) {
    DWORD chunk = left.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left.size());
    OVERLAPPED at_end{};
    // Both offset words at 0xFFFFFFFF make WriteFile write at the file's current end, whatever
    // others appended meanwhile.
    at_end.Offset = 0xFFFFFFFF;
    at_end.OffsetHigh = 0xFFFFFFFF;
    DWORD n = 0;
    if (!WriteFile(file.handle, left.data(), chunk, &n, &at_end)) {
      written = Error{last_error_text()};
      break;
    }
    left.remove_prefix(n);
  }
  if (written) {
    file.size += data.size();
    return written;
  }
  // A partial addition is rolled back: with size 100 and 20 of 50 bytes written, the file is cut
  // from 120 back to 100.
  if (Status cut = cut_to(file, file.size); !cut) {
    file.cut_owed = true;
    return Error{written.error() + "; nor could the file be cut back: " + cut.error()};
  }
  return written;
}

// Cutting to 0 also clears any owed cut.
Status empty_append_file(AppendFile& file) { return cut_to(file, 0); }

Status replace_file(const std::string& from, const std::string& to) {
  if (!MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return Error{last_error_text()};
  }
  return {};
}

Status remove_file(const std::string& path) {
  if (!DeleteFileW(to_wide(path).c_str())) {
    DWORD err = GetLastError();
    // A file already gone, or a missing folder on its path, counts as removed.
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
      return Error{system_error_text(static_cast<int>(err))};
  }
  return {};
}

bool path_exists(const std::string& path) {
  // Any failure to read attributes, access denied included, counts as not existing.
  return GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_dir(const std::string& path) {
  DWORD a = GetFileAttributesW(to_wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> out;
  std::string pattern = path;
  // "C:\x" becomes "C:\x\*", while "C:\x\" only gains "*"; a folder that cannot be searched gives
  // the same empty list as an empty one.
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
  // A clock set before 1970 gives 0; otherwise the 100 ns ticks are divided by 10,000,000 into
  // whole seconds.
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
    // A count equal to the buffer size means the path was cut short, so the buffer doubles (260,
    // 520, 1040 …) until it fits.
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
  // FormatMessageW allocated the buffer, so it is freed with LocalFree.
  if (msg) LocalFree(msg);
  if (text.empty()) text = "Unknown error";
  return text + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text() { return system_error_text(static_cast<int>(GetLastError())); }

}  // namespace lw::platform
