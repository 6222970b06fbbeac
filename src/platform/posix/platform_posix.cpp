/*
 * Wraps POSIX calls for the rest of the program: environment variables, per-user folders,
 * whole-file reads and writes, a file that only grows by appends, and folder listing and
 * error-text helpers. Whole-file writes all go through write_fd_file, which opens with a chosen
 * mode, can force that mode with fchmod, loops in write_all until every byte is out, and can fsync
 * before closing. An AppendFile remembers the length its successful appends have reached; a failed
 * append is cut back to that length, or the cut is recorded as owed and done before the next
 * append. Failures come back as Status or Result carrying last_error_text, the system message plus
 * the errno number.
 */
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/text.h"
#include "platform/platform.h"

namespace lw::platform {

std::optional<std::string> get_env(std::string_view name) {
  // getenv needs a NUL-terminated name, so the view is copied into a string first; an unset
  // variable gives nullopt, while a set but empty one gives an empty string.
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> get_env_unicode(std::string_view name) {
  std::optional<std::string> v = get_env(name);
  // A value that is set but is not valid UTF-8 is reported as unset, so callers of this variant
  // only ever see text they can treat as Unicode.
  if (!v || !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

// A value overwrites any existing one (the third argument 1); nullopt removes the variable. The
// results of setenv and unsetenv are not checked.
void set_env(std::string_view name, const std::optional<std::string>& value) {
  std::string n(name);
  if (value) {
    ::setenv(n.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(n.c_str());
  }
}

std::string temp_dir() {
  // An empty TMPDIR counts as unset, so the fallback /tmp is used.
  auto t = get_env("TMPDIR");
  if (t && !t->empty()) return *t;
  return "/tmp";
}

std::optional<std::string> app_data_dir() {
  // APPDATA keeps its Windows meaning so that tests and users can point the data folder
  // anywhere; otherwise the desktop's per-user configuration folder, never the temporary
  // folder, where data would vanish at the next boot.
  if (auto a = get_env("APPDATA")) return a;
  // Unlike APPDATA, these two are skipped when empty. Example: HOME=/home/u with no
  // XDG_CONFIG_HOME gives /home/u/.config; with none of the three set, nullopt.
  if (auto x = get_env("XDG_CONFIG_HOME"); x && !x->empty()) return x;
  if (auto h = get_env("HOME"); h && !h->empty()) return *h + "/.config";
  return std::nullopt;
}

namespace {

// Creates each prefix of path that ends before a '/', shallowest first. Example "/a/b": the search
// starts at index 1 and finds the slash at 2, giving "/a"; the next search finds none, so the
// whole "/a/b" is made and the loop returns.
Status make_dirs(const std::string& path, mode_t mode) {
  std::string::size_type pos = 0;
  while (true) {
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (!part.empty() && !is_dir(part)) {
      // EEXIST is let through so that a folder made meanwhile by another process counts; the
      // is_dir check that follows still rejects a non-folder at that name with ENOTDIR.
      if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return Error{last_error_text()};
      if (!is_dir(part)) return Error{system_error_text(ENOTDIR)};
      // The umask may have taken more than group and other access away.
      if (mode != 0777 && ::chmod(part.c_str(), mode) != 0) return Error{last_error_text()};
    }
    // npos means the last part handled was the whole path.
    if (pos == std::string::npos) return {};
  }
}

// Loops because write may take fewer bytes than asked; EINTR retries the same chunk, and any other
// error stops with the bytes already written left in the file.
Status write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{last_error_text()};
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// By default an existing file is truncated. Every failure after open closes fd through fail; the
// error text is taken before close runs, so close cannot change errno first.
Status write_fd_file(const std::string& path, std::string_view data, bool flush, mode_t mode, bool exact_mode,
                     int create = O_CREAT | O_TRUNC) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | create, mode);
  if (fd < 0) return Error{last_error_text()};
  auto fail = [fd](std::string err) {
    ::close(fd);
    return Error{std::move(err)};
  };
  // Also narrows a file that was already there, which open leaves as it was.
  if (exact_mode && ::fchmod(fd, mode) != 0) return fail(last_error_text());
  // write_all either writes everything or fails, so a short write never reaches this point as
  // success.
  if (Status written = write_all(fd, data); !written) return fail(written.error());
  if (flush && ::fsync(fd) != 0) return fail(last_error_text());
  // close can still report a write error here, so its result decides success.
  if (::close(fd) != 0) return Error{last_error_text()};
  return {};
}

// Only a regular file owned by the effective user with exactly one link passes, so a symlink seen
// through lstat, a device, another user's file or a hard-linked file is refused.
bool own_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

}  // namespace

// An empty path or an existing folder is success; new folders ask for 0777, which make_dirs leaves
// to the umask by skipping its chmod.
Status create_dirs(const std::string& path) {
  if (path.empty() || is_dir(path)) return {};
  return make_dirs(path, 0777);
}

// With narrow_existing, a folder granting any group or other bit keeps only its owner bits and its
// setuid, setgid and sticky bits: 0755 becomes 0700, 01777 becomes 01700. Only the last part is
// narrowed; a non-folder at path makes make_dirs fail with ENOTDIR.
Status create_private_dirs(const std::string& path, bool narrow_existing) {
  if (path.empty()) return {};
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (!narrow_existing || (st.st_mode & 077) == 0) return {};
    if (::chmod(path.c_str(), st.st_mode & 07700) != 0) return Error{last_error_text()};
    return {};
  }
  return make_dirs(path, 0700);
}

// Reads 64 KiB at a time until end of file, retrying on EINTR; on any other error the text read so
// far is dropped.
Result<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{last_error_text()};
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string err = last_error_text();
      ::close(fd);
      return Error{err};
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// New files get 0666 less the umask; an existing file keeps its permissions.
Status write_file(const std::string& path, std::string_view data, bool flush) {
  return write_fd_file(path, data, flush, 0666, false);
}

// Forces 0600 even on an existing file, whatever the umask.
Status write_private_file(const std::string& path, std::string_view data, bool flush) {
  return write_fd_file(path, data, flush, 0600, true);
}

// The old file is removed first so O_EXCL can succeed; if anything appears at the name before the
// open, the open fails, so data only ever goes into a file created by this call.
Status write_new_private_file(const std::string& path, std::string_view data, bool flush) {
  if (Status removed = remove_file(path); !removed) return removed;
  return write_fd_file(path, data, flush, 0600, true, O_CREAT | O_EXCL | O_NOFOLLOW);
}

// True when nothing is at path or it passes own_file; lstat makes a symlink be judged as itself,
// and any error other than ENOENT gives false.
bool own_file_or_nothing(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  return own_file(st);
}

// Owned through AppendFileHandle, whose deleter closes fd; size is the length that successful
// appends and cuts have brought the file to, and the point a failed append is cut back to.
struct AppendFile {
  int fd = -1;
  std::uint64_t size = 0;
  // A failed addition's bytes are still at the end: cut them before the next one.
  bool cut_owed = false;
};

// Skips close for the -1 of a failed open, so a handle dropped on an early return from
// open_append_file is still freed.
void AppendFileClose::operator()(AppendFile* f) const {
  if (f->fd >= 0) ::close(f->fd);
  delete f;
}

// Creates with 0600 and refuses a symlink as the last component; the fstat checks the file
// actually opened, then F_SETFL clears O_NONBLOCK by setting only O_APPEND. Each early return
// frees the handle, closing fd.
Result<AppendFileHandle> open_append_file(const std::string& path) {
  // Not blocking, so that a pipe left at the name cannot hold the open.
  AppendFileHandle file(new AppendFile{
      ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600)});
  if (file->fd < 0) return Error{last_error_text()};
  struct stat st;
  if (::fstat(file->fd, &st) != 0) return Error{last_error_text()};
  if (!own_file(st)) return Error{"it is not a file of this user's own"};
  if (::fcntl(file->fd, F_SETFL, O_APPEND) != 0) return Error{last_error_text()};
  file->size = static_cast<std::uint64_t>(st.st_size);
  return file;
}

// Reads from offset 0 with pread, which leaves the append offset alone, stopping at most bytes or
// end of file. Example: most 100000 reads 65536, then asks for 34464.
Result<std::string> read_append_file(AppendFile& file, std::uint64_t most) {
  std::string out;
  char buf[65536];
  while (out.size() < most) {
    std::size_t want = std::min<std::uint64_t>(sizeof buf, most - out.size());
    ssize_t n = ::pread(file.fd, buf, want, static_cast<off_t>(out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{last_error_text()};
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::uint64_t append_file_size(const AppendFile& file) { return file.size; }

namespace {

// Retries ftruncate on EINTR; on success the remembered size follows the file and any owed cut is
// settled.
Status cut_to(AppendFile& file, std::uint64_t size) {
  while (::ftruncate(file.fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return Error{last_error_text()};
  }
  file.size = size;
  file.cut_owed = false;
  return {};
}

}  // namespace

// An owed cut is done first and, if it fails again, nothing is written. Example: size 100, a
// 50-byte append fails after 20 bytes, so the file is cut back to 100; if that cut fails, cut_owed
// stays set and both errors are reported.
Status append_to_file(AppendFile& file, std::string_view data) {
  if (file.cut_owed) {
    if (Status cut = cut_to(file, file.size); !cut) return cut;
  }
  Status written = write_all(file.fd, data);
  if (written) {
    file.size += data.size();
    return written;
  }
  if (Status cut = cut_to(file, file.size); !cut) {
    file.cut_owed = true;
    return Error{written.error() + "; nor could the file be cut back: " + cut.error()};
  }
  return written;
}

// Truncates to zero and resets the remembered size; with O_APPEND, later writes start at the new
// end.
Status empty_append_file(AppendFile& file) { return cut_to(file, 0); }

Status replace_file(const std::string& from, const std::string& to) {
  // rename swaps the file in one step on the same file system and fails with EXDEV across file
  // systems.
  if (::rename(from.c_str(), to.c_str()) != 0) return Error{last_error_text()};
  return {};
}

Status remove_file(const std::string& path) {
  // A file that is already gone counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Error{last_error_text()};
  return {};
}

// stat follows symlinks, so a dangling link counts as absent; any stat error gives false.
bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A missing or unreadable folder gives an empty list, the same as an empty folder; entries come in
// readdir order, unsorted.
std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> out;
  DIR* d = ::opendir(path.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.emplace_back(e->d_name);
  }
  ::closedir(d);
  return out;
}

std::uint64_t unix_now() {
  std::time_t t = std::time(nullptr);
  // A failed time call (-1) or a time before 1970 gives 0.
  return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

std::string self_exe_path() {
  char buf[PATH_MAX];
  // readlink does not add a NUL, so the returned length sets the string size; failure gives an
  // empty string.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string system_error_text(int code) {
  char buf[256];
  // The char* form of strerror_r may return buf or a static string, so msg, not buf, is used; the
  // code is appended as " (os error N)".
  const char* msg = strerror_r(code, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

// errno must still hold the failing call's code, so this is called right after that call and
// before any other.
std::string last_error_text() { return system_error_text(errno); }

}  // namespace lw::platform
