#include "routing/data_files.h"

#include <atomic>
#include <mutex>

#include "platform/platform.h"

namespace lw {

namespace {

constexpr const char* kConfigFile = "config.json";
constexpr const char* kTargetsFile = "targets.json";
constexpr const char* kHistoryFile = "history.json";

std::atomic<bool> g_flush{true};
std::mutex g_targets_write_mutex;

// Files that existed but could not be read at start. Their content is kept as
// "<name>.bad" by the first write that would replace it. Flags rather than a locked set:
// writers hold the state lock, and no other lock of ours is taken under it.
struct DataFile {
  const char* name;
  std::atomic<bool> unreadable{false};
};
DataFile g_files[] = {{kConfigFile}, {kTargetsFile}, {kHistoryFile}};

DataFile& data_file(const char* name) {
  for (DataFile& f : g_files) {
    if (f.name == name) return f;
  }
  return g_files[0];
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char last = dir.back();
  if (last == '/' || last == '\\') return dir + name;
  return dir + platform::kPathSep + name;
}

Status write_data_file(const char* name, const std::string& text) {
  std::string dir = data_dir();
  if (auto s = platform::create_dirs(dir); !s) return s;
  std::string path = join(dir, name);
  std::string tmp = path + ".tmp";
  if (auto s = platform::write_file(tmp, text, g_flush.load()); !s) return s;
  DataFile& file = data_file(name);
  if (file.unreadable.exchange(false) && platform::path_exists(path)) {
    // A file that cannot be moved aside is not replaced either: the user's unreadable
    // data is worth more than this write, which the next one repeats.
    if (!platform::replace_file(path, path + ".bad")) {
      file.unreadable = true;
      return Error{std::string("Could not keep the unreadable ") + name + " aside"};
    }
  }
  return platform::replace_file(tmp, path);
}

template <class T, class Read>
T load_file(const char* name, Read read, T fallback) {
  std::string path = join(data_dir(), name);
  auto bytes = platform::read_file(path);
  if (!bytes) {
    data_file(name).unreadable = platform::path_exists(path);
    return fallback;
  }
  auto value = read(std::string_view(*bytes));
  data_file(name).unreadable = !value;
  if (!value) return fallback;
  return std::move(*value);
}

}  // namespace

std::string data_dir() {
  std::optional<std::string> base = platform::app_data_dir();
  if (!base) return join(platform::temp_dir(), "Linkward");
  return join(*base, "Linkward");
}

Status write_config(const Config& config) { return write_data_file(kConfigFile, to_pretty_json(config)); }

Status write_history(const std::vector<HistoryItem>& history) {
  return write_data_file(kHistoryFile, to_pretty_json(history));
}

Status write_targets(const std::vector<Target>& targets) {
  std::string text = to_pretty_json(targets);
  std::lock_guard lock(g_targets_write_mutex);
  return write_data_file(kTargetsFile, text);
}

AppState load_app_state(std::string exe_path) {
  AppState state;
  state.config = load_file<Config>(kConfigFile, [](std::string_view t) { return read_config(t); }, Config{});
  state.targets = load_file<std::vector<Target>>(kTargetsFile, [](std::string_view t) { return read_targets(t); }, {});
  state.history = load_file<std::vector<HistoryItem>>(kHistoryFile, [](std::string_view t) { return read_history(t); }, {});
  state.exe_path = std::move(exe_path);
  return state;
}

void set_flush_data_files(bool flush) { g_flush = flush; }

}  // namespace lw
