// The operating-system services the portable code needs. Paths and texts are UTF-8;
// the Windows implementation converts to UTF-16 at the call. Each build links exactly
// one implementation: windows/*.cpp or posix/*.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lw::platform {

// The separator this system puts between path components.
#ifdef _WIN32
inline constexpr char kPathSep = '\\';
#else
inline constexpr char kPathSep = '/';
#endif

// The variable's value; nullopt when unset. Set-but-empty gives "".
std::optional<std::string> get_env(std::string_view name);

// The variable's value when it is set and valid Unicode (on Windows: UTF-16 without an
// unpaired surrogate; elsewhere: UTF-8); nullopt otherwise, where get_env would hand out
// replacement characters or raw bytes.
std::optional<std::string> get_env_unicode(std::string_view name);

// Sets the variable for this process and the children it starts; nullopt removes it. The
// programs start_detached starts once keep_launch_environment has run do not see it. On
// POSIX systems, not while another thread may read the environment: its array may move.
void set_env(std::string_view name, const std::optional<std::string>& value);

// The system's temporary folder (may end with a separator).
std::string temp_dir();

// The roaming application-data folder the data folder lives in; nullopt when none is
// configured (Windows: APPDATA unset).
std::optional<std::string> app_data_dir();

// Creates the folder and its missing parents; an existing folder is no error.
Status create_dirs(const std::string& path);

// Like create_dirs, but the folders it creates are for this user alone: POSIX mode 0700
// whatever the umask. With narrow_existing, a folder already at path loses whatever
// access group and others had. Windows folders keep the ACLs of the profile they
// inherit, so there it is create_dirs.
Status create_private_dirs(const std::string& path, bool narrow_existing);

// The whole file as bytes, or the system error's text.
Result<std::string> read_file(const std::string& path);

// Creates or truncates the file and writes all of data; with flush, the bytes reach
// stable storage before it returns. The system error's text on failure.
Status write_file(const std::string& path, std::string_view data, bool flush);

// write_file for a file only this user may read or write: POSIX mode 0600 whatever the
// umask (an existing file is narrowed too). On Windows the file keeps the inherited ACLs.
Status write_private_file(const std::string& path, std::string_view data, bool flush);

// write_private_file for a file made anew: whatever is at path is removed first (a
// symbolic link itself, never what it names), and the file is created only when nothing
// took the name meanwhile, so that the bytes never go through a link another left there.
Status write_new_private_file(const std::string& path, std::string_view data, bool flush);

// Whether what is at path, looked at without following a symbolic link (on Windows, a
// reparse point), is nothing or a regular file with no other name that (POSIX) this user
// owns: the only file the program reads its own records from where others may once have
// written. Windows files keep the owner of whoever made them, an administrator too, inside
// a profile that is this user's alone, so there the owner is not asked.
bool own_file_or_nothing(const std::string& path);

// A file held open for reading and for adding to its end, so that each addition costs one
// write and no lookup of its name; closed when the handle goes.
struct AppendFile;
struct AppendFileClose {
  void operator()(AppendFile* f) const;
};
using AppendFileHandle = std::unique_ptr<AppendFile, AppendFileClose>;

// Opens the file, creating it for this user alone (as write_private_file does) when it is
// missing; never through a symbolic link or reparse point, and only a file that
// own_file_or_nothing takes. The system error's text on failure.
Result<AppendFileHandle> open_append_file(const std::string& path);

// The file's bytes from its start, at most `most` of them.
Result<std::string> read_append_file(AppendFile& file, std::uint64_t most);

// The file's size: what it had when opened and what was added since.
std::uint64_t append_file_size(const AppendFile& file);

// Adds data at the end of the file in one write. The bytes are the system's once it
// returns: they outlive this process, though not a crash of the machine. On failure (a
// full disk after part of it was written) the file is cut back to where it ended before,
// so that no fragment joins the next addition; when even that fails, the next addition
// tries the cut first and fails without it. The system error's text on failure.
Status append_to_file(AppendFile& file, std::string_view data);

// Cuts the file to nothing in one step, through the open file; later additions start it
// anew.
Status empty_append_file(AppendFile& file);

// Moves from onto to, replacing an existing to in one step.
Status replace_file(const std::string& from, const std::string& to);

// Removes a file; a missing file is no error.
Status remove_file(const std::string& path);

// Whether something exists at path (links followed).
bool path_exists(const std::string& path);

// Whether path is a folder (links followed).
bool is_dir(const std::string& path);

// The names of a folder's entries in the system's order, without "." and "..";
// empty when the folder cannot be read.
std::vector<std::string> list_dir(const std::string& path);

// The wall clock in Unix seconds; 0 before 1970.
std::uint64_t unix_now();

// This program's own executable path; empty when the system does not tell it.
std::string self_exe_path();

// "<the system's message> (os error N)" for a system error code.
std::string system_error_text(int code);

// The calling thread's last system error (errno or GetLastError) as above.
std::string last_error_text();

}  // namespace lw::platform
