#include "routing/data_files.h"

#include "base/report.h"
#include "platform/platform.h"

namespace lw {

namespace {

constexpr std::array<const char*, 3> kFileNames = {"config.json", "targets.json", "history.json"};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char last = dir.back();
  if (last == '/' || last == '\\') return dir + name;
  return dir + platform::kPathSep + name;
}

// The defaults take the file's place without a dialog, so this line is what tells the
// user where their data went.
void say_unreadable(const std::string& path, const std::string& why) {
  report_failure("read " + path + " (" + why + ")",
                 "Linkward uses the defaults instead, and its first save keeps the file as " + path + ".bad");
}

}  // namespace

Status SystemFileSystem::create_private_dir(const std::string& path) {
  return platform::create_private_dirs(path, true);
}

Result<std::string> SystemFileSystem::read_file(const std::string& path) { return platform::read_file(path); }

Status SystemFileSystem::write_file(const std::string& path, std::string_view data, bool flush) {
  return platform::write_private_file(path, data, flush && flush_);
}

Status SystemFileSystem::replace_file(const std::string& from, const std::string& to) {
  return platform::replace_file(from, to);
}

Status SystemFileSystem::remove_file(const std::string& path) { return platform::remove_file(path); }

bool SystemFileSystem::exists(const std::string& path) { return platform::path_exists(path); }

std::string data_dir() {
  std::optional<std::string> base = platform::app_data_dir();
  if (!base) return join(platform::temp_dir(), "Linkward");
  return join(*base, "Linkward");
}

std::string local_data_dir() {
  std::optional<std::string> base = platform::get_env("LOCALAPPDATA");
  if (!base || base->empty()) return data_dir();
  return join(*base, "Linkward");
}

Status DataFiles::write(File file, std::string_view text) {
  std::string dir = data_dir();
  Status written = write_to(dir, file, text);
  // Said once per change, not per write: a folder the user cannot write fails every
  // link's history write.
  const std::string what = std::string("save ") + kFileNames[file] + " in " + dir;
  if (!written && !failing_[file].exchange(true)) report_failure(what, written.error());
  if (written && failing_[file].exchange(false)) report_failure(what + " for a while", "it is saved again");
  return written;
}

Status DataFiles::write_to(const std::string& dir, File file, std::string_view text) {
  if (Status s = fs_.create_private_dir(dir); !s) return s;
  std::string path = join(dir, kFileNames[file]);
  std::string tmp = path + ".tmp";
  // Flushed before the move: after a crash the data file is the old text or the new one,
  // never a file whose new name came to the disk before its content.
  if (Status s = fs_.write_file(tmp, text, true); !s) return s;
  if (unreadable_[file].exchange(false) && fs_.exists(path)) {
    // A file that cannot be moved aside is not replaced either: the user's unreadable
    // data is worth more than this write, which the next one repeats.
    if (!keep_as_bad(fs_, path)) {
      unreadable_[file] = true;
      return Error{std::string("Could not keep the unreadable ") + kFileNames[file] + " aside"};
    }
  }
  return fs_.replace_file(tmp, path);
}

Status keep_as_bad(FileSystem& fs, const std::string& path) {
  auto copy = [&](int n) {
    std::string name = path + ".bad";
    if (n > 0) name += '.' + std::to_string(n);
    return name;
  };
  if (Status s = fs.remove_file(copy(kKeptUnreadableCopies - 1)); !s) return s;
  for (int n = kKeptUnreadableCopies - 2; n >= 0; --n) {
    if (!fs.exists(copy(n))) continue;
    if (Status s = fs.replace_file(copy(n), copy(n + 1)); !s) return s;
  }
  return fs.replace_file(path, copy(0));
}

template <class T, class Read>
T DataFiles::load(File file, const std::string& dir, Read read) {
  std::string path = join(dir, kFileNames[file]);
  // Only our own leftovers: a write cut short between creating and moving its file.
  (void)fs_.remove_file(path + ".tmp");
  auto bytes = fs_.read_file(path);
  if (!bytes) {
    unreadable_[file] = fs_.exists(path);
    if (unreadable_[file]) say_unreadable(path, bytes.error());
    return T{};
  }
  std::string_view text = *bytes;
  // Some Windows editors put one before the text of a file they save.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  auto value = read(text);
  unreadable_[file] = !value;
  if (!value) {
    say_unreadable(path, value.error());
    return T{};
  }
  return std::move(*value);
}

AppState DataFiles::load_app_state(std::string exe_path) {
  std::string dir = data_dir();
  // Folders made before they were kept private let every local user read the history.
  if (fs_.exists(dir)) (void)fs_.create_private_dir(dir);
  AppState state;
  state.config = load<Config>(kConfig, dir, [](std::string_view t) { return read_config(t); });
  state.targets =
      load<std::vector<Target>>(kTargets, dir, [](std::string_view t) { return read_targets(t); });
  state.history =
      load<std::vector<HistoryItem>>(kHistory, dir, [](std::string_view t) { return read_history(t); });
  state.exe_path = std::move(exe_path);
  return state;
}

Status DataFiles::write_config(const Config& config) { return write(kConfig, to_pretty_json(config)); }

Status DataFiles::write_history(const std::vector<HistoryItem>& history) {
  return write(kHistory, to_pretty_json(history));
}

Status DataFiles::write_targets(const std::vector<Target>& targets) {
  std::string text = to_pretty_json(targets);
  std::lock_guard lock(targets_write_mutex_);
  return write(kTargets, text);
}

}  // namespace lw
