// Small helpers the tests share: a scratch folder and environment overrides that undo
// themselves.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/process.h"
#include "url/url.h"

namespace lw::testing {

// A fresh folder under the temporary folder (or base), removed with everything in it at
// the end.
class TempDir {
 public:
  TempDir() : TempDir(std::filesystem::temp_directory_path(), "lw-test-") {}
  TempDir(const std::filesystem::path& base, const std::string& prefix) {
    // The process id keeps test programs that run side by side apart: a folder another
    // one removed and this one made again under the same name would take the late
    // writes of that one's child processes.
    static std::atomic<int> counter{0};
    for (int i = 0;; ++i) {
      auto p = base / (prefix + std::to_string(platform::current_process_id()) + "-" +
                       std::to_string(platform::unix_now()) + "-" + std::to_string(counter++) + "-" +
                       std::to_string(i));
      if (std::filesystem::create_directory(p)) {
        path_ = p;
        break;
      }
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string str() const { return path_.string(); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt removes) an environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), old_(platform::get_env(name_)) {
    platform::set_env(name_, value);
  }
  ~ScopedEnv() { platform::set_env(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Every component of a URL in one line, to compare two URLs by.
inline std::string url_parts(const std::optional<Url>& url) {
  if (!url) return "(no URL)";
  std::string out = url->href();
  for (std::string_view part :
       {url->scheme(), url->username(), url->password(), url->hostname(), url->port(), url->pathname(),
        url->query().value_or("(no query)"), url->fragment().value_or("(no fragment)")}) {
    out += " | ";
    out += part;
  }
  return out + (url->has_host() ? " | host" : " | no host");
}

// path with the separators Windows' own calls document, for a path the build wrote with
// forward slashes.
inline std::string backslashed(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

inline std::string read_all(const std::string& path) {
  auto r = platform::read_file(path);
  return r ? *r : std::string("<unreadable>");
}

}  // namespace lw::testing
