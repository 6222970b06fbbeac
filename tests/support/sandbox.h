// A sandbox for everything the program finds through the environment: a fresh folder
// whose name holds capitals and a space, as users' folders do, with every variable
// through which either system locates a folder of the user's (data, local data, home,
// configuration, state, cache, runtime, temporary files, the registry stand-in) and the
// user name that keys the instance's channel pointed inside it. The variables are the
// process's own, so programs a test starts inherit them; the old values come back and
// the folder goes at the end. On Windows the registry is the test prefix's own, shared by
// the tests of the build: the browser clients are cleared only when asked for.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/test_util.h"

namespace lw::testing {

struct RegWrite {
  platform::RegRoot root;
  std::string key;
  std::optional<std::string> name;  // nullopt: the default value
  platform::RegValue value;
};

inline constexpr platform::RegRoot kAllRoots[] = {
    platform::RegRoot::kCurrentUser,
    platform::RegRoot::kLocalMachine,
    platform::RegRoot::kLocalMachine32,
};

class Sandbox {
 public:
  // Cleared: the registry's browser clients are removed before and after, for tests that
  // write or count them (and hold the lock that keeps such tests apart).
  enum class Clients { kKept, kCleared };

  // Made in base, by default the temporary folder.
  explicit Sandbox(Clients clients = Clients::kKept, std::optional<std::filesystem::path> base = std::nullopt)
      : dir_(base ? *base : base_dir(), "Lw Sandbox-"), clients_(clients) {
    static std::atomic<int> counter{0};
    user_ = "sandbox" + std::to_string(platform::current_process_id()) + "x" + std::to_string(counter++);
    for (const char* folder : {"roaming", "local", "home", "tmp", "run"}) mkdir(folder);
    // The channel uses the runtime folder only when nobody else may enter it.
    std::filesystem::permissions(std::filesystem::path(runtime_dir()), std::filesystem::perms::owner_all);
    const std::pair<const char*, std::string> vars[] = {
        {"APPDATA", app_data()},
        {"LOCALAPPDATA", local_app_data()},
        {"HOME", path("home")},
        {"USERPROFILE", path("home")},
        {"XDG_CONFIG_HOME", path("config")},
        {"XDG_DATA_HOME", path("share")},
        {"XDG_STATE_HOME", path("state")},
        {"XDG_CACHE_HOME", path("cache")},
        {"XDG_RUNTIME_DIR", runtime_dir()},
        {"TMPDIR", temp_dir()},
        {"TMP", temp_dir()},
        {"TEMP", temp_dir()},
        {"LINKWARD_REGISTRY", registry_file()},
        {"USERNAME", user_},
    };
    for (const auto& [name, value] : vars) env_.push_back(std::make_unique<ScopedEnv>(name, value));
    if (clients_ == Clients::kCleared) clear_clients();
  }
  ~Sandbox() {
    if (clients_ == Clients::kCleared) clear_clients();
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::string str() const { return dir_.str(); }

  // A path below the sandbox; "/" in rel becomes this system's separator.
  std::string path(std::string rel) const {
    for (char& c : rel) {
      if (c == '/') c = platform::kPathSep;
    }
    return dir_.file(rel);
  }

  // Writes the file, making its folders; its path.
  std::string write(const std::string& rel, std::string_view content = "") const {
    std::string p = path(rel);
    auto slash = p.find_last_of(platform::kPathSep);
    check(platform::create_dirs(p.substr(0, slash)), p);
    check(platform::write_file(p, content, false), p);
    return p;
  }

  std::string mkdir(const std::string& rel) const {
    std::string p = path(rel);
    check(platform::create_dirs(p), p);
    return p;
  }

  std::string app_data() const { return path("roaming"); }
  std::string local_app_data() const { return path("local"); }
  // The program's data folder and the files in it.
  std::string data_dir() const { return path("roaming/Linkward"); }
  std::string data_file(const std::string& name) const { return path("roaming/Linkward/" + name); }
  std::string registry_file() const { return path("registry.json"); }
  std::string runtime_dir() const { return path("run"); }
  std::string temp_dir() const { return path("tmp"); }
  // The user name the instance's channel is named after.
  const std::string& user() const { return user_; }

  // Throws at the first write the registry refuses.
  static void load(const std::vector<RegWrite>& writes) {
    for (const RegWrite& w : writes) {
      if (auto err = platform::write_registry_value(w.root, w.key, w.name, w.value)) {
        throw std::runtime_error("the registry refused " + w.key + " (error " + std::to_string(err->code) +
                                 ")");
      }
    }
  }

  // Removes the registry's browser clients but the program's own client key under
  // HKEY_CURRENT_USER, which belongs to the registration, whose tests may run at the same
  // time.
  static void clear_clients() {
    const std::string base = "Software\\Clients\\StartMenuInternet";
    for (platform::RegRoot root : kAllRoots) {
      auto names = platform::registry_subkeys(root, base);
      if (!names) continue;
      for (const std::string& name : *names) {
        if (root == platform::RegRoot::kCurrentUser && equals_ignoring_ascii_case(name, "linkward")) continue;
        platform::delete_registry_tree(root, base + "\\" + name);
      }
    }
  }

 private:
  // The temporary folder from before any sandbox: nested sandboxes stay beside each other
  // rather than inside, which keeps socket paths short.
  static std::filesystem::path base_dir() {
    static const std::filesystem::path base = std::filesystem::temp_directory_path();
    return base;
  }

  static void check(const Status& st, const std::string& what) {
    if (!st) throw std::runtime_error(what + ": " + st.error());
  }

  TempDir dir_;
  Clients clients_;
  std::string user_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace lw::testing
