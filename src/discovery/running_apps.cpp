/*
 * Builds the list of running applications from the desktop's top-level windows. Qualifying windows
 * give process ids, and the ids give image paths. Shell processes and paths that differ only in
 * case are dropped. Targets and repeated exe names are skipped, each new app is recorded in
 * knownApps, the configuration is saved, and the result is sorted by name. running_apps turns the
 * list into JSON and any thrown exception into an error text. The shared state's mutex is held
 * only in short steps, never while image paths or file descriptions are read.
 */
#include "discovery/running_apps.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>

#include "base/text.h"
#include "discovery/app_info.h"
#include "discovery/process_identity.h"
#include "routing/data_files.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace lw {
namespace {

// Compared exactly against name_after_last_separator_lower's result, so every entry must stay
// lower-case; a match drops the path before the case-insensitive duplicate check.
constexpr std::string_view kExcluded[] = {
    "sihost.exe",
    "svchost.exe",
    "wininit.exe",
    "explorer.exe",
    "services.exe",
    "userinit.exe",
    "linkward.exe",
    "searchhost.exe",
    "launchwinapp.exe",
    "runtimebroker.exe",
    "textinputhost.exe",
    "shellexperiencehost.exe",
    "applicationframehost.exe",
    "startmenuexperiencehost.exe",
};

}  // namespace

std::vector<std::uint32_t> window_owner_pids(const std::vector<platform::TopLevelWindow>& windows) {
  std::vector<std::uint32_t> pids;
  for (const auto& w : windows) {
    if (!w.visible || !w.has_title || w.owned || w.tool_window || w.pid == 0) continue;
    // A linear search keeps first-seen order: a process with three qualifying windows gives one
    // pid, at its first window's position.
    if (std::find(pids.begin(), pids.end(), w.pid) == pids.end()) pids.push_back(w.pid);
  }
  return pids;
}

bool is_excluded_process(std::string_view exe) {
  return std::find(std::begin(kExcluded), std::end(kExcluded), exe) != std::end(kExcluded);
}

std::vector<std::string> keep_app_paths(const std::vector<std::string>& image_paths) {
  std::vector<std::string> kept;
  std::vector<std::string> kept_lower;
  for (const auto& path : image_paths) {
    if (is_excluded_process(name_after_last_separator_lower(path))) continue;
    std::string lower = ascii_lower(path);
    // Paths are compared lowered, but the first spelling seen is what is kept: C:\App\A.exe
    // followed by c:\app\a.exe keeps only the first.
    if (std::find(kept_lower.begin(), kept_lower.end(), lower) != kept_lower.end()) continue;
    kept.push_back(path);
    kept_lower.push_back(std::move(lower));
  }
  return kept;
}

bool app_name_order(const AppInfo& a, const AppInfo& b) {
  return platform::lower_case_full(a.name) < platform::lower_case_full(b.name);
}

void sort_by_app_name(std::vector<AppInfo>& apps) {
  // Each name is lower-cased once, not once per comparison.
  std::vector<std::pair<std::string, AppInfo>> keyed;
  keyed.reserve(apps.size());
  for (auto& app : apps) keyed.emplace_back(platform::lower_case_full(app.name), std::move(app));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  // keyed holds every app in sorted order, so writing back by index refills apps whole and
  // overwrites each moved-from element.
  for (std::size_t i = 0; i < apps.size(); ++i) apps[i] = std::move(keyed[i].second);
}

std::vector<AppInfo> learn_running_apps(SharedState& shared, DataFiles& files,
                                        const std::vector<std::string>& kept_paths) {
  std::vector<std::string> target_paths;
  {
    std::lock_guard lock(shared.mutex);
    for (const auto& t : shared.state.targets) target_paths.push_back(ascii_lower(t.exe));
  }

  std::vector<AppInfo> apps;
  for (const auto& path : kept_paths) {
    // A browser that is a target is offered as a target already; another copy of the
    // same executable elsewhere is a different program.
    if (std::find(target_paths.begin(), target_paths.end(), ascii_lower(path)) != target_paths.end())
      continue;
    // Read outside the lock: version resources may be slow to load.
    SourceApp source = source_app_from_path(path);
    // exe is the lowered file name, so two copies of one program in different folders are listed
    // once, and the first path seen wins.
    auto same_exe = [&](const auto& other) { return other.exe == source.exe; };
    if (std::any_of(apps.begin(), apps.end(), same_exe)) continue;

    // Locked per path, so other threads reach the state between the slow file-description reads.
    std::lock_guard lock(shared.mutex);
    AppState& state = shared.state;
    apps.push_back(make_app_info(state, source.exe, source.name, source.path));
    auto& known = state.config.knownApps;
    if (std::none_of(known.begin(), known.end(), same_exe))
      known.push_back(KnownApp{source.exe, source.name, source.path});
  }

  {
    std::lock_guard lock(shared.mutex);
    (void)files.write_config(shared.state.config);
  }
  sort_by_app_name(apps);
  return apps;
}

Result<std::vector<AppInfo>> list_running_apps(const App& app) {
  auto windows = platform::top_level_windows();
  if (!windows) return Error{windows.error()};
  std::uint32_t own_pid = platform::current_process_id();

  std::vector<std::string> image_paths;
  for (std::uint32_t pid : window_owner_pids(*windows)) {
    // This program's own windows are dropped by pid, whatever its executable is called; the
    // exclusion list matches names only.
    if (pid == own_pid) continue;
    // A process that cannot be opened, or has ended meanwhile, is left out.
    if (auto path = platform::process_image_path(pid)) image_paths.push_back(std::move(*path));
  }
  return learn_running_apps(app.state, app.files, keep_app_paths(image_paths));
}

Result<std::string> running_apps(const App& app) {
  try {
    auto apps = list_running_apps(app);
    if (!apps) return Error{apps.error()};
    return to_compact_json(*apps);
  } catch (const std::exception& e) {
    return Error{std::string("Could not list the running applications: ") + e.what()};
  }
}

}  // namespace lw
